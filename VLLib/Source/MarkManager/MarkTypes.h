// Shared vocabulary of the mark manager: mark flags, the mark-table entry and the block
// entry.
//
// A mark is a byte position in a stream that is edited in place; it moves with the bytes
// around it. Its flags say what happens when bytes are inserted exactly at it (gravity) and
// when the bytes it sits in are deleted (removal or survival).
#pragma once

#include <cstdint>

class CMarkBase;

// Mark flags, as given to CMarkManager::CreateMark.
enum EMarkFlags : uint32_t {
    kMarkHoldsPosition = 0x01,  // set by the manager while the mark holds a position
    kMarkRemoveWithText = 0x02,  // the mark is lost when the bytes it sits in are deleted
    kMarkSurvive = 0x04,  // the mark survives the deletion of its bytes (default)
    kMarkLeftGravity = 0x08,  // stays before bytes inserted at its exact position
    kMarkRightGravity = 0x10,  // moves behind bytes inserted at its exact position
    kMarkGravityMask = 0x18,
};

// The flags used by the system: element and text-node starts, paginator positions (0x14);
// element ends and the built-in mark (0x0C); mark nodes (0x08).
inline constexpr uint32_t kMarkFlagsStart = kMarkSurvive | kMarkRightGravity;
inline constexpr uint32_t kMarkFlagsEnd = kMarkSurvive | kMarkLeftGravity;

// No mark id: what CreateMark answers when it refuses, and what DeleteMark ignores.
inline constexpr int32_t kNoMarkId = -1;

// Positions are unsigned byte offsets below 2 GiB; 2 GiB and more are refused.
inline constexpr uint32_t kMaxMarkPosition = 0x7FFFFFFF;

// Id tagging (a diagnostics option): bits 24..30 of an id carry the manager's number.
inline constexpr uint32_t kMarkIdTagMask = 0x7F000000;
inline constexpr uint32_t kMarkIdTagShift = 24;
inline constexpr uint32_t kMarkIdIndexMask = 0x80FFFFFF;

// One entry of the manager's mark table, indexed by id (16 bytes).
struct SMarkEntry {
    CMarkBase* block = nullptr;  // the block that holds the mark's entry, or null
    int32_t index = -1;  // the entry's index in that block, -1 when none
    uint32_t flags = 0;  // the caller's flags, plus kMarkHoldsPosition while held
};

// One entry of a block: a mark id (never tagged) and its position relative to the block.
struct SMarkBlockEntry {
    int32_t id;
    uint32_t offset;
};

// True when a mark with these flags moves behind bytes inserted at its position. A mark
// with neither gravity flag behaves as one with left gravity.
constexpr bool IsRightGravity(uint32_t flags) noexcept {
    return (flags & kMarkRightGravity) != 0;
}
