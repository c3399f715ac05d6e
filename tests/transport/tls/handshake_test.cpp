// The client handshake against the scripted libcrypto server: the normal path at every
// piece size, then each way a server can get the order, the fields, the certificate or
// the Finished wrong, each with its exact error code and alert.
#include <gtest/gtest.h>

#include <openssl/ec.h>

#include <functional>
#include <ostream>
#include <string>

#include "tls_fixture.h"
#include "tls_probe.h"

namespace tlstest {
namespace {

// ---- the ClientHello ----

TEST_F(TlsClientTest, ClientHelloOffersTheThreeSuitesAndNothingElse) {
    // StartHandshake only queues the ClientHello; nothing has come from the server yet, so the
    // state is ClientHelloSent and the session is not established.
    ASSERT_TRUE(client->StartHandshake());
    EXPECT_EQ(client->GetState(), kTlsStateClientHelloSent);
    EXPECT_FALSE(client->IsEstablished());
    const Bytes out = TakeOutput(*client);
    // SplitRecords cuts the client's output at record boundaries; the whole hello must fit in a
    // single record.
    const std::vector<SRecord> records = SplitRecords(out);
    ASSERT_EQ(records.size(), 1u);
    // Record type 22 is handshake; version 3.1 in the record header is TLS 1.0.
    EXPECT_EQ(records[0].type, 22);
    EXPECT_EQ(records[0].major, 3);
    EXPECT_EQ(records[0].minor, 1);
    const Bytes& m = records[0].body;
    // 49 bytes: a 4-byte handshake header, 2 version bytes, 32 random bytes, then the 11 bytes
    // compared below (session id length, suite list length, three 2-byte suites, compression
    // count, null method).
    ASSERT_EQ(m.size(), 49u);
    // Type 1 (ClientHello), a 24-bit length of 0x2D = 45, which is 49 minus the 4-byte header,
    // then client version 3.1. The random in bytes 6 to 37 is skipped.
    EXPECT_EQ(Bytes(m.begin(), m.begin() + 6), FromHex("01 00 00 2D 03 01"));
    // Session id empty; AES-256, AES-128, 3DES (single DES no longer offered); null
    // compression; no extensions.
    EXPECT_EQ(Bytes(m.begin() + 38, m.end()), FromHex("00 0006 0035 002F 000A 01 00"));
    // The scripted server must also accept the hello; if it refuses, its error text is printed.
    ASSERT_TRUE(server->Receive(out)) << server->error;
}

// ---- the normal path ----

struct SPathCase {
    // The cipher suite number the server picks in its ServerHello.
    uint16_t suite;
    size_t step;  // bytes per piece fed to the client (0: all at once)
};

// A parameterised fixture so the same path runs for each suite and piece size.
class HandshakePathTest : public TlsClientTest, public ::testing::WithParamInterface<SPathCase> {};

TEST_P(HandshakePathTest, EstablishesAndCarriesDataBothWays) {
    // Establish runs the whole handshake with the given suite, feeding the client in pieces of the
    // given size; it asserts inside, so a failure there must end this test before the checks
    // below.
    Establish(GetParam().suite, GetParam().step);
    if (HasFatalFailure()) return;
    EXPECT_EQ(client->GetState(), kTlsStateEstablished);
    EXPECT_EQ(client->GetPhase(), kTlsPhaseEstablished);
    EXPECT_EQ(client->GetNegotiatedSuite(), GetParam().suite);
    // The record layer is read through the probe: both its write and read directions must have
    // switched to the negotiated suite, not only the reported value.
    EXPECT_EQ(CTlsConnectionProbe::Engine(*client).GetWriteSuite(), GetParam().suite);
    EXPECT_EQ(CTlsConnectionProbe::Engine(*client).GetReadSuite(), GetParam().suite);

    const Bytes down = PseudoRandom(5000, 7);
    // Two application-data records are fed in the same piece size; the plaintext must come out
    // joined in order, and reading them must make the client write nothing back.
    const SClientIo io = Feed(*client, Join({server->AppData(down), server->AppData(Str("second"))}), GetParam().step);
    EXPECT_EQ(io.plaintext, Join({down, Str("second")}));
    EXPECT_TRUE(io.output.empty());

    // 30000 bytes exceed the 16384-byte plaintext limit of one TLS record, so the client has to
    // spread them over at least two records, which the server joins back together.
    const Bytes up = PseudoRandom(30000, 8);
    ASSERT_TRUE(server->Receive(Send(*client, up))) << server->error;
    EXPECT_EQ(server->appData, up);
    EXPECT_EQ(client->GetError(), kTlsOk);
}

// Each suite is run whole once. The odd piece sizes (1, 3, 7, 1000) cut records, headers and MACs
// at different offsets, which tests the client's buffering.
INSTANTIATE_TEST_SUITE_P(SuitesAndPieces, HandshakePathTest,
                         ::testing::Values(SPathCase{0x0035, 0}, SPathCase{0x002F, 0}, SPathCase{0x000A, 0},
                                           SPathCase{0x0035, 1}, SPathCase{0x002F, 3}, SPathCase{0x000A, 7},
                                           SPathCase{0x0035, 1000}));

TEST_F(TlsClientTest, ClientAnswersServerHelloDoneWithThreeRecordsAndTheStateWordFollows) {
    Hello();
    // FirstFlight carries the server's hello, certificate and done; one feed drives the client
    // through the key exchange, its ChangeCipherSpec and its Finished.
    const SClientIo io = Feed(*client, server->FirstFlight(0x002F));
    EXPECT_EQ(client->GetState(), kTlsStateAwaitingServerCcs);  // hello, certificate, done, key exchange, CCS, Finished
    const std::vector<SRecord> r = SplitRecords(io.output);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].type, 22);  // ClientKeyExchange, in the clear
    EXPECT_EQ(r[0].body[0], 16);
    // Handshake header 4, a 2-byte length in front of the encrypted pre-master secret, then 256
    // bytes of RSA ciphertext, the size of the server key's modulus.
    EXPECT_EQ(r[0].body.size(), 4u + 2u + 256u);
    EXPECT_EQ(r[1].type, 20);  // ChangeCipherSpec, in the clear
    EXPECT_EQ(r[1].body, Bytes{1});
    EXPECT_EQ(r[2].type, 22);  // Finished, under the new keys: 16 + 20 MAC + padding
    // 16 + 20 = 36 bytes, and CBC padding with its length byte rounds that up to three 16-byte AES
    // blocks, 48. Since TLS 1.0 has no explicit IV, nothing else is added.
    EXPECT_EQ(r[2].body.size(), 48u);
    ASSERT_TRUE(server->Receive(io.output)) << server->error;
    // The server checked the client's Finished against its own hash of the messages, so both sides
    // hashed the same bytes.
    EXPECT_TRUE(server->clientFinishedVerified);

