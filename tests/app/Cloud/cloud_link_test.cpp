// The cloud link and the sync pump end to end on loopback against the test cloud server
// (tools/cloud_test_server.py: Python's ssl at security level 0, TLS 1.0), with no window:
// the test drives pump ticks itself, on a manual clock, so every timing rule is exact.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/Cloud/SyncPump.h"
#include "app/Cloud/WireMessages.h"
#include "cloud_test_support.h"

namespace cloudtest {
namespace {

using nimbrel::cloud::CCloudLink;
using nimbrel::cloud::CSyncPump;
using nimbrel::cloud::ELinkStart;
using nimbrel::cloud::SCloudSettings;

const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document><office:body><office:text>\n";
const std::string kFoot = "</office:text></office:body></office:document>\n";

class CloudLinkTest : public CServerFixture {
protected:
    void SetUp() override {
        CServerFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_clock.unixTime = 0;
    }

    void StartServer(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--cert", m_id.cert, "--key", m_id.key, "--out", CopyPath()};
        args.insert(args.end(), extra.begin(), extra.end());
        bool unsupported = false;
        const bool started = m_server.Start(args, &unsupported);
        if (unsupported) GTEST_SKIP() << "this OpenSSL does not speak TLS 1.0";
        ASSERT_TRUE(started);
    }

    SCloudSettings Settings() const { return LoopbackSettings(m_server, m_id); }

    std::string CopyPath() const { return m_dir.File("server-copy.bin"); }
    bool CopyEqual() const { return ReadText(CopyPath()) == m_source.File(); }

    // Sync ticks until done() holds (at most maxMs of wall time), the clock paced by the
    // server (ServerPacedStep); it also moves while the server holds the latest login
    // without answering (AFTERLOGIN, MUTE), as a server that failed, as long as that connection
    // stands (the next one's connect and handshake are the server's work again).
    bool Until(const std::function<bool()>& done, int maxMs = 30000) {
        return RunUntil(m_pump, m_link, m_server, done, maxMs, &m_clock, [this]() -> uint32_t {
            m_server.Drain();
            return LatestLoginHeld() && m_link.IsLoggedIn() ? 125 : ServerPacedStep(m_link, m_pump);
        });
    }

    // Connects and waits for the first delta after login.
    void ConnectAndSync() {
        ASSERT_EQ(m_pump.Connect(&m_source, Settings()), ELinkStart::Started);
        ASSERT_TRUE(Until([&] { return m_server.Count("DELTA ") >= 1 && CopyEqual(); })) << Report();
    }

    // A server on a small receive buffer that reads only when told (PACE), connected and
    // synced with an empty transcript.
    void ConnectToAPacedServer() {
        StartServer({"--rcvbuf", "2048"});
        if (IsSkipped() || HasFatalFailure()) return;
        m_source.Append(kHead + kFoot);
        ConnectAndSync();
        m_server.Command("PACE");
        ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] { return m_server.Has("DONE PACE"); })) << Report();
    }

    // What the server said, and the link's state, for a failure message.
    std::string Report() {
        std::string r = "server:";
        for (const std::string& l : m_server.Lines()) r += "\n  " + l;
        r += "\nlink: connects " + std::to_string(m_link.Counters().connects) + ", logins " +
             std::to_string(m_link.Counters().logins) + ", protocol errors " +
             std::to_string(m_link.Counters().protocolErrors) + ", sent " +
             std::to_string(m_link.Counters().bytesSent) + ", received " +
             std::to_string(m_link.Counters().bytesReceived) + ", state " +
             std::to_string(m_link.Connection(0) ? m_link.Connection(0)->state : -1) + ", last failure \"" +
             m_link.LastFailure() + "\"";
        return r;
    }

    // Whether the server holds the latest login without answering (AFTERLOGIN, MUTE); one
    // that closes it unread only once it has (its reset is what the gateway must see).
    bool LatestLoginHeld() const {
        bool held = false;
        bool unread = false;
        for (const std::string& l : m_server.Lines()) {
            if (l.rfind("LOGIN ", 0) == 0) held = unread = false;
            if (l == "HELD_UNREAD") unread = true;
            if (l.rfind("HELD_", 0) == 0 && l != "HELD_UNREAD") held = true;
            if (unread && l == "CLOSED") held = true;
        }
        return held;
    }

    // Whether every FINAL the server read had the CRC of its copy.
    bool FinalsOk() const {
        for (const std::string& l : m_server.Lines())
            if (l.rfind("FINAL ", 0) == 0 && l.find(" OK") == std::string::npos) return false;
        return true;
    }

    // Words, a tick every wordsPerTick of them; the clock moves on only once the server's TCP
    // has what was sent (the gateway's stall rule is not to run ahead of it).
    void TypeWords(int count, int wordsPerTick) {
        for (int i = 0; i < count; ++i) {
            const std::string word = "word" + std::to_string(i) + " ";
            m_source.Insert(static_cast<uint32_t>(m_source.File().size() - kFoot.size()), word);
            if (i % wordsPerTick == 0) {
                ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] { return !BytesWaitOnTheServer(m_link); }));
                m_clock.Advance(125);
                m_pump.OnSyncTick();
                m_server.Drain();
            }
        }
    }

    CCloudServer m_server;
    CCloudLink m_link{&m_clock};
    CSyncPump m_pump{&m_link, &m_clock};
    CMemorySource m_source;
};

// A host name that does not resolve is asked again by the retry rule, more than 4 s
// later; then the link connects. (The lookup runs on the resolver's worker thread:
// NIMBREL_THREADED.)
TEST_F(CloudLinkTest, UnresolvedNameIsRetriedUnderTheRetryRule) {
    StartServer();
    if (IsSkipped() || HasFatalFailure()) return;
    std::atomic<int> lookups{0};
    m_link.Resolver().SetLookup([&lookups](const std::string&, uint16_t port, sockaddr_in* out) {
        if (lookups.fetch_add(1) == 0) return EHOSTUNREACH;
        out->sin_family = AF_INET;
        out->sin_port = htons(port);
        out->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return 0;
    });
    SCloudSettings s = Settings();
    s.host = "cloud.invalid";
    ASSERT_EQ(m_pump.Connect(&m_source, s), ELinkStart::Started);
    ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] {
        return lookups.load() == 1 && m_link.Queue().WaitFd() >= 0 && !m_link.Resolver().Busy();
    }));
    for (int i = 0; i < 20; ++i) {
        m_pump.OnSyncTick();
        m_link.Poll(5);
    }
    EXPECT_EQ(m_link.Counters().connects, 0u);
    EXPECT_EQ(m_link.StatusText(), nimbrel::cloud::kStatusConnecting);
    m_clock.Advance(4000);
    m_pump.OnSyncTick();
    EXPECT_EQ(lookups.load(), 1);  // exactly 4 s: not yet
    m_clock.Advance(1);
    ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] { return m_link.Counters().connects == 1; }));
    EXPECT_EQ(lookups.load(), 2);
}

// A name server that answers (127.0.0.1) only once the test opens it: until then its lookups
// never end, as on a network whose name server stopped answering. Shared with the lookup's
// worker thread, which may outlive the link. Opened when it goes, so that no lookup outlives
// the test.
class CDeadNameServer {
public:
    CDeadNameServer() = default;
    ~CDeadNameServer() { Open(); }
    CDeadNameServer(const CDeadNameServer&) = delete;
    CDeadNameServer& operator=(const CDeadNameServer&) = delete;

    nimbrel::platform::NameResolver::LookupFn Lookup() const {
        return [state = m_state](const std::string&, uint16_t port, sockaddr_in* out) {
            std::unique_lock<std::mutex> g(state->lock);
            ++state->asked;
            state->changed.notify_all();
            state->changed.wait(g, [&] { return state->open; });
            out->sin_family = AF_INET;
            out->sin_port = htons(port);
            out->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            return 0;
        };
    }
    // Whether `count` lookups were begun within 20 s.
    bool Asked(int count) {
        std::unique_lock<std::mutex> g(m_state->lock);
        return m_state->changed.wait_for(g, std::chrono::seconds(20), [&] { return m_state->asked >= count; });
    }
    int AskedSoFar() {
        std::lock_guard<std::mutex> g(m_state->lock);
        return m_state->asked;
    }
    void Open() {
        std::lock_guard<std::mutex> g(m_state->lock);
        m_state->open = true;
        m_state->changed.notify_all();
    }

private:
    struct SState {
        std::mutex lock;
        std::condition_variable changed;
        bool open = false;
        int asked = 0;
    };
    std::shared_ptr<SState> m_state = std::make_shared<SState>();
};

// A lookup of the host's name that never answers fails the connect attempt after the link's own
// bound (10 s), said as a failed attempt is (the log's failure names the lookup; the status is a
// failed attempt's); the retry rule's next attempt, 4 s later, waits for the same lookup anew
// (no second lookup), and the late answer is taken. The link's end never waits for a lookup: a
// link ended while its lookup hangs is over at once (as the program's end is).
TEST_F(CloudLinkTest, ALookupThatNeverAnswersFailsTheAttemptAfterItsBoundAndHoldsNoEnd) {
    StartServer();
    if (IsSkipped() || HasFatalFailure()) return;
    CDeadNameServer dns;
    m_link.Resolver().SetLookup(dns.Lookup());
    SCloudSettings s = Settings();
    s.host = "cloud.invalid";
    ASSERT_EQ(m_pump.Connect(&m_source, s), ELinkStart::Started);
    ASSERT_TRUE(dns.Asked(1));
    const auto tick = [&](uint32_t ms) {
        m_clock.Advance(ms);
        m_pump.OnSyncTick();
        m_link.Poll(0);
    };
    tick(nimbrel::cloud::kLookupLimitMs);
    EXPECT_EQ(m_link.LastFailure(), "");
    EXPECT_EQ(m_link.StatusText(), nimbrel::cloud::kStatusConnecting);
    tick(1);
    EXPECT_EQ(m_link.LastFailure(), "the name \"cloud.invalid\" did not resolve within 10 s");
    EXPECT_EQ(m_link.StatusText(), nimbrel::cloud::kStatusConnecting);
    // The next attempt, and its bound.
    tick(nimbrel::cloud::kRetryDelayMs + 1);
    tick(nimbrel::cloud::kLookupLimitMs + 1);
    EXPECT_EQ(dns.AskedSoFar(), 1);
    EXPECT_EQ(m_link.Counters().connects, 0u);
    // (The server's certificate names 127.0.0.1, not this name: the connect is what shows.)
    dns.Open();
    ASSERT_TRUE(Until([&] { return m_link.Counters().connects == 1; })) << Report();

    // The end of a link whose lookup hangs, on a thread of its own so that a wait for the
    // lookup shows as one (bounded far below "never").
    CDeadNameServer dead;
    auto link = std::make_unique<CCloudLink>(&m_clock);
    link->Resolver().SetLookup(dead.Lookup());
    ASSERT_EQ(link->StartLink(s), ELinkStart::Started);
    ASSERT_TRUE(dead.Asked(1));
    std::promise<void> ended;
    std::future<void> end = ended.get_future();
    std::thread ender([&] {
        link.reset();
        ended.set_value();
    });
    const bool atOnce = end.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!atOnce) dead.Open();
    ender.join();
    EXPECT_TRUE(atOnce) << "the link's end waited for the lookup";
}

TEST_F(CloudLinkTest, WithoutHostOrKeyConnectSaysSoAndDoesNothing) {
    SCloudSettings s;
    s.host = "127.0.0.1";
    EXPECT_EQ(m_pump.Connect(&m_source, s), ELinkStart::NotConfigured);
    EXPECT_EQ(m_pump.State(), CSyncPump::EState::Stopped);
    // With the host set, the status names the setting that is missing.
    EXPECT_EQ(m_link.StatusText(), nimbrel::cloud::kStatusNoPinnedKey);
    EXPECT_FALSE(m_link.QueueOpen());
    s.host.clear();
    s.pinnedModulusHex = "C0FFEE";
    EXPECT_EQ(m_pump.Connect(&m_source, s), ELinkStart::NotConfigured);
    EXPECT_EQ(m_link.StatusText(), nimbrel::cloud::kStatusNotConfigured);
}

// Typing for many ticks: the server's copy is the gateway's file byte for byte, reached by
// change messages after the first delta, and the login sequence went in its order.
TEST_F(CloudLinkTest, TypingKeepsTheServerCopyEqual) {
    StartServer();
    if (IsSkipped() || HasFatalFailure()) return;
    m_source.Append(kHead + "<text:p>Start</text:p>" + kFoot);
    ConnectAndSync();
    TypeWords(300, 3);
    ASSERT_TRUE(Until([&] { return CopyEqual(); }));
    EXPECT_GE(m_server.Count("CHANGE "), 20u);
    EXPECT_EQ(m_server.Count("ERROR"), 0u);
    EXPECT_TRUE(m_server.Has("HELLO 46"));  // the session code of 6 characters
    EXPECT_TRUE(m_server.Has("LOGIN 60 16"));  // a password of 8 characters
    EXPECT_EQ(m_link.StatusText(), nimbrel::cloud::kStatusConnected);
    EXPECT_EQ(m_link.Counters().protocolErrors, 0u);
}

