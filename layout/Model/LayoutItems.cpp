// The layout records' own operations: marks of areas, releasing lines and areas.
#include "layout/Model/LayoutItems.h"

#include <algorithm>

#include "XMLlib/Source/XMLSource.h"
#include "XMLlib/Tree/TreeLocation.h"
#include "layout/Model/LayoutPools.h"

// ---- COPLine ----

void COPLine::ReleaseSegments() noexcept {
    // Segments are handed back to the current allocator, when there is one, before the list is
    // emptied.
    COPAllocatorTempl* pools = COPAllocatorTempl::Current();
    for (COPSegment* segment : m_segments)
        if (pools) pools->ReleaseSegment(segment);
    m_segments.Clear();
}

// ---- COPArea ----

bool COPArea::MarksLive() const noexcept {
    // Marks are used only for a source that tracks changes and has a mark manager; otherwise
    // positions are stored as plain numbers.
    return m_source && m_source->IsTracking() && m_source->GetMarkManager() != nullptr;
}

bool COPArea::SetStart(CXMLSource* source, uint32_t position) {
    // Earlier marks go first, so restarting an area never leaves its old start or end mark in the
    // manager.
    DeleteMarks();
    m_source = source;
    if (!source) return false;
    // The mode is fixed here for the whole area: SetEnd, ResolveMark and DeleteMarks all follow
    // m_live.
    m_live = MarksLive();
    if (m_live) {
        CMarkManager* marks = source->GetMarkManager();
        const int32_t id = marks->CreateMark(position, kAreaMarkFlags);
        if (id < 0) return false;
        m_marks = marks;
        // In live mode m_startMark holds a mark id; otherwise the same field holds the raw
        // position.
        m_startMark = id;
    } else {
        // Positions beyond 2 GiB cannot be marks either; keep them out of the raw store too.
        if (position > static_cast<uint32_t>(INT32_MAX)) return false;
        m_startMark = static_cast<int32_t>(position);
    }
    m_hasStart = true;
    return true;
}

bool COPArea::SetEnd(uint32_t position) {
    if (!m_source || !m_hasStart) return false;
    if (m_live) {
        CMarkManager* marks = m_source->GetMarkManager();
        // Ends go only to the manager that holds the start; a replaced manager fails the call.
        if (!marks || marks != m_marks) return false;
        const int32_t id = marks->CreateMark(position, kAreaMarkFlags);
        if (id < 0) return false;
        // The new mark is made before the old end is deleted, so a failed creation leaves the
        // previous end in place.
        if (m_hasEnd) marks->DeleteMark(m_endMark);
        m_endMark = id;
    } else {
        if (position > static_cast<uint32_t>(INT32_MAX)) return false;
        m_endMark = static_cast<int32_t>(position);
    }
    m_hasEnd = true;
    return true;
}

bool COPArea::ResolveMark(int32_t value, uint32_t* position) const {
    if (!position) return false;
    if (!m_live) {
        *position = static_cast<uint32_t>(value);
        return true;
    }
    // The mark manager may have been replaced (a reload of the source): then the ids mean
    // nothing, and the position counts as unresolvable.
    if (!m_source) return false;
    const CMarkManager* marks = m_source->GetMarkManager();
    if (!marks || marks != m_marks) return false;
    uint32_t at = 0;
    if (!marks->GetMarkAddress(value, &at)) return false;
    *position = at;
    return true;
}

bool COPArea::GetStartPosition(uint32_t* position) const {
    if (!m_hasStart) return false;
    return ResolveMark(m_startMark, position);
}

bool COPArea::GetEndPosition(uint32_t* position) const {
    if (m_hasEnd) return ResolveMark(m_endMark, position);
    // An area with only a start ends where it starts.
    return GetStartPosition(position);
}

bool COPArea::LocateEnd(CODFTreeLocation& cursor) const {
    uint32_t position = 0;
    if (!GetEndPosition(&position)) return false;
    return cursor.MoveToPosition(position);
}

