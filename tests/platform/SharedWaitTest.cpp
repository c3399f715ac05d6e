// Waiting on a shared word and the wake signal: a wait returns at once when the word no
// longer holds what the waiter saw (so a change just before the sleep is never missed),
// ends at its time-out, and ends when another process changes the word and wakes it; a
// raised signal makes its descriptor readable until it is cleared.
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include <gtest/gtest.h>

#include "platform/shared_wait.h"

namespace {

namespace pf = nimbrel::platform;

int64_t NowMs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

TEST(SharedWait, AWaitEndsAtOnceOnAChangedWordAndElseAtItsTimeOut) {
    uint32_t word = 7;
    int64_t start = NowMs();
    EXPECT_EQ(pf::WaitSharedWord(&word, 6, 5000), 0);
    EXPECT_LT(NowMs() - start, 4000);
    start = NowMs();
    EXPECT_EQ(pf::WaitSharedWord(&word, 7, 50), ETIMEDOUT);
    EXPECT_GE(NowMs() - start, 40);
    EXPECT_EQ(pf::WakeSharedWord(&word), 0);  // nobody waits: nothing happens
}

// Another process changes a word of shared memory and wakes this one, which sleeps with a
// time-out far longer than the test waits.
TEST(SharedWait, AnotherProcessWakesAWaiterOnASharedWord) {
    void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    auto* word = static_cast<uint32_t*>(page);
    *word = 0;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const timespec pause{0, 100 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
        std::atomic_ref<uint32_t>(*word).store(1);
        ::_exit(pf::WakeSharedWord(word) == 0 ? 0 : 1);
    }
    const int64_t start = NowMs();
    int result = 0;
    // Bounded by time: each wait ends at the change, its wake or its own time-out.
    while (std::atomic_ref<uint32_t>(*word).load() == 0 && NowMs() - start < 20000) {
        result = pf::WaitSharedWord(word, 0, 30000);
        if (result == EINTR) result = 0;
        if (result != 0) break;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(std::atomic_ref<uint32_t>(*word).load(), 1u);
    EXPECT_LT(NowMs() - start, 20000);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::munmap(page, 4096);
}

TEST(SharedWait, ARaisedSignalIsReadableUntilCleared) {
    pf::WakeSignal signal;
    ASSERT_EQ(signal.Open(), 0);
    pollfd p{signal.Fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    EXPECT_FALSE(signal.Clear());
    signal.Raise();
    signal.Raise();
    EXPECT_EQ(::poll(&p, 1, 0), 1);
    EXPECT_TRUE(signal.Clear());
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    EXPECT_FALSE(signal.Clear());
}
