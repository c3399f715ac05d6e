// The document source and the XML file over an insert file: the edit protocol (counter,
// receivers, marks, order against the bytes), opening and loading, byte access at the
// edges, the mark keeper's handles.
#include <gtest/gtest.h>

#include "XMLlib/File/XMLFile.h"
#include "XMLlib/Memory/XMLMemory.h"
#include "XMLlib/Parser/XMLElementizer.h"
#include "XMLlib/Text/XMLMark.h"
#include "XMLlib/Tree/TreeLocation.h"
#include "tests/XMLlib/Support/XMLDocumentSupport.h"

using namespace xmldoc;

namespace {

constexpr char kDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n";

class XMLFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = tmp.Path("doc.fodt");
        file.Init(&TestVocabulary());
        file.GetParser()->SetQuiet(true);
    }
    std::u16string Path16() const { return nimbrel::platform::Utf8ToUtf16(path); }
    CTempDir tmp;
    std::string path;
    CXMLFile file;
};

}  // namespace

TEST_F(XMLFileTest, OpenOfAMissingFileWritesDeclarationAndRoot) {
    ASSERT_TRUE(file.Open(Path16(), u"office:document"));
    EXPECT_EQ(file.ReadAll(), std::string(kDecl) + "<office:document/>");
    uint32_t end = 0;
    EXPECT_EQ(file.GetRoot()->GetRange(&end), 40u);
    EXPECT_EQ(end, file.GetLength());
    EXPECT_GT(file.GetChangeCounter(), 1);
    file.Close();
    EXPECT_EQ(ReadFile(path), std::string(kDecl) + "<office:document/>");
}

TEST_F(XMLFileTest, OpenParsesAnExistingFileAndChecksTheRootName) {
    std::ofstream(path) << kDecl << "<office:document><text:p>a b</text:p></office:document>";
    ASSERT_TRUE(file.Open(Path16(), u"office:document"));
    EXPECT_EQ(file.GetRoot()->GetChildCount(), 1);
    CXMLFile other;
    other.Init(&TestVocabulary());
    EXPECT_FALSE(other.Open(Path16(), u"office:text"));  // another root name
}

TEST_F(XMLFileTest, OpenReportsAFileThatCannotBeOpened) {
    SInsertFileError error;
    EXPECT_FALSE(
        file.Open(nimbrel::platform::Utf8ToUtf16(tmp.Path("missing/folder/doc.fodt")), u"office:document", &error));
    EXPECT_NE(error.m_cause, kCauseNone);
    EXPECT_EQ(file.GetRoot(), nullptr);
    EXPECT_EQ(file.GetInsertFile(), nullptr);
}

TEST_F(XMLFileTest, ByteEditsAtTheEdges) {
    ASSERT_TRUE(file.Open(Path16(), u"office:document"));
    const uint32_t length = file.GetLength();
    const int32_t counter = file.GetChangeCounter();
    EXPECT_FALSE(file.Insert(length + 1, 1, "x", true));
    EXPECT_FALSE(file.Delete(length - 1, 2, true));
    EXPECT_EQ(file.GetChangeCounter(), counter);
    EXPECT_EQ(file.GetLength(), length);
    char buffer[10];
    EXPECT_EQ(file.Read(length, 10, buffer), 0u);
    EXPECT_EQ(file.Read(length - 3, 10, buffer), 3u);
    EXPECT_EQ(std::string(buffer, 3), "t/>");
    file.GetInsertFile();
    const uint32_t cached = file.GetCachedLength();
    EXPECT_TRUE(file.Insert(length, 10, "0123456789", true));
    file.GetInsertFile();
    EXPECT_EQ(file.GetCachedLength(), cached + 10);
}

