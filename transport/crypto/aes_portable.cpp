// Portable AES (FIPS-197) without secret-dependent memory access.
//
// A table S-box would index memory with key and data bytes, which leaks them through the
// cache. Here SubBytes is computed, not looked up: the 16 state bytes are transposed
// into eight bit planes (plane k holds bit k of every byte), the multiplicative inverse
// in GF(2^8) is taken on all planes at once as x^254 (four multiplications and seven
// squarings), and the affine map is applied plane-wise. The other steps are byte
// arithmetic with masks. It is slow next to AES-NI, which CAesCipher prefers when the
// processor has it.
#include <cstring>

#include "transport/crypto/aes_core.h"

namespace nimbrel::crypto {
namespace {

// Transposes an 8x8 bit matrix held as 8 bytes (byte r = row r, bit c = column c).
inline uint64_t Transpose8x8(uint64_t x) {
    uint64_t t;
    t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAULL;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCULL;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ULL;
    x = x ^ t ^ (t << 28);
    return x;
}

// Reduces a product of bit planes c[0..14] modulo x^8 + x^4 + x^3 + x + 1 into r.
inline void Reduce(uint32_t (&c)[15], uint32_t (&r)[8]) {
    for (int k = 14; k >= 8; --k) {
        c[k - 4] ^= c[k];
        c[k - 5] ^= c[k];
        c[k - 7] ^= c[k];
        c[k - 8] ^= c[k];
    }
    for (int i = 0; i < 8; ++i) r[i] = c[i];
}

inline void GfMul(const uint32_t (&a)[8], const uint32_t (&b)[8], uint32_t (&r)[8]) {
    uint32_t c[15] = {};
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) c[i + j] ^= a[i] & b[j];
    Reduce(c, r);
}

inline void GfSquare(const uint32_t (&a)[8], uint32_t (&r)[8]) {
    uint32_t c[15] = {};
    for (int i = 0; i < 8; ++i) c[2 * i] = a[i];
    Reduce(c, r);
}

// x^254 = x^-1 in GF(2^8) (0 stays 0).
inline void GfInvert(const uint32_t (&x)[8], uint32_t (&r)[8]) {
    uint32_t x2[8], x3[8], x6[8], x12[8], x15[8], t[8], u[8];
    GfSquare(x, x2);
    GfMul(x2, x, x3);
    GfSquare(x3, x6);
    GfSquare(x6, x12);
    GfMul(x12, x3, x15);
    GfSquare(x15, t);  // 30
    GfSquare(t, u);  // 60
    GfSquare(u, t);  // 120
    GfSquare(t, u);  // 240
    GfMul(u, x12, t);  // 252
    GfMul(t, x2, r);  // 254
}

inline uint8_t XTime(uint8_t b) {
    return static_cast<uint8_t>((b << 1) ^ (0x1B & (0u - (b >> 7))));
}

inline void AddRoundKey(uint8_t s[16], const uint8_t* k) {
    for (int i = 0; i < 16; ++i) s[i] ^= k[i];
}

// Byte r + 4c of the state is row r, column c.
inline void ShiftRows(uint8_t s[16]) {
    uint8_t t[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) t[r + 4 * c] = s[r + 4 * ((c + r) & 3)];
    memcpy(s, t, 16);
}

inline void InvShiftRows(uint8_t s[16]) {
    uint8_t t[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) t[r + 4 * ((c + r) & 3)] = s[r + 4 * c];
    memcpy(s, t, 16);
}

inline void MixColumns(uint8_t s[16]) {
    for (int c = 0; c < 4; ++c) {
        uint8_t* a = s + 4 * c;
        const uint8_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
        const uint8_t t = a0 ^ a1 ^ a2 ^ a3;
        a[0] = a0 ^ t ^ XTime(a0 ^ a1);
        a[1] = a1 ^ t ^ XTime(a1 ^ a2);
        a[2] = a2 ^ t ^ XTime(a2 ^ a3);
        a[3] = a3 ^ t ^ XTime(a3 ^ a0);
    }
}

// InvMixColumns = MixColumns after multiplying the column by 4x^2 + 5 (mod x^4 + 1).
inline void InvMixColumns(uint8_t s[16]) {
    for (int c = 0; c < 4; ++c) {
        uint8_t* a = s + 4 * c;
        const uint8_t u = XTime(XTime(a[0] ^ a[2]));
        const uint8_t v = XTime(XTime(a[1] ^ a[3]));
        a[0] ^= u;
        a[1] ^= v;
        a[2] ^= u;
        a[3] ^= v;
    }
    MixColumns(s);
}

}  // namespace

