// The document model over a real document file: paragraphs load on demand through the
// document's re-parse, page hints between paragraphs survive a re-read as page hints
// without a byte of the file changing, a new document's skeleton is written, saved and
// read back, tree edits and raw edits are saved together, and closed paragraphs changed
// through the tree keep their content (read back by libxml2), case by case and in random
// sequences in the LibreOffice documents of the test data.
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "XMLlib/File/XMLFile.h"
#include "XMLlib/Output/XMLStringOutput.h"
#include "XMLlib/Text/XMLTextHolder.h"
#include "XMLlib/Tree/Inserters.h"
#include "XMLlib/Tree/TreeLocation.h"
#include "document/Office/OfficeDocument.h"
#include "document/Registry/ElementRegistry.h"
#include "document/Text/ParagraphContainer.h"
#include "document/Text/TextH.h"
#include "document/Text/TextP.h"
#include "document/Text/TextS.h"
#include "document/Vtx/PageLineHints.h"
#include "document/Vtx/VtxSteno.h"
#include "platform/text_codec.h"

namespace {

class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string t = std::string(base && *base ? base : "/tmp") + "/nimbrel-doc-XXXXXX";
        if (mkdtemp(t.data())) m_path = t;
    }
    ~TempDir() {
        if (!m_path.empty()) std::system(("rm -rf '" + m_path + "'").c_str());
    }
    std::string File(const char* name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::u16string U16(const std::string& s) {
    return nimbrel::platform::Utf8ToUtf16(s);
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A document held in memory.
class CMemoryDocument : public CXMLMemorySource {
public:
    explicit CMemoryDocument(std::string text) : m_text(std::move(text)) { Init(&DocumentVocabulary()); }

private:
    std::string_view Bytes() const override { return m_text; }
    std::string m_text;
};

constexpr const char* kTranscript =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n"
    "<office:document office:version=\"1.0\" xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:vtx=\"urn:vellory:names:tc:opendocument:xmlns:vtx:draft\">"
    "<office:meta><vtx:uuid>0f8fad5b-d9cb-469f-a165-70867728950e</vtx:uuid></office:meta>"
    "<office:settings/><office:font-face-decls/><office:styles/><office:automatic-styles/>"
    "<office:master-styles><style:master-page/></office:master-styles>"
    "<office:body><office:text>"
    "<text:p text:id=\"p1\">Good<text:s text:c=\"3\"/>morning<vtx:steno "
    "vtx:ts=\"01:02:03.04\">MORNING</vtx:steno></text:p>"
    "<vtx:page-hint/>"
    "<text:p>Page two</text:p>"
    "</office:text></office:body><office:scripts/>"
    "</office:document>";

// Writes `text` as the whole file `path`.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// Opens `path` as `file` and gives its paragraph at `index` under office:text (null, with
// the failure recorded, when any step fails).
COOTextP* OpenParagraphOf(CXMLFile& file, const std::string& path, uint32_t index) {
    EXPECT_TRUE(file.Init(&DocumentVocabulary()));
    if (!file.Open(U16(path), u"office:document")) {
        ADD_FAILURE() << "cannot open " << path;
        return nullptr;
    }
    auto* root = dynamic_cast<COOOfficeDocument*>(file.GetRoot());
    auto* p = root ? dynamic_cast<COOTextP*>(root->m_officeText->GetChild(index)) : nullptr;
    EXPECT_NE(p, nullptr) << "no paragraph " << index;
    return p;
}

TEST(FileRoundTrip, ParagraphsOnDemandAndPageHints) {
    ASSERT_TRUE(InitElementRegistry());
    TempDir dir;
    const std::string path = dir.File("transcript.xml");
    WriteFile(path, kTranscript);
    {
        CXMLFile file;
        ASSERT_TRUE(file.Init(&DocumentVocabulary()));
        ASSERT_TRUE(file.Open(U16(path), u"office:document"))
            << nimbrel::platform::Utf16ToUtf8(file.GetParserErrorText());
        auto* root = dynamic_cast<COOOfficeDocument*>(file.GetRoot());
        ASSERT_NE(root, nullptr);
        CXMLElementBase* text = root->m_officeText;
        ASSERT_NE(text, nullptr);
        ASSERT_EQ(text->GetChildCount(), 3);

        // The page hint between the paragraphs is a page hint (class and id), not a
        // default element.
        CXMLElementBase* hint = text->GetChild(1);
        EXPECT_TRUE(hint->IsKindOf(RUNTIME_CLASS(COOVtxPageHint)));
        EXPECT_EQ(hint->GetElementId(), 9);

        // Paragraphs are closed after the parse: no content built.
        auto* p1 = dynamic_cast<COOTextP*>(text->GetChild(0));
        ASSERT_NE(p1, nullptr);
        EXPECT_EQ(p1->GetReferenceCount(), 0);
        EXPECT_EQ(p1->GetChildCount(), 0);
        EXPECT_EQ(root->m_officeText->GetChildVocabulary(nullptr), &ParagraphContainerVocabulary());

        // Opening re-reads the paragraph's bytes with the paragraph vocabulary.
        ASSERT_TRUE(p1->OpenParagraph());
        ASSERT_EQ(p1->GetChildCount(), 4);
        auto* s = dynamic_cast<COOTextS*>(p1->GetChild(1));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->m_textC, 3);
        auto* steno = dynamic_cast<COOVtxSteno*>(p1->GetChild(3));
        ASSERT_NE(steno, nullptr);
        EXPECT_EQ(steno->m_ts, 372304);
        EXPECT_EQ(std::u16string(steno->GetText()), u"MORNING");
        EXPECT_FALSE(p1->IsPinned());
        ASSERT_TRUE(p1->ReleaseParagraph());
        EXPECT_EQ(p1->GetChildCount(), 0);

        // Saving and re-reading the whole file changes nothing.
        ASSERT_TRUE(file.SaveModified());
        ASSERT_TRUE(file.Synchronize());
        EXPECT_EQ(file.ReadAll(), kTranscript);
        file.Close();
    }
    EXPECT_EQ(ReadFile(path), kTranscript);
}

// A closed paragraph's text is not decoded at load, only judged; it must be judged exactly
// as the text of an open paragraph is, so a file that loads is a file whose paragraphs open.
TEST(FileRoundTrip, ClosedParagraphTextIsJudgedLikeOpenText) {
    ASSERT_TRUE(InitElementRegistry());
    struct SCase {
        const char* content;
        int32_t code;  // 0: loads, and the paragraph opens to `text`
        const char16_t* text;
    } cases[] = {
        {"r\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80", 0, u"r\u00E9sum\u00E9 \u20AC\U0001F600"},
        {"a]]b>c", 0, u"a]]b>c"},
        {"bad\xFF", 7, nullptr},  // no UTF-8 lead byte
        {"over\xC0\xAFlong", 7, nullptr},  // overlong '/'
        {"sur\xED\xA0\x80", 7, nullptr},  // an encoded surrogate
        {"cut\xE2\x82", 7, nullptr},  // a sequence cut by the tag
        {"ctl\x01", 7, nullptr},  // a character XML forbids
        {"a]]>b", 7, nullptr},  // "]]>" in character data
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.content);
        const std::string doc = std::string(
                                    "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
                                    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">"
                                    "<office:body><office:text><text:p>") +
                                c.content + "</text:p></office:text></office:body></office:document>";
        CMemoryDocument source(doc);
        const bool loaded = source.Load(u"office:document");
        EXPECT_EQ(source.GetParserErrorCode(), c.code);
        ASSERT_EQ(loaded, c.code == 0);
        if (!loaded) continue;
        auto* root = dynamic_cast<COOOfficeDocument*>(source.GetRoot());
        ASSERT_NE(root, nullptr);
        auto* p = dynamic_cast<COOTextP*>(root->m_officeText->GetChild(0));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->GetChildCount(), 0);
        ASSERT_TRUE(p->OpenParagraph());
        std::u16string text;
        for (uint32_t i = 0; i < static_cast<uint32_t>(p->GetChildCount()); ++i) text += p->GetChild(i)->GetText();
        EXPECT_EQ(text, c.text);
        ASSERT_TRUE(p->ReleaseParagraph());
    }
}

// An edit keeps its paragraph loaded (pinned) until the save writes it in place; the save
// unloads it.
TEST(FileRoundTrip, EditedParagraphStaysLoadedUntilSaved) {
    ASSERT_TRUE(InitElementRegistry());
    TempDir dir;
    const std::string path = dir.File("transcript.xml");
    WriteFile(path, kTranscript);
    CXMLFile file;
    COOTextP* p2 = OpenParagraphOf(file, path, 2);
    ASSERT_NE(p2, nullptr);
    ASSERT_TRUE(p2->OpenParagraph());
    ASSERT_EQ(p2->GetChildCount(), 3);  // one text node per word and per run of blanks
    ASSERT_EQ(std::u16string(p2->GetChild(2)->GetText()), u"two");
    ASSERT_TRUE(p2->GetChild(2)->SetText(u"2"));
    EXPECT_TRUE(p2->IsPinned());
    ASSERT_TRUE(p2->ReleaseParagraph());
    EXPECT_EQ(p2->GetReferenceCount(), 1);
    EXPECT_EQ(p2->GetChildCount(), 3);
    ASSERT_TRUE(file.SaveModified());
    EXPECT_EQ(p2->GetReferenceCount(), 0);
    EXPECT_FALSE(p2->IsPinned());
    EXPECT_EQ(p2->GetChildCount(), 0);
    std::string expected = kTranscript;
    expected.replace(expected.find("Page two"), 8, "Page 2");
    EXPECT_EQ(file.ReadAll(), expected);
    // Read again: the same content comes back.
    ASSERT_TRUE(p2->OpenParagraph());
    std::u16string content;
    for (int32_t i = 0; i < p2->GetChildCount(); ++i) {
        CXMLElementBase* c = p2->GetChild(static_cast<uint32_t>(i));
        content.append(c->GetText(), static_cast<size_t>(c->GetTextLength()));
    }
    EXPECT_EQ(content, u"Page 2");
    ASSERT_TRUE(p2->ReleaseParagraph());
    EXPECT_EQ(p2->GetChildCount(), 0);
    file.Close();
}

// A child deleted from an open, clean paragraph changes only the paragraph's own children
// flag (no child is left to report a modification): the release must pin the paragraph,
// so that reopening it finds the deletion, not the file's old bytes, and the save writes
// it.
TEST(FileRoundTrip, ChildDeletedFromOpenParagraphHoldsAfterRelease) {
    ASSERT_TRUE(InitElementRegistry());
    const struct {
        uint32_t index;  // of the child of the first paragraph that is deleted
        const char* bytes;  // its bytes in the file
        int32_t readBack;  // children when the saved file is read again (text nodes join)
    } cases[] = {
        {0, "Good", 3},
        {1, "<text:s text:c=\"3\"/>", 2},
        {3, "<vtx:steno vtx:ts=\"01:02:03.04\">MORNING</vtx:steno>", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        TempDir dir;
        const std::string path = dir.File("transcript.xml");
        WriteFile(path, kTranscript);
        std::string expected = kTranscript;
        expected.erase(expected.find(c.bytes), std::strlen(c.bytes));
        {
            CXMLFile file;
            COOTextP* p1 = OpenParagraphOf(file, path, 0);
            ASSERT_NE(p1, nullptr);
            ASSERT_TRUE(p1->OpenParagraph());
            ASSERT_EQ(p1->GetChildCount(), 4);
            EXPECT_FALSE(p1->IsDirty());
            ASSERT_TRUE(p1->DeleteChildAt(c.index));
            ASSERT_TRUE(p1->ReleaseParagraph());
            EXPECT_TRUE(p1->IsPinned());
            EXPECT_EQ(p1->GetChildCount(), 3);

            // Reopened: the content in the tree, without the deleted child.
            ASSERT_TRUE(p1->OpenParagraph());
            EXPECT_EQ(p1->GetChildCount(), 3);
            ASSERT_TRUE(p1->ReleaseParagraph());

            ASSERT_TRUE(file.SaveModified());
            EXPECT_EQ(p1->GetReferenceCount(), 0);
            EXPECT_EQ(p1->GetChildCount(), 0);
            EXPECT_EQ(file.ReadAll(), expected);
            file.Close();
        }
        EXPECT_EQ(ReadFile(path), expected);

        // Read back from the disk: the paragraph opens to what is left.
        CXMLFile again;
        COOTextP* p1 = OpenParagraphOf(again, path, 0);
        ASSERT_NE(p1, nullptr);
        ASSERT_TRUE(p1->OpenParagraph());
        EXPECT_EQ(p1->GetChildCount(), c.readBack);
        ASSERT_TRUE(p1->ReleaseParagraph());
        again.Close();
    }
}

// Styles register in the root's registry; paragraphs under page headers load.
TEST(FileRoundTrip, StylesAndHeaders) {
    ASSERT_TRUE(InitElementRegistry());
    TempDir dir;
    const std::string path = dir.File("styled.xml");
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n"
        "<office:document office:version=\"1.0\"><office:meta><vtx:uuid>x</vtx:uuid></office:meta>"
        "<office:settings/><office:font-face-decls/>"
        "<office:styles><style:style style:name=\"Body\" style:family=\"paragraph\"/></office:styles>"
        "<office:automatic-styles/><office:master-styles><style:master-page style:name=\"Standard\">"
        "<style:header><text:p>Header</text:p></style:header></style:master-page></office:master-styles>"
        "<office:body><office:text><text:p text:style-name=\"Body\">x</text:p></office:text></office:body>"
        "<office:scripts/></office:document>";
    WriteFile(path, xml);
    CXMLFile file;
    ASSERT_TRUE(file.Init(&DocumentVocabulary()));
    ASSERT_TRUE(file.Open(U16(path), u"office:document")) << nimbrel::platform::Utf16ToUtf8(file.GetParserErrorText());
    auto* root = dynamic_cast<COOOfficeDocument*>(file.GetRoot());
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->GetGlobalStyles(), nullptr);
    EXPECT_NE(root->GetGlobalStyles()->Find(1, u"Body", false), nullptr);
    CXMLElementBase* header = root->m_masterStyles->GetChild(0)->GetChild(0);
    ASSERT_NE(header, nullptr);
    ASSERT_EQ(header->GetChildCount(), 1);
    EXPECT_TRUE(header->GetChild(0)->IsKindOf(RUNTIME_CLASS(COOTextP)));
    ASSERT_TRUE(file.SaveModified());
    EXPECT_EQ(file.ReadAll(), xml);
    // Clearing the root empties its registry.
    file.Close();
}