// A document above 64 KiB when the link comes up arrives whole.
TEST_F(CloudLinkTest, LargeDocumentAtFirstSendArrivesWhole) {
    StartServer();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string body;
    for (int i = 0; body.size() < 200000; ++i) body += "<text:p>Line " + std::to_string(i * 7919) + "</text:p>\n";
    m_source.Append(kHead + body + kFoot);
    ConnectAndSync();
    EXPECT_EQ(ReadText(CopyPath()).size(), m_source.File().size());
}

// Drop the connection mid-stream and keep typing: nothing typed meanwhile is lost, and
// the reconnect waits for the retry rule (more than 4 s).
TEST_F(CloudLinkTest, DropMidStreamThenEqualAgainAfterReconnect) {
    StartServer();
    if (IsSkipped() || HasFatalFailure()) return;
    m_source.Append(kHead + kFoot);
    ConnectAndSync();
    TypeWords(50, 2);
    m_server.Command("DROP");
    // The clock stands still until the link saw the drop, so the retry rule's 4 s count
    // from here.
    ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] { return m_server.Has("DROPPED") && !m_link.IsLoggedIn(); }));
    EXPECT_EQ(m_link.StatusText(), nimbrel::cloud::kStatusLost);
    const uint32_t connects = m_link.Counters().connects;
    TypeWords(60, 2);  // about 3.75 s of ticks while the link is down
    EXPECT_EQ(m_link.Counters().connects, connects);
    ASSERT_TRUE(Until([&] { return m_link.Counters().logins >= 2 && CopyEqual(); }));
    EXPECT_EQ(m_link.Counters().connects, connects + 1);
    TypeWords(20, 1);
    ASSERT_TRUE(Until([&] { return CopyEqual(); }));
    EXPECT_EQ(m_server.Count("ERROR"), 0u);
}

// The server asks for checksums of the copy it already holds: the delta reply brings it
// up to date against that copy.
TEST_F(CloudLinkTest, ChecksumRequestIsAnsweredWithADeltaReply) {
    std::string doc = kHead;
    for (int i = 0; i < 400; ++i) doc += "<text:p>Paragraph " + std::to_string(i) + " of the old copy.</text:p>\n";
    const std::string old = doc + kFoot;
    ASSERT_TRUE(WriteText(m_dir.File("initial.bin"), old));
    StartServer({"--initial", m_dir.File("initial.bin")});
    if (IsSkipped() || HasFatalFailure()) return;
    m_source.Append(doc + "<text:p>New text typed since.</text:p>\n" + kFoot);
    ConnectAndSync();
    m_server.Command("CHECKSUMS");
    ASSERT_TRUE(Until([&] { return m_server.Count("DELTA_REPLY ") == 1; }));
    EXPECT_TRUE(CopyEqual());
    EXPECT_EQ(m_pump.Counters().replies, 1u);
    EXPECT_EQ(m_server.Count("ERROR"), 0u);
}

// A signature of total length 0 with block size 512 claims 0xFFFFFFFF / 512 + 1 blocks:
// it is never complete and gets no reply. A signature with block size 0 is an empty,
// complete one and is answered (with literals only, which any copy can apply). The two
// arrive in this order, so the one reply the server sees answers the second.
TEST_F(CloudLinkTest, EmptySignatureWithABlockSizeGetsNoReply) {
    StartServer();
    if (IsSkipped() || HasFatalFailure()) return;
    m_source.Append(kHead + "<text:p>Some text.</text:p>" + kFoot);
    ConnectAndSync();
    // MSG_CHECKSUMS: u32 not read, u32 n, then the signature: header F7, an empty list F9,
    // geometry (total length 0, block size 512), as a server holding an empty copy sends it.
    m_server.Command("MESSAGE c3101b0000000000000013000000f700000000f900000000f80000000000020000");
    // The same with block size 0.
    m_server.Command("MESSAGE c310110000000000000009000000f80000000000000000");
    ASSERT_TRUE(Until([&] { return m_server.Count("DELTA_REPLY ") >= 1; })) << Report();
    EXPECT_EQ(m_pump.Counters().replies, 1u);
    // A later message arrives after anything the first signature could have caused.
    m_source.Insert(static_cast<uint32_t>(kHead.size()), "<text:p>More.</text:p>");
    ASSERT_TRUE(Until([&] { return m_server.Count("CHANGE ") >= 1 && CopyEqual(); })) << Report();
    EXPECT_EQ(m_server.Count("DELTA_REPLY "), 1u);
    EXPECT_EQ(m_pump.Counters().replies, 1u);
    EXPECT_EQ(m_server.Count("ERROR"), 0u);
    EXPECT_EQ(m_link.Counters().protocolErrors, 0u);
}

// The message for one edit, as the server reports it: the stripped change, or a delta
// above the thresholds.
TEST_F(CloudLinkTest, EditsGiveTheMessagesOfTheSnapshots) {
    StartServer();
    if (IsSkipped() || HasFatalFailure()) return;
    m_source.Append(kHead + "<text:p>abcdef</text:p>" + kFoot);
    ConnectAndSync();
    const uint32_t at = static_cast<uint32_t>(kHead.size() + 11);  // after "abc"
    struct SEdit {
        uint32_t offset, oldLength;
        std::string bytes;
        std::string expect;  // the prefix of the server's line
    };
    const uint32_t len = static_cast<uint32_t>(m_source.File().size());
    const std::vector<SEdit> edits = {
        {at, 0, "X", "CHANGE 3 " + std::to_string(at) + " 0 1"},
        {len + 1 - 2, 2, "", "CHANGE 4 " + std::to_string(len - 1) + " 2 0"},
        {len - 1, 0, "\n\n", "CHANGE 5 " + std::to_string(len - 1) + " 0 2"},
        {at, 0, std::string(19990, 'q'), "DELTA 6 "},
        {at, 0, std::string(600000, 'z'), "DELTA 7 "},
        {at, 1, "Y", "CHANGE 8 " + std::to_string(at) + " 1 1"},
    };
    for (const SEdit& e : edits) {
        const size_t before = m_server.Lines().size();
        m_source.Replace(e.offset, e.oldLength, e.bytes);
        ASSERT_TRUE(Until([&] { return m_server.Lines().size() > before && CopyEqual(); }));
        bool found = false;
        for (size_t k = before; k < m_server.Lines().size(); ++k)
            found = found || m_server.Lines()[k].rfind(e.expect, 0) == 0;
        EXPECT_TRUE(found) << e.expect << " / got " << m_server.Lines().back();
    }
}

// Keepalives after 4 s without news; the CRC only when no delta went out for 16 s;
// the server checks that CRC against its copy.
TEST_F(CloudLinkTest, KeepAlivesAndTheirCrcFollowTheClock) {
    StartServer();
    if (IsSkipped() || HasFatalFailure()) return;
    m_source.Append(kHead + kFoot);
    ConnectAndSync();
    const uint32_t seq = m_pump.Sequence();
    const uint32_t delta = m_pump.LastDeltaTick();
    ASSERT_EQ(m_pump.LastSendTick(), delta);
    // Quiet for 4000 ms exactly: nothing; 1 ms more: a keepalive without CRC.
    m_clock.tick = delta + 4000;
    m_pump.OnSyncTick();
    EXPECT_EQ(m_pump.Counters().keepalives, 0u);
    m_clock.tick = delta + 4001;
    m_pump.OnSyncTick();
    EXPECT_EQ(m_pump.Counters().keepalives, 1u);
    ASSERT_TRUE(RunUntil(
        m_pump, m_link, m_server, [&] { return m_server.Count("KEEPALIVE ") == 1; }, 10000));
    EXPECT_TRUE(m_server.Has("KEEPALIVE " + std::to_string(seq) + " 0 OK"));
    // 16000 ms after the delta: still no CRC; past it the CRC of the copy, which matches.
    m_clock.tick = delta + 16000;
    m_pump.OnSyncTick();
    ASSERT_TRUE(RunUntil(
        m_pump, m_link, m_server, [&] { return m_server.Count("KEEPALIVE ") == 2; }, 10000));
    EXPECT_EQ(m_server.Count("KEEPALIVE " + std::to_string(seq) + " 0 OK"), 2u);
    m_clock.tick = delta + 20001;
    m_pump.OnSyncTick();
    ASSERT_TRUE(RunUntil(
        m_pump, m_link, m_server, [&] { return m_server.Count("KEEPALIVE ") == 3; }, 10000));
    EXPECT_TRUE(m_server.Has("KEEPALIVE " + std::to_string(seq) + " 1 OK"));
    EXPECT_EQ(m_pump.Sequence(), seq);
}

// A CRC sent once is not reused after new text: the keepalive after a change and the final
// message carry the CRC of the copy as it is then, which the server checks against its own.
TEST_F(CloudLinkTest, CrcAfterNewTextIsTheNewCopys) {
    StartServer();
    if (IsSkipped() || HasFatalFailure()) return;
    m_source.Append(kHead + kFoot);
    ConnectAndSync();
    const uint32_t delta = m_pump.LastDeltaTick();
    // Past 16 s after the delta: a keepalive with the CRC of the copy.
    m_clock.tick = delta + 16001;
    m_pump.OnSyncTick();
    ASSERT_TRUE(RunUntil(
        m_pump, m_link, m_server, [&] { return m_server.Count("KEEPALIVE ") == 1; }, 10000));
    ASSERT_TRUE(m_server.Has("KEEPALIVE " + std::to_string(m_pump.Sequence()) + " 1 OK")) << Report();
    // New text, sent as a change; then, 4 s later, the next keepalive with a CRC.
    m_source.Insert(static_cast<uint32_t>(kHead.size()), "<text:p>typed after the keepalive</text:p>");
    m_clock.Advance(125);
    m_pump.OnSyncTick();
    ASSERT_EQ(m_pump.Counters().changes, 1u);
    ASSERT_TRUE(Until([&] { return m_server.Count("CHANGE ") == 1 && CopyEqual(); })) << Report();
    const uint32_t keepalives = m_pump.Counters().keepalives;
    m_clock.tick = m_pump.LastSendTick() + 4001;
    m_pump.OnSyncTick();
    ASSERT_EQ(m_pump.Counters().keepalives, keepalives + 1);
    ASSERT_TRUE(RunUntil(
        m_pump, m_link, m_server, [&] { return m_server.Count("KEEPALIVE ") >= 2; }, 10000));
    EXPECT_TRUE(m_server.Has("KEEPALIVE " + std::to_string(m_pump.Sequence()) + " 1 OK")) << Report();
    // More text, and the final message right after it.
    m_source.Insert(static_cast<uint32_t>(kHead.size()), "<text:p>and at the end</text:p>");
    m_pump.Disconnect();
    ASSERT_TRUE(Until([&] { return m_pump.State() == CSyncPump::EState::Stopped; }));
    ASSERT_TRUE(RunUntil(
        m_pump, m_link, m_server, [&] { return m_server.Count("FINAL ") == 1; }, 10000));
    EXPECT_TRUE(m_server.Has("FINAL " + std::to_string(m_pump.Sequence()) + " OK")) << Report();
    EXPECT_TRUE(CopyEqual());
    for (const std::string& l : m_server.Lines()) EXPECT_EQ(l.find("BAD"), std::string::npos) << l;
}

// Status 7 ends the connection for good; status 8 asks once after 15 s and pauses the
// pump while the question is open.
TEST_F(CloudLinkTest, StatusSevenStopsReconnecting) {
    StartServer();
    if (IsSkipped() || HasFatalFailure()) return;
    m_source.Append(kHead + kFoot);
    ConnectAndSync();
    std::vector<std::pair<std::u16string, nimbrel::cloud::EStatusIcon>> shown;
    m_link.SetStatusListener([&] { shown.emplace_back(m_link.StatusText(), m_link.StatusIcon()); });
    // The login stood past its answer's time: the server kept it.
    for (uint32_t ms = 0; ms <= nimbrel::cloud::kLoginAnswerMs; ms += 125) {
        m_clock.Advance(125);
        m_pump.OnSyncTick();
    }
    m_server.Command("STATUS 7");
    ASSERT_TRUE(Until([&] { return !m_link.IsLoggedIn(); }));
    const uint32_t connects = m_link.Counters().connects;
    for (int i = 0; i < 100; ++i) {  // 12.5 s of ticks
        m_clock.Advance(125);
        m_pump.OnSyncTick();
    }
    EXPECT_EQ(m_link.Counters().connects, connects);
    EXPECT_FALSE(m_link.IsRunning());
    // The status says that the server ended it, never that the connection was lost; the log
    // says it in words.
    const std::vector<std::pair<std::u16string, nimbrel::cloud::EStatusIcon>> expected = {
        {u"The server ended the session.", nimbrel::cloud::EStatusIcon::Lost}};
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(m_link.LastFailure(),
              "the server 127.0.0.1 ended the session (its status 7): the link does not connect again until the next "
              "Connect");
    m_link.SetStatusListener(nullptr);
}

