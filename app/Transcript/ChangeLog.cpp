// The transcript file's change log and its fold into one window; see ChangeLog.h.
#include "app/Transcript/ChangeLog.h"

#include <algorithm>

void CChangeLog::Record(int32_t counter, uint32_t position, int32_t delta) {
    if (m_suspended || delta == 0) return;
    if (m_resyncReasons & kResyncOverflow) return;
    if (m_records.size() >= kCapacity) {
        // The window could still be folded on the fly, but a period this busy has changed
        // so much that a whole copy costs the reader about the same; the bound is what
        // matters.
        m_records.clear();
        m_records.shrink_to_fit();
        m_resyncReasons |= kResyncOverflow;
        return;
    }
    m_records.push_back({counter, position, delta});
}

void CChangeLog::Suspend() {
    m_suspended = true;
    m_resyncReasons |= kResyncReset;
}

void CChangeLog::Reset() {
    m_suspended = false;
    m_records.clear();
    m_resyncReasons |= kResyncReset;
}

SChangeWindow CChangeLog::Drain(uint32_t currentLength) {
    SChangeWindow out;
    bool trusted = m_resyncReasons == kResyncNone && !m_suspended;

    // The window, in the coordinates of the file after the records folded so far:
    // [start, end) now stands where [start, start + oldLength) stood at the previous drain;
    // before and after it the two files are equal.
    uint64_t start = 0, end = 0, oldLength = 0;
    uint64_t length = m_baseLength;
    bool any = false;
    for (const SChangeRecord& r : m_records) {
        if (!trusted) break;
        const uint64_t p = r.position;
        const uint64_t removed = r.delta < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(r.delta)) : 0;
        const uint64_t inserted = r.delta > 0 ? static_cast<uint64_t>(r.delta) : 0;
        if (p > length || p + removed > length) {
            m_resyncReasons |= kResyncInconsistent;
            trusted = false;
            break;
        }
        if (!any) {
            start = end = p;
            oldLength = 0;
            any = true;
        }
        // Widen the window to hold the edited range [p, p + removed), then apply the edit.
        const uint64_t newStart = std::min(start, p);
        const uint64_t newEnd = std::max(end, p + removed);
        // Bytes at or after `end` are the previous file's bytes shifted by the window's
        // growth, so the old window's end moves with newEnd.
        const uint64_t oldEnd = start + oldLength + (newEnd - end);
        oldLength = oldEnd - newStart;
        start = newStart;
        end = newEnd + inserted - removed;
        length = length + inserted - removed;
    }
    if (trusted && length != currentLength) {
        // Bytes changed that no notice announced.
        m_resyncReasons |= kResyncInconsistent;
        trusted = false;
    }
    if (trusted && any && (start + oldLength > m_baseLength || end > currentLength)) {
        m_resyncReasons |= kResyncInconsistent;
        trusted = false;
    }

    if (!trusted) {
        out.kind = SChangeWindow::Kind::Resync;
    } else if (any && (oldLength > 0 || end > start)) {
        out.kind = SChangeWindow::Kind::Window;
        out.offset = static_cast<uint32_t>(start);
        out.oldLength = static_cast<uint32_t>(oldLength);
        out.newLength = static_cast<uint32_t>(end - start);
    }

    // A new period starts from the file as it is now.
    m_records.clear();
    if (m_records.capacity() > 1024) m_records.shrink_to_fit();
    m_baseLength = currentLength;
    m_resyncReasons = kResyncNone;
    return out;
}
