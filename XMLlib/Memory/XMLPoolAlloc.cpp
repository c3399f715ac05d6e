// Pool blocks that each hold a user of the process-wide table; see XMLPoolAlloc.h.
#include "XMLlib/Memory/XMLPoolAlloc.h"

#include "VLLib/Source/Pools/SmallBlockPools.h"

void* XMLPoolTake(size_t bytes) {
    if (bytes == 0) return nullptr;
    CSmallBlockPools& table = AcquireSmallBlockPools();
    try {
        return table.Alloc(bytes);
    } catch (...) {
        ReleaseSmallBlockPools();
        throw;
    }
}

void* XMLPoolTryTake(size_t bytes) noexcept {
    try {
        return XMLPoolTake(bytes);
    } catch (...) {
        return nullptr;
    }
}

void XMLPoolGiveBack(void* block, size_t bytes) noexcept {
    if (!block || bytes == 0) return;
    // The block's own user keeps the table alive until here.
    SmallBlockFree(block, bytes);
    ReleaseSmallBlockPools();
}
