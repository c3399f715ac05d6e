// The text view driven through a pipe as a script would drive it: status changes printed
// one a line, connect with the session code and password from the input, the disconnect
// question, the other commands, and the end of input that does not end the gateway. A line
// read is never printed back (it may be a password), a connect that is not taken takes the
// two lines a script sends with it along, a connect during a Disconnect waits for it (and
// one queued behind it keeps its two lines, prompted for on a terminal), and a quit during
// the final read names the text view's way to end at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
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

// A session that logs in at its second tick (its status then becomes statusAfterLogin), and
// whose Disconnect, as the real one's, first delivers what the server lacks for deliverTicks
// sync ticks (the link was down) and then says goodbye for goodbyeTicks more.
class Session : public IGatewaySession {
public:
    cloud::ELinkStart Connect(const cloud::SCloudSettings& s) override {
        code = s.sessionCode;
        password = s.password;
        ++connects;
        connectedDuringADisconnect = connectedDuringADisconnect || IsDisconnecting();
        status = cloud::kStatusConnecting;
        return cloud::ELinkStart::Started;
    }
    void OnSyncTick() override {
        ++ticks;
        if (ticks == 2) status = statusAfterLogin;
        if (deliveringLeft > 0) {
            if (--deliveringLeft == 0) goodbyeLeft = goodbyeTicks;
        } else if (goodbyeLeft > 0) {
            --goodbyeLeft;
        }
    }
    void Disconnect() override {
        ++disconnects;
        deliveringLeft = deliverTicks;
        goodbyeLeft = deliverTicks > 0 ? 0 : goodbyeTicks;
    }
    bool IsDisconnecting() const override { return deliveringLeft > 0 || goodbyeLeft > 0; }
    bool IsDelivering() const override { return deliveringLeft > 0; }
    bool IsReading() const override { return reading && IsDisconnecting(); }
    void Close() override {}
    std::u16string StatusText() const override { return status; }
    cloud::EStatusIcon StatusIcon() const override {
        if (status == cloud::kStatusConnected) return cloud::EStatusIcon::Connected;
        if (status == cloud::kStatusLost) return cloud::EStatusIcon::Lost;
        return cloud::EStatusIcon::Connecting;
    }
    bool IsLoggedIn() const override { return status == cloud::kStatusConnected; }
    bool SessionQuestionOpen() const override { return question; }
    void AnswerSessionQuestion(bool keepTrying) override {
        answers.push_back(keepTrying);
        question = false;
    }
    std::string_view DisplayTail() const override { return "hello\nworld"; }

    std::u16string code, password, status = cloud::kStatusNoConnection;
    std::u16string statusAfterLogin = cloud::kStatusConnected;
    int connects = 0, disconnects = 0, ticks = 0;
    int deliverTicks = 0, goodbyeTicks = 0, deliveringLeft = 0, goodbyeLeft = 0;
    bool connectedDuringADisconnect = false;
    bool question = false;
    bool reading = false;  // a Disconnect is in its final read until it ends
    std::vector<bool> answers;
};

// What the text view says at a first close while a run goes on, on a terminal or not.
std::string CloseNotice(bool terminal) {
    return std::string(
               "note: The program ends once the text written before this close has been read and sent to the "
               "server, or the log says what it may lack. The reading ends at the stream's end, after 5 "
               "seconds without input, or after 60 seconds of reading (time in which the program is stopped does "
               "not count); then the sending is given up after 10 seconds in which none of it reaches the "
               "server. ") +
           (terminal ? "Type quit again or press Ctrl-C" : "Send quit again or a stop signal") +
           " to end it now: the words not read yet are lost, and the log names the file that keeps what the server "
           "may lack.";
}

// Standard error (the gateway's log) goes to a file for as long as this lives.
class CStderrToFile {
public:
    explicit CStderrToFile(const std::string& path) {
        std::fflush(stderr);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return;
        m_saved = ::dup(2);
        if (m_saved >= 0) ::dup2(fd, 2);
        ::close(fd);
    }
    ~CStderrToFile() {
        std::fflush(stderr);
        if (m_saved < 0) return;
        ::dup2(m_saved, 2);
        ::close(m_saved);
    }
    CStderrToFile(const CStderrToFile&) = delete;
    CStderrToFile& operator=(const CStderrToFile&) = delete;

private:
    int m_saved = -1;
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
        // The dialog's closes are timed on a clock the test moves (a loaded machine must not make
        // an immediate second close look late).
        setup.clock = &m_closeClock;
        m_ringName = setup.ring.name;
        PrepareSettings(setup);
        m_feed = m_pipe[1];
        m_view = std::make_unique<CTextView>(&m_loop, InputFd(), m_out, Terminal());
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
    // What a fixture of another session, settings file or input changes.
    virtual IGatewaySession* SessionUnderTest() { return &m_session; }
    virtual void PrepareSettings(const SGatewaySetup&) {}
    virtual bool Terminal() const { return false; }
    // What the view reads (the pipe unless a fixture gives another; m_feed is then its writer).
    virtual int InputFd() { return m_pipe[0]; }
    void Feed(const std::string& text) { ASSERT_EQ(write(m_feed, text.data(), text.size()), (ssize_t)text.size()); }
    // Runs the loop until `done` holds, the loop quits, or 20 s of wall time passed.
    bool Until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && !m_loop.QuitRequested() && std::chrono::steady_clock::now() < deadline) m_loop.Step(50);
        return done();
    }
    std::string Output() {
        std::fflush(m_out);
        return std::string(m_buffer, m_size);
    }
    bool Printed(const std::string& line) { return Output().find(line + "\n") != std::string::npos; }
    // How many times `line` was printed whole.
    size_t Count(const std::string& line) {
        const std::string out = "\n" + Output();
        size_t n = 0;
        for (size_t at = out.find("\n" + line + "\n"); at != std::string::npos;
             at = out.find("\n" + line + "\n", at + 1))
            ++n;
        return n;
    }
    // Connects with the session code AB12 and waits until the status line shows the session's
    // status after its login.
    void ConnectAndAwaitLogin() {
        Feed("connect\nab12\nfirst pw\n");
        ASSERT_TRUE(Until([&] {
            return m_session.connects == 1 && m_session.ticks >= 2 &&
                   Printed("status: " + platform::Utf16ToUtf8(m_session.statusAfterLogin));
        })) << Output();
    }

    int m_pipe[2] = {-1, -1};
    int m_feed = -1;
    char* m_buffer = nullptr;
    size_t m_size = 0;
    std::FILE* m_out = nullptr;
    std::string m_dir, m_ringName;
    CEventLoop m_loop;
    platform::ManualClock m_closeClock;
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

    // ok and cancel answer the question at once: it is asked once each time.
    const std::string question = "question: Disconnect from Halvora Cloud Server.  Are you sure? (ok/cancel)";
    Feed("disconnect\ncancel\n");
    ASSERT_TRUE(Until([&] { return Printed(question); }));
    const int ticks = m_session.ticks;
    ASSERT_TRUE(Until([&] { return m_session.ticks > ticks + 2; }));
    EXPECT_TRUE(m_dlg->IsConnected());
    EXPECT_EQ(Count(question), 1u);
    Feed("disconnect\nok\n");
    ASSERT_TRUE(Until([&] { return !m_dlg->IsConnected(); }));
    EXPECT_EQ(m_session.disconnects, 1);
    EXPECT_TRUE(Printed("button: Connect"));
    EXPECT_EQ(Count(question), 2u);
    EXPECT_EQ(Output().find("not an answer"), std::string::npos) << Output();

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
    // An unknown command is said to be one, without its text, and the help line follows.
    EXPECT_TRUE(
        Printed("note: unknown command (not repeated here)\ncommands: connect | disconnect | com on | com off | "
                "com <n> | ports | about | help | quit"))
        << Output();
    EXPECT_EQ(Output().find("bogus"), std::string::npos) << Output();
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

