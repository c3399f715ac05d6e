// The pending-page queue: the documented cases, and random sequences against a simple
// model (a set of pages to lay out again, where "and following" covers every page above).
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>
#include <vector>

#include "layout/Paginator/PendingPages.h"

namespace {

using Entries = std::vector<std::pair<uint32_t, bool>>;

// Flattens the queue into (page, following) pairs in index order, so a whole queue can be checked
// with one EXPECT_EQ; in every expected list the highest page comes first.
Entries EntriesOf(const CPendingPages& queue) {
    Entries out;
    for (int32_t i = 0; i < queue.GetCount(); ++i) out.emplace_back(queue.GetPage(i), queue.GetFollowing(i));
    return out;
}

// One parameterised case: a name for the trace, the Add calls made in order, and the entries the
// queue must hold afterwards, highest page first.
struct SAddCase {
    const char* name;
    std::vector<std::pair<uint32_t, bool>> adds;
    Entries expected;
};

class PendingAdd : public ::testing::TestWithParam<SAddCase> {};

// Each page must end up once in the queue, in descending order, and its flag must be set if any
// Add of that page set it, whatever the order of the calls.
TEST_P(PendingAdd, KeepsDescendingUniqueEntries) {
    SCOPED_TRACE(GetParam().name);
    CPendingPages queue;
    // ASSERT inside the loop ends the case at the first Add that fails, so the comparison never
    // runs on a half-built queue.
    for (const auto& [page, following] : GetParam().adds) ASSERT_TRUE(queue.Add(page, following));
    EXPECT_EQ(EntriesOf(queue), GetParam().expected);
}

// Trace of "MiddleInserted": adds of 9, 1, 4 (flagged) and 6 come out as 9, 6, 4, 1, so each page
// is placed between its neighbours rather than appended.
INSTANTIATE_TEST_SUITE_P(
    Cases, PendingAdd,
    ::testing::Values(SAddCase{"FlagOrsIntoEntry", {{5, false}, {5, true}}, {{5, true}}},
                      SAddCase{"FlagNeverCleared", {{5, true}, {5, false}}, {{5, true}}},
                      SAddCase{"LowerGoesLast", {{7, false}, {5, false}, {5, true}}, {{7, false}, {5, true}}},
                      SAddCase{"HigherGoesFirst", {{3, false}, {9, true}}, {{9, true}, {3, false}}},
                      SAddCase{"MiddleInserted",
                               {{9, false}, {1, false}, {4, true}, {6, false}},
                               {{9, false}, {6, false}, {4, true}, {1, false}}},
                      SAddCase{"FoundInMiddle",
                               {{9, false}, {6, false}, {1, false}, {6, true}},
                               {{9, false}, {6, true}, {1, false}}}));

TEST(PendingPages, CompleteMovesAFlaggedEntryOnAndMerges) {
    CPendingPages queue;
    ASSERT_TRUE(queue.Add(5, false));
    ASSERT_TRUE(queue.Add(4, true));
    // Completing flagged page 4 does not drop the entry: it moves on to page 5, and since 5 is
    // already queued the two merge into the single entry {5, true}.
    queue.Complete(4);
    EXPECT_EQ(EntriesOf(queue), (Entries{{5, true}}));
    // Completing 5 moves the flagged entry on again, to 6.
    queue.Complete(5);
    EXPECT_EQ(EntriesOf(queue), (Entries{{6, true}}));
    // A page that is not an entry changes nothing, even when a flagged entry covers it.
    queue.Complete(9);
    EXPECT_EQ(EntriesOf(queue), (Entries{{6, true}}));

    CPendingPages plain;
    ASSERT_TRUE(plain.Add(8, false));
    ASSERT_TRUE(plain.Add(2, false));
    // Without the flag, Complete removes the entry outright: 8 and then 2 leave the queue empty.
    plain.Complete(8);
    EXPECT_EQ(EntriesOf(plain), (Entries{{2, false}}));
    plain.Complete(2);
    EXPECT_FALSE(plain.HasPending());
    // Lowest reports -1 on an empty queue, so a caller must check HasPending before it treats the
    // result as a page.
    EXPECT_EQ(plain.Lowest(), -1);
    plain.Complete(3);  // empty: nothing
    EXPECT_FALSE(plain.HasPending());
}

TEST(PendingPages, CompleteAllEmptiesTheQueue) {
    CPendingPages queue;
    // Even pages 0 to 298 give 150 entries, and the multiples of 6 among them are flagged.
    for (uint32_t p = 0; p < 300; p += 2) ASSERT_TRUE(queue.Add(p, p % 3 == 0));
    EXPECT_EQ(queue.GetCount(), 150);
    // UINT32_MAX is not an entry here, yet completing it empties the queue, flagged entries
    // included.
    queue.Complete(UINT32_MAX);
    EXPECT_EQ(queue.GetCount(), 0);
    // Page 10 was queued, but with nothing left it reads as current.
    EXPECT_TRUE(queue.IsPageCurrent(10));
}

TEST(PendingPages, PageIsCurrentUnlessQueuedOrCovered) {
    CPendingPages queue;
    ASSERT_TRUE(queue.Add(9, false));
    ASSERT_TRUE(queue.Add(4, true));
    // The queue is now {9, false}, {4, true}; page 3 lies below every entry and under no flag.
    EXPECT_TRUE(queue.IsPageCurrent(3));
    EXPECT_FALSE(queue.IsPageCurrent(4));
    // Page 5 is no entry, but the flagged 4 covers every page above it.
    EXPECT_FALSE(queue.IsPageCurrent(5));
    EXPECT_FALSE(queue.IsPageCurrent(9));
    // Lowest is the smallest entry, whatever its flag.
    EXPECT_EQ(queue.Lowest(), 4);
}

// Random additions, and the layout's way of working (complete the lowest page), against
// the model; the queue stays strictly descending throughout.
TEST(PendingPages, RandomSequencesMatchTheModel) {
    // Forty pages keep the model small enough to check every page after every step.
    constexpr uint32_t kPages = 40;
    // A fixed seed makes each failing round repeat exactly.
    std::mt19937 random(17);
    for (int round = 0; round < 200; ++round) {
        CPendingPages queue;
        std::set<uint32_t> dirty;  // pages below kPages that must be laid out again
        bool tail = false;  // and every page from tailFrom on
        uint32_t tailFrom = kPages;
        for (int step = 0; step < 60; ++step) {
            // Two steps in three add a page, one add in four being flagged; the third step
            // completes the lowest entry.
            if (random() % 3 != 0) {
                const uint32_t page = random() % kPages;
                const bool following = random() % 4 == 0;
                ASSERT_TRUE(queue.Add(page, following));
                // The model keeps a single tail from the lowest flagged page, since each flag
                // already covers every page above it.
                if (following) {
                    tail = true;
                    tailFrom = std::min(tailFrom, page);
                } else {
                    dirty.insert(page);
                }
            } else if (queue.HasPending()) {
                // The cast is sound because HasPending rules out the -1 that Lowest gives on an
                // empty queue.
                const uint32_t lowest = static_cast<uint32_t>(queue.Lowest());
                queue.Complete(lowest);
                dirty.erase(lowest);
                // Completing the page where the tail starts moves the start up by one, as Complete
                // moves a flagged entry to the next page; completing a lower page leaves the tail
                // alone.
                if (tail && tailFrom == lowest) ++tailFrom;
            }
            // Strictly greater also proves that no page is queued twice.
            for (int32_t i = 1; i < queue.GetCount(); ++i) ASSERT_GT(queue.GetPage(i - 1), queue.GetPage(i));
            for (uint32_t p = 0; p < kPages; ++p) {
                // A page is current unless the model marks it or it lies in the tail.
                const bool expected = !(dirty.count(p) || (tail && p >= tailFrom));
                ASSERT_EQ(queue.IsPageCurrent(p), expected) << "round " << round << " step " << step << " page " << p;
            }
        }
    }
}

}  // namespace
