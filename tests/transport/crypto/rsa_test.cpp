// RSA PKCS#1 v1.5: padding rules, encryption checked by `openssl pkeyutl -decrypt` for
// 1024-, 2048- and 4096-bit keys, and signature checking against blocks signed by
// libcrypto, including blocks that a lax parser would accept.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>
#include <vector>

#include "openssl_tool.h"
#include "transport/crypto/hash_base.h"
#include "transport/crypto/random_source.h"
#include "transport/crypto/rsa_key.h"
#include "transport/x509/certificate_verifier.h"

using namespace testutil;

namespace {

// Tests CRsaKey's PKCS#1 v1.5 padding, encryption and signature checks against libcrypto and the
// openssl command line. Keys come from PEM files through LoadKey, and this deleter frees the
// EVP_PKEY that PkeyPtr holds; Modulus extracts the big-endian modulus so CRsaKey can be given raw
// n and e. RawSign applies the private key with no padding, so a test can sign any exact block and
// see whether the verifier's parsing rejects it, while SignWith makes ordinary signatures.
// CScriptedRandom stands in for the random source so padding tests control every byte drawn.
struct SPkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, SPkeyFree>;

PkeyPtr LoadKey(const std::string& file) {
    FILE* f = fopen(DataPath("x509/" + file).c_str(), "r");
    // Returns an empty pointer when the file is missing, and callers assert on it before use.
    if (f == nullptr) return nullptr;
    EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    fclose(f);
    return PkeyPtr(k);
}

std::vector<uint8_t> Modulus(EVP_PKEY* key) {
    BIGNUM* n = nullptr;
    // The modulus is fetched as a BIGNUM through the provider parameter interface, and BN_bn2bin
    // writes it without leading zeros, so the vector has exactly BN_num_bytes bytes, the k of the
    // tests.
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
    std::vector<uint8_t> out(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, out.data());
    BN_free(n);
    return out;
}

// Raw private-key operation on a k-byte block: signs exactly what it is given.
std::vector<uint8_t> RawSign(EVP_PKEY* key, const std::vector<uint8_t>& block) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    EXPECT_EQ(1, EVP_PKEY_sign_init(ctx));
    // With RSA_NO_PADDING the input must already be k bytes, so whatever Block builds, including
    // malformed layouts, is signed as it stands.
    EXPECT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING));
    size_t len = 0;
    // The first call with a null buffer only asks for the output length, and the second produces
    // the signature.
    EXPECT_EQ(1, EVP_PKEY_sign(ctx, nullptr, &len, block.data(), block.size()));
    std::vector<uint8_t> sig(len);
    EXPECT_EQ(1, EVP_PKEY_sign(ctx, sig.data(), &len, block.data(), block.size()));
    EVP_PKEY_CTX_free(ctx);
    sig.resize(len);
    return sig;
}

// EVP_DigestSign hashes the data and applies standard PKCS#1 v1.5 padding, giving the valid
// signatures that VerifySignature must accept.
std::vector<uint8_t> SignWith(EVP_PKEY* key, const char* digest, const std::vector<uint8_t>& data) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EXPECT_EQ(1, EVP_DigestSignInit(ctx, nullptr, EVP_get_digestbyname(digest), nullptr, key));
    size_t len = 0;
    EXPECT_EQ(1, EVP_DigestSign(ctx, nullptr, &len, data.data(), data.size()));
    std::vector<uint8_t> sig(len);
    EXPECT_EQ(1, EVP_DigestSign(ctx, sig.data(), &len, data.data(), data.size()));
    EVP_MD_CTX_free(ctx);
    return sig;
}

// A random source that replays a script, then fails or repeats its last byte.
class CScriptedRandom : public CRandomSource {
public:
    std::vector<uint8_t> script;
    bool failAfterScript = false;
    // Counts script bytes already handed out, across calls.
    size_t used = 0;
    bool Generate(void* buffer, size_t size) override {
        auto* p = static_cast<uint8_t*>(buffer);
        for (size_t i = 0; i < size; ++i) {
            if (used >= script.size()) {
                if (failAfterScript) return false;
                // Once the script is used up and failure is not requested, the last byte repeats
                // forever, or 0 for an empty script.
                p[i] = script.empty() ? 0 : script.back();
                continue;
            }
            p[i] = script[used++];
        }
        return true;
    }
};

