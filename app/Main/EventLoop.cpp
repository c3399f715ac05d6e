// The gateway's ppoll event loop (see EventLoop.h).
#include "app/Main/EventLoop.h"

#include <poll.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "platform/device_calls.h"
#include "platform/job_control.h"
#include "platform/signals.h"

namespace nimbrel::app {

namespace {

// The close signals taken inside ppoll, in the order they came (more than fit are dropped:
// one event never sends that many, and the first ones decide). Their handlers do not nest.
constexpr unsigned kMaxTaken = 16;
std::atomic<int> g_taken[kMaxTaken];
std::atomic<unsigned> g_takenCount{0};
volatile sig_atomic_t g_suspendSignal = 0;
// The continues counted when the last Ctrl-Z was caught: one after it undoes the stop.
std::atomic<uint64_t> g_continuesAtSuspend{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free &&
                  std::atomic<uint64_t>::is_always_lock_free,
              "the handlers need lock-free atomics");

void OnStopSignal(int signal) {
    const unsigned at = g_takenCount.fetch_add(1);
    if (at < kMaxTaken) g_taken[at].store(signal);
}

void OnSuspendSignal(int) {
    g_continuesAtSuspend.store(platform::ContinueCount());
    g_suspendSignal = 1;
}

// Every signal that a terminal, a session or a careless `kill` delivers and whose default would
// end the program without a word is either a close or ignored (docs/ENDING.md lists them).
// A close: the terminal's keys (Ctrl-C, Ctrl-\), the end of a terminal or session, a request
// to end, the power failing, the CPU time limit reached (the hard one kills soon after).
constexpr int kCloseSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPWR, SIGXCPU};
// Ignored: signals that ask for something the gateway does not do (a user's signals, timers it
// never set, asynchronous input it never asked for, a coprocessor fault Linux never sends).
constexpr int kIgnoredSignals[] = {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGSTKFLT};
constexpr int kJobSignals[] = {SIGTSTP, SIGCONT};

void SetSuspendHandler(void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTSTP, &sa, nullptr);
}

// Ignores `signal` unless something (a profiler, a sanitizer, the program's starter) already
// set its action: only the default, which ends the program, is replaced.
void IgnoreIfDefault(int signal) {
    struct sigaction was {};
    if (::sigaction(signal, nullptr, &was) != 0 || was.sa_handler != SIG_DFL) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(signal, &ignore, nullptr);
}

}  // namespace

CEventLoop::~CEventLoop() = default;

uint64_t CEventLoop::NowMs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
}

uint32_t CEventLoop::StartTimer(ITimerTarget* target, uint32_t, uint32_t elapseMs) {
    if (target == nullptr) return 0;
    if (++m_nextHandle == 0) ++m_nextHandle;
    STimer t;
    t.target = target;
    t.period = elapseMs;
    t.due = NowMs() + elapseMs;
    m_timers[m_nextHandle] = t;
    return m_nextHandle;
}

void CEventLoop::StopTimer(uint32_t handle) {
    m_timers.erase(handle);
}

uint32_t CEventLoop::WatchFd(int fd, FdHandler handler, bool forWriting) {
    if (fd < 0 || !handler) return 0;
    if (++m_nextWatch == 0) ++m_nextWatch;
    SWatch w;
    w.fd = fd;
    w.forWriting = forWriting;
    w.handler = std::make_shared<FdHandler>(std::move(handler));
    m_watches[m_nextWatch] = std::move(w);
    return m_nextWatch;
}

void CEventLoop::EnableWatch(uint32_t watch, bool enabled) {
    auto it = m_watches.find(watch);
    if (it != m_watches.end()) it->second.enabled = enabled;
}

void CEventLoop::UnwatchFd(uint32_t watch) {
    m_watches.erase(watch);
}

