// The process's continues counted: a child process stops itself with SIGSTOP (the test, its
// parent, sees it stopped and continues it), and its count has moved once it runs on, whether
// the counting handler ran at once or SIGCONT was blocked (then the pending signal is counted,
// and its delivery later leaves the count as it is). Waits for the child are bounded.
// A change of a terminal is made only in its foreground: from a background process group of
// the terminal's session, and from one that leaves the foreground between the look and the
// call, neither the settings nor the input change, no process is stopped, and (from the
// background) the group is sent no SIGTTOU. A read of a terminal is made only in its
// foreground: from a background group it is refused, the line typed stays for the group in
// the foreground, no process is stopped and the group is sent no SIGTTIN; in the foreground
// it reads the line.
#include "platform/job_control.h"
#include "tests/child_changes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/device_calls.h"

namespace nimbrel::platform {
namespace {

using testchild::MonotonicMs;
using testchild::NextChange;

class JobControlTest : public ::testing::TestWithParam<bool> {};

// The child's exit code says what it saw: 0 all as it should be, 1 the count did not move
// across the stop, 2 the count moved again when the pending continue was delivered, 3 the
// handler could not be installed.
TEST_P(JobControlTest, AStopAndContinueMovesTheCount) {
    const bool blocked = GetParam();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!CountContinues() || !CountContinues()) _exit(3);
        sigset_t cont;
        sigemptyset(&cont);
        sigaddset(&cont, SIGCONT);
        if (blocked) sigprocmask(SIG_BLOCK, &cont, nullptr);
        const uint64_t before = ContinueCount();
        raise(SIGSTOP);
        const uint64_t after = ContinueCount();
        if (after == before) _exit(1);
        if (blocked) {
            sigprocmask(SIG_UNBLOCK, &cont, nullptr);  // the handler runs here
            if (ContinueCount() != after) _exit(2);
        }
        _exit(0);
    }
    int status = NextChange(child, 10000);
    EXPECT_TRUE(status != -1 && WIFSTOPPED(status) && WSTOPSIG(status) == SIGSTOP) << status;
    ASSERT_EQ(kill(child, SIGCONT), 0);
    status = NextChange(child, 10000);
    if (status == -1) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the child did not end";
    }
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Platform, JobControlTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "sigcont_blocked" : "handler_at_once");
                         });

// The terminal and the group that takes its foreground before each change (the second row).
int g_terminal = -1;
pid_t g_takesForeground = 0;

int SetAfterLeaving(int fd, int when, const struct termios* t) {
    (void)::tcsetpgrp(g_terminal, g_takesForeground);
    return RealDeviceCalls().tcsetattr(fd, when, t);
}

int FlushAfterLeaving(int fd, int queue) {
    (void)::tcsetpgrp(g_terminal, g_takesForeground);
    return RealDeviceCalls().tcflush(fd, queue);
}

// Makes a session of its own whose controlling terminal is the pseudo-terminal `slave`, and
// waits until the line typed before (see the tests), which no call may drop, has arrived: the
// terminal's descriptor, or minus the exit code that says which step failed (10, 11, 13).
int OpenAsControllingTerminal(const char* slave) {
    if (::setsid() < 0) return -10;
    const int fd = ::open(slave, O_RDWR);
    if (fd < 0) return -11;
    for (const int64_t deadline = MonotonicMs() + 10000;;) {
        int waiting = 0;
        if (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting == 2) return fd;
        if (MonotonicMs() > deadline) return -13;
    }
}