void COPArea::DeleteMarks() noexcept {
    if (m_live && m_source) {
        CMarkManager* marks = m_source->GetMarkManager();
        // Ids of a replaced manager are only forgotten, since they do not belong to the current
        // one.
        if (marks && marks == m_marks) {
            if (m_hasStart) marks->DeleteMark(m_startMark);
            if (m_hasEnd) marks->DeleteMark(m_endMark);
        }
    }
    m_hasStart = m_hasEnd = false;
    m_startMark = m_endMark = 0;
    m_live = false;
    m_marks = nullptr;
}

void COPArea::ReleaseLines() noexcept {
    COPAllocatorTempl* pools = COPAllocatorTempl::Current();
    for (COPLine* line : m_lines)
        if (pools) pools->ReleaseLine(line);
    m_lines.Clear();
    // Releasing lines also drops the marks and the source, so the area needs SetStart again before
    // it has positions.
    DeleteMarks();
    m_source = nullptr;
}

void COPArea::FreeArrays() noexcept {
    m_lines.FreeStorage();
    m_text.FreeStorage();
    m_advances.FreeStorage();
}

void COPArea::Destroy() noexcept {
    // Lines go back to the pools before the arrays that listed them are freed.
    ReleaseLines();
    FreeArrays();
}

// ---- COPPage ----

int32_t COPPage::AddArea(COPArea** out) {
    if (out) *out = nullptr;
    COPAllocatorTempl* pools = COPAllocatorTempl::Current();
    if (!pools) return -1;
    // A full list grows by its own count or kAreaGrowth, whichever is larger, so its capacity at
    // least doubles.
    if (m_areas.GetCount() == m_areas.GetCapacity() &&
        !m_areas.Reserve(m_areas.GetCount() + std::max(kAreaGrowth, m_areas.GetCount())))
        return -1;
    COPArea* area = pools->GetArea();
    if (!m_areas.Add(area)) {
        // The area goes back to the pool when it cannot be listed, and the caller gets -1 with out
        // left null.
        pools->ReleaseArea(area);
        return -1;
    }
    if (out) *out = area;
    return m_areas.GetCount() - 1;
}

void COPPage::ReleaseAreas() noexcept {
    COPAllocatorTempl* pools = COPAllocatorTempl::Current();
    for (COPArea* area : m_areas)
        if (pools) pools->ReleaseArea(area);
    m_areas.Clear();
    // -1 means no first or last area, and GetArea returns null for it.
    m_firstArea = m_lastArea = -1;
    m_hasLines = false;
}

void COPPage::ReleaseLines() noexcept {
    COPAllocatorTempl* pools = COPAllocatorTempl::Current();
    // Areas stay on the page with their marks; only their lines are released.
    for (COPArea* area : m_areas) {
        for (COPLine* line : area->m_lines)
            if (pools) pools->ReleaseLine(line);
        area->m_lines.Clear();
    }
    m_hasLines = false;
}

COPArea* COPPage::GetArea(int32_t index) const noexcept {
    if (index < 0 || index >= m_areas.GetCount()) return nullptr;
    return m_areas[index];
}

bool COPPage::GetStartPosition(uint32_t* position) const {
    const COPArea* area = GetArea(m_firstArea);
    return area && area->GetStartPosition(position);
}

bool COPPage::GetEndPosition(uint32_t* position) const {
    // With no last area set, the page ends where its first area ends.
    const COPArea* area = GetArea(m_lastArea >= 0 ? m_lastArea : m_firstArea);
    return area && area->GetEndPosition(position);
}

void COPPage::SetMasterPage(const char16_t* name, int32_t length) noexcept {
    int32_t n = 0;
    if (name)
        for (; n < length && n < kMasterPageChars - 1 && name[n]; ++n) m_masterPage[n] = name[n];
    m_masterPage[n] = 0;
}
