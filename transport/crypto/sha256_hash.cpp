// SHA-256: the portable compression function and the choice between it and the
// SHA-instruction one; SHA256Hash itself is the shared digest template.
#include "transport/crypto/sha256_hash.h"

#include <cstring>

#include "transport/crypto/cpu_features.h"

namespace nimbrel::crypto {

// Compresses count consecutive 64-byte blocks, each time adding the block's working values into
// state modulo 2^32.
void Sha256CompressPortable(uint32_t state[8], const uint8_t* p, size_t count) {
    for (; count != 0; --count, p += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i) w[i] = LoadBe32(p + 4 * i);
        // The schedule extends the 16 big-endian message words to 64. Each new word adds w[i-16],
        // w[i-7] and two rotate-and-shift mixes of w[i-15] and w[i-2].
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = Rotr32(w[i - 15], 7) ^ Rotr32(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = Rotr32(w[i - 2], 17) ^ Rotr32(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t S1 = Rotr32(e, 6) ^ Rotr32(e, 11) ^ Rotr32(e, 25);
            // ch picks f or g bit by bit under e, and maj below takes the bitwise majority of a, b
            // and c. Both use fewer operations than their textbook forms.
            const uint32_t ch = g ^ (e & (f ^ g));
            const uint32_t t1 = h + S1 + ch + kSha256K[i] + w[i];
            const uint32_t S0 = Rotr32(a, 2) ^ Rotr32(a, 13) ^ Rotr32(a, 22);
            const uint32_t maj = (a & b) | (c & (a | b));
            const uint32_t t2 = S0 + maj;
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            // The eight working words shift down one place per round; only e and a take new
            // values.
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
        // The expanded schedule derives from message data and is zeroed after each block.
        explicit_bzero(w, sizeof(w));
    }
}

Sha256CompressFn ChooseSha256Compress() noexcept {
    // The SHA-instruction path is chosen only when ActiveCpuFeatures reports shaNi.
    return ActiveCpuFeatures().shaNi ? Sha256CompressShaNi : Sha256CompressPortable;
}

}  // namespace nimbrel::crypto
