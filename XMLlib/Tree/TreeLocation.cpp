// The tree cursor; see TreeLocation.h.
#include "XMLlib/Tree/TreeLocation.h"

#include "XMLlib/Source/XMLSource.h"
#include "XMLlib/Tree/XMLElementBase.h"

namespace {
SParagraphAccess g_paragraphAccess;
}  // namespace

void SetParagraphAccess(const SParagraphAccess& access) noexcept {
    g_paragraphAccess = access;
}
const SParagraphAccess& GetParagraphAccess() noexcept {
    return g_paragraphAccess;
}

CODFTreeLocation::CODFTreeLocation(CXMLElementBase* element) {
    if (!element) return;
    m_document = element->GetDocument();
    if (IsParagraph(element) && !OpenParagraph(element)) return;
    m_offset = 0;
    SetElement(element);
}

CODFTreeLocation::~CODFTreeLocation() {
    try {
        ReleaseHeld();
    } catch (...) {}
}

bool CODFTreeLocation::IsParagraph(const CXMLElementBase* element) const noexcept {
    const SParagraphAccess& access = g_paragraphAccess;
    return element && access.paragraphClass && element->IsKindOf(access.paragraphClass);
}

void CODFTreeLocation::ReleaseHeld() {
    CXMLElementBase* held = m_heldParagraph;
    m_heldParagraph = nullptr;
    if (held && g_paragraphAccess.release) g_paragraphAccess.release(held);
}

void CODFTreeLocation::ReleaseHeldUnlessAbove(int32_t depth) {
    if (!m_heldParagraph) return;
    for (int32_t i = 0; i < depth && i < kMaxLevels; ++i)
        if (m_element[i] == m_heldParagraph) return;
    ReleaseHeld();
}

uint32_t CODFTreeLocation::ContentSpan(CXMLElementBase* element) {
    if (!element) return 0;
    uint32_t contentEnd = 0;
    element->GetContentRange(&contentEnd);
    return contentEnd - element->GetRange(nullptr);
}

bool CODFTreeLocation::SetElement(CXMLElementBase* element) {
    if (!element) return false;
    m_floor = 0;
    int32_t depth = 0;
    for (CXMLElementBase* p = element->GetParent(); p; p = p->GetParent())
        if (++depth >= kMaxLevels) return false;
    m_depth = depth;
    m_element[depth] = element;
    m_childIndex[depth] = 0;
    for (int32_t i = depth - 1; i >= 0; --i) {
        m_element[i] = m_element[i + 1]->GetParent();
        uint32_t index = 0;
        if (!m_element[i] || !m_element[i]->FindChild(m_element[i + 1], &index)) return false;
        m_childIndex[i] = static_cast<int32_t>(index);
    }
    return true;
}

bool CODFTreeLocation::SetFloorToElement(const CXMLElementBase* element) {
    for (int32_t i = 0; i <= m_depth && i < kMaxLevels; ++i) {
        if (m_element[i] == element) {
            m_floor = i;
            return true;
        }
    }
    return false;
}

bool CODFTreeLocation::Ascend() {
    bool result = false;
    if (m_depth > m_floor) {
        --m_depth;
        m_offset = 0;
        result = true;
    }
    ReleaseHeldUnlessAbove(m_depth);
    return result;
}

bool CODFTreeLocation::Descend(int32_t index) {
    if (m_depth < m_floor || m_depth + 1 >= kMaxLevels || index < 0) return false;
    CXMLElementBase* current = m_element[m_depth];
    if (!current || index >= current->GetChildCount()) return false;
    m_childIndex[m_depth] = index;
    ++m_depth;
    CXMLElementBase* child = current->GetChild(static_cast<uint32_t>(index));
    m_element[m_depth] = child;
    if (!child || !OpenIfParagraph(child)) return false;
    m_childIndex[m_depth] = 0;
    m_offset = 0;
    return true;
}

bool CODFTreeLocation::OpenParagraph(CXMLElementBase* paragraph) {
    if (!paragraph) return false;
    if (paragraph == m_heldParagraph) return true;
    if (m_heldParagraph) {
        for (int32_t i = 0; i < m_depth && i < kMaxLevels; ++i)
            if (m_element[i] == m_heldParagraph) return true;  // inside the held paragraph's content
    }
    ReleaseHeld();
    m_heldParagraph = paragraph;
    return g_paragraphAccess.open ? g_paragraphAccess.open(paragraph) : true;
}

bool CODFTreeLocation::OpenIfParagraph(CXMLElementBase* element) {
    return IsParagraph(element) ? OpenParagraph(element) : true;
}

