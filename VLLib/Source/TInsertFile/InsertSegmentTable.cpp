// The insert file's segment table: the chain as an ordered array with a Fenwick tree of
// lengths; see InsertSegmentTable.h.
#include "VLLib/Source/TInsertFile/InsertSegmentTable.h"

#include <cassert>

namespace {
// Upper bound on one segment's length. AddLength and InitContiguous assert against it, and Check
// reports a record that exceeds it.
constexpr uint32_t kSegmentSize = 65536;
}

// Sums the lengths of the segments before rec on the chain, as a Fenwick prefix query over the
// first chainPos entries; `i &= i - 1` drops the lowest set bit on each step. Example: chainPos 6
// (binary 110) adds m_tree[6], which covers chain entries 4..5, then m_tree[4], which covers 0..3.
// The tree is rebuilt first if a link or unlink left it stale.
uint32_t CInsertSegmentTable::Start(int32_t rec) const {
    if (m_stale) Rebuild();
    uint64_t sum = 0;
    for (size_t i = static_cast<size_t>(m_records[rec].chainPos); i > 0; i &= i - 1) sum += m_tree[i];
    return static_cast<uint32_t>(sum);
}

// rec must be on the chain; the record after the last one is kNone.
int32_t CInsertSegmentTable::Next(int32_t rec) const noexcept {
    const size_t k = static_cast<size_t>(m_records[rec].chainPos) + 1;
    return k < m_chain.size() ? m_chain[k] : kNone;
}

int32_t CInsertSegmentTable::Prev(int32_t rec) const noexcept {
    const int32_t k = m_records[rec].chainPos;
    return k > 0 ? m_chain[k - 1] : kNone;
}

// pos equal to m_total is accepted and maps to the last segment; only pos beyond it gives kNone.
int32_t CInsertSegmentTable::FindSegment(uint32_t pos) const {
    const size_t n = m_chain.size();
    if (n == 0 || pos > m_total) return kNone;
    if (m_stale) Rebuild();
    // The largest m with (sum of the first m lengths) <= pos; lengths are never negative,
    // so the sums grow along the chain and the tree can be descended.
    size_t m = 0;
    uint64_t acc = 0;
    // step starts at the largest power of two not above n, so the descent visits each tree level
    // once; for n = 5 it tries 4, 2, 1.
    size_t step = 1;
    while (step * 2 <= n) step *= 2;
    for (; step > 0; step /= 2) {
        // Example: lengths 3, 0, 5 and pos 3. Step 2 gives m_tree[2] = 3 <= 3, so m = 2 and acc =
        // 3. Step 1 gives 3 + 5 > 3, so m stays 2. The result is the 5-byte segment starting at 3;
        // the empty one is passed over.
        if (m + step <= n && acc + m_tree[m + step] <= pos) {
            m += step;
            acc += m_tree[m];
        }
    }
    // The segment at chain index m starts at that sum (<= pos) and the one after it beyond
    // pos, so it is the last segment starting at or before pos; m == n only for pos at the
    // very end, which belongs to the last segment.
    return m_chain[m < n ? m : n - 1];
}

// m_total always changes. The tree is only patched when fresh, because Rebuild recomputes it from
// the lengths anyway. The loop adds delta to node chainPos+1 and each node covering it, stepping
// by the lowest set bit (`i & (~i + 1)`).
void CInsertSegmentTable::AddLength(int32_t rec, int64_t delta) noexcept {
    SInsertSegment& r = m_records[rec];
    assert(r.chainPos >= 0);
    assert(static_cast<int64_t>(r.length) + delta >= 0 && static_cast<int64_t>(r.length) + delta <= kSegmentSize);
    r.length = static_cast<uint32_t>(static_cast<int64_t>(r.length) + delta);
    m_total = static_cast<uint64_t>(static_cast<int64_t>(m_total) + delta);
    if (m_stale) return;
    for (size_t i = static_cast<size_t>(r.chainPos) + 1; i < m_tree.size(); i += i & (~i + 1))
        m_tree[i] = static_cast<uint64_t>(static_cast<int64_t>(m_tree[i]) + delta);
}

// When shrinking, only free trailing records may go (asserted). Clamping the hint keeps
// FirstFree's scan inside the table.
void CInsertSegmentTable::Resize(int32_t count) {
    assert(count >= 0);
    for (int32_t i = count; i < RecordCount(); ++i) assert(!IsUsed(i));
    m_records.resize(static_cast<size_t>(count));
    if (m_freeHint > count) m_freeHint = count;
}

// Linear scan from the hint; records below it are known to be used.
int32_t CInsertSegmentTable::FirstFree() const noexcept {
    for (int32_t i = m_freeHint; i < RecordCount(); ++i)
        if (m_records[i].chainPos < 0) return i;
    return kNone;
}

