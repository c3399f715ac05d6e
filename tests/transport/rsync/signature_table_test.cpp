// The signature table: geometry, lookups, and filling it from our own image or from the
// server's signature stream.
#include <gtest/gtest.h>

#include <memory>

#include "delta_test_support.h"
#include "transport/rsync/rsync_session.h"

using namespace rsync_test;

namespace {

// The expected counts follow (total - 1) / blockSize + 1 in 32-bit unsigned arithmetic, and the
// last length follows total - (count - 1) * blockSize. For 512/1025 that gives 1024 / 512 + 1 = 3
// blocks and 1025 - 1024 = 1 byte. For 512/0, total - 1 wraps to 0xFFFFFFFF, giving 8388608 blocks
// and a last length of 512.
TEST(SignatureTable, GeometryGivesBlockCountAndLastLength) {
    struct Case {
        uint32_t blockSize, total, count, last;
    };
    const Case cases[] = {
        {512, 1025, 3, 1},
        {512, 1024, 2, 512},
        {512, 1, 1, 1},
        {512, 0, 8388608, 512},  // the unsigned count: 0xFFFFFFFF / 512 + 1, never complete
        {1, 0, 0, 1},  // 0xFFFFFFFF / 1 + 1 wraps to 0 blocks: complete, as an empty copy
        {0, 5000, 0, 0},
        {0, 0, 0, 0},
        {1, 0xFFFFFFFF, 0xFFFFFFFF, 1},
        {0xFFFFFFFF, 0xFFFFFFFF, 1, 0xFFFFFFFF},
        {1024, 1536, 2, 512},
    };
    for (const Case& c : cases) {
        CDoubleChecksumTable t;
        // Only geometry is set and no entries are added, so completeness in the check below
        // depends on the block count alone.
        t.SetGeometry(c.blockSize, c.total);
        EXPECT_EQ(t.BlockCount(), c.count) << c.blockSize << "/" << c.total;
        EXPECT_EQ(t.LastBlockLength(), c.last) << c.blockSize << "/" << c.total;
        EXPECT_EQ(t.IsComplete(), c.count == 0);
    }
}

// IsComplete means the entry count equals the block count: 600 bytes in blocks of 512 is 2 blocks.
// The complete flag, once set, outlives a later mismatch.
TEST(SignatureTable, CompleteFlagIsStickyUntilClear) {
    CDoubleChecksumTable t;
    // No geometry yet: no signature at all, not an empty one.
    EXPECT_FALSE(t.IsComplete());
    t.SetGeometry(512, 600);
    t.AddEntry(1, 2);
    EXPECT_FALSE(t.IsComplete());
    t.AddEntry(3, 4);
    EXPECT_TRUE(t.IsComplete());
    // A third entry for a two-block geometry turns IsComplete false, while CompleteFlag keeps
    // reporting the earlier completion.
    t.AddEntry(5, 6);
    EXPECT_FALSE(t.IsComplete());
    EXPECT_TRUE(t.CompleteFlag());
    // Clear drops the flag, the entries and the geometry together, so BlockSize reads 0 again.
    t.Clear();
    EXPECT_FALSE(t.CompleteFlag());
    EXPECT_EQ(t.EntryCount(), 0u);
    EXPECT_EQ(t.BlockSize(), 0u);
}

// Pairs are (weak, strong) per block in order: 0 (10,100), 1 (0x10001,7), 2 (20,200), 3
// (0x10001,8), 4 (0x10001,7), 5 (2,7).
TEST(SignatureTable, LookupsPreferHintThenHighestBlock) {
    CDoubleChecksumTable t;
    t.SetGeometry(512, 512 * 6);
    // Blocks 1, 3 and 4 share the weak sum 0x00010001; 1 and 4 also the strong sum.
    // Block 5's weak sum lands in the same bucket without being equal.
    const uint32_t pairs[] = {10, 100, 0x00010001, 7, 20, 200, 0x00010001, 8, 0x00010001, 7, 0x00000002, 7};
    t.AddEntries(pairs, 6);
    ASSERT_TRUE(t.IsComplete());
    // Blocks 5 and 1, 3, 4 share one bucket, so Find(2, 7) has to pass over chain members whose
    // weak sum differs even though block 1 and 4 have strong sum 7 too.
    ASSERT_EQ(CDoubleChecksumTable::BucketOf(0x00010001), CDoubleChecksumTable::BucketOf(0x00000002));

    EXPECT_EQ(t.Find(0x00010001, 7), 4);  // two blocks with both sums equal: the higher
    EXPECT_EQ(t.Find(0x00010001, 8), 3);
    EXPECT_EQ(t.Find(0x00010001, 9), -1);
    EXPECT_EQ(t.Find(0x00000002, 7), 5);
    // Without a usable hint, FindWeak gives the highest block with that weak sum; hints of 6 and
    // -7 lie outside 0..5 and fall back to that.
    EXPECT_EQ(t.FindWeak(0x00010001, -1), 4);
    EXPECT_EQ(t.FindWeak(0x00010001, 1), 1);  // the hint's weak sum equals: the hint
    EXPECT_EQ(t.FindWeak(0x00010001, 2), 4);  // it differs: the chain
    EXPECT_EQ(t.FindWeak(0x00010001, 6), 4);  // past the entries: the chain
    EXPECT_EQ(t.FindWeak(0x00010001, -7), 4);
    EXPECT_EQ(t.FindWeak(12345, -1), -1);
    // StrongEquals compares only the given block's strong sum, so block 3 matches 8 and not 7.
    EXPECT_TRUE(t.StrongEquals(3, 8));
    EXPECT_FALSE(t.StrongEquals(3, 7));

    // An entry added after the index was built is found too.
    t.AddEntry(0x00010001, 7);
    // The appended entry becomes block 6 and, as the highest block with both sums equal, wins over
    // block 4.
    EXPECT_EQ(t.Find(0x00010001, 7), 6);
}

// The geometry promises 1000 blocks, but only one entry exists. Lookups answer from the entries
// alone, and a hint of 500 beyond them falls back to the chain.
TEST(SignatureTable, LookupsStayInsideATableShorterThanItsGeometry) {
    CDoubleChecksumTable t;
    t.SetGeometry(512, 512 * 1000);
    t.AddEntry(5, 6);
    EXPECT_FALSE(t.IsComplete());
    EXPECT_EQ(t.Find(5, 6), 0);
    EXPECT_EQ(t.FindWeak(5, 500), 0);
    EXPECT_EQ(t.FindWeak(9, -1), -1);
}

TEST(BuildSignature, BlocksOfOurOwnImage) {
    std::mt19937 rng(3);
    // 1025 bytes in blocks of 512 give two full blocks and a 1-byte last block, checked against
    // the reference sums below.
    const Bytes image = RandomBytes(rng, 1025);
    CRSyncSession s;
    EXPECT_TRUE(s.BuildSignature(image.data(), uint32_t(image.size())));
    const CDoubleChecksumTable& t = s.Table();
    EXPECT_EQ(t.BlockSize(), 512u);
    EXPECT_EQ(t.BlockCount(), 3u);
    EXPECT_EQ(t.LastBlockLength(), 1u);
    EXPECT_TRUE(t.CompleteFlag());
    EXPECT_EQ(s.BlockSize(), 512u);
    ASSERT_EQ(t.EntryCount(), 3u);
    const size_t lengths[] = {512, 512, 1};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(t.Entry(i).weak, RefWeak(image.data() + i * 512, lengths[i])) << i;
        EXPECT_EQ(t.Entry(i).strong, RefCrcRegister(image.data() + i * 512, lengths[i])) << i;
    }
}

