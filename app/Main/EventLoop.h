// The gateway's event loop for views that bring none of their own (the text view): one
// thread waiting in ppoll on the descriptors it watches (standard input, the cloud link's
// completion queue) until the next timer is due, then running what is ready.
//
// It is the process's ITimerHost (installed with SetDefaultTimerHost); a window toolkit's
// view provides its own host on the toolkit's timers instead. Timers repeat at their period,
// measured on the monotonic clock from the end of their previous run, so a slow tick delays
// the next instead of piling up. A timer is never run again while its own handler is still
// running (a modal question asked from inside a timer runs the loop nested; the other
// timers and the descriptors go on meanwhile).
//
// The close signals, once HandleStopSignals() was called, end the loop cleanly (or go to the
// stop handler, which ends it as the user's own end of the program does): SIGINT (Ctrl-C),
// SIGQUIT (Ctrl-\), SIGTERM, SIGHUP, SIGPWR and SIGXCPU, each unless the program was started
// with it ignored (SIGHUP under nohup): such a signal stays ignored. They are blocked except
// inside ppoll, so none is lost between a check and the wait, and each is handled in the order
// it came. The other signals whose default would end the program without a word (SIGUSR1,
// SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGSTKFLT, the real-time signals) are ignored,
// unless something set their action before. docs/ENDING.md lists them all.
//
// Job control, once HandleJobControl() was called: SIGTSTP (Ctrl-Z) runs the suspend hook,
// which puts back what the program changed on its terminal (in the foreground only), and then
// stops the process by the signal's default action, so that its parent sees it stopped; a
// continue that came after the Ctrl-Z and before that stop undoes the stop, as the kernel
// does with a stop signal that a continue follows. Every continue (SIGCONT: after that stop, after a SIGSTOP,
// which cannot be caught, or a `bg`) runs the continue hook once the process runs again, which
// makes its changes anew. A continue never ends the loop. Both signals are blocked outside
// ppoll as the stop signals are; the continues are counted for the whole process
// (platform/job_control.h), so time in which the process was stopped can be told apart.
//
// Nothing run from the loop may block: output to a terminal that may be stopped goes through
// CNonBlockingOutput, whose descriptor the loop watches for writing while bytes wait.
//
// Single-threaded: every call on the loop's thread.
#pragma once

#include <signal.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "VLLib/Source/OwnerFile/TimerHost.h"

namespace nimbrel::app {

class CEventLoop : public ITimerHost {
public:
    using FdHandler = std::function<void()>;

    CEventLoop() = default;
    ~CEventLoop() override;
    CEventLoop(const CEventLoop&) = delete;
    CEventLoop& operator=(const CEventLoop&) = delete;

    // ITimerHost
    uint32_t StartTimer(ITimerTarget* target, uint32_t id, uint32_t elapseMs) override;
    void StopTimer(uint32_t handle) override;

    // Calls `handler` whenever `fd` is readable (or hung up); with `forWriting`, whenever it
    // takes bytes (or is hung up). A non-zero watch id.
    uint32_t WatchFd(int fd, FdHandler handler, bool forWriting = false);
    void EnableWatch(uint32_t watch, bool enabled);
    void UnwatchFd(uint32_t watch);

    // Waits at most maxWaitMs (less when a timer is due sooner) and runs what is ready.
    void Step(int maxWaitMs);
    // Steps until Quit was called or done() holds. May be called from inside a handler.
    void RunUntil(const std::function<bool()>& done);
    // Steps until Quit; returns its code.
    int Run();
    void Quit(int code);
    [[nodiscard]] bool QuitRequested() const { return m_quit; }
    [[nodiscard]] int QuitCode() const { return m_quitCode; }

    // From now on the close signals end the loop (code 128 + signal), or, with a stop handler,
    // call it once per signal, in the order they came; the signals listed as ignored are. A
    // close signal found ignored (the program was started so) is left ignored.
    void HandleStopSignals();
    // Blocks the close signals a loop takes (those not ignored) and SIGTSTP (unless ignored)
    // until a loop's waits let them through: one that comes while the program starts waits for
    // the loop, which ends or stops the program through its handlers and hooks (the text view's
    // terminal settings put back), instead of ending or stopping it where it stands. The mask
    // before in `*before`.
    static void HoldStopSignalsForTheLoop(sigset_t* before);
    // The close signals and the ignored ones (see the top).
    [[nodiscard]] static std::vector<int> CloseSignals();
    [[nodiscard]] static std::vector<int> IgnoredSignals();
    void SetStopHandler(std::function<void(int)> handler) { m_stopHandler = std::move(handler); }

    // From now on the loop takes part in job control (see the top): SIGTSTP (unless the
    // program was started with it ignored) and SIGCONT are caught, and blocked except inside
    // ppoll.
    void HandleJobControl();
    // What runs before the process stops at a SIGTSTP, and once it runs again after any stop
    // (null: nothing). The continue hook also runs when a SIGTSTP did not stop the process (an
    // orphaned process group), since the suspend hook ran.
    void SetJobControlHooks(std::function<void()> suspend, std::function<void()> resumed) {
        m_suspendHook = std::move(suspend);
        m_resumeHook = std::move(resumed);
    }

    // Called after every step (the application rewires descriptors that changed).
    void SetAfterStep(std::function<void()> hook) { m_afterStep = std::move(hook); }

private:
    struct STimer {
        ITimerTarget* target = nullptr;
        uint32_t period = 0;
        uint64_t due = 0;
        bool running = false;
    };
    struct SWatch {
        int fd = -1;
        bool enabled = true;
        bool forWriting = false;
        std::shared_ptr<FdHandler> handler;
    };
    static uint64_t NowMs();
    void RunDueTimers();
    // After ppoll: a Ctrl-Z taken (the process stops here) and a continue seen. What ppoll
    // found ready may be stale after a stop; every handler takes a wake that finds nothing.
    void TakeJobControl();

    std::map<uint32_t, STimer> m_timers;
    std::map<uint32_t, SWatch> m_watches;
    uint32_t m_nextHandle = 0;
    uint32_t m_nextWatch = 0;
    bool m_quit = false;
    int m_quitCode = 0;
    bool m_signalsHandled = false;
    std::vector<int> m_closeSignals;  // the close signals taken (HandleStopSignals)
    bool m_jobControl = false;
    uint64_t m_continuesSeen = 0;
    std::function<void()> m_suspendHook;
    std::function<void()> m_resumeHook;
    std::function<void()> m_afterStep;
    std::function<void(int)> m_stopHandler;
};

}  // namespace nimbrel::app
