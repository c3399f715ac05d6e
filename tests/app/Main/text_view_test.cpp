// The text view driven through a pipe as a script would drive it: status changes printed
// one a line, connect with the session code and password from the input, the disconnect
// question, the other commands, and the end of input that does not end the gateway.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/Dialogs/CorvaneToCloudDlg.h"
#include "app/Main/CloudSession.h"
#include "app/Main/CorvaneToCloudApp.h"
#include "app/Main/EventLoop.h"
#include "app/Main/TextView.h"
#include "platform/file_io.h"
#include "platform/text_codec.h"
#include "tests/test_run.h"

namespace nimbrel::app {
namespace {

class Session : public IGatewaySession {
public:
    cloud::ELinkStart Connect(const cloud::SCloudSettings& s) override {
        code = s.sessionCode;
        password = s.password;
        ++connects;
        status = cloud::kStatusConnecting;
        return cloud::ELinkStart::Started;
    }
    void OnSyncTick() override {
        ++ticks;
        if (ticks == 2) status = cloud::kStatusConnected;
    }
    void Disconnect() override { ++disconnects; }
    bool IsDisconnecting() const override { return false; }
    void Close() override {}
    std::u16string StatusText() const override { return status; }
    cloud::EStatusIcon StatusIcon() const override {
        return status == cloud::kStatusConnected ? cloud::EStatusIcon::Connected : cloud::EStatusIcon::Connecting;
    }
    bool IsLoggedIn() const override { return status == cloud::kStatusConnected; }
    bool SessionQuestionOpen() const override { return false; }
    void AnswerSessionQuestion(bool) override {}
    std::string_view DisplayTail() const override { return "hello\nworld"; }

    std::u16string code, password, status = cloud::kStatusNoConnection;
    int connects = 0, disconnects = 0, ticks = 0;
};

class TextViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pipe(m_pipe), 0);
        m_out = open_memstream(&m_buffer, &m_size);
        ASSERT_NE(m_out, nullptr);
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/nimbrel-textview-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        SGatewaySetup setup;
        setup.settingsPath = m_dir + "/Nimbrel.ini";
        setup.ring.name =
            std::string("Global\\nimbrel-textview-test-") + NIMBREL_TEST_RUN_TOKEN + "-" + std::to_string(getpid());
        setup.discover = [] {
            SComPortDiscovery d;
            d.virtualFound = true;
            d.virtualPort = {"/tmp/Halvora-port", u"Halvora-port"};
            d.ports = {{"/dev/ttyS7", u"ttyS7"}};
            return d;
        };
        m_ringName = setup.ring.name;
        PrepareSettings(setup);
        m_view = std::make_unique<CTextView>(&m_loop, m_pipe[0], m_out, false);
        m_dlg = std::make_unique<CCorvaneToCloudDlg>(m_view.get(), &m_loop, SessionUnderTest(), setup);
        m_view->Attach(m_dlg.get());
        ASSERT_TRUE(m_dlg->OnInitDialog());
    }
    void TearDown() override {
        m_view->Detach();
        m_dlg.reset();
        m_view.reset();
        std::fclose(m_out);
        std::free(m_buffer);
        if (m_pipe[1] >= 0) close(m_pipe[1]);
        close(m_pipe[0]);
        (void)CSerialRingBuffer::Unlink(m_ringName);
        (void)std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    // What a fixture of another session or settings file changes.
    virtual IGatewaySession* SessionUnderTest() { return &m_session; }
    virtual void PrepareSettings(const SGatewaySetup&) {}
    void Feed(const std::string& text) { ASSERT_EQ(write(m_pipe[1], text.data(), text.size()), (ssize_t)text.size()); }
    // Runs the loop until `done` holds (bounded by steps, not by time).
    bool Until(const std::function<bool()>& done) {
        for (int i = 0; i < 400 && !done() && !m_loop.QuitRequested(); ++i) m_loop.Step(50);
        return done();
    }
    std::string Output() {
        std::fflush(m_out);
        return std::string(m_buffer, m_size);
    }
    bool Printed(const std::string& line) { return Output().find(line + "\n") != std::string::npos; }

    int m_pipe[2] = {-1, -1};
    char* m_buffer = nullptr;
    size_t m_size = 0;
    std::FILE* m_out = nullptr;
    std::string m_dir, m_ringName;
    CEventLoop m_loop;
    Session m_session;
    std::unique_ptr<CTextView> m_view;
    std::unique_ptr<CCorvaneToCloudDlg> m_dlg;
};

