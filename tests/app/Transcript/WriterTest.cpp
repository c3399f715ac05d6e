// The ASCII writer and the transcript document: the skeleton and styles of a new
// transcript as golden bytes (and opened by LibreOffice where it is installed), stamps,
// style names, line heights, the trailing line break, and the snapshot copy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "XMLlib/Text/XMLTextHolder.h"
#include "app/Transcript/CorvaneAsciiDoc.h"
#include "app/Transcript/CorvaneDoc.h"
#include "app/Transcript/KR2ByteSource.h"
#include "app/Transcript/KRProtocol.h"
#include "app/Transcript/TranscriptTree.h"
#include "document/Office/OfficeDocument.h"
#include "document/Registry/ElementRegistry.h"
#include "document/Text/TextP.h"
#include "document/Vtx/VtxSteno.h"
#include "styles/Registry/GlobalStyles.h"
#include "styles/Registry/StyleFamily.h"
#include "tests/app/Transcript/TranscriptTestSupport.h"

namespace {

using TranscriptTest::U8;

// Replaces the text between <vtx:uuid> and </vtx:uuid> with "UUID" so a new document can be
// compared with the golden file whatever its uuid is; 10 is the length of the opening tag, and a
// document without both tags is returned unchanged.
std::string WithoutUuid(std::string x) {
    const size_t a = x.find("<vtx:uuid>");
    const size_t b = x.find("</vtx:uuid>");
    if (a != std::string::npos && b != std::string::npos) x.replace(a + 10, b - a - 10, "UUID");
    return x;
}

class WriterTest : public ::testing::Test {
protected:
    // Each test starts from a new document whose writer has been initialized; saving here puts
    // that state in the file Xml() reads, and the tests save again after each change for the same
    // reason.
    void SetUp() override {
        ASSERT_TRUE(m_doc.OnNewDocument());
        m_writer.Attach(&m_doc);
        ASSERT_TRUE(m_writer.Initialize());
        ASSERT_TRUE(m_doc.GetXMLFile()->SaveModified());
    }
    std::string Xml() { return m_doc.GetXMLFile()->ReadAll(); }
    std::string Paragraphs() {
        const std::string x = Xml();
        const size_t a = x.find("<office:text>");
        const size_t b = x.find("</office:text>");
        // The body between <office:text> (13 characters) and its closing tag, or an empty string
        // when either tag is missing.
        return a == std::string::npos || b == std::string::npos ? "" : x.substr(a + 13, b - a - 13);
    }
    COOGlobalStyles* Styles() {
        return static_cast<COOOfficeDocument*>(m_doc.GetXMLFile()->GetRoot())->GetGlobalStyles();
    }

