// The block structure under the mark manager: splits of full blocks, merging and evening
// out of small ones, freeing of emptied ones, and edits at block boundaries.
#include <gtest/gtest.h>

#include <vector>

#include "MarkTestSupport.h"
#include "VLLib/Source/MarkManager/MarkManager.h"

namespace {

std::vector<uint32_t> Counts(const CMarkManager& m) {
    std::vector<uint32_t> out;
    for (size_t k = 0; k < m.BlockCount(); ++k) out.push_back(m.Block(k).Count());
    return out;
}

// Marks 1..511 at 10, 20, ..., 5110: with mark 0 the first block is full.
void FillFirstBlock(CMarkManager& m, uint32_t flags = kMarkFlagsStart) {
    for (int i = 1; i < 512; ++i) ASSERT_EQ(m.CreateMark(10 * i, flags), i);
    ASSERT_EQ(Counts(m), std::vector<uint32_t>{512});
}

TEST(MarkBlocks, FullBlockSplitsInHalvesBeforeTheNewMarkGoesIn) {
    struct Case {
        int64_t pos;
        std::vector<uint32_t> counts;
        uint32_t newBlock;
    };
    // Entry 256 of the full block sits at 2560: the new block starts there.
    for (const Case& c :
         {Case{2555, {257, 256}, 0}, Case{2560, {256, 257}, 1}, Case{9999, {256, 257}, 1}, Case{5, {257, 256}, 0}}) {
        CMarkManager m(u"split");
        FillFirstBlock(m);
        const int32_t id = m.CreateMark(c.pos, kMarkFlagsStart);
        EXPECT_EQ(Counts(m), c.counts) << "at " << c.pos;
        EXPECT_EQ(m.TableEntry(id).block, &m.Block(c.newBlock)) << "at " << c.pos;
        EXPECT_EQ(m.Block(1).Base(), 2560u);
        EXPECT_EQ(PosOf(m, id), c.pos);
        EXPECT_BLOCK_INVARIANTS(m);
    }
}

// Creations at one position in the order 0x14, 0x0C, 0x14, 0x0C, where the position's run
// is split across blocks: the 0x0C marks come first whatever block they land in.
TEST(MarkBlocks, GravityOrderHoldsAcrossASplitRun) {
    CMarkManager m(u"split run");
    for (int i = 1; i < 511; ++i) ASSERT_EQ(m.CreateMark(50, kMarkFlagsEnd), i);
    std::vector<int32_t> left, right;
    right.push_back(m.CreateMark(50, kMarkFlagsStart));  // the block is now full
    left.push_back(m.CreateMark(50, kMarkFlagsEnd));  // splits within the run
    right.push_back(m.CreateMark(50, kMarkFlagsStart));
    left.push_back(m.CreateMark(50, kMarkFlagsEnd));
    ASSERT_EQ(m.BlockCount(), 2u);
    EXPECT_EQ(m.Block(0).LastPosition(), 50u);
    EXPECT_EQ(m.Block(1).EntryPosition(0), 50u);
    EXPECT_BLOCK_INVARIANTS(m);
    ASSERT_TRUE(m.ShiftMarks(50, 4));
    for (int32_t id : left) EXPECT_EQ(PosOf(m, id), 50u);
    for (int32_t id : right) EXPECT_EQ(PosOf(m, id), 54u);
    for (int i = 1; i < 511; ++i) ASSERT_EQ(PosOf(m, i), 50u);
    EXPECT_BLOCK_INVARIANTS(m);
}

TEST(MarkBlocks, DeletionThatEmptiesABlockFreesIt) {
    CMarkManager m(u"empty");
    for (int i = 1; i <= 600; ++i) ASSERT_EQ(m.CreateMark(10 * i, 0x12), i);
    ASSERT_EQ(Counts(m), (std::vector<uint32_t>{256, 345}));
    ASSERT_TRUE(m.ShiftMarks(2555, -10000));  // every mark of the second block is lost
    EXPECT_EQ(Counts(m), std::vector<uint32_t>{256});
    EXPECT_EQ(m.LiveMarkCount(), 256u);
    EXPECT_EQ(PosOf(m, 255), 2550u);
    EXPECT_BLOCK_INVARIANTS(m);
}

// Deleting marks one by one out of the second of two blocks {256, 257}, or the first, until
// it holds 64 entries, then one more.
TEST(MarkBlocks, SmallBlockMergesOrEvensOut) {
    struct Case {
        const char* name;
        int extraInFirst;  // marks added to the first block's range beforehand
        bool fromFirst;  // delete from the first block instead of the second
        std::vector<uint32_t> at64, at63;
    };
    const Case cases[] = {
        {"into previous", 0, false, {256, 64}, {319}},
        {"even out with previous", 244, false, {500, 64}, {282, 281}},
        {"into next", 0, true, {64, 257}, {320}},
    };
    for (const Case& c : cases) {
        CMarkManager m(u"merge");
        FillFirstBlock(m);
        ASSERT_EQ(m.CreateMark(100000, kMarkFlagsStart), 512);
        for (int i = 0; i < c.extraInFirst; ++i)
            ASSERT_GT(m.CreateMark(1 + (i % 9) + 10 * (i / 9), kMarkFlagsStart), 0);
        ASSERT_EQ(Counts(m)[1], 257u) << c.name;
        std::vector<int32_t> victims;
        if (c.fromFirst) {
            for (int32_t id = 1; id < 256; ++id) victims.push_back(id);
        } else {
            for (int32_t id = 256; id <= 512; ++id) victims.push_back(id);
        }
        const size_t keep = 64;
        const size_t own = c.fromFirst ? 256 : 257;  // entries of the shrinking block
        size_t left = own;
        for (int32_t id : victims) {
            if (left == keep) break;
            m.DeleteMark(id);
            --left;
        }
        EXPECT_EQ(Counts(m), c.at64) << c.name;
        m.DeleteMark(victims[own - keep]);
        EXPECT_EQ(Counts(m), c.at63) << c.name;
        EXPECT_BLOCK_INVARIANTS(m);
    }
}

TEST(MarkBlocks, FirstBlockEvensOutWithAFullNext) {
    CMarkManager m(u"even out first");
    FillFirstBlock(m);
    ASSERT_EQ(m.CreateMark(100000, kMarkFlagsStart), 512);  // {256, 257}
    for (int i = 0; i < 243; ++i) ASSERT_GT(m.CreateMark(100001 + i, kMarkFlagsStart), 0);  // {256, 500}
    ASSERT_EQ(Counts(m), (std::vector<uint32_t>{256, 500}));
    for (int32_t id = 1; id <= 193; ++id) m.DeleteMark(id);
    EXPECT_EQ(Counts(m), (std::vector<uint32_t>{63 + 218, 500 - 218}));
    EXPECT_EQ(m.Block(0).Entry(0).id, 0);
    EXPECT_BLOCK_INVARIANTS(m);
}

TEST(MarkBlocks, DeletionEndingAtABlocksFirstEntryMovesIt) {
    CMarkManager m(u"boundary");
    FillFirstBlock(m);
    ASSERT_EQ(m.CreateMark(9000, kMarkFlagsStart), 512);
    ASSERT_EQ(m.Block(1).EntryPosition(0), 2560u);
    ASSERT_TRUE(m.ShiftMarks(2555, -5));
    EXPECT_EQ(PosOf(m, 256), 2555u);
    EXPECT_EQ(m.Block(1).Base(), 2555u);
    EXPECT_EQ(PosOf(m, 255), 2550u);
    EXPECT_EQ(PosOf(m, 512), 8995u);
    EXPECT_BLOCK_INVARIANTS(m);
}

TEST(MarkBlocks, InsertionBetweenBlocksMovesOnlyTheLaterOnes) {
    CMarkManager m(u"between");
    FillFirstBlock(m);
    ASSERT_EQ(m.CreateMark(9000, kMarkFlagsStart), 512);
    ASSERT_TRUE(m.ShiftMarks(2555, 7));
    for (int32_t id = 1; id < 256; ++id) ASSERT_EQ(PosOf(m, id), 10u * id);
    for (int32_t id = 256; id < 512; ++id) ASSERT_EQ(PosOf(m, id), 10u * id + 7);
    EXPECT_EQ(PosOf(m, 512), 9007u);
    EXPECT_EQ(m.Block(1).Base(), 2567u);
    EXPECT_BLOCK_INVARIANTS(m);
}

// A wide deletion across many blocks: marks gather at the start, the blocks merge again.
TEST(MarkBlocks, WideDeletionGathersAndMerges) {
    CMarkManager m(u"wide");
    std::vector<int32_t> ids;
    for (int i = 1; i <= 4000; ++i) ids.push_back(m.CreateMark(i * 3, (i % 2) ? 0x14 : 0x0C));
    ASSERT_GE(m.BlockCount(), 8u);
    ASSERT_TRUE(m.ShiftMarks(100, -9000));  // everything from 100 to 9099 goes
    EXPECT_BLOCK_INVARIANTS(m);
    for (int i = 1; i <= 4000; ++i) {
        const uint32_t was = i * 3;
        const uint32_t want = was < 100 ? was : (was >= 9100 ? was - 9000 : 100);
        ASSERT_EQ(PosOf(m, ids[i - 1]), want) << "mark at " << was;
    }
    ASSERT_TRUE(m.ShiftMarks(100, 2));
    EXPECT_BLOCK_INVARIANTS(m);
    for (int i = 1; i <= 4000; ++i) {
        const uint32_t was = i * 3;
        if (was >= 100 && was < 9100) {
            ASSERT_EQ(PosOf(m, ids[i - 1]), (i % 2) ? 102u : 100u);
        }
    }
}

}  // namespace
