// The mark manager's contract at the edges: id reuse and table growth, gravity at an edit
// position, removal and survival, refusals, positions near 2 GiB, and GetMarkAddress's
// answers for ids that hold no position.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "MarkTestSupport.h"
#include "VLLib/Source/MarkManager/MarkManager.h"

namespace {

// A mark counts as lost only when GetMarkAddress fails and also writes 0xFFFFFFFF. Starting pos at
// 0 means a call that leaves the output untouched, as GetMarkAddress does for negative ids, is not
// taken for a lost mark.
bool IsLost(const CMarkManager& m, int32_t id) {
    uint32_t pos = 0;
    return !m.GetMarkAddress(id, &pos) && pos == 0xFFFFFFFF;
}

// Ids start at 1 because id 0 is the built-in mark. After 5 and then 3 are freed, creation hands
// out 3 before 5, so the lowest free id wins regardless of the order in which ids were freed.
TEST(MarkIds, LowestFreeIdIsReusedFirst) {
    CMarkManager m(u"ids");
    std::vector<int32_t> ids;
    for (int i = 0; i < 6; ++i) ids.push_back(m.CreateMark(10 * i, kMarkFlagsStart));
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    m.DeleteMark(5);
    m.DeleteMark(3);
    EXPECT_EQ(m.CreateMark(7, kMarkFlagsEnd), 3);
    EXPECT_EQ(m.CreateMark(7, kMarkFlagsEnd), 5);
    EXPECT_EQ(m.CreateMark(7, kMarkFlagsEnd), 7);  // nothing free: the high-water id
    // Eight is the seven user marks, ids 1 to 7, plus the built-in mark.
    EXPECT_EQ(m.LiveMarkCount(), 8u);
}

// The built-in mark fills slot 0, so ids 1 to 511 fill the 512 slots exactly. Id 512 is the first
// id that needs a new slot, and it doubles the table to 1024. The reads of ids 512 and 1 show that
// existing entries carry over into the grown table.
TEST(MarkIds, TableDoublesWhenId512IsGivenOut) {
    CMarkManager m(u"table");
    EXPECT_EQ(m.TableCapacity(), 512u);
    for (int i = 1; i < 512; ++i) ASSERT_EQ(m.CreateMark(i, kMarkFlagsStart), i);
    EXPECT_EQ(m.TableCapacity(), 512u);
    EXPECT_EQ(m.CreateMark(600, kMarkFlagsStart), 512);
    EXPECT_EQ(m.TableCapacity(), 1024u);
    EXPECT_EQ(PosOf(m, 512), 600u);
    EXPECT_EQ(PosOf(m, 1), 1u);
    EXPECT_BLOCK_INVARIANTS(m);
}

TEST(MarkIds, DeletedAndLostIdsComeBack) {
    CMarkManager m(u"reuse");
    const int32_t a = m.CreateMark(50, 0x12);  // lost when its bytes go
    const int32_t b = m.CreateMark(60, 0x14);
    // This removes bytes 40 to 59. Mark a at 50 lies inside the range and loses its position
    // because of its flags. Mark b at 60 is the first byte after the range, so it moves down by 20
    // to 40.
    ASSERT_TRUE(m.ShiftMarks(40, -20));
    EXPECT_TRUE(IsLost(m, a));
    EXPECT_EQ(PosOf(m, b), 40u);
    EXPECT_EQ(m.LiveMarkCount(), 2u);  // b and the built-in mark
    EXPECT_EQ(m.CreateMark(0, 0x14), 3);  // a's id stays taken until DeleteMark
    m.DeleteMark(a);
    EXPECT_EQ(m.LiveMarkCount(), 3u);
    EXPECT_EQ(m.CreateMark(1, 0x14), a);
    m.DeleteMark(b);
    m.DeleteMark(b);  // a second delete of the same free id changes nothing
    EXPECT_EQ(m.CreateMark(2, 0x14), b);
    // Ids 1 to 3 are all taken again and nothing is free, so the high-water id 4 comes next.
    EXPECT_EQ(m.CreateMark(3, 0x14), 4);
    EXPECT_BLOCK_INVARIANTS(m);
}

// Insertions at and before a position, for left (0x0C) and right (0x14) gravity.
TEST(MarkGravity, InsertionAtAndBeforeThePosition) {
    struct Case {
        uint32_t at;
        uint32_t left;
        uint32_t right;
    };
    // At 100 the insertion sits on both marks, so only the right mark moves, to 110. At 99 it is
    // before both, so both move. At 101 it is after both, so neither moves.
    for (const Case c : {Case{100, 100, 110}, Case{99, 110, 110}, Case{101, 100, 100}}) {
        CMarkManager m(u"gravity");
        const int32_t l = m.CreateMark(100, 0x0C);
        const int32_t r = m.CreateMark(100, 0x14);
        ASSERT_TRUE(m.ShiftMarks(c.at, 10));
        EXPECT_EQ(PosOf(m, l), c.left) << "insert at " << c.at;
        EXPECT_EQ(PosOf(m, r), c.right) << "insert at " << c.at;
        EXPECT_BLOCK_INVARIANTS(m);
    }
}

// Deleting 10 bytes at 100, then inserting 5 at 100.
TEST(MarkGravity, DeletionGathersMarksAndKeepsTheirOrder) {
    CMarkManager m(u"deletion");
    struct Mark {
        int64_t pos;
        uint32_t flags;
        int64_t afterDelete;  // -1: lost
        int64_t afterInsert;
    };
    // Deleting bytes 100 to 109 gathers every surviving mark from inside the range onto 100. A
    // left mark at 100 is outside the range, so the 0x0A mark keeps its position, while the
    // right-gravity 0x12 mark at 100 is lost. Position 110 is the first byte after the range, so
    // both 110 marks and 120 move down by 10. Inserting 5 at 100 then moves only the right-gravity
    // marks from 100 to 105.
    const std::vector<Mark> marks = {
        {100, 0x0C, 100, 100}, {100, 0x14, 100, 105}, {105, 0x14, 100, 105}, {110, 0x0C, 100, 100},
        {120, 0x14, 110, 115}, {105, 0x12, -1, -1},   {100, 0x12, -1, -1},   {100, 0x0A, 100, 100},
        {99, 0x14, 99, 99},    {109, 0x0C, 100, 100}, {110, 0x12, 100, 105}, {100, 0x00, 100, 100},
    };
    std::vector<int32_t> ids;
    for (const Mark& k : marks) ids.push_back(m.CreateMark(k.pos, k.flags));
    // The invariants here include every left mark at 100 preceding every right mark, even though
    // they arrived from different positions.
    ASSERT_TRUE(m.ShiftMarks(100, -10));
    EXPECT_BLOCK_INVARIANTS(m);
    for (size_t i = 0; i < marks.size(); ++i) {
        if (marks[i].afterDelete < 0) {
            EXPECT_TRUE(IsLost(m, ids[i])) << "mark " << i;
        } else {
            EXPECT_EQ(PosOf(m, ids[i]), marks[i].afterDelete) << "mark " << i;
        }
    }
    ASSERT_TRUE(m.ShiftMarks(100, 5));
    EXPECT_BLOCK_INVARIANTS(m);
    for (size_t i = 0; i < marks.size(); ++i) {
        // Lost marks have no position to compare; every surviving mark is checked.
        if (marks[i].afterInsert >= 0) {
            EXPECT_EQ(PosOf(m, ids[i]), marks[i].afterInsert) << "mark " << i;
        }
    }
}

TEST(MarkGravity, MarkWithoutGravityBehavesAsLeft) {
    CMarkManager m(u"no gravity");
    const int32_t none = m.CreateMark(100, 0x00);
    const int32_t survive = m.CreateMark(100, 0x04);
    const int32_t right = m.CreateMark(100, 0x14);
    // The stored flags differ from the requested 0x00, so GetMarkFlags reports what the manager
    // added at creation, not what the caller asked for.
    EXPECT_EQ(m.GetMarkFlags(none), 0x09u);
    EXPECT_TRUE(m.TestMarkFlags(survive, kMarkLeftGravity));
    ASSERT_TRUE(m.ShiftMarks(100, 3));
    EXPECT_EQ(PosOf(m, none), 100u);
    EXPECT_EQ(PosOf(m, survive), 100u);
    EXPECT_EQ(PosOf(m, right), 103u);
    ASSERT_TRUE(m.ShiftMarks(98, -5));  // bytes 98..102; the right mark at 103 lands on 98
    EXPECT_EQ(PosOf(m, none), 98u);
    EXPECT_EQ(PosOf(m, right), 98u);
    // Inserting 1 at 98 moves only the right mark, to 99. Gathering by a deletion therefore leaves
    // each mark's gravity as it was.
    ASSERT_TRUE(m.ShiftMarks(98, 1));
    EXPECT_EQ(PosOf(m, none), 98u);
    EXPECT_EQ(PosOf(m, survive), 98u);
    EXPECT_EQ(PosOf(m, right), 99u);
    EXPECT_BLOCK_INVARIANTS(m);
}

// Trace for the right mark: inserting 7 at 0 takes it to 7, deleting bytes 0 to 2 takes it to 4,
// and inserting 2 at 0 takes it to 6. The left mark stays at 0, and the built-in mark stays as the
// first entry of block 0.
TEST(MarkGravity, BuiltInMarkStaysAtZero) {
    CMarkManager m(u"built-in");
    const int32_t right = m.CreateMark(0, 0x14);
    const int32_t left = m.CreateMark(0, 0x0C);
    ASSERT_TRUE(m.ShiftMarks(0, 7));
    ASSERT_TRUE(m.ShiftMarks(0, -3));
    ASSERT_TRUE(m.ShiftMarks(0, 2));
    EXPECT_EQ(PosOf(m, right), 6u);
    EXPECT_EQ(PosOf(m, left), 0u);
    EXPECT_EQ(m.Block(0).Entry(0).id, 0);
    EXPECT_EQ(m.Block(0).EntryPosition(0), 0u);
    EXPECT_EQ(m.TableEntry(0).flags, 0x0Du);
    EXPECT_BLOCK_INVARIANTS(m);
}

TEST(MarkRequests, ContradictoryFlagsAndBadPositionsAreRefused) {
    CMarkManager m(u"refusals");
    const int32_t keep = m.CreateMark(5, 0x14);
    struct Case {
        int64_t pos;
        uint32_t flags;
    };
    // The refused cases are a negative position, both gravities (0x18), the 0x06 pair, both pairs
    // at once, positions of 0x80000000 and above, and INT64_MIN.
    for (const Case c : {Case{-1, 0x14}, Case{0, 0x18}, Case{0, 0x06}, Case{0, 0x1E}, Case{0x80000000LL, 0x14},
                         Case{0xFFFFFFFFLL, 0x0C}, Case{INT64_MIN, 0x0C}}) {
        EXPECT_EQ(m.CreateMark(c.pos, c.flags), -1) << c.pos << " flags " << c.flags;
    }
    // The refusals consumed no ids: the live count is keep plus the built-in mark, and the
    // high-water id is still 2.
    EXPECT_EQ(m.LiveMarkCount(), 2u);
    EXPECT_EQ(m.HighWaterId(), 2u);
    EXPECT_EQ(m.CreateMark(0x7FFFFFFF, 0x14), 2);  // the highest position there is
    EXPECT_EQ(PosOf(m, keep), 5u);
    EXPECT_BLOCK_INVARIANTS(m);
}

TEST(MarkRequests, EditsReachingTwoGiBAreRefusedAndChangeNothing) {
    CMarkManager m(u"2 GiB");
    const int32_t low = m.CreateMark(10, 0x14);
    const int32_t high = m.CreateMark(0x7FFFFF00, 0x14);
    struct Case {
        uint32_t pos;
        int32_t delta;
        bool ok;
    };
    // Trace for high: inserting 0xFF at 20 takes it from 0x7FFFFF00 to 0x7FFFFFFF. Inserting one
    // more byte at or before it would reach 0x80000000. Deleting 0x100 bytes from 0x7FFFFF00 would
    // end the range at 0x80000000. Deleting 0xFF bytes ends the range at 0x7FFFFFFF and takes high
    // back to 0x7FFFFF00.
    const Case cases[] = {
        {0x80000000u, 1, false}, {0xFFFFFFFFu, -1, false},     {20, 0x100, false},  // moves `high` past
        {20, 0xFF, true},        {0x7FFFFFFFu, 1, false},      {0x7FFFFFFEu, 1, false},
        {0, INT32_MIN, false},   {0x7FFFFF00u, -0x100, false}, {0x7FFFFF00u, -0xFF, true},
    };
    for (const Case& c : cases) {
        // The position is recorded per case so that a refused call can be shown to leave high
        // exactly where it was.
        uint32_t before = PosOf(m, high);
        EXPECT_EQ(m.ShiftMarks(c.pos, c.delta), c.ok) << c.pos << " " << c.delta;
        if (!c.ok) {
            EXPECT_EQ(PosOf(m, high), before);
        }
    }
    // The low mark at 10 is untouched because every accepted edit starts at 20 or later.
    EXPECT_EQ(PosOf(m, low), 10u);
    EXPECT_BLOCK_INVARIANTS(m);
}

TEST(MarkRequests, GetMarkAddressWithoutAPosition) {
    CMarkManager m(u"get");
    const int32_t id = m.CreateMark(30, 0x14);
    uint32_t place = 0;
    EXPECT_FALSE(m.GetMarkAddress(0, &place));  // the built-in mark is never given out
    EXPECT_EQ(place, 0u);  // a 0 placed by the caller stays
    place = 77;
    EXPECT_FALSE(m.GetMarkAddress(0, &place));
    // For id 0, a non-zero value placed by the caller is overwritten with 0xFFFFFFFF.
    EXPECT_EQ(place, 0xFFFFFFFFu);
    place = 77;
    EXPECT_FALSE(m.GetMarkAddress(id + 1, &place));  // never given out
    EXPECT_EQ(place, 0xFFFFFFFFu);
    place = 0;
    // A negative id leaves the output as the caller set it.
    EXPECT_FALSE(m.GetMarkAddress(-5, &place));
    EXPECT_EQ(place, 0u);
    // A null output pointer gives false even for a live id.
    EXPECT_FALSE(m.GetMarkAddress(id, nullptr));
    m.DeleteMark(id);
    place = 0;
    EXPECT_FALSE(m.GetMarkAddress(id, &place));  // freed: no position
    EXPECT_EQ(place, 0xFFFFFFFFu);
}

TEST(MarkRequests, DeleteMarkIgnoresAndRefusesBadIds) {
    CMarkManager m(u"delete");
    const int32_t id = m.CreateMark(30, 0x14);
    // Negative ids, the built-in id 0, a never-issued id and INT32_MIN are all ignored.
    m.DeleteMark(-1);
    m.DeleteMark(0);
    m.DeleteMark(id + 1);
    m.DeleteMark(INT32_MIN);
    EXPECT_EQ(m.LiveMarkCount(), 2u);
    EXPECT_EQ(PosOf(m, id), 30u);
    EXPECT_EQ(m.CreateMark(1, 0x14), id + 1);  // the refused ids did not enter the pool
    EXPECT_BLOCK_INVARIANTS(m);
}

// Many marks at one position, of both gravities, spanning several blocks.
TEST(MarkGravity, LongRunAtOnePositionAcrossBlocks) {
    CMarkManager m(u"run");
    std::vector<int32_t> left, right;
    for (int i = 0; i < 1500; ++i) {
        // 7919 is not a multiple of 3, so this holds exactly when i is a multiple of 3. That gives
        // 500 right marks interleaved with 1000 left marks.
        const bool r = (i * 7919) % 3 == 0;
        (r ? right : left).push_back(m.CreateMark(400, r ? 0x14 : 0x0C));
        if (i % 100 == 0) {
            ASSERT_BLOCK_INVARIANTS(m);
        }
    }
    // These 300 marks go at 0, 3, up to 897, so they sit on both sides of 400, and one of them
    // sits at 399. ASSERT_GT catches a refusal, which returns -1.
    for (int i = 0; i < 300; ++i) ASSERT_GT(m.CreateMark(i * 3, 0x14), 0);
    ASSERT_GT(m.BlockCount(), 3u);
    ASSERT_BLOCK_INVARIANTS(m);
    // Inserting 9 at 400 splits the run: left marks stay at 400 and right marks go to 409, across
    // every block the run spans.
    ASSERT_TRUE(m.ShiftMarks(400, 9));
    ASSERT_BLOCK_INVARIANTS(m);
    for (int32_t id : left) ASSERT_EQ(PosOf(m, id), 400u);
    for (int32_t id : right) ASSERT_EQ(PosOf(m, id), 409u);
    ASSERT_TRUE(m.ShiftMarks(399, -20));  // right marks from inside land on 399
    ASSERT_BLOCK_INVARIANTS(m);
    for (int32_t id : left) ASSERT_EQ(PosOf(m, id), 399u);
    for (int32_t id : right) ASSERT_EQ(PosOf(m, id), 399u);
    // Inserting at 399 separates the marks again by gravity, so the gathering deletion kept every
    // left mark before every right mark.
    ASSERT_TRUE(m.ShiftMarks(399, 1));
    ASSERT_BLOCK_INVARIANTS(m);
    for (int32_t id : left) ASSERT_EQ(PosOf(m, id), 399u);
    for (int32_t id : right) ASSERT_EQ(PosOf(m, id), 400u);
}

}  // namespace
