// BinarySearchUIntArray: found index, insertion index, both orders, against std::lower_bound,
// and the signed-difference comparison it is defined by.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "VLLib/Source/Containers/BinarySearch.h"

namespace {

// One expected outcome: the array and its order flag, the value sought, whether it is found, and
// the index reported. When the value is found, the index is its position. When it is absent, the
// index is the slot where inserting it keeps the order, so {1, 3, 5, 7} sought for 4 gives 2,
// between 3 and 5.
struct Case {
    std::vector<uint32_t> items;
    uint32_t value;
    bool descending;
    bool found;
    int32_t index;
};

// Covers empty arrays, a single item, and values before, between and after the items, in both
// orders, plus arrays that are ordered only when read as signed numbers.
TEST(BinarySearchUIntArray, Table) {
    const Case cases[] = {
        {{}, 5, false, false, 0},
        {{}, 5, true, false, 0},
        {{5}, 5, false, true, 0},
        {{5}, 4, false, false, 0},
        {{5}, 6, false, false, 1},
        {{1, 3, 5, 7}, 7, false, true, 3},
        {{1, 3, 5, 7}, 4, false, false, 2},
        {{1, 3, 5, 7}, 0, false, false, 0},
        {{1, 3, 5, 7}, 8, false, false, 4},
        {{9, 7, 5, 3}, 7, true, true, 1},
        {{9, 7, 5, 3}, 6, true, false, 2},
        {{9, 7, 5, 3}, 10, true, false, 0},
        {{9, 7, 5, 3}, 1, true, false, 4},
        // The comparison is the signed difference: values sorted as signed numbers (here
        // -2, -1, 0, 1) are searched correctly.
        {{0xFFFFFFFE, 0xFFFFFFFF, 0, 1}, 0, false, true, 2},
        {{0xFFFFFFFE, 0xFFFFFFFF, 0, 1}, 0xFFFFFFFF, false, true, 1},
        {{0xFFFFFFFE, 0xFFFFFFFF, 1, 2}, 0, false, false, 2},
    };
    for (const Case& c : cases) {
        // The index starts at -7 so that a search that never writes it fails the index check, even
        // on the empty arrays where 0 is expected.
        int32_t index = -7;
        EXPECT_EQ(BinarySearchUIntArray(c.items, c.value, index, c.descending), c.found) << c.value;
        EXPECT_EQ(index, c.index) << c.value;
    }
}

// Random arrays are checked against std::lower_bound, using std::greater for descending order.
// Presence must match an equal element at the bound, and the index must equal the bound's distance
// from the start.
TEST(BinarySearchUIntArray, MatchesLowerBoundOnRandomArrays) {
    std::mt19937 rng(5);
    for (int round = 0; round < 2000; ++round) {
        const bool descending = round % 2;
        std::vector<uint32_t> items(rng() % 40);
        // Every third round uses values 0..49 so hits and close neighbours are frequent. The other
        // rounds stay below 2^31, so any difference of two values fits in int32_t and the signed
        // comparison agrees with the unsigned order.
        const uint32_t spread = round % 3 == 0 ? 50 : 0x7FFFFFFF;  // stay within 2^31
        for (uint32_t& v : items) v = rng() % spread;
        std::sort(items.begin(), items.end());
        // Duplicates are removed so each value has exactly one position and the found index is
        // unambiguous.
        items.erase(std::unique(items.begin(), items.end()), items.end());
        if (descending) std::reverse(items.begin(), items.end());
        for (int probe = 0; probe < 20; ++probe) {
            // Odd probes pick an existing item to force a hit. Even probes, and every probe on an
            // empty array, draw a random value that is usually absent.
            const uint32_t value = (probe % 2 && !items.empty()) ? items[rng() % items.size()] : rng() % spread;
            // In descending order, std::greater makes lower_bound return the first item not
            // greater than the value, which is the insertion slot for that order.
            const auto it = descending ? std::lower_bound(items.begin(), items.end(), value, std::greater<>())
                                       : std::lower_bound(items.begin(), items.end(), value);
            const bool present = it != items.end() && *it == value;
            int32_t index = -1;
            ASSERT_EQ(BinarySearchUIntArray(items, value, index, descending), present);
            ASSERT_EQ(index, it - items.begin());
        }
    }
}

}  // namespace
