// CXMLIter<T>: a depth-first walk over the subtree below a start element that yields the
// elements whose class is T or derives from it. The name indexes of the issue definitions
// and quick issues fall back on it when asked to search without their index.
//
//     CXMLIter<COOVtxIssueDef> it(issueDefs);
//     while (COOVtxIssueDef* def = it.Next()) ...
//
// The walk keeps a stack of at most kMaxLevels levels, each an element and the index of its
// child last visited; level 0 is the start element (which is never yielded itself).
//   Next                 advances the deepest level; past its last child it goes up one
//                        level. A child of class T is yielded and the walk does not look
//                        below it; another child with children is entered as a new level.
//                        The walk ends (null, and null from then on) when the start
//                        element's children are done, at a null child, and when a subtree
//                        would need more than kMaxLevels levels.
//   Descend              after Next yielded an element with children, the next Next walks
//                        those children first
//   DeleteCurrentParent  deletes the element whose children the deepest level walks
//                        (DeleteChildAt of its parent, a change of the document) and goes
//                        on with the element that followed it; false at level 0 or when
//                        nothing is entered
//
// The iterator holds the start element's document tree lock (lock 1) for its whole life,
// so a search excludes every other user of the tree; without a document nothing is locked.
// The tree must not change under the walk except through DeleteCurrentParent.
#pragma once

#include <cstdint>

#include "XMLlib/Locks/LockableClass.h"
#include "XMLlib/Source/XMLSource.h"
#include "XMLlib/Tree/XMLElementBase.h"

template <typename T, typename TUnused = void>
class CXMLIter {
public:
    static constexpr int32_t kMaxLevels = 30;

    explicit CXMLIter(CXMLElementBase* start) : m_lock(start ? start->GetDocument() : nullptr) {
        m_levels[0] = {start, -1};
        m_depth = start ? 0 : -1;
    }
    virtual ~CXMLIter() = default;
    CXMLIter(const CXMLIter&) = delete;
    CXMLIter& operator=(const CXMLIter&) = delete;

    virtual T* Next() {
        while (m_depth >= 0) {
            SLevel& level = m_levels[m_depth];
            ++level.index;
            if (level.index >= level.element->GetChildCount()) {
                --m_depth;
                continue;
            }
            CXMLElementBase* child = level.element->GetChild(static_cast<uint32_t>(level.index));
            if (!child) break;
            if (child->IsKindOf(RUNTIME_CLASS(T))) return static_cast<T*>(child);
            if (child->GetChildCount() > 0 && !Push(child)) break;
        }
        m_depth = -1;
        return nullptr;
    }

    virtual void Descend() {
        if (m_depth < 0) return;
        const SLevel& level = m_levels[m_depth];
        CXMLElementBase* current =
            level.index >= 0 ? level.element->GetChild(static_cast<uint32_t>(level.index)) : nullptr;
        if (current && current->GetChildCount() > 0 && !Push(current)) m_depth = -1;
    }

    virtual bool DeleteCurrentParent() {
        if (m_depth <= 0) return false;
        SLevel& above = m_levels[m_depth - 1];
        if (above.index < 0 || !above.element->DeleteChildAt(static_cast<uint32_t>(above.index))) return false;
        // The next Next of the level above takes the element that followed the deleted one.
        --above.index;
        --m_depth;
        return true;
    }

    // The number of levels entered (0 when the walk has ended).
    int32_t GetDepth() const noexcept { return m_depth + 1; }

private:
    struct SLevel {
        CXMLElementBase* element = nullptr;
        int32_t index = -1;
    };

    // False when the new level would pass the limit.
    bool Push(CXMLElementBase* element) {
        if (m_depth + 1 >= kMaxLevels) return false;
        m_levels[++m_depth] = {element, -1};
        return true;
    }

    CXMLTreeAutoLock m_lock;
    SLevel m_levels[kMaxLevels];
    int32_t m_depth;
};
