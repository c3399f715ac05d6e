// The mark manager: position marks over a byte stream that is edited in place.
//
// A caller creates a mark at a byte position and keeps its id; later it asks for the mark's
// current position. Whenever bytes are inserted into or removed from the stream, the owner
// of the stream reports the edit once (ShiftMarks), in the order the edits happen, and every
// mark moves with its text. The manager never sees the bytes.
//
// Movement, for every mark (flags in MarkTypes.h):
//  - n bytes inserted at P: marks below P stay; marks above P move by n; marks exactly at P
//    stay with left gravity (8) and move to P + n with right gravity (0x10).
//  - n bytes removed at P (bytes P .. P+n-1): marks below P stay; marks at P with left
//    gravity stay; marks at P with right gravity and marks inside P+1 .. P+n-1 are lost when
//    they carry flag 2 and otherwise move to P; marks at P+n or above move back by n (those
//    at exactly P+n land on P and are never lost).
//  - A lost mark keeps its id until DeleteMark; GetMarkAddress answers false and -1 for it.
//  - A mark created with neither gravity flag behaves as one with left gravity (its stored
//    flags carry 8).
//
// Ids: 1 and up are given to callers, lowest free id first; 0 is the built-in mark at
// position 0 (flags 0x0C), never given out; callers store 0 for "no mark"; -1 is no id.
// Positions are unsigned and below 2 GiB: a position of 2 GiB or more is refused, and so is
// an edit that would move a mark there.
//
// Storage: a table of SMarkEntry indexed by id (MarkTable.h), and blocks of up to 512 entries
// (CMarkBase) in position order. An edit costs a binary search for the block, a scan of the
// run of marks at the edit position, an update of the offsets behind it in one block and one
// base update per later block; so an edit near the end costs the same whatever the number
// of marks before it.
//
// Diagnostics: a manager may be given a CMarkManagerLog (not owned; it must outlive the
// manager), which numbers it, traces its operations and reports bad requests. Without one
// (the usual case) nothing is reported.
//
// Threads: none; the owner serialises every call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "VLLib/Source/MarkManager/MarkBase.h"
#include "VLLib/Source/MarkManager/MarkIdPool.h"
#include "VLLib/Source/MarkManager/MarkTable.h"
#include "VLLib/Source/MarkManager/MarkTypes.h"

class CMarkManagerLog;

class CMarkManager {
public:
    static constexpr uint32_t kInitialTableCapacity = 512;
    static constexpr uint32_t kBuiltInMarkFlags = kMarkFlagsEnd;  // 0x0C

    // Sets up the table, the first block and the built-in mark 0. With a log, asks it for a
    // manager number (a manager beyond the numbered ones runs without a number, -1).
    explicit CMarkManager(std::u16string_view name, CMarkManagerLog* log = nullptr);
    // With a log: its end line, optional consistency check, and the number freed.
    ~CMarkManager();
    CMarkManager(const CMarkManager&) = delete;
    CMarkManager& operator=(const CMarkManager&) = delete;

    // Creates a mark at `position` and returns its id (tagged with the manager number when
    // the log tags ids), or -1 when refused: a position below 0 or of 2 GiB and more, flags
    // with both 2 and 4 or both 8 and 0x10, or (with id tagging) no id left below 2^24.
    // Nothing changes when refused.
    [[nodiscard]] int32_t CreateMark(int64_t position, uint32_t flags);

    // Frees an id: -1 is ignored, 0 and ids never given out are refused (reported to the
    // log), and so, with id tagging, is an id tagged with another manager's number. A mark
    // already lost to a deletion is freed all the same.
    void DeleteMark(int32_t id);

    // True and the mark's current position for a mark that holds one. For a lost or freed
    // mark: false and 0xFFFFFFFF written. For id 0, an id never given out or a null
    // `position`: false; 0xFFFFFFFF is written only over a non-zero value (a 0 that the
    // caller placed there stays, so "no mark" reads as 0); reported to the log.
    bool GetMarkAddress(int32_t id, uint32_t* position) const;

    // Reports an edit of the stream: `delta` > 0 bytes inserted at `position`, or -delta
    // bytes removed starting at `position`; 0 changes nothing. Returns false, changing
    // nothing, when the edit reaches 2 GiB: a position of 2 GiB or more, an insertion that
    // would move a mark (or the edit's end) past 0x7FFFFFFF, or a removal whose range ends
    // past it.
    [[nodiscard]] bool ShiftMarks(uint32_t position, int32_t delta);

    // The mark's flags (0 for an id out of range); whether any bit of `mask` is set.
    uint32_t GetMarkFlags(int32_t id) const;
    bool TestMarkFlags(int32_t id, uint32_t mask) const;

    // --- state, for the blocks, the diagnostics log and tests
    const std::u16string& Name() const noexcept { return m_name; }
    CMarkManagerLog* Log() const noexcept { return m_log; }
    int32_t ManagerNumber() const noexcept { return m_number; }
    uint32_t LiveMarkCount() const noexcept { return m_liveCount; }
    uint32_t HighWaterId() const noexcept { return m_highWater; }
    uint32_t TableCapacity() const noexcept { return m_table.Capacity(); }
    // Table entry by untagged id (below TableCapacity(); an id never reached reads as an
    // empty entry).
    const SMarkEntry& TableEntry(uint32_t id) const noexcept {
        static const SMarkEntry empty;
        return id < m_table.Allocated() ? m_table[id] : empty;
    }
    size_t BlockCount() const noexcept { return m_blocks.size(); }
    const CMarkBase& Block(size_t index) const noexcept { return *m_blocks[index]; }
    const CMarkIdPool& IdPool() const noexcept { return m_pool; }

    // The block whose base equals `position`, else the last block whose base lies below it,
    // else the first block; null only when there are no blocks.
    CMarkBase* FindBlock(uint32_t position) const noexcept;
    // FindBlock, then: with preferPrevious, step back while the previous block's last entry
    // lies exactly at `position`; with preferNext, step forward while the next block's first
    // entry does. With `split`, a full block is split first and the block chosen again.
    // Writes position minus the block's base to `offset`.
    CMarkBase* GetBlockFor(uint32_t position, uint32_t* offset, bool split, bool preferPrevious, bool preferNext);

private:
    friend class CMarkBase;
    friend class CMarkTestAccess;  // tests: break a block on purpose to see the checks fire

    bool TagsIds() const noexcept;
    // Strips the tag from a caller's id when ids are tagged.
    int32_t UntagId(int32_t id) const noexcept;
    uint32_t FlagsOf(int32_t id, uint32_t foreignCode) const;

    // Block array upkeep: insert a new block at `index`, remove (and free) the one there.
    CMarkBase* InsertBlock(uint32_t index, uint32_t base);
    void RemoveBlock(uint32_t index) noexcept;
    // A mark loses its position (entry removed from its block by the caller).
    void LoseMark(int32_t id) noexcept;

    std::u16string m_name;
    CMarkManagerLog* m_log;
    int32_t m_number = -1;
    uint32_t m_liveCount = 0;
    uint32_t m_highWater = 1;
    CMarkTable m_table;
    CMarkIdPool m_pool;
    std::vector<std::unique_ptr<CMarkBase>> m_blocks;  // in position order
};
