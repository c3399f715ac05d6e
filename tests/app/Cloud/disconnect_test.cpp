// The end of a cloud session as the log sees it, against the test cloud server (Python's
// ssl, so OpenSSL, on loopback): after the final message the server may answer the
// gateway's end of stream with a plain close, OpenSSL's own alert, a close_notify or a
// reset, and none of them is a failure; the same reset or alert before the final message
// is one, and the log says so. The session writes its log into a temporary file here
// instead of standard error.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/Main/CloudSession.h"
#include "cloud_test_support.h"

namespace cloudtest {
namespace {

using nimbrel::app::CCloudSession;
using nimbrel::cloud::ELinkStart;
using nimbrel::cloud::SCloudSettings;

class CloudDisconnectTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (Python().empty()) GTEST_SKIP() << "python3 is not installed";
        if (OpensslTool().empty()) GTEST_SKIP() << "openssl is not installed";
        ASSERT_FALSE(m_dir.Path().empty());
        static CTempDir s_dir;
        static SServerIdentity s_id;
        static bool s_made = MakeIdentity(s_dir, "ca.key", &s_id);
        ASSERT_TRUE(s_made);
        m_id = s_id;
        m_log = std::tmpfile();
        ASSERT_NE(m_log, nullptr);
        m_clock.tick = 1000;
        m_session.SetFailureLog(m_log);
        m_session.SetStatusListener([this] { m_shown.push_back(m_session.StatusText()); });
    }
    void TearDown() override {
        m_session.SetStatusListener(nullptr);
        m_session.Close();
        if (m_log != nullptr) std::fclose(m_log);
        (void)CSerialRingBuffer::Unlink(Ring().name);
    }

    static SRingSettings Ring() {
        SRingSettings ring;
        ring.name = "Global\\nimbrel-disconnect-test-" + std::to_string(getpid());
        return ring;
    }

    void StartServer(const std::string& onEof) {
        bool unsupported = false;
        const bool started = m_server.Start(
            {"--cert", m_id.cert, "--key", m_id.key, "--out", m_dir.File("copy.bin"), "--on-eof", onEof}, &unsupported);
        if (unsupported) GTEST_SKIP() << "this OpenSSL does not speak TLS 1.0";
        ASSERT_TRUE(started);
    }

    SCloudSettings Settings() const {
        SCloudSettings s;
        s.host = "127.0.0.1";
        s.port = static_cast<uint16_t>(m_server.Port());
        s.pinnedModulusHex = m_id.modulus;
        s.sessionCode = u"ABC123";
        s.password = u"secret12";
        return s;
    }

    // Sync ticks until done() holds (at most maxMs of wall time); the manual clock moves
    // on by stepMs before each tick.
    bool Until(const std::function<bool()>& done, uint32_t stepMs, int maxMs = 20000) {
        for (int waited = 0; waited < maxMs; waited += 5) {
            m_clock.Advance(stepMs);
            m_session.OnSyncTick();
            (void)m_session.PollLink();
            m_server.Drain();
            if (done()) return true;
            pollfd p[2] = {{m_server.OutputFd(), POLLIN, 0}, {m_session.WaitFd(), POLLIN, 0}};
            poll(p, m_session.WaitFd() >= 0 ? 2 : 1, 5);
        }
        return done();
    }

    // Connects (or waits for the reconnect) until a login's first document message arrived.
    void AwaitLogin() {
        const size_t deltas = m_server.Count("DELTA ");
        ASSERT_TRUE(Until([&] { return m_session.IsLoggedIn() && m_server.Count("DELTA ") > deltas; }, 125))
            << Transcript();
    }

    // Everything the log holds so far.
    std::string Log() {
        std::fflush(m_log);
        std::rewind(m_log);
        std::string text;
        for (int c; (c = std::fgetc(m_log)) != EOF;) text.push_back(static_cast<char>(c));
        return text;
    }

    std::string Transcript() {
        std::string r = "server:";
        for (const std::string& l : m_server.Lines()) r += "\n  " + l;
        return r + "\nlog:\n" + Log();
    }