// A line read is never printed back, on standard output or in the log; a connect that is not
// taken (the dialog is connected: "Connecting...", "Lost Connection!", "Connected."; or the
// disconnect question is open) takes the session code and the password a script sends with
// it along, so that neither is read as a command or an answer; and the question asks again
// until it is answered. The line after them is a command again ("ports").
struct SNotTakenCase {
    const char* name;
    const char16_t* statusAfterLogin;
    const char* input;  // after the first connect's login
    const char* secret;  // the password, never printed or logged ("": a word the view prints anyway)
    int disconnects;
    size_t questions;  // times the disconnect question is asked
};

void PrintTo(const SNotTakenCase& c, std::ostream* os) {
    *os << c.name;
}

class TextViewNotTakenTest : public TextViewTest, public ::testing::WithParamInterface<SNotTakenCase> {};

TEST_P(TextViewNotTakenTest, ALineReadIsNeverPrintedAndAConnectNotTakenTakesItsLinesAlong) {
    const SNotTakenCase& c = GetParam();
    const CStderrToFile log(m_dir + "/stderr");
    m_session.statusAfterLogin = c.statusAfterLogin;
    ASSERT_NO_FATAL_FAILURE(ConnectAndAwaitLogin());
    // The end of input follows, so that a question opened by mistake ends too (it waits in a
    // loop of its own until a line or the end comes).
    Feed(c.input);
    close(m_pipe[1]);
    m_pipe[1] = -1;
    ASSERT_TRUE(Until([&] { return Printed("ports: 1 /dev/ttyS7"); })) << Output();
    EXPECT_FALSE(m_loop.QuitRequested());
    EXPECT_EQ(m_session.connects, 1);
    EXPECT_EQ(m_session.code, u"AB12");
    EXPECT_EQ(m_session.disconnects, c.disconnects);
    EXPECT_EQ(m_dlg->IsConnected(), c.disconnects == 0);
    EXPECT_EQ(Count("question: Disconnect from Halvora Cloud Server.  Are you sure? (ok/cancel)"), c.questions)
        << Output();
    EXPECT_EQ(Count("note: the two lines after this connect (its session code and password) are not read as commands"),
              1u)
        << Output();
    EXPECT_EQ(Output().find("unknown command"), std::string::npos) << Output();
    EXPECT_EQ(Output().find("CD34"), std::string::npos) << Output();
    EXPECT_EQ(Output().find("cd34"), std::string::npos) << Output();
    std::fflush(stderr);
    std::string logged;
    ASSERT_EQ(platform::ReadWholeFile(m_dir + "/stderr", &logged), 0);
    EXPECT_EQ(logged.find("cd34"), std::string::npos) << logged;
    if (c.secret[0] != 0) {
        EXPECT_EQ(Output().find(c.secret), std::string::npos) << Output();
        EXPECT_EQ(logged.find(c.secret), std::string::npos) << logged;
    }
}

INSTANTIATE_TEST_SUITE_P(
    TextView, TextViewNotTakenTest,
    ::testing::Values(SNotTakenCase{"while_connecting", cloud::kStatusConnecting, "connect\ncd34\nS3CRETPW\nports\n",
                                    "S3CRETPW", 0, 0},
                      SNotTakenCase{"while_the_link_is_lost", cloud::kStatusLost, "connect\ncd34\nS3CRETPW\nports\n",
                                    "S3CRETPW", 0, 0},
                      // A password that is a command: it would end the gateway, or ask to disconnect.
                      SNotTakenCase{"password_quit", cloud::kStatusConnected, "connect\ncd34\nquit\nports\n", "", 0, 0},
                      SNotTakenCase{"password_disconnect", cloud::kStatusConnecting,
                                    "connect\ncd34\ndisconnect\nports\n", "", 0, 0},
                      // The question asks again after the connect and its lines; the ok after them answers.
                      SNotTakenCase{"while_the_disconnect_question_is_open", cloud::kStatusConnected,
                                    "disconnect\nconnect\ncd34\nS3CRETPW\nok\nports\n", "S3CRETPW", 1, 2},
                      // A password that is an answer is not taken as one.
                      SNotTakenCase{"question_open_password_cancel", cloud::kStatusLost,
                                    "disconnect\nconnect\ncd34\ncancel\nok\nports\n", "", 1, 2}),
    [](const ::testing::TestParamInfo<SNotTakenCase>& info) { return std::string(info.param.name); });

