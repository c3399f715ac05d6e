// The process-wide pools of the layout records (pages, areas, lines, segments).
//
// Documents are re-paginated after every realtime pass, so the records are recycled
// instead of allocated: each kind has a pool (COPMemPoolBinder over a CVLBlockAlloc of
// the record's size), created on the first request for that kind. Released records go
// onto the pool's free ring and are taken again oldest first, constructed afresh.
//
// The pools are shared by every paginator of the process through one holder,
// COPAllocatorTempl, whose reference count the paginators keep: the first paginator
// creates the holder (with no pools yet), each holds one reference, and the last one to go
// destroys the pools and the holder. Between two documents nothing is kept.
//
// Ownership: a record taken from a pool belongs to whoever holds its pointer (a page
// belongs to its paginator, an area to its page, a line to its area, a segment to its
// line) until it is released back.
//
// Threads: every paginator runs on the user-interface thread; the pools take no locks.
// The holder's reference count is atomic only so that it is never torn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "VLLib/Source/Pools/BlockAlloc.h"
#include "layout/Model/LayoutItems.h"

// A pool of one kind, destroyed through its base.
class COPGenericPool {
public:
    virtual ~COPGenericPool() = default;
    // Blocks handed out and not yet given back (tests and diagnostics).
    virtual int64_t GetLiveCount() const noexcept = 0;
    virtual size_t GetChunkCount() const noexcept = 0;
};

template <typename T>
class COPMemPoolBinder final : public COPGenericPool {
public:
    // First chunk 128 items, each next chunk twice as large; free ring of 255 at first.
    COPMemPoolBinder() : m_alloc(sizeof(T), 128) {}
    // Frees every chunk. Items still handed out become invalid: the holder goes only
    // after every paginator has released its pages.
    ~COPMemPoolBinder() override { m_alloc.ReleaseChunks(); }

    // A new record (the oldest freed block, else a never-used one), constructed.
    T* Take() {
        void* block = m_alloc.Alloc();
        ++m_live;
        return new (block) T();
    }
    // Destroys the record (its arrays' storage goes back) and frees its block.
    void Give(T* item) noexcept {
        if (!item) return;
        item->~T();
        m_alloc.Free(item);
        --m_live;
    }

    int64_t GetLiveCount() const noexcept override { return m_live; }
    size_t GetChunkCount() const noexcept override { return m_alloc.GetChunkCount(); }

private:
    CVLBlockAlloc<T> m_alloc;
    int64_t m_live = 0;
};

class COPAllocatorTempl {
public:
    enum EPoolSlot : int {
        kSlotPage = 0,
        kSlotArea = 1,
        kSlotLine = 2,
        kSlotSegment = 3,
        kSlotCount = 4
    };

    // Takes a reference on the shared holder, creating it when there is none.
    static COPAllocatorTempl* Acquire();
    // Drops a reference; the last one destroys the pools and the holder.
    static void Release() noexcept;
    // The holder while any paginator holds it, else null.
    static COPAllocatorTempl* Current() noexcept;
    static int32_t GetReferenceCount() noexcept;

    // Records, constructed (see LayoutItems.h for their fresh values). A pool that cannot
    // grow raises the support library's out-of-memory exception.
    COPPage* GetPage();
    COPArea* GetArea();
    COPLine* GetLine();
    COPSegment* GetSegment();

    // The page's areas are released first, then the page goes back.
    void ReleasePage(COPPage* page) noexcept;
    // The area's lines and marks are released first, then the area goes back.
    void ReleaseArea(COPArea* area) noexcept;
    // The line's segments go back first.
    void ReleaseLine(COPLine* line) noexcept;
    void ReleaseSegment(COPSegment* segment) noexcept;

    // The pool of a slot, or null before its first request (tests).
    const COPGenericPool* GetPool(EPoolSlot slot) const noexcept { return m_pools[slot].get(); }

private:
    COPAllocatorTempl() = default;
    template <typename T>
    COPMemPoolBinder<T>& Pool(EPoolSlot slot);

    std::unique_ptr<COPGenericPool> m_pools[kSlotCount];
};
