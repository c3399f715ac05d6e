// The count of the process's continues (see job_control.h).
#include "platform/job_control.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/device_calls.h"

namespace nimbrel::platform {

namespace {

std::atomic<uint64_t> g_continueCount{0};
std::atomic<bool> g_continueCounting{false};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the handler needs a lock-free counter");

extern "C" void OnContinueSignal(int) {
    g_continueCount.fetch_add(1, std::memory_order_relaxed);
}

volatile sig_atomic_t g_backgroundChange = 0;

extern "C" void OnBackgroundChange(int) {
    g_backgroundChange = 1;
}

// `change` (a tcsetattr or tcflush; 0 or -1 with errno) made in the foreground only.
template <typename F>
ETerminalChange InForegroundOnly(int fd, F change) noexcept {
    if (!InForeground(fd)) return ETerminalChange::Background;
    // SIGTTOU caught and let through on this thread while the call runs: the kernel then sends
    // it (to the process group) and fails the call instead of making the change from the
    // background. The main thread gets it first, being the one that does not block it.
    struct sigaction caught {};
    struct sigaction was {};
    caught.sa_handler = OnBackgroundChange;
    sigemptyset(&caught.sa_mask);
    caught.sa_flags = 0;  // no SA_RESTART: the call returns EINTR
    if (::sigaction(SIGTTOU, &caught, &was) != 0) return ETerminalChange::Failed;
    sigset_t only;
    sigset_t mask;
    sigemptyset(&only);
    sigaddset(&only, SIGTTOU);
    ::pthread_sigmask(SIG_UNBLOCK, &only, &mask);
    g_backgroundChange = 0;
    int r = 0;
    int error = 0;
    for (;;) {
        r = change();
        error = errno;
        if (r == 0 || error != EINTR || g_backgroundChange != 0) break;
    }
    const bool background = g_backgroundChange != 0 || (r != 0 && error == EIO);
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    ::sigaction(SIGTTOU, &was, nullptr);
    errno = error;
    if (background) return ETerminalChange::Background;
    return r == 0 ? ETerminalChange::Made : ETerminalChange::Failed;
}

}  // namespace

bool CountContinues() noexcept {
    if (g_continueCounting.exchange(true)) return true;
    struct sigaction action {};
    action.sa_handler = OnContinueSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGCONT, &action, nullptr) != 0) {
        g_continueCounting = false;
        return false;
    }
    return true;
}

uint64_t ContinueCount() noexcept {
    uint64_t count = g_continueCount.load(std::memory_order_relaxed);
    // A continue whose handler has not run yet (SIGCONT blocked on every thread, or on this
    // one while it was raised at it) is counted as one: once delivered, the counter holds it
    // instead, and the sum stays. Several such continues merge into one pending signal, but
    // one is enough to say that the process was continued.
    sigset_t pending;
    if (::sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1) ++count;
    return count;
}


bool InForeground(int fd) noexcept {
    const pid_t foreground = ::tcgetpgrp(fd);
    // ENOTTY: a terminal that is not the controlling one (or none at all).
    if (foreground < 0) return errno == ENOTTY;
    return foreground == ::getpgrp();
}

bool StopAsBackgroundJob(int fd) noexcept {
    // SIGTTOU at its default action and let through on this thread for the call: a request to
    // make this process's group the foreground one (a change of the terminal) is refused from
    // the background by a stop of the group, and made, changing nothing, from the foreground;
    // once continued the kernel makes it again. A SIGTTOU the program was started with ignored
    // stays so, and nothing is asked (the request would pass from the background).
    struct sigaction stop {};
    struct sigaction was {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    if (::sigaction(SIGTTOU, nullptr, &was) != 0 || was.sa_handler == SIG_IGN) return false;
    if (::sigaction(SIGTTOU, &stop, &was) != 0) return false;
    sigset_t only;
    sigset_t mask;
    sigemptyset(&only);
    sigaddset(&only, SIGTTOU);
    ::pthread_sigmask(SIG_UNBLOCK, &only, &mask);
    int r = 0;
    do {
        r = ::tcsetpgrp(fd, ::getpgrp());
    } while (r != 0 && errno == EINTR);
    const int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    ::sigaction(SIGTTOU, &was, nullptr);
    errno = error;
    return r == 0;
}

ssize_t ReadInForeground(int fd, void* buffer, size_t size, bool* background) noexcept {
    *background = false;
    sigset_t only;
    sigset_t mask;
    sigemptyset(&only);
    sigaddset(&only, SIGTTIN);
    ::pthread_sigmask(SIG_BLOCK, &only, &mask);
    const ssize_t n = DeviceSys().read(fd, buffer, size);
    const int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    // EIO is also a terminal whose other side has gone (then it names no foreground group).
    if (n < 0 && error == EIO) {
        const pid_t foreground = ::tcgetpgrp(fd);
        *background = foreground > 0 && foreground != ::getpgrp();
    }
    errno = error;
    return n;
}

ETerminalChange SetTerminalInForeground(int fd, const termios& settings) noexcept {
    return InForegroundOnly(fd, [&] { return DeviceSys().tcsetattr(fd, TCSANOW, &settings); });
}

ETerminalChange DiscardTerminalInput(int fd) noexcept {
    return InForegroundOnly(fd, [&] { return DeviceSys().tcflush(fd, TCIFLUSH); });
}

}  // namespace nimbrel::platform
