// Page setup, line assembly and breaking, and laying out queued pages, on documents written
// as a word processor would. Text is measured by a fake measurer (every character 120
// twips wide, ascent 200, descent 40), so line breaks can be worked out by hand and no
// installed font matters here.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "XMLlib/File/XMLFile.h"
#include "XMLlib/Tree/Inserters.h"
#include "document/Office/OfficeDocument.h"
#include "document/Registry/ElementRegistry.h"
#include "layout/Model/LayoutPools.h"
#include "layout/Paginator/Paginator.h"
#include "styles/ValueParsers/Twips.h"
#include "tests/layout/Support/LayoutTestSupport.h"

using namespace layout_test;

namespace {

// This is the width each character advances under the fake measurer. Expected positions below are
// multiples of it; for example, a ten-character line is 1200 twips.
constexpr int32_t kAdvance = 120;

// Every character advances 120 twips.
class FixedFont : public CFixedAdvanceFont {
public:
    FixedFont() : CFixedAdvanceFont(kAdvance) {}
};

// The fixture lends this measurer to each paginator it makes. As a fixture member it outlives
// them.
class FixedMeasurer : public CFixedAdvanceMeasurer {
public:
    FixedMeasurer() : CFixedAdvanceMeasurer(kAdvance) {}
};

// A line copied out of the pooled layout records, so a test can read it after the paginator has
// reused or released them. Its positions are in twips.
struct SLineRecord {
    std::u16string text;
    int32_t top, baseline, bottom, left;
};
// An area's kind, rectangle and lines, copied in the same way as the lines.
struct SAreaRecord {
    int32_t kind;
    SOPRect rect;
    std::vector<SLineRecord> lines;
};
// A page as the observer saw it when it was laid out.
struct SPageRecord {
    int32_t index, number, width, height;
    std::vector<SAreaRecord> areas;
    // The body chain's lines.
    std::vector<SLineRecord> Body() const {
        std::vector<SLineRecord> out;
        // An area counts as body when its body bit is set and its frame bit is not, which leaves
        // text boxes out. The lines are joined in area order.
        for (const SAreaRecord& a : areas)
            if ((a.kind & (kAreaBody | kAreaFrame)) == kAreaBody) out.insert(out.end(), a.lines.begin(), a.lines.end());
        return out;
    }
    // Returns the first area of exactly this kind, or nullptr. When a page has two areas of one
    // kind, only the first shows.
    const SAreaRecord* Kind(int32_t kind) const {
        for (const SAreaRecord& a : areas)
            if (a.kind == kind) return &a;
        return nullptr;
    }
};

// This is the page observer. The paginator calls it with each page it lays out, and it copies the
// page, its areas and their lines into `user`, a vector of page records.
void Observe(void* user, const COPPage& page) {
    auto* pages = static_cast<std::vector<SPageRecord>*>(user);
    SPageRecord record{page.m_index, page.m_number, page.m_width, page.m_height, {}};
    for (COPArea* area : page.m_areas) {
        SAreaRecord a{area->m_kind, area->m_rect, {}};
        for (COPLine* line : area->m_lines) {
            SLineRecord l{u"", line->m_top, line->m_baseline, line->m_bottom, line->m_left};
            // A line's text is its segments' slices of the area's text, each taken from
            // m_textStart for m_textLength characters.
            for (COPSegment* s : line->m_segments)
                for (int32_t i = 0; i < s->m_textLength; ++i) l.text += area->m_text[s->m_textStart + i];
            a.lines.push_back(l);
        }
        record.areas.push_back(a);
    }
    // A page laid out again drops its old record and every later one, so pages[i] holds the latest
    // layout of page i. For example, with records 0 to 4, a new page 2 keeps 0 and 1 and appends
    // the new 2.
    if (page.m_index < static_cast<int32_t>(pages->size())) pages->resize(page.m_index);
    pages->push_back(record);
}

// A document: page layout properties, extra styles in office:styles, master page content
// and the body.
std::string Doc(const std::string& pageLayout, const std::string& styles, const std::string& master,
                const std::string& body) {
    // The default paragraph and text size is 12 pt, which the fake measurer turns into its
    // 240-twip line. Page layout pm1 is the one master page Standard names, so every document
    // starts with that one master.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<office:document office:version=\"1.2\""
           " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
           " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
           " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
           " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
           " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
           " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
           " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
           " xmlns:vtx=\"urn:vellory:names:tc:opendocument:xmlns:vtx:draft\">"
           "<office:font-face-decls/>"
           "<office:styles>"
           "<style:default-style style:family=\"paragraph\"><style:text-properties fo:font-size=\"12pt\"/>"
           "</style:default-style>"
           "<style:default-style style:family=\"text\"><style:text-properties fo:font-size=\"12pt\"/>"
           "</style:default-style>" +
           styles +
           "</office:styles><office:automatic-styles>"
           "<style:page-layout style:name=\"pm1\"><style:page-layout-properties " +
           pageLayout +
           "/></style:page-layout></office:automatic-styles>"
           "<office:master-styles><style:master-page style:name=\"Standard\" style:page-layout-name=\"pm1\">" +
           master +
           "</style:master-page></office:master-styles>"
           "<office:body><office:text>" +
           body + "</office:text></office:body></office:document>";
}

// An 8.5 by 11 in page is 12240 by 15840 twips. With 1 in margins, the body runs from 1440 to
// 10800 across and from 1440 to 14400 down.
const std::string kLetter =
    "fo:page-width=\"8.5in\" fo:page-height=\"11in\" fo:margin-top=\"1in\" fo:margin-bottom=\"1in\" "
    "fo:margin-left=\"1in\" fo:margin-right=\"1in\"";

// A page 11 characters wide (1321 twips) and 7 lines high (1800 twips: a line fits while
// its baseline, 200 below its top, is not below the bottom).
const std::string kNarrow =
    "fo:page-width=\"1in\" fo:page-height=\"1.5in\" fo:margin-top=\"0.25in\" fo:margin-bottom=\"0in\" "
    "fo:margin-left=\"0.0833333in\" fo:margin-right=\"0in\"";

// Each Open builds a new document and paginator. Tests that loop over cases call it once per case,
// and pages then holds only the current paginator's records.
class PageLayoutTest : public ::testing::Test {
protected:
    // Writes the XML to a temporary file, opens it and attaches a paginator using the fake
    // measurer. Attach queues the whole document, so PaginatePending(-1) then lays out everything.
    void Open(const std::string& xml) {
        ASSERT_TRUE(InitElementRegistry());
        path = dir.File("doc.xml");
        WriteFile(path, xml);
        // The old paginator is attached to the old file, so it has to go before that file is
        // replaced.
        paginator.reset();
        file = std::make_unique<CXMLFile>();
        ASSERT_TRUE(file->Init(&DocumentVocabulary()));
        // On a parse failure, the parser's error text is reported.
        ASSERT_TRUE(file->Open(U16(path), u"office:document")) << U8(file->GetParserErrorText());
        root = dynamic_cast<COOOfficeDocument*>(file->GetRoot());
        ASSERT_NE(root, nullptr);
        paginator = std::make_unique<COPPaginator>(&measurer);
        // The old paginator's page records are dropped, so indexes in pages start again at 0.
        pages.clear();
        paginator->SetPageObserver(&Observe, &pages);
        ASSERT_TRUE(paginator->Attach(root));
    }
    void TearDown() override {
        // The last case uses the same order as Open: paginator first, then file.
        paginator.reset();
        file.reset();
    }
    // The document's bytes from `position` on, at most `n`.
    std::string BytesAt(uint32_t position, size_t n) {
        // Reads straight from the file. The returned count trims the buffer, so fewer than n bytes
        // come back near the end of the file.
        std::string bytes(n, '\0');
        const uint32_t got = file->Read(position, static_cast<uint32_t>(n), bytes.data());
        bytes.resize(got);
        return bytes;
    }
    // Returns the page's body lines in UTF-8. at() throws for a page that was never observed.
    std::vector<std::string> BodyLines(int page) {
        std::vector<std::string> out;
        for (const SLineRecord& l : pages.at(static_cast<size_t>(page)).Body()) out.push_back(U8(l.text));
        return out;
    }

