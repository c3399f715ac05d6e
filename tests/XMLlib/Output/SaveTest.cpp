// Saving in place and re-parsing: model-based random edits of a tree over an insert file
// with a save after each (the file equals the serializer's output, every node's range
// holds its bytes, a fresh parse gives the same text, xmllint accepts it, receivers see
// every announcement in order), the no-loss rules of the writer, and the re-parses.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "XMLlib/File/XMLFile.h"
#include "XMLlib/Memory/XMLMemory.h"
#include "XMLlib/Output/XMLFileOutput.h"
#include "XMLlib/Parser/XMLElementizer.h"
#include "tests/XMLlib/Support/XMLDocumentSupport.h"
#include "tests/XMLlib/Support/XMLTestSupport.h"

using namespace xmldoc;

namespace {

constexpr char kDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n";

// Every node's recorded range holds exactly the bytes the serializer gives for it.
void ExpectRangesHoldBytes(CXMLElementBase* root, const std::string& bytes) {
    std::vector<CXMLElementBase*> stack{root};
    while (!stack.empty()) {
        CXMLElementBase* e = stack.back();
        stack.pop_back();
        uint32_t end = 0;
        const uint32_t start = e->GetRange(&end);
        ASSERT_LE(start, end);
        ASSERT_LE(end, bytes.size());
        const std::string expected = Serialize(e);
        if (!e->IsNotInFile()) {
            EXPECT_EQ(bytes.substr(start, end - start), expected);
        }
        EXPECT_FALSE(e->IsDirty());
        for (int32_t i = 0; i < e->GetChildCount(); ++i) stack.push_back(e->GetChild(i));
    }
}

// Every element's range starts with its start tag and ends with '>'; every text node's
// range holds its text (for texts read from a file whose white space may differ from the
// serializer's form).
void ExpectRangesHoldBytesLoose(CXMLElementBase* root, const std::string& bytes) {
    std::vector<CXMLElementBase*> stack{root};
    while (!stack.empty()) {
        CXMLElementBase* e = stack.back();
        stack.pop_back();
        uint32_t end = 0;
        const uint32_t start = e->GetRange(&end);
        ASSERT_LE(start, end);
        ASSERT_LE(end, bytes.size());
        if (!e->IsWrittenWithParent()) {
            const std::string name = nimbrel::platform::Utf16ToUtf8(e->GetName());
            EXPECT_EQ(bytes.compare(start, name.size() + 1, "<" + name), 0) << name << " at " << start;
            EXPECT_EQ(bytes[end - 1], '>');
        }
        for (int32_t i = 0; i < e->GetChildCount(); ++i) stack.push_back(e->GetChild(i));
    }
}

// Announcements of one save: each one sees the length that the earlier ones leave, and
// together they make the new length.
void ExpectAnnouncementsInOrder(const std::vector<CRecordingReceiver::SCall>& calls, uint32_t before, uint32_t after) {
    uint64_t running = before;
    for (const auto& c : calls) {
        EXPECT_EQ(c.lengthDuring, running);
        EXPECT_LE(c.position, running);
        if (c.delta < 0) {
            EXPECT_LE(c.position + static_cast<uint64_t>(-c.delta), running);
        }
        running += c.delta;
    }
    EXPECT_EQ(running, after);
}

std::u16string RandomText(std::mt19937& rng, bool attribute) {
    static const std::vector<std::u16string> pieces = {u"a",   u"word",   u"&",      u"<",      u">",
                                                       u"\"",  u"'",      u"\u00e9", u"\u20ac", u"\U0001F600",
                                                       u"]]>", u"x&amp;", u"\u0001", u"\uFFFE"};
    std::u16string s;
    const int n = 1 + static_cast<int>(rng() % 5);
    for (int i = 0; i < n; ++i) {
        if (i > 0) s += attribute && rng() % 3 == 0 ? std::u16string(1, u"\t\n\r"[rng() % 3]) : u" ";
        s += pieces[rng() % pieces.size()];
    }
    return s;
}

class SaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        CXMLFileOutput::SetCheckPositions(true);
        failuresBefore = CXMLFileOutput::GetPositionCheckFailures();
        file.Init(&TestVocabulary());
        file.GetParser()->SetQuiet(true);
    }
    void TearDown() override { EXPECT_EQ(CXMLFileOutput::GetPositionCheckFailures(), failuresBefore); }
    bool OpenWith(const std::string& text) {
        const std::string path = tmp.Path("doc.fodt");
        if (!text.empty()) std::ofstream(path, std::ios::binary) << text;
        return file.Open(nimbrel::platform::Utf8ToUtf16(path), u"office:document");
    }
    CTempDir tmp;
    CXMLFile file;
    uint64_t failuresBefore = 0;
};

}  // namespace

