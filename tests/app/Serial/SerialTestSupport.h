// Helpers shared by the serial tests: ring names private to one test, temporary folders,
// and child processes whose output is read line by line.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/Serial/RingByteSource.h"
#include "app/Serial/RingControl.h"
#include "app/Serial/SerialRingBuffer.h"
#include "platform/clock.h"
#include "tests/test_run.h"

extern char** environ;

namespace serial_test {

// A ring name no other test or process uses, with the token of the run; the object is
// removed when this goes.
class UniqueRing {
public:
    UniqueRing() {
        static std::atomic<int> counter{0};
        name = std::string("Global\\nimbrel-test-") + NIMBREL_TEST_RUN_TOKEN + "-" + std::to_string(::getpid()) + "-" +
               std::to_string(++counter);
        (void)CSerialRingBuffer::Unlink(name);
    }
    ~UniqueRing() { (void)CSerialRingBuffer::Unlink(name); }
    SRingSettings Settings() const {
        SRingSettings s;
        s.name = name;
        return s;
    }
    // Whether the ring's shared-memory object exists.
    bool Exists() const {
        struct stat st {};
        return ::stat(("/dev/shm" + CSerialRingBuffer::ObjectName(name)).c_str(), &st) == 0;
    }
    std::string name;
};

// A fresh folder under the temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "nimbrel-serial-XXXXXX").string();
        path = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

inline int64_t NowMs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Everything `source` hands out now.
inline std::string TakeAll(CRingByteSource& source) {
    std::string got;
    for (uint32_t n = source.GetWaiting(); n > 0; n = source.GetWaiting()) {
        std::string piece(n, '\0');
        const uint32_t r = source.Read(piece.data(), n);
        got.append(piece, 0, r);
        if (r == 0) break;
    }
    return got;
}

// Everything written so far to `f` (a temporary file standing for a log), from its start.
inline std::string ReadStream(std::FILE* f) {
    std::string text;
    if (f == nullptr) return text;
    std::fflush(f);
    std::rewind(f);
    char piece[4096];
    for (size_t n; (n = std::fread(piece, 1, sizeof piece, f)) > 0;) text.append(piece, n);
    return text;
}

inline void PauseMs(int ms) {
    const timespec t{ms / 1000, (ms % 1000) * 1000000L};
    ::nanosleep(&t, nullptr);
}

// A child process with a pipe on its standard input, and its standard output and error
// in one pipe read line by line. Stopped (SIGTERM, then SIGKILL) when it goes.
class Child {
    static constexpr int kStopSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { Stop(); }