    TempDir dir;
    std::string path;
    FixedMeasurer measurer;
    std::unique_ptr<CXMLFile> file;
    COOOfficeDocument* root = nullptr;
    std::unique_ptr<COPPaginator> paginator;
    std::vector<SPageRecord> pages;
};

// Builds paragraphs p0, p1 and so on. Each fits on one line of the narrow page, so n paragraphs
// make n lines, 7 to a narrow page.
std::string Paragraphs(int n, const std::string& style = "") {
    std::string body;
    for (int i = 0; i < n; ++i)
        body += "<text:p" + (style.empty() ? std::string() : " text:style-name=\"" + style + "\"") + ">p" +
                std::to_string(i) + "</text:p>";
    return body;
}

// Gives the page layout a header style, and a footer style unless `footer` is false, each
// 0.5 in high.
std::string WithHeaderFooterStyles(std::string xml, bool footer = true) {
    // 0.5 in is 720 twips, the height each header or footer slot starts with.
    const std::string style = "<style:header-footer-properties svg:height=\"0.5in\"/>";
    // The styles are inserted just before the closing page-layout tag, after the page-layout
    // properties.
    xml.replace(xml.find("</style:page-layout>"), 0,
                "<style:header-style>" + style + "</style:header-style>" +
                    (footer ? "<style:footer-style>" + style + "</style:footer-style>" : std::string()));
    return xml;
}

// One inch is 1440 twips and a point is 20. A percentage is taken of `base` and needs a nonzero
// base. A length with no unit fails, a negative length keeps its sign, and 2.54 cm comes out at
// 1439, a twip short of an inch.
TEST(LengthToTwipsTest, ConvertsUnitsAndPercentages) {
    struct Case {
        SLengthValue length;
        int32_t base;
        bool ok;
        int32_t twips;
    } cases[] = {
        {{8.5f, kLengthIn}, 0, true, 12240},          {{11.0f, kLengthIn}, 0, true, 15840},
        {{2.54f, kLengthCm}, 0, true, 1439},          {{12.0f, kLengthPt}, 0, true, 240},
        {{10.0f, kLengthPercent}, 15840, true, 1584}, {{10.0f, kLengthPercent}, 0, false, 0},
        {{1.0f, kLengthNone}, 100, false, 0},         {{1.0f, kLengthKm}, 0, true, 56692913},
        {{1.0f, kLengthFt}, 0, true, 17280},          {{-0.5f, kLengthIn}, 0, true, -720},
    };
    for (const Case& c : cases) {
        int32_t twips = 0;
        // Every case checks the result flag; the twips are compared only where conversion
        // succeeds.
        EXPECT_EQ(LengthToTwips(c.length, &twips, c.base), c.ok) << c.length.value << " unit " << c.length.unit;
        if (c.ok) {
            EXPECT_EQ(twips, c.twips) << c.length.value << " unit " << c.length.unit;
        }
    }
    // A null output pointer fails the conversion.
    EXPECT_FALSE(LengthToTwips(SLengthValue{1.0f, kLengthIn}, nullptr, 0));
}

// Margin areas sit beside the body, at the configured offset. At 0.5 in (720), left line numbers
// end at 1440 - 720 = 720 and right ones at 10800 + 720 = 11520. At 0.25 in (360), time stamps
// start at 10800 + 360 = 11160 on the right and at 1440 - 360 = 1080 on the left. Without a
// position, line numbers end at the body's right, 10800.
TEST_F(PageLayoutTest, PageGeometryAndMarginAreas) {
    struct Case {
        std::string configuration;
        int32_t kind;
        SOPRect rect;
    } cases[] = {
        {"<text:linenumbering-configuration text:number-position=\"left\" text:offset=\"0.5in\"/>",
         kAreaKindLineNumberMargin,
         {-720, 1440, 720, 14400}},
        {"<text:linenumbering-configuration text:number-position=\"right\" text:offset=\"0.5in\"/>",
         kAreaKindLineNumberMargin,
         {10080, 1440, 11520, 14400}},
        {"<text:linenumbering-configuration text:offset=\"0.5in\"/>",
         kAreaKindLineNumberMargin,
         {1440, 1440, 10800, 14400}},
        {"<vtx:timestamp-configuration text:timestamp-position=\"right\" text:offset=\"0.25in\"/>",
         kAreaKindTimestampMargin,
         {11160, 1440, 12600, 14400}},
        {"<vtx:timestamp-configuration text:timestamp-position=\"left\" text:offset=\"0.25in\"/>",
         kAreaKindTimestampMargin,
         {1080, 1440, 2520, 14400}},
    };
    for (const Case& c : cases) {
        // Time-stamp cases give the paragraph a stamp, so the margin has a time to show.
        const std::string stamp = c.kind == kAreaKindTimestampMargin ? "<vtx:steno vtx:ts=\"13:05:22.50\"/>" : "";
        Open(Doc(kLetter, c.configuration, "", "<text:p>" + stamp + "one</text:p>"));
        ASSERT_TRUE(paginator->PaginatePending(-1)) << U8(paginator->GetLastMessage());
        ASSERT_EQ(pages.size(), 1u);
        // The page and its body match the Letter figures given for kLetter.
        EXPECT_EQ(pages[0].width, 12240);
        EXPECT_EQ(pages[0].height, 15840);
        const SAreaRecord* body = pages[0].Kind(kAreaKindBodyText);
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(body->rect.left, 1440);
        EXPECT_EQ(body->rect.top, 1440);
        EXPECT_EQ(body->rect.right, 10800);
        EXPECT_EQ(body->rect.bottom, 14400);
        const SAreaRecord* margin = pages[0].Kind(c.kind);
        ASSERT_NE(margin, nullptr) << c.configuration;
        // After alignment a margin shrinks to its texts: line numbers end at the margin's
        // right edge, time stamps start at its left.
        if (c.kind == kAreaKindLineNumberMargin)
            EXPECT_EQ(margin->rect.right, c.rect.right) << c.configuration;
        else
            EXPECT_EQ(margin->rect.left, c.rect.left) << c.configuration;
        // Every margin reaches down to the body's bottom, 14400.
        EXPECT_EQ(margin->rect.bottom, c.rect.bottom) << c.configuration;
    }
}

TEST_F(PageLayoutTest, TranscriptPageHoldsTwentyFiveLines) {
    // The transcript's page: 8.5 x 11 in, margins 0.5 in top and bottom, 1.25 in left and
    // 0.5 in right with 0.25 in padding each side, and a fixed line height of one 25th of
    // the 10 in body.
    const std::string layout =
        "fo:page-width=\"8.5in\" fo:page-height=\"11in\" fo:margin-top=\"0.5in\" fo:margin-bottom=\"0.5in\" "
        "fo:margin-left=\"1.25in\" fo:margin-right=\"0.5in\" fo:padding-left=\"0.25in\" fo:padding-right=\"0.25in\"";
    // Style Line gives every paragraph the fixed 0.4 in height. The line-number configuration adds
    // the left margin area that is checked on each page.
    const std::string styles =
        "<style:style style:name=\"Line\" style:family=\"paragraph\">"
        "<style:paragraph-properties fo:line-height=\"0.4in\"/></style:style>"
        "<text:linenumbering-configuration text:number-position=\"left\" text:offset=\"0.2049in\"/>";
    Open(Doc(layout, styles, "", Paragraphs(60, "Line")));
    ASSERT_TRUE(paginator->PaginatePending(-1)) << U8(paginator->GetLastMessage());
    // The body is 11 - 1 = 10 in, or 14400 twips, and 0.4 in is 576, so each page takes 25 lines.
    // The 60 paragraphs therefore fill 25, 25 and 10 lines, and nothing stays queued.
    ASSERT_EQ(paginator->GetPageCount(), 3);
    EXPECT_FALSE(paginator->GetPending().HasPending());
    const size_t expected[] = {25, 25, 10};
    for (int p = 0; p < 3; ++p) {
        const std::vector<SLineRecord> lines = pages[p].Body();
        ASSERT_EQ(lines.size(), expected[p]) << "page " << p;
        // Page p starts with paragraph 25p. A paragraph's last line ends in a newline.
        EXPECT_EQ(lines.front().text, U16("p" + std::to_string(25 * p) + "\n"));
        EXPECT_EQ(lines.front().top, 720);
        // The top margin puts each page's first line at 720. The left margin plus padding, 1800 +
        // 360, puts its left at 2160.
        EXPECT_EQ(lines.front().left, 2160);
        // A full page ends at 720 + 576 * 25 = 15120 and the last page at 720 + 5760 = 6480.
        EXPECT_EQ(lines.back().bottom, 720 + 576 * static_cast<int32_t>(expected[p]));
        // Line numbers restart on every page.
        const SAreaRecord* numbers = pages[p].Kind(kAreaKindLineNumberMargin);
        ASSERT_NE(numbers, nullptr);
        ASSERT_EQ(numbers->lines.size(), expected[p]);
        EXPECT_EQ(numbers->lines.front().text, u"1");
        EXPECT_EQ(numbers->lines.back().text, U16(std::to_string(expected[p])));
    }
    // Page numbers count from 1, so the second page is number 2.
    EXPECT_EQ(pages[1].number, 2);
}

// On kNarrow, 11 characters (1320 twips) fit within 1321. A space that ends a line stays on it.
// Breaks come after spaces or at a forced break, and a word wider than the line is kept whole on a
// line of its own.
TEST_F(PageLayoutTest, LinesBreakForWidthAfterSpaces) {
    struct Case {
        std::string body;
        std::vector<std::string> lines;
    } cases[] = {
        // Ten characters fit: a space at the tenth place stays on the line.
        {"<text:p>aaaa bbbb cccc</text:p>", {"aaaa bbbb ", "cccc\n"}},
        {"<text:p>aaaa bbbb bbbbbbb</text:p>", {"aaaa bbbb ", "bbbbbbb\n"}},
        // A word longer than the line stays whole and alone.
        {"<text:p>aaaaaaaaaaaaaa bb</text:p>", {"aaaaaaaaaaaaaa ", "bb\n"}},
        {"<text:p>bb aaaaaaaaaaaaaa cc</text:p>", {"bb ", "aaaaaaaaaaaaaa ", "cc\n"}},
        // A word made of two runs breaks as one word.
        {"<text:p>aaaa bb<text:span>bb</text:span>ccc</text:p>", {"aaaa ", "bbbbccc\n"}},
        // Spaces as elements, and a forced line break.
        {"<text:p>aaaa<text:s text:c=\"4\"/>bbbb</text:p>", {"aaaa    ", "bbbb\n"}},
        {"<text:p>aa<text:line-break/>bb</text:p>", {"aa\n", "bb\n"}},
        // Empty paragraphs give a line of their own.
        {"<text:p>aa</text:p><text:p/><text:p>bb</text:p>", {"aa\n", "\n", "bb\n"}},
    };
    for (const Case& c : cases) {
        // Each case opens a fresh document and paginator.
        Open(Doc(kNarrow, "", "", c.body));
        ASSERT_TRUE(paginator->PaginatePending(-1)) << c.body << ": " << U8(paginator->GetLastMessage());
        std::vector<std::string> lines;
        // Lines from every page are joined, so the expected lists do not depend on where pages
        // break.
        for (size_t p = 0; p < pages.size(); ++p)
            for (const std::string& l : BodyLines(static_cast<int>(p))) lines.push_back(l);
        EXPECT_EQ(lines, c.lines) << c.body;
    }
}

TEST_F(PageLayoutTest, PageBoundariesKeepExactBytePositionsInNonAsciiText) {
    // One long paragraph of numbered words with multi-byte characters and entity
    // references: every page must start exactly at the first byte of its first word.
    std::string text;
    // Every third word carries a two-byte and a three-byte UTF-8 character and an entity
    // reference, so byte positions in the file differ from character counts in the laid-out text.
    for (int i = 0; i < 80; ++i) text += "w" + std::to_string(i) + (i % 3 == 0 ? "\xC3\xA9&amp;\xE2\x82\xAC " : "x ");
    Open(Doc(kNarrow, "", "", "<text:p>" + text + "</text:p>"));
    ASSERT_TRUE(paginator->PaginatePending(-1)) << U8(paginator->GetLastMessage());
    // More than three pages ensure that several page boundaries fall within the text.
    ASSERT_GT(paginator->GetPageCount(), 3);
    for (int32_t p = 1; p < paginator->GetPageCount(); ++p) {
        uint32_t start = 0;
        ASSERT_TRUE(paginator->GetPage(p)->GetStartPosition(&start));
        // The page's first line begins with a numbered word: the file holds those very
        // bytes at the page's start.
        const std::string first = U8(pages[static_cast<size_t>(p)].Body().at(0).text);
        ASSERT_EQ(first[0], 'w') << first;
        // The leading 'w' and its digits are ASCII, one byte each, so that many bytes from the
        // page's start must equal the start of the line; for example, a line beginning "w42" must
        // match the file's three bytes there.
        size_t digits = 1;
        while (digits < first.size() && std::isdigit(static_cast<unsigned char>(first[digits]))) ++digits;
        EXPECT_EQ(BytesAt(start, digits), first.substr(0, digits)) << "page " << p;
        EXPECT_EQ(BytesAt(start, 1), "w") << "page " << p;
        // The previous page ends where this one starts.
        uint32_t end = 0;
        ASSERT_TRUE(paginator->GetPage(p - 1)->GetEndPosition(&end));
        // The pages abut: one page ends exactly where the next starts.
        EXPECT_EQ(end, start);
    }
}

// The first paragraph's break-before starts no new page, since it is already first on page 0. The
// page hint splits the second paragraph after "one", and "three" breaks to page 2, which makes
// three pages.
TEST_F(PageLayoutTest, PageHintsAndBreakBeforeStartNewPages) {
    const std::string styles =
        "<style:style style:name=\"Break\" style:family=\"paragraph\">"
        "<style:paragraph-properties fo:break-before=\"page\"/></style:style>";
    Open(Doc(kLetter, styles, "",
             "<text:p text:style-name=\"Break\">top</text:p><text:p>one<vtx:page-hint/>two</text:p>"
             "<text:p text:style-name=\"Break\">three</text:p>"));
    ASSERT_TRUE(paginator->PaginatePending(-1)) << U8(paginator->GetLastMessage());
    ASSERT_EQ(paginator->GetPageCount(), 3);
    EXPECT_EQ(BodyLines(0), (std::vector<std::string>{"top\n", "one\n"}));
    EXPECT_EQ(BodyLines(1), (std::vector<std::string>{"two\n"}));
    EXPECT_EQ(BodyLines(2), (std::vector<std::string>{"three\n"}));
}

TEST_F(PageLayoutTest, HeaderAndFooterAreToldApartByTheirElement) {
    // Header and footer shrink to their one line. The footer then lies wholly above the
    // body's bottom, where a test by position alone would take it for a header.
    const std::string layout = kLetter;
    const std::string styles = "";
    const std::string master =
        "<style:header><text:p>head</text:p></style:header><style:footer><text:p>foot</text:p></style:footer>";
    // No footer flag is passed, so both a header style and a footer style are added to pm1.
    Open(WithHeaderFooterStyles(Doc(layout, styles, master, Paragraphs(2))));
    ASSERT_TRUE(paginator->PaginatePending(-1)) << U8(paginator->GetLastMessage());
    ASSERT_GE(pages.size(), 1u);
    const SAreaRecord* body = pages[0].Kind(kAreaKindBodyText);
    ASSERT_NE(body, nullptr);
    std::vector<const SAreaRecord*> frames;
    // Header and footer areas keep their order on the page: the header comes first and the footer
    // second.
    for (const SAreaRecord& a : pages[0].areas)
        if (a.kind == kAreaKindHeaderFooter) frames.push_back(&a);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(U8(frames[0]->lines.at(0).text), "head\n");
    EXPECT_EQ(U8(frames[1]->lines.at(0).text), "foot\n");
    // The header starts at the top margin, 1440, and shrinks to one 240-twip line, ending at 1680.
    // The footer starts 720 above 14400, at 13680, and ends at 13920. The body lies between the
    // header's bottom and the footer's top.
    EXPECT_EQ(frames[0]->rect.bottom, 1440 + 240);
    EXPECT_EQ(frames[1]->rect.top, 14400 - 720);
    EXPECT_EQ(frames[1]->rect.bottom, 14400 - 720 + 240);
    EXPECT_EQ(body->rect.top, frames[0]->rect.bottom);
    EXPECT_EQ(body->rect.bottom, frames[1]->rect.top);
}

TEST_F(PageLayoutTest, HeaderRegionsMakeOneAreaEach) {
    // Without paragraph properties a region aligns its lines by its kind.
    struct Case {
        std::string region;
        int32_t kind;
        int32_t left;  // of the region's one line
    } cases[] = {
        // Right: the line ends at the region's right edge.
        {"style:region-right", kAreaKindRegionRight, 10800 - kAdvance},
        // Centre: (left + right - width) / 2.
        {"style:region-center", kAreaKindRegionCentre, (1440 + 10800 - kAdvance) / 2},
        {"style:region-left", kAreaKindRegionLeft, 1440},
    };
    for (const Case& c : cases) {
        // False adds a header style only, with no footer.
        Open(WithHeaderFooterStyles(
            Doc(kLetter, "", "<style:header><" + c.region + "><text:p>r</text:p></" + c.region + "></style:header>",
                Paragraphs(1)),
            false));
        ASSERT_TRUE(paginator->PaginatePending(-1)) << U8(paginator->GetLastMessage());
        const SAreaRecord* region = pages.at(0).Kind(c.kind);
        ASSERT_NE(region, nullptr) << c.region;
        // Only the region named in the master gets an area; the other two kinds must be absent.
        for (int32_t other : {kAreaKindRegionLeft, kAreaKindRegionCentre, kAreaKindRegionRight}) {
            if (other != c.kind) {
                EXPECT_EQ(pages[0].Kind(other), nullptr) << c.region;
            }
        }
        ASSERT_EQ(region->lines.size(), 1u);
        EXPECT_EQ(region->lines[0].left, c.left) << c.region;
    }
}

// A table splits the body into two body-text areas. The first ends at its one line's bottom, and
// the second starts there. The cell's own text is in neither of them.
TEST_F(PageLayoutTest, TableSplitsTheBodyIntoChainedAreas) {
    Open(Doc(kLetter, "", "",
             "<text:p>before</text:p><table:table><table:table-row><table:table-cell><text:p>cell</text:p>"
             "</table:table-cell></table:table-row></table:table><text:p>after</text:p>"));
    ASSERT_TRUE(paginator->PaginatePending(-1)) << U8(paginator->GetLastMessage());
    ASSERT_EQ(paginator->GetPageCount(), 1);
    std::vector<const SAreaRecord*> bodies;
    for (const SAreaRecord& a : pages[0].areas)
        if (a.kind == kAreaKindBodyText) bodies.push_back(&a);
    ASSERT_EQ(bodies.size(), 2u);
    ASSERT_EQ(bodies[0]->lines.size(), 1u);
    EXPECT_EQ(U8(bodies[0]->lines[0].text), "before\n");
    EXPECT_EQ(bodies[0]->rect.bottom, bodies[0]->lines[0].bottom);
    EXPECT_EQ(bodies[1]->rect.top, bodies[0]->rect.bottom);
    ASSERT_EQ(bodies[1]->lines.size(), 1u);
    EXPECT_EQ(U8(bodies[1]->lines[0].text), "after\n");
}

// Both an empty paragraph and a body with no paragraph give one page, and nothing stays queued.
TEST_F(PageLayoutTest, EmptyBodyLaysOutOnePage) {
    for (const std::string& body : {std::string("<text:p/>"), std::string("")}) {
        Open(Doc(kLetter, "", "", body));
        ASSERT_TRUE(paginator->PaginatePending(-1)) << U8(paginator->GetLastMessage());
        EXPECT_EQ(paginator->GetPageCount(), 1);
        EXPECT_FALSE(paginator->GetPending().HasPending());
    }
}

TEST_F(PageLayoutTest, PendingLimitStopsAtTheLimit) {
    // 30 one-line paragraphs at 7 lines a page make pages of 7, 7, 7, 7 and 2 lines: 5 pages.
    Open(Doc(kNarrow, "", "", Paragraphs(30)));
    ASSERT_TRUE(paginator->PaginatePending(-1));
    const int32_t count = paginator->GetPageCount();
    ASSERT_EQ(count, 5);
    // Pages 0 and 3 are each queued without the pages after them.
    ASSERT_TRUE(paginator->InvalidatePage(0, false));
    ASSERT_TRUE(paginator->InvalidatePage(3, false));
    // With limit 1 the call stops while page 3 is still queued. The later unlimited call clears
    // the queue without changing the page count.
    ASSERT_TRUE(paginator->PaginatePending(1));
    EXPECT_EQ(paginator->GetPending().Lowest(), 3);
    ASSERT_TRUE(paginator->PaginatePending(-1));
    EXPECT_FALSE(paginator->GetPending().HasPending());
    EXPECT_EQ(paginator->GetPageCount(), count);
}

// Page boundaries as {start, end} file positions.
std::vector<std::pair<uint32_t, uint32_t>> Boundaries(const COPPaginator& paginator) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (int32_t p = 0; p < paginator.GetPageCount(); ++p) {
        uint32_t s = 0, e = 0;
        (void)paginator.GetPage(p)->GetStartPosition(&s);
        (void)paginator.GetPage(p)->GetEndPosition(&e);
        out.emplace_back(s, e);
    }
    return out;
}