TEST(FileRoundTrip, NewDocumentIsSavedAndReadBack) {
    ASSERT_TRUE(InitElementRegistry());
    TempDir dir;
    const std::string path = dir.File("new.xml");
    std::string written;
    {
        CXMLFile file;
        ASSERT_TRUE(file.Init(&DocumentVocabulary()));
        ASSERT_TRUE(file.Open(U16(path), u"office:document"))
            << nimbrel::platform::Utf16ToUtf8(file.GetParserErrorText());
        auto* root = dynamic_cast<COOOfficeDocument*>(file.GetRoot());
        ASSERT_NE(root, nullptr);
        ASSERT_NE(root->m_officeText, nullptr);
        ASSERT_TRUE(file.SaveModified());
        written = file.ReadAll();
        file.Close();
    }
    EXPECT_EQ(written.rfind(CXMLSource::kDeclaration, 0), 0u);
    EXPECT_NE(written.find("<office:body><office:text/></office:body>"), std::string::npos) << written;
    const bool haveXmllint = std::system("command -v xmllint >/dev/null 2>&1") == 0;
    if (haveXmllint) {
        EXPECT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0);
    }
    // Read back: the skeleton is found, nothing is added, not a byte changes.
    {
        CXMLFile file;
        ASSERT_TRUE(file.Init(&DocumentVocabulary()));
        ASSERT_TRUE(file.Open(U16(path), u"office:document"));
        ASSERT_TRUE(file.SaveModified());
        EXPECT_EQ(file.ReadAll(), written);
        file.Close();
    }
    if (!haveXmllint) GTEST_SKIP() << "xmllint is not installed: the saved skeleton is not checked by an XML reader";
}

// Raw byte edits (Insert and Delete that the tree follows) with the document's own classes:
// a character typed into a paragraph an editor opened and released, then a save with the
// edit unread, keeps every byte and reads back with the character in place; and a new
// document whose settings element was renamed by a deletion reads the same (twice in a row)
// as a full parse does: the settings element the document class puts back is not in the
// text, so there is nothing of it to read until a save writes it.
TEST(FileRoundTrip, RawEditsAreReadBeforeASaveAndAgreeWithAFullParse) {
    ASSERT_TRUE(InitElementRegistry());
    TempDir dir;
    const std::string path = dir.File("transcript.xml");
    WriteFile(path, kTranscript);
    {
        CXMLFile file;
        COOTextP* p1 = OpenParagraphOf(file, path, 0);
        ASSERT_NE(p1, nullptr);
        ASSERT_TRUE(p1->OpenParagraph());
        ASSERT_TRUE(p1->ReleaseParagraph());
        ASSERT_EQ(p1->GetChildCount(), 0);
        std::string expected = kTranscript;
        const uint32_t at = static_cast<uint32_t>(expected.find("morning") + 3);
        expected.insert(at, "x");
        ASSERT_TRUE(file.Insert(at, 1, "x", false));
        ASSERT_TRUE(file.SaveModified()) << nimbrel::platform::Utf16ToUtf8(file.GetParserErrorText());
        EXPECT_EQ(file.ReadAll(), expected);
        EXPECT_FALSE(file.GetRoot()->IsDirty());
        ASSERT_TRUE(p1->OpenParagraph());
        std::u16string content;
        for (int32_t i = 0; i < p1->GetChildCount(); ++i) {
            CXMLElementBase* c = p1->GetChild(static_cast<uint32_t>(i));
            if (c->IsWrittenWithParent()) content.append(c->GetText(), static_cast<size_t>(c->GetTextLength()));
        }
        EXPECT_EQ(content, u"Goodmorxning");
        ASSERT_TRUE(p1->ReleaseParagraph());
        file.Close();
    }

    const std::string fresh = dir.File("new.xml");
    CXMLFile file;
    ASSERT_TRUE(file.Init(&DocumentVocabulary()));
    ASSERT_TRUE(file.Open(U16(fresh), u"office:document"));
    ASSERT_TRUE(file.SaveModified());
    const std::string written = file.ReadAll();
    const size_t settings = written.find("<office:settings/>");
    ASSERT_NE(settings, std::string::npos) << written;
    ASSERT_TRUE(file.Delete(static_cast<uint32_t>(settings + 8), 6, false));  // <office:gs/>
    const std::string renamed = file.ReadAll();
    CMemoryDocument full(renamed);
    ASSERT_TRUE(full.Load(u"office:document")) << nimbrel::platform::Utf16ToUtf8(full.GetParserErrorText());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(file.ReparseDirty()) << file.GetParserErrorCode() << " at " << file.GetParserErrorOffset();
        EXPECT_FALSE(file.IsOutOfStep());
        EXPECT_TRUE(file.Synchronize());
    }
    // The save writes the settings element the class added back; the text then loads again.
    ASSERT_TRUE(file.SaveModified());
    CMemoryDocument again(file.ReadAll());
    EXPECT_TRUE(again.Load(u"office:document")) << nimbrel::platform::Utf16ToUtf8(again.GetParserErrorText());
    EXPECT_NE(file.ReadAll().find("<office:settings/><office:gs/>"), std::string::npos) << file.ReadAll();
    file.Close();
}

// ---- tree edits and raw edits in one save ----

// A transcript of `count` paragraphs "Paragraph <n> said." (n from 1).
std::string ManyParagraphs(int count) {
    std::string doc = kTranscript;
    const size_t from = doc.find("<text:p text:id");
    const size_t to = doc.find("</office:text>");
    std::string body;
    for (int i = 1; i <= count; ++i) body += "<text:p>Paragraph " + std::to_string(i) + " said.</text:p>";
    return doc.replace(from, to - from, body);
}

// Opens `path` (written as `text` first) as `file`; its root, or null with the failure
// recorded.
COOOfficeDocument* OpenDocument(CXMLFile& file, const std::string& path, const std::string& text) {
    WriteFile(path, text);
    EXPECT_TRUE(file.Init(&DocumentVocabulary()));
    EXPECT_TRUE(file.Open(U16(path), u"office:document"));
    auto* root = dynamic_cast<COOOfficeDocument*>(file.GetRoot());
    EXPECT_NE(root, nullptr);
    return root;
}

// The whole tree as text (closed paragraphs are read for it).
std::string TreeText(CXMLElementBase* root) {
    CXMLStringOutput out;
    return out.WriteElement(root) ? out.Utf8() : std::string("<serialize failed>");
}

// The saved text loads into the tree the save left, and saving again changes nothing.
void ExpectTreeStandsForText(CXMLFile& file) {
    const std::string text = file.ReadAll();
    EXPECT_FALSE(file.GetRoot()->IsDirty());
    CMemoryDocument full(text);
    ASSERT_TRUE(full.Load(u"office:document")) << nimbrel::platform::Utf16ToUtf8(full.GetParserErrorText());
    EXPECT_TRUE(TreeText(file.GetRoot()) == TreeText(full.GetRoot())) << "the tree is not the saved text's";
    EXPECT_TRUE(file.SaveModified());
    EXPECT_TRUE(file.ReadAll() == text) << "a second save changed the text";
}

// The first text node of paragraph `index` (its first word; opened and released: the edit
// pins it) set to `text`.
void SetParagraphText(COOOfficeDocument* root, uint32_t index, const char16_t* text) {
    auto* p = dynamic_cast<COOTextP*>(root->m_officeText->GetChild(index));
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->OpenParagraph());
    ASSERT_GT(p->GetChildCount(), 0);
    ASSERT_EQ(std::u16string(p->GetChild(0)->GetText()), u"Paragraph");
    ASSERT_TRUE(p->GetChild(0)->SetText(text));
    ASSERT_TRUE(p->ReleaseParagraph());
}

// A save finds raw edits unread beside edits made through the tree (a text node changed, a
// paragraph appended as the transcript writer appends one, an attribute changed, a
// paragraph deleted), in either order: it keeps both, its text is the expected one, and the
// tree stands for it. With ReparseDirty before the save, the read keeps the tree's edits too.
TEST(FileRoundTrip, TreeEditsAndRawEditsAreBothSaved) {
    ASSERT_TRUE(InitElementRegistry());
    constexpr int kParagraphs = 200;
    const std::string original = ManyParagraphs(kParagraphs);
    const std::string kLast = "Paragraph 200 said.";
    const std::string kFirst = "Paragraph 1 said.";
    enum class ETree {
        kText,
        kAppend,
        kAttribute,
        kDelete
    };
    struct SCase {
        const char* what;
        ETree tree;
        bool rawFirst;
        bool readFirst;  // ReparseDirty between the edits and the save
    };
    const SCase cases[] = {
        {"text node of the last paragraph, then a raw byte in the first", ETree::kText, false, false},
        {"a raw byte in the first paragraph, then the last's text node", ETree::kText, true, false},
        {"paragraph appended, then a raw byte in the first", ETree::kAppend, false, false},
        {"paragraph appended, a raw byte, ReparseDirty, save", ETree::kAppend, false, true},
        {"a raw byte, then a paragraph appended", ETree::kAppend, true, false},
        {"attribute of paragraph 150, then a raw byte", ETree::kAttribute, false, false},
        {"a raw byte, then an attribute of paragraph 150", ETree::kAttribute, true, true},
        {"paragraph 100 deleted, then a raw byte", ETree::kDelete, false, true},
        {"a raw byte, then paragraph 100 deleted", ETree::kDelete, true, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        CXMLFile file;
        COOOfficeDocument* root = OpenDocument(file, dir.File("transcript.xml"), original);
        ASSERT_NE(root, nullptr);
        CXMLElementBase* officeText = root->m_officeText;
        ASSERT_EQ(officeText->GetChildCount(), kParagraphs);
        std::string expected = original;
        const auto raw = [&] {
            const uint32_t at = static_cast<uint32_t>(file.ReadAll().find(kFirst) + 4);
            ASSERT_TRUE(file.Insert(at, 1, "x", false));
            expected.insert(expected.find(kFirst) + 4, "x");
        };
        const auto tree = [&] {
            switch (c.tree) {
                case ETree::kText:
                    SetParagraphText(root, kParagraphs - 1, u"Changed & saved");
                    expected.replace(expected.find(kLast), 9, "Changed &amp; saved");
                    break;
                case ETree::kAppend: {
                    CXMLInsertOne inserter(u"text:p", &DocumentVocabulary());
                    CXMLElementBase* added = nullptr;
                    ASSERT_TRUE(
                        officeText->InsertAt(static_cast<uint32_t>(officeText->GetChildCount()), inserter, &added));
                    expected.insert(expected.find("</office:text>"), "<text:p/>");
                    break;
                }
                case ETree::kAttribute: {
                    auto* p = dynamic_cast<COOTextP*>(officeText->GetChild(149));
                    ASSERT_NE(p, nullptr);
                    ASSERT_TRUE(p->OpenParagraph());
                    ASSERT_TRUE(p->SetAttribute(u"text:style-name", u"P1"));
                    ASSERT_TRUE(p->ReleaseParagraph());
                    expected.replace(expected.find("<text:p>Paragraph 150 "), 8, "<text:p text:style-name=\"P1\">");
                    break;
                }
                case ETree::kDelete: {
                    ASSERT_TRUE(officeText->DeleteChildAt(99));
                    const std::string gone = "<text:p>Paragraph 100 said.</text:p>";
                    expected.erase(expected.find(gone), gone.size());
                    break;
                }
            }
        };
        if (c.rawFirst) {
            raw();
            tree();
        } else {
            tree();
            raw();
        }
        const int32_t children = officeText->GetChildCount();
        if (c.readFirst) {
            ASSERT_TRUE(file.ReparseDirty()) << nimbrel::platform::Utf16ToUtf8(file.GetParserErrorText());
            EXPECT_EQ(officeText->GetChildCount(), children);
        }
        ASSERT_TRUE(file.SaveModified()) << nimbrel::platform::Utf16ToUtf8(file.GetParserErrorText());
        EXPECT_TRUE(file.ReadAll() == expected) << "an edit is missing from the saved text";
        EXPECT_EQ(officeText->GetChildCount(), children);
        ExpectTreeStandsForText(file);
        file.Close();
    }
}

// What libxml2 reads of every paragraph and heading that stands in no other, in document
// order: the start tag's attributes (by qualified name) and the content as libxml2 writes it
// back (paragraphs nested in it included).
struct SLibxmlParagraph {
    std::map<std::string, std::string> attributes;
    std::string content;
};
std::vector<SLibxmlParagraph> LibxmlParagraphs(const std::string& text);
// libxml2 reads `text`'s paragraphs as `expected` has them, in order.
void ExpectLibxmlParagraphs(const std::string& text, const std::vector<SLibxmlParagraph>& expected) {
    const std::vector<SLibxmlParagraph> got = LibxmlParagraphs(text);
    ASSERT_EQ(got.size(), expected.size()) << text;
    for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].attributes, expected[k].attributes) << "the attributes of paragraph " << k;
        EXPECT_EQ(got[k].content, expected[k].content) << "the content of paragraph " << k;
    }
}