    // The server's ChangeCipherSpec on its own moves the client only one step; it is not
    // established until the Finished checks out.
    Feed(*client, server->ChangeCipherSpec());
    EXPECT_EQ(client->GetState(), kTlsStateAwaitingServerFinished);
    EXPECT_FALSE(client->IsEstablished());
    Feed(*client, server->Handshake(server->Finished()));
    EXPECT_EQ(client->GetState(), kTlsStateEstablished);
    EXPECT_TRUE(client->IsEstablished());
}

TEST_F(TlsClientTest, ServerMessagesInSeparateRecordsAndALongSessionIdAreAccepted) {
    Hello();
    // ServerHello takes the suite, version major and minor, and session id. 32 bytes is the
    // largest session id a hello may carry.
    Bytes flight = server->Handshake(server->ServerHello(0x0035, 3, 1, Bytes(32, 0x5A)));
    // Each message goes in its own record, unlike FirstFlight.
    Append(&flight, server->Handshake(server->Certificate()));
    Append(&flight, server->Handshake(CFakeTlsServer::ServerHelloDone()));
    const SClientIo io = Feed(*client, flight);
    ASSERT_TRUE(server->Receive(io.output)) << server->error;
    // FinalFlight finishes the handshake from the server's side, in answer to the client's output
    // that it received just above.
    Feed(*client, server->FinalFlight());
    EXPECT_TRUE(client->IsEstablished());
}

// ---- order ----

enum EStage {
    // Only the ClientHello has gone out.
    kAfterHello,
    // The client has sent its key exchange, ChangeCipherSpec and Finished, and waits for the
    // server's.
    kAfterClientFinished,
    // The handshake is complete.
    kEstablished
};

// One out-of-order case: its name becomes the test name, make builds the offending bytes from the
// scripted server, and error and alert are what the client must report and send.
struct SOrderCase {
    const char* name;
    EStage stage;
    std::function<Bytes(CFakeTlsServer&)> make;
    ETlsError error;
    uint8_t alert;
};
// Lets gtest print the case by its name instead of dumping the struct's bytes, which would include
// the std::function.
void PrintTo(const SOrderCase& c, std::ostream* os) {
    *os << c.name;
}

class HandshakeOrderTest : public TlsClientTest, public ::testing::WithParamInterface<SOrderCase> {};

TEST_P(HandshakeOrderTest, OutOfOrderIsRefused) {
    const SOrderCase& t = GetParam();
    switch (t.stage) {
        case kAfterHello: Hello(); break;
        case kAfterClientFinished: ThroughClientFinished(); break;
        case kEstablished: Establish(); break;
    }
    // A failed setup helper has already recorded a fatal failure; feeding the bad bytes after it
    // would only add noise.
    if (HasFatalFailure()) return;
    const SClientIo io = Feed(*client, t.make(*server));
    // Nothing from a refused flight may reach the application, even when a valid message came
    // before the bad one.
    EXPECT_TRUE(io.plaintext.empty());
    // ExpectFailure checks the client's output for the alert and checks the client's error code.
    ExpectFailure(io.output, t.error, t.alert);
}

using S = CFakeTlsServer;
// A zero body; the message type alone has to cause the refusal.
Bytes Body38() {
    return Bytes(38, 0);
}

