// Blocks of position marks: placing a mark, removing one, splitting and merging blocks.
// See MarkBase.h for the invariants; the movement at edits is in MarkShift.cpp.
#include "VLLib/Source/MarkManager/MarkBase.h"

#include <algorithm>
#include <cstring>

#include "VLLib/Source/Exceptions/VLException.h"
#include "VLLib/Source/MarkManager/MarkManager.h"

CMarkBase::CMarkBase(CMarkManager& manager, uint32_t base) : m_manager(manager), m_base(base) {
    EnsureRoom(kInitialRoom);
    // An empty block never seems to reach a real position.
    m_entries[0] = {kNoMarkId, 0xFFFFFFFF};
}

void CMarkBase::EnsureRoom(uint32_t count) {
    if (count <= m_room) return;
    if (count > kCapacity) VL_RAISE();
    uint32_t room = m_room ? m_room : kInitialRoom;
    while (room < count) room *= 2;
    if (room > kCapacity) room = kCapacity;
    std::unique_ptr<SMarkBlockEntry[]> storage(new (std::nothrow) SMarkBlockEntry[room]);
    if (!storage) VL_RAISE_MEMORY(room * sizeof(SMarkBlockEntry));
    if (m_count > 0) std::memcpy(storage.get(), m_entries, m_count * sizeof(SMarkBlockEntry));
    m_storage = std::move(storage);
    m_entries = m_storage.get();
    m_room = room;
}

void CMarkBase::ShrinkTo(uint32_t room) noexcept {
    if (room < m_count || room < 1 || room >= m_room) return;
    std::unique_ptr<SMarkBlockEntry[]> storage(new (std::nothrow) SMarkBlockEntry[room]);
    if (!storage) return;
    if (m_count > 0) std::memcpy(storage.get(), m_entries, m_count * sizeof(SMarkBlockEntry));
    m_storage = std::move(storage);
    m_entries = m_storage.get();
    m_room = room;
}

CMarkBase* CMarkBase::Prev() const noexcept {
    return m_index > 0 ? m_manager.m_blocks[m_index - 1].get() : nullptr;
}

CMarkBase* CMarkBase::Next() const noexcept {
    return m_index + 1 < m_manager.m_blocks.size() ? m_manager.m_blocks[m_index + 1].get() : nullptr;
}

void CMarkBase::UpdateTable(uint32_t from, uint32_t to) noexcept {
    for (uint32_t i = from; i < to; ++i) {
        SMarkEntry& entry = m_manager.m_table[m_entries[i].id];
        entry.block = this;
        entry.index = static_cast<int32_t>(i);
    }
}

uint32_t CMarkBase::MoveEntries(uint32_t to, uint32_t from, uint32_t count) {
    if (count == 0) return 0;
    if (uint64_t{to} + count > kCapacity || uint64_t{from} + count > kCapacity) return 0;
    EnsureRoom(to + count);
    std::memmove(&m_entries[to], &m_entries[from], count * sizeof(SMarkBlockEntry));
    UpdateTable(to, to + count);
    return count;
}

uint32_t CMarkBase::TakeEntries(uint32_t to, CMarkBase& from, uint32_t fromIndex, uint32_t count) {
    if (&from == this || count == 0) return 0;
    if (uint64_t{to} + count > kCapacity || uint64_t{fromIndex} + count > from.m_count) return 0;
    EnsureRoom(to + count);
    // Positions stay: offset here = from's base + offset there - this base.
    const uint32_t shift = from.m_base - m_base;  // modular: the sum below is exact
    for (uint32_t i = 0; i < count; ++i) {
        m_entries[to + i] = {from.m_entries[fromIndex + i].id, from.m_entries[fromIndex + i].offset + shift};
    }
    UpdateTable(to, to + count);
    m_count += count;
    from.m_count -= count;
    return count;
}

void CMarkBase::Rebase(uint32_t newBase) noexcept {
    if (newBase == m_base) return;
    const uint32_t shift = m_base - newBase;  // modular; every resulting offset is >= 0
    for (uint32_t i = 0; i < m_count; ++i) m_entries[i].offset += shift;
    m_base = newBase;
}

void CMarkBase::AdjustOffsets(uint32_t from, int64_t delta) noexcept {
    const uint32_t d = static_cast<uint32_t>(delta);  // modular addition of a signed delta
    for (uint32_t i = from; i < m_count; ++i) m_entries[i].offset += d;
}

void CMarkBase::InsertEntry(uint32_t index, int32_t id, uint32_t offset) {
    if (m_count >= kCapacity) VL_RAISE();
    EnsureRoom(m_count + 1);
    if (index < m_count && MoveEntries(index + 1, index, m_count - index) == 0) VL_RAISE();
    m_entries[index] = {id, offset};
    SMarkEntry& entry = m_manager.m_table[id];
    entry.block = this;
    entry.index = static_cast<int32_t>(index);
    ++m_count;
}

