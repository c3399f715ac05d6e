// The token stage over real documents: paragraph ends, whitespace and word tokens, byte
// ranges that match the file byte for byte (entities and multi-byte characters included),
// fields, space runs, tabs, hints and breaks, tables and frames. Text is measured with a
// fake measurer (100 twips a character), so no installed font matters here.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "XMLlib/File/XMLFile.h"
#include "XMLlib/Tree/TreeLocation.h"
#include "document/Office/OfficeDocument.h"
#include "document/Registry/ElementRegistry.h"
#include "layout/Model/LayoutPools.h"
#include "layout/Paginator/Paginator.h"
#include "layout/Tokens/FieldText.h"
#include "tests/layout/Support/LayoutTestSupport.h"

using namespace layout_test;

namespace {

// Every character advances 100 twips.
class FakeFont : public CFixedAdvanceFont {
public:
    FakeFont() : CFixedAdvanceFont(100) {}
};

// A fixed 100-twip advance per character; the paginator measures every token with it.
class FakeMeasurer : public CFixedAdvanceMeasurer {
public:
    FakeMeasurer() : CFixedAdvanceMeasurer(100) {}
};

// Wraps body in a full document whose styles the tests use by name. P and T set plain font sizes.
// Tabs has a zero left margin, stops at 1in and 2in, and a 0.25in default distance. Break asks for
// a page break before the paragraph.
std::string MakeDoc(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<office:document office:version=\"1.0\""
           " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
           " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
           " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
           " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
           " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
           " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
           " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
           " xmlns:vtx=\"urn:vellory:names:tc:opendocument:xmlns:vtx:draft\">"
           "<office:meta><vtx:uuid>0f8fad5b-d9cb-469f-a165-70867728950e</vtx:uuid></office:meta>"
           "<office:settings/><office:font-face-decls/>"
           "<office:styles>"
           "<style:default-style style:family=\"text\"><style:text-properties fo:font-size=\"12pt\"/>"
           "</style:default-style>"
           "<style:style style:name=\"P\" style:family=\"paragraph\">"
           "<style:text-properties fo:font-size=\"12pt\"/></style:style>"
           "<style:style style:name=\"T\" style:family=\"text\"><style:text-properties fo:font-size=\"14pt\"/>"
           "</style:style>"
           "<style:style style:name=\"Tabs\" style:family=\"paragraph\">"
           "<style:paragraph-properties fo:margin-left=\"0in\" style:tab-stop-distance=\"0.25in\"><style:tab-stops>"
           "<style:tab-stop style:position=\"1in\"/><style:tab-stop style:position=\"2in\"/>"
           "</style:tab-stops></style:paragraph-properties></style:style>"
           "<style:style style:name=\"Break\" style:family=\"paragraph\">"
           "<style:paragraph-properties fo:break-before=\"page\"/></style:style>"
           "</office:styles><office:automatic-styles/>"
           "<office:master-styles><style:master-page/></office:master-styles>"
           "<office:body><office:text>" +
           body + "</office:text></office:body><office:scripts/></office:document>";
}

// One segment as text: its characters (line feed as "^"), then "/" and its flags.
struct SSeen {
    // The segment's characters with each line feed shown as "^".
    std::string text;
    std::u16string text16;
    int32_t flags = 0;
    // Cut from the file text at areaStart plus the segment's byte start, so entities appear as
    // written.
    std::string bytes;  // the file's bytes of the segment
};

// Loads a document, attaches a paginator and drives its token stage through one context, recording
// every finished line as segment texts, flags and file bytes.
class TokenReaderTest : public ::testing::Test {
protected:
    // The element registry must exist before any file is opened in Load.
    void SetUp() override { ASSERT_TRUE(InitElementRegistry()); }
    // Releases segments and lines first, then the context, cursor, paginator and file. The context
    // refers to the cursor, and the cursor to the file's tree. TablesAndFramesStopTheWalk calls
    // this between cases, so the fixture must be loadable again afterwards.
    void TearDown() override {
        line.ReleaseSegments();
        area.ReleaseLines();
        context.reset();
        cursor.reset();
        paginator.reset();
        file.reset();
    }

