// The wx timer host: ticks reach their target with the right handle, stopping works from
// inside a tick, a timer is never re-entered while its tick shows a nested loop, and the
// host stops being the default host when it goes, a slow tick leaves a period before the
// next, and the dialog's short look timer ticks between its sync ticks. Counts are checked,
// and of durations only the least pause between ticks.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "app/Dialogs/CorvaneToCloudDlg.h"
#include "app/Serial/ComInput.h"
#include "app/Wx/WxTimerHost.h"
#include "wx_loop_support.h"

namespace nimbrel::app::wxview {
namespace {

using test::RunLoopUntil;

class WxTimerHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::StartToolkit()) GTEST_SKIP() << "the toolkit could not start";
    }
};

struct CountingTarget : ITimerTarget {
    std::map<uint32_t, int> ticks;
    std::function<void(uint32_t)> onTick;
    bool OnTimer(uint32_t handle) override {
        ++ticks[handle];
        if (onTick) onTick(handle);
        return true;
    }
};

TEST_F(WxTimerHostTest, TicksReachTheTargetWithTheirHandles) {
    WxTimerHost host;
    CountingTarget target;
    const uint32_t a = host.StartTimer(&target, 1, 1);
    const uint32_t b = host.StartTimer(&target, 2, 0);  // 0 ms: as often as the loop allows
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(host.ActiveTimers(), 2u);
    uint32_t id = 0;
    EXPECT_TRUE(host.TimerId(b, &id));
    EXPECT_EQ(id, 2u);
    ASSERT_TRUE(RunLoopUntil([&] { return target.ticks[a] >= 3 && target.ticks[b] >= 3; }));
    EXPECT_EQ(target.ticks.size(), 2u);  // no other handle was ever passed

    host.StopTimer(a);
    host.StopTimer(a);  // twice: ignored
    host.StopTimer(0);  // never a handle
    host.StopTimer(0xFFFF);  // unknown
    EXPECT_EQ(host.ActiveTimers(), 1u);
    EXPECT_FALSE(host.TimerId(a, &id));
    const int aTicks = target.ticks[a];
    const int bStart = target.ticks[b];
    ASSERT_TRUE(RunLoopUntil([&] { return target.ticks[b] >= bStart + 5; }));
    EXPECT_EQ(target.ticks[a], aTicks);

    EXPECT_EQ(host.StartTimer(nullptr, 3, 10), 0u);
}

TEST_F(WxTimerHostTest, StoppingInsideItsOwnTickEndsTheTimer) {
    WxTimerHost host;
    CountingTarget target;
    CountingTarget witness;
    uint32_t self = 0;
    target.onTick = [&](uint32_t handle) {
        if (target.ticks[handle] == 2) host.StopTimer(handle);
    };
    self = host.StartTimer(&target, 7, 1);
    const uint32_t w = host.StartTimer(&witness, 8, 1);
    ASSERT_NE(self, 0u);
    ASSERT_TRUE(RunLoopUntil([&] { return target.ticks[self] >= 2; }));
    const int after = witness.ticks[w];
    ASSERT_TRUE(RunLoopUntil([&] { return witness.ticks[w] >= after + 10; }));
    EXPECT_EQ(target.ticks[self], 2);
    EXPECT_EQ(host.ActiveTimers(), 1u);

    // A new timer started inside a tick gets a fresh handle and runs.
    CountingTarget later;
    uint32_t started = 0;
    witness.onTick = [&](uint32_t) {
        if (started == 0) started = host.StartTimer(&later, 9, 1);
    };
    ASSERT_TRUE(RunLoopUntil([&] { return started != 0 && later.ticks[started] >= 2; }));
    EXPECT_NE(started, self);
}

