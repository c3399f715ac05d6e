// Sleeping until another process says so: a wait on a 32-bit word of shared memory (a
// futex, so that a process that changes the word can wake the ones that sleep on it), and
// a wake signal (an eventfd) that one thread raises and another waits for with poll
// beside its other descriptors.
//
// A shared word's wait and wake work across processes: the word must lie in memory that
// both map shared (the kernel keys the wait by the object and offset, not the address).
#pragma once

#include <cstdint>

#include "platform/file_io.h"

namespace nimbrel::platform {

// Sleeps while `*word` still holds `seen`, at most `timeoutMs`: 0 when woken or the word
// no longer held `seen` (also when it changed just before the sleep, so no wake is lost),
// ETIMEDOUT, EINTR, or another errno. The word is read atomically by the kernel.
int WaitSharedWord(const uint32_t* word, uint32_t seen, uint32_t timeoutMs);
// Wakes every process and thread that sleeps on `*word` in WaitSharedWord. 0 or errno.
int WakeSharedWord(const uint32_t* word);

// A signal between threads of one process that poll can wait for: Raise makes Fd()
// readable until Clear.
class WakeSignal {
public:
    // 0 or errno.
    [[nodiscard]] int Open();
    bool IsOpen() const noexcept { return m_fd.IsOpen(); }
    int Fd() const noexcept { return m_fd.Fd(); }
    // Safe from any thread; a raise while raised counts once.
    void Raise() const noexcept;
    // Takes the signal; whether it was raised.
    bool Clear() const noexcept;

private:
    File m_fd;
};

}  // namespace nimbrel::platform
