// The end of the transport: the driver says TransportClosed, and the engine tells a
// clean end (close_notify either way) from a close during the handshake or a stream cut
// off without close_notify, each with its own sticky code and no alert written.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "tls_fixture.h"

namespace tlstest {
namespace {

class EndOfStreamTest;

struct SCloseCase {
    const char* name;
    std::function<void(EndOfStreamTest&, CFakeTlsServer&, CTlsConnection&)> reach;  // the moment of the close
    ETlsError error;
};
void PrintTo(const SCloseCase& c, std::ostream* os) {
    *os << c.name;
}

class EndOfStreamTest : public TlsClientTest, public ::testing::WithParamInterface<SCloseCase> {
public:
    void DoHello() { Hello(); }
    void DoThroughClientFinished() { ThroughClientFinished(); }
    void DoEstablish() { Establish(); }
};

TEST_P(EndOfStreamTest, CloseIsReportedWithItsOwnCodeAndNoAlert) {
    const SCloseCase& t = GetParam();
    t.reach(*this, *server, *client);
    if (HasFatalFailure()) return;
    ASSERT_FALSE(client->IsClosed()) << TlsErrorText(client->GetError());
    client->TransportClosed();
    EXPECT_TRUE(client->IsClosed());
    EXPECT_FALSE(client->IsEstablished());
    EXPECT_EQ(client->GetError(), t.error) << TlsErrorText(client->GetError());
    EXPECT_EQ(client->GetSentAlert(), -1);  // nobody is left to read one
    EXPECT_EQ(client->GetOutputLength(), 0);
    // Sticky: a second close, more input or data to send change nothing.
    client->TransportClosed();
    EXPECT_EQ(client->GetError(), t.error);
    uint32_t offset = 0;
    const Bytes data = Str("data");
    EXPECT_FALSE(client->SendData(data.data(), 4, &offset));
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(client->GetOutputLength(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, EndOfStreamTest,
    ::testing::Values(
        SCloseCase{"AfterClientHello", [](EndOfStreamTest& f, CFakeTlsServer&, CTlsConnection&) { f.DoHello(); },
                   kTlsErrClosedInHandshake},
        SCloseCase{"InsideAMessage",
                   [](EndOfStreamTest& f, CFakeTlsServer& s, CTlsConnection& c) {
                       f.DoHello();
                       const Bytes hello = s.ServerHello(0x35);
                       Feed(c, s.Handshake(Bytes(hello.begin(), hello.begin() + 30)));
                   },
                   kTlsErrClosedInHandshake},
        SCloseCase{"AfterClientFinished",
                   [](EndOfStreamTest& f, CFakeTlsServer&, CTlsConnection&) { f.DoThroughClientFinished(); },
                   kTlsErrClosedInHandshake},
        SCloseCase{"AfterServerChangeCipherSpec",
                   [](EndOfStreamTest& f, CFakeTlsServer& s, CTlsConnection& c) {
                       f.DoThroughClientFinished();
                       Feed(c, s.ChangeCipherSpec());
                   },
                   kTlsErrClosedInHandshake},
        SCloseCase{"EstablishedWithoutCloseNotify",
                   [](EndOfStreamTest& f, CFakeTlsServer&, CTlsConnection&) { f.DoEstablish(); },
                   kTlsErrTruncatedStream},
        SCloseCase{"AfterDataWithoutCloseNotify",
                   [](EndOfStreamTest& f, CFakeTlsServer& s, CTlsConnection& c) {
                       f.DoEstablish();
                       // The data that came before the cut is still handed over.
                       EXPECT_EQ(Feed(c, s.AppData(Str("partial"))).plaintext, Str("partial"));
                   },
                   kTlsErrTruncatedStream}),
    [](const ::testing::TestParamInfo<SCloseCase>& i) { return std::string(i.param.name); });

TEST_F(TlsClientTest, CloseAfterTheServersCloseNotifyIsACleanEnd) {
    Establish();
    const SClientIo io = Feed(*client, Join({server->AppData(Str("last")), server->Alert(1, 0)}));
    EXPECT_EQ(io.plaintext, Str("last"));
    ASSERT_TRUE(client->IsClosed());
    client->TransportClosed();
    EXPECT_EQ(client->GetError(), kTlsOk);
}

TEST_F(TlsClientTest, CloseAfterTheClientsOwnCloseNotifyIsACleanEnd) {
    Establish();
    ASSERT_TRUE(client->Close());
    ASSERT_TRUE(server->Receive(TakeOutput(*client))) << server->error;
    client->TransportClosed();  // the server closed without answering: allowed
    EXPECT_TRUE(client->IsClosed());
    EXPECT_EQ(client->GetError(), kTlsOk);
}

TEST_F(TlsClientTest, CloseAfterAFailureKeepsTheFirstError) {
    Hello();
    const SClientIo io = Feed(*client, server->Handshake(server->ServerHello(0x35, 3, 0)));
    ASSERT_EQ(client->GetError(), kTlsErrProtocolVersion);
    client->TransportClosed();
    ExpectFailure(io.output, kTlsErrProtocolVersion, kTlsAlertProtocolVersion);
}

TEST_F(TlsClientTest, CloseBeforeStartHandshakeChangesNothing) {
    client->TransportClosed();
    EXPECT_FALSE(client->IsClosed());
    EXPECT_EQ(client->GetError(), kTlsOk);
    Establish();  // the connection can still be used
}

}  // namespace
}  // namespace tlstest