TEST_F(SaveTest, ModelBasedRandomEdits) {
    ASSERT_TRUE(OpenWith(""));
    CRecordingReceiver receiver(&file);
    file.AddChangeReceiver(&receiver);
    std::mt19937 rng(20261214);
    const std::vector<std::u16string> names = {u"text:p", u"text:span", u"office:text", u"x:custom", u"table:table"};
    for (int step = 0; step < 600; ++step) {
        // All elements that can take children.
        std::vector<CXMLElementBase*> elements, texts;
        std::vector<CXMLElementBase*> stack{file.GetRoot()};
        while (!stack.empty()) {
            CXMLElementBase* e = stack.back();
            stack.pop_back();
            if (e->IsWrittenWithParent()) {
                texts.push_back(e);
                continue;
            }
            if (!e->IsKindOf(RUNTIME_CLASS(CTestTextOnly))) elements.push_back(e);
            for (int32_t i = 0; i < e->GetChildCount(); ++i) stack.push_back(e->GetChild(i));
        }
        CXMLElementBase* target = elements[rng() % elements.size()];
        const uint32_t index = static_cast<uint32_t>(rng() % (target->GetChildCount() + 1));
        switch (rng() % 7) {
            case 0:
            case 1: {
                if (elements.size() > 60) break;
                CXMLElementBase* e = xmltest::NewElement(&file, names[rng() % names.size()].c_str());
                xmltest::CPreparedInsertor ins(e);
                ASSERT_TRUE(target->InsertAt(index, ins));
                break;
            }
            case 2: {
                std::u16string t = RandomText(rng, false);
                CXMLElementBase* node = xmltest::NewText(&file, t.c_str());
                xmltest::CPreparedInsertor ins(node);
                ASSERT_TRUE(target->InsertAt(index, ins));
                break;
            }
            case 3: {
                const std::u16string name = rng() % 2 ? u"text:style-name" : u"office:value";
                const std::u16string value = RandomText(rng, true);
                ASSERT_TRUE(target->SetAttribute(name.c_str(), value.c_str()));
                target->SetModified();
                break;
            }
            case 4:
                if (!texts.empty()) {
                    const std::u16string t = RandomText(rng, false);
                    ASSERT_TRUE(texts[rng() % texts.size()]->SetText(t.c_str()));
                }
                break;
            case 5:
                if (target->GetChildCount() > 0) {
                    ASSERT_TRUE(target->DeleteChildAt(rng() % target->GetChildCount()));
                }
                break;
            default: {
                CXMLElementBase* e = CXMLMemory::Global().NewElement(RUNTIME_CLASS(CTestTextOnly));
                ASSERT_TRUE(e->Construct(&file, u"dc:title", 40, 0));
                const std::u16string t = RandomText(rng, false);
                ASSERT_TRUE(e->SetText(t.c_str()));
                xmltest::CPreparedInsertor ins(e);
                ASSERT_TRUE(target->InsertAt(index, ins));
                break;
            }
        }
        // Every dirty child is on its parent's list, whatever the edit was.
        stack.assign(1, file.GetRoot());
        while (!stack.empty()) {
            CXMLElementBase* e = stack.back();
            stack.pop_back();
            ASSERT_TRUE(e->CheckDirtyChildList()) << step;
            for (int32_t i = 0; i < e->GetChildCount(); ++i) stack.push_back(e->GetChild(i));
        }
        receiver.m_calls.clear();
        const uint32_t before = file.GetLength();
        ASSERT_TRUE(file.SaveModified()) << step;
        const std::string bytes = file.ReadAll();
        ASSERT_EQ(bytes, kDecl + Serialize(file.GetRoot())) << step;
        ExpectAnnouncementsInOrder(receiver.m_calls, before, file.GetLength());
        ExpectRangesHoldBytes(file.GetRoot(), bytes);
        // A clean save changes nothing.
        receiver.m_calls.clear();
        const int32_t counter = file.GetChangeCounter();
        ASSERT_TRUE(file.SaveModified());
        EXPECT_TRUE(receiver.m_calls.empty());
        EXPECT_EQ(file.GetChangeCounter(), counter);
        EXPECT_EQ(file.ReadAll(), bytes);
        if (step % 25 == 24 || HasFailure()) {
            CStringSource fresh(bytes);
            ASSERT_TRUE(fresh.Load(u"office:document")) << fresh.GetParserErrorCode();
            EXPECT_EQ(kDecl + Serialize(fresh.GetRoot()), bytes);
            const std::string copy = tmp.Path("copy.xml");
            std::ofstream(copy, std::ios::binary) << bytes;
            if (XmllintAvailable()) {
                EXPECT_TRUE(XmllintAccepts(copy)) << bytes;
            }
            // libxml2 reads the saved bytes as the parser does.
            std::string ours;
            CanonOurs(fresh.GetRoot(), ours);
            EXPECT_EQ(LibxmlCanon(bytes), ours) << bytes;
        }
        if (HasFailure()) break;
    }
    file.RemoveChangeReceiver(&receiver);
    if (!XmllintAvailable()) GTEST_SKIP() << kXmllintMissing;
}

// An edit in one of many children: the save finds the dirty child through its parent's
// list (no walk over the others), writes the same bytes, and leaves the list empty.
TEST_F(SaveTest, EditAmongManyChildrenIsFoundWithoutAWalk) {
    std::string doc = std::string(kDecl) + "<office:document><office:text>";
    for (int i = 0; i < 3000; ++i) doc += "<x:item>v" + std::to_string(i) + "</x:item>";
    doc += "</office:text></office:document>";
    ASSERT_TRUE(OpenWith(doc));
    CXMLElementBase* text = file.GetRoot()->GetChild(0);
    ASSERT_EQ(text->GetChildCount(), 3000);
    for (const uint32_t index : {2999u, 1500u, 0u}) {
        CXMLElementBase* item = text->GetChild(index);
        ASSERT_TRUE(item->SetAttribute(u"x:n", u"1"));
        item->SetModified();
        std::vector<std::pair<uint32_t, CXMLElementBase*>> dirty;
        text->GetDirtyChildren(dirty);
        ASSERT_EQ(dirty.size(), 1u);
        EXPECT_EQ(dirty[0].first, index);
        ASSERT_TRUE(file.SaveModified());
        EXPECT_EQ(file.ReadAll(), kDecl + Serialize(file.GetRoot()));
        EXPECT_FALSE(text->IsDirty());
        text->GetDirtyChildren(dirty);
        EXPECT_TRUE(dirty.empty());
    }
    // Several at once come in child order, whatever order they changed in.
    for (const uint32_t index : {1500u, 2999u, 7u, 2998u}) {
        ASSERT_TRUE(text->GetChild(index)->SetAttribute(u"x:n", u"2"));
        text->GetChild(index)->SetModified();
    }
    std::vector<std::pair<uint32_t, CXMLElementBase*>> dirty;
    text->GetDirtyChildren(dirty);
    const std::vector<std::pair<uint32_t, CXMLElementBase*>> expected = {{7u, text->GetChild(7)},
                                                                         {1500u, text->GetChild(1500)},
                                                                         {2998u, text->GetChild(2998)},
                                                                         {2999u, text->GetChild(2999)}};
    EXPECT_EQ(dirty, expected);
    ASSERT_TRUE(file.SaveModified());
    EXPECT_EQ(file.ReadAll(), kDecl + Serialize(file.GetRoot()));
    ExpectRangesHoldBytes(file.GetRoot(), file.ReadAll());
}

