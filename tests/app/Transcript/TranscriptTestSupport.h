// Helpers shared by the transcript tests: a temporary folder, text conversions and small
// tree builders.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "XMLlib/Tree/Inserters.h"
#include "XMLlib/Tree/XMLElementBase.h"
#include "document/Registry/ElementRegistry.h"
#include "platform/text_codec.h"

namespace TranscriptTest {

// Makes a unique directory under $TMPDIR (or /tmp when that is unset or empty) for the life of the
// object, and deletes it with everything in it on destruction.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string t = std::string(base && *base ? base : "/tmp") + "/nimbrel-transcript-XXXXXX";
        // mkdtemp overwrites the trailing XXXXXX of t in place; if it fails, m_path stays empty,
        // so Path() is empty and the destructor removes nothing.
        if (mkdtemp(t.data())) m_path = t;
    }
    ~TempDir() {
        if (!m_path.empty()) std::system(("rm -rf '" + m_path + "'").c_str());
    }
    const std::string& Path() const { return m_path; }
    // With an empty path this yields "/name", at the filesystem root.
    std::string File(const char* name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline std::u16string U16(const std::string& s) {
    return nimbrel::platform::Utf8ToUtf16(s);
}
inline std::string U8(const std::u16string& s) {
    return nimbrel::platform::Utf16ToUtf8(s);
}

// A file that cannot be opened yields an empty string, which the golden-file test checks for.
inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

// A new paragraph holding one text node, at `index` of a paragraph container.
inline CXMLElementBase* AppendParagraph(CXMLElementBase* container, uint32_t index, const std::u16string& text) {
    CXMLInsertOne paragraph(u"text:p", &DocumentVocabulary());
    CXMLElementBase* p = nullptr;
    // Returns nullptr when the insert fails or reports no element; the text node then goes in at
    // position 0 of the new paragraph, with its length counted in UTF-16 units.
    if (!container->InsertAt(index, paragraph, &p) || !p) return nullptr;
    CXMLInsertTextElement node(u"text element", &ParagraphVocabulary(), nullptr, text.c_str(),
                               static_cast<int32_t>(text.size()));
    if (!p->InsertAt(0, node)) return nullptr;
    return p;
}

}  // namespace TranscriptTest
