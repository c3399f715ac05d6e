// Tree cursors and the inserters: document-order walks against a recursive reference,
// the stepping edge cases, paragraph holding through a fake paragraph class, and the
// inserters' node life cycle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XMLlib/Attributes/XMLAttributesElement.h"
#include "XMLlib/Memory/XMLMemory.h"
#include "XMLlib/Source/XMLSource.h"
#include "XMLlib/Text/XMLMark.h"
#include "XMLlib/Text/XMLTextHolder.h"
#include "XMLlib/Tree/Inserters.h"
#include "XMLlib/Tree/TreeLocation.h"
#include "XMLlib/Vocabulary/XMLVocabulary.h"

namespace {

// Positions are plain byte offsets (no tracking), so the tree can be laid out by hand.
class CPlainSource : public CXMLSource {
public:
    CPlainSource() { SetTracking(false); }
    // The tree the position lookups search (the fixture owns it).
    void SetRoot(CXMLElementBase* root) { m_root = root; }
    uint32_t Read(uint32_t, uint32_t, void*) override { return 0; }
    uint32_t GetLength() override { return 1000; }
};

// A paragraph stand-in that counts opens and releases.
class CFakeParagraph : public CXMLAttributesElement {
    RUNTIME_CLASS_DECLARE(CFakeParagraph)
public:
    int opens = 0;
    int releases = 0;
    bool refuse = false;
};
RUNTIME_CLASS_IMPLEMENT(CFakeParagraph, CXMLAttributesElement)

bool FakeOpen(CXMLElementBase* e) {
    auto* p = static_cast<CFakeParagraph*>(e);
    ++p->opens;
    return !p->refuse;
}
bool FakeRelease(CXMLElementBase* e) {
    ++static_cast<CFakeParagraph*>(e)->releases;
    return true;
}

class TreeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved = GetParagraphAccess();
        SetParagraphAccess({RUNTIME_CLASS(CFakeParagraph), &FakeOpen, &FakeRelease});
        // <root>                                            [0, 200), content [6, 193)
        //   <a>  text "x"  <b/>  </a>                         [6, 40)
        //   <p>  text "hello" <s/> text "world" </p>          [40, 100)
        //   <p>  <span> text "in" </span> </p>                [100, 150)
        //   text "tail"                                       [150, 193)
        m_root = Element(nullptr, RUNTIME_CLASS(CXMLAttributesElement), u"root", 0, 6, 193, 200);
        CXMLElementBase* a = Element(m_root, RUNTIME_CLASS(CXMLAttributesElement), u"a", 6, 9, 36, 40);
        Text(a, u"x", 9, 10);
        Element(a, RUNTIME_CLASS(CXMLAttributesElement), u"b", 10, 36, 36, 36);
        m_p1 = static_cast<CFakeParagraph*>(Element(m_root, RUNTIME_CLASS(CFakeParagraph), u"p", 40, 43, 96, 100));
        Text(m_p1, u"hello", 43, 48);
        Element(m_p1, RUNTIME_CLASS(CXMLAttributesElement), u"s", 48, 52, 52, 52);
        Text(m_p1, u"world", 52, 96);
        m_p2 = static_cast<CFakeParagraph*>(Element(m_root, RUNTIME_CLASS(CFakeParagraph), u"p", 100, 103, 146, 150));
        CXMLElementBase* span = Element(m_p2, RUNTIME_CLASS(CXMLAttributesElement), u"span", 103, 109, 139, 146);
        Text(span, u"in", 109, 139);
        Text(m_root, u"tail", 150, 193);
        // Recycled objects keep their counters: start from zero.
        for (CFakeParagraph* p : {m_p1, m_p2}) p->opens = p->releases = 0, p->refuse = false;
        m_doc.SetRoot(m_root);
    }
    void TearDown() override {
        m_doc.SetRoot(nullptr);
        CXMLMemory::Global().ReleaseElement(m_root);
        SetParagraphAccess(m_saved);
    }

    CXMLElementBase* Element(CXMLElementBase* parent, const SRuntimeClass* rc, const char16_t* name, uint32_t s,
                             uint32_t cs, uint32_t ce, uint32_t e) {
        CXMLElementBase* el = CXMLMemory::Global().NewElement(rc);
        EXPECT_TRUE(el->Construct(&m_doc, name, 30 + m_next++, s));
        if (parent) {
            EXPECT_TRUE(parent->InsertChild(static_cast<uint32_t>(parent->GetChildCount()), el));
        }
        EXPECT_TRUE(el->EndLoad(e));
        EXPECT_TRUE(el->SetPositions(s, e, cs, ce));
        return el;
    }
    void Text(CXMLElementBase* parent, const char16_t* text, uint32_t s, uint32_t e) {
        CXMLElementBase* t = CXMLMemory::Global().NewElement(RUNTIME_CLASS(CXMLTextHolder));
        EXPECT_TRUE(t->Construct(&m_doc, CXMLTextHolder::kName, 2, s));
        t->AppendText(0);
        EXPECT_TRUE(t->SetText(text));
        EXPECT_TRUE(parent->InsertChild(static_cast<uint32_t>(parent->GetChildCount()), t));
        EXPECT_TRUE(t->EndLoad(e));
        EXPECT_TRUE(t->SetPositions(s, e, s, e));
        t->ClearModified();
    }

    // The reference order: the start of every element below `e`, the end of every element
    // with children; as "name@position".
    static void Reference(CXMLElementBase* e, std::vector<std::string>& out, bool self) {
        uint32_t end = 0, contentEnd = 0;
        const uint32_t start = e->GetRange(&end);
        e->GetContentRange(&contentEnd);
        const std::u16string_view n(e->GetName());
        const std::string name(n.begin(), n.end());
        if (self) out.push_back(name + "@" + std::to_string(start));
        for (int32_t i = 0; i < e->GetChildCount(); ++i) Reference(e->GetChild(static_cast<uint32_t>(i)), out, true);
        if (e->GetChildCount() > 0) out.push_back(name + "@" + std::to_string(contentEnd));
    }
    static std::string Here(const CODFTreeLocation& c) {
        const std::u16string_view n(c.m_element[c.m_depth]->GetName());
        return std::string(n.begin(), n.end()) + "@" + std::to_string(c.GetPosition());
    }

    CPlainSource m_doc;
    CXMLElementBase* m_root = nullptr;
    CFakeParagraph* m_p1 = nullptr;
    CFakeParagraph* m_p2 = nullptr;
    int m_next = 0;
    SParagraphAccess m_saved;
};

