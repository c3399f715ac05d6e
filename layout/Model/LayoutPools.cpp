// The shared pools of the layout records: see LayoutPools.h.
#include "layout/Model/LayoutPools.h"

#include <atomic>

namespace {
// The holder and its reference count. Constant-initialised, so no paginator made by a
// static constructor elsewhere can see them before they exist.
constinit COPAllocatorTempl* g_holder = nullptr;
constinit std::atomic<int32_t> g_references{0};
}  // namespace

// Creates the holder on the first call, with no pools yet. Each call adds one reference, so each
// Acquire must be paired with exactly one Release.
COPAllocatorTempl* COPAllocatorTempl::Acquire() {
    if (!g_holder) g_holder = new COPAllocatorTempl();
    g_references.fetch_add(1, std::memory_order_relaxed);
    return g_holder;
}

void COPAllocatorTempl::Release() noexcept {
    // A Release with no reference held does nothing, so the count never goes below zero.
    if (g_references.load(std::memory_order_relaxed) <= 0) return;
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    // The holder goes, and with it every pool it created and all of their chunks.
    if (g_references.fetch_sub(1, std::memory_order_relaxed) == 1) {
        delete g_holder;  // each pool frees its chunks through its virtual destructor
        g_holder = nullptr;
    }
}

COPAllocatorTempl* COPAllocatorTempl::Current() noexcept {
    return g_holder;
}

int32_t COPAllocatorTempl::GetReferenceCount() noexcept {
    return g_references.load(std::memory_order_relaxed);
}

template <typename T>
COPMemPoolBinder<T>& COPAllocatorTempl::Pool(EPoolSlot slot) {
    // A slot's pool is made on the first request for its kind and reused afterwards. The
    // static_cast in this method and in the Release methods holds only while each slot is used
    // with one record type: page, area, line and segment.
    if (!m_pools[slot]) m_pools[slot] = std::make_unique<COPMemPoolBinder<T>>();
    return static_cast<COPMemPoolBinder<T>&>(*m_pools[slot]);
}

COPPage* COPAllocatorTempl::GetPage() {
    return Pool<COPPage>(kSlotPage).Take();
}
COPArea* COPAllocatorTempl::GetArea() {
    return Pool<COPArea>(kSlotArea).Take();
}
COPLine* COPAllocatorTempl::GetLine() {
    return Pool<COPLine>(kSlotLine).Take();
}
COPSegment* COPAllocatorTempl::GetSegment() {
    return Pool<COPSegment>(kSlotSegment).Take();
}

// The areas go back first (each area releases its lines, and each line its segments), so the whole
// tree returns to the pools before the page's own block is destroyed and freed.
void COPAllocatorTempl::ReleasePage(COPPage* page) noexcept {
    if (!page) return;
    page->ReleaseAreas();
    static_cast<COPMemPoolBinder<COPPage>&>(*m_pools[kSlotPage]).Give(page);
}

void COPAllocatorTempl::ReleaseArea(COPArea* area) noexcept {
    if (!area) return;
    area->ReleaseLines();
    static_cast<COPMemPoolBinder<COPArea>&>(*m_pools[kSlotArea]).Give(area);
}

void COPAllocatorTempl::ReleaseLine(COPLine* line) noexcept {
    if (!line) return;
    line->ReleaseSegments();
    static_cast<COPMemPoolBinder<COPLine>&>(*m_pools[kSlotLine]).Give(line);
}

void COPAllocatorTempl::ReleaseSegment(COPSegment* segment) noexcept {
    if (!segment) return;
    static_cast<COPMemPoolBinder<COPSegment>&>(*m_pools[kSlotSegment]).Give(segment);
}
