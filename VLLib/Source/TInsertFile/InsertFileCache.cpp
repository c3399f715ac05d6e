// The insert file's block cache and its segment records: loading a segment's 64 KB area
// into a slot, choosing and writing back victims, and growing, taking and freeing records.
//
// Every area read or write is checked. The order of each step is chosen so that a failure
// leaves the cache consistent: a victim is written back before its slot is emptied, a
// segment is marked as living in the working file only after its bytes are there, and a
// slot holds a segment only after the read succeeded.
//
// A victim whose write-back fails (the temp folder is full) is not dropped and does not
// fail the edit that needed its slot: it stays cached and dirty in a slot added for it, and
// the next eviction, commit or snapshot writes it once there is room. Edits thus never
// stop half-way for want of space in the temp folder; the cache grows by at most one slot
// per such failure, and never beyond one slot per segment record. The same holds when the
// working file cannot grow to give new records their areas (a full folder, the process's
// file-size limit): the records are made all the same, and their segments, which are made
// in a cache slot, stay there until a write-back finds room. WorkingFileError says what the
// latest write into the working file met.
#include <cstdlib>
#include <cstring>
#include <new>

#include "VLLib/Source/Pools/HeapCalls.h"
#include "VLLib/Source/TInsertFile/InsertFile32.h"
#include "VLLib/Source/TInsertFile/InsertFileInternal.h"

namespace {
constexpr size_t kPageSize = 4096;
}

void TInsertFile32::SwapSlots(int32_t a, int32_t b) noexcept {
    if (a == b) return;
    std::swap(m_slots[a], m_slots[b]);
    if (m_slots[a].segment >= 0) m_slotOfRecord[m_slots[a].segment] = a;
    if (m_slots[b].segment >= 0) m_slotOfRecord[m_slots[b].segment] = b;
}

void TInsertFile32::EmptySlot(int32_t slot) noexcept {
    SInsertCacheSlot& s = m_slots[slot];
    if (s.segment >= 0) m_slotOfRecord[s.segment] = -1;
    s.segment = -1;
    s.dirty = false;
    s.inUse = false;
}

int32_t TInsertFile32::LoadSegment(int32_t seg, int32_t preferred) {
    const int32_t held = m_slotOfRecord[seg];
    if (held >= 0) {
        if (preferred < 0 || preferred == held) return held;
        SwapSlots(held, preferred);
        return preferred;
    }
    const int32_t slot = GetCacheSlot(preferred);
    const uint32_t length = m_table.Length(seg);
    if (length > 0) {
        const bool inTarget = m_table.InTarget(seg);
        const nimbrel::platform::File& file = inTarget ? m_targetFile : m_workFile;
        size_t got = 0;
        const int e = file.ReadAt(SlotData(slot), IoSize(length), static_cast<uint64_t>(seg) * kSegmentSize, &got);
        if (e) INSERTFILE_RAISE_IO(e);
        // The target may have been cut short by someone else since Open.
        if (got < length) INSERTFILE_RAISE_IO(EIO);
    }
    m_slots[slot].segment = seg;
    m_slots[slot].dirty = false;
    m_slotOfRecord[seg] = slot;
    return slot;
}