    CCorvaneDoc m_doc;
    // The writer starts detached and is attached to m_doc in SetUp.
    CCorvaneAsciiDoc m_writer{nullptr};
};

TEST_F(WriterTest, NewTranscriptIsTheGoldenFile) {
    const std::string golden =
        TranscriptTest::ReadFile(std::string(NIMBREL_TEST_DATA) + "/transcript/new_transcript.xml");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(WithoutUuid(Xml()), golden);
    // The paragraph style's line height: (11 - 0.5 - 0.5) in / 25 lines.
    EXPECT_NE(Xml().find("fo:line-height=\"0.4in\""), std::string::npos);
    EXPECT_EQ(U8(m_writer.GetParagraphStyleName()), "Ascii_Parargaph_Style0");
    EXPECT_EQ(U8(m_writer.GetNewPageStyleName()), "Ascii_New_Page_Paragraph_Style0");
}

TEST_F(WriterTest, LibreOfficeOpensTheNewTranscript) {
    if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice is not installed";
    TranscriptTest::TempDir dir;
    ASSERT_TRUE(m_writer.EnsureTextElement());
    const std::u16string hello = u"Hello transcript";
    // AppendText reserves room for the given number of UTF-16 units and returns where to write
    // them; SetModified makes the next save include the new text.
    char16_t* at = m_writer.GetCurrentTextElement()->AppendText(static_cast<int32_t>(hello.size()));
    ASSERT_NE(at, nullptr);
    std::copy(hello.begin(), hello.end(), at);
    m_writer.GetCurrentTextElement()->SetModified();
    ASSERT_TRUE(m_doc.GetXMLFile()->SaveModified());
    TranscriptTest::WriteFile(dir.File("t.fodt"), Xml());
    // HOME points into the temporary folder so the converter writes its profile there; the plain
    // text it produces, t.txt, must contain the paragraph's text.
    const std::string cmd = "cd '" + dir.Path() + "' && HOME='" + dir.Path() +
                            "' soffice --headless --convert-to txt:Text t.fodt >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_NE(TranscriptTest::ReadFile(dir.File("t.txt")).find("Hello transcript"), std::string::npos);
}

TEST_F(WriterTest, ReinitialisedWriterAddsAFreshPairOfParagraphStyles) {
    std::u16string name;
    // Style0 is already taken by the writer from SetUp, so the next free name carries suffix 1,
    // and a second writer on the same document takes that pair.
    m_writer.MakeUniqueStyleName(name, CCorvaneAsciiDoc::kParagraphStyleBase, kFamilyParagraph, *Styles());
    EXPECT_EQ(U8(name), "Ascii_Parargaph_Style1");
    CCorvaneAsciiDoc second(&m_doc);
    ASSERT_TRUE(second.Initialize());
    EXPECT_EQ(U8(second.GetParagraphStyleName()), "Ascii_Parargaph_Style1");
    EXPECT_EQ(U8(second.GetNewPageStyleName()), "Ascii_New_Page_Paragraph_Style1");
    // The default and named text styles are not made twice.
    ASSERT_TRUE(m_doc.GetXMLFile()->SaveModified());
    const std::string x = Xml();
    // find equals rfind only when the text occurs at most once.
    EXPECT_EQ(x.find("Ascii_LineNumber_Style\">"), x.rfind("Ascii_LineNumber_Style\">"));
    EXPECT_EQ(x.find("<style:default-style style:family=\"text\">"),
              x.rfind("<style:default-style style:family=\"text\">"));
}

TEST_F(WriterTest, StampsKeepIncreasing) {
    // Times and stamps are in centiseconds: 100000 is 1000 s, written as 00:16:40.00, so the
    // second stamp, 100001, is the 00:16:40.01 the paragraphs must hold.
    struct SCase {
        int32_t t;
        int32_t expected;
    } cases[] = {
        {100000, 100000},  // the first
        {100000, 100001},  // the same time again: one centisecond later
        {99000, 100002},  // a little earlier: still increasing
        {60000, 60000},  // 400 s before the previous time: used as it is
        {60500, 60500},
    };
    for (const SCase& c : cases) {
        ASSERT_TRUE(m_writer.AddStenoStamp(c.t, true));
        EXPECT_EQ(m_writer.GetLastStamp(), c.expected) << c.t;
    }
    // The last time is kept as it was passed in, whatever stamp it produced.
    EXPECT_EQ(m_writer.GetLastStenoTime(), 60500);
    ASSERT_TRUE(m_doc.GetXMLFile()->SaveModified());
    EXPECT_NE(Paragraphs().find("<vtx:steno vtx:ts=\"00:16:40.01\"/>"), std::string::npos);
}

TEST_F(WriterTest, TrailingLineBreakBecomesASpace) {
    COOTextP* p = m_writer.GetCurrentParagraph();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(m_writer.EnsureTextElement());
    ASSERT_TRUE(m_writer.GetCurrentTextElement()->SetText(u"ab"));
    ASSERT_NE(TranscriptTree::AppendChild(p, u"text:line-break", ParagraphVocabulary()), nullptr);
    // 360000 centiseconds is 3600 s, written as 01:00:00.00.
    ASSERT_TRUE(m_writer.AddStenoStamp(360000, true));
    ASSERT_TRUE(m_writer.EnsureTextElement());  // an empty text node after the stamp
    // The break is replaced by a one-space element even though a stamp and an empty text node
    // follow it.
    ASSERT_TRUE(m_writer.ReplaceTrailingLineBreak());
    ASSERT_TRUE(m_doc.GetXMLFile()->SaveModified());
    EXPECT_NE(Paragraphs().find(">ab<text:s text:c=\"1\"/><vtx:steno vtx:ts=\"01:00:00.00\"/></text:p>"),
              std::string::npos)
        << Paragraphs();
    // A paragraph that ends in text is left alone.
    const std::string before = Xml();
    ASSERT_TRUE(m_writer.EnsureTextElement());
    ASSERT_TRUE(m_writer.GetCurrentTextElement()->SetText(u"cd"));
    ASSERT_TRUE(m_doc.GetXMLFile()->SaveModified());
    const std::string withText = Xml();
    // Once the paragraph ends in text, the call succeeds and leaves the saved XML as it was.
    ASSERT_TRUE(m_writer.ReplaceTrailingLineBreak());
    ASSERT_TRUE(m_doc.GetXMLFile()->SaveModified());
    EXPECT_EQ(Xml(), withText);
}

TEST_F(WriterTest, NewParagraphWithPageHintOnAnEmptyParagraphOnlyRestyles) {
    const std::string before = Paragraphs();
    const std::u16string style = m_writer.GetParagraphStyleName();
    // On the still empty first paragraph this only sets its style: the body stays a single empty
    // paragraph, with no second one added.
    ASSERT_TRUE(m_writer.NewParagraph(style.c_str(), false, true));
    ASSERT_TRUE(m_doc.GetXMLFile()->SaveModified());
    EXPECT_EQ(Paragraphs(), "<text:p text:style-name=\"Ascii_Parargaph_Style0\"/>");
}

TEST_F(WriterTest, LinesPerPageSetTheLineHeight) {
    // 10 in of usable height over 50 lines gives 0.2 in, half the 0.4 in for the default 25 lines.
    ASSERT_TRUE(m_writer.SetLinesPerPage(50.0f));
    ASSERT_TRUE(m_doc.GetXMLFile()->SaveModified());
    EXPECT_NE(Xml().find("fo:line-height=\"0.2in\""), std::string::npos);
}

TEST(CorvaneDoc, SnapshotNeedsTheWholeLength) {
    // Held by unique_ptr so the document can be destroyed mid-test and its working file checked
    // afterwards.
    auto owned = std::make_unique<CCorvaneDoc>();
    CCorvaneDoc& doc = *owned;
    char none[1];
    EXPECT_EQ(doc.CopyXmlToBuffer(none, 1), 0);  // no file yet
    ASSERT_TRUE(doc.OnNewDocument());
    EXPECT_EQ(doc.GetTempFilePrefix(), std::u16string(u"~krf"));
    EXPECT_NE(doc.GetWorkingPath().find("/~kr"), std::string::npos);
    const std::string xml = doc.GetXMLFile()->ReadAll();
    const auto length = static_cast<int32_t>(xml.size());
    std::string buffer(xml.size(), '\0');
    EXPECT_EQ(doc.CopyXmlToBuffer(buffer.data(), static_cast<uint32_t>(buffer.size())), length);
    EXPECT_EQ(buffer, xml);
    // One byte short, the result is the negated length less 128, for example -1128 for a 1000-byte
    // file.
    EXPECT_EQ(doc.CopyXmlToBuffer(buffer.data(), static_cast<uint32_t>(buffer.size() - 1)), -length - 128);
    // Deleting the document removes its working file.
    const std::string path = doc.GetWorkingPath();
    owned.reset();
    EXPECT_FALSE(nimbrel::platform::PathExists(path));
}

}  // namespace
