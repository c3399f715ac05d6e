// Laying out queued pages: PaginatePending walks the pending-page queue lowest first;
// PaginatePage is the frame around one page's setup and layout (PageLayout.cpp).
//
// A laid-out page keeps its areas (marks, rectangles, kinds, texts and advances) but not
// its lines. A page that fails is not stored and stays queued; running out of memory while
// a page is laid out fails that page only.
#include <new>

#include "VLLib/Source/Exceptions/VLException.h"
#include "layout/Model/LayoutPools.h"
#include "layout/Paginator/Paginator.h"

bool COPPaginator::PaginatePending(int32_t limit) {
    // Every successful page completes one queue entry or moves a flagged entry one page on
    // towards the end of the document, which empties the queue; the bound guards the rest.
    for (uint64_t guard = 0; m_pending.HasPending() && guard < (uint64_t{1} << 32); ++guard) {
        const int32_t page = m_pending.Lowest();
        if (page < 0) break;
        if (limit != -1 && page > limit) break;
        if (page > GetPageCount()) {
            // A queued page beyond the end: the document ended before it.
            m_pending.Complete(static_cast<uint32_t>(page));
            continue;
        }
        if (!PaginatePage(page)) return false;
    }
    return true;
}

bool COPPaginator::PaginatePage(int32_t index) {
    const int32_t count = GetPageCount();
    if (index < 0 || index > count || !m_root) return false;
    m_lastMessage.clear();
    COPPage* page = m_pools->GetPage();
    page->m_index = index;
    page->m_number = index == 0 ? 1 : GetPage(index - 1)->m_number + 1;

    COPPageContext context;
    context.pageIndex = index;
    context.page = page;
    context.queued = !m_pending.IsPageCurrent(static_cast<uint32_t>(index));
    bool ok = false;
    try {
        ok = ReadPageStyle(context) && context.ok;
    } catch (const std::bad_alloc&) {
        m_lastMessage = u"Out of memory.";
        ok = false;
    } catch (const CVLMemoryException&) {
        m_lastMessage = u"Out of memory.";
        ok = false;
    }
    m_fontCache.ResetSelection();
    if (!ok) {
        m_pools->ReleasePage(page);
        return false;
    }

    if (index == count) {
        if (m_pages.GetCount() == m_pages.GetCapacity() &&
            !m_pages.Reserve(m_pages.GetCount() + std::max(kPageGrowth, m_pages.GetCount()))) {
            m_pools->ReleasePage(page);
            return false;
        }
        if (!m_pages.Add(page) || m_pages.GetCount() != index + 1) {
            m_pools->ReleasePage(page);
            return false;
        }
    } else {
        m_pools->ReleasePage(m_pages[index]);
        m_pages[index] = page;
    }
    if (m_pageObserver) m_pageObserver(m_pageObserverUser, *page);
    page->ReleaseLines();

    uint32_t start = 0, end = 0;
    const bool haveStart = page->GetStartPosition(&start);
    const bool haveEnd = page->GetEndPosition(&end);
    const bool endOfDocument = context.endOfDocument || !haveStart || !haveEnd || end <= start;
    if (context.queued) m_pending.Complete(endOfDocument ? UINT32_MAX : static_cast<uint32_t>(index));
    if (endOfDocument) ReleasePagesFrom(index + 1);
    return true;
}