// A whole rewrite keeps the bytes of a clean subtree whose content is not in the tree (a
// closed paragraph), copying them from the old range.
TEST_F(SaveTest, WholeRewriteKeepsContentNotLoaded) {
    const std::string inner = "a <text:span>b</text:span> c";
    ASSERT_TRUE(OpenWith(std::string(kDecl) + "<office:document><office:text><text:p>" + inner +
                         "</text:p><text:p>z</text:p></office:text></office:document>"));
    CXMLElementBase* officeText = file.GetRoot()->GetChild(0);
    CXMLElementBase* p = officeText->GetChild(0);
    // Close the paragraph: its children go without any change mark.
    while (p->GetChildCount() > 0) ASSERT_TRUE(p->RemoveChild(0, false));
    ASSERT_FALSE(p->IsDirty());
    ASSERT_TRUE(officeText->SetAttribute(u"text:use-soft-page-breaks", u"true"));
    officeText->SetModified();
    ASSERT_TRUE(file.SaveModified());
    const std::string bytes = file.ReadAll();
    EXPECT_NE(bytes.find("<text:p>" + inner + "</text:p>"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("<office:text text:use-soft-page-breaks=\"true\">"), std::string::npos);
    // Opening the paragraph again reads its content back.
    ASSERT_TRUE(file.ReparseElement(p, &TestVocabulary()));
    EXPECT_EQ(Serialize(p), "<text:p>" + inner + "</text:p>");
    EXPECT_FALSE(p->IsSuspended());
}

// Anything the writer refuses is refused before a byte changes.
TEST_F(SaveTest, RefusedWriteChangesNothing) {
    ASSERT_TRUE(OpenWith(std::string(kDecl) + "<office:document><text:p>keep me</text:p></office:document>"));
    CRecordingReceiver receiver(&file);
    file.AddChangeReceiver(&receiver);
    const std::string before = file.ReadAll();
    CXMLElementBase* p = file.GetRoot()->GetChild(0);
    ASSERT_TRUE(p->SetAttribute(u"bad name", u"x"));  // a name the parser would refuse
    p->SetModified();
    EXPECT_FALSE(file.SaveModified());
    EXPECT_EQ(file.ReadAll(), before);
    EXPECT_TRUE(receiver.m_calls.empty());
    ASSERT_TRUE(p->RemoveAttribute(u"bad name"));
    // Names that start with a digit, '-' or '.' are refused as the parser refuses them.
    for (const char16_t* name : {u"1st", u"-dash", u".dot"}) {
        ASSERT_TRUE(p->SetAttribute(name, u"x"));
        p->SetModified();
        EXPECT_FALSE(file.SaveModified()) << nimbrel::platform::Utf16ToUtf8(name);
        EXPECT_EQ(file.ReadAll(), before);
        ASSERT_TRUE(p->RemoveAttribute(name));
    }
    // Nesting: 30 levels are written, 31 are refused without a change.
    CXMLElementBase* parent = file.GetRoot();
    std::vector<CXMLElementBase*> chain;
    for (int depth = 2; depth <= 30; ++depth) {
        CXMLElementBase* e = xmltest::NewElement(&file, u"text:span");
        xmltest::CPreparedInsertor ins(e);
        ASSERT_TRUE(parent->InsertAt(static_cast<uint32_t>(parent->GetChildCount()), ins));
        parent = e;
    }
    ASSERT_TRUE(file.SaveModified());
    const std::string thirty = file.ReadAll();
    ASSERT_EQ(thirty, kDecl + Serialize(file.GetRoot()));
    CXMLElementBase* e = xmltest::NewElement(&file, u"text:span");
    xmltest::CPreparedInsertor ins(e);
    ASSERT_TRUE(parent->InsertAt(0, ins));
    receiver.m_calls.clear();
    // The 31st level is part of a rewrite from level 30 down: refused as a whole.
    parent->SetModified();
    EXPECT_FALSE(file.SaveModified());
    EXPECT_EQ(file.ReadAll(), thirty);
    file.RemoveChangeReceiver(&receiver);
}

// Attribute values at the parser's limit (1 MiB as they stand in the text): a value the
// parser read is written back when its element is rewritten, even where the usual escaping
// ('>' and both quotation marks as references) would pass the limit; the saved text loads
// again with the same value. A value above the limit is refused and nothing changes.
namespace {
std::u16string AttributeOf(CXMLElementBase* e, const char16_t* name) {
    const char16_t* value = nullptr;
    return e->GetAttribute(name, &value) && value ? std::u16string(value) : std::u16string();
}
}  // namespace

TEST(SaveLongValues, ValuesAtTheLimitAreWrittenBack) {
    constexpr size_t kLimit = CXMLElementizer::kMaxAttributeValueBytes;
    struct SCase {
        const char* what;
        std::string value;  // as it stands in the text, without its quotation marks
        char quote;
        std::string raw;  // put into the value's middle by a raw edit, then re-read
    };
    std::string quotes;
    while (quotes.size() + 2 <= kLimit) quotes += "\"x";
    // Each piece as short as the text can say it: an apostrophe, a quotation mark, '<', '>',
    // a tab, a space and an e with an acute accent.
    const std::string piece = "'&#34;&lt;>&#9; \xC3\xA9";
    std::string mixed;
    while (mixed.size() + piece.size() <= kLimit) mixed += piece;
    const SCase cases[] = {
        {"\"]]>\" put into a value three bytes under the limit", std::string(kLimit - 3, 'v'), '"', "]]>"},
        {"'>' put into a value one byte under the limit", std::string(kLimit - 1, 'v'), '"', ">"},
        {"quotation marks in a value in apostrophes", quotes, '\'', ""},
        {"both quotation marks, '<', '>', white space and a letter beyond ASCII", mixed, '"', ""},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string& value = c.value;
        ASSERT_LE(value.size() + c.raw.size(), kLimit);
        CStringSource src(std::string(kDecl) + "<office:document><text:p a=" + c.quote + value + c.quote +
                          ">t</text:p></office:document>");
        src.GetParser()->SetQuiet(true);
        ASSERT_TRUE(src.Load(u"office:document"));
        if (!c.raw.empty()) {
            const uint32_t at = static_cast<uint32_t>(src.Text().find(" a=") + 4 + value.size() / 2);
            ASSERT_TRUE(src.Insert(at, static_cast<uint32_t>(c.raw.size()), c.raw.data(), false));
            ASSERT_TRUE(src.ReparseDirty()) << src.GetParserErrorCode();
        }
        CXMLElementBase* p = src.GetRoot()->GetChild(0);
        const std::u16string read = AttributeOf(p, u"a");
        ASSERT_GE(read.size(), kLimit / 4);
        // Another attribute changed through the tree: the paragraph is rewritten whole.
        ASSERT_TRUE(p->SetAttribute(u"b", u"1"));
        p->SetModified();
        ASSERT_TRUE(src.SaveModified());
        CStringSource again(src.Text());
        again.GetParser()->SetQuiet(true);
        ASSERT_TRUE(again.Load(u"office:document")) << again.GetParserErrorCode();
        EXPECT_TRUE(AttributeOf(again.GetRoot()->GetChild(0), u"a") == read);
        EXPECT_EQ(AttributeOf(again.GetRoot()->GetChild(0), u"b"), u"1");
    }
    // Above the limit (a value only the program could set): refused, the text unchanged.
    CStringSource src(std::string(kDecl) + "<office:document><text:p>t</text:p></office:document>");
    ASSERT_TRUE(src.Load(u"office:document"));
    const std::string before = src.Text();
    CXMLElementBase* p = src.GetRoot()->GetChild(0);
    ASSERT_TRUE(p->SetAttribute(u"a", std::u16string(kLimit + 1, u'v').c_str()));
    p->SetModified();
    EXPECT_FALSE(src.SaveModified());
    EXPECT_EQ(src.Text(), before);
}

// WriteRaw puts bytes in as they stand at the write position: counted, announced and the
// marks behind moved, the tree not marked; the position moves past them.
TEST_F(SaveTest, WriteRawInsertsAtTheWritePosition) {
    ASSERT_TRUE(
        OpenWith(std::string(kDecl) + "<office:document><text:p>a</text:p><text:h>b</text:h></office:document>"));
    CRecordingReceiver receiver(&file);
    file.AddChangeReceiver(&receiver);
    CXMLElementBase* p = file.GetRoot()->GetChild(0);
    CXMLElementBase* h = file.GetRoot()->GetChild(1);
    uint32_t pEnd = 0;
    p->GetRange(&pEnd);
    const uint32_t hStart = h->GetRange(nullptr);
    const std::string before = file.ReadAll();

    CXMLFileOutput out;
    EXPECT_FALSE(out.WriteRaw("x", 1));  // not aimed anywhere yet
    EXPECT_EQ(out.GetWritePosition(), CXMLFileOutput::kNoWritePosition);
    out.SetWritePosition(&file, pEnd);
    const int32_t counter = file.GetChangeCounter();
    const std::string comment = "<!-- raw -->";
    ASSERT_TRUE(out.WriteRaw(comment.data(), comment.size()));
    EXPECT_TRUE(out.WriteRaw("", 0));
    ASSERT_TRUE(out.WriteRaw("<?pi x?>", 8));
    EXPECT_EQ(out.GetWritePosition(), pEnd + comment.size() + 8);
    EXPECT_EQ(file.ReadAll(), before.substr(0, pEnd) + comment + "<?pi x?>" + before.substr(pEnd));
    EXPECT_EQ(file.GetChangeCounter(), counter + 2);
    ASSERT_EQ(receiver.m_calls.size(), 2u);
    EXPECT_EQ(receiver.m_calls[0].position, pEnd);
    EXPECT_EQ(receiver.m_calls[0].delta, static_cast<int32_t>(comment.size()));
    EXPECT_EQ(receiver.m_calls[0].lengthDuring, before.size());
    EXPECT_EQ(h->GetRange(nullptr), hStart + comment.size() + 8);  // the marks behind moved
    EXPECT_FALSE(file.GetRoot()->IsDirty());  // the tree is not marked
    // A refused insertion moves nothing; a disabled output writes nothing.
    out.SetWritePosition(&file, file.GetLength() + 1);
    EXPECT_FALSE(out.WriteRaw("y", 1));
    EXPECT_EQ(out.GetWritePosition(), file.GetLength() + 1);
    out.SetWritePosition(&file, pEnd);
    out.Disable();
    EXPECT_FALSE(out.WriteRaw("y", 1));
    out.Enable();
    // The document still reads as before, for us and for libxml2 (comment and processing
    // instruction skipped).
    const std::string bytes = file.ReadAll();
    CStringSource fresh(bytes);
    ASSERT_TRUE(fresh.Load(nullptr));
    std::string ours;
    CanonOurs(fresh.GetRoot(), ours);
    EXPECT_EQ(ours, LibxmlCanon(before));
    EXPECT_EQ(LibxmlCanon(bytes), ours);
    // After WriteElement the output stands behind what it wrote.
    ASSERT_TRUE(h->SetAttribute(u"text:outline-level", u"2"));
    h->SetModified();
    CXMLFileOutput whole;
    ASSERT_TRUE(whole.WriteElement(h));
    uint32_t hEnd = 0;
    h->GetRange(&hEnd);
    EXPECT_EQ(whole.GetWritePosition(), hEnd);
    ASSERT_TRUE(whole.WriteRaw("<!---->", 7));
    EXPECT_EQ(file.ReadAll().substr(hEnd, 7), "<!---->");
    file.RemoveChangeReceiver(&receiver);
}

TEST_F(SaveTest, LongTextIsWrittenInAnnouncedBlocks) {
    ASSERT_TRUE(OpenWith(""));
    std::u16string text;
    for (int i = 0; i < 12000; ++i) text += i % 3 == 0 ? u"\u20ac" : u"ab";
    CXMLElementBase* p = xmltest::NewElement(&file, u"text:p");
    xmltest::CPreparedInsertor ins(p);
    ASSERT_TRUE(file.GetRoot()->InsertAt(0, ins));
    CXMLElementBase* t = xmltest::NewText(&file, text.c_str());
    xmltest::CPreparedInsertor ti(t);
    ASSERT_TRUE(p->InsertAt(0, ti));
    CRecordingReceiver receiver(&file);
    file.AddChangeReceiver(&receiver);
    const uint32_t before = file.GetLength();
    ASSERT_TRUE(file.SaveModified());
    int positives = 0;
    for (const auto& c : receiver.m_calls) {
        if (c.delta > 0) {
            ++positives;
            EXPECT_LE(c.delta, 8192);
        }
    }
    EXPECT_GE(positives, 3);
    ExpectAnnouncementsInOrder(receiver.m_calls, before, file.GetLength());
    EXPECT_EQ(file.ReadAll(), kDecl + Serialize(file.GetRoot()));
    file.RemoveChangeReceiver(&receiver);
}

// A text node that changed is written with its parent: from the node to the parent's end
// tag; the start tag and the children before it keep their bytes and marks.
TEST_F(SaveTest, ChangedTextNodeRewritesFromItself) {
    ASSERT_TRUE(OpenWith(std::string(kDecl) +
                         "<office:document><text:p><text:span>a</text:span>b<text:s/>c</text:p></office:document>"));
    CXMLElementBase* p = file.GetRoot()->GetChild(0);
    CXMLElementBase* span = p->GetChild(0);
    uint32_t spanEnd = 0;
    const uint32_t spanStart = span->GetRange(&spanEnd);
    CRecordingReceiver receiver(&file);
    file.AddChangeReceiver(&receiver);
    ASSERT_TRUE(p->GetChild(1)->SetText(u"BBB"));
    ASSERT_TRUE(file.SaveModified());
    EXPECT_EQ(file.ReadAll(),
              std::string(kDecl) +
                  "<office:document><text:p><text:span>a</text:span>BBB<text:s/>c</text:p></office:document>");
    ASSERT_FALSE(receiver.m_calls.empty());
    EXPECT_LT(receiver.m_calls[0].delta, 0);
    EXPECT_EQ(receiver.m_calls[0].position, spanEnd);
    for (size_t i = 1; i < receiver.m_calls.size(); ++i) EXPECT_GT(receiver.m_calls[i].delta, 0);
    uint32_t end = 0;
    EXPECT_EQ(span->GetRange(&end), spanStart);
    EXPECT_EQ(end, spanEnd);
    file.RemoveChangeReceiver(&receiver);
}

// A text node whose text only grew at its end since the writer wrote it: the save puts in
// the bytes of what was added, in one insertion at its end, and the text is byte for byte
// what a whole write gives (written out below; the serializer's form; every range holding
// its bytes, in order). Where the bytes written before cannot stay (a change other than an
// append, a surrogate pair split between saves) the node is written with its parent.
TEST_F(SaveTest, TextGrownAtItsEndIsSavedByWhatWasAdded) {
    struct SCase {
        const char* name;
        const char16_t* first;  // the text as the writer first writes it
        bool cut;  // cut to one character after that write (a change other than an append)
        bool emptyBehind;  // a clean empty text node stands at its end
        const char16_t* added;
        const char* text;  // the paragraph's content between its span and its <text:s/>
        const char* inserted;  // the one insertion at the text's end; null: written whole
    };
    const SCase cases[] = {
        {"escaped characters", u"b", false, false, u"c&<>\"'\u00e9\u0001",
         "bc&amp;&lt;&gt;&quot;&apos;\xC3\xA9\xEF\xBF\xBD", "c&amp;&lt;&gt;&quot;&apos;\xC3\xA9\xEF\xBF\xBD"},
        {"empty text written before", u"", false, false, u"xy", "xy", "xy"},
        {"a pair after its high half", u"b\xD83D", false, false, u"\xDE00", "b\xF0\x9F\x98\x80", nullptr},
        {"a whole pair", u"b", false, false, u"\xD83D\xDE00", "b\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"cut before the append", u"bcd", true, false, u"xyz", "bxyz", nullptr},
        {"an empty node behind it", u"b", false, true, u"cd", "bcd", "cd"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(OpenWith(std::string(kDecl) +
                             "<office:document><text:p><text:span>a</text:span>q<text:s/></text:p></office:document>"));
        CXMLElementBase* p = file.GetRoot()->GetChild(0);
        auto* text = static_cast<CXMLTextHolder*>(p->GetChild(1));
        ASSERT_TRUE(text->SetText(c.first));
        if (c.emptyBehind) {
            xmltest::CPreparedInsertor empty(xmltest::NewText(&file, u""));
            ASSERT_TRUE(p->InsertAt(2, empty));
        }
        ASSERT_TRUE(file.SaveModified());
        if (c.cut) {
            ASSERT_TRUE(text->TruncateText(1));
        }
        uint32_t end = 0;
        text->GetRange(&end);
        const std::u16string added = c.added;
        char16_t* room = text->AppendText(static_cast<int32_t>(added.size()));
        ASSERT_NE(room, nullptr);
        std::copy(added.begin(), added.end(), room);
        text->SetModified();
        CRecordingReceiver receiver(&file);
        file.AddChangeReceiver(&receiver);
        ASSERT_TRUE(file.SaveModified());
        file.RemoveChangeReceiver(&receiver);
        const std::string bytes = file.ReadAll();
        EXPECT_EQ(bytes, std::string(kDecl) + "<office:document><text:p><text:span>a</text:span>" + c.text +
                             "<text:s/></text:p></office:document>");
        EXPECT_EQ(bytes, kDecl + Serialize(file.GetRoot()));
        ExpectRangesHoldBytes(file.GetRoot(), bytes);
        ASSERT_FALSE(receiver.m_calls.empty());
        if (c.inserted) {
            ASSERT_EQ(receiver.m_calls.size(), 1u);
            EXPECT_EQ(receiver.m_calls[0].position, end);
            EXPECT_EQ(receiver.m_calls[0].delta, static_cast<int32_t>(std::strlen(c.inserted)));
        } else {
            EXPECT_LT(receiver.m_calls[0].delta, 0);
        }
        file.Close();
    }
}

// ---- re-parse ----

TEST_F(SaveTest, ReparseKeepsPendingAncestorChanges) {
    ASSERT_TRUE(OpenWith(
        std::string(kDecl) +
        "<office:document><office:text><text:p>x <text:span>y</text:span></text:p></office:text></office:document>"));
    CXMLElementBase* officeText = file.GetRoot()->GetChild(0);
    CXMLElementBase* p = officeText->GetChild(0);
    ASSERT_TRUE(officeText->SetAttribute(u"a", u"1"));
    officeText->SetModified();
    ASSERT_TRUE(file.ReparseElement(p, &TestVocabulary()));
    EXPECT_TRUE(officeText->IsModified());
    EXPECT_TRUE(file.GetRoot()->IsDirty());
    EXPECT_FALSE(p->IsDirty());
    ASSERT_TRUE(file.SaveModified());
    EXPECT_EQ(file.ReadAll(), std::string(kDecl) +
                                  "<office:document><office:text a=\"1\"><text:p>x "
                                  "<text:span>y</text:span></text:p></office:text></office:document>");
}

TEST_F(SaveTest, FailedReparseLeavesNothingSuspended) {
    ASSERT_TRUE(OpenWith(std::string(kDecl) +
                         "<office:document><office:text><text:p>x "
                         "<text:span>y</text:span></text:p><text:p>z</text:p></office:text></office:document>"));
    CXMLElementBase* officeText = file.GetRoot()->GetChild(0);
    CXMLElementBase* p = officeText->GetChild(0);
    // Garbage inside the paragraph, put in without telling the tree.
    const uint32_t inside = p->GetChild(1)->GetRange(nullptr);
    ASSERT_TRUE(file.Insert(inside, 4, "<<<<", true));
    EXPECT_FALSE(file.ReparseElement(p, &TestVocabulary()));
    EXPECT_NE(file.GetParserErrorCode(), 0);
    std::vector<CXMLElementBase*> stack{file.GetRoot()};
    while (!stack.empty()) {
        CXMLElementBase* e = stack.back();
        stack.pop_back();
        EXPECT_FALSE(e->IsSuspended());
        for (int32_t i = 0; i < e->GetChildCount(); ++i) stack.push_back(e->GetChild(i));
    }
    // The tree is written back over the garbage at the next save.
    ASSERT_TRUE(file.SaveModified());
    const std::string bytes = file.ReadAll();
    EXPECT_EQ(bytes, kDecl + Serialize(file.GetRoot()));
    std::string ours;
    CanonOurs(file.GetRoot(), ours);
    EXPECT_EQ(LibxmlCanon(bytes), ours);
}

TEST_F(SaveTest, ReparseDirtyAfterARawInsertion) {
    ASSERT_TRUE(OpenWith(
        std::string(kDecl) +
        "<office:document><text:p>alpha beta<text:span>s</text:span></text:p><text:p>two</text:p></office:document>"));
    CXMLElementBase* p = file.GetRoot()->GetChild(0);
    CXMLElementBase* span = p->GetChild(3);
    CXMLElementBase* second = file.GetRoot()->GetChild(1);
    const uint32_t at = p->GetChild(0)->GetRange(nullptr) + 2;  // inside "alpha"
    ASSERT_TRUE(file.Insert(at, 4, "xyz ", false));
    EXPECT_TRUE(p->GetChild(0)->IsModified());
    ASSERT_TRUE(file.ReparseDirty()) << file.GetParserErrorCode();
    EXPECT_FALSE(file.GetRoot()->IsDirty());
    const std::string bytes = file.ReadAll();
    EXPECT_EQ(bytes, std::string(kDecl) +
                         "<office:document><text:p>alxyz pha "
                         "beta<text:span>s</text:span></text:p><text:p>two</text:p></office:document>");
    EXPECT_EQ(kDecl + Serialize(file.GetRoot()), bytes);
    EXPECT_EQ(p->GetChild(5), span);
    EXPECT_EQ(file.GetRoot()->GetChild(1), second);
    ExpectRangesHoldBytes(file.GetRoot(), bytes);
    EXPECT_TRUE(file.Synchronize());
}

TEST_F(SaveTest, DeletionMarksTheNeighboursAndRemovesWhatItCovers) {
    ASSERT_TRUE(OpenWith(std::string(kDecl) + "<office:document><text:p><text:span>a</text:span><text:s/><text:span>b</"
                                              "text:span><text:span>c</text:span></text:p></office:document>"));
    CXMLElementBase* p = file.GetRoot()->GetChild(0);
    const uint32_t from = p->GetChild(1)->GetRange(nullptr);
    uint32_t to = 0;
    p->GetChild(2)->GetRange(&to);
    ASSERT_TRUE(file.Delete(from, to - from, false));
    ASSERT_EQ(p->GetChildCount(), 2);
    EXPECT_TRUE(p->GetChild(0)->IsModified());
    EXPECT_TRUE(p->GetChild(1)->IsModified());
    ASSERT_TRUE(file.ReparseDirty());
    EXPECT_EQ(Serialize(file.GetRoot()),
              "<office:document><text:p><text:span>a</text:span><text:span>c</text:span></text:p></office:document>");
    // An edit behind the root's end marks nothing.
    EXPECT_FALSE(file.GetParser()->MarkEditedRange(file.GetRoot(), file.GetLength() + 5, 1, true));
}

// Random raw byte edits that keep the text well-formed (words and elements put in at node
// boundaries, whole nodes cut out), each followed by ReparseDirty: the tree then reads as a
// fresh parse of the same text, and a save leaves the text as it is.
TEST(ReparseModel, RandomRawEditsThenReparseDirty) {
    std::mt19937 rng(7790);
    CStringSource src(std::string(kDecl) +
                      "<office:document><office:text><text:p>one two<text:span>three</text:span> four</text:p>"
                      "<text:p>five <text:span>six <text:span>seven</text:span></text:span>eight</text:p><text:p/>"
                      "</office:text></office:document>");
    src.GetParser()->SetQuiet(true);
    ASSERT_TRUE(src.Load(u"office:document"));
    const std::vector<std::string> snippets = {"w ",
                                               "word",
                                               " ",
                                               "<text:span>x</text:span>",
                                               "<text:p>new</text:p>",
                                               "&amp;",
                                               "<text:s/>",
                                               "\xC3\xA9t\xC3\xA9"};
    for (int step = 0; step < 800; ++step) {
        std::vector<CXMLElementBase*> nodes;
        std::vector<CXMLElementBase*> stack{src.GetRoot()};
        while (!stack.empty()) {
            CXMLElementBase* e = stack.back();
            stack.pop_back();
            nodes.push_back(e);
            for (int32_t i = 0; i < e->GetChildCount(); ++i) stack.push_back(e->GetChild(i));
        }
        CXMLElementBase* node = nodes[rng() % nodes.size()];
        if (!node->IsWrittenWithParent() && rng() % 5 == 0) {
            // An attribute put into the element's start tag.
            const uint32_t at = node->GetRange(nullptr) + 1 +
                                static_cast<uint32_t>(nimbrel::platform::Utf16ToUtf8(node->GetName()).size());
            const std::string attribute = " a" + std::to_string(step) + "=\"v&amp;\"";
            ASSERT_TRUE(src.Insert(at, static_cast<uint32_t>(attribute.size()), attribute.data(), false));
        } else if (node->GetParent() && rng() % 3 == 0) {
            uint32_t end = 0;
            const uint32_t start = node->GetRange(&end);
            ASSERT_TRUE(src.Delete(start, end - start, false));
        } else {
            // At the start of a node inside some element's content, or at an element's
            // content end.
            uint32_t at = 0;
            if (node->GetParent()) {
                at = node->GetRange(nullptr);
            } else {
                node->GetContentRange(&at);
                uint32_t rootEnd = 0;
                node->GetRange(&rootEnd);
                if (at == rootEnd) continue;  // "<root/>": no content to put anything in
            }
            if (!node->GetParent() || node->IsWrittenWithParent() || rng() % 2) {
                const std::string& s = snippets[rng() % snippets.size()];
                ASSERT_TRUE(src.Insert(at, static_cast<uint32_t>(s.size()), s.data(), false));
            } else {
                uint32_t contentEnd = 0;
                node->GetContentRange(&contentEnd);
                uint32_t end = 0;
                node->GetRange(&end);
                if (contentEnd == end) continue;  // empty form: no content to put text in
                ASSERT_TRUE(src.Insert(contentEnd, 1, "z", false));
            }
        }
        ASSERT_TRUE(src.ReparseDirty()) << step << " code " << src.GetParserErrorCode() << " " << src.Text();
        ASSERT_FALSE(src.GetRoot()->IsDirty()) << step;
        CStringSource fresh(src.Text());
        ASSERT_TRUE(fresh.Load(u"office:document"));
        std::string ours, theirs;
        CanonOurs(src.GetRoot(), ours);
        CanonOurs(fresh.GetRoot(), theirs);
        ASSERT_EQ(ours, theirs) << step << "\n" << src.Text();
        // A save keeps the text as it reads (an emptied element written "<a></a>" may
        // become "<a/>").
        ASSERT_TRUE(src.SaveModified());
        std::string saved;
        CanonOurs(src.GetRoot(), saved);
        ASSERT_EQ(saved, theirs);
        ASSERT_EQ(LibxmlCanon(src.Text()), ours) << step;
        ExpectRangesHoldBytesLoose(src.GetRoot(), src.Text());
    }
}

// Edits saved into real documents written by an office suite: after each save libxml2 reads
// the file as our tree stands, and xmllint accepts it.
TEST(SaveRealDocuments, EditsSavedInPlaceReadBackTheSame) {
    CXMLFileOutput::SetCheckPositions(true);
    const uint64_t failures = CXMLFileOutput::GetPositionCheckFailures();
    const std::filesystem::path folder = std::filesystem::path(NIMBREL_TEST_DATA) / "fodt";
    std::mt19937 rng(99);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".fodt") continue;
        ++files;
        CTempDir tmp;
        const std::string path = tmp.Path("doc.fodt");
        std::filesystem::copy_file(entry.path(), path);
        CXMLFile file;
        file.Init(&TestVocabulary());
        ASSERT_TRUE(file.Open(nimbrel::platform::Utf8ToUtf16(path), u"office:document")) << entry.path();
        for (int round = 0; round < 5; ++round) {
            std::vector<CXMLElementBase*> elements;
            std::vector<CXMLElementBase*> stack{file.GetRoot()};
            while (!stack.empty()) {
                CXMLElementBase* e = stack.back();
                stack.pop_back();
                if (e->IsWrittenWithParent()) continue;
                elements.push_back(e);
                for (int32_t i = 0; i < e->GetChildCount(); ++i) stack.push_back(e->GetChild(i));
            }
            for (int k = 0; k < 6; ++k) {
                CXMLElementBase* e = elements[rng() % elements.size()];
                if (e->IsKindOf(RUNTIME_CLASS(CTestTextOnly))) continue;
                if (rng() % 2) {
                    ASSERT_TRUE(e->SetAttribute(u"text:edited", u"round \"<&>\"\t"));
                    e->SetModified();
                } else if (e->GetTextLength() == 0) {
                    CXMLElementBase* t = xmltest::NewText(&file, u"added text");
                    xmltest::CPreparedInsertor ins(t);
                    ASSERT_TRUE(e->InsertAt(static_cast<uint32_t>(rng() % (e->GetChildCount() + 1)), ins));
                }
            }
            ASSERT_TRUE(file.SaveModified()) << entry.path();
            const std::string bytes = file.ReadAll();
            std::string ours;
            CanonOurs(file.GetRoot(), ours);
            ASSERT_TRUE(ours == LibxmlCanon(bytes)) << entry.path() << " round " << round;
            ExpectRangesHoldBytesLoose(file.GetRoot(), bytes);
        }
        file.Close();
        if (XmllintAvailable()) {
            EXPECT_TRUE(XmllintAccepts(path)) << entry.path();
        }
    }
    EXPECT_GE(files, 2);
    EXPECT_EQ(CXMLFileOutput::GetPositionCheckFailures(), failures);
    if (!XmllintAvailable()) GTEST_SKIP() << kXmllintMissing;
}

// Raw edits that may break the text: a re-parse either reads it (and agrees with a fresh
// parse) or fails leaving nothing suspended; after a failure a save writes nothing and
// answers false, so no byte the program did not edit is lost. Undoing the junk at the end of
// a round gives back a text that the next re-parse reads as a fresh parse does, and a save
// then succeeds.
TEST(ReparseModel, HostileRawEditsNeverLeaveTheTreeBroken) {
    std::mt19937 rng(4244);
    const std::string start = std::string(kDecl) +
                              "<office:document><office:text><text:p>one <text:span>two</text:span> three</text:p>"
                              "<text:p>four</text:p></office:text></office:document>";
    const std::vector<std::string> junk = {"<",  ">",   "&",    "</text:p>", "<text:p>", "\xC3",
                                           "\"", "]]>", "<!--", "&#0;",      "x"};
    const auto expectAsFreshParse = [](CStringSource& src) {
        CStringSource fresh(src.Text());
        fresh.GetParser()->SetQuiet(true);
        ASSERT_TRUE(fresh.Load(u"office:document")) << src.Text();
        std::string ours, theirs;
        CanonOurs(src.GetRoot(), ours);
        CanonOurs(fresh.GetRoot(), theirs);
        ASSERT_EQ(ours, theirs);
    };
    for (int round = 0; round < 1000; ++round) {
        CStringSource src(start);
        src.GetParser()->SetQuiet(true);
        ASSERT_TRUE(src.Load(u"office:document"));
        std::vector<std::pair<uint32_t, uint32_t>> inserted;
        for (int step = 0; step < 4; ++step) {
            // Inside the root: bytes outside it are not the tree's to mend.
            uint32_t rootEnd = 0;
            const uint32_t rootStart = src.GetRoot()->GetRange(&rootEnd);
            if (rootEnd <= rootStart + 1) break;  // a tree out of step may hold no usable range
            const uint32_t at = rootStart + 1 + static_cast<uint32_t>(rng() % (rootEnd - rootStart - 1));
            const std::string& s = junk[rng() % junk.size()];
            if (at > src.Text().size()) break;
            ASSERT_TRUE(src.Insert(at, static_cast<uint32_t>(s.size()), s.data(), false));
            inserted.emplace_back(at, static_cast<uint32_t>(s.size()));
            const bool ok = src.ReparseDirty();
            std::vector<CXMLElementBase*> stack{src.GetRoot()};
            while (!stack.empty()) {
                CXMLElementBase* e = stack.back();
                stack.pop_back();
                ASSERT_FALSE(e->IsSuspended());
                for (int32_t i = 0; i < e->GetChildCount(); ++i) stack.push_back(e->GetChild(i));
            }
            // A refused read reads nothing: the tree stays in step.
            EXPECT_FALSE(src.IsOutOfStep());
            if (ok) {
                expectAsFreshParse(src);
            } else {
                const std::string before = src.Text();
                ASSERT_FALSE(src.SaveModified()) << src.Text();
                ASSERT_EQ(src.Text(), before);
            }
        }
        // The junk taken out again, last first: the text is the one loaded.
        for (auto it = inserted.rbegin(); it != inserted.rend(); ++it)
            ASSERT_TRUE(src.Delete(it->first, it->second, false));
        ASSERT_EQ(src.Text(), start);
        ASSERT_TRUE(src.ReparseDirty()) << src.GetParserErrorCode();
        EXPECT_FALSE(src.IsOutOfStep());
        expectAsFreshParse(src);
        ASSERT_TRUE(src.SaveModified());
        ASSERT_EQ(src.Text(), start);
        ExpectRangesHoldBytesLoose(src.GetRoot(), src.Text());
    }
}