// Where a tree edit and a raw edit fall in the same bytes (a paragraph's text node changed
// and a byte typed after it in that paragraph, a paragraph typed into and then deleted, a
// raw deletion of whole paragraphs around a changed one, beginning at a paragraph or inside
// one), both cannot be kept: the save writes
// nothing and says why, and so does a read, keeping both edits pending and the tree in
// step. The way out that keeps the tree's edit: the raw edit undone byte for byte (the
// byte taken out again, the deleted bytes put back in one piece), the next save writes the
// tree's edit; libxml2 reads every paragraph as the edits leave it. Bytes put back that
// are not the deleted ones are no undo: the save still refuses, and the way out is then to
// take them out again and put the deleted bytes back. A paragraph appended behind whole
// paragraphs deleted raw meets nothing: both are kept.
TEST(FileRoundTrip, ATreeEditAndARawEditInOneElementAreRefusedUntilTheRawEditIsUndone) {
    ASSERT_TRUE(InitElementRegistry());
    const std::string original = ManyParagraphs(20);
    const std::string kFifth = "<text:p>Paragraph 5 said.</text:p>";
    TempDir dir;
    const std::string path = dir.File("transcript.xml");
    enum class EOrder {
        kTextThenRaw,
        kRawThenDelete,
        kTextThenCutWhole,  // paragraph 5 changed, paragraphs 4 to 6 deleted raw
        kTextThenCutPartly,  // paragraph 5 changed, from paragraph 4's text to paragraph 6's end
        kAppendThenCutWhole  // a paragraph appended, paragraphs 18 to 20 deleted raw: kept
    };
    for (const EOrder order : {EOrder::kTextThenRaw, EOrder::kRawThenDelete, EOrder::kTextThenCutWhole,
                               EOrder::kTextThenCutPartly, EOrder::kAppendThenCutWhole}) {
        SCOPED_TRACE(static_cast<int>(order));
        CXMLFile file;
        COOOfficeDocument* root = OpenDocument(file, path, original);
        ASSERT_NE(root, nullptr);
        ASSERT_TRUE(file.SaveModified());
        std::string expected = file.ReadAll();
        std::vector<SLibxmlParagraph> expectedParagraphs = LibxmlParagraphs(expected);
        ASSERT_EQ(expectedParagraphs.size(), 20u);
        uint32_t at = 0;
        std::string removed;
        const auto raw = [&] {
            at = static_cast<uint32_t>(file.ReadAll().find("Paragraph 5 ") + 11);
            ASSERT_TRUE(file.Insert(at, 1, "x", false));
        };
        // Raw deletion from `from` to the end of paragraph `last`.
        const auto cut = [&](size_t from, int last) {
            const std::string text = file.ReadAll();
            const std::string tail = "Paragraph " + std::to_string(last) + " said.</text:p>";
            const size_t to = text.find(tail) + tail.size();
            at = static_cast<uint32_t>(from);
            removed = text.substr(from, to - from);
            ASSERT_TRUE(file.Delete(at, static_cast<uint32_t>(removed.size()), false));
        };
        const auto changeFifth = [&] {
            SetParagraphText(root, 4, u"Changed");
            expected.replace(expected.find("Paragraph 5 "), 9, "Changed");
            expectedParagraphs[4].content = "Changed 5 said.";
        };
        switch (order) {
            case EOrder::kTextThenRaw:
                changeFifth();
                raw();
                break;
            case EOrder::kRawThenDelete:
                raw();
                ASSERT_TRUE(root->m_officeText->DeleteChildAt(4));
                expected.erase(expected.find(kFifth), kFifth.size());
                expectedParagraphs.erase(expectedParagraphs.begin() + 4);
                break;
            case EOrder::kTextThenCutWhole:
                changeFifth();
                cut(file.ReadAll().find("<text:p>Paragraph 4 "), 6);
                break;
            case EOrder::kTextThenCutPartly:
                changeFifth();
                cut(file.ReadAll().find("4 said.") + 2, 6);
                break;
            case EOrder::kAppendThenCutWhole: {
                CXMLElementBase* officeText = root->m_officeText;
                CXMLInsertOne inserter(u"text:p", &DocumentVocabulary());
                CXMLElementBase* added = nullptr;
                ASSERT_TRUE(officeText->InsertAt(static_cast<uint32_t>(officeText->GetChildCount()), inserter, &added));
                ASSERT_TRUE(added->SetAttribute(u"text:style-name", u"Appended45"));
                expectedParagraphs.push_back({{{"text:style-name", "Appended45"}}, ""});
                expected.clear();  // libxml2's reading only
                cut(file.ReadAll().find("<text:p>Paragraph 18 "), 20);
                break;
            }
        }
        const std::string edited = file.ReadAll();
        const auto expectRefused = [&](const std::string& text) {
            EXPECT_FALSE(file.SaveModified());
            EXPECT_TRUE(file.ReadAll() == text) << "a refused save changed the text";
            EXPECT_EQ(file.GetParserErrorText().rfind(u"Nothing saved: ", 0), 0u);
            EXPECT_NE(file.GetParserErrorText().find(u"meet the raw edits"), std::u16string::npos)
                << nimbrel::platform::Utf16ToUtf8(file.GetParserErrorText());
            EXPECT_FALSE(file.IsOutOfStep());
            for (const bool synchronize : {false, true}) {
                EXPECT_FALSE(synchronize ? file.Synchronize() : file.ReparseDirty());
                EXPECT_EQ(file.GetParserErrorText().rfind(u"Nothing read: ", 0), 0u);
                EXPECT_TRUE(file.ReadAll() == text);
            }
        };
        if (order == EOrder::kAppendThenCutWhole) {
            // The paragraph goes behind the last one left: the edits do not meet, both are
            // kept.
            ASSERT_TRUE(file.SaveModified()) << nimbrel::platform::Utf16ToUtf8(file.GetParserErrorText());
            expectedParagraphs.erase(expectedParagraphs.begin() + 17, expectedParagraphs.begin() + 20);
            removed.clear();
            EXPECT_TRUE(file.ReadAll() == edited.substr(0, edited.find("</office:text>")) +
                                              "<text:p text:style-name=\"Appended45\"/>" +
                                              edited.substr(edited.find("</office:text>")))
                << file.ReadAll();
        } else {
            expectRefused(edited);
        }
        // The way out: the byte taken out again, or the deleted bytes put back.
        if (order == EOrder::kAppendThenCutWhole) {
        } else if (removed.empty()) {
            ASSERT_TRUE(file.Delete(at, 1, false));
        } else {
            // Other bytes of the same length first: no undo.
            std::string other = removed;
            other[other.find("Paragraph")] = 'Q';
            ASSERT_TRUE(file.Insert(at, static_cast<uint32_t>(other.size()), other.data(), false));
            expectRefused(file.ReadAll());
            ASSERT_TRUE(file.Delete(at, static_cast<uint32_t>(other.size()), false));
            ASSERT_TRUE(file.ReadAll() == edited);
            ASSERT_TRUE(file.Insert(at, static_cast<uint32_t>(removed.size()), removed.data(), false));
        }
        ASSERT_TRUE(file.SaveModified()) << nimbrel::platform::Utf16ToUtf8(file.GetParserErrorText());
        if (!expected.empty()) {
            EXPECT_TRUE(file.ReadAll() == expected) << "the tree's edit is not what the save wrote";
        }
        ExpectLibxmlParagraphs(file.ReadAll(), expectedParagraphs);
        ExpectTreeStandsForText(file);
        file.Close();
    }
}

// Tree edits among the children around a raw deletion of whole paragraphs, made between the
// deletion and its exact undo, do not keep the undo from counting: paragraph 5 changed
// through the tree and paragraphs 4 to 6 deleted raw (or from paragraph 4's text on) are
// refused as a meet; then a paragraph is put in where they were or far away, or the one
// before, after or cut by the deletion is deleted through the tree (one deleted and another
// put in, which may reuse its memory), or the section holding the deleted paragraphs goes.
// Once the deleted bytes are back in one piece the save keeps every tree edit: libxml2 reads
// the paragraphs the edits leave, in order, and the tree stands for the saved text.
TEST(FileRoundTrip, TreeEditsAroundARawDeletionAreKeptOnceItIsUndone) {
    ASSERT_TRUE(InitElementRegistry());
    TempDir dir;
    const std::string path = dir.File("transcript.xml");
    enum class EEdit {
        kInsertAtTheGap,
        kAppend,
        kDeleteBefore,
        kDeleteAfter,
        kDeleteFarAway,
        kDeleteBeforeThenAppend,
        kDeleteTheCutOne,  // the deletion begins inside paragraph 4's text
        kDeleteTheSection,  // paragraphs 4 to 6 stand in a section, which goes
        kCopyOverTheSection  // ... which becomes a copy of another (paragraphs 10 and 11)
    };
    for (const EEdit edit : {EEdit::kInsertAtTheGap, EEdit::kAppend, EEdit::kDeleteBefore, EEdit::kDeleteAfter,
                             EEdit::kDeleteFarAway, EEdit::kDeleteBeforeThenAppend, EEdit::kDeleteTheCutOne,
                             EEdit::kDeleteTheSection, EEdit::kCopyOverTheSection}) {
        SCOPED_TRACE(static_cast<int>(edit));
        std::string original = ManyParagraphs(20);
        const bool section = edit == EEdit::kDeleteTheSection || edit == EEdit::kCopyOverTheSection;
        if (section) {
            original.insert(original.find("<text:p>Paragraph 12 "), "</text:section>");
            original.insert(original.find("<text:p>Paragraph 10 "), "<text:section text:name=\"T\">");
            original.insert(original.find("<text:p>Paragraph 7 "), "</text:section>");
            original.insert(original.find("<text:p>Paragraph 4 "), "<text:section text:name=\"S\">");
        }
        CXMLFile file;
        COOOfficeDocument* root = OpenDocument(file, path, original);
        ASSERT_NE(root, nullptr);
        ASSERT_TRUE(file.SaveModified());
        std::vector<SLibxmlParagraph> expected = LibxmlParagraphs(file.ReadAll());
        ASSERT_EQ(expected.size(), 20u);
        CXMLElementBase* officeText = root->m_officeText;
        // Paragraph 5's first word changed through the tree.
        CXMLElementBase* holder = section ? officeText->GetChild(3) : officeText;
        auto* fifth = dynamic_cast<COOTextP*>(holder->GetChild(section ? 1 : 4));
        ASSERT_NE(fifth, nullptr);
        ASSERT_TRUE(fifth->OpenParagraph());
        ASSERT_TRUE(fifth->GetChild(0)->SetText(u"Changed"));
        ASSERT_TRUE(fifth->ReleaseParagraph());
        expected[4].content = "Changed 5 said.";
        // The raw deletion, to paragraph 6's end.
        const std::string before = file.ReadAll();
        const size_t from =
            edit == EEdit::kDeleteTheCutOne ? before.find("4 said.") + 2 : before.find("<text:p>Paragraph 4 ");
        const std::string tail = "Paragraph 6 said.</text:p>";
        const std::string removed = before.substr(from, before.find(tail) + tail.size() - from);
        const uint32_t at = static_cast<uint32_t>(from);
        ASSERT_TRUE(file.Delete(at, static_cast<uint32_t>(removed.size()), false));
        EXPECT_FALSE(file.SaveModified());
        EXPECT_NE(file.GetParserErrorText().find(u"meet the raw edits"), std::u16string::npos)
            << nimbrel::platform::Utf16ToUtf8(file.GetParserErrorText());
        // The tree edit among the children (the deleted paragraphs are out of the tree).
        const auto insert = [&](uint32_t index, const char16_t* style) {
            CXMLInsertOne inserter(u"text:p", &DocumentVocabulary());
            CXMLElementBase* added = nullptr;
            ASSERT_TRUE(officeText->InsertAt(index, inserter, &added));
            ASSERT_TRUE(added->SetAttribute(u"text:style-name", style));
        };
        const auto paragraphIndex = [&](const char* word) -> uint32_t {
            for (int32_t i = 0; i < officeText->GetChildCount(); ++i) {
                uint32_t end = 0;
                const uint32_t start = officeText->GetChild(static_cast<uint32_t>(i))->GetRange(&end);
                if (file.ReadAll().substr(start, end - start).find(word) != std::string::npos)
                    return static_cast<uint32_t>(i);
            }
            ADD_FAILURE() << word;
            return 0;
        };
        const SLibxmlParagraph kInserted{{{"text:style-name", "Inserted46"}}, ""};
        switch (edit) {
            case EEdit::kInsertAtTheGap:
                insert(3, u"Inserted46");
                expected.insert(expected.begin() + 6, kInserted);
                break;
            case EEdit::kAppend:
                insert(static_cast<uint32_t>(officeText->GetChildCount()), u"Inserted46");
                expected.push_back(kInserted);
                break;
            case EEdit::kDeleteBefore:
            case EEdit::kDeleteBeforeThenAppend:
                ASSERT_TRUE(officeText->DeleteChildAt(paragraphIndex("Paragraph 3 ")));
                expected.erase(expected.begin() + 2);
                if (edit == EEdit::kDeleteBeforeThenAppend) {
                    insert(static_cast<uint32_t>(officeText->GetChildCount()), u"Inserted46");
                    expected.push_back(kInserted);
                }
                break;
            case EEdit::kDeleteAfter:
                ASSERT_TRUE(officeText->DeleteChildAt(paragraphIndex("Paragraph 7 ")));
                expected.erase(expected.begin() + 6);
                break;
            case EEdit::kDeleteFarAway:
                ASSERT_TRUE(officeText->DeleteChildAt(paragraphIndex("Paragraph 15 ")));
                expected.erase(expected.begin() + 14);
                break;
            case EEdit::kDeleteTheCutOne:
                ASSERT_TRUE(officeText->DeleteChildAt(paragraphIndex("Paragraph 4")));
                expected.erase(expected.begin() + 3);
                break;
            case EEdit::kDeleteTheSection:
                ASSERT_TRUE(officeText->DeleteChildAt(3));
                expected.erase(expected.begin() + 3, expected.begin() + 6);
                break;
            case EEdit::kCopyOverTheSection:
                // (The second section stands behind paragraphs 7 to 9.)
                ASSERT_TRUE(officeText->GetChild(3)->CopyFrom(officeText->GetChild(7)));
                expected.erase(expected.begin() + 3, expected.begin() + 6);
                {
                    const std::vector<SLibxmlParagraph> copied(expected.begin() + 6, expected.begin() + 8);
                    expected.insert(expected.begin() + 3, copied.begin(), copied.end());
                }
                break;
        }
        if (HasFailure()) return;
        // The exact undo: the deleted bytes back in one piece.
        ASSERT_TRUE(file.Insert(at, static_cast<uint32_t>(removed.size()), removed.data(), false));
        ASSERT_TRUE(file.SaveModified()) << nimbrel::platform::Utf16ToUtf8(file.GetParserErrorText());
        ExpectLibxmlParagraphs(file.ReadAll(), expected);
        ExpectTreeStandsForText(file);
        file.Close();
    }
}

