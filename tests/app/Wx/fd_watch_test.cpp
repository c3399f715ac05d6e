// The descriptor watch: a readable pipe wakes the loop and calls the handler; a handler
// that cannot take the data quiets the watch until it is armed again, so nothing spins.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/timer.h>

#include "app/Wx/WxFdWatch.h"
#include "wx_loop_support.h"

namespace nimbrel::app::wxview {
namespace {

using test::RunLoopUntil;

// A non-blocking pipe, so Take returns -1 once it is empty instead of waiting; if pipe2 fails,
// both ends stay -1, which SetUp rejects.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() {
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) fds[0] = fds[1] = -1;
    }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    bool Put(char c) const { return write(fds[1], &c, 1) == 1; }
    int Take() const {
        char c = 0;
        return read(fds[0], &c, 1) == 1 ? c : -1;
    }
};

// Counts the notifications of a timer started at 1 ms, giving the loop a bounded time to run when
// a test must show that the handler is not called.
struct Ticker : wxTimer {
    int ticks = 0;
    void Notify() override { ++ticks; }
};

class WxFdWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::StartToolkit()) GTEST_SKIP() << "the toolkit could not start";
        ASSERT_GE(pipe.fds[0], 0);
    }
    Pipe pipe;
};

TEST_F(WxFdWatchTest, ReadableDescriptorCallsTheHandler) {
    WxFdWatch watch;
    std::vector<int> seen;
    ASSERT_TRUE(watch.Watch(pipe.fds[0], [&] {
        // Drains every byte available and returns true, which keeps the watch armed.
        for (int c; (c = pipe.Take()) >= 0;) seen.push_back(c);
        return true;
    }));
    EXPECT_TRUE(watch.IsArmed());
    EXPECT_EQ(watch.Fd(), pipe.fds[0]);
    ASSERT_TRUE(pipe.Put('a'));
    ASSERT_TRUE(RunLoopUntil([&] { return seen.size() == 1; }));
    ASSERT_TRUE(pipe.Put('b'));
    ASSERT_TRUE(pipe.Put('c'));
    ASSERT_TRUE(RunLoopUntil([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen, (std::vector<int>{'a', 'b', 'c'}));

    // After Clear the watch is disarmed, so the byte written next must not reach the handler even
    // after ten timer ticks.
    watch.Clear();
    EXPECT_FALSE(watch.IsArmed());
    ASSERT_TRUE(pipe.Put('d'));
    Ticker ticker;
    ticker.Start(1);
    ASSERT_TRUE(RunLoopUntil([&] { return ticker.ticks >= 10; }));
    EXPECT_EQ(seen.size(), 3u);  // cleared: never called again
}

TEST_F(WxFdWatchTest, AHandlerThatCannotDrainQuietsTheWatchUntilArmed) {
    WxFdWatch watch;
    int calls = 0;
    bool drain = false;
    ASSERT_TRUE(watch.Watch(pipe.fds[0], [&] {
        ++calls;
        if (!drain) return false;  // paused: the byte stays, the descriptor stays readable
        while (pipe.Take() >= 0) {}
        return true;
    }));
    ASSERT_TRUE(pipe.Put('x'));
    // Returning false disarmed the watch after this one call, though the byte is still unread.
    ASSERT_TRUE(RunLoopUntil([&] { return calls == 1; }));
    EXPECT_FALSE(watch.IsArmed());
    Ticker ticker;
    ticker.Start(1);
    ASSERT_TRUE(RunLoopUntil([&] { return ticker.ticks >= 20; }));
    EXPECT_EQ(calls, 1);  // still readable, but quiet

    drain = true;
    // Arm restores the watch; the still readable descriptor calls the handler once more, and this
    // time it drains the pipe and stays armed.
    watch.Arm();
    EXPECT_TRUE(watch.IsArmed());
    ASSERT_TRUE(RunLoopUntil([&] { return calls == 2; }));
    const int ticksNow = ticker.ticks;
    ASSERT_TRUE(RunLoopUntil([&] { return ticker.ticks >= ticksNow + 10; }));
    EXPECT_EQ(calls, 2);  // drained: no more calls
    EXPECT_TRUE(watch.IsArmed());
}

TEST_F(WxFdWatchTest, NegativeDescriptorOnlyClears) {
    WxFdWatch watch;
    // A negative descriptor is accepted, leaves nothing watched and reports -1, and Arm cannot arm
    // it.
    EXPECT_TRUE(watch.Watch(-1, [] { return true; }));
    EXPECT_FALSE(watch.IsArmed());
    EXPECT_EQ(watch.Fd(), -1);
    watch.Arm();
    EXPECT_FALSE(watch.IsArmed());
}

}  // namespace
}  // namespace nimbrel::app::wxview