    // Disconnect with the clock standing still: the session can only end because the
    // server answered, never because the wait ran out.
    void DisconnectAndAwaitTheEnd() {
        m_shown.clear();
        m_session.Disconnect();
        ASSERT_TRUE(m_session.IsDisconnecting());
        ASSERT_TRUE(Until([&] { return !m_session.IsDisconnecting(); }, 0)) << Transcript();
        ASSERT_TRUE(Until([&] { return m_server.Count("FINAL ") == 1; }, 0, 10000)) << Transcript();
        for (const std::string& l : m_server.Lines()) {
            if (l.rfind("FINAL ", 0) == 0) {
                EXPECT_NE(l.find(" OK"), std::string::npos) << l;
            }
        }
        EXPECT_EQ(m_session.StatusText(), nimbrel::cloud::kStatusNoConnection);
        for (const std::u16string& t : m_shown)
            EXPECT_EQ(t, nimbrel::cloud::kStatusNoConnection) << std::string(t.begin(), t.end());
    }

    CTempDir m_dir;
    SServerIdentity m_id;
    CCloudServer m_server;
    nimbrel::platform::ManualClock m_clock;
    CCloudSession m_session{Ring(), &m_clock};
    std::FILE* m_log = nullptr;
    std::vector<std::u16string> m_shown;
};

// However the server answers the end of the stream after the final message, the log stays
// empty, no protocol error is counted and the status goes straight to "No Connection.".
class DisconnectAnswerTest : public CloudDisconnectTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DisconnectAnswerTest, TheServersAnswerIsTheEndNotAFailure) {
    const std::string mode = GetParam();
    StartServer(mode);
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(m_session.Connect(Settings()), ELinkStart::Started);
    AwaitLogin();
    if (HasFatalFailure()) return;
    DisconnectAndAwaitTheEnd();
    if (HasFatalFailure()) return;
    // The server did answer as asked, and the answer was what ended the session.
    const std::string answer = mode == "reset" ? "DROPPED" : "CLOSED";
    EXPECT_TRUE(Until([&] { return m_server.Count(answer) == 1; }, 0, 10000)) << Transcript();
    EXPECT_EQ(m_server.Count("EOF"), mode == "openssl" ? 1u : 0u) << Transcript();
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(m_session.Link().Counters().protocolErrors, 0u);
    EXPECT_EQ(m_server.Count("ERROR"), 0u) << Transcript();
}

INSTANTIATE_TEST_SUITE_P(Answers, DisconnectAnswerTest, ::testing::Values("close", "openssl", "notify", "reset"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The same reset and the same OpenSSL alert before the final message end a running session:
// each is logged once with its cause, the status says the connection was lost, and the
// link connects again. A Disconnect after that still ends without a failure.
TEST_F(CloudDisconnectTest, ResetAndAlertBeforeTheFinalMessageAreFailures) {
    StartServer("openssl");
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(m_session.Connect(Settings()), ELinkStart::Started);
    AwaitLogin();
    if (HasFatalFailure()) return;
    const struct {
        const char* command;
        std::string logged;
    } cases[] = {
        {"DROP", "nimbrel: cloud link: the connection with 127.0.0.1 broke: Connection reset by peer\n"},
        {"ALERT",
         "nimbrel: cloud link: the TLS session with 127.0.0.1 failed: connection ended by the server's alert "
         "(decode_error)\n"},
    };
    std::string expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        m_server.Command(c.command);
        ASSERT_TRUE(Until([&] { return !m_session.IsLoggedIn(); }, 0)) << Transcript();
        // The log is written at the tick after the link saw the end.
        ASSERT_TRUE(Until([&] { return Log().size() > expected.size(); }, 0, 5000)) << Transcript();
        expected += c.logged;
        EXPECT_EQ(Log(), expected);
        EXPECT_EQ(m_session.StatusText(), nimbrel::cloud::kStatusLost);
        AwaitLogin();
        if (HasFatalFailure()) return;
    }
    DisconnectAndAwaitTheEnd();
    if (HasFatalFailure()) return;
    EXPECT_EQ(m_server.Count("EOF"), 2u) << Transcript();  // the ALERT command's, then the Disconnect's
    EXPECT_EQ(Log(), expected);
}

}  // namespace
}  // namespace cloudtest