// A server that refuses the session code or password ends the session at the login (status 7
// as its first answer to it): the status says that they were refused, and nothing retries. A
// status 7 after the server answered the login otherwise (its checksums) is its end of the
// session, however soon.
class CloudLinkRefusedLoginTest : public CloudLinkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CloudLinkRefusedLoginTest, AStatusSevenThatAnswersTheLoginSaysTheCodeOrPasswordWasRefused) {
    const bool answeredFirst = GetParam();
    StartServer();
    if (IsSkipped() || HasFatalFailure()) return;
    m_source.Append(kHead + kFoot);
    if (answeredFirst) {
        ConnectAndSync();
        m_server.Command("CHECKSUMS");
        ASSERT_TRUE(Until([&] { return m_server.Count("DELTA_REPLY ") > 0; })) << Report();
        m_server.Command("STATUS 7");
    } else {
        m_server.Command("AFTERLOGIN refuse 1");
        ASSERT_TRUE(Until([&] { return m_server.Has("DONE AFTERLOGIN"); }));
        ASSERT_EQ(m_pump.Connect(&m_source, Settings()), ELinkStart::Started);
        ASSERT_TRUE(Until([&] { return m_server.Has("HELD_REFUSE"); })) << Report();
    }
    ASSERT_TRUE(Until([&] { return !m_link.IsRunning(); })) << Report();
    const uint32_t connects = m_link.Counters().connects;
    for (int i = 0; i < 100; ++i) {  // 12.5 s of ticks
        m_clock.Advance(125);
        m_pump.OnSyncTick();
    }
    EXPECT_EQ(m_link.Counters().connects, connects);
    EXPECT_EQ(m_link.StatusText(),
              answeredFirst ? nimbrel::cloud::kStatusServerEnded : nimbrel::cloud::kStatusLoginRefused);
    EXPECT_EQ(m_link.LastFailure().find("refused") != std::string::npos, !answeredFirst) << m_link.LastFailure();
}

INSTANTIATE_TEST_SUITE_P(Status7, CloudLinkRefusedLoginTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "after_another_answer" : "as_the_logins_answer");
                         });

TEST_F(CloudLinkTest, SessionInUseAsksOnceAfterFifteenSecondsAndPausesThePump) {
    StartServer();
    if (IsSkipped() || HasFatalFailure()) return;
    m_source.Append(kHead + kFoot);
    ConnectAndSync();
    auto status8 = [&] {
        const size_t n = m_server.Count("DONE STATUS");
        const uint64_t received = m_link.Counters().bytesReceived;
        m_server.Command("STATUS 8");
        // Taken by the link: the server reported sending it, and its record (the only bytes
        // the server sends unasked) reached the link, which reads a message as it arrives.
        ASSERT_TRUE(RunUntil(
            m_pump, m_link, m_server,
            [&] { return m_server.Count("DONE STATUS") > n && m_link.Counters().bytesReceived > received; }, 10000))
            << Report();
        for (int i = 0; i < 10; ++i) {
            m_pump.OnSyncTick();
            m_link.Poll(5);
        }
    };
    status8();
    EXPECT_FALSE(m_link.SessionQuestionOpen());
    m_clock.Advance(15000);
    status8();
    EXPECT_FALSE(m_link.SessionQuestionOpen());  // exactly 15 s: not yet
    m_clock.Advance(1);
    status8();
    ASSERT_TRUE(m_link.SessionQuestionOpen());
    // While the question is open the pump sends nothing and further statuses are ignored.
    const uint32_t sent = m_pump.Counters().keepalives + m_pump.Counters().changes;
    m_source.Append("more");
    m_clock.Advance(5000);
    status8();
    m_pump.OnSyncTick();
    EXPECT_EQ(m_pump.Counters().keepalives + m_pump.Counters().changes, sent);
    m_link.AnswerSessionQuestion(true);
    ASSERT_TRUE(Until([&] { return CopyEqual(); }));
    EXPECT_TRUE(m_link.IsLoggedIn());
}

// A certificate in the application protocol that no pinned key signed: status 1 goes to
// the server, the password never does.
TEST_F(CloudLinkTest, RefusedCertificateSendsStatusOneAndNoLogin) {
    SServerIdentity other;
    ASSERT_TRUE(MakeIdentity(m_dir, "other.key", &other));
    StartServer({"--wire-cert", other.cert});
    if (IsSkipped() || HasFatalFailure()) return;
    m_source.Append(kHead + kFoot);
    ASSERT_EQ(m_pump.Connect(&m_source, Settings()), ELinkStart::Started);
    ASSERT_TRUE(Until([&] { return m_server.Has("STATUS 1"); }));
    EXPECT_EQ(m_server.Count("LOGIN"), 0u);
    EXPECT_FALSE(m_link.IsLoggedIn());
}

// A refused certificate leaves the connection without a login; the server closes it on the
// gateway's status, and the next attempt follows the retry rule, also while a Disconnect
// delivers what the server lacks: that delivery ends at its bound with the report, after
// at most three connections (one at its start, then one every 4 s), not one every tick.
TEST_F(CloudLinkTest, ARefusedCertificateIsTriedAgainOnlyUnderTheRetryRule) {
    SServerIdentity other;
    ASSERT_TRUE(MakeIdentity(m_dir, "other.key", &other));
    StartServer({"--wire-cert", other.cert, "--close-on-status"});
    if (IsSkipped() || HasFatalFailure()) return;
    m_source.Append(kHead + kFoot);
    ASSERT_EQ(m_pump.Connect(&m_source, Settings()), ELinkStart::Started);
    ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] { return m_server.Has("STATUS 1"); })) << Report();
    m_source.Insert(static_cast<uint32_t>(m_source.File().size() - kFoot.size()), "<text:p>never sent</text:p>");
    const size_t connected = m_server.Count("CONNECTED");
    const uint32_t start = m_clock.tick;
    m_pump.Disconnect();
    ASSERT_EQ(m_pump.State(), CSyncPump::EState::Delivering);
    ASSERT_TRUE(Until([&] { return m_pump.State() == CSyncPump::EState::Stopped; })) << Report();
    const uint32_t took = m_clock.tick - start;
    EXPECT_GE(took, nimbrel::cloud::kDeliverWaitMs);
    EXPECT_LE(took, nimbrel::cloud::kDeliverWaitMs + 250);
    EXPECT_EQ(m_pump.UndeliveredReport(), nimbrel::cloud::kNotDeliveredSinceConnect);
    EXPECT_EQ(m_pump.UndeliveredText(), "never sent\n");
    EXPECT_LE(m_server.Count("CONNECTED") - connected, 3u) << Report();
    EXPECT_EQ(m_server.Count("LOGIN"), 0u);
}

// Hostile server bytes end the connection cleanly (and the link comes back by the retry
// rule): a frame with a bad magic, a frame whose plain length is too large, a frame that
// does not inflate, and messages whose lengths lie.
TEST_F(CloudLinkTest, HostileServerBytesEndTheConnectionCleanly) {
    StartServer();
    if (IsSkipped() || HasFatalFailure()) return;
    m_source.Append(kHead + kFoot);
    ConnectAndSync();
    const std::vector<std::string> commands = {
        "PLAIN 0102030405060708090a0b0c",  // not a frame
        "PLAIN 8ef1050000000000001001aabbccddee",  // plain length 256 MiB
        "PLAIN 8ef10500000010000000aabbccddee",  // does not inflate
        "MESSAGE c310040000000000ffffffff",  // checksums: n beyond the payload
        "MESSAGE c31203000000aabbcc",  // certificate cut short
        "MESSAGE c32000000000",  // status without a code
        "MESSAGE c3150400000010000000",  // text length beyond the payload
        "MESSAGE c3210000001000",  // header lies about its length
    };
    uint32_t errors = 0;
    for (const std::string& c : commands) {
        const uint32_t logins = m_link.Counters().logins;
        m_server.Command(c);
        ASSERT_TRUE(Until([&] { return m_link.Counters().protocolErrors > errors; })) << c;
        errors = m_link.Counters().protocolErrors;
        ASSERT_TRUE(Until([&] { return m_link.Counters().logins > logins && CopyEqual(); })) << c;
    }
}

// Disconnect: what is pending and the final message leave before the connection ends;
// the final CRC matches the server's copy.
TEST_F(CloudLinkTest, DisconnectSendsTheFinalMessage) {
    StartServer();
    if (IsSkipped() || HasFatalFailure()) return;
    m_source.Append(kHead + kFoot);
    ConnectAndSync();
    m_source.Insert(static_cast<uint32_t>(kHead.size()), "<text:p>last words</text:p>");
    m_pump.Disconnect();
    ASSERT_TRUE(Until([&] { return m_pump.State() == CSyncPump::EState::Stopped; }));
    ASSERT_TRUE(RunUntil(
        m_pump, m_link, m_server, [&] { return m_server.Count("FINAL ") == 1; }, 10000));
    EXPECT_EQ(m_server.Count("FINAL"), 1u);
    EXPECT_EQ(m_server.Count("ERROR"), 0u);
    bool finalOk = false;
    for (const std::string& l : m_server.Lines())
        finalOk = finalOk || (l.rfind("FINAL ", 0) == 0 && l.find(" OK") != std::string::npos);
    EXPECT_TRUE(finalOk);
    EXPECT_TRUE(CopyEqual());
    EXPECT_EQ(m_link.StatusText(), nimbrel::cloud::kStatusNoConnection);
}

// A Disconnect while the link is down, before the retry rule's 4 s: the server ended the
// connection one of three ways (a reset, a plain close, a close_notify) and words were
// written since. The Disconnect connects at once (the clock stands still until the goodbye's
// wait, so the retry rule cannot be what connects), delivers the copy whole and then the final message, and ends
// the usual way: the server's copy is the transcript, its final CRC check passes, nothing
// is reported as lost.
class DisconnectWhileDownTest : public CloudLinkTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DisconnectWhileDownTest, TheWordsWrittenSinceTheDropAreDeliveredFirst) {
    StartServer();
    if (IsSkipped() || HasFatalFailure()) return;
    m_source.Append(kHead + kFoot);
    ConnectAndSync();
    TypeWords(20, 2);
    ASSERT_TRUE(Until([&] { return CopyEqual(); })) << Report();
    m_server.Command(GetParam());
    ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] { return !m_link.IsLoggedIn(); })) << Report();
    EXPECT_EQ(m_link.StatusText(), nimbrel::cloud::kStatusLost);
    const uint32_t connects = m_link.Counters().connects;
    TypeWords(16, 1);  // 2 s of ticks: the words stay with the gateway
    ASSERT_FALSE(CopyEqual());
    ASSERT_EQ(m_link.Counters().connects, connects);

    m_pump.Disconnect();
    EXPECT_EQ(m_pump.State(), CSyncPump::EState::Delivering);
    // The clock stands still while the server works, and moves through the goodbye's wait.
    ASSERT_TRUE(Until([&] { return m_pump.State() == CSyncPump::EState::Stopped; })) << Report();
    ASSERT_TRUE(RunUntil(
        m_pump, m_link, m_server, [&] { return m_server.Count("FINAL ") == 1; }, 10000))
        << Report();
    EXPECT_TRUE(CopyEqual()) << Report();
    bool finalOk = false;
    for (const std::string& l : m_server.Lines())
        finalOk = finalOk || (l.rfind("FINAL ", 0) == 0 && l.find(" OK") != std::string::npos);
    EXPECT_TRUE(finalOk) << Report();
    EXPECT_EQ(m_link.Counters().connects, connects + 1);
    EXPECT_EQ(m_link.Counters().logins, 2u);
    EXPECT_EQ(m_pump.UndeliveredReport(), u"");
    EXPECT_EQ(m_pump.UndeliveredText(), "");
    EXPECT_EQ(m_link.StatusText(), nimbrel::cloud::kStatusNoConnection);
    EXPECT_EQ(m_server.Count("ERROR"), 0u) << Report();
}