    // The whole document text stays in xml so segment byte ranges can be sliced from it. The "C"
    // field locale fixes how dates and times are written.
    void Load(const std::string& body) {
        xml = MakeDoc(body);
        WriteFile(dir.File("doc.xml"), xml);
        file = std::make_unique<CXMLFile>();
        ASSERT_TRUE(file->Init(&DocumentVocabulary()));
        ASSERT_TRUE(file->Open(U16(dir.File("doc.xml")), u"office:document")) << U8(file->GetParserErrorText());
        root = dynamic_cast<COOOfficeDocument*>(file->GetRoot());
        ASSERT_NE(root, nullptr);
        paginator = std::make_unique<COPPaginator>(&measurer);
        paginator->SetFieldLocale("C");
        ASSERT_TRUE(paginator->Attach(root));
        // The cursor starts at office:text and is floored there so the walk does not leave that
        // element.
        cursor = std::make_unique<CODFTreeLocation>(root->m_officeText);
        ASSERT_TRUE(cursor->SetFloorToElement(root->m_officeText));
        context = std::make_unique<COPLayoutContext>(cursor.get());
        context->area = &area;
        // A 9360 by 12960 twip area; with 100 twips a character the test paragraphs fit on one
        // line.
        area.m_rect = {0, 0, 9360, 12960};
        // The byte offset of office:text in the file is the base that segment byte starts are
        // relative to.
        context->areaStart = root->m_officeText->GetRange(nullptr);
        context->line = &line;
    }

    // Ends the working line: its segments are recorded and released, the buffer emptied.
    void EndLine() {
        std::vector<SSeen> seen;
        for (int32_t i = 0; i < line.m_segments.GetCount(); ++i) {
            const COPSegment* s = line.m_segments[i];
            SSeen one;
            for (int32_t k = 0; k < s->m_textLength; ++k) {
                // Segments index into the shared token text buffer, so they must be read before
                // the buffer is cleared below.
                const char16_t c = context->token.text[static_cast<size_t>(s->m_textStart + k)];
                one.text16 += c == 10 ? std::u16string(u"^") : std::u16string(1, c);
            }
            one.text = U8(one.text16);
            one.flags = s->m_flags;
            one.bytes = xml.substr(context->areaStart + static_cast<uint32_t>(s->m_byteStart),
                                   static_cast<size_t>(s->m_byteLength));
            seen.push_back(one);
        }
        // Releasing the segments and clearing the token buffers and flags lets the next
        // AdvanceToContent start a new line from an empty state.
        line.ReleaseSegments();
        lines.push_back(seen);
        SOPToken& token = context->token;
        token.text.clear();
        token.advances.clear();
        token.byteOffsets.clear();
        token.consumed = 0;
        context->atLineStart = true;
        context->lineInitialised = false;
        context->forcedLineEnd = false;
    }

    // Runs the token stage over the whole area the way the line flow does.
    void Flow() {
        // Bounds the loop so a walk that keeps returning without progress still ends.
        for (int guard = 0; guard < 1000; ++guard) {
            ASSERT_TRUE(paginator->AdvanceToContent(*context)) << U8(context->message);
            // A table stops the walk with result 3 and a frame with result 4, as
            // TablesAndFramesStopTheWalk checks.
            if (context->result == 3 || context->result == 4) break;
            // Reaching the end with an empty line means nothing is left to record.
            if (context->endOfWalk && line.m_segments.GetCount() == 0) break;
            context->lineInitialised = true;
            if (context->endOfWalk) break;
            // Without a forced end, one token is read, then measured and added only if it is not
            // empty, and the loop goes on to the next token.
            if (!context->forcedLineEnd) {
                ASSERT_TRUE(paginator->ReadToken(*context)) << U8(context->message);
                if (!context->token.IsEmpty()) {
                    paginator->MeasureToken(*context);
                    ASSERT_TRUE(paginator->AddToken(*context)) << U8(context->message);
                }
                if (!context->forcedLineEnd) continue;
            }
            // A forced end records the line. A requested page break then stops the flow, so text
            // after a page hint is never read.
            if (line.m_segments.GetCount() > 0) EndLine();
            context->forcedLineEnd = false;
            if (context->pageBreak) break;
        }
        // Records a last line that was still open when the walk ended.
        if (line.m_segments.GetCount() > 0) EndLine();
    }

