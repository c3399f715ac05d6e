// CPendingPages: the paginator's queue of pages to lay out again.
//
// Two parallel arrays: page indexes in strictly descending order (no index twice), and
// one flag per entry meaning "this page and every page after it". The lowest queued page
// is therefore always the last entry. A page is current when no entry names it and no
// flagged entry below it covers it.
//
//     Add (5, false), Add (5, true)           {5, following}
//     Add (7, false), Add (5, false),
//       Add (5, true)                         {7}, {5, following}
//     Complete (4) on {5}, {4, following}     {5, following}   (the flag moves on by one
//                                                               and merges with page 5)
//
// Indexes are unsigned; the paginator never passes a negative one.
#pragma once

#include <cstdint>

#include "VLLib/Source/Containers/PoolArray.h"

class CPendingPages {
public:
    // Both arrays grow in steps of this many entries.
    static constexpr int32_t kGrowth = 128;

    CPendingPages() = default;
    ~CPendingPages() { Free(); }
    CPendingPages(const CPendingPages&) = delete;
    CPendingPages& operator=(const CPendingPages&) = delete;

    // Queues a page (with the following pages when `following`). False only when the
    // arrays cannot grow (nothing changed then).
    bool Add(uint32_t page, bool following);
    // A queued page has been laid out: an unflagged entry goes, a flagged one moves on to
    // page + 1 (merging with a queued page + 1). -1 (0xFFFFFFFF) empties the queue and
    // frees its storage. A page not queued changes nothing.
    void Complete(uint32_t page);
    // The lowest queued page, or -1 when the queue is empty.
    int64_t Lowest() const noexcept;
    bool HasPending() const noexcept { return m_pages.GetCount() > 0; }
    // False when the page is queued or covered by a flagged entry below it.
    bool IsPageCurrent(uint32_t page) const noexcept;

    // The entries, highest page first (tests and diagnostics).
    int32_t GetCount() const noexcept { return m_pages.GetCount(); }
    uint32_t GetPage(int32_t i) const noexcept { return m_pages[i]; }
    bool GetFollowing(int32_t i) const noexcept { return m_following[i] != 0; }

private:
    bool InsertEntry(int32_t index, uint32_t page, bool following);
    void RemoveEntry(int32_t index) noexcept;
    void Free() noexcept;

    TPoolArray<uint32_t> m_pages;
    TPoolArray<uint8_t> m_following;
};
