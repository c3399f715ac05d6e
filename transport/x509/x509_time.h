// Certificate validity times: reading UTCTime and GeneralizedTime, and converting to
// seconds since the Unix epoch so that validity is compared to the second.
#pragma once

#include <cstddef>
#include <cstdint>

struct SX509Time {
    int16_t year = 0;
    uint8_t month = 0;  // 1..12
    uint8_t day = 0;  // 1..31
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;

    // Seconds since 1970-01-01T00:00:00Z (negative before it).
    [[nodiscard]] int64_t ToUnixSeconds() const;
};

namespace nimbrel::x509 {

// Reads the content of a UTCTime ("YYMMDDHHMMSSZ", tag 0x17) or GeneralizedTime
// ("YYYYMMDDHHMMSSZ", tag 0x18) as DER requires: seconds present, zone Z, no fraction.
// UTCTime years 50-99 are 1950-1999 and 00-49 are 2000-2049. False for any other form
// or an impossible date.
[[nodiscard]] bool ParseDerTime(uint8_t tag, const uint8_t* content, size_t length, SX509Time* out);

// Days from 1970-01-01 to the given proleptic Gregorian date.
[[nodiscard]] int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);

}  // namespace nimbrel::x509