INSTANTIATE_TEST_SUITE_P(Drops, DisconnectWhileDownTest, ::testing::Values("DROP", "CLOSE", "NOTIFY"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A Disconnect while the server refuses connections: the delivery is tried under the retry
// rule for at most 10 s. A server that listens again within them gets everything and the
// final message; one that does not leaves a report that says plainly what did not arrive,
// and the words themselves, and it is not connected to afterwards, even when it comes back
// just after the time-out. A run with nothing the server lacks ends at once.
struct SRefusedCase {
    const char* name;
    bool loggedInFirst;  // the run was logged in before the server went away
    bool wordsWhileDown;  // a paragraph is written while the link is down
    bool comesBack;  // the server listens again once the delivery was refused once
    const char16_t* report;  // what a failed delivery says; null: delivered, or nothing lacked
};

void PrintTo(const SRefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class DisconnectWhileRefusedTest : public CloudLinkTest, public ::testing::WithParamInterface<SRefusedCase> {};

TEST_P(DisconnectWhileRefusedTest, DeliveredWithinTheBoundOrSaidWhatDidNotArrive) {
    const SRefusedCase& c = GetParam();
    StartServer();
    if (IsSkipped() || HasFatalFailure()) return;
    m_source.Append(kHead + kFoot);
    if (c.loggedInFirst) {
        ConnectAndSync();
        TypeWords(10, 1);
        ASSERT_TRUE(Until([&] { return CopyEqual(); })) << Report();
        m_server.Command("REFUSE");
        m_server.Command("DROP");
        ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] { return !m_link.IsLoggedIn(); })) << Report();
    } else {
        m_server.Command("REFUSE");
        ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] { return m_server.Has("REFUSING"); })) << Report();
        ASSERT_EQ(m_pump.Connect(&m_source, Settings()), ELinkStart::Started);
        ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] { return !m_link.LastFailure().empty(); })) << Report();
    }
    const std::string words = "<text:p>words while down &amp; out<text:s/>here</text:p>";
    if (c.wordsWhileDown) m_source.Insert(static_cast<uint32_t>(m_source.File().size() - kFoot.size()), words);
    m_clock.Advance(125);
    m_pump.OnSyncTick();
    const size_t connected = m_server.Count("CONNECTED");
    const uint32_t attempts = m_link.Counters().connects;

    m_pump.Disconnect();
    if (!c.loggedInFirst && !c.wordsWhileDown) {
        // Nothing reached the server and nothing was written: nothing to deliver.
        EXPECT_EQ(m_pump.State(), CSyncPump::EState::Stopped);
        EXPECT_EQ(m_pump.UndeliveredReport(), u"");
        EXPECT_EQ(m_link.StatusText(), nimbrel::cloud::kStatusNoConnection);
        return;
    }
    ASSERT_EQ(m_pump.State(), CSyncPump::EState::Delivering);
    const uint32_t start = m_clock.tick;
    // A connect is made at once, and refused (the clock stands still until it is).
    ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] {
        const nimbrel::cloud::COLSocketConnection* k = m_link.Connection(0);
        return m_link.Counters().connects == attempts + 1 && k != nullptr &&
               k->state == nimbrel::cloud::CONN_CONNECTING && k->connectContext.op == nimbrel::cloud::IO_IDLE;
    })) << Report();
    EXPECT_NE(m_link.LastFailure().find("Connection refused"), std::string::npos) << m_link.LastFailure();
    if (c.comesBack) {
        m_server.Command("LISTEN");
        ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] { return m_server.Has("LISTENING"); })) << Report();
    }
    ASSERT_TRUE(Until([&] { return m_pump.State() == CSyncPump::EState::Stopped; })) << Report();
    const uint32_t took = m_clock.tick - start;
    if (c.report == nullptr) {
        // The retry rule's next attempt, 4 s on, connected.
        EXPECT_GT(took, nimbrel::cloud::kRetryDelayMs);
        EXPECT_LT(took, nimbrel::cloud::kDeliverWaitMs);
        ASSERT_TRUE(RunUntil(
            m_pump, m_link, m_server, [&] { return m_server.Count("FINAL ") == 1; }, 10000))
            << Report();
        EXPECT_TRUE(CopyEqual()) << Report();
        EXPECT_EQ(m_pump.UndeliveredReport(), u"");
        EXPECT_EQ(m_server.Count("ERROR"), 0u) << Report();
        return;
    }
    EXPECT_GE(took, nimbrel::cloud::kDeliverWaitMs);
    EXPECT_LE(took, nimbrel::cloud::kDeliverWaitMs + 125);
    EXPECT_EQ(m_pump.UndeliveredReport(), std::u16string(c.report));
    EXPECT_EQ(m_pump.UndeliveredText(), c.wordsWhileDown ? "words while down & out here\n" : "");
    EXPECT_EQ(m_link.StatusText(), nimbrel::cloud::kStatusNoConnection);
    EXPECT_FALSE(m_link.QueueOpen());
    // The server back just after the time-out: nobody connects to it any more.
    m_server.Command("LISTEN");
    ASSERT_TRUE(Until([&] { return m_server.Has("LISTENING"); })) << Report();
    Until([] { return false; }, 500);
    EXPECT_EQ(m_server.Count("CONNECTED"), connected) << Report();
    EXPECT_EQ(m_server.Count("FINAL"), 0u) << Report();
}

INSTANTIATE_TEST_SUITE_P(
    Refused, DisconnectWhileRefusedTest,
    ::testing::Values(
        SRefusedCase{"lost_words_comes_back", true, true, true, nullptr},
        SRefusedCase{"lost_words_time_out", true, true, false, nimbrel::cloud::kNotDeliveredSinceLoss},
        SRefusedCase{"lost_nothing_written_time_out", true, false, false, nimbrel::cloud::kNotConfirmedBeforeLoss},
        SRefusedCase{"never_connected_words_comes_back", false, true, true, nullptr},
        SRefusedCase{"never_connected_words_time_out", false, true, false, nimbrel::cloud::kNotDeliveredSinceConnect},
        SRefusedCase{"never_connected_nothing_written", false, false, false, nullptr}),
    [](const ::testing::TestParamInfo<SRefusedCase>& info) { return std::string(info.param.name); });

// A run in which no word was written lacks nothing, whatever became of its logins: a server
// that ends every connection at its login (as one refusing a wrong password does), or one that
// never confirms the goodbye. The Disconnect ends with no report, as one that never connected
// does (a "Not delivered" there made the program keep an empty transcript and end with 3).
class NoWordWrittenTest : public CloudLinkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NoWordWrittenTest, ARunWithNoWordWrittenEndsWithNoReportWhateverBecameOfItsLogins) {
    const bool refusedAtLogin = GetParam();
    StartServer();
    if (IsSkipped() || HasFatalFailure()) return;
    m_source.Append(kHead + kFoot);
    if (refusedAtLogin) {
        m_server.Command("AFTERLOGIN reset all");
        ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] { return m_server.Has("DONE AFTERLOGIN"); })) << Report();
        ASSERT_EQ(m_pump.Connect(&m_source, Settings()), ELinkStart::Started);
        ASSERT_TRUE(Until([&] { return m_link.Counters().logins >= 1 && !m_link.IsLoggedIn(); })) << Report();
    } else {
        ConnectAndSync();
        m_server.Command("MUTE");
        m_server.Command("AFTERLOGIN silent all");
    }
    m_pump.Disconnect();
    ASSERT_TRUE(Until([&] { return m_pump.State() == CSyncPump::EState::Stopped; })) << Report();
    EXPECT_EQ(m_pump.UndeliveredReport(), u"") << Report();
    EXPECT_EQ(m_pump.UndeliveredText(), "");
    EXPECT_EQ(m_link.StatusText(), nimbrel::cloud::kStatusNoConnection);
}

INSTANTIATE_TEST_SUITE_P(Logins, NoWordWrittenTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "EveryConnectionEndedAtItsLogin"
                                                           : "TheGoodbyeNeverConfirmed");
                         });

// A listener that takes the connection and never answers (a box on the way, a stuck
// server), met by a Connect's first attempt: the TCP connection stands but the status stays
// "Connecting..." (every change of it is seen), and at the login limit the attempt has failed:
// the log's reason says why, and the retry rule's next connection, 4 s later, reaches a server
// that answers and gets the text; only then "Connected.". The other side: a connection that
// logged in is never ended by the limit, however long it runs.
TEST_F(CloudLinkTest, AServerThatNeverAnswersIsGivenUpAtTheLoginLimit) {
    StartServer();
    if (IsSkipped() || HasFatalFailure()) return;
    m_server.Command("HOLD 1");
    ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] { return m_server.Has("DONE HOLD"); })) << Report();
    m_source.Append(kHead + "<text:p>the first words</text:p>" + kFoot);
    std::vector<std::u16string> shown;
    m_link.SetStatusListener([&] { shown.push_back(m_link.StatusText()); });
    const uint32_t start = m_clock.tick;
    ASSERT_EQ(m_pump.Connect(&m_source, Settings()), ELinkStart::Started);
    // The clock stands still: the TCP connection stands, the handshake never ends.
    ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] {
        const nimbrel::cloud::COLSocketConnection* k = m_link.Connection(0);
        return m_server.Has("HELD") && k != nullptr && k->state == nimbrel::cloud::CONN_CONNECTED;
    })) << Report();
    (void)RunUntil(
        m_pump, m_link, m_server, [] { return false; }, 300);
    EXPECT_EQ(m_link.StatusText(), nimbrel::cloud::kStatusConnecting);
    m_clock.tick = start + nimbrel::cloud::kLoginLimitMs;  // the limit itself: not yet past it
    m_pump.OnSyncTick();
    EXPECT_EQ(m_link.Connection(0)->state, nimbrel::cloud::CONN_CONNECTED);
    EXPECT_EQ(m_link.LastFailure(), "");
    m_clock.Advance(1);
    m_pump.OnSyncTick();
    EXPECT_EQ(m_link.StatusText(), nimbrel::cloud::kStatusConnecting);
    EXPECT_EQ(m_link.LastFailure(),
              "the server 127.0.0.1 took the connection but did not answer the TLS handshake within 10 s");
    EXPECT_EQ(m_link.Counters().connects, 1u);
    const std::vector<std::u16string> untilTheRetry = {nimbrel::cloud::kStatusConnecting};
    EXPECT_EQ(shown, untilTheRetry);
    // The retry rule's wait, then a connection that the server answers.
    m_clock.Advance(nimbrel::cloud::kRetryDelayMs);
    m_pump.OnSyncTick();
    EXPECT_EQ(m_link.Counters().connects, 1u);
    m_clock.Advance(1);
    ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] { return CopyEqual(); })) << Report();
    EXPECT_EQ(m_link.Counters().connects, 2u);
    EXPECT_EQ(m_link.StatusText(), nimbrel::cloud::kStatusConnected);
    EXPECT_EQ(m_link.LastFailure(), "");
    const std::vector<std::u16string> untilTheLogin = {nimbrel::cloud::kStatusConnecting,
                                                       nimbrel::cloud::kStatusConnected};
    EXPECT_EQ(shown, untilTheLogin);
    for (int i = 0; i < 8; ++i) {
        m_clock.Advance(nimbrel::cloud::kLoginLimitMs / 2);
        m_pump.OnSyncTick();
    }
    EXPECT_TRUE(m_link.IsLoggedIn());
    EXPECT_EQ(m_link.Counters().connects, 2u);
    m_link.SetStatusListener(nullptr);
}

// A Disconnect ends with "No Connection." only once the server has read everything. Its
// connection can go wrong after the login in each of the ways below: the delivery after a
// drop, or the goodbye of a running link. Once ("1"), the next connection, under the retry
// rule, delivers the copy whole: the server's copy is the transcript and its final CRC check
// passes. Always ("all"), the bound ends the Disconnect with the report, whose text holds the
// words the server may lack; never a bare "No Connection.".
//
// A server that stops reading and then ends its side cleanly (a FIN, a close_notify, an
// alert) with the gateway's bytes unread, and closes a moment later, resets the connection at
// that close: the goodbye is not read, and the copy goes again. On a small receive buffer the
// goodbye is not even acknowledged, and the server holds its end for longer than the wait
// before it closes: only the acknowledgement check can tell.
struct SEndCase {
    const char* name;
    bool linkUp;  // the goodbye of a running link; else the delivery after a drop
    std::vector<std::string> commands;  // told to the server before the Disconnect
    bool resetAtEof;  // the server answers the gateway's end of stream with a reset
    const char16_t* report;  // null: delivered
    // The server's own end of the goodbye ("<how> <hold>" of the test server's END), told
    // once the goodbye is in the server's kernel; empty: none.
    std::string end = {};
    // The server ends its side before the gateway's end of stream leaves; else after the
    // server's kernel acknowledged it.
    bool endBeforeOurs = false;
    // The server's receive buffer is small: the goodbye, larger than it, stays unacknowledged.
    bool smallWindow = false;
    // The server reads the goodbye before it ends its side (before the gateway's end of
    // stream, which it would answer by closing), and holds its close past the goodbye's wait:
    // no reset comes within it, so the end counts as read when the wait ends, and a close
    // after it changes nothing.
    bool readFirst = false;
    // With readFirst: one tick stands at the last millisecond of the goodbye's wait on a clock
    // that moves on by 1 ms at every reading, so that a second reading within the tick would
    // find the wait over while the first did not (the end is then judged later, as read).
    bool atTheWaitsEnd = false;
};

// About `bytes` of words that do not pack well (a fixed pseudo-random sequence of letters).
std::string UnpackableWords(size_t bytes) {
    std::string out;
    uint32_t x = 12345;
    while (out.size() < bytes) {
        for (int k = 0; k < 7; ++k) {
            x = x * 1103515245u + 12345u;
            out.push_back(static_cast<char>('a' + (x >> 16) % 26));
        }
        out.push_back(' ');
    }
    return out;
}

