// The real user's login name; see user_info.h.
#include "platform/user_info.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace nimbrel::platform {

int RealUserName(std::string* name) {
    // sysconf returns -1 when there is no fixed size, so 1024 bytes is the starting buffer then.
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 1024);
    for (;;) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        const int e = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the entry did not fit: the buffer doubles (1024, 2048, ...) until it
        // reaches 1 MiB, after which ERANGE is returned.
        if (e == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (e == EINTR) continue;
        if (e) return e;
        // A zero result with no entry means the real user id is not in the database.
        if (!found || !found->pw_name) return ENOENT;
        name->assign(found->pw_name);
        return 0;
    }
}

}  // namespace nimbrel::platform
