// The weak checksum: computed afresh it equals its defining formula, and rolled it equals
// the sum computed afresh over the same window.
#include <gtest/gtest.h>

#include "delta_test_support.h"
#include "transport/rsync/rolling_sum.h"

using namespace rsync_test;

namespace {

TEST(RollingSum, ComputeMatchesDefinition) {
    std::mt19937 rng(7);
    // Lengths around the 4-byte unrolling and the block size, and a long run of 0xFF in
    // which both sums wrap.
    for (size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 511u, 512u, 513u, 4099u}) {
        const Bytes data = RandomBytes(rng, n);
        CRollingSum sum;
        EXPECT_EQ(sum.Compute(data.data(), uint32_t(n)), RefWeak(data.data(), n)) << "n=" << n;
        EXPECT_TRUE(sum.IsValid());
    }
    const Bytes ones(300000, 0xFF);
    CRollingSum sum;
    EXPECT_EQ(sum.Compute(ones.data(), uint32_t(ones.size())), RefWeak(ones.data(), ones.size()));
    EXPECT_EQ(CRollingSum().Compute(nullptr, 0), 0u);
}

TEST(RollingSum, RolledEqualsComputedAfresh) {
    std::mt19937 rng(11);
    const Bytes data = RandomBytes(rng, 6000);
    for (uint32_t window : {1u, 2u, 5u, 512u, 1500u}) {
        CRollingSum rolled;
        rolled.Compute(data.data(), window);
        for (size_t start = 1; start + window <= data.size(); ++start) {
            const uint32_t value = rolled.Roll(data[start - 1], window, true, data[start + window - 1]);
            CRollingSum fresh;
            ASSERT_EQ(value, fresh.Compute(data.data() + start, window)) << "window " << window << " at " << start;
        }
    }
}

TEST(RollingSum, RollingOutWithoutInShrinksTheWindow) {
    std::mt19937 rng(13);
    const Bytes data = RandomBytes(rng, 700);
    CRollingSum sum;
    sum.Compute(data.data(), uint32_t(data.size()));
    for (size_t k = 1; k <= data.size(); ++k) {
        const uint32_t n = uint32_t(data.size() - (k - 1));
        const uint32_t value = sum.Roll(data[k - 1], n, false, 0);
        ASSERT_EQ(value, RefWeak(data.data() + k, data.size() - k)) << "after dropping " << k;
    }
}

}  // namespace
