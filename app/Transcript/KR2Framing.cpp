// The KR2 stream's framing; see KR2Framing.h.
#include "app/Transcript/KR2Framing.h"

#include <algorithm>

namespace {

// The bytes at the end of `tail` that an unfinished command holds, read from `start`.
uint32_t OpenFrom(const uint8_t* tail, size_t length, size_t start) noexcept {
    size_t p = start;
    while (p < length) {
        const size_t item = std::max<uint32_t>(1, KR2CommandLength(tail[p]));
        if (p + item > length) return static_cast<uint32_t>(length - p);
        p += item;
    }
    return 0;
}

}  // namespace

SKR2Cut KR2OpenCommand(const uint8_t* tail, size_t length, bool fromStart) noexcept {
    SKR2Cut cut;
    if (length == 0) {
        // Nothing is known of the stream before the cut unless it had no bytes at all.
        cut.certain = fromStart;
        return cut;
    }
    const size_t starts = fromStart ? 1 : std::min<size_t>(length, kKR2LongestCommand);
    // How many starts lead to each answer (an open part is shorter than a command), and
    // the first start that led to it.
    uint32_t votes[kKR2LongestCommand] = {};
    size_t first[kKR2LongestCommand] = {};
    for (size_t s = 0; s < starts; ++s) {
        const uint32_t open = OpenFrom(tail, length, s);
        if (votes[open]++ == 0) first[open] = s;
    }
    uint32_t best = OpenFrom(tail, length, 0);
    for (uint32_t open = 0; open < kKR2LongestCommand; ++open) {
        if (votes[open] > votes[best] || (votes[open] == votes[best] && votes[open] > 0 && first[open] < first[best]))
            best = open;
    }
    cut.open = best;
    cut.certain = votes[best] == starts;
    return cut;
}
