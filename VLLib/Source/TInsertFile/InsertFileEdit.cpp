// The insert file's edits: Seek, Read, Write, Insert, Delete, Replace, SetLength and the
// balancing of short segments.
//
// Insert splits: the segment at the position and the new bytes are spread over
// n = ⌈(L + count) / 65,536⌉ segments of about per = ⌈(L + count) / n⌉ bytes each; the old
// segment keeps its head (or, when the position lies beyond per, all its bytes up to the
// position), new segments are linked behind it, and the bytes that followed the position
// come last. Delete frees whole segments, cuts the tail of the first one without moving a
// byte, and shortens the last. A segment left under 16 KB is merged with its smaller
// neighbour when both fit in 64 KB, else the two are evened out.
//
// Before the bytes or the length of a segment change, the editing thread waits until a
// running snapshot has copied it (WaitForSnapshotCopy).
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "VLLib/Source/TInsertFile/InsertFile32.h"
#include "VLLib/Source/TInsertFile/InsertFileInternal.h"

// Pins a cache slot for the life of one step, so that loading another segment never takes
// it as a victim.
class TInsertFile32::SlotPin {
public:
    SlotPin(TInsertFile32& file, int32_t slot) noexcept : m_file(file), m_slot(slot) {
        m_file.m_slots[slot].inUse = true;
    }
    ~SlotPin() { Release(); }
    SlotPin(const SlotPin&) = delete;
    SlotPin& operator=(const SlotPin&) = delete;
    void Release() noexcept {
        if (m_slot >= 0) m_file.m_slots[m_slot].inUse = false;
        m_slot = -1;
    }

private:
    TInsertFile32& m_file;
    int32_t m_slot;
};

// Marks the file failed when an edit raises after it began to change the content: a
// half-made edit must never be committed.
class TInsertFile32::EditGuard {
public:
    explicit EditGuard(TInsertFile32& file) noexcept
        : m_file(file), m_changes(file.m_changeCount), m_exceptions(std::uncaught_exceptions()) {}
    ~EditGuard() {
        if (std::uncaught_exceptions() > m_exceptions && m_file.m_changeCount != m_changes) m_file.m_failed = true;
    }
    EditGuard(const EditGuard&) = delete;
    EditGuard& operator=(const EditGuard&) = delete;

private:
    TInsertFile32& m_file;
    uint64_t m_changes;
    int m_exceptions;
};

namespace {
using Table = CInsertSegmentTable;
}

uint32_t TInsertFile32::Seek(uint32_t offset, int origin, uint32_t token, bool forward) {
    if (!TokenOk(token)) return 0;
    if (!IsOpen()) return kSeekFailed;
    int64_t base = 0;
    switch (origin) {
        case 0:
            if (!forward) return kSeekFailed;
            break;
        case 1: base = m_position; break;
        case 2: base = m_table.TotalLength(); break;
        default: return kSeekFailed;
    }
    const int64_t pos = forward ? base + offset : base - static_cast<int64_t>(offset);
    if (pos < 0) return kSeekFailed;
    if (pos > m_table.TotalLength()) {
        errno = EINVAL;
        VL_RAISE_FILE(m_targetPath, kCauseBadSeek, EINVAL);
    }
    m_position = static_cast<uint32_t>(pos);
    return m_position;
}

