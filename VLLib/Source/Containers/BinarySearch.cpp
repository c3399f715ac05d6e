// Binary search of a sorted array of 32-bit unsigned values; see BinarySearch.h.
#include "VLLib/Source/Containers/BinarySearch.h"

bool BinarySearchUIntArray(std::span<const uint32_t> items, uint32_t value, int32_t& index, bool descending) {
    if (items.empty()) {
        index = 0;
        return false;
    }
    int64_t lo = 0;
    int64_t hi = static_cast<int64_t>(items.size()) - 1;
    int64_t mid = 0;
    int32_t c = 0;
    while (lo <= hi) {
        mid = lo + (hi - lo) / 2;
        // The difference wraps at 32 bits, and so does its negation: INT32_MIN stays negative.
        uint32_t diff = value - items[static_cast<size_t>(mid)];
        if (descending) diff = 0u - diff;
        c = static_cast<int32_t>(diff);
        if (c > 0) {
            lo = mid + 1;
        } else if (c < 0) {
            hi = mid - 1;
        } else {
            index = static_cast<int32_t>(mid);
            return true;
        }
    }
    index = static_cast<int32_t>(c > 0 ? mid + 1 : mid);
    return false;
}