TEST_F(TextViewTest, ScriptConnectsAndDisconnects) {
    EXPECT_TRUE(Printed("port: Connect your CAT software to serial port: /tmp/Halvora-port"));
    EXPECT_TRUE(Printed("status: No Connection."));
    EXPECT_TRUE(Printed("data: No Data Received..."));
    Feed("connect\nab12\nsecret pw\n");
    ASSERT_TRUE(Until([&] { return m_session.ticks >= 3; }));
    EXPECT_EQ(m_session.code, u"AB12");
    EXPECT_EQ(m_session.password, u"secret pw");
    EXPECT_TRUE(Printed("button: Disconnect"));
    EXPECT_TRUE(Printed("status: Connecting..."));
    EXPECT_TRUE(Printed("status: Connected."));
    EXPECT_TRUE(Printed("data: hello world"));
    EXPECT_EQ(Output().find("secret pw"), std::string::npos);  // never echoed

    Feed("disconnect\ncancel\n");
    ASSERT_TRUE(
        Until([&] { return Printed("question: Disconnect from Halvora Cloud Server.  Are you sure? (ok/cancel)"); }));
    const int ticks = m_session.ticks;
    ASSERT_TRUE(Until([&] { return m_session.ticks > ticks + 2; }));
    EXPECT_TRUE(m_dlg->IsConnected());
    Feed("disconnect\nok\n");
    ASSERT_TRUE(Until([&] { return !m_dlg->IsConnected(); }));
    EXPECT_EQ(m_session.disconnects, 1);
    EXPECT_TRUE(Printed("button: Connect"));

    // An empty line keeps the session code, which the pipe sees named.
    Feed("connect\n\nother\n");
    ASSERT_TRUE(Until(
        [&] { return Printed("session: enter the session code (an empty line keeps AB12), then the password"); }));
    ASSERT_TRUE(Until([&] { return m_session.connects == 2; }));
    EXPECT_EQ(m_session.code, u"AB12");
    EXPECT_EQ(m_session.password, u"other");
}

TEST_F(TextViewTest, OtherCommandsAndTheEndOfInput) {
    Feed("about\nports\ncom 1\ncom on\ncom 5\nbogus\nDISCONNECT\n");
    ASSERT_TRUE(Until([&] { return Printed("note: not connected"); }));
    EXPECT_TRUE(
        Printed("about: Halvora Nimbrel, Version 1.1 - Realtime transcripts from CAT software to Halvora Cloud"));
    EXPECT_TRUE(Printed("ports: 1 /dev/ttyS7"));
    EXPECT_TRUE(Printed("com: /dev/ttyS7"));
    EXPECT_TRUE(Printed("com: input from COM port on"));
    EXPECT_TRUE(Printed("note: no such port (\"ports\" lists them)"));
    EXPECT_TRUE(Printed("note: unknown command \"bogus\""));
    EXPECT_EQ(m_dlg->ComInput().SelectedPath(), "/dev/ttyS7");
    EXPECT_TRUE(m_dlg->ComInput().IsComInput());

    // Control characters from outside never reach the terminal.
    m_view->SetText(IDC_DATA_TEXT, u"a\x1b[2Jb\tc\u009bd");
    EXPECT_TRUE(
        Printed("data: a\xEF\xBF\xBD[2Jb c\xEF\xBF\xBD"
                "d"));

    // The end of input while the session dialog waits is Cancel; the gateway keeps running.
    Feed("connect\nabc\n");
    close(m_pipe[1]);
    m_pipe[1] = -1;
    ASSERT_TRUE(Until([&] { return Printed("session: enter the session code, then the password"); }));
    for (int i = 0; i < 20; ++i) m_loop.Step(10);
    EXPECT_EQ(m_session.connects, 0);
    EXPECT_FALSE(m_loop.QuitRequested());
    m_view->Command("quit");
    EXPECT_TRUE(m_loop.QuitRequested());
}

// An empty password line with no password kept is refused with a message: nothing is sent,
// the settings keep their old session code, and the next connect asks again.
TEST_F(TextViewTest, EmptyPasswordIsRefused) {
    Feed("connect\nab12\n\n");
    ASSERT_TRUE(Until([&] { return Printed("note: the password is empty; not connected (\"connect\" asks again)"); }));
    for (int i = 0; i < 10; ++i) m_loop.Step(10);
    EXPECT_EQ(m_session.connects, 0);
    EXPECT_FALSE(m_dlg->IsConnected());
    EXPECT_FALSE(platform::PathExists(m_dir + "/Nimbrel.ini"));
    // A line of blanks is a password (spaces are kept as typed).
    Feed("connect\nab12\n \n");
    ASSERT_TRUE(Until([&] { return m_session.connects == 1; }));
    EXPECT_EQ(m_session.password, u" ");
    EXPECT_FALSE(m_loop.QuitRequested());
}

