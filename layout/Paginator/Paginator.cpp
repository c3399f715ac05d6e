// The paginator's life, its pages and its change notices: see Paginator.h.
#include "layout/Paginator/Paginator.h"

#include <algorithm>

#include "XMLlib/Tree/XMLElementBase.h"
#include "layout/Model/LayoutPools.h"

COPPaginator::COPPaginator(IOPTextMeasurer* measurer) : m_pools(COPAllocatorTempl::Acquire()), m_fontCache(measurer) {}

COPPaginator::~COPPaginator() {
    Detach();
    ClearStyleCache();
    m_pages.FreeStorage();
    COPAllocatorTempl::Release();
}

// ---- attachment ----

bool COPPaginator::Attach(CXMLElementBase* root) {
    if (!root || !root->GetDocument()) return false;
    Detach();
    m_root = root;
    m_source = root->GetDocument();
    m_source->AddChangeReceiver(this);
    (void)m_pending.Add(0, true);
    return true;
}

void COPPaginator::Detach() noexcept {
    // Pages first: their areas delete their marks in the source's mark manager, so this
    // must run while the source still lives.
    ReleasePagesFrom(0);
    m_pending.Complete(UINT32_MAX);
    ClearStyleCache();
    if (m_source) m_source->RemoveChangeReceiver(this);
    m_source = nullptr;
    m_root = nullptr;
}

// ---- pages ----

COPPage* COPPaginator::GetPage(int32_t index) const noexcept {
    if (index < 0 || index >= m_pages.GetCount()) return nullptr;
    return m_pages[index];
}

COPPage* COPPaginator::AppendPage() {
    const int32_t count = m_pages.GetCount();
    if (count == m_pages.GetCapacity() && !m_pages.Reserve(count + std::max(kPageGrowth, count))) return nullptr;
    COPPage* page = m_pools->GetPage();
    if (!m_pages.Add(page)) {
        m_pools->ReleasePage(page);
        return nullptr;
    }
    page->m_index = count;
    return page;
}

void COPPaginator::ReleasePagesFrom(int32_t index) noexcept {
    if (index < 0) index = 0;
    const int32_t count = m_pages.GetCount();
    if (index >= count) return;
    for (int32_t i = index; i < count; ++i) m_pools->ReleasePage(m_pages[i]);
    m_pages.RemoveAt(index, count - index);
}

// ---- change notices and the queue ----

bool COPPaginator::InvalidatePage(int32_t page, bool following) {
    if (page < 0) return true;
    (void)m_pending.Add(static_cast<uint32_t>(page), following);
    return true;
}

int32_t COPPaginator::FindPageByPosition(uint32_t position, bool startBelongs) const {
    const int32_t count = m_pages.GetCount();
    if (count == 0) return -1;
    uint32_t first = 0;
    const bool haveFirst = m_pages[0]->GetStartPosition(&first);
    uint32_t last = 0;
    if (m_pages[count - 1]->GetEndPosition(&last) && position >= last) return count - 1;

    int32_t lo = 0;
    int32_t hi = count - 1;
    int32_t found = -1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const COPPage* page = m_pages[mid];
        uint32_t start = 0;
        uint32_t end = 0;
        if (!page->GetStartPosition(&start)) {
            // A page whose start cannot be resolved lies to the left of every position.
            lo = mid + 1;
            continue;
        }
        if (!page->GetEndPosition(&end)) end = start;
        const bool holds = startBelongs ? (start <= position && position < end) : (start < position && position < end);
        if (holds) {
            found = mid;
            break;
        }
        // At or after its end the position lies to the right; before its start (or at the
        // start when the start does not belong to the page) to the left.
        if (position >= end) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    if (found >= 0) return found;
    if (!startBelongs && haveFirst && position >= first) return std::clamp(lo - 1, 0, count - 1);
    return std::clamp(lo, 0, count - 1);
}

void COPPaginator::OnChange(uint32_t position, int32_t delta) {
    const int32_t count = m_pages.GetCount();
    if (count == 0) {
        // Nothing laid out yet: the whole document is to be laid out.
        if (m_root) (void)m_pending.Add(0, true);
        return;
    }
    uint32_t start = 0;
    if (m_pages[0]->m_firstArea < 0 || !m_pages[0]->GetStartPosition(&start)) {
        (void)m_pending.Add(0, true);
        return;
    }
    // The end of a deletion, in positions before the edit (saturating: no wrap at 4 GiB).
    uint32_t end = position;
    if (delta < 0) {
        const uint64_t e = static_cast<uint64_t>(position) + static_cast<uint64_t>(-static_cast<int64_t>(delta));
        end = e > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(e);
    }
    if (position < start) {
        // An edit before the body text (the styles, for one) can change every page.
        ClearStyleCache();
        (void)m_pending.Add(0, true);
        return;
    }
    const int32_t a = FindPageByPosition(position, false);
    const int32_t b = end != position ? FindPageByPosition(end, true) : a;
    if (b > a && b != count - 1) {
        // Pages a+1 .. b lie inside the deleted range: they go, and the pages after them
        // move down.
        for (int32_t i = a + 1; i <= b; ++i) m_pools->ReleasePage(m_pages[i]);
        m_pages.RemoveAt(a + 1, b - a);
        for (int32_t i = a; i < m_pages.GetCount(); ++i) m_pages[i]->m_index = i;
    }
    // The page before the changed one is laid out again as well: text may move back onto it.
    (void)m_pending.Add(static_cast<uint32_t>(std::max(a - 1, 0)), true);
}
