// The clock every timer, timeout and time stamp reads, behind an interface so that tests
// can drive time.
//
// TickCount is monotonic milliseconds as a wrapping u32 (compare with subtraction:
// `now - start >= timeout`); LocalTime is the local wall time.
#pragma once

#include <cstdint>

namespace nimbrel::platform {

struct LocalDateTime {
    int year = 1970;  // e.g. 2026
    int month = 1;  // 1..12
    int day = 1;  // 1..31
    int hour = 0;  // 0..23
    int minute = 0;  // 0..59
    int second = 0;  // 0..59
    int millisecond = 0;  // 0..999
    int dayOfWeek = 4;  // 0 = Sunday
};

class IClock {
public:
    virtual ~IClock() = default;
    virtual uint32_t TickCount() = 0;
    virtual LocalDateTime LocalTime() = 0;
    // Seconds since the Unix epoch (UTC), for certificate validity and file times.
    virtual int64_t UnixTime() = 0;
};

// The real clock (CLOCK_MONOTONIC, localtime_r).
IClock& SystemClock();

// The clock in force: the system clock unless a test installed another.
IClock& Clock();
// Installs `clock` (null restores the system clock). Not thread-safe: tests only.
void SetClock(IClock* clock);

// A clock a test sets and advances by hand.
class ManualClock : public IClock {
public:
    uint32_t TickCount() override { return tick; }
    LocalDateTime LocalTime() override { return local; }
    int64_t UnixTime() override { return unixTime; }
    void Advance(uint32_t ms) { tick += ms; }

    uint32_t tick = 0;
    LocalDateTime local;
    int64_t unixTime = 0;
};

}  // namespace nimbrel::platform
