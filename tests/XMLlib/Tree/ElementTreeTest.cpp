// The element tree: flag propagation, child array rules, positions as marks, the
// FindElementAt tie-breaks, tree edits, copies and whole-node writing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "XMLlib/Output/XMLStringOutput.h"
#include "XMLlib/Text/XMLMark.h"
#include "XMLlib/Tree/XMLElement.h"
#include "tests/XMLlib/Support/XMLTestSupport.h"

using namespace xmltest;

namespace {

// root -> a -> b, root -> c, a -> d; every node live (EndLoad) and clean.
struct FlagTree : ::testing::Test {
    // Constructed with false, so positions are kept as plain values rather than marks.
    CTestSource doc{false};
    // Members are initialised in declaration order before SetUp runs, so each node exists,
    // unattached and suspended, when SetUp wires the tree.
    CXMLAttributesElement* root = NewElement(&doc, u"root");
    CXMLAttributesElement* a = NewElement(&doc, u"a");
    CXMLAttributesElement* b = NewElement(&doc, u"b");
    CXMLAttributesElement* c = NewElement(&doc, u"c");
    CXMLAttributesElement* d = NewElement(&doc, u"d");

    void SetUp() override {
        ASSERT_TRUE(root->InsertChild(0, a));
        ASSERT_TRUE(root->InsertChild(1, c));
        ASSERT_TRUE(a->InsertChild(0, b));
        ASSERT_TRUE(a->InsertChild(1, d));
        // EndLoad runs only after the tree is fully linked. Every node is then live, so flag
        // changes propagate, and all nodes start clean.
        for (CXMLElementBase* e : {root, a, b, c, d}) ASSERT_TRUE(e->EndLoad(0));
    }
    // Only the root is released here; every other node is attached somewhere below it.
    void TearDown() override { CXMLMemory::Global().ReleaseElement(root); }
};

// The steps run in order on one tree, and each row gives the flags after that step and all earlier
// ones. "M" marks a node modified itself, "C" a modified descendant, "X" changed children, "S"
// suspended. Example: after b and a are both set, a shows "MC". Clearing b then leaves a at "M"
// and root still at "C", because a is dirty on its own.
TEST_F(FlagTree, PropagationFollowsTheRulesStepByStep) {
    struct Step {
        const char* what;
        std::function<void()> action;
        const char* root;
        const char* a;
        const char* b;
        const char* c;
    };
    const std::vector<Step> steps = {
        {"grandchild modified marks the path", [&] { b->SetModified(); }, "C", "C", "M", ""},
        {"its clearing cleans the path", [&] { b->ClearModified(); }, "", "", "", ""},
        {"child modified on its own",
         [&] {
             b->SetModified();
             a->SetModified();
         },
         "C", "MC", "M", ""},
        {"clean-up stops at a node modified itself", [&] { b->ClearModified(); }, "C", "M", "", ""},
        {"which then cleans upward", [&] { a->ClearModified(); }, "", "", "", ""},
        {"two dirty branches",
         [&] {
             c->SetModified();
             b->SetModified();
         },
         "C", "C", "M", "M"},
        {"a still dirty sibling keeps the root dirty", [&] { b->ClearModified(); }, "C", "", "", "M"},
        {"the last one cleans the root", [&] { c->ClearModified(); }, "", "", "", ""},
        {"a deletion marks children-changed and the ancestors", [&] { ASSERT_TRUE(a->DeleteChildAt(1)); }, "C", "X", "",
         ""},
        {"children-changed keeps the node dirty",
         [&] {
             b->SetModified();
             b->ClearModified();
         },
         "C", "X", "", ""},
        {"ClearModified clears children-changed", [&] { a->ClearModified(); }, "", "", "", ""},
    };
    for (const Step& s : steps) {
        // Actions may contain ASSERTs; inside the lambda these only end the lambda, and the flag
        // checks that follow still run.
        s.action();
        EXPECT_EQ(Flags(root), s.root) << s.what;
        EXPECT_EQ(Flags(a), s.a) << s.what;
        EXPECT_EQ(Flags(b), s.b) << s.what;
        EXPECT_EQ(Flags(c), s.c) << s.what;
    }
}

// The new node never gets EndLoad, so it stays suspended: its own SetModified and OnChildModified
// leave only "S".
TEST_F(FlagTree, SuspendedNodesIgnoreTheFlagRules) {
    CXMLAttributesElement* e = NewElement(&doc, u"e");  // constructed: suspended
    EXPECT_EQ(Flags(e), "S");
    e->SetModified();
    e->OnChildModified(nullptr);
    EXPECT_EQ(Flags(e), "S");
    // Attached while clean: the parent stays clean; once live, a change climbs.
    ASSERT_TRUE(c->InsertChild(0, e));
    EXPECT_EQ(Flags(c), "");
    ASSERT_TRUE(e->EndLoad(0));
    e->SetModified();
    EXPECT_EQ(Flags(c), "C");
    EXPECT_EQ(Flags(root), "C");
}

// The node is dirty before it has a parent, so InsertChild must carry that state up to the new
// parent and its ancestors.
TEST_F(FlagTree, ADirtyNodeAttachedMarksItsNewParent) {
    CXMLAttributesElement* e = NewElement(&doc, u"e");
    ASSERT_TRUE(e->EndLoad(0));
    e->SetModified();  // no parent yet
    ASSERT_TRUE(c->InsertChild(0, e));
    EXPECT_EQ(Flags(c), "C");
    EXPECT_EQ(Flags(root), "C");
}

// a has two children, so index 2 is out of range: nothing changes and the document change counter
// stays put. A successful DeleteChild adds exactly one change. A second DeleteChild of the same
// node fails because it is no longer a child.
TEST_F(FlagTree, DeleteChildAtOfABadIndexChangesNothing) {
    const int32_t counter = doc.GetChangeCounter();
    EXPECT_FALSE(a->DeleteChildAt(2));
    EXPECT_EQ(Flags(a), "");
    EXPECT_EQ(doc.GetChangeCounter(), counter);
    EXPECT_TRUE(a->DeleteChild(d));
    EXPECT_EQ(doc.GetChangeCounter(), counter + 1);
    EXPECT_FALSE(a->DeleteChild(d));  // gone
}

// An insert index may equal the child count (an append) but not exceed it; on an empty parent, 1
// is refused. spare is never inserted, so its holder releases it.
TEST(ElementTree, ChildArrayGrowsByDoublingAndRefusesBadIndexes) {
    CTestSource doc(false);
    CXMLElementHolder parent(NewElement(&doc, u"p"));
    CXMLElementHolder spare(NewElement(&doc, u"x"));
    EXPECT_FALSE(parent->InsertChild(1, spare.get()));  // count + 1 refused
    EXPECT_FALSE(parent->InsertChild(0, nullptr));
    for (uint32_t i = 0; i < 17; ++i) ASSERT_TRUE(parent->InsertChild(i, NewElement(&doc, u"k")));
    EXPECT_EQ(parent->GetChildCount(), 17);
    // Seventeen children exceed 16 slots, so the array doubles to 32.
    EXPECT_EQ(parent->GetChildCapacity(), 32u);
    EXPECT_EQ(parent->GetChild(17), nullptr);
    EXPECT_FALSE(parent->RemoveChild(17, false));
    EXPECT_FALSE(parent->ReplaceChild(17, spare.get()));
    // Order and parents.
    CXMLElementBase* first = parent->GetChild(0);
    // Inserting at 0 shifts every child up one. With 18 children the last is now at index 17, and
    // its next sibling is null.
    ASSERT_TRUE(parent->InsertChild(0, NewElement(&doc, u"front")));
    EXPECT_EQ(parent->GetChild(1), first);
    EXPECT_EQ(std::u16string_view(parent->GetChild(0)->GetName()), u"front");
    EXPECT_EQ(parent->GetChild(0)->GetParent(), parent.get());
    EXPECT_EQ(first->GetPreviousSibling(), parent->GetChild(0));
    EXPECT_EQ(parent->GetChild(0)->GetPreviousSibling(), nullptr);
    EXPECT_EQ(parent->GetChild(17)->GetNextSibling(), nullptr);
}

// Capacity grows by powers of two: 300 children give 512, 600 give 1024. RemoveAllChildren keeps a
// 512-slot array for reuse but frees the 1024-slot one, which is above 1000 slots.
TEST(ElementTree, RemoveAllChildrenKeepsSmallArraysAndFreesLargeOnes) {
    CTestSource doc(false);
    CXMLElementHolder parent(NewElement(&doc, u"p"));
    for (uint32_t i = 0; i < 300; ++i) ASSERT_TRUE(parent->InsertChild(i, NewElement(&doc, u"k")));
    EXPECT_EQ(parent->GetChildCapacity(), 512u);
    EXPECT_TRUE(parent->RemoveAllChildren());
    EXPECT_EQ(parent->GetChildCount(), 0);
    EXPECT_EQ(parent->GetChildCapacity(), 512u);  // kept for reuse
    for (uint32_t i = 0; i < 600; ++i) ASSERT_TRUE(parent->InsertChild(i, NewElement(&doc, u"k")));
    EXPECT_EQ(parent->GetChildCapacity(), 1024u);
    EXPECT_TRUE(parent->RemoveAllChildren());
    EXPECT_EQ(parent->GetChildCapacity(), 0u);  // above 1000 slots: freed
}

TEST(ElementTree, PositionsAreMarksThatMoveWithEdits) {
    // Constructed with true, so positions live in the mark manager and move when ShiftMarks edits
    // the byte stream.
    CTestSource doc(true);
    CXMLElementHolder e(NewElement(&doc, u"p", 30, 10));
    ASSERT_TRUE(e->EndLoad(20));
    ASSERT_TRUE(e->SetContentStart(13));
    ASSERT_TRUE(e->SetContentEnd(16));
    uint32_t end = 0, contentEnd = 0;
    EXPECT_EQ(e->GetRange(&end), 10u);
    EXPECT_EQ(end, 20u);
    EXPECT_EQ(e->GetContentRange(&contentEnd), 13u);
    EXPECT_EQ(contentEnd, 16u);
    // Bytes inserted at the start go in front of the element; at the end, behind it.
    ASSERT_TRUE(doc.GetMarkManager()->ShiftMarks(10, 5));
    EXPECT_EQ(e->GetRange(&end), 15u);
    EXPECT_EQ(end, 25u);
    ASSERT_TRUE(doc.GetMarkManager()->ShiftMarks(25, 3));
    EXPECT_EQ(e->GetRange(&end), 15u);
    EXPECT_EQ(end, 25u);
    // While modified, the content range is the whole range.
    e->SetModified();
    EXPECT_EQ(e->GetContentRange(&contentEnd), 15u);
    EXPECT_EQ(contentEnd, 25u);
    // Marks go when the element is cleared.
    const uint32_t live = doc.GetMarkManager()->LiveMarkCount();
    // Clear hands two marks back to the manager, and the range then reports kNoPosition.
    e->Clear();
    EXPECT_EQ(doc.GetMarkManager()->LiveMarkCount(), live - 2);
    EXPECT_EQ(e->GetRange(nullptr), CXMLElementBase::kNoPosition);
}

// SetPositions takes start, end, content start, content end.
TEST(ElementTree, PositionSettersAnswerAsTheRangesAllow) {
    CTestSource doc(false);
    CXMLAttributesElement* element = NewElement(&doc, u"p", 30, 0);
    CXMLElementHolder e(element);
    EXPECT_TRUE(e->SetPositions(10, 40, 15, 35));
    // Content start 36 > content end 35 makes the call return false, but the values are kept:
    // start-tag length is 36 − 10 = 26.
    EXPECT_FALSE(e->SetPositions(10, 40, 36, 35));  // stored anyway
    EXPECT_EQ(element->GetStartTagLength(), 26u);
    EXPECT_TRUE(e->SetPositions(10, 40, 15, 35));
    // The end tag keeps its length: with 40 − 35 = 5, moving the content end to 38 puts the end at
    // 43.
    EXPECT_TRUE(e->MoveContentEnd(38));
    uint32_t end = 0;
    e->GetRange(&end);
    EXPECT_EQ(end, 43u);  // content end + end-tag length 5
    // An element with no document refuses every position setter. Its range and end both read
    // kNoPosition, and it has no root.
    CXMLElementHolder loose(NewElement(nullptr, u"q"));
    EXPECT_FALSE(loose->SetPositions(1, 2, 1, 2));
    EXPECT_FALSE(loose->EndLoad(5));
    EXPECT_FALSE(loose->MoveContentEnd(5));
    EXPECT_EQ(loose->GetRange(&end), CXMLElementBase::kNoPosition);
    EXPECT_EQ(end, CXMLElementBase::kNoPosition);
    EXPECT_EQ(loose->GetRoot(), nullptr);
}

// <r>..<p1>text<s>..</s></p1><p2>text</p2>[mark]<p3/>..</r>, positions as plain values:
//   r  [0,100) content [10,90)
//   p1 [10,40) content [15,35): t1 [15,25), s [25,35) content [28,31)
//   p2 [40,70) content [45,65): t2 [45,65)
//   m  at 70
//   p3 [70,80) empty form (content [80,80))
struct FindFixture : ::testing::Test {
    CTestSource doc{false};
    CXMLAttributesElement* r = NewElement(&doc, u"r");
    CXMLAttributesElement* p1 = NewElement(&doc, u"p1");
    CXMLTextHolder* t1 = NewText(&doc, u"0123456789");
    CXMLAttributesElement* s = NewElement(&doc, u"s");
    CXMLAttributesElement* p2 = NewElement(&doc, u"p2");
    CXMLTextHolder* t2 = NewText(&doc, u"x");
    // The mark is created directly from its runtime class and constructed in SetUp, so its
    // Construct result can be asserted.
    CXMLMark* m = static_cast<CXMLMark*>(CXMLMemory::Global().NewElement(RUNTIME_CLASS(CXMLMark)));
    CXMLAttributesElement* p3 = NewElement(&doc, u"p3");

