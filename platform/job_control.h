// Job control's two needs: the process's continues counted, and changes of the controlling
// terminal made only while the process is in its foreground.
//
// The process's continues (SIGCONT) counted, so that time in which it was stopped (Ctrl-Z,
// SIGSTOP, a debugger) can be told from time it ran, however slowly.
//
// The count is kept by a SIGCONT handler that only increments an atomic counter, so it may
// run on any thread at any moment. A thread that blocks SIGCONT outside its waits (the text
// view's event loop does, so that the signal wakes its ppoll) would see the count move only
// at its next wait: ContinueCount() therefore also counts a SIGCONT that is pending, and the
// count never moves back when that one is delivered.
//
// A terminal's settings and its input belong to the job in its foreground. A background
// process that changes them (tcsetattr, tcflush) is stopped by SIGTTOU; one that blocks or
// ignores SIGTTOU changes them under the shell that reads its own commands there. Here a
// change is made only while the process's group is the terminal's foreground group: looked at
// first, and SIGTTOU caught (not blocked, not ignored) during the call, so that a process that
// left the foreground since the look has its call refused (EINTR), not made and not stopped.
// A terminal that is not the process's controlling one knows no job control: changes are made.
// A read of the terminal is likewise made only in the foreground (ReadInForeground).
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstdint>

namespace nimbrel::platform {

// Installs the counting handler (SA_RESTART: calls it interrupts go on). Once per process;
// later calls do nothing. False when it cannot be installed.
bool CountContinues() noexcept;

// The continues counted since CountContinues (a pending one included). Compare two readings
// for equality: a count that moved means the process was continued in between, and so may
// have been stopped for any length of time.
[[nodiscard]] uint64_t ContinueCount() noexcept;

// Whether the process may change terminal `fd` now: its group is the foreground group, or the
// terminal is not its controlling one.
[[nodiscard]] bool InForeground(int fd) noexcept;

enum class ETerminalChange {
    Made,
    Background,  // not made: the process is not in the terminal's foreground (or is orphaned)
    Failed,  // not made: the terminal refused (errno kept)
};

// `settings` applied to terminal `fd` (TCSANOW), only in the foreground (see the top).
ETerminalChange SetTerminalInForeground(int fd, const termios& settings) noexcept;

// Waits, stopped, until the process is in the foreground of terminal `fd`: the kernel stops
// the process's group as it stops any background job that would change its terminal (SIGTTOU
// to the group: its shell sees the job stopped, and its `fg` continues it), and the call
// returns once the process is in the foreground: true. The kernel looks at the foreground and
// stops the group in one step, so a process that a `fg` brought to the foreground meanwhile is
// never stopped (a look and then a SIGTTOU would stop it there, after the `fg`, where its
// shell no longer continues it). False at once when nothing can stop it (an orphaned group,
// SIGTTOU ignored since the start, no controlling terminal).
bool StopAsBackgroundJob(int fd) noexcept;

// Reads terminal `fd` (read(2): the bytes read, 0 at its end, or -1 with errno), only in the
// foreground: SIGTTIN is blocked on this thread for the call, so that the kernel refuses a
// read from the background (EIO) instead of stopping the process's group, looking at the
// foreground and reading in one step. `*background` says whether a refusal was that one (the
// process is not in the terminal's foreground, its shell's or an orphaned group's). A
// background job that keys typed for its shell wake is thus never stopped by them: such a
// stop comes at a moment the shell's own input sets, where the shell may be bringing the job
// to the foreground (a `fg` of a running job sends no continue, and a stop just after it
// leaves the job stopped where the shell waited for it to run).
ssize_t ReadInForeground(int fd, void* buffer, size_t size, bool* background) noexcept;

// What was typed on terminal `fd` and not read yet discarded (TCIFLUSH: a line being typed and
// lines typed ahead), only in the foreground: keys typed at a prompt that is left without its
// line never reach the program that reads the terminal next (the shell).
ETerminalChange DiscardTerminalInput(int fd) noexcept;

}  // namespace nimbrel::platform
