// The free-id pool of the mark manager; see MarkIdPool.h.
#include "VLLib/Source/MarkManager/MarkIdPool.h"

#include <algorithm>
#include <bit>

int32_t CMarkIdPool::Take() {
    if (m_freeCount == 0) {
        m_scanStart = m_summary.size();
        return -1;
    }
    size_t s = m_scanStart;
    while (m_summary[s] == 0) ++s;  // a free id exists, so a set summary bit lies ahead
    m_scanStart = s;
    const size_t w = s * 64 + static_cast<size_t>(std::countr_zero(m_summary[s]));
    const unsigned bit = static_cast<unsigned>(std::countr_zero(m_words[w]));
    m_words[w] &= ~(uint64_t{1} << bit);
    if (m_words[w] == 0) m_summary[s] &= ~(uint64_t{1} << (w % 64));
    --m_freeCount;
    return static_cast<int32_t>(w * 64 + bit);
}

void CMarkIdPool::Reserve(uint32_t id) {
    const size_t w = id / 64;
    if (w < m_words.size()) return;
    // Grow by whole summary words, at least doubling, so that growth is amortised O(1). The
    // summary is grown first: a failure leaves the words as they were.
    const size_t s = w / 64;
    const size_t words = std::max<size_t>((s + 1) * 64, m_words.size() * 2);
    m_summary.resize(words / 64, 0);
    m_words.resize(words, 0);
}

void CMarkIdPool::Release(uint32_t id) {
    const size_t w = id / 64;
    const size_t s = w / 64;
    Reserve(id);  // nothing to do for an id reserved when it was made
    const uint64_t mask = uint64_t{1} << (id % 64);
    if (m_words[w] & mask) return;
    m_words[w] |= mask;
    m_summary[s] |= uint64_t{1} << (w % 64);
    ++m_freeCount;
    if (s < m_scanStart) m_scanStart = s;
}

bool CMarkIdPool::IsFree(uint32_t id) const noexcept {
    const size_t w = id / 64;
    return w < m_words.size() && (m_words[w] >> (id % 64)) & 1;
}