// Only the raw edits that meet a tree edit need undoing: paragraph 3's first word changed
// through the tree, a byte typed raw into paragraph 3 (they meet: refused) and one into
// paragraph 1, before or after it; or an attribute set on paragraph 3 after the byte was
// typed into it (the typing marked it without its content). Undoing the byte in paragraph 3
// alone, whether it was typed last or not, lets the save keep the other two edits, and
// paragraph 3 its content; with paragraph 1's byte undone too, nothing of it remains.
TEST(FileRoundTrip, OnlyTheRawEditsThatMeetATreeEditNeedUndoing) {
    ASSERT_TRUE(InitElementRegistry());
    TempDir dir;
    const std::string path = dir.File("transcript.xml");
    struct SCase {
        bool firstParagraphFirst;  // paragraph 1's byte typed before paragraph 3's
        bool attribute;  // the tree edit: an attribute set on paragraph 3 after the typing
        bool undoFirstToo;  // paragraph 1's byte taken out again as well
    };
    const SCase cases[] = {{true, false, false}, {false, false, false}, {true, false, true}, {false, false, true},
                           {true, true, false},  {false, true, false},  {false, true, true}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.firstParagraphFirst << c.attribute << c.undoFirstToo);
        CXMLFile file;
        COOOfficeDocument* root = OpenDocument(file, path, ManyParagraphs(20));
        ASSERT_NE(root, nullptr);
        ASSERT_TRUE(file.SaveModified());
        std::string expected = file.ReadAll();
        if (!c.attribute) {
            SetParagraphText(root, 2, u"Changed");
            expected.replace(expected.find("Paragraph 3 "), 9, "Changed");
        }
        const auto typeInto = [&](int paragraph) {
            const std::string word = "Paragraph " + std::to_string(paragraph) + " ";
            const uint32_t at = static_cast<uint32_t>(file.ReadAll().find(word) + 4);
            EXPECT_TRUE(file.Insert(at, 1, "#", false));
            return at;
        };
        uint32_t first = 0, third = 0;
        if (c.firstParagraphFirst) {
            first = typeInto(1);
            third = typeInto(3);
        } else {
            third = typeInto(3);
            first = typeInto(1);
            ++third;  // (paragraph 1's byte stands before it)
        }
        if (c.attribute) {
            // (The paragraph, marked by the typing, holds none of its content.)
            ASSERT_TRUE(root->m_officeText->GetChild(2)->SetAttribute(u"text:style-name", u"Set"));
            expected.replace(expected.find("<text:p>Paragraph 3 "), 8, "<text:p text:style-name=\"Set\">");
        }
        EXPECT_FALSE(file.SaveModified());
        EXPECT_NE(file.GetParserErrorText().find(u"meet the raw edits"), std::u16string::npos)
            << nimbrel::platform::Utf16ToUtf8(file.GetParserErrorText());
        ASSERT_EQ(file.ReadAll().substr(third, 1), "#");
        ASSERT_TRUE(file.Delete(third, 1, false));
        if (c.undoFirstToo) {
            ASSERT_EQ(file.ReadAll().substr(first, 1), "#");
            ASSERT_TRUE(file.Delete(first, 1, false));
        } else {
            expected.replace(expected.find("Paragraph 1 ") + 4, 0, "#");
        }
        ASSERT_TRUE(file.SaveModified()) << nimbrel::platform::Utf16ToUtf8(file.GetParserErrorText());
        EXPECT_TRUE(file.ReadAll() == expected) << file.ReadAll();
        ExpectTreeStandsForText(file);
        file.Close();
    }
}

// A skeleton element the document class adds at a read, when the text lacks it, is given up
// by a later read that finds it in the text again: one element in the tree, and the save
// writes nothing more.
TEST(FileRoundTrip, ASkeletonElementReadAgainIsNotAddedTwice) {
    ASSERT_TRUE(InitElementRegistry());
    for (const char* name : {"office:settings", "office:scripts"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string path = dir.File("new.xml");
        CXMLFile file;
        ASSERT_TRUE(file.Init(&DocumentVocabulary()));
        ASSERT_TRUE(file.Open(U16(path), u"office:document"));
        ASSERT_TRUE(file.SaveModified());
        const std::string written = file.ReadAll();
        const size_t at = written.find(std::string("<") + name + "/>");
        ASSERT_NE(at, std::string::npos) << written;
        const uint32_t e = static_cast<uint32_t>(at + 6);  // the last letter of "office"
        ASSERT_TRUE(file.Delete(e, 1, false));
        ASSERT_TRUE(file.Insert(e, 1, "a", false));
        ASSERT_TRUE(file.Synchronize()) << nimbrel::platform::Utf16ToUtf8(file.GetParserErrorText());
        ASSERT_TRUE(file.Delete(e, 1, false));
        ASSERT_TRUE(file.Insert(e, 1, "e", false));
        ASSERT_TRUE(file.Synchronize()) << nimbrel::platform::Utf16ToUtf8(file.GetParserErrorText());
        ASSERT_TRUE(file.ReadAll() == written);
        int32_t cursor = -1, found = 0;
        while (file.GetRoot()->FindChildByName(U16(name), &cursor)) ++found;
        EXPECT_EQ(found, 1);
        ASSERT_TRUE(file.SaveModified());
        EXPECT_EQ(file.ReadAll().size(), written.size());
        EXPECT_TRUE(file.ReadAll() == written);
        ExpectTreeStandsForText(file);
        file.Close();
    }
}

// ---- closed paragraphs changed through the tree ----

// Paragraphs and a heading with content of every kind, one in a page header; all closed
// after the load.
constexpr const char* kClosedParagraphs =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n"
    "<office:document office:version=\"1.0\" xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:vtx=\"urn:vellory:names:tc:opendocument:xmlns:vtx:draft\">"
    "<office:meta><vtx:uuid>0f8fad5b-d9cb-469f-a165-70867728950e</vtx:uuid></office:meta>"
    "<office:settings/><office:font-face-decls/><office:styles/><office:automatic-styles/>"
    "<office:master-styles><style:master-page style:name=\"Standard\"><style:header>"
    "<text:p text:style-name=\"Header\">Head <text:span>line</text:span></text:p>"
    "</style:header></style:master-page></office:master-styles>"
    "<office:body><office:text>"
    "<text:p text:id=\"p1\">Good<text:s text:c=\"3\"/>morning<vtx:steno "
    "vtx:ts=\"01:02:03.04\">MORNING</vtx:steno></text:p>"
    "<vtx:page-hint/>"
    "<text:p text:style-name=\"Body\">Page <text:span text:style-name=\"T1\">two</text:span> &amp; more</text:p>"
    "<text:h text:outline-level=\"1\">Heading</text:h>"
    "</office:text></office:body><office:scripts/>"
    "</office:document>";


std::string QualifiedName(const xmlNs* ns, const xmlChar* name) {
    std::string q = ns && ns->prefix ? std::string(reinterpret_cast<const char*>(ns->prefix)) + ":" : "";
    return q + reinterpret_cast<const char*>(name);
}

// The attributes of element `n` by qualified name, and its content as libxml2 writes it back.
void ReadLibxmlElement(xmlNode* n, std::map<std::string, std::string>& attributes, std::string& content) {
    for (xmlAttr* a = n->properties; a; a = a->next) {
        xmlChar* v = xmlNodeListGetString(n->doc, a->children, 1);
        attributes[QualifiedName(a->ns, a->name)] = v ? reinterpret_cast<const char*>(v) : "";
        xmlFree(v);
    }
    xmlBuffer* buffer = xmlBufferCreate();
    for (xmlNode* c = n->children; c; c = c->next) xmlNodeDump(buffer, n->doc, c, 0, 0);
    content = reinterpret_cast<const char*>(xmlBufferContent(buffer));
    xmlBufferFree(buffer);
}

// libxml2's reading of `text` (free it with xmlFreeDoc), or null when it refuses the text.
xmlDoc* LibxmlRead(const std::string& text) {
    return xmlReadMemory(text.data(), static_cast<int>(text.size()), "doc.xml", nullptr,
                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

void CollectParagraphs(xmlNode* node, std::vector<SLibxmlParagraph>& out) {
    for (xmlNode* n = node; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        const std::string name = QualifiedName(n->ns, n->name);
        if (name != "text:p" && name != "text:h") {
            CollectParagraphs(n->children, out);
            continue;
        }
        SLibxmlParagraph p;
        ReadLibxmlElement(n, p.attributes, p.content);
        out.push_back(p);
    }
}

// Empty when libxml2 refuses the text (the test then fails on the count).
std::vector<SLibxmlParagraph> LibxmlParagraphs(const std::string& text) {
    std::vector<SLibxmlParagraph> out;
    xmlDoc* doc = LibxmlRead(text);
    if (!doc) return out;
    CollectParagraphs(xmlDocGetRootElement(doc), out);
    xmlFreeDoc(doc);
    return out;
}

// The first paragraph of a LibreOffice document whose content begins with a letter: the
// place of that letter.
size_t FirstParagraphText(const std::string& text) {
    for (size_t at = text.find("<text:p"); at != std::string::npos; at = text.find("<text:p", at + 1)) {
        const size_t close = text.find('>', at);
        if (close == std::string::npos) break;
        if (text[close - 1] != '/' && std::isalpha(static_cast<unsigned char>(text[close + 1]))) return close + 1;
    }
    return std::string::npos;
}

// A pair of edits in different elements is kept, in the suite's LibreOffice documents (all
// of them written with white space between elements, and completed by the document class
// when they are opened): a paragraph appended to office:text through the tree, as the
// transcript writer appends one, and a byte typed raw into the first paragraph, in either
// order, before the document's first save and after it. libxml2 reads the saved text: the
// new paragraph is office:text's last, every other paragraph's text is as it was, the
// first paragraph's with the typed byte.
TEST(FileRoundTrip, APairOfEditsInDifferentElementsIsKept) {
    ASSERT_TRUE(InitElementRegistry());
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(NIMBREL_TEST_DATA) / "fodt"))
        if (entry.path().extension() == ".fodt") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 9u);
    for (const std::filesystem::path& source : files) {
        const std::string original = ReadFile(source.string());
        for (const bool saveFirst : {false, true}) {
            for (const bool rawFirst : {false, true}) {
                SCOPED_TRACE(testing::Message() << source.filename() << (saveFirst ? ", after a first save" : "")
                                                << (rawFirst ? ", raw byte first" : ", tree edit first"));
                TempDir dir;
                CXMLFile file;
                COOOfficeDocument* root = OpenDocument(file, dir.File("doc.fodt"), original);
                ASSERT_NE(root, nullptr);
                if (saveFirst) {
                    ASSERT_TRUE(file.SaveModified());
                }
                const std::vector<SLibxmlParagraph> before = LibxmlParagraphs(file.ReadAll());
                const auto raw = [&] {
                    const size_t at = FirstParagraphText(file.ReadAll());
                    ASSERT_NE(at, std::string::npos);
                    ASSERT_TRUE(file.Insert(static_cast<uint32_t>(at), 1, "Q", false));
                };
                const auto tree = [&] {
                    CXMLElementBase* officeText = root->m_officeText;
                    CXMLInsertOne inserter(u"text:p", &DocumentVocabulary());
                    CXMLElementBase* added = nullptr;
                    ASSERT_TRUE(
                        officeText->InsertAt(static_cast<uint32_t>(officeText->GetChildCount()), inserter, &added));
                    ASSERT_TRUE(added->SetAttribute(u"text:style-name", u"Appended45"));
                };
                if (rawFirst) {
                    raw();
                    tree();
                } else {
                    tree();
                    raw();
                }
                ASSERT_TRUE(file.SaveModified()) << nimbrel::platform::Utf16ToUtf8(file.GetParserErrorText());
                const std::string saved = file.ReadAll();
                const std::vector<SLibxmlParagraph> after = LibxmlParagraphs(saved);
                ASSERT_EQ(after.size(), before.size() + 1) << "libxml2 does not find the appended paragraph";
                // The typed byte in the first paragraph with text, nothing else changed.
                size_t typed = 0;
                for (size_t k = 0; k < before.size(); ++k) {
                    if (after[k].content == before[k].content) continue;
                    ++typed;
                    EXPECT_EQ(after[k].content.size(), before[k].content.size() + 1);
                    EXPECT_NE(after[k].content.find('Q'), std::string::npos);
                }
                EXPECT_EQ(typed, 1u) << "the typed byte is not in one paragraph's text";
                EXPECT_NE(saved.find("<text:p text:style-name=\"Appended45\"/></office:text>"), std::string::npos)
                    << "the appended paragraph is not office:text's last";
                ExpectTreeStandsForText(file);
                file.Close();
            }
        }
    }
}

