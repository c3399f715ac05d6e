// Run-time detection of the AES and SHA instructions (see cpu_features.h).
#include "transport/crypto/cpu_features.h"

#include <atomic>

#include <cpuid.h>

namespace nimbrel::crypto {
namespace {

SCpuFeatures Probe() noexcept {
    SCpuFeatures f;
    unsigned a = 0, b = 0, c = 0, d = 0;
    // When __get_cpuid reports leaf 1 as unavailable, the default-constructed value goes back with
    // both flags false.
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    const bool ssse3 = (c & bit_SSSE3) != 0;
    const bool sse41 = (c & bit_SSE4_1) != 0;
    const bool aes = (c & bit_AES) != 0;
    // AES is reported only together with SSSE3 and SSE4.1, since the instruction-set code uses
    // them alongside it.
    f.aesNi = aes && ssse3 && sse41;
    // Leaf 7, subleaf 0 reports SHA in EBX; if the leaf is missing, shaNi stays false.
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
        const bool sha = (b & bit_SHA) != 0;
        f.shaNi = sha && ssse3 && sse41;
    }
    return f;
}

std::atomic<bool> g_forcePortable{false};

}  // namespace

const SCpuFeatures& DetectedCpuFeatures() noexcept {
    // The function-local static runs Probe once per process, and C++ makes its initialisation
    // thread-safe.
    static const SCpuFeatures features = Probe();
    return features;
}

SCpuFeatures ActiveCpuFeatures() noexcept {
    // A forced call returns the all-false default, so callers pick portable code.
    if (g_forcePortable.load(std::memory_order_relaxed)) return SCpuFeatures{};
    return DetectedCpuFeatures();
}

void ForcePortableCrypto(bool force) noexcept {
    g_forcePortable.store(force, std::memory_order_relaxed);
}

}  // namespace nimbrel::crypto