// Any other line than an answer asks the question again without echoing it; the end of
// input still answers cancel.
TEST_F(TextViewTest, TheDisconnectQuestionAsksAgainUntilAnsweredAndTheEndOfInputCancels) {
    ASSERT_NO_FATAL_FAILURE(ConnectAndAwaitLogin());
    const std::string question = "question: Disconnect from Halvora Cloud Server.  Are you sure? (ok/cancel)";
    // The question waits in a loop of its own until a line or the end comes: all is sent
    // at once.
    Feed("disconnect\nS3CRETPW\n\nyes please\n");
    close(m_pipe[1]);
    m_pipe[1] = -1;
    ASSERT_TRUE(Until([&] { return Count(question) == 4 && m_dlg->SyncTimerRunning(); })) << Output();
    EXPECT_EQ(Count("note: not an answer; answer ok/cancel"), 3u) << Output();
    EXPECT_EQ(Output().find("S3CRETPW"), std::string::npos) << Output();
    EXPECT_EQ(Output().find("please"), std::string::npos) << Output();
    EXPECT_TRUE(m_dlg->IsConnected());
    EXPECT_EQ(m_session.disconnects, 0);
    EXPECT_FALSE(m_loop.QuitRequested());
}

// The session-in-use question follows the same rule: yes or no, else it asks again; a
// connect meanwhile takes its lines along; the end of input is No.
TEST_F(TextViewTest, TheSessionInUseQuestionAsksAgainUntilYesOrNo) {
    ASSERT_NO_FATAL_FAILURE(ConnectAndAwaitLogin());
    const std::string question = "question: " + platform::Utf16ToUtf8(cloud::kSessionInUseQuestion) + " (yes/no)";
    // The question opens inside a sync tick and waits in a loop of its own: the lines are
    // sent from that loop once it has asked.
    bool sent = false;
    m_loop.SetAfterStep([&] {
        if (!sent && Printed(question)) {
            sent = true;
            Feed("connect\ncd34\nS3CRETPW\nmaybe\ny\n");
        }
    });
    m_session.question = true;
    ASSERT_TRUE(Until([&] { return !m_session.answers.empty(); })) << Output();
    m_loop.SetAfterStep(nullptr);
    EXPECT_EQ(m_session.answers, std::vector<bool>{true});
    EXPECT_EQ(Count(question), 3u) << Output();
    EXPECT_EQ(Count("note: not an answer; answer yes/no"), 1u) << Output();
    EXPECT_EQ(Output().find("S3CRETPW"), std::string::npos) << Output();
    EXPECT_EQ(m_session.connects, 1);

    close(m_pipe[1]);
    m_pipe[1] = -1;
    m_session.question = true;
    ASSERT_TRUE(Until([&] { return m_session.answers.size() == 2; })) << Output();
    EXPECT_EQ(m_session.answers, (std::vector<bool>{true, false}));
    EXPECT_EQ(Count(question), 4u) << Output();
}

// On a terminal a connect that is not taken asks for its session code and password as a
// taken one does, reads them, and says they were not used: the password is never a command.
class TextViewTerminalTest : public TextViewTest {
protected:
    bool Terminal() const override { return true; }
};

TEST_F(TextViewTerminalTest, AConnectNotTakenAsksForItsLinesAndUsesNone) {
    ASSERT_NO_FATAL_FAILURE(ConnectAndAwaitLogin());
    Feed("connect\ncd34\nquit\nports\n");
    ASSERT_TRUE(Until([&] { return Printed("ports: 1 /dev/ttyS7"); })) << Output();
    EXPECT_FALSE(m_loop.QuitRequested());
    EXPECT_EQ(m_session.connects, 1);
    EXPECT_NE(Output().find("note: already connected (\"disconnect\" ends the connection)\nSession Code: Password: "
                            "note: the session code and password were not used\n"),
              std::string::npos)
        << Output();
    EXPECT_EQ(Output().find("cd34"), std::string::npos) << Output();
    EXPECT_EQ(Output().find("unknown command"), std::string::npos) << Output();
}

// While the session code's and the password's prompts wait on a terminal, what the dialog
// says meanwhile never stands inside them: the status, data, port and button lines wait for
// the line typed at the prompt (the latest of each kind, in the order of their latest), and a
// remark or a message is printed on a line of its own with the prompt shown again below it.
// Nothing said is lost.
TEST_F(TextViewTerminalTest, LinesSaidWhileAPromptWaitsNeverStandInsideIt) {
    const size_t at = Output().size();
    const auto endsWith = [&](const std::string& tail) {
        const std::string out = Output();
        return out.size() >= at + tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0;
    };
    int step = 0;
    m_loop.SetAfterStep([&] {
        if (step == 0 && endsWith("Session Code: ")) {
            step = 1;
            m_view->SetText(IDC_STATUS_TEXT, u"first status");
            m_view->SetText(IDC_DATA_TEXT, u"first data");
            m_view->ShowNotice(u"a remark");
            m_view->SetText(IDC_STATUS_TEXT, u"latest status");
            m_view->SetText(IDC_DATA_TEXT, u"latest data");
            Feed("ab12\n");
        } else if (step == 1 && endsWith("Password: ")) {
            step = 2;
            m_view->SetText(IDC_PORT_TEXT, u"a port");
            m_view->SetText(IDC_CONNECT, u"a button");
            SMessageBox box;
            box.caption = u"Caption";
            box.text = u"a message";
            EXPECT_EQ(m_view->MessageBox(box), IDOK);
            m_view->SetText(IDC_PORT_TEXT, u"the latest port");
            m_view->SetText(IDC_DATA_TEXT, u"data at the password");
            Feed("pw\n");
        }
    });
    Feed("connect\n");
    ASSERT_TRUE(Until([&] { return m_session.connects == 1 && Printed("status: Connecting..."); })) << Output();
    m_loop.SetAfterStep(nullptr);
    EXPECT_EQ(step, 2);
    // What the pipe standing for the terminal got (what is typed at the prompts is the
    // terminal's own echo, not here).
    EXPECT_EQ(Output().substr(at, Output().find("button: Disconnect", at) - at),
              "session: enter the session code, then the password\n"
              "Session Code: \n"
              "note: a remark\n"
              "Session Code: "
              "status: latest status\n"
              "data: latest data\n"
              "Password: \n"
              "message: Caption: a message\n"
              "Password: "
              "button: a button\n"
              "port: the latest port\n"
              "data: data at the password\n")
        << Output();
    EXPECT_EQ(m_session.code, u"AB12");
    EXPECT_EQ(m_session.password, u"pw");
}