TEST_F(PageLayoutTest, IncrementalLayoutAfterAnAppendEqualsAFreshLayout) {
    // 23 paragraphs at 7 a page make pages of 7, 7, 7 and 2 lines: 4 pages.
    Open(Doc(kNarrow, "", "", Paragraphs(23)));
    ASSERT_TRUE(paginator->PaginatePending(-1));
    ASSERT_EQ(paginator->GetPageCount(), 4);
    // Type words at the end: a new paragraph and more text, each saved in place.
    for (int round = 0; round < 4; ++round) {
        // Each round appends a paragraph and fills it, in the same way as the change-notice append
        // test.
        CXMLElementBase* text = root->m_officeText;
        CXMLElementBase* paragraph = nullptr;
        CXMLInsertOne insertParagraph(u"text:p", &DocumentVocabulary());
        ASSERT_TRUE(text->InsertAt(text->GetChildCount(), insertParagraph, &paragraph));
        const std::u16string words = u"typed words here w" + U16(std::to_string(round));
        CXMLInsertTextElement insertText(u"text element", &ParagraphVocabulary(), nullptr, words.c_str(),
                                         static_cast<int32_t>(words.size()));
        ASSERT_TRUE(paragraph->InsertAt(0, insertText, nullptr));
        // Saving notifies the attached paginator, which queues only the affected pages;
        // PaginatePending then lays out those pages.
        ASSERT_TRUE(file->SaveModified());
        ASSERT_TRUE(paginator->PaginatePending(-1)) << U8(paginator->GetLastMessage());
        EXPECT_FALSE(paginator->GetPending().HasPending());
        const auto incremental = Boundaries(*paginator);
        std::vector<std::vector<std::string>> incrementalLines;
        for (int32_t p = 0; p < paginator->GetPageCount(); ++p) incrementalLines.push_back(BodyLines(p));

        // A second paginator on the same document lays it out whole. Its boundaries and lines must
        // match the incremental result.
        COPPaginator fresh(&measurer);
        std::vector<SPageRecord> freshPages;
        fresh.SetPageObserver(&Observe, &freshPages);
        ASSERT_TRUE(fresh.Attach(root));
        ASSERT_TRUE(fresh.PaginatePending(-1));
        EXPECT_EQ(Boundaries(fresh), incremental) << "round " << round;
        ASSERT_EQ(freshPages.size(), incrementalLines.size());
        for (size_t p = 0; p < freshPages.size(); ++p) {
            std::vector<std::string> lines;
            for (const SLineRecord& l : freshPages[p].Body()) lines.push_back(U8(l.text));
            EXPECT_EQ(lines, incrementalLines[p]) << "round " << round << " page " << p;
        }
        // Detach takes the fresh paginator off the file's change receivers before it goes out of
        // scope at the end of the round.
        fresh.Detach();
        paginator->SetPageObserver(&Observe, &pages);
    }
}

