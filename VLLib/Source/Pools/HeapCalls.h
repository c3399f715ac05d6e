// The support library's own heap calls: the pools' chunks and free rings, the byte
// buffer's store and the insert file's cache buffers come from malloc, realloc and
// aligned_alloc through these three functions, never directly.
//
// They exist for one seam: a test can install a refusal hook that makes any of them fail
// as an exhausted heap would (null, and for HeapRealloc the old block untouched), so that
// allocation-failure loops reach these paths as well as `new`, which a test program
// reaches by replacing the global operator new. Without a hook they are the C library's
// calls. Blocks are released with std::free.
#pragma once

#include <cstddef>

namespace vl_heap {

// Answers whether the allocation of `size` bytes is to fail. Called on the allocating
// thread; must not allocate.
using RefusalHook = bool (*)(size_t size) noexcept;

// Installs (or, with null, removes) the refusal hook.
void SetRefusalHook(RefusalHook hook) noexcept;

[[nodiscard]] void* Alloc(size_t size) noexcept;
[[nodiscard]] void* Realloc(void* block, size_t size) noexcept;
[[nodiscard]] void* AlignedAlloc(size_t alignment, size_t size) noexcept;

}  // namespace vl_heap
