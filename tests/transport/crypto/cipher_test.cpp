// AES and (triple) DES against FIPS-197, NIST SP 800-38A and FIPS 46 vectors, libcrypto
// and `openssl enc`, with the CBC chain carried across calls of every size, on both the
// portable and the AES-NI paths.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "openssl_tool.h"
#include "transport/crypto/aes_cipher.h"
#include "transport/crypto/aes_core.h"
#include "transport/crypto/cpu_features.h"
#include "transport/crypto/des_cipher.h"

using namespace testutil;

namespace {

// The IV of every SP 800-38A CBC case below.
const char* kIv = "000102030405060708090a0b0c0d0e0f";
// The SP 800-38A plaintext shared by the three key sizes: 128 hex digits, four 16-byte blocks, the
// 64 bytes that the splits below cut up.
const char* kSp800Plain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

// One row per AES key size: a FIPS-197 key with its one-block cipher text, and an SP 800-38A key
// with the four-block CBC cipher text of kSp800Plain.
struct SAesCase {
    uint32_t bits;
    const char* fipsKey;
    const char* fipsCipher;  // FIPS-197 appendix C, plaintext 00112233...ff
    const char* cbcKey;
    const char* cbcCipher;  // SP 800-38A F.2, IV 000102...0f
};

// Rows 0 to 2 are the 128, 192 and 256-bit cases that Range(0, 3) picks.
const SAesCase kAes[] = {
    {128, "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a", "2b7e151628aed2a6abf7158809cf4f3c",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {192, "000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191",
     "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089",
     "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

// Parameter: (AES case index, portable path forced)
class AesTest : public ::testing::TestWithParam<std::tuple<int, bool>> {
protected:
    // The second parameter forces the portable path. TearDown turns forcing off again, so tests
    // that follow run on the default path.
    void SetUp() override { nimbrel::crypto::ForcePortableCrypto(std::get<1>(GetParam())); }
    void TearDown() override { nimbrel::crypto::ForcePortableCrypto(false); }
    const SAesCase& Case() const { return kAes[std::get<0>(GetParam())]; }
};

TEST_P(AesTest, Fips197ExampleBlocks) {
    const SAesCase& c = Case();
    const std::vector<uint8_t> key = FromHex(c.fipsKey);
    const std::vector<uint8_t> plain = FromHex("00112233445566778899aabbccddeeff");
    CAesCipher aes;
    // SetKey takes the key size in bits, and GetKeyBits must report the same size.
    ASSERT_TRUE(aes.SetKey(key.data(), c.bits));
    EXPECT_EQ(c.bits, aes.GetKeyBits());
    // Two copies of the block: without an IV each block is enciphered alone.
    std::vector<uint8_t> two(plain);
    two.insert(two.end(), plain.begin(), plain.end());
    std::vector<uint8_t> out(32);
    // 32 bytes are two blocks, and each must give the FIPS-197 cipher block.
    ASSERT_TRUE(aes.EncryptCbc(out.data(), two.data(), 32));
    EXPECT_EQ(std::string(c.fipsCipher) + c.fipsCipher, ToHex(out));
    // Decrypting with out as both source and target checks that in-place work is allowed.
    ASSERT_TRUE(aes.DecryptCbc(out.data(), out.data(), 32));
    EXPECT_EQ(two, out);
}

// One CBC chain cut into calls of every shape gives the SP 800-38A cipher text.
TEST_P(AesTest, CbcChainRunsAcrossCalls) {
    const SAesCase& c = Case();
    const std::vector<uint8_t> key = FromHex(c.cbcKey), iv = FromHex(kIv), plain = FromHex(kSp800Plain);
    // Every split adds up to 64 bytes: all at once, a block at a time, uneven pairs, and a
    // zero-length call first, which must neither fail nor disturb the chain.
    const std::vector<std::vector<size_t>> splits = {{64}, {16, 16, 16, 16}, {16, 48}, {32, 32}, {48, 16}, {0, 64}};
    for (const auto& split : splits) {
        // Fresh ciphers for each split, so each split starts again from kIv.
        CAesCipher enc, dec;
        ASSERT_TRUE(enc.SetKey(key.data(), c.bits));
        ASSERT_TRUE(dec.SetKey(key.data(), c.bits));
        enc.SetIV(iv.data());
        dec.SetIV(iv.data());
        std::vector<uint8_t> out(64), back(64);
        size_t at = 0;
        for (size_t n : split) {
            ASSERT_TRUE(enc.EncryptCbc(out.data() + at, plain.data() + at, n));
            at += n;
        }
        EXPECT_EQ(c.cbcCipher, ToHex(out));
        uint8_t chain[16];
        // After the chain, GetIV returns the last cipher block (bytes 48 to 63), the value a
        // following call would chain from.
        enc.GetIV(chain);
        EXPECT_EQ(ToHex(out.data() + 48, 16), ToHex(chain, 16));
        at = 0;
        back = out;
        for (size_t n : split) {
            ASSERT_TRUE(dec.DecryptCbc(back.data() + at, back.data() + at, n));  // in place
            at += n;
        }
        EXPECT_EQ(plain, back);
    }
}

// Records of many lengths (including runs of eight and more blocks) against libcrypto,
// the chain carried from record to record.
TEST_P(AesTest, MatchesLibcryptoRecordAfterRecord) {
    const SAesCase& c = Case();
    // libcrypto's CBC cipher for the same key size.
    const EVP_CIPHER* cipher = c.bits == 128   ? EVP_aes_128_cbc()
                               : c.bits == 192 ? EVP_aes_192_cbc()
                                               : EVP_aes_256_cbc();
    // A key of bits / 8 bytes (16, 24 or 32) and a 16-byte IV.
    const std::vector<uint8_t> key = PseudoRandomBytes(c.bits / 8, c.bits), iv = PseudoRandomBytes(16, 2);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ASSERT_EQ(1, EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.data()));
    // With padding off, each update returns exactly the whole blocks it was given, so expected
    // lines up with each record.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    CAesCipher enc, dec;
    ASSERT_TRUE(enc.SetKey(key.data(), c.bits));
    ASSERT_TRUE(dec.SetKey(key.data(), c.bits));
    enc.SetIV(iv.data());
    dec.SetIV(iv.data());
    // ctx, enc and dec live across the loop, so each record continues the chain left by the one
    // before. The counts sit on both sides of 8 and 16 blocks.
    for (size_t blocks : {1, 2, 7, 8, 9, 15, 16, 17, 33, 100}) {
        const std::vector<uint8_t> plain = PseudoRandomBytes(16 * blocks, blocks);
        std::vector<uint8_t> expected(plain.size()), out(plain.size()), back(plain.size());
        int len = 0;
        ASSERT_EQ(1, EVP_EncryptUpdate(ctx, expected.data(), &len, plain.data(), static_cast<int>(plain.size())));
        ASSERT_TRUE(enc.EncryptCbc(out.data(), plain.data(), plain.size()));
        ASSERT_EQ(ToHex(expected), ToHex(out)) << blocks;
        ASSERT_TRUE(dec.DecryptCbc(back.data(), out.data(), out.size()));
        ASSERT_EQ(plain, back) << blocks;
    }
    EVP_CIPHER_CTX_free(ctx);
}

TEST_P(AesTest, RefusesBadLengthsAndKeys) {
    const SAesCase& c = Case();
    const std::vector<uint8_t> key = FromHex(c.cbcKey);
    CAesCipher aes;
    // out is filled with 0xAA so the loop below can show that the refused calls wrote nothing.
    uint8_t in[32] = {}, out[32];
    memset(out, 0xAA, sizeof(out));
    EXPECT_FALSE(aes.EncryptCbc(out, in, 16));  // unkeyed
    // 64 is no AES key size, and the refused key leaves the cipher unkeyed, as the next call
    // shows.
    EXPECT_FALSE(aes.SetKey(key.data(), 64));
    EXPECT_FALSE(aes.EncryptCbc(out, in, 16));
    ASSERT_TRUE(aes.SetKey(key.data(), c.bits));
    // 17 and 8 are not multiples of the 16-byte block, so both calls are refused.
    EXPECT_FALSE(aes.EncryptCbc(out, in, 17));
    EXPECT_FALSE(aes.DecryptCbc(out, in, 8));
    for (uint8_t b : out) EXPECT_EQ(0xAA, b);
    // A zero-length call on a keyed cipher succeeds.
    EXPECT_TRUE(aes.EncryptCbc(out, in, 0));
    // Init drops the key, so encryption is refused again.
    aes.Init();
    EXPECT_FALSE(aes.EncryptCbc(out, in, 16));
}

// Six instances, each key size on both paths, with names such as aes128_native or aes256_portable.
INSTANTIATE_TEST_SUITE_P(AllKeySizes, AesTest, ::testing::Combine(::testing::Range(0, 3), ::testing::Bool()),
                         [](const auto& info) {
                             return "aes" + std::to_string(kAes[std::get<0>(info.param)].bits) +
                                    (std::get<1>(info.param) ? "_portable" : "_native");
                         });

// The computed S-box against one built the slow way: inverse by search, then the affine map.
TEST(AesSBox, AllBytesBothDirections) {
    // Multiplies in GF(2^8). a is added when b's low bit is set, then a is doubled, reducing by
    // 0x1B when its top bit falls out.
    auto mul = [](uint8_t a, uint8_t b) {
        uint8_t r = 0;
        for (int i = 0; i < 8; ++i) {
            if (b & 1) r ^= a;
            a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
            b >>= 1;
        }
        return r;
    };
    uint8_t sbox[256];
    for (int x = 0; x < 256; ++x) {
        uint8_t inv = 0;
        // Finds the inverse by trying every y. 0 has no inverse, so its inverse stays 0.
        for (int y = 1; y < 256 && x != 0; ++y)
            if (mul(static_cast<uint8_t>(x), static_cast<uint8_t>(y)) == 1) inv = static_cast<uint8_t>(y);
        // The affine map: bit i of the result is bit i of the inverse xor bits i+4 to i+7 (mod 8),
        // all xored onto the starting constant 0x63.
        uint8_t s = 0x63;
        for (int i = 0; i < 8; ++i) {
            const int bit = ((inv >> i) ^ (inv >> ((i + 4) & 7)) ^ (inv >> ((i + 5) & 7)) ^ (inv >> ((i + 6) & 7)) ^
                             (inv >> ((i + 7) & 7))) &
                            1;
            s ^= static_cast<uint8_t>(bit << i);
        }
        sbox[x] = s;
    }
    // Anchors for the slow table itself. 0 has inverse 0, so s stays 0x63. 1 is its own inverse,
    // the bit sums give 0x1F, and 0x1F xor 0x63 is 0x7c.
    EXPECT_EQ(0x63, sbox[0]);
    EXPECT_EQ(0x7c, sbox[1]);
    // All 256 bytes are run in sixteen blocks of 16. The forward substitution must match the
    // table, and the inverse (true) must give back the input.
    for (int start = 0; start < 256; start += 16) {
        uint8_t block[16], back[16];
        for (int i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>(start + i);
        memcpy(back, block, 16);
        nimbrel::crypto::AesSubBytes16(block, false);
        for (int i = 0; i < 16; ++i) ASSERT_EQ(sbox[start + i], block[i]) << start + i;
        nimbrel::crypto::AesSubBytes16(block, true);
        for (int i = 0; i < 16; ++i) ASSERT_EQ(back[i], block[i]) << start + i;
    }
}

// ---- DES and triple DES ----

TEST(Des, StandardBlock) {
    const std::vector<uint8_t> key = FromHex("0123456789abcdef"), plain = FromHex("4e6f772069732074");
    CDesCipher des;
    des.SetKey8(key.data());
    // SetKey8 gives a key length of 8 bytes.
    EXPECT_EQ(8u, des.GetKeyLength());
    uint8_t out[8];
    ASSERT_TRUE(des.EncryptCbc(out, plain.data(), 8));
    EXPECT_EQ("3fa40e8a984d4815", ToHex(out, 8));
    ASSERT_TRUE(des.DecryptCbc(out, out, 8));
    EXPECT_EQ(ToHex(plain), ToHex(out, 8));
}

// Encrypt-decrypt-encrypt with one key used three times reduces to single DES, so the two CBC
// outputs over 64 bytes must agree.
TEST(Des, TripleWithEqualKeysIsSingle) {
    const std::vector<uint8_t> k = PseudoRandomBytes(8, 11), iv = PseudoRandomBytes(8, 12),
                               plain = PseudoRandomBytes(64, 13);
    std::vector<uint8_t> k3(k);
    k3.insert(k3.end(), k.begin(), k.end());
    k3.insert(k3.end(), k.begin(), k.end());
    CDesCipher single, triple;
    single.SetKey8(k.data());
    triple.SetKey24(k3.data());
    single.SetIV(iv.data());
    triple.SetIV(iv.data());
    std::vector<uint8_t> a(64), b(64);
    ASSERT_TRUE(single.EncryptCbc(a.data(), plain.data(), 64));
    ASSERT_TRUE(triple.EncryptCbc(b.data(), plain.data(), 64));
    EXPECT_EQ(ToHex(a), ToHex(b));
}

TEST(Des, TripleMatchesLibcryptoAcrossCalls) {
    const std::vector<uint8_t> key = PseudoRandomBytes(24, 21), iv = PseudoRandomBytes(8, 22),
                               plain = PseudoRandomBytes(8 * 40, 23);
    std::vector<uint8_t> expected(plain.size());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ASSERT_EQ(1, EVP_EncryptInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, key.data(), iv.data()));
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int len = 0;
    ASSERT_EQ(1, EVP_EncryptUpdate(ctx, expected.data(), &len, plain.data(), static_cast<int>(plain.size())));
    EVP_CIPHER_CTX_free(ctx);
    CDesCipher enc, dec;
    enc.SetKey24(key.data());
    dec.SetKey24(key.data());
    enc.SetIV(iv.data());
    dec.SetIV(iv.data());
    std::vector<uint8_t> out(plain.size()), back(plain.size());
    size_t at = 0;
    // Chunks of 8, 16, 0, 24, 8 and 264 bytes sum to the 320 checked below. Each chunk is
    // encrypted and then decrypted, so both chains run across six calls, the empty one included.
    for (size_t n : {8, 16, 0, 24, 8, 264}) {
        ASSERT_TRUE(enc.EncryptCbc(out.data() + at, plain.data() + at, n));
        ASSERT_TRUE(dec.DecryptCbc(back.data() + at, out.data() + at, n));
        at += n;
    }
    ASSERT_EQ(plain.size(), at);
    EXPECT_EQ(ToHex(expected), ToHex(out));
    EXPECT_EQ(plain, back);
}

// Single DES CBC against the openssl command line (the legacy provider holds DES).
TEST(Des, SingleMatchesOpensslEnc) {
    CTempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::vector<uint8_t> key = FromHex("133457799bbcdff1"), iv = PseudoRandomBytes(8, 31),
                               plain = PseudoRandomBytes(8 * 17, 32);
    ASSERT_TRUE(WriteFile(dir.File("plain.bin"), plain.data(), plain.size()));
    // -nopad keeps the output at the input's 136 bytes, and -K and -iv give the key and IV
    // directly as hex.
    const int rc =
        Openssl({"enc", "-des-cbc", "-provider", "legacy", "-provider", "default", "-nopad", "-K", ToHex(key), "-iv",
                 ToHex(iv), "-in", dir.File("plain.bin"), "-out", dir.File("cipher.bin")});
    // A nonzero exit is taken to mean the tool lacks DES, which skips the test rather than failing
    // it.
    if (rc != 0) GTEST_SKIP() << "openssl has no legacy provider for DES";
    const std::vector<uint8_t> expected = ReadFile(dir.File("cipher.bin"));
    CDesCipher des;
    des.SetKey8(key.data());
    des.SetIV(iv.data());
    std::vector<uint8_t> out(plain.size());
    // 40 bytes (five blocks) and then the remaining 96, so the chain crosses a call boundary.
    ASSERT_TRUE(des.EncryptCbc(out.data(), plain.data(), 40));
    ASSERT_TRUE(des.EncryptCbc(out.data() + 40, plain.data() + 40, plain.size() - 40));
    EXPECT_EQ(ToHex(expected), ToHex(out));
}

TEST(Des, RefusesBadLengthsAndMissingKey) {
    CDesCipher des;
    uint8_t in[16] = {}, out[16];
    // The 0x55 fill shows whether a refused call wrote anything.
    memset(out, 0x55, sizeof(out));
    EXPECT_FALSE(des.EncryptCbc(out, in, 8));  // no key
    const std::vector<uint8_t> key = FromHex("0123456789abcdef");
    des.SetKey8(key.data());
    // 12 is not a multiple of the 8-byte DES block.
    EXPECT_FALSE(des.EncryptCbc(out, in, 12));
    EXPECT_FALSE(des.DecryptCbc(out, in, 12));
    for (uint8_t b : out) EXPECT_EQ(0x55, b);
    // Init clears the key: the length goes back to 0 and encryption is refused.
    des.Init();
    EXPECT_EQ(0u, des.GetKeyLength());
    EXPECT_FALSE(des.EncryptCbc(out, in, 8));
}

}  // namespace