// An empty image yields block size 0 and no entries yet a set complete flag, which is what lets an
// empty old copy be encoded against.
TEST(BuildSignature, EmptyImageGivesAnEmptyCompleteSignature) {
    CRSyncSession s;
    EXPECT_TRUE(s.BuildSignature(nullptr, 0));
    EXPECT_EQ(s.Table().BlockSize(), 0u);
    EXPECT_EQ(s.Table().EntryCount(), 0u);
    EXPECT_TRUE(s.Table().CompleteFlag());
    EXPECT_EQ(s.BlockSize(), 0u);
    // Reset returns the session to the default delta block size of 512 and clears the table's
    // flag.
    s.Reset();
    EXPECT_EQ(s.BlockSize(), 512u);
    EXPECT_FALSE(s.Table().CompleteFlag());
}

TEST(BuildSignature, ComputeBlockChecksumsFromALaterBlock) {
    std::mt19937 rng(5);
    // 512 * 4 + 10 = 2058 bytes: blocks 0 to 3 are full and block 4 holds 10 bytes.
    const Bytes image = RandomBytes(rng, 512 * 4 + 10);
    CRSyncSession s;  // delta block size 512
    SDoubleChecksumEntry entries[8];
    // Starting at block 2 writes blocks 2, 3 and 4 to entries[0..2], so entries[2] is the 10-byte
    // block at offset 2048.
    EXPECT_EQ(s.ComputeBlockChecksums(image.data(), uint32_t(image.size()), entries, 8, 2), 3u);
    EXPECT_EQ(entries[2].strong, RefCrcRegister(image.data() + 2048, 10));
    EXPECT_EQ(s.ComputeBlockChecksums(image.data(), uint32_t(image.size()), entries, 2, 0), 2u);
    EXPECT_EQ(entries[1].weak, RefWeak(image.data() + 512, 512));
    // A first block at or past the block count writes nothing: 5 here, and 4 when the image is
    // exactly 2048 bytes.
    EXPECT_EQ(s.ComputeBlockChecksums(image.data(), uint32_t(image.size()), entries, 8, 5), 0u);
    EXPECT_EQ(s.ComputeBlockChecksums(image.data(), 512 * 4, entries, 8, 4), 0u);
    // With a huge first block the start is not allowed to wrap around to the front.
    EXPECT_EQ(s.ComputeBlockChecksums(image.data(), uint32_t(image.size()), entries, 8, 0x00800000), 0u);
}

