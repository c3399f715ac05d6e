// The delta signature table: per-block (weak, strong) checksum pairs of one copy of the
// transcript image, with a 65536-bucket index on the weak sum.
//
// The weak sum is CRollingSum's value over the block; the strong sum is a CCrc32 register
// started at 0xFFFFFFFF over the block's bytes, without the final complement. Entries are
// held in block order, so an entry's index is its block number. The geometry (block size
// and the copy's total length) gives the block count and the length of the last block;
// the table is complete when it holds exactly one entry per block, and the encoder refuses
// a table that is not.
//
// The index is built lazily on the first lookup after the table was filled: bucket
// (u16)(weak + (weak >> 16)) chains its entries from the highest block number down, so a
// chain walk finds the highest matching block first.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct SDoubleChecksumEntry {
    uint32_t weak;
    uint32_t strong;
    int32_t next;  // next entry in the same bucket chain; -1 ends the chain
};

class CDoubleChecksumTable {
public:
    static constexpr uint32_t kBucketCount = 65536;

    CDoubleChecksumTable() = default;
    virtual ~CDoubleChecksumTable() = default;
    CDoubleChecksumTable(const CDoubleChecksumTable&) = delete;
    CDoubleChecksumTable& operator=(const CDoubleChecksumTable&) = delete;

    // Empties the table: no entries, no index, geometry 0, not complete.
    virtual void Clear();
    // Stores the block size and derives the block count and last block length from the
    // copy's total length. Block size 0 gives no blocks; total length 0 with a block size
    // gives 0xFFFFFFFF / blockSize + 1 of them (the unsigned count), never complete.
    // A table has a geometry only after this call (until Clear).
    virtual void SetGeometry(uint32_t blockSize, uint32_t totalLength);
    // Appends `count` entries from (weak, strong) pairs.
    virtual void AddEntries(const uint32_t* pairs, uint32_t count);
    // Appends one entry (the next block's). Throws std::bad_alloc when memory runs out.
    virtual void AddEntry(uint32_t weak, uint32_t strong);
    // True, and the complete flag set, when the table has a geometry and the entry count
    // equals its block count. (An empty table without a geometry holds no signature at
    // all and is not complete.)
    [[nodiscard]] virtual bool IsComplete();

    // The complete flag as last set by IsComplete (cleared only by Clear).
    [[nodiscard]] bool CompleteFlag() const noexcept { return m_complete; }
    [[nodiscard]] bool HasGeometry() const noexcept { return m_hasGeometry; }
    [[nodiscard]] uint32_t BlockSize() const noexcept { return m_blockSize; }
    [[nodiscard]] uint32_t BlockCount() const noexcept { return m_blockCount; }
    [[nodiscard]] uint32_t LastBlockLength() const noexcept { return m_lastBlockLength; }
    [[nodiscard]] uint32_t EntryCount() const noexcept { return uint32_t(m_entries.size()); }
    [[nodiscard]] const SDoubleChecksumEntry& Entry(uint32_t index) const { return m_entries[index]; }
    // Length in the holder's copy of the block `index` stands for: the block size, the last
    // block its last block length.
    [[nodiscard]] uint32_t BlockLength(uint32_t index) const noexcept {
        return index + 1 == m_blockCount ? m_lastBlockLength : m_blockSize;
    }

    // Sizes the entry array to `count` entries (new ones zero, chains reset) and returns
    // it, for callers that fill the entries in place. Drops the index.
    SDoubleChecksumEntry* ResizeEntries(uint32_t count);

    // Lookups; each builds the index when it is not built yet.
    // The entry `hint` when hint != -1, hint is an entry and its weak sum equals `weak`;
    // otherwise the highest block whose weak sum equals `weak`; -1 when there is none.
    [[nodiscard]] int32_t FindWeak(uint32_t weak, int32_t hint);
    // The highest block whose weak and strong sums both equal; -1 when there is none.
    [[nodiscard]] int32_t Find(uint32_t weak, uint32_t strong);
    // True when entry `index` (which must be an entry) has the strong sum `strong`.
    [[nodiscard]] bool StrongEquals(int32_t index, uint32_t strong) const noexcept {
        return m_entries[uint32_t(index)].strong == strong;
    }

    // The bucket of a weak sum.
    [[nodiscard]] static uint32_t BucketOf(uint32_t weak) noexcept { return uint16_t(weak + (weak >> 16)); }

private:
    void BuildIndex();

    bool m_indexBuilt = false;
    std::unique_ptr<int32_t[]> m_buckets;  // kBucketCount chain heads, while the index is built
    bool m_complete = false;
    bool m_hasGeometry = false;
    uint32_t m_blockSize = 0;
    uint32_t m_blockCount = 0;
    uint32_t m_lastBlockLength = 0;
    std::vector<SDoubleChecksumEntry> m_entries;
};
