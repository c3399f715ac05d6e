// CBufferFifo against a std::deque model, its block accounting, and views that outlive
// the bytes they show.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "VLLib/Source/Buffer32/BufferFifo.h"

namespace {

// Byte i is (seed + i x 131 + i / 128) mod 256; the i >> 7 term stops the pattern repeating every
// 256 bytes, so a slice taken one 1 KiB block off differs (a shift of 1024 adds 8).
std::string Pattern(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((seed + i * 131 + (i >> 7)) & 0xFF);
    return s;
}

// Copies n bytes from a view into a string, so the comparison fails with readable text instead of
// a raw pointer.
std::string ViewText(const uint8_t* p, size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

TEST(BufferFifo, InitReplacesOutOfRangeSettings) {
    struct Case {
        uint32_t kb, spare, max;
        uint32_t wantBytes, wantSpare, wantMax;
    };
    // The rows expect a block size of 0 or 300 KB to fall back to 64 KiB, a spare count of 2 or 11
    // to become 3, and a maximum below the spare count to rise to it.
    const Case cases[] = {
        {0, 3, CBufferFifo::kNoMaximum, 64 * 1024, 3, CBufferFifo::kNoMaximum},
        {300, 3, CBufferFifo::kNoMaximum, 64 * 1024, 3, CBufferFifo::kNoMaximum},
        {1, 2, CBufferFifo::kNoMaximum, 1024, 3, CBufferFifo::kNoMaximum},
        {256, 11, CBufferFifo::kNoMaximum, 256 * 1024, 3, CBufferFifo::kNoMaximum},
        {4, 10, 4, 4096, 10, 10},  // a maximum below the spare count becomes the spare count
        {4, 5, 7, 4096, 5, 7},
    };
    for (const Case& c : cases) {
        CBufferFifo f(c.kb, c.spare, c.max);
        EXPECT_EQ(f.GetBlockSize(), c.wantBytes) << c.kb;
        EXPECT_EQ(f.GetSpareBlocks(), c.wantSpare) << c.spare;
        EXPECT_EQ(f.GetMaxBlocks(), c.wantMax) << c.max;
        // A new FIFO starts with exactly its spare blocks allocated.
        EXPECT_EQ(f.GetBlockCount(), c.wantSpare);
        EXPECT_EQ(f.GetStoredBytes(), 0u);
    }
}

// Four 1 KiB units times three spares give a 12288-byte chain: 10000 + 2288 fills it exactly with
// no new block, and byte 12289 is the first that needs a fourth block.
TEST(BufferFifo, BlocksAreAddedOnlyWhenTheChainIsFull) {
    CBufferFifo f(4, 3, CBufferFifo::kNoMaximum);
    const std::string data = Pattern(12289, 1);
    ASSERT_TRUE(f.Write(data.data(), 10000));
    EXPECT_EQ(f.GetBlockCount(), 3u);
    ASSERT_TRUE(f.Write(data.data() + 10000, 2288));
    EXPECT_EQ(f.GetStoredBytes(), 12288u);
    EXPECT_EQ(f.GetBlockCount(), 3u);
    ASSERT_TRUE(f.Write(data.data() + 12288, 1));
    EXPECT_EQ(f.GetBlockCount(), 4u);

    std::string out(12289, '\0');
    // The request for 20000 bytes returns only the 12289 stored, and the consuming read empties
    // the FIFO.
    EXPECT_EQ(f.Read(out.data(), 20000, true), 12289u);
    EXPECT_EQ(out, data);
    EXPECT_EQ(f.GetStoredBytes(), 0u);
}

TEST(BufferFifo, WriteIsAllOrNothingAtTheMaximum) {
    // A maximum equal to the spare count caps content at 3 x 4096 = 12288 bytes, so one byte more
    // is refused outright.
    CBufferFifo f(4, 3, 3);
    const std::string data = Pattern(12289, 2);
    EXPECT_FALSE(f.Write(data.data(), 12289));
    EXPECT_EQ(f.GetStoredBytes(), 0u);
    EXPECT_EQ(f.GetBlockCount(), 3u);
    EXPECT_TRUE(f.Write(data.data(), 12288));

    // Partly full: a write that does not fit leaves the earlier content whole.
    CBufferFifo g(1, 3, 4);
    // With 1 KiB blocks and a maximum of 4 there is room for 4096 bytes; after 3000 only 1096
    // remain.
    ASSERT_TRUE(g.Write(data.data(), 3000));
    EXPECT_FALSE(g.Write(data.data(), 1097));  // 4096 - 3000 + 1
    EXPECT_EQ(g.GetStoredBytes(), 3000u);
    EXPECT_TRUE(g.Write(data.data() + 3000, 1096));
    std::string out(4096, '\0');
    // A non-consuming read of all 4096 bytes shows the refused write left no partial bytes between
    // the two accepted ones.
    EXPECT_EQ(g.Read(out.data(), 4096, false), 4096u);
    EXPECT_EQ(out.substr(0, 3000), data.substr(0, 3000));
    EXPECT_EQ(out.substr(3000), data.substr(3000, 1096));

    // Size 0 always succeeds; a null source with a size never does.
    EXPECT_TRUE(g.Write(nullptr, 0));
    CBufferFifo h(1, 3, CBufferFifo::kNoMaximum);
    EXPECT_FALSE(h.Write(nullptr, 5));
}

TEST(BufferFifo, ConsumeBeyondStoredEmptiesAndKeepsWorking) {
    CBufferFifo f(1, 3, CBufferFifo::kNoMaximum);
    const std::string data = Pattern(5000, 3);
    ASSERT_TRUE(f.Write(data.data(), 5000));
    f.Consume(4000);
    EXPECT_EQ(f.GetStoredBytes(), 1000u);
    // A consume count far beyond the 1000 stored bytes is clamped instead of failing.
    f.Consume(0xFFFFFFFFu);
    EXPECT_EQ(f.GetStoredBytes(), 0u);
    char c = 0;
    EXPECT_EQ(f.Read(&c, 1, false), 0u);
    // GetView takes (size, offset); on an empty FIFO even one byte at offset 0 returns null.
    EXPECT_EQ(f.GetView(1, 0), nullptr);
    // An idle FIFO keeps at most spare + 1 blocks, and goes on working.
    EXPECT_LE(f.GetBlockCount(), 4u);
    ASSERT_TRUE(f.Write("xyz", 3));
    char out[3];
    EXPECT_EQ(f.Read(out, 3, true), 3u);
    EXPECT_EQ(std::string(out, 3), "xyz");
}

TEST(BufferFifo, ViewAcrossBlocksIsACopy) {
    CBufferFifo f(4, 3, CBufferFifo::kNoMaximum);
    const std::string data = Pattern(8192, 4);
    ASSERT_TRUE(f.Write(data.data(), 8192));
    // Offset 4050 with size 100 crosses the 4096 boundary (46 bytes in the first block, 54 in the
    // second), so the expected view is a side-buffer copy.
    const uint8_t* v = f.GetView(100, 4050);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(f.GetSideBufferCount(), 1u);
    EXPECT_EQ(ViewText(v, 100), data.substr(4050, 100));
    f.Consume(8192);
    // The copy still holds the same bytes after everything it showed has been consumed.
    EXPECT_EQ(ViewText(v, 100), data.substr(4050, 100));
    f.ReleaseView(v);
    EXPECT_EQ(f.GetSideBufferCount(), 0u);
    f.ReleaseView(v);  // a second release matches nothing and is ignored
    f.ReleaseView(nullptr);
}

TEST(BufferFifo, PinnedViewSurvivesConsumeAndReuse) {
    // Offset 100 and size 200 lie inside one 1 KiB block, so this view and the next point into the
    // block itself.
    CBufferFifo f(1, 3, CBufferFifo::kNoMaximum);
    const std::string first = Pattern(1024, 5);
    ASSERT_TRUE(f.Write(first.data(), 1024));
    const uint8_t* v = f.GetView(200, 100);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(f.GetSideBufferCount(), 0u);  // within one block: no copy
    const uint8_t* w = f.GetView(10, 0);  // a second view of the same block
    ASSERT_NE(w, nullptr);

    // Consume past the views and push a lot through: a block that was reused would show it.
    f.Consume(1024);
    const std::string more = Pattern(20000, 6);
    // 100000 bytes through 1 KiB blocks would reuse every free block many times; the retired count
    // of 1 shows the pinned block is kept out of the chain.
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(f.Write(more.data(), 20000));
        f.Consume(20000);
    }
    EXPECT_EQ(f.GetRetiredCount(), 1u);
    EXPECT_EQ(ViewText(v, 200), first.substr(100, 200));
    EXPECT_EQ(ViewText(w, 10), first.substr(0, 10));

    f.ReleaseView(v);
    EXPECT_EQ(f.GetRetiredCount(), 1u);  // still pinned by w
    f.ReleaseView(w);
    EXPECT_EQ(f.GetRetiredCount(), 0u);
    EXPECT_LE(f.GetBlockCount(), 4u);
}

TEST(BufferFifo, ViewOffsetsAndLimits) {
    CBufferFifo f(1, 3, CBufferFifo::kNoMaximum);
    const std::string data = Pattern(3000, 7);
    ASSERT_TRUE(f.Write(data.data(), 3000));
    // Size 0 is refused, as are ranges that end past the 3000 stored bytes.
    EXPECT_EQ(f.GetView(0, 0), nullptr);
    EXPECT_EQ(f.GetView(1, 3000), nullptr);
    EXPECT_EQ(f.GetView(3001, 0), nullptr);
    EXPECT_EQ(f.GetView(2, 0xFFFFFFFFu), nullptr);  // offset + size past 32 bits
    // The read block drained exactly to its end is skipped even for offset 0.
    f.Consume(1024);
    const uint8_t* v = f.GetView(1, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v[0], static_cast<uint8_t>(data[1024]));
    f.ReleaseView(v);
    // 1976 is everything left after consuming 1024 (3000 - 1024), from the new read position.
    const uint8_t* all = f.GetView(1976, 0);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(ViewText(all, 1976), data.substr(1024));
    f.ReleaseView(all);
}

// After Reset the FIFO holds no blocks; writes fail and reads, views and consumes do nothing until
// Init rebuilds it.
TEST(BufferFifo, ResetNeedsInit) {
    CBufferFifo f(1, 3, CBufferFifo::kNoMaximum);
    ASSERT_TRUE(f.Write("abc", 3));
    f.Reset();
    EXPECT_EQ(f.GetStoredBytes(), 0u);
    EXPECT_EQ(f.GetBlockCount(), 0u);
    EXPECT_FALSE(f.Write("abc", 3));
    char c;
    EXPECT_EQ(f.Read(&c, 1, true), 0u);
    EXPECT_EQ(f.GetView(1, 0), nullptr);
    f.Consume(5);
    f.Init(2, 4, CBufferFifo::kNoMaximum);
    EXPECT_EQ(f.GetBlockCount(), 4u);
    EXPECT_TRUE(f.Write("abc", 3));
}

TEST(BufferFifo, LockIsReentrantAcrossOperations) {
    CBufferFifo f(1, 3, CBufferFifo::kNoMaximum);
    const std::string data = Pattern(2500, 8);
    ASSERT_TRUE(f.Write(data.data(), 2500));
    // lock_guard uses Lock and Unlock, so the FIFO must be usable as a BasicLockable; the nested
    // Lock below must not block the thread that already holds it.
    std::lock_guard<CBufferFifo> outer(f);
    f.Lock();
    const uint32_t n = f.GetStoredBytes();
    const uint8_t* v = f.GetView(n, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(ViewText(v, n), data);
    f.ReleaseView(v);
    f.Consume(n);
    f.Unlock();
    EXPECT_EQ(f.GetStoredBytes(), 0u);
}

// Random operations against a std::deque; open views are checked again when released.
struct ModelConfig {
    uint32_t blockKB, spare, max;
};

// Value-parameterised fixture: each ModelConfig from the INSTANTIATE line runs the whole random
// test.
class BufferFifoModel : public ::testing::TestWithParam<ModelConfig> {};

TEST_P(BufferFifoModel, MatchesDeque) {
    const ModelConfig cfg = GetParam();
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        // Four seeds per config; adding blockKB gives configs with the same seed different
        // streams.
        std::mt19937 rng(seed * 7919 + cfg.blockKB);
        CBufferFifo f(cfg.blockKB, cfg.spare, cfg.max);
        const uint32_t blockBytes = f.GetBlockSize();
        std::deque<uint8_t> model;
        struct OpenView {
            const uint8_t* p;
            std::string expect;
        };
        std::vector<OpenView> views;
        // A value from 0 through limit inclusive, so zero sizes and offsets are drawn too.
        auto pick = [&](uint32_t limit) { return static_cast<uint32_t>(rng() % (limit + 1)); };
        // A quarter of sizes reach up to three blocks and cross boundaries; the rest stay under a
        // third of a block.
        auto randomSize = [&]() { return rng() % 4 == 0 ? pick(3 * blockBytes) : pick(blockBytes / 3); };

        for (int step = 0; step < 2500; ++step) {
            // About one step in five runs under the held lock, checking that each operation also
            // works nested inside it.
            const bool locked = rng() % 5 == 0;  // hold the lock around the step
            if (locked) f.Lock();
            switch (rng() % 8) {
                case 0:
                case 1: {
                    const uint32_t n = randomSize();
                    const std::string data = Pattern(n, rng());
                    // Taken before the write, so a refused write can be checked to have added no
                    // block.
                    const uint32_t before = f.GetBlockCount();
                    if (f.Write(data.data(), n)) {
                        model.insert(model.end(), data.begin(), data.end());
                    } else {
                        ASSERT_NE(cfg.max, CBufferFifo::kNoMaximum);
                        // Refused only when the blocks it needs would pass the maximum.
                        ASSERT_GT(uint64_t{model.size()} + n,
                                  uint64_t{blockBytes} * (cfg.max - f.GetRetiredCount()) - blockBytes);
                        ASSERT_EQ(f.GetBlockCount(), before);
                    }
                    break;
                }
                case 2:
                case 3: {
                    const uint32_t n = randomSize();
                    const bool consume = rng() % 2;
                    std::string out(n, '\0');
                    const uint32_t got = f.Read(out.data(), n, consume);
                    // A read returns the smaller of the request and the stored count.
                    ASSERT_EQ(got, std::min<size_t>(n, model.size()));
                    ASSERT_EQ(out.substr(0, got), std::string(model.begin(), model.begin() + got)) << "step " << step;
                    if (consume) model.erase(model.begin(), model.begin() + got);
                    break;
                }
                case 4: {
                    const uint32_t n = randomSize();
                    f.Consume(n);
                    model.erase(model.begin(), model.begin() + std::min<size_t>(n, model.size()));
                    break;
                }
                case 5:
                case 6: {
                    const uint32_t size = randomSize();
                    // The offset can reach the model size, so some requests extend past the end
                    // and must return null.
                    const uint32_t offset = pick(static_cast<uint32_t>(model.size()));
                    const uint8_t* v = f.GetView(size, offset);
                    // Mirrors the rule the FIFO is expected to follow: null for size 0 or a range
                    // past the stored bytes, checked in 64 bits so it cannot wrap.
                    if (size == 0 || uint64_t{offset} + size > model.size()) {
                        ASSERT_EQ(v, nullptr);
                        break;
                    }
                    ASSERT_NE(v, nullptr);
                    std::string expect(model.begin() + offset, model.begin() + offset + size);
                    ASSERT_EQ(ViewText(v, size), expect);
                    // Half the views are released at once; the rest stay open across later writes
                    // and consumes and are checked again when released.
                    if (rng() % 2) {
                        f.ReleaseView(v);
                    } else {
                        views.push_back({v, std::move(expect)});
                    }
                    break;
                }
                case 7:
                    if (!views.empty()) {
                        const size_t i = rng() % views.size();
                        ASSERT_EQ(ViewText(views[i].p, views[i].expect.size()), views[i].expect) << "step " << step;
                        f.ReleaseView(views[i].p);
                        views.erase(views.begin() + static_cast<std::ptrdiff_t>(i));
                    }
                    break;
            }
            if (locked) f.Unlock();
            // Checked after every step, locked or not.
            ASSERT_EQ(f.GetStoredBytes(), model.size());
            // The chain holds the stored bytes, the partly read block and at most `spare`
            // spares; everything else is kept only for views.
            const uint64_t chain = f.GetBlockCount() - f.GetRetiredCount();
            // For example, 2500 bytes in 1 KiB blocks with 3 spares allows at most 2 + 2 + 3 = 7
            // chain blocks.
            ASSERT_LE(chain, model.size() / blockBytes + 2 + f.GetSpareBlocks()) << "step " << step;
        }
        for (const OpenView& v : views) {
            ASSERT_EQ(ViewText(v.p, v.expect.size()), v.expect);
            f.ReleaseView(v.p);
        }
        // With every view released, draining must free all retired blocks and side buffers and
        // leave the chain at spare or spare + 1 blocks.
        f.Consume(0xFFFFFFFFu);
        EXPECT_EQ(f.GetRetiredCount(), 0u);
        EXPECT_EQ(f.GetSideBufferCount(), 0u);
        EXPECT_LE(f.GetBlockCount(), f.GetSpareBlocks() + 1);
        EXPECT_GE(f.GetBlockCount(), f.GetSpareBlocks());
    }
}

// The last config uses a spare count of 10 with a maximum only two above it.
INSTANTIATE_TEST_SUITE_P(Configs, BufferFifoModel,
                         ::testing::Values(ModelConfig{1, 3, CBufferFifo::kNoMaximum}, ModelConfig{1, 3, 8},
                                           ModelConfig{2, 5, CBufferFifo::kNoMaximum}, ModelConfig{1, 10, 12}));

}  // namespace