// Every record from the insertion point on shifts one chain position, so Renumber rewrites their
// chainPos. The tree is marked stale rather than patched. The hint moves past rec, since rec is no
// longer free.
void CInsertSegmentTable::LinkAfter(int32_t rec, int32_t after) {
    assert(m_records[rec].chainPos < 0 && m_records[rec].length == 0);
    const size_t at = after == kNone ? 0 : static_cast<size_t>(m_records[after].chainPos) + 1;
    m_chain.insert(m_chain.begin() + static_cast<std::ptrdiff_t>(at), rec);  // may throw; nothing changed then
    Renumber(at);
    m_stale = true;
    if (rec == m_freeHint) ++m_freeHint;
}

// A length of 0 means m_total needs no change. The record is reset to the blank state Check
// expects of free records, and the hint may drop to it.
void CInsertSegmentTable::Unlink(int32_t rec) noexcept {
    SInsertSegment& r = m_records[rec];
    assert(r.chainPos >= 0 && r.length == 0);
    const size_t at = static_cast<size_t>(r.chainPos);
    m_chain.erase(m_chain.begin() + static_cast<std::ptrdiff_t>(at));
    Renumber(at);
    r = SInsertSegment{};
    m_stale = true;
    if (rec < m_freeHint) m_freeHint = rec;
}

// Builds into local vectors and swaps them in, so a bad_alloc leaves the table untouched. Example:
// count 3, length 150000 gives 65536, 65536, 18928. Spare records get length 0 but are still
// chained.
void CInsertSegmentTable::InitContiguous(int32_t count, uint32_t length, bool inTarget) {
    assert(count >= 1 && static_cast<uint64_t>(count) * kSegmentSize >= length);
    std::vector<SInsertSegment> records(static_cast<size_t>(count));
    std::vector<int32_t> chain(static_cast<size_t>(count));
    uint64_t left = length;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t len = static_cast<uint32_t>(left < kSegmentSize ? left : kSegmentSize);
        records[i] = SInsertSegment{len, i, inTarget};
        chain[i] = i;
        left -= len;
    }
    m_records.swap(records);
    m_chain.swap(chain);
    m_total = length;
    m_freeHint = count;
    m_stale = true;
}

void CInsertSegmentTable::Clear() noexcept {
    m_records = {};
    m_chain = {};
    m_tree = {};
    m_stale = false;
    m_total = 0;
    m_freeHint = 0;
}

void CInsertSegmentTable::Renumber(size_t from) noexcept {
    for (size_t k = from; k < m_chain.size(); ++k) m_records[m_chain[k]].chainPos = static_cast<int32_t>(k);
}

// Each node takes its own length, then adds its finished sum to its parent i + lowbit(i). Because
// a parent always lies after its children, each node is complete when reached. This is O(n) and
// callable from const queries through the mutable members.
void CInsertSegmentTable::Rebuild() const {
    // O(n) construction: each node adds itself to its parent.
    m_tree.assign(m_chain.size() + 1, 0);
    for (size_t i = 1; i < m_tree.size(); ++i) {
        m_tree[i] += m_records[m_chain[i - 1]].length;
        const size_t parent = i + (i & (~i + 1));
        if (parent < m_tree.size()) m_tree[parent] += m_tree[i];
    }
    m_stale = false;
}

// Returns the first failing invariant. The Start checks run last and may trigger a Rebuild.
std::string CInsertSegmentTable::Check() const {
    uint64_t sum = 0;
    size_t used = 0;
    for (int32_t i = 0; i < RecordCount(); ++i) {
        const SInsertSegment& r = m_records[i];
        if (r.chainPos < 0) {
            if (r.length != 0 || r.inTarget) return "free record " + std::to_string(i) + " is not blank";
            if (i < m_freeHint) return "free record " + std::to_string(i) + " lies below the free hint";
            continue;
        }
        ++used;
        if (static_cast<size_t>(r.chainPos) >= m_chain.size() || m_chain[r.chainPos] != i)
            return "record " + std::to_string(i) + " has a wrong chain position";
        if (r.length > kSegmentSize) return "record " + std::to_string(i) + " is longer than 65,536 bytes";
        sum += r.length;
    }
    if (used != m_chain.size()) return "the chain and the used records differ";
    if (sum != m_total) return "the lengths do not add up to the total";
    if (m_total >= 0x100000000ull) return "the file reached 4 GiB";
    if (m_chain.size() > 1)
        for (int32_t rec : m_chain)
            if (m_records[rec].length == 0) return "a file that is not empty has an empty segment";
    uint64_t start = 0;
    for (int32_t rec : m_chain) {
        if (Start(rec) != start) return "record " + std::to_string(rec) + " has a wrong start";
        start += m_records[rec].length;
    }
    return {};
}
