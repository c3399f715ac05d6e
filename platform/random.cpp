// getrandom (through the system-call table of file_io.h, so that tests can make it fail)
// with EINTR and short reads looped; see random.h.
#include "platform/random.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdint>

#include "platform/file_io.h"

namespace nimbrel::platform {

bool RandomBytes(void* out, size_t n) noexcept {
    auto* p = static_cast<uint8_t*>(out);
    while (n > 0) {
        // A table built before the getrandom entry existed leaves it null: use the real call.
        const auto call = Sys().getrandom ? Sys().getrandom : RealSysCalls().getrandom;
        const ssize_t got = call(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace nimbrel::platform