TEST_F(TreeFixture, StepForwardVisitsDocumentOrder) {
    std::vector<std::string> expected;
    Reference(m_root, expected, false);
    std::vector<std::string> seen;
    {
        CODFTreeLocation c(m_root);
        while (c.StepForward(true)) {
            seen.push_back(Here(c));
            // Never more than the one paragraph the cursor stands in is held open.
            EXPECT_EQ(m_p1->opens - m_p1->releases + m_p2->opens - m_p2->releases, c.m_heldParagraph ? 1 : 0);
        }
        EXPECT_FALSE(c.StepForward(true));
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(seen.back(), "root@193");
    EXPECT_EQ(m_p1->opens, 1);
    EXPECT_EQ(m_p2->opens, 1);
    EXPECT_EQ(m_p1->releases, 1);
    EXPECT_EQ(m_p2->releases, 1);  // released by the destructor
}

// Backwards from the root's end: each element with children is entered at its end, its
// children are visited last to first, then its start; a leaf is entered at its end (offset
// 0, so at its start position); the root's start comes last.
TEST_F(TreeFixture, StepBackwardVisitsReverseOrder) {
    std::vector<std::string> expected;
    const auto reverse = [&](auto&& self, CXMLElementBase* e, bool entered) -> void {
        uint32_t contentEnd = 0;
        const uint32_t start = e->GetRange(nullptr);
        e->GetContentRange(&contentEnd);
        const std::u16string_view n(e->GetName());
        const std::string name(n.begin(), n.end());
        const int32_t count = e->GetChildCount();
        if (entered && count > 0) expected.push_back(name + "@" + std::to_string(contentEnd));
        for (int32_t i = count - 1; i >= 0; --i) self(self, e->GetChild(static_cast<uint32_t>(i)), true);
        expected.push_back(name + "@" + std::to_string(start));
    };
    reverse(reverse, m_root, false);
    std::vector<std::string> seen;
    {
        CODFTreeLocation c(m_root);
        c.m_childIndex[0] = m_root->GetChildCount();
        while (c.StepBackward()) seen.push_back(Here(c));
        EXPECT_EQ(c.m_offset, 0u);
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(m_p1->opens, m_p1->releases);
    EXPECT_EQ(m_p2->opens, m_p2->releases);
    EXPECT_EQ(m_p1->opens, 1);
}

TEST_F(TreeFixture, StepBackwardFromParagraphEnd) {
    CODFTreeLocation c(m_p1);
    EXPECT_EQ(m_p1->opens, 1);
    c.m_childIndex[c.m_depth] = m_p1->GetChildCount();  // at the end of the paragraph
    ASSERT_TRUE(c.StepBackward());
    EXPECT_EQ(Here(c), "text element@52");
    EXPECT_EQ(c.m_childIndex[c.m_depth], 0);
    EXPECT_EQ(c.m_offset, 0u);
    ASSERT_TRUE(c.StepBackward());
    EXPECT_EQ(c.m_element[c.m_depth]->GetName(), std::u16string(u"s"));
    // Back to the start of the paragraph, then to its floor.
    ASSERT_TRUE(c.StepBackward());
    ASSERT_TRUE(c.StepBackward());
    EXPECT_EQ(c.m_childIndex[c.m_depth], -1);
    c.SetFloorToElement(m_p1);
    c.m_offset = 7;
    EXPECT_FALSE(c.StepBackward());
    EXPECT_EQ(c.m_offset, 0u);
}

TEST_F(TreeFixture, DescendAndElementIds) {
    CODFTreeLocation c(m_root);
    EXPECT_EQ(c.m_depth, 0);
    const int32_t count = m_root->GetChildCount();
    EXPECT_FALSE(c.Descend(count));
    EXPECT_FALSE(c.Descend(-1));
    EXPECT_EQ(c.m_depth, 0);
    ASSERT_TRUE(c.Descend(count - 1));
    EXPECT_EQ(Here(c), "text element@150");
    ASSERT_TRUE(c.Ascend());
    EXPECT_EQ(c.GetElementId(), m_root->GetElementId());
    c.m_childIndex[0] = count;
    EXPECT_EQ(c.GetElementId(), -m_root->GetElementId());
    // Into a paragraph and out again: held, then released by Ascend.
    ASSERT_TRUE(c.Descend(1));
    EXPECT_EQ(c.m_heldParagraph, m_p1);
    ASSERT_TRUE(c.Descend(0));
    ASSERT_TRUE(c.Ascend());
    EXPECT_EQ(c.m_heldParagraph, nullptr);  // the paragraph itself is now current, not above
    EXPECT_EQ(m_p1->opens, m_p1->releases);
    // A paragraph that cannot be opened stops the descent one level down.
    ASSERT_TRUE(c.Ascend());
    m_p2->refuse = true;
    EXPECT_FALSE(c.Descend(2));
    EXPECT_EQ(c.m_depth, 1);
}

TEST_F(TreeFixture, MoveToPosition) {
    CODFTreeLocation c(m_root);
    // The root's content end: the root itself, after its last child.
    ASSERT_TRUE(c.MoveToPosition(193));
    EXPECT_EQ(c.m_element[c.m_depth], m_root);
    EXPECT_EQ(c.m_childIndex[c.m_depth], m_root->GetChildCount());
    // A position that falls on a paragraph itself (its start tag): it is opened and held.
    ASSERT_TRUE(c.MoveToPosition(101));
    EXPECT_EQ(c.m_heldParagraph, m_p2);
    EXPECT_EQ(c.m_element[c.m_depth], m_p2);
    EXPECT_EQ(c.GetPosition(), 101u);
    // Inside the span's text: the deepest node holding the position, with the path above.
    ASSERT_TRUE(c.MoveToPosition(120));
    EXPECT_EQ(c.m_element[c.m_depth]->GetName(), std::u16string(CXMLTextHolder::kName));
    EXPECT_EQ(c.m_element[c.m_depth - 1]->GetName(), std::u16string(u"span"));
    EXPECT_EQ(c.m_element[1], m_p2);
    EXPECT_EQ(c.m_childIndex[0], 2);
    EXPECT_EQ(c.GetPosition(), 120u);
    EXPECT_EQ(c.m_offset, 11u);
    EXPECT_FALSE(c.MoveToPosition(500));
}

TEST_F(TreeFixture, InsertersKeepTheLifeCycle) {
    CXMLVocabulary vocabulary;
    ASSERT_TRUE(vocabulary.Add(u"item", ContentElements, RUNTIME_CLASS(CXMLAttributesElement), 77));
    ASSERT_TRUE(vocabulary.Add(CXMLTextHolder::kName, ContentElements, RUNTIME_CLASS(CXMLTextHolder), 2));
    const int32_t before = m_root->GetChildCount();

    CXMLInsertOne one(u"item", &vocabulary);
    ASSERT_TRUE(one.HasClass());
    EXPECT_FALSE(m_root->InsertAt(static_cast<uint32_t>(before + 1), one));
    EXPECT_EQ(m_root->GetChildCount(), before);
    CXMLElementBase* item = nullptr;
    ASSERT_TRUE(m_root->InsertAt(0, one, &item));
    EXPECT_EQ(item->GetElementId(), 77);
    EXPECT_EQ(item->GetDocument(), &m_doc);
    EXPECT_TRUE(item->IsModified());
    EXPECT_FALSE(item->IsSuspended());
    EXPECT_TRUE(m_root->IsChildModified());

    CXMLInsertOne unknown(u"nothing", &vocabulary);
    EXPECT_FALSE(unknown.HasClass());
    EXPECT_FALSE(m_root->InsertAt(0, unknown));

    CXMLInsertTextElement text(CXMLTextHolder::kName, &vocabulary, nullptr, u"abcdef", 3);
    CXMLElementBase* t = nullptr;
    ASSERT_TRUE(item->InsertAt(0, text, &t));
    EXPECT_EQ(t->GetTextLength(), 3);
    EXPECT_EQ(std::u16string(t->GetText()), u"abc");

    // A subtree built outside the tree, attached whole.
    CXMLElementBase* premade = CXMLMemory::Global().NewElement(RUNTIME_CLASS(CXMLAttributesElement));
    ASSERT_TRUE(premade->Construct(nullptr, u"outer", 40, 0));
    CXMLElementBase* inner = CXMLMemory::Global().NewElement(RUNTIME_CLASS(CXMLAttributesElement));
    ASSERT_TRUE(inner->Construct(nullptr, u"inner", 41, 0));
    ASSERT_TRUE(premade->InsertChild(0, inner));
    CXMLInsertPremade pre(premade);
    ASSERT_TRUE(item->InsertAt(1, pre));
    EXPECT_EQ(premade->GetDocument(), &m_doc);
    EXPECT_EQ(inner->GetDocument(), &m_doc);
    EXPECT_FALSE(inner->IsSuspended());
    EXPECT_TRUE(premade->IsModified());
    EXPECT_EQ(std::u16string(inner->GetName()), u"inner");

    // A mark node registers with its keeper.
    struct CKeeper : CXMLMarkKeeper {
        int registered = 0, unregistered = 0;
        void RegisterMark(CXMLMark*, int32_t* id) override { *id = ++registered; }
        void UnregisterMark(CXMLMark*) override { ++unregistered; }
    } keeper;
    CXMLInsertMark markIns(&keeper);
    CXMLElementBase* mark = nullptr;
    ASSERT_TRUE(item->InsertAt(0, markIns, &mark));
    EXPECT_TRUE(mark->IsKindOf(RUNTIME_CLASS(CXMLMark)));
    EXPECT_EQ(keeper.registered, 1);
    ASSERT_TRUE(item->DeleteChild(mark));
    EXPECT_EQ(keeper.unregistered, 1);

    // The copy refuses a source with both children and text, leaving the parent as it was.
    const int32_t itemChildren = item->GetChildCount();
    CXMLInsertCopy copy(m_root);
    EXPECT_FALSE(item->InsertAt(0, copy));  // the parent lies below the source
    EXPECT_EQ(item->GetChildCount(), itemChildren);
}

}  // namespace
