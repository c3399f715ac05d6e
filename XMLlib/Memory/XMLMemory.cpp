// The element recycler and its per-class rings; see XMLMemory.h.
#include "XMLlib/Memory/XMLMemory.h"

#include "XMLlib/Tree/XMLElementBase.h"

// ---- CXMLElementRing ----

uint32_t CXMLElementRing::CapacityFor(uint32_t capacity) noexcept {
    // The mask grows through 1, 3, 7, 15 and so on. A request of 63 gives 63, 64 gives 127, and 0
    // gives 1. The upper bound stops the doubling from overflowing.
    uint32_t mask = 1;
    while (mask < capacity && mask < 0x7FFFFFFFu) mask = mask * 2 + 1;
    return mask;
}

// The value-initialised array holds m_mask + 1 null slots. One slot is always left empty, so that
// full and empty differ.
CXMLElementRing::CXMLElementRing(const SRuntimeClass* runtimeClass, uint32_t capacity)
    : m_class(runtimeClass), m_mask(CapacityFor(capacity)), m_slots(new CXMLElementBase*[m_mask + 1]()) {}

CXMLElementRing::~CXMLElementRing() {
    while (CXMLElementBase* e = Pop()) delete e;
}

void CXMLElementRing::Push(CXMLElementBase* element) {
    if (!element) return;
    // The ring is full when advancing the write index would reach the read index. For example,
    // with mask 3, four slots hold at most three nodes.
    if (((m_write + 1) & m_mask) == m_read) Grow();
    m_slots[m_write] = element;
    m_write = (m_write + 1) & m_mask;
}

CXMLElementBase* CXMLElementRing::Pop() noexcept {
    if (IsEmpty()) return nullptr;
    CXMLElementBase* e = m_slots[m_read];
    m_slots[m_read] = nullptr;
    m_read = (m_read + 1) & m_mask;
    return e;
}

void CXMLElementRing::Grow() {
    const uint32_t newMask = m_mask * 2 + 1;
    // The new array is built before any member changes, so if the allocation throws, the ring is
    // left as it was.
    std::unique_ptr<CXMLElementBase*[]> slots(new CXMLElementBase*[newMask + 1]());
    // The queued nodes move to the front in queue order, oldest first.
    uint32_t n = 0;
    for (uint32_t i = m_read; i != m_write; i = (i + 1) & m_mask) slots[n++] = m_slots[i];
    m_slots = std::move(slots);
    m_mask = newMask;
    m_read = 0;
    m_write = n;
}

// ---- CXMLMemory ----

CXMLMemory::CXMLMemory() = default;

CXMLMemory::~CXMLMemory() = default;  // each ring deletes its nodes

CXMLMemory& CXMLMemory::Global() {
    // Created on first use and never destroyed (see the header): reachable until exit.
    static CXMLMemory* const global = new CXMLMemory();
    return *global;
}

CXMLElementRing& CXMLMemory::RingFor(const SRuntimeClass* rc) {
    // NewElement rejects a null class before calling this, so the first call, with m_lastClass
    // still null, always takes the map path.
    if (rc == m_lastClass) return *m_lastRing;
    auto& ring = m_rings[rc];
    if (!ring) ring = std::make_unique<CXMLElementRing>(rc, CXMLElementRing::kInitialCapacity);
    m_lastClass = rc;
    m_lastRing = ring.get();
    return *ring;
}

CXMLElementBase* CXMLMemory::NewElement(const SRuntimeClass* rc) {
    if (!rc) return nullptr;
    if (CXMLElementBase* e = RingFor(rc).Pop()) return e;
    CRuntimeObject* object = rc->CreateObject();
    if (!object) return nullptr;
    auto* element = dynamic_cast<CXMLElementBase*>(object);
    // An object of the class that is not an element node is deleted rather than leaked, and null
    // is returned.
    if (!element) delete object;
    return element;
}

void CXMLMemory::ReleaseElement(CXMLElementBase* element) {
    if (!element) return;
    const SRuntimeClass* rc = element->GetRuntimeClass();
    CXMLElementRing* ring = nullptr;
    if (rc == m_lastClass) {
        ring = m_lastRing;
    } else {
        // Only NewElement creates rings; a release never adds one.
        const auto it = m_rings.find(rc);
        if (it == m_rings.end()) {
            delete element;
            return;
        }
        ring = it->second.get();
        m_lastClass = rc;
        m_lastRing = ring;
    }
    // Whether Clear or the Push (through Grow) throws, the node is deleted, so it is never left
    // half-recycled.
    try {
        element->Clear();
        ring->Push(element);
    } catch (...) {
        // No memory to queue it (or to restore its defaults): the node is simply not reused.
        delete element;
    }
}

const CXMLElementRing* CXMLMemory::FindRing(const SRuntimeClass* rc) const {
    const auto it = m_rings.find(rc);
    return it == m_rings.end() ? nullptr : it->second.get();
}
