// Opening a named shared-memory object while another opening holds its users lock. An
// exclusive holder (a last user removing the name, an opener removing a leftover of another
// size) lets go after a moment, however long a loaded machine stretches that moment: it is
// waited for, up to a bound. A shared holder is a live user: an object of another size that
// one holds is refused at once.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "platform/shared_memory.h"
#include "tests/test_run.h"

using nimbrel::platform::SharedMemory;

namespace {

constexpr size_t kObjectSize = 8192;
constexpr size_t kOtherSize = 4096;

int64_t SharedMemoryNowMs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// An object name no other test or run uses; the object is removed when this goes.
struct SObjectName {
    SObjectName() {
        static std::atomic<int> counter{0};
        text = std::string("/nimbrel-test-") + NIMBREL_TEST_RUN_TOKEN + "-" + std::to_string(::getpid()) + "-shm" +
               std::to_string(++counter);
        (void)SharedMemory::Unlink(text);
    }
    ~SObjectName() { (void)SharedMemory::Unlink(text); }
    bool Exists() const {
        struct stat st {};
        return ::stat(("/dev/shm" + text).c_str(), &st) == 0;
    }
    std::string text;
};

// Makes the object `name` with `size` bytes and holds its users lock as `type` (F_RDLCK as
// a live user does, F_WRLCK as a last user or a remover does in the middle of removing it)
// on a descriptor of its own. The descriptor, or -1.
int MakeAndHold(const std::string& name, size_t size, short type) {
    const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = static_cast<off_t>(SharedMemory::kUsersByte);
    l.l_len = 1;
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0 || ::fcntl(fd, F_OFD_SETLK, &l) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Another process holds the users lock exclusively for 100 or 500 ms and then removes the
// name, as a last user or a remover of a leftover does: an opener meanwhile waits and then
// makes the object again, whatever the size of the one held.
TEST(SharedMemoryOpen, AnExclusiveHolderIsWaitedFor) {
    for (const size_t heldSize : {kObjectSize, kOtherSize}) {
        for (const int holdMs : {100, 500}) {
            SCOPED_TRACE(std::to_string(heldSize) + " bytes held for " + std::to_string(holdMs) + " ms");
            SObjectName name;
            int holding[2];
            ASSERT_EQ(::pipe(holding), 0);
            const pid_t holder = ::fork();
            ASSERT_GE(holder, 0);
            if (holder == 0) {
                const int fd = MakeAndHold(name.text, heldSize, F_WRLCK);
                const char said = fd >= 0 ? 'h' : 'n';
                (void)!::write(holding[1], &said, 1);
                const timespec pause{holdMs / 1000, (holdMs % 1000) * 1000000L};
                ::nanosleep(&pause, nullptr);
                ::_exit(fd >= 0 && ::shm_unlink(name.text.c_str()) == 0 ? 0 : 1);
            }
            ::close(holding[1]);
            char said = 0;
            pollfd p{holding[0], POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, 20000), 1);
            ASSERT_EQ(::read(holding[0], &said, 1), 1);
            ::close(holding[0]);
            ASSERT_EQ(said, 'h');

            SharedMemory memory;
            bool created = false;
            EXPECT_EQ(memory.OpenObject(name.text, kObjectSize, 0600, SharedMemory::kNoGroup, &created), 0);
            EXPECT_TRUE(created);
            EXPECT_EQ(memory.Size(), kObjectSize);
            int status = 0;
            ASSERT_EQ(::waitpid(holder, &status, 0), holder);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_TRUE(name.Exists());
            EXPECT_EQ(memory.Close(), 0);
            EXPECT_FALSE(name.Exists());
        }
    }
}

// A live user of an object of another size is not waited for: the opener refuses at once
// and tells the size found. A user of the right size is simply joined.
TEST(SharedMemoryOpen, ASharedHolderIsALiveUser) {
    for (const size_t heldSize : {kOtherSize, kObjectSize}) {
        SCOPED_TRACE(heldSize);
        SObjectName name;
        const int fd = MakeAndHold(name.text, heldSize, F_RDLCK);
        ASSERT_GE(fd, 0);
        SharedMemory memory;
        bool created = true;
        const int64_t start = SharedMemoryNowMs();
        const int e = memory.OpenObject(name.text, kObjectSize, 0600, SharedMemory::kNoGroup, &created);
        const int64_t took = SharedMemoryNowMs() - start;
        EXPECT_FALSE(created);
        if (heldSize == kObjectSize) {
            EXPECT_EQ(e, 0);
        } else {
            EXPECT_EQ(e, EMSGSIZE);
            EXPECT_EQ(memory.ExistingSize(), kOtherSize);
            EXPECT_FALSE(memory.IsOpen());
            // "At once": not after waiting as for an exclusive holder (a wide margin; the
            // refusal itself is a few system calls).
            EXPECT_LT(took, SharedMemory::kExclusiveWaitMs / 2);
        }
        EXPECT_TRUE(name.Exists());
        memory.Close();
        // Its user gone, the leftover is replaced.
        ::close(fd);
        if (heldSize == kOtherSize) {
            ASSERT_EQ(memory.OpenObject(name.text, kObjectSize, 0600, SharedMemory::kNoGroup, &created), 0);
            EXPECT_TRUE(created);
            EXPECT_EQ(memory.Size(), kObjectSize);
        }
    }
}

// An exclusive holder that does not let go is waited for no longer than the bound: the
// opener then answers EAGAIN, and the object is left as it is. An opener that must not
// block (a wait of 0) answers EAGAIN at once.
TEST(SharedMemoryOpen, AnExclusiveHoldBeyondTheWaitEndsInEagain) {
    const struct {
        uint32_t waitMs;
        size_t heldSize;
    } cases[] = {{SharedMemory::kExclusiveWaitMs, kObjectSize},
                 {SharedMemory::kExclusiveWaitMs, kOtherSize},
                 {0, kObjectSize},
                 {0, kOtherSize}};
    for (const auto& [waitMs, heldSize] : cases) {
        SCOPED_TRACE(std::to_string(heldSize) + " bytes held, a wait of " + std::to_string(waitMs) + " ms");
        SObjectName name;
        const int fd = MakeAndHold(name.text, heldSize, F_WRLCK);
        ASSERT_GE(fd, 0);
        SharedMemory memory;
        bool created = true;
        const int64_t start = SharedMemoryNowMs();
        EXPECT_EQ(memory.OpenObject(name.text, kObjectSize, 0600, SharedMemory::kNoGroup, &created, waitMs), EAGAIN);
        const int64_t took = SharedMemoryNowMs() - start;
        if (waitMs > 0) {
            // The bound is counted on the monotonic clock in whole milliseconds.
            EXPECT_GE(took + 2, int64_t{waitMs});
        } else {
            // At once: not after waiting (a wide margin; the try is a few system calls).
            EXPECT_LT(took, SharedMemory::kExclusiveWaitMs / 2);
        }
        EXPECT_FALSE(created);
        EXPECT_FALSE(memory.IsOpen());
        struct stat st {};
        ASSERT_EQ(::fstat(fd, &st), 0);
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(static_cast<size_t>(st.st_size), heldSize);
        ::close(fd);
    }
}
