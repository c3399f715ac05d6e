// A child process's next change of state, as the tests that stop and continue children wait
// for it.
#pragma once

#include <sys/wait.h>
#include <time.h>

#include <cstdint>

namespace testchild {

inline int64_t MonotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The child's next change (stopped or ended) within `ms`: its waitpid status, or -1.
inline int NextChange(pid_t child, int ms) {
    const int64_t deadline = MonotonicMs() + ms;
    while (MonotonicMs() < deadline) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG | WUNTRACED) == child) return status;
        const timespec t{0, 5000000};
        nanosleep(&t, nullptr);
    }
    return -1;
}

}  // namespace testchild
