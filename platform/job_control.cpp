// The count of the process's continues (see job_control.h).
#include "platform/job_control.h"

#include <signal.h>

#include <atomic>

namespace nimbrel::platform {

namespace {

std::atomic<uint64_t> g_continueCount{0};
std::atomic<bool> g_continueCounting{false};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the handler needs a lock-free counter");

extern "C" void OnContinueSignal(int) {
    g_continueCount.fetch_add(1, std::memory_order_relaxed);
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

}  // namespace nimbrel::platform
