// What changed between two snapshots of the transcript file, as one change message
// carries it: {offset, old length, new length} of the previous snapshot, the new bytes
// taken from the same offset of the current one.
//
// Two ways to the same answer:
//   ChangeOfSnapshots  compares two whole snapshots (the copy-and-rescan way): the change
//                      window of an entry, then the common prefix and suffix stripped.
//   ChangeOfWindow     knows from the file's change log that only one window differs, so
//                      the bytes before and after it are equal by construction and only
//                      the window's edges are compared; for the entry {0, previous
//                      length, current length} it gives exactly what ChangeOfSnapshots
//                      gives for the two snapshots.
// And the thresholds that pick a change or a self-contained delta message.
#pragma once

#include <cstdint>

namespace nimbrel::cloud {

struct SChange {
    uint32_t offset = 0;
    uint32_t oldLength = 0;
    uint32_t newLength = 0;
    bool operator==(const SChange&) const = default;
};

enum ESyncMode : uint32_t {
    MODE_NONE = 0,
    MODE_CHANGES = 1,
    MODE_DELTA = 2,
    MODE_BOTH = 3
};

inline constexpr uint32_t kSmallSizeChange = 15000;  // below: always a change message
inline constexpr uint32_t kLargeSizeChange = 500000;  // above: always a delta message
inline constexpr uint32_t kHeadWindow = 0x10000;

// The mode a size change c (|current - previous| length, 1 when equal) selects.
[[nodiscard]] ESyncMode ModeForSizeChange(uint32_t c);
// MODE_BOTH settled by the change's own new bytes.
[[nodiscard]] ESyncMode SettleMode(ESyncMode mode, uint32_t newBytes);

// The change window of `entry` over two whole snapshots; with `firstSend` nothing is
// stripped (the head window of the first send).
[[nodiscard]] SChange ChangeOfSnapshots(const uint8_t* previous, uint32_t previousLength, const uint8_t* current,
                                        uint32_t currentLength, SChange entry, bool firstSend);

// The change between `previous` and the file that replaces previous[window.offset,
// +window.oldLength) by the window.newLength bytes at `windowBytes`.
[[nodiscard]] SChange ChangeOfWindow(const uint8_t* previous, uint32_t previousLength, SChange window,
                                     const uint8_t* windowBytes);

}  // namespace nimbrel::cloud
