// A fixture for the client against the scripted libcrypto server: a pinned key and its
// certificate (made once per program), a server and a client, and the steps of the
// normal handshake, so that a test can stop at any step and bend the next message.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "fake_tls_server.h"
#include "tls_test_support.h"
#include "transport/tls/tls_connection.h"

namespace tlstest {

class TlsClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (s_key == nullptr) s_key = NewRsaKey(2048).release();
    }
    // A second key, not pinned (made on first use: key generation is slow).
    static EVP_PKEY* OtherKey() {
        if (s_other == nullptr) s_other = NewRsaKey(2048).release();
        return s_other;
    }

    void SetUp() override {
        ASSERT_NE(s_key, nullptr);
        PinKey(s_key);
        m_certificate = MakeCertificate(s_key, s_key, SCertSpec{});
        ASSERT_FALSE(m_certificate.empty());
        server = std::make_unique<CFakeTlsServer>(s_key, m_certificate);
        client = std::make_unique<CTlsConnection>(true, &random);
    }

    // StartHandshake; the server reads the ClientHello.
    void Hello() {
        ASSERT_TRUE(client->StartHandshake());
        ASSERT_TRUE(server->Receive(TakeOutput(*client))) << server->error;
    }
    // Through the client's answer to ServerHelloDone (the server has read and checked it).
    void ThroughClientFinished(uint16_t suite = 0x0035, size_t step = 0) {
        Hello();
        const SClientIo io = Feed(*client, server->FirstFlight(suite), step);
        ASSERT_FALSE(client->IsClosed()) << TlsErrorText(client->GetError());
        ASSERT_TRUE(server->Receive(io.output)) << server->error;
        ASSERT_TRUE(server->clientFinishedVerified);
    }
    // The whole handshake.
    void Establish(uint16_t suite = 0x0035, size_t step = 0) {
        ThroughClientFinished(suite, step);
        const SClientIo io = Feed(*client, server->FinalFlight(), step);
        ASSERT_TRUE(io.output.empty());
        ASSERT_TRUE(client->IsEstablished()) << TlsErrorText(client->GetError());
    }

    // The client failed with this error and sent this fatal alert, which the server reads
    // as its last record (output is what the client wrote since the last Feed).
    void ExpectFailure(const Bytes& output, ETlsError error, uint8_t alert) {
        EXPECT_TRUE(client->IsClosed());
        EXPECT_FALSE(client->IsEstablished());
        EXPECT_EQ(client->GetError(), error) << "got " << TlsErrorText(client->GetError());
        EXPECT_EQ(client->GetSentAlert(), alert);
        ASSERT_TRUE(server->Receive(output)) << server->error;
        ASSERT_FALSE(server->alerts.empty());
        EXPECT_EQ(server->alerts.back(), std::make_pair(2, static_cast<int>(alert)));
        EXPECT_EQ(server->records.back().type, 21);  // nothing after the alert
        // Closed for good: more input is not processed, nothing more is sent.
        const SClientIo later = Feed(*client, server->AppData(Str("more")));
        EXPECT_TRUE(later.output.empty());
        EXPECT_TRUE(later.plaintext.empty());
        uint32_t offset = 0;
        const Bytes data = Str("data");
        EXPECT_FALSE(client->SendData(data.data(), 4, &offset));
        EXPECT_EQ(client->GetOutputLength(), 0);
    }

    static EVP_PKEY* s_key;
    static EVP_PKEY* s_other;
    Bytes m_certificate;
    CScriptedRandom random;
    std::unique_ptr<CFakeTlsServer> server;
    std::unique_ptr<CTlsConnection> client;
};

}  // namespace tlstest