void CEventLoop::HandleStopSignals() {
    if (m_signalsHandled) return;
    m_signalsHandled = true;
    // A close signal the program was started with ignored (SIGHUP under nohup, or whatever a
    // launcher or service wrapper set aside) is what the user asked for: it stays ignored, and
    // is no close (platform/signals.h). Only the signals found with another action are taken (a
    // loop made after an earlier one finds the handler that one installed, and takes the same
    // signals).
    m_closeSignals = platform::CatchUnlessIgnored(kCloseSignals, OnStopSignal);
    sigset_t block;
    sigemptyset(&block);
    for (const int s : m_closeSignals) sigaddset(&block, s);
    ::sigprocmask(SIG_BLOCK, &block, nullptr);
    for (const int s : kIgnoredSignals) IgnoreIfDefault(s);
    // The real-time signals glibc keeps for itself lie below SIGRTMIN.
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) IgnoreIfDefault(s);
}

void CEventLoop::HoldStopSignalsForTheLoop(sigset_t* before) {
    sigset_t hold;
    sigemptyset(&hold);
    for (const int s : kCloseSignals) {
        if (!platform::Ignored(s)) sigaddset(&hold, s);
    }
    if (!platform::Ignored(SIGTSTP)) sigaddset(&hold, SIGTSTP);
    ::sigprocmask(SIG_BLOCK, &hold, before);
}

std::vector<int> CEventLoop::CloseSignals() {
    return std::vector<int>(std::begin(kCloseSignals), std::end(kCloseSignals));
}

std::vector<int> CEventLoop::IgnoredSignals() {
    std::vector<int> ignored(std::begin(kIgnoredSignals), std::end(kIgnoredSignals));
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) ignored.push_back(s);
    return ignored;
}

void CEventLoop::HandleJobControl() {
    if (m_jobControl) return;
    m_jobControl = true;
    sigset_t block;
    sigemptyset(&block);
    for (const int s : kJobSignals) sigaddset(&block, s);
    ::sigprocmask(SIG_BLOCK, &block, nullptr);
    (void)platform::CountContinues();
    // A program started with SIGTSTP ignored (by a shell without job control) keeps it so.
    struct sigaction was {};
    if (::sigaction(SIGTSTP, nullptr, &was) == 0 && was.sa_handler != SIG_IGN) SetSuspendHandler(OnSuspendSignal);
    m_continuesSeen = platform::ContinueCount();
}

void CEventLoop::TakeJobControl() {
    if (!m_jobControl) return;
    bool suspended = false;
    if (g_suspendSignal != 0) {
        // Blocked outside ppoll: none comes between the read and the reset.
        g_suspendSignal = 0;
        suspended = true;
        const uint64_t continuesAtSuspend = g_continuesAtSuspend.load();
        // Puts back what the program changed on its terminal, in the foreground only: a job
        // whose shell has taken the terminal back (a script's child, whose script stopped
        // first) leaves the shell's settings alone and stops all the same.
        if (m_suspendHook) m_suspendHook();
        // Stops for real: the default action, raised at this thread while it is blocked and then
        // let through, so that the parent sees a child stopped by SIGTSTP as after any Ctrl-Z.
        // The process stops inside sigprocmask and goes on from there once continued. A process
        // group that no shell watches (an orphaned one) is not stopped by the kernel: the call
        // then returns at once.
        // A continue that came after the Ctrl-Z (during the hook, or before it: a `fg` as quick
        // as the shell) undoes it, as the kernel drops a stop that a continue follows; a stop
        // made after its continue would leave the process stopped where no shell knows it.
        // SIGCONT is let through meanwhile, so that each continue is counted as it comes (a
        // pending one would be dropped by the raise): one counted by the look after the raise
        // has the raised stop dropped (ignored while pending); one after that drops it itself.
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, SIGTSTP);
        sigset_t cont;
        sigemptyset(&cont);
        sigaddset(&cont, SIGCONT);
        ::sigprocmask(SIG_UNBLOCK, &cont, nullptr);
        ::raise(SIGTSTP);
        if (platform::ContinueCount() != continuesAtSuspend) {
            SetSuspendHandler(SIG_IGN);
        } else {
            SetSuspendHandler(SIG_DFL);
            ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
            ::sigprocmask(SIG_BLOCK, &only, nullptr);
        }
        ::sigprocmask(SIG_BLOCK, &cont, nullptr);
        SetSuspendHandler(OnSuspendSignal);
    }
    // Whether stopped or not, what the suspend hook put back is made anew.
    if (!suspended && platform::ContinueCount() == m_continuesSeen) return;
    if (m_resumeHook) m_resumeHook();
    // A continue that came while the hook ran (a `bg` stops the hook's change of the terminal
    // with SIGTTOU until `fg` continues it) is answered by what the hook did.
    m_continuesSeen = platform::ContinueCount();
}