    // The lines as "seg|seg" texts.
    std::vector<std::string> LineTexts() const {
        std::vector<std::string> out;
        for (const auto& seen : lines) {
            std::string text;
            // Segments of one line are joined with "|".
            for (size_t i = 0; i < seen.size(); ++i) text += (i ? "|" : "") + seen[i].text;
            out.push_back(text);
        }
        return out;
    }

    TempDir dir;
    std::string xml;
    std::unique_ptr<CXMLFile> file;
    FakeMeasurer measurer;
    COOOfficeDocument* root = nullptr;
    std::unique_ptr<COPPaginator> paginator;
    std::unique_ptr<CODFTreeLocation> cursor;
    std::unique_ptr<COPLayoutContext> context;
    COPArea area;
    COPLine line;
    // One entry per ended line, each holding that line's segments in order.
    std::vector<std::vector<SSeen>> lines;
};

using Lines = std::vector<std::string>;

}  // namespace

// Each paragraph ends with a "^" segment; an empty paragraph yields a line holding only that end.
TEST_F(TokenReaderTest, ParagraphEndsAndEmptyParagraphs) {
    Load(
        "<text:p text:style-name=\"P\">one two</text:p><text:p text:style-name=\"P\"/>"
        "<text:p text:style-name=\"P\">three</text:p>");
    Flow();
    EXPECT_EQ(LineTexts(), (Lines{"one two|^", "^", "three|^"}));
    // Each paragraph end covers the paragraph's closing part.
    EXPECT_EQ(lines[0][1].bytes, "</text:p>");
    EXPECT_EQ(lines[0][1].flags, kSegmentLineEnd | kSegmentParagraphEnd);
    // The empty paragraph is self-closing, so its end covers no bytes.
    EXPECT_EQ(lines[1][0].bytes, "");
    EXPECT_EQ(lines[0][0].bytes, "one two");
}

TEST_F(TokenReaderTest, ByteRangesMatchTheFileForEntitiesAndMultiByteText) {
    // The paragraph mixes entity references, numeric character references and raw multi-byte text.
    Load("<text:p text:style-name=\"P\">a&amp;b &lt;&#233;&#x1D11E; \xC3\xBC\xE2\x82\xAC\xF0\x9D\x84\x9E</text:p>");
    Flow();
    ASSERT_EQ(lines.size(), 1u);
    // The parser gives words, spaces and references nodes of their own; a token whose bytes
    // and characters differ (a reference, a multi-byte character) never continues, and
    // segments of equal kind merge.
    std::vector<std::string> texts;
    std::vector<std::string> bytes;
    std::vector<int32_t> flags;
    for (const SSeen& seen : lines[0]) {
        texts.push_back(seen.text);
        bytes.push_back(seen.bytes);
        flags.push_back(seen.flags);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"a&", "b ", "<", "\xC3\xA9", "\xF0\x9D\x84\x9E", " ",
                                               "\xC3\xBC\xE2\x82\xAC\xF0\x9D\x84\x9E", "^"}));
    EXPECT_EQ(bytes, (std::vector<std::string>{"a&amp;", "b ", "&lt;", "&#233;", "&#x1D11E;", " ",
                                               "\xC3\xBC\xE2\x82\xAC\xF0\x9D\x84\x9E", "</text:p>"}));
    // Only the last segment, the paragraph end, carries the line-end and paragraph-end flags.
    EXPECT_EQ(flags, (std::vector<int32_t>{2, 0, 2, 2, 2, 0, 2, 12}));
    // Every character's byte offset points at its own bytes in the file.
    const std::vector<int32_t> expected = {0, 1, 6, 7, 8, 12, 18, 18, 27, 28, 30, 33, 33};
    std::vector<int32_t> offsets(context->token.byteOffsets.begin(), context->token.byteOffsets.begin() + 13);
    // The base moves offsets from the area start to the start of the paragraph text.
    const int32_t base = lines[0][0].bytes.empty()
                             ? 0
                             : static_cast<int32_t>(xml.find("a&amp;b")) - static_cast<int32_t>(context->areaStart);
    for (int32_t& o : offsets) o -= base;
    EXPECT_EQ(offsets, expected);
}

