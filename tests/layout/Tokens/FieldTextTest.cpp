// Field texts in laid-out pages: dates and times in the locale, page numbers with
// text:select-page and text:page-adjust in their style:num-format, page counts, text
// variables that hold from their page on.
// Text is measured by a fake measurer (every character 120 twips), so no installed font
// matters here.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "XMLlib/File/XMLFile.h"
#include "document/Office/OfficeDocument.h"
#include "document/Registry/ElementRegistry.h"
#include "layout/Model/LayoutPools.h"
#include "layout/Paginator/Paginator.h"
#include "tests/layout/Support/LayoutTestSupport.h"

using namespace layout_test;

namespace {

// Every character advances 120 twips.
class FixedFont : public CFixedAdvanceFont {
public:
    FixedFont() : CFixedAdvanceFont(120) {}
};

class FixedMeasurer : public CFixedAdvanceMeasurer {
public:
    // Every font handed out advances 120 twips per character.
    FixedMeasurer() : CFixedAdvanceMeasurer(120) {}
};

// What a page showed: its number and the text of its body lines.
struct SPageSeen {
    int32_t number = 0;
    // One string per body line, in the order the lines are laid out.
    std::vector<std::string> lines;
};

// The page observer: user is the pages vector given to SetPageObserver, and it is called once for
// each page laid out.
void Observe(void* user, const COPPage& page) {
    auto* pages = static_cast<std::vector<SPageSeen>*>(user);
    SPageSeen seen;
    seen.number = page.m_number;
    for (COPArea* area : page.m_areas) {
        // Keeps only areas whose kind has kAreaBody set and kAreaFrame clear, so frame text is
        // left out.
        if ((area->m_kind & (kAreaBody | kAreaFrame)) != kAreaBody) continue;
        for (COPLine* line : area->m_lines) {
            std::u16string text;
            for (COPSegment* s : line->m_segments)
                for (int32_t i = 0; i < s->m_textLength; ++i) text += area->m_text[s->m_textStart + i];
            seen.lines.push_back(U8(text));
        }
    }
    // A page whose index was already reported cuts the vector back to that index, so a page laid
    // out again replaces its earlier report and every report after it: index 0 arriving with two
    // pages stored leaves only the new page 0.
    if (page.m_index < static_cast<int32_t>(pages->size())) pages->resize(static_cast<size_t>(page.m_index));
    pages->push_back(seen);
}

std::string MakeDoc(const std::string& body) {
    // A letter page, 8.5 by 11 inches with 1-inch margins, and 12pt defaults for paragraph and
    // text; body goes inside office:text.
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
        // The paginator goes before the file whose tree it was attached to.
        paginator.reset();
        file.reset();
    }
    // Each call parses a fresh file and builds a fresh paginator; the "C" field locale gives the
    // date and time forms the tests expect.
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
    // On failure the paginator's last message is printed.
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
    // A date that does not exist shows "Invalid DateTime", and a date with no value keeps its own
    // text; the hidden set of w shows nothing while its get shows "hidden", and an undefined
    // variable shows nothing.
    EXPECT_EQ(pages[0].lines, (std::vector<std::string>{"1 iv A 12/14/26 13:05:10\n", "Invalid DateTime kept\n",
                                                        "val val hidden |\n"}));
    // The field's page-adjust of 3 gives the page the number 1 + 3.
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
    // The adjusted number becomes page 1's own number.
    EXPECT_EQ(pages[0].number, 11);
    // Page 2: the variable set on page 1 holds; there is no next page.
    EXPECT_EQ(pages[1].lines[0], "one 2 1| 2\n");
    // The adjust does not carry over: page 2 keeps its plain number.
    EXPECT_EQ(pages[1].number, 2);
}