TEST_F(PageLayoutTest, MissingPageLayoutFailsThePageAndKeepsItQueued) {
    std::string xml = Doc(kLetter, "", "", Paragraphs(2));
    // Points the master at a layout named "zz", which is not defined. 28 is the length of the
    // attribute being replaced.
    xml.replace(xml.find("style:page-layout-name=\"pm1\""), 28, "style:page-layout-name=\"zz\"");
    // Without a default page layout the page fails.
    xml.replace(xml.find("style:name=\"pm1\""), 16, "style:name=\"pm2\"");
    // Renaming pm1 to pm2 leaves no layout named pm1 either, so the first page cannot be set up.
    Open(xml);
    // The call fails, no page is kept, and page 0 stays queued.
    EXPECT_FALSE(paginator->PaginatePending(-1));
    EXPECT_EQ(paginator->GetPageCount(), 0);
    EXPECT_EQ(paginator->GetPending().Lowest(), 0);
}

}  // namespace

namespace {

TEST_F(PageLayoutTest, LinesSplitInsideOneNonAsciiTextNodeKeepExactBytes) {
    // One text node of many words with two- and three-byte characters and markup
    // characters the writer escapes: lines break inside it, and each page starts exactly at
    // the bytes of its first word.
    Open(Doc(kNarrow, "", "", "<text:p/>"));
    // This is the document's one empty paragraph; it receives the whole text as a single text
    // node.
    CXMLElementBase* paragraph = root->m_officeText->GetChild(0);
    std::u16string words;
    // Odd words carry a two-byte character, a '<' and a three-byte character, and even words carry
    // an '&'. The writer escapes '<' and '&', so these characters take more bytes in the file than
    // in the text.
    for (int i = 0; i < 60; ++i) words += u"w" + U16(std::to_string(i)) + (i % 2 ? u"\u00e9<\u20ac " : u"& ");
    CXMLInsertTextElement insertText(u"text element", &ParagraphVocabulary(), nullptr, words.c_str(),
                                     static_cast<int32_t>(words.size()));
    ASSERT_TRUE(paragraph->InsertAt(0, insertText, nullptr));
    // Saving writes the text node into the file and notifies the paginator, which queues the
    // change.
    ASSERT_TRUE(file->SaveModified());
    ASSERT_TRUE(paginator->PaginatePending(-1)) << U8(paginator->GetLastMessage());
    ASSERT_GT(paginator->GetPageCount(), 3);
    for (int32_t p = 1; p < paginator->GetPageCount(); ++p) {
        uint32_t start = 0, end = 0;
        ASSERT_TRUE(paginator->GetPage(p)->GetStartPosition(&start));
        ASSERT_TRUE(paginator->GetPage(p - 1)->GetEndPosition(&end));
        // The pages abut: each page starts where the one before it ends.
        EXPECT_EQ(end, start);
        const std::string first = U8(pages[static_cast<size_t>(p)].Body().at(0).text);
        ASSERT_EQ(first[0], 'w') << first;
        size_t digits = 1;
        while (digits < first.size() && std::isdigit(static_cast<unsigned char>(first[digits]))) ++digits;
        // Digits are one byte each, so the file's bytes at the page start must spell the first
        // word's number.
        EXPECT_EQ(BytesAt(start, digits), first.substr(0, digits)) << "page " << p;
    }
}

}  // namespace

