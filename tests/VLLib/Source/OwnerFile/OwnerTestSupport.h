// Shared pieces of the owner-file tests: a private temporary folder, a timer host fired by
// hand, and util-linux flock(1) as an independent lock holder and checker.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "VLLib/Source/OwnerFile/TimerHost.h"
#include "platform/file_io.h"
#include "platform/text_codec.h"
#include "tests/test_run.h"

namespace owner_test {

// A fresh folder under $TMPDIR, or under `base`, removed with everything in it at the end.
// Its name carries the token of the run, for a folder made outside $TMPDIR.
class TempDir {
public:
    explicit TempDir(const std::string& base = nimbrel::platform::TempFolder()) {
        std::string pattern = base + "/nimbrel-owner-" + NIMBREL_TEST_RUN_TOKEN + "-XXXXXX";
        if (::mkdtemp(pattern.data())) m_path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline std::u16string U(const std::string& s) {
    return nimbrel::platform::Utf8ToUtf16(s);
}

inline bool FileExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

inline ino_t Inode(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

inline std::string Content(const std::string& path) {
    std::string s;
    return nimbrel::platform::ReadWholeFile(path, &s) == 0 ? s : std::string("<unreadable>");
}

inline void WriteFile(const std::string& path, const std::string& content) {
    ASSERT_EQ(nimbrel::platform::WriteFileAtomically(path, content, 0644), 0);
}

// Timers that run only when the test fires them.
class ManualTimerHost : public ITimerHost {
public:
    struct Timer {
        ITimerTarget* target;
        uint32_t id;
        uint32_t elapse;
    };
    uint32_t StartTimer(ITimerTarget* target, uint32_t id, uint32_t elapseMs) override {
        m_timers[m_next] = {target, id, elapseMs};
        return m_next++;
    }
    void StopTimer(uint32_t handle) override { m_timers.erase(handle); }

    // The running timer with this id, or null.
    const Timer* Find(uint32_t id) const {
        for (const auto& [handle, t] : m_timers)
            if (t.id == id) return &t;
        return nullptr;
    }
    // Delivers one tick of the running timer with this id; false when none runs.
    bool Fire(uint32_t id) {
        for (const auto& [handle, t] : m_timers) {
            if (t.id == id) {
                ITimerTarget* target = t.target;
                const uint32_t h = handle;
                return target->OnTimer(h);
            }
        }
        return false;
    }
    size_t Running() const { return m_timers.size(); }

private:
    std::map<uint32_t, Timer> m_timers;
    uint32_t m_next = 1;
};

inline bool FlockAvailable() {
    static const bool ok = std::system("flock -V >/dev/null 2>&1") == 0;
    return ok;
}

// flock(1) -n on `path` from another process: true when the lock is free (flock got it
// and let it go again), false when another open file holds it.
inline bool FlockCanTake(const std::string& path) {
    const std::string command = "flock -n -x '" + path + "' true";
    const int rc = std::system(command.c_str());
    return WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

// util-linux flock(1) holding an exclusive lock on a file until released.
class FlockHolder {
public:
    ~FlockHolder() { Release(); }

    // Returns once flock(1) holds the lock (it creates the file when missing).
    bool Start(const std::string& path) {
        int in[2], out[2];
        if (::pipe(in) != 0) return false;
        if (::pipe(out) != 0) return false;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[0]);
            ::close(in[1]);
            ::close(out[0]);
            ::close(out[1]);
            ::execlp("flock", "flock", "-x", path.c_str(), "sh", "-c", "echo held; read line",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_stdin = in[1];
        char buf[5] = {};
        size_t got = 0;
        while (got < sizeof buf) {
            const ssize_t r = ::read(out[0], buf + got, sizeof buf - got);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        ::close(out[0]);
        return m_pid > 0 && got == sizeof buf && std::string(buf, 5) == "held\n";
    }

    // Lets flock(1) end (its command reads end of input) and waits for it.
    void Release() {
        if (m_stdin >= 0) ::close(m_stdin);
        m_stdin = -1;
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
};

}  // namespace owner_test