void PrintTo(const SEndCase& c, std::ostream* os) {
    *os << c.name;
}

class DisconnectEndTest : public CloudLinkTest, public ::testing::WithParamInterface<SEndCase> {
protected:
    // The bytes of the active connection that the server's TCP has not acknowledged (-1: none).
    int64_t Unacknowledged() {
        const nimbrel::cloud::COLSocketConnection* k = m_link.Connection(0);
        return k != nullptr && k->fd >= 0 ? m_link.Queue().UnacknowledgedBytes(k->fd) : -1;
    }

    // Whether the server said `line` and then closed the connection (with a reset of its own
    // when it had taken unread bytes into its buffers, see the test server).
    bool ClosedAfter(const std::string& line) const {
        const std::vector<std::string>& lines = m_server.Lines();
        const auto at = std::find(lines.begin(), lines.end(), line);
        return at != lines.end() &&
               std::any_of(at, lines.end(), [](const std::string& l) { return l == "CLOSED" || l == "DROPPED"; });
    }

    // From the Disconnect to the server's own end of the goodbye, with the clock standing
    // still (so the goodbye's wait cannot run out first): the goodbye leaves, and the server
    // ends its side once it is in its kernel, before or after the gateway's end of stream, and
    // closes a moment later while the gateway runs on (or holds, for "long"). On return the
    // server's end, and its reset, have reached the gateway's socket: loopback delivers them
    // within the server's own calls.
    void ServerEndsTheGoodbye(const SEndCase& c) {
        // A running link's goodbye is queued by the Disconnect itself; a delivery's by the tick
        // after its login.
        if (m_pump.State() != CSyncPump::EState::Disconnecting) {
            ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] {
                return m_pump.State() == CSyncPump::EState::Disconnecting;
            })) << Report();
        }
        const nimbrel::cloud::COLSocketConnection* k = m_link.Connection(0);
        ASSERT_TRUE(k != nullptr && k->closing && k->state == nimbrel::cloud::CONN_LOGGED_IN) << Report();
        if (c.endBeforeOurs) {
            // Only the link's completions: the pump's next tick sends the end of stream.
            const int64_t deadline = NowMs() + 20000;
            while (NowMs() < deadline && !(m_link.SendQueueEmpty(0) && Unacknowledged() == 0)) m_link.Poll(5);
            ASSERT_FALSE(k->endSent);
        } else {
            ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] {
                return k->endSent && m_link.SendQueueEmpty(0) &&
                       (c.smallWindow ? Unacknowledged() > 1 : Unacknowledged() == 0);
            })) << Report();
        }
        ASSERT_TRUE(m_link.SendQueueEmpty(0)) << Report();
        if (c.smallWindow) {
            ASSERT_GT(Unacknowledged(), 1) << Report();
        } else {
            ASSERT_EQ(Unacknowledged(), 0) << Report();
        }
        if (c.readFirst) {
            // The clock stands still until the server has read the final message.
            const int64_t until = NowMs() + 20000;
            for (;;) {
                m_server.Drain();
                if (m_server.Count("FINAL ") > 0) break;
                ASSERT_LT(NowMs(), until) << Report();
                m_link.Poll(5);
            }
        }
        const std::string how = c.end.substr(0, c.end.find(' '));
        const bool holds = c.end.find(" long") != std::string::npos;
        m_server.Command("END " + c.end);
        const int64_t deadline = NowMs() + 20000;
        for (;;) {
            m_server.Drain();
            if (m_server.Has("ENDED " + how)) break;
            ASSERT_LT(NowMs(), deadline) << Report();
            pollfd p = {m_server.OutputFd(), POLLIN, 0};
            poll(&p, 1, 5);
        }
        // The gateway runs on while the server holds its end (the clock still stands), and
        // until the server closed: its reset has then reached the gateway's socket.
        if (!holds) {
            ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] { return ClosedAfter("ENDED " + how); })) << Report();
        }
    }
};

TEST_P(DisconnectEndTest, NoConnectionOnlyOnceTheServerReadEverything) {
    const SEndCase& c = GetParam();
    std::vector<std::string> args;
    if (c.resetAtEof) args = {"--on-eof", "reset"};
    if (c.smallWindow) args = {"--rcvbuf", "2048"};
    StartServer(args);
    if (IsSkipped() || HasFatalFailure()) return;
    m_source.Append(kHead + kFoot);
    ConnectAndSync();
    TypeWords(10, 1);
    ASSERT_TRUE(Until([&] { return CopyEqual(); })) << Report();
    if (!c.linkUp) {
        m_server.Command("DROP");
        ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] { return !m_link.IsLoggedIn(); })) << Report();
    }
    for (const std::string& command : c.commands) {
        m_server.Command(command);
        const std::string done = command.rfind("MUTE", 0) == 0 ? "HELD_SILENT" : "DONE " + command.substr(0, 10);
        ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] { return m_server.Has(done); })) << Report();
    }
    // Words the server has not had: written while the link was down, or just before the
    // Disconnect of a running link (they go with its goodbye).
    m_source.Insert(static_cast<uint32_t>(m_source.File().size() - kFoot.size()),
                    "<text:p>words while down &amp; out<text:s/>here</text:p>");
    if (c.smallWindow) {
        m_source.Insert(static_cast<uint32_t>(m_source.File().size() - kFoot.size()),
                        "<text:p>" + UnpackableWords(16000) + "</text:p>");
    }
    const uint32_t start = m_clock.tick;
    const size_t loginsBefore = m_server.Count("LOGIN ");
    m_pump.Disconnect();
    if (!c.end.empty()) {
        ServerEndsTheGoodbye(c);
        if (HasFatalFailure()) return;
    }
    if (c.atTheWaitsEnd) {
        const nimbrel::cloud::COLSocketConnection* k = m_link.Connection(0);
        ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] { return k->endSeen; })) << Report();
        m_clock.tick = k->closingStart + nimbrel::cloud::kDisconnectWaitMs - 1;
        m_clock.stepOnReading = 1;
        m_pump.OnSyncTick();
        m_clock.stepOnReading = 0;
        // Neither given up nor judged: the wait had not ended at the reading that judged the end.
        EXPECT_EQ(m_pump.State(), CSyncPump::EState::Disconnecting);
        EXPECT_TRUE(k->endSeen);
    }
    ASSERT_TRUE(Until([&] { return m_pump.State() == CSyncPump::EState::Stopped; })) << Report();
    const uint32_t took = m_clock.tick - start;
    EXPECT_EQ(m_link.StatusText(), nimbrel::cloud::kStatusNoConnection);
    EXPECT_TRUE(FinalsOk()) << Report();
    if (c.readFirst) {
        // Read when the goodbye's wait ended, on the goodbye's own connection.
        EXPECT_EQ(m_pump.UndeliveredReport(), u"");
        EXPECT_TRUE(CopyEqual()) << Report();
        EXPECT_EQ(m_server.Count("FINAL "), 1u) << Report();
        EXPECT_EQ(m_server.Count("LOGIN "), loginsBefore) << Report();
        EXPECT_GE(took, nimbrel::cloud::kDisconnectWaitMs);
        EXPECT_LE(took, nimbrel::cloud::kDisconnectWaitMs + 250);
        return;
    }
    if (c.report == nullptr) {
        EXPECT_EQ(m_pump.UndeliveredReport(), u"");
        EXPECT_EQ(m_pump.UndeliveredText(), "");
        EXPECT_TRUE(CopyEqual()) << Report();
        // The first connection failed; the retry rule's next one, 4 s on, delivered.
        EXPECT_GT(took, nimbrel::cloud::kRetryDelayMs);
        EXPECT_LT(took, nimbrel::cloud::kDeliverWaitMs);
        return;
    }
    EXPECT_EQ(m_pump.UndeliveredReport(), std::u16string(c.report));
    EXPECT_EQ(m_pump.UndeliveredText(), "words while down & out here\n");
    // The bound counts from the end of the read, or from the server's last acknowledgement of the
    // first goodbye when that came later.
    const uint32_t boundFrom = m_pump.BoundStart();
    EXPECT_GE(static_cast<int32_t>(boundFrom - start), 0);
    EXPECT_GE(took, nimbrel::cloud::kDeliverWaitMs);
    EXPECT_LE(m_clock.tick - boundFrom, nimbrel::cloud::kDeliverWaitMs + 250);
    // Each connection of the Disconnect after the first waited for the retry rule: at most
    // one at its start and one every 4 s of the 10, and one more every 4 s by which a later
    // acknowledgement moved the bound's start.
    const uint32_t moved = boundFrom - start;
    const size_t later = (moved + nimbrel::cloud::kRetryDelayMs - 1) / nimbrel::cloud::kRetryDelayMs;
    const size_t logins = m_server.Count("LOGIN ") - loginsBefore;
    EXPECT_GE(logins, c.linkUp ? 1u : 2u) << Report();
    EXPECT_LE(logins, (c.linkUp ? 2u : 3u) + later) << Report() << "\nthe bound's start moved by " << moved << " ms";
}

INSTANTIATE_TEST_SUITE_P(
    Ends, DisconnectEndTest,
    ::testing::Values(
        SEndCase{"delivery_reset_at_login_once", false, {"AFTERLOGIN reset 1"}, false, nullptr},
        SEndCase{"delivery_reset_at_login_always",
                 false,
                 {"AFTERLOGIN reset all"},
                 false,
                 nimbrel::cloud::kNotDeliveredSinceLoss},
        SEndCase{"delivery_closed_unread_once", false, {"AFTERLOGIN unread 1"}, false, nullptr},
        SEndCase{"delivery_closed_unread_always",
                 false,
                 {"AFTERLOGIN unread all"},
                 false,
                 nimbrel::cloud::kNotDeliveredSinceLoss},
        SEndCase{"delivery_silent_once", false, {"AFTERLOGIN silent 1"}, false, nullptr},
        SEndCase{
            "delivery_silent_always", false, {"AFTERLOGIN silent all"}, false, nimbrel::cloud::kNotDeliveredSinceLoss},
        SEndCase{"goodbye_unread_once", true, {"MUTE"}, false, nullptr},
        SEndCase{"goodbye_unread_always",
                 true,
                 {"MUTE", "AFTERLOGIN silent all"},
                 false,
                 nimbrel::cloud::kNotConfirmedAtEnd},
        SEndCase{"goodbye_answered_by_a_reset", true, {}, true, nimbrel::cloud::kNotConfirmedAtEnd},
        SEndCase{"goodbye_ended_by_fin_then_closed_unread", true, {"MUTE"}, false, nullptr, "shutdown 200", true},
        SEndCase{"goodbye_ended_by_close_notify_then_closed_unread", true, {"MUTE"}, false, nullptr, "notify 200"},
        SEndCase{"goodbye_ended_by_alert_then_closed_unread", true, {"MUTE"}, false, nullptr, "alert 200"},
        SEndCase{
            "goodbye_unacknowledged_ended_by_fin_held", true, {"MUTE"}, false, nullptr, "shutdown long", false, true},
        SEndCase{"goodbye_read_then_close_notify_held_past_the_wait",
                 true,
                 {},
                 false,
                 nullptr,
                 "notify long",
                 true,
                 false,
                 true},
        SEndCase{"goodbye_read_then_close_notify_held_judged_at_the_waits_last_millisecond",
                 true,
                 {},
                 false,
                 nullptr,
                 "notify long",
                 true,
                 false,
                 true,
                 true},
        SEndCase{"delivery_ended_by_fin_then_closed_unread",
                 false,
                 {"AFTERLOGIN silent 1"},
                 false,
                 nullptr,
                 "shutdown 200",
                 true},
        SEndCase{"delivery_ended_by_close_notify_then_closed_unread",
                 false,
                 {"AFTERLOGIN silent 1"},
                 false,
                 nullptr,
                 "notify 200"},
        SEndCase{
            "delivery_ended_by_alert_then_closed_unread", false, {"AFTERLOGIN silent 1"}, false, nullptr, "alert 200"},
        SEndCase{"delivery_unacknowledged_ended_by_close_notify_held",
                 false,
                 {"AFTERLOGIN silent 1"},
                 false,
                 nullptr,
                 "notify long",
                 false,
                 true}),
    [](const ::testing::TestParamInfo<SEndCase>& info) { return std::string(info.param.name); });

