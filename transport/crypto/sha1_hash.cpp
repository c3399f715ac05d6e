// SHA-1: the portable compression function and the choice between it and the
// SHA-instruction one; SHA1Hash itself is the shared digest template.
#include "transport/crypto/sha1_hash.h"

#include <cstring>

#include "transport/crypto/cpu_features.h"

namespace nimbrel::crypto {

// Processes count consecutive 64-byte blocks and adds each block's result into state modulo 2^32.
void Sha1CompressPortable(uint32_t state[5], const uint8_t* p, size_t count) {
    for (; count != 0; --count, p += 64) {
        uint32_t w[16];
        // The message words are read big-endian into a 16-word ring buffer.
        for (int i = 0; i < 16; ++i) w[i] = LoadBe32(p + 4 * i);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        for (int i = 0; i < 80; ++i) {
            uint32_t wi;
            if (i < 16) {
                wi = w[i];
            } else {
                // In the ring, index (i + 13) & 15 holds w[i-3], (i + 8) & 15 holds w[i-8], (i +
                // 2) & 15 holds w[i-14] and i & 15 holds w[i-16]. The new word replaces w[i-16],
                // which is no longer needed.
                wi = Rotl32(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
                w[i & 15] = wi;
            }
            uint32_t f, k;
            // Each stage of twenty rounds has its own boolean function and constant.
            if (i < 20) {
                f = d ^ (b & (c ^ d));
                k = 0x5a827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ed9eba1;
            } else if (i < 60) {
                f = (b & c) | (d & (b | c));
                k = 0x8f1bbcdc;
            } else {
                f = b ^ c ^ d;
                k = 0xca62c1d6;
            }
            const uint32_t t = Rotl32(a, 5) + f + e + k + wi;
            e = d;
            d = c;
            c = Rotl32(b, 30);
            b = a;
            a = t;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        // The schedule words derive from the message and are zeroed after each block.
        explicit_bzero(w, sizeof(w));
    }
}

Sha1CompressFn ChooseSha1Compress() noexcept {
    // The SHA-instruction path is chosen only when ActiveCpuFeatures reports shaNi; otherwise the
    // portable function is used.
    return ActiveCpuFeatures().shaNi ? Sha1CompressShaNi : Sha1CompressPortable;
}

}  // namespace nimbrel::crypto