TEST_F(XMLFileTest, ReceiversAreToldBeforeTheBytesAndMarksChange) {
    ASSERT_TRUE(file.Open(Path16(), u"office:document"));
    CRecordingReceiver a(&file), b(&file);
    EXPECT_EQ(file.AddChangeReceiver(&a), 0);
    EXPECT_EQ(file.AddChangeReceiver(&b), 1);
    EXPECT_EQ(file.AddChangeReceiver(&a), 0);
    EXPECT_EQ(file.GetChangeReceiverCount(), 2);
    // A receiver that reads the root's end and the text length inside OnChange.
    struct SProbe : IXMLRecieveChangeNotification {
        CXMLFile* f;
        std::vector<std::pair<uint32_t, uint32_t>> seen;
        void OnChange(uint32_t, int32_t) override {
            uint32_t end = 0;
            f->GetRoot()->GetRange(&end);
            seen.emplace_back(end, f->GetLength());
        }
        void OnReset() override {}
    } probe;
    probe.f = &file;
    file.AddChangeReceiver(&probe);
    const uint32_t length = file.GetLength();
    ASSERT_TRUE(file.Insert(40, 5, "<!---", true));
    ASSERT_EQ(probe.seen.size(), 1u);
    EXPECT_EQ(probe.seen[0], std::make_pair(length, length));
    ASSERT_EQ(a.m_calls.size(), 1u);
    EXPECT_EQ(a.m_calls[0].position, 40u);
    EXPECT_EQ(a.m_calls[0].delta, 5);
    uint32_t end = 0;
    file.GetRoot()->GetRange(&end);
    EXPECT_EQ(end, length + 5);
    ASSERT_TRUE(file.Delete(40, 5, true));
    EXPECT_EQ(a.m_calls.back().delta, -5);
    EXPECT_EQ(a.m_calls.back().lengthDuring, length + 5);
    file.RemoveChangeReceiver(&a);
    EXPECT_EQ(file.GetChangeReceiverCount(), 2);
    file.NotifyReset();
    EXPECT_EQ(a.m_resets, 0);
    EXPECT_EQ(b.m_resets, 1);
    file.RemoveChangeReceiver(&b);
    file.RemoveChangeReceiver(&probe);
}

TEST_F(XMLFileTest, TrackingOffCountsButTellsNobody) {
    ASSERT_TRUE(file.Open(Path16(), u"office:document"));
    CRecordingReceiver a(&file);
    file.AddChangeReceiver(&a);
    uint32_t end = 0;
    file.GetRoot()->GetRange(&end);
    file.SetTracking(false);
    const int32_t counter = file.GetChangeCounter();
    ASSERT_TRUE(file.Insert(0, 1, " ", false));
    EXPECT_EQ(file.GetChangeCounter(), counter + 1);
    EXPECT_TRUE(a.m_calls.empty());
    file.SetTracking(true);
    uint32_t after = 0;
    file.GetRoot()->GetRange(&after);
    EXPECT_EQ(after, end);  // the mark did not move
    file.RemoveChangeReceiver(&a);
}

TEST(XMLSourceTest, WithoutParser) {
    CStringSource src;
    EXPECT_EQ(src.GetParserErrorCode(), 0);
    struct SBare : CXMLSource {
        uint32_t Read(uint32_t, uint32_t, void*) override { return 0; }
        uint32_t GetLength() override { return 0; }
    } bare;
    EXPECT_EQ(bare.GetParserErrorCode(), -1);
    EXPECT_EQ(bare.GetParserErrorText(), u"No parser error.");
    EXPECT_FALSE(bare.SaveModified());
    EXPECT_FALSE(bare.ReparseDirty());
    EXPECT_FALSE(bare.Synchronize());
}

TEST(XMLSourceTest, LoadOfAnUnknownRootUsesTheDefaultElement) {
    CStringSource src;
    ASSERT_TRUE(src.Load(u"x:root"));
    EXPECT_EQ(src.Text(), std::string(kDecl) + "<x:root/>");
    EXPECT_EQ(src.GetRoot()->GetElementId(), 1);
    EXPECT_FALSE(CStringSource().Load(nullptr));  // empty text, no name
}