    // `env` empty: this process's environment. `fileSizeLimit` (bytes, 0: none) is set as the
    // child's RLIMIT_FSIZE (what `ulimit -f` sets) between fork and exec.
    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
               uint64_t fileSizeLimit = 0) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return false;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return false;
        }
        if (fileSizeLimit != 0) return StartLimited(args, env, fileSizeLimit, in, out);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        // The signal mask a parent (a launcher, a service wrapper) may leave blocked.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        short flags = POSIX_SPAWN_SETSIGDEF;
        if (!m_blockedAtStart.empty()) {
            sigset_t mask;
            sigemptyset(&mask);
            for (int s : m_blockedAtStart) sigaddset(&mask, s);
            posix_spawnattr_setsigmask(&attributes, &mask);
            flags |= POSIX_SPAWN_SETSIGMASK;
        }
        // The stop signals the tests send at their default, whatever this process was started
        // with (a script's background job ignores SIGINT and SIGQUIT): a program that keeps a
        // signal ignored at its start would otherwise not hear the test's.
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int s : kStopSignals) sigaddset(&defaults, s);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, flags);
        std::vector<std::string> a = args, e = env;
        std::vector<char*> argv, envp;
        for (std::string& s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (std::string& s : e) envp.push_back(s.data());
        envp.push_back(nullptr);
        const int rc =
            ::posix_spawn(&m_pid, argv[0], &actions, &attributes, argv.data(), env.empty() ? environ : envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
        if (rc != 0) m_pid = -1;
        return rc == 0;
    }

    // Start with a file-size limit: fork, then only calls that are safe between fork and exec
    // (everything exec needs is made before the fork).
    bool StartLimited(const std::vector<std::string>& args, const std::vector<std::string>& env, uint64_t limit,
                      const int in[2], const int out[2]) {
        std::vector<std::string> a = args, e = env;
        std::vector<char*> argv, envp;
        for (std::string& x : a) argv.push_back(x.data());
        argv.push_back(nullptr);
        for (std::string& x : e) envp.push_back(x.data());
        envp.push_back(nullptr);
        char* const* childEnv = env.empty() ? environ : envp.data();
        const rlimit fsize{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        m_pid = ::fork();
        if (m_pid == 0) {
            if (::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(out[1], 2) < 0) ::_exit(127);
            if (::setrlimit(RLIMIT_FSIZE, &fsize) != 0) ::_exit(127);
            struct sigaction byDefault {};
            byDefault.sa_handler = SIG_DFL;
            for (const int s : kStopSignals) ::sigaction(s, &byDefault, nullptr);
            ::execve(argv[0], argv.data(), childEnv);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        if (m_pid < 0) {
            ::close(in[1]);
            ::close(out[0]);
            return false;
        }
        m_in = in[1];
        m_out = out[0];
        return true;
    }

    // The next Start's child begins with these signals blocked (Start without a file-size
    // limit).
    void BlockAtStart(std::vector<int> signals) { m_blockedAtStart = std::move(signals); }

    // Writes to the child's standard input; whether all of `text` went.
    bool Write(const std::string& text) {
        return m_in >= 0 && ::write(m_in, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    // Takes what the child printed so far into `lines`.
    void Drain() {
        char buf[4096];
        while (m_out >= 0) {
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) return;
            const ssize_t n = ::read(m_out, buf, sizeof buf);
            if (n <= 0) {
                if (!m_partial.empty()) lines.push_back(m_partial);
                m_partial.clear();
                ::close(m_out);
                m_out = -1;
                return;
            }
            m_partial.append(buf, static_cast<size_t>(n));
            size_t nl;
            while ((nl = m_partial.find('\n')) != std::string::npos) {
                lines.push_back(m_partial.substr(0, nl));
                m_partial.erase(0, nl + 1);
            }
        }
    }

    // The first line that contains `text` (waits at most maxMs), or "".
    std::string WaitLine(const std::string& text, int maxMs = 20000) {
        const int64_t deadline = NowMs() + maxMs;
        for (;;) {
            Drain();
            for (const std::string& l : lines) {
                if (l.find(text) != std::string::npos) return l;
            }
            // Once its output has ended nothing more comes.
            if (NowMs() > deadline || m_out < 0) return {};
            pollfd p{m_out, POLLIN, 0};
            (void)::poll(&p, 1, 20);
        }
    }
    // Whether a line is `line`, or begins with `prefix` (of what Drain took so far).
    bool Has(const std::string& line) const {
        for (const std::string& l : lines)
            if (l == line) return true;
        return false;
    }
    bool HasPrefix(const std::string& prefix) const {
        for (const std::string& l : lines)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
    // How many lines contain `text`.
    size_t Count(const std::string& text) const {
        size_t n = 0;
        for (const std::string& l : lines) n += l.find(text) != std::string::npos;
        return n;
    }
    std::string Transcript() const {
        std::string all;
        for (const std::string& l : lines) all += l + "\n";
        return all;
    }

    // Sends `signal` to the child while it runs (SIGSTOP, SIGCONT); false when it has ended.
    bool Signal(int signal) { return m_pid > 0 && ::kill(m_pid, signal) == 0; }
    // The bytes the child has read through read calls so far (its /proc io count), or -1.
    int64_t BytesRead() const {
        if (m_pid <= 0) return -1;
        std::FILE* f = std::fopen(("/proc/" + std::to_string(m_pid) + "/io").c_str(), "r");
        if (!f) return -1;
        long long n = -1;
        if (std::fscanf(f, "rchar: %lld", &n) != 1) n = -1;
        std::fclose(f);
        return n;
    }

    // The exit status once it ended (waits at most maxMs; 128 + signal when killed), or -1.
    int WaitExit(int maxMs = 20000) {
        const int64_t deadline = NowMs() + maxMs;
        while (m_pid > 0) {
            int status = 0;
            const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_pid = -1;
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (NowMs() > deadline) return -1;
            Drain();
            PauseMs(5);
        }
        Drain();
        return m_status;
    }
    // SIGTERM and the exit status (-1 when it did not end).
    int Terminate(int maxMs = 20000) {
        if (m_pid > 0) ::kill(m_pid, SIGTERM);
        return WaitExit(maxMs);
    }
    void Stop() {
        if (m_pid > 0 && Terminate(5000) < 0 && m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        if (m_in >= 0) ::close(m_in);
        if (m_out >= 0) ::close(m_out);
        m_in = m_out = -1;
    }
    pid_t Pid() const { return m_pid; }

    std::vector<std::string> lines;

private:
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
    std::vector<int> m_blockedAtStart;
    int m_status = -1;
    std::string m_partial;
};

// Makes the shared-memory object `object` with `size` bytes and holds its users lock
// exclusively, as a program stopped while it closes or replaces a ring does, on a
// descriptor of its own (an open-file-description lock, which stands in the way of every
// other opening, in this process too). The descriptor, or -1.
inline int HoldUsersLock(const std::string& object, off_t size) {
    const int fd = ::shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_len = 1;
    if (::ftruncate(fd, size) != 0 || ::fcntl(fd, F_OFD_SETLK, &l) != 0) {
        ::close(fd);
        (void)::shm_unlink(object.c_str());
        return -1;
    }
    return fd;
}

// Surroundings for the programs as a user runs them, all under `dir`: a runtime folder
// ("run", where the virtual port publishes), a configuration folder whose settings file names
// the ring `ringName` ("config"), and a temporary folder ("tmp"); the environment that points
// at them (sanitizer options kept). Empty when a folder could not be made.
inline std::vector<std::string> UserEnvironment(const std::string& dir, const std::string& ringName) {
    namespace fs = std::filesystem;
    const std::string runtime = dir + "/run";
    const std::string config = dir + "/config";
    std::error_code ec;
    fs::create_directories(config + "/Vellory/Nimbrel", ec);
    if (!ec) fs::create_directory(runtime, ec);
    if (!ec) fs::create_directory(dir + "/tmp", ec);
    for (const std::string& d : {runtime, config, config + "/Vellory", config + "/Vellory/Nimbrel"}) {
        if (!ec) fs::permissions(d, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
    if (ec) return {};
    std::ofstream(config + "/Vellory/Nimbrel/Nimbrel.ini") << "[Settings]\nRingName=" << ringName << "\n";
    std::vector<std::string> env = {"HOME=" + dir,
                                    "XDG_CONFIG_HOME=" + config,
                                    "XDG_RUNTIME_DIR=" + runtime,
                                    "TMPDIR=" + dir + "/tmp",
                                    "PATH=/usr/bin:/bin",
                                    "LANG=C.UTF-8"};
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    }
    return env;
}

// The link and terminal of a started virtual port, from its first line
// ("Halvora virtual serial port: <link> -> <terminal>"); false when it did not say.
inline bool PortLine(Child& port, std::string* link, std::string* terminal) {
    const std::string head = "Halvora virtual serial port: ";
    const std::string line = port.WaitLine(head);
    const size_t arrow = line.find(" -> ");
    if (line.rfind(head, 0) != 0 || arrow == std::string::npos) return false;
    *link = line.substr(head.size(), arrow - head.size());
    *terminal = line.substr(arrow + 4);
    return true;
}

// A ring seen from both sides in one process: the reader's and a feeder's views with their
// control objects, a manual clock, and what a source made by Source() says.
struct SRingSides {
    UniqueRing name;
    CSerialRingBuffer reader{kRingMappingSize, name.Settings()};
    CSerialRingBuffer feeder{kRingMappingSize, name.Settings()};
    CRingControl readerControl{name.Settings()};
    CRingControl feederControl{name.Settings()};
    nimbrel::platform::ManualClock clock;
    std::vector<std::string> notices;

    // Opens both views and the reader's control object; `feederAnswers`: the feeder's too,
    // announcing that it carries out drop requests.
    void Open(bool feederAnswers) {
        ASSERT_EQ(reader.Open(), 0);
        ASSERT_EQ(feeder.Open(), 0);
        ASSERT_EQ(readerControl.Open(), 0);
        if (!feederAnswers) return;
        ASSERT_EQ(feederControl.Open(), 0);
        ASSERT_EQ(feederControl.AnnounceFeeder(), 0);
    }
    // A reader's source on the ring (asking, when a feeder answers), its notices kept.
    std::unique_ptr<CRingByteSource> Source(CRingControl* control) {
        auto source = std::make_unique<CRingByteSource>(&reader, control, &clock);
        source->SetNoticeSink([this](const std::string& t) { notices.push_back(t); });
        return source;
    }
};

// The manual clock, installed for the parser's local stamps and the port's watch.
class CClockInForce {
public:
    CClockInForce() {
        clock.local = nimbrel::platform::LocalDateTime{.hour = 10, .minute = 20, .second = 30};
        nimbrel::platform::SetClock(&clock);
    }
    ~CClockInForce() { nimbrel::platform::SetClock(nullptr); }
    nimbrel::platform::ManualClock clock;
};

}  // namespace serial_test
