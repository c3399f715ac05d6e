// Branch-free helpers for code that handles secrets.
//
// Everything that compares or selects on a secret value goes through this header, so
// that a reviewer has one small place to check. "Secret" here means: MAC values and
// Finished verify data (compared with CtEqual), CBC padding bytes and lengths while a
// record is being checked, key bytes, and the S-box indexes inside the ciphers. The
// functions never branch on, or index memory with, their arguments; the compiler is
// kept from turning the masks back into branches by routing them through an opaque
// register barrier.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nimbrel::crypto {

// Returns v unchanged, but hides its value from the optimiser so that mask arithmetic
// built on it is not rewritten as a conditional jump.
inline uint32_t CtBarrier(uint32_t v) noexcept {
    __asm__("" : "+r"(v));
    return v;
}
inline uint64_t CtBarrier64(uint64_t v) noexcept {
    __asm__("" : "+r"(v));
    return v;
}

// 0xFFFFFFFF when v is non-zero, else 0.
inline uint32_t CtMaskNonZero(uint32_t v) noexcept {
    v = CtBarrier(v);
    return static_cast<uint32_t>(0) - ((v | (static_cast<uint32_t>(0) - v)) >> 31);
}

// 0xFFFFFFFF when a == b, else 0.
inline uint32_t CtMaskEq(uint32_t a, uint32_t b) noexcept {
    return ~CtMaskNonZero(a ^ b);
}

// 0xFFFFFFFF when a < b (unsigned), else 0.
inline uint32_t CtMaskLt(uint32_t a, uint32_t b) noexcept {
    uint64_t d = static_cast<uint64_t>(CtBarrier(a)) - static_cast<uint64_t>(b);
    return static_cast<uint32_t>(0) - static_cast<uint32_t>(d >> 63);
}

// 0xFFFFFFFF when a >= b (unsigned), else 0.
inline uint32_t CtMaskGe(uint32_t a, uint32_t b) noexcept {
    return ~CtMaskLt(a, b);
}

// mask must be all ones or all zeros: a where mask is set, else b.
inline uint32_t CtSelect(uint32_t mask, uint32_t a, uint32_t b) noexcept {
    return b ^ (mask & (a ^ b));
}
inline uint64_t CtSelect64(uint64_t mask, uint64_t a, uint64_t b) noexcept {
    return b ^ (mask & (a ^ b));
}

// True when the n bytes at a and b are equal. The time taken depends on n only.
inline bool CtEqual(const void* a, const void* b, size_t n) noexcept {
    const auto* x = static_cast<const uint8_t*>(a);
    const auto* y = static_cast<const uint8_t*>(b);
    uint32_t diff = 0;
    for (size_t i = 0; i < n; ++i) diff |= static_cast<uint32_t>(x[i] ^ y[i]);
    return CtMaskNonZero(diff) == 0;
}

// Copies n bytes from src to dst when mask is all ones; leaves dst when it is zero.
// Both buffers are read and written in full either way.
inline void CtCopyIf(uint32_t mask, void* dst, const void* src, size_t n) noexcept {
    auto* d = static_cast<uint8_t*>(dst);
    const auto* s = static_cast<const uint8_t*>(src);
    const uint8_t m = static_cast<uint8_t>(mask);
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(d[i] ^ (m & (d[i] ^ s[i])));
}

}  // namespace nimbrel::crypto
