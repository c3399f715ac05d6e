// CDoubleChecksumTable: filling the signature table and looking blocks up in it.
#include "transport/rsync/double_checksum_table.h"

#include <algorithm>

void CDoubleChecksumTable::Clear() {
    m_buckets.reset();
    m_indexBuilt = false;
    m_entries.clear();
    m_entries.shrink_to_fit();
    m_blockSize = 0;
    m_blockCount = 0;
    m_lastBlockLength = 0;
    m_complete = false;
    m_hasGeometry = false;
}

void CDoubleChecksumTable::SetGeometry(uint32_t blockSize, uint32_t totalLength) {
    m_blockSize = blockSize;
    m_hasGeometry = true;
    // The count is (totalLength - 1) / blockSize + 1 in unsigned arithmetic: a total length
    // of 0 with a block size claims 0xFFFFFFFF / blockSize + 1 blocks, so such a signature
    // is never complete and gets no delta reply. An empty image is signed with block size
    // 0 (no blocks, complete), as BuildSignature does.
    if (blockSize == 0) {
        m_blockCount = 0;
        m_lastBlockLength = 0;
        return;
    }
    m_blockCount = (totalLength - 1) / blockSize + 1;
    const uint32_t rest = totalLength % blockSize;
    m_lastBlockLength = rest != 0 ? rest : blockSize;
}

void CDoubleChecksumTable::AddEntries(const uint32_t* pairs, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) AddEntry(pairs[2 * i], pairs[2 * i + 1]);
}

void CDoubleChecksumTable::AddEntry(uint32_t weak, uint32_t strong) {
    m_entries.push_back({weak, strong, -1});
    // A new entry is not in the chains yet: rebuild them on the next lookup.
    m_indexBuilt = false;
}

bool CDoubleChecksumTable::IsComplete() {
    if (!m_hasGeometry || m_entries.size() != m_blockCount) return false;
    m_complete = true;
    return true;
}

SDoubleChecksumEntry* CDoubleChecksumTable::ResizeEntries(uint32_t count) {
    m_entries.assign(count, SDoubleChecksumEntry{0, 0, -1});
    m_indexBuilt = false;
    return m_entries.data();
}

void CDoubleChecksumTable::BuildIndex() {
    if (!m_buckets) m_buckets = std::make_unique<int32_t[]>(kBucketCount);
    std::fill_n(m_buckets.get(), kBucketCount, -1);
    // Chain the entries that are really there, not the block count: a table read from a
    // short stream may claim more blocks than it holds. (For a complete table the two are
    // the same.) Inserting in block order leaves each chain highest block first.
    const uint32_t count = EntryCount();
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t key = BucketOf(m_entries[i].weak);
        m_entries[i].next = m_buckets[key];
        m_buckets[key] = int32_t(i);
    }
    m_indexBuilt = true;
}

int32_t CDoubleChecksumTable::FindWeak(uint32_t weak, int32_t hint) {
    if (m_entries.empty()) return -1;
    if (!m_indexBuilt) BuildIndex();
    if (hint != -1 && hint >= 0 && uint32_t(hint) < m_entries.size() && m_entries[uint32_t(hint)].weak == weak)
        return hint;
    for (int32_t i = m_buckets[BucketOf(weak)]; i != -1; i = m_entries[uint32_t(i)].next) {
        if (m_entries[uint32_t(i)].weak == weak) return i;
    }
    return -1;
}

int32_t CDoubleChecksumTable::Find(uint32_t weak, uint32_t strong) {
    if (m_entries.empty()) return -1;
    if (!m_indexBuilt) BuildIndex();
    for (int32_t i = m_buckets[BucketOf(weak)]; i != -1; i = m_entries[uint32_t(i)].next) {
        const SDoubleChecksumEntry& e = m_entries[uint32_t(i)];
        if (e.weak == weak && e.strong == strong) return i;
    }
    return -1;
}
