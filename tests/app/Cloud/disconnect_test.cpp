// The end of a cloud session as the log sees it, against the test cloud server (Python's
// ssl, so OpenSSL, on loopback): after the final message the server may answer the
// gateway's end of stream with a plain close, OpenSSL's own alert, a close_notify or a
// reset, and none of them is a failure; the same reset or alert before the final message
// is one, and the log says so. `openssl s_server` is the independent peer for the first
// case. The session writes its log into a temporary file here instead of standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "VLLib/Source/Compress/VLCompress.h"
#include "app/Main/CloudSession.h"
#include "app/Transcript/CorvaneDoc.h"
#include "cloud_test_support.h"
#include "platform/file_io.h"
#include "platform/text_codec.h"
#include "tests/app/Serial/SerialTestSupport.h"
#include "tests/test_run.h"
#include "transport/tls/tls_connection.h"

extern char** environ;

namespace cloudtest {
namespace {

using nimbrel::app::CCloudSession;
using nimbrel::cloud::ELinkStart;
using nimbrel::cloud::SCloudSettings;
using nimbrel::platform::FaultInjector;
using nimbrel::platform::SysCall;

class CloudDisconnectTest : public CServerFixture {
protected:
    void SetUp() override {
        CServerFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_log = std::tmpfile();
        ASSERT_NE(m_log, nullptr);
        m_session.SetFailureLog(m_log);
        m_session.SetKeptFolder(m_kept.Path());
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
        ring.name =
            std::string("Global\\nimbrel-disconnect-test-") + NIMBREL_TEST_RUN_TOKEN + "-" + std::to_string(getpid());
        return ring;
    }

    void StartServer(const std::string& onEof) {
        bool unsupported = false;
        const bool started = m_server.Start(
            {"--cert", m_id.cert, "--key", m_id.key, "--out", m_dir.File("copy.bin"), "--on-eof", onEof}, &unsupported);
        if (unsupported) GTEST_SKIP() << "this OpenSSL does not speak TLS 1.0";
        ASSERT_TRUE(started);
    }

    SCloudSettings Settings() const { return LoopbackSettings(m_server, m_id); }

