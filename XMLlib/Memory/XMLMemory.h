// CXMLMemory: the element recycler. Nodes removed from a tree are cleared and queued per
// run-time class, and handed out again instead of constructing new objects, so a document
// that is re-parsed or edited all day re-uses the same few thousand objects.
//
// Each class that was ever asked for through NewElement has a ring (CXMLElementRing): a
// first-in first-out queue of cleared nodes of that class, of capacity 2^k - 1 (63 to
// start), which doubles (2m + 1) when a node arrives while it is full. A node released for a
// class that has no ring is deleted.
//
// One global recycler serves the process (Global()). It is created on first use and never
// destroyed: elements held anywhere (documents, statics, other recyclers) may be released
// into it at any time until the process ends, with no order of destruction to get right.
// It holds one user of the shared small-block pools.
//
// Not thread-safe: used on the user-interface thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "VLLib/Source/Pools/SmallBlockPools.h"
#include "XMLlib/Runtime/RuntimeClass.h"

class CXMLElementBase;

class CXMLElementRing {
public:
    static constexpr uint32_t kInitialCapacity = 63;

    // A ring of the smallest capacity 2^k - 1 that is at least `capacity`.
    CXMLElementRing(const SRuntimeClass* runtimeClass, uint32_t capacity);
    // Deletes every node still queued.
    ~CXMLElementRing();
    CXMLElementRing(const CXMLElementRing&) = delete;
    CXMLElementRing& operator=(const CXMLElementRing&) = delete;

    // Queues a (cleared) node; a full ring grows first, keeping the queue order.
    void Push(CXMLElementBase* element);
    // The node queued longest ago, or null when empty.
    CXMLElementBase* Pop() noexcept;

    bool IsEmpty() const noexcept { return m_read == m_write; }
    uint32_t GetCount() const noexcept { return (m_write - m_read) & m_mask; }
    uint32_t GetCapacity() const noexcept { return m_mask; }
    const SRuntimeClass* GetRuntimeClass() const noexcept { return m_class; }

    // The ring capacity for a request: the smallest 2^k - 1 that is at least `capacity`.
    static uint32_t CapacityFor(uint32_t capacity) noexcept;

private:
    void Grow();

    const SRuntimeClass* m_class;
    uint32_t m_mask;
    std::unique_ptr<CXMLElementBase*[]> m_slots;  // m_mask + 1 slots; owns the queued nodes
    uint32_t m_write = 0;
    uint32_t m_read = 0;
};

class CXMLMemory {
public:
    CXMLMemory();
    // Deletes every queued node and the rings; releases the pools user.
    ~CXMLMemory();
    CXMLMemory(const CXMLMemory&) = delete;
    CXMLMemory& operator=(const CXMLMemory&) = delete;

    // The process-wide recycler (see the top).
    static CXMLMemory& Global();

    // A node of class `rc` for the caller: the node queued longest ago in the class's ring
    // (created with capacity 63 on the first request), else a new object from the class's
    // create function. The node is cleared or fresh, with its class defaults in place;
    // the caller then Constructs it. Null for a null class, a class that cannot be created,
    // or one whose objects are not element nodes.
    [[nodiscard]] CXMLElementBase* NewElement(const SRuntimeClass* rc);

    // Takes a node that is in no tree (or was just removed from one): when its class has a
    // ring, the node is Clear()ed (which recycles its children) and queued; otherwise it is
    // deleted. Null is ignored.
    void ReleaseElement(CXMLElementBase* element);

    // The ring of a class, or null when the class was never requested.
    const CXMLElementRing* FindRing(const SRuntimeClass* rc) const;
    bool HasRing(const SRuntimeClass* rc) const { return FindRing(rc) != nullptr; }

private:
    // The ring of a class, created when missing.
    CXMLElementRing& RingFor(const SRuntimeClass* rc);

    CSmallBlockPoolsUser m_pools;
    std::unordered_map<const SRuntimeClass*, std::unique_ptr<CXMLElementRing>> m_rings;
    // The ring used last: a parse asks for the same class (text nodes) over and over.
    // Rings live as long as the recycler, so the pointer never dangles.
    const SRuntimeClass* m_lastClass = nullptr;
    CXMLElementRing* m_lastRing = nullptr;
};
