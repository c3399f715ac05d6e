// DES and triple DES block functions and the CBC chain (see des_cipher.h).
//
// The permutations (IP, FP, P, PC-1, PC-2) are applied bit by bit from the standard's
// tables; their positions are public, so the cost never depends on key or data. The
// expansion E is read straight off a 34-bit widening of the right half. Each S-box is
// packed as 64 four-bit entries in four 64-bit words; a lookup selects the word with
// masks and shifts the nibble out.
#include "transport/crypto/des_cipher.h"

#include <cstring>

#include "transport/crypto/constant_time.h"

using namespace nimbrel::crypto;

namespace {

constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
                             14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
                             27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};

constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                              35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                              46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// S-boxes by row (outer bits b1 b6) and column (inner bits b2..b5).
constexpr uint8_t kS[8][4][16] = {{{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
                                   {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
                                   {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
                                   {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
                                  {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
                                   {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
                                   {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
                                   {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
                                  {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
                                   {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
                                   {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
                                   {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
                                  {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
                                   {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
                                   {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
                                   {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
                                  {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
                                   {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
                                   {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
                                   {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
                                  {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
                                   {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
                                   {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
                                   {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
                                  {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
                                   {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
                                   {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
                                   {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
                                  {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
                                   {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
                                   {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
                                   {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};

// Four 64-bit words of sixteen nibbles each hold one S-box's 64 entries.
struct SPackedSboxes {
    uint64_t words[8][4];  // entry for 6-bit input x at nibble (x & 15) of word x >> 4
};

constexpr SPackedSboxes PackSboxes() {
    SPackedSboxes p{};
    for (int s = 0; s < 8; ++s)
        for (int x = 0; x < 64; ++x) {
            // The row comes from the outer bits (bit 5 moved to row bit 1, bit 0 as row bit 0),
            // and the column from bits 4..1. For example, x = 33 (100001) gives row 3, column 0,
            // stored at nibble 1 of word 2.
            const int row = ((x >> 4) & 2) | (x & 1);
            const int col = (x >> 1) & 15;
            p.words[s][x >> 4] |= static_cast<uint64_t>(kS[s][row][col]) << (4 * (x & 15));
        }
    return p;
}

// It is built at compile time, so no packing runs at startup.
constexpr SPackedSboxes kPacked = PackSboxes();

// The inverse of IP, derived from it.
constexpr struct SFinalPerm {
    uint8_t t[64];
    constexpr SFinalPerm() : t{} {
        // kFP is the inverse of IP. kIP[0] = 58 gives t[57] = 1, so output bit 58 of FP takes
        // input bit 1, undoing IP's move of bit 58 to position 1.
        for (int i = 0; i < 64; ++i) t[kIP[i] - 1] = static_cast<uint8_t>(i + 1);
    }
} kFP;

// Output bit i (1-based, from the most significant of outBits) = input bit table[i - 1]
// (1-based, from the most significant of inBits).
inline uint64_t Permute(uint64_t in, int inBits, const uint8_t* table, int outBits) {
    uint64_t out = 0;
    // Bits are taken one per output position from the most significant end, so the loop count
    // depends only on outBits. For example, table entry 58 with inBits 64 shifts by 6 and picks
    // the 58th bit from the top.
    for (int i = 0; i < outBits; ++i) out = (out << 1) | ((in >> (inBits - table[i])) & 1);
    return out;
}

inline uint32_t SboxLookup(int s, uint32_t x) {
    // Bits 5..4 of the 6-bit input choose the word, and bits 3..0 choose the nibble within it.
    const uint32_t word = x >> 4;
    uint64_t v = 0;
    for (uint32_t w = 0; w < 4; ++w) {
        // The mask is all ones when CtMaskEq's low bit is set and zero otherwise. All four words
        // are read on every call, so which memory is touched never depends on x.
        const uint64_t mask = static_cast<uint64_t>(0) - static_cast<uint64_t>(CtMaskEq(w, word) & 1);
        v |= kPacked.words[s][w] & mask;
    }
    return static_cast<uint32_t>(v >> (4 * (x & 15))) & 15;
}

inline uint32_t F(uint32_t r, const uint8_t (&k)[8]) {
    // 34 bits: bit 32 of R, R, bit 1 of R; chunk s of E(R) is 6 bits from 28 - 4s.
    const uint64_t y = (static_cast<uint64_t>(r & 1) << 33) | (static_cast<uint64_t>(r) << 1) | (r >> 31);
    uint32_t out = 0;
    for (int s = 0; s < 8; ++s) {
        const uint32_t x = static_cast<uint32_t>((y >> (28 - 4 * s)) & 0x3F) ^ k[s];
        // S-box s fills the nibble at 28 - 4s, so S1 lands in the top nibble before P is applied.
        out |= SboxLookup(s, x) << (28 - 4 * s);
    }
    return static_cast<uint32_t>(Permute(out, 32, kP, 32));
}

void MakeSchedule(const uint8_t* key, uint8_t (&sched)[16][8]) {
    uint64_t k = 0;
    // The key is read big-endian, so key[0]'s high bit is DES bit 1, matching Permute's numbering.
    for (int i = 0; i < 8; ++i) k = (k << 8) | key[i];
    // PC-1 drops the eight parity bits, which is why they never matter. The 56 bits split into C
    // (high 28) and D (low 28).
    const uint64_t cd = Permute(k, 64, kPC1, 56);
    uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFF;
    uint32_t d = static_cast<uint32_t>(cd) & 0x0FFFFFFF;
    for (int r = 0; r < 16; ++r) {
        const int n = kShifts[r];
        // This is a 28-bit left rotation, masked to 28 bits. The shifts in kShifts add up to 28,
        // so C and D end the 16 rounds where they started.
        c = ((c << n) | (c >> (28 - n))) & 0x0FFFFFFF;
        d = ((d << n) | (d >> (28 - n))) & 0x0FFFFFFF;
        const uint64_t sub = Permute((static_cast<uint64_t>(c) << 28) | d, 56, kPC2, 48);
        // Each round key's 48 bits are cut into eight 6-bit chunks from the top, so chunk s lines
        // up with S-box s in F.
        for (int s = 0; s < 8; ++s) sched[r][s] = static_cast<uint8_t>((sub >> (42 - 6 * s)) & 0x3F);
    }
}

uint64_t DesBlock(uint64_t block, const uint8_t (&sched)[16][8], bool decrypt) {
    const uint64_t ip = Permute(block, 64, kIP, 64);
    uint32_t l = static_cast<uint32_t>(ip >> 32);
    uint32_t r = static_cast<uint32_t>(ip);
    for (int i = 0; i < 16; ++i) {
        // Decryption is the same network with the round keys in reverse order.
        const uint32_t t = l ^ F(r, sched[decrypt ? 15 - i : i]);
        l = r;
        r = t;
    }
    // R is placed before L to undo the last round's swap before FP.
    return Permute((static_cast<uint64_t>(r) << 32) | l, 64, kFP.t, 64);
}

inline uint64_t LoadBe64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}
inline void StoreBe64(uint8_t* p, uint64_t v) {
    for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

}  // namespace

CDesCipher::CDesCipher() {
    Init();
}
CDesCipher::~CDesCipher() {
    Init();
}

void CDesCipher::Init() {
    // explicit_bzero wipes the schedules and chaining value so they don't linger. Init runs from
    // the constructor, the destructor and each SetKey call.
    explicit_bzero(m_schedule, sizeof(m_schedule));
    explicit_bzero(m_chain, sizeof(m_chain));
    m_keyLength = 0;
    m_cbc = false;
}

void CDesCipher::SetKey8(const uint8_t* key) {
    Init();
    // Single DES uses only the first schedule; the other two stay zeroed.
    MakeSchedule(key, m_schedule[0]);
    m_keyLength = 8;
}

void CDesCipher::SetKey24(const uint8_t* key) {
    Init();
    // K1, K2 and K3 each get their own schedule, in m_schedule[0..2].
    for (int i = 0; i < 3; ++i) MakeSchedule(key + 8 * i, m_schedule[i]);
    m_keyLength = 24;
}

void CDesCipher::SetIV(const uint8_t* iv) {
    // After CBC calls, m_chain holds the last ciphertext block, so GetIV returns the value that
    // continues the chain.
    memcpy(m_chain, iv, 8);
    m_cbc = true;
}

void CDesCipher::GetIV(uint8_t* out) const {
    memcpy(out, m_chain, 8);
}

uint64_t CDesCipher::Encipher(uint64_t b) const {
    // The 24-byte path is encrypt K1, decrypt K2, encrypt K3. With K1 = K2 = K3 the first two
    // steps cancel, leaving single DES.
    if (m_keyLength == 8) return DesBlock(b, m_schedule[0], false);
    b = DesBlock(b, m_schedule[0], false);
    b = DesBlock(b, m_schedule[1], true);
    return DesBlock(b, m_schedule[2], false);
}

uint64_t CDesCipher::Decipher(uint64_t b) const {
    if (m_keyLength == 8) return DesBlock(b, m_schedule[0], true);
    // Deciphering undoes Encipher in reverse order: decrypt K3, encrypt K2, decrypt K1.
    b = DesBlock(b, m_schedule[2], true);
    b = DesBlock(b, m_schedule[1], false);
    return DesBlock(b, m_schedule[0], true);
}

bool CDesCipher::EncryptCbc(uint8_t* out, const uint8_t* in, size_t length) {
    // A zero length passes the check and writes nothing.
    if ((m_keyLength != 8 && m_keyLength != 24) || length % 8 != 0) return false;
    uint64_t chain = LoadBe64(m_chain);
    for (size_t i = 0; i < length; i += 8) {
        uint64_t b = LoadBe64(in + i);
        // Without SetIV, m_cbc is false, each block is enciphered alone, and the chain is never
        // stored.
        if (m_cbc) b ^= chain;
        b = Encipher(b);
        StoreBe64(out + i, b);
        // The chain is the ciphertext just written, which the next block is XORed with.
        chain = b;
    }
    if (m_cbc) StoreBe64(m_chain, chain);
    return true;
}

bool CDesCipher::DecryptCbc(uint8_t* out, const uint8_t* in, size_t length) {
    if ((m_keyLength != 8 && m_keyLength != 24) || length % 8 != 0) return false;
    uint64_t chain = LoadBe64(m_chain);
    for (size_t i = 0; i < length; i += 8) {
        const uint64_t c = LoadBe64(in + i);  // read before out (which may be in) is written
        uint64_t b = Decipher(c);
        if (m_cbc) b ^= chain;
        StoreBe64(out + i, b);
        // In decryption the chain is the ciphertext block c, not the plaintext, so it is taken
        // from the saved input.
        chain = c;
    }
    // Storing the chain after the last block lets the next call continue the same CBC stream.
    if (m_cbc) StoreBe64(m_chain, chain);
    return true;
}
