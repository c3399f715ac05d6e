// Style runs: the chain of styles in force under the cursor, resolved once per distinct
// chain, the font made from it, the fallbacks and messages, and a style edited after it
// was cached. Measured with a fake measurer, so no installed font matters here.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "XMLlib/File/XMLFile.h"
#include "XMLlib/Tree/TreeLocation.h"
#include "document/Office/OfficeDocument.h"
#include "document/Registry/ElementRegistry.h"
#include "document/Text/TextP.h"
#include "layout/Paginator/Paginator.h"
#include "styles/Elements/StyleElement.h"
#include "tests/layout/Support/LayoutTestSupport.h"

using namespace layout_test;

namespace {

// Each character is 100 units wide; when the caller passes an array, cumulative[i] gets the width
// of the first i + 1 characters, and the metrics stay default-constructed.
class FakeFont : public IOPFontHandle {
public:
    const SOPTextMetrics& GetMetrics() const noexcept override { return m_metrics; }
    std::u16string GetFamilyName() const override { return u"fake"; }
    int64_t GetExtents(const char16_t*, int32_t count, int64_t* cumulative) override {
        for (int32_t i = 0; i < count; ++i)
            if (cumulative) cumulative[i] = 100 * (i + 1);
        // The total for count characters, for example 300 for three.
        return 100 * count;
    }

private:
    SOPTextMetrics m_metrics;
};

class FakeMeasurer : public IOPTextMeasurer {
public:
    // Returns a new FakeFont whatever log font is asked, so the tests check what was asked through
    // the font key's log font, not through measurements.
    std::unique_ptr<IOPFontHandle> CreateFont(const SOPLogFont&) override { return std::make_unique<FakeFont>(); }
};

// Style p gives the face and 11pt, a gives 14pt, b 16pt bold, c italic, and pct a size with no
// unit; the second paragraph puts two spaces between its classes, the last paragraph names a style
// that is not defined, and only the text family has a default style.
constexpr const char* kStyled =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n"
    "<office:document office:version=\"1.0\""
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
    " xmlns:vtx=\"urn:vellory:names:tc:opendocument:xmlns:vtx:draft\">"
    "<office:meta><vtx:uuid>0f8fad5b-d9cb-469f-a165-70867728950e</vtx:uuid></office:meta>"
    "<office:settings/><office:font-face-decls/>"
    "<office:styles>"
    "<style:default-style style:family=\"text\"><style:text-properties fo:font-size=\"10pt\"/></style:default-style>"
    "<style:style style:name=\"p\" style:family=\"paragraph\">"
    "<style:text-properties fo:font-family=\"ParaFace\" fo:font-size=\"11pt\"/></style:style>"
    "<style:style style:name=\"a\" style:family=\"text\"><style:text-properties fo:font-size=\"14pt\"/></style:style>"
    "<style:style style:name=\"b\" style:family=\"text\">"
    "<style:text-properties fo:font-size=\"16pt\" fo:font-weight=\"bold\"/></style:style>"
    "<style:style style:name=\"c\" style:family=\"text\"><style:text-properties "
    "fo:font-style=\"italic\"/></style:style>"
    "<style:style style:name=\"pct\" style:family=\"text\">"
    "<style:text-properties fo:font-size=\"12\"/></style:style>"
    "</office:styles><office:automatic-styles/>"
    "<office:master-styles><style:master-page/></office:master-styles>"
    "<office:body><office:text>"
    "<text:p text:style-name=\"p\">Plain <text:span text:class-names=\"a b\" text:style-name=\"c\">styled</text:span>"
    " and <text:span text:style-name=\"c\">other</text:span></text:p>"
    "<text:p text:style-name=\"p\">Again <text:span text:class-names=\"a  b\" "
    "text:style-name=\"c\">same</text:span></text:p>"
    "<text:p text:style-name=\"p\"><text:span text:style-name=\"pct\">Percent</text:span></text:p>"
    "<text:p text:style-name=\"missing\">Missing</text:p>"
    "</office:text></office:body><office:scripts/></office:document>";

class StyleRunsTest : public ::testing::Test {
protected:
    // The registry is set up before parsing and the file written before Open; an ASSERT failing
    // here stops SetUp, and gtest then skips the test body.
    void SetUp() override {
        ASSERT_TRUE(InitElementRegistry());
        WriteFile(dir.File("styled.xml"), kStyled);
        ASSERT_TRUE(file.Init(&DocumentVocabulary()));
        ASSERT_TRUE(file.Open(U16(dir.File("styled.xml")), u"office:document")) << U8(file.GetParserErrorText());
        root = dynamic_cast<COOOfficeDocument*>(file.GetRoot());
        ASSERT_NE(root, nullptr);
        paginator = std::make_unique<COPPaginator>(&measurer);
        ASSERT_TRUE(paginator->Attach(root));
    }
    // The paginator is dropped first, while the document it was attached to and its measurer still
    // exist.
    void TearDown() override { paginator.reset(); }