TEST(XMLSourceTest, LoadReplacesTheTreeAndTheMarkManager) {
    CStringSource src(std::string(kDecl) + "<office:document><text:p>a</text:p></office:document>");
    ASSERT_TRUE(src.Load(u"office:document"));
    ASSERT_NE(src.GetMarkManager(), nullptr);
    // Loading again frees the old tree (its nodes delete their marks in the old manager
    // before that manager goes; the sanitizer build catches a use after free).
    ASSERT_TRUE(src.Load(u"office:document"));
    uint32_t end = 0;
    EXPECT_EQ(src.GetRoot()->GetRange(&end), 40u);
    EXPECT_EQ(end, src.GetLength());
}

// A refused ReparseDirty reads and writes nothing: the tree stays in step, saves write
// nothing and say why, and a change through the tree made meanwhile waits. Once the raw
// edit is undone byte for byte the save writes the change; a renamed root is refused as a
// load by that name refuses it, and once named back the read builds the tree a fresh load
// builds. Marks held outside the tree (a receiver's) keep their places.
TEST(XMLSourceTest, ARefusedReparseLeavesTheTreeInStepAndTheTreesEditsWaiting) {
    const std::string text = std::string(kDecl) +
                             "<office:document><office:body><text:p>one</text:p><text:p>two</text:p>"
                             "</office:body></office:document>";
    CStringSource src(text);
    src.GetParser()->SetQuiet(true);
    ASSERT_TRUE(src.Load(u"office:document"));

    // "<" after "<office:" in the body's start tag.
    const uint32_t at = static_cast<uint32_t>(text.find("<office:body") + 8);
    ASSERT_TRUE(src.Insert(at, 1, "<", false));
    EXPECT_FALSE(src.ReparseDirty());
    const int32_t code = src.GetParserErrorCode();
    const uint32_t offset = src.GetParserErrorOffset();
    EXPECT_EQ(code, CXMLElementizer::kErrorSyntax);
    EXPECT_EQ(src.GetParserErrorText().rfind(u"Nothing read: ", 0), 0u);
    EXPECT_FALSE(src.IsOutOfStep());
    EXPECT_TRUE(src.HasUnreadRawEdits());
    const std::string broken = src.Text();
    EXPECT_FALSE(src.SaveModified());
    EXPECT_EQ(src.Text(), broken);
    EXPECT_EQ(src.GetParserErrorText().rfind(u"Nothing saved", 0), 0u);
    EXPECT_EQ(src.GetParserErrorCode(), code);
    EXPECT_EQ(src.GetParserErrorOffset(), offset);
    EXPECT_FALSE(src.Synchronize());
    EXPECT_FALSE(src.IsOutOfStep());

    // A change through the tree meanwhile: the text still does not parse, nothing is written.
    ASSERT_TRUE(src.GetRoot()->SetAttribute(u"test:y", u"2"));
    src.GetRoot()->SetModified();
    EXPECT_FALSE(src.SaveModified());
    EXPECT_EQ(src.Text(), broken);

    // The "<" taken out: the text is the one read, and the save writes the change.
    ASSERT_TRUE(src.Delete(at, 1, false));
    ASSERT_TRUE(src.SaveModified()) << nimbrel::platform::Utf16ToUtf8(src.GetParserErrorText());
    const std::string saved = std::string(kDecl) +
                              "<office:document test:y=\"2\"><office:body><text:p>one</text:p><text:p>two</text:p>"
                              "</office:body></office:document>";
    EXPECT_EQ(src.Text(), saved);
    EXPECT_FALSE(src.GetRoot()->IsDirty());
    CMarkManager* marks = src.GetMarkManager();
    const uint32_t two = static_cast<uint32_t>(saved.find("two") + 1);
    const int32_t outside = marks->CreateMark(two, 0);
    ASSERT_GT(outside, 0);

    // The root renamed: a load by the root's name refuses the text, and so does the read.
    const uint32_t startName = static_cast<uint32_t>(saved.find("<office:document") + 15);
    const uint32_t endName = static_cast<uint32_t>(saved.find("</office:document") + 16);
    for (const uint32_t p : {endName, startName}) {
        ASSERT_TRUE(src.Delete(p, 1, false));
        ASSERT_TRUE(src.Insert(p, 1, "x", false));
    }
    CStringSource renamed(src.Text());
    renamed.GetParser()->SetQuiet(true);
    EXPECT_FALSE(renamed.Load(u"office:document"));
    EXPECT_FALSE(src.ReparseDirty());
    EXPECT_EQ(src.GetParserErrorCode(), CXMLElementizer::kErrorReparseSetup);
    EXPECT_FALSE(src.IsOutOfStep());

    // Named back (not as an undo): read, as a fresh load reads it; saves write again.
    for (const uint32_t p : {endName, startName}) {
        ASSERT_TRUE(src.Delete(p, 1, false));
        ASSERT_TRUE(src.Insert(p, 1, "t", false));
    }
    ASSERT_EQ(src.Text(), saved);
    ASSERT_TRUE(src.ReparseDirty()) << src.GetParserErrorCode();
    EXPECT_FALSE(src.IsOutOfStep());
    EXPECT_FALSE(src.GetRoot()->IsDirty());
    CStringSource fresh(saved);
    ASSERT_TRUE(fresh.Load(u"office:document"));
    EXPECT_EQ(Serialize(src.GetRoot()), Serialize(fresh.GetRoot()));
    EXPECT_TRUE(src.Synchronize());
    uint32_t where = 0;
    ASSERT_TRUE(marks->GetMarkAddress(outside, &where));
    EXPECT_EQ(where, two);
    ASSERT_TRUE(src.GetRoot()->GetChild(0)->SetAttribute(u"test:x", u"1"));
    src.GetRoot()->GetChild(0)->SetModified();
    ASSERT_TRUE(src.SaveModified());
    EXPECT_EQ(src.Text(), std::string(kDecl) +
                              "<office:document test:y=\"2\"><office:body test:x=\"1\"><text:p>one</text:p>"
                              "<text:p>two</text:p></office:body></office:document>");
}

