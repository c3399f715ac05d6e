// CCrc32 against zlib's crc32 (our value is its bitwise complement).
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <thread>
#include <vector>

#include "VLLib/Source/Crc32/Crc32.h"

namespace {

TEST(Crc32, KnownValuesAndTable) {
    // Empty input gives 0xFFFFFFFF, the complement of zlib's 0 for no data. "123456789" must give
    // the complement of the standard CRC-32 check value.
    EXPECT_EQ(CCrc32::Compute("", 0), 0xFFFFFFFFu);
    EXPECT_EQ(CCrc32::Compute("abc", 3), 0xCADBBE3Du);
    EXPECT_EQ(CCrc32::Compute("123456789", 9), ~0xCBF43926u);
    const uint32_t* t = CCrc32::Table();
    EXPECT_EQ(t[1], 0x77073096u);
    // Entry 128 is the reflected CRC-32 polynomial itself.
    EXPECT_EQ(t[128], 0xEDB88320u);
    EXPECT_EQ(t[255], 0x2D02EF8Du);
    // A second Init only resets the register.
    CCrc32 c;
    c.Init();
    c.Update("abc", 3);
    // Init after an Update must restore the register to 0xFFFFFFFF. The same Table pointer shows
    // that the table was not rebuilt.
    c.Init();
    EXPECT_EQ(c.GetValue(), 0xFFFFFFFFu);
    EXPECT_EQ(CCrc32::Table(), t);
}

// When the parameter is true, the portable path is forced. TearDown restores the default so later
// tests run on the fastest path again.
class Crc32Paths : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { CCrc32::SetPortableOnly(GetParam()); }
    void TearDown() override { CCrc32::SetPortableOnly(false); }
};

INSTANTIATE_TEST_SUITE_P(Both, Crc32Paths, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Portable" : "Fastest"; });

TEST_P(Crc32Paths, MatchesZlibAcrossLengthsAndSplits) {
    std::mt19937 rng(1);
    std::vector<uint8_t> data(70000);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    // Lengths sit on both sides of multiples of 8, 16 and 64 and go up to the whole 70000-byte
    // buffer.
    for (size_t len : {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 63, 64, 65, 1000, 4097, 65536, 70000}) {
        for (size_t offset : {0, 1, 3, 5}) {  // unaligned starts
            if (offset + len > data.size()) continue;
            const uint8_t* p = data.data() + offset;
            // zlib's crc32 seeded with 0 gives the standard value, and its complement is what
            // CCrc32 reports.
            const uint32_t expect = ~static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(len)));
            ASSERT_EQ(CCrc32::Compute(p, len), expect) << len << "+" << offset;
            // Split at random points: the register carries across calls.
            CCrc32 c;
            c.Init();
            size_t done = 0;
            while (done < len) {
                // Two times in three a piece is under 40 bytes; otherwise it is up to 4999 bytes,
                // clamped to what remains. A zero-length piece can occur and must leave the
                // register unchanged.
                const size_t n = std::min<size_t>(len - done, rng() % 3 ? rng() % 40 : rng() % 5000);
                c.Update(p + done, n);
                done += n;
            }
            ASSERT_EQ(c.GetValue(), expect) << len;
        }
    }
}

TEST(Crc32, TableBuiltOnceAcrossThreads) {
    // NIMBREL_THREADED: the first use may come from several threads at once.
    std::vector<std::thread> threads;
    std::vector<uint32_t> results(4);
    // Four threads compute at the same time, and each result must equal the single-threaded value
    // for "abc".
    for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { results[i] = CCrc32::Compute("abc", 3); });
    for (auto& t : threads) t.join();
    for (uint32_t r : results) EXPECT_EQ(r, 0xCADBBE3Du);
}

}  // namespace
