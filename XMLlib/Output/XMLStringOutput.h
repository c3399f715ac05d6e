// CXMLStringOutput: writes elements into a UTF-16 string in memory (whole-element
// writing through WriteXml). Used to serialise a subtree without a document file, and
// by tests as the reference form of a tree.
//
// Enabled at construction: writing leaves the written elements clean, as a save would.
// Disable() keeps the flags as they are (WriteElement is then refused).
#pragma once

#include <string>

#include "XMLlib/Output/XMLOutputBase.h"

class CXMLStringOutput : public CXMLOutputBase {
public:
    // The element's WriteXml through this output; false when disabled.
    bool WriteElement(CXMLElementBase* element) override;
    // The element's own text (escaped) or each child through WriteElement; an element with
    // both text and children fails.
    bool WriteChildren(CXMLElementBase* element) override;
    bool WriteChars(const char16_t* text, size_t count) override;

    const std::u16string& Text() const noexcept { return m_text; }
    // The text as UTF-8.
    std::string Utf8() const;
    void Reset() { m_text.clear(); }

private:
    std::u16string m_text;
};
