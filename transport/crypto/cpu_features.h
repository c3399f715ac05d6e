// Which processor instructions the crypto code may use.
//
// The hashes and AES have two implementations each: portable C++ that runs anywhere,
// and one on the processor's SHA or AES instructions. The choice is made at run time
// from cpuid, once per process; tests can force the portable path to check both.
#pragma once

namespace nimbrel::crypto {

struct SCpuFeatures {
    bool aesNi = false;  // AES-NI (with SSSE3 and SSE4.1, used beside it)
    bool shaNi = false;  // SHA extensions (with SSSE3 and SSE4.1)
};

// What the processor offers, detected once (thread-safe).
[[nodiscard]] const SCpuFeatures& DetectedCpuFeatures() noexcept;

// What the crypto objects created from now on use: the detected features, unless the
// portable path is forced. Objects pick their implementation when keyed or reset.
[[nodiscard]] SCpuFeatures ActiveCpuFeatures() noexcept;

// Test hook: true makes every object keyed or reset afterwards use portable code.
void ForcePortableCrypto(bool force) noexcept;

}  // namespace nimbrel::crypto
