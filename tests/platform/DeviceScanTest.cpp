// A name for an open descriptor that lives as long as its process holds it: it opens the
// same terminal or file, from a high descriptor number, and is gone once the process ended.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/device_calls.h"
#include "platform/device_scan.h"
#include "platform/file_io.h"
#include "platform/terminal.h"

using namespace nimbrel::platform;

namespace {

int64_t ElapsedMs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// What arrives on a pseudo-terminal's master within `maxMs`, up to `want` bytes.
std::string ReadMaster(int master, size_t want, int maxMs) {
    std::string got;
    const int64_t deadline = ElapsedMs() + maxMs;
    char buf[256];
    while (got.size() < want && ElapsedMs() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        size_t n = 0;
        if (ReadAvailable(master, buf, sizeof buf, &n) != 0) break;
        got.append(buf, n);
    }
    return got;
}

// What stat says of names under /proc while set, through the device-call table.
std::function<int(const char* path, struct stat* st)> g_procStat;

int StatWithProc(const char* path, struct stat* st) {
    if (g_procStat && std::strncmp(path, "/proc/", 6) == 0) return g_procStat(path, st);
    return RealDeviceCalls().stat(path, st);
}

bool SameDevice(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino && sa.st_rdev == sb.st_rdev;
}

}  // namespace

TEST(ProcessBoundPath, OpensTheSameTerminalAndFileFromAHighDescriptor) {
    File master;
    std::string terminal;
    ASSERT_EQ(OpenPseudoTerminal(&master, &terminal), 0);
    File slave;
    ASSERT_EQ(slave.Open(terminal, O_RDWR | O_NOCTTY), 0);
    const int before = slave.Fd();
    std::string path;
    ASSERT_EQ(ProcessBoundPath(&slave, &path), 0);
    EXPECT_EQ(path, "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(slave.Fd()));
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur >= 1024) {
        EXPECT_GE(slave.Fd(), 256);
        EXPECT_LT(slave.Fd(), 1024);
    }
    EXPECT_NE(slave.Fd(), before);
    EXPECT_EQ(::fcntl(before, F_GETFD), -1);  // moved, not copied
    EXPECT_EQ(::fcntl(slave.Fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_TRUE(SameDevice(path, terminal));

    // A CAT program opens it as its port: the same terminal, and its bytes reach the master.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(::isatty(fd), 1);
    EXPECT_EQ(::write(fd, "to the port", 11), 11);
    ::close(fd);
    EXPECT_EQ(ReadMaster(master.Fd(), 11, 5000), "to the port");

    // Any file: the same file.
    std::string folder = TempFolder() + "/nimbrel-bound-XXXXXX";
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    File plain;
    std::string plainPath;
    ASSERT_EQ(CreateUniqueFile(folder, "bound", "", &plain, &plainPath), 0);
    std::string plainBound;
    ASSERT_EQ(ProcessBoundPath(&plain, &plainBound), 0);
    EXPECT_TRUE(SameDevice(plainBound, plainPath));
    EXPECT_EQ(plain.Close(), 0);
    EXPECT_EQ(::unlink(plainPath.c_str()), 0);
    EXPECT_EQ(::rmdir(folder.c_str()), 0);
}

// The name goes with its process, however it ends; with a low descriptor limit the
// descriptor moves into the limit's upper half.
TEST(ProcessBoundPath, IsGoneOnceItsProcessEnded) {
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe2(toParent, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(toChild, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(toParent[0]);
        ::close(toChild[1]);
        rlimit low{40, 40};
        File master, slave;
        std::string terminal, path;
        if (::setrlimit(RLIMIT_NOFILE, &low) != 0 || OpenPseudoTerminal(&master, &terminal) != 0 ||
            slave.Open(terminal, O_RDWR | O_NOCTTY) != 0 || ProcessBoundPath(&slave, &path) != 0 || slave.Fd() < 20 ||
            slave.Fd() >= 40) {
            ::_exit(1);
        }
        const std::string line = terminal + " " + path;
        if (::write(toParent[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(2);
        ::close(toParent[1]);
        char c;
        (void)::read(toChild[0], &c, 1);  // until the parent is done
        ::_exit(0);
    }
    ::close(toParent[1]);
    ::close(toChild[0]);
    std::string line;
    char buf[256];
    for (ssize_t n; (n = ::read(toParent[0], buf, sizeof buf)) > 0;) line.append(buf, static_cast<size_t>(n));
    ::close(toParent[0]);
    const size_t blank = line.find(' ');
    ASSERT_NE(blank, std::string::npos) << "the child could not make its name";
    const std::string terminal = line.substr(0, blank);
    const std::string path = line.substr(blank + 1);
    EXPECT_EQ(path.rfind("/proc/" + std::to_string(child) + "/fd/", 0), 0u) << path;
    EXPECT_TRUE(SameDevice(path, terminal));

    ::close(toChild[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    errno = 0;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, ENOENT);
    if (fd >= 0) ::close(fd);
}

TEST(ProcessBoundPath, FailuresAreReportedAndNameNothing) {
    struct Case {
        SysCall call;
        int error;
    };
    for (const Case& c : {Case{SysCall::Fstat, EIO}, Case{SysCall::Stat, EACCES}}) {
        File file;
        ASSERT_EQ(file.Open("/dev/null", O_RDONLY), 0);
        std::string path = "left";
        FaultInjector fault(c.call, 1, c.error);
        EXPECT_EQ(ProcessBoundPath(&file, &path), c.error);
        EXPECT_TRUE(path.empty());
        EXPECT_TRUE(file.IsOpen());
    }
    File closed;
    std::string path;
    EXPECT_EQ(ProcessBoundPath(&closed, &path), EBADF);
}

// A /proc whose name for the descriptor leads elsewhere (a /proc of another process-id
// namespace, where the same numbers name another process's descriptors) or nowhere: the
// name is refused, since a CAT program would open something other than the port.
TEST(ProcessBoundPath, ANameThatLeadsElsewhereIsRefused) {
    File otherMaster;
    std::string otherTerminal;
    ASSERT_EQ(OpenPseudoTerminal(&otherMaster, &otherTerminal), 0);
    struct Case {
        const char* leadsTo;
        std::function<int(const char*, struct stat*)> stat;
    };
    const Case cases[] = {
        {"another terminal", [&](const char*, struct stat* st) { return ::stat(otherTerminal.c_str(), st); }},
        {"a file of the same number on another device",
         [](const char* path, struct stat* st) {
             const int r = ::stat(path, st);
             st->st_dev += 1;
             return r;
         }},
        {"another file on the same device",
         [](const char* path, struct stat* st) {
             const int r = ::stat(path, st);
             st->st_ino += 1;
             return r;
         }},
        {"nothing",
         [](const char*, struct stat*) {
             errno = ENOENT;
             return -1;
         }},
    };
    for (const Case& c : cases) {
        File master;
        std::string terminal;
        ASSERT_EQ(OpenPseudoTerminal(&master, &terminal), 0);
        File slave;
        ASSERT_EQ(slave.Open(terminal, O_RDWR | O_NOCTTY), 0);
        DeviceCalls table = RealDeviceCalls();
        table.stat = StatWithProc;
        g_procStat = c.stat;
        SetDeviceCalls(&table);
        std::string path = "left";
        const int e = ProcessBoundPath(&slave, &path);
        SetDeviceCalls(nullptr);
        g_procStat = nullptr;
        EXPECT_EQ(e, EXDEV) << "leads to " << c.leadsTo;
        EXPECT_TRUE(path.empty()) << "leads to " << c.leadsTo;
        EXPECT_TRUE(slave.IsOpen());
    }
}