// Nodes the tree gained that no save has written yet (a mark node, an element put in
// through the tree) have no bytes to read: with nothing else dirty, ReparseDirty and
// Synchronize accept the text as a full parse does, keep those nodes, and the save writes
// them.
TEST(XMLSourceTest, ReparseDirtyHasNothingToReadInNodesNotYetWritten) {
    const std::string text = std::string(kDecl) + "<office:document><text:p>a</text:p><text:p/></office:document>";
    CStringSource src(text);
    src.GetParser()->SetQuiet(true);
    ASSERT_TRUE(src.Load(u"office:document"));
    CXMLElementBase* root = src.GetRoot();
    CXMLMarkHandle handle;
    ASSERT_TRUE(src.InsertMark(root->GetChild(1), 1, &handle));
    ASSERT_TRUE(root->IsDirty());
    EXPECT_TRUE(src.ReparseDirty()) << src.GetParserErrorCode();
    EXPECT_TRUE(src.IsMarkValid(handle.GetId()));
    EXPECT_TRUE(src.Synchronize());
    EXPECT_FALSE(src.IsOutOfStep());
    ASSERT_TRUE(src.SaveModified());
    EXPECT_EQ(src.Text(), text);

    CXMLElementBase* added = CXMLMemory::Global().NewElement(RUNTIME_CLASS(CXMLAttributesElement));
    ASSERT_TRUE(added->Construct(&src, u"text:h", 1, 0));
    ASSERT_TRUE(added->EndLoad(0));
    added->SetModified();
    ASSERT_TRUE(root->InsertChild(2, added));
    EXPECT_TRUE(src.ReparseDirty()) << src.GetParserErrorCode();
    EXPECT_TRUE(src.Synchronize());
    ASSERT_EQ(root->GetChildCount(), 4);
    EXPECT_EQ(root->GetChild(2), added);
    ASSERT_TRUE(src.SaveModified());
    EXPECT_EQ(src.Text(),
              std::string(kDecl) + "<office:document><text:p>a</text:p><text:h/><text:p/></office:document>");

    // A raw edit whose only neighbour is such a node is still read, and a save keeps it: a
    // mark node put into a closed paragraph, then a character typed into its text.
    const bool wasOpen = CTestParagraph::s_open;
    CTestParagraph::s_open = false;
    const std::string closed = std::string(kDecl) + "<office:document><test:para>abc</test:para></office:document>";
    CStringSource other(closed);
    other.GetParser()->SetQuiet(true);
    ASSERT_TRUE(other.Load(u"office:document"));
    CXMLMarkHandle first;
    ASSERT_TRUE(other.InsertMark(other.GetRoot()->GetChild(0), 3, &first));
    ASSERT_TRUE(other.Insert(static_cast<uint32_t>(closed.find("bc")), 1, "x", false));
    const std::string edited = other.Text();
    EXPECT_TRUE(other.SaveModified()) << other.GetParserErrorCode();
    EXPECT_EQ(other.Text(), edited);
    CStringSource full(edited);
    EXPECT_TRUE(full.Load(u"office:document"));
    EXPECT_EQ(Serialize(other.GetRoot()), Serialize(full.GetRoot()));
    CTestParagraph::s_open = wasOpen;
}

