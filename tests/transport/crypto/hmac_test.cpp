// HMAC against RFC 2202 / RFC 4231 vectors and libcrypto, and the behaviour the TLS
// record layer relies on: the key is set once and every Final starts the next message.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "openssl_tool.h"
#include "transport/crypto/hmac.h"
#include "transport/crypto/sha1_hash.h"

using namespace testutil;

namespace {

// Checks CHmac, both the one-shot Compute and the keyed Init/Update/Final object, against fixed
// RFC outputs and against libcrypto's HMAC for every kind from HASH_MD5 to HASH_SHA512.
// OpensslName maps a kind to the digest name libcrypto looks up, and Mac runs Compute and
// hex-encodes exactly HashDigestSize bytes of the result. Further tests cover keys longer than a
// block, one Init serving many messages, and what an unkeyed or refused object reports.
const char* OpensslName(uint32_t kind) {
    switch (kind) {
        case HASH_MD5: return "md5";
        case HASH_SHA1: return "sha1";
        case HASH_SHA256: return "sha256";
        case HASH_SHA384: return "sha384";
        // Any kind not listed falls through to sha512, so a new kind added inside the test loop's
        // range needs its own case here.
        default: return "sha512";
    }
}

// Compute writes into a buffer of kMaxDigestSize bytes, but only the kind's own digest length is
// hex-encoded, so stray bytes past it never reach the comparison.
std::string Mac(uint32_t kind, const std::vector<uint8_t>& key, const std::string& data) {
    uint8_t out[kMaxDigestSize];
    EXPECT_TRUE(CHmac::Compute(kind, key.data(), key.size(), data.data(), data.size(), out));
    return ToHex(out, HashDigestSize(static_cast<EHashKind>(kind)));
}

TEST(Hmac, RfcVectors) {
    const std::vector<uint8_t> jefe = {'J', 'e', 'f', 'e'};
    const std::string what = "what do ya want for nothing?";
    EXPECT_EQ("750c783e6ab0b503eaa86e310a5db738", Mac(HASH_MD5, jefe, what));
    EXPECT_EQ("effcdf6ae5eb2fa2d27416d5f184df9c259a7c79", Mac(HASH_SHA1, jefe, what));
    EXPECT_EQ("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843", Mac(HASH_SHA256, jefe, what));
    EXPECT_EQ("af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649",
              Mac(HASH_SHA384, jefe, what));
    EXPECT_EQ(
        "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b"
        "4b636e070a38bce737",
        Mac(HASH_SHA512, jefe, what));
    EXPECT_EQ("9294727a3638bb1c13f48ef8158bfc9d", Mac(HASH_MD5, std::vector<uint8_t>(16, 0x0b), "Hi There"));
    EXPECT_EQ("b617318655057264e28bc0b6fb378c8ef146be00", Mac(HASH_SHA1, std::vector<uint8_t>(20, 0x0b), "Hi There"));
}

// Keys shorter than, equal to and longer than the block, against libcrypto.
TEST(Hmac, MatchesLibcrypto) {
    // Counting from HASH_MD5 to HASH_SHA512 relies on the kinds being consecutive values.
    for (uint32_t kind = HASH_MD5; kind <= HASH_SHA512; ++kind) {
        // The lengths straddle 64 and 128, the block sizes of the MD5/SHA-1/SHA-256 family and of
        // SHA-384/512, and include 0 for the empty key.
        for (size_t keyLength : {0, 1, 20, 63, 64, 65, 127, 128, 129, 200}) {
            const std::vector<uint8_t> key = PseudoRandomBytes(keyLength, keyLength + kind);
            const std::vector<uint8_t> data = PseudoRandomBytes(333, kind);
            uint8_t expected[EVP_MAX_MD_SIZE];
            unsigned expectedLength = 0;
            ASSERT_NE(nullptr, HMAC(EVP_get_digestbyname(OpensslName(kind)), key.data(), static_cast<int>(key.size()),
                                    data.data(), data.size(), expected, &expectedLength));
            uint8_t out[kMaxDigestSize];
            ASSERT_TRUE(CHmac::Compute(kind, key.data(), key.size(), data.data(), data.size(), out));
            // Only libcrypto's reported length is compared, since `out` holds kMaxDigestSize bytes
            // whatever the kind.
            EXPECT_EQ(ToHex(expected, expectedLength), ToHex(out, expectedLength)) << kind << " key " << keyLength;
        }
    }
}

TEST(Hmac, LongKeyEqualsItsDigest) {
    const std::vector<uint8_t> key = PseudoRandomBytes(100, 1);
    SHA1Hash h;
    h.Update(key.data(), key.size());
    std::vector<uint8_t> digest(20);
    h.Final(digest.data());
    // A 100-byte key exceeds SHA-1's 64-byte block, so HMAC first replaces it by its 20-byte
    // digest, and both MACs must agree.
    EXPECT_EQ(Mac(HASH_SHA1, key, "message"), Mac(HASH_SHA1, digest, "message"));
}

// Keyed once, MACs record after record (each Final starts the next message).
TEST(Hmac, KeySetOnceForManyMessages) {
    const std::vector<uint8_t> key = PseudoRandomBytes(20, 5);
    CHmac mac;
    ASSERT_TRUE(mac.Init(key.data(), key.size(), HASH_SHA1));
    EXPECT_EQ(20u, mac.GetDigestSize());
    for (int record = 0; record < 5; ++record) {
        const std::string data =
            "record " + std::to_string(record) + std::string(static_cast<size_t>(record) * 37, 'x');
        // The record is fed in two pieces to show that split updates give the same MAC as one
        // Compute over the whole record.
        mac.Update(data.data(), 3);
        mac.Update(data.data() + 3, data.size() - 3);
        uint8_t out[20];
        // Final both writes the MAC and restarts with the same key, so the next record needs no
        // new Init.
        mac.Final(out);
        EXPECT_EQ(Mac(HASH_SHA1, key, data), ToHex(out, 20)) << record;
    }
}

TEST(Hmac, KindsAndSizes) {
    CHmac mac;
    // A default-constructed object is unkeyed, so it reports size 0 and HASH_NONE.
    EXPECT_EQ(0u, mac.GetDigestSize());
    EXPECT_EQ(HASH_NONE, mac.GetKind());
    EXPECT_EQ(16u, mac.GetDigestSize(HASH_MD5));
    EXPECT_EQ(64u, mac.GetDigestSize(HASH_SHA512));
    EXPECT_EQ(0u, mac.GetDigestSize(7));
    // A refused Init leaves the object unkeyed.
    EXPECT_FALSE(mac.Init("k", 1, HASH_NONE));
    EXPECT_FALSE(mac.Init("k", 1, 6));
    uint8_t out[4] = {1, 2, 3, 4};
    mac.Update("x", 1);
    mac.Final(out);  // unkeyed: writes nothing
    // The first byte still being 1 shows that Final wrote nothing into out.
    EXPECT_EQ(1, out[0]);
    ASSERT_TRUE(mac.Init("k", 1, HASH_SHA384));
    EXPECT_EQ(48u, mac.GetDigestSize());
    // Clear drops the key, and the size goes back to 0 as on a fresh object.
    mac.Clear();
    EXPECT_EQ(0u, mac.GetDigestSize());
}

}  // namespace