TEST(RsaPad, TypeTwoLayout) {
    const uint32_t k = 256;
    std::vector<uint8_t> block(k);
    const std::vector<uint8_t> data = PseudoRandomBytes(48, 1);
    std::copy(data.begin(), data.end(), block.begin());
    CRsaKey rsa(nullptr);
    // With k = 256 and 48 data bytes there are 256 - 48 - 3 = 205 padding bytes, at indices 2 to
    // 206, a zero at 207, and the data moved to 208..255.
    ASSERT_TRUE(rsa.Pad(block.data(), 48, k, true));
    EXPECT_EQ(0x00, block[0]);
    EXPECT_EQ(0x02, block[1]);
    // Type 2 padding must contain no zero byte, since the first zero marks where the data starts.
    for (uint32_t i = 2; i < 2 + 205; ++i) EXPECT_NE(0, block[i]) << i;
    EXPECT_EQ(0x00, block[207]);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), block.begin() + 208));
    uint8_t out[256];
    // Unpad reverses the layout and returns the data length, 48 here.
    EXPECT_EQ(48u, CRsaKey::Unpad(out, sizeof(out), block.data(), k));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out));
}

TEST(RsaPad, TypeOneAndLimits) {
    std::vector<uint8_t> block(128, 0x11);
    CRsaKey rsa(nullptr);
    // 118 data bytes in 128 leave 128 - 118 - 3 = 7 padding bytes, one short of the minimum of 8,
    // so Pad refuses.
    EXPECT_FALSE(rsa.Pad(block.data(), 128 - 10, 128, true));
    // 117 bytes leave exactly 8 padding bytes; type 1, chosen by false, fills them with 0xFF
    // rather than random bytes.
    ASSERT_TRUE(rsa.Pad(block.data(), 128 - 11, 128, false));
    EXPECT_EQ(0x00, block[0]);
    EXPECT_EQ(0x01, block[1]);
    for (int i = 2; i < 10; ++i) EXPECT_EQ(0xFF, block[i]);
    EXPECT_EQ(0x00, block[10]);
    // The data now starts at index 11, after 00 01, eight FF bytes and the zero separator.
    EXPECT_EQ(0x11, block[11]);
}

// Zero bytes from the generator are drawn again; a generator that fails or gives only
// zeros makes padding fail rather than fall back.
TEST(RsaPad, ZeroBytesRedrawnAndFailuresReported) {
    CScriptedRandom zerosThenOnes;
    // Twenty zero bytes and then 7; after the script the source keeps returning 7, so padding can
    // finish only if zeros are drawn again.
    zerosThenOnes.script = std::vector<uint8_t>(20, 0);
    zerosThenOnes.script.push_back(7);
    CRsaKey rsa(nullptr, &zerosThenOnes);
    std::vector<uint8_t> block(64);
    ASSERT_TRUE(rsa.Pad(block.data(), 10, 64, true));
    // 64 - 10 - 3 = 51 padding bytes occupy indices 2 to 52, and none of them may be zero.
    for (int i = 2; i < 64 - 11; ++i) EXPECT_NE(0, block[i]);

    CScriptedRandom failing;
    // An empty script with failAfterScript makes the very first Generate return false.
    failing.failAfterScript = true;
    CRsaKey rsa2(nullptr, &failing);
    EXPECT_FALSE(rsa2.Pad(block.data(), 10, 64, true));

    CScriptedRandom onlyZeros;
    // Without failAfterScript this source yields zeros forever, and Pad must give up and return
    // false rather than loop or keep a zero.
    onlyZeros.script = {0};
    CRsaKey rsa3(nullptr, &onlyZeros);
    EXPECT_FALSE(rsa3.Pad(block.data(), 10, 64, true));
}