// In a session of its own whose controlling terminal is the pseudo-terminal `slave`: a process
// of another group (with a second process in it that blocks SIGTTOU and looks whether one
// came) changes the terminal's settings and discards its input, from the background, or from
// the foreground that it gives away inside each call. The exit code: 0 as it should be; 2, 3
// a change not refused as made from the background; 4 SIGTTOU sent to the group from the
// background; 5 the foreground never came; 6 the changing process was stopped; 7 the settings
// changed; 8 the input was discarded; 10 and up the session could not be set up.
int ChangeFromAnotherGroup(const char* slave, bool leavesDuringTheCall) {
    const int fd = OpenAsControllingTerminal(slave);
    if (fd < 0) return -fd;
    termios before{};
    if (::tcgetattr(fd, &before) != 0) return 12;
    int look[2];
    if (::pipe(look) != 0) return 14;
    const pid_t changer = ::fork();
    if (changer < 0) return 15;
    if (changer == 0) {
        ::setpgid(0, 0);
        // The watcher blocks SIGTTOU from its first moment (a SIGTTOU to the group is pending
        // for it then, never a stop).
        sigset_t ttou;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        ::sigprocmask(SIG_BLOCK, &ttou, nullptr);
        const pid_t watcher = ::fork();
        if (watcher != 0) ::sigprocmask(SIG_UNBLOCK, &ttou, nullptr);
        if (watcher == 0) {
            char c = 0;
            (void)::read(look[0], &c, 1);
            sigset_t pending;
            ::sigpending(&pending);
            ::_exit(sigismember(&pending, SIGTTOU) == 1 ? 1 : 0);
        }
        // The calls' table lives as long as the calls made through it.
        DeviceCalls table = RealDeviceCalls();
        if (leavesDuringTheCall) {
            const int64_t deadline = MonotonicMs() + 10000;
            while (::tcgetpgrp(fd) != ::getpgrp()) {
                if (MonotonicMs() > deadline) ::_exit(5);
            }
            g_terminal = fd;
            g_takesForeground = ::getsid(0);
            table.tcsetattr = SetAfterLeaving;
            table.tcflush = FlushAfterLeaving;
            SetDeviceCalls(&table);
        }
        termios changed = before;
        changed.c_lflag ^= ECHO;
        const ETerminalChange set = SetTerminalInForeground(fd, changed);
        if (leavesDuringTheCall) {
            // The foreground taken back for the next call (SIGTTOU ignored lets it pass).
            ::signal(SIGTTOU, SIG_IGN);
            (void)::tcsetpgrp(fd, ::getpgrp());
            ::signal(SIGTTOU, SIG_DFL);
        }
        const ETerminalChange flushed = DiscardTerminalInput(fd);
        (void)::write(look[1], "x", 1);
        int watched = 0;
        ::waitpid(watcher, &watched, 0);
        if (set != ETerminalChange::Background) ::_exit(2);
        if (flushed != ETerminalChange::Background) ::_exit(3);
        if (!leavesDuringTheCall && !(WIFEXITED(watched) && WEXITSTATUS(watched) == 0)) ::_exit(4);
        ::_exit(0);
    }
    ::setpgid(changer, changer);
    if (leavesDuringTheCall && ::tcsetpgrp(fd, changer) != 0) return 16;
    int status = NextChange(changer, 10000);
    if (status != -1 && WIFSTOPPED(status)) {
        ::kill(changer, SIGKILL);
        ::waitpid(changer, nullptr, 0);
        return 6;
    }
    if (status == -1 || !WIFEXITED(status)) return 17;
    if (WEXITSTATUS(status) != 0) return WEXITSTATUS(status);
    termios after{};
    if (::tcgetattr(fd, &after) != 0) return 18;
    if (after.c_lflag != before.c_lflag) return 7;
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0 || waiting != 2) return 8;
    return 0;
}