int32_t TInsertFile32::GetCacheSlot(int32_t preferred) {
    const int32_t count = static_cast<int32_t>(m_slots.size());
    int32_t chosen = -1;
    if (preferred >= 0 && m_slots[preferred].segment < 0) {
        chosen = preferred;
    } else {
        for (int32_t i = 0; i < count && chosen < 0; ++i)
            if (m_slots[i].segment < 0 && !m_slots[i].inUse) chosen = i;
        if (chosen < 0 && m_growableCache) {
            try {
                m_slots.resize(m_slots.size() + 4);
            } catch (const std::bad_alloc&) {
                VL_RAISE_MEMORY((m_slots.size() + 4) * sizeof(SInsertCacheSlot));
            }
            chosen = count;
        }
        if (chosen < 0) {
            // The slot whose record's area lies farthest from the position, a clean one
            // before any dirty one, the lower index on a tie.
            int64_t best = -1;
            bool bestDirty = true;
            for (int32_t i = 0; i < count; ++i) {
                const SInsertCacheSlot& s = m_slots[i];
                if (s.inUse) continue;
                const int64_t area = static_cast<int64_t>(s.segment) * kSegmentSize;
                const int64_t distance = area > m_position ? area - m_position : m_position - area;
                if (chosen < 0 || (bestDirty && !s.dirty) || (s.dirty == bestDirty && distance > best)) {
                    chosen = i;
                    best = distance;
                    bestDirty = s.dirty;
                }
            }
        }
        if (chosen < 0) INSERTFILE_RAISE_IO(EBUSY);  // every slot pinned: cannot happen
    }
    if (preferred >= 0 && chosen != preferred) {
        SwapSlots(chosen, preferred);
        chosen = preferred;
    }
    if (m_slots[chosen].dirty) {
        try {
            FlushCacheSlot(chosen);
        } catch (const CVLFileException&) {
            // Keep the victim: it moves to a new slot, still dirty, and `chosen` is free.
            const int32_t added = static_cast<int32_t>(m_slots.size());
            try {
                m_slots.emplace_back();
            } catch (const std::bad_alloc&) {
                VL_RAISE_MEMORY((m_slots.size() + 1) * sizeof(SInsertCacheSlot));
            }
            SwapSlots(chosen, added);
        }
    }
    EmptySlot(chosen);
    if (!m_slots[chosen].buffer) {
        auto* p = static_cast<uint8_t*>(vl_heap::AlignedAlloc(kPageSize, kSegmentSize));
        if (!p) VL_RAISE_MEMORY(kSegmentSize);
        // Zeroed so that the padding of a whole-unit write never carries stale heap bytes.
        std::memset(p, 0, kSegmentSize);
        m_slots[chosen].buffer.reset(p);
    }
    return chosen;
}

void TInsertFile32::FlushCacheSlot(int32_t slot) {
    SInsertCacheSlot& s = m_slots[slot];
    if (!s.dirty || !m_workFile.IsOpen()) return;
    const int32_t seg = s.segment;
    const int e = m_workFile.WriteAt(s.buffer.get(), IoSize(m_table.Length(seg)),
                                     static_cast<uint64_t>(seg) * kSegmentSize, WorkingFileLimit());
    if (e) {
        m_writeBackError = e;
        INSERTFILE_RAISE_IO(e);  // the slot stays dirty: nothing is lost
    }
    m_table.SetInTarget(seg, false);
    s.dirty = false;
    m_writeBackError = 0;
}

void TInsertFile32::FlushCache() {
    for (int32_t i = 0; i < static_cast<int32_t>(m_slots.size()); ++i) FlushCacheSlot(i);
}

void TInsertFile32::SetSegmentCount(int32_t count) {
    const int32_t old = m_table.RecordCount();
    if (count == old) return;
    if (count == 0) {
        m_table.Clear();
        m_slotOfRecord.clear();
        return;
    }
    try {
        m_slotOfRecord.reserve(static_cast<size_t>(count));
        m_table.Resize(count);
    } catch (const std::bad_alloc&) {
        // The table keeps its records: the file stays whole.
        VL_RAISE_MEMORY(static_cast<uint64_t>(count) * 16);
    }
    m_slotOfRecord.resize(static_cast<size_t>(count), -1);
    // The records only ever grow here (a count of 0 empties the table above). Without room
    // in the working file for the new areas, the records stand all the same: a new record's
    // segment is made in a cache slot (its length is 0 until then, so nothing is ever read
    // from its area), and a slot that cannot be written back is kept (GetCacheSlot). An edit
    // thus never fails because the working file cannot grow.
    if (m_workFile.IsOpen() && count > old) {
        m_roomError = m_workFile.Truncate(static_cast<uint64_t>(count) * kSegmentSize, WorkingFileLimit());
    }
}

void TInsertFile32::ReserveFreeRecords(int32_t count) {
    const int32_t free = m_table.RecordCount() - m_table.SegmentCount();
    if (free < count) SetSegmentCount(m_table.RecordCount() + (count - free));
}

int32_t TInsertFile32::AllocSegment() {
    const int32_t free = m_table.FirstFree();
    if (free != CInsertSegmentTable::kNone) return free;
    const int32_t index = m_table.RecordCount();
    SetSegmentCount(index + 1);
    return index;
}

void TInsertFile32::FreeSegment(int32_t seg) {
    WaitForSnapshotCopy(seg);
    m_table.Unlink(seg);
    // Its bytes are dropped without a write.
    const int32_t slot = m_slotOfRecord[seg];
    if (slot >= 0) EmptySlot(slot);
}
