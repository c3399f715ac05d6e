// Binary search of a sorted array of 32-bit unsigned values.
//
// Used for small sorted arrays of indexes (the paginator's queue of pending pages, for
// one). The comparison is the signed 32-bit difference `value - element` (negated for a
// descending array), so the array must be ordered under that comparison: values that all
// lie within 2^31 of one another, sorted ascending or descending, as indexes and ids are.
#pragma once

#include <cstdint>
#include <span>

// Searches `items` (sorted ascending, or descending when `descending` is true) for `value`.
// Returns true with `index` set to the position of an equal element; otherwise false with
// `index` set to the position at which `value` would be inserted to keep the order (0 for
// an empty array). `items` must hold fewer than 2^31 elements.
[[nodiscard]] bool BinarySearchUIntArray(std::span<const uint32_t> items, uint32_t value, int32_t& index,
                                         bool descending);
