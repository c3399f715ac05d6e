// Shared by the document model tests: a document over a string, read with the document
// vocabulary, whose bytes follow every edit and save.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "XMLlib/Output/XMLStringOutput.h"
#include "XMLlib/Source/XMLSource.h"
#include "XMLlib/Tree/XMLElementBase.h"
#include "document/Registry/ElementRegistry.h"
#include "tests/XMLlib/Support/StringSource.h"

class CDocumentOverString : public CStringSourceBase {
public:
    explicit CDocumentOverString(std::string text = {}) : CStringSourceBase(std::move(text), &DocumentVocabulary()) {}
};

// The UTF-8 of a UTF-16 text that is ASCII in the tests.
inline std::string Narrow(std::u16string_view s) {
    return std::string(s.begin(), s.end());
}

// The text of an attribute ("" when absent).
inline std::string AttributeText(CXMLElementBase* e, const char16_t* name) {
    const char16_t* value = nullptr;
    if (!e || !e->GetAttribute(name, &value) || !value) return {};
    return Narrow(value);
}