// Handshake types a server may never send, or that arrive out of turn, give unexpected_message.
// The valid types this client does not take (12, 13, 15) and an unknown type give
// kTlsErrUnsupportedMessage with handshake_failure. Wrong record types give
// kTlsErrUnexpectedRecord.
INSTANTIATE_TEST_SUITE_P(
    Cases, HandshakeOrderTest,
    ::testing::Values(
        SOrderCase{"CertificateFirst", kAfterHello, [](S& s) { return s.Handshake(s.Certificate()); },
                   kTlsErrUnexpectedMessage, kTlsAlertUnexpectedMessage},
        SOrderCase{"ServerHelloDoneFirst", kAfterHello, [](S& s) { return s.Handshake(S::ServerHelloDone()); },
                   kTlsErrUnexpectedMessage, kTlsAlertUnexpectedMessage},
        SOrderCase{"TwoServerHellos", kAfterHello,
                   [](S& s) {
                       // Both hellos are in one record, so the second has to be caught while
                       // parsing within that record.
                       return s.Handshake(Join({s.ServerHello(0x35), s.ServerHello(0x35)}));
                   },
                   kTlsErrUnexpectedMessage, kTlsAlertUnexpectedMessage},
        SOrderCase{"ServerHelloDoneBeforeCertificate", kAfterHello,
                   [](S& s) {
                       // The done arrives with no Certificate between it and the hello.
                       return s.Handshake(Join({s.ServerHello(0x35), S::ServerHelloDone()}));
                   },
                   kTlsErrUnexpectedMessage, kTlsAlertUnexpectedMessage},
        SOrderCase{"ChangeCipherSpecBeforeServerHelloDone", kAfterHello,
                   [](S& s) {
                       // A ChangeCipherSpec record (type 20, body 1) arrives while the server's
                       // first flight is still unfinished.
                       return Join({s.Handshake(Join({s.ServerHello(0x35), s.Certificate()})), s.Record(20, {1})});
                   },
                   kTlsErrUnexpectedMessage, kTlsAlertUnexpectedMessage},
        SOrderCase{"ClientHelloFromServer", kAfterHello, [](S& s) { return s.Handshake(S::Message(1, Body38())); },
                   kTlsErrUnexpectedMessage, kTlsAlertUnexpectedMessage},
        SOrderCase{"ClientKeyExchangeFromServer", kAfterHello,
                   [](S& s) {
                       // Type 16 is the client's own key exchange message.
                       return s.Handshake(S::Message(16, {0, 0}));
                   },
                   kTlsErrUnexpectedMessage, kTlsAlertUnexpectedMessage},
        SOrderCase{"ServerKeyExchange", kAfterHello,
                   [](S& s) {
                       // Type 12 after the certificate. This client takes no server key exchange,
                       // so it is refused as unsupported rather than out of order.
                       return s.Handshake(Join({s.ServerHello(0x35), s.Certificate(), S::Message(12, Bytes(40, 1))}));
                   },
                   kTlsErrUnsupportedMessage, kTlsAlertHandshakeFailure},
        SOrderCase{"CertificateRequest", kAfterHello,
                   [](S& s) {
                       // Type 13 after the certificate gets the same unsupported result: this
                       // client has no certificate to offer.
                       return s.Handshake(Join({s.ServerHello(0x35), s.Certificate(), S::Message(13, {1, 1, 0, 0})}));
                   },
                   kTlsErrUnsupportedMessage, kTlsAlertHandshakeFailure},
        SOrderCase{"CertificateVerify", kAfterHello,
                   [](S& s) {
                       // Type 15 right after the hello also counts as unsupported, not as
                       // unexpected.
                       return s.Handshake(S::Message(15, {0, 0}));
                   },
                   kTlsErrUnsupportedMessage, kTlsAlertHandshakeFailure},
        SOrderCase{"UnknownType", kAfterHello, [](S& s) { return s.Handshake(S::Message(99, {})); },
                   kTlsErrUnsupportedMessage, kTlsAlertHandshakeFailure},
        SOrderCase{"FinishedWithoutChangeCipherSpec", kAfterClientFinished,
                   [](S& s) { return s.Handshake(s.Finished()); }, kTlsErrUnexpectedMessage,
                   kTlsAlertUnexpectedMessage},
        SOrderCase{"CertificateAfterServerHelloDone", kAfterClientFinished,
                   [](S& s) { return s.Handshake(s.Certificate()); }, kTlsErrUnexpectedMessage,
                   kTlsAlertUnexpectedMessage},
        SOrderCase{"ApplicationDataInTheClearBeforeFinished", kAfterClientFinished,
                   [](S& s) { return s.AppData(Str("plaintext")); }, kTlsErrUnexpectedRecord,
                   kTlsAlertUnexpectedMessage},
        SOrderCase{"ApplicationDataAfterChangeCipherSpecBeforeFinished", kAfterClientFinished,
                   [](S& s) {
                       // The ChangeCipherSpec is accepted, but application data has to wait for
                       // the server's Finished.
                       return Join({s.ChangeCipherSpec(), s.AppData(Str("early"))});
                   },
                   kTlsErrUnexpectedRecord, kTlsAlertUnexpectedMessage},
        SOrderCase{"ApplicationDataRightAfterHello", kAfterHello, [](S& s) { return s.AppData(Str("x")); },
                   kTlsErrUnexpectedRecord, kTlsAlertUnexpectedMessage},
        SOrderCase{"ServerHelloOnceEstablished", kEstablished, [](S& s) { return s.Handshake(s.ServerHello(0x35)); },
                   kTlsErrUnexpectedMessage, kTlsAlertUnexpectedMessage},
        SOrderCase{"SecondChangeCipherSpec", kEstablished, [](S& s) { return s.Record(20, {1}); },
                   kTlsErrUnexpectedMessage, kTlsAlertUnexpectedMessage},
        SOrderCase{"UnknownRecordType", kEstablished,
                   [](S& s) {
                       // Record type 24 is outside the four record types this client handles (20
                       // to 23).
                       return s.Record(24, {1, 2, 3});
                   },
                   kTlsErrUnexpectedRecord, kTlsAlertUnexpectedMessage}),
    [](const ::testing::TestParamInfo<SOrderCase>& i) { return std::string(i.param.name); });