// The view on a pseudo-terminal while a session runs: a connect that is not taken, its code,
// and "quit" as its password, typed one by one at the prompts or typed ahead all at once. The
// gateway keeps running; the terminal echoes nothing (the view shows what it reads, on its
// output): the commands and the code are shown, the password never, typed ahead or not.
class TextViewPtyTest : public TextViewTest {
protected:
    bool Terminal() const override { return true; }
    int InputFd() override {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(m_master, 0);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) return -1;
        const char* name = ptsname(m_master);
        m_slave = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
        EXPECT_GE(m_slave, 0);
        (void)fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
        m_feed = m_master;
        return m_slave;
    }
    void TearDown() override {
        m_loop.SetAfterStep(nullptr);
        TextViewTest::TearDown();
        if (m_slave >= 0) close(m_slave);
        if (m_master >= 0) close(m_master);
    }
    // What the terminal showed since the last call (its echo: the view prints elsewhere).
    std::string Shown() {
        char buffer[512];
        for (ssize_t n; (n = read(m_master, buffer, sizeof buffer)) > 0;) m_shown.append(buffer, size_t(n));
        std::string shown;
        shown.swap(m_shown);
        return shown;
    }
    int m_master = -1;
    int m_slave = -1;
    std::string m_shown;
};

TEST_F(TextViewPtyTest, APasswordQuitForAConnectNotTakenNeverEndsTheGatewayAndIsNotEchoedAtItsPrompt) {
    ASSERT_NO_FATAL_FAILURE(ConnectAndAwaitLogin());
    struct SCase {
        const char* name;
        bool oneByOne;
    };
    for (const SCase& c : {SCase{"typed_one_by_one", true}, SCase{"typed_ahead", false}}) {
        SCOPED_TRACE(c.name);
        (void)Shown();
        const std::string unused = "note: the session code and password were not used";
        const size_t at = Output().size();
        const size_t portsBefore = Count("ports: 1 /dev/ttyS7");
        // Each line is typed once the view shows what it waits for; the hook runs after every
        // step of the loop, nested ones included (the prompts wait in loops of their own).
        struct SStep {
            std::function<bool()> ready;
            std::string text;
        };
        std::vector<SStep> steps;
        if (c.oneByOne) {
            steps = {{[] { return true; }, "connect\n"},
                     {[&, at] { return Output().find("Session Code: ", at) != std::string::npos; }, "cd34\n"},
                     {[&, at] { return Output().find("Password: ", at) != std::string::npos; }, "quit\n"},
                     {[&, at] { return Output().find(unused, at) != std::string::npos; }, "ports\n"}};
        } else {
            steps = {{[] { return true; }, "connect\ncd34\nquit\nports\n"}};
        }
        size_t next = 0;
        std::string shown;
        m_loop.SetAfterStep([&] {
            shown += Shown();
            if (next < steps.size() && steps[next].ready()) {
                const std::string& text = steps[next++].text;
                EXPECT_EQ(write(m_master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
            }
        });
        m_loop.Step(0);
        ASSERT_TRUE(Until([&] { return Count("ports: 1 /dev/ttyS7") > portsBefore; }))
            << Output() << "\nshown: " << shown;
        m_loop.SetAfterStep(nullptr);
        shown += Shown();
        EXPECT_FALSE(m_loop.QuitRequested());
        EXPECT_EQ(m_session.connects, 1);
        EXPECT_NE(Output().find(unused, at), std::string::npos) << Output();
        EXPECT_NE(Output().find("cd34\n", at), std::string::npos) << Output();
        EXPECT_NE(Output().find("ports\n", at), std::string::npos) << Output();
        EXPECT_EQ(Output().find("quit", at), std::string::npos) << Output();
        EXPECT_EQ(shown.find_first_not_of("\r\n"), std::string::npos) << "the terminal echoed: " << shown;
        EXPECT_EQ(Output().find("unknown command"), std::string::npos) << Output();
    }
}

// A connect's lines pasted at once or typed with the terminal's editing keys, on a
// pseudo-terminal: the terminal echoes nothing, the view shows the command and the session
// code as each prompt takes them and never the password, whether it came with the lines
// before it (pasted at the command prompt or at the session code's) or was typed at its own
// prompt; erase, kill and word erase edit the line and the screen, and an end-of-input key
// inside a line does nothing.
struct SPasteCase {
    const char* name;
    // What is typed once the view shows the text before it ("" at once).
    std::vector<std::pair<const char*, const char*>> steps;
    const char* shows;  // the view's output holds this
};

void PrintTo(const SPasteCase& c, std::ostream* os) {
    *os << c.name;
}

class TextViewPasteTest : public TextViewPtyTest, public ::testing::WithParamInterface<SPasteCase> {};

TEST_P(TextViewPasteTest, ThePasswordNeverShowsAndTheRestShowsAsEachPromptTakesIt) {
    const SPasteCase& c = GetParam();
    (void)Shown();
    const size_t at = Output().size();
    std::string shown;
    size_t next = 0;
    m_loop.SetAfterStep([&] {
        shown += Shown();
        if (next < c.steps.size() && Output().find(c.steps[next].first, at) != std::string::npos) {
            const std::string text = c.steps[next++].second;
            EXPECT_EQ(write(m_master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        }
    });
    m_loop.Step(0);
    ASSERT_TRUE(Until([&] { return m_session.connects == 1; })) << Output() << "\nshown: " << shown;
    m_loop.SetAfterStep(nullptr);
    shown += Shown();
    EXPECT_EQ(m_session.code, u"CD34");
    EXPECT_EQ(m_session.password, u"secret77");
    EXPECT_NE(Output().find(c.shows, at), std::string::npos) << Output();
    EXPECT_EQ(Output().find("ecre", at), std::string::npos) << Output();
    EXPECT_EQ(shown.find_first_not_of("\r\n"), std::string::npos) << "the terminal echoed: " << shown;
    EXPECT_EQ(Output().find("unknown command"), std::string::npos) << Output();
}

INSTANTIATE_TEST_SUITE_P(
    TextView, TextViewPasteTest,
    ::testing::Values(
        SPasteCase{"pasted_at_the_command_prompt",
                   {{"", "connect\ncd34\nsecret77\n"}},
                   "connect\nsession: enter the session code, then the password\nSession Code: cd34\nPassword: \n"},
        SPasteCase{"pasted_at_the_session_codes_prompt",
                   {{"", "connect\n"}, {"Session Code: ", "cd34\nsecret77\n"}},
                   "connect\nsession: enter the session code, then the password\nSession Code: cd34\nPassword: \n"},
        SPasteCase{"pasted_half_way_through_the_password",
                   {{"", "connect\ncd34\nsecr"}, {"Password: ", "et77\n"}},
                   "Session Code: cd34\nPassword: \n"},
        SPasteCase{"typed_with_the_editing_keys",
                   {{"", "connx\x7f"},
                    {"connx\b \b", "ect\n"},
                    {"Session Code: ",
                     "zz \x01"
                     "b\x17"
                     "cd3\x15"
                     "cd34\n"},
                    {"Password: ", "secrex\x7f\x04t77\n"}},
                   "connx\b \bect\nsession: enter the session code, then the password\nSession Code: zz "
                   "^Ab\b \b\b \b\b \bcd3\b \b\b \b\b \b\b \b\b \b\b \bcd34\nPassword: \n"}),
    [](const ::testing::TestParamInfo<SPasteCase>& info) { return std::string(info.param.name); });

// Once the program is ending (a quit waits for the Disconnect's end), a connect on a terminal
// opens no prompt; the two lines after it, typed one by one after its answer, are taken along:
// never shown (the terminal echoes nothing either) nor read as commands; the line after them is
// a command again.
TEST_F(TextViewPtyTest, AConnectOnceTheProgramIsEndingTakesItsTwoLinesAlongUnshown) {
    m_session.deliverTicks = 1000000;
    ASSERT_NO_FATAL_FAILURE(ConnectAndAwaitLogin());
    Feed("disconnect\nok\nquit\n");
    ASSERT_TRUE(Until([&] { return Printed(CloseNotice(true)); })) << Output();
    (void)Shown();
    const size_t at = Output().size();
    const uint64_t before = m_view->LinesRead();
    std::string shown;
    const std::vector<std::string> typed = {"connect\n", "ab12\n", "quit\n", "ports\n"};
    size_t next = 0;
    m_loop.SetAfterStep([&] {
        shown += Shown();
        // Each line once the view has read the one before it.
        if (next < typed.size() && m_view->LinesRead() - before == next) {
            Feed(typed[next++]);
        }
    });
    m_loop.Step(0);
    ASSERT_TRUE(Until([&] { return Output().find("ports: 1 /dev/ttyS7", at) != std::string::npos; }))
        << Output() << "\nshown: " << shown;
    m_loop.SetAfterStep(nullptr);
    EXPECT_FALSE(m_loop.QuitRequested());
    EXPECT_NE(Output().find("note: The program is ending", at), std::string::npos) << Output();
    EXPECT_EQ(Output().find("Session Code", at), std::string::npos) << Output();
    EXPECT_EQ(Output().find("ab12", at), std::string::npos) << Output();
    EXPECT_EQ(Output().find("quit", at), std::string::npos) << Output();
    EXPECT_EQ(Output().find("unknown command", at), std::string::npos) << Output();
    EXPECT_EQ(shown.find_first_not_of("\r\n"), std::string::npos) << "the terminal echoed: " << shown;
    EXPECT_EQ(m_session.connects, 1);
}

// A quit read while a connect waits for a Disconnect is the program's close: it says that the
// program ends once the Disconnect has ended, and it then ends (the waiting connect with it),
// whether the quit came with the connect's lines or after the wait began, also behind a queued
// connect and its lines (whose password "quit" is not taken: the next is).
struct SQuitCase {
    const char* name;
    const char* withTheLines;  // sent with the disconnect and the waiting connect's lines
    const char* afterTheWaitBegan;
};

void PrintTo(const SQuitCase& c, std::ostream* os) {
    *os << c.name;
}

class TextViewQuitWhileWaitingTest : public TextViewTest, public ::testing::WithParamInterface<SQuitCase> {};

TEST_P(TextViewQuitWhileWaitingTest, AQuitIsReadWhileAConnectWaits) {
    const SQuitCase& c = GetParam();
    m_session.goodbyeTicks = 1000000;  // a Disconnect that does not end until the quit was read
    ASSERT_NO_FATAL_FAILURE(ConnectAndAwaitLogin());
    const std::string waits =
        "note: connect waits until the Disconnect has ended (the last text and the final message are on their way)";
    const std::string closing = CloseNotice(false);
    bool sent = false;
    // Should the quit not be read, the Disconnect ends after 20 s, and so does the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    m_loop.SetAfterStep([&] {
        // The goodbye's last tick ends the Disconnect.
        if ((std::chrono::steady_clock::now() > deadline || Printed(closing)) && m_session.goodbyeLeft > 1)
            m_session.goodbyeLeft = 1;
        if (c.afterTheWaitBegan[0] != 0 && !sent && Printed(waits)) {
            sent = true;
            Feed(c.afterTheWaitBegan);
        }
    });
    Feed(std::string("disconnect\nok\nconnect\ncd34\nsecond pw\n") + c.withTheLines);
    ASSERT_TRUE(Until([&] { return m_loop.QuitRequested(); })) << Output();
    m_loop.SetAfterStep(nullptr);
    EXPECT_TRUE(Printed(waits)) << Output();
    EXPECT_EQ(Count(closing), 1u) << Output();
    EXPECT_EQ(m_session.connects, 1);
    EXPECT_EQ(Output().find("second pw"), std::string::npos) << Output();
}

INSTANTIATE_TEST_SUITE_P(
    TextView, TextViewQuitWhileWaitingTest,
    ::testing::Values(SQuitCase{"with_the_lines", "quit\n", ""}, SQuitCase{"after_the_wait_began", "", "quit\n"},
                      SQuitCase{"behind_a_queued_connect", "connect\ncd56\nquit\nquit\n", ""},
                      SQuitCase{"behind_a_queued_connect_after_the_wait_began", "", "connect\ncd56\nquit\nquit\n"}),
    [](const ::testing::TestParamInfo<SQuitCase>& info) { return std::string(info.param.name); });

// A connect typed while another waits for a Disconnect (a delivery under way), with "quit" as
// its password: the gateway keeps running, and the queued connect's lines are never read as
// commands, whether they came with the waiting connect's lines or one by one while it waits.
// On a terminal the queued connect asks for its lines as they come, each prompt once; the
// terminal echoes nothing, and the view never shows the password, typed at its prompt or
// typed ahead. Each chunk is typed once the view has read everything before it; the delivery
// ends once all was read (a quit taken would have ended the gateway by then), or, in one case,
// while the queued connect's password prompt is open. When the
// waiting connect is taken it names the session code it connects with and asks for nothing
// (its lines were read before it waited); in the rows without a queued connect a line typed
// once it connected is a command again, never taken as a code or password.
struct SQueuedCase {
    const char* name;
    bool pty;
    std::vector<const char*> chunks;
    int passwordAt;  // the chunk that is the queued connect's password typed at its prompt, or -1
    size_t endBefore;  // the delivery ends before this chunk (which waits until the connect went)
    bool queued = true;  // a second connect is typed while the first waits
};

void PrintTo(const SQueuedCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<const char*> kLineByLine = {"disconnect\n", "ok\n",   "connect\n", "cd34\n", "first pw\n",
                                              "connect\n",    "cd56\n", "quit\n",    "ports\n"};
// Only the waiting connect; "ports" is typed once it connected, as a user who looks for a
// prompt would type a line then.
const std::vector<const char*> kNoneQueued = {"disconnect\n", "ok\n", "connect\n", "cd34\n", "first pw\n", "ports\n"};
const char* const kAllAtOnce = "disconnect\nok\nconnect\ncd34\nfirst pw\nconnect\ncd56\nquit\nports\n";
class TextViewQueuedConnectTest : public TextViewPtyTest, public ::testing::WithParamInterface<SQueuedCase> {
protected:
    bool Terminal() const override { return GetParam().pty; }
    int InputFd() override { return GetParam().pty ? TextViewPtyTest::InputFd() : m_pipe[0]; }
};

TEST_P(TextViewQueuedConnectTest, AQueuedConnectsPasswordQuitIsNeverTakenNorShown) {
    const SQueuedCase& c = GetParam();
    m_session.deliverTicks = 1000000;  // the Disconnect delivers until the test ends it
    ASSERT_NO_FATAL_FAILURE(ConnectAndAwaitLogin());
    const size_t at = Output().size();
    if (c.pty) (void)Shown();
    std::string shown;
    size_t next = 0;
    size_t newlines = 0;
    bool ended = false;
    int echoAtPassword = -1;  // 1: echo on when the queued connect's password was typed
    // Everything typed was read: every line typed has been taken in by the view.
    const uint64_t before = m_view->LinesRead();
    const auto allRead = [&] { return m_view->LinesRead() - before == newlines; };
    m_loop.SetAfterStep([&] {
        if (c.pty) shown += Shown();
        if (!allRead()) return;
        if (next == c.endBefore && !ended) {
            ended = true;
            m_session.deliveringLeft = 1;  // the Disconnect ends at the next sync tick
        }
        if (next >= c.chunks.size() || (ended && m_session.connects < 2)) return;
        const std::string text = c.chunks[next];
        if (c.passwordAt >= 0 && next == size_t(c.passwordAt)) {
            termios t{};
            echoAtPassword = tcgetattr(m_slave, &t) == 0 && (t.c_lflag & ECHO) == 0 ? 0 : 1;
        }
        newlines += static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
        ++next;
        EXPECT_EQ(write(m_feed, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    });
    m_loop.Step(0);
    ASSERT_TRUE(Until([&] { return Output().find("ports: 1 /dev/ttyS7", at) != std::string::npos; }))
        << Output() << "\nshown: " << shown;
    m_loop.SetAfterStep(nullptr);
    EXPECT_FALSE(m_loop.QuitRequested());
    EXPECT_TRUE(ended);
    EXPECT_EQ(m_session.connects, 2);
    EXPECT_EQ(m_session.code, u"CD34");
    EXPECT_EQ(m_session.password, u"first pw");
    // The waiting connect says with which code it connects, and asks for no line it does not
    // read: nothing typed after it is taken as its code or password.
    EXPECT_EQ(Count("session: connecting with the session code given during the Disconnect (CD34)"), 1u) << Output();
    EXPECT_EQ(Output().find("session: enter", at), std::string::npos) << Output();
    // The queued connect was read as one, after the waiting one had connected.
    EXPECT_EQ(Output().find("note: already connected (\"disconnect\" ends the connection)", at) != std::string::npos,
              c.queued)
        << Output();
    EXPECT_EQ(Output().find("unknown command"), std::string::npos) << Output();
    if (!c.pty) return;
    const auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t i = Output().find(what, at); i != std::string::npos; i = Output().find(what, i + 1)) ++n;
        return n;
    };
    // A wait that ends at the queued connect's password prompt says with which code it
    // connects on a line of its own, and shows that prompt again below it.
    const bool endsAtThePrompt = c.passwordAt >= 0 && c.endBefore == size_t(c.passwordAt);
    EXPECT_EQ(count("Password: "), c.queued ? (endsAtThePrompt ? 3u : 2u) : 1u) << Output();
    if (endsAtThePrompt) {
        EXPECT_NE(Output().find("Password: \nsession: connecting with the session code given during the Disconnect "
                                "(CD34)\nPassword: ",
                                at),
                  std::string::npos)
            << Output();
    }
    EXPECT_GE(count("Session Code: "), 1u) << Output();
    EXPECT_LE(count("Session Code: "), 2u) << Output();
    if (c.passwordAt >= 0) {
        EXPECT_EQ(echoAtPassword, 0);
    }
    // The password never shows, typed at its prompt or ahead of it; the code does.
    EXPECT_EQ(shown.find_first_not_of("\r\n"), std::string::npos) << "the terminal echoed: " << shown;
    EXPECT_EQ(Output().find("quit", at), std::string::npos) << Output();
    EXPECT_EQ(Output().find("first pw", at), std::string::npos) << Output();
    EXPECT_NE(Output().find("cd34\n", at), std::string::npos) << Output();
    if (c.queued) {
        EXPECT_NE(Output().find("cd56\n", at), std::string::npos) << Output();
    }
    // The terminal's settings are back once the view is done.
    m_view->Detach();
    termios t{};
    ASSERT_EQ(tcgetattr(m_slave, &t), 0);
    EXPECT_NE(t.c_lflag & ECHO, 0u) << "echo is left off";
    EXPECT_NE(t.c_lflag & ICANON, 0u) << "the terminal is left unedited";
}

INSTANTIATE_TEST_SUITE_P(
    TextView, TextViewQueuedConnectTest,
    ::testing::Values(SQueuedCase{"piped_at_once", false, {kAllAtOnce}, -1, 1},
                      SQueuedCase{"piped_line_by_line", false, kLineByLine, -1, kLineByLine.size()},
                      SQueuedCase{"terminal_line_by_line", true, kLineByLine, 7, kLineByLine.size()},
                      SQueuedCase{"terminal_typed_ahead_to_the_password",
                                  true,
                                  {"disconnect\nok\nconnect\ncd34\nfirst pw\nconnect\ncd56\n", "quit\n", "ports\n"},
                                  1,
                                  3},
                      SQueuedCase{"terminal_all_typed_ahead", true, {kAllAtOnce}, -1, 1},
                      SQueuedCase{"terminal_the_wait_ends_at_the_password_prompt", true, kLineByLine, 7, 7},
                      SQueuedCase{"piped_none_queued_a_line_after_the_connect", false, kNoneQueued, -1, 5, false},
                      SQueuedCase{"terminal_none_queued_a_line_after_the_connect", true, kNoneQueued, -1, 5, false}),
    [](const ::testing::TestParamInfo<SQueuedCase>& info) { return std::string(info.param.name); });

// A quit during a Disconnect's final read: the notice says what the program waits for and
// names the text view's way to end it now (on a terminal and piped); a second quit ends it at
// once, the read still under way.
class TextViewEndDuringTheFinalReadTest : public TextViewTest, public ::testing::WithParamInterface<bool> {
protected:
    bool Terminal() const override { return GetParam(); }
};

TEST_P(TextViewEndDuringTheFinalReadTest, AQuitSaysHowToEndAtOnceAndASecondEndsIt) {
    m_session.deliverTicks = 1000000;
    m_session.reading = true;
    ASSERT_NO_FATAL_FAILURE(ConnectAndAwaitLogin());
    const std::string notice = CloseNotice(GetParam());
    Feed("disconnect\nok\nquit\n");
    ASSERT_TRUE(Until([&] { return Printed(notice); })) << Output();
    EXPECT_FALSE(m_loop.QuitRequested());
    // Typed again within the first close's second (on the dialog's clock): the same close, also
    // once the status ticks have run.
    Feed("quit\n");
    const auto shortly = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < shortly && !m_loop.QuitRequested()) m_loop.Step(50);
    EXPECT_FALSE(m_loop.QuitRequested()) << Output();
    // Typed again after that moment: the program ends at once, the read not over.
    m_closeClock.Advance(CCorvaneToCloudDlg::kSameCloseMs);
    ASSERT_TRUE(Until([&] {
        Feed("quit\n");
        const auto pause = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (std::chrono::steady_clock::now() < pause && !m_loop.QuitRequested()) m_loop.Step(50);
        return m_loop.QuitRequested();
    })) << Output();
    EXPECT_TRUE(m_session.IsReading());
    EXPECT_EQ(Count(notice), 1u) << Output();
}

// A close that comes while the Disconnect question waits for its answer (as the stop handler
// brings SIGHUP or SIGTERM): the question ends as answered Cancel and reads nothing more (a
// line typed after it is a command again, not its answer), the run ends without the final
// message, and the program ends once that end is over, not at once.
TEST_F(TextViewTest, ACloseInTheDisconnectQuestionEndsTheRunBeforeTheProgram) {
    m_session.goodbyeTicks = 1000000;  // ends once the line after the close was taken
    ASSERT_NO_FATAL_FAILURE(ConnectAndAwaitLogin());
    const std::string question = "question: Disconnect from Halvora Cloud Server.  Are you sure? (ok/cancel)";
    const std::string unknown = "note: unknown command (not repeated here)";
    bool closed = false;
    m_loop.SetAfterStep([&] {
        if (!closed && Printed(question)) {
            closed = true;
            m_dlg->OnCancel();
            EXPECT_FALSE(m_loop.QuitRequested());
            EXPECT_TRUE(m_dlg->IsDisconnecting());
            Feed("ok\n");
        }
        // The goodbye's last tick ends the run.
        if (closed && Printed(unknown) && m_session.goodbyeLeft > 1) m_session.goodbyeLeft = 1;
    });
    Feed("disconnect\n");
    ASSERT_TRUE(Until([&] { return m_loop.QuitRequested(); })) << Output();
    m_loop.SetAfterStep(nullptr);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(Printed(unknown)) << Output();
    EXPECT_EQ(m_session.disconnects, 1);  // the fake's end for a close is its Disconnect
    EXPECT_FALSE(m_dlg->IsDisconnecting());
    EXPECT_EQ(Count(question), 1u) << Output();
    EXPECT_EQ(Count(CloseNotice(false)), 1u) << Output();
    EXPECT_EQ(m_dlg->ExitStatus(), 0);
}

// `quit` (or `exit`) typed as the Disconnect question's answer is the close, as anywhere else
// (never "not an answer"): the question ends as answered Cancel, the line after it is a
// command again, the run ends without the final message, and the program ends once that end
// is over.
class TextViewQuitInTheQuestionTest : public TextViewTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TextViewQuitInTheQuestionTest, QuitTypedInTheDisconnectQuestionIsTheClose) {
    {
        const char* close = GetParam();
        m_session.goodbyeTicks = 1000000;  // ends once the line after the close was taken
        ASSERT_NO_FATAL_FAILURE(ConnectAndAwaitLogin());
        const std::string question = "question: Disconnect from Halvora Cloud Server.  Are you sure? (ok/cancel)";
        const std::string unknown = "note: unknown command (not repeated here)";
        m_loop.SetAfterStep([&] {
            if (Printed(unknown) && m_session.goodbyeLeft > 1) m_session.goodbyeLeft = 1;
        });
        Feed("disconnect\n" + std::string(close) + "\nok\n");
        ASSERT_TRUE(Until([&] { return m_loop.QuitRequested(); })) << Output();
        m_loop.SetAfterStep(nullptr);
        EXPECT_TRUE(Printed(unknown)) << Output();
        EXPECT_EQ(Output().find("not an answer"), std::string::npos) << Output();
        EXPECT_EQ(m_session.disconnects, 1);  // the fake's end for a close is its Disconnect
        EXPECT_EQ(Count(question), 1u) << Output();
        EXPECT_EQ(Count(CloseNotice(false)), 1u) << Output();
        EXPECT_EQ(m_dlg->ExitStatus(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(TextView, TextViewQuitInTheQuestionTest, ::testing::Values("quit", " Exit "),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.index == 0 ? "quit" : "exit");
                         });

INSTANTIATE_TEST_SUITE_P(TextView, TextViewEndDuringTheFinalReadTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "terminal" : "piped");
                         });

// Whether the process's writable memory holds `head` followed at once by `tail` (searched in
// two pieces, so that the whole is never held here).
bool MemoryHolds(const std::string& head, const std::string& tail) {
    std::ifstream maps("/proc/self/maps");
    const int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (mem < 0) return false;
    std::vector<char> chunk(1 << 20);
    bool found = false;
    for (std::string line; !found && std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, perms;
        fields >> range >> perms;
        if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
        if (line.find("[vvar]") != std::string::npos || line.find("[vsyscall]") != std::string::npos) continue;
        const uint64_t from = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
        const uint64_t to = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
        if (to - from > (uint64_t(1) << 30)) continue;  // a sanitizer's shadow: no data of ours
        const size_t overlap = head.size() + tail.size();
        for (uint64_t at = from; !found && at < to;) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), to - at));
            const ssize_t n = pread(mem, chunk.data(), want, static_cast<off_t>(at));
            if (n <= 0) break;
            const char* end = chunk.data() + n;
            for (const char* p = chunk.data(); p < end;) {
                const void* hit = memmem(p, static_cast<size_t>(end - p), head.data(), head.size());
                if (hit == nullptr) break;
                const char* h = static_cast<const char*>(hit);
                if (static_cast<size_t>(end - h) >= overlap &&
                    std::memcmp(h + head.size(), tail.data(), tail.size()) == 0) {
                    found = true;
                    break;
                }
                p = h + 1;
            }
            // Chunks overlap by the marker's length, so one across their border is seen.
            at += static_cast<uint64_t>(n) > overlap ? static_cast<uint64_t>(n) - overlap : static_cast<uint64_t>(n);
        }
    }
    close(mem);
    return found;
}

