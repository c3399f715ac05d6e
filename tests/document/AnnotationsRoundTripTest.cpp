// A transcript that carries annotations, issue definitions, quick issues and its state: read
// and saved without a byte changing; an annotations document built by code, saved, read
// back with the same typed values and colours, and saved again unchanged.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "XMLlib/File/XMLFile.h"
#include "XMLlib/Tree/Inserters.h"
#include "document/Office/OfficeDocument.h"
#include "document/Registry/ElementRegistry.h"
#include "document/Vtx/Annotations.h"
#include "document/Vtx/IssueDefs.h"
#include "document/Vtx/QuickIssues.h"
#include "document/Vtx/TranscriptState.h"
#include "platform/text_codec.h"

namespace {

std::u16string U16(const std::string& s) {
    return nimbrel::platform::Utf8ToUtf16(s);
}
std::string U8(std::u16string_view s) {
    return nimbrel::platform::Utf16ToUtf8(std::u16string(s));
}

class CTempFolder {
public:
    CTempFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string t = std::string(base && *base ? base : "/tmp") + "/nimbrel-annotations-XXXXXX";
        // mkdtemp fills in the six X's in place, which is why it gets the buffer through t.data();
        // if it fails, m_path stays empty and the destructor removes nothing.
        if (mkdtemp(t.data())) m_path = t;
    }
    ~CTempFolder() {
        // remove_all deletes the folder together with every file a test left in it, including the
        // xmllint error output.
        if (!m_path.empty()) std::filesystem::remove_all(m_path);
    }
    std::string File(const char* name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Reads the file as raw bytes, so comparing it with kTranscript sees the saved line endings and
// UTF-8 sequences exactly as they were written.
std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Empty when xmllint finds nothing to say (or is missing: the tests then end skipped).
std::string XmllintComplaints(const std::string& path, const std::string& errors) {
    // `command -v` exits nonzero when xmllint is not on PATH. Returning empty then lets the
    // caller's EXPECT pass, and the check at the end of each test turns the run into a skip.
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0) return {};
    // --noout parses the file without echoing the document. A nonzero exit comes back as "exit
    // status". Otherwise whatever xmllint wrote to stderr is returned, so even a warning fails the
    // comparison with "".
    if (std::system(("xmllint --noout '" + path + "' 2> '" + errors + "'").c_str()) != 0) return "exit status";
    return Slurp(errors);
}

// Written to disk verbatim and expected back byte for byte after a save, so any edit here must
// keep the exact form the writer emits. Within each element the attributes stand in alphabetical
// order. The fixture covers an issue-def without a name, an issue naming "spelling" in another
// case than its def, escaped characters in a note, and an annotation whose elements are all empty.
constexpr const char* kTranscript =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n"
    "<office:document office:version=\"1.0\" xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:vtx=\"urn:vellory:names:tc:opendocument:xmlns:vtx:draft\">"
    "<office:meta><vtx:uuid>0f8fad5b-d9cb-469f-a165-70867728950e</vtx:uuid>"
    "<vtx:transcript-state vtx:last-state-change=\"2026-12-14T09:30:00\">final</vtx:transcript-state>"
    "<vtx:annotations-document><vtx:uuid>7c9e6679-7425-40de-944b-e07fc1f90ae7</vtx:uuid>"
    "<vtx:issue-defs>"
    "<vtx:issue-def fo:background-color=\"transparent\" vtx:text-color=\"#ff0000\"/>"
    "<vtx:issue-def fo:background-color=\"#ffff00\" vtx:last-modified=\"2026-12-01T10:00:00\""
    " vtx:last-used=\"2026-12-14T09:00:00.250\" vtx:name=\"Spelling\" vtx:text-color=\"#000080\""
    " vtx:times-used=\"12\" vtx:visible=\"true\"/>"
    "<vtx:issue-def vtx:name=\"Objection\" vtx:text-color=\"#008000\"/>"
    "</vtx:issue-defs>"
    "<vtx:annotations>"
    "<vtx:annotation vtx:last-known-start-line=\"3\" vtx:last-known-start-page=\"1\" vtx:last-known-stop-line=\"4\""
    " vtx:last-known-stop-page=\"1\" vtx:last-modified=\"2026-12-14T09:10:11\" vtx:mark=\"true\">"
    "<vtx:issues><vtx:issue vtx:issue-name=\"spelling\"/></vtx:issues>"
    "<vtx:note>Check &quot;Smyth&quot; &amp; \xE2\x80\x9CSmith\xE2\x80\x9D &lt;sic&gt;</vtx:note>"
    "<vtx:file-position vtx:pos-last-known-file-length=\"4096\" vtx:pos-last-known-file-position=\"1024\""
    " vtx:pos-nearby-text-hex=\"536d697468\" vtx:pos-nearest-timestamp=\"09:10:11.12\" "
    "vtx:pos-offset-from-timestamp=\"5\""
    " vtx:pos-offset-in-nearby-text=\"0\" vtx:pos-version=\"1\"/>"
    "<vtx:file-position vtx:pos-last-known-file-position=\"1030\"/>"
    "</vtx:annotation>"
    "<vtx:annotation><vtx:issues><vtx:issue/><vtx:issue vtx:issue-name=\"Objection\"/></vtx:issues><vtx:note/>"
    "<vtx:file-position/><vtx:file-position/></vtx:annotation>"
    "</vtx:annotations></vtx:annotations-document>"
    "<vtx:quick-issues><vtx:quick-issue vtx:assigned-key=\"1\" vtx:issue-name=\"Objection\"/>"
    "<vtx:quick-issue vtx:assigned-key=\"2\" vtx:issue-name=\"Spelling\"/></vtx:quick-issues>"
    "<vtx:range vtx:end-timestamp=\"09:12:00.00\" vtx:start-timestamp=\"09:10:00.00\"/>"
    "<vtx:pageline-range vtx:end-pageline=\"2:25\" vtx:start-pageline=\"1:1\"/>"
    "</office:meta>"
    "<office:settings/><office:font-face-decls/><office:styles/><office:automatic-styles/>"
    "<office:master-styles><style:master-page/></office:master-styles>"
    "<office:body><office:text><text:p>Mr. Smyth testified.</text:p></office:text></office:body><office:scripts/>"
    "</office:document>";

// The annotations document among the children of office:meta, found by its class as the
// gateway finds it.
COOVtxAnnotationsDocument* FindAnnotations(COOOfficeDocument* root) {
    // The condition rechecks root and m_meta on every pass, so a null root or a document without
    // meta yields nullptr. The element is matched by runtime class, not by tag name.
    for (int32_t i = 0; root && root->m_meta && i < root->m_meta->GetChildCount(); ++i) {
        CXMLElementBase* c = root->m_meta->GetChild(static_cast<uint32_t>(i));
        if (c->IsKindOf(RUNTIME_CLASS(COOVtxAnnotationsDocument))) return static_cast<COOVtxAnnotationsDocument*>(c);
    }
    return nullptr;
}

// Reads the fixture, checks values derived from it, then saves and expects identical bytes both
// from ReadAll and on disk.
TEST(AnnotationsRoundTrip, ReadAndSavedByteForByte) {
    ASSERT_TRUE(InitElementRegistry());
    CTempFolder dir;
    const std::string path = dir.File("transcript.xml");
    {
        // The inner scope closes the stream, so the bytes are on disk before xmllint and the
        // parser read the file.
        std::ofstream f(path, std::ios::binary);
        f << kTranscript;
    }
    EXPECT_EQ(XmllintComplaints(path, dir.File("lint.txt")), "");
    {
        CXMLFile file;
        ASSERT_TRUE(file.Init(&DocumentVocabulary()));
        ASSERT_TRUE(file.Open(U16(path), u"office:document")) << U8(file.GetParserErrorText());
        auto* root = dynamic_cast<COOOfficeDocument*>(file.GetRoot());
        ASSERT_NE(root, nullptr);
        // A freshly read document must start clean. The later check proves that reading the
        // colours did not mark it changed.
        EXPECT_FALSE(root->IsDirty());
        COOVtxAnnotationsDocument* annotations = FindAnnotations(root);
        ASSERT_NE(annotations, nullptr);
        ASSERT_NE(annotations->GetIssueDefs(), nullptr);
        // In the fixture, the annotations document's children are uuid (0), issue-defs (1) and
        // annotations (2).
        auto* list = dynamic_cast<COOVtxAnnotations*>(annotations->GetChild(2));
        ASSERT_NE(list, nullptr);
        CVLHighlight* first = list->GetHighlight(0);
        CVLHighlight* second = list->GetHighlight(1);
        ASSERT_TRUE(first && second);
        // Colours are held as 0xBBGGRR. "#000080" has blue 0x80, so it gives 0x800000. "#ffff00"
        // gives 0x00FFFF. The issue "spelling" reaches the def named "Spelling".
        EXPECT_EQ(first->GetTextColor(), 0x800000u);  // #000080: navy
        EXPECT_EQ(first->GetBackgroundColor(), 0x00FFFFu);  // #ffff00: yellow
        EXPECT_TRUE(first->IsMarked());
        // These expected values are not the green #008000 of Objection, the second issue, which is
        // named.
        EXPECT_EQ(second->GetTextColor(), 0x0000FFu);  // the first issue has no name: the default
        EXPECT_EQ(second->GetBackgroundColor(), 0xFFFFFFu);
        auto* note = static_cast<COOVtxAnnotation*>(first)->GetNote();
        ASSERT_NE(note, nullptr);
        // The entity references in the note come back decoded in the UTF-16 text.
        EXPECT_EQ(std::u16string(note->GetText()), u"Check \"Smyth\" & \u201CSmith\u201D <sic>");
        // "09:10:11.12" is 9*3600+10*60+11 = 33011 seconds; counting in hundredths that is
        // 3301100, plus 12 gives 3301112.
        EXPECT_EQ(static_cast<COOVtxAnnotation*>(first)->GetStartFilePosition()->m_nearestTimestamp, 3301112);
        // Reading colours created nothing: the save writes no byte.
        EXPECT_FALSE(root->IsDirty());
        ASSERT_TRUE(file.SaveModified());
        // Saving a document that is not dirty must still leave the bytes identical, both in memory
        // and, after Close, on disk.
        EXPECT_EQ(file.ReadAll(), kTranscript);
        file.Close();
    }
    EXPECT_EQ(Slurp(path), kTranscript);
    // The skip is checked last, so every other assertion has already run. Failures recorded before
    // it still fail the test.
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xmllint not installed: the file was not checked by it (all else was)";
}

// Opening a path that does not exist yet is expected to yield an empty office:document root for
// code to fill.
TEST(AnnotationsRoundTrip, BuiltByCodeSavedAndReadBack) {
    ASSERT_TRUE(InitElementRegistry());
    CTempFolder dir;
    const std::string path = dir.File("new.xml");
    std::string written;
    {
        CXMLFile file;
        ASSERT_TRUE(file.Init(&DocumentVocabulary()));
        ASSERT_TRUE(file.Open(U16(path), u"office:document")) << U8(file.GetParserErrorText());
        auto* root = dynamic_cast<COOOfficeDocument*>(file.GetRoot());
        ASSERT_NE(root, nullptr);
        // The annotations document, made complete by its EndLoad.
        CXMLInsertOne makeDoc(u"vtx:annotations-document", &DocumentVocabulary());
        CXMLElementBase* made = nullptr;
        // Appends the new element after meta's last child. InsertAt hands back the new element
        // through made, which is reused for each insertion below.
        ASSERT_TRUE(root->m_meta->InsertAt(static_cast<uint32_t>(root->m_meta->GetChildCount()), makeDoc, &made));
        auto* annotations = dynamic_cast<COOVtxAnnotationsDocument*>(made);
        ASSERT_NE(annotations, nullptr);
        COOVtxIssueDefs* defs = annotations->GetIssueDefs();
        ASSERT_NE(defs, nullptr);
        CXMLInsertOne makeDef(u"vtx:issue-def", &DocumentVocabulary());
        ASSERT_TRUE(defs->InsertAt(1, makeDef, &made));
        auto* speaker = dynamic_cast<COOVtxIssueDef*>(made);
        ASSERT_NE(speaker, nullptr);
        ASSERT_TRUE(speaker->SetVtxName(u"Speaker"));
        // Stored as 0xBBGGRR, so 0x123456 is saved as "#563412" and 0xABCDEF as "#efcdab", as the
        // search after the save checks.
        ASSERT_TRUE(speaker->SetVtxTextColorValue(0x123456));
        ASSERT_TRUE(speaker->SetFoBackgroundColorValue(0xABCDEF));
        // One annotation raising that issue.
        CXMLInsertOne makeList(u"vtx:annotations", &DocumentVocabulary());
        // Placed at index 2, where the read-back below looks for the list with GetChild(2).
        ASSERT_TRUE(annotations->InsertAt(2, makeList, &made));
        CXMLInsertOne makeAnnotation(u"vtx:annotation", &DocumentVocabulary());
        ASSERT_TRUE(made->InsertAt(0, makeAnnotation, &made));
        auto* annotation = dynamic_cast<COOVtxAnnotation*>(made);
        ASSERT_NE(annotation, nullptr);
        // A new annotation already has four children, the same count as each annotation in the
        // fixture: issues, note and two file-positions.
        ASSERT_EQ(annotation->GetChildCount(), 4);
        CXMLInsertOne makeIssue(u"vtx:issue", &DocumentVocabulary());
        ASSERT_TRUE(annotation->GetIssues(false)->InsertAt(0, makeIssue, &made));
        // The issue names "SPEAKER" while the def is "Speaker". The colour checks that follow
        // expect the match to hold regardless of case.
        ASSERT_TRUE(static_cast<COOVtxIssue*>(made)->SetVtxIssueName(u"SPEAKER"));
        ASSERT_TRUE(annotation->GetNote()->SetText(u"Who spoke? <inaudible> & more"));
        EXPECT_EQ(annotation->GetTextColor(), 0x123456u);
        EXPECT_EQ(annotation->GetBackgroundColor(), 0xABCDEFu);
        ASSERT_TRUE(file.SaveModified());
        // The saved bytes are captured before Close. Both the read-back save and the file on disk
        // are compared with them.
        written = file.ReadAll();
        file.Close();
    }
    EXPECT_NE(written.find("<vtx:issue-def fo:background-color=\"#efcdab\" vtx:name=\"Speaker\""
                           " vtx:text-color=\"#563412\"/>"),
              std::string::npos)
        << written;
    // The note's '<', '>' and '&' must be written escaped, or the file would not be well formed.
    EXPECT_NE(written.find("<vtx:note>Who spoke? &lt;inaudible&gt; &amp; more</vtx:note>"), std::string::npos);
    EXPECT_EQ(XmllintComplaints(path, dir.File("lint.txt")), "");
    // Read back: found as written, the same colours, and saved again without a change.
    CXMLFile file;
    ASSERT_TRUE(file.Init(&DocumentVocabulary()));
    ASSERT_TRUE(file.Open(U16(path), u"office:document")) << U8(file.GetParserErrorText());
    auto* root = dynamic_cast<COOOfficeDocument*>(file.GetRoot());
    COOVtxAnnotationsDocument* annotations = FindAnnotations(root);
    ASSERT_NE(annotations, nullptr);
    // The lowercase name still has to find the def saved as "Speaker".
    COOVtxIssueDef* speaker = annotations->GetIssueDefs()->FindIssueDef(u"speaker", true);
    ASSERT_NE(speaker, nullptr);
    EXPECT_EQ(speaker->m_textColor, 0x123456u);
    auto* list = dynamic_cast<COOVtxAnnotations*>(annotations->GetChild(2));
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->GetHighlight(0), nullptr);
    EXPECT_EQ(list->GetHighlight(0)->GetBackgroundColor(), 0xABCDEFu);
    // Reading back marks nothing changed, so the second save must reproduce the first one exactly.
    EXPECT_FALSE(root->IsDirty());
    ASSERT_TRUE(file.SaveModified());
    EXPECT_EQ(file.ReadAll(), written);
    file.Close();
    EXPECT_EQ(Slurp(path), written);
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xmllint not installed: the file was not checked by it (all else was)";
}

}  // namespace
