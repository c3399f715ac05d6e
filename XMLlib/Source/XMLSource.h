// CXMLSource: the XML document, as far as its element tree sees it.
//
// Every node of a tree belongs to a document (or to none, while it is built outside one).
// A node asks its document three things: whether positions are tracked, the mark manager
// in which it keeps its byte range while they are, and to count a change. This header
// holds that part of the document: the tracking flag, the change counter, the mark
// manager, the lock table (lock 1 is the tree lock) and one user of the shared small-block
// pools. The document's bytes, parser, receivers, mark keeper and save entry points are
// added by the document source proper on top of this class.
//
// Positions: with tracking on, a node's start and end are mark ids in GetMarkManager()
// (or 0 while the document has no mark manager yet); with tracking off they are plain byte
// positions.
#pragma once

#include <cstdint>
#include <memory>

#include "Locks/LockableClass.h"
#include "MarkManager/MarkManager.h"
#include "Pools/SmallBlockPools.h"
#include "Runtime/RuntimeClass.h"

class CXMLSource : public CLockableClass, public CRuntimeObject {
    RUNTIME_CLASS_DECLARE(CXMLSource)
public:
    // The name of a document's mark manager.
    static constexpr char16_t kMarkManagerName[] = u"XML_MM";

    // Tracking on, change counter 1, no mark manager, no locks.
    CXMLSource();
    ~CXMLSource() override;

    // Node positions are kept as marks and edits are followed.
    bool IsTracking() const noexcept { return m_tracking; }
    virtual void SetTracking(bool on) { m_tracking = on; }

    // The mark manager holding the nodes' positions; null until one is made.
    CMarkManager* GetMarkManager() const noexcept { return m_markManager.get(); }
    // Replaces the mark manager by a new, empty one named "XML_MM" without a diagnostics
    // log. Every mark id held by a node of the old tree becomes meaningless.
    void ResetMarkManager();

    // Raised by one for every byte edit and every tree insertion or deletion.
    int32_t GetChangeCounter() const noexcept { return m_changeCounter; }
    void RaiseChangeCounter() noexcept { ++m_changeCounter; }

protected:
    bool m_tracking = true;
    int32_t m_changeCounter = 1;
    std::unique_ptr<CMarkManager> m_markManager;

private:
    CSmallBlockPoolsUser m_pools;
};
