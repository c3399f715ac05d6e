// A document source over a std::string: the byte half of the edit protocol, so that a
// test's document bytes follow every edit and save. Shared by the XML engine's and the
// document model's tests, each with its own vocabulary.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "XMLlib/Source/XMLSource.h"
#include "XMLlib/Vocabulary/XMLVocabulary.h"

class CStringSourceBase : public CXMLMemorySource {
public:
    CStringSourceBase(std::string text, const CXMLVocabulary* vocabulary) : m_text(std::move(text)) {
        Init(vocabulary);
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
    const std::string& Text() const { return m_text; }
    // Every raw edit made since the text was last read is undone (the source's log of them
    // is known and empty): the text is, to the source, as it was read.
    bool RawEditsAllUndone() const { return m_rawLogKnown && m_rawLog.empty(); }
    std::string m_text;

protected:
    std::string_view Bytes() const override { return m_text; }
};