namespace {

// Runs out of memory on the chosen measurement.
class ExhaustedFont : public FixedFont {
public:
    // The countdown belongs to the measurer, so the test can arm it after the fonts have been
    // made.
    explicit ExhaustedFont(int* countdown) : m_countdown(countdown) {}
    int64_t GetExtents(const char16_t* text, int32_t count, int64_t* cumulative) override {
        // A countdown of 0 never throws. A positive one is lowered on each measurement and throws
        // std::bad_alloc on the call that brings it to 0; for example, 3 fails the third
        // measurement.
        if (*m_countdown > 0 && --*m_countdown == 0) throw std::bad_alloc();
        return FixedFont::GetExtents(text, count, cumulative);
    }

private:
    int* m_countdown;
};

class ExhaustedMeasurer : public IOPTextMeasurer {
public:
    // Every font this measurer creates shares its countdown.
    std::unique_ptr<IOPFontHandle> CreateFont(const SOPLogFont&) override {
        return std::make_unique<ExhaustedFont>(&countdown);
    }
    int countdown = 0;
};

TEST_F(PageLayoutTest, RunningOutOfMemoryFailsThePageNotTheProgram) {
    Open(Doc(kNarrow, "", "", Paragraphs(30)));
    ExhaustedMeasurer exhausted;
    // Open's paginator is replaced by one using the failing measurer, and the assignment destroys
    // the first one.
    paginator = std::make_unique<COPPaginator>(&exhausted);
    ASSERT_TRUE(paginator->Attach(root));
    // Memory runs out part way through the document: the pages before stay, the page being
    // laid out fails and stays queued.
    exhausted.countdown = 7 * 2 * 2 + 3;
    // The exception does not escape; PaginatePending reports it as a failure.
    EXPECT_FALSE(paginator->PaginatePending(-1));
    const int32_t laid = paginator->GetPageCount();
    EXPECT_GE(laid, 1);
    EXPECT_LT(laid, 5);
    // The failed page is the lowest queued, so the number of pages laid out equals its index.
    EXPECT_EQ(paginator->GetPending().Lowest(), laid);
    // With memory back the layout goes on where it stopped.
    exhausted.countdown = 0;
    // With the countdown disarmed, the call resumes from that page and reaches the 5 pages the 30
    // paragraphs make.
    ASSERT_TRUE(paginator->PaginatePending(-1)) << U8(paginator->GetLastMessage());
    EXPECT_EQ(paginator->GetPageCount(), 5);
    EXPECT_FALSE(paginator->GetPending().HasPending());
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Master pages, frames, alignment, margin texts, line spacing and line fit, pinned case by
// case with the fixed-advance font (ascent 200, descent 40: a natural line is 240 high).
namespace {

// Replaces the document's master pages and adds page layouts beside pm1.
std::string WithMasters(std::string xml, const std::string& masters, const std::string& layouts) {
    // Everything between the master-styles tags is replaced, which drops Standard. The new layouts
    // go in before the end of the automatic styles, beside pm1.
    const size_t from = xml.find("<office:master-styles>");
    const size_t to = xml.find("</office:master-styles>");
    xml.replace(from, to - from, "<office:master-styles>" + masters);
    xml.replace(xml.find("</office:automatic-styles>"), 0, layouts);
    return xml;
}

// A page layout as narrow as kNarrow's text (11 characters, 7 lines) on a page `inches` wide.
std::string NarrowLayout(const std::string& name, int inches) {
    // The page width identifies the master: 1 in is 1440, 2 in is 2880 and 3 in is 4320 twips. A
    // right margin of inches - 1 leaves the same 11-character text width as kNarrow.
    return "<style:page-layout style:name=\"" + name + "\"><style:page-layout-properties fo:page-width=\"" +
           std::to_string(inches) +
           "in\" fo:page-height=\"1.5in\" fo:margin-top=\"0.25in\" fo:margin-bottom=\"0in\" "
           "fo:margin-left=\"0.0833333in\" fo:margin-right=\"" +
           std::to_string(inches - 1) + "in\"/></style:page-layout>";
}

TEST_F(PageLayoutTest, MasterPageComesFromTheTopParagraphThenTheNextStyleThenTheFirst) {
    // Three masters on pages 1, 2 and 3 in wide; A comes first.
    const std::string layouts = NarrowLayout("pmA", 1) + NarrowLayout("pmB", 2) + NarrowLayout("pmC", 3);
    // Builds a master page, adding next-style-name only when `next` is not empty.
    auto master = [](const std::string& name, const std::string& layout, const std::string& next) {
        return "<style:master-page style:name=\"" + name + "\" style:page-layout-name=\"" + layout + "\"" +
               (next.empty() ? std::string() : " style:next-style-name=\"" + next + "\"") + "/>";
    };
    // Builds a paragraph style that names a master page, with `extra` as its content.
    auto paragraphStyle = [](const std::string& name, const std::string& masterName, const std::string& extra) {
        return "<style:style style:name=\"" + name + "\" style:family=\"paragraph\" style:master-page-name=\"" +
               masterName + "\">" + extra + "</style:style>";
    };
    const std::string breakBefore = "<style:paragraph-properties fo:break-before=\"page\"/>";
    struct Case {
        const char* what;
        std::string styles, masters, body;
        std::vector<std::string> names;  // each page's master-page name
        std::vector<int32_t> widths;  // each page's width: which master was used
    } cases[] = {
        {"the top paragraph's style names B",
         paragraphStyle("P", "B", ""),
         master("A", "pmA", "") + master("B", "pmB", ""),
         Paragraphs(10, "P"),
         {"B", "B"},
         {2880, 2880}},
        {"an unknown name falls back to the first master",
         paragraphStyle("P", "Missing", ""),
         master("A", "pmA", "") + master("B", "pmB", ""),
         Paragraphs(3, "P"),
         {"Missing"},
         {1440}},
        {"an empty name is no name",
         paragraphStyle("P", "", ""),
         master("A", "pmA", "") + master("B", "pmB", ""),
         Paragraphs(3, "P"),
         {""},
         {1440}},
        {"no name: the first master, then its next style, then the previous page's",
         "",
         master("A", "pmA", "B") + master("B", "pmB", ""),
         Paragraphs(20),
         {"", "B", "B"},
         {1440, 2880, 2880}},
        {"next styles chain from page to page",
         "",
         master("A", "pmA", "B") + master("B", "pmB", "C") + master("C", "pmC", "A"),
         Paragraphs(25),
         {"", "B", "C", "A"},
         {1440, 2880, 4320, 1440}},
        {"a paragraph naming B inside page 0 does not change the next page",
         paragraphStyle("P", "B", ""),
         master("A", "pmA", "") + master("B", "pmB", ""),
         Paragraphs(3) + "<text:p text:style-name=\"P\">mid</text:p>" + Paragraphs(10),
         {"", ""},
         {1440, 1440}},
        {"a page break before a paragraph naming C starts a page on C",
         paragraphStyle("Break", "C", breakBefore),
         master("A", "pmA", "") + master("B", "pmB", "") + master("C", "pmC", ""),
         Paragraphs(2) + "<text:p text:style-name=\"Break\">top</text:p>" + Paragraphs(2),
         {"", "C"},
         {1440, 4320}},
        {"the first paragraph inside a section at the top names B",
         paragraphStyle("P", "B", ""),
         master("A", "pmA", "") + master("B", "pmB", ""),
         "<text:section text:name=\"S\">" + Paragraphs(2, "P") + "</text:section>",
         {"B"},
         {2880}},
        {"a page starting at a list finds the paragraph inside it",
         paragraphStyle("Break", "C", breakBefore),
         master("A", "pmA", "") + master("B", "pmB", "") + master("C", "pmC", ""),
         Paragraphs(2) + "<text:list><text:list-item><text:p text:style-name=\"Break\">top</text:p>"
                         "</text:list-item></text:list>",
         {"", "C"},
         {1440, 4320}},
        {"a paragraph's name wins over the previous master's next style",
         paragraphStyle("Break", "C", breakBefore),
         master("A", "pmA", "B") + master("B", "pmB", "") + master("C", "pmC", ""),
         Paragraphs(2) + "<text:p text:style-name=\"Break\">top</text:p>",
         {"", "C"},
         {1440, 4320}},
    };
    for (const Case& c : cases) {
        Open(WithMasters(Doc(kNarrow, c.styles, "", c.body), c.masters, layouts));
        ASSERT_TRUE(paginator->PaginatePending(-1)) << c.what << ": " << U8(paginator->GetLastMessage());
        // The name list sets the page count: at 7 lines a page, 10 paragraphs make 2 pages, 20
        // make 3 and 25 make 4.
        ASSERT_EQ(paginator->GetPageCount(), static_cast<int32_t>(c.names.size())) << c.what;
        for (int32_t p = 0; p < paginator->GetPageCount(); ++p) {
            // A page records the master name it was asked for, even an unknown or empty one, while
            // its width shows which master was actually used; "Missing" gets the first master's
            // 1440.
            EXPECT_EQ(U8(paginator->GetPage(p)->GetMasterPage()), c.names[static_cast<size_t>(p)])
                << c.what << ", page " << p;
            EXPECT_EQ(pages.at(static_cast<size_t>(p)).width, c.widths[static_cast<size_t>(p)])
                << c.what << ", page " << p;
        }
    }
}

TEST_F(PageLayoutTest, FrameTextBoxesGetAreasOfTheirOwn) {
    struct Case {
        std::string frameAttributes;
        bool ok;
        // The paragraph-anchored box at 2 in and 3 in, 1 by 0.5 in, covers 2880 to 4320 across and
        // 4320 to 5040 down. Page-anchored percentages are of the Letter page: 10% of 12240 is
        // 1224, 10% of 15840 is 1584, and 50% of 12240 is 6120.
        SOPRect rect;  // the text box's area
    } cases[] = {
        {"text:anchor-type=\"paragraph\" svg:x=\"2in\" svg:y=\"3in\" svg:width=\"1in\" svg:height=\"0.5in\"",
         true,
         {2880, 4320, 4320, 5040}},
        {"text:anchor-type=\"page\" svg:x=\"10%\" svg:y=\"10%\" svg:width=\"50%\" svg:height=\"1in\"",
         true,
         {1224, 1584, 1224 + 6120, 1584 + 1440}},
        // An empty, unknown or absent anchor reads as "frame".
        {"text:anchor-type=\"\" svg:x=\"1in\" svg:y=\"1in\" svg:width=\"1in\" svg:height=\"1in\"",
         true,
         {1440, 1440, 2880, 2880}},
        {"text:anchor-type=\"Paragraph\" svg:x=\"1in\" svg:y=\"1in\" svg:width=\"1in\" svg:height=\"1in\"",
         true,
         {1440, 1440, 2880, 2880}},
        {"svg:x=\"1in\" svg:y=\"1in\" svg:width=\"1in\" svg:height=\"1in\"", true, {1440, 1440, 2880, 2880}},
        {"text:anchor-type=\"as-char\" svg:x=\"0in\" svg:y=\"0in\" svg:width=\"2in\" svg:height=\"1in\"",
         true,
         {0, 0, 2880, 1440}},
        // A position or size that cannot be converted fails the page.
        {"text:anchor-type=\"char\" svg:y=\"1in\" svg:width=\"1in\" svg:height=\"1in\"", false, {}},
        {"text:anchor-type=\"char\" svg:x=\"1in\" svg:y=\"1in\" svg:width=\"1in\" svg:height=\"wide\"", false, {}},
    };
    for (const Case& c : cases) {
        Open(Doc(kLetter, "", "",
                 "<text:p>aa<draw:frame " + c.frameAttributes +
                     "><draw:text-box><text:p>box</text:p><text:p>two</text:p></draw:text-box></draw:frame>"
                     "bb</text:p><text:p>cc</text:p>"));
        // A failed conversion fails PaginatePending and leaves no page.
        ASSERT_EQ(paginator->PaginatePending(-1), c.ok) << c.frameAttributes;
        if (!c.ok) {
            EXPECT_EQ(paginator->GetPageCount(), 0) << c.frameAttributes;
            continue;
        }
        ASSERT_EQ(pages.size(), 1u);
        const SAreaRecord* box = pages[0].Kind(kAreaKindTextBox);
        ASSERT_NE(box, nullptr) << c.frameAttributes;
        EXPECT_EQ(box->rect.left, c.rect.left) << c.frameAttributes;
        EXPECT_EQ(box->rect.top, c.rect.top) << c.frameAttributes;
        EXPECT_EQ(box->rect.right, c.rect.right) << c.frameAttributes;
        EXPECT_EQ(box->rect.bottom, c.rect.bottom) << c.frameAttributes;
        ASSERT_EQ(box->lines.size(), 2u) << c.frameAttributes;
        EXPECT_EQ(U8(box->lines[0].text), "box\n");
        EXPECT_EQ(U8(box->lines[1].text), "two\n");
        // The box's first line starts at the box's top-left corner.
        EXPECT_EQ(box->lines[0].top, c.rect.top);
        EXPECT_EQ(box->lines[0].left, c.rect.left);
        // The body ends its line at the frame and flows on behind it.
        EXPECT_EQ(BodyLines(0), (std::vector<std::string>{"aa", "bb\n", "cc\n"})) << c.frameAttributes;
    }
}

TEST_F(PageLayoutTest, LinesAreAlignedByTheirParagraphStyle) {
    // Page text from 119 to 1440 (kNarrow); "ab" is 240 wide, its paragraph end takes no room.
    struct Case {
        std::string paragraph;  // paragraph properties of style P
        int32_t left;  // the aligned line's left
    } cases[] = {
        {"fo:text-align=\"start\"", 119},
        {"fo:text-align=\"left\"", 119},
        {"fo:text-align=\"justify\"", 119},
        // Centred: (119 + 1440 - 240) / 2, truncated.
        {"fo:text-align=\"center\"", 659},
        {"fo:text-align=\"center\" fo:margin-left=\"0.25in\" fo:margin-right=\"0.125in\"", (479 + 1260 - 240) / 2},
        {"fo:text-align=\"right\"", 1200},
        {"fo:text-align=\"end\"", 1200},
        {"fo:text-align=\"right\" fo:margin-right=\"0.125in\"", 1020},
    };
    // At 0.25 in (360) and 0.125 in (180), the centred case uses 119 + 360 = 479 and 1440 - 180 =
    // 1260, which gives (479 + 1260 - 240) / 2 = 749. Right alignment gives 1440 - 240 = 1200, or
    // 1260 - 240 = 1020 with the margin. Start, left and justify keep a single line at 119.
    for (const Case& c : cases) {
        Open(Doc(kNarrow,
                 "<style:style style:name=\"P\" style:family=\"paragraph\"><style:paragraph-properties " + c.paragraph +
                     "/></style:style>",
                 "", "<text:p text:style-name=\"P\">ab</text:p>"));
        ASSERT_TRUE(paginator->PaginatePending(-1)) << c.paragraph << ": " << U8(paginator->GetLastMessage());
        const std::vector<SLineRecord> lines = pages.at(0).Body();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].left, c.left) << c.paragraph;
    }
}

// Hours show on a 12-hour clock and seconds are dropped: 13 becomes 01, 0 becomes 12, 12 stays 12
// and 23 becomes 11.
TEST_F(PageLayoutTest, TimeStampMarginShowsTheFirstStampOnATwelveHourClock) {
    const std::string configuration =
        "<vtx:timestamp-configuration text:timestamp-position=\"left\" text:offset=\"0.25in\"/>";
    struct Case {
        std::string body;
        std::vector<std::string> times;  // the margin's texts
    } cases[] = {
        {"<text:p><vtx:steno vtx:ts=\"13:05:22.50\"/>one</text:p>", {"01:05"}},
        {"<text:p><vtx:steno vtx:ts=\"00:30:00.00\"/>one</text:p>", {"12:30"}},
        {"<text:p><vtx:steno vtx:ts=\"12:00:00.01\"/>one</text:p>", {"12:00"}},
        {"<text:p><vtx:steno vtx:ts=\"23:59:59.99\"/>one</text:p>", {"11:59"}},
        // A stamp of 0 shows nothing.
        {"<text:p><vtx:steno vtx:ts=\"00:00:00.00\"/>one</text:p>", {}},
        // The line's first stamp, not its last; a line without a stamp takes the previous
        // line's last one.
        {"<text:p><vtx:steno vtx:ts=\"09:15:00.00\"/>one <vtx:steno vtx:ts=\"10:20:00.00\"/>two</text:p>"
         "<text:p>three</text:p>",
         {"09:15", "10:20"}},
        {"<text:p>none</text:p>", {}},
    };
    for (const Case& c : cases) {
        Open(Doc(kLetter, configuration, "", c.body));
        ASSERT_TRUE(paginator->PaginatePending(-1)) << c.body << ": " << U8(paginator->GetLastMessage());
        const SAreaRecord* margin = pages.at(0).Kind(kAreaKindTimestampMargin);
        ASSERT_NE(margin, nullptr);
        std::vector<std::string> times;
        for (const SLineRecord& l : margin->lines) times.push_back(U8(l.text));
        EXPECT_EQ(times, c.times) << c.body;
        // Each time text sits on its line, at the margin's left.
        const std::vector<SLineRecord> body = pages[0].Body();
        // Only lines that have both a time and a body line are compared.
        for (size_t i = 0; i < margin->lines.size() && i < body.size(); ++i) {
            EXPECT_EQ(margin->lines[i].top, body[i].top) << c.body;
            // 1440 - 360 = 1080 is the left edge of a left time-stamp margin at a 0.25 in offset.
            EXPECT_EQ(margin->lines[i].left, 1440 - 360) << c.body;
        }
    }
}

TEST_F(PageLayoutTest, LineNumbersRunThroughHeaderFooterAndBodyAndRestartOnEveryPage) {
    Open(WithHeaderFooterStyles(
        Doc(kLetter, "<text:linenumbering-configuration text:number-position=\"left\" text:offset=\"0.25in\"/>",
            "<style:header><text:p>head</text:p></style:header><style:footer><text:p>foot</text:p></style:footer>",
            "<text:p>one</text:p><text:p>two<vtx:page-hint/>three</text:p>")));
    ASSERT_TRUE(paginator->PaginatePending(-1)) << U8(paginator->GetLastMessage());
    ASSERT_EQ(pages.size(), 2u);
    const std::vector<std::vector<std::string>> expected = {{"head\n", "foot\n", "one\n", "two\n"},
                                                            {"head\n", "foot\n", "three\n"}};
    for (size_t p = 0; p < pages.size(); ++p) {
        // The flowed lines in the order they were flowed: header, footer, body.
        std::vector<SLineRecord> flowed;
        // Areas without the margin bit are the flowed ones, taken in the order the page holds
        // them.
        for (const SAreaRecord& a : pages[p].areas)
            if (!(a.kind & kAreaMargin)) flowed.insert(flowed.end(), a.lines.begin(), a.lines.end());
        std::vector<std::string> texts;
        for (const SLineRecord& l : flowed) texts.push_back(U8(l.text));
        ASSERT_EQ(texts, expected[p]) << "page " << p;
        const SAreaRecord* numbers = pages[p].Kind(kAreaKindLineNumberMargin);
        ASSERT_NE(numbers, nullptr);
        // Each flowed line, header and footer included, gets one number, counted from 1 on each
        // page.
        ASSERT_EQ(numbers->lines.size(), flowed.size()) << "page " << p;
        for (size_t i = 0; i < flowed.size(); ++i) {
            EXPECT_EQ(U8(numbers->lines[i].text), std::to_string(i + 1)) << "page " << p;
            EXPECT_EQ(numbers->lines[i].top, flowed[i].top) << "page " << p << " line " << i;
            EXPECT_EQ(numbers->lines[i].baseline, flowed[i].baseline) << "page " << p << " line " << i;
        }
    }
}

// The fixed-advance font with a line gap of 60 twips, which line placement leaves out.
class LineGapFont : public FixedFont {
public:
    // Copies the fixed font's metrics and sets a 60-twip external leading; GetMetrics returns this
    // copy.
    LineGapFont() {
        m_gapMetrics = FixedFont::GetMetrics();
        m_gapMetrics.externalLeading = 60;
    }
    const SOPTextMetrics& GetMetrics() const noexcept override { return m_gapMetrics; }

private:
    SOPTextMetrics m_gapMetrics;
};

class LineGapMeasurer : public IOPTextMeasurer {
public:
    std::unique_ptr<IOPFontHandle> CreateFont(const SOPLogFont&) override { return std::make_unique<LineGapFont>(); }
};

TEST_F(PageLayoutTest, LineSpacingPlacesLinesByAscentAndDescent) {
    // h = ascent + descent = 240, with or without a line gap in the font; the baseline lies
    // m * 200 / 240 below the top.
    LineGapMeasurer gapMeasurer;
    struct Case {
        std::string lineHeight;
        int32_t m;  // the spacing of one line
    } cases[] = {
        {"", 240},
        {"fo:line-height=\"normal\"", 240},
        {"fo:line-height=\"100%\"", 240},
        {"fo:line-height=\"150%\"", 360},  // one and a half: -2
        {"fo:line-height=\"200%\"", 480},  // double: -3
        {"fo:line-height=\"120%\"", 240},  // another proportion keeps the fresh line's natural height
        {"fo:line-height=\"0.5in\"", 720},
        {"fo:line-height=\"6pt\"", 120},
    };
    for (const Case& c : cases) {
        Open(Doc(kLetter,
                 "<style:style style:name=\"P\" style:family=\"paragraph\"><style:paragraph-properties " +
                     c.lineHeight + "/></style:style>",
                 "", Paragraphs(3, "P")));
        // Every case is laid out with and without the line gap, and the expected positions are the
        // same for both.
        IOPTextMeasurer* const measurers[] = {&measurer, &gapMeasurer};
        for (IOPTextMeasurer* fonts : measurers) {
            // Each new paginator replaces the last one, on the same open document.
            paginator = std::make_unique<COPPaginator>(fonts);
            pages.clear();
            paginator->SetPageObserver(&Observe, &pages);
            ASSERT_TRUE(paginator->Attach(root));
            ASSERT_TRUE(paginator->PaginatePending(-1)) << c.lineHeight << ": " << U8(paginator->GetLastMessage());
            const std::vector<SLineRecord> lines = pages.at(0).Body();
            ASSERT_EQ(lines.size(), 3u) << c.lineHeight;
            // The baseline offset scales with the spacing: 360 gives 300, 720 gives 600 and 120
            // gives 100.
            const int32_t above = c.m * 200 / 240;
            for (size_t i = 0; i < lines.size(); ++i) {
                // Lines start at the 1440 top margin and sit m apart.
                const int32_t top = 1440 + static_cast<int32_t>(i) * c.m;
                EXPECT_EQ(lines[i].top, top) << c.lineHeight << " line " << i;
                EXPECT_EQ(lines[i].baseline, top + above) << c.lineHeight << " line " << i;
                EXPECT_EQ(lines[i].bottom, top + c.m) << c.lineHeight << " line " << i;
            }
        }
    }
}

TEST_F(PageLayoutTest, AWordFitsWhenItsRightEndIsOnTheRightLimit) {
    // Lines ten characters (1200 twips) wide, or a twip less: a word whose last character
    // ends exactly on the right limit stays on the line, one that ends a twip beyond it moves
    // to the next; both where the line ends with that word and where more text follows it.
    struct Case {
        const char* width;  // of the page
        const char* left;  // margins; 0.05pt is one twip
        const char* right;
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"60pt", "0pt", "0pt", "aaaa bbbbb", {"aaaa bbbbb\n"}},
        {"60pt", "0pt", "0pt", "aaaa bbbbb cc", {"aaaa bbbbb ", "cc\n"}},
        {"60pt", "0pt", "0pt", "aaaaaaaaaa bb", {"aaaaaaaaaa ", "bb\n"}},
        {"60pt", "0pt", "0.05pt", "aaaa bbbbb", {"aaaa ", "bbbbb\n"}},
        {"60pt", "0pt", "0.05pt", "aaaa bbbbb cc", {"aaaa ", "bbbbb cc\n"}},
        // The limit inside the page, the line starting a character in.
        {"72pt", "6pt", "6pt", "aaaa bbbbb cc", {"aaaa bbbbb ", "cc\n"}},
        {"72pt", "6pt", "6.05pt", "aaaa bbbbb cc", {"aaaa ", "bbbbb cc\n"}},
    };
    // 60 pt is 1200 twips, exactly ten characters. A right margin of 0.05 pt lowers the limit to
    // 1199, so "bbbbb", which ends at 1200, moves down. On the 72 pt page, the 6 pt margins leave
    // 120 to 1320, again ten characters.
    for (const Case& c : cases) {
        const std::string what = std::string(c.width) + " less " + c.left + " and " + c.right + ": " + c.text;
        Open(Doc(std::string("fo:page-width=\"") + c.width +
                     "\" fo:page-height=\"5in\" fo:margin-top=\"0in\" fo:margin-bottom=\"0in\" fo:margin-left=\"" +
                     c.left + "\" fo:margin-right=\"" + c.right + "\"",
                 "", "", "<text:p>" + c.text + "</text:p>"));
        ASSERT_TRUE(paginator->PaginatePending(-1)) << what << ": " << U8(paginator->GetLastMessage());
        ASSERT_EQ(pages.size(), 1u) << what;
        EXPECT_EQ(BodyLines(0), c.lines) << what;
    }
}

