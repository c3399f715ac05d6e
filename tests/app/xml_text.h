// The text content of an element as libxml2 reads it: its text and CDATA nodes in document
// order, appended to one string (libxml2's own xmlNodeGetContent grows its buffer a node at a
// time, which is quadratic under a sanitizer's allocator for a transcript of a few megabytes).
#pragma once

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

}  // namespace xmltext