// A server that answers the login and then stops reading, on a small receive buffer: its
// window fills and its TCP acknowledges nothing more. More than kStallLimitMs after the last
// acknowledgement the connection is lost ("Lost Connection!", the reason for the log), the
// retry rule connects again 4 s later ("Lost Connection!" still), and the server, reading again,
// gets the text; only then "Connected." again. A line typed while the stalled connection holds
// more than kOnTheirWayMost is not sent into it, and arrives with the next login. The other
// side: a server that reads is never ended by the rule, however long the typing goes on.
TEST_F(CloudLinkTest, AServerThatStopsReadingIsLostAtTheStallLimit) {
    StartServer({"--rcvbuf", "2048"});
    if (IsSkipped() || HasFatalFailure()) return;
    m_source.Append(kHead + kFoot);
    ConnectAndSync();
    const uint32_t typingStart = m_clock.tick;
    int typed = 0;
    // A paragraph every 500 ms of the clock (which waits while bytes wait on the server's TCP).
    uint32_t lastTyped = 0;
    ASSERT_TRUE(Until([&] {
        if (m_clock.tick - lastTyped >= 500) {
            m_source.Insert(static_cast<uint32_t>(m_source.File().size() - kFoot.size()),
                            "<text:p>typed " + std::to_string(typed++) + "</text:p>");
            lastTyped = m_clock.tick;
        }
        return m_clock.tick - typingStart > nimbrel::cloud::kStallLimitMs + 10000;
    })) << Report();
    ASSERT_TRUE(Until([&] { return CopyEqual(); })) << Report();
    EXPECT_EQ(m_link.Counters().connects, 1u);
    EXPECT_TRUE(m_link.IsLoggedIn());

    m_server.Command("MUTE");
    ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] { return m_server.Has("HELD_SILENT"); })) << Report();
    std::vector<std::u16string> shown;
    m_link.SetStatusListener([&] { shown.push_back(m_link.StatusText()); });
    // More than the link may have on its way (kOnTheirWayMost): a line typed 5 s later is not
    // sent into the stalled connection, and reaches the server with the next login.
    m_source.Insert(static_cast<uint32_t>(m_source.File().size() - kFoot.size()),
                    "<text:p>" + UnpackableWords(300000) + "</text:p>");
    const uint32_t muted = m_clock.tick;
    uint32_t lastProgress = 0;
    bool typedWhileMuted = false;
    uint32_t changesThen = 0;
    ASSERT_TRUE(RunUntil(
        m_pump, m_link, m_server, [&] { return !m_link.IsLoggedIn(); }, 30000, &m_clock,
        [&]() -> uint32_t {
            const nimbrel::cloud::COLSocketConnection* k = m_link.Connection(0);
            if (k != nullptr && k->state == nimbrel::cloud::CONN_LOGGED_IN) lastProgress = k->progressTick;
            if (!typedWhileMuted && m_clock.tick - muted >= 5000) {
                m_source.Insert(static_cast<uint32_t>(m_source.File().size() - kFoot.size()),
                                "<text:p>typed while the server does not read</text:p>");
                typedWhileMuted = true;
                changesThen = m_pump.Counters().changes + m_pump.Counters().deltas;
            }
            return 125;
        }))
        << Report();
    ASSERT_TRUE(typedWhileMuted);
    EXPECT_EQ(m_pump.Counters().changes + m_pump.Counters().deltas, changesThen);
    EXPECT_GT(m_clock.tick - muted, nimbrel::cloud::kStallLimitMs);
    EXPECT_GT(m_clock.tick - lastProgress, nimbrel::cloud::kStallLimitMs);
    EXPECT_LE(m_clock.tick - lastProgress, nimbrel::cloud::kStallLimitMs + 125);
    EXPECT_EQ(m_link.StatusText(), nimbrel::cloud::kStatusLost);
    EXPECT_EQ(m_link.LastFailure(), "the server 127.0.0.1 acknowledged nothing for 30 s of data waiting to reach it");
    EXPECT_EQ(m_link.Counters().connects, 1u);
    const uint32_t lost = m_clock.tick;
    ASSERT_TRUE(Until([&] { return m_link.Counters().logins == 2 && CopyEqual(); })) << Report();
    EXPECT_GT(m_clock.tick - lost, nimbrel::cloud::kRetryDelayMs);
    EXPECT_EQ(m_link.Counters().connects, 2u);
    // The new attempt keeps "Lost Connection!" until its login.
    const std::vector<std::u16string> expected = {nimbrel::cloud::kStatusLost, nimbrel::cloud::kStatusConnected};
    EXPECT_EQ(shown, expected);
    m_link.SetStatusListener(nullptr);
}

// After a drop the retry rule starts an attempt every 4 s; here three in a row are taken by a
// listener that never answers, and the fourth logs in. From the drop through every attempt the
// status says "Lost Connection!" with its icon, never "Connecting...", and it changes only at
// the login ("Connected."): every change of it is seen. (Before any login an attempt says
// "Connecting...": AServerThatNeverAnswersIsGivenUpAtTheLoginLimit.)
TEST_F(CloudLinkTest, AfterADropEveryAttemptSaysLostConnectionUntilTheNextLogin) {
    StartServer();
    if (IsSkipped() || HasFatalFailure()) return;
    m_source.Append(kHead + kFoot);
    ConnectAndSync();
    m_server.Command("HOLD 3");
    ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] { return m_server.Has("DONE HOLD"); })) << Report();
    std::vector<std::pair<std::u16string, nimbrel::cloud::EStatusIcon>> shown;
    m_link.SetStatusListener([&] { shown.emplace_back(m_link.StatusText(), m_link.StatusIcon()); });
    m_server.Command("DROP");
    ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] { return !m_link.IsLoggedIn(); })) << Report();
    const uint32_t dropped = m_clock.tick;
    const uint32_t connects = m_link.Counters().connects;
    // The clock moves on while the attempt under way is one the server holds; otherwise it is
    // paced by the server, so that the answering server's handshake never outlasts the 4 s.
    ASSERT_TRUE(RunUntil(
        m_pump, m_link, m_server, [&] { return m_link.IsLoggedIn() && CopyEqual(); }, 30000, &m_clock,
        [&]() -> uint32_t {
            m_server.Drain();
            const bool held = m_server.Count("HELD") >= m_link.Counters().connects - connects;
            return held ? 125 : ServerPacedStep(m_link, m_pump);
        }))
        << Report();
    EXPECT_EQ(m_server.Count("HELD"), 3u) << Report();
    EXPECT_EQ(m_link.Counters().connects, connects + 4);
    EXPECT_GT(m_clock.tick - dropped, 4 * nimbrel::cloud::kRetryDelayMs);
    const std::vector<std::pair<std::u16string, nimbrel::cloud::EStatusIcon>> expected = {
        {nimbrel::cloud::kStatusLost, nimbrel::cloud::EStatusIcon::Lost},
        {nimbrel::cloud::kStatusConnected, nimbrel::cloud::EStatusIcon::Connected}};
    EXPECT_EQ(shown, expected);
    m_link.SetStatusListener(nullptr);
}

// A server that reads, but slowly: on a small receive buffer, and told to read what its kernel
// holds once every 10 s of the link's clock, it keeps bytes of the gateway's unacknowledged all
// the time, yet its TCP acknowledges more within every 30 s. Over three times kStallLimitMs it
// is never taken as lost: the status stays "Connected." (no change of it is seen), no failure
// is said, no new connection is made, and once the server reads as the bytes come again the
// text arrives on the same connection. (The clock stands still after each read until the
// gateway's kernel has seen the acknowledgement grow.)
TEST_F(CloudLinkTest, AServerThatReadsSlowlyIsNeverLost) {
    ASSERT_NO_FATAL_FAILURE(ConnectToAPacedServer());
    if (IsSkipped()) return;
    std::vector<std::u16string> shown;
    m_link.SetStatusListener([&] { shown.push_back(m_link.StatusText()); });
    // About 100 KB on the wire: far more than the server takes in before it reads freely again.
    m_source.Insert(static_cast<uint32_t>(m_source.File().size() - kFoot.size()),
                    "<text:p>" + UnpackableWords(160000) + "</text:p>");
    const nimbrel::cloud::COLSocketConnection* k = m_link.Connection(0);
    const uint32_t start = m_clock.tick;
    uint32_t lastRead = start;
    int reads = 0;
    while (m_clock.tick - start < 3 * nimbrel::cloud::kStallLimitMs) {
        m_clock.Advance(125);
        m_pump.OnSyncTick();
        ASSERT_TRUE(m_link.IsLoggedIn()) << Report();
        ASSERT_TRUE(BytesWaitOnTheServer(m_link)) << Report();
        if (m_clock.tick - lastRead < 10000) continue;
        const int64_t before = m_link.Queue().AcknowledgedBytes(k->fd);
        ASSERT_GE(before, 0);
        m_server.Command("READ");
        const int64_t deadline = NowMs() + 20000;
        while (m_link.Queue().AcknowledgedBytes(k->fd) <= before) {
            ASSERT_LT(NowMs(), deadline) << Report();
            m_link.Poll(5);
        }
        lastRead = m_clock.tick;
        ++reads;
    }
    EXPECT_GE(reads, 8);
    m_server.Command("RESUME");
    ASSERT_TRUE(Until([&] { return CopyEqual(); })) << Report();
    EXPECT_TRUE(m_link.IsLoggedIn());
    EXPECT_EQ(m_link.Counters().connects, 1u);
    EXPECT_EQ(m_server.Count("LOGIN "), 1u) << Report();
    EXPECT_EQ(m_link.LastFailure(), "");
    EXPECT_TRUE(shown.empty());
    m_link.SetStatusListener(nullptr);
}

// A Disconnect with a large backlog over a slow link: the server reads steadily but slowly (on a
// small receive buffer, once a second of the link's clock), so the backlog and the final message
// take several times the goodbye's wait and the Disconnect's bound to reach it. The goodbye
// waits while the server's TCP acknowledges more; the bound is not cut while it does; the
// Disconnect ends "No Connection." on its one connection with the server's copy whole, and
// nothing is logged. (After each read the clock stands still until the gateway saw the
// acknowledgement grow, or everything was acknowledged; the server then reads the rest of its
// buffer four times a second.)
TEST_F(CloudLinkTest, ADisconnectOverASlowLinkWaitsWhileTheServerAcknowledges) {
    ASSERT_NO_FATAL_FAILURE(ConnectToAPacedServer());
    if (IsSkipped()) return;
    // About 60 KB on the wire, written just before the Disconnect: all of it goes with the goodbye.
    m_source.Insert(static_cast<uint32_t>(m_source.File().size() - kFoot.size()),
                    "<text:p>" + UnpackableWords(100000) + "</text:p>");
    std::vector<std::u16string> shown;
    m_link.SetStatusListener([&] { shown.push_back(m_link.StatusText()); });
    const uint32_t start = m_clock.tick;
    m_pump.Disconnect();
    ASSERT_EQ(m_pump.State(), CSyncPump::EState::Disconnecting);
    const nimbrel::cloud::COLSocketConnection* k = m_link.Connection(0);
    // What the server said to its latest READ ("" before it said it).
    size_t reads = 0;
    auto lastRead = [&]() -> std::string {
        size_t seen = 0;
        for (const std::string& l : m_server.Lines()) {
            if (l.rfind("READ ", 0) == 0 && ++seen == reads) return l;
        }
        return {};
    };
    // Runs the link's completions with the clock standing still until `done` holds.
    auto settle = [&](const std::function<bool()>& done) {
        const int64_t deadline = NowMs() + 20000;
        for (;;) {
            m_server.Drain();
            if (done()) return;
            ASSERT_LT(NowMs(), deadline) << Report();
            m_link.Poll(5);
        }
    };
    auto unacknowledged = [&] { return k->fd >= 0 ? m_link.Queue().UnacknowledgedBytes(k->fd) : int64_t{0}; };
    // Everything sent is in the server's kernel: its acknowledgement cannot grow any more.
    auto allAcknowledged = [&] { return k->fd < 0 || (m_link.SendQueueEmpty(0) && unacknowledged() == 0); };
    while (m_pump.State() != CSyncPump::EState::Stopped) {
        // A read a second while bytes wait on the server's TCP; the last of its buffer is read
        // within the goodbye's wait.
        m_clock.Advance(allAcknowledged() ? 250 : 1000);
        m_pump.OnSyncTick();
        if (m_pump.State() == CSyncPump::EState::Stopped) break;
        ASSERT_EQ(m_pump.State(), CSyncPump::EState::Disconnecting) << Report();
        // The gateway fills what the server's window takes, or has nothing more to send.
        settle([&] { return k->fd < 0 || unacknowledged() > 0 || m_link.SendQueueEmpty(0); });
        if (HasFatalFailure()) return;
        const int64_t before = k->acknowledged;
        m_server.Command("READ");
        ++reads;
        // The link saw the server's TCP acknowledge more, or the server had nothing left to read.
        settle([&] {
            const std::string said = lastRead();
            return !said.empty() && (k->acknowledged > before || said == "READ 0" || allAcknowledged());
        });
        if (HasFatalFailure()) return;
        ASSERT_LT(m_clock.tick - start, 600000u) << Report();
    }
    // Far longer than the goodbye's wait and the bound, on the link's clock.
    EXPECT_GT(m_clock.tick - start, 2 * nimbrel::cloud::kDeliverWaitMs) << Report();
    EXPECT_EQ(m_link.StatusText(), nimbrel::cloud::kStatusNoConnection);
    EXPECT_EQ(m_pump.UndeliveredReport(), u"");
    EXPECT_TRUE(CopyEqual()) << Report();
    EXPECT_EQ(m_server.Count("FINAL "), 1u) << Report();
    EXPECT_TRUE(FinalsOk()) << Report();
    EXPECT_EQ(m_link.Counters().connects, 1u);
    EXPECT_EQ(m_link.LastFailure(), "");
    const std::vector<std::u16string> expected = {nimbrel::cloud::kStatusNoConnection};
    EXPECT_EQ(shown, expected);
    m_link.SetStatusListener(nullptr);
}