    // Sync ticks until done() holds (at most maxMs of wall time); the manual clock moves
    // on by stepMs before each tick.
    bool Until(const std::function<bool()>& done, uint32_t stepMs, int maxMs = 20000) {
        return Until(
            done, [stepMs] { return stepMs; }, maxMs);
    }
    // The same, with the clock's step before each tick chosen by `step`.
    bool Until(const std::function<bool()>& done, const std::function<uint32_t()>& step, int maxMs = 20000) {
        const int64_t deadline = serial_test::NowMs() + maxMs;
        while (serial_test::NowMs() < deadline) {
            m_clock.Advance(step());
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
        ASSERT_TRUE(Until([&] { return m_session.IsLoggedIn() && m_server.Count("DELTA ") > deltas; },
                          [this] { return ServerPacedStep(m_session.Link(), m_session.Pump()); }))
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

    struct SLostCase {
        const char* command;  // what the test server is told to do
        std::string logged;  // the one line the log gets for it
    };
    // For each case in turn: the server ends the running session so, the session is lost,
    // the log gets exactly that case's line, and the link logs in again without another
    // line. The log's whole text at the end.
    std::string ExpectEachLossLoggedOnce(const std::vector<SLostCase>& cases) {
        std::string expected;
        for (const SLostCase& c : cases) {
            SCOPED_TRACE(c.command);
            m_server.Command(c.command);
            EXPECT_TRUE(Until([&] { return !m_session.IsLoggedIn(); }, 0)) << Transcript();
            // The log is written at the tick after the link saw the end.
            EXPECT_TRUE(Until([&] { return Log().size() > expected.size(); }, 0, 5000)) << Transcript();
            expected += c.logged;
            EXPECT_EQ(Log(), expected);
            EXPECT_EQ(m_session.StatusText(), nimbrel::cloud::kStatusLost);
            AwaitLogin();
            if (HasFailure()) break;
            EXPECT_EQ(Log(), expected);
        }
        return expected;
    }

    // The clock's step for a Disconnect: it stands still until the server answered, so the
    // session can never end because the wait ran out before that; after the server's clean
    // end it moves through the rest of the goodbye's wait, in which a reset would still count.
    uint32_t EndStep() { return ServerPacedStep(m_session.Link(), m_session.Pump()); }

    // `step`: the clock's step while the Disconnect runs (none: EndStep).
    void DisconnectAndAwaitTheEnd(const std::function<uint32_t()>& step = {}) {
        m_shown.clear();
        const uint32_t start = m_clock.tick;
        m_session.Disconnect();
        ASSERT_TRUE(m_session.IsDisconnecting());
        ASSERT_TRUE(Until([&] { return !m_session.IsDisconnecting(); }, step ? step : [this] { return EndStep(); }))
            << Transcript();
        m_endTook = m_clock.tick - start;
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

    CCloudServer m_server;
    // Where transcripts the server may lack are kept (before the session: it outlives it).
    cloudtest::CTempDir m_kept;
    CCloudSession m_session{Ring(), &m_clock};
    std::FILE* m_log = nullptr;
    std::vector<std::u16string> m_shown;
    // How long the last DisconnectAndAwaitTheEnd took on the clock.
    uint32_t m_endTook = 0;
};

// However the server cleanly answers the end of the session after the final message (a plain
// close, OpenSSL told of the stream's end, a close_notify), the log stays empty, no protocol error is counted
// and the status goes straight to "No Connection.", at once for a plain close and at most
// at the end of the goodbye's wait otherwise. (A reset is no clean answer: a server
// that closes with bytes unread resets too; cloud_link_test.cpp's DisconnectEndTest.)
class DisconnectAnswerTest : public CloudDisconnectTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DisconnectAnswerTest, TheServersAnswerIsTheEndNotAFailure) {
    const std::string mode = GetParam();
    StartServer(mode);
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(m_session.Connect(Settings()), ELinkStart::Started);
    AwaitLogin();
    if (HasFatalFailure()) return;
    // The clock stands still until the server has closed (its answer, and its end of the
    // connection, are then in the gateway's socket), so the time the end took is the
    // gateway's own, whatever the machine's load.
    DisconnectAndAwaitTheEnd([this] { return m_server.Count("CLOSED") == 0 ? 0 : EndStep(); });
    if (HasFatalFailure()) return;
    // The server did answer as asked, and the answer was what ended the session.
    EXPECT_TRUE(Until([&] { return m_server.Count("CLOSED") == 1; }, 0, 10000)) << Transcript();
    // The gateway ends its TLS session with close_notify before its end of stream: OpenSSL, told
    // of the stream's end, has nothing to complain of (no alert for a stream cut short).
    EXPECT_EQ(m_server.Count("EOF"), 0u) << Transcript();
    // A plain close answering our end of stream finishes the connection in both directions: no
    // reset can follow, so the goodbye's wait is not waited out.
    if (mode == "close") {
        EXPECT_LT(m_endTook, nimbrel::cloud::kDisconnectWaitMs);
    }
    EXPECT_LE(m_endTook, nimbrel::cloud::kDisconnectWaitMs + 125);
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(m_session.Link().Counters().protocolErrors, 0u);
    EXPECT_EQ(m_server.Count("ERROR"), 0u) << Transcript();
}

INSTANTIATE_TEST_SUITE_P(Answers, DisconnectAnswerTest, ::testing::Values("close", "openssl", "notify"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// `openssl s_server` as the peer, a server that shares no code with the test server: it
// relays what its standard input carries to the gateway and, when the gateway ends its
// session (close_notify, then its end of stream), ends its own as OpenSSL does and closes (a
// stream cut without close_notify would have been answered by a fatal decode_error alert, which
// is no clean end). The Disconnect after the final message logs nothing.
class CSServer {
public:
    bool Start(const SServerIdentity& id) {
        if (!m_child.Start({OpensslTool(), "s_server", "-accept", "127.0.0.1:0", "-naccept", "1", "-cert", id.cert,
                            "-key", id.key, "-tls1", "-cipher", "AES256-SHA:AES128-SHA:@SECLEVEL=0"})) {
            return false;
        }
        // It names the port it listens on; without TLS 1.0 it ends instead.
        static constexpr std::string_view kAccept = "ACCEPT 127.0.0.1:";
        const std::string accept = m_child.WaitLine(std::string(kAccept), 15000);
        if (!accept.empty()) m_port = atoi(accept.c_str() + accept.find(kAccept) + kAccept.size());
        return m_port > 0;
    }
    // Takes what it wrote so far.
    void Drain() { m_child.Drain(); }
    // Takes all it writes until it ends (it serves one connection), waiting at most maxMs.
    void DrainToTheEnd(int maxMs) { (void)m_child.WaitExit(maxMs); }
    // Bytes that it sends to the gateway as application data (one write, so one record).
    bool Send(const std::vector<uint8_t>& bytes) { return m_child.Write(std::string(bytes.begin(), bytes.end())); }
    [[nodiscard]] int Port() const { return m_port; }
    [[nodiscard]] std::string Text() const { return m_child.Transcript(); }

private:
    serial_test::Child m_child;
    int m_port = 0;
};

TEST_F(CloudDisconnectTest, OpensslServerAnsweringTheEndIsNoFailure) {
    CSServer server;
    if (!server.Start(m_id)) GTEST_SKIP() << "openssl s_server does not serve TLS 1.0 here:\n" << server.Text();
    // The server's certificate, sent in MSG_CERTIFICATE in one compression frame.
    const std::string der = m_dir.File("cert.der");
    ASSERT_EQ(cloudtest::Run({OpensslTool(), "x509", "-in", m_id.cert, "-outform", "DER", "-out", der}), 0);
    const std::string cert = ReadText(der);
    ASSERT_FALSE(cert.empty());
    // MSG_CERTIFICATE: magic, type 18, u32 payload length; 40 bytes not read, the u32
    // length of the DER, the DER.
    auto u32 = [](std::vector<uint8_t>* v, uint32_t x) {
        for (int k = 0; k < 4; ++k) v->push_back(static_cast<uint8_t>(x >> (8 * k)));
    };
    std::vector<uint8_t> message = {0xC3, 18};
    u32(&message, static_cast<uint32_t>(44 + cert.size()));
    message.resize(message.size() + 40, 0);
    u32(&message, static_cast<uint32_t>(cert.size()));
    message.insert(message.end(), cert.begin(), cert.end());
    std::vector<uint8_t> frame(CVLCompress::GetPackBound(static_cast<uint32_t>(message.size())));
    uint8_t* out = frame.data();
    uint32_t size = static_cast<uint32_t>(frame.size());
    CVLCompress packer;
    const int32_t packed = packer.Pack(&out, &size, message.data(), static_cast<uint32_t>(message.size()));
    ASSERT_GT(packed, 0);
    frame.resize(static_cast<size_t>(packed));

    SCloudSettings settings = Settings();
    settings.port = static_cast<uint16_t>(server.Port());
    ASSERT_EQ(m_session.Connect(settings), ELinkStart::Started);
    auto established = [&] {
        server.Drain();
        const nimbrel::cloud::COLSocketConnection* c = m_session.Link().Connection(0);
        return c != nullptr && c->tls && c->tls->IsEstablished();
    };
    ASSERT_TRUE(Until(established, 0)) << server.Text();
    ASSERT_TRUE(server.Send(frame));
    ASSERT_TRUE(Until(
        [&] {
            server.Drain();
            return m_session.IsLoggedIn();
        },
        0))
        << server.Text() << Log();
    m_shown.clear();
    m_session.Disconnect();
    ASSERT_TRUE(m_session.IsDisconnecting());
    // The clock stands still until the server answered: only its answer can end the session.
    ASSERT_TRUE(Until(
        [&] {
            server.Drain();
            return !m_session.IsDisconnecting();
        },
        [this] { return EndStep(); }))
        << server.Text();
    server.DrainToTheEnd(5000);
    EXPECT_EQ(Log(), "") << server.Text();
    EXPECT_EQ(m_session.Link().Counters().protocolErrors, 0u);
    EXPECT_EQ(m_session.StatusText(), nimbrel::cloud::kStatusNoConnection);
    for (const std::u16string& t : m_shown)
        EXPECT_EQ(t, nimbrel::cloud::kStatusNoConnection) << std::string(t.begin(), t.end());
}

// The same reset and the same OpenSSL alert before the final message end a running session:
// each is logged once with its cause, the status says the connection was lost, and the
// link connects again. A Disconnect after that still ends without a failure.
TEST_F(CloudDisconnectTest, ResetAndAlertBeforeTheFinalMessageAreFailures) {
    StartServer("openssl");
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(m_session.Connect(Settings()), ELinkStart::Started);
    AwaitLogin();
    if (HasFatalFailure()) return;
    const std::string expected = ExpectEachLossLoggedOnce({
        {"DROP", "nimbrel: cloud link: the connection with 127.0.0.1 broke: Connection reset by peer\n"},
        {"ALERT",
         "nimbrel: cloud link: the TLS session with 127.0.0.1 failed: connection ended by the server's alert "
         "(decode_error)\n"},
    });
    if (HasFailure()) return;
    DisconnectAndAwaitTheEnd();
    if (HasFatalFailure()) return;
    // The ALERT command's; the Disconnect ends its session with close_notify, which OpenSSL takes
    // without complaint.
    EXPECT_EQ(m_server.Count("EOF"), 1u) << Transcript();
    EXPECT_EQ(Log(), expected);
}

// A plain close, a close_notify and a frame the gateway refuses end a running session as a
// reset does: each occurrence is logged once, naming its cause, the status says the
// connection was lost, and the link connects again. The plain close comes twice, so the
// same cause is logged again when it happens again. A Disconnect after them logs nothing.
TEST_F(CloudDisconnectTest, CloseAndRefusedFrameBeforeTheFinalMessageAreLoggedOnce) {
    StartServer("close");
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(m_session.Connect(Settings()), ELinkStart::Started);
    AwaitLogin();
    if (HasFatalFailure()) return;
    const std::string closed = "nimbrel: cloud link: the server 127.0.0.1 closed the connection";
    const std::string refused = "nimbrel: cloud link: the server 127.0.0.1 sent a frame that was refused: ";
    const std::string expected = ExpectEachLossLoggedOnce({
        {"CLOSE", closed + "\n"},
        {"NOTIFY", closed + " (close_notify)\n"},
        {"PLAIN 0102030405060708090a0b0c", refused + "no frame header (magic 0x0201)\n"},
        {"PLAIN 8ef1050000000000001001aabbccddee",
         refused + "its plain length 268435456 is not within 1 to 16777216\n"},
        {"PLAIN 8ef10500000010000000aabbccddee", refused + "its 5 packed bytes do not unpack to 16\n"},
        {"MESSAGE c31203000000aabbcc", refused + "a message of type 18 has a field beyond its 3-byte payload\n"},
        {"MESSAGE c3210000001000", refused + "a message of type 33 runs past the frame's end\n"},
        {"CLOSE", closed + "\n"},
    });
    if (HasFailure()) return;
    DisconnectAndAwaitTheEnd();
    if (HasFatalFailure()) return;
    EXPECT_EQ(Log(), expected);
}

// After a drop the retry rule starts an attempt every 4 s; the server takes some and never
// answers, and refuses others, twice over. The log names each kind of failure once, not once
// per attempt, and nothing more once a connection logs in again.
TEST_F(CloudDisconnectTest, FailedAttemptsAfterADropAreLoggedOncePerKind) {
    StartServer("close");
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(m_session.Connect(Settings()), ELinkStart::Started);
    AwaitLogin();
    if (HasFatalFailure()) return;
    // The server's command, with the clock standing still until the server did it.
    auto tell = [&](const std::string& command, const std::string& done) {
        m_server.Command(command);
        ASSERT_TRUE(Until([&] { return m_server.Count(done) > 0; }, 0)) << Transcript();
    };
    const nimbrel::cloud::CCloudLink& link = m_session.Link();
    auto refused = [&] {
        const nimbrel::cloud::COLSocketConnection* k = m_session.Link().Connection(0);
        return k != nullptr && k->state == nimbrel::cloud::CONN_CONNECTING &&
               k->connectContext.op == nimbrel::cloud::IO_IDLE;
    };
    tell("HOLD 2", "DONE HOLD");
    tell("DROP", "DROPPED");
    const uint32_t connects = link.Counters().connects;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(Until([&] { return m_server.Count("HELD") == static_cast<size_t>(round); }, 125)) << Transcript();
        tell("REFUSE", "REFUSING");
        ASSERT_TRUE(Until([&] { return link.Counters().connects == connects + 2 * round && refused(); }, 125))
            << Transcript();
        tell("LISTEN", "LISTENING");
    }
    AwaitLogin();
    if (HasFatalFailure()) return;
    const std::string prefix = "nimbrel: cloud link: ";
    EXPECT_EQ(Log(), prefix + "the connection with 127.0.0.1 broke: Connection reset by peer\n" + prefix +
                         "the server 127.0.0.1 took the connection but did not answer the TLS handshake within 4 s\n" +
                         prefix + "cannot connect to 127.0.0.1 port " + std::to_string(m_server.Port()) +
                         ": Connection refused\n");
    EXPECT_EQ(link.Counters().connects, connects + 5);
}

// A goodbye the server takes in (its TCP acknowledges everything) but never answers: 1.5 s after
// the last acknowledgement the gateway gives it up, delivers (the dialog then says
// "Disconnecting: delivering..." with the link up), logs why, and sends the whole text again on
// a new connection (the server reads and answers that one), which ends "No Connection.".
TEST_F(CloudDisconnectTest, AGoodbyeTheServerDoesNotAnswerIsDeliveredAgainAndTheLogSaysWhy) {
    StartServer("close");
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(m_session.Connect(Settings()), ELinkStart::Started);
    AwaitLogin();
    if (HasFatalFailure()) return;
    m_server.Command("MUTE");
    ASSERT_TRUE(Until([&] { return m_server.Has("HELD_SILENT"); }, 0)) << Transcript();
    m_shown.clear();
    m_session.Disconnect();
    // The clock moves while the muted server holds everything the gateway sent, and otherwise
    // waits for the server's work.
    bool delivered = false;
    ASSERT_TRUE(Until(
        [&] {
            delivered = delivered || m_session.IsDelivering();
            return !m_session.IsDisconnecting();
        },
        [this] {
            const bool held = m_server.Count("LOGIN ") == 1 && !BytesWaitOnTheServer(m_session.Link());
            return held ? 125u : EndStep();
        }))
        << Transcript();
    EXPECT_EQ(Log(),
              "nimbrel: cloud link: the server 127.0.0.1 did not end the session within 1500 ms after it acknowledged "
              "the end of the transcript\n");
    EXPECT_TRUE(delivered);
    // The new connection's attempt, its login, and the end.
    const std::vector<std::u16string> shown = {nimbrel::cloud::kStatusLost, nimbrel::cloud::kStatusConnected,
                                               nimbrel::cloud::kStatusNoConnection};
    EXPECT_EQ(m_shown, shown);
    EXPECT_EQ(m_server.Count("LOGIN "), 2u) << Transcript();
    EXPECT_EQ(m_server.Count("FINAL "), 1u) << Transcript();  // the muted server read none of the first
    EXPECT_EQ(m_session.UndeliveredReport(), u"");
}

// The gateway ended (Close) while a Disconnect still delivers the words written before the
// drop: the run ends at once, and the log says what did not arrive, once, even when Close is
// called again.
TEST_F(CloudDisconnectTest, EndingTheGatewayDuringADeliveryLogsWhatDidNotArrive) {
    StartServer("close");
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(m_session.Connect(Settings()), ELinkStart::Started);
    AwaitLogin();
    if (HasFatalFailure()) return;
    // Words, sent before the drop (a run in which no word was written has nothing to deliver).
    CSerialRingBuffer writer(kRingMappingSize, Ring());
    ASSERT_EQ(writer.Open(), 0);
    ASSERT_TRUE(Until([&] { return !m_session.InputStarting(); }, 125)) << Transcript();
    const std::string words = " sentword1 sentword2\xFA";
    ASSERT_EQ(writer.Write(static_cast<int32_t>(words.size()), words.data()), static_cast<int32_t>(words.size()));
    const size_t sent = m_server.Count("CHANGE ") + m_server.Count("DELTA ");
    ASSERT_TRUE(Until(
        [&] { return writer.GetUsedBytes() == 0 && m_server.Count("CHANGE ") + m_server.Count("DELTA ") > sent; }, 125))
        << Transcript();
    m_server.Command("REFUSE");
    m_server.Command("DROP");
    ASSERT_TRUE(Until([&] { return !m_session.IsLoggedIn(); }, 0)) << Transcript();
    m_session.Disconnect();
    // The final read, then the delivery (the clock stands still: it cannot end).
    ASSERT_TRUE(Until([&] { return m_session.IsDelivering(); }, 0)) << Transcript();
    ASSERT_TRUE(m_session.IsDisconnecting());
    m_session.Close();
    EXPECT_FALSE(m_session.IsDelivering());
    EXPECT_FALSE(m_session.IsDisconnecting());
    EXPECT_EQ(m_session.UndeliveredReport(), nimbrel::cloud::kNotConfirmedBeforeLoss);
    m_session.Close();
    const std::string report =
        "nimbrel: cloud link: Not delivered: the text sent just before the connection was lost "
        "may not have reached the server.\n";
    const std::string log = Log();
    EXPECT_NE(log.find(report), std::string::npos) << log;
    EXPECT_EQ(log.find(report), log.rfind(report)) << log;
    EXPECT_EQ(m_server.Count("FINAL"), 0u) << Transcript();
}

// Words "<tag>0" ... of a KR2 stream, each with the space before it and a line end after every
// tenth, so that a pass takes every byte it reads.
std::string StreamWords(const std::string& tag, int from, int to) {
    std::string text;
    for (int i = from; i < to; ++i) text += " " + tag + std::to_string(i) + (i % 10 == 9 ? "\xFA" : "");
    return text;
}

// Whether the transcript's text holds `word` whole (after a space, before a space or a tag).
bool HasWord(const std::string& xml, const std::string& word) {
    for (size_t at = xml.find(" " + word); at != std::string::npos; at = xml.find(" " + word, at + 1)) {
        const char next = at + 1 + word.size() < xml.size() ? xml[at + 1 + word.size()] : '\0';
        if (next == ' ' || next == '<') return true;
    }
    return false;
}

// The session's run fed through its serial ring, as the virtual port feeds it: a writer's view
// of the same ring.
class CloudWriteFailureTest : public CloudDisconnectTest {
protected:
    void ConnectAndOpenWriter() {
        StartServer("close");
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(m_session.Connect(Settings()), ELinkStart::Started);
        AwaitLogin();
        if (HasFatalFailure()) return;
        ASSERT_EQ(m_writer.Open(), 0);
        // The ring's clean start (no virtual port answers here) is over before words come.
        ASSERT_TRUE(Until([&] { return !m_session.InputStarting(); }, 125)) << Transcript();
    }
    // Writes `text` into the ring, piece by piece as the parser takes it, with ticks between.
    void Write(const std::string& text) {
        size_t done = 0;
        const bool went = Until(
            [&] {
                if (done < text.size()) {
                    const int32_t took = m_writer.Write(
                        static_cast<int32_t>(std::min<size_t>(text.size() - done, 16384)), text.data() + done);
                    if (took > 0) done += static_cast<size_t>(took);
                }
                return done == text.size() && m_writer.GetUsedBytes() == 0;
            },
            125);
        ASSERT_TRUE(went) << Transcript();
    }
    // The text of the working copy as the session's transcript holds it now.
    std::string Working() { return m_session.Document()->GetXMLFile()->ReadAll(); }
    // Ticks until the server's copy is the working copy byte for byte.
    void AwaitCopy() {
        ASSERT_TRUE(Until([&] { return ReadText(m_dir.File("copy.bin")) == Working(); }, [this] { return EndStep(); }))
            << Transcript();
    }

    CSerialRingBuffer m_writer{kRingMappingSize, Ring()};
};

// The transcript's working copy cannot grow (its ftruncate fails: a full folder, the
// process's file-size limit), for good and then no more: nothing is lost: every word reaches
// the working copy (held in memory) and the server's copy; the log says once, with the reason,
// that the working copy cannot be written and once that it can again; the status line says it
// meanwhile; the Disconnect ends as usual.
TEST_F(CloudWriteFailureTest, AWorkingCopyThatCannotBeWrittenLosesNothingAndIsSaid) {
    const struct {
        int error;
        const char* said;
    } cases[] = {{EFBIG, "File too large"}, {ENOSPC, "No space left on device"}, {EIO, "Input/output error"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        ConnectAndOpenWriter();
        if (IsSkipped() || HasFatalFailure()) return;
        const std::string before = Log();
        std::string stream = StreamWords("before", 0, 200);
        ASSERT_NO_FATAL_FAILURE(Write(stream));
        std::u16string shown;
        {
            FaultInjector full(SysCall::Truncate, 1, c.error, true);
            // More than a segment of text: the working copy needs more room.
            const std::string more = StreamWords("held", 0, 12000);
            ASSERT_NO_FATAL_FAILURE(Write(more));
            stream += more;
            EXPECT_TRUE(full.Fired());
            shown = m_session.WriteFailure();
        }
        EXPECT_EQ(shown, u"The transcript's working copy cannot be written (" + nimbrel::platform::Utf8ToUtf16(c.said) +
                             u"): the transcript is held in memory.");
        const std::string after = StreamWords("after", 0, 12000);
        ASSERT_NO_FATAL_FAILURE(Write(after));
        stream += after;
        EXPECT_EQ(m_session.WriteFailure(), u"");
        ASSERT_NO_FATAL_FAILURE(AwaitCopy());
        ASSERT_NO_FATAL_FAILURE(DisconnectAndAwaitTheEnd());
        EXPECT_EQ(ReadText(m_dir.File("copy.bin")), Working());
        for (const std::string word : {"before199", "held0", "held11999", "after0", "after11999"})
            EXPECT_TRUE(HasWord(Working(), word)) << word;
        EXPECT_EQ(m_session.UndeliveredReport(), u"");
        EXPECT_EQ(m_session.NotWrittenReport(), u"");
        EXPECT_FALSE(m_session.ServerMayLack());
        EXPECT_EQ(Log().substr(before.size()),
                  "nimbrel: transcript: its working copy in " + nimbrel::platform::TempFolder() +
                      " cannot be written (" + c.said +
                      "); the transcript is held in memory, and the server's copy is kept current from there\n"
                      "nimbrel: transcript: its working copy can be written again\n");
        m_session.Close();
        m_server.ClearLines();
    }
}

// Text the transcript file does not take (it refuses the parser's edits: a raw edit of its
// bytes meets them) is tried again at every tick; while the refusal lasts the status line says
// how many bytes of input are not in the transcript yet, and once it ends everything goes in
// and to the server. One that lasts past the Disconnect's final read ends the run "Not
// written", with the count in the log, and the server may lack the words.
TEST_F(CloudWriteFailureTest, InputTheTranscriptFileDoesNotTakeIsCountedAtTheEnd) {
    for (const bool lasts : {false, true}) {
        SCOPED_TRACE(lasts ? "the refusal lasts" : "the refusal ends");
        ConnectAndOpenWriter();
        if (IsSkipped() || HasFatalFailure()) return;
        const std::string before = Log();
        ASSERT_NO_FATAL_FAILURE(Write(StreamWords("taken", 0, 25)));
        CKRODFFile* file = m_session.Document()->GetXMLFile();
        const size_t at = Working().rfind("</text:p>");
        ASSERT_NE(at, std::string::npos);
        ASSERT_TRUE(file->Insert(static_cast<uint32_t>(at), 1, "#", false));
        // In two pieces: two passes refused, and ticks between that try again.
        const std::string refused = StreamWords("refused", 0, 20) + StreamWords("refused", 20, 40);
        ASSERT_NO_FATAL_FAILURE(Write(StreamWords("refused", 0, 20)));
        ASSERT_NO_FATAL_FAILURE(Write(StreamWords("refused", 20, 40)));
        EXPECT_EQ(m_session.WriteFailure().rfind(u"The text of the last " +
                                                     nimbrel::platform::Utf8ToUtf16(std::to_string(refused.size())) +
                                                     u" bytes of input is not in the transcript yet (Nothing saved: "
                                                     u"the tree's unwritten edits meet the raw edits (",
                                                 0),
                  0u)
            << nimbrel::platform::Utf16ToUtf8(m_session.WriteFailure());
        if (!lasts) {
            ASSERT_TRUE(file->Delete(static_cast<uint32_t>(at), 1, false));
        }
        ASSERT_NO_FATAL_FAILURE(DisconnectAndAwaitTheEnd());
        EXPECT_EQ(ReadText(m_dir.File("copy.bin")), Working());
        EXPECT_EQ(HasWord(Working(), "refused0"), !lasts);
        EXPECT_EQ(HasWord(Working(), "refused39"), !lasts);
        EXPECT_TRUE(HasWord(Working(), "taken23"));  // (the raw "#" follows the last)
        const std::string count = std::to_string(refused.size()) + " bytes";
        EXPECT_EQ(m_session.NotWrittenReport(),
                  lasts ? u"Not written: the text of " + nimbrel::platform::Utf8ToUtf16(count) +
                              u" of input read before the end could not be written into the transcript, so its words "
                              u"are missing."
                        : u"");
        EXPECT_EQ(m_session.ServerMayLack(), lasts);
        const std::string log = Log().substr(before.size());
        const std::string begins =
            "nimbrel: transcript: the text read from the serial input could not be written into "
            "the transcript (Nothing saved: the tree's unwritten edits meet the raw edits";
        EXPECT_EQ(log.find(begins), 0u) << log;
        EXPECT_EQ(log.rfind(begins), 0u) << log;  // said once, not at every pass
        const std::string counted = "nimbrel: transcript: the text of " + count +
                                    " of input read before the end could not be written into it (Nothing saved: ";
        EXPECT_EQ(log.find(counted) != std::string::npos, lasts) << log;
        EXPECT_EQ(log.find("is written into the transcript again") != std::string::npos, !lasts) << log;
        m_session.Close();
        m_server.ClearLines();
    }
}

}  // namespace
}  // namespace cloudtest
