// What a transcript document says, read with libxml2 as an independent reader: the tests that
// compare the server's copy, or the gateway's own transcript, with what was written use it.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>
#include <vector>

namespace apptest {

// The text of the document body (office:body), read with libxml2; empty when the bytes
// are not a well-formed document.
inline std::string BodyText(const std::string& xml) {
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "copy.xml", nullptr, XML_PARSE_NONET);
    if (doc == nullptr) return {};
    std::string text;
    std::vector<xmlNodePtr> stack{xmlDocGetRootElement(doc)};
    while (!stack.empty()) {
        xmlNodePtr n = stack.back();
        stack.pop_back();
        if (n == nullptr) continue;
        if (n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST "body") == 0) {
            xmlChar* content = xmlNodeGetContent(n);
            if (content != nullptr) text = reinterpret_cast<const char*>(content);
            xmlFree(content);
            break;
        }
        for (xmlNodePtr c = n->children; c != nullptr; c = c->next) stack.push_back(c);
    }
    xmlFreeDoc(doc);
    return text;
}

}  // namespace apptest
