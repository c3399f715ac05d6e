// The process's continues (SIGCONT) counted, so that time in which it was stopped (Ctrl-Z,
// SIGSTOP, a debugger) can be told from time it ran, however slowly.
//
// The count is kept by a SIGCONT handler that only increments an atomic counter, so it may
// run on any thread at any moment. A thread that blocks SIGCONT outside its waits (the text
// view's event loop does, so that the signal wakes its ppoll) would see the count move only
// at its next wait: ContinueCount() therefore also counts a SIGCONT that is pending, and the
// count never moves back when that one is delivered.
#pragma once

#include <cstdint>

namespace nimbrel::platform {

// Installs the counting handler (SA_RESTART: calls it interrupts go on). Once per process;
// later calls do nothing. False when it cannot be installed.
bool CountContinues() noexcept;

// The continues counted since CountContinues (a pending one included). Compare two readings
// for equality: a count that moved means the process was continued in between, and so may
// have been stopped for any length of time.
[[nodiscard]] uint64_t ContinueCount() noexcept;

}  // namespace nimbrel::platform
