// The TLS client against OpenSSL's libssl as the independent peer, in process over
// memory buffers: a server that cuts its records to 512 bytes (so every handshake
// message but the shortest spans records, and short ones share a record with the start
// of the next), a certificate chain above one record's 2^14 bytes, and the ends of a
// session (close_notify, or a transport that just closes).
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "libssl_server.h"
#include "tls_test_support.h"
#include "transport/tls/tls_connection.h"

namespace tlstest {
namespace {

class LibsslPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (s_key == nullptr) s_key = NewRsaKey(2048).release();
    }
    void SetUp() override {
        ASSERT_NE(s_key, nullptr);
        PinKey(s_key);
        client = std::make_unique<CTlsConnection>(true);
    }
    // Starts the server with a certificate for the pinned key (and chain behind it).
    void Start(const SCertSpec& spec, const SLibsslOptions& options, const std::vector<Bytes>& extra = {}) {
        std::vector<Bytes> chain = {MakeCertificate(s_key, s_key, spec)};
        ASSERT_FALSE(chain[0].empty());
        chain.insert(chain.end(), extra.begin(), extra.end());
        bool unsupported = false;
        const bool started = server.Start(s_key, chain, options, &unsupported);
        if (unsupported) GTEST_SKIP() << "this libssl does not speak TLS 1.0: " << server.error;
        ASSERT_TRUE(started) << server.error;
    }

    static EVP_PKEY* s_key;
    CLibsslServer server;
    std::unique_ptr<CTlsConnection> client;  // made after the trust settings: it takes their host name
};

EVP_PKEY* LibsslPeerTest::s_key = nullptr;

struct SPeerCase {
    const char* name;
    const char* cipher;
    uint16_t suite;
    unsigned maxFragment;
    size_t commentBytes;  // makes the server certificate (and its message) this much longer
    size_t step;  // bytes per piece fed to the client
};

void PrintTo(const SPeerCase& c, std::ostream* os) {
    *os << c.name;
}

class LibsslSessionTest : public LibsslPeerTest, public ::testing::WithParamInterface<SPeerCase> {};

TEST_P(LibsslSessionTest, HandshakeDataBothWaysAndACleanClose) {
    const SPeerCase& t = GetParam();
    SCertSpec spec;
    spec.commentBytes = t.commentBytes;
    SLibsslOptions options;
    options.ciphers = t.cipher;
    options.maxSendFragment = t.maxFragment;
    Start(spec, options);
    if (IsSkipped() || HasFatalFailure()) return;

    ASSERT_TRUE(RunHandshake(*client, server, t.step)) << TlsErrorText(client->GetError()) << " / " << server.error;
    EXPECT_EQ(client->GetNegotiatedSuite(), t.suite);
    EXPECT_EQ(server.CipherName(), t.cipher);

    // Up: 20 000 bytes in two records; down: the same cut by the server's fragment size.
    const Bytes up = PseudoRandom(20000, t.suite);
    Bytes toClient;
    ASSERT_TRUE(server.Exchange(Send(*client, up), &toClient)) << server.error;
    EXPECT_EQ(server.received, up);
    const Bytes down = PseudoRandom(20000, t.suite + 1);
    ASSERT_TRUE(server.Write(down, &toClient)) << server.error;
    if (t.maxFragment != 0) {
        EXPECT_GE(SplitRecords(toClient).size(), down.size() / t.maxFragment);
    }
    EXPECT_EQ(Feed(*client, toClient, t.step).plaintext, down);

    // The server's close_notify, answered; the transport's close after it is a clean end.
    ASSERT_TRUE(server.Shutdown(&toClient));
    const SClientIo io = Feed(*client, toClient, t.step);
    EXPECT_TRUE(client->IsClosed());
    ASSERT_TRUE(server.Exchange(io.output, &toClient)) << server.error;
    EXPECT_TRUE(server.closeNotifyReceived);
    client->TransportClosed();
    EXPECT_EQ(client->GetError(), kTlsOk) << TlsErrorText(client->GetError());
}

INSTANTIATE_TEST_SUITE_P(Peers, LibsslSessionTest,
                         ::testing::Values(SPeerCase{"Aes256Fragment512", "AES256-SHA", 0x0035, 512, 0, 0},
                                           SPeerCase{"Aes128Fragment512", "AES128-SHA", 0x002F, 512, 0, 0},
                                           SPeerCase{"Fragment512FedByteByByte", "AES128-SHA", 0x002F, 512, 0, 1},
                                           SPeerCase{"ChainAbove16Kib", "AES256-SHA", 0x0035, 0, 20000, 0},
                                           SPeerCase{"ChainAbove16KibFragment512", "AES256-SHA", 0x0035, 512, 20000,
                                                     0}),
                         [](const ::testing::TestParamInfo<SPeerCase>& i) { return std::string(i.param.name); });

// The server sends its last data and the transport closes without close_notify: the data
// is handed over, and the end is reported as a truncation, not as a normal end.
TEST_F(LibsslPeerTest, CloseWithoutCloseNotifyIsATruncation) {
    SLibsslOptions options;
    options.maxSendFragment = 512;
    Start(SCertSpec{}, options);
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(RunHandshake(*client, server)) << TlsErrorText(client->GetError()) << " / " << server.error;
    Bytes toClient;
    ASSERT_TRUE(server.Write(Str("the last words"), &toClient));
    EXPECT_EQ(Feed(*client, toClient).plaintext, Str("the last words"));
    client->TransportClosed();
    EXPECT_TRUE(client->IsClosed());
    EXPECT_FALSE(client->IsEstablished());
    EXPECT_EQ(client->GetError(), kTlsErrTruncatedStream) << TlsErrorText(client->GetError());
}

// The server's first flight only part-way through when the transport closes.
TEST_F(LibsslPeerTest, CloseDuringTheHandshakeIsAFailure) {
    SLibsslOptions options;
    options.maxSendFragment = 512;
    Start(SCertSpec{}, options);
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(client->StartHandshake());
    Bytes toClient;
    ASSERT_TRUE(server.Exchange(TakeOutput(*client), &toClient)) << server.error;
    ASSERT_GT(toClient.size(), 600u);
    const SClientIo io = Feed(*client, Bytes(toClient.begin(), toClient.begin() + 600));
    EXPECT_TRUE(io.output.empty());
    EXPECT_FALSE(client->IsClosed());
    client->TransportClosed();
    EXPECT_TRUE(client->IsClosed());
    EXPECT_EQ(client->GetError(), kTlsErrClosedInHandshake) << TlsErrorText(client->GetError());
    EXPECT_EQ(client->GetOutputLength(), 0);
}

}  // namespace
}  // namespace tlstest
