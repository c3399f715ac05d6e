// Signals taken as the user left them at start (see signals.h).
#include "platform/signals.h"

#include <signal.h>

namespace nimbrel::platform {

// True only for a plain SIG_IGN disposition; a failing sigaction or an SA_SIGINFO handler counts
// as not ignored.
bool Ignored(int signal) noexcept {
    struct sigaction was {};
    return ::sigaction(signal, nullptr, &was) == 0 && !(was.sa_flags & SA_SIGINFO) && was.sa_handler == SIG_IGN;
}

std::vector<int> CatchUnlessIgnored(std::span<const int> signals, void (*handler)(int)) {
    std::vector<int> taken;
    for (const int s : signals) {
        if (!Ignored(s)) taken.push_back(s);
    }
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    // Each taken signal is blocked while the handler runs, so one handler call never interrupts
    // another.
    for (const int s : taken) sigaddset(&sa.sa_mask, s);
    // Failures here are not checked, so a signal stays in the returned list even if its handler
    // was not set.
    for (const int s : taken) ::sigaction(s, &sa, nullptr);
    return taken;
}

}  // namespace nimbrel::platform