// The gateway's own cloud session with a settings file whose host is set and whose pinned
// key is not hex: the message names the setting and the file, and the connect that follows
// names the missing key instead of saying that no server is set up.
// A session whose Disconnect, with the link down, delivers what the server lacks for a few
// sync ticks first, as the real session does when a connection was lost.
class DeliveringSession : public Session {
public:
    void OnSyncTick() override {
        Session::OnSyncTick();
        if (deliveringTicksLeft > 0) --deliveringTicksLeft;
    }
    void Disconnect() override {
        Session::Disconnect();
        deliveringTicksLeft = 6;
    }
    bool IsDisconnecting() const override { return deliveringTicksLeft > 0; }
    bool IsDelivering() const override { return deliveringTicksLeft > 0; }
    int deliveringTicksLeft = 0;
};

class TextViewDeliveryTest : public TextViewTest {
protected:
    IGatewaySession* SessionUnderTest() override { return &m_delivering; }
    DeliveringSession m_delivering;
};

// A script that disconnects and connects again at once: the connect waits for the delivery,
// and the session code and password that follow it are read as such, never as commands
// (which would print the password in an "unknown command" note).
TEST_F(TextViewDeliveryTest, AConnectDuringADeliveryWaitsForItAndKeepsItsLines) {
    Feed("connect\nab12\nfirst pw\n");
    ASSERT_TRUE(Until([&] { return m_delivering.connects == 1 && m_dlg->IsConnected(); })) << Output();
    Feed("disconnect\nok\nconnect\ncd34\nsecond pw\n");
    ASSERT_TRUE(Until([&] { return m_delivering.connects == 2; })) << Output();
    EXPECT_EQ(m_delivering.disconnects, 1);
    EXPECT_EQ(m_delivering.deliveringTicksLeft, 0);  // not before the delivery ended
    EXPECT_EQ(m_delivering.code, u"CD34");
    EXPECT_EQ(m_delivering.password, u"second pw");
    EXPECT_TRUE(Printed("note: connect waits until the text the server has not received is delivered (at most 10 s)"))
        << Output();
    EXPECT_EQ(Output().find("unknown command"), std::string::npos) << Output();
    EXPECT_EQ(Output().find("second pw"), std::string::npos) << Output();
}

// The other side: with nothing to deliver, a connect after a disconnect goes at once.
TEST_F(TextViewTest, AConnectAfterADisconnectWithNothingToDeliverGoesAtOnce) {
    Feed("connect\nab12\nfirst pw\n");
    ASSERT_TRUE(Until([&] { return m_session.connects == 1 && m_dlg->IsConnected(); })) << Output();
    Feed("disconnect\nok\nconnect\ncd34\nsecond pw\n");
    ASSERT_TRUE(Until([&] { return m_session.connects == 2; })) << Output();
    EXPECT_EQ(m_session.code, u"CD34");
    EXPECT_EQ(Output().find("connect waits"), std::string::npos) << Output();
}

class TextViewBadKeyTest : public TextViewTest {
protected:
    IGatewaySession* SessionUnderTest() override {
        if (!m_real) {
            EXPECT_TRUE(CCorvaneToCloudApp::RegisterClasses());
            SRingSettings ring;
            ring.name = m_ringName;
            m_real = std::make_unique<CCloudSession>(ring);
        }
        return m_real.get();
    }
    void PrepareSettings(const SGatewaySetup& setup) override {
        ASSERT_EQ(platform::WriteFileAtomically(setup.settingsPath,
                                                "[Settings]\nHost=127.0.0.1\nPort=9\nPinnedKeyModulus=0xC0FFEE\n"),
                  0);
    }
    void TearDown() override {
        TextViewTest::TearDown();
        m_real.reset();
        (void)CSerialRingBuffer::Unlink(m_ringName);
    }
    std::unique_ptr<CCloudSession> m_real;
};

TEST_F(TextViewBadKeyTest, NonHexPinnedKeyIsNamedWithItsFile) {
    const std::string note = "note: The setting \"PinnedKeyModulus\" in " + m_dir +
                             "/Nimbrel.ini is not valid hex; no server key is pinned.";
    EXPECT_TRUE(Printed(note)) << Output();
    Feed("connect\nab12\npw\n");
    ASSERT_TRUE(Until([&] { return Printed("status: " + platform::Utf16ToUtf8(cloud::kStatusNoPinnedKey)); }))
        << Output();
    EXPECT_FALSE(m_dlg->IsConnected());
    EXPECT_EQ(Output().find("No cloud server is set up"), std::string::npos) << Output();
}

}  // namespace
}  // namespace nimbrel::app
