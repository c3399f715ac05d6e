// The process's continues counted: a child process stops itself with SIGSTOP (the test, its
// parent, sees it stopped and continues it), and its count has moved once it runs on, whether
// the counting handler ran at once or SIGCONT was blocked (then the pending signal is counted,
// and its delivery later leaves the count as it is). Waits for the child are bounded.
#include "platform/job_control.h"
#include "tests/child_changes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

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

}  // namespace
}  // namespace nimbrel::platform