TEST(RsaUnpad, MalformedBlocks) {
    uint8_t out[64];
    std::vector<uint8_t> good = {0x00, 0x02, 1, 2, 3, 4, 5, 6, 7, 8, 0x00, 'h', 'i'};
    // Eight padding bytes, the separator at index 10, then two data bytes, so Unpad returns 2.
    EXPECT_EQ(2u, CRsaKey::Unpad(out, sizeof(out), good.data(), static_cast<uint32_t>(good.size())));
    // Two data bytes do not fit in a capacity of 1, and Unpad returns 0 rather than a truncated
    // result.
    EXPECT_EQ(0u, CRsaKey::Unpad(out, 1, good.data(), static_cast<uint32_t>(good.size())));  // capacity
    std::vector<uint8_t> noSeparator = {0x00, 0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(0u, CRsaKey::Unpad(out, sizeof(out), noSeparator.data(), static_cast<uint32_t>(noSeparator.size())));
    // Only seven padding bytes before the zero, below the minimum of eight.
    std::vector<uint8_t> shortPad = {0x00, 0x02, 1, 2, 3, 4, 5, 6, 7, 0x00, 'h', 'i', 'x'};
    EXPECT_EQ(0u, CRsaKey::Unpad(out, sizeof(out), shortPad.data(), static_cast<uint32_t>(shortPad.size())));
    // The separator is the last byte, leaving an empty payload, which Unpad also reports as 0.
    std::vector<uint8_t> nothingAfter = {0x00, 0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x00};
    EXPECT_EQ(0u, CRsaKey::Unpad(out, sizeof(out), nothingAfter.data(), static_cast<uint32_t>(nothingAfter.size())));
    // In type 1 every padding byte must be 0xFF, and one 0xFE is enough to reject the block.
    std::vector<uint8_t> typeOneNotFF = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0x00, 'h'};
    EXPECT_EQ(0u, CRsaKey::Unpad(out, sizeof(out), typeOneNotFF.data(), static_cast<uint32_t>(typeOneNotFF.size())));
    std::vector<uint8_t> badType = {0x00, 0x03, 1, 2, 3, 4, 5, 6, 7, 8, 0x00, 'h'};
    EXPECT_EQ(0u, CRsaKey::Unpad(out, sizeof(out), badType.data(), static_cast<uint32_t>(badType.size())));
}

// Encryption decrypted by the openssl command line, for each key size.
TEST(RsaEncrypt, DecryptedByOpensslPkeyutl) {
    CTempDir dir;
    ASSERT_TRUE(dir.Ok());
    for (const char* name : {"rsa1024.key", "rsa2048.key", "rsa4096.key"}) {
        PkeyPtr key = LoadKey(name);
        ASSERT_NE(nullptr, key) << name;
        const std::vector<uint8_t> n = Modulus(key.get());
        // Seeding by the modulus length gives each key size its own secret.
        const std::vector<uint8_t> secret = PseudoRandomBytes(48, n.size());
        CRsaKey rsa(nullptr);
        std::vector<uint8_t> out(1024);
        // EncryptToKey takes the raw modulus and exponent directly, with no certificate involved,
        // and returns the number of bytes written.
        const uint32_t written = rsa.EncryptToKey(n.data(), static_cast<uint32_t>(n.size()), 65537, secret.data(), 48,
                                                  out.data(), static_cast<uint32_t>(out.size()));
        // The cipher text must be exactly k bytes, the modulus length.
        ASSERT_EQ(n.size(), written) << name;
        ASSERT_TRUE(WriteFile(dir.File("c.bin"), out.data(), written));
        // The openssl tool decrypts with the matching private key; a nonzero exit status means it
        // rejected the padding or the cipher text.
        ASSERT_EQ(0, Openssl({"pkeyutl", "-decrypt", "-inkey", DataPath(std::string("x509/") + name), "-pkeyopt",
                              "rsa_padding_mode:pkcs1", "-in", dir.File("c.bin"), "-out", dir.File("p.bin")}))
            << name;
        EXPECT_EQ(secret, ReadFile(dir.File("p.bin"))) << name;
    }
}

