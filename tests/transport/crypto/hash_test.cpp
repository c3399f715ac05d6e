// The five hashes against the standards' vectors, OpenSSL's libcrypto and the openssl
// command line, fed in pieces of many sizes, on both the portable and the
// instruction-set implementations.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "openssl_tool.h"
#include "transport/crypto/cpu_features.h"
#include "transport/crypto/hash_base.h"

using namespace testutil;

namespace {

// One row per hash kind: the name that EVP_get_digestbyname and openssl dgst accept, and three
// known digests in lowercase hex.
struct SHashCase {
    EHashKind kind;
    const char* name;  // OpenSSL's name
    const char* empty;  // digest of ""
    const char* abc;  // digest of "abc"
    const char* million;  // digest of 1,000,000 'a'
};

// Rows 0 to 4, picked by Range(0, 5).
const SHashCase kHashes[] = {
    {HASH_MD5, "md5", "d41d8cd98f00b204e9800998ecf8427e", "900150983cd24fb0d6963f7d28e17f72",
     "7707d6ae4e027c70eea2a935c2296f21"},
    {HASH_SHA1, "sha1", "da39a3ee5e6b4b0d3255bfef95601890afd80709", "a9993e364706816aba3e25717850c26c9cd0d89d",
     "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {HASH_SHA256, "sha256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {HASH_SHA384, "sha384",
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
     "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
    {HASH_SHA512, "sha512",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a"
     "538327af927da3e",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2"
     "a9ac94fa54ca49f",
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4"
     "eadb217ad8cc09b"},
};

// Returns a one-shot digest as hex. out is sized for the largest digest, and only GetDigestSize
// bytes of it are printed.
std::string Digest(EHashKind kind, const void* data, size_t n) {
    auto h = CreateHash(kind);
    h->Update(data, n);
    uint8_t out[kMaxDigestSize];
    h->Final(out);
    return ToHex(out, h->GetDigestSize());
}

// Returns libcrypto's digest of the same bytes. It uses EXPECT rather than ASSERT because gtest's
// ASSERT works only in functions that return void.
std::string OpensslDigest(const char* name, const uint8_t* data, size_t n) {
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EXPECT_EQ(1, EVP_Digest(data, n, out, &len, EVP_get_digestbyname(name), nullptr));
    return ToHex(out, len);
}

// Parameter: (hash index, portable path forced)
class HashTest : public ::testing::TestWithParam<std::tuple<int, bool>> {
protected:
    void SetUp() override { nimbrel::crypto::ForcePortableCrypto(std::get<1>(GetParam())); }
    void TearDown() override { nimbrel::crypto::ForcePortableCrypto(false); }
    const SHashCase& Case() const { return kHashes[std::get<0>(GetParam())]; }
};

TEST_P(HashTest, StandardVectors) {
    const SHashCase& c = Case();
    EXPECT_EQ(c.empty, Digest(c.kind, "", 0));
    EXPECT_EQ(c.abc, Digest(c.kind, "abc", 3));
    const std::string million(1000000, 'a');
    EXPECT_EQ(c.million, Digest(c.kind, million.data(), million.size()));
    auto h = CreateHash(c.kind);
    EXPECT_EQ(HashDigestSize(c.kind), h->GetDigestSize());
    // Kinds from HASH_SHA384 on use 128-byte blocks and the others 64, which relies on the enum
    // order.
    EXPECT_EQ(c.kind >= HASH_SHA384 ? 128u : 64u, h->GetBlockSize());
}

// Every length around the block and padding boundaries, absorbed in pieces of several
// sizes, against libcrypto.
TEST_P(HashTest, MatchesLibcryptoAcrossSplits) {
    const SHashCase& c = Case();
    const std::vector<uint8_t> data = PseudoRandomBytes(700, 7);
    // 55/56 and 111/112 straddle the length at which the 0x80 byte and the 8- or 16-byte length
    // count no longer fit in the last 64- or 128-byte block. 63/64/65 and 127/128/129 straddle
    // block ends.
    const size_t pieces[] = {1, 2, 3, 7, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 700};
    auto h = CreateHash(c.kind);
    uint8_t out[kMaxDigestSize];
    // For each length from 0 to 300 and each piece size, the same hash object is reset and fed
    // again. Length 0 makes no Update call at all.
    for (size_t length = 0; length <= 300; ++length) {
        const std::string expected = OpensslDigest(c.name, data.data(), length);
        for (size_t piece : pieces) {
            h->Reset();
            // min shortens the last piece, so 10 bytes in pieces of 7 go as 7 and then 3.
            for (size_t at = 0; at < length; at += piece) h->Update(data.data() + at, std::min(piece, length - at));
            h->Final(out);
            ASSERT_EQ(expected, ToHex(out, h->GetDigestSize())) << "length " << length << " piece " << piece;
        }
    }
    // A long input in uneven pieces (many whole blocks passed at once).
    const std::vector<uint8_t> big = PseudoRandomBytes(100003, 9);
    h->Reset();
    // Pieces of 1, 50000 and 50002 bytes, so whole blocks arrive many at once and not on a block
    // boundary.
    h->Update(big.data(), 1);
    h->Update(big.data() + 1, 50000);
    h->Update(big.data() + 50001, big.size() - 50001);
    h->Final(out);
    EXPECT_EQ(OpensslDigest(c.name, big.data(), big.size()), ToHex(out, h->GetDigestSize()));
}

TEST_P(HashTest, PeekDigestLeavesTheStateRunning) {
    const SHashCase& c = Case();
    auto h = CreateHash(c.kind);
    uint8_t peek[kMaxDigestSize], final[kMaxDigestSize];
    h->Update("abc", 3);
    // PeekDigest gives the digest so far without ending the hash, so "def" can still be added and
    // the final digest is that of "abcdef".
    h->PeekDigest(peek);
    EXPECT_EQ(c.abc, ToHex(peek, h->GetDigestSize()));
    h->PeekDigest(peek);  // twice in a row: still the same
    EXPECT_EQ(c.abc, ToHex(peek, h->GetDigestSize()));
    h->Update("def", 3);
    h->Final(final);
    EXPECT_EQ(Digest(c.kind, "abcdef", 6), ToHex(final, h->GetDigestSize()));
}

TEST_P(HashTest, FinalWipesAndResetRestarts) {
    const SHashCase& c = Case();
    auto h = CreateHash(c.kind);
    uint8_t first[kMaxDigestSize], second[kMaxDigestSize];
    h->Update("abc", 3);
    h->Final(first);
    // A second Final without Reset must not repeat the first digest, which shows that Final does
    // not leave the state as it was.
    h->Final(second);
    EXPECT_NE(ToHex(first, h->GetDigestSize()), ToHex(second, h->GetDigestSize()));
    // Reset restores the starting state, and the standard digest of "abc" comes back.
    h->Reset();
    h->Update("abc", 3);
    h->Final(second);
    EXPECT_EQ(c.abc, ToHex(second, h->GetDigestSize()));
}

// Ten instances, with names such as sha256_native or md5_portable.
INSTANTIATE_TEST_SUITE_P(AllHashes, HashTest, ::testing::Combine(::testing::Range(0, 5), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(kHashes[std::get<0>(info.param)].name) +
                                    (std::get<1>(info.param) ? "_portable" : "_native");
                         });

// The openssl command line digests a file the same way.
TEST(HashCommandLine, MatchesOpensslDgst) {
    CTempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::vector<uint8_t> data = PseudoRandomBytes(5000, 3);
    ASSERT_TRUE(WriteFile(dir.File("in.bin"), data.data(), data.size()));
    for (const SHashCase& c : kHashes) {
        const std::string out = dir.File(std::string(c.name) + ".txt");
        // -r prints the digest, a blank and the file name. The output read back from out is cut at
        // the first blank.
        ASSERT_EQ(0, Openssl({"dgst", std::string("-") + c.name, "-r", dir.File("in.bin")}, out)) << c.name;
        const std::vector<uint8_t> text = ReadFile(out);
        const std::string line(text.begin(), text.end());
        EXPECT_EQ(line.substr(0, line.find(' ')), Digest(c.kind, data.data(), data.size())) << c.name;
    }
}

TEST(HashFactory, UnknownKinds) {
    EXPECT_EQ(nullptr, CreateHash(HASH_NONE));
    // 9 is no kind, so the factory returns null, and HashDigestSize of HASH_NONE is 0.
    EXPECT_EQ(nullptr, CreateHash(static_cast<EHashKind>(9)));
    EXPECT_EQ(0u, HashDigestSize(HASH_NONE));
}

}  // namespace
