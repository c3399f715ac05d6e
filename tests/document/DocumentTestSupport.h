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

class CDocumentOverString : public CXMLSource {
public:
    explicit CDocumentOverString(std::string text = {}) : m_text(std::move(text)) { Init(&DocumentVocabulary()); }
    uint32_t GetLength() override { return static_cast<uint32_t>(m_text.size()); }
    uint32_t Read(uint32_t position, uint32_t length, void* buffer) override {
        if (position >= m_text.size()) return 0;
        const size_t n = std::min<size_t>(length, m_text.size() - position);
        std::memcpy(buffer, m_text.data() + position, n);
        return static_cast<uint32_t>(n);
    }
    bool Insert(uint32_t position, uint32_t length, const void* data, bool noTreeUpdate) override {
        if (position > m_text.size()) return false;
        if (!CXMLSource::Insert(position, length, data, noTreeUpdate)) return false;
        m_text.insert(position, static_cast<const char*>(data), length);
        return true;
    }
    bool Delete(uint32_t position, uint32_t length, bool noTreeUpdate) override {
        if (static_cast<uint64_t>(position) + length > m_text.size()) return false;
        if (!CXMLSource::Delete(position, length, noTreeUpdate)) return false;
        m_text.erase(position, length);
        return true;
    }
    bool RawInsert(uint32_t position, uint32_t length, const void* data) override {
        if (position > m_text.size()) return false;
        m_text.insert(position, static_cast<const char*>(data), length);
        return true;
    }
    std::string m_text;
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