// A result below 2^(8(k-1)) still comes out as k bytes with its leading zero.
TEST(RsaEncrypt, LeadingZeroKept) {
    PkeyPtr key = LoadKey("rsa1024.key");
    ASSERT_NE(nullptr, key);
    const std::vector<uint8_t> n = Modulus(key.get());
    CRsaKey rsa(nullptr);
    std::vector<uint8_t> out(n.size());
    const std::vector<uint8_t> secret = PseudoRandomBytes(48, 77);
    bool found = false;
    // Each call draws new random padding, so the cipher text changes, and repeating eventually
    // gives one whose first byte is zero.
    for (int attempt = 0; attempt < 5000 && !found; ++attempt) {
        ASSERT_EQ(n.size(), rsa.EncryptToKey(n.data(), static_cast<uint32_t>(n.size()), 65537, secret.data(), 48,
                                             out.data(), static_cast<uint32_t>(out.size())));
        found = out[0] == 0;
    }
    ASSERT_TRUE(found) << "no cipher text with a leading zero byte in 5000 tries";
    // libcrypto decryption takes the k-byte cipher text, so success with its leading zero kept
    // shows the output was not shortened.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
    ASSERT_EQ(1, EVP_PKEY_decrypt_init(ctx));
    ASSERT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING));
    std::vector<uint8_t> plain(n.size());
    size_t len = plain.size();
    ASSERT_EQ(1, EVP_PKEY_decrypt(ctx, plain.data(), &len, out.data(), out.size()));
    EVP_PKEY_CTX_free(ctx);
    plain.resize(len);
    EXPECT_EQ(secret, plain);
}

TEST(RsaEncrypt, RefusesBadRequests) {
    PkeyPtr key = LoadKey("rsa2048.key");
    ASSERT_NE(nullptr, key);
    const std::vector<uint8_t> n = Modulus(key.get());
    CRsaKey rsa(nullptr);
    std::vector<uint8_t> out(512);
    const std::vector<uint8_t> in(300, 1);
    const uint32_t k = static_cast<uint32_t>(n.size());
    // k - 10 bytes exceeds the k - 11 that PKCS#1 padding leaves room for.
    EXPECT_EQ(0u, rsa.EncryptToKey(n.data(), k, 65537, in.data(), k - 10, out.data(), 512));  // too long
    // An output buffer of k - 1 bytes cannot hold the k-byte cipher text.
    EXPECT_EQ(0u, rsa.EncryptToKey(n.data(), k, 65537, in.data(), 48, out.data(), k - 1));  // capacity
    EXPECT_EQ(0u, rsa.EncryptToKey(n.data(), k, 1, in.data(), 48, out.data(), 512));  // exponent
    EXPECT_EQ(0u, rsa.EncryptToKey(n.data(), k, 65536, in.data(), 48, out.data(), 512));  // even exponent
    // Encrypt without a verifier has no certificate key to use, so it writes nothing.
    EXPECT_EQ(0u, rsa.Encrypt(in.data(), 48, out.data(), 512));  // no verifier
    CCertificateVerifier verifier;  // nothing accepted
    CRsaKey bound(&verifier);
    EXPECT_EQ(0u, bound.Encrypt(in.data(), 48, out.data(), 512));
    CScriptedRandom failing;
    failing.failAfterScript = true;
    CRsaKey broken(nullptr, &failing);
    // A random source that fails makes padding fail, and the encryption returns 0.
    EXPECT_EQ(0u, broken.EncryptToKey(n.data(), k, 65537, in.data(), 48, out.data(), 512));
}

TEST(RsaKeyLimits, Acceptable) {
    std::vector<uint8_t> n(128, 0xFF);  // 1024 bits, odd
    // 128 bytes of 0xFF make an odd 1024-bit modulus, which is accepted with exponents 3 and 65537
    // but not with 1 or with even exponents.
    EXPECT_TRUE(CRsaKey::IsAcceptableKey(n.data(), 128, 3));
    EXPECT_TRUE(CRsaKey::IsAcceptableKey(n.data(), 128, 65537));
    EXPECT_FALSE(CRsaKey::IsAcceptableKey(n.data(), 128, 1));
    EXPECT_FALSE(CRsaKey::IsAcceptableKey(n.data(), 128, 2));
    EXPECT_FALSE(CRsaKey::IsAcceptableKey(n.data(), 128, 4));
    // The first 64 bytes make a 512-bit modulus, below the size allowed.
    EXPECT_FALSE(CRsaKey::IsAcceptableKey(n.data(), 64, 65537));  // 512 bits
    std::vector<uint8_t> big(513, 0xFF);
    // 0x01 followed by 512 bytes of 0xFF gives 1 + 4096 = 4097 significant bits, one over the
    // limit.
    big[0] = 0x01;  // 4097 bits
    EXPECT_FALSE(CRsaKey::IsAcceptableKey(big.data(), 513, 65537));
    std::vector<uint8_t> max(513, 0xFF);
    max[0] = 0x00;  // a leading zero byte, 4096 bits
    // A leading zero byte does not count, so 513 bytes can still be an acceptable 4096-bit key.
    EXPECT_TRUE(CRsaKey::IsAcceptableKey(max.data(), 513, 65537));
    n[127] = 0xFE;  // even modulus
    EXPECT_FALSE(CRsaKey::IsAcceptableKey(n.data(), 128, 65537));
}