// 1. No document: false. depth = 0.
// 2. e, k = the deepest element holding the position and its child just before it.
// 3. A paragraph is opened (its children now exist) and the lookup repeated.
// 4. The cursor is set on e, after child k; offset = position - e's start.
// 5. Inside e (offset > 0) the child index moves past every child that ends by the
//    position, so the cursor stands before the first child that ends after it.
bool CODFTreeLocation::MoveToPosition(uint32_t position) {
    if (!m_document) return false;
    m_depth = 0;
    int32_t k = -1;
    CXMLElementBase* e = m_document->FindElementAt(position, &k);
    if (!e) return false;
    if (IsParagraph(e)) {
        if (!OpenParagraph(e)) return false;
        e = m_document->FindElementAt(position, &k);
        if (!e) return false;
    }
    if (!SetElement(e)) return false;
    m_childIndex[m_depth] = k + 1;
    m_offset = position - e->GetRange(nullptr);
    if (m_offset == 0) return true;
    int32_t i = 0;
    const int32_t count = e->GetChildCount();
    while (i < count) {
        CXMLElementBase* child = e->GetChild(static_cast<uint32_t>(i));
        uint32_t end = 0;
        if (child) child->GetRange(&end);
        if (!child || end > position) break;
        ++i;
    }
    m_childIndex[m_depth] = i;
    return true;
}

// 1. Inside an element past its first child, the step takes the previous child of the
//    current element (depth first rises by one).
// 2. At the floor: offset 0; false. At the level limit: false.
// 3. One level down, the child index one back; below 0 the cursor stands at the start of
//    that element, before all its children.
// 4. Otherwise the child at that index is entered at its end.
bool CODFTreeLocation::StepBackward() {
    if (m_depth >= 0 && m_depth < kMaxLevels && m_childIndex[m_depth] > 0) ++m_depth;
    if (m_depth <= m_floor) {
        if (m_depth >= 0 && m_depth < kMaxLevels && m_element[m_depth]) m_offset = 0;
        return false;
    }
    if (m_depth >= kMaxLevels) return false;
    --m_depth;
    if (--m_childIndex[m_depth] < 0) {
        m_offset = 0;
        return true;
    }
    CXMLElementBase* parent = m_element[m_depth];
    CXMLElementBase* child = parent ? parent->GetChild(static_cast<uint32_t>(m_childIndex[m_depth])) : nullptr;
    if (++m_depth >= kMaxLevels) return false;
    m_element[m_depth] = child;
    if (!child || !OpenIfParagraph(child)) return false;
    const int32_t count = child->GetChildCount();
    m_childIndex[m_depth] = count;
    m_offset = count > 0 ? ContentSpan(child) : 0;
    return true;
}

// 1. Entering children: at child index 0 the first child is entered at its start;
//    further on, depth first rises by one (the step then takes the following child).
// 2. At the floor: offset = the current element's content span; false. Level limit: false.
// 3. One level down, the child index one on: a child there is entered at its start;
//    else the cursor stands at the end of that element.
bool CODFTreeLocation::StepForward(bool enterChildren) {
    if (m_depth < 0 || m_depth >= kMaxLevels) return false;
    CXMLElementBase* current = m_element[m_depth];
    if (enterChildren && current && current->GetChildCount() > 0 && m_childIndex[m_depth] < current->GetChildCount()) {
        if (m_depth + 1 >= kMaxLevels) return false;
        if (m_childIndex[m_depth] == 0) {
            CXMLElementBase* child = current->GetChild(0);
            ++m_depth;
            m_element[m_depth] = child;
            if (!child || !OpenIfParagraph(child)) return false;
            m_childIndex[m_depth] = 0;
            m_offset = 0;
            return true;
        }
        ++m_depth;
    }
    if (m_depth <= m_floor) {
        if (m_element[m_depth]) m_offset = ContentSpan(m_element[m_depth]);
        return false;
    }
    if (m_depth >= kMaxLevels) return false;
    --m_depth;
    CXMLElementBase* parent = m_element[m_depth];
    const int32_t index = ++m_childIndex[m_depth];
    if (parent && index < parent->GetChildCount()) {
        if (m_depth + 1 >= kMaxLevels) return false;
        CXMLElementBase* child = parent->GetChild(static_cast<uint32_t>(index));
        ++m_depth;
        m_element[m_depth] = child;
        if (!child || !OpenIfParagraph(child)) return false;
        m_childIndex[m_depth] = 0;
        m_offset = 0;
        return true;
    }
    m_offset = ContentSpan(parent);
    return true;
}

uint32_t CODFTreeLocation::GetPosition() const {
    const CXMLElementBase* e = (m_depth >= 0 && m_depth < kMaxLevels) ? m_element[m_depth] : nullptr;
    if (!e) return CXMLElementBase::kNoPosition;
    return e->GetRange(nullptr) + m_offset;
}

int32_t CODFTreeLocation::GetElementId() const {
    if (!m_document || m_depth < 0 || m_depth >= kMaxLevels) return 0;
    CXMLElementBase* e = m_element[m_depth];
    if (!e) return 0;
    const int32_t count = e->GetChildCount();
    if (count > 0 && m_childIndex[m_depth] >= count) return -e->GetElementId();
    return e->GetElementId();
}
