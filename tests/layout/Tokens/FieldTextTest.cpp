// Field texts in laid-out pages: dates and times in the locale, page numbers with
// text:select-page and text:page-adjust in their style:num-format, page counts, text
// variables that hold from their page on; and the field rules on their own (page-number
// selection and clamping, dates and times against Python's strftime, variables per page).
// Text is measured by a fake measurer (every character 120 twips), so no installed font
// matters here.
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

class FixedFont : public IOPFontHandle {
public:
    FixedFont() {
        m_metrics.ascent = 200;
        m_metrics.descent = 40;
        m_metrics.height = 240;
    }
    const SOPTextMetrics& GetMetrics() const noexcept override { return m_metrics; }
    std::u16string GetFamilyName() const override { return u"fixed"; }
    int64_t GetExtents(const char16_t*, int32_t count, int64_t* cumulative) override {
        for (int32_t i = 0; i < count; ++i)
            if (cumulative) cumulative[i] = int64_t{120} * (i + 1);
        return int64_t{120} * count;
    }

private:
    SOPTextMetrics m_metrics;
};

class FixedMeasurer : public IOPTextMeasurer {
public:
    std::unique_ptr<IOPFontHandle> CreateFont(const SOPLogFont&) override { return std::make_unique<FixedFont>(); }
};

// What a page showed: its number and the text of its body lines.
struct SPageSeen {
    int32_t number = 0;
    std::vector<std::string> lines;
};

void Observe(void* user, const COPPage& page) {
    auto* pages = static_cast<std::vector<SPageSeen>*>(user);
    SPageSeen seen;
    seen.number = page.m_number;
    for (COPArea* area : page.m_areas) {
        if ((area->m_kind & (kAreaBody | kAreaFrame)) != kAreaBody) continue;
        for (COPLine* line : area->m_lines) {
            std::u16string text;
            for (COPSegment* s : line->m_segments)
                for (int32_t i = 0; i < s->m_textLength; ++i) text += area->m_text[s->m_textStart + i];
            seen.lines.push_back(U8(text));
        }
    }
    if (page.m_index < static_cast<int32_t>(pages->size())) pages->resize(static_cast<size_t>(page.m_index));
    pages->push_back(seen);
}

std::string MakeDoc(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<office:document office:version=\"1.2\""
           " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
           " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
           " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
           " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
           " xmlns:vtx=\"urn:vellory:names:tc:opendocument:xmlns:vtx:draft\">"
           "<office:font-face-decls/><office:styles>"
           "<style:default-style style:family=\"paragraph\"><style:text-properties fo:font-size=\"12pt\"/>"
           "</style:default-style>"
           "<style:default-style style:family=\"text\"><style:text-properties fo:font-size=\"12pt\"/>"
           "</style:default-style></office:styles><office:automatic-styles>"
           "<style:page-layout style:name=\"pm1\"><style:page-layout-properties fo:page-width=\"8.5in\" "
           "fo:page-height=\"11in\" fo:margin-top=\"1in\" fo:margin-bottom=\"1in\" fo:margin-left=\"1in\" "
           "fo:margin-right=\"1in\"/></style:page-layout></office:automatic-styles>"
           "<office:master-styles><style:master-page style:name=\"Standard\" style:page-layout-name=\"pm1\"/>"
           "</office:master-styles><office:body><office:text>" +
           body + "</office:text></office:body></office:document>";
}

class FieldTextTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(InitElementRegistry()); }
    void TearDown() override {
        paginator.reset();
        file.reset();
    }
    void Load(const std::string& body) {
        WriteFile(dir.File("doc.xml"), MakeDoc(body));
        file = std::make_unique<CXMLFile>();
        ASSERT_TRUE(file->Init(&DocumentVocabulary()));
        ASSERT_TRUE(file->Open(U16(dir.File("doc.xml")), u"office:document")) << U8(file->GetParserErrorText());
        root = dynamic_cast<COOOfficeDocument*>(file->GetRoot());
        ASSERT_NE(root, nullptr);
        paginator = std::make_unique<COPPaginator>(&measurer);
        paginator->SetFieldLocale("C");
        paginator->SetPageObserver(&Observe, &pages);
        ASSERT_TRUE(paginator->Attach(root));
    }
    void LayOut() { ASSERT_TRUE(paginator->PaginatePending(-1)) << U8(paginator->GetLastMessage()); }

    TempDir dir;
    FixedMeasurer measurer;
    std::unique_ptr<CXMLFile> file;
    COOOfficeDocument* root = nullptr;
    std::unique_ptr<COPPaginator> paginator;
    std::vector<SPageSeen> pages;
};

}  // namespace

