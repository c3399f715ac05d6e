// The free-id pool: lowest free id first, against a std::set reference, and a teardown of a
// million ids that a sorted list would make quadratic.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "VLLib/Source/MarkManager/MarkIdPool.h"

namespace {

TEST(MarkIdPool, EmptyPoolHasNoId) {
    CMarkIdPool pool;
    EXPECT_EQ(pool.Take(), -1);
    pool.Release(7);
    pool.Release(7);
    EXPECT_EQ(pool.FreeCount(), 1u);
    EXPECT_EQ(pool.Take(), 7);
    EXPECT_EQ(pool.Take(), -1);
}

TEST(MarkIdPool, LowestFreeFirstAgainstReference) {
    std::mt19937 rng(11);
    CMarkIdPool pool;
    std::set<uint32_t> ref;
    // Ids spread over the old bitmap and overflow ranges (0x20000, 0x40000) and beyond.
    std::uniform_int_distribution<uint32_t> wide(0, 0x90000);
    for (int i = 0; i < 200000; ++i) {
        if (rng() % 3 != 0) {
            const uint32_t id = rng() % 4 == 0 ? wide(rng) : rng() % 5000;
            pool.Release(id);
            ref.insert(id);
        } else {
            const int32_t want = ref.empty() ? -1 : static_cast<int32_t>(*ref.begin());
            ASSERT_EQ(pool.Take(), want) << "step " << i;
            if (!ref.empty()) ref.erase(ref.begin());
        }
        ASSERT_EQ(pool.FreeCount(), ref.size());
    }
    while (!ref.empty()) {
        ASSERT_EQ(pool.Take(), static_cast<int32_t>(*ref.begin()));
        ref.erase(ref.begin());
    }
    EXPECT_EQ(pool.Take(), -1);
}

TEST(MarkIdPool, MillionIdsReleasedAndTakenInOrder) {
    CMarkIdPool pool;
    constexpr uint32_t kIds = 1u << 20;
    for (uint32_t id = 1; id <= kIds; ++id) pool.Release(id);
    for (uint32_t id = kIds; id >= 1; id -= 4096) pool.Release(id);  // again: no duplicates
    EXPECT_EQ(pool.FreeCount(), kIds);
    for (uint32_t id = 1; id <= kIds; ++id) ASSERT_EQ(pool.Take(), static_cast<int32_t>(id));
    EXPECT_EQ(pool.Take(), -1);
}

}  // namespace