void AesSubBytes16(uint8_t s[16], bool inverse) {
    uint64_t lo, hi;
    memcpy(&lo, s, 8);
    memcpy(&hi, s + 8, 8);
    lo = Transpose8x8(lo);
    hi = Transpose8x8(hi);
    uint32_t x[8], y[8];
    for (int k = 0; k < 8; ++k)
        x[k] = static_cast<uint32_t>((lo >> (8 * k)) & 0xFF) | (static_cast<uint32_t>((hi >> (8 * k)) & 0xFF) << 8);
    if (!inverse) {
        GfInvert(x, y);
        // b_i = a_i + a_(i+4) + a_(i+5) + a_(i+6) + a_(i+7) + bit i of 0x63
        for (int i = 0; i < 8; ++i) {
            uint32_t b = y[i] ^ y[(i + 4) & 7] ^ y[(i + 5) & 7] ^ y[(i + 6) & 7] ^ y[(i + 7) & 7];
            if ((0x63 >> i) & 1) b = ~b;
            x[i] = b;
        }
    } else {
        // b_i = a_(i+2) + a_(i+5) + a_(i+7) + bit i of 0x05, then the inverse
        for (int i = 0; i < 8; ++i) {
            uint32_t b = x[(i + 2) & 7] ^ x[(i + 5) & 7] ^ x[(i + 7) & 7];
            if ((0x05 >> i) & 1) b = ~b;
            y[i] = b;
        }
        GfInvert(y, x);
    }
    lo = 0;
    hi = 0;
    for (int k = 0; k < 8; ++k) {
        lo |= static_cast<uint64_t>(x[k] & 0xFF) << (8 * k);
        hi |= static_cast<uint64_t>((x[k] >> 8) & 0xFF) << (8 * k);
    }
    lo = Transpose8x8(lo);
    hi = Transpose8x8(hi);
    memcpy(s, &lo, 8);
    memcpy(s + 8, &hi, 8);
    explicit_bzero(x, sizeof(x));
    explicit_bzero(y, sizeof(y));
}

void AesExpandKey(const uint8_t* key, uint32_t keyBytes, uint8_t* roundKeys) {
    const uint32_t nk = keyBytes / 4;
    const uint32_t rounds = nk + 6;
    const uint32_t total = 4 * (rounds + 1);
    memcpy(roundKeys, key, keyBytes);
    uint8_t rcon = 0x01;
    for (uint32_t i = nk; i < total; ++i) {
        uint8_t t[16] = {};
        memcpy(t, roundKeys + 4 * (i - 1), 4);
        if (i % nk == 0) {
            const uint8_t first = t[0];
            t[0] = t[1];
            t[1] = t[2];
            t[2] = t[3];
            t[3] = first;
            AesSubBytes16(t, false);
            t[0] ^= rcon;
            rcon = XTime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            AesSubBytes16(t, false);
        }
        for (int j = 0; j < 4; ++j) roundKeys[4 * i + j] = static_cast<uint8_t>(roundKeys[4 * (i - nk) + j] ^ t[j]);
        explicit_bzero(t, sizeof(t));
    }
}

void AesEncryptBlockPortable(const uint8_t* rk, int rounds, const uint8_t in[16], uint8_t out[16]) {
    uint8_t s[16];
    memcpy(s, in, 16);
    AddRoundKey(s, rk);
    for (int r = 1; r < rounds; ++r) {
        AesSubBytes16(s, false);
        ShiftRows(s);
        MixColumns(s);
        AddRoundKey(s, rk + 16 * r);
    }
    AesSubBytes16(s, false);
    ShiftRows(s);
    AddRoundKey(s, rk + 16 * rounds);
    memcpy(out, s, 16);
    explicit_bzero(s, sizeof(s));
}

void AesDecryptBlockPortable(const uint8_t* rk, int rounds, const uint8_t in[16], uint8_t out[16]) {
    uint8_t s[16];
    memcpy(s, in, 16);
    AddRoundKey(s, rk + 16 * rounds);
    for (int r = rounds - 1; r >= 1; --r) {
        InvShiftRows(s);
        AesSubBytes16(s, true);
        AddRoundKey(s, rk + 16 * r);
        InvMixColumns(s);
    }
    InvShiftRows(s);
    AesSubBytes16(s, true);
    AddRoundKey(s, rk);
    memcpy(out, s, 16);
    explicit_bzero(s, sizeof(s));
}

}  // namespace nimbrel::crypto