    void SetUp() override {
        ASSERT_TRUE(m->Construct(&doc, CXMLMark::kName, 3, 70));
        ASSERT_TRUE(r->InsertChild(0, p1));
        ASSERT_TRUE(r->InsertChild(1, p2));
        ASSERT_TRUE(r->InsertChild(2, m));
        ASSERT_TRUE(r->InsertChild(3, p3));
        ASSERT_TRUE(p1->InsertChild(0, t1));
        ASSERT_TRUE(p1->InsertChild(1, s));
        ASSERT_TRUE(p2->InsertChild(0, t2));
        // Positions are set after linking, giving the hand-made layout in the comment above.
        ASSERT_TRUE(r->SetPositions(0, 100, 10, 90));
        ASSERT_TRUE(p1->SetPositions(10, 40, 15, 35));
        ASSERT_TRUE(t1->SetPositions(15, 25, 15, 25));
        ASSERT_TRUE(s->SetPositions(25, 35, 28, 31));
        ASSERT_TRUE(p2->SetPositions(40, 70, 45, 65));
        ASSERT_TRUE(t2->SetPositions(45, 65, 45, 65));
        ASSERT_TRUE(m->SetPositions(70, 70, 70, 70));
        ASSERT_TRUE(p3->SetPositions(70, 80, 80, 80));
        // Each node's end is read back and passed to EndLoad, so nodes go live without their
        // positions moving.
        for (CXMLElementBase* e : std::initializer_list<CXMLElementBase*>{r, p1, t1, s, p2, t2, m, p3}) {
            uint32_t end = 0;
            e->GetRange(&end);
            ASSERT_TRUE(e->EndLoad(end));
        }
    }
    void TearDown() override { CXMLMemory::Global().ReleaseElement(r); }
};

// childIndex starts at 99 so each case shows it was overwritten. It is −1 when the found node
// holds the position itself; otherwise it is the index of the child the position follows in the
// found node's content. Example: 85 lies after p3's end (80) but before r's content end (90), so
// the answer is r with index 3. At 70, mark m and p3 both start there and the element is chosen.
TEST_F(FindFixture, TieBreaks) {
    struct Case {
        uint32_t position;
        CXMLElementBase* node;
        int32_t childIndex;
        const char* why;
    };
    const Case cases[] = {
        {0, r, -1, "the root's first byte: its start tag"},
        {9, r, -1, "inside the root's start tag"},
        {10, p1, -1, "a child's first byte: inside its start tag"},
        {15, t1, -1, "the first character of a text node"},
        {20, t1, -1, "inside a text node"},
        {25, s, -1, "boundary of text and element: the later one"},
        {29, s, -1, "inside an element's content"},
        {33, s, -1, "inside an element's end tag"},
        {35, s, -1, "just after the last child when it is an element: that child (its end tag)"},
        {40, p2, -1, "boundary of two sibling elements: the later one"},
        {65, p2, 0, "the paragraph's content end after its last text node: the paragraph, childIndex = that node"},
        {68, p2, -1, "inside the paragraph's end tag"},
        {70, p3, -1, "the position of a mark node followed by an element: the element"},
        {85, r, 3, "between the last child and the content end"},
        {90, r, 3, "the root's content end: after its last child"},
        {95, r, -1, "inside the root's end tag"},
        {100, r, -1, "the root's end"},
        {101, nullptr, -1, "past the root"},
    };
    for (const Case& c : cases) {
        int32_t childIndex = 99;
        CXMLElementBase* found = r->FindElementAt(c.position, &childIndex);
        EXPECT_EQ(found, c.node) << c.position << ": " << c.why;
        EXPECT_EQ(childIndex, c.childIndex) << c.position << ": " << c.why;
    }
}

// A negative cursor starts the search at the first child. Each hit stores the matching index, so
// the next call searches after it: −7 finds p2 at 1, then the copy at 4. When nothing is left, the
// result is null and the cursor is unchanged.
TEST_F(FindFixture, FindChildByNameEnumeratesEveryMatch) {
    CXMLAttributesElement* again = NewElement(&doc, u"p2");
    ASSERT_TRUE(r->InsertChild(4, again));
    int32_t cursor = -7;
    EXPECT_EQ(r->FindChildByName(u"p2", &cursor), p2);
    EXPECT_EQ(cursor, 1);
    EXPECT_EQ(r->FindChildByName(u"p2", &cursor), again);
    EXPECT_EQ(cursor, 4);
    EXPECT_EQ(r->FindChildByName(u"p2", &cursor), nullptr);
    EXPECT_EQ(cursor, 4);
    cursor = -1;
    // The mark node is found under the name "mark element" like any other child.
    EXPECT_EQ(r->FindChildByName(u"mark element", &cursor), m);
}

TEST_F(FindFixture, PositionsAreConsistent) {
    EXPECT_TRUE(r->CheckPositions());
    // Moving s to start at 24 overlaps t1, which ends at 25, so the whole-tree check fails.
    ASSERT_TRUE(s->SetPositions(24, 35, 28, 31));  // overlaps the text before it
    EXPECT_FALSE(r->CheckPositions());
}

TEST(ElementTree, TextNodeAndMarkNodeKeepTheirGravity) {
    CTestSource doc(true);
    CXMLElementHolder t(NewText(&doc, u""));
    ASSERT_TRUE(t->SetPositions(10, 10, 10, 10));
    // Four bytes typed at the empty text node's position go after it, so the node stays at [10,
    // 10).
    ASSERT_TRUE(doc.GetMarkManager()->ShiftMarks(10, 4));  // typed at the empty node's place
    uint32_t end = 0;
    EXPECT_EQ(t->GetRange(&end), 10u);
    EXPECT_EQ(end, 10u);  // the new text lies after the empty node

    auto* m = static_cast<CXMLMark*>(CXMLMemory::Global().NewElement(RUNTIME_CLASS(CXMLMark)));
    CXMLElementHolder holder(m);
    // Before Construct, the mark has no position.
    EXPECT_EQ(m->GetRange(&end), CXMLElementBase::kNoPosition);
    ASSERT_TRUE(m->Construct(&doc, CXMLMark::kName, 3, 20));
    ASSERT_TRUE(m->EndLoad(20));
    EXPECT_EQ(m->GetRange(&end), 20u);
    EXPECT_EQ(end, 20u);
    ASSERT_TRUE(m->SetPositions(20, 20, 20, 20));
    // Once placed, the mark keeps left gravity: bytes inserted at its offset go behind it.
    ASSERT_TRUE(doc.GetMarkManager()->ShiftMarks(20, 2));
    EXPECT_EQ(m->GetRange(nullptr), 20u);  // left gravity once placed
    // Ten bytes deleted from 15 cover the mark at 20, and it collapses to 15 instead of
    // disappearing.
    ASSERT_TRUE(doc.GetMarkManager()->ShiftMarks(15, -10));  // its bytes deleted: it survives
    EXPECT_EQ(m->GetRange(nullptr), 15u);
    CXMLStringOutput out;
    // A mark writes nothing but still reports success.
    EXPECT_TRUE(m->WriteXml(out));
    EXPECT_TRUE(out.Text().empty());
}

// A keeper that records what mark nodes tell it.
struct CRecordingKeeper : CXMLMarkKeeper {
    // Ids are handed out from 1 upward. Unregistering records the id the mark still carries, so
    // this shows the id is read before the mark forgets its keeper.
    int32_t next = 1;
    std::vector<int32_t> registered, unregistered;
    void RegisterMark(CXMLMark*, int32_t* id) override {
        *id = next++;
        registered.push_back(*id);
    }
    void UnregisterMark(CXMLMark* mark) override { unregistered.push_back(mark->GetKeeperId()); }
};

TEST(ElementTree, MarkNodesRegisterAndUnregisterWithTheirKeeper) {
    CTestSource doc(true);
    CRecordingKeeper keeper;
    auto* m = static_cast<CXMLMark*>(CXMLMemory::Global().NewElement(RUNTIME_CLASS(CXMLMark)));
    m->SetKeeper(&keeper);
    // Construct registers the mark with the keeper set beforehand, and the mark stores the id it
    // is given.
    ASSERT_TRUE(m->Construct(&doc, CXMLMark::kName, 3, 5));
    EXPECT_EQ(m->GetKeeperId(), 1);
    CXMLMemory::Global().ReleaseElement(m);  // Clear: unregistered, keeper forgotten
    EXPECT_EQ(keeper.registered, std::vector<int32_t>{1});
    EXPECT_EQ(keeper.unregistered, std::vector<int32_t>{1});
    EXPECT_EQ(m->GetKeeper(), nullptr);
}

// The order built up is x, then y before x, then z after x, then w at index 1, giving "ywxz". Each
// successful insert adds one to the change counter, 4 in all. The new children leave p marked "C".
TEST(ElementTree, InsertsCountChangesAndLandWhereAsked) {
    CTestSource doc(false);
    CXMLElementHolder p(NewElement(&doc, u"p"));
    ASSERT_TRUE(p->EndLoad(0));
    const int32_t before = doc.GetChangeCounter();
    CXMLElementBase* out = nullptr;
    CXMLAttributesElement* x = NewElement(&doc, u"x");
    CPreparedInsertor ix(x);
    ASSERT_TRUE(p->InsertAfter(nullptr, ix, &out));
    EXPECT_EQ(out, x);
    CPreparedInsertor iy(NewElement(&doc, u"y"));
    ASSERT_TRUE(p->InsertBefore(x, iy));
    CPreparedInsertor iz(NewElement(&doc, u"z"));
    ASSERT_TRUE(p->InsertAfter(x, iz));
    CXMLAttributesElement* w = NewElement(&doc, u"w");
    CPreparedInsertor iw(w);
    ASSERT_TRUE(p->InsertAt(1, iw));
    EXPECT_EQ(doc.GetChangeCounter(), before + 4);
    std::u16string names;
    for (int32_t i = 0; i < p->GetChildCount(); ++i) names += p->GetChild(i)->GetName();
    EXPECT_EQ(names, u"ywxz");
    EXPECT_EQ(Flags(p.get()), "C");
    // A reference that is not a child, and an index past the end: refused, nothing counted.
    CXMLElementHolder stranger(NewElement(&doc, u"s"));
    CXMLElementHolder spare(NewElement(&doc, u"spare"));
    CPreparedInsertor is(spare.get());
    EXPECT_FALSE(p->InsertAfter(stranger.get(), is));
    EXPECT_FALSE(p->InsertBefore(stranger.get(), is));
    EXPECT_EQ(doc.GetChangeCounter(), before + 4);
    EXPECT_FALSE(p->InsertAt(5, is));
}

TEST(ElementTree, CopyFromCopiesAttributesChildrenAndText) {
    CTestSource doc(false);
    CXMLElementHolder src(NewElement(&doc, u"text:p"));
    src->SetAttribute(u"text:style-name", u"P1");
    CXMLAttributesElement* span = NewElement(&doc, u"text:span");
    span->SetAttribute(u"text:style-name", u"T1");
    ASSERT_TRUE(span->InsertChild(0, NewText(&doc, u"inner")));
    ASSERT_TRUE(src->InsertChild(0, NewText(&doc, u"a<b")));
    ASSERT_TRUE(src->InsertChild(1, span));
    ASSERT_TRUE(src->EndLoad(0));

    CXMLElementHolder dst(NewElement(&doc, u"text:p"));
    dst->SetAttribute(u"old", u"gone");
    ASSERT_TRUE(dst->InsertChild(0, NewText(&doc, u"old text")));
    ASSERT_TRUE(dst->EndLoad(0));
    // CopyFrom replaces dst's own attribute and text with src's attributes, children and text.
    // Afterwards dst is marked modified, and both write identical XML.
    ASSERT_TRUE(dst->CopyFrom(src.get()));
    EXPECT_TRUE(dst->IsModified());
    CXMLStringOutput a, b;
    ASSERT_TRUE(src->WriteXml(a));
    ASSERT_TRUE(dst->WriteXml(b));
    EXPECT_EQ(Utf8(b.Text()),
              "<text:p text:style-name=\"P1\">a&lt;b<text:span text:style-name=\"T1\">inner</text:span></text:p>");
    EXPECT_EQ(a.Text(), b.Text());

    // Other name, other class, itself, an ancestor of itself: refused.
    CXMLElementHolder other(NewElement(&doc, u"text:h"));
    EXPECT_FALSE(dst->CopyFrom(other.get()));
    EXPECT_FALSE(dst->CopyFrom(dst.get()));
    EXPECT_FALSE(src->CopyFrom(span));
    CXMLElementHolder text(NewText(&doc, u"t"));
    EXPECT_FALSE(dst->CopyFrom(text.get()));
}

// Copying q into its own child, or into q itself, is refused, and q keeps its one child. Copying
// into p makes a deep copy whose child is a distinct node.
TEST(ElementTree, InsertCopyRefusesToFeedOnItself) {
    CTestSource doc(false);
    CXMLElementHolder p(NewElement(&doc, u"p"));
    CXMLElementHolder q(NewElement(&doc, u"q"));
    ASSERT_TRUE(q->InsertChild(0, NewElement(&doc, u"child")));
    CXMLInsertCopy intoItsOwnChild(q.get());
    EXPECT_FALSE(q->GetChild(0)->InsertAt(0, intoItsOwnChild));
    EXPECT_FALSE(q->InsertAt(0, intoItsOwnChild));
    EXPECT_EQ(q->GetChildCount(), 1);
    CXMLInsertCopy copy(q.get());
    CXMLElementBase* out = nullptr;
    ASSERT_TRUE(p->InsertAt(0, copy, &out));
    EXPECT_EQ(out->GetChildCount(), 1);
    EXPECT_NE(out->GetChild(0), q->GetChild(0));
}

// CloneTakingContent moves the children, leaving p with none, and sets the clone as their parent.
// It copies the attributes and both ranges, and the clone has no parent.
TEST(ElementTree, CloneTakingContentMovesTheChildren) {
    CTestSource doc(false);
    CXMLElementHolder p(NewElement(&doc, u"p"));
    p->SetAttribute(u"k", u"v");
    ASSERT_TRUE(p->InsertChild(0, NewElement(&doc, u"a")));
    ASSERT_TRUE(p->InsertChild(1, NewElement(&doc, u"b")));
    ASSERT_TRUE(p->SetPositions(5, 50, 8, 45));
    ASSERT_TRUE(p->EndLoad(50));
    CXMLElementHolder clone(p->CloneTakingContent());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(p->GetChildCount(), 0);
    ASSERT_EQ(clone->GetChildCount(), 2);
    EXPECT_EQ(clone->GetChild(0)->GetParent(), clone.get());
    const char16_t* v = nullptr;
    EXPECT_TRUE(clone->GetAttribute(u"k", &v));
    uint32_t end = 0, contentEnd = 0;
    EXPECT_EQ(clone->GetRange(&end), 5u);
    EXPECT_EQ(end, 50u);
    EXPECT_EQ(clone->GetContentRange(&contentEnd), 8u);
    EXPECT_EQ(contentEnd, 45u);
    EXPECT_EQ(clone->GetParent(), nullptr);
}

// An element with no children is written in the self-closing form.
TEST(ElementTree, WriteXmlUsesTheEmptyFormAndCleansOnAnEnabledOutput) {
    CTestSource doc(false);
    CXMLElementHolder p(NewElement(&doc, u"text:p"));
    ASSERT_TRUE(p->EndLoad(0));
    CXMLStringOutput out;
    ASSERT_TRUE(p->WriteXml(out));
    EXPECT_EQ(Utf8(out.Text()), "<text:p/>");
    ASSERT_TRUE(p->InsertChild(0, NewText(&doc, u"hi")));
    // The text child is made live so its SetModified climbs to p and gives "C". Writing to an
    // enabled output then clears the flags.
    p->GetChild(0)->EndLoad(0);
    p->GetChild(0)->SetModified();
    EXPECT_EQ(Flags(p.get()), "C");
    out.Reset();
    ASSERT_TRUE(p->WriteXml(out));
    EXPECT_EQ(Utf8(out.Text()), "<text:p>hi</text:p>");
    EXPECT_EQ(Flags(p.get()), "");
    // A disabled output writes but leaves the flags.
    p->SetModified();
    out.Reset();
    // The disabled output makes WriteXml return false, and p keeps "M".
    out.Disable();
    EXPECT_FALSE(p->WriteXml(out));  // its children go through WriteElement, which is refused
    EXPECT_EQ(Flags(p.get()), "M");
}

// The name is interned: changing the caller's buffer afterwards does not affect the element. Equal
// names share one pointer. A null or empty name makes Construct fail.
TEST(ElementTree, TheElementInternsItsName) {
    CTestSource doc(false);
    char16_t name[] = u"text:span";
    CXMLElementHolder a(NewElement(&doc, name));
    CXMLElementHolder b(NewElement(&doc, u"text:span"));
    name[0] = u'X';  // the caller's buffer changes or goes away
    EXPECT_EQ(std::u16string_view(a->GetName()), u"text:span");
    EXPECT_EQ(a->GetName(), b->GetName());  // one interned copy
    EXPECT_FALSE(a->Construct(&doc, nullptr, 30, 0));
    EXPECT_FALSE(a->Construct(&doc, u"", 30, 0));
}

TEST(ElementTree, KindTestsFollowTheBaseChain) {
    // IsKindOf walks the base chain from the object's runtime class, so a text holder is a
    // CXMLElementBase and a CRuntimeObject but not a CXMLElement. A null class is never matched,
    // and CreateObject for CXMLElementBase yields null.
    CXMLElementHolder t(static_cast<CXMLElementBase*>(RUNTIME_CLASS(CXMLTextHolder)->CreateObject()));
    EXPECT_TRUE(t->IsKindOf(RUNTIME_CLASS(CXMLTextHolder)));
    EXPECT_TRUE(t->IsKindOf(RUNTIME_CLASS(CXMLElementBase)));
    EXPECT_TRUE(t->IsKindOf(RUNTIME_CLASS(CRuntimeObject)));
    EXPECT_FALSE(t->IsKindOf(RUNTIME_CLASS(CXMLElement)));
    EXPECT_FALSE(t->IsKindOf(nullptr));
    EXPECT_TRUE(t->IsWrittenWithParent());
    EXPECT_EQ(RUNTIME_CLASS(CXMLElementBase)->CreateObject(), nullptr);
    EXPECT_STREQ(RUNTIME_CLASS(CXMLAttributesElement)->name, "CXMLAttributesElement");
    EXPECT_EQ(RUNTIME_CLASS(CXMLAttributesElement)->base, RUNTIME_CLASS(CXMLElement));
}

}  // namespace
