// A block of position marks: the storage of the mark manager.
//
// A block holds up to 512 marks as (id, offset) entries relative to one base position,
// sorted by offset. The manager keeps its blocks in one array in position order, so an
// edit rewrites the offsets of at most one block behind the edit position and only the base
// of every later block. Blocks split in two halves of 256 when a mark is added to a full
// one, and merge with a neighbour (or even out with it) when they fall below 64 entries.
//
// Invariants, true between operations (tests check every one of them):
//  1. The entries are sorted by offset; equal offsets are allowed.
//  2. A block's base is exactly its first entry's position (its first offset is 0) and at
//     or above the previous block's last position. A run of marks at one position may span
//     neighbouring blocks. The first block's base is 0 and its first entry is mark 0.
//  3. Among the marks at one position, in order across blocks, every mark with left gravity
//     comes before every mark with right gravity.
//  4. For every entry, the manager's mark table names this block and this index for its id.
//  5. The manager's block array holds every block in position order, and each block knows
//     its index in that array.
//  6. No block is empty; no block holds more than 512 entries; when there is more than one
//     block, none holds fewer than 64.
//
// Keeping every base on its first entry (a stricter form of "at or below the first entry")
// costs nothing extra: every operation that changes a block's first entry touches the block
// anyway.
//
// Storage: a block's entries live in an array sized to what it holds (32 entries to start,
// doubling up to 512), and a split leaves the lower half in an array of 256. A document that
// is read front to back fills blocks only halfway (each split leaves 256 behind), so
// full-size arrays would hold twice the memory the marks need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "VLLib/Source/MarkManager/MarkTypes.h"

class CMarkManager;

class CMarkBase {
public:
    static constexpr uint32_t kCapacity = 512;  // entries per block
    static constexpr uint32_t kSplitIndex = 256;  // a split moves the entries from here on
    static constexpr uint32_t kMergeBelow = 64;  // fewer entries than this: merge or even out

    static constexpr uint32_t kInitialRoom = 32;  // entries of a new block's array

    // Raises CVLMemoryException when there is no memory for the first array.
    CMarkBase(CMarkManager& manager, uint32_t base);
    CMarkBase(const CMarkBase&) = delete;
    CMarkBase& operator=(const CMarkBase&) = delete;

    // --- reading
    uint32_t Base() const noexcept { return m_base; }
    uint32_t Count() const noexcept { return m_count; }
    uint32_t Index() const noexcept { return m_index; }
    const SMarkBlockEntry& Entry(uint32_t i) const noexcept { return m_entries[i]; }
    uint32_t EntryPosition(uint32_t i) const noexcept { return m_base + m_entries[i].offset; }
    // The last entry's position; the base for an empty block.
    uint32_t LastPosition() const noexcept { return m_count ? EntryPosition(m_count - 1) : m_base; }
    CMarkBase* Prev() const noexcept;
    CMarkBase* Next() const noexcept;

    // --- operations (the manager's; callers go through CMarkManager)

    // Places a new mark `id` at base + offset. `gravity` is kMarkLeftGravity or
    // kMarkRightGravity: a left mark goes after the left marks of the run at that position,
    // a right mark after every mark of the run. Splits a full block first.
    void AddMark(int32_t id, uint32_t offset, uint32_t gravity);

    // Moves the marks for an edit at base + offset: `delta` bytes inserted when positive,
    // -delta bytes removed when negative. Starts in this block, which must be the earliest
    // block that reaches the edit position; may free and merge blocks (this one included).
    void ShiftBytes(uint32_t offset, int32_t delta);

    // Removes entry `index`: its mark loses its position. With `merge`, an emptied block is
    // freed and a block left with fewer than 64 entries merges or evens out (this block may
    // be freed: do not use it afterwards).
    void DeleteEntry(uint32_t index, bool merge);

    // Merges a block with fewer than 64 entries into a neighbour that has room, or evens it
    // out with one; frees it when it ends up empty. Returns true when this block was freed.
    bool MergeIfSmall();

    // Splits a full block: the entries from 256 on move to a new block right after this one.
    // Returns the new block.
    CMarkBase* SplitBase();

private:
    friend class CMarkManager;
    friend class CMarkTestAccess;  // tests: break a block on purpose to see the checks fire

    // Makes the array hold at least `count` entries (at most 512). Raises
    // CVLMemoryException, changing nothing, when there is no memory.
    void EnsureRoom(uint32_t count);
    // Moves the entries to an array of exactly `room` entries (at least the count); keeps
    // the old array when there is no memory.
    void ShrinkTo(uint32_t room) noexcept;

    // Opens a slot at `index` and stores the entry there. Raises CVLException when full.
    void InsertEntry(uint32_t index, int32_t id, uint32_t offset);
    // Moves `count` entries from `from` to `to` inside this block and updates the table.
    // Returns the count moved, or 0 when either range passes the capacity.
    uint32_t MoveEntries(uint32_t to, uint32_t from, uint32_t count);
    // Copies `count` entries of `from` (from index `fromIndex`) to index `to` of this block,
    // rebasing their offsets, and moves the count over; the caller has made room here and
    // closes the gap there. Returns the count moved, or 0 when refused.
    uint32_t TakeEntries(uint32_t to, CMarkBase& from, uint32_t fromIndex, uint32_t count);
    // Changes the base without changing any position (newBase must not pass the first entry).
    void Rebase(uint32_t newBase) noexcept;
    // Adds delta to the offsets from index `from` on.
    void AdjustOffsets(uint32_t from, int64_t delta) noexcept;
    // Records in the mark table that entries [from, to) live at their indexes here.
    void UpdateTable(uint32_t from, uint32_t to) noexcept;

    // Insertion and deletion of bytes (MarkShift.cpp).
    void InsertBytes(uint32_t position, uint32_t count);
    void RemoveBytes(uint32_t position, uint32_t count);

    // The first mark that moves at an edit at `position` (within this block's span): the
    // first one behind it, or a right-gravity one at it; the run of left-gravity marks at
    // the position may go on into later blocks. False when no mark moves.
    bool FirstMovingMark(uint32_t position, size_t* block, uint32_t* index) const noexcept;

    // The steps of a deletion. They work through the manager: blocks may be freed.
    struct SCollapsed {
        bool touched = false;  // some block held marks inside the range
        size_t firstTouched = 0;
        size_t lastTouched = 0;
        bool rightMoved = false;  // a right-gravity mark was set to the position
        size_t runBlock = 0;  // where the first such mark now is
        uint32_t runIndex = 0;
    };
    // From the first moving mark (block b, index i): marks inside [position, position +
    // count) are lost or set to the position, each block compacted as it goes; the marks
    // behind the range move back by count.
    static SCollapsed CollapseRange(CMarkManager& manager, uint32_t position, uint32_t count, size_t b, uint32_t i);
    // Reorders the marks now at the position from (block, index) on, so that left-gravity
    // marks come before right-gravity ones.
    static void OrderRunAt(CMarkManager& manager, uint32_t position, size_t block, uint32_t index);
    // Frees the blocks in [first, last] that the deletion emptied, then merges small ones.
    static void FreeAndMergeBlocks(CMarkManager& manager, size_t first, size_t last);

    CMarkManager& m_manager;
    uint32_t m_base;
    uint32_t m_count = 0;
    uint32_t m_index = 0;  // index in the manager's block array (32 bits: no block limit)
    uint32_t m_room = 0;  // entries the array holds
    std::unique_ptr<SMarkBlockEntry[]> m_storage;
    SMarkBlockEntry* m_entries = nullptr;  // m_storage's array
};