void CMarkBase::AddMark(int32_t id, uint32_t offset, uint32_t gravity) {
    if (m_count == kCapacity) {
        CMarkBase* added = SplitBase();
        const uint32_t position = m_base + offset;
        if (position > LastPosition() && position >= added->m_base) {
            added->AddMark(id, position - added->m_base, gravity);
            return;
        }
    }
    // Behind every entry of the block (a document being parsed): the end, no search.
    if (m_count > 0 && (offset > m_entries[m_count - 1].offset ||
                        (offset == m_entries[m_count - 1].offset && gravity == kMarkRightGravity))) {
        InsertEntry(m_count, id, offset);
        return;
    }
    auto byOffset = [](const SMarkBlockEntry& e, uint32_t off) { return e.offset < off; };
    auto offsetBelow = [](uint32_t off, const SMarkBlockEntry& e) { return off < e.offset; };
    SMarkBlockEntry* begin = m_entries;
    SMarkBlockEntry* end = m_entries + m_count;
    SMarkBlockEntry* runStart = std::lower_bound(begin, end, offset, byOffset);
    SMarkBlockEntry* runEnd = std::upper_bound(runStart, end, offset, offsetBelow);
    SMarkBlockEntry* at = runEnd;
    if (gravity != kMarkRightGravity) {
        // After the left marks of the run and before its right marks (the run holds all its
        // left marks first). Going after the left marks keeps mark 0 first at position 0.
        const auto& table = m_manager.m_table;
        at = std::partition_point(runStart, runEnd,
                                  [&](const SMarkBlockEntry& e) { return !IsRightGravity(table[e.id].flags); });
    }
    InsertEntry(static_cast<uint32_t>(at - begin), id, offset);
}

CMarkBase* CMarkBase::SplitBase() {
    CMarkManager& manager = m_manager;
    if (m_index >= manager.m_blocks.size() || manager.m_blocks[m_index].get() != this)
        VL_RAISE_STRING(u"Unexpected error in CMarkBase::SplitBase()");
    CMarkBase* added = manager.InsertBlock(m_index + 1, EntryPosition(kSplitIndex));
    const uint32_t moving = m_count - kSplitIndex;
    try {
        added->EnsureRoom(moving);
    } catch (...) {
        manager.RemoveBlock(added->m_index);  // no memory: the block stays whole
        throw;
    }
    if (added->TakeEntries(0, *this, kSplitIndex, moving) != moving) VL_RAISE();
    ShrinkTo(kSplitIndex);
    return added;
}

void CMarkBase::DeleteEntry(uint32_t index, bool merge) {
    m_manager.LoseMark(m_entries[index].id);
    const uint32_t later = m_count - index - 1;
    if (later > 0 && MoveEntries(index, index + 1, later) != later) VL_RAISE();
    --m_count;
    // Keep the base on the first entry.
    if (index == 0 && m_count > 0) Rebase(EntryPosition(0));
    if (!merge) return;
    if (m_count == 0) {
        m_manager.RemoveBlock(m_index);  // frees this block
        return;
    }
    if (m_count < kMergeBelow) MergeIfSmall();
}

bool CMarkBase::MergeIfSmall() {
    CMarkBase* prev = Prev();
    CMarkBase* next = Next();
    const uint32_t c = m_count;
    // The arrays that take entries get their room first, so that a merge either happens
    // whole or (with no memory) not at all; a small block is only slower, never wrong.
    try {
        if (prev && c > 0 && prev->m_count + c <= kCapacity) {
            prev->EnsureRoom(prev->m_count + c);
        } else if (next && c > 0 && next->m_count + c <= kCapacity) {
            next->EnsureRoom(next->m_count + c);
        } else if (prev || next) {
            EnsureRoom(((prev ? prev : next)->m_count + c) / 2);
        }
    } catch (...) {
        return false;
    }
    if (prev && c > 0 && prev->m_count + c <= kCapacity) {
        // All of this block at the end of the previous one.
        prev->TakeEntries(prev->m_count, *this, 0, c);
    } else if (next && c > 0 && next->m_count + c <= kCapacity) {
        // All of this block in front of the next one.
        next->Rebase(EntryPosition(0));
        if (next->m_count > 0) next->MoveEntries(c, 0, next->m_count);
        next->TakeEntries(0, *this, 0, c);
    } else if (prev) {
        // Even out with the previous block: take entries from its end.
        const uint32_t total = prev->m_count + c;
        if (total / 2 > c) {
            const uint32_t k = total / 2 - c;
            const uint32_t from = prev->m_count - k;
            Rebase(prev->EntryPosition(from));
            if (c > 0) MoveEntries(k, 0, c);
            TakeEntries(0, *prev, from, k);
        }
    } else if (next) {
        // Even out with the next block: take entries from its start.
        const uint32_t total = next->m_count + c;
        if (total / 2 > c) {
            const uint32_t k = total / 2 - c;
            if (c == 0) m_base = next->EntryPosition(0);
            TakeEntries(c, *next, 0, k);
            next->MoveEntries(0, k, next->m_count);
            next->Rebase(next->EntryPosition(0));
        }
    }
    if (m_count == 0 && (prev || next)) {
        m_manager.RemoveBlock(m_index);  // frees this block
        return true;
    }
    return false;
}
