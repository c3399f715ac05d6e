// Movement of marks at an edit of the stream: insertion and deletion of bytes.
//
// Both start from the first mark that moves: the first mark behind the edit position, or a
// right-gravity mark at it. Left-gravity marks at the position come first in their run
// (invariant 3), so the marks that move always form a suffix of the marks in position order.
//
//  Insertion of n bytes at P: the offsets of the moving marks in their first block grow by n
//  (or its base does, when the first moving mark is the block's first entry), and every
//  later block's base grows by n. No block splits or merges.
//
//  Deletion of n bytes at P: the walk goes from the first moving mark while the marks lie
//  below P + n; each is lost (flag 2) or set to P, and the block is compacted as it goes. The
//  rest of the block where the walk stops moves back by n, every later block's base goes
//  down by n. Then the run of marks now at P is reordered so that left-gravity marks come
//  before right-gravity ones, emptied blocks are freed and small ones merged, walking back
//  over the blocks the deletion rebuilt.
#include <algorithm>

#include "VLLib/Source/MarkManager/MarkBase.h"
#include "VLLib/Source/MarkManager/MarkManager.h"

namespace {

// A place in the entries of all blocks, in position order.
struct SCursor {
    size_t block;
    uint32_t index;
};

bool Before(const SCursor& a, const SCursor& b) noexcept {
    return a.block < b.block || (a.block == b.block && a.index < b.index);
}

}  // namespace

void CMarkBase::ShiftBytes(uint32_t offset, int32_t delta) {
    const uint32_t position = m_base + offset;
    if (delta > 0) {
        InsertBytes(position, static_cast<uint32_t>(delta));
    } else if (delta < 0) {
        RemoveBytes(position, static_cast<uint32_t>(-static_cast<int64_t>(delta)));
    }
}

bool CMarkBase::FirstMovingMark(uint32_t position, size_t* blockIndex, uint32_t* entryIndex) const noexcept {
    const auto& blocks = m_manager.m_blocks;
    const auto& table = m_manager.m_table;
    // Skip the left-gravity marks standing at the position; their run may continue into
    // the next blocks.
    size_t b = m_index;
    const CMarkBase* block = this;
    const uint32_t offset = position - m_base;
    uint32_t i =
        static_cast<uint32_t>(std::lower_bound(m_entries, m_entries + m_count, offset,
                                               [](const SMarkBlockEntry& e, uint32_t off) { return e.offset < off; }) -
                              m_entries);
    for (;;) {
        while (i < block->m_count && block->EntryPosition(i) == position &&
               !IsRightGravity(table[block->m_entries[i].id].flags))
            ++i;
        if (i < block->m_count) break;
        if (++b == blocks.size()) return false;  // nothing lies behind the position
        block = blocks[b].get();
        i = 0;
    }
    *blockIndex = b;
    *entryIndex = i;
    return true;
}

void CMarkBase::InsertBytes(uint32_t position, uint32_t count) {
    auto& blocks = m_manager.m_blocks;
    size_t b;
    uint32_t i;
    if (!FirstMovingMark(position, &b, &i)) return;
    CMarkBase* block = blocks[b].get();
    if (i == 0) {
        block->m_base += count;
    } else {
        block->AdjustOffsets(i, count);
    }
    for (size_t k = b + 1; k < blocks.size(); ++k) blocks[k]->m_base += count;
}

void CMarkBase::RemoveBytes(uint32_t position, uint32_t count) {
    // This block may be freed below: work through the manager from here on.
    CMarkManager& manager = m_manager;
    size_t b;
    uint32_t i;
    if (!FirstMovingMark(position, &b, &i)) return;
    const SCollapsed collapsed = CollapseRange(manager, position, count, b, i);
    if (collapsed.rightMoved) OrderRunAt(manager, position, collapsed.runBlock, collapsed.runIndex);
    if (collapsed.touched) FreeAndMergeBlocks(manager, collapsed.firstTouched, collapsed.lastTouched);
}

