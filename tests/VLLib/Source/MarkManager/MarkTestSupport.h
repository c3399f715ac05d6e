// Shared by the mark manager tests: an independent check of the block invariants, and a
// plain reference model of mark positions.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "VLLib/Source/MarkManager/MarkManager.h"

// The position of mark id (a failure when it has none).
inline uint32_t PosOf(const CMarkManager& m, int32_t id) {
    // Starting pos at 0 keeps the returned value defined when GetMarkAddress fails. The failure is
    // non-fatal, so the test goes on with a position of 0.
    uint32_t pos = 0;
    EXPECT_TRUE(m.GetMarkAddress(id, &pos)) << "id " << id;
    return pos;
}

// Checks every block invariant and the mark table against the blocks. Returns "" when all
// hold, else the first violation.
inline std::string BlockInvariantViolation(const CMarkManager& m) {
    const size_t blocks = m.BlockCount();
    if (blocks == 0) return "no blocks";
    // Block 0 must start at base 0 and hold the built-in mark, id 0 at offset 0, as its first
    // entry.
    const CMarkBase& first = m.Block(0);
    if (first.Base() != 0) return "first block's base is not 0";
    if (first.Count() == 0 || first.Entry(0).id != 0 || first.Entry(0).offset != 0)
        return "first entry is not the built-in mark at 0";
    uint64_t entries = 0;
    // These values carry the previous entry's position and gravity across block boundaries, so
    // ordering is checked over the whole sequence, not just within each block.
    bool havePrev = false;
    uint32_t prevPos = 0;
    bool prevRight = false;
    auto where = [](size_t k, const char* what) { return "block " + std::to_string(k) + ": " + what; };
    auto at = [](size_t k, uint32_t i, const char* what) {
        return "block " + std::to_string(k) + " entry " + std::to_string(i) + ": " + what;
    };
    for (size_t k = 0; k < blocks; ++k) {
        const CMarkBase& b = m.Block(k);
        if (b.Index() != k) return where(k, "wrong index");
        if (b.Count() == 0) return where(k, "empty");
        if (b.Count() > CMarkBase::kCapacity) return where(k, "over capacity");
        // The lower bound applies only when there is more than one block, so a lone block may hold
        // just the built-in mark.
        if (blocks > 1 && b.Count() < CMarkBase::kMergeBelow) return where(k, "below 64 entries");
        // An entry's position is its block's base plus its offset, so the first entry must sit
        // exactly on the base.
        if (b.Entry(0).offset != 0) return where(k, "base is not on the first entry");
        // A base may equal the previous block's last position, which lets a run of marks at one
        // position span several blocks.
        if (k > 0 && b.Base() < m.Block(k - 1).LastPosition()) return where(k, "base below previous last");
        for (uint32_t i = 0; i < b.Count(); ++i) {
            const SMarkBlockEntry& e = b.Entry(i);
            if (i > 0 && e.offset < b.Entry(i - 1).offset) return at(k, i, "offsets out of order");
            if (e.id < 0 || static_cast<uint32_t>(e.id) >= m.HighWaterId()) return at(k, i, "bad id");
            const SMarkEntry& t = m.TableEntry(static_cast<uint32_t>(e.id));
            // The table entry must point back to this exact block and index.
            if (t.block != &b || t.index != static_cast<int32_t>(i)) return at(k, i, "table does not name it");
            if (!(t.flags & kMarkHoldsPosition)) return at(k, i, "holds-position flag missing");
            const uint32_t pos = b.EntryPosition(i);
            if (pos > kMaxMarkPosition) return at(k, i, "position of 2 GiB or more");
            const bool right = (t.flags & kMarkRightGravity) != 0;
            if (havePrev) {
                if (pos < prevPos) return at(k, i, "positions out of order across blocks");
                // At one position, every left mark must come before every right mark. The gravity
                // tests rely on this when an insertion moves only the right marks of a run.
                if (pos == prevPos && prevRight && !right) return at(k, i, "left mark after a right mark");
            }
            havePrev = true;
            prevPos = pos;
            prevRight = right;
            ++entries;
        }
    }
    // Only entries held in blocks are counted, so lost marks whose ids are still taken are
    // excluded.
    if (entries != m.LiveMarkCount()) return "live-mark count differs from the entries";
    return "";
}

