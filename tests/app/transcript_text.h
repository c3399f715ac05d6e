// What a transcript document says, read with libxml2 as an independent reader: the text of its
// body, its text nodes taken in document order in one pass (libxml2's own content call grows
// its buffer a node at a time, which is slow for a transcript of a megabyte under a
// sanitizer's allocator). Empty when the bytes are not a well-formed document.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>
#include <vector>

namespace apptest {

inline std::string BodyText(const std::string& xml) {
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "copy.xml", nullptr, XML_PARSE_NONET);
    if (doc == nullptr) return {};
    std::string text;
    bool inBody = false;
    // Pre-order: an element's children are pushed last first; the body's end is a marker.
    std::vector<xmlNodePtr> stack{xmlDocGetRootElement(doc)};
    while (!stack.empty()) {
        xmlNodePtr n = stack.back();
        stack.pop_back();
        if (n == nullptr) {
            inBody = false;
            continue;
        }
        if (inBody && (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content != nullptr)
            text += reinterpret_cast<const char*>(n->content);
        if (n->type != XML_ELEMENT_NODE) continue;
        if (!inBody && xmlStrcmp(n->name, BAD_CAST "body") == 0) {
            inBody = true;
            stack.clear();  // nothing after the body is wanted
            stack.push_back(nullptr);
        }
        for (xmlNodePtr c = n->last; c != nullptr; c = c->prev) stack.push_back(c);
    }
    xmlFreeDoc(doc);
    return text;
}

}  // namespace apptest