CMarkBase::SCollapsed CMarkBase::CollapseRange(CMarkManager& manager, uint32_t position, uint32_t count, size_t b,
                                               uint32_t i) {
    auto& blocks = manager.m_blocks;
    auto& table = manager.m_table;
    const uint32_t end = position + count;  // the caller keeps this below 2 GiB
    SCollapsed result;
    result.firstTouched = b;
    result.lastTouched = b;
    while (b < blocks.size()) {
        CMarkBase* block = blocks[b].get();
        if (block->EntryPosition(i) >= end) {
            // Nothing of this block lies in the range: it only moves back.
            if (i == 0) {
                block->m_base -= count;
            } else {
                block->AdjustOffsets(i, -static_cast<int64_t>(count));
            }
            ++b;
            break;
        }
        result.touched = true;
        result.lastTouched = b;
        // Offsets must be able to express the position itself.
        if (i == 0 && block->m_base > position) block->Rebase(position);
        const uint32_t atPosition = position - block->m_base;
        const uint32_t n = block->m_count;
        uint32_t w = i;
        uint32_t r = i;
        for (; r < n && block->EntryPosition(r) < end; ++r) {
            const int32_t id = block->m_entries[r].id;
            SMarkEntry& entry = table[id];
            if (entry.flags & kMarkRemoveWithText) {
                manager.LoseMark(id);
                continue;
            }
            if (!result.rightMoved && IsRightGravity(entry.flags)) {
                result.rightMoved = true;
                result.runBlock = b;
                result.runIndex = w;
            }
            block->m_entries[w] = {id, atPosition};
            entry.index = static_cast<int32_t>(w);
            ++w;
        }
        const bool stopped = r < n;
        for (; r < n; ++r, ++w) {
            const int32_t id = block->m_entries[r].id;
            block->m_entries[w] = {id, block->m_entries[r].offset - count};
            if (w != r) table[id].index = static_cast<int32_t>(w);
        }
        block->m_count = w;
        if (w > 0 && block->m_entries[0].offset != 0) block->Rebase(block->EntryPosition(0));
        ++b;
        i = 0;
        if (stopped) break;
    }
    for (size_t k = b; k < blocks.size(); ++k) blocks[k]->m_base -= count;
    return result;
}

void CMarkBase::OrderRunAt(CMarkManager& manager, uint32_t position, size_t runBlock, uint32_t runIndex) {
    auto& blocks = manager.m_blocks;
    auto& table = manager.m_table;
    // Empty blocks are skipped; marks at one position swap ids freely.
    auto next = [&](SCursor& c) {
        ++c.index;
        while (c.block < blocks.size() && c.index >= blocks[c.block]->m_count) {
            ++c.block;
            c.index = 0;
        }
        return c.block < blocks.size();
    };
    auto prev = [&](SCursor& c) {
        while (c.index == 0) {
            --c.block;  // callers stay after the run's start, so a previous entry exists
            c.index = blocks[c.block]->m_count;
        }
        --c.index;
    };
    auto at = [&](const SCursor& c) -> SMarkBlockEntry& { return blocks[c.block]->m_entries[c.index]; };
    auto isRight = [&](const SCursor& c) { return IsRightGravity(table[at(c).id].flags); };

    const SCursor run{runBlock, runIndex};
    SCursor last = run;
    for (SCursor c = run; next(c) && blocks[c.block]->EntryPosition(c.index) == position;) last = c;
    SCursor front = run;
    SCursor back = last;
    while (Before(front, back)) {
        if (!isRight(front)) {
            next(front);
        } else if (isRight(back)) {
            prev(back);
        } else {
            SMarkBlockEntry& f = at(front);
            SMarkBlockEntry& k = at(back);
            std::swap(f.id, k.id);
            table[f.id].block = blocks[front.block].get();
            table[f.id].index = static_cast<int32_t>(front.index);
            table[k.id].block = blocks[back.block].get();
            table[k.id].index = static_cast<int32_t>(back.index);
            next(front);
            prev(back);
        }
    }
}

void CMarkBase::FreeAndMergeBlocks(CMarkManager& manager, size_t firstTouched, size_t lastTouched) {
    auto& blocks = manager.m_blocks;
    // Free the blocks the walk emptied, then merge the small ones, walking back.
    size_t last = lastTouched;
    for (size_t k = lastTouched + 1; k-- > firstTouched;) {
        if (blocks[k]->m_count == 0) {
            manager.RemoveBlock(static_cast<uint32_t>(k));
            --last;
        }
    }
    if (last + 1 == firstTouched) return;  // every rebuilt block was freed
    for (size_t k = last + 1; k-- > firstTouched;) {
        if (k < blocks.size() && blocks[k]->m_count < kMergeBelow) blocks[k]->MergeIfSmall();
    }
}
