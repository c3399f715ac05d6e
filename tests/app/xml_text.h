// What a transcript document says, read with libxml2 as an independent reader: an element's
// text nodes in document order, appended to one string (libxml2's own xmlNodeGetContent grows
// its buffer a node at a time, which is quadratic under a sanitizer's allocator for a
// transcript of a few megabytes).
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>
#include <vector>

namespace xmltext {

inline std::string TextContent(xmlNodePtr element) {
    std::string text;
    std::vector<xmlNodePtr> stack;
    if (element != nullptr) stack.push_back(element);
    while (!stack.empty()) {
        xmlNodePtr node = stack.back();
        stack.pop_back();
        if ((node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) && node->content != nullptr)
            text += reinterpret_cast<const char*>(node->content);
        if (node->type != XML_ELEMENT_NODE) continue;
        for (xmlNodePtr child = node->last; child != nullptr; child = child->prev) stack.push_back(child);
    }
    return text;
}

// The text of the document's body (office:body); empty when the bytes are not a well-formed
// document.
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
            text = TextContent(n);
            break;
        }
        for (xmlNodePtr c = n->children; c != nullptr; c = c->next) stack.push_back(c);
    }
    xmlFreeDoc(doc);
    return text;
}

}  // namespace xmltext