TEST(RsaHex, Parsing) {
    uint8_t out[8];
    size_t len = 0;
    // The odd-length string is read as if a 0 were prepended, giving 00 0a bc, and the leading
    // zero byte is dropped, leaving 0abc.
    ASSERT_TRUE(HexToBigEndian("00ABC", 5, out, sizeof(out), &len));
    EXPECT_EQ("0abc", ToHex(out, len));
    ASSERT_TRUE(HexToBigEndian("ff01", 4, out, sizeof(out), &len));
    EXPECT_EQ("ff01", ToHex(out, len));
    // An all-zero string is refused.
    EXPECT_FALSE(HexToBigEndian("000", 3, out, sizeof(out), &len));
    EXPECT_FALSE(HexToBigEndian("12G4", 4, out, sizeof(out), &len));
    // 18 hex digits make 9 bytes, more than the 8-byte output.
    EXPECT_FALSE(HexToBigEndian("112233445566778899", 18, out, sizeof(out), &len));
}

class RsaSignature : public ::testing::Test {
protected:
    void SetUp() override {
        key = LoadKey("ca.key");
        ASSERT_NE(nullptr, key);
        n = Modulus(key.get());
        hex = ToHex(n);
        data = PseudoRandomBytes(500, 99);
    }
    // Hands VerifySignature the modulus as a hex string with exponent 65537, so each check also
    // goes through the hex parsing.
    bool Verify(const std::vector<uint8_t>& sig, EHashKind hash, const std::vector<uint8_t>& over) {
        return CRsaKey::VerifySignature(sig.data(), static_cast<uint32_t>(sig.size()), hex.c_str(),
                                        static_cast<uint32_t>(hex.size()), 65537, over.data(), over.size(), hash);
    }
    // 00 01 FF.. 00 <tail>, k bytes.
    std::vector<uint8_t> Block(const std::vector<uint8_t>& tail, uint8_t type = 0x01) {
        std::vector<uint8_t> b(n.size(), 0xFF);
        b[0] = 0x00;
        b[1] = type;
        // The zero separator sits just before the tail, and everything from index 2 up to it stays
        // 0xFF padding.
        b[n.size() - tail.size() - 1] = 0x00;
        std::copy(tail.begin(), tail.end(), b.end() - static_cast<long>(tail.size()));
        return b;
    }
    std::vector<uint8_t> Sha256(const std::vector<uint8_t>& d) {
        auto h = CreateHash(HASH_SHA256);
        h->Update(d.data(), d.size());
        std::vector<uint8_t> out(32);
        h->Final(out.data());
        return out;
    }
    PkeyPtr key;
    std::vector<uint8_t> n, data;
    std::string hex;
};

TEST_F(RsaSignature, ValidSignaturesForEachHash) {
    const std::pair<const char*, EHashKind> kinds[] = {
        {"sha1", HASH_SHA1}, {"sha256", HASH_SHA256}, {"sha384", HASH_SHA384}, {"sha512", HASH_SHA512}};
    for (const auto& [name, kind] : kinds) {
        const std::vector<uint8_t> sig = SignWith(key.get(), name, data);
        EXPECT_TRUE(Verify(sig, kind, data)) << name;
        std::vector<uint8_t> tampered = data;
        tampered[17] ^= 1;
        EXPECT_FALSE(Verify(sig, kind, tampered)) << name;
        // A valid signature checked under a different hash kind must fail, since the rebuilt block
        // would differ.
        EXPECT_FALSE(Verify(sig, kind == HASH_SHA1 ? HASH_SHA256 : HASH_SHA1, data)) << name;
    }
    // MD5 signatures are not accepted even when valid.
    const std::vector<uint8_t> md5 = SignWith(key.get(), "md5", data);
    // MD5 is refused as a signature hash even when the block is correct.
    EXPECT_FALSE(Verify(md5, HASH_MD5, data));
}

