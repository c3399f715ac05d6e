// SHA-1 and SHA-256 compression on the processor's SHA extensions.
//
// Only called when cpuid reports SHA, SSSE3 and SSE4.1 (see cpu_features.h); the
// functions carry their own target attribute, so the rest of the program is built for
// the baseline processor. The round groups are expanded by templates because the
// SHA1RNDS4 round-function selector must be a compile-time constant.
#include <immintrin.h>

#include <utility>

#include "transport/crypto/sha_compress.h"

// The target attribute lets these functions use the SHA and SSE4.1 intrinsics without building the
// rest of the program for those instructions.
#define NIMBREL_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

namespace nimbrel::crypto {
namespace {

// ---- SHA-1 --------------------------------------------------------------------------

// Schedule words of group I (rounds 4I..4I+3), from the four groups before it.
template <int I>
NIMBREL_SHA_TARGET inline void Sha1Schedule(__m128i (&w)[4]) {
    // Groups 0 to 3 use the loaded message words directly. From group 4 on, each group's four
    // words are computed in place in slot I & 3 of the ring from the four groups before it.
    if constexpr (I >= 4) {
        __m128i x = _mm_sha1msg1_epu32(w[I & 3], w[(I + 1) & 3]);
        x = _mm_xor_si128(x, w[(I + 2) & 3]);
        w[I & 3] = _mm_sha1msg2_epu32(x, w[(I + 3) & 3]);
    }
}

template <int I>
NIMBREL_SHA_TARGET inline void Sha1Group(__m128i (&w)[4], __m128i& abcd, __m128i& prev, __m128i& e0) {
    // Each group runs four rounds, so the 20 groups cover SHA-1's 80 rounds.
    Sha1Schedule<I>(w);
    __m128i e;
    if constexpr (I == 0) {
        e = _mm_add_epi32(e0, w[0]);
    } else {
        // Group 0 adds the saved E value to its words. Later groups use sha1nexte to derive E from
        // the abcd held before the previous group's rounds.
        e = _mm_sha1nexte_epu32(prev, w[I & 3]);
    }
    prev = abcd;
    // I / 5 selects the round function: groups 0 to 4 use 0, groups 5 to 9 use 1, and so on. The
    // selector must be a compile-time constant, which the template parameter supplies.
    abcd = _mm_sha1rnds4_epu32(abcd, e, I / 5);
}

// The fold expression expands the groups in order at compile time, so every Sha1Group gets a
// constant I.
template <int... I>
NIMBREL_SHA_TARGET inline void Sha1Groups(std::integer_sequence<int, I...>, __m128i (&w)[4], __m128i& abcd,
                                          __m128i& prev, __m128i& e0) {
    (Sha1Group<I>(w, abcd, prev, e0), ...);
}

// ---- SHA-256 ------------------------------------------------------------------------


template <int I>
NIMBREL_SHA_TARGET inline void Sha256Group(__m128i (&w)[4], __m128i& s0, __m128i& s1) {
    // From group 4 on, the schedule combines sha256msg1 with an aligned slice of the two latest
    // groups, then sha256msg2, writing the result into slot I & 3.
    if constexpr (I >= 4) {
        __m128i x = _mm_sha256msg1_epu32(w[I & 3], w[(I + 1) & 3]);
        x = _mm_add_epi32(x, _mm_alignr_epi8(w[(I + 3) & 3], w[(I + 2) & 3], 4));
        w[I & 3] = _mm_sha256msg2_epu32(x, w[(I + 3) & 3]);
    }
    __m128i m = _mm_add_epi32(w[I & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * I)));
    s1 = _mm_sha256rnds2_epu32(s1, s0, m);
    m = _mm_shuffle_epi32(m, 0x0E);
    // Each sha256rnds2 runs two rounds. The shuffle brings the upper two message-plus-constant
    // words down, so the second call runs rounds 4I + 2 and 4I + 3.
    s0 = _mm_sha256rnds2_epu32(s0, s1, m);
}

// The fold expression expands the 16 groups in order, covering all 64 rounds with constant
// indices.
template <int... I>
NIMBREL_SHA_TARGET inline void Sha256Groups(std::integer_sequence<int, I...>, __m128i (&w)[4], __m128i& s0,
                                            __m128i& s1) {
    (Sha256Group<I>(w, s0, s1), ...);
}

}  // namespace

NIMBREL_SHA_TARGET void Sha1CompressShaNi(uint32_t state[5], const uint8_t* p, size_t count) {
    const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    // The first four state words are loaded in reversed word order, and E goes into the top lane
    // of e0, matching the layout that the SHA-1 instructions use.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    for (; count != 0; --count, p += 64) {
        const __m128i abcdSave = abcd;
        const __m128i eSave = e0;
        __m128i w[4];
        for (int i = 0; i < 4; ++i)
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), byteSwap);
        __m128i prev = abcd;
        Sha1Groups(std::make_integer_sequence<int, 20>{}, w, abcd, prev, e0);
        // After the 20 groups, sha1nexte applied to prev and the saved E adds this block's E into
        // the chaining value. abcd gets its saved value added directly.
        e0 = _mm_sha1nexte_epu32(prev, eSave);
        abcd = _mm_add_epi32(abcd, abcdSave);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    // The words are reversed back, and E is taken from lane 3, where it was loaded.
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

NIMBREL_SHA_TARGET void Sha256CompressShaNi(uint32_t state[8], const uint8_t* p, size_t count) {
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));  // DCBA
    __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));  // HGFE
    tmp = _mm_shuffle_epi32(tmp, 0xB1);  // CDAB
    s1 = _mm_shuffle_epi32(s1, 0x1B);  // EFGH
    __m128i s0 = _mm_alignr_epi8(tmp, s1, 8);  // ABEF
    // The state is rearranged into the two-register layout that sha256rnds2 works on, as the lane
    // comments show.
    s1 = _mm_blend_epi16(s1, tmp, 0xF0);  // CDGH
    for (; count != 0; --count, p += 64) {
        const __m128i s0Save = s0;
        const __m128i s1Save = s1;
        __m128i w[4];
        for (int i = 0; i < 4; ++i)
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), byteSwap);
        // The 16 groups of four rounds run the block's 64 rounds. The saved values are then added
        // back per block.
        Sha256Groups(std::make_integer_sequence<int, 16>{}, w, s0, s1);
        s0 = _mm_add_epi32(s0, s0Save);
        s1 = _mm_add_epi32(s1, s1Save);
    }
    tmp = _mm_shuffle_epi32(s0, 0x1B);  // FEBA
    s1 = _mm_shuffle_epi32(s1, 0xB1);  // DCHG
    s0 = _mm_blend_epi16(tmp, s1, 0xF0);  // DCBA
    // After the last block, the registers are converted back to the natural word order before
    // storing.
    s1 = _mm_alignr_epi8(s1, tmp, 8);  // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), s0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), s1);
}

}  // namespace nimbrel::crypto
