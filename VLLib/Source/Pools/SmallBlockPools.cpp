// The size-class table and the process-wide table's users; see SmallBlockPools.h.
#include "VLLib/Source/Pools/SmallBlockPools.h"

#include <cstdlib>
#include <new>

#include "VLLib/Source/Exceptions/VLException.h"
#include "VLLib/Source/Pools/HeapCalls.h"

namespace {

// The process-wide table and its users (one thread, so no atomics).
CSmallBlockPools* g_table = nullptr;
// Counts Acquire calls not yet matched by a Release; the table is deleted when this reaches zero.
int32_t g_users = 0;

}  // namespace

CSmallBlockPools::CSmallBlockPools() = default;
CSmallBlockPools::~CSmallBlockPools() = default;  // each pool frees its ring and chunks

CVLBlockAllocCore& CSmallBlockPools::GetPool(size_t size) {
    const size_t cls = ClassOf(size);
    // ClassOf gives 0 for 0 bytes and for sizes above 1024, so Alloc and Free screen those sizes
    // out before calling here.
    if (cls == 0) VL_RAISE_STRING(u"CSmallBlockPools::GetPool: the size has no size class");
    // Class n serves sizes up to n × 8. For example, 20 bytes gives class 3, which is slot 2 and a
    // pool of 24-byte blocks.
    auto& slot = m_pools[cls - 1];
    if (!slot) {
        // A nothrow new lets the failure be raised as CVLMemoryException, and the slot stays empty
        // so a later call can try again.
        auto* pool = new (std::nothrow) CVLBlockAlloc<void>(cls * kClassStep, CVLBlockAllocCore::kDefaultRingHint);
        if (!pool) VL_RAISE_MEMORY(sizeof(CVLBlockAlloc<void>));
        slot.reset(pool);
    }
    return *slot;
}

const CVLBlockAllocCore* CSmallBlockPools::FindPool(size_t size) const noexcept {
    const size_t cls = ClassOf(size);
    return cls == 0 ? nullptr : m_pools[cls - 1].get();
}

void* CSmallBlockPools::Alloc(size_t size) {
    if (size == 0) return nullptr;
    if (size > kMaxPooledSize) {
        void* block = vl_heap::Alloc(size);
        if (!block) VL_RAISE_MEMORY(size);
        return block;
    }
    return GetPool(size).Alloc();
}

void CSmallBlockPools::Free(void* block, size_t size) noexcept {
    if (!block || size == 0) return;
    if (size > kMaxPooledSize) {
        std::free(block);
        return;
    }
    // Freeing a block of a class that has no pool yet creates that pool here, which can raise.
    try {
        GetPool(size).Free(block);
    } catch (...) {
        // No memory for the class's pool: the block cannot be remembered and is not reused.
    }
}

void CSmallBlockPools::ReleaseHolder(CSmallBlockPools* table) noexcept {
    // The holder count is separate from g_users, and a table is deleted once its count is 0 or
    // below, so a table never given AddHolder goes on its first release.
    if (table && --table->m_holders <= 0) delete table;
}

CSmallBlockPools& AcquireSmallBlockPools() {
    if (!g_table) g_table = new CSmallBlockPools();
    ++g_users;
    return *g_table;
}

void ReleaseSmallBlockPools() noexcept {
    if (g_users <= 0) return;
    if (--g_users == 0) {
        delete g_table;
        g_table = nullptr;
    }
}

CSmallBlockPools* GetSmallBlockPools() noexcept {
    return g_table;
}
int32_t GetSmallBlockPoolsUserCount() noexcept {
    return g_users;
}

void* SmallBlockAlloc(size_t size) {
    if (size == 0) return nullptr;
    // This raises rather than creating the table, because a table made here would have no user to
    // release it.
    if (!g_table) VL_RAISE_STRING(u"SmallBlockAlloc: the small-block pools have no user");
    return g_table->Alloc(size);
}

void SmallBlockFree(void* block, size_t size) noexcept {
    if (g_table) g_table->Free(block, size);
}
