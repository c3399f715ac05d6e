// Change windows: the table of edits, the thresholds, and the windowed computation
// against the whole-snapshot one on random edits.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "app/Cloud/SnapshotDiff.h"

namespace {

using namespace nimbrel::cloud;

const uint8_t* U(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

SChange Whole(const std::string& a, const std::string& b) {
    return ChangeOfSnapshots(U(a), uint32_t(a.size()), U(b), uint32_t(b.size()),
                             SChange{0, uint32_t(a.size()), uint32_t(b.size())}, false);
}

struct SEditCase {
    const char* name;
    std::string previous;
    std::string current;
    SChange change;
};

TEST(SnapshotDiff, TableOfEdits) {
    const std::string base = "<p>hello world</p>";
    const std::vector<SEditCase> cases = {
        {"one byte inserted", base, "<p>hello, world</p>", {8, 0, 1}},
        {"bytes removed at the end", base, base.substr(0, 10), {10, 8, 0}},
        {"bytes added at the end", base, base + "<p>x</p>", {18, 0, 8}},
        {"one byte replaced", base, "<p>hallo world</p>", {4, 1, 1}},
        {"identical", base, base, {18, 0, 0}},
        {"from empty", "", base, {0, 0, 18}},
        {"to empty", base, "", {0, 18, 0}},
        // The suffix may not reach into the prefix: "aaa" -> "aaaa" is one byte at 3.
        {"repeated bytes", "aaa", "aaaa", {3, 0, 1}},
    };
    for (const SEditCase& c : cases) EXPECT_EQ(Whole(c.previous, c.current), c.change) << c.name;
}

TEST(SnapshotDiff, ThresholdsPickTheMessage) {
    EXPECT_EQ(ModeForSizeChange(1), MODE_CHANGES);
    EXPECT_EQ(ModeForSizeChange(14999), MODE_CHANGES);
    EXPECT_EQ(ModeForSizeChange(15000), MODE_BOTH);
    EXPECT_EQ(ModeForSizeChange(500000), MODE_BOTH);
    EXPECT_EQ(ModeForSizeChange(500001), MODE_DELTA);
    EXPECT_EQ(SettleMode(MODE_BOTH, 15000), MODE_CHANGES);
    EXPECT_EQ(SettleMode(MODE_BOTH, 15001), MODE_DELTA);
    EXPECT_EQ(SettleMode(MODE_CHANGES, 600000), MODE_CHANGES);
    // 20000 bytes after 10 that are their beginning: a size change in between, and 19990
    // new bytes, so a delta.
    const std::string small = "0123456789";
    std::string big = small;
    while (big.size() < 20000) big += char('a' + big.size() % 26);
    const SChange c = Whole(small, big);
    EXPECT_EQ(c, (SChange{10, 0, 19990}));
    EXPECT_EQ(SettleMode(ModeForSizeChange(uint32_t(big.size() - small.size())), c.newLength), MODE_DELTA);
}

TEST(SnapshotDiff, FirstSendTakesTheHeadWindowUnstripped) {
    const std::string prev = "";
    std::string cur(100000, 'x');
    EXPECT_EQ(ChangeOfSnapshots(U(prev), 0, U(cur), uint32_t(cur.size()), SChange{}, true), (SChange{0, 0, 0x10000}));
    const std::string same = "abc";
    EXPECT_EQ(ChangeOfSnapshots(U(same), 3, U(same), 3, SChange{}, true), (SChange{0, 3, 3}));
}

// The windowed computation gives exactly what comparing the two whole snapshots gives,
// for random windows over files with much repetition (so that prefix and suffix scans run
// past the window's edges).
TEST(SnapshotDiff, WindowAgreesWithWholeSnapshotsOnRandomEdits) {
    std::mt19937 rng(20);
    for (int round = 0; round < 4000; ++round) {
        const char alphabet[] = "ab<>/";
        std::string prev;
        const size_t n = rng() % 60;
        for (size_t i = 0; i < n; ++i) prev += alphabet[rng() % (round % 2 == 0 ? 2 : 5)];
        const uint32_t offset = n == 0 ? 0 : uint32_t(rng() % (n + 1));
        const uint32_t oldLength = uint32_t(rng() % (n - offset + 1));
        std::string window;
        const size_t m = rng() % 8;
        for (size_t i = 0; i < m; ++i) window += alphabet[rng() % 2];
        std::string cur = prev;
        cur.replace(offset, oldLength, window);
        const SChange got =
            ChangeOfWindow(U(prev), uint32_t(prev.size()), SChange{offset, oldLength, uint32_t(m)}, U(window));
        ASSERT_EQ(got, Whole(prev, cur)) << "prev '" << prev << "' window " << offset << "," << oldLength << " '"
                                         << window << "'";
        // Applying the change to the previous snapshot gives the current one.
        std::string applied = prev;
        applied.replace(got.offset, got.oldLength, cur.substr(got.offset, got.newLength));
        ASSERT_EQ(applied, cur);
    }
}

}  // namespace