TEST_F(FieldTextTest, FieldsShowTheirTextsInTheLayout) {
    Load(
        "<text:p><text:page-number text:select-page=\"current\">9</text:page-number>"
        " <text:page-number style:num-format=\"i\" text:page-adjust=\"3\">x</text:page-number>"
        " <text:page-count style:num-format=\"A\">9</text:page-count>"
        " <text:date text:date-value=\"2026-12-14\">old</text:date>"
        " <text:time text:time-value=\"2026-12-14T13:05:10\">old</text:time></text:p>"
        "<text:p><text:date text:date-value=\"2026-02-30\">old</text:date>"
        " <text:date>kept</text:date></text:p>"
        "<text:p><text:variable-set text:name=\"v\">val</text:variable-set>"
        " <text:variable-get text:name=\"v\">stale</text:variable-get>"
        " <text:variable-set text:name=\"w\" text:display=\"none\">hidden</text:variable-set>"
        "<text:variable-get text:name=\"w\">stale</text:variable-get>"
        " <text:variable-get text:name=\"none\">stale</text:variable-get>|</text:p>");
    LayOut();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].lines, (std::vector<std::string>{"1 iv A 12/14/26 13:05:10\n", "Invalid DateTime kept\n",
                                                        "val val hidden |\n"}));
    EXPECT_EQ(pages[0].number, 4);  // the last page-number field's number
}

TEST_F(FieldTextTest, PageFieldsAndVariablesAcrossPages) {
    Load(
        "<text:p><text:variable-set text:name=\"v\">one</text:variable-set>"
        " <text:page-number text:page-adjust=\"10\">1</text:page-number>"
        " <text:page-number text:select-page=\"previous\">0</text:page-number>|"
        "<text:page-number text:select-page=\"next\">2</text:page-number></text:p>"
        "<text:p>first<vtx:page-hint/></text:p>"
        "<text:p><text:variable-get text:name=\"v\">x</text:variable-get>"
        " <text:page-number>2</text:page-number>"
        " <text:page-number text:select-page=\"previous\">1</text:page-number>|"
        "<text:page-number text:select-page=\"next\">3</text:page-number>"
        " <text:page-count>1</text:page-count></text:p>");
    LayOut();
    ASSERT_EQ(pages.size(), 2u);
    ASSERT_FALSE(pages[0].lines.empty());
    ASSERT_FALSE(pages[1].lines.empty());
    // Page 1: no previous page; the next page is not laid out yet when the field is.
    EXPECT_EQ(pages[0].lines[0], "one 11 |\n");
    EXPECT_EQ(pages[0].number, 11);
    // Page 2: the variable set on page 1 holds; there is no next page.
    EXPECT_EQ(pages[1].lines[0], "one 2 1| 2\n");
    EXPECT_EQ(pages[1].number, 2);
}

TEST_F(FieldTextTest, PageNumberSelectPageAndAdjustment) {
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
        const bool shown = PageNumberFieldValue(field, c.pageIndex, c.pageCount, &number);
        EXPECT_EQ(shown ? number : -1, c.number) << U8(c.select) << " " << U8(c.adjust) << " " << c.pageIndex;
    }
}

TEST_F(FieldTextTest, DatesAndTimesAgreeWithPythonInTheCLocale) {
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
    Load("<text:p text:style-name=\"P\"><text:date>x</text:date><text:time>y</text:time></text:p>");
    CXMLElementBase* paragraph = root->m_officeText->GetChild(0);
    CODFTreeLocation open(paragraph);
    CXMLElementBase* date = paragraph->GetChild(0);
    CXMLElementBase* time = paragraph->GetChild(1);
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
    for (const char* bad : {"25:00:00", "PT24H", "PT", "noon"}) {
        ASSERT_TRUE(time->SetAttribute(u"text:time-value", U16(bad).c_str()));
        EXPECT_EQ(TimeFieldText(time, "C"), u"Invalid DateTime") << bad;
    }
}

TEST(PageVariables, ValuesHoldFromTheirPageOn) {
    COPPageVariables vars;
    vars.Set(u"a", u"one", 2);
    vars.Set(u"a", u"two", 5);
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
    vars.Set(u"a", u"changed", 2);
    EXPECT_EQ(vars.Get(u"a", 3), u"changed");
    vars.ForgetFrom(3);
    EXPECT_EQ(vars.Get(u"a", 9), u"changed");
}