TEST_F(TokenReaderTest, ElementsSplitTokensAndFixedTokensStandAlone) {
    // The text:s elements cover a count of 3, no count, 0, a huge count and a negative count.
    Load(
        "<text:p text:style-name=\"P\">sp<text:span text:style-name=\"T\">lit</text:span> x<text:s text:c=\"3\"/>y"
        "<text:s/>z<text:s text:c=\"0\"/><text:s text:c=\"99999999\"/><text:s text:c=\"-4\"/></text:p>");
    Flow();
    ASSERT_EQ(lines.size(), 1u);
    std::vector<std::string> texts;
    for (const SSeen& s : lines[0])
        texts.push_back(s.text.size() > 8 ? "spaces:" + std::to_string(s.text.size()) : s.text);
    // "sp" and "lit" are two segments (a tag lies between); the span's text ends at its
    // closing tag, " x" follows it.
    EXPECT_EQ(texts, (std::vector<std::string>{"sp", "lit", " x", "   ", "y", " ", "z", " ", "spaces:4096", " ", "^"}));
    EXPECT_EQ(lines[0][3].flags, kSegmentFixedToken);
    // A space run is a fixed token whose bytes are its whole element.
    EXPECT_EQ(lines[0][3].bytes, "<text:s text:c=\"3\"/>");
}

TEST_F(TokenReaderTest, HintsAndLineBreaksEndLinesAndPageHintsAskForABreak) {
    Load("<text:p text:style-name=\"P\">one<text:line-break/>two<vtx:line-hint/>three<vtx:page-hint/>four</text:p>");
    Flow();
    // A line break and a line hint both end a line without ending the paragraph. The page hint
    // ends the line and stops Flow before "four".
    EXPECT_EQ(LineTexts(), (Lines{"one|^", "two|^", "three|^"}));
    EXPECT_TRUE(context->pageBreak);
    // The line ended by a page hint has only the line-end flag, not the paragraph-end flag.
    EXPECT_EQ(lines[2][1].flags, kSegmentLineEnd);
    EXPECT_EQ(lines[2][1].bytes, "<vtx:page-hint/>");
}

TEST_F(TokenReaderTest, TablesAndFramesStopTheWalk) {
    const struct {
        const char* body;
        int32_t result;
    } cases[] = {
        {"<text:p text:style-name=\"P\">a</text:p><table:table><table:table-row/></table:table>", 3},
        {"<text:p text:style-name=\"P\">a<draw:frame svg:width=\"1in\"/>b</text:p>", 4},
    };
    for (const auto& c : cases) {
        // Clears the fixture so each case loads its own document.
        TearDown();
        lines.clear();
        Load(c.body);
        Flow();
        EXPECT_EQ(context->result, c.result) << c.body;
        ASSERT_FALSE(lines.empty());
        // The text before the table or frame is still laid out on a line.
        EXPECT_EQ(lines[0][0].text, "a");
    }
}

TEST_F(TokenReaderTest, TabAdvancesToTheNextStopOrByTheDistance) {
    Load("<text:p text:style-name=\"Tabs\"><text:tab/></text:p><text:p text:style-name=\"P\"><text:tab/></text:p>");
    const struct {
        int32_t x;
        int32_t advance;
    } cases[] = {{1000, 440}, {2000, 880}, {3000, 360}};
    ASSERT_TRUE(paginator->AdvanceToContent(*context)) << U8(context->message);
    for (const auto& c : cases) {
        line.m_left = c.x;
        CODFTreeLocation saved(root->m_officeText);
        const int32_t depth = cursor->m_depth;
        // Remembers the tab element so the cursor can be put back on it after each read.
        CXMLElementBase* tab = cursor->m_element[depth];
        ASSERT_TRUE(paginator->ReadToken(*context)) << U8(context->message);
        EXPECT_EQ(context->token.PendingCount(), 1);
        EXPECT_EQ(context->token.text.back(), u' ');
        EXPECT_EQ(context->token.advances.back(), c.advance) << c.x;
        EXPECT_EQ(context->token.flags, kSegmentFixedToken);
        // Back onto the tab for the next case.
        context->token.DropPending();
        ASSERT_TRUE(cursor->SetElement(tab));
        ASSERT_TRUE(cursor->SetFloorToElement(root->m_officeText));
        context->endOfWalk = false;
    }
}

