// AES on the processor's AES-NI instructions.
//
// Called only when cpuid reports AES-NI (see cpu_features.h). The kernels are templates
// on the round count so that the whole schedule stays in registers. CBC encryption is
// serial by nature; CBC decryption runs eight blocks at once, reading all eight cipher
// blocks before writing any output, so decrypting in place is safe.
#include <immintrin.h>

#include "transport/crypto/aes_core.h"

// The target attribute lets these functions use the AES and SSE instructions without building the
// whole program for them. Running them on a processor without AES-NI would fault, hence the CPU
// check in CAesCipher.
#define NIMBREL_AES_TARGET __attribute__((target("aes,sse4.1,ssse3")))

namespace nimbrel::crypto {
namespace {

template <int Nr>
NIMBREL_AES_TARGET inline void LoadKeys(const uint8_t* keys, __m128i (&k)[Nr + 1]) {
#pragma GCC unroll 15
    // Nr is a compile-time constant, so this loop unrolls fully and all Nr + 1 keys can stay in
    // registers.
    for (int i = 0; i <= Nr; ++i) k[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + 16 * i));
}

template <int Nr>
NIMBREL_AES_TARGET inline __m128i EncryptOne(const __m128i (&k)[Nr + 1], __m128i b) {
    // The initial AddRoundKey, then Nr - 1 full rounds; aesenclast does the final round, which has
    // no MixColumns.
    b = _mm_xor_si128(b, k[0]);
#pragma GCC unroll 14
    for (int i = 1; i < Nr; ++i) b = _mm_aesenc_si128(b, k[i]);
    return _mm_aesenclast_si128(b, k[Nr]);
}

template <int Nr>
NIMBREL_AES_TARGET inline __m128i DecryptOne(const __m128i (&k)[Nr + 1], __m128i b) {
    // Fed the keys from AesNiMakeDecryptKeys, the same shape decrypts, because k[0] there is the
    // last encryption round key.
    b = _mm_xor_si128(b, k[0]);
#pragma GCC unroll 14
    for (int i = 1; i < Nr; ++i) b = _mm_aesdec_si128(b, k[i]);
    return _mm_aesdeclast_si128(b, k[Nr]);
}

template <int Nr>
NIMBREL_AES_TARGET void Encrypt(const uint8_t* keys, uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blocks) {
    __m128i k[Nr + 1];
    LoadKeys<Nr>(keys, k);
    if (chain == nullptr) {
        for (size_t i = 0; i < blocks; ++i) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), EncryptOne<Nr>(k, b));
        }
        return;
    }
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
    for (size_t i = 0; i < blocks; ++i) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i));
        // Each input depends on the previous cipher block, so blocks cannot overlap here. b is
        // loaded before the store, which keeps out == in working.
        c = EncryptOne<Nr>(k, _mm_xor_si128(b, c));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), c);
    }
    // Writes back the last cipher block, so the next call continues the chain.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), c);
}

template <int Nr>
NIMBREL_AES_TARGET void Decrypt(const uint8_t* keys, uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blocks) {
    __m128i k[Nr + 1];
    LoadKeys<Nr>(keys, k);
    const bool cbc = chain != nullptr;
    // When cbc is false, prev is never used; zero only gives it a defined value.
    __m128i prev = cbc ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain)) : _mm_setzero_si128();
    size_t i = 0;
    // Eight independent blocks per pass let their aesdec instructions overlap in the pipeline. For
    // example, with 20 blocks two passes cover 16 and the tail loop does 4.
    for (; i + 8 <= blocks; i += 8) {
        __m128i c[8], b[8];
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) {
            c[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * (i + j)));
            b[j] = _mm_xor_si128(c[j], k[0]);
        }
#pragma GCC unroll 14
        for (int r = 1; r < Nr; ++r) {
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j) b[j] = _mm_aesdec_si128(b[j], k[r]);
        }
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) b[j] = _mm_aesdeclast_si128(b[j], k[Nr]);
        if (cbc) {
            // Plaintext j is D(c[j]) xor the cipher block before it: prev for j = 0 and c[j - 1]
            // otherwise.
            b[0] = _mm_xor_si128(b[0], prev);
#pragma GCC unroll 8
            for (int j = 1; j < 8; ++j) b[j] = _mm_xor_si128(b[j], c[j - 1]);
            // The last cipher block of this batch chains into the next batch or the tail loop.
            prev = c[7];
        }
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * (i + j)), b[j]);
    }
    for (; i < blocks; ++i) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i));
        __m128i b = DecryptOne<Nr>(k, c);
        if (cbc) {
            b = _mm_xor_si128(b, prev);
            // c was loaded before the store below, so this stays correct in place.
            prev = c;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), b);
    }
    if (cbc) _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), prev);
}

}  // namespace

NIMBREL_AES_TARGET void AesNiMakeDecryptKeys(const uint8_t* encKeys, int rounds, uint8_t* decKeys) {
    // Equivalent inverse cipher: the keys in reverse order, the inner ones through
    // InvMixColumns.
    for (int i = 0; i <= rounds; ++i) {
        __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(encKeys + 16 * (rounds - i)));
        // For 10 rounds, decKeys[0] = encKeys[10] and decKeys[10] = encKeys[0]; slots 1..9 hold
        // encKeys 9..1 passed through InvMixColumns, as aesdec expects.
        if (i != 0 && i != rounds) k = _mm_aesimc_si128(k);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(decKeys + 16 * i), k);
    }
}

void AesNiEncrypt(const uint8_t* encKeys, int rounds, uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blocks) {
    // SetKey only produces 10, 12 or 14 rounds; any other value would take the 14-round kernel.
    switch (rounds) {
        case 10: Encrypt<10>(encKeys, chain, in, out, blocks); break;
        case 12: Encrypt<12>(encKeys, chain, in, out, blocks); break;
        default: Encrypt<14>(encKeys, chain, in, out, blocks); break;
    }
}

void AesNiDecrypt(const uint8_t* decKeys, int rounds, uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blocks) {
    switch (rounds) {
        case 10: Decrypt<10>(decKeys, chain, in, out, blocks); break;
        case 12: Decrypt<12>(decKeys, chain, in, out, blocks); break;
        default: Decrypt<14>(decKeys, chain, in, out, blocks); break;
    }
}

}  // namespace nimbrel::crypto