// A save that cannot keep its edits writes nothing: a text node of paragraph 2 set through
// the tree to "TREE--EDIT", "<!--" typed raw into paragraph 1 and "-->" into paragraph 3 (the
// tree's edit would then stand inside a comment, where "--" is refused), in either order.
// The save and the reads answer false and leave the text byte for byte as it was; with the
// typing undone, last first, the save writes the tree's edit, which libxml2 reads back.
TEST(FileRoundTrip, AFalseSaveLeavesTheTextAsItWas) {
    ASSERT_TRUE(InitElementRegistry());
    const std::string original = ManyParagraphs(4);
    for (const bool treeFirst : {true, false}) {
        SCOPED_TRACE(treeFirst ? "tree edit first" : "raw edits first");
        TempDir dir;
        CXMLFile file;
        COOOfficeDocument* root = OpenDocument(file, dir.File("transcript.xml"), original);
        ASSERT_NE(root, nullptr);
        ASSERT_TRUE(file.SaveModified());
        std::vector<std::pair<uint32_t, uint32_t>> typed;  // place, length
        const auto type = [&](const char* in, const char* bytes) {
            const uint32_t at = static_cast<uint32_t>(file.ReadAll().find(in) + std::strlen(in));
            ASSERT_TRUE(file.Insert(at, static_cast<uint32_t>(std::strlen(bytes)), bytes, false));
            typed.emplace_back(at, static_cast<uint32_t>(std::strlen(bytes)));
        };
        if (treeFirst) SetParagraphText(root, 1, u"TREE--EDIT");
        type("Paragraph 1 ", "<!--");
        type("Paragraph 3 ", "-->");
        if (!treeFirst) SetParagraphText(root, 1, u"TREE--EDIT");
        const std::string edited = file.ReadAll();
        EXPECT_FALSE(file.SaveModified());
        EXPECT_TRUE(file.ReadAll() == edited) << "a false save changed the text";
        EXPECT_EQ(file.GetParserErrorText().rfind(u"Nothing saved: ", 0), 0u);
        EXPECT_FALSE(file.ReparseDirty());
        EXPECT_FALSE(file.Synchronize());
        EXPECT_TRUE(file.ReadAll() == edited) << "a false read changed the text";
        EXPECT_FALSE(file.IsOutOfStep());
        for (auto it = typed.rbegin(); it != typed.rend(); ++it) ASSERT_TRUE(file.Delete(it->first, it->second, false));
        ASSERT_TRUE(file.SaveModified()) << nimbrel::platform::Utf16ToUtf8(file.GetParserErrorText());
        const std::vector<SLibxmlParagraph> paragraphs = LibxmlParagraphs(file.ReadAll());
        ASSERT_EQ(paragraphs.size(), 4u);
        EXPECT_EQ(paragraphs[0].content, "Paragraph 1 said.");
        EXPECT_EQ(paragraphs[1].content, "TREE--EDIT 2 said.");
        EXPECT_EQ(paragraphs[2].content, "Paragraph 3 said.");
        ExpectTreeStandsForText(file);
        file.Close();
    }
}

// The text of an attribute, empty when it is absent.
std::u16string AttributeValue(CXMLElementBase* e, const char16_t* name) {
    const char16_t* value = nullptr;
    return e->GetAttribute(name, &value) && value ? std::u16string(value) : std::u16string();
}

// The text of every text node and text-only element a tree cursor passes, walking the
// whole element forward (it opens each paragraph it enters and releases it on leaving).
std::u16string WalkText(CXMLElementBase* element) {
    std::u16string text;
    CODFTreeLocation cursor(element);
    while (cursor.StepForward(true)) {
        CXMLElementBase* e = cursor.m_element[cursor.m_depth];
        if (e && e->GetTextLength() > 0) text.append(e->GetText(), static_cast<size_t>(e->GetTextLength()));
    }
    return text;
}

// A closed paragraph (or heading) of a loaded document changed through the tree without
// being opened first, in each way the tree allows: an attribute set (by name, by a typed
// setter, text:id), changed or removed; a sibling put before or after it; it deleted; a tree
// cursor walking through it; a child inserted into it, which is refused. Alone, and with a
// raw edit unread in another paragraph or inside the changed one. A true save keeps the
// paragraph's content (libxml2 reads every paragraph's content back as it was) and writes
// exactly the change; the saved text loads into the tree the save left; where the tree's
// change and a raw edit meet, the save writes nothing and says why.
TEST(FileRoundTrip, ClosedParagraphsChangedThroughTheTreeKeepTheirContent) {
    ASSERT_TRUE(InitElementRegistry());
    const std::string original = kClosedParagraphs;
    enum class EChange {
        kSetStyle,  // text:style-name through SetAttribute
        kTypedStyle,  // the typed setter
        kSetOther,  // an attribute no class knows, through SetAttribute, then SetModified
        kSetId,  // text:id (registered with the container)
        kRemoveStyle,  // RemoveAttribute, then SetModified
        kHeadingLevel,  // a heading's own typed attribute
        kSiblingBefore,
        kSiblingAfter,
        kDelete,
        kCursor,  // a tree cursor walks the whole body
        kStyleThenCursor,  // an attribute set, then a cursor walks through the paragraph
        kInsertChild,  // refused: the paragraph is not open
    };
    enum class ERaw {
        kNone,
        kElsewhereBefore,  // a character typed into the first paragraph's text, before the change
        kElsewhereAfter,
        // Into the changed paragraph's text, which is then held without its content: the two
        // meet, and the save refuses until the byte is undone.
        kInsideBefore,
        kInsideAfter,  // into the changed paragraph's text: its start tag is written alone
    };
    // Which paragraph, in document order: 0 the header's, 1 the first body paragraph, 2 the
    // one with the span, 3 the heading.
    struct SCase {
        const char* what;
        EChange change;
        int target;
        ERaw raw;
        std::vector<std::pair<const char*, const char*>> replace;  // in the loaded text, in order
    };
    const char* const kP2 = "<text:p text:style-name=\"Body\">";
    const char* const kH = "<text:h text:outline-level=\"1\">";
    const SCase cases[] = {
        {"style set on a paragraph without one",
         EChange::kSetStyle,
         1,
         ERaw::kNone,
         {{"<text:p text:id=\"p1\">", "<text:p text:id=\"p1\" text:style-name=\"P9\">"}}},
        {"style changed", EChange::kSetStyle, 2, ERaw::kNone, {{kP2, "<text:p text:style-name=\"P9\">"}}},
        {"style changed by the typed setter",
         EChange::kTypedStyle,
         2,
         ERaw::kNone,
         {{kP2, "<text:p text:style-name=\"P9\">"}}},
        {"style changed in the page header",
         EChange::kSetStyle,
         0,
         ERaw::kNone,
         {{"<text:p text:style-name=\"Header\">", "<text:p text:style-name=\"P9\">"}}},
        {"an unknown attribute set",
         EChange::kSetOther,
         2,
         ERaw::kNone,
         {{kP2, "<text:p test:x=\"1\" text:style-name=\"Body\">"}}},
        {"text:id set", EChange::kSetId, 2, ERaw::kNone, {{kP2, "<text:p text:id=\"p9\" text:style-name=\"Body\">"}}},
        {"style removed", EChange::kRemoveStyle, 2, ERaw::kNone, {{kP2, "<text:p>"}}},
        {"heading style set",
         EChange::kSetStyle,
         3,
         ERaw::kNone,
         {{kH, "<text:h text:outline-level=\"1\" text:style-name=\"P9\">"}}},
        {"heading level changed", EChange::kHeadingLevel, 3, ERaw::kNone, {{kH, "<text:h text:outline-level=\"2\">"}}},
        {"a paragraph put before it",
         EChange::kSiblingBefore,
         2,
         ERaw::kNone,
         {{kP2, "<text:p/><text:p text:style-name=\"Body\">"}}},
        {"a paragraph put after it",
         EChange::kSiblingAfter,
         2,
         ERaw::kNone,
         {{"</text:p><text:h", "</text:p><text:p/><text:h"}}},
        {"it deleted",
         EChange::kDelete,
         2,
         ERaw::kNone,
         {{"<text:p text:style-name=\"Body\">Page <text:span text:style-name=\"T1\">two</text:span> &amp; "
           "more</text:p>",
           ""}}},
        {"a cursor walks through it", EChange::kCursor, 2, ERaw::kNone, {}},
        {"style set, then a cursor walks through it",
         EChange::kStyleThenCursor,
         2,
         ERaw::kNone,
         {{kP2, "<text:p text:style-name=\"P9\">"}}},
        {"a child inserted without opening it", EChange::kInsertChild, 2, ERaw::kNone, {}},
        {"a raw edit in another paragraph, then a style",
         EChange::kSetStyle,
         2,
         ERaw::kElsewhereBefore,
         {{"morning", "morxning"}, {kP2, "<text:p text:style-name=\"P9\">"}}},
        {"a style, then a raw edit in another paragraph",
         EChange::kSetStyle,
         2,
         ERaw::kElsewhereAfter,
         {{"morning", "morxning"}, {kP2, "<text:p text:style-name=\"P9\">"}}},
        {"a style removed, then a raw edit in another paragraph",
         EChange::kRemoveStyle,
         2,
         ERaw::kElsewhereAfter,
         {{"morning", "morxning"}, {kP2, "<text:p>"}}},
        {"a raw edit in another paragraph, then a heading's level",
         EChange::kHeadingLevel,
         3,
         ERaw::kElsewhereBefore,
         {{"morning", "morxning"}, {kH, "<text:h text:outline-level=\"2\">"}}},
        {"a raw edit in the paragraph, then a style",
         EChange::kSetStyle,
         2,
         ERaw::kInsideBefore,
         {{kP2, "<text:p text:style-name=\"P9\">"}}},
        {"a style, then a raw edit in the paragraph",
         EChange::kSetStyle,
         2,
         ERaw::kInsideAfter,
         {{kP2, "<text:p text:style-name=\"P9\">"}, {"Page", "Pagxe"}}},
    };
    const std::vector<SLibxmlParagraph> before = LibxmlParagraphs(original);
    ASSERT_EQ(before.size(), 4u);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.File("transcript.xml");
        CXMLFile file;
        COOOfficeDocument* root = OpenDocument(file, path, original);
        ASSERT_NE(root, nullptr);
        std::vector<COOTextP*> paragraphs;
        paragraphs.push_back(dynamic_cast<COOTextP*>(
            root->m_masterStyles->GetChild(0)->GetChild(0)->GetChild(0)));  // master page, header, paragraph
        for (const uint32_t i : {0u, 2u, 3u})
            paragraphs.push_back(dynamic_cast<COOTextP*>(root->m_officeText->GetChild(i)));
        for (COOTextP* p : paragraphs) {
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(p->GetReferenceCount(), 0);
            ASSERT_EQ(p->GetChildCount(), 0);
        }
        COOTextP* p = paragraphs[static_cast<size_t>(c.target)];
        uint32_t typed = 0;
        const auto raw = [&](const char* needle) {
            typed = static_cast<uint32_t>(file.ReadAll().find(needle) + 3);
            ASSERT_TRUE(file.Insert(typed, 1, "x", false));
        };
        if (c.raw == ERaw::kElsewhereBefore) raw("morning");
        if (c.raw == ERaw::kInsideBefore) raw("Page");
        CXMLElementBase* officeText = root->m_officeText;
        switch (c.change) {
            case EChange::kSetStyle:
            case EChange::kStyleThenCursor: ASSERT_TRUE(p->SetAttribute(u"text:style-name", u"P9")); break;
            case EChange::kTypedStyle: ASSERT_TRUE(p->SetTextStyleName(u"P9")); break;
            case EChange::kSetOther:
                ASSERT_TRUE(p->SetAttribute(u"test:x", u"1"));
                p->SetModified();
                break;
            case EChange::kSetId:
                ASSERT_TRUE(p->SetAttribute(u"text:id", u"p9"));
                EXPECT_EQ(p->GetParagraphContainer()->FindTextId(u"p9"), p);
                break;
            case EChange::kRemoveStyle:
                ASSERT_TRUE(p->RemoveAttribute(u"text:style-name"));
                p->SetModified();
                break;
            case EChange::kHeadingLevel: {
                auto* h = dynamic_cast<COOTextH*>(p);
                ASSERT_NE(h, nullptr);
                ASSERT_TRUE(h->SetAttribute(u"text:outline-level", u"2"));
                EXPECT_EQ(h->m_outlineLevel, 2);
                break;
            }
            case EChange::kSiblingBefore:
            case EChange::kSiblingAfter: {
                CXMLInsertOne inserter(u"text:p", &DocumentVocabulary());
                const bool before = c.change == EChange::kSiblingBefore;
                ASSERT_TRUE(before ? officeText->InsertBefore(p, inserter) : officeText->InsertAfter(p, inserter));
                EXPECT_FALSE(p->IsDirty());
                break;
            }
            case EChange::kDelete: ASSERT_TRUE(officeText->DeleteChild(p)); break;
            case EChange::kCursor: break;
            case EChange::kInsertChild: {
                CXMLInsertTextElement inserter(CXMLTextHolder::kName, RUNTIME_CLASS(CXMLTextHolder), 2, u"new", 3);
                EXPECT_FALSE(p->InsertAt(0, inserter));
                EXPECT_EQ(p->GetChildCount(), 0);
                EXPECT_EQ(p->GetReferenceCount(), 0);
                EXPECT_FALSE(p->IsDirty());
                break;
            }
        }
        if (c.change == EChange::kCursor || c.change == EChange::kStyleThenCursor) {
            // The cursor finds every paragraph's content, the changed one's too.
            EXPECT_EQ(WalkText(officeText), u"GoodmorningMORNINGPage two & moreHeading");
        }
        if (c.raw == ERaw::kElsewhereAfter) raw("morning");
        if (c.raw == ERaw::kInsideAfter) raw("Page");

        if (c.raw == ERaw::kInsideBefore) {
            const std::string edited = file.ReadAll();
            EXPECT_FALSE(file.SaveModified());
            EXPECT_NE(file.GetParserErrorText().find(u"meet the raw edits"), std::u16string::npos);
            EXPECT_TRUE(file.ReadAll() == edited) << "a refused save changed the text";
            // The way out: the byte taken out again.
            ASSERT_TRUE(file.Delete(typed, 1, false));
        }
        ASSERT_TRUE(file.SaveModified()) << nimbrel::platform::Utf16ToUtf8(file.GetParserErrorText());
        std::string expected = original;
        for (const auto& [from, to] : c.replace) {
            const size_t at = expected.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            expected.replace(at, std::strlen(from), to);
        }
        EXPECT_TRUE(file.ReadAll() == expected) << file.ReadAll();
        for (COOTextP* q : paragraphs) {
            if (c.change == EChange::kDelete && q == p) continue;
            EXPECT_FALSE(q->IsPinned());
            EXPECT_EQ(q->GetChildCount(), 0);
        }
        ExpectTreeStandsForText(file);
        file.Close();
        const std::string saved = ReadFile(path);
        EXPECT_TRUE(saved == expected);

        // libxml2 reads every paragraph's content as it was (an inserted one empty, a deleted
        // one gone) and the changed paragraph's start tag as the change made it.
        std::vector<SLibxmlParagraph> want = before;
        const auto target = want.begin() + c.target;
        if (c.change == EChange::kSiblingBefore) want.insert(target, SLibxmlParagraph{});
        if (c.change == EChange::kSiblingAfter) want.insert(target + 1, SLibxmlParagraph{});
        if (c.change == EChange::kDelete) want.erase(target);
        if (c.raw == ERaw::kElsewhereBefore || c.raw == ERaw::kElsewhereAfter)
            want[1].content.replace(want[1].content.find("morning"), 7, "morxning");
        if (c.raw == ERaw::kInsideAfter) want[2].content.replace(want[2].content.find("Page"), 4, "Pagxe");
        const std::vector<SLibxmlParagraph> got = LibxmlParagraphs(saved);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].content, want[i].content);
            if (static_cast<int>(i) != c.target) {
                EXPECT_EQ(got[i].attributes, want[i].attributes);
            }
        }
        const std::vector<SLibxmlParagraph> fromExpected = LibxmlParagraphs(expected);
        ASSERT_EQ(fromExpected.size(), got.size());
        EXPECT_EQ(got[static_cast<size_t>(c.target)].attributes,
                  fromExpected[static_cast<size_t>(c.target)].attributes);
    }
}