TEST_F(RsaSignature, RefusesWrongLengthsAndValuesAboveModulus) {
    std::vector<uint8_t> sig = SignWith(key.get(), "sha256", data);
    ASSERT_TRUE(Verify(sig, HASH_SHA256, data));
    std::vector<uint8_t> longer(sig);
    // The value is unchanged, but the length is no longer k, and only a k-byte signature is
    // accepted.
    longer.insert(longer.begin(), 0x00);  // k + 1 bytes with the same value
    EXPECT_FALSE(Verify(longer, HASH_SHA256, data));
    std::vector<uint8_t> shorter(sig.begin() + 1, sig.end());
    EXPECT_FALSE(Verify(shorter, HASH_SHA256, data));
    // A signature equal to or above the modulus is refused outright rather than reduced.
    EXPECT_FALSE(Verify(n, HASH_SHA256, data));  // s == n
    std::vector<uint8_t> allOnes(n.size(), 0xFF);
    EXPECT_FALSE(Verify(allOnes, HASH_SHA256, data));
}

// Blocks signed with the real key but shaped so that a parser that reads the block
// instead of rebuilding it could be fooled.
TEST_F(RsaSignature, RefusesMisshapenBlocks) {
    const std::vector<uint8_t> digest = Sha256(data);
    const std::vector<uint8_t> prefix = FromHex("3031300d060960864801650304020105000420");
    std::vector<uint8_t> info(prefix);
    info.insert(info.end(), digest.begin(), digest.end());
    // The DigestInfo prefix followed by the SHA-256 digest, placed in a correct type 1 block and
    // raw-signed, must verify; every variant below changes one thing in this block.
    EXPECT_TRUE(Verify(RawSign(key.get(), Block(info)), HASH_SHA256, data));  // the correct block

    // Garbage after the digest, padding shortened to make room.
    std::vector<uint8_t> withTail(info);
    // Block puts the longer tail at the end and shortens the FF run to fit, so a verifier that
    // stops reading after the digest would accept it.
    withTail.insert(withTail.end(), 40, 0xAB);
    EXPECT_FALSE(Verify(RawSign(key.get(), Block(withTail)), HASH_SHA256, data));
    // DigestInfo without the NULL parameter.
    std::vector<uint8_t> noNull = FromHex(
        "302f300b0609608648016503040201"
        "0420");
    noNull.insert(noNull.end(), digest.begin(), digest.end());
    EXPECT_FALSE(Verify(RawSign(key.get(), Block(noNull)), HASH_SHA256, data));
    // Block type 2 around a correct DigestInfo.
    EXPECT_FALSE(Verify(RawSign(key.get(), Block(info, 0x02)), HASH_SHA256, data));
    // A padding byte other than FF.
    std::vector<uint8_t> badPad = Block(info);
    // Index 5 falls inside the FF run.
    badPad[5] = 0xFE;
    EXPECT_FALSE(Verify(RawSign(key.get(), badPad), HASH_SHA256, data));
    // The algorithm identifier of SHA-512 with the SHA-256 digest length.
    std::vector<uint8_t> wrongOid(info);
    wrongOid[14] = 0x03;
    EXPECT_FALSE(Verify(RawSign(key.get(), Block(wrongOid)), HASH_SHA256, data));
}

TEST(RandomSource, GeneratesAndAcceptsZeroSize) {
    CRandomSource random;
    // A zero-length request with a null buffer succeeds without writing.
    EXPECT_TRUE(random.Generate(nullptr, 0));
    uint8_t a[32] = {}, b[32] = {};
    ASSERT_TRUE(random.Generate(a, sizeof(a)));
    ASSERT_TRUE(random.Generate(b, sizeof(b)));
    // Two 32-byte draws that came out equal would point to a stuck source, so they must differ.
    EXPECT_NE(ToHex(a, 32), ToHex(b, 32));
}

}  // namespace
