// The TLS client against OpenSSL as the independent peer: Python's ssl module serving
// TLS 1.0 on loopback (tools/tls_echo_server.py), with certificates made by libcrypto at
// test time and the server key pinned through the trust settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "loopback_peer.h"
#include "tls_test_support.h"
#include "transport/tls/tls_connection.h"

namespace tlstest {
namespace {

class OpensslPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_pinned = NewRsaKey(2048).release(); }
    // A second key, not pinned, made on first use.
    static EVP_PKEY* OtherKey() {
        if (s_other == nullptr) s_other = NewRsaKey(2048).release();
        return s_other;
    }
    static void TearDownTestSuite() {
        EVP_PKEY_free(s_pinned);
        EVP_PKEY_free(s_other);
        s_pinned = nullptr;
        s_other = nullptr;
    }

    void SetUp() override {
        if (CPythonTlsPeer::Interpreter().empty()) GTEST_SKIP() << "python3 is not installed";
        ASSERT_NE(s_pinned, nullptr);
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/nimbrel-tls-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        PinKey(s_pinned, "cloud.example.test");
    }
    void TearDown() override {
        std::error_code ec;
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
    }

    // Starts the peer with a certificate for serverKey signed by signer. Skips the test
    // when this OpenSSL cannot speak TLS 1.0 at all.
    void StartPeer(CPythonTlsPeer* peer, EVP_PKEY* serverKey, EVP_PKEY* signer, const SCertSpec& spec,
                   const std::string& cipher, size_t echo) {
        const Bytes der = MakeCertificate(serverKey, signer, spec);
        ASSERT_FALSE(der.empty());
        const std::string cert = m_dir + "/server.pem";
        const std::string key = m_dir + "/server.key";
        ASSERT_TRUE(WriteCertificatePem(der, cert));
        ASSERT_TRUE(WriteKeyPem(serverKey, key));
        bool unsupported = false;
        const bool started = peer->Start(
            {"--cert", cert, "--key", key, "--cipher", cipher, "--echo", std::to_string(echo)}, &unsupported);
        if (unsupported) GTEST_SKIP() << "this OpenSSL does not speak TLS 1.0";
        ASSERT_TRUE(started);
    }

    static bool Has(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    static EVP_PKEY* s_pinned;
    static EVP_PKEY* s_other;
    std::string m_dir;
};

EVP_PKEY* OpensslPeerTest::s_pinned = nullptr;
EVP_PKEY* OpensslPeerTest::s_other = nullptr;

struct SSuiteCase {
    const char* cipher;
    uint16_t suite;
};

class OpensslSuiteTest : public OpensslPeerTest, public ::testing::WithParamInterface<SSuiteCase> {};

// A handshake with each AES suite, then 100 KB each way: the server answers in one
// write, so its records carry the largest plaintext (16384 bytes) and must be taken.
TEST_P(OpensslSuiteTest, HandshakeAndEchoOfOneHundredKilobytes) {
    CPythonTlsPeer peer;
    const size_t size = 100 * 1024;
    StartPeer(&peer, s_pinned, s_pinned, SCertSpec{}, GetParam().cipher, size);
    if (IsSkipped() || HasFatalFailure()) return;

    CTlsConnection c(true);
    const Bytes payload = PseudoRandom(size, GetParam().suite);
    const SSessionResult r = RunSession(c, peer.Port(), payload, size);
    const std::vector<std::string> lines = peer.Finish();

    ASSERT_TRUE(r.connected);
    EXPECT_TRUE(r.established);
    EXPECT_EQ(r.error, kTlsOk) << TlsErrorText(r.error);
    EXPECT_EQ(r.suite, GetParam().suite);
    EXPECT_EQ(r.received.size(), payload.size());
    EXPECT_TRUE(r.received == payload);
    EXPECT_GT(r.largestRecord, 16384u);  // full-size records came and were taken
    EXPECT_TRUE(Has(lines, std::string("HANDSHAKE TLSv1 ") + GetParam().cipher));
    EXPECT_TRUE(Has(lines, "RECEIVED " + std::to_string(size)));
}

INSTANTIATE_TEST_SUITE_P(AesSuites, OpensslSuiteTest,
                         ::testing::Values(SSuiteCase{"AES256-SHA", 0x0035}, SSuiteCase{"AES128-SHA", 0x002F}),
                         [](const ::testing::TestParamInfo<SSuiteCase>& i) {
                             return std::string(i.param.suite == 0x0035 ? "Aes256" : "Aes128");
                         });

struct SRefusalCase {
    const char* name;
    bool otherKey;  // the server's certificate is its own key's, not the pinned one
    SCertSpec spec;
    ETlsError error;
    uint8_t alert;
    const char* peerReason;  // how OpenSSL names the alert it received
};

class OpensslRefusalTest : public OpensslPeerTest, public ::testing::WithParamInterface<SRefusalCase> {};

// Each bad certificate is refused with its own alert, and nothing follows the alert.
TEST_P(OpensslRefusalTest, RefusedWithTheRightAlertAndNothingAfter) {
    const SRefusalCase& t = GetParam();
    CPythonTlsPeer peer;
    EVP_PKEY* key = t.otherKey ? OtherKey() : s_pinned;
    StartPeer(&peer, key, key, t.spec, "AES256-SHA:AES128-SHA", 0);
    if (IsSkipped() || HasFatalFailure()) return;

    CTlsConnection c(true);
    const SSessionResult r = RunSession(c, peer.Port(), Str("never sent"), 1);
    const std::vector<std::string> lines = peer.Finish();

    ASSERT_TRUE(r.connected);
    EXPECT_FALSE(r.established);
    EXPECT_EQ(r.error, t.error) << TlsErrorText(r.error);
    EXPECT_EQ(r.sentAlert, t.alert);
    EXPECT_TRUE(r.sendRefusedAfterFailure);
    EXPECT_TRUE(Has(lines, std::string("ERROR ") + t.peerReason)) << (lines.empty() ? "" : lines[0]);
    EXPECT_TRUE(Has(lines, "EXTRA 0"));
}

SCertSpec Expired() {
    SCertSpec s;
    s.notBeforeOffset = -30 * 86400;
    s.notAfterOffset = -86400;
    return s;
}

SCertSpec OtherHost() {
    SCertSpec s;
    s.host = "other.example.test";
    return s;
}

INSTANTIATE_TEST_SUITE_P(Certificates, OpensslRefusalTest,
                         ::testing::Values(SRefusalCase{"AnotherKey", true, SCertSpec{}, kTlsErrCertUntrusted,
                                                        kTlsAlertUnknownCa, "TLSV1_ALERT_UNKNOWN_CA"},
                                           SRefusalCase{"Expired", false, Expired(), kTlsErrCertExpired,
                                                        kTlsAlertCertificateExpired, "SSLV3_ALERT_CERTIFICATE_EXPIRED"},
                                           SRefusalCase{"AnotherHost", false, OtherHost(), kTlsErrCertWrongHost,
                                                        kTlsAlertCertificateUnknown,
                                                        "SSLV3_ALERT_CERTIFICATE_UNKNOWN"}),
                         [](const ::testing::TestParamInfo<SRefusalCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace tlstest
