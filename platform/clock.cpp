// The system clock and the clock in force; see clock.h.
#include "platform/clock.h"

#include <atomic>
#include <ctime>

namespace nimbrel::platform {
namespace {

// Reads the host clocks; its one instance is the static in SystemClock.
class RealClock final : public IClock {
public:
    uint32_t TickCount() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
        // Truncating to 32 bits wraps the count about every 49.7 days, which the subtraction rule
        // in clock.h tolerates.
        return static_cast<uint32_t>(ms);
    }
    LocalDateTime LocalTime() override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        tm t{};
        localtime_r(&ts.tv_sec, &t);
        LocalDateTime d;
        d.year = t.tm_year + 1900;
        d.month = t.tm_mon + 1;
        d.day = t.tm_mday;
        d.hour = t.tm_hour;
        d.minute = t.tm_min;
        // A leap second reports tm_sec 60; clamping keeps second within 0..59.
        d.second = t.tm_sec > 59 ? 59 : t.tm_sec;
        d.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
        d.dayOfWeek = t.tm_wday;
        return d;
    }
    int64_t UnixTime() override { return static_cast<int64_t>(time(nullptr)); }
};

// Null means no test clock is installed, so Clock falls back to SystemClock.
std::atomic<IClock*> g_clock{nullptr};

}  // namespace

IClock& SystemClock() {
    static RealClock clock;
    return clock;
}

IClock& Clock() {
    // Acquire pairs with the release store in SetClock.
    IClock* c = g_clock.load(std::memory_order_acquire);
    return c ? *c : SystemClock();
}

void SetClock(IClock* clock) {
    g_clock.store(clock, std::memory_order_release);
}

}  // namespace nimbrel::platform
