// Waits on shared words and wake signals; see shared_wait.h.
#include "platform/shared_wait.h"

#include <linux/futex.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace nimbrel::platform {

namespace {

// Not FUTEX_PRIVATE_FLAG: the word is shared with other processes.
long Futex(const uint32_t* word, int op, uint32_t value, const timespec* timeout) {
    return ::syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

}  // namespace

int WaitSharedWord(const uint32_t* word, uint32_t seen, uint32_t timeoutMs) {
    const timespec timeout{static_cast<time_t>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000000L};
    if (Futex(word, FUTEX_WAIT, seen, &timeout) == 0) return 0;
    // EAGAIN: the word no longer held `seen` when the kernel looked.
    return errno == EAGAIN ? 0 : errno;
}

int WakeSharedWord(const uint32_t* word) {
    return Futex(word, FUTEX_WAKE, INT32_MAX, nullptr) < 0 ? errno : 0;
}

int WakeSignal::Open() {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return errno;
    m_fd = File(fd);
    return 0;
}

void WakeSignal::Raise() const noexcept {
    const uint64_t one = 1;
    // Only a counter at its limit refuses (EAGAIN), and that is raised already.
    (void)!::write(m_fd.Fd(), &one, sizeof one);
}

bool WakeSignal::Clear() const noexcept {
    uint64_t count = 0;
    return ::read(m_fd.Fd(), &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

}  // namespace nimbrel::platform
