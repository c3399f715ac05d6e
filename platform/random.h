// Random bytes from the kernel (getrandom). A failure is reported, never replaced by a
// weaker source.
#pragma once

#include <cstddef>

namespace nimbrel::platform {

// Fills `out` with `n` random bytes; false when the kernel cannot give them.
[[nodiscard]] bool RandomBytes(void* out, size_t n) noexcept;

}  // namespace nimbrel::platform