// A closed paragraph whose content cannot be read when a change through the tree needs it:
// a change that can be refused is (nothing changes), and one a typed setter makes anyway
// leaves the paragraph unwritable, so the save answers false and its bytes stay.
TEST(FileRoundTrip, AClosedParagraphWhoseContentCannotBeReadIsNeverWrittenEmpty) {
    ASSERT_TRUE(InitElementRegistry());
    TempDir dir;
    const std::string path = dir.File("transcript.xml");
    WriteFile(path, kClosedParagraphs);
    CXMLFile file;
    COOTextP* p = OpenParagraphOf(file, path, 2);
    ASSERT_NE(p, nullptr);
    const ParagraphReparseFunction previous = SetParagraphReparseHook([](COOTextP&) { return false; });
    EXPECT_FALSE(p->SetAttribute(u"text:style-name", u"P9"));
    EXPECT_FALSE(p->RemoveAttribute(u"text:style-name"));
    EXPECT_EQ(AttributeValue(p, u"text:style-name"), u"Body");
    EXPECT_FALSE(p->IsDirty());
    EXPECT_EQ(p->GetReferenceCount(), 0);
    ASSERT_TRUE(p->SetTextStyleName(u"P9"));
    SetParagraphReparseHook(previous);
    EXPECT_TRUE(p->IsOpenFailed());
    EXPECT_FALSE(file.SaveModified());
    EXPECT_TRUE(file.ReadAll() == kClosedParagraphs);
    file.Close();
    EXPECT_TRUE(ReadFile(path) == kClosedParagraphs);
}

// ---- randomised: closed paragraphs changed through the tree among raw edits ----

// The paragraphs and headings of the tree that stand in no other paragraph, in document
// order (a closed one holds none of those nested in it).
std::vector<COOTextP*> TopParagraphs(CXMLElementBase* root) {
    std::vector<COOTextP*> out;
    std::vector<CXMLElementBase*> stack{root};
    while (!stack.empty()) {
        CXMLElementBase* e = stack.back();
        stack.pop_back();
        if (auto* p = dynamic_cast<COOTextP*>(e)) {
            out.push_back(p);
            continue;
        }
        for (int32_t i = e->GetChildCount(); i-- > 0;) stack.push_back(e->GetChild(static_cast<uint32_t>(i)));
    }
    return out;
}

// A place inside the element [start, end) of `text` where a typed character lands in its
// character data: not in a tag or a reference, not inside a UTF-8 sequence, not before the
// element's own '<'. kNoPosition when there is none.
uint32_t PlaceInCharacterData(const std::string& text, uint32_t start, uint32_t end, std::mt19937& rng) {
    std::vector<uint32_t> places;
    bool tag = false, reference = false;
    for (uint32_t q = start; q < end && q < text.size(); ++q) {
        const auto c = static_cast<unsigned char>(text[q]);
        if (q > start && !tag && !reference && (c & 0xC0) != 0x80) places.push_back(q);
        if (tag) {
            tag = c != '>';
        } else if (reference) {
            reference = c != ';';
        } else {
            tag = c == '<';
            reference = c == '&';
        }
    }
    return places.empty() ? CXMLElementBase::kNoPosition : places[rng() % places.size()];
}

// Random sequences in the suite's documents, loaded as the program loads them (every
// paragraph closed): attributes of closed paragraphs and headings changed through the tree
// (a typed setter, a name no class knows, a removal, a heading's level), characters typed
// raw into paragraphs, tree cursors walking through paragraphs, reads and saves. A true save
// writes, as libxml2 reads it, every paragraph's content as the text held it before the save
// and every attribute as the tree's changes left it; a save or a read is refused (nothing
// written, and it says why) exactly when one paragraph was changed both ways; a cursor finds
// in a paragraph what it finds there in a fresh load of the same text.
TEST(ReparseDifferential, ClosedParagraphsChangedThroughTheTreeKeepTheirContent) {
    ASSERT_TRUE(InitElementRegistry());
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(NIMBREL_TEST_DATA) / "fodt"))
        if (entry.path().extension() == ".fodt") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 2u);
    int changedSaves = 0, bothKept = 0, walks = 0, rawEdits = 0, refusals = 0;
    for (const std::filesystem::path& source : files) {
        const std::string original = ReadFile(source.string());
        for (uint32_t seed = 1; seed <= 5; ++seed) {
            std::mt19937 rng(seed * 7919u + static_cast<uint32_t>(original.size()));
            TempDir dir;
            CXMLFile file;
            COOOfficeDocument* root = OpenDocument(file, dir.File("document.fodt"), original);
            ASSERT_NE(root, nullptr) << source;
            // What the document class adds to a document of another program when it reads it
            // (its identifier, the namespace for it) waits for the first save in odd seeds,
            // and is saved first in even ones.
            if (seed % 2 == 0) {
                ASSERT_TRUE(file.SaveModified());
            }
            // What the saved text must hold, paragraph by paragraph, and what waits unsaved.
            std::vector<SLibxmlParagraph> model = LibxmlParagraphs(file.ReadAll());
            std::set<COOTextP*> changed, raw;
            std::vector<uint32_t> typed;  // the places typed at since the last read
            bool unread = false;
            int marks = 0;
            // After a refusal where the two met: the typing undone, last first; the contents
            // are again those the text held when it was last read.
            const auto undoTyping = [&] {
                for (auto it = typed.rbegin(); it != typed.rend(); ++it) ASSERT_TRUE(file.Delete(*it, 1, false));
                typed.clear();
                const std::vector<SLibxmlParagraph> now = LibxmlParagraphs(file.ReadAll());
                ASSERT_EQ(now.size(), model.size());
                for (size_t j = 0; j < model.size(); ++j) model[j].content = now[j].content;
                // (The paragraphs stay marked by the typing, and its undoing, until a read.)
            };
            // The tree's edits change paragraphs' start tags and the raw edits their character
            // data: a save or read may refuse them only where they fall in one paragraph (a
            // paragraph typed into is held without its content until it is read, and a change
            // then writes it whole); elsewhere it must keep both (the text always parses).
            const auto meet = [&] {
                return std::any_of(changed.begin(), changed.end(), [&](COOTextP* c) { return raw.count(c) > 0; });
            };
            const auto both = [&] { return !changed.empty() && !raw.empty(); };
            for (int step = 0; step < 16; ++step) {
                const std::vector<COOTextP*> paragraphs = TopParagraphs(root);
                ASSERT_EQ(paragraphs.size(), model.size()) << source;
                ASSERT_FALSE(paragraphs.empty()) << source;
                const size_t i = rng() % paragraphs.size();
                COOTextP* p = paragraphs[i];
                const uint32_t roll = rng() % 10;
                SCOPED_TRACE(testing::Message() << source.filename() << " seed " << seed << " step " << step << " roll "
                                                << roll << " paragraph " << i);
                const std::string n = std::to_string(++marks);
                if (roll < 4) {
                    auto& attributes = model[i].attributes;
                    uint32_t kind = rng() % 4;
                    auto* heading = dynamic_cast<COOTextH*>(p);
                    if (kind == 2 && attributes.empty()) kind = 0;
                    if (kind == 3 && !heading) kind = 1;
                    if (kind == 0) {
                        ASSERT_TRUE(p->SetTextStyleName(U16("R" + n).c_str()));
                        attributes["text:style-name"] = "R" + n;
                    } else if (kind == 1) {
                        ASSERT_TRUE(p->SetAttribute(u"text:test-mark", U16(n).c_str()));
                        p->SetModified();
                        attributes["text:test-mark"] = n;
                    } else if (kind == 2) {
                        auto gone = attributes.begin();
                        std::advance(gone, static_cast<long>(rng() % attributes.size()));
                        ASSERT_TRUE(p->RemoveAttribute(U16(gone->first).c_str())) << gone->first;
                        p->SetModified();
                        attributes.erase(gone);
                    } else {
                        const std::string level = std::to_string(1 + rng() % 9);
                        ASSERT_TRUE(heading->SetAttribute(u"text:outline-level", U16(level).c_str()));
                        attributes["text:outline-level"] = level;
                    }
                    changed.insert(p);
                } else if (roll < 6) {
                    uint32_t end = 0;
                    const uint32_t start = p->GetRange(&end);
                    const std::string text = file.ReadAll();
                    const uint32_t at = PlaceInCharacterData(text, start, end, rng);
                    if (at == CXMLElementBase::kNoPosition) continue;
                    ASSERT_TRUE(file.Insert(at, 1, "x", false));
                    typed.push_back(at);
                    const std::vector<SLibxmlParagraph> now = LibxmlParagraphs(file.ReadAll());
                    ASSERT_EQ(now.size(), model.size()) << "a typed character broke the text";
                    for (size_t j = 0; j < model.size(); ++j) model[j].content = now[j].content;
                    raw.insert(p);
                    unread = true;
                    ++rawEdits;
                } else if (roll < 7) {
                    if (unread) continue;  // the tree stands for the text only once it is read
                    CMemoryDocument fresh(file.ReadAll());
                    ASSERT_TRUE(fresh.Load(u"office:document"));
                    const std::vector<COOTextP*> freshParagraphs = TopParagraphs(fresh.GetRoot());
                    ASSERT_EQ(freshParagraphs.size(), paragraphs.size());
                    EXPECT_EQ(WalkText(p), WalkText(freshParagraphs[i]));
                    ++walks;
                } else if (roll < 8) {
                    const std::string before = file.ReadAll();
                    if (!file.ReparseDirty()) {
                        EXPECT_TRUE(meet()) << "a read refused edits that do not meet: "
                                            << nimbrel::platform::Utf16ToUtf8(file.GetParserErrorText());
                        EXPECT_TRUE(file.ReadAll() == before) << "a refused read changed the text";
                        ++refusals;
                        undoTyping();
                        continue;
                    }
                    if (unread) changed.clear();
                    typed.clear();  // written before the raw edits were read
                    raw.clear();
                    unread = false;
                } else {
                    const std::string before = file.ReadAll();
                    const bool mayRefuse = both();
                    bool saved = file.SaveModified();
                    if (!saved) {
                        EXPECT_TRUE(meet()) << "a save refused edits that do not meet: "
                                            << nimbrel::platform::Utf16ToUtf8(file.GetParserErrorText());
                        EXPECT_TRUE(file.ReadAll() == before) << "a refused save changed the text";
                        ++refusals;
                        // The way out keeps every change made through the tree.
                        undoTyping();
                        saved = file.SaveModified();
                        ASSERT_TRUE(saved) << "the save after the typing was undone: "
                                           << nimbrel::platform::Utf16ToUtf8(file.GetParserErrorText());
                    }
                    typed.clear();
                    if (!changed.empty()) ++changedSaves;
                    if (mayRefuse) ++bothKept;
                    const std::string after = file.ReadAll();
                    EXPECT_FALSE(root->IsDirty());
                    ExpectLibxmlParagraphs(after, model);
                    if (HasFatalFailure()) return;
                    CMemoryDocument full(after);
                    EXPECT_TRUE(full.Load(u"office:document"))
                        << nimbrel::platform::Utf16ToUtf8(full.GetParserErrorText());
                    changed.clear();
                    raw.clear();
                    unread = false;
                }
                if (HasFailure()) return;
            }
            file.Close();
        }
    }
    // Saves wrote changed closed paragraphs, some beside raw edits (in the same paragraph
    // too); cursors walked. (The seeds are fixed: these counts are too.)
    EXPECT_GT(changedSaves, 30);
    EXPECT_GT(bothKept, 5);
    EXPECT_GT(refusals, 0);
    EXPECT_GT(walks, 30);
    EXPECT_GT(rawEdits, 100);
}