std::string Utf16Bytes(const char* ascii) {
    std::string bytes;
    for (const char* c = ascii; *c != 0; ++c) {
        bytes.push_back(*c);
        bytes.push_back(0);
    }
    return bytes;
}

// A short password (in a string's own small buffer) leaves no copy in the process's memory
// once it was used: neither one a connect took (the session keeps it, but only as UTF-16) nor
// one of a connect that was not taken. Each is sent through the pipe in two pieces; a string
// moved from keeps all but its first byte, so the search is for the rest.
TEST_F(TextViewTest, AShortPasswordLeavesNoCopyOnceUsed) {
    if (!MemoryHolds("", "")) GTEST_SKIP() << "this process's memory cannot be read through /proc/self/mem";
    Feed("connect\nab12\n");
    ASSERT_EQ(write(m_pipe[1], "Zq7#", 4), 4);
    ASSERT_EQ(write(m_pipe[1], "pWx9\n", 5), 5);
    ASSERT_TRUE(Until([&] { return m_session.connects == 1 && m_session.ticks >= 2; })) << Output();
    Feed("connect\ncd34\n");
    ASSERT_EQ(write(m_pipe[1], "Kv2!", 4), 4);
    ASSERT_EQ(write(m_pipe[1], "mR8y\nports\n", 11), 11);
    ASSERT_TRUE(Until([&] { return Printed("ports: 1 /dev/ttyS7"); })) << Output();
    EXPECT_EQ(m_session.password.size(), 8u);
    EXPECT_FALSE(MemoryHolds("q7#", "pWx9"));
    EXPECT_FALSE(MemoryHolds("v2!", "mR8y"));
    EXPECT_FALSE(MemoryHolds(Utf16Bytes("v2!"), Utf16Bytes("mR8y")));
    // The search finds what is there: the session's UTF-16 copy of the taken one.
    EXPECT_TRUE(MemoryHolds(Utf16Bytes("q7#"), Utf16Bytes("pWx9")));
}

