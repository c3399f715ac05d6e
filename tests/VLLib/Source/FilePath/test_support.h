// Shared helpers of the path tests: a private temporary folder, small file helpers, and
// saving and restoring environment variables and the current folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/text_codec.h"
#include "tests/test_run.h"

namespace path_test {

inline std::u16string U(const std::string& s) {
    return nimbrel::platform::Utf8ToUtf16(s);
}

// A fresh folder under $TMPDIR (or /tmp), or under `under`, removed with everything in it
// at the end. Its name carries the token of the run, for a folder made outside $TMPDIR.
class TempFolder {
public:
    explicit TempFolder(const std::string& under = nimbrel::platform::TempFolder()) {
        std::string pattern = under + "/nimbrel-paths-" + NIMBREL_TEST_RUN_TOKEN + "-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data())) m_path = buf.data();
    }
    ~TempFolder() {
        if (m_path.empty()) return;
        std::error_code ec;
        // Make everything removable again first (tests change modes).
        for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec)) ::chmod(it->path().c_str(), 0700);
        }
        std::filesystem::remove_all(m_path, ec);
    }
    bool Ok() const { return !m_path.empty(); }
    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0600) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    ::chmod(path.c_str(), mode);
}

inline std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

inline mode_t ModeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

inline dev_t DeviceOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_dev;
}

// Names in a folder (for "nothing left behind" checks).
inline std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Sets (or, with nullopt, unsets) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (m_old) {
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name.c_str());
        }
    }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// Changes the current folder for the scope.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& folder) {
        char buf[4096];
        if (::getcwd(buf, sizeof buf)) m_old = buf;
        m_ok = ::chdir(folder.c_str()) == 0;
    }
    ~ScopedCwd() {
        if (!m_old.empty()) (void)!::chdir(m_old.c_str());
    }
    bool Ok() const { return m_ok; }

private:
    std::string m_old;
    bool m_ok = false;
};

// The current folder as the kernel reports it (links resolved), with a trailing '/'.
inline std::string CurrentFolderSlash() {
    char buf[4096];
    std::string cwd = ::getcwd(buf, sizeof buf) ? buf : "";
    if (cwd.empty() || cwd.back() != '/') cwd.push_back('/');
    return cwd;
}

}  // namespace path_test
