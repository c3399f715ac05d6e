// The record layer on its own, under a stand-in handshake, against libcrypto's ciphers
// and HMAC: every suite it can run (single DES too, which is no longer offered but kept),
// record sizes and padding, sequence numbers, and the PRF against OpenSSL's TLS1-PRF.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_tls_server.h"
#include "tls_test_support.h"
#include "transport/tls/record_layer.h"
#include "transport/tls/tls_prf.h"

namespace tlstest {
namespace {

// The record layer with a handshake that allows everything and keeps what it is given.
class CRecordEndpoint : public CTlsRecordLayer {
public:
    // The three vectors own the storage and m_buffers only points into them, so both must outlive
    // any use by the record layer; AttachBuffers comes last, once every pointer and capacity is
    // set.
    CRecordEndpoint() : m_received(0x4800), m_output(0x4810), m_work(0x4000) {
        m_buffers.received = m_received.data();
        m_buffers.receivedCapacity = 0x4800;
        m_buffers.output = m_output.data();
        m_buffers.outputCapacity = 0x4810;  // room for a record of 2^14 bytes
        m_buffers.work = m_work.data();
        m_buffers.workCapacity = 0x4000;
        AttachBuffers(&m_buffers);
    }
    // Reset runs in the destructor body, before the member vectors are destroyed, so the record
    // layer can still reach its buffers while it tears down.
    ~CRecordEndpoint() override { Reset(); }

    using CTlsRecordLayer::KeyPendingStates;
    using CTlsRecordLayer::Pending;

    // Puts the keys of p in force for both directions, as the two ChangeCipherSpecs do.
    bool Install(const STlsSecurityParameters& p) {
        // KeyPendingStates derives the cipher states from the pending parameters; the write and
        // read sides are switched only if that succeeds, so a failed keying returns false with
        // nothing activated.
        Pending() = p;
        if (!KeyPendingStates()) return false;
        ActivateWriteState();
        ActivateReadState();
        return true;
    }
    // Copies what has been sealed and empties the buffer, so each call returns only the records
    // written since the previous one; the tests that split the output into records rely on this.
    Bytes TakeOutput() {
        Bytes out(m_buffers.output, m_buffers.output + m_buffers.outputLength);
        m_buffers.outputLength = 0;
        return out;
    }
    // The same for delivered application data: after this, the next delivery is collected from the
    // start of the buffer again.
    Bytes TakeReceived() {
        Bytes out(m_buffers.received, m_buffers.received + m_buffers.receivedLength);
        m_buffers.receivedLength = 0;
        return out;
    }

