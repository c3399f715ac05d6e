// Handshake messages that span records and records that carry several messages: the
// scripted server re-cuts its flights at every piece size, a certificate chain runs past
// one record's 2^14 bytes, the size bound holds at its edge, and a ChangeCipherSpec may
// not cut a message in two.
#include <gtest/gtest.h>

#include <string>

#include "tls_fixture.h"
#include "transport/tls/message_assembly.h"
#include "transport/tls/tls_constants.h"

namespace tlstest {
namespace {

// The messages as handshake records of at most piece bytes of plaintext each; they join
// the server's transcript in order, so the Finished still verifies.
Bytes Recut(CFakeTlsServer& server, const Bytes& messages, size_t piece) {
    Bytes out;
    for (size_t at = 0; at < messages.size(); at += piece) {
        const size_t n = std::min(piece, messages.size() - at);
        Append(&out, server.Handshake(Bytes(messages.begin() + static_cast<long>(at),
                                            messages.begin() + static_cast<long>(at + n))));
    }
    return out;
}

class ReassemblyTest : public TlsClientTest, public ::testing::WithParamInterface<size_t> {};

// Every cut: a message's header split, several messages and pieces in one record, the
// Finished over many records. The client answers exactly as for one record.
TEST_P(ReassemblyTest, FlightsCutIntoRecordsOfAnySizeEstablish) {
    Hello();
    const Bytes first = Join({server->ServerHello(0x002F), server->Certificate(), CFakeTlsServer::ServerHelloDone()});
    const SClientIo io = Feed(*client, Recut(*server, first, GetParam()));
    ASSERT_FALSE(client->IsClosed()) << TlsErrorText(client->GetError());
    EXPECT_EQ(SplitRecords(io.output).size(), 3u);  // ClientKeyExchange, ChangeCipherSpec, Finished
    ASSERT_TRUE(server->Receive(io.output)) << server->error;
    ASSERT_TRUE(server->clientFinishedVerified);

    Bytes final = server->ChangeCipherSpec();
    const Bytes finished = server->Finished();
    Append(&final, Recut(*server, finished, GetParam()));
    const SClientIo last = Feed(*client, final);
    EXPECT_TRUE(last.output.empty());
    ASSERT_TRUE(client->IsEstablished()) << TlsErrorText(client->GetError());
    const Bytes down = PseudoRandom(3000, 5);
    EXPECT_EQ(Feed(*client, server->AppData(down)).plaintext, down);
}

INSTANTIATE_TEST_SUITE_P(Pieces, ReassemblyTest, ::testing::Values(1, 2, 3, 4, 5, 7, 13, 64, 100, 512, 5000),
                         [](const ::testing::TestParamInfo<size_t>& i) { return "Piece" + std::to_string(i.param); });

// One certificate of more than 16 KiB: its Certificate message cannot fit one record.
TEST_F(TlsClientTest, CertificateChainAbove16KibIsGatheredFromTwoRecords) {
    SCertSpec spec;
    spec.commentBytes = 20000;
    const Bytes big = MakeCertificate(s_key, s_key, spec);
    ASSERT_GT(big.size(), 20000u);
    server = std::make_unique<CFakeTlsServer>(s_key, big);
    Hello();
    const Bytes first = Join({server->ServerHello(0x0035), server->Certificate(), CFakeTlsServer::ServerHelloDone()});
    const Bytes records = Recut(*server, first, kTlsMaxPlaintext);
    EXPECT_EQ(SplitRecords(records).size(), 2u);
    const SClientIo io = Feed(*client, records);
    ASSERT_FALSE(client->IsClosed()) << TlsErrorText(client->GetError());
    ASSERT_TRUE(server->Receive(io.output)) << server->error;
    Feed(*client, server->FinalFlight());
    EXPECT_TRUE(client->IsEstablished());
}

// A Certificate message of exactly the bound (the chain's second entry fills it up;
// only the first is judged) is taken; one byte more is refused as soon as its header is
// known, with nothing of its body waited for.
Bytes CertificateOfTotalSize(const CFakeTlsServer& server, const Bytes& leaf, size_t total) {
    // header 4, list length 3, two entries with 3-byte lengths
    const size_t filler = total - 4 - 3 - (3 + leaf.size()) - 3;
    const Bytes m = server.Certificate({leaf, Bytes(filler, 0xEE)});
    EXPECT_EQ(m.size(), total);
    return m;
}

TEST_F(TlsClientTest, CertificateMessageOfExactlyTheBoundIsTaken) {
    Hello();
    const Bytes first =
        Join({server->ServerHello(0x0035), CertificateOfTotalSize(*server, m_certificate, kTlsMaxHandshakeMessage),
              CFakeTlsServer::ServerHelloDone()});
    const SClientIo io = Feed(*client, Recut(*server, first, kTlsMaxPlaintext));
    ASSERT_FALSE(client->IsClosed()) << TlsErrorText(client->GetError());
    ASSERT_TRUE(server->Receive(io.output)) << server->error;
    Feed(*client, server->FinalFlight());
    EXPECT_TRUE(client->IsEstablished());
}

TEST_F(TlsClientTest, MessageAboveTheBoundIsRefusedOnItsHeader) {
    Hello();
    const Bytes hello = server->ServerHello(0x0035);
    const Bytes over = CertificateOfTotalSize(*server, m_certificate, kTlsMaxHandshakeMessage + 1);
    // The ServerHello and the Certificate's header alone: the body never comes.
    const SClientIo io = Feed(*client, server->Handshake(Join({hello, Bytes(over.begin(), over.begin() + 4)})));
    ExpectFailure(io.output, kTlsErrMessageTooLong, kTlsAlertIllegalParameter);
}

TEST_F(TlsClientTest, LargestAnnouncedLengthIsRefusedWhetherItsHeaderIsWholeOrCut) {
    for (size_t cut : {4u, 1u, 2u, 3u}) {
        SetUp();
        Hello();
        const Bytes header = {11, 0xFF, 0xFF, 0xFF};
        Bytes flight =
            server->Handshake(Join({server->ServerHello(0x0035), Bytes(header.begin(), header.begin() + cut)}));
        if (cut < 4) Append(&flight, server->Handshake(Bytes(header.begin() + cut, header.end())));
        const SClientIo io = Feed(*client, flight);
        ExpectFailure(io.output, kTlsErrMessageTooLong, kTlsAlertIllegalParameter);
    }
}

// The keys change at a ChangeCipherSpec: a message half gathered before it would be read
// half under each, so it is refused.
TEST_F(TlsClientTest, ChangeCipherSpecWhileAMessageIsHalfGatheredIsRefused) {
    ThroughClientFinished();
    const Bytes finished = server->Finished();
    const SClientIo io = Feed(*client, Join({server->Handshake(Bytes(finished.begin(), finished.begin() + 2), false),
                                             server->ChangeCipherSpec()}));
    ExpectFailure(io.output, kTlsErrUnexpectedMessage, kTlsAlertUnexpectedMessage);
}

// Once established, a HelloRequest cut over two records is still declined and the
// session goes on.
TEST_F(TlsClientTest, HelloRequestSpanningTwoRecordsIsDeclined) {
    Establish();
    const SClientIo io = Feed(*client, Join({server->Handshake({0, 0}, false), server->Handshake({0, 0}, false)}));
    ASSERT_TRUE(server->Receive(io.output)) << server->error;
    ASSERT_EQ(server->alerts.size(), 1u);
    EXPECT_EQ(server->alerts[0], std::make_pair(1, 100));  // warning no_renegotiation
    EXPECT_TRUE(client->IsEstablished());
    EXPECT_EQ(Feed(*client, server->AppData(Str("still here"))).plaintext, Str("still here"));
}

// ---- the assembler alone ----

// Its capacity is the bound; a gathered message is wiped once released; without a buffer
// only messages inside one record are taken.
TEST(MessageAssemblerTest, BoundByItsBufferAndWipedAfterUse) {
    uint8_t buffer[10] = {};
    CTlsMessageAssembler a;
    a.SetBuffer(buffer, sizeof(buffer));
    EXPECT_EQ(a.Limit(), 10u);
    const uint8_t* message = nullptr;
    uint32_t body = 0;
    uint32_t offset = 0;

    // 4 + 6 bytes: exactly the bound, over three pieces.
    const Bytes m = {20, 0, 0, 6, 1, 2, 3, 4, 5, 6};
    for (size_t cut : {1u, 7u}) {
        const Bytes piece(m.begin() + (cut == 1 ? 0 : 1), m.begin() + static_cast<long>(cut));
        offset = 0;
        EXPECT_EQ(a.Next(piece.data(), static_cast<uint32_t>(piece.size()), &offset, &message, &body),
                  CTlsMessageAssembler::kNeedMore);
        EXPECT_EQ(offset, piece.size());
        EXPECT_TRUE(a.HasPartial());
    }
    const Bytes last(m.begin() + 7, m.end());
    const Bytes next = Join({last, Bytes{14, 0, 0, 0}});  // and a whole ServerHelloDone behind it
    offset = 0;
    ASSERT_EQ(a.Next(next.data(), static_cast<uint32_t>(next.size()), &offset, &message, &body),
              CTlsMessageAssembler::kMessage);
    EXPECT_EQ(message, buffer);
    EXPECT_EQ(body, 6u);
    EXPECT_EQ(Bytes(message, message + 10), m);
    EXPECT_EQ(offset, 3u);
    EXPECT_FALSE(a.HasPartial());
    ASSERT_EQ(a.Next(next.data(), static_cast<uint32_t>(next.size()), &offset, &message, &body),
              CTlsMessageAssembler::kMessage);
    EXPECT_EQ(message, next.data() + 3);  // whole in the record: handed out in place
    EXPECT_EQ(body, 0u);
    EXPECT_EQ(Bytes(buffer, buffer + 10), Bytes(10, 0));  // the gathered one is wiped

    // One byte over the bound, announced in a header cut in two.
    const Bytes over = {11, 0, 0, 7};
    offset = 0;
    EXPECT_EQ(a.Next(over.data(), 2, &offset, &message, &body), CTlsMessageAssembler::kNeedMore);
    offset = 2;
    EXPECT_EQ(a.Next(over.data(), 4, &offset, &message, &body), CTlsMessageAssembler::kTooLong);

    CTlsMessageAssembler none;
    const Bytes two = {14, 0, 0, 0, 2, 0};
    offset = 0;
    EXPECT_EQ(none.Next(two.data(), static_cast<uint32_t>(two.size()), &offset, &message, &body),
              CTlsMessageAssembler::kMessage);
    EXPECT_EQ(none.Next(two.data(), static_cast<uint32_t>(two.size()), &offset, &message, &body),
              CTlsMessageAssembler::kTooLong);
}

}  // namespace
}  // namespace tlstest