void CEventLoop::RunDueTimers() {
    // Handles first: a handler may start or stop timers (its own included).
    std::vector<uint32_t> due;
    const uint64_t now = NowMs();
    for (const auto& [handle, t] : m_timers) {
        if (!t.running && t.due <= now) due.push_back(handle);
    }
    for (const uint32_t handle : due) {
        auto it = m_timers.find(handle);
        if (it == m_timers.end() || it->second.running) continue;
        it->second.running = true;
        ITimerTarget* target = it->second.target;
        target->OnTimer(handle);
        it = m_timers.find(handle);  // the handler may have stopped it
        if (it != m_timers.end()) {
            it->second.running = false;
            it->second.due = NowMs() + it->second.period;
        }
        if (m_quit) return;
    }
}

void CEventLoop::Step(int maxWaitMs) {
    const uint64_t now = NowMs();
    uint64_t wait = maxWaitMs < 0 ? 0 : static_cast<uint64_t>(maxWaitMs);
    for (const auto& [handle, t] : m_timers) {
        if (t.running) continue;
        wait = t.due <= now ? 0 : std::min(wait, t.due - now);
    }
    std::vector<pollfd> fds;
    std::vector<uint32_t> ids;
    for (const auto& [id, w] : m_watches) {
        if (!w.enabled) continue;
        fds.push_back(pollfd{w.fd, static_cast<short>(w.forWriting ? POLLOUT : POLLIN), 0});
        ids.push_back(id);
    }
    timespec timeout{static_cast<time_t>(wait / 1000), static_cast<long>((wait % 1000) * 1000000)};
    sigset_t mask;
    ::sigprocmask(SIG_SETMASK, nullptr, &mask);
    if (m_signalsHandled) {
        for (const int s : m_closeSignals) sigdelset(&mask, s);
    }
    if (m_jobControl) {
        for (const int s : kJobSignals) sigdelset(&mask, s);
    }
    const int n = platform::DeviceSys().ppoll(fds.data(), fds.size(), &timeout, &mask);
    TakeJobControl();
    const unsigned taken = g_takenCount.exchange(0);
    if (taken != 0) {
        // Close signals are blocked outside ppoll: none comes between the read and the reset.
        // Each is handled in the order it came (a log-out's SIGTERM then SIGHUP, or the other
        // way round); the stop handler says which it was.
        for (unsigned i = 0; i < std::min(taken, kMaxTaken); ++i) {
            const int signal = g_taken[i].load();
            if (m_stopHandler) {
                m_stopHandler(signal);
            } else {
                Quit(128 + signal);
            }
            if (m_quit && !m_stopHandler) break;
        }
        return;
    }
    if (n > 0) {
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            auto it = m_watches.find(ids[i]);
            if (it == m_watches.end() || !it->second.enabled) continue;
            // The handler object lives on even when the handler unwatches itself.
            const std::shared_ptr<FdHandler> handler = it->second.handler;
            (*handler)();
            if (m_quit) return;
        }
    }
    RunDueTimers();
    if (m_afterStep && !m_quit) m_afterStep();
}

void CEventLoop::RunUntil(const std::function<bool()>& done) {
    while (!m_quit && !(done && done())) Step(1000);
}

int CEventLoop::Run() {
    RunUntil(nullptr);
    return m_quitCode;
}

void CEventLoop::Quit(int code) {
    if (m_quit) return;
    m_quit = true;
    m_quitCode = code;
}

}  // namespace nimbrel::app