TEST_F(TokenReaderTest, BreakBeforePageAsksForABreakBelowTheTopOnly) {
    Load("<text:p text:style-name=\"Break\">first</text:p><text:p text:style-name=\"Break\">second</text:p>");
    // A real page and area replace the fixture's area, because the top-of-page test depends on the
    // page's area.
    COPPage* page = paginator->AppendPage();
    ASSERT_NE(page, nullptr);
    COPArea* body = nullptr;
    ASSERT_GE(page->AddArea(&body), 0);
    page->m_firstArea = 0;
    context->page = page;
    context->area = body;
    body->m_rect = area.m_rect;
    // At the top of the page: no break.
    ASSERT_TRUE(paginator->AdvanceToContent(*context)) << U8(context->message);
    // The first paragraph lies at the top of the page, so its break-before asks for nothing.
    EXPECT_FALSE(context->pageBreak);
    ASSERT_TRUE(paginator->ReadToken(*context));
    paginator->MeasureToken(*context);
    ASSERT_TRUE(paginator->AddToken(*context));
    // The paragraph end goes onto the line; the next paragraph forces a line end first.
    ASSERT_TRUE(paginator->AdvanceToContent(*context));
    // Reaching the second paragraph first forces the open line to end, and no break is asked for
    // yet.
    EXPECT_TRUE(context->forcedLineEnd);
    EXPECT_FALSE(context->pageBreak);
    EndLine();
    // The second paragraph is not at the top (the line is no longer the first): a break.
    body->m_rect.top = 0;
    COPLine* stored = nullptr;
    (void)stored;
    // With one line stored in the area, the second Break paragraph is no longer at the top and so
    // asks for a page break.
    ASSERT_TRUE(body->m_lines.Add(COPAllocatorTempl::Current()->GetLine()));
    ASSERT_TRUE(paginator->AdvanceToContent(*context));
    EXPECT_TRUE(context->pageBreak);
    // Points the context back at the fixture's own area.
    context->area = &area;
}

TEST_F(TokenReaderTest, FieldsShowTheirTexts) {
    Load(
        "<text:p text:style-name=\"P\"><text:page-number text:select-page=\"current\">9</text:page-number>"
        " <text:page-number style:num-format=\"i\" text:page-adjust=\"3\">x</text:page-number>"
        " <text:page-count style:num-format=\"A\">1</text:page-count>"
        " <text:date text:date-value=\"2026-12-14\">old</text:date>"
        " <text:time text:time-value=\"2026-12-14T13:05:10\">old</text:time>"
        " <text:date text:date-value=\"2026-02-30\">old</text:date>"
        " <text:date>kept</text:date>"
        " <text:variable-set text:name=\"v\">val</text:variable-set>"
        " <text:variable-get text:name=\"v\">stale</text:variable-get>"
        " <text:variable-set text:name=\"w\" text:display=\"none\">hidden</text:variable-set>"
        "<text:variable-get text:name=\"w\">stale</text:variable-get>"
        " <text:variable-get text:name=\"none\">stale</text:variable-get>|</text:p>");
    // The context is on page index 1, so the current page number shown is 2.
    context->pageIndex = 1;
    Flow();
    ASSERT_EQ(lines.size(), 1u);
    std::vector<std::string> texts;
    for (const SSeen& s : lines[0])
        if (s.text != " ") texts.push_back(s.text + (s.flags & kSegmentFixedToken ? "*" : ""));
    // Adjust 3 on page 2 gives 5, shown as "v". An impossible date gives "Invalid DateTime", and a
    // date without a value keeps its content. A hidden variable-set shows nothing, while a later
    // get of it shows its value. A get of an unknown name shows nothing.
    EXPECT_EQ(texts, (std::vector<std::string>{"2*", "v*", "B*", "12/14/26*", "13:05:10*", "Invalid DateTime*", "kept*",
                                               "val*", "val*", "hidden*", "|", "^"}))
        << "";
    // A value set on page index 1 still holds on page 5 but not on page 0, before it was set.
    EXPECT_EQ(paginator->GetVariable(u"w", 5), u"hidden");
    EXPECT_EQ(paginator->GetVariable(u"v", 0), u"");
}

