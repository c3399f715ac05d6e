// The mark manager: ids, the mark table, the block array and the caller's operations.
// See MarkManager.h; the blocks are in MarkBase.cpp, the movement at edits in MarkShift.cpp.
#include "VLLib/Source/MarkManager/MarkManager.h"

#include <algorithm>

#include "VLLib/Source/MarkManager/MarkManagerLog.h"

CMarkManager::CMarkManager(std::u16string_view name, CMarkManagerLog* log)
    : m_name(name), m_log(log), m_table(kInitialTableCapacity) {
    if (m_log) {
        m_number = m_log->LogStart(*this, m_name);
        m_log->Flush();
    }
    // The built-in mark 0: left gravity at position 0, never removed, so it never moves and
    // keeps the first block's base at 0.
    CMarkBase* first = InsertBlock(0, 0);
    m_table[0].flags = kBuiltInMarkFlags | kMarkHoldsPosition;
    first->InsertEntry(0, 0, 0);
    m_liveCount = 1;
}

CMarkManager::~CMarkManager() {
    if (m_log) {
        m_log->LogEnd(*this, m_number, m_name);
        m_log->Flush();
    }
}

bool CMarkManager::TagsIds() const noexcept {
    return m_log != nullptr && (m_log->Options() & CMarkManagerLog::kOptionTagIds) != 0;
}

int32_t CMarkManager::UntagId(int32_t id) const noexcept {
    if (!TagsIds() || id == kNoMarkId) return id;
    return static_cast<int32_t>(static_cast<uint32_t>(id) & kMarkIdIndexMask);
}

int32_t CMarkManager::CreateMark(int64_t position, uint32_t flags) {
    if (position < 0 || position > kMaxMarkPosition) return kNoMarkId;
    if ((flags & (kMarkRemoveWithText | kMarkSurvive)) == (kMarkRemoveWithText | kMarkSurvive)) return kNoMarkId;
    if ((flags & kMarkGravityMask) == kMarkGravityMask) return kNoMarkId;
    // A mark without gravity behaves as one with left gravity; storing the flag makes every
    // later test (placement, movement, consistency checks) agree on it.
    if ((flags & kMarkGravityMask) == 0) flags |= kMarkLeftGravity;
    flags &= ~static_cast<uint32_t>(kMarkHoldsPosition);

    const bool tags = TagsIds();
    int32_t id = m_pool.Take();
    if (id > 0x00FFFFFF && tags) {
        m_pool.Release(static_cast<uint32_t>(id));  // a tagged id has only 24 bits of index
        return kNoMarkId;
    }
    if (id < 0) {
        if (m_highWater > static_cast<uint32_t>(INT32_MAX) || (tags && m_highWater > 0x00FFFFFF)) return kNoMarkId;
        m_table.MakeRoom(m_highWater);
        m_pool.Reserve(m_highWater);  // its release, whenever it comes, cannot fail
        id = static_cast<int32_t>(m_highWater++);
    }

    if (m_log) m_log->LogCreateMark(*this, m_number, position, flags, id);

    const uint32_t pos = static_cast<uint32_t>(position);
    m_table[id].flags = flags | kMarkHoldsPosition;
    const bool left = !IsRightGravity(flags);
    uint32_t offset = 0;
    CMarkBase* block = GetBlockFor(pos, &offset, true, left, !left);
    block->AddMark(id, offset, left ? kMarkLeftGravity : kMarkRightGravity);
    ++m_liveCount;

    if (tags && m_number >= 0) id |= static_cast<int32_t>(static_cast<uint32_t>(m_number) << kMarkIdTagShift);
    return id;
}

void CMarkManager::DeleteMark(int32_t id) {
    // An id tagged with another manager's number names that manager's mark: report it and
    // leave ours alone (freeing our mark of the same index would hand it out twice).
    const bool foreign = TagsIds() && CMarkManagerLog::CheckManagerTag(id, m_number) != 0;
    if (m_log) m_log->LogDeleteMark(*this, m_number, m_highWater, id);
    if (foreign) return;
    id = UntagId(id);
    if (id == kNoMarkId) return;
    if (id <= 0 || static_cast<uint32_t>(id) >= m_highWater) return;

    SMarkEntry& entry = m_table[id];
    if (entry.block != nullptr && entry.index >= 0) {
        entry.block->DeleteEntry(static_cast<uint32_t>(entry.index), true);
    } else {
        entry.block = nullptr;
        entry.index = -1;
        entry.flags &= ~static_cast<uint32_t>(kMarkHoldsPosition);
    }
    m_pool.Release(static_cast<uint32_t>(id));
}

bool CMarkManager::GetMarkAddress(int32_t id, uint32_t* position) const {
    if (TagsIds() && id != kNoMarkId && (static_cast<uint32_t>(id) & kMarkIdTagMask) != 0) {
        if (CMarkManagerLog::CheckManagerTag(id, m_number) != 0)
            m_log->LogBadGetMarkAddress(*this, m_number, m_highWater, id, nullptr, kMarkErrForeignId);
        id = UntagId(id);
    }
    if (id >= 1 && static_cast<uint32_t>(id) < m_highWater && position != nullptr) {
        const SMarkEntry& entry = m_table[id];
        if ((entry.flags & kMarkHoldsPosition) && entry.block != nullptr) {
            *position = entry.block->EntryPosition(static_cast<uint32_t>(entry.index));
            return true;
        }
        *position = 0xFFFFFFFF;
        return false;
    }
    if (position != nullptr && *position != 0) *position = 0xFFFFFFFF;
    if (m_log) m_log->LogBadGetMarkAddress(*this, m_number, m_highWater, id, position, 0);
    return false;
}

