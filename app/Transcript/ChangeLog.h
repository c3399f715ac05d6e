// The transcript file's change log: a bounded record of the byte edits announced since the
// last time a reader drained it, folded on demand into one byte window.
//
// Every insertion and removal of bytes in the transcript file is announced before the
// bytes change (position, signed size change, in the coordinates of the file at that
// moment). The log keeps those announcements, up to kCapacity of them between two drains.
// A drain folds them into one window of the current file that covers every change since
// the previous drain:
//
//   previous file:  [ prefix | old window (oldLength bytes) | suffix ]
//   current file:   [ prefix | new window (newLength bytes) | suffix ]
//                     ^offset is the same in both
//
// so that a reader holding a copy of the file as of the previous drain brings it up to
// date by replacing oldLength bytes at offset with the newLength bytes read from the
// current file there. The reader is the sync pump: it never copies and rescans the whole
// file at every tick.
//
// When the window cannot be trusted the drain answers Resync, and the reader must copy the
// whole file: the log overflowed, a reset or reload happened, an edit failed after its
// notice went out (notices come before the bytes change), bytes changed while tracking
// was off, the announced sizes do not add up to the file's length, or the file object is
// new (its first drain). Each drain starts a new period, whatever it answered.
//
// Memory: at most kCapacity records, whatever the length of the session.
//
// Not thread-safe: the file's editing thread (the user-interface thread) notifies and
// drains.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct SChangeWindow {
    enum class Kind {
        Nothing,
        Window,
        Resync
    };
    Kind kind = Kind::Nothing;
    uint32_t offset = 0;  // window start: same in the file as of the previous drain and now
    uint32_t oldLength = 0;  // bytes of the previous-drain file that the window replaces
    uint32_t newLength = 0;  // bytes of the current file in the window
};

// One announced edit, in the order of the notifications.
struct SChangeRecord {
    int32_t counter = 0;  // the document's change counter when the change was announced
    uint32_t position = 0;  // where, in the file as it was at that moment
    int32_t delta = 0;  // > 0: bytes inserted at position; < 0: bytes removed from it
};

// Why the next drain answers Resync (bits; several may be set). Kept for diagnostics and
// tests: the reader needs only the answer.
enum EChangeResyncReason : uint32_t {
    kResyncNone = 0,
    kResyncNewFile = 1,  // no drain yet on this file object
    kResyncOverflow = 2,  // more than kCapacity announcements since the last drain
    kResyncReset = 4,  // a reset or a reload of the document
    kResyncFailedEdit = 8,  // an edit failed after its notice went out
    kResyncUntracked = 16,  // bytes changed while tracking was off or without a notice
    kResyncInconsistent = 32,  // the announcements do not fit the file's lengths
};

class CChangeLog {
public:
    // Announcements kept between two drains (12 bytes each).
    static constexpr size_t kCapacity = 8192;

    CChangeLog() = default;

    // Appends one announcement unless suspended; past kCapacity the records are dropped and
    // the next drain resyncs. A zero delta is not recorded.
    void Record(int32_t counter, uint32_t position, int32_t delta);
    // Suspended: nothing is recorded, and the next drain resyncs (the edits of a reset are
    // not followed).
    void Suspend();
    // Ends the suspension and empties the records; the next drain resyncs.
    void Reset();
    // The next drain answers Resync for `reason` (an EChangeResyncReason bit).
    void Invalidate(uint32_t reason) noexcept { m_resyncReasons |= reason; }

    // Folds the records since the previous drain (see the top). `currentLength` is the
    // file's length now; it is checked against the previous drain's length and the
    // announced deltas. Starts the next period with `currentLength` as its base.
    [[nodiscard]] SChangeWindow Drain(uint32_t currentLength);

    bool IsSuspended() const noexcept { return m_suspended; }
    uint32_t GetResyncReasons() const noexcept { return m_resyncReasons; }
    // The records since the previous drain (empty after an overflow).
    size_t GetRecordCount() const noexcept { return m_records.size(); }
    const SChangeRecord& GetRecord(size_t index) const { return m_records[index]; }

private:
    std::vector<SChangeRecord> m_records;
    uint32_t m_baseLength = 0;  // the file's length at the previous drain
    uint32_t m_resyncReasons = kResyncNewFile;
    bool m_suspended = false;
};