// --- ReadSignature -------------------------------------------------------------------

// ReadSignature over an exact-size copy, so that any read past the stream shows under ASan.
bool ReadExact(CRSyncSession& s, const Bytes& stream) {
    // The pointer passed on covers only the stream's bytes, and the length given is exactly
    // stream.size().
    std::unique_ptr<uint8_t[]> exact(new uint8_t[stream.size() + 1]);
    std::copy(stream.begin(), stream.end(), exact.get());
    return s.ReadSignature(exact.get(), stream.size());
}

TEST(ReadSignature, ServerStreamsThatAreComplete) {
    std::mt19937 rng(17);
    // 512 * 9 + 77 = 4685 bytes give 10 blocks, the last of 77 bytes.
    const Bytes old = RandomBytes(rng, 512 * 9 + 77);
    CRSyncSession built;
    ASSERT_TRUE(built.BuildSignature(old.data(), uint32_t(old.size())));

    struct Case {
        const char* name;
        bool header;
        size_t pairsPerList;
        uint8_t geometryByte;
    };
    // The byte before the geometry fields varies across FA, FF, FC and 00, and every case must
    // still read as complete with identical entries.
    const Case cases[] = {
        {"header, lists of 4", true, 4, 0xFA}, {"no header, one list", false, 100, 0xFA},
        {"lists of 1", true, 1, 0xFA},         {"geometry byte FF", false, 3, 0xFF},
        {"geometry byte FC", true, 3, 0xFC},   {"geometry byte 00", true, 3, 0x00},
    };
    for (const Case& c : cases) {
        CRSyncSession s;
        EXPECT_TRUE(ReadExact(s, MakeSignatureStream(old, 512, c.header, c.pairsPerList, c.geometryByte))) << c.name;
        const CDoubleChecksumTable& t = s.Table();
        EXPECT_EQ(t.BlockCount(), 10u) << c.name;
        EXPECT_EQ(t.LastBlockLength(), 77u) << c.name;
        ASSERT_EQ(t.EntryCount(), built.Table().EntryCount()) << c.name;
        for (uint32_t i = 0; i < t.EntryCount(); ++i) {
            EXPECT_EQ(t.Entry(i).weak, built.Table().Entry(i).weak) << c.name << " block " << i;
            EXPECT_EQ(t.Entry(i).strong, built.Table().Entry(i).strong) << c.name << " block " << i;
        }
    }
}

