// The element-name table, the element recycler, pool blocks and the class registry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VLLib/Source/Pools/SmallBlockPools.h"
#include "XMLlib/Memory/XMLPoolAlloc.h"
#include "XMLlib/Names/XMLNameTable.h"
#include "XMLlib/Runtime/EngineClasses.h"
#include "tests/XMLlib/Support/XMLTestSupport.h"

using namespace xmltest;

// A class that counts its destructions, to see whether the recycler deleted a node.
class CCountedElement : public CXMLAttributesElement {
    RUNTIME_CLASS_DECLARE(CCountedElement)
public:
    // A static counter kept across every test in the program, so the recycler test sets it to zero
    // before it counts destructions.
    static inline int destroyed = 0;
    ~CCountedElement() override { ++destroyed; }
};
RUNTIME_CLASS_IMPLEMENT(CCountedElement, CXMLAttributesElement)

class CNotCreatable : public CXMLAttributesElement {
    RUNTIME_CLASS_DECLARE(CNotCreatable)
};
// Registered as abstract, so the recycler gives back null when asked for a node of this class.
RUNTIME_CLASS_IMPLEMENT_ABSTRACT(CNotCreatable, CXMLAttributesElement)

namespace {

// The checks show the id rules: the first capacity is 512, storing the same name at its own id
// again succeeds, another name at a used id is refused, the count is the highest id plus one (id 5
// gives 6), and unused ids below it give null.
TEST(NameTable, SetNameAndGetIdFollowTheIdRules) {
    CXMLNameTable table;
    EXPECT_EQ(table.GetIdCapacity(), 512);
    EXPECT_TRUE(table.SetName(u"text:p", 5));
    EXPECT_TRUE(table.SetName(u"text:p", 5));
    EXPECT_FALSE(table.SetName(u"text:span", 5));
    EXPECT_EQ(table.GetCount(), 6);
    EXPECT_EQ(table.GetName(4), nullptr);
    EXPECT_EQ(std::u16string_view(table.GetName(5)), u"text:p");
    // 700 is past 512, so the capacity doubles to 1024; the ids from 6 to 699 between stay empty.
    EXPECT_TRUE(table.SetName(u"x", 700));
    EXPECT_EQ(table.GetIdCapacity(), 1024);
    for (int32_t id = 6; id < 700; ++id) EXPECT_EQ(table.GetName(id), nullptr) << id;
    // A name not yet stored takes the id after the highest one, 700 + 1 = 701.
    EXPECT_EQ(table.GetId(u"brand:new"), 701);
    EXPECT_EQ(table.GetId(u"text:p"), 5);
    EXPECT_EQ(table.FindId(u"never"), -1);
    EXPECT_FALSE(table.SetName(u"neg", -1));
    EXPECT_TRUE(table.SetName(u"filled", 3));  // a hole below the count takes a name
    EXPECT_EQ(table.GetId(u"filled"), 3);
    // 5000 is more than twice 1024 (2048), so the capacity becomes exactly 5001 rather than a
    // doubled value.
    EXPECT_TRUE(table.SetName(u"y", 5000));
    EXPECT_EQ(table.GetIdCapacity(), 5001);  // more than twice: exactly id + 1
}

TEST(NameTable, StoredNamesNeverMove) {
    CXMLNameTable table;
    std::vector<const char16_t*> pointers;
    std::vector<std::u16string> names;
    for (int i = 0; i < 5000; ++i) {
        // The last character, 0x100 + i, keeps all 5000 names distinct, and the run of 0 to 36 'x'
        // characters varies their lengths.
        names.push_back(u"ns:name-" + std::u16string(static_cast<size_t>(i % 37), u'x') +
                        static_cast<char16_t>(u'A' + i % 26) + std::u16string(1, static_cast<char16_t>(0x100 + i)));
        pointers.push_back(table.Intern(names.back()));
    }
    // Being longer than a fresh chunk, this name gives a chunk count above one.
    const std::u16string huge(1000, u'h');  // longer than a fresh chunk
    const char16_t* big = table.Intern(huge);
    EXPECT_EQ(std::u16string_view(big), huge);
    EXPECT_GT(table.GetChunkCount(), 1u);
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(std::u16string_view(pointers[i]), names[i]) << i;
        // Interning a stored name again hands back the first pointer, not a new copy.
        ASSERT_EQ(table.Intern(names[i]), pointers[i]) << i;  // one copy per name
    }
}