uint32_t TInsertFile32::Read(void* buffer, uint32_t count, uint32_t token) {
    if (!TokenOk(token) || count == 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t copied = 0;
    int32_t seg = m_table.FindSegment(m_position);
    if (seg != Table::kNone) {
        uint32_t off = m_position - m_table.Start(seg);
        for (;;) {
            const int32_t slot = LoadSegment(seg, -1);
            const uint32_t n = std::min(m_table.Length(seg) - off, count - copied);
            std::memcpy(out + copied, SlotData(slot) + off, n);
            copied += n;
            m_position += n;
            if (copied == count) break;
            seg = m_table.Next(seg);
            if (seg == Table::kNone) break;
            off = 0;
        }
    }
    std::memset(out + copied, 0, count - copied);
    return copied;
}

void TInsertFile32::Write(const void* data, uint32_t count, uint32_t token) {
    if (!TokenOk(token) || count == 0 || !data) return;
    RequireEditable();
    if (static_cast<uint64_t>(m_position) + count > kMaxLength) INSERTFILE_RAISE_IO(EFBIG);
    // What passes the end is inserted after the overwrite: its records are made first, so
    // that the overwrite is never left done without the insert.
    const uint64_t end = static_cast<uint64_t>(m_position) + count;
    if (end > m_table.TotalLength())
        ReserveFreeRecords(static_cast<int32_t>((end - m_table.TotalLength()) / kSegmentSize + 2));
    EditGuard guard(*this);
    const auto* src = static_cast<const uint8_t*>(data);
    uint32_t left = count;
    while (m_position < m_table.TotalLength() && left > 0) {
        const int32_t seg = m_table.FindSegment(m_position);
        const uint32_t off = m_position - m_table.Start(seg);
        WaitForSnapshotCopy(seg);
        const int32_t slot = LoadSegment(seg, 0);
        const uint32_t n = std::min(m_table.Length(seg) - off, left);
        std::memcpy(SlotData(slot) + off, src, n);
        MarkDirty(slot);
        m_position += n;
        src += n;
        left -= n;
    }
    if (left > 0) Insert(src, left, token);
}

void TInsertFile32::Insert(const void* data, uint32_t count, uint32_t token) {
    if (!TokenOk(token) || count == 0 || !data) return;
    RequireEditable();
    if (static_cast<uint64_t>(m_table.TotalLength()) + count > kMaxLength) INSERTFILE_RAISE_IO(EFBIG);
    EditGuard guard(*this);
    InsertAt(static_cast<const uint8_t*>(data), count);
}

void TInsertFile32::InsertAt(const uint8_t* data, uint32_t count) {
    const int32_t seg = m_table.FindSegment(m_position);
    const uint32_t length = m_table.Length(seg);
    const uint32_t off = m_position - m_table.Start(seg);
    WaitForSnapshotCopy(seg);
    const uint32_t n = static_cast<uint32_t>((static_cast<uint64_t>(length) + count - 1) / kSegmentSize + 1);
    if (n == 1) {
        InsertInSegment(seg, off, data, count);
    } else {
        InsertSplitting(seg, off, data, count, n);
    }
    m_position += count;
}

void TInsertFile32::InsertInSegment(int32_t seg, uint32_t off, const uint8_t* data, uint32_t count) {
    const int32_t slot = LoadSegment(seg, 0);
    uint8_t* b = SlotData(slot);
    std::memmove(b + off + count, b + off, m_table.Length(seg) - off);
    std::memcpy(b + off, data, count);
    Grow(seg, count);
    MarkDirty(slot);
}

// What is still to be placed while a split insertion fills its segments: the new bytes,
// then the old tail, about `per` bytes a segment.
struct TInsertFile32::SSpread {
    uint64_t per;
    const uint8_t* src;
    uint32_t dataLeft;
    const uint8_t* tailSrc;
    uint32_t tailLeft;
};

void TInsertFile32::InsertSplitting(int32_t seg, uint32_t off, const uint8_t* data, uint32_t count, uint32_t n) {
    const uint32_t length = m_table.Length(seg);
    // The records of the new segments are there before anything changes, so that growing
    // the table and the working file cannot fail half-way.
    ReserveFreeRecords(static_cast<int32_t>(n - 1));
    // The bytes behind the position wait in a block of their own while the new segments
    // are filled. It is allocated before anything changes.
    const uint32_t tail = length - off;
    std::unique_ptr<uint8_t[]> tailBlock;
    if (tail > 0) {
        tailBlock.reset(new (std::nothrow) uint8_t[tail]);
        if (!tailBlock) VL_RAISE_MEMORY(tail);
    }
    const int32_t slot0 = LoadSegment(seg, 0);
    SlotPin pin0(*this, slot0);
    uint8_t* b0 = SlotData(slot0);
    if (tail > 0) {
        std::memcpy(tailBlock.get(), b0 + off, tail);
        Grow(seg, -static_cast<int64_t>(tail));
    }
    SSpread spread{(static_cast<uint64_t>(count) + n - 1 + length) / n,  // ⌈(count + L) / n⌉
                   data, count, tailBlock.get(), tail};
    FillSplitSegment(seg, b0, off, n, spread);
    MarkDirty(slot0);
    pin0.Release();
    const int32_t last = AppendSpreadSegments(seg, spread);
    BalanceSegment(last);
}

void TInsertFile32::FillSplitSegment(int32_t seg, uint8_t* b0, uint32_t off, uint32_t n, SSpread& spread) {
    const uint32_t tail = spread.tailLeft;
    const uint32_t count = spread.dataLeft;
    if (off > spread.per) {
        // The segment keeps all its bytes up to the position; the rest is spread evenly.
        spread.per = (static_cast<uint64_t>(count) + tail + (n - 1) - 1) / (n - 1);
    } else if (spread.per > off) {
        const uint32_t room = static_cast<uint32_t>(spread.per - off);
        uint32_t fill = off;
        if (room > count) {
            std::memcpy(b0 + fill, spread.src, count);
            fill += count;
            spread.src += count;
            spread.dataLeft = 0;
            const uint32_t t = std::min(tail, static_cast<uint32_t>(spread.per) - count - off);
            std::memcpy(b0 + fill, spread.tailSrc, t);
            spread.tailSrc += t;
            spread.tailLeft -= t;
            Grow(seg, static_cast<int64_t>(count) + t);
        } else {
            std::memcpy(b0 + fill, spread.src, room);
            spread.src += room;
            spread.dataLeft -= room;
            Grow(seg, room);
        }
    }
}

int32_t TInsertFile32::AppendSpreadSegments(int32_t seg, SSpread& spread) {
    // New segments behind it: the rest of the new bytes first, then the old tail.
    int32_t last = seg;
    while (spread.dataLeft > 0 || spread.tailLeft > 0) {
        const int32_t fresh = AllocSegment();
        WaitForSnapshotCopy(fresh);
        try {
            m_table.LinkAfter(fresh, last);
        } catch (const std::bad_alloc&) {
            VL_RAISE_MEMORY(static_cast<uint64_t>(m_table.SegmentCount() + 1) * sizeof(int32_t));
        }
        const int32_t slot1 = LoadSegment(fresh, 1);
        SlotPin pin1(*this, slot1);
        uint8_t* b1 = SlotData(slot1);
        uint32_t fill = 0;
        if (spread.dataLeft > 0) {
            fill = static_cast<uint32_t>(std::min<uint64_t>(spread.per, spread.dataLeft));
            std::memcpy(b1, spread.src, fill);
            spread.src += fill;
            spread.dataLeft -= fill;
        }
        if (spread.dataLeft == 0 && spread.tailLeft > 0) {
            const uint32_t t = static_cast<uint32_t>(std::min<uint64_t>(spread.per - fill, spread.tailLeft));
            std::memcpy(b1 + fill, spread.tailSrc, t);
            spread.tailSrc += t;
            spread.tailLeft -= t;
            fill += t;
        }
        Grow(fresh, fill);
        MarkDirty(slot1);
        last = fresh;
    }
    return last;
}

void TInsertFile32::Delete(uint32_t count, uint32_t token) {
    if (!TokenOk(token)) return;
    count = std::min(count, m_table.TotalLength() - std::min(m_position, m_table.TotalLength()));
    if (count == 0) return;
    RequireEditable();
    EditGuard guard(*this);
    DeleteAt(count);
}

void TInsertFile32::DeleteAt(uint32_t count) {
    int32_t cut = Table::kNone;
    for (;;) {
        const int32_t seg = m_table.FindSegment(m_position);
        WaitForSnapshotCopy(seg);
        const uint32_t segLen = m_table.Length(seg);
        const uint32_t off = m_position - m_table.Start(seg);
        if (count > segLen - off) {
            if (off == 0) {
                // The whole segment goes.
                Grow(seg, -static_cast<int64_t>(segLen));
                FreeSegment(seg);
                count -= segLen;
            } else {
                // Its tail goes without a byte being moved.
                Grow(seg, -static_cast<int64_t>(segLen - off));
                count -= segLen - off;
                cut = seg;
            }
            m_modified = true;
            continue;
        }
        const int32_t slot = LoadSegment(seg, 0);
        {
            SlotPin pin(*this, slot);
            uint8_t* b = SlotData(slot);
            std::memmove(b + off, b + off + count, segLen - off - count);
            Grow(seg, -static_cast<int64_t>(count));
            MarkDirty(slot);
        }
        BalanceSegment(seg);
        break;
    }
    // Balancing the last segment may merge it into the cut one, never the other way round,
    // so the cut segment is still in use here.
    if (cut != Table::kNone) BalanceSegment(cut);
    m_modified = true;
}

void TInsertFile32::BalanceSegment(int32_t seg) {
    const uint32_t length = m_table.Length(seg);
    if (length >= kBalanceBelow) return;
    const int32_t prev = m_table.Prev(seg);
    const int32_t next = m_table.Next(seg);
    // The smaller neighbour; the previous one on a tie.
    bool withNext;
    if (next != Table::kNone && (prev == Table::kNone || m_table.Length(prev) > m_table.Length(next)))
        withNext = true;
    else if (prev != Table::kNone)
        withNext = false;
    else
        return;
    const int32_t partner = withNext ? next : prev;
    WaitForSnapshotCopy(seg);
    WaitForSnapshotCopy(partner);
    const int32_t slot0 = LoadSegment(seg, 0);
    SlotPin pin0(*this, slot0);
    const int32_t slot1 = LoadSegment(partner, 1);
    SlotPin pin1(*this, slot1);
    uint8_t* b0 = SlotData(slot0);
    uint8_t* b1 = SlotData(slot1);
    const uint32_t partnerLen = m_table.Length(partner);

    if (length + partnerLen <= kSegmentSize) {
        if (withNext) {
            std::memcpy(b0 + length, b1, partnerLen);
            Grow(next, -static_cast<int64_t>(partnerLen));
            Grow(seg, partnerLen);
            MarkDirty(slot0);
            pin1.Release();
            FreeSegment(next);
        } else {
            std::memcpy(b1 + partnerLen, b0, length);
            Grow(seg, -static_cast<int64_t>(length));
            Grow(prev, length);
            MarkDirty(slot1);
            pin0.Release();
            FreeSegment(seg);
        }
        return;
    }
    // Even the two out: seg grows to half of their sum.
    const uint32_t k = (length + partnerLen) / 2 - length;
    if (withNext) {
        std::memcpy(b0 + length, b1, k);
        std::memmove(b1, b1 + k, partnerLen - k);
        Grow(next, -static_cast<int64_t>(k));
        Grow(seg, k);
    } else {
        std::memmove(b0 + k, b0, length);
        std::memcpy(b0, b1 + partnerLen - k, k);
        Grow(prev, -static_cast<int64_t>(k));
        Grow(seg, k);
    }
    MarkDirty(slot0);
    MarkDirty(slot1);
}

void TInsertFile32::Replace(uint32_t oldCount, const void* data, uint32_t newCount, uint32_t token) {
    if (!TokenOk(token) || (oldCount == 0 && newCount == 0)) return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (newCount < oldCount) {
        Write(bytes, newCount, token);
        Delete(oldCount - newCount, token);
    } else if (oldCount < newCount) {
        Write(bytes, oldCount, token);
        Insert(bytes + oldCount, newCount - oldCount, token);
    } else {
        Write(bytes, newCount, token);
    }
}

void TInsertFile32::SetLength(uint32_t newLength, uint32_t token) {
    if (!TokenOk(token)) return;
    RequireEditable();
    const uint32_t length = m_table.TotalLength();
    if (newLength < length) {
        Seek(newLength, 0, token, true);
        Delete(length - newLength, token);
    } else if (newLength > length) {
        static const uint8_t kZeros[kSegmentSize] = {};
        Seek(0, 2, token, true);
        while (m_table.TotalLength() < newLength)
            Insert(kZeros, std::min<uint32_t>(kSegmentSize, newLength - m_table.TotalLength()), token);
    }
}