// ---- ServerHello fields ----

struct SHelloCase {
    const char* name;
    // Builds only the ServerHello message; the test wraps it in a handshake record.
    std::function<Bytes(CFakeTlsServer&)> hello;
    ETlsError error;
    uint8_t alert;
};
void PrintTo(const SHelloCase& c, std::ostream* os) {
    *os << c.name;
}

class ServerHelloTest : public TlsClientTest, public ::testing::WithParamInterface<SHelloCase> {};

TEST_P(ServerHelloTest, MalformedOrUnofferedIsRefused) {
    Hello();
    // The client has sent its hello, so the ServerHello is the only message it can take next.
    const SClientIo io = Feed(*client, server->Handshake(GetParam().hello(*server)));
    ExpectFailure(io.output, GetParam().error, GetParam().alert);
}

// A version below 3.1 gives protocol_version; one above it (3.2, 4.1) gives illegal_parameter.
// Extensions, a 33-byte session id (over the 32 maximum), a short message, suites or compression
// the client never offered all give illegal_parameter with their own error code.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerHelloTest,
    ::testing::Values(SHelloCase{"Ssl30", [](S& s) { return s.ServerHello(0x35, 3, 0); }, kTlsErrProtocolVersion,
                                 kTlsAlertProtocolVersion},
                      SHelloCase{"Ssl20", [](S& s) { return s.ServerHello(0x35, 2, 0); }, kTlsErrProtocolVersion,
                                 kTlsAlertProtocolVersion},
                      SHelloCase{"Tls11", [](S& s) { return s.ServerHello(0x35, 3, 2); }, kTlsErrBadServerHello,
                                 kTlsAlertIllegalParameter},
                      SHelloCase{"Major4", [](S& s) { return s.ServerHello(0x35, 4, 1); }, kTlsErrBadServerHello,
                                 kTlsAlertIllegalParameter},
                      SHelloCase{"Extensions",
                                 [](S& s) {
                                     // Even an empty extensions block (a zero length) is refused,
                                     // because the ClientHello offered no extensions.
                                     return s.ServerHello(0x35, 3, 1, {}, {0, 0});
                                 },
                                 kTlsErrBadServerHello, kTlsAlertIllegalParameter},
                      SHelloCase{"SessionIdOf33", [](S& s) { return s.ServerHello(0x35, 3, 1, Bytes(33, 1)); },
                                 kTlsErrBadServerHello, kTlsAlertIllegalParameter},
                      SHelloCase{"Truncated",
                                 [](S& s) {
                                     Bytes m = s.ServerHello(0x35);
                                     // The last three bytes are dropped and the low byte of the
                                     // 24-bit length is lowered to match, so the header agrees
                                     // with the body and the body is simply too short.
                                     m.resize(m.size() - 3);
                                     m[3] = static_cast<uint8_t>(m[3] - 3);
                                     return m;
                                 },
                                 kTlsErrBadServerHello, kTlsAlertIllegalParameter},
                      SHelloCase{"SingleDesNoLongerOffered", [](S& s) { return s.ServerHello(0x0009); },
                                 kTlsErrBadCipherSuite, kTlsAlertIllegalParameter},
                      SHelloCase{"Rc4NeverOffered", [](S& s) { return s.ServerHello(0x0005); }, kTlsErrBadCipherSuite,
                                 kTlsAlertIllegalParameter},
                      SHelloCase{"NullSuite", [](S& s) { return s.ServerHello(0x0000); }, kTlsErrBadCipherSuite,
                                 kTlsAlertIllegalParameter},
                      SHelloCase{"Compression", [](S& s) { return s.ServerHello(0x35, 3, 1, {}, {}, 1); },
                                 kTlsErrBadCompression, kTlsAlertIllegalParameter}),
    [](const ::testing::TestParamInfo<SHelloCase>& i) { return std::string(i.param.name); });

// ---- messages against their record ----