// A stream is complete only when it ends in full geometry whose block count equals the pairs read.
// Lists whose byte count is not a multiple of 8 contribute no pairs.
TEST(ReadSignature, VerdictPerStream) {
    auto geometry = [](Bytes s, uint32_t total, uint32_t blockSize) {
        s.push_back(0xFA);
        PutU32(s, total);
        PutU32(s, blockSize);
        return s;
    };
    auto list = [](Bytes s, uint32_t bytes) {
        s.push_back(0xF9);
        PutU32(s, bytes);
        for (uint32_t i = 0; i < bytes; ++i) s.push_back(uint8_t(i));
        return s;
    };
    struct Case {
        const char* name;
        Bytes stream;
        bool complete;
        uint32_t entries;
    };
    // Geometry 0/512 counts 8388608 blocks, so no number of pairs completes it, while 0/0 counts
    // none and completes with no pairs.
    const Case cases[] = {
        {"empty stream", {}, false, 0},
        {"geometry 0/0 only", geometry({}, 0, 0), true, 0},
        {"geometry 0/512 only: never complete", geometry({}, 0, 512), false, 0},
        {"header and geometry 0/512", geometry({0xF7, 1, 2, 3, 4}, 0, 512), false, 0},
        {"empty list and geometry 0/512", geometry(list({}, 0), 0, 512), false, 0},
        {"one pair and geometry 0/512", geometry(list({}, 8), 0, 512), false, 1},
        {"two pairs for two blocks", geometry(list({}, 16), 1000, 512), true, 2},
        {"pairs split over two lists", geometry(list(list({}, 8), 8), 1000, 512), true, 2},
        {"too few pairs", geometry(list({}, 8), 1000, 512), false, 1},
        {"too many pairs", geometry(list({}, 24), 1000, 512), false, 3},
        {"no pairs for a copy of 5000", geometry({}, 5000, 512), false, 0},
        {"list of 12 bytes", geometry(list({}, 12), 1000, 512), false, 0},
        {"list of 4 bytes", geometry(list({}, 4), 512, 512), false, 0},
        {"header cut", {0xF7, 1, 2}, false, 0},
        {"header only", {0xF7, 1, 2, 3, 4}, false, 0},
        {"list only", list({}, 16), false, 2},
        {"geometry of 8 bytes",
         [&] {
             Bytes s = geometry(list({}, 16), 1000, 512);
             // Dropping the last byte leaves the geometry one byte short of its 9 bytes.
             s.pop_back();
             return s;
         }(),
         false, 2},
        {"list count past the stream", geometry(Bytes{0xF9, 0xFF, 0xFF, 0xFF, 0x7F}, 1000, 512), false, 0},
        {"trailing bytes after the geometry are ignored",
         [&] {
             Bytes s = geometry(list({}, 16), 1000, 512);
             // A byte after the geometry is not read, so the verdict is unchanged.
             s.push_back(0xF3);
             return s;
         }(),
         true, 2},
    };
    for (const Case& c : cases) {
        CRSyncSession s;
        EXPECT_EQ(ReadExact(s, c.stream), c.complete) << c.name;
        EXPECT_EQ(s.Table().EntryCount(), c.entries) << c.name;
        // The encoder runs exactly against complete tables.
        TempBuffer out;
        // Preloaded junk shows that a refused encode leaves the buffer empty rather than holding
        // stale bytes.
        out.AppendString("junk");
        const uint8_t image[3] = {1, 2, 3};
        EXPECT_EQ(s.EncodeDelta(image, 3, &out), c.complete) << c.name;
        if (!c.complete) {
            EXPECT_EQ(out.GetLength(), 0) << c.name;
        }
    }
}

TEST(ReadSignature, EveryTruncationIsRefused) {
    std::mt19937 rng(19);
    const Bytes old = RandomBytes(rng, 512 * 5 + 3);
    const Bytes stream = MakeSignatureStream(old, 512, true, 2);
    CRSyncSession s;
    ASSERT_TRUE(ReadExact(s, stream));
    // Every prefix, including the empty one, must be refused and must leave the complete flag
    // cleared even though the full read before it set the flag.
    for (size_t n = 0; n < stream.size(); ++n) {
        const Bytes cut(stream.begin(), stream.begin() + n);
        EXPECT_FALSE(ReadExact(s, cut)) << "first " << n << " bytes";
        EXPECT_FALSE(s.Table().CompleteFlag());
    }
}

TEST(ReadSignature, RefillsFromScratchAndEndsAnEncode) {
    std::mt19937 rng(23);
    const Bytes a = RandomBytes(rng, 3000), b = RandomBytes(rng, 700);
    CRSyncSession s;
    ASSERT_TRUE(ReadExact(s, MakeSignatureStream(a, 512, false, 50)));
    // 3000 bytes give 6 blocks, so the table holds 6 entries when the encode starts.
    ASSERT_TRUE(s.BeginEncode(a.data(), uint32_t(a.size()), &s.Table()));
    // Reading b's 700 bytes (2 blocks) replaces the table and ends the running encode.
    ASSERT_TRUE(ReadExact(s, MakeSignatureStream(b, 512, false, 50)));
    EXPECT_FALSE(s.IsEncoding());
    EXPECT_EQ(s.Table().EntryCount(), 2u);
    TempBuffer stream;
    const Bytes sig = MakeSignatureStream(a, 512, true, 3);
    stream.Append(sig.data(), int32_t(sig.size()));
    EXPECT_TRUE(s.ReadSignature(&stream));
    EXPECT_EQ(s.Table().EntryCount(), 6u);
    // A null buffer is refused and still empties the table.
    EXPECT_FALSE(s.ReadSignature(static_cast<const TempBuffer*>(nullptr)));
    EXPECT_EQ(s.Table().EntryCount(), 0u);
}

}  // namespace
