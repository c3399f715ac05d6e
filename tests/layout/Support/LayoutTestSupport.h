// Helpers shared by the layout tests: a temporary folder, file reading, documents written
// the way a word processor would.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "layout/Fonts/TextMeasurer.h"
#include "platform/text_codec.h"

namespace layout_test {

// A font whose every character advances the same width, with ascent 200 and descent 40
// twips, so that widths and line heights in layout tests are exact.
class CFixedAdvanceFont : public IOPFontHandle {
public:
    explicit CFixedAdvanceFont(int32_t advance = 120) : m_advance(advance) {
        m_metrics.ascent = 200;
        m_metrics.descent = 40;
        // Height is ascent plus descent, 200 + 40 = 240 twips, so line heights in tests come out
        // exact.
        m_metrics.height = 240;
    }
    const SOPTextMetrics& GetMetrics() const noexcept override { return m_metrics; }
    std::u16string GetFamilyName() const override { return u"fixed"; }
    int64_t GetExtents(const char16_t*, int32_t count, int64_t* cumulative) override {
        for (int32_t i = 0; i < count; ++i)
            if (cumulative) cumulative[i] = int64_t{m_advance} * (i + 1);
        return int64_t{m_advance} * count;
    }

private:
    int32_t m_advance;
    SOPTextMetrics m_metrics;
};

// Hands out fixed-advance fonts for every font asked.
class CFixedAdvanceMeasurer : public IOPTextMeasurer {
public:
    explicit CFixedAdvanceMeasurer(int32_t advance = 120) : m_advance(advance) {}
    // Each call returns a new font with the same advance, whatever log font is asked.
    std::unique_ptr<IOPFontHandle> CreateFont(const SOPLogFont&) override {
        return std::make_unique<CFixedAdvanceFont>(m_advance);
    }

private:
    int32_t m_advance;
};

class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        // TMPDIR is used only when set and non-empty, else /tmp; mkdtemp replaces the six Xs in
        // the buffer in place and creates the folder with mode 0700.
        std::string t = std::string(base && *base ? base : "/tmp") + "/nimbrel-layout-XXXXXX";
        // If mkdtemp fails the path stays empty, and File then gives "/" followed by the name.
        if (mkdtemp(t.data())) m_path = t;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload does not throw, so a failed removal leaves files behind instead
        // of ending the process from a destructor; an empty path removes nothing.
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    // The names in the folder, sorted.
    std::vector<std::string> List() const {
        std::vector<std::string> names;
        std::error_code ec;
        // The error_code overload turns a missing or unreadable folder into an empty list; sorting
        // is needed because directory order is unspecified.
        for (const auto& entry : std::filesystem::directory_iterator(m_path, ec))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string m_path;
};

inline std::u16string U16(const std::string& s) {
    return nimbrel::platform::Utf8ToUtf16(s);
}
inline std::string U8(const std::u16string& s) {
    return nimbrel::platform::Utf16ToUtf8(s);
}

inline std::string ReadFile(const std::string& path) {
    // Binary mode keeps the bytes as written; a file that cannot be opened reads as an empty
    // string.
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
    // trunc replaces any earlier content; write errors are not reported.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
}

inline mode_t ModeOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    // The mask keeps the permission bits, setuid, setgid and sticky, and drops the file type; a
    // failed stat gives 0, which reads the same as a file with no permissions.
    return st.st_mode & 07777;
}

inline bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

inline size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one character past each match, so overlapping matches count: "aa" occurs
    // twice in "aaa"; an empty `what` matches at every position, giving the text's size plus one.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A document with a named paragraph style, a font face and `paragraphs` paragraphs of
// `words` words each.
inline std::string MakeDocument(int paragraphs, int words = 12) {
    // Each paragraph uses style Body, which sets 12pt.
    std::string doc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n"
        "<office:document office:version=\"1.0\""
        " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
        " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
        " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
        " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
        " xmlns:vtx=\"urn:vellory:names:tc:opendocument:xmlns:vtx:draft\">"
        "<office:meta><vtx:uuid>0f8fad5b-d9cb-469f-a165-70867728950e</vtx:uuid></office:meta>"
        "<office:settings/><office:font-face-decls/>"
        "<office:styles><style:style style:name=\"Body\" style:family=\"paragraph\">"
        "<style:text-properties fo:font-size=\"12pt\"/></style:style></office:styles>"
        "<office:automatic-styles/>"
        "<office:master-styles><style:master-page/></office:master-styles>"
        "<office:body><office:text>";
    for (int p = 0; p < paragraphs; ++p) {
        doc += "<text:p text:style-name=\"Body\">";
        for (int w = 0; w < words; ++w) {
            // Words are separated by single spaces, so MakeDocument(1, 3) gives "word0x0 word0x1
            // word0x2".
            if (w) doc += ' ';
            doc += "word" + std::to_string(p) + "x" + std::to_string(w);
        }
        doc += "</text:p>";
    }
    doc += "</office:text></office:body><office:scripts/></office:document>";
    return doc;
}

}  // namespace layout_test
