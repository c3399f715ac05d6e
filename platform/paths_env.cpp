// The process's folders and file-creation mask; see paths_env.h.
#include "platform/paths_env.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace nimbrel::platform {
namespace {

bool IsAbsolute(const char* p) {
    // A null, empty or relative value fails this test, so such a HOME or XDG_CONFIG_HOME is passed
    // over.
    return p && p[0] == '/';
}

}  // namespace

int CurrentFolder(std::string* out) {
    std::vector<char> buf(256);
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) {
            out->assign(buf.data());
            return 0;
        }
        // ERANGE means the buffer is too small, and it is doubled (256, 512, ...) until the path
        // fits. Any other error is returned, and EIO stands in when errno is 0.
        if (errno != ERANGE) return errno ? errno : EIO;
        buf.resize(buf.size() * 2);
    }
}

int HomeFolder(std::string* out) {
    const char* home = std::getenv("HOME");
    if (IsAbsolute(home)) {
        out->assign(home);
        return 0;
    }
    // sysconf may return -1 when it has no limit to report, and 1024 bytes is tried first then.
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 1024);
    for (;;) {
        struct passwd pw {};
        struct passwd* found = nullptr;
        const int e = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
        // The buffer doubles on ERANGE until it reaches 1 MiB. After that, ERANGE is returned as
        // the error.
        if (e == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (e) return e;
        // A null result with e == 0 means the user id has no password entry.
        if (!found || !IsAbsolute(found->pw_dir)) return ENOENT;
        out->assign(found->pw_dir);
        return 0;
    }
}

int ConfigFolder(std::string* out) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (IsAbsolute(xdg)) {
        out->assign(xdg);
        return 0;
    }
    std::string home;
    if (const int e = HomeFolder(&home)) return e;
    // "/home/u" becomes "/home/u/.config", and "/" becomes "/.config".
    if (home.empty() || home.back() != '/') home.push_back('/');
    out->assign(home + ".config");
    return 0;
}

int ModuleFile(std::string* out) {
    std::vector<char> buf(256);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return errno ? errno : EIO;
        // A result that fills the buffer may be cut short, so the buffer is doubled until the path
        // fits or the buffer reaches 1 MiB.
        if (static_cast<size_t>(n) < buf.size()) {
            out->assign(buf.data(), static_cast<size_t>(n));
            return 0;
        }
        if (buf.size() >= (1u << 20)) return ENAMETOOLONG;
        buf.resize(buf.size() * 2);
    }
}

mode_t ProcessUmask() noexcept {
    // Linux 4.7 and later report the mask in /proc/self/status ("Umask:\t0022").
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (std::fgets(line, sizeof line, f)) {
            // The space in the pattern matches any whitespace, including the tab after "Umask:",
            // and %o reads the value in octal.
            if (std::sscanf(line, "Umask: %o", &mask) == 1) {
                found = true;
                break;
            }
        }
        std::fclose(f);
        if (found) return static_cast<mode_t>(mask & 0777);
    }
    // Older kernels: set and restore (another thread creating a file in between would see
    // the temporary mask, which is why this is only the fallback).
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

}  // namespace nimbrel::platform
