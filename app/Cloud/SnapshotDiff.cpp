// Change windows between snapshots; see SnapshotDiff.h.
#include "app/Cloud/SnapshotDiff.h"

#include <algorithm>

namespace nimbrel::cloud {

// A size change c below 15000 picks change messages, and one above 500000 picks deltas. From 15000
// through 500000 inclusive it stays undecided, so c = 20000 gives MODE_BOTH.
ESyncMode ModeForSizeChange(uint32_t c) {
    if (c < kSmallSizeChange) return MODE_CHANGES;
    if (c > kLargeSizeChange) return MODE_DELTA;
    return MODE_BOTH;
}

// Only MODE_BOTH is resolved here: with 20000 new bytes it becomes MODE_DELTA, and with 9000 it
// becomes MODE_CHANGES.
ESyncMode SettleMode(ESyncMode mode, uint32_t newBytes) {
    if (mode != MODE_BOTH) return mode;
    return newBytes > kSmallSizeChange ? MODE_DELTA : MODE_CHANGES;
}

SChange ChangeOfSnapshots(const uint8_t* previous, uint32_t previousLength, const uint8_t* current,
                          uint32_t currentLength, SChange entry, bool firstSend) {
    // 64-bit throughout: offsets near 4 GiB plus the head window must not wrap.
    uint64_t start = entry.offset >= kHeadWindow ? entry.offset - kHeadWindow : 0;
    // The window reaches kHeadWindow bytes before the offset. For entry {0x18000, 10, 20}, start
    // is 0x8000, oldLen is 0x1000A and newLen is 0x10014.
    uint64_t oldLen = uint64_t(entry.oldLength) + kHeadWindow;
    uint64_t newLen = uint64_t(entry.newLength) + kHeadWindow;
    // If start lies past either snapshot, both snapshots whole become the window.
    if (start > previousLength || start > currentLength) {
        start = 0;
        oldLen = previousLength;
        newLen = currentLength;
    }
    if (start + newLen > currentLength) newLen = currentLength - start;
    // Each length is clamped to the bytes its snapshot holds from start.
    if (oldLen > previousLength || start + oldLen > previousLength) oldLen = previousLength - start;
    // On a first send nothing is stripped, so the head window goes out as it is.
    if (!firstSend && oldLen > 0 && newLen > 0) {
        uint64_t limit = std::min<uint64_t>(currentLength - start, previousLength - start);
        uint64_t k = 0;
        while (k < limit && previous[start + k] == current[start + k]) ++k;
        start += k;
        oldLen -= std::min(oldLen, k);
        newLen -= std::min(newLen, k);
        // The suffix is compared from the ends of both whole snapshots and limited to the bytes
        // left after the prefix.
        if (oldLen > 0 && newLen > 0) {
            limit = std::min<uint64_t>(currentLength - start, previousLength - start);
            uint64_t m = 0;
            while (m < limit && previous[previousLength - 1 - m] == current[currentLength - 1 - m]) ++m;
            oldLen -= std::min(oldLen, m);
            newLen -= std::min(newLen, m);
        }
    }
    return SChange{static_cast<uint32_t>(start), static_cast<uint32_t>(oldLen), static_cast<uint32_t>(newLen)};
}

SChange ChangeOfWindow(const uint8_t* previous, uint32_t previousLength, SChange window, const uint8_t* windowBytes) {
    const uint64_t wStart = window.offset;
    const uint64_t wOld = window.oldLength;
    const uint64_t wNew = window.newLength;
    // The window must fit inside previous; the current length is previousLength - oldLength +
    // newLength.
    const uint64_t currentLength = uint64_t(previousLength) - wOld + wNew;
    // If either file is empty, the whole of both is the change.
    if (previousLength == 0 || currentLength == 0)
        return SChange{0, previousLength, static_cast<uint32_t>(currentLength)};
    // A byte of the current file: the previous file around the window, the window inside.
    auto current = [&](uint64_t p) -> uint8_t {
        if (p < wStart) return previous[p];
        if (p < wStart + wNew) return windowBytes[p - wStart];
        return previous[p - wNew + wOld];
    };
    // Common prefix: everything before the window is equal; go on from its start.
    const uint64_t limit = std::min<uint64_t>(currentLength, previousLength);
    // The prefix scan begins at wStart, since the bytes before the window are equal by
    // construction.
    uint64_t k = std::min(wStart, limit);
    while (k < limit && previous[k] == current(k)) ++k;
    uint64_t oldLen = previousLength - k;
    uint64_t newLen = currentLength - k;
    if (oldLen > 0 && newLen > 0) {
        // Common suffix: everything after the window is equal, counted from the ends.
        const uint64_t suffixLimit = std::min(oldLen, newLen);
        const uint64_t tail = previousLength - (wStart + wOld);
        // The tail after the window is likewise counted as already matching, up to suffixLimit.
        uint64_t m = std::min(tail, suffixLimit);
        while (m < suffixLimit && previous[previousLength - 1 - m] == current(currentLength - 1 - m)) ++m;
        oldLen -= m;
        newLen -= m;
    }
    return SChange{static_cast<uint32_t>(k), static_cast<uint32_t>(oldLen), static_cast<uint32_t>(newLen)};
}

}  // namespace nimbrel::cloud
