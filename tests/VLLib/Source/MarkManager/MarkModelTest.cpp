// Model-based random test of the mark manager: thousands of marks under random creates,
// deletes, byte insertions and byte deletions that force blocks to split, merge and even
// out. After every operation each mark's position is compared with a plain per-mark model,
// the ids handed out with the lowest-free-first rule, and every block invariant is checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "MarkTestSupport.h"
#include "VLLib/Source/MarkManager/MarkManager.h"
#include "VLLib/Source/MarkManager/MarkManagerLog.h"

namespace {

struct Profile {
    const char* name;
    uint32_t seed;
    int operations;
    int64_t streamLen;  // initial stream length
    int hotSpots;  // marks cluster on this many positions (runs across blocks)
};

void PrintTo(const Profile& p, std::ostream* os) {
    *os << p.name;
}

class MarkModelTest : public ::testing::TestWithParam<Profile> {};

TEST_P(MarkModelTest, RandomEditsMatchModelAndKeepInvariants) {
    const Profile& pr = GetParam();
    std::mt19937 rng(pr.seed);
    auto rand = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };

    // A log with everything off but the consistency check, so CheckConsistency sees the same
    // states the invariants do.
    CMarkManagerLog log;
    CMarkManager m(u"model", &log);
    MarkModel model;
    int64_t len = pr.streamLen;
    std::vector<int32_t> given;  // ids that are taken
    std::vector<int64_t> hot;
    for (int i = 0; i < pr.hotSpots; ++i) hot.push_back(rand(0, len));

    const uint32_t flagChoices[] = {0x14, 0x0C, 0x08, 0x10, 0x12, 0x0A, 0x04, 0x00, 0x02, 0x1C, 0x06};
    size_t maxBlocks = 1;
    int lost = 0, splitsSeen = 0, mergesSeen = 0;
    uint32_t peakMarks = 0;
    bool growing = true;

    for (int op = 0; op < pr.operations; ++op) {
        // Phases: grow to a few thousand marks, then shrink to a few hundred, and again, so
        // that blocks split and later merge.
        if (growing && m.LiveMarkCount() >= 2500) growing = false;
        if (!growing && given.size() <= 200) growing = true;
        const int kind = static_cast<int>(rand(0, 99));
        const size_t blocksBefore = m.BlockCount();
        std::string what;
        if (kind < (growing ? 70 : 5)) {
            int64_t pos;
            const int how = static_cast<int>(rand(0, 9));
            if (how < 4 && !hot.empty()) {
                pos = std::min(hot[rand(0, hot.size() - 1)], len);
            } else if (how < 6 && !given.empty()) {
                pos = model.marks[given[rand(0, given.size() - 1)]].pos;
                if (pos < 0) pos = rand(0, len);
            } else {
                pos = rand(0, len);
            }
            const uint32_t flags = flagChoices[rand(0, std::size(flagChoices) - 1)];
            const bool contradictory = (flags & 0x18) == 0x18 || (flags & 0x06) == 0x06;
            const int32_t want = contradictory ? -1 : model.ExpectedNextId();
            const int32_t id = m.CreateMark(pos, flags);
            what = "create at " + std::to_string(pos);
            if (contradictory) {
                ASSERT_EQ(id, -1) << "op " << op;
                continue;
            }
            ASSERT_EQ(id, want) << "op " << op;
            model.Create(id, pos, flags);
            given.push_back(id);
        } else if (kind < (growing ? 75 : 65)) {
            if (given.empty()) continue;
            const size_t at = rand(0, given.size() - 1);
            const int32_t id = given[at];
            given[at] = given.back();
            given.pop_back();
            m.DeleteMark(id);
            model.Delete(id);
            what = "delete id " + std::to_string(id);
        } else if (kind < (growing ? 90 : 82)) {
            const int64_t p = rand(0, len);
            const int64_t n = rand(1, rand(0, 3) == 0 ? 400 : 8);
            ASSERT_TRUE(m.ShiftMarks(static_cast<uint32_t>(p), static_cast<int32_t>(n)));
            model.Insert(p, n);
            len += n;
            for (int64_t& h : hot)
                if (h > p) h += n;
            what = "insert " + std::to_string(n) + " at " + std::to_string(p);
        } else {
            if (len == 0) continue;
            const int64_t p = rand(0, len - 1);
            // Mostly small deletions; some wide ones that empty whole blocks.
            const int64_t most = rand(0, 9) == 0 ? len - p : std::min<int64_t>(len - p, growing ? 12 : 300);
            const int64_t n = rand(1, std::max<int64_t>(1, most));
            ASSERT_TRUE(m.ShiftMarks(static_cast<uint32_t>(p), static_cast<int32_t>(-n)));
            model.Remove(p, n);
            len -= n;
            for (int64_t& h : hot) h = h >= p + n ? h - n : std::min(h, p);
            what = "remove " + std::to_string(n) + " at " + std::to_string(p);
        }
        ASSERT_BLOCK_INVARIANTS(m) << "op " << op << " (" << what << ")";
        ASSERT_EQ(ModelMismatch(m, model), "") << "op " << op << " (" << what << ")";
        ASSERT_EQ(log.CheckConsistency(m, m.ManagerNumber()), 0u) << "op " << op << " (" << what << ")";

        if (m.BlockCount() > blocksBefore) ++splitsSeen;
        if (m.BlockCount() < blocksBefore) ++mergesSeen;
        maxBlocks = std::max(maxBlocks, m.BlockCount());
        peakMarks = std::max(peakMarks, m.LiveMarkCount());
    }
    for (size_t id = 1; id < model.marks.size(); ++id)
        if (model.marks[id].given && model.marks[id].pos < 0) ++lost;

    RecordProperty("peakMarks", static_cast<int>(peakMarks));
    RecordProperty("peakBlocks", static_cast<int>(maxBlocks));
    // The run really exercised the block machinery.
    EXPECT_GT(splitsSeen, 10);
    EXPECT_GT(mergesSeen, 10);
    EXPECT_GE(maxBlocks, 6u);
    EXPECT_GT(lost, 0);

    // Tear down: every id back, then the next creations reuse them lowest first.
    for (int32_t id : given) m.DeleteMark(id);
    EXPECT_EQ(m.LiveMarkCount(), 1u);
    EXPECT_EQ(m.BlockCount(), 1u);
    EXPECT_BLOCK_INVARIANTS(m);
    EXPECT_EQ(m.CreateMark(0, 0x14), 1);
    EXPECT_EQ(m.CreateMark(0, 0x0C), 2);
}

INSTANTIATE_TEST_SUITE_P(Profiles, MarkModelTest,
                         ::testing::Values(Profile{"spread", 1, 24000, 20000, 0},
                                           Profile{"clustered", 2, 24000, 4000, 3}, Profile{"dense", 3, 24000, 300, 1},
                                           Profile{"mixed", 4, 24000, 10000, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