// A message that runs past its record waits for the rest (RFC 2246 lets a message span
// records); the bytes that come next are read as its body, so a lying length ends in the
// message's own check, never in a read beyond what arrived.
TEST_F(TlsClientTest, MessageRunningPastItsRecordWaitsAndIsJudgedWhole) {
    Hello();
    Bytes m = server->ServerHello(0x35);
    // m[3] is the low byte of the 24-bit message length.
    m[3] = static_cast<uint8_t>(m[3] + 10);  // claims 10 bytes more than the record holds
    const SClientIo io = Feed(*client, server->Handshake(m));
    // A message that is not yet complete produces no alert and does not close the client; it waits
    // for more bytes.
    EXPECT_TRUE(io.output.empty());
    EXPECT_FALSE(client->IsClosed());
    // A second record supplies the ten bytes the header promised. The completed message carries
    // ten trailing zero bytes, and the ServerHello parse refuses it.
    const SClientIo more = Feed(*client, server->Handshake(Bytes(10, 0)));
    ExpectFailure(more.output, kTlsErrBadServerHello, kTlsAlertIllegalParameter);
}

TEST_F(TlsClientTest, MessageSplitAcrossTwoRecordsIsReassembled) {
    Hello();
    const Bytes m = Join({server->ServerHello(0x35), server->Certificate(), CFakeTlsServer::ServerHelloDone()});
    // The cut at byte 20 falls inside the ServerHello body, so the first message is completed from
    // the second record. The Certificate and done follow it there.
    const Bytes first(m.begin(), m.begin() + 20);
    const Bytes rest(m.begin() + 20, m.end());
    const SClientIo io = Feed(*client, Join({server->Handshake(first), server->Handshake(rest)}));
    // If the client has closed, its error text is shown.
    ASSERT_FALSE(client->IsClosed()) << TlsErrorText(client->GetError());
    ASSERT_TRUE(server->Receive(io.output)) << server->error;
    Feed(*client, server->FinalFlight());
    EXPECT_TRUE(client->IsEstablished());
}

TEST_F(TlsClientTest, HandshakeHeaderCutByTheRecordEndIsCompletedByTheNextRecord) {
    Hello();
    const Bytes certificate = server->Certificate();
    // The first record ends two bytes into the Certificate's 4-byte header, so even the message
    // type and length must be kept across records.
    const Bytes head(certificate.begin(), certificate.begin() + 2);
    const Bytes tail(certificate.begin() + 2, certificate.end());
    Bytes flight = server->Handshake(Join({server->ServerHello(0x35), head}));
    Append(&flight, server->Handshake(Join({tail, CFakeTlsServer::ServerHelloDone()})));
    const SClientIo io = Feed(*client, flight);
    ASSERT_FALSE(client->IsClosed()) << TlsErrorText(client->GetError());
    ASSERT_TRUE(server->Receive(io.output)) << server->error;
    Feed(*client, server->FinalFlight());
    EXPECT_TRUE(client->IsEstablished());
}

TEST_F(TlsClientTest, EmptyHandshakeRecordIsRefused) {
    Hello();
    // A handshake record with a zero-length fragment counts as truncated, with decode_error,
    // rather than being skipped.
    const SClientIo io = Feed(*client, server->Handshake({}));
    ExpectFailure(io.output, kTlsErrTruncatedMessage, kTlsAlertDecodeError);
}

// ---- the server certificate ----

struct SCertCase {
    const char* name;
    // MakeCertificate(key, key, ...) makes the certificate self-signed by whichever key is chosen.
    bool otherKey;  // signed by (and for) a key that is not pinned
    SCertSpec spec;
    ETlsError error;
    uint8_t alert;
    // The code GetCertificateError must report; several cases share one TLS error and alert and
    // differ only here.
    int verifierCode;
};
void PrintTo(const SCertCase& c, std::ostream* os) {
    *os << c.name;
}

class CertificateTest : public TlsClientTest, public ::testing::WithParamInterface<SCertCase> {};

TEST_P(CertificateTest, RefusedWithItsOwnAlertAndNoKeyExchange) {
    const SCertCase& t = GetParam();
    EVP_PKEY* key = t.otherKey ? OtherKey() : s_key;
    // The server is replaced before Hello, so its first flight carries this certificate.
    server = std::make_unique<CFakeTlsServer>(key, MakeCertificate(key, key, t.spec));
    Hello();
    const SClientIo io = Feed(*client, server->FirstFlight(0x0035));
    EXPECT_EQ(client->GetCertificateError(), t.verifierCode);
    // An early refusal means the client never encrypts a pre-master secret to the refused key.
    EXPECT_EQ(SplitRecords(io.output).size(), 1u);  // the alert alone: no ClientKeyExchange
    ExpectFailure(io.output, t.error, t.alert);
}

SCertSpec ExpiredSpec() {
    SCertSpec s;
    // Offsets are seconds from now: valid from 30 days ago until 60 seconds ago.
    s.notBeforeOffset = -30 * 86400;
    s.notAfterOffset = -60;
    return s;
}
SCertSpec FutureSpec() {
    SCertSpec s;
    // Not valid until an hour from now; the client treats this like expiry.
    s.notBeforeOffset = 3600;
    return s;
}
SCertSpec OtherHostSpec() {
    SCertSpec s;
    // The name in the certificate differs from the host name the client checks against.
    s.host = "evil.example.test";
    return s;
}
SCertSpec Md5Spec() {
    SCertSpec s;
    s.digest = "md5";
    return s;
}
SCertSpec WithExtension(const char* name, const char* value) {
    SCertSpec s;
    // One extension, as a name and value in OpenSSL's extension config syntax.
    s.extensions = {{name, value}};
    return s;
}