TEST_F(TokenReaderTest, PageNumberSelectPageAndAdjustment) {
    Load("<text:p text:style-name=\"P\"><text:page-number>1</text:page-number></text:p>");
    CXMLElementBase* paragraph = root->m_officeText->GetChild(0);
    CODFTreeLocation open(paragraph);  // holds the paragraph open
    CXMLElementBase* field = paragraph->GetChild(0);
    ASSERT_NE(field, nullptr);
    const struct {
        const char16_t* select;
        const char16_t* adjust;
        int32_t pageIndex;
        int32_t pageCount;
        // The number is page index plus one plus the adjustment. "previous" on the first page and
        // "next" on the last page show nothing, and an empty select counts as current.
        int32_t number;  // -1: no text
    } cases[] = {
        {u"current", u"0", 0, 1, 1},
        {u"current", u"0", 1, 2, 2},
        {u"current", u"10", 0, 1, 11},
        {u"previous", u"0", 0, 3, -1},
        {u"previous", u"0", 2, 3, 2},
        {u"next", u"0", 2, 3, -1},
        {u"next", u"0", 1, 3, 3},
        {u"current", u"2147483647", 5, 6, 2147483647},  // clamped, not wrapped
        {u"current", u"-99999999999", 0, 1, -2147483647},  // the adjustment saturates, then 1 is added
        {u"", u"", 3, 4, 4},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(field->SetAttribute(u"text:select-page", c.select));
        ASSERT_TRUE(field->SetAttribute(u"text:page-adjust", c.adjust));
        int32_t number = -1;
        // A field that shows nothing maps to -1 for comparison.
        const bool shown = PageNumberFieldValue(field, c.pageIndex, c.pageCount, &number);
        EXPECT_EQ(shown ? number : -1, c.number) << U8(c.select) << " " << U8(c.adjust) << " " << c.pageIndex;
    }
}

TEST_F(TokenReaderTest, AdjustedPageNumberBecomesThePagesNumber) {
    Load("<text:p text:style-name=\"P\"><text:page-number text:page-adjust=\"10\">1</text:page-number></text:p>");
    COPPage* page = paginator->AppendPage();
    ASSERT_NE(page, nullptr);
    context->page = page;
    context->pageIndex = 0;
    Flow();
    ASSERT_FALSE(lines.empty());
    // The adjustment shows 11 on page index 0 and also becomes the page's own number.
    EXPECT_EQ(lines[0][0].text, "11");
    EXPECT_EQ(page->m_number, 11);
}