TEST(NameTable, TheGlobalTableIsReferenceCounted) {
    // Counted relative to the value read first, because other code may hold references to the
    // global table.
    const int32_t before = GetElementNameTableReferences();
    CXMLNameTable& t = AcquireElementNameTable();
    EXPECT_EQ(GetElementNameTable(), &t);
    EXPECT_EQ(GetElementNameTableReferences(), before + 1);
    ReleaseElementNameTable();
    EXPECT_EQ(GetElementNameTableReferences(), before);
}

TEST(Recycler, ANewClassGetsARingAndItsReleasedNodeComesBackCleared) {
    CXMLMemory memory;
    CTestSource doc(false);
    EXPECT_FALSE(memory.HasRing(RUNTIME_CLASS(CCountedElement)));
    auto* e = static_cast<CXMLAttributesElement*>(memory.NewElement(RUNTIME_CLASS(CCountedElement)));
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(memory.HasRing(RUNTIME_CLASS(CCountedElement)));
    // The ring is made on the first request for the class, with capacity 63.
    EXPECT_EQ(memory.FindRing(RUNTIME_CLASS(CCountedElement))->GetCapacity(), 63u);
    ASSERT_TRUE(e->Construct(&doc, u"x", 9, 0));
    ASSERT_TRUE(e->EndLoad(0));
    e->SetAttribute(u"a", u"b");
    e->SetModified();
    // The node goes back with a document, flags and an attribute; the next request for the class
    // returns the same node with all three cleared.
    memory.ReleaseElement(e);
    CXMLElementBase* again = memory.NewElement(RUNTIME_CLASS(CCountedElement));
    EXPECT_EQ(again, e);
    EXPECT_EQ(again->GetDocument(), nullptr);
    EXPECT_EQ(Flags(again), "");
    EXPECT_TRUE(static_cast<CXMLAttributesElement*>(again)->Attributes().empty());
    memory.ReleaseElement(again);
}

TEST(Recycler, RingsGrowAndKeepFirstInFirstOutOrder) {
    CXMLMemory memory;
    std::vector<CXMLElementBase*> nodes;
    // Each of the 64 nodes is new, since the ring has none queued.
    for (int i = 0; i < 64; ++i) nodes.push_back(memory.NewElement(RUNTIME_CLASS(CCountedElement)));
    // Partly drained and refilled, so that the queue wraps before it grows.
    for (int i = 0; i < 40; ++i) memory.ReleaseElement(nodes[i]);
    std::vector<CXMLElementBase*> order(nodes.begin() + 40, nodes.end());
    // The ring holds nodes[0..39]; taking 30 empties nodes[0..29] first in, first out, so the
    // queue now starts at slot 30 and wraps when refilled.
    for (int i = 0; i < 30; ++i) order.push_back(memory.NewElement(RUNTIME_CLASS(CCountedElement)));
    // nodes[0..29] came back out in the order they went in; 10 are still queued.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(order[24 + i], nodes[i]) << i;
    // 10 still queued plus 54 released is 64, one more than 63, so the ring grows to 127.
    for (CXMLElementBase* e : order) memory.ReleaseElement(e);
    const CXMLElementRing* ring = memory.FindRing(RUNTIME_CLASS(CCountedElement));
    EXPECT_EQ(ring->GetCount(), 64u);
    EXPECT_EQ(ring->GetCapacity(), 127u);
    // Queue order: nodes[30..39], then `order` as released.
    std::vector<CXMLElementBase*> expected(nodes.begin() + 30, nodes.begin() + 40);
    expected.insert(expected.end(), order.begin(), order.end());
    for (CXMLElementBase* want : expected) EXPECT_EQ(memory.NewElement(RUNTIME_CLASS(CCountedElement)), want);
    for (CXMLElementBase* e : expected) memory.ReleaseElement(e);
    // The checked values: 63 gives 63, 64 gives 127 and 0 gives 1.
    EXPECT_EQ(CXMLElementRing::CapacityFor(63), 63u);
    EXPECT_EQ(CXMLElementRing::CapacityFor(64), 127u);
    EXPECT_EQ(CXMLElementRing::CapacityFor(0), 1u);
}

