// The segment table of an insert file: which records are in use, the order of their
// segments in the file (the chain), each segment's length, and whether its bytes still lie
// in the target file.
//
// A record's index is fixed for its segment's life: the segment's bytes lie at
// index × 65,536 of the target file or of the working file. Free records are reused,
// lowest index first, before the table grows.
//
// The chain is kept as an array of record indices in file order, and a Fenwick tree over
// the lengths in that order answers "where does segment s start" and "which segment holds
// position p" in O(log n). An edit changes one length (the starts of every segment behind
// it follow by themselves), so its cost does not grow with the file. Linking or unlinking a
// segment (a split or a merge, far rarer than edits) moves the array and marks the tree for
// a rebuild, which the next question pays for once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CInsertSegmentTable {
public:
    static constexpr int32_t kNone = -1;

    // Records in the table, used and free.
    int32_t RecordCount() const noexcept { return static_cast<int32_t>(m_records.size()); }
    // Segments on the chain.
    int32_t SegmentCount() const noexcept { return static_cast<int32_t>(m_chain.size()); }
    bool IsUsed(int32_t rec) const noexcept { return m_records[rec].chainPos >= 0; }

    bool InTarget(int32_t rec) const noexcept { return m_records[rec].inTarget; }
    void SetInTarget(int32_t rec, bool inTarget) noexcept { m_records[rec].inTarget = inTarget; }

    uint32_t Length(int32_t rec) const noexcept { return m_records[rec].length; }
    // The sum of all lengths: the logical length of the file.
    uint32_t TotalLength() const noexcept { return static_cast<uint32_t>(m_total); }
    // The logical offset of the segment's first byte.
    uint32_t Start(int32_t rec) const;

    int32_t Head() const noexcept { return m_chain.empty() ? kNone : m_chain.front(); }
    int32_t Next(int32_t rec) const noexcept;
    int32_t Prev(int32_t rec) const noexcept;
    // The record at chain position k (0-based) and a record's chain position.
    int32_t ChainAt(int32_t k) const noexcept { return m_chain[k]; }
    int32_t ChainPos(int32_t rec) const noexcept { return m_records[rec].chainPos; }

    // The segment that holds `pos`: the last one on the chain whose start is at most pos,
    // so a position equal to a segment's start belongs to it (empty segments are passed
    // over) and the position equal to the length belongs to the last one. kNone when the
    // chain is empty or pos is beyond the length.
    int32_t FindSegment(uint32_t pos) const;

    // Grows or shrinks one segment's length (and so the file's); the caller keeps the result
    // within 0 … 65,536 and the file below 4 GiB.
    void AddLength(int32_t rec, int64_t delta) noexcept;

    // Sets the record count. New records are free; removed records must be free. Throws
    // std::bad_alloc and then leaves the table as it was.
    void Resize(int32_t count);
    // The lowest free record, kNone when every record is used.
    int32_t FirstFree() const noexcept;
    // Puts free record `rec` (length 0) on the chain right after `after`, or at the head
    // for kNone. Throws std::bad_alloc and then leaves the table as it was.
    void LinkAfter(int32_t rec, int32_t after);
    // Takes `rec` (whose length must be 0) off the chain and frees it.
    void Unlink(int32_t rec) noexcept;
    // Fills a fresh table with `count` records on a chain in index order, each of up to
    // 65,536 bytes of `length`, all in the target file (or none when `inTarget` is false).
    void InitContiguous(int32_t count, uint32_t length, bool inTarget);
    // Empties the table.
    void Clear() noexcept;

    // A description of the first broken invariant, or empty when the table is sound
    // (diagnostics and tests).
    std::string Check() const;

private:
    // One segment record.
    struct SInsertSegment {
        uint32_t length = 0;
        int32_t chainPos = -1;  // -1: free
        bool inTarget = false;
    };

    void Rebuild() const;
    void Renumber(size_t from) noexcept;

    std::vector<SInsertSegment> m_records;
    std::vector<int32_t> m_chain;
    // Fenwick tree over m_chain's lengths, 1-based; rebuilt lazily after a link or unlink.
    mutable std::vector<uint64_t> m_tree;
    mutable bool m_stale = false;
    uint64_t m_total = 0;
    // No free record lies below this index.
    int32_t m_freeHint = 0;
};