    // One entry per OnHandshakeRecord call, holding that record's plaintext as delivered.
    std::vector<Bytes> handshakes;

protected:
    void OnHandshakeRecord(const uint8_t* data, uint32_t length) override {
        handshakes.emplace_back(data, data + length);
    }
    // Every ChangeCipherSpec and every application-data record is accepted here, so only the
    // record layer's own checks can refuse input.
    bool OnChangeCipherSpec() override { return true; }
    bool ApplicationDataAllowed() const override { return true; }

private:
    std::vector<uint8_t> m_received, m_output, m_work;
    STlsBuffers m_buffers;
};

// Keeps the raw slices next to the parameters, so the libcrypto side can be keyed with the very
// bytes the record layer got.
struct SKeys {
    STlsSecurityParameters params;
    Bytes clientMac, serverMac, clientKey, serverKey, clientIv, serverIv;
};

// Cuts one pseudo-random block of 2 * (20 + 32 + 16) = 136 bytes, seeded by the suite code, at
// fixed offsets: MAC secrets at 0 and 20, keys at 40 and 72, IVs at 104 and 120; a key or IV
// shorter than its slot leaves the rest of the slot unused.
SKeys MakeKeys(uint16_t suite) {
    const STlsSuiteInfo* info = FindTlsSuite(suite);
    SKeys k;
    TlsFreshParameters(&k.params);
    k.params.cipherSuite = suite;
    k.params.macSecretLength = info->macLength;
    k.params.keyLength = info->keyLength;
    k.params.ivLength = info->ivLength;
    const Bytes block = PseudoRandom(2 * (20 + 32 + 16), suite);
    auto take = [&](size_t at, size_t n) {
        return Bytes(block.begin() + static_cast<long>(at), block.begin() + static_cast<long>(at + n));
    };
    k.clientMac = take(0, 20);
    k.serverMac = take(20, 20);
    k.clientKey = take(40, info->keyLength);
    k.serverKey = take(72, info->keyLength);
    k.clientIv = take(104, info->ivLength);
    k.serverIv = take(120, info->ivLength);
    // The MAC secrets are always copied as 20 bytes, while keys and IVs take the suite's own
    // lengths.
    memcpy(k.params.clientWriteMacSecret, k.clientMac.data(), 20);
    memcpy(k.params.serverWriteMacSecret, k.serverMac.data(), 20);
    memcpy(k.params.clientWriteKey, k.clientKey.data(), k.clientKey.size());
    memcpy(k.params.serverWriteKey, k.serverKey.data(), k.serverKey.size());
    memcpy(k.params.clientWriteIv, k.clientIv.data(), k.clientIv.size());
    memcpy(k.params.serverWriteIv, k.serverIv.data(), k.serverIv.size());
    return k;
}

class RecordSuiteTest : public ::testing::TestWithParam<uint16_t> {};

// Records sealed by the client open under libcrypto with the client's write keys, one
// CBC chain across them; records sealed by libcrypto with the server's write keys open
// in the client, whatever legal padding they carry.
TEST_P(RecordSuiteTest, SealedAndOpenedRecordsAgreeWithLibcrypto) {
    const SKeys k = MakeKeys(GetParam());
    CRecordEndpoint client;
    ASSERT_TRUE(client.Install(k.params));
    // reader holds the client's write keys to open what the client seals; writer holds the
    // server's write keys to seal what the client must open, so each direction is checked against
    // an independent implementation.
    CRefDirection reader, writer;
    ASSERT_TRUE(reader.Key(GetParam(), k.clientMac, k.clientKey, k.clientIv, false))
        << "libcrypto cannot run suite " << GetParam();
    ASSERT_TRUE(writer.Key(GetParam(), k.serverMac, k.serverKey, k.serverIv, true));

    const size_t block = FindTlsSuite(GetParam())->blockSize;
    // Eight sizes, from empty up to 2^14, the largest plaintext a record may carry; each gives one
    // record each way, which is why both sequences end at 8.
    for (size_t size : {0, 1, 15, 16, 31, 100, 12288, 16384}) {
        const Bytes data = PseudoRandom(size, size + 1);
        ASSERT_TRUE(client.SealApplicationData(data.data(), data.size())) << size;
        const std::vector<SRecord> r = SplitRecords(client.TakeOutput());
        ASSERT_EQ(r.size(), 1u);
        // A CBC body must be whole blocks whatever the payload length.
        EXPECT_EQ(r[0].body.size() % block, 0u);
        Bytes opened;
        ASSERT_TRUE(reader.Open(r[0], &opened)) << size;
        EXPECT_EQ(opened, data);

        SSealTweaks t;
        // For size 100 the padding is stretched past the minimum: with a 16-byte block, 121 mod 16
        // = 9 gives pad value 39 and a body of 100 + 20 + 39 + 1 = 160; with an 8-byte block, 121
        // mod 8 = 1 gives 23 and a body of 144.
        if (size == 100) t.padValue = static_cast<int>(block * 3 - (100 + 20 + 1) % block);
        const Bytes in = writer.Seal(23, data, t);
        // ProcessRecords reports how many input bytes it consumed; the whole record must be taken
        // in one call.
        EXPECT_EQ(client.ProcessRecords(in.data(), static_cast<uint32_t>(in.size())), in.size());
        EXPECT_EQ(client.TakeReceived(), data) << size;
    }
    EXPECT_EQ(client.GetWriteSequence(), 8u);
    EXPECT_EQ(client.GetReadSequence(), 8u);
    EXPECT_EQ(client.GetError(), kTlsOk);
}

INSTANTIATE_TEST_SUITE_P(Suites, RecordSuiteTest, ::testing::Values(0x0009, 0x000A, 0x002F, 0x0035),
                         [](const ::testing::TestParamInfo<uint16_t>& i) {
                             switch (i.param) {
                                 case 0x0009: return std::string("Des");
                                 case 0x000A: return std::string("TripleDes");
                                 case 0x002F: return std::string("Aes128");
                                 default: return std::string("Aes256");
                             }
                         });

struct SSizeCase {
    uint16_t suite;
    size_t payload;
    size_t body;  // sealed body length
};

class SealSizeTest : public ::testing::TestWithParam<SSizeCase> {};

// Padding p = B - ((n + 1) mod B), so never zero: a payload whose length plus MAC plus one
// is a multiple of the block gets a whole block of padding.
TEST_P(SealSizeTest, SealedBodyLength) {
    const SKeys k = MakeKeys(GetParam().suite);
    CRecordEndpoint client;
    ASSERT_TRUE(client.Install(k.params));
    const Bytes data(GetParam().payload, 0x42);
    ASSERT_TRUE(client.SealApplicationData(data.data(), data.size()));
    const std::vector<SRecord> r = SplitRecords(client.TakeOutput());
    ASSERT_EQ(r.size(), 1u);
    // For the single-DES case, n = 4 + 20 = 24 and p = 8 - (25 mod 8) = 7, so the body is 24 + 7 +
    // 1 = 32; for AES-128 with no payload, n = 20 gives p = 11 and again 32.
    EXPECT_EQ(r[0].body.size(), GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(Cases, SealSizeTest,
                         ::testing::Values(SSizeCase{0x0035, 12288, 12320},  // n 12308, pad value 11
                                           SSizeCase{0x0035, 11, 48},  // n 31: pad value 16
                                           SSizeCase{0x002F, 0, 32}, SSizeCase{0x000A, 3, 32},  // n 23: pad value 8
                                           SSizeCase{0x0009, 4, 32}));

TEST(RecordLayerTest, NullSuitePassesRecordsInTheClearAndCountsThem) {
    CRecordEndpoint a;
    // With no keys the record goes out in the clear: type 0x16 (22), version 3.1, length 4, then
    // the payload; OpenRecord reserves the header and SealRecord fills in its length.
    uint8_t* header = a.OpenRecord(22);
    ASSERT_NE(header, nullptr);
    ASSERT_TRUE(a.AppendPayload("\x0e\x00\x00\x00", 4));
    ASSERT_TRUE(a.SealRecord(header));
    const Bytes out = a.TakeOutput();
    EXPECT_EQ(out, FromHex("16 03 01 00 04 0e 00 00 00"));
    EXPECT_EQ(a.GetWriteSequence(), 1u);

    CRecordEndpoint b;
    // A second endpoint reads it back: the body goes to OnHandshakeRecord, and the read sequence
    // counts the record even with no cipher in force.
    EXPECT_EQ(b.ProcessRecords(out.data(), static_cast<uint32_t>(out.size())), out.size());
    ASSERT_EQ(b.handshakes.size(), 1u);
    EXPECT_EQ(b.handshakes[0], FromHex("0e 00 00 00"));
    EXPECT_EQ(b.GetReadSequence(), 1u);
}

TEST(RecordLayerTest, ApplicationDataNeedsACipherInForce) {
    CRecordEndpoint a;
    const uint8_t data[3] = {1, 2, 3};
    // Refused with no cipher in force: the endpoint closes itself and, having no keys, writes its
    // fatal alert in the clear as type 21, level 2.
    EXPECT_FALSE(a.SealApplicationData(data, 3));
    EXPECT_TRUE(a.IsClosed());
    EXPECT_EQ(a.GetError(), kTlsErrNotEstablished);
    EXPECT_EQ(a.TakeOutput(), FromHex("15 03 01 00 02 02 47"));  // fatal insufficient_security
}

TEST(RecordLayerTest, SealingChangeCipherSpecSwitchesTheWriteStateAndRestartsItsSequence) {
    const SKeys k = MakeKeys(0x002F);
    CRecordEndpoint a;
    // Only the pending state is keyed; nothing is activated, so the first handshake record still
    // goes out in the clear and counts as sequence 1.
    a.Pending() = k.params;
    ASSERT_TRUE(a.KeyPendingStates());
    uint8_t* h = a.OpenRecord(22);
    ASSERT_TRUE(a.AppendPayload("\x0e\x00\x00\x00", 4));
    ASSERT_TRUE(a.SealRecord(h));
    EXPECT_EQ(a.GetWriteSequence(), 1u);
    h = a.OpenRecord(20);
    // Sealing a record of type 20 switches the write side only after writing it, so the
    // ChangeCipherSpec itself stays in the clear (its bytes end the expected output) and the new
    // write state starts at sequence 0.
    ASSERT_TRUE(a.SealRecord(h));
    EXPECT_EQ(a.GetWriteSuite(), 0x002F);
    EXPECT_EQ(a.GetWriteSequence(), 0u);
    EXPECT_EQ(a.GetState() & kTlsStateCcsSent, kTlsStateCcsSent);
    EXPECT_EQ(a.GetReadSuite(), 0);  // reading switches only with the peer's ChangeCipherSpec
    EXPECT_EQ(a.TakeOutput(), FromHex("16 03 01 00 04 0e 00 00 00 14 03 01 00 01 01"));
}

TEST(RecordLayerTest, SealingWithoutRoomLeavesTheRecordOpenAndNothingChanged) {
    const SKeys k = MakeKeys(0x0035);
    CRecordEndpoint a;
    ASSERT_TRUE(a.Install(k.params));
    const Bytes big(12288, 1);
    // At AES-256 a 12288-byte payload seals to a body of 12288 + 20 + 11 + 1 = 12320 bytes plus
    // the 5-byte header, 12325 in all; a second one would need 24650 of the 18448 bytes of output
    // room.
    ASSERT_TRUE(a.SealApplicationData(big.data(), big.size()));
    const uint64_t sequence = a.GetWriteSequence();
    EXPECT_FALSE(a.SealApplicationData(big.data(), big.size()));  // two records of 12325 bytes do not fit
    // A seal that cannot fit changes nothing: the sequence stays, the endpoint stays open, and the
    // record already written stays in the buffer.
    EXPECT_EQ(a.GetWriteSequence(), sequence);
    EXPECT_FALSE(a.IsClosed());
    // The chain did not move either: the next record still opens in libcrypto.
    CRefDirection reader;
    ASSERT_TRUE(reader.Key(0x0035, k.clientMac, k.clientKey, k.clientIv, false));
    Bytes wire = a.TakeOutput();
    // A short record sealed after the failed attempt must follow the first one in the same CBC
    // chain, so the reader opens both in order.
    ASSERT_TRUE(a.SealApplicationData(big.data(), 100));
    Append(&wire, a.TakeOutput());
    Bytes opened;
    for (const SRecord& r : SplitRecords(wire)) ASSERT_TRUE(reader.Open(r, &opened));
    EXPECT_EQ(opened, Bytes(100, 1));
}

// ---- the PRF ----

struct SPrfCase {
    size_t secret;
    const char* label;
    size_t seed;
    size_t out;
};

class PrfTest : public ::testing::TestWithParam<SPrfCase> {};

TEST_P(PrfTest, MatchesOpensslTls1Prf) {
    // The lengths also seed the generator, so each case gets different bytes; ours starts filled
    // with 0xCC, so any byte the PRF leaves unwritten shows in the comparison.
    const Bytes secret = PseudoRandom(GetParam().secret, GetParam().secret + 11);
    const Bytes seed = PseudoRandom(GetParam().seed, GetParam().seed + 23);
    Bytes ours(GetParam().out, 0xCC);
    ASSERT_TRUE(
        TlsPrf(secret.data(), secret.size(), GetParam().label, seed.data(), seed.size(), ours.data(), ours.size()));
    // Comparing hex strings makes a mismatch readable byte by byte.
    EXPECT_EQ(ToHex(ours), ToHex(ReferencePrf(secret, GetParam().label, seed, GetParam().out)));
}

// The 136-byte key expansion is the size of the key block MakeKeys cuts; with the 47-byte secret
// each of the two halves is 24 bytes, overlapping in the middle byte.
INSTANTIATE_TEST_SUITE_P(Cases, PrfTest,
                         ::testing::Values(SPrfCase{48, "master secret", 64, 48},
                                           SPrfCase{48, "key expansion", 64, 136},
                                           SPrfCase{48, "client finished", 36, 12},
                                           SPrfCase{48, "server finished", 36, 12},
                                           SPrfCase{47, "odd secret", 13, 100},  // halves share a byte
                                           SPrfCase{1, "tiny", 1, 20}, SPrfCase{100, "long secret", 200, 333}));

TEST(PrfTest, LabelAndSeedLongerThanTheLimitAreRefused) {
    const Bytes secret(48, 1), seed(250, 2);
    Bytes out(12, 0xCC);
    EXPECT_FALSE(
        TlsPrf(secret.data(), secret.size(), "master secret", seed.data(), seed.size(), out.data(), out.size()));
    // A refused call leaves the output zeroed, holding neither the 0xCC fill nor a partial result.
    EXPECT_EQ(out, Bytes(12, 0));
}

}  // namespace
}  // namespace tlstest