// The same on the real clock, as a user meets it: a server that reads steadily at about 40 KB a
// second (on a small receive buffer, so its TCP acknowledges at that pace) and a backlog of about
// 450 KB on the wire, written just before the Disconnect, that takes it more than the goodbye's
// wait and the Disconnect's bound to read. The Disconnect ends "No Connection." on its one
// connection, with the server's copy whole and nothing logged.
TEST_F(CloudLinkTest, ADisconnectToAServerReadingSteadilySlowlyEndsWithTheCopyWhole) {
    StartServer({"--rcvbuf", "8192"});
    if (IsSkipped() || HasFatalFailure()) return;
    CCloudLink link;
    CSyncPump pump(&link);
    m_source.Append(kHead + kFoot);
    ASSERT_EQ(pump.Connect(&m_source, Settings()), ELinkStart::Started);
    ASSERT_TRUE(RunUntil(pump, link, m_server, [&] { return m_server.Count("DELTA ") >= 1 && CopyEqual(); }))
        << Report();
    m_server.Command("RATE 40000");
    ASSERT_TRUE(RunUntil(pump, link, m_server, [&] { return m_server.Has("DONE RATE"); })) << Report();
    m_source.Insert(static_cast<uint32_t>(m_source.File().size() - kFoot.size()),
                    "<text:p>" + UnpackableWords(750000) + "</text:p>");
    const int64_t start = NowMs();
    pump.Disconnect();
    ASSERT_TRUE(RunUntil(
        pump, link, m_server, [&] { return pump.State() == CSyncPump::EState::Stopped; }, 120000))
        << Report();
    // It took the server longer than the bound to read it all.
    EXPECT_GT(NowMs() - start, int64_t{nimbrel::cloud::kDeliverWaitMs}) << Report();
    EXPECT_EQ(link.StatusText(), nimbrel::cloud::kStatusNoConnection);
    EXPECT_EQ(pump.UndeliveredReport(), u"");
    EXPECT_TRUE(CopyEqual()) << Report();
    EXPECT_EQ(m_server.Count("FINAL "), 1u) << Report();
    EXPECT_TRUE(FinalsOk()) << Report();
    EXPECT_EQ(link.Counters().connects, 1u);
    EXPECT_EQ(link.LastFailure(), "");
}

// A final read that brings 1.5 MB in passes of 100 KB, one a tick (125 ms), to a server that
// reads about 150 KB a second, as a mobile uplink carries. Each pass is a large change, which
// goes as a whole-file delta; built for every pass, they would make the link carry about 12 MB
// (8 times the transcript; 15 times for 3 MB) and the Disconnect last minutes. A message is
// built only once the link has carried most of the one before it, so the link carries a few
// copies at most, and the Disconnect ends "No Connection." with the copy whole.
TEST_F(CloudLinkTest, AFinalReadThatOutrunsASlowLinkSendsTheTranscriptAFewTimesNotOncePerPass) {
    // The transcript's growth during the final read, one pass a tick.
    class CGrowingSource : public CMemorySource {
    public:
        explicit CGrowingSource(size_t footLength) : m_foot(footLength) {}
        void ParsePass() override {
            if (!m_began || m_passes >= kPasses || NowMs() - m_lastPass < 125) return;
            m_lastPass = NowMs();
            ++m_passes;
            Insert(static_cast<uint32_t>(File().size() - m_foot), "<text:p>" + UnpackableWords(100000) + "</text:p>");
        }
        void BeginFinalRead() override { m_began = true; }
        bool FinalReadDone() override { return m_began && m_passes >= kPasses; }

    private:
        const int kPasses = 15;
        size_t m_foot;
        bool m_began = false;
        int m_passes = 0;
        int64_t m_lastPass = 0;
    };
    StartServer({"--rcvbuf", "8192"});
    if (IsSkipped() || HasFatalFailure()) return;
    CCloudLink link;
    CSyncPump pump(&link);
    CGrowingSource source(kFoot.size());
    source.Append(kHead + kFoot);
    ASSERT_EQ(pump.Connect(&source, Settings()), ELinkStart::Started);
    ASSERT_TRUE(RunUntil(pump, link, m_server, [&] { return m_server.Count("DELTA ") >= 1; })) << Report();
    m_server.Command("RATE 150000");
    ASSERT_TRUE(RunUntil(pump, link, m_server, [&] { return m_server.Has("DONE RATE"); })) << Report();
    const uint64_t before = pump.Counters().messageBytes;
    pump.Disconnect();
    ASSERT_TRUE(RunUntil(
        pump, link, m_server, [&] { return pump.State() == CSyncPump::EState::Stopped; }, 300000))
        << Report();
    EXPECT_EQ(source.File().size(), 1500385u);
    EXPECT_TRUE(ReadText(CopyPath()) == source.File()) << Report();
    EXPECT_EQ(link.StatusText(), nimbrel::cloud::kStatusNoConnection);
    EXPECT_EQ(pump.UndeliveredReport(), u"");
    EXPECT_EQ(m_server.Count("FINAL "), 1u) << Report();
    EXPECT_EQ(link.Counters().connects, 1u);
    const uint64_t built = pump.Counters().messageBytes - before;
    EXPECT_LT(built, 3 * source.File().size()) << "built " << built << " bytes of messages" << Report();
}

// After a drop, the retry rule starts an attempt every 4 s; here the server's listener takes
// some and never answers, and refuses others. Every attempt says "Lost Connection!", none
// "Connecting..." nor "Connected." (every change of the status is seen), until a server answers
// the login. An attempt started over has failed
// and says why, and LastFailure changes once per kind of failure until the next login:
// not answered, refused, not answered again, refused again make two changes, not four.
TEST_F(CloudLinkTest, AttemptsAfterADropShowConnectedOnlyAtTheLoginAndSayEachFailureOnce) {
    StartServer();
    if (IsSkipped() || HasFatalFailure()) return;
    m_source.Append(kHead + kFoot);
    ConnectAndSync();
    std::vector<std::u16string> shown;
    m_link.SetStatusListener([&] { shown.push_back(m_link.StatusText()); });
    std::vector<std::string> failures = {m_link.LastFailure()};
    auto note = [&] {
        if (failures.back() != m_link.LastFailure()) failures.push_back(m_link.LastFailure());
    };
    // The server's command, with the clock standing still until it is done.
    auto tell = [&](const std::string& command, const std::string& done) {
        m_server.Command(command);
        ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] {
            note();
            return m_server.Count(done) > 0;
        })) << Report();
    };
    // Ticks of 125 ms until done() holds.
    auto until = [&](const std::function<bool()>& done) {
        ASSERT_TRUE(RunUntil(
            m_pump, m_link, m_server,
            [&] {
                note();
                return done();
            },
            30000, &m_clock, 125))
            << Report();
    };
    auto refused = [&] {
        const nimbrel::cloud::COLSocketConnection* k = m_link.Connection(0);
        return k != nullptr && k->state == nimbrel::cloud::CONN_CONNECTING &&
               k->connectContext.op == nimbrel::cloud::IO_IDLE;
    };
    tell("HOLD 2", "DONE HOLD");
    tell("DROP", "DROPPED");
    ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] { return !m_link.IsLoggedIn(); })) << Report();
    note();
    const uint32_t connects = m_link.Counters().connects;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // Taken and never answered.
        until([&] { return m_server.Count("HELD") == static_cast<size_t>(round); });
        // Refused: the retry rule starts over the attempt still under way.
        tell("REFUSE", "REFUSING");
        until([&] { return m_link.Counters().connects == connects + 2 * round && refused(); });
        tell("LISTEN", "LISTENING");
    }
    until([&] { return m_link.IsLoggedIn() && CopyEqual(); });
    EXPECT_EQ(m_link.Counters().connects, connects + 5);
    const std::vector<std::string> expected = {
        "",
        "the connection with 127.0.0.1 broke: Connection reset by peer",
        "the server 127.0.0.1 took the connection but did not answer the TLS handshake within 4 s",
        "cannot connect to 127.0.0.1 port " + std::to_string(m_server.Port()) + ": Connection refused",
        "",
    };
    EXPECT_EQ(failures, expected);
    // Taken, refused or not, every attempt keeps "Lost Connection!" until the login.
    const std::vector<std::u16string> statuses = {nimbrel::cloud::kStatusLost, nimbrel::cloud::kStatusConnected};
    EXPECT_EQ(shown, statuses);
    m_link.SetStatusListener(nullptr);
}

// A goodbye whose end stays unknown, on a connection whose server described its copy after the
// login (its block checksums) and then took the words and never read them: the report's text
// holds the paragraph of the first message sent since, whole (the words sent since that
// description are all in it), not the words the server had described. (The server's TCP
// acknowledged every message: nothing but its program's description of its copy says what it
// read.)
TEST_F(CloudLinkTest, AReportAfterAnUnknownEndNamesTheWordsSentSinceTheServerDescribedItsCopy) {
    StartServer();
    if (IsSkipped() || HasFatalFailure()) return;
    m_source.Append(kHead + "<text:p>before the login</text:p>" + kFoot);
    ConnectAndSync();
    // The connection that swallows the words logs in after a drop, with the copy the server holds.
    m_server.Command("DROP");
    ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] { return !m_link.IsLoggedIn(); })) << Report();
    ASSERT_TRUE(Until([&] { return m_link.Counters().logins == 2 && m_server.Count("DELTA ") == 2; })) << Report();
    m_server.Command("CHECKSUMS");
    ASSERT_TRUE(Until([&] { return m_server.Count("DELTA_REPLY ") == 1; })) << Report();
    m_server.Command("MUTE");
    ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] { return m_server.Has("HELD_SILENT"); })) << Report();
    m_server.Command("AFTERLOGIN silent all");
    ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] { return m_server.Has("DONE AFTERLOGIN"); })) << Report();
    // 23 words, one a tick, each sent as it is written.
    m_source.Insert(static_cast<uint32_t>(m_source.File().size() - kFoot.size()), "<text:p>swallowed</text:p>");
    std::string words = "swallowed";
    for (int i = 1; i <= 23; ++i) {
        const std::string word = " w" + std::to_string(i);
        m_source.Insert(static_cast<uint32_t>(m_source.File().size() - kFoot.size() - 9), word);
        words += word;
        m_clock.Advance(125);
        m_pump.OnSyncTick();
    }
    const uint32_t changes = m_pump.Counters().changes;
    EXPECT_GE(changes, 20u);
    ASSERT_TRUE(Until([&] { return m_link.SendQueueEmpty(0); })) << Report();
    m_pump.Disconnect();
    ASSERT_TRUE(Until([&] { return m_pump.State() == CSyncPump::EState::Stopped; })) << Report();
    EXPECT_EQ(m_pump.UndeliveredReport(), nimbrel::cloud::kNotConfirmedAtEnd);
    EXPECT_EQ(m_pump.UndeliveredText(), words + "\n");
    EXPECT_EQ(m_server.Count("FINAL"), 0u) << Report();
}

// Where the server's copy may end, for a run whose server read everything but whose end is not
// known: the report names the word from which it may lack the transcript, never after the first
// it lacks. Its TCP's acknowledgement says nothing of what its program read; its description of
// its copy (block checksums) does. Described after the first three paragraphs: a server that
// resets the connection at the goodbye's end of stream (the end not known to be read, every
// delivery after it likewise) is named from the last message's words (sent with the goodbye);
// a connection lost with two messages the server's TCP never took (its sending held up by the
// kernel, then the server resets it) from the first word of the first of them, which the server's
// copy lacks. Never described: from the first word written, whatever its TCP acknowledged.
struct SCopyEndCase {
    const char* name;
    bool lost;  // the two messages are never taken, and the connection lost; else the goodbye
    bool described;  // the server describes its copy once it holds the first three paragraphs
    uint64_t word;  // the word named
    const char* before;
    const char* from;
    const char* text;  // the report's text
};

void PrintTo(const SCopyEndCase& c, std::ostream* os) {
    *os << c.name;
}

class CopyEndTest : public CloudLinkTest, public ::testing::WithParamInterface<SCopyEndCase> {};

std::atomic<bool> g_sendHeld{false};

ssize_t HeldSend(int fd, const void* buf, size_t n, int flags) {
    if (g_sendHeld.load()) {
        errno = EAGAIN;
        return -1;
    }
    return nimbrel::platform::RealSocketCalls().send(fd, buf, n, flags);
}

