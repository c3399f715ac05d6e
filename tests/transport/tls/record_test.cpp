// Records from the server once the session is up: MAC, padding and length faults,
// oversized records, alerts and ChangeCipherSpec bodies, each with its exact code.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tls_fixture.h"

namespace tlstest {
namespace {

// make builds the offending bytes from the live server, so a record it seals carries the server's
// current keys and sequence number; error and alert are what the client must report and send.
struct SBadRecordCase {
    const char* name;
    std::function<Bytes(CFakeTlsServer&)> make;
    ETlsError error;
    uint8_t alert;
};
// Lets gtest print a case by its name, since the struct holds a std::function it could not print
// otherwise.
void PrintTo(const SBadRecordCase& c, std::ostream* os) {
    *os << c.name;
}

class BadRecordTest : public TlsClientTest, public ::testing::WithParamInterface<SBadRecordCase> {};

// A good record, then the bad one, in one delivery: the good one's data is handed over,
// nothing of the bad one is.
TEST_P(BadRecordTest, RefusedAndTheReceivedDataKeepsOnlyWhatCameBefore) {
    // Establish can fail through an assertion inside the helper; HasFatalFailure then stops the
    // test instead of feeding a client that never came up.
    Establish(0x0035);
    if (HasFatalFailure()) return;
    const Bytes good = Str("good record");
    // The good record is sealed first, so the bad one is built at the next sequence number and
    // only its own fault can cause the refusal.
    const SClientIo io = Feed(*client, Join({server->AppData(good), GetParam().make(*server)}));
    EXPECT_EQ(io.plaintext, good);
    ExpectFailure(io.output, GetParam().error, GetParam().alert);
}

Bytes OversizedHeader() {
    // The body follows in full, all zeros, so the case cannot end in waiting for more bytes; the
    // overflow code shows it is the length that is refused.
    Bytes r = {23, 3, 1, 0x48, 0x01};  // 18433: one past the largest body
    r.resize(5 + 0x4801, 0);
    return r;
}

// Each fault must give its own pair of error and alert. In the plaintext case, 16385 bytes seal to
// a body of 16385 + 20 + 10 + 1 = 16416, well under the 18432 the length field may announce, so
// only the 2^14 plaintext bound can refuse it.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadRecordTest,
    ::testing::Values(SBadRecordCase{"WrongMac",
                                     [](CFakeTlsServer& s) {
                                         SSealTweaks t;
                                         t.flipMac = true;
                                         return s.AppData(Str("payload"), t);
                                     },
                                     kTlsErrBadRecordMac, kTlsAlertBadRecordMac},
                      SBadRecordCase{"WrongPaddingByte",
                                     [](CFakeTlsServer& s) {
                                         SSealTweaks t;  // 7 + 20 MAC + 5 padding = 32
                                         // A spoiled padding byte is reported exactly like a wrong
                                         // MAC, with the same error and alert.
                                         t.flipPadding = true;
                                         return s.AppData(Str("payload"), t);
                                     },
                                     kTlsErrBadRecordMac, kTlsAlertBadRecordMac},
                      SBadRecordCase{"PaddingValueBeyondTheRecord",
                                     [](CFakeTlsServer& s) {
                                         SSealTweaks t;
                                         // A padding length of 200 cannot fit in the 32-byte body;
                                         // this too is reported as a bad MAC, not as a length
                                         // fault.
                                         t.lastByte = 200;
                                         return s.AppData(Str("payload"), t);
                                     },
                                     kTlsErrBadRecordMac, kTlsAlertBadRecordMac},
                      SBadRecordCase{"BodyNotWholeBlocks",
                                     [](CFakeTlsServer& s) {
                                         SSealTweaks t;
                                         // Five stray bytes leave the body off a 16-byte boundary:
                                         // the error code names the length, while the alert sent
                                         // is still bad_record_mac.
                                         t.extraBytes = 5;
                                         return s.AppData(Str("payload"), t);
                                     },
                                     kTlsErrBadRecordLength, kTlsAlertBadRecordMac},
                      SBadRecordCase{"BodyTooShortForMacAndPadding",
                                     [](CFakeTlsServer&) {
                                         // A clear header announcing one 16-byte block, too short
                                         // to hold the 20-byte MAC and the padding length byte
                                         // whatever it decrypts to.
                                         return Join({Bytes{23, 3, 1, 0, 16}, Bytes(16, 0)});
                                     },
                                     kTlsErrBadRecordLength, kTlsAlertBadRecordMac},
                      SBadRecordCase{"LengthFieldAboveTheLargestRecord",
                                     [](CFakeTlsServer&) { return OversizedHeader(); }, kTlsErrRecordOverflow,
                                     kTlsAlertRecordOverflow},
                      SBadRecordCase{"PlaintextAboveTwoToTheFourteenth",
                                     [](CFakeTlsServer& s) { return s.AppData(Bytes(16385, 1)); },
                                     kTlsErrRecordOverflow, kTlsAlertRecordOverflow},
                      SBadRecordCase{"VersionBytesEnterTheMac",
                                     [](CFakeTlsServer& s) {
                                         Bytes r = s.AppData(Str("payload"));
                                         r[2] = 0;  // header says 3.0; the MAC was made over 3.1
                                         return r;
                                     },
                                     kTlsErrBadRecordMac, kTlsAlertBadRecordMac},
                      SBadRecordCase{"AlertOfOneByte", [](CFakeTlsServer& s) { return s.Record(21, {2}); },
                                     kTlsErrBadAlert, kTlsAlertDecodeError},
                      SBadRecordCase{"AlertOfThreeBytes",
                                     [](CFakeTlsServer& s) {
                                         // An alert body must be exactly two bytes: one byte and
                                         // three bytes both give kTlsErrBadAlert with
                                         // decode_error.
                                         return s.Record(21, {1, 0, 1});
                                     },
                                     kTlsErrBadAlert, kTlsAlertDecodeError},
                      SBadRecordCase{"AlertLevelThree",
                                     [](CFakeTlsServer& s) {
                                         // A level other than 1 or 2 is a well-formed body with a
                                         // bad value, so the alert sent becomes illegal_parameter.
                                         return s.Record(21, {3, 0});
                                     },
                                     kTlsErrBadAlert, kTlsAlertIllegalParameter},
                      SBadRecordCase{"UnknownAlert",
                                     [](CFakeTlsServer& s) {
                                         // The same holds for a description the client does not
                                         // know.
                                         return s.Record(21, {2, 200});
                                     },
                                     kTlsErrBadAlert, kTlsAlertIllegalParameter},
                      SBadRecordCase{"ChangeCipherSpecOfTwoBytes",
                                     [](CFakeTlsServer& s) {
                                         // A ChangeCipherSpec body longer than its single byte is
                                         // answered with record_overflow, while a single byte of
                                         // the wrong value gets illegal_parameter.
                                         return s.Record(20, {1, 1});
                                     },
                                     kTlsErrBadChangeCipherSpec, kTlsAlertRecordOverflow},
                      SBadRecordCase{"ChangeCipherSpecOfValueTwo", [](CFakeTlsServer& s) { return s.Record(20, {2}); },
                                     kTlsErrBadChangeCipherSpec, kTlsAlertIllegalParameter}),
    [](const ::testing::TestParamInfo<SBadRecordCase>& i) { return std::string(i.param.name); });

// ---- what must be taken ----

struct SPaddingCase {
    uint16_t suite;
    size_t payload;
    // The number of padding bytes, which is also the value of the length byte; 0 means the length
    // byte is the only padding.
    int pad;
};

class PaddingTest : public TlsClientTest, public ::testing::WithParamInterface<SPaddingCase> {};

// Any padding length the record can hold is legal, up to 255 bytes, and none beyond the
// length byte too.
TEST_P(PaddingTest, LegalPaddingIsTaken) {
    Establish(GetParam().suite);
    if (HasFatalFailure()) return;
    SSealTweaks t;
    t.padValue = GetParam().pad;
    const Bytes data = PseudoRandom(GetParam().payload, 3);
    const SClientIo io = Feed(*client, server->AppData(data, t));
    EXPECT_EQ(io.plaintext, data);
    EXPECT_EQ(client->GetError(), kTlsOk) << TlsErrorText(client->GetError());
    // No alert is written back for any legal padding.
    EXPECT_TRUE(io.output.empty());
}

// Each payload is chosen so that payload + 20-byte MAC + pad + 1 fills whole blocks: 12 + 20 + 255
// + 1 = 288 = 18 AES blocks, 11 + 20 + 0 + 1 = 32, and with the 8-byte block 3 + 20 + 0 + 1 = 24.
INSTANTIATE_TEST_SUITE_P(Cases, PaddingTest,
                         ::testing::Values(SPaddingCase{0x0035, 12, 255}, SPaddingCase{0x0035, 11, 0},
                                           SPaddingCase{0x0035, 27, 16}, SPaddingCase{0x002F, 44, 255},
                                           SPaddingCase{0x000A, 12, 255}, SPaddingCase{0x000A, 3, 0}));

class FullSizeRecordTest : public TlsClientTest, public ::testing::WithParamInterface<uint16_t> {};

// Records of 2^14 bytes of plaintext (plus MAC and padding) are taken, three in one
// delivery and one fed in pieces.
TEST_P(FullSizeRecordTest, FullSizeRecordsAreTaken) {
    Establish(GetParam());
    if (HasFatalFailure()) return;
    // Three full 2^14 records back to back in one delivery, each sealed at the next sequence
    // number.
    const Bytes data = PseudoRandom(3 * 16384, GetParam());
    Bytes records;
    for (long i = 0; i < 3; ++i) {
        Append(&records, server->AppData(Bytes(data.begin() + i * 16384, data.begin() + (i + 1) * 16384)));
    }
    const SClientIo io = Feed(*client, records);
    EXPECT_EQ(io.plaintext, data);
    EXPECT_EQ(client->GetError(), kTlsOk) << TlsErrorText(client->GetError());
    const Bytes more = PseudoRandom(16384, 99);
    // Fed in pieces of 4096 bytes, so one record of over 16 KiB arrives across several calls.
    EXPECT_EQ(Feed(*client, server->AppData(more), 4096).plaintext, more);
}

INSTANTIATE_TEST_SUITE_P(Suites, FullSizeRecordTest, ::testing::Values(0x0035, 0x002F, 0x000A));

// ---- alerts from the server ----

TEST_F(TlsClientTest, WarningUserCanceledClosesWithoutAnAnswer) {
    Establish();
    // A warning-level user_canceled (90) ends the session with no alert sent back; the error marks
    // the close as caused by the peer, and the level and code are kept for the caller.
    const SClientIo io = Feed(*client, server->Alert(1, 90));
    EXPECT_TRUE(io.output.empty());
    EXPECT_TRUE(client->IsClosed());
    EXPECT_EQ(client->GetError(), kTlsErrPeerAlert);
    EXPECT_EQ(client->GetReceivedAlertLevel(), 1);
    EXPECT_EQ(client->GetReceivedAlert(), 90);
}

TEST_F(TlsClientTest, FatalAlertDuringTheHandshakeClosesWithoutAnAnswer) {
    Hello();
    // A fatal alert mid-handshake closes the session too; GetSentAlert of -1 shows the client
    // wrote no alert of its own.
    const SClientIo io = Feed(*client, server->Alert(2, 40));
    EXPECT_TRUE(io.output.empty());
    EXPECT_TRUE(client->IsClosed());
    EXPECT_EQ(client->GetError(), kTlsErrPeerAlert);
    EXPECT_EQ(client->GetReceivedAlert(), 40);
    EXPECT_EQ(client->GetSentAlert(), -1);
}

TEST_F(TlsClientTest, CloseNotifyIsAnsweredAndEndsTheSessionCleanly) {
    Establish();
    // A close_notify (description 0, warning level) is answered with the client's own
    // close_notify, and the state drops back to idle with no error, unlike the user_canceled case.
    const SClientIo io = Feed(*client, server->Alert(1, 0));
    ASSERT_TRUE(server->Receive(io.output)) << server->error;
    ASSERT_EQ(server->alerts.size(), 1u);
    EXPECT_EQ(server->alerts[0], std::make_pair(1, 0));
    EXPECT_EQ(client->GetState(), kTlsStateIdle);
    EXPECT_FALSE(client->IsEstablished());
    EXPECT_TRUE(client->IsClosed());
    EXPECT_EQ(client->GetError(), kTlsOk);
}

TEST_F(TlsClientTest, OwnCloseNotifyFirstThenTheServersEndsAtZeroWithoutASecondAnswer) {
    Establish();
    EXPECT_TRUE(client->Close());
    EXPECT_EQ(client->GetState(), kTlsStateCloseSent);
    EXPECT_TRUE(client->IsEstablished());  // the state word's rule: low byte clear, non-zero
    ASSERT_TRUE(server->Receive(TakeOutput(*client))) << server->error;
    EXPECT_EQ(server->alerts.back(), std::make_pair(1, 0));
    // Nothing more is sealed after it.
    const Bytes data = Str("after the end");
    uint32_t offset = 0;
    // Once our close_notify is out, SendData refuses: offset stays 0 and nothing is queued, yet
    // the session is not closed, because the server's answer is still awaited.
    EXPECT_FALSE(client->SendData(data.data(), static_cast<uint32_t>(data.size()), &offset));
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(client->GetOutputLength(), 0);
    EXPECT_FALSE(client->IsClosed());
    // The server's answer is read: its close_notify ends the session cleanly, unanswered.
    const SClientIo io = Feed(*client, Join({server->AppData(Str("sent before it read ours")), server->Alert(1, 0)}));
    EXPECT_TRUE(io.output.empty());
    EXPECT_EQ(io.plaintext, Str("sent before it read ours"));
    EXPECT_TRUE(client->IsClosed());
    EXPECT_EQ(client->GetState(), kTlsStateIdle);
    EXPECT_EQ(client->GetError(), kTlsOk);
}

// A server that answers our close_notify with a fatal alert says that it failed: the session
// ends with its alert, never as a clean end, and nothing is written back.
TEST_F(TlsClientTest, OwnCloseNotifyAnsweredByAFatalAlertIsAFailure) {
    Establish();
    EXPECT_TRUE(client->Close());
    ASSERT_TRUE(server->Receive(TakeOutput(*client))) << server->error;
    const SClientIo io = Feed(*client, server->Alert(2, kTlsAlertDecodeError));
    EXPECT_TRUE(io.output.empty());
    EXPECT_TRUE(client->IsClosed());
    EXPECT_EQ(client->GetError(), kTlsErrPeerAlert);
    EXPECT_EQ(client->GetReceivedAlert(), kTlsAlertDecodeError);
    EXPECT_EQ(client->GetReceivedAlertLevel(), 2);
}

}  // namespace
}  // namespace tlstest