// Untrust gives unknown_ca, and both time errors give certificate_expired. A wrong host gives
// certificate_unknown. A refused algorithm, an unknown critical extension, key usage, extended key
// usage or a CA flag give unsupported_certificate; only the verifier code tells those apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, CertificateTest,
    ::testing::Values(
        SCertCase{"AnotherKey", true, SCertSpec{}, kTlsErrCertUntrusted, kTlsAlertUnknownCa, kCertUntrusted},
        SCertCase{"Expired", false, ExpiredSpec(), kTlsErrCertExpired, kTlsAlertCertificateExpired, kCertExpired},
        SCertCase{"NotYetValid", false, FutureSpec(), kTlsErrCertExpired, kTlsAlertCertificateExpired, kCertExpired},
        SCertCase{"AnotherHost", false, OtherHostSpec(), kTlsErrCertWrongHost, kTlsAlertCertificateUnknown,
                  kCertWrongHost},
        SCertCase{"Md5Signature", false, Md5Spec(), kTlsErrCertRefused, kTlsAlertUnsupportedCertificate,
                  kCertBadSignatureAlgorithm},
        SCertCase{"UnknownCriticalExtension", false, WithExtension("1.3.6.1.4.1.55555.7", "critical, ASN1:NULL"),
                  kTlsErrCertRefused, kTlsAlertUnsupportedCertificate, kCertUnknownCriticalExtension},
        SCertCase{"KeyUsageWithoutKeyEncipherment", false, WithExtension("keyUsage", "critical, digitalSignature"),
                  kTlsErrCertRefused, kTlsAlertUnsupportedCertificate, kCertKeyUsage},
        SCertCase{"ExtendedKeyUsageWithoutServerAuth", false, WithExtension("extendedKeyUsage", "clientAuth"),
                  kTlsErrCertRefused, kTlsAlertUnsupportedCertificate, kCertExtendedKeyUsage},
        SCertCase{"CaCertificate", false, WithExtension("basicConstraints", "critical, CA:TRUE"), kTlsErrCertRefused,
                  kTlsAlertUnsupportedCertificate, kCertCaCertificate}),
    [](const ::testing::TestParamInfo<SCertCase>& i) { return std::string(i.param.name); });

// A certificate signed by the pinned key but carrying an EC key: there is no RSA key to
// encrypt the pre-master secret to, so the handshake stops at the certificate.
TEST_F(TlsClientTest, CertificateWithoutAnRsaKeyIsRefused) {
    // EVP_EC_gen makes a P-256 key; PkeyPtr frees it at the end of the test.
    PkeyPtr ec(EVP_EC_gen("P-256"));
    ASSERT_NE(ec, nullptr);
    // The certificate names the EC key but is signed by the pinned s_key, which the server keeps
    // as its own key, so only the subject key type is wrong.
    server = std::make_unique<CFakeTlsServer>(s_key, MakeCertificate(ec.get(), s_key, SCertSpec{}));
    Hello();
    const SClientIo io = Feed(*client, server->FirstFlight(0x0035));
    EXPECT_EQ(client->GetCertificateError(), kCertUnsupportedKey);
    EXPECT_EQ(SplitRecords(io.output).size(), 1u);
    ExpectFailure(io.output, kTlsErrCertRefused, kTlsAlertUnsupportedCertificate);
}

// A key above 4096 bits, signed by the pinned key, is unsupported (alert 43), not a
// malformed certificate (alert 42).
TEST_F(TlsClientTest, CertificateWithAKeyAboveTheSupportedSizeIsUnsupported) {
    // The top byte 0xC5 is nonzero, so the modulus really has all 513 × 8 bits.
    Bytes modulus(513, 0xC5);  // 4104 bits, odd
    // A public key only, built from the modulus and exponent 65537; the client refuses it before
    // any key exchange.
    PkeyPtr big = PublicRsaKey(modulus, 65537);
    ASSERT_NE(big, nullptr);
    server = std::make_unique<CFakeTlsServer>(s_key, MakeCertificate(big.get(), s_key, SCertSpec{}));
    Hello();
    const SClientIo io = Feed(*client, server->FirstFlight(0x0035));
    EXPECT_EQ(client->GetCertificateError(), kCertUnsupportedKey);
    EXPECT_EQ(SplitRecords(io.output).size(), 1u);
    ExpectFailure(io.output, kTlsErrCertRefused, kTlsAlertUnsupportedCertificate);
}