// A script that disconnects and connects again at once: the connect waits until the
// Disconnect has ended, its goodbye included (after a delivery or alone), and the session
// code and password that follow it are read as such, never as commands (which would print
// the password in an "unknown command" note).
TEST_F(TextViewTest, AConnectDuringADisconnectWaitsUntilItEndedAndKeepsItsLines) {
    struct SCase {
        const char* name;
        int deliverTicks;
        int goodbyeTicks;
    };
    for (const SCase& c : {SCase{"delivery_then_goodbye", 4, 3}, SCase{"goodbye", 0, 4}}) {
        SCOPED_TRACE(c.name);
        if (m_dlg->IsConnected() || m_session.connects > 0) {
            Feed("disconnect\nok\n");
            ASSERT_TRUE(Until([&] { return !m_dlg->IsConnected() && !m_dlg->IsDisconnecting(); })) << Output();
        }
        m_session = Session{};
        m_session.deliverTicks = c.deliverTicks;
        m_session.goodbyeTicks = c.goodbyeTicks;
        ASSERT_NO_FATAL_FAILURE(ConnectAndAwaitLogin());
        const size_t waits = Count(
            "note: connect waits until the Disconnect has ended (the last text and the final message are on their "
            "way)");
        Feed("disconnect\nok\nconnect\ncd34\nsecond pw\n");
        ASSERT_TRUE(Until([&] { return m_session.connects == 2; })) << Output();
        EXPECT_EQ(m_session.disconnects, 1);
        EXPECT_FALSE(m_session.connectedDuringADisconnect);
        EXPECT_EQ(m_session.goodbyeLeft, 0);
        EXPECT_EQ(m_session.code, u"CD34");
        EXPECT_EQ(m_session.password, u"second pw");
        EXPECT_EQ(Count("note: connect waits until the Disconnect has ended (the last text and the final message are "
                        "on their way)"),
                  waits + 1)
            << Output();
        EXPECT_EQ(Output().find("unknown command"), std::string::npos) << Output();
        EXPECT_EQ(Output().find("second pw"), std::string::npos) << Output();
    }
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

// The gateway's own cloud session with a settings file whose host is set and whose pinned
// key is not hex: the message names the setting and the file, and the connect that follows
// names the missing key instead of saying that no server is set up.
class TextViewBadKeyTest : public TextViewTest {
protected:
    IGatewaySession* SessionUnderTest() override {
        if (!m_real) {
            EXPECT_TRUE(CCorvaneToCloudApp::RegisterClasses());
            SRingSettings ring;
            ring.name = m_ringName;
            m_real = std::make_unique<CCloudSession>(ring);
            m_real->SetKeptFolder(m_dir + "/kept");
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
