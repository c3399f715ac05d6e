// Random bytes and the clock in force.
//
// Nothing here depends on what the machine's clock says or on two random draws differing:
// the random source is checked for filling every byte it is asked for (a byte left alone
// stays zero in all of several draws, which a working source does with probability 2^-48)
// and for the spread of its output against bounds that a working source misses with a
// probability below 10^-12; its failures are injected. The system clock is compared with
// the kernel's clocks read around it, not with a date.
#include <gtest/gtest.h>
#include <sys/random.h>

#include <array>
#include <bit>
#include <cerrno>
#include <ctime>
#include <vector>

#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/random.h"

using namespace nimbrel::platform;

namespace {

TEST(Random, FillsEveryByteOfEveryLength) {
    // Lengths around the kernel's 256-byte unit and beyond one page.
    for (size_t n : {1u, 2u, 7u, 255u, 256u, 257u, 4097u, 70001u}) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> everSet(n, 0);
        for (int draw = 0; draw < 6; ++draw) {
            std::vector<uint8_t> buf(n + 1, 0);
            ASSERT_TRUE(RandomBytes(buf.data(), n));
            EXPECT_EQ(buf[n], 0) << "wrote past the end";
            for (size_t i = 0; i < n; ++i) everSet[i] |= buf[i];
        }
        for (size_t i = 0; i < n; ++i) ASSERT_NE(everSet[i], 0) << "byte " << i << " never written";
    }
    EXPECT_TRUE(RandomBytes(nullptr, 0));
}

TEST(Random, OutputIsSpreadEvenly) {
    std::vector<uint8_t> buf(1 << 20);
    ASSERT_TRUE(RandomBytes(buf.data(), buf.size()));
    // Ones among 2^23 bits: mean 2^22, standard deviation 2^10.5 (about 1448); 8 deviations.
    uint64_t ones = 0;
    std::array<uint64_t, 256> counts{};
    for (uint8_t b : buf) {
        ones += static_cast<uint64_t>(std::popcount(b));
        ++counts[b];
    }
    EXPECT_NEAR(static_cast<double>(ones), 4194304.0, 8 * 1448.0);
    // Chi-square of the byte counts, 255 degrees of freedom (mean 255, deviation 22.6):
    // above 480 happens for a uniform source with a probability far below 10^-12.
    double chi = 0;
    for (uint64_t c : counts) chi += (static_cast<double>(c) - 4096.0) * (static_cast<double>(c) - 4096.0) / 4096.0;
    EXPECT_LT(chi, 480.0);
}

// Short answers from the kernel are asked again for the rest; a refusal is a failure, never
// a weaker source.
TEST(Random, ShortAnswersAreCompletedAndFailuresReported) {
    static SysCalls oneByte = RealSysCalls();
    oneByte.getrandom = [](void* b, size_t n, unsigned int flags) -> ssize_t {
        static bool interrupted = false;
        if (!interrupted) {
            interrupted = true;
            errno = EINTR;
            return -1;
        }
        return RealSysCalls().getrandom(b, n > 0 ? 1 : 0, flags);
    };
    SetSysCalls(&oneByte);
    std::vector<uint8_t> everSet(300, 0);
    bool ok = true;
    for (int draw = 0; draw < 6 && ok; ++draw) {
        std::vector<uint8_t> buf(300, 0);
        ok = RandomBytes(buf.data(), buf.size());
        for (size_t i = 0; i < buf.size(); ++i) everSet[i] |= buf[i];
    }
    SetSysCalls(nullptr);
    ASSERT_TRUE(ok);
    for (size_t i = 0; i < everSet.size(); ++i) ASSERT_NE(everSet[i], 0) << i;

    for (int error : {ENOSYS, EAGAIN, EFAULT}) {
        FaultInjector fault(SysCall::Random, 1, error, /*persistent=*/true);
        std::array<uint8_t, 32> buf{};
        EXPECT_FALSE(RandomBytes(buf.data(), buf.size())) << error;
        EXPECT_TRUE(fault.Fired());
    }
}

TEST(Clock, ManualClockInstalls) {
    ManualClock manual;
    manual.tick = 0xFFFFFFF0u;
    manual.unixTime = 1234567890;
    manual.local.year = 2031;
    SetClock(&manual);
    const uint32_t start = Clock().TickCount();
    manual.Advance(0x20);
    // Wrapping ticks compare by subtraction.
    EXPECT_EQ(Clock().TickCount() - start, 0x20u);
    EXPECT_EQ(Clock().UnixTime(), 1234567890);
    EXPECT_EQ(Clock().LocalTime().year, 2031);
    SetClock(nullptr);
    EXPECT_EQ(&Clock(), &SystemClock());
}

uint32_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

// The system clock agrees with the kernel's clocks read just before and after it, whatever
// the date: ticks are monotonic milliseconds, wall time is the local time of the same
// second.
TEST(Clock, SystemClockReadsTheKernelClocks) {
    IClock& c = SystemClock();
    const uint32_t before = MonotonicMs();
    const uint32_t tick = c.TickCount();
    const uint32_t after = MonotonicMs();
    EXPECT_LE(tick - before, after - before);  // wrapping arithmetic

    const time_t t0 = time(nullptr);
    const int64_t unix = c.UnixTime();
    const time_t t1 = time(nullptr);
    EXPECT_GE(unix, static_cast<int64_t>(t0));
    EXPECT_LE(unix, static_cast<int64_t>(t1));

    // Read within one second of the kernel's wall clock (a few tries past a second's edge).
    bool compared = false;
    for (int attempt = 0; attempt < 50 && !compared; ++attempt) {
        // The same clock that LocalTime reads (time() may be a coarser one).
        timespec r0{}, r1{};
        clock_gettime(CLOCK_REALTIME, &r0);
        const LocalDateTime now = c.LocalTime();
        clock_gettime(CLOCK_REALTIME, &r1);
        const time_t s0 = r0.tv_sec, s1 = r1.tv_sec;
        if (s0 != s1) continue;
        tm t{};
        ASSERT_NE(localtime_r(&s0, &t), nullptr);
        EXPECT_EQ(now.year, t.tm_year + 1900);
        EXPECT_EQ(now.month, t.tm_mon + 1);
        EXPECT_EQ(now.day, t.tm_mday);
        EXPECT_EQ(now.hour, t.tm_hour);
        EXPECT_EQ(now.minute, t.tm_min);
        EXPECT_EQ(now.second, t.tm_sec > 59 ? 59 : t.tm_sec);
        EXPECT_EQ(now.dayOfWeek, t.tm_wday);
        EXPECT_GE(now.millisecond, 0);
        EXPECT_LE(now.millisecond, 999);
        compared = true;
    }
    EXPECT_TRUE(compared);
}

}  // namespace