// The violation text is printed on failure; the ASSERT form also ends the test.
#define EXPECT_BLOCK_INVARIANTS(m) EXPECT_EQ(BlockInvariantViolation(m), "")
#define ASSERT_BLOCK_INVARIANTS(m) ASSERT_EQ(BlockInvariantViolation(m), "")

// The reference: one record per id, moved by the rules of a single mark, one at a time.
struct MarkModel {
    struct Mark {
        int64_t pos = -1;  // -1: lost or free
        uint32_t flags = 0;
        bool given = false;  // the id is taken (live or lost)
    };
    // The model starts as the manager does: id 0 at 0 with left gravity, and high water 1.
    std::vector<Mark> marks{Mark{0, 0x0C, true}};  // id 0, the built-in mark
    std::set<int32_t> freeIds;
    int32_t highWater = 1;

    int32_t ExpectedNextId() const { return freeIds.empty() ? highWater : *freeIds.begin(); }

    void Create(int32_t id, int64_t pos, uint32_t flags) {
        // Create is only called with ids the manager returned, so growing the vector covers each
        // new high-water id.
        if (id >= static_cast<int32_t>(marks.size())) marks.resize(id + 1);
        if (id == highWater) ++highWater;
        freeIds.erase(id);
        marks[id] = Mark{pos, flags, true};
    }
    void Delete(int32_t id) {
        // Resetting to the default clears given, so ModelMismatch skips the freed id.
        marks[id] = Mark{};
        freeIds.insert(id);
    }
    static bool Right(uint32_t flags) { return (flags & 0x10) != 0; }
    // A mark moves when it is strictly after p, or when it is at p with right gravity. Example:
    // inserting 10 at 100 moves a right mark at 100 to 110 and leaves a left mark at 100 where it
    // is.
    void Insert(int64_t p, int64_t n) {
        for (Mark& m : marks) {
            if (m.pos < 0) continue;
            if (m.pos > p || (m.pos == p && Right(m.flags))) m.pos += n;
        }
    }
    // Example with p=100 and n=10: a mark at 120 goes to 110, a right mark at 105 goes to 100, a
    // 0x12 mark at 105 is lost, and a left mark at 100 stays. Id 0 is skipped.
    void Remove(int64_t p, int64_t n) {
        for (size_t id = 1; id < marks.size(); ++id) {
            Mark& m = marks[id];
            if (m.pos < 0 || m.pos < p) continue;
            if (m.pos == p && !Right(m.flags)) continue;
            if (m.pos >= p + n) {
                m.pos -= n;
            } else if (m.flags & 2) {
                m.pos = -1;  // lost
            } else {
                m.pos = p;
            }
        }
    }
};

// Compares every id the model knows with the manager's answer.
inline std::string ModelMismatch(const CMarkManager& m, const MarkModel& model) {
    for (size_t id = 1; id < model.marks.size(); ++id) {
        const MarkModel::Mark& want = model.marks[id];
        if (!want.given) continue;
        // The output starts at an arbitrary non-zero value, so a lost mark must actively write
        // 0xFFFFFFFF to pass.
        uint32_t got = 12345;
        const bool ok = m.GetMarkAddress(static_cast<int32_t>(id), &got);
        if (want.pos < 0) {
            if (ok || got != 0xFFFFFFFF) return "id " + std::to_string(id) + " should be lost";
        } else if (!ok || got != want.pos) {
            return "id " + std::to_string(id) + ": want " + std::to_string(want.pos) + ", got " +
                   (ok ? std::to_string(got) : std::string("no position"));
        }
    }
    return "";
}

// Reaches into the blocks to break them on purpose (for the consistency checks).
class CMarkTestAccess {
public:
    // These write raw fields without updating the table or neighbouring blocks, so the manager is
    // left inconsistent deliberately.
    static CMarkBase& Block(CMarkManager& m, size_t k) { return *m.m_blocks[k]; }
    static SMarkBlockEntry& Entry(CMarkManager& m, size_t k, uint32_t i) { return m.m_blocks[k]->m_entries[i]; }
    static void SetBase(CMarkManager& m, size_t k, uint32_t base) { m.m_blocks[k]->m_base = base; }
    static void SetFlags(CMarkManager& m, int32_t id, uint32_t flags) { m.m_table[id].flags = flags; }
    static void SetCount(CMarkManager& m, size_t k, uint32_t count) { m.m_blocks[k]->m_count = count; }
};
