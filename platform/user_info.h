// Who the process runs as, for records that name the user (owner lock files).
#pragma once

#include <string>

namespace nimbrel::platform {

// The login name of the process's real user (getpwuid_r of getuid()), as the user database
// spells it (normally UTF-8). 0 or an errno value: ENOENT when the user has no entry.
[[nodiscard]] int RealUserName(std::string* name);

}  // namespace nimbrel::platform
