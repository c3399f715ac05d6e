// The ppoll event loop: repeating timers by handle, stopping from inside a handler, no
// re-entry of a running timer under a nested run, descriptor watches, Quit, the stop signals,
// job control (Ctrl-Z, SIGSTOP and the continues, in a child process a test stops for real),
// and the dialog's short look timer beside its sync timer. Nothing here measures time: loops
// are bounded by counts, waits for a child by a deadline.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <algorithm>
#include <functional>
#include <vector>

#include "app/Dialogs/CorvaneToCloudDlg.h"
#include "app/Main/EventLoop.h"
#include "app/Serial/ComInput.h"
#include "tests/child_changes.h"

namespace nimbrel::app {
namespace {

class Target : public ITimerTarget {
public:
    bool OnTimer(uint32_t handle) override {
        fired.push_back(handle);
        if (onFire) onFire(handle);
        return true;
    }
    std::vector<uint32_t> fired;
    std::function<void(uint32_t)> onFire;
};

TEST(EventLoopTest, TimersRepeatUntilStopped) {
    CEventLoop loop;
    Target a, b;
    const uint32_t ha = loop.StartTimer(&a, 1, 1);
    const uint32_t hb = loop.StartTimer(&b, 2, 0);
    ASSERT_NE(ha, 0u);
    ASSERT_NE(hb, 0u);
    ASSERT_NE(ha, hb);
    EXPECT_EQ(loop.StartTimer(nullptr, 3, 1), 0u);
    loop.RunUntil([&] { return a.fired.size() >= 3 && b.fired.size() >= 3; });
    for (uint32_t h : a.fired) EXPECT_EQ(h, ha);
    for (uint32_t h : b.fired) EXPECT_EQ(h, hb);
    loop.StopTimer(ha);
    loop.StopTimer(0);
    loop.StopTimer(9999);
    const size_t before = a.fired.size();
    const size_t bBefore = b.fired.size();
    loop.RunUntil([&] { return b.fired.size() >= bBefore + 5; });
    EXPECT_EQ(a.fired.size(), before);
}

// The dialog's look timer (the COM end's quiet looks) beside its sync timer: the short one
// gets its turn between any two ticks of the long one, however late the loop runs (each is
// due a period after its tick ends), so the looks are never held up by the ticks.
TEST(EventLoopTest, TheLookTimerTicksBetweenAnyTwoSyncTicks) {
    CEventLoop loop;
    Target look, sync;
    std::vector<size_t> looksAtSync;
    sync.onFire = [&](uint32_t) { looksAtSync.push_back(look.fired.size()); };
    ASSERT_NE(loop.StartTimer(&look, CCorvaneToCloudDlg::TIMER_LOOK, CComInput::kEndLookMs), 0u);
    ASSERT_NE(loop.StartTimer(&sync, CCorvaneToCloudDlg::TIMER_SYNC, CCorvaneToCloudDlg::kTimerMs), 0u);
    loop.RunUntil([&] { return looksAtSync.size() >= 4; });
    for (size_t i = 1; i < looksAtSync.size(); ++i) EXPECT_GT(looksAtSync[i], looksAtSync[i - 1]) << "tick " << i;
}

TEST(EventLoopTest, StopFromInsideTheHandlerAndQuit) {
    CEventLoop loop;
    Target a;
    a.onFire = [&](uint32_t h) {
        if (a.fired.size() == 2) {
            loop.StopTimer(h);
            loop.Quit(7);
        }
    };
    loop.StartTimer(&a, 1, 0);
    EXPECT_EQ(loop.Run(), 7);
    EXPECT_EQ(a.fired.size(), 2u);
    EXPECT_TRUE(loop.QuitRequested());
}

TEST(EventLoopTest, NestedRunDoesNotReenterTheRunningTimer) {
    CEventLoop loop;
    Target outer, other;
    int depth = 0, maxDepth = 0;
    outer.onFire = [&](uint32_t) {
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        if (outer.fired.size() == 1) {
            const size_t seen = other.fired.size();
            loop.RunUntil([&] { return other.fired.size() >= seen + 3; });  // a modal question
        }
        --depth;
    };
    loop.StartTimer(&outer, 1, 0);
    loop.StartTimer(&other, 2, 0);
    loop.RunUntil([&] { return outer.fired.size() >= 3; });
    EXPECT_EQ(maxDepth, 1);
    EXPECT_GE(other.fired.size(), 3u);
}

TEST(EventLoopTest, WatchedDescriptorWakesTheLoop) {
    CEventLoop loop;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string got;
    uint32_t watch = 0;
    watch = loop.WatchFd(fds[0], [&] {
        char c;
        if (read(fds[0], &c, 1) == 1) got.push_back(c);
        if (got == "ab") loop.UnwatchFd(watch);  // a handler may end its own watch
    });
    ASSERT_NE(watch, 0u);
    EXPECT_EQ(loop.WatchFd(-1, [] {}), 0u);
    ASSERT_EQ(write(fds[1], "abc", 3), 3);
    for (int i = 0; i < 50 && got.size() < 2; ++i) loop.Step(1000);
    EXPECT_EQ(got, "ab");
    loop.Step(0);
    EXPECT_EQ(got, "ab");  // unwatched: the third byte stays
    // A disabled watch is not polled.
    int calls = 0;
    const uint32_t second = loop.WatchFd(fds[0], [&] { ++calls; });
    loop.EnableWatch(second, false);
    loop.Step(0);
    EXPECT_EQ(calls, 0);
    loop.EnableWatch(second, true);
    loop.Step(0);
    EXPECT_EQ(calls, 1);
    close(fds[0]);
    close(fds[1]);
}

TEST(EventLoopTest, StopSignalEndsTheLoopCleanly) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CEventLoop loop;
        loop.HandleStopSignals();
        Target t;
        t.onFire = [&](uint32_t) {
            if (t.fired.size() == 1) raise(SIGTERM);  // held until the loop waits
        };
        loop.StartTimer(&t, 1, 0);
        const int code = loop.Run();
        _exit(code == 128 + SIGTERM ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// What each signal that a terminal, a session or a `kill` may deliver, and whose default would
// end the program without a word, does to the loop: named here, not taken from the loop's own
// lists, so that a signal dropped from them (or moved from one to the other) fails its row.
struct SSignalFate {
    int signal;
    const char* name;
    bool closes;  // else ignored
};

std::vector<SSignalFate> SignalFates() {
    std::vector<SSignalFate> fates = {
        {SIGINT, "SIGINT", true},        {SIGQUIT, "SIGQUIT", true},  {SIGTERM, "SIGTERM", true},
        {SIGHUP, "SIGHUP", true},        {SIGPWR, "SIGPWR", true},    {SIGXCPU, "SIGXCPU", true},
        {SIGUSR1, "SIGUSR1", false},     {SIGUSR2, "SIGUSR2", false}, {SIGALRM, "SIGALRM", false},
        {SIGVTALRM, "SIGVTALRM", false}, {SIGPROF, "SIGPROF", false}, {SIGIO, "SIGIO", false},
        {SIGSTKFLT, "SIGSTKFLT", false},
    };
    // Every real-time signal the program may be sent (those below SIGRTMIN are glibc's own).
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) fates.push_back({s, "a real-time signal", false});
    return fates;
}

// Runs `child` in a child process; its exit status, or a text that says how it ended otherwise.
std::string RunInChild(const std::function<int()>& child) {
    const pid_t pid = fork();
    if (pid < 0) return "no fork";
    if (pid == 0) _exit(child());
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return "no wait";
    if (WIFSIGNALED(status)) return std::string("killed by signal ") + std::to_string(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status));
}

// Every close signal (Ctrl-C, Ctrl-\, a request to end, a hangup, the power failing, the CPU
// limit) ends the loop with its own code; every other signal of the table is ignored (the loop
// goes on, and ends when it means to). In a child, each signal raised while the loop runs a
// timer (it waits for the loop's ppoll).
TEST(EventLoopTest, EveryCloseSignalEndsTheLoopAndTheOthersAreIgnored) {
    for (const SSignalFate& fate : SignalFates()) {
        SCOPED_TRACE(std::string(fate.name) + " (" + std::to_string(fate.signal) + ")");
        const std::string ended = RunInChild([&fate] {
            CEventLoop loop;
            loop.HandleStopSignals();
            Target t;
            t.onFire = [&](uint32_t) {
                if (t.fired.size() == 1) raise(fate.signal);
                if (t.fired.size() == 3) loop.Quit(7);
            };
            loop.StartTimer(&t, 1, 0);
            const int code = loop.Run();
            return code == 128 + fate.signal && t.fired.size() == 1 ? 1 : code == 7 && t.fired.size() == 3 ? 2 : 3;
        });
        EXPECT_EQ(ended, fate.closes ? "exit 1" : "exit 2");
    }
    // The loop's own lists say no more than the table.
    const std::vector<SSignalFate> fates = SignalFates();
    const auto fateOf = [&fates](int signal) {
        for (const SSignalFate& f : fates)
            if (f.signal == signal) return f.closes ? 1 : 0;
        return -1;
    };
    for (const int s : CEventLoop::CloseSignals()) EXPECT_EQ(fateOf(s), 1) << s;
    for (const int s : CEventLoop::IgnoredSignals()) EXPECT_EQ(fateOf(s), 0) << s;
}

// A close signal the program was started with ignored (SIGHUP under nohup, a service wrapper's
// choice) stays ignored, as the user asked: raised, it ends nothing, and its action is still
// "ignore"; the other close signals still close.
TEST(EventLoopTest, ACloseSignalIgnoredAtStartStaysIgnored) {
    for (const SSignalFate& fate : SignalFates()) {
        if (!fate.closes) continue;
        SCOPED_TRACE(fate.name);
        const int other = fate.signal == SIGTERM ? SIGINT : SIGTERM;
        const std::string ended = RunInChild([&fate, other] {
            signal(fate.signal, SIG_IGN);
            CEventLoop loop;
            loop.HandleStopSignals();
            struct sigaction now {};
            if (sigaction(fate.signal, nullptr, &now) != 0 || now.sa_handler != SIG_IGN) return 4;
            Target t;
            t.onFire = [&](uint32_t) {
                if (t.fired.size() == 1) raise(fate.signal);
                if (t.fired.size() == 3) raise(other);
            };
            loop.StartTimer(&t, 1, 0);
            const int code = loop.Run();
            return code == 128 + other && t.fired.size() == 3 ? 0 : 3;
        });
        EXPECT_EQ(ended, "exit 0");
    }
}

// Close signals that came together (a log-out's SIGTERM and SIGHUP, taken in one wait) reach
// the stop handler each, with its own number: none stands for another.
TEST(EventLoopTest, TheStopHandlerHearsEverySignalThatCameTogether) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CEventLoop loop;
        loop.HandleStopSignals();
        std::vector<int> heard;
        loop.SetStopHandler([&](int signal) {
            heard.push_back(signal);
            if (heard.size() == 2) loop.Quit(0);
        });
        Target t;
        t.onFire = [&](uint32_t) {
            if (t.fired.size() == 1) {
                raise(SIGTERM);  // both held until the loop waits
                raise(SIGHUP);
            }
        };
        loop.StartTimer(&t, 1, 0);
        loop.RunUntil([&] { return t.fired.size() > 50; });
        std::sort(heard.begin(), heard.end());
        _exit(heard == std::vector<int>{SIGHUP, SIGTERM} ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Job control in a child process of its own process group (so that a stop signal's default
// action stops it, as a shell's job): a signal is sent once its loop runs. SIGTSTP (Ctrl-Z)
// runs the suspend hook and then stops the process for real; SIGSTOP stops it without a word;
// a continue alone stops nothing, nor does SIGTSTP in a program started with it ignored. Each
// continue runs the continue hook once, and none ends the loop. The hooks say what they did
// through a pipe.
struct SJobCase {
    const char* name;
    int signal;
    int stoppedBy;  // the signal the child stops by, or 0: it does not stop
    const char* beforeTheContinue;  // what the hooks said while it was stopped (S: suspend)
    bool ignoredAtStart = false;  // the child was started with SIGTSTP ignored
    // The suspend hook sends the process a continue (a `fg` or `kill -CONT` that comes while
    // the stop is being made): the stop is undone, never made after its continue.
    bool continueInTheHook = false;
};

void PrintTo(const SJobCase& c, std::ostream* os) {
    *os << c.name;
}

class EventLoopJobControlTest : public ::testing::TestWithParam<SJobCase> {};

using testchild::MonotonicMs;
using testchild::NextChange;

// What the pipe holds now and within `ms` more (until `count` bytes came).
std::string ReadHooks(int fd, size_t count, int ms) {
    std::string got;
    const int64_t deadline = MonotonicMs() + ms;
    while (got.size() < count && MonotonicMs() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char c;
        if (read(fd, &c, 1) == 1) got.push_back(c);
    }
    return got;
}

TEST_P(EventLoopJobControlTest, ASuspendPutsBackAndStopsAndEveryContinueMakesAnew) {
    const SJobCase& c = GetParam();
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        setpgid(0, 0);
        if (c.ignoredAtStart) signal(SIGTSTP, SIG_IGN);
        CEventLoop loop;
        loop.HandleStopSignals();
        loop.HandleJobControl();
        int resumed = 0;
        loop.SetJobControlHooks(
            [&] {
                (void)!write(fds[1], "S", 1);
                if (c.continueInTheHook) kill(getpid(), SIGCONT);
            },
            [&] {
                (void)!write(fds[1], "R", 1);
                ++resumed;
            });
        Target t;
        loop.StartTimer(&t, 1, 5);
        (void)!write(fds[1], "I", 1);
        // Runs until continued, and some ticks after: a continue never ends the loop.
        size_t ticks = 0;
        loop.RunUntil([&] {
            if (resumed > 0 && ticks == 0) ticks = t.fired.size();
            return resumed > 0 && t.fired.size() >= ticks + 5;
        });
        _exit(loop.QuitRequested() ? 2 : resumed == 1 ? 0 : 3);
    }
    close(fds[1]);
    ASSERT_EQ(ReadHooks(fds[0], 1, 10000), "I");
    ASSERT_EQ(kill(child, c.signal), 0);
    if (c.stoppedBy != 0) {
        const int status = NextChange(child, 10000);
        EXPECT_TRUE(status != -1 && WIFSTOPPED(status) && WSTOPSIG(status) == c.stoppedBy) << status;
        // The suspend hook ran before the stop (looked at a little longer: nothing more came).
        EXPECT_EQ(ReadHooks(fds[0], std::string(c.beforeTheContinue).size() + 1, 300), c.beforeTheContinue);
        ASSERT_EQ(kill(child, SIGCONT), 0);
    } else if (c.continueInTheHook) {
        // Never stopped: its next change is its end (it never waits for another continue).
    } else if (c.signal != SIGCONT) {
        // Not stopped, and nothing said (looked at a while); then a continue.
        EXPECT_EQ(ReadHooks(fds[0], 1, 300), "");
        ASSERT_EQ(kill(child, SIGCONT), 0);
    }
    int status = NextChange(child, 10000);
    // A continued child is not reported (no WCONTINUED): the next change is its end.
    if (status == -1 || WIFSTOPPED(status)) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        FAIL() << (status == -1 ? "the child did not end" : "the child stayed stopped after its continue");
    }
    // 0: the continue hook ran once and the loop did not end (2: it ended, 3: the hook ran
    // another number of times).
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadHooks(fds[0], 3, 300), c.continueInTheHook ? "SR" : "R");
    close(fds[0]);
}

INSTANTIATE_TEST_SUITE_P(EventLoop, EventLoopJobControlTest,
                         ::testing::Values(SJobCase{"ctrl_z", SIGTSTP, SIGTSTP, "S"},
                                           SJobCase{"sigstop", SIGSTOP, SIGSTOP, ""},
                                           SJobCase{"a_continue_alone", SIGCONT, 0, ""},
                                           SJobCase{"ctrl_z_ignored_at_start", SIGTSTP, 0, "", true},
                                           SJobCase{"a_continue_inside_the_stop", SIGTSTP, 0, "", false, true}),
                         [](const ::testing::TestParamInfo<SJobCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nimbrel::app