// ---- content the tree does not hold ----

// What libxml2 reads of every element, in document order: its qualified name, its
// attributes and its content as libxml2 writes it back.
struct SLibxmlElement {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string content;
    bool operator==(const SLibxmlElement&) const = default;
};

void CollectElements(xmlNode* node, std::vector<SLibxmlElement>& out) {
    for (xmlNode* n = node; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        SLibxmlElement e;
        e.name = QualifiedName(n->ns, n->name);
        ReadLibxmlElement(n, e.attributes, e.content);
        out.push_back(e);
        CollectElements(n->children, out);
    }
}

// Empty when libxml2 refuses the text.
std::vector<SLibxmlElement> LibxmlElements(const std::string& text) {
    std::vector<SLibxmlElement> out;
    xmlDoc* doc = LibxmlRead(text);
    if (!doc) return out;
    CollectElements(xmlDocGetRootElement(doc), out);
    xmlFreeDoc(doc);
    return out;
}

// The `ordinal`th element named `name` (from 0), or null.
const SLibxmlElement* FindLibxmlElement(const std::vector<SLibxmlElement>& elements, const std::string& name,
                                        int ordinal) {
    for (const SLibxmlElement& e : elements)
        if (e.name == name && ordinal-- == 0) return &e;
    return nullptr;
}

// The closed-paragraph document with elements whose content the tree holds only in part: a
// title (text only) holding a span, and a paragraph holding spaces
// elements (no text) with text, with a span, with both, an author's initials (text only)
// holding a span, and a steno stamp; with `bodyText`, also text in the body (no text).
std::string ContentNotInTreeDocument(bool bodyText) {
    std::string doc = kClosedParagraphs;
    if (bodyText) doc.replace(doc.find("<office:text>"), 0, "Note");
    doc.replace(doc.find(" xmlns:style="), 0, " xmlns:dc=\"http://purl.org/dc/elements/1.1/\"");
    doc.replace(doc.find("<vtx:uuid>"), 0, "<dc:title>Ti<text:span>tle</text:span>!</dc:title>");
    doc.replace(doc.find("<text:h "), 0,
                "<text:p text:style-name=\"Mixed\">A<text:s text:c=\"2\">sp ace</text:s>B<text:s><text:span>in"
                "</text:span></text:s>C<text:s>a<text:span text:style-name=\"T1\">b</text:span>c</text:s>"
                "<text:author-initials>X<text:span>Y</text:span>Z</text:author-initials><vtx:steno "
                "vtx:ts=\"01:02:03.04\">W</vtx:steno></text:p>");
    return doc;
}

// True saves where the tree does not hold all of an element's content, each with a change
// made through the tree: an attribute set on a spaces element holding text or a span, on an
// author's initials or a title holding a span, a span changed inside a spaces element that
// holds text around it, a closed paragraph's attributes cleared and then marked, a closed
// paragraph copied onto another, a title replaced, a paragraph appended below a body that
// holds text; and the other side: a span, a steno stamp and a paragraph appended in content
// the tree holds, saved as before, and the changes such content refuses (a title's text, a
// child deleted from a spaces element holding text, though one no save has written can
// go), which leave the text as it was. The save answers true and writes exactly the change: libxml2 reads every element
// of the saved text as the expected text has it, the changed element's content as the
// loaded text had it where only its attributes changed; the saved text loads into the tree
// the save left.
TEST(FileRoundTrip, TrueSavesKeepTheContentTheTreeDoesNotHold) {
    ASSERT_TRUE(InitElementRegistry());
    enum class EChange {
        kSpacesWithText,
        kSpacesWithSpan,
        kSpanInSpacesWithText,
        kInitials,
        kTitle,
        kClearAttributes,
        kCopyFrom,
        kTitleReplaced,
        kSpanInParagraph,
        kStenoText,
        kRefused,
        kParagraphAppended,
        kCopyInserted,
    };
    struct SCase {
        const char* what;
        EChange change;
        std::vector<std::pair<const char*, const char*>> replace;  // in the loaded text, in order
        const char* target;  // the element whose content libxml2 must read as it was
        int ordinal;  // among the elements of that name
        bool bodyText = false;  // the document has text in its body
    };
    const SCase cases[] = {
        {"spaces holding text, count set",
         EChange::kSpacesWithText,
         {{"<text:s text:c=\"2\">sp ace", "<text:s text:c=\"5\">sp ace"}},
         "text:s",
         1},
        {"spaces holding a span, count set",
         EChange::kSpacesWithSpan,
         {{"<text:s><text:span>in", "<text:s text:c=\"4\"><text:span>in"}},
         "text:s",
         2},
        {"a span changed inside spaces holding text around it",
         EChange::kSpanInSpacesWithText,
         {{"a<text:span text:style-name=\"T1\">b", "a<text:span text:style-name=\"T9\">b"}},
         nullptr,
         0},
        {"author's initials holding a span, attribute set",
         EChange::kInitials,
         {{"<text:author-initials>", "<text:author-initials text:fixed=\"true\">"}},
         "text:author-initials",
         0},
        {"title holding a span, attribute set",
         EChange::kTitle,
         {{"<dc:title>", "<dc:title xml:lang=\"en\">"}},
         "dc:title",
         0},
        {"closed paragraph, attributes cleared, then marked",
         EChange::kClearAttributes,
         {{"<text:p text:style-name=\"Body\">", "<text:p>"}},
         "text:p",
         2},
        {"closed paragraph copied onto a closed paragraph",
         EChange::kCopyFrom,
         {{"<text:p text:id=\"p1\">Good<text:s text:c=\"3\"/>morning<vtx:steno vtx:ts=\"01:02:03.04\">MORNING"
           "</vtx:steno></text:p>",
           "<text:p text:style-name=\"Body\">Page <text:span text:style-name=\"T1\">two</text:span> &amp; more"
           "</text:p>"}},
         nullptr,
         0},
        {"title deleted and a new one put in its place",
         EChange::kTitleReplaced,
         {{"<dc:title>Ti<text:span>tle</text:span>!</dc:title>", "<dc:title>New</dc:title>"}},
         nullptr,
         0},
        {"other side: a span in a paragraph changed",
         EChange::kSpanInParagraph,
         {{"Page <text:span text:style-name=\"T1\">", "Page <text:span text:style-name=\"T9\">"}},
         nullptr,
         0},
        {"other side: a steno stamp's text set",
         EChange::kStenoText,
         {{">W</vtx:steno>", ">V</vtx:steno>"}},
         nullptr,
         0},
        {"other side: a title's text and a child of spaces holding text are refused",
         EChange::kRefused,
         {},
         "dc:title",
         0},
        {"a copy of a closed paragraph put after it",
         EChange::kCopyInserted,
         {{" &amp; more</text:p>",
           " &amp; more</text:p><text:p text:style-name=\"Body\">Page <text:span text:style-name=\"T1\">two"
           "</text:span> &amp; more</text:p>"}},
         "text:p",
         2},
        {"text in the body, a paragraph appended below it",
         EChange::kParagraphAppended,
         {{"</office:text>", "<text:p/></office:text>"}},
         nullptr,
         0,
         true},
        {"other side: a paragraph appended, no text in the body",
         EChange::kParagraphAppended,
         {{"</office:text>", "<text:p/></office:text>"}},
         nullptr,
         0},
    };
    // One row (a failed assertion ends the row, not the table).
    const auto runCase = [&](const SCase& c) {
        const std::string original = ContentNotInTreeDocument(c.bodyText);
        const std::vector<SLibxmlElement> before = LibxmlElements(original);
        ASSERT_FALSE(before.empty());
        TempDir dir;
        const std::string path = dir.File("transcript.xml");
        CXMLFile file;
        COOOfficeDocument* root = OpenDocument(file, path, original);
        ASSERT_NE(root, nullptr);
        CXMLElementBase* title = root->m_meta->GetChild(0);
        ASSERT_EQ(std::u16string(title->GetName()), u"dc:title");
        EXPECT_TRUE(title->HoldsContentNotInTree());
        EXPECT_EQ(std::u16string(title->GetText(), static_cast<size_t>(title->GetTextLength())), u"Ti!");
        auto* p1 = dynamic_cast<COOTextP*>(root->m_officeText->GetChild(0));
        auto* p2 = dynamic_cast<COOTextP*>(root->m_officeText->GetChild(2));
        auto* mixed = dynamic_cast<COOTextP*>(root->m_officeText->GetChild(3));
        ASSERT_TRUE(p1 && p2 && mixed);
        ASSERT_EQ(p2->GetReferenceCount(), 0);
        ASSERT_TRUE(mixed->OpenParagraph());
        // "A", spaces with text, "B", spaces with a span, "C", spaces with both, the
        // initials, the stamp.
        ASSERT_EQ(mixed->GetChildCount(), 8);
        auto* spacesWithText = dynamic_cast<COOTextS*>(mixed->GetChild(1));
        auto* spacesWithSpan = dynamic_cast<COOTextS*>(mixed->GetChild(3));
        CXMLElementBase* spacesWithBoth = mixed->GetChild(5);
        CXMLElementBase* initials = mixed->GetChild(6);
        CXMLElementBase* steno = mixed->GetChild(7);
        ASSERT_TRUE(spacesWithText && spacesWithSpan);
        EXPECT_TRUE(spacesWithText->HoldsContentNotInTree());
        EXPECT_FALSE(spacesWithSpan->HoldsContentNotInTree());
        EXPECT_EQ(spacesWithSpan->GetChildCount(), 1);
        EXPECT_TRUE(spacesWithBoth->HoldsContentNotInTree());
        ASSERT_EQ(spacesWithBoth->GetChildCount(), 1);
        EXPECT_TRUE(initials->HoldsContentNotInTree());
        EXPECT_FALSE(steno->HoldsContentNotInTree());
        switch (c.change) {
            case EChange::kSpacesWithText: ASSERT_TRUE(spacesWithText->SetTextCValue(5)); break;
            case EChange::kSpacesWithSpan: ASSERT_TRUE(spacesWithSpan->SetTextCValue(4)); break;
            case EChange::kSpanInSpacesWithText: {
                auto* span = dynamic_cast<COOTextSpan*>(spacesWithBoth->GetChild(0));
                ASSERT_NE(span, nullptr);
                ASSERT_TRUE(span->SetTextStyleName(u"T9"));
                break;
            }
            case EChange::kInitials:
                ASSERT_TRUE(initials->SetAttribute(u"text:fixed", u"true"));
                initials->SetModified();
                break;
            case EChange::kTitle:
                ASSERT_TRUE(title->SetAttribute(u"xml:lang", u"en"));
                title->SetModified();
                break;
            case EChange::kClearAttributes:
                ASSERT_TRUE(p2->ClearAttributes());
                p2->SetModified();
                EXPECT_EQ(AttributeValue(p2, u"text:style-name"), u"");
                break;
            case EChange::kCopyFrom:
                ASSERT_EQ(p1->GetReferenceCount(), 0);
                ASSERT_TRUE(p1->CopyFrom(p2));
                EXPECT_EQ(p2->GetReferenceCount(), 0);
                EXPECT_EQ(AttributeValue(p1, u"text:style-name"), u"Body");
                EXPECT_EQ(AttributeValue(p1, u"text:id"), u"");
                break;
            case EChange::kTitleReplaced: {
                ASSERT_TRUE(root->m_meta->DeleteChild(title));
                CXMLInsertOne inserter(u"dc:title", &DocumentVocabulary());
                CXMLElementBase* fresh = nullptr;
                ASSERT_TRUE(root->m_meta->InsertAt(0, inserter, &fresh));
                ASSERT_NE(fresh, nullptr);
                EXPECT_FALSE(fresh->HoldsContentNotInTree());
                ASSERT_TRUE(fresh->SetText(u"New"));
                break;
            }
            case EChange::kSpanInParagraph: {
                ASSERT_TRUE(p2->OpenParagraph());
                COOTextSpan* span = nullptr;
                for (int32_t i = 0; i < p2->GetChildCount() && !span; ++i)
                    span = dynamic_cast<COOTextSpan*>(p2->GetChild(static_cast<uint32_t>(i)));
                ASSERT_NE(span, nullptr);
                ASSERT_TRUE(span->SetTextStyleName(u"T9"));
                ASSERT_TRUE(p2->ReleaseParagraph());
                break;
            }
            case EChange::kStenoText: ASSERT_TRUE(steno->SetText(u"V")); break;
            case EChange::kRefused:
                EXPECT_FALSE(title->SetText(u"New"));
                EXPECT_EQ(title->AppendText(1), nullptr);
                EXPECT_FALSE(title->ClearText());
                EXPECT_EQ(std::u16string(title->GetText(), static_cast<size_t>(title->GetTextLength())), u"Ti!");
                EXPECT_FALSE(title->IsDirty());
                EXPECT_FALSE(initials->SetText(u"Q"));
                EXPECT_FALSE(spacesWithBoth->DeleteChildAt(0));
                EXPECT_EQ(spacesWithBoth->GetChildCount(), 1);
                EXPECT_FALSE(spacesWithBoth->IsDirty());
                {
                    // A child no save has written has no bytes to tell apart: it can go.
                    CXMLInsertOne span(u"text:span", &ParagraphVocabulary());
                    ASSERT_TRUE(spacesWithBoth->InsertAt(1, span));
                    EXPECT_TRUE(spacesWithBoth->DeleteChildAt(1));
                    EXPECT_EQ(spacesWithBoth->GetChildCount(), 1);
                }
                break;
            case EChange::kCopyInserted: {
                CXMLInsertCopy copy(p2);
                ASSERT_TRUE(root->m_officeText->InsertAfter(p2, copy));
                EXPECT_EQ(p2->GetReferenceCount(), 0);
                break;
            }
            case EChange::kParagraphAppended: {
                EXPECT_EQ(root->m_body->HoldsContentNotInTree(), c.bodyText);
                CXMLInsertOne inserter(u"text:p", &DocumentVocabulary());
                ASSERT_TRUE(root->m_officeText->InsertAfter(nullptr, inserter));
                break;
            }
        }
        ASSERT_TRUE(mixed->ReleaseParagraph());

        ASSERT_TRUE(file.SaveModified()) << nimbrel::platform::Utf16ToUtf8(file.GetParserErrorText());
        std::string expected = original;
        for (const auto& [from, to] : c.replace) {
            const size_t at = expected.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            expected.replace(at, std::strlen(from), to);
        }
        EXPECT_TRUE(file.ReadAll() == expected) << file.ReadAll();
        ExpectTreeStandsForText(file);
        const std::string treeAfterSave = TreeText(root);
        file.Close();
        const std::string saved = ReadFile(path);
        EXPECT_TRUE(saved == expected);

        const std::vector<SLibxmlElement> got = LibxmlElements(saved);
        const std::vector<SLibxmlElement> want = LibxmlElements(expected);
        ASSERT_FALSE(want.empty());
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(want[i].name);
            EXPECT_EQ(got[i].attributes, want[i].attributes);
            EXPECT_EQ(got[i].content, want[i].content);
        }
        if (c.target) {
            const SLibxmlElement* was = FindLibxmlElement(before, c.target, c.ordinal);
            const SLibxmlElement* is = FindLibxmlElement(got, c.target, c.ordinal);
            ASSERT_TRUE(was && is);
            EXPECT_EQ(is->content, was->content);
        }

        // Loaded again, the tree is the one the save left.
        CXMLFile again;
        COOOfficeDocument* reloaded = OpenDocument(again, dir.File("again.xml"), saved);
        ASSERT_NE(reloaded, nullptr);
        EXPECT_TRUE(TreeText(reloaded) == treeAfterSave);
        again.Close();
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        runCase(c);
    }
}

