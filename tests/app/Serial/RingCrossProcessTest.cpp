// The ring between two processes: a writer in a child process pushes 10 MB in pieces of
// random sizes while this process reads in pieces of other random sizes and checks that
// every byte arrives, once, in order.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "SerialTestSupport.h"
#include "app/Serial/SerialRingBuffer.h"

namespace {

// The byte at stream position i (no short period, so a skipped or repeated piece shows).
uint8_t StreamByte(uint64_t i) {
    uint64_t x = i * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    return static_cast<uint8_t>(x >> 24);
}

constexpr uint64_t kStreamBytes = 10u << 20;

// The child: opens the same ring and writes the stream, yielding while it is full.
[[noreturn]] void WriterProcess(const SRingSettings& settings) {
    CSerialRingBuffer ring(kRingMappingSize, settings);
    if (ring.Open() != 0) ::_exit(2);
    std::mt19937 rng(12345);
    std::vector<uint8_t> piece(6000);
    uint64_t sent = 0;
    // The reader is taken for gone when the ring stays full (or busy) for 30 s.
    int64_t stuckSince = -1;
    while (sent < kStreamBytes) {
        const uint64_t want = std::min<uint64_t>(kStreamBytes - sent, 1 + rng() % piece.size());
        for (uint64_t k = 0; k < want; ++k) piece[k] = StreamByte(sent + k);
        const int32_t n = ring.Write(static_cast<int32_t>(want), piece.data());
        if (n > 0) {
            sent += static_cast<uint64_t>(n);
            stuckSince = -1;
        } else if (n == kRingFull || n == kRingBusy) {
            const int64_t now = serial_test::NowMs();
            if (stuckSince < 0) stuckSince = now;
            if (now - stuckSince > 30000) ::_exit(3);
            ::sched_yield();
        } else {
            ::_exit(4);
        }
    }
    ::_exit(0);
}

}  // namespace

TEST(SerialRingProcesses, TenMegabytesArriveWholeAndInOrder) {
    serial_test::UniqueRing name;
    CSerialRingBuffer reader(kRingMappingSize, name.Settings());
    ASSERT_EQ(reader.Open(), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) WriterProcess(name.Settings());

    std::mt19937 rng(777);
    std::vector<uint8_t> buf(70000);
    uint64_t received = 0;
    uint64_t mismatches = 0;
    uint64_t idle = 0;
    bool writerGone = false;
    while (received < kStreamBytes && !writerGone) {
        const int32_t want = static_cast<int32_t>(1 + rng() % buf.size());
        const int32_t n = reader.Read(want, buf.data());
        if (n > 0) {
            for (int32_t k = 0; k < n; ++k) mismatches += buf[static_cast<size_t>(k)] != StreamByte(received + k);
            received += static_cast<uint64_t>(n);
            idle = 0;
            continue;
        }
        ASSERT_EQ(n, kRingEmpty);
        // Bounded: when the writer has ended, whatever is still missing never comes.
        if (++idle % 4096 == 0) {
            int status = 0;
            writerGone = ::waitpid(child, &status, WNOHANG) == child && reader.GetUsedBytes() == 0;
            if (writerGone) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            }
        }
        ::sched_yield();
    }
    EXPECT_EQ(received, kStreamBytes);
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(reader.GetUsedBytes(), 0);
    EXPECT_EQ(reader.Header()->writerBusy, 0);
    if (!writerGone) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}