TEST_F(PageLayoutTest, ALineFitsWhileItsBaselineIsNotBelowTheBottom) {
    // Lines are 240 high with the baseline 200 below the top: line k (from 1) has its
    // baseline at 240 (k - 1) + 200 and its bottom at 240 k.
    struct Case {
        const char* height;  // of the page, which has no margins
        std::vector<size_t> linesPerPage;  // six one-line paragraphs
    } cases[] = {
        {"46pt", {4, 2}},  // 920: the fourth baseline lies on the bottom, its descent below
        {"45.95pt", {3, 3}},
        {"48pt", {4, 2}},
        {"60pt", {5, 1}},
        // An area's first line is stored even when its baseline lies below the bottom.
        {"5pt", {1, 1, 1, 1, 1, 1}},
    };
    // 46 pt is 920, exactly the fourth baseline, so four lines fit. 45.95 pt is 919, so only three
    // fit. 48 pt (960) still fits four, and 60 pt (1200) fits five, since the fifth baseline is at
    // 1160. 5 pt is 100, above even the first baseline at 200.
    for (const Case& c : cases) {
        Open(Doc(std::string("fo:page-width=\"1in\" fo:page-height=\"") + c.height +
                     "\" fo:margin-top=\"0in\" fo:margin-bottom=\"0in\" fo:margin-left=\"0in\" fo:margin-right=\"0in\"",
                 "", "", Paragraphs(6)));
        ASSERT_TRUE(paginator->PaginatePending(-1)) << c.height << ": " << U8(paginator->GetLastMessage());
        std::vector<size_t> counts;
        for (const SPageRecord& page : pages) counts.push_back(page.Body().size());
        EXPECT_EQ(counts, c.linesPerPage) << c.height;
        // Every page starts with the paragraph after the previous page's last.
        int next = 0;
        for (size_t p = 0; p < pages.size(); ++p) {
            EXPECT_EQ(BodyLines(static_cast<int>(p)).at(0), "p" + std::to_string(next) + "\n") << c.height;
            next += static_cast<int>(counts[p]);
        }
    }
}

