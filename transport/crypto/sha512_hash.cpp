// SHA-512 compression and the CHashBase operations of SHA384Hash and SHA512Hash.
#include "transport/crypto/sha512_hash.h"

#include <cstring>

namespace nimbrel::crypto {
namespace {

// SHA-512 round constants (FIPS 180-2, 4.2.3).
constexpr uint64_t kK[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL, 0x3956c25bf348b538ULL,
    0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL, 0xd807aa98a3030242ULL, 0x12835b0145706fbeULL,
    0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL, 0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL,
    0xc19bf174cf692694ULL, 0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL, 0x983e5152ee66dfabULL,
    0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL, 0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL,
    0x06ca6351e003826fULL, 0x142929670a0e6e70ULL, 0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL,
    0x53380d139d95b3dfULL, 0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL, 0xd192e819d6ef5218ULL,
    0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL, 0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL,
    0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL, 0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL,
    0x682e6ff3d6b2b8a3ULL, 0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL, 0xca273eceea26619cULL,
    0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL, 0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL,
    0x113f9804bef90daeULL, 0x1b710b35131c471bULL, 0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL,
    0x431d67c49c100d4cULL, 0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

// Compresses count consecutive 128-byte blocks with 64-bit words and 80 rounds. Its structure
// matches the SHA-256 one; only the word size, rotation amounts, constants and round count differ.
void Compress(uint64_t state[8], const uint8_t* p, size_t count) {
    for (; count != 0; --count, p += 128) {
        uint64_t w[80];
        for (int i = 0; i < 16; ++i) w[i] = LoadBe64(p + 8 * i);
        // The 16 big-endian message words are extended to 80 using the SHA-512 rotate-and-shift
        // mixes of w[i-15] and w[i-2].
        for (int i = 16; i < 80; ++i) {
            const uint64_t s0 = Rotr64(w[i - 15], 1) ^ Rotr64(w[i - 15], 8) ^ (w[i - 15] >> 7);
            const uint64_t s1 = Rotr64(w[i - 2], 19) ^ Rotr64(w[i - 2], 61) ^ (w[i - 2] >> 6);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 80; ++i) {
            const uint64_t S1 = Rotr64(e, 14) ^ Rotr64(e, 18) ^ Rotr64(e, 41);
            const uint64_t ch = g ^ (e & (f ^ g));
            const uint64_t t1 = h + S1 + ch + kK[i] + w[i];
            const uint64_t S0 = Rotr64(a, 28) ^ Rotr64(a, 34) ^ Rotr64(a, 39);
            const uint64_t maj = (a & b) | (c & (a | b));
            const uint64_t t2 = S0 + maj;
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
        // The schedule derives from message data and is zeroed after each block.
        explicit_bzero(w, sizeof(w));
    }
}

// These are the starting states that Reset loads for SHA-384 and SHA-512; SHA384Hash and
// SHA512Hash pass them in.
constexpr uint64_t kInit384[8] = {0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL,
                                  0x152fecd8f70e5939ULL, 0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL,
                                  0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};
constexpr uint64_t kInit512[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                                  0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                                  0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

}  // namespace

// Loads the starting state and empties both the byte count and the partial block, so the core
// starts a fresh message.
void CSha512Core::Reset(const uint64_t (&init)[8]) {
    for (int i = 0; i < 8; ++i) m_state[i] = init[i];
    m_bytes = 0;
    m_block.used = 0;
}

void CSha512Core::Update(const void* data, size_t length) {
    // An empty update changes nothing. Otherwise the total length is counted before the bytes go
    // to m_block, which calls Compress on each run of whole blocks at p.
    if (length == 0) return;
    m_bytes += length;
    m_block.Absorb(static_cast<const uint8_t*>(data), length,
                   [this](const uint8_t* p, size_t n) { Compress(m_state, p, n); });
}

void CSha512Core::Final(uint8_t* out, uint32_t digestSize) {
    uint8_t field[16];
    // The 128-bit bit length is the byte count times 8, split into two words. The high word takes
    // the top 3 bits that the shift by 3 drops: m_bytes = 2^61 gives a high word of 1 and a low
    // word of 0.
    StoreBe64(field, m_bytes >> 61);
    StoreBe64(field + 8, m_bytes << 3);
    m_block.Pad(field, [this](const uint8_t* p, size_t n) { Compress(m_state, p, n); });
    // All eight state words are written big-endian. Only the first digestSize bytes are copied
    // out: 48 for SHA-384, 64 for SHA-512.
    uint8_t full[64];
    for (int i = 0; i < 8; ++i) StoreBe64(full + 8 * i, m_state[i]);
    memcpy(out, full, digestSize);
    explicit_bzero(full, sizeof(full));
    // Final leaves the core zeroed, so a Reset is needed before hashing another message.
    Wipe();
}

// Zeroes the chaining state, the buffered partial block and the length, so no message-dependent
// data remains.
void CSha512Core::Wipe() {
    explicit_bzero(m_state, sizeof(m_state));
    explicit_bzero(&m_block, sizeof(m_block));
    m_bytes = 0;
}

}  // namespace nimbrel::crypto

SHA384Hash::~SHA384Hash() {
    // The core is wiped on destruction because its state and buffer derive from the hashed data.
    m_core.Wipe();
}
void SHA384Hash::Reset() {
    m_core.Reset(nimbrel::crypto::kInit384);
}
void SHA384Hash::Update(const void* data, size_t length) {
    m_core.Update(data, length);
}
void SHA384Hash::Final(uint8_t* out) {
    m_core.Final(out, kDigestSize);
}
void SHA384Hash::PeekDigest(uint8_t* out) const {
    // The copy is finalized, so this object keeps its state and can take more Update calls. The
    // copy's Final and destructor both wipe the copy's core.
    SHA384Hash copy(*this);
    copy.Final(out);
}

SHA512Hash::~SHA512Hash() {
    m_core.Wipe();
}
void SHA512Hash::Reset() {
    m_core.Reset(nimbrel::crypto::kInit512);
}
void SHA512Hash::Update(const void* data, size_t length) {
    m_core.Update(data, length);
}
void SHA512Hash::Final(uint8_t* out) {
    m_core.Final(out, kDigestSize);
}
void SHA512Hash::PeekDigest(uint8_t* out) const {
    // As for SHA384Hash, finalizing a copy leaves this hash able to continue.
    SHA512Hash copy(*this);
    copy.Final(out);
}