    // No range check: i must name one of the four paragraphs in kStyled.
    CXMLElementBase* Paragraph(int i) { return root->m_officeText->GetChild(static_cast<uint32_t>(i)); }
    // The i-th span child of paragraph p (opened).
    CXMLElementBase* Span(int p, int i) {
        auto* paragraph = dynamic_cast<COOTextP*>(Paragraph(p));
        // The paragraph must be opened before its children are read; a failed cast or open gives
        // nullptr.
        if (!paragraph || !paragraph->OpenParagraph()) return nullptr;
        opened.push_back(paragraph);
        for (int32_t c = 0, seen = 0; c < paragraph->GetChildCount(); ++c) {
            CXMLElementBase* child = paragraph->GetChild(static_cast<uint32_t>(c));
            // Only text:span children count, and seen++ == i compares before it increments, so i =
            // 0 is the first span: in paragraph 0, Span(0, 1) is the "other" span after " and ".
            if (std::u16string_view(child->GetName()) == u"text:span" && seen++ == i) return child;
        }
        return nullptr;
    }

    TempDir dir;
    CXMLFile file;
    FakeMeasurer measurer;
    COOOfficeDocument* root = nullptr;
    std::unique_ptr<COPPaginator> paginator;
    std::vector<COOTextP*> opened;
};

using Chain = std::vector<SOPStyleChainEntry>;

TEST_F(StyleRunsTest, ChainOrderAndLayering) {
    CODFTreeLocation cursor(Span(0, 0));
    COPLayoutContext context(&cursor);
    // On failure the paginator's message is printed.
    ASSERT_TRUE(paginator->SyncTextStyle(context)) << U8(context.message);
    // The paragraph's style, then the span's classes last first, then its style name.
    EXPECT_EQ(context.chain, (Chain{{1, u"p"}, {2, u"b"}, {2, u"a"}, {2, u"c"}}));
    ASSERT_NE(context.font, nullptr);
    const SOPLogFont& lf = context.font->GetKey().logFont;
    // Heights are minus twenty per point: 14 × 20 = 280, so a, coming after b in the chain, gives
    // the size.
    EXPECT_EQ(lf.lfHeight, -280);  // a (14pt) layered over b (16pt)
    EXPECT_EQ(lf.lfWeight, 700);  // from b
    // The face comes from p, with " Italic" added for c's italic style.
    EXPECT_EQ(std::u16string(lf.lfFaceName), u"ParaFace Italic");
    // Resolving this chain leaves exactly one entry in the cache.
    EXPECT_EQ(paginator->GetStyleCacheSize(), 1u);
}

TEST_F(StyleRunsTest, EqualChainsShareOneStyleAndOneFont) {
    CODFTreeLocation first(Span(0, 0));
    COPLayoutContext a(&first);
    ASSERT_TRUE(paginator->SyncTextStyle(a));
    CODFTreeLocation second(Span(1, 0));  // "a  b": the separators do not matter
    COPLayoutContext b(&second);
    ASSERT_TRUE(paginator->SyncTextStyle(b));
    // Both contexts point at one resolved style and one font object: the check is on pointers, not
    // on equal values.
    EXPECT_EQ(a.style, b.style);
    EXPECT_EQ(a.font, b.font);
    EXPECT_EQ(paginator->GetStyleCacheSize(), 1u);
    // The same sources again: nothing changes.
    const SResolvedStyle* style = b.style;
    // Syncing again with unchanged sources keeps the same pointer.
    ASSERT_TRUE(paginator->SyncTextStyle(b));
    EXPECT_EQ(b.style, style);
    // A different span: a second run.
    CODFTreeLocation other(Span(0, 1));
    COPLayoutContext c(&other);
    ASSERT_TRUE(paginator->SyncTextStyle(c));
    // Paragraph 0's second span has no classes, so only p and c are in the chain.
    EXPECT_EQ(c.chain, (Chain{{1, u"p"}, {2, u"c"}}));
    EXPECT_NE(c.style, a.style);
    // No text style sets a size here, so p's 11pt gives 11 × 20 = 220.
    EXPECT_EQ(c.font->GetKey().logFont.lfHeight, -220);
    EXPECT_EQ(paginator->GetStyleCacheSize(), 2u);
    // ClearStyleCache drops every resolved chain.
    paginator->ClearStyleCache();
    EXPECT_EQ(paginator->GetStyleCacheSize(), 0u);
}

TEST_F(StyleRunsTest, SizeWithoutAUnitFallsBackToArialTwelvePoint) {
    // A span style whose font size has no unit: no font can be made from the style, and
    // the run falls back to Arial at 12 pt.
    CODFTreeLocation cursor(Span(2, 0));
    COPLayoutContext context(&cursor);
    ASSERT_TRUE(paginator->SyncTextStyle(context)) << U8(context.message);
    // pct stays in the chain even though its size cannot be used.
    EXPECT_EQ(context.chain, (Chain{{1, u"p"}, {2, u"pct"}}));
    EXPECT_EQ(std::u16string(context.font->GetKey().logFont.lfFaceName), u"Arial");
    // The fallback height is 12 × 20 = 240.
    EXPECT_EQ(context.font->GetKey().logFont.lfHeight, -240);
}

TEST_F(StyleRunsTest, MissingFirstStyleWithoutADefaultFailsAndCachesNothing) {
    CODFTreeLocation cursor(Paragraph(3));
    COPLayoutContext context(&cursor);
    // The paragraph names "missing" and the document has no paragraph default style, so sync fails
    // with result -1 and the failed chain is not cached.
    EXPECT_FALSE(paginator->SyncTextStyle(context));
    EXPECT_EQ(context.result, -1);
    EXPECT_EQ(context.message, u"A referenced style does not exist, and the default couldn't be found.");
    EXPECT_EQ(paginator->GetStyleCacheSize(), 0u);
}

TEST_F(StyleRunsTest, NoSourcesUseTheDefaultParagraphEntry) {
    // The cursor sits on office:text itself, outside any paragraph.
    CODFTreeLocation cursor(root->m_officeText);
    COPLayoutContext context(&cursor);
    // No paragraph default style in this document: the empty entry cannot resolve.
    EXPECT_FALSE(paginator->SyncTextStyle(context));
    // The chain is filled in even though sync fails: one paragraph entry with an empty name,
    // standing for the default.
    EXPECT_EQ(context.chain, (Chain{{1, u""}}));
}

TEST_F(StyleRunsTest, AStyleEditedAfterCachingIsResolvedAgain) {
    CODFTreeLocation cursor(Span(0, 1));
    COPLayoutContext before(&cursor);
    ASSERT_TRUE(paginator->SyncTextStyle(before));
    // p's 11pt gives 11 × 20 = 220.
    EXPECT_EQ(before.font->GetKey().logFont.lfHeight, -220);
    // Style p's text properties change (no notice reaches the paginator for it).
    COOStyleElement* p = root->GetGlobalStyles()->Find(1, u"p", false);
    ASSERT_NE(p, nullptr);
    // In kStyled, the text-properties element is p's first child.
    CXMLElementBase* properties = p->GetChild(0);
    ASSERT_NE(properties, nullptr);
    ASSERT_TRUE(properties->SetAttribute(u"fo:font-size", u"20pt"));
    // After SetModified the next sync sees 20pt, 20 × 20 = 400, so the cached run for this chain
    // is not reused as it was.
    properties->SetModified();
    COPLayoutContext after(&cursor);
    ASSERT_TRUE(paginator->SyncTextStyle(after));
    EXPECT_EQ(after.font->GetKey().logFont.lfHeight, -400);
    // The cache still holds one entry: the style resolved again does not sit beside the old one.
    EXPECT_EQ(paginator->GetStyleCacheSize(), 1u);
}

}  // namespace
