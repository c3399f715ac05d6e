// CCrc32: carry-less multiplication folding where the processor has it (PCLMULQDQ),
// slicing-by-8 tables everywhere else; see Crc32.h.
//
// The folding path follows the published method for reflected CRCs: four 128-bit lanes
// are folded 64 bytes at a time with x^(512±32) mod P, folded into one lane, reduced to
// 64 and then 32 bits by Barrett reduction. Its constants are powers of x modulo the
// polynomial, bit-reflected and shifted by one, as the method defines them.
#include "VLLib/Source/Crc32/Crc32.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define NIMBREL_CRC_CLMUL 1
#endif

namespace {

struct Tables {
    // t[0] is the standard byte table; t[k][i] is the CRC of byte i followed by k zero bytes.
    uint32_t t[8][256];

    Tables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ CCrc32::kPolynomial : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i) {
            for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
        }
    }
};

// A function-local static: built once, thread-safely, on first use.
const Tables& GetTables() noexcept {
    static const Tables tables;
    return tables;
}

#if NIMBREL_CRC_CLMUL
__attribute__((target("pclmul,sse4.1"))) inline __m128i load(const uint8_t* q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// One lane times x^(n+32) (low half) and x^(n-32) (high half): the lane moved n bits on.
__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// Folds len bytes (len >= 64, a multiple of 16) into the register.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldClmul(uint32_t crc, const uint8_t* p, size_t len) {
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596ll, 0x154442bd4ll);  // x^(4*128+32), x^(4*128-32)
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009ell, 0x1751997d0ll);  // x^(128+32), x^(128-32)
    const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124ll);  // x^64
    const __m128i poly = _mm_set_epi64x(0x1f7011641ll, 0x1db710641ll);  // mu, P'
    const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);

    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
    p += 64;
    len -= 64;
    while (len >= 64) {
        x1 = _mm_xor_si128(fold(x1, k1k2), load(p));
        x2 = _mm_xor_si128(fold(x2, k1k2), load(p + 16));
        x3 = _mm_xor_si128(fold(x3, k1k2), load(p + 32));
        x4 = _mm_xor_si128(fold(x4, k1k2), load(p + 48));
        p += 64;
        len -= 64;
    }
    x1 = _mm_xor_si128(fold(x1, k3k4), x2);
    x1 = _mm_xor_si128(fold(x1, k3k4), x3);
    x1 = _mm_xor_si128(fold(x1, k3k4), x4);
    while (len >= 16) {
        x1 = _mm_xor_si128(fold(x1, k3k4), load(p));
        p += 16;
        len -= 16;
    }
    // 128 -> 64 bits.
    __m128i t = _mm_clmulepi64_si128(x1, k3k4, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
    t = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00), t);
    // Barrett reduction to 32 bits.
    t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

std::atomic<bool> g_portableOnly{false};

bool HaveClmul() noexcept {
    static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return have && !g_portableOnly.load(std::memory_order_relaxed);
}
#endif

}  // namespace

void CCrc32::Init(uint32_t initial) noexcept {
    (void)GetTables();
    m_register = initial;
}

const uint32_t* CCrc32::Table() noexcept {
    return GetTables().t[0];
}

void CCrc32::Update(const void* data, size_t n) noexcept {
    const Tables& tb = GetTables();
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t c = m_register;
#if NIMBREL_CRC_CLMUL
    if (n >= 64 && HaveClmul()) {
        const size_t bulk = n & ~static_cast<size_t>(15);
        c = FoldClmul(c, p, bulk);
        p += bulk;
        n -= bulk;
    }
#endif
    // Byte steps up to an 8-byte boundary, then eight bytes a step (little-endian loads).
    while (n > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
        c = tb.t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
        --n;
    }
    while (n >= 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        lo ^= c;
        c = tb.t[7][lo & 0xFF] ^ tb.t[6][(lo >> 8) & 0xFF] ^ tb.t[5][(lo >> 16) & 0xFF] ^ tb.t[4][lo >> 24] ^
            tb.t[3][hi & 0xFF] ^ tb.t[2][(hi >> 8) & 0xFF] ^ tb.t[1][(hi >> 16) & 0xFF] ^ tb.t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n-- > 0) c = tb.t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    m_register = c;
}

void CCrc32::SetPortableOnly(bool portableOnly) noexcept {
#if NIMBREL_CRC_CLMUL
    g_portableOnly.store(portableOnly, std::memory_order_relaxed);
#else
    (void)portableOnly;
#endif
}

uint32_t CCrc32::Compute(const void* data, size_t n) noexcept {
    CCrc32 crc;
    crc.Init();
    crc.Update(data, n);
    return crc.GetValue();
}