// A document without office:scripts gets it where OpenDocument readers expect it: after
// office:settings, before office:font-face-decls (and the elements missing after it follow
// it); a document that has it, in that place or after office:body, is left as it is. Read
// back by libxml2.
TEST(FileRoundTrip, OfficeScriptsIsAddedBeforeTheFontFaces) {
    ASSERT_TRUE(InitElementRegistry());
    const std::string full = kTranscript;  // office:scripts after office:body
    const auto without = [&](std::initializer_list<const char*> parts) {
        std::string text = full;
        for (const char* part : parts) text.erase(text.find(part), std::strlen(part));
        return text;
    };
    std::string inPlace = without({"<office:scripts/>"});
    inPlace.replace(inPlace.find("<office:font-face-decls/>"), 0, "<office:scripts/>");
    const char* const kOdfOrder =
        "office:meta office:settings office:scripts office:font-face-decls office:styles office:automatic-styles "
        "office:master-styles office:body";
    struct SCase {
        const char* what;
        std::string text;
        const char* order;  // the root's children, as libxml2 reads the saved text
        bool untouched;
    };
    const SCase cases[] = {
        {"without office:scripts", without({"<office:scripts/>"}), kOdfOrder, false},
        {"without office:scripts and office:settings", without({"<office:scripts/>", "<office:settings/>"}), kOdfOrder,
         false},
        {"without office:scripts and office:font-face-decls",
         without({"<office:scripts/>", "<office:font-face-decls/>"}), kOdfOrder, false},
        {"with office:scripts in its place", inPlace, kOdfOrder, true},
        {"with office:scripts after office:body", full,
         "office:meta office:settings office:font-face-decls office:styles office:automatic-styles "
         "office:master-styles office:body office:scripts",
         true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.File("transcript.xml");
        CXMLFile file;
        COOOfficeDocument* root = OpenDocument(file, path, c.text);
        ASSERT_NE(root, nullptr);
        ASSERT_NE(root->m_scripts, nullptr);
        ASSERT_TRUE(file.SaveModified()) << nimbrel::platform::Utf16ToUtf8(file.GetParserErrorText());
        ExpectTreeStandsForText(file);
        file.Close();
        const std::string saved = ReadFile(path);
        if (c.untouched) {
            EXPECT_TRUE(saved == c.text) << saved;
        }
        xmlDoc* doc = LibxmlRead(saved);
        ASSERT_NE(doc, nullptr);
        std::string order;
        for (xmlNode* n = xmlDocGetRootElement(doc)->children; n; n = n->next) {
            if (n->type != XML_ELEMENT_NODE) continue;
            order += (order.empty() ? "" : " ") + QualifiedName(n->ns, n->name);
        }
        xmlFreeDoc(doc);
        EXPECT_EQ(order, c.order);
    }
}

}  // namespace

// Comments and processing instructions inside elements stand for no node: an element holding
// one is written whole from the tree with its old content bytes kept around the children the
// tree holds, so a true save keeps them: a closed paragraph holding a comment given an
// attribute, its span's attribute changed, its first text node changed, the body holding a
// processing instruction between paragraphs given an attribute, a paragraph appended to
// it; libxml2 reads every element of the saved text, comments and instructions included, as
// the expected text has it. The other side: a child deleted from either is refused (its bytes
// could not be told from the comment's), and the text stays as it was.
TEST(FileRoundTrip, TrueSavesKeepCommentsAndProcessingInstructions) {
    ASSERT_TRUE(InitElementRegistry());
    std::string original = kClosedParagraphs;
    original.replace(original.find("Page <text:span"), 5, "Pa<!-- a comment -->ge <?nimbrel-test in text?>");
    original.replace(original.find("<text:h "), 0, "<?nimbrel-test between paragraphs?>");
    enum class EChange {
        kParagraphAttribute,
        kSpanAttribute,
        kTextNode,
        kBodyAttribute,
        kAppend,
        kDeleteRefused
    };
    struct SCase {
        EChange change;
        std::vector<std::pair<const char*, const char*>> replace;  // in the loaded text
    };
    const SCase cases[] = {
        {EChange::kParagraphAttribute, {{"<text:p text:style-name=\"Body\">", "<text:p text:style-name=\"Changed\">"}}},
        {EChange::kSpanAttribute, {{"text:style-name=\"T1\"", "text:style-name=\"T9\""}}},
        {EChange::kTextNode, {{"Pa<!--", "Leaf<!--"}}},
        {EChange::kBodyAttribute, {{"<office:text>", "<office:text text:global=\"true\">"}}},
        {EChange::kAppend, {{"</office:text>", "<text:p/></office:text>"}}},
        {EChange::kDeleteRefused, {}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.change));
        TempDir dir;
        const std::string path = dir.File("transcript.xml");
        CXMLFile file;
        COOOfficeDocument* root = OpenDocument(file, path, original);
        ASSERT_NE(root, nullptr);
        ASSERT_TRUE(file.SaveModified());
        std::string expected = file.ReadAll();
        for (const auto& [from, to] : c.replace) {
            const size_t at = expected.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            expected.replace(at, std::string_view(from).size(), to);
        }
        CXMLElementBase* body = root->m_officeText;
        auto* page = dynamic_cast<COOTextP*>(body->GetChild(2));
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(body->HoldsContentNotInTree());
        switch (c.change) {
            case EChange::kParagraphAttribute: ASSERT_TRUE(page->SetAttribute(u"text:style-name", u"Changed")); break;
            case EChange::kSpanAttribute:
            case EChange::kTextNode:
            case EChange::kDeleteRefused: {
                ASSERT_TRUE(page->OpenParagraph());
                EXPECT_TRUE(page->HoldsContentNotInTree());
                CXMLElementBase* first = page->GetChild(0);
                ASSERT_NE(first, nullptr);
                ASSERT_EQ(std::u16string(first->GetText(), static_cast<size_t>(first->GetTextLength())), u"Pa");
                if (c.change == EChange::kTextNode) {
                    ASSERT_TRUE(first->SetText(u"Leaf"));
                } else if (c.change == EChange::kSpanAttribute) {
                    CXMLElementBase* span = nullptr;
                    for (int32_t i = 0; i < page->GetChildCount() && !span; ++i)
                        if (std::u16string(page->GetChild(static_cast<uint32_t>(i))->GetName()) == u"text:span")
                            span = page->GetChild(static_cast<uint32_t>(i));
                    ASSERT_NE(span, nullptr);
                    ASSERT_TRUE(span->SetAttribute(u"text:style-name", u"T9"));
                } else {
                    EXPECT_FALSE(page->DeleteChildAt(static_cast<uint32_t>(page->GetChildCount() - 1)));
                    EXPECT_FALSE(body->DeleteChildAt(0));
                    EXPECT_FALSE(body->IsDirty());
                }
                ASSERT_TRUE(page->ReleaseParagraph());
                break;
            }
            case EChange::kBodyAttribute: ASSERT_TRUE(body->SetAttribute(u"text:global", u"true")); break;
            case EChange::kAppend: {
                CXMLInsertOne inserter(u"text:p", &DocumentVocabulary());
                ASSERT_TRUE(body->InsertAt(static_cast<uint32_t>(body->GetChildCount()), inserter));
                break;
            }
        }
        ASSERT_TRUE(file.SaveModified()) << nimbrel::platform::Utf16ToUtf8(file.GetParserErrorText());
        const std::string saved = file.ReadAll();
        EXPECT_EQ(LibxmlElements(saved), LibxmlElements(expected)) << saved;
        for (const char* kept :
             {"<!-- a comment -->", "<?nimbrel-test in text?>", "<?nimbrel-test between paragraphs?>"})
            EXPECT_NE(saved.find(kept), std::string::npos) << kept << " is gone: " << saved;
        ExpectTreeStandsForText(file);
        file.Close();
    }
}