uint32_t CMarkManager::FlagsOf(int32_t id, uint32_t foreignCode) const {
    if (TagsIds() && id != kNoMarkId && (static_cast<uint32_t>(id) & kMarkIdTagMask) != 0) {
        if (CMarkManagerLog::CheckManagerTag(id, m_number) != 0)
            m_log->LogBadGetMarkAddress(*this, m_number, m_highWater, id, nullptr, foreignCode);
        id = UntagId(id);
    }
    if (id < 0 || static_cast<uint32_t>(id) >= m_highWater) return 0;
    return m_table[id].flags;
}

uint32_t CMarkManager::GetMarkFlags(int32_t id) const {
    return FlagsOf(id, kMarkErrForeignIdFlags);
}

bool CMarkManager::TestMarkFlags(int32_t id, uint32_t mask) const {
    return (FlagsOf(id, kMarkErrForeignIdTest) & mask) != 0;
}

bool CMarkManager::ShiftMarks(uint32_t position, int32_t delta) {
    if (m_log) m_log->LogShiftMarks(*this, m_number, position, delta);
    if (position > kMaxMarkPosition) return false;
    if (delta == 0) return true;
    if (m_blocks.empty()) return true;

    const CMarkBase& last = *m_blocks.back();
    if (delta > 0) {
        // The highest position after the edit: the edit's end, or the last mark moved on.
        const uint64_t top = std::max<uint64_t>(position, last.LastPosition()) + static_cast<uint64_t>(delta);
        if (top > kMaxMarkPosition) return false;
    } else {
        const uint64_t end = uint64_t{position} + static_cast<uint64_t>(-static_cast<int64_t>(delta));
        if (end > kMaxMarkPosition) return false;
    }

    uint32_t offset = 0;
    CMarkBase* block = GetBlockFor(position, &offset, false, true, false);
    block->ShiftBytes(offset, delta);
    return true;
}

CMarkBase* CMarkManager::FindBlock(uint32_t position) const noexcept {
    if (m_blocks.empty()) return nullptr;
    // Most marks are made at the end of what was read so far (a document being parsed):
    // the last block answers without a search.
    if (position >= m_blocks.back()->Base()) return m_blocks.back().get();
    // The last block whose base is at or below the position (the first block when none is).
    auto it = std::upper_bound(m_blocks.begin(), m_blocks.end(), position,
                               [](uint32_t pos, const std::unique_ptr<CMarkBase>& b) { return pos < b->Base(); });
    return it == m_blocks.begin() ? m_blocks.front().get() : std::prev(it)->get();
}

CMarkBase* CMarkManager::GetBlockFor(uint32_t position, uint32_t* offset, bool split, bool preferPrevious,
                                     bool preferNext) {
    CMarkBase* block = FindBlock(position);
    if (block == nullptr) {
        block = InsertBlock(0, position);
        *offset = 0;
        return block;
    }
    if (preferPrevious) {
        while (block->Index() > 0) {
            const CMarkBase& prev = *m_blocks[block->Index() - 1];
            if (prev.LastPosition() != position) break;
            block = m_blocks[block->Index() - 1].get();
        }
    }
    if (preferNext) {
        while (block->Index() + 1 < m_blocks.size()) {
            const CMarkBase& next = *m_blocks[block->Index() + 1];
            if (next.Count() == 0 || next.EntryPosition(0) != position) break;
            block = m_blocks[block->Index() + 1].get();
        }
    }
    if (split && block->Count() == CMarkBase::kCapacity) {
        CMarkBase* added = block->SplitBase();
        if ((position > block->LastPosition() && position >= added->Base()) ||
            (preferNext && position >= added->EntryPosition(0)))
            block = added;
    }
    *offset = position - block->Base();
    return block;
}

CMarkBase* CMarkManager::InsertBlock(uint32_t index, uint32_t base) {
    m_blocks.insert(m_blocks.begin() + index, std::make_unique<CMarkBase>(*this, base));
    for (size_t i = index; i < m_blocks.size(); ++i) m_blocks[i]->m_index = static_cast<uint32_t>(i);
    return m_blocks[index].get();
}

void CMarkManager::RemoveBlock(uint32_t index) noexcept {
    m_blocks.erase(m_blocks.begin() + index);
    for (size_t i = index; i < m_blocks.size(); ++i) m_blocks[i]->m_index = static_cast<uint32_t>(i);
}

void CMarkManager::LoseMark(int32_t id) noexcept {
    SMarkEntry& entry = m_table[id];
    entry.block = nullptr;
    entry.index = -1;
    entry.flags &= ~static_cast<uint32_t>(kMarkHoldsPosition);
    --m_liveCount;
}