TEST_P(CopyEndTest, TheWordNamedIsTheFirstTheServerMayLack) {
    const SCopyEndCase& c = GetParam();
    StartServer(c.lost ? std::vector<std::string>{} : std::vector<std::string>{"--on-eof", "reset"});
    if (IsSkipped() || HasFatalFailure()) return;
    m_source.Append(kHead + kFoot);
    ConnectAndSync();
    // Paragraphs of words the server reads, one message each.
    for (const char* p : {"one two three", "four five six", "seven eight nine"}) {
        m_source.Insert(static_cast<uint32_t>(m_source.File().size() - kFoot.size()),
                        std::string("<text:p>") + p + "</text:p>");
        ASSERT_TRUE(Until([&] { return CopyEqual(); })) << Report();
    }
    if (c.described) {
        m_server.Command("CHECKSUMS");
        ASSERT_TRUE(Until([&] { return m_server.Count("DELTA_REPLY ") == 1; })) << Report();
    }
    const size_t messages = m_pump.Counters().changes + m_pump.Counters().deltas;
    struct SRealSend {
        ~SRealSend() {
            g_sendHeld = false;
            nimbrel::platform::SetSocketCalls(nullptr);
        }
    } realSend;
    static nimbrel::platform::SocketCalls table = nimbrel::platform::RealSocketCalls();
    table.send = HeldSend;
    if (c.lost) {
        nimbrel::platform::SetSocketCalls(&table);
        g_sendHeld = true;
        for (const char* p : {"ten eleven", "twelve"}) {
            m_source.Insert(static_cast<uint32_t>(m_source.File().size() - kFoot.size()),
                            std::string("<text:p>") + p + "</text:p>");
            m_clock.Advance(125);
            m_pump.OnSyncTick();
        }
        ASSERT_EQ(m_pump.Counters().changes + m_pump.Counters().deltas, messages + 2);
        m_server.Command("REFUSE");
        ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] { return m_server.Has("REFUSING"); })) << Report();
        m_server.Command("DROP");
        ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] { return !m_link.IsLoggedIn(); })) << Report();
        g_sendHeld = false;
    }
    // Written just before the Disconnect: with the goodbye, or never sent.
    m_source.Insert(static_cast<uint32_t>(m_source.File().size() - kFoot.size()), "<text:p>last words here</text:p>");
    m_pump.Disconnect();
    ASSERT_TRUE(Until([&] { return m_pump.State() == CSyncPump::EState::Stopped; })) << Report();
    EXPECT_EQ(m_pump.UndeliveredReport(),
              c.lost ? nimbrel::cloud::kNotDeliveredSinceLoss : nimbrel::cloud::kNotConfirmedAtEnd);
    const nimbrel::cloud::SCopyEnd& end = m_pump.UndeliveredFrom();
    EXPECT_EQ(end.word, c.word);
    EXPECT_EQ(end.before, c.before);
    EXPECT_EQ(end.from, c.from);
    EXPECT_EQ(m_pump.UndeliveredText(), c.text);
    // The server's own copy: the words before the one named are all in it, and in the lost
    // case the one named is the first it lacks.
    const std::string copy = ReadText(CopyPath());
    EXPECT_NE(copy.find("seven eight nine"), std::string::npos) << copy;
    EXPECT_EQ(copy.find("ten"), std::string::npos) << copy;
    EXPECT_EQ(copy.find("last words here") != std::string::npos, !c.lost) << copy;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, CopyEndTest,
    ::testing::Values(SCopyEndCase{"goodbye_reset_by_a_server_that_described_its_copy", false, true, 10,
                                   "four five six seven eight nine", "last words here", "last words here\n"},
                      SCopyEndCase{"lost_with_two_messages_never_taken_after_a_description", true, true, 10,
                                   "four five six seven eight nine", "ten eleven twelve last words here",
                                   "ten eleven\ntwelve\nlast words here\n"},
                      SCopyEndCase{"goodbye_reset_by_a_server_that_never_described_its_copy", false, false, 1, "",
                                   "one two three four five six",
                                   "one two three\nfour five six\nseven eight nine\nlast words here\n"},
                      SCopyEndCase{
                          "lost_with_two_messages_never_taken_never_described", true, false, 1, "",
                          "one two three four five six",
                          "one two three\nfour five six\nseven eight nine\nten eleven\ntwelve\nlast words here\n"}),
    [](const ::testing::TestParamInfo<SCopyEndCase>& info) { return std::string(info.param.name); });

// A server that reads the whole transcript and the final message and then answers the
// gateway's end with a fatal TLS alert (it failed) and closes, at every delivery: however much
// its TCP acknowledged, and although the alert comes after the gateway's end, the end is never
// taken as read. Each delivery gets the alert; at the bound the report says the server did not
// confirm the end, and the log names the alert.
TEST_F(CloudLinkTest, AFatalAlertAnsweringTheEndIsNeverTheServersCleanEnd) {
    StartServer({"--on-final", "alert"});
    if (IsSkipped() || HasFatalFailure()) return;
    m_source.Append(kHead + "<text:p>first words</text:p>" + kFoot);
    ConnectAndSync();
    m_source.Insert(static_cast<uint32_t>(m_source.File().size() - kFoot.size()), "<text:p>last words</text:p>");
    m_pump.Disconnect();
    ASSERT_TRUE(Until([&] { return m_pump.State() == CSyncPump::EState::Stopped; }, 60000)) << Report();
    EXPECT_EQ(m_pump.UndeliveredReport(), nimbrel::cloud::kNotConfirmedAtEnd);
    EXPECT_EQ(m_link.StatusText(), nimbrel::cloud::kStatusNoConnection);
    // The server had every word, and said it failed at each end.
    EXPECT_TRUE(CopyEqual()) << Report();
    EXPECT_TRUE(FinalsOk()) << Report();
    const size_t finals = m_server.Count("FINAL ");
    EXPECT_GE(finals, 2u) << Report();
    EXPECT_EQ(m_server.Count("ALERTED "), finals) << Report();
    EXPECT_EQ(m_server.Count("DROPPED"), 0u) << Report();
    EXPECT_NE(m_link.LastFailure().find("the server's alert"), std::string::npos) << m_link.LastFailure();
}

// A server that stops reading: its TCP acknowledges what comes after, its program never reads
// it (and every later connection logs in and goes silent), so the Disconnect ends "Not
// delivered". The word the report names is never after the first word the server's copy lacks,
// at every cut: it is the first word after the copy the server last described (its block
// checksums), or the first word written when it never did. Each paragraph after the cut is a
// message of its own; taking the acknowledged ones as read names a later word.
struct SDeafCase {
    const char* name;
    int described;  // the paragraphs the server holds when it describes its copy (0: never)
    int deafAfter;  // the paragraphs it reads before it stops reading
};

void PrintTo(const SDeafCase& c, std::ostream* os) {
    *os << c.name;
}

class DeafServerTest : public CloudLinkTest, public ::testing::WithParamInterface<SDeafCase> {};

constexpr int kDeafParagraphs = 7;
constexpr int kDeafWords = 12;

// The words of a transcript's text, the markup left out, in order.
std::vector<std::string> WordsOf(const std::string& xml) {
    std::vector<std::string> words;
    std::string word;
    bool markup = false;
    for (const char ch : xml) {
        const bool apart = ch == '<' || ch == '>' || ch == ' ' || ch == '\n' || ch == '\t';
        if (apart && !word.empty() && !markup) words.push_back(word);
        if (apart) word.clear();
        if (ch == '<') markup = true;
        if (ch == '>') markup = false;
        if (!apart && !markup) word.push_back(ch);
    }
    return words;
}

TEST_P(DeafServerTest, TheWordNamedIsNeverAfterTheFirstTheServerLacks) {
    const SDeafCase& c = GetParam();
    StartServer();
    if (IsSkipped() || HasFatalFailure()) return;
    m_source.Append(kHead + kFoot);
    ConnectAndSync();
    for (int p = 1; p <= kDeafParagraphs; ++p) {
        std::string paragraph = "<text:p>";
        for (int w = 1; w <= kDeafWords; ++w)
            paragraph += (w > 1 ? " p" : "p") + std::to_string(p) + "w" + std::to_string(w);
        m_source.Insert(static_cast<uint32_t>(m_source.File().size() - kFoot.size()), paragraph + "</text:p>");
        if (p > c.deafAfter) {
            // A message of its own, which the server's TCP takes and its program never reads.
            m_clock.Advance(125);
            m_pump.OnSyncTick();
            continue;
        }
        ASSERT_TRUE(Until([&] { return CopyEqual(); })) << Report();
        if (p == c.described) {
            m_server.Command("CHECKSUMS");
            ASSERT_TRUE(Until([&] { return m_server.Count("DELTA_REPLY ") == 1; })) << Report();
        }
        if (p == c.deafAfter) {
            m_server.Command("AFTERLOGIN silent all");
            ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] { return m_server.Has("DONE AFTERLOGIN"); }))
                << Report();
            m_server.Command("MUTE");
            ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] { return m_server.Has("HELD_SILENT"); })) << Report();
        }
    }
    ASSERT_EQ(m_pump.Counters().changes + m_pump.Counters().deltas, static_cast<uint32_t>(1 + kDeafParagraphs))
        << Report();
    ASSERT_TRUE(Until([&] { return m_link.SendQueueEmpty(0); })) << Report();
    m_pump.Disconnect();
    ASSERT_TRUE(Until([&] { return m_pump.State() == CSyncPump::EState::Stopped; }, 60000)) << Report();
    EXPECT_EQ(m_pump.UndeliveredReport(), nimbrel::cloud::kNotConfirmedAtEnd);
    // The first word of the transcript that the server's own copy lacks.
    const std::vector<std::string> transcript = WordsOf(m_source.File());
    const std::vector<std::string> server = WordsOf(ReadText(CopyPath()));
    ASSERT_EQ(transcript.size(), static_cast<size_t>(kDeafParagraphs * kDeafWords));
    size_t lacks = 0;
    while (lacks < server.size() && server[lacks] == transcript[lacks]) ++lacks;
    ++lacks;
    ASSERT_EQ(lacks, static_cast<size_t>(c.deafAfter * kDeafWords + 1)) << Report();
    const uint64_t named = m_pump.UndeliveredFrom().word;
    EXPECT_GE(named, 1u);
    EXPECT_LE(named, lacks);
    EXPECT_EQ(named, static_cast<uint64_t>(c.described * kDeafWords + 1));
}

INSTANTIATE_TEST_SUITE_P(Cuts, DeafServerTest,
                         ::testing::Values(SDeafCase{"deaf_after_one_paragraph_described_there", 1, 1},
                                           SDeafCase{"deaf_after_three_paragraphs_described_there", 3, 3},
                                           SDeafCase{"deaf_after_five_paragraphs_described_there", 5, 5},
                                           SDeafCase{"deaf_after_four_paragraphs_described_after_two", 2, 4},
                                           SDeafCase{"deaf_after_three_paragraphs_never_described", 0, 3}),
                         [](const ::testing::TestParamInfo<SDeafCase>& info) { return std::string(info.param.name); });

// The server reads the goodbye and ends the connection cleanly, but the socket's state cannot
// be read (the query fails): the end is not known to be read, so the copy goes again on new
// connections, and at the bound the report says what may not have arrived; never a bare
// "No Connection." on a guess.
TEST_F(CloudLinkTest, AnEndThatCannotBeJudgedIsNotTakenAsRead) {
    StartServer();
    if (IsSkipped() || HasFatalFailure()) return;
    m_source.Append(kHead + kFoot);
    ConnectAndSync();
    struct SFailingQueries {
        SFailingQueries() {
            static nimbrel::platform::SocketCalls table = nimbrel::platform::RealSocketCalls();
            table.getsockopt = [](int, int, int, void*, socklen_t*) {
                errno = EIO;
                return -1;
            };
            nimbrel::platform::SetSocketCalls(&table);
        }
        ~SFailingQueries() { nimbrel::platform::SetSocketCalls(nullptr); }
    } failing;
    m_source.Insert(static_cast<uint32_t>(m_source.File().size() - kFoot.size()), "<text:p>last words</text:p>");
    m_pump.Disconnect();
    ASSERT_TRUE(Until([&] { return m_pump.State() == CSyncPump::EState::Stopped; })) << Report();
    EXPECT_EQ(m_pump.UndeliveredReport(), nimbrel::cloud::kNotConfirmedAtEnd);
    EXPECT_EQ(m_pump.UndeliveredText(), "last words\n");
    EXPECT_EQ(m_link.StatusText(), nimbrel::cloud::kStatusNoConnection);
    // The server did read every goodbye: only the gateway could not tell.
    EXPECT_GE(m_server.Count("FINAL "), 2u) << Report();
    EXPECT_TRUE(FinalsOk()) << Report();
    EXPECT_TRUE(CopyEqual()) << Report();
}

}  // namespace
}  // namespace cloudtest