TEST_F(TokenReaderTest, DatesAndTimesAgreeWithPythonInTheCLocale) {
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
    Load("<text:p text:style-name=\"P\"><text:date>x</text:date><text:time>y</text:time></text:p>");
    CXMLElementBase* paragraph = root->m_officeText->GetChild(0);
    CODFTreeLocation open(paragraph);
    CXMLElementBase* date = paragraph->GetChild(0);
    CXMLElementBase* time = paragraph->GetChild(1);
    // Covers full datetimes, a leap day, a year below 1000 and a trailing Z; the times add
    // durations and fractional seconds, which the expected output shows without the fraction.
    const char* values[] = {"2026-12-14", "1999-01-02T23:59:59", "2000-02-29", "0100-07-04", "9999-12-31T00:00:00Z"};
    const char* times[] = {"13:05:10", "2026-12-14T00:00:01", "PT09H30M00S", "23:59:59.999", "PT1H"};
    std::string ours;
    for (const char* v : values) {
        ASSERT_TRUE(date->SetAttribute(u"text:date-value", U16(v).c_str()));
        ours += U8(DateFieldText(date, "C")) + "\n";
    }
    for (const char* v : times) {
        ASSERT_TRUE(time->SetAttribute(u"text:time-value", U16(v).c_str()));
        ours += U8(TimeFieldText(time, "C")) + "\n";
    }
    // Python's strftime in the C locale as the reference.
    const std::string script =
        "import datetime, locale\n"
        "locale.setlocale(locale.LC_TIME, 'C')\n"
        "for d in [(2026,12,14),(1999,1,2),(2000,2,29),(100,7,4),(9999,12,31)]:\n"
        "    print(datetime.date(*d).strftime('%x'))\n"
        "for t in [(13,5,10),(0,0,1),(9,30,0),(23,59,59),(1,0,0)]:\n"
        "    print(datetime.time(*t).strftime('%X'))\n";
    WriteFile(dir.File("ref.py"), script);
    const std::string cmd = "python3 " + dir.File("ref.py") + " > " + dir.File("ref.txt") + " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(ours, ReadFile(dir.File("ref.txt")));

    // Values that cannot be written.
    for (const char* bad : {"2026-13-01", "2026-02-30", "yesterday", ""}) {
        ASSERT_TRUE(date->SetAttribute(u"text:date-value", U16(bad).c_str()));
        EXPECT_EQ(DateFieldText(date, "C"), u"Invalid DateTime") << bad;
    }
    // Hour 25, a 24-hour duration, an empty duration and a word are all rejected.
    for (const char* bad : {"25:00:00", "PT24H", "PT", "noon"}) {
        ASSERT_TRUE(time->SetAttribute(u"text:time-value", U16(bad).c_str()));
        EXPECT_EQ(TimeFieldText(time, "C"), u"Invalid DateTime") << bad;
    }
}

TEST_F(TokenReaderTest, TabWithoutParagraphPropertiesAdvancesHalfAnInch) {
    Load("<text:p><text:tab/></text:p>");
    ASSERT_TRUE(paginator->AdvanceToContent(*context)) << U8(context->message);
    // With no style the x position of 1234 plays no part; the tab advances a fixed 720 twips.
    context->style = nullptr;  // a run without paragraph properties
    line.m_left = 1234;
    ASSERT_TRUE(paginator->ReadToken(*context)) << U8(context->message);
    ASSERT_EQ(context->token.PendingCount(), 1);
    EXPECT_EQ(context->token.advances.back(), 720);
}

// Get returns the value set at the highest page not above the one asked for. Before the first set
// it returns empty with found false.
TEST(PageVariables, ValuesHoldFromTheirPageOn) {
    COPPageVariables vars;
    vars.Set(u"a", u"one", 2);
    vars.Set(u"a", u"two", 5);
    // Setting the same name, page and value twice adds nothing; two names remain.
    vars.Set(u"a", u"two", 5);
    vars.Set(u"b", u"x", 0);
    const struct {
        const char16_t* name;
        int32_t page;
        const char16_t* value;
        bool found;
    } cases[] = {{u"a", 0, u"", false},    {u"a", 2, u"one", true}, {u"a", 4, u"one", true}, {u"a", 5, u"two", true},
                 {u"a", 99, u"two", true}, {u"b", 7, u"x", true},   {u"c", 7, u"", false}};
    for (const auto& c : cases) {
        bool found = false;
        EXPECT_EQ(vars.Get(c.name, c.page, &found), c.value) << c.page;
        EXPECT_EQ(found, c.found);
    }
    EXPECT_EQ(vars.GetNameCount(), 2u);
    // Setting an existing page again replaces its value, so page 3 sees "changed".
    vars.Set(u"a", u"changed", 2);
    EXPECT_EQ(vars.Get(u"a", 3), u"changed");
    // ForgetFrom(3) drops the page-5 value, leaving the page-2 value for all later pages.
    vars.ForgetFrom(3);
    EXPECT_EQ(vars.Get(u"a", 9), u"changed");
}
