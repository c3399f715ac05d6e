// The support library's heap calls and their refusal seam; see HeapCalls.h.
#include "VLLib/Source/Pools/HeapCalls.h"

#include <atomic>
#include <cstdlib>

namespace vl_heap {
namespace {

// Tests may install or remove the hook while other threads allocate, so it is atomic; the release
// store and acquire load let an allocating thread see a hook only after it is fully installed.
std::atomic<RefusalHook> g_hook{nullptr};

bool Refused(size_t size) noexcept {
    const RefusalHook hook = g_hook.load(std::memory_order_acquire);
    // With no hook installed, every call goes straight to the C library; a true answer makes the
    // caller return null without touching the heap.
    return hook != nullptr && hook(size);
}

}  // namespace

void SetRefusalHook(RefusalHook hook) noexcept {
    g_hook.store(hook, std::memory_order_release);
}

void* Alloc(size_t size) noexcept {
    return Refused(size) ? nullptr : std::malloc(size);
}

void* Realloc(void* block, size_t size) noexcept {
    // On refusal the old block is left untouched, just as when realloc itself fails.
    return Refused(size) ? nullptr : std::realloc(block, size);
}

void* AlignedAlloc(size_t alignment, size_t size) noexcept {
    return Refused(size) ? nullptr : std::aligned_alloc(alignment, size);
}

}  // namespace vl_heap
