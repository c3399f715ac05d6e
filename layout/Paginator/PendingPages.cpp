// The pending-page queue: see PendingPages.h.
#include "layout/Paginator/PendingPages.h"

#include "VLLib/Source/Containers/BinarySearch.h"

// Both arrays get room before either insert, so they stay the same length. If the flag insert
// still fails, the page insert is undone, leaving the entries as they were.
bool CPendingPages::InsertEntry(int32_t index, uint32_t page, bool following) {
    const int32_t count = m_pages.GetCount();
    if (count == m_pages.GetCapacity() && !m_pages.Reserve(count + kGrowth)) return false;
    if (count == m_following.GetCapacity() && !m_following.Reserve(count + kGrowth)) return false;
    if (!m_pages.InsertAt(index, page)) return false;
    if (!m_following.InsertAt(index, following ? 1 : 0)) {
        m_pages.RemoveAt(index);
        return false;
    }
    return true;
}

void CPendingPages::RemoveEntry(int32_t index) noexcept {
    m_pages.RemoveAt(index);
    m_following.RemoveAt(index);
}

void CPendingPages::Free() noexcept {
    m_pages.FreeStorage();
    m_following.FreeStorage();
}

// The pages are in descending order, so a page above the highest one goes to the front. For
// example, Add (9) on {7, 5} inserts at index 0 without searching.
bool CPendingPages::Add(uint32_t page, bool following) {
    const int32_t count = m_pages.GetCount();
    if (count == 0) return InsertEntry(0, page, following);
    if (m_pages[0] == page) {
        // The flag is ORed in, so once an entry is flagged it stays flagged. Add (5, true)
        // followed by Add (5, false) leaves {5, following}.
        m_following[0] |= following ? 1 : 0;
        return true;
    }
    if (page > m_pages[0]) return InsertEntry(0, page, following);
    int32_t index = 0;
    // On a hit, the existing entry only gains the flag. On a miss, InsertEntry uses the index the
    // search left behind.
    if (BinarySearchUIntArray(m_pages.Items(), page, index, true)) {
        m_following[index] |= following ? 1 : 0;
        return true;
    }
    return InsertEntry(index, page, following);
}

void CPendingPages::Complete(uint32_t page) {
    const int32_t count = m_pages.GetCount();
    if (count == 0) return;
    if (page == UINT32_MAX) {
        Free();
        return;
    }
    // The last entry is the lowest page and is the usual one to complete, so it is checked before
    // any search.
    int32_t index = count - 1;
    if (m_pages[index] != page && !BinarySearchUIntArray(m_pages.Items(), page, index, true)) return;
    if (!m_following[index]) {
        RemoveEntry(index);
        return;
    }
    // A page-and-following entry moves on by one page; a queued page + 1 (the entry before
    // it, next higher) merges with it.
    if (index > 0 && m_pages[index - 1] == page + 1) {
        RemoveEntry(index);
        --index;
    }
    // In the header's example, Complete (4) on {5}, {4, following} finds index 1, removes it
    // because page 0 is 5, and rewrites index 0 as {5, following}.
    m_pages[index] = page + 1;
    m_following[index] = 1;
}

// The return type is int64_t, so -1 for an empty queue cannot clash with any uint32_t page.
int64_t CPendingPages::Lowest() const noexcept {
    const int32_t count = m_pages.GetCount();
    return count == 0 ? -1 : static_cast<int64_t>(m_pages[count - 1]);
}

// This is a linear scan over every entry. With {7}, {3, following}, page 5 is not current because
// flagged page 3 is below it. Page 2 is current.
bool CPendingPages::IsPageCurrent(uint32_t page) const noexcept {
    for (int32_t i = 0; i < m_pages.GetCount(); ++i) {
        if (m_pages[i] == page) return false;
        if (m_following[i] && m_pages[i] < page) return false;
    }
    return true;
}
