// SHA-256: the portable compression function and the CHashBase operations of SHA256Hash.
#include "transport/crypto/sha256_hash.h"

#include <cstring>

#include "transport/crypto/cpu_features.h"

namespace nimbrel::crypto {

void Sha256CompressPortable(uint32_t state[8], const uint8_t* p, size_t count) {
    for (; count != 0; --count, p += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i) w[i] = LoadBe32(p + 4 * i);
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = Rotr32(w[i - 15], 7) ^ Rotr32(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = Rotr32(w[i - 2], 17) ^ Rotr32(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t S1 = Rotr32(e, 6) ^ Rotr32(e, 11) ^ Rotr32(e, 25);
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
        explicit_bzero(w, sizeof(w));
    }
}

Sha256CompressFn ChooseSha256Compress() noexcept {
    return ActiveCpuFeatures().shaNi ? Sha256CompressShaNi : Sha256CompressPortable;
}

}  // namespace nimbrel::crypto

using namespace nimbrel::crypto;

SHA256Hash::~SHA256Hash() {
    explicit_bzero(m_state, sizeof(m_state));
    explicit_bzero(&m_block, sizeof(m_block));
}

void SHA256Hash::Reset() {
    static constexpr uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    for (int i = 0; i < 8; ++i) m_state[i] = kInit[i];
    m_bytes = 0;
    m_block.used = 0;
    m_compress = ChooseSha256Compress();
}

void SHA256Hash::Update(const void* data, size_t length) {
    if (length == 0) return;
    m_bytes += length;
    m_block.Absorb(static_cast<const uint8_t*>(data), length,
                   [this](const uint8_t* p, size_t n) { m_compress(m_state, p, n); });
}

void SHA256Hash::Final(uint8_t* out) {
    uint8_t field[8];
    StoreBe64(field, m_bytes << 3);
    m_block.Pad(field, [this](const uint8_t* p, size_t n) { m_compress(m_state, p, n); });
    for (int i = 0; i < 8; ++i) StoreBe32(out + 4 * i, m_state[i]);
    explicit_bzero(m_state, sizeof(m_state));
    explicit_bzero(&m_block, sizeof(m_block));
    m_bytes = 0;
}

void SHA256Hash::PeekDigest(uint8_t* out) const {
    SHA256Hash copy(*this);
    copy.Final(out);
}