TEST(Recycler, NodesOfClassesWithoutARingAreDeletedAndQueuedOnesDieWithTheRecycler) {
    CCountedElement::destroyed = 0;
    {
        CXMLMemory memory;
        // This memory has no ring for the class yet, so the node is deleted and the count becomes
        // 1.
        memory.ReleaseElement(new CCountedElement());  // never requested: deleted
        EXPECT_EQ(CCountedElement::destroyed, 1);
        // The request makes a ring, so the release queues the node instead of deleting it.
        memory.ReleaseElement(memory.NewElement(RUNTIME_CLASS(CCountedElement)));
        EXPECT_EQ(CCountedElement::destroyed, 1);  // queued
    }
    // Destroying the recycler deletes the queued node: the count reaches 2.
    EXPECT_EQ(CCountedElement::destroyed, 2);
    CXMLMemory memory;
    EXPECT_EQ(memory.NewElement(nullptr), nullptr);
    EXPECT_EQ(memory.NewElement(RUNTIME_CLASS(CNotCreatable)), nullptr);
    EXPECT_EQ(memory.NewElement(RUNTIME_CLASS(CXMLSource)), nullptr);  // not creatable
}

TEST(Recycler, ReleasingAParentRecyclesItsChildrenToo) {
    CTestSource doc(false);
    CXMLMemory& global = CXMLMemory::Global();
    auto* parent = NewElement(&doc, u"p");
    CXMLElementBase* child = NewElement(&doc, u"c");
    ASSERT_TRUE(parent->InsertChild(0, child));
    // The global recycler is shared with other tests, so the count is compared with the value read
    // first; the parent and its child add 2.
    const uint32_t queued = global.FindRing(RUNTIME_CLASS(CXMLAttributesElement))->GetCount();
    global.ReleaseElement(parent);
    EXPECT_EQ(global.FindRing(RUNTIME_CLASS(CXMLAttributesElement))->GetCount(), queued + 2);
}

TEST(PoolBlocks, SizesChooseThePoolOrTheHeapAndHoldTheTable) {
    const int32_t users = GetSmallBlockPoolsUserCount();
    // 1021 bytes is served from the 1024-byte pool, and the first block taken adds one user of the
    // shared pool table.
    void* small = XMLPoolTake(1021);
    EXPECT_EQ(GetSmallBlockPoolsUserCount(), users + 1);
    ASSERT_NE(GetSmallBlockPools()->FindPool(1021), nullptr);
    EXPECT_EQ(GetSmallBlockPools()->FindPool(1021)->GetBlockSize(), 1024u);
    void* large = XMLPoolTake(1025);
    // Class 0 means the request goes to the heap instead of a pool.
    EXPECT_EQ(CSmallBlockPools::ClassOf(1025), 0u);  // the heap
    XMLPoolGiveBack(small, 1021);
    XMLPoolGiveBack(large, 1025);
    // Giving both blocks back brings the user count to its earlier value.
    EXPECT_EQ(GetSmallBlockPoolsUserCount(), users);
    EXPECT_EQ(XMLPoolTake(0), nullptr);
    XMLPoolGiveBack(nullptr, 8);
}

TEST(ClassRegistry, EngineClassesAreCreatableByName) {
    EXPECT_TRUE(RegisterXMLEngineClasses());
    // A second registration answers true as well.
    EXPECT_TRUE(RegisterXMLEngineClasses());  // again: no harm
    EXPECT_EQ(FindRuntimeClass("CXMLTextHolder"), RUNTIME_CLASS(CXMLTextHolder));
    CXMLElementHolder made(dynamic_cast<CXMLElementBase*>(CreateObjectByName("CXMLAttributesElement")));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetRuntimeClass(), RUNTIME_CLASS(CXMLAttributesElement));
    EXPECT_EQ(CreateObjectByName("CXMLSource"), nullptr);  // not creatable
    EXPECT_EQ(CreateObjectByName("NoSuchClass"), nullptr);
    // A class with the name of one already registered is refused.
    static constexpr SRuntimeClass kImpostor{"CXMLTextHolder", &CRuntimeObject::kRuntimeClass, nullptr};
    EXPECT_FALSE(RegisterRuntimeClass(&kImpostor));
}

}  // namespace
