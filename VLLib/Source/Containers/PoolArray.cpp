// Storage of TPoolArray from the process-wide small-block pools; see PoolArray.h.
#include "VLLib/Source/Containers/PoolArray.h"

#include "VLLib/Source/Pools/SmallBlockPools.h"

namespace pool_array_detail {

void* TakeStorage(size_t bytes) noexcept {
    try {
        CSmallBlockPools& table = AcquireSmallBlockPools();
        try {
            if (void* block = table.Alloc(bytes)) return block;
        } catch (...) {}
        ReleaseSmallBlockPools();
    } catch (...) {
        // No memory for the table itself.
    }
    return nullptr;
}

void GiveBackStorage(void* block, size_t bytes) noexcept {
    if (!block) return;
    SmallBlockFree(block, bytes);
    ReleaseSmallBlockPools();
}

}  // namespace pool_array_detail