TEST(XMLSourceTest, MarkHandles) {
    CStringSource src(std::string(kDecl) + "<office:document><text:p>a</text:p><text:p/><text:p/></office:document>");
    ASSERT_TRUE(src.Load(u"office:document"));
    CXMLElementBase* root = src.GetRoot();
    CXMLMarkHandle handle;
    EXPECT_FALSE(src.InsertMark(root, 1, &handle));
    EXPECT_FALSE(src.InsertMark(root, 5, &handle));
    ASSERT_TRUE(src.InsertMark(root, 4, &handle));
    ASSERT_EQ(root->GetChildCount(), 4);
    CXMLMark* mark = nullptr;
    ASSERT_TRUE(src.GetMarkElement(handle.GetId(), &mark));
    EXPECT_EQ(root->GetChild(3), mark);
    {
        CXMLMarkHandle copy = handle;
        EXPECT_EQ(copy.GetId(), handle.GetId());
    }
    EXPECT_TRUE(src.IsMarkValid(handle.GetId()));
    const std::string before = src.Text();
    ASSERT_TRUE(src.SaveModified());
    EXPECT_EQ(src.Text(), before);  // a mark takes no bytes
    const int32_t id = handle.GetId();
    src.ReleaseHandle(handle);
    EXPECT_EQ(handle.GetId(), -1);
    EXPECT_FALSE(src.IsMarkValid(id));
    EXPECT_EQ(root->GetChildCount(), 3);
    // A mark placed before the second paragraph follows the edits in front of it.
    CXMLMarkHandle h2;
    ASSERT_TRUE(src.InsertMark(root->GetChild(1), 1, &h2));
    ASSERT_TRUE(src.GetMarkElement(h2.GetId(), &mark));
    const uint32_t at = mark->GetRange(nullptr);
    EXPECT_EQ(at, root->GetChild(2)->GetRange(nullptr));
    CODFTreeLocation location(root);
    ASSERT_TRUE(src.GetMarkLocation(h2.GetId(), location));
    EXPECT_EQ(location.m_element[location.m_depth], mark);
    EXPECT_FALSE(src.GetMarkLocation(12345, location));
}
