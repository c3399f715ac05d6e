// Signals taken as the user left them at the program's start.
//
// A signal the program was started with ignored (SIGHUP under nohup, or whatever a launcher or
// a service wrapper set aside) is what the user asked for: it stays ignored, and is never one
// of the program's stop signals. The gateway's event loop and the virtual port companion take
// their stop signals through CatchUnlessIgnored, which leaves such a signal as it found it.
#pragma once

#include <span>
#include <vector>

namespace nimbrel::platform {

// Whether `signal`'s action is "ignore" now (a handler that takes SA_SIGINFO is not).
[[nodiscard]] bool Ignored(int signal) noexcept;

// Installs `handler` for each of `signals` whose action is not "ignore" now, with all the
// signals it installs it for blocked while it runs (the handlers never interrupt one another);
// the signals it installed it for, in the order given. A handler found there (one installed
// earlier, also with SA_SIGINFO) is replaced: only an ignored signal is left alone.
std::vector<int> CatchUnlessIgnored(std::span<const int> signals, void (*handler)(int));

}  // namespace nimbrel::platform