// The servers of this system still present SHA-1 signatures, 1024-bit keys and the host
// only in the common name; with keyUsage, extendedKeyUsage and basicConstraints as a
// server's certificate has them, all at once, the handshake goes through.
TEST_F(TlsClientTest, Sha1And1024BitKeyAndCommonNameOnlyAreAccepted) {
    // The server uses this 1024-bit key for the key exchange, and its certificate is signed by the
    // pinned s_key.
    PkeyPtr small = NewRsaKey(1024);
    ASSERT_NE(small, nullptr);
    SCertSpec spec;
    spec.digest = "sha1";
    // No subjectAltName, so the host is found only in the common name.
    spec.subjectAltName = false;
    spec.extensions = {{"basicConstraints", "critical, CA:FALSE"},
                       {"keyUsage", "critical, digitalSignature, keyEncipherment"},
                       {"extendedKeyUsage", "serverAuth"}};
    server = std::make_unique<CFakeTlsServer>(small.get(), MakeCertificate(small.get(), s_key, spec));
    Hello();
    const SClientIo io = Feed(*client, server->FirstFlight(0x0035));
    // On a refusal, both the TLS error and the certificate verifier's reason are printed.
    ASSERT_FALSE(client->IsClosed()) << TlsErrorText(client->GetError()) << " "
                                     << CertVerifyErrorText(client->GetCertificateError());
    ASSERT_TRUE(server->Receive(io.output)) << server->error;
    Feed(*client, server->FinalFlight());
    EXPECT_TRUE(client->IsEstablished());
}

TEST_F(TlsClientTest, WithoutThePinnedKeyFlagEveryCertificateIsRefused) {
    // The client is rebuilt with false as the pinned-key flag; with no pinned key, no certificate
    // can be trusted, so even the valid default one is refused.
    client = std::make_unique<CTlsConnection>(false, &random);
    Hello();
    const SClientIo io = Feed(*client, server->FirstFlight(0x0035));
    EXPECT_EQ(client->GetCertificateError(), kCertNoPinnedKey);
    ExpectFailure(io.output, kTlsErrCertRefused, kTlsAlertCertificateUnknown);
}

TEST_F(TlsClientTest, EmptyCertificateListIsRefused) {
    Hello();
    // A Certificate message with an empty list: there is nothing to verify.
    const SClientIo io = Feed(*client, server->Handshake(Join({server->ServerHello(0x35), server->Certificate({})})));
    EXPECT_EQ(client->GetCertificateError(), kCertNoCertificate);
    ExpectFailure(io.output, kTlsErrCertRefused, kTlsAlertCertificateUnknown);
}

TEST_F(TlsClientTest, NoSecondHelloOnAStartedEngine) {
    Establish();
    // SendHello on an established engine fails and writes nothing, and the session is left as it
    // was.
    EXPECT_FALSE(CTlsConnectionProbe::Engine(*client).SendHello());
    EXPECT_EQ(client->GetOutputLength(), 0);
    EXPECT_TRUE(client->IsEstablished());
}

TEST_F(TlsClientTest, GarbageCertificateIsRefusedAsBad) {
    Hello();
    // The list framing is valid but the 40 bytes do not parse as a certificate, so the verifier
    // refuses it with bad_certificate, not the message parser with illegal_parameter.
    const Bytes flight = server->Handshake(Join({server->ServerHello(0x35), server->Certificate({Bytes(40, 0x30)})}));
    const SClientIo io = Feed(*client, flight);
    EXPECT_EQ(client->GetCertificateError(), kCertMalformed);
    ExpectFailure(io.output, kTlsErrCertRefused, kTlsAlertBadCertificate);
}

TEST_F(TlsClientTest, CertificateListWhoseLengthsDisagreeIsRefused) {
    Hello();
    Bytes cert = server->Certificate();
    // Bytes 4 to 6 hold the 24-bit list length after the 4-byte header; byte 6 is its low byte.
    cert[6] = static_cast<uint8_t>(cert[6] + 1);  // the list claims one byte more than the message
    const SClientIo io = Feed(*client, server->Handshake(Join({server->ServerHello(0x35), cert})));
    ExpectFailure(io.output, kTlsErrBadCertificateMessage, kTlsAlertIllegalParameter);
}

TEST_F(TlsClientTest, OnlyTheFirstCertificateOfTheChainIsJudged) {
    Hello();
    // Only the leaf is checked: the 10-byte garbage entry after it is never parsed, so the
    // handshake completes.
    const Bytes flight =
        server->Handshake(Join({server->ServerHello(0x35), server->Certificate({m_certificate, Bytes(10, 0xEE)}),
                                CFakeTlsServer::ServerHelloDone()}));
    const SClientIo io = Feed(*client, flight);
    ASSERT_TRUE(server->Receive(io.output)) << server->error;
    Feed(*client, server->FinalFlight());
    EXPECT_TRUE(client->IsEstablished());
}

// ---- the server's Finished ----

TEST_F(TlsClientTest, FinishedWithOneWrongByteFailsToVerify) {
    ThroughClientFinished();
    // Finished(true) carries one wrong byte in the verify data, so it fails the comparison with
    // the client's own hash.
    const SClientIo io = Feed(*client, Join({server->ChangeCipherSpec(), server->Handshake(server->Finished(true))}));
    ExpectFailure(io.output, kTlsErrFinishedMismatch, kTlsAlertDecodeError);
}

