// Line and page breaks beside LibreOffice's. tools/layout_reference.py wrote three
// documents (a fixed-width and two proportional faces, Letter pages with 1 in margins) and
// the first and last line of every page of LibreOffice's PDF export of each. Here the
// paginator lays the same documents out with the real fonts. Every page's lines together
// must hold the document's text once, in order; how many page counts, pages and first and
// last lines agree with LibreOffice is measured and reported, not required: the two lay
// lines out by different rules (LibreOffice adds the font's line gap to each line and
// keeps a line only when all of it fits).
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "XMLlib/File/XMLFile.h"
#include "document/Office/OfficeDocument.h"
#include "document/Registry/ElementRegistry.h"
#include "layout/Paginator/Paginator.h"
#include "tests/layout/Support/LayoutTestSupport.h"

using namespace layout_test;

namespace {

struct SReference {
    int pages = 0;
    std::map<int, std::string> first, last;
};

std::map<std::string, SReference> ReadReference(const std::string& path) {
    std::map<std::string, SReference> out;
    std::ifstream in(path);
    std::string line, doc;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "doc") {
            std::string pagesWord;
            int pages = 0;
            words >> doc >> pagesWord >> pages;
            out[doc].pages = pages;
        } else if (kind == "first" || kind == "last") {
            int page = 0;
            words >> page;
            std::string text;
            std::getline(words, text);
            if (!text.empty() && text[0] == ' ') text.erase(0, 1);
            (kind == "first" ? out[doc].first : out[doc].last)[page] = text;
        }
    }
    return out;
}

// Whitespace collapsed, line and paragraph ends dropped, trimmed.
std::string Normalise(const std::u16string& text) {
    std::string out;
    for (char c : U8(text)) {
        const bool space = c == ' ' || c == '\n' || c == '\t';
        if (space) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The words of the document's paragraphs, in order, normalised like a page's lines.
std::string DocumentWords(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string xml = bytes.str();
    static const std::regex paragraph("<text:p[^>]*>([^<]*)</text:p>");
    std::string words;
    for (std::sregex_iterator it(xml.begin(), xml.end(), paragraph), end; it != end; ++it) {
        if (!words.empty()) words += ' ';
        words += (*it)[1].str();
    }
    return Normalise(U16(words));
}

struct SPageLines {
    std::vector<std::vector<std::string>> pages;
};

void Collect(void* user, const COPPage& page) {
    auto* lines = static_cast<SPageLines*>(user);
    std::vector<std::string> body;
    for (COPArea* area : page.m_areas) {
        if ((area->m_kind & (kAreaBody | kAreaFrame)) != kAreaBody) continue;
        for (COPLine* line : area->m_lines) {
            std::u16string text;
            for (COPSegment* s : line->m_segments)
                for (int32_t i = 0; i < s->m_textLength; ++i) text += area->m_text[s->m_textStart + i];
            body.push_back(Normalise(text));
        }
    }
    lines->pages.resize(static_cast<size_t>(page.m_index));
    lines->pages.push_back(body);
}

TEST(LibreOfficeReferenceTest, PageAndLineBreaksAreMeasuredAgainstLibreOffice) {
    const std::string base = std::string(NIMBREL_TEST_DATA) + "/layout/";
    const auto reference = ReadReference(base + "reference.txt");
    ASSERT_EQ(reference.size(), 3u);
    ASSERT_TRUE(InitElementRegistry());
    int pageCounts = 0, pagesAgree = 0, pageTotal = 0, boundaries = 0, boundaryTotal = 0;
    for (const auto& [name, expected] : reference) {
        CXMLFile file;
        ASSERT_TRUE(file.Init(&DocumentVocabulary()));
        ASSERT_TRUE(file.Open(U16(base + name), u"office:document")) << name;
        auto* root = dynamic_cast<COOOfficeDocument*>(file.GetRoot());
        ASSERT_NE(root, nullptr);
        COPPaginator paginator;
        // The face the document asks for must be installed (scripts/setup-deps.sh).
        COPFont* font = paginator.GetFontCache().FontByName(name == "mono.fodt"    ? u"Liberation Mono"
                                                            : name == "serif.fodt" ? u"Liberation Serif"
                                                                                   : u"DejaVu Sans",
                                                            240);
        ASSERT_NE(font, nullptr);
        const std::string family = U8(font->GetFamilyName());
        if (family.find(name == "mono.fodt"    ? "Liberation Mono"
                        : name == "serif.fodt" ? "Liberation Serif"
                                               : "DejaVu Sans") == std::string::npos)
            GTEST_SKIP() << "the reference fonts are not installed (found " << family << ")";
        SPageLines lines;
        paginator.SetPageObserver(&Collect, &lines);
        ASSERT_TRUE(paginator.Attach(root));
        ASSERT_TRUE(paginator.PaginatePending(-1)) << name << ": " << U8(paginator.GetLastMessage());
        const int pages = paginator.GetPageCount();
        ASSERT_EQ(lines.pages.size(), static_cast<size_t>(pages)) << name;

        // The pages hold the whole text, each word once and in order.
        std::string laidOut;
        for (const auto& page : lines.pages) {
            EXPECT_FALSE(page.empty()) << name;
            for (const std::string& line : page) {
                if (line.empty()) continue;
                if (!laidOut.empty()) laidOut += ' ';
                laidOut += line;
            }
        }
        EXPECT_EQ(laidOut, DocumentWords(base + name)) << name;

        // Agreement with LibreOffice, measured.
        if (pages == expected.pages) ++pageCounts;
        int agree = 0;
        for (int p = 0; p < expected.pages; ++p) {
            const bool have = p < pages && !lines.pages[static_cast<size_t>(p)].empty();
            const std::string first = have ? lines.pages[static_cast<size_t>(p)].front() : "";
            const std::string last = have ? lines.pages[static_cast<size_t>(p)].back() : "";
            const bool firstAgrees = first == expected.first.at(p);
            const bool lastAgrees = last == expected.last.at(p);
            agree += firstAgrees + lastAgrees;
            pagesAgree += firstAgrees && lastAgrees;
        }
        std::cout << name << ": " << lines.pages[0].size() << " lines on the first page, " << pages
                  << " pages (LibreOffice " << expected.pages << "), " << agree << " of " << 2 * expected.pages
                  << " first and last lines agree\n";
        pageTotal += expected.pages;
        boundaries += agree;
        boundaryTotal += 2 * expected.pages;
        paginator.Detach();
    }
    std::cout << "page counts agree for " << pageCounts << " of " << reference.size() << " documents; " << pagesAgree
              << " of " << pageTotal << " pages agree in their first and last line; " << boundaries << " of "
              << boundaryTotal << " first and last lines agree\n";
    RecordProperty("page_counts_agree", pageCounts);
    RecordProperty("pages_agree", pagesAgree);
    RecordProperty("pages_total", pageTotal);
    RecordProperty("lines_agree", boundaries);
    RecordProperty("lines_total", boundaryTotal);
}

}  // namespace