// Runs `inChild(slave, param)` in a child on a new pseudo-terminal `slave` with a line typed
// on it, and expects it to end with 0 (its own checks held; another status names the one that
// failed).
void RunOnATerminal(int (*inChild)(const char* slave, bool param), bool param) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    ASSERT_EQ(::write(master, "x\n", 2), 2);  // a line typed
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(inChild(slave.c_str(), param));
    const int status = NextChange(child, 20000);
    if (status == -1 || !WIFEXITED(status)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    ::close(master);
    ASSERT_TRUE(status != -1 && WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

class ForegroundOnlyTest : public ::testing::TestWithParam<bool> {};

TEST_P(ForegroundOnlyTest, NoChangeIsMadeFromTheBackground) {
    RunOnATerminal(ChangeFromAnotherGroup, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Platform, ForegroundOnlyTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "leaves_the_foreground_during_the_call"
                                                           : "from_the_background");
                         });

// In a session of its own whose controlling terminal is the pseudo-terminal `slave`, with a
// line typed on it: a process of another group (with a second process in it that blocks
// SIGTTIN and looks whether one came) reads the terminal from the background, or from the
// foreground given to it. The exit code: 0 as it should be; 2 a read from the background not
// refused as such; 3 the line not read in the foreground; 4 SIGTTIN sent to the group; 5 the
// reading process was stopped; 6 the line was not left for the shell; 10 and up the session
// could not be set up.
int ReadFromAnotherGroup(const char* slave, bool inTheForeground) {
    const int fd = OpenAsControllingTerminal(slave);
    if (fd < 0) return -fd;
    int look[2];
    if (::pipe(look) != 0) return 14;
    int go[2];
    if (::pipe(go) != 0) return 14;
    const pid_t reader = ::fork();
    if (reader < 0) return 15;
    if (reader == 0) {
        ::setpgid(0, 0);
        sigset_t ttin;
        sigemptyset(&ttin);
        sigaddset(&ttin, SIGTTIN);
        ::sigprocmask(SIG_BLOCK, &ttin, nullptr);
        const pid_t watcher = ::fork();
        if (watcher != 0) ::sigprocmask(SIG_UNBLOCK, &ttin, nullptr);
        if (watcher == 0) {
            char c = 0;
            (void)::read(look[0], &c, 1);
            sigset_t pending;
            ::sigpending(&pending);
            ::_exit(sigismember(&pending, SIGTTIN) == 1 ? 1 : 0);
        }
        char c = 0;
        if (::read(go[0], &c, 1) != 1) ::_exit(16);  // the foreground given, or not
        char buffer[16] = {};
        bool background = false;
        const ssize_t n = ReadInForeground(fd, buffer, sizeof buffer, &background);
        const int error = errno;
        (void)::write(look[1], "x", 1);
        int watched = 0;
        ::waitpid(watcher, &watched, 0);
        if (!(WIFEXITED(watched) && WEXITSTATUS(watched) == 0)) ::_exit(4);
        if (inTheForeground) ::_exit(n == 2 && buffer[0] == 'x' && !background ? 0 : 3);
        ::_exit(n == -1 && error == EIO && background ? 0 : 2);
    }
    ::setpgid(reader, reader);
    if (inTheForeground && ::tcsetpgrp(fd, reader) != 0) return 17;
    (void)::write(go[1], "x", 1);
    const int status = NextChange(reader, 10000);
    if (status == -1 || !WIFEXITED(status)) {
        // The group whole (its watcher waits for the reader's word).
        ::kill(-reader, SIGKILL);
        ::waitpid(reader, nullptr, 0);
        return status != -1 && WIFSTOPPED(status) ? 5 : 18;
    }
    if (WEXITSTATUS(status) != 0) return WEXITSTATUS(status);
    int waiting = 0;
    if (!inTheForeground && (::ioctl(fd, FIONREAD, &waiting) != 0 || waiting != 2)) return 6;
    return 0;
}

class ReadInForegroundTest : public ::testing::TestWithParam<bool> {};

TEST_P(ReadInForegroundTest, AReadFromTheBackgroundIsRefusedAndStopsNobody) {
    RunOnATerminal(ReadFromAnotherGroup, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Platform, ReadInForegroundTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "in_the_foreground" : "from_the_background");
                         });

}  // namespace
}  // namespace nimbrel::platform