TEST_F(TlsClientTest, FinishedOfElevenBytesIsRefused) {
    ThroughClientFinished();
    Bytes fin = server->Finished();
    fin.pop_back();
    // The verify data must be exactly 12 bytes. With one byte dropped, the length is set to 11 to
    // match, so the header is consistent but the size is wrong.
    fin[3] = 11;
    const SClientIo io = Feed(*client, Join({server->ChangeCipherSpec(), server->Handshake(fin)}));
    ExpectFailure(io.output, kTlsErrBadFinished, kTlsAlertIllegalParameter);
}

// ---- HelloRequest ----

TEST_F(TlsClientTest, HelloRequestDuringTheHandshakeIsIgnoredAndKeptOutOfTheHashes) {
    Hello();
    Bytes flight = server->Handshake(Join({server->ServerHello(0x35), server->Certificate()}));
    // Type 0 with an empty body, left out of the server's hash (hash=false).
    // clientFinishedVerified below proves the client also left it out of its own.
    Append(&flight, server->Handshake(CFakeTlsServer::Message(0, {}), /*hash=*/false));
    Append(&flight, server->Handshake(CFakeTlsServer::ServerHelloDone()));
    const SClientIo io = Feed(*client, flight);
    ASSERT_TRUE(server->Receive(io.output)) << server->error;
    EXPECT_TRUE(server->clientFinishedVerified);
    Feed(*client, server->FinalFlight());
    EXPECT_TRUE(client->IsEstablished());
}

TEST_F(TlsClientTest, HelloRequestOnceEstablishedIsDeclinedAndTheSessionGoesOn) {
    Establish();
    // Once established, the same empty HelloRequest is answered rather than ignored.
    const SClientIo io = Feed(*client, server->Handshake(CFakeTlsServer::Message(0, {}), false));
    ASSERT_TRUE(server->Receive(io.output)) << server->error;
    // Exactly one alert, and it is not fatal.
    ASSERT_EQ(server->alerts.size(), 1u);
    EXPECT_EQ(server->alerts[0], std::make_pair(1, 100));  // warning no_renegotiation
    EXPECT_TRUE(client->IsEstablished());
    EXPECT_FALSE(client->IsClosed());
    // Data still flows both ways after the refusal.
    EXPECT_EQ(Feed(*client, server->AppData(Str("still here"))).plaintext, Str("still here"));
    ASSERT_TRUE(server->Receive(Send(*client, Str("and here"))));
    EXPECT_EQ(server->appData, Str("and here"));
}

TEST_F(TlsClientTest, HelloRequestWithABodyIsRefused) {
    Establish();
    // A HelloRequest must have an empty body; a single byte is enough to close the session.
    const SClientIo io = Feed(*client, server->Handshake(CFakeTlsServer::Message(0, {1}), false));
    ExpectFailure(io.output, kTlsErrBadHelloRequest, kTlsAlertIllegalParameter);
}

// ---- random bytes ----

TEST_F(TlsClientTest, NoRandomForTheClientHelloStopsBeforeAnyHello) {
    // Draw 1 is the ClientHello's random, so the client fails before any hello is built.
    random.failFromCall = 1;
    EXPECT_FALSE(client->StartHandshake());
    EXPECT_TRUE(client->IsClosed());
    EXPECT_EQ(client->GetError(), kTlsErrRandomFailed);
    // Even with no hello sent, the client writes one alert record (type 21).
    const std::vector<SRecord> r = SplitRecords(TakeOutput(*client));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, 21);
    EXPECT_EQ(r[0].body, FromHex("02 50"));  // fatal internal_error
}

struct SRandomCase {
    const char* name;
    // Draws are counted from the first one, the ClientHello's.
    int failFromCall;  // 2: the pre-master secret, 3: the RSA padding
    // The PreMaster case expects kTlsErrRandomFailed and the RsaPadding case expects
    // kTlsErrKeyExchangeFailed; both send internal_error.
    ETlsError error;
};
void PrintTo(const SRandomCase& c, std::ostream* os) {
    *os << c.name;
}

class KeyExchangeRandomTest : public TlsClientTest, public ::testing::WithParamInterface<SRandomCase> {};

TEST_P(KeyExchangeRandomTest, FailedDrawStopsTheHandshakeInsteadOfSkippingTheKeyExchange) {
    Hello();
    // Set after Hello has used draw 1, so the failure lands inside the key exchange the first
    // flight triggers.
    random.failFromCall = GetParam().failFromCall;
    const SClientIo io = Feed(*client, server->FirstFlight(0x0035));
    EXPECT_EQ(SplitRecords(io.output).size(), 1u);  // the alert, and no ChangeCipherSpec or Finished
    ExpectFailure(io.output, GetParam().error, kTlsAlertInternalError);
}

// A failed pre-master draw reports the random failure itself; a failed padding draw surfaces as a
// failed key exchange. Both send internal_error, and in neither case does anything follow the
// alert.
INSTANTIATE_TEST_SUITE_P(Draws, KeyExchangeRandomTest,
                         ::testing::Values(SRandomCase{"PreMaster", 2, kTlsErrRandomFailed},
                                           SRandomCase{"RsaPadding", 3, kTlsErrKeyExchangeFailed}),
                         [](const ::testing::TestParamInfo<SRandomCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace tlstest