TEST_F(WxTimerHostTest, ATimerIsNotReenteredWhileItsTickRunsANestedLoop) {
    WxTimerHost host;
    CountingTarget slow;  // its first tick runs a nested loop, as a modal dialog does
    CountingTarget status;  // keeps ticking meanwhile
    uint32_t s = 0;
    int ticksOfSlowSeenInside = -1;
    bool nestedDone = false;
    slow.onTick = [&](uint32_t handle) {
        if (slow.ticks[handle] != 1) return;
        const int statusStart = status.ticks[s];
        ASSERT_TRUE(RunLoopUntil([&] { return status.ticks[s] >= statusStart + 10; }));
        ticksOfSlowSeenInside = slow.ticks[handle];
        nestedDone = true;
    };
    const uint32_t h = host.StartTimer(&slow, 1, 1);
    s = host.StartTimer(&status, 2, 1);
    ASSERT_TRUE(RunLoopUntil([&] { return nestedDone && slow.ticks[h] >= 3; }));
    EXPECT_EQ(ticksOfSlowSeenInside, 1);  // the nested loop never called the slow timer again
}

// A tick that takes longer than its period (a large final read) is followed by a pause of a
// period before the next, measured from its end: the loop's other work (painting and input in
// the window) gets its turn, instead of the timer being due again at once. Only the least
// time between ticks is checked (a busy machine makes it longer, never shorter).
TEST_F(WxTimerHostTest, ASlowTickIsFollowedByAPeriodBeforeTheNext) {
    using Clock = std::chrono::steady_clock;
    WxTimerHost host;
    CountingTarget slow;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> runs;  // start and end of each tick
    // The sixth tick stops the timer: a timer due again at once could keep the loop from
    // ever seeing that it is done.
    slow.onTick = [&](uint32_t handle) {
        const Clock::time_point start = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        runs.emplace_back(start, Clock::now());
        if (runs.size() == 6) host.StopTimer(handle);
    };
    ASSERT_NE(host.StartTimer(&slow, 1, 30), 0u);
    ASSERT_TRUE(RunLoopUntil([&] { return runs.size() >= 6; }));
    EXPECT_EQ(runs.size(), 6u);
    for (size_t i = 1; i < runs.size(); ++i) {
        const auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(runs[i].first - runs[i - 1].second);
        EXPECT_GE(pause.count(), 25) << "tick " << i;
    }
}

// The dialog's look timer (the COM end's quiet looks) beside its sync timer: the short one
// gets its turn between any two ticks of the long one, however late the loop runs.
TEST_F(WxTimerHostTest, TheLookTimerTicksBetweenAnyTwoSyncTicks) {
    WxTimerHost host;
    CountingTarget look;
    CountingTarget sync;
    std::vector<int> looksAtSync;
    uint32_t l = 0;
    sync.onTick = [&](uint32_t) { looksAtSync.push_back(look.ticks[l]); };
    l = host.StartTimer(&look, CCorvaneToCloudDlg::TIMER_LOOK, CComInput::kEndLookMs);
    ASSERT_NE(l, 0u);
    ASSERT_NE(host.StartTimer(&sync, CCorvaneToCloudDlg::TIMER_SYNC, CCorvaneToCloudDlg::kTimerMs), 0u);
    ASSERT_TRUE(RunLoopUntil([&] { return looksAtSync.size() >= 4; }));
    for (size_t i = 1; i < looksAtSync.size(); ++i) EXPECT_GT(looksAtSync[i], looksAtSync[i - 1]) << "tick " << i;
}

TEST_F(WxTimerHostTest, LeavesTheDefaultHostWhenDestroyed) {
    CountingTarget target;
    {
        WxTimerHost host;
        SetDefaultTimerHost(&host);
        EXPECT_EQ(DefaultTimerHost(), &host);
        EXPECT_NE(host.StartTimer(&target, 1, 1), 0u);
    }
    EXPECT_EQ(DefaultTimerHost(), nullptr);
    // The destroyed host's timer never ticks again.
    WxTimerHost other;
    CountingTarget witness;
    const uint32_t w = other.StartTimer(&witness, 1, 1);
    ASSERT_TRUE(RunLoopUntil([&] { return witness.ticks[w] >= 5; }));
    EXPECT_TRUE(target.ticks.empty());
}

}  // namespace
}  // namespace nimbrel::app::wxview