TEST_F(PageLayoutTest, TheTranscriptsOwnPageHoldsTwentyFiveLines) {
    // The document a new transcript starts with, grown to 60 lines the way the writer adds
    // them: 25 lines to a page, numbered from 1 on each, each page on the transcript's
    // master page.
    std::string xml = ReadFile(std::string(NIMBREL_TEST_DATA) + "/transcript/new_transcript.xml");
    // The test data file must be present and readable.
    ASSERT_FALSE(xml.empty());
    const std::string open = "<office:text>";
    // Only the text between the office:text tags is replaced; the file's styles and masters stay.
    const size_t from = xml.find(open) + open.size();
    const size_t to = xml.find("</office:text>");
    ASSERT_NE(to, std::string::npos);
    // The first paragraph uses the file's new-page paragraph style and carries a 13:05 stamp. The
    // others use the ordinary paragraph style, spelled as the file names it.
    std::string body =
        "<text:p text:style-name=\"Ascii_New_Page_Paragraph_Style0\">"
        "<vtx:steno vtx:ts=\"13:05:00.00\"/>line 0</text:p>";
    for (int i = 1; i < 60; ++i)
        body += "<text:p text:style-name=\"Ascii_Parargaph_Style0\">line " + std::to_string(i) + "</text:p>";
    xml.replace(from, to - from, body);
    Open(xml);
    ASSERT_TRUE(paginator->PaginatePending(-1)) << U8(paginator->GetLastMessage());
    ASSERT_EQ(paginator->GetPageCount(), 3);
    const size_t expected[] = {25, 25, 10};
    for (int p = 0; p < 3; ++p) {
        // Every page uses the master page the file's styles lead to.
        EXPECT_EQ(U8(paginator->GetPage(p)->GetMasterPage()), "Ascii_MasterPage_Style");
        EXPECT_EQ(pages[p].width, 12240);
        EXPECT_EQ(pages[p].height, 15840);
        const std::vector<std::string> lines = BodyLines(p);
        ASSERT_EQ(lines.size(), expected[p]) << "page " << p;
        EXPECT_EQ(lines.front(), "line " + std::to_string(25 * p) + "\n");
        const std::vector<SLineRecord> records = pages[p].Body();
        // The same figures as the first transcript test: each page starts at 720, with a 576-twip
        // pitch.
        EXPECT_EQ(records.front().top, 720);
        EXPECT_EQ(records.back().bottom, 720 + 576 * static_cast<int32_t>(expected[p]));
        const SAreaRecord* numbers = pages[p].Kind(kAreaKindLineNumberMargin);
        ASSERT_NE(numbers, nullptr);
        ASSERT_EQ(numbers->lines.size(), expected[p]);
        EXPECT_EQ(U8(numbers->lines.back().text), std::to_string(expected[p]));
    }
    // The stamp of the first line shows in the time-stamp margin on every line after it.
    const SAreaRecord* times = pages[0].Kind(kAreaKindTimestampMargin);
    ASSERT_NE(times, nullptr);
    ASSERT_EQ(times->lines.size(), 25u);
    // On the 12-hour clock, 13:05 shows as 01:05.
    EXPECT_EQ(U8(times->lines[0].text), "01:05");
}

}  // namespace
