// The main dialog's model driven by hand: a recording view, timers fired by the test, and a
// fake cloud session. Covers the exit countdown, the idle display, the status table, the
// last two lines, the Connect and Disconnect flows with their dialogs, the session-code
// question, Enter while connected, the About box and COM input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <utility>

#include "app/Dialogs/CorvaneToCloudDlg.h"
#include "app/Main/CloudSession.h"
#include "app/Settings/SecretStore.h"
#include "app/Transcript/CorvaneDoc.h"
#include "app/Transcript/KRODFFile.h"
#include "platform/device_calls.h"
#include "platform/terminal.h"
#include "platform/text_codec.h"
#include "tests/app/Dialogs/DialogFakes.h"
#include "tests/app/Serial/SerialTestSupport.h"
#include "tests/test_run.h"

namespace nimbrel::app {
namespace {

namespace fs = std::filesystem;

class FakeSession : public IGatewaySession {
public:
    cloud::ELinkStart Connect(const cloud::SCloudSettings& settings) override {
        ++connects;
        last = settings;
        if (result == cloud::ELinkStart::Started) {
            running = true;
            status = cloud::kStatusConnecting;
            icon = cloud::EStatusIcon::Connecting;
        } else {
            status = result == cloud::ELinkStart::NotConfigured ? cloud::kStatusNotConfigured
                                                                : u"Cannot Start Halvora Cloud Connection.  Error 24";
            icon = cloud::EStatusIcon::None;
        }
        return result;
    }
    void HoldInput() override { ++holds; }
    void OnSyncTick() override {
        ++ticks;
        if (readingTicksLeft > 0) {
            --readingTicksLeft;
            return;
        }
        if (disconnectTicksLeft > 0) --disconnectTicksLeft;
        if (deliveringTicksLeft > 0 && --deliveringTicksLeft == 0) {
            report = deliverFails;
            // Delivered: the delivery's connection says goodbye as a Disconnect does.
            if (report.empty()) disconnectTicksLeft = goodbyeAfterDelivery;
        }
    }
    void Disconnect() override {
        ++disconnects;
        EndRun();
    }
    void EndForClose() override {
        ++closeEnds;
        EndRun();
    }
    void EndRun() {
        running = false;
        readingTicksLeft = readTicks;
        disconnectTicksLeft = loggedIn ? 3 : 0;
        if (!loggedIn && deliverTicks > 0) {
            deliveringTicksLeft = deliverTicks;
            Show(cloud::kStatusConnecting, cloud::EStatusIcon::Connecting);  // the delivery's connect
        }
        if (!loggedIn && deliverTicks == 0) report = deliverFails;
        loggedIn = false;
    }
    bool IsDisconnecting() const override {
        return readingTicksLeft > 0 || disconnectTicksLeft > 0 || deliveringTicksLeft > 0;
    }
    bool IsDelivering() const override { return readingTicksLeft == 0 && deliveringTicksLeft > 0; }
    bool IsReading() const override { return readingTicksLeft > 0; }
    std::u16string UndeliveredReport() const override { return report; }
    std::u16string NotReadReport() const override { return notRead; }
    std::string KeptTranscriptPath() const override { return report.empty() ? std::string() : kept; }
    std::u16string WriteFailure() const override { return running || IsDisconnecting() ? writeFailure : u""; }
    std::u16string NotWrittenReport() const override { return notWritten; }
    std::vector<std::u16string> TakeKeptTranscriptNotices() override { return std::exchange(keptNotices, {}); }
    void Close() override {
        ++closes;
        // A run cut short: what it still had on its way is reported.
        if (IsDisconnecting()) mayLack = true;
        readingTicksLeft = disconnectTicksLeft = deliveringTicksLeft = 0;
    }
    bool ServerMayLack() const override { return mayLack || !report.empty(); }
    std::u16string StatusText() const override { return status; }
    cloud::EStatusIcon StatusIcon() const override { return icon; }
    bool IsLoggedIn() const override { return loggedIn; }
    bool SessionQuestionOpen() const override { return questionOpen; }
    void AnswerSessionQuestion(bool keepTrying) override {
        answers.push_back(keepTrying);
        questionOpen = false;
    }
    std::string_view DisplayTail() const override { return tail; }
    bool InputStarting() const override { return inputStarting; }
    void SetStatusListener(std::function<void()> l) override { listener = std::move(l); }
    void SetRingName(const std::string& name) override { ringName = name; }
    void LogLine(const std::string& text) override { log.push_back(text); }
    void NoteCut(const std::string& why) override { cutWhy = why; }
    // The link changes its status between sync ticks.
    void Show(const char16_t* text, cloud::EStatusIcon shownIcon) {
        status = text;
        icon = shownIcon;
        if (listener) listener();
    }

    std::function<void()> listener;
    cloud::ELinkStart result = cloud::ELinkStart::Started;
    cloud::SCloudSettings last;
    int connects = 0, ticks = 0, disconnects = 0, closeEnds = 0, closes = 0, holds = 0;
    // The log's lines, and why the dialog said it cuts the run (NoteCut).
    std::vector<std::string> log;
    std::string cutWhy;
    bool mayLack = false;
    int disconnectTicksLeft = 0;
    // A Disconnect's final read takes this many ticks before the rest; notRead is its report.
    int readTicks = 0;
    int readingTicksLeft = 0;
    std::u16string notRead;
    // A Disconnect while not logged in delivers for this many ticks (0: nothing to deliver),
    // then ends with deliverFails as its report (empty: delivered).
    int deliverTicks = 0;
    int deliveringTicksLeft = 0;
    // Ticks of the goodbye that follows a delivery that reached the server.
    int goodbyeAfterDelivery = 0;
    std::u16string deliverFails;
    std::u16string report;
    // Where a run that ended "Not delivered" kept its transcript.
    std::string kept;
    // What keeps the transcript from being written (the status line's note), the run's report
    // of input not written, and the start's notices of kept transcripts (taken once).
    std::u16string writeFailure;
    std::u16string notWritten;
    std::vector<std::u16string> keptNotices;
    bool running = false;
    bool loggedIn = false;
    bool questionOpen = false;
    bool inputStarting = false;
    std::vector<bool> answers;
    std::u16string status = cloud::kStatusNoConnection;
    cloud::EStatusIcon icon = cloud::EStatusIcon::None;
    std::string tail;
    std::string ringName;
};

class FakeSecrets : public ISecretStore {
public:
    bool Available() override { return true; }
    bool Lookup(const std::string& host, const std::u16string& code, std::u16string* password) override {
        auto it = kept.find(host + "|" + std::string(code.begin(), code.end()));
        if (it == kept.end()) return false;
        *password = it->second;
        return true;
    }
    bool Store(const std::string& host, const std::u16string& code, const std::u16string& password,
               std::string*) override {
        kept[host + "|" + std::string(code.begin(), code.end())] = password;
        return true;
    }
    bool Clear(const std::string& host, const std::u16string& code) override {
        return kept.erase(host + "|" + std::string(code.begin(), code.end())) > 0;
    }
    std::map<std::string, std::u16string> kept;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class MainDialogTest : public ::testing::Test {
protected:
    MainDialogTest() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/nimbrel-dlg-XXXXXX";
        m_dir = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
        m_ring.name =
            std::string("Global\\nimbrel-dlg-test-") + NIMBREL_TEST_RUN_TOKEN + "-" + std::to_string(::getpid());
    }
    ~MainDialogTest() override {
        m_dlg.reset();
        (void)CSerialRingBuffer::Unlink(m_ring.name);
        if (!m_portRing.empty()) (void)CSerialRingBuffer::Unlink(m_portRing);
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    std::string SettingsPath() const { return m_dir + "/Vellory/Nimbrel/Nimbrel.ini"; }

    // The machine's ports: the virtual port while m_portThere (feeding m_portRing when that
    // is set), and two others.
    void Make(bool virtualPort = true, ISecretStore* secrets = nullptr) {
        m_portThere = virtualPort;
        SGatewaySetup setup;
        setup.clock = &m_closeClock;
        setup.settingsPath = SettingsPath();
        setup.ring = m_ring;
        setup.secrets = secrets;
        setup.discover = [this] {
            SComPortDiscovery d;
            d.virtualFound = m_portThere;
            d.virtualPort = {"/run/user/1/nimbrel/Halvora-Virtual-Serial-Port", u"Halvora-Virtual-Serial-Port"};
            if (m_portThere) d.virtualRing = m_portRing;
            d.ports = m_comPorts;
            return d;
        };
        m_dlg = std::make_unique<CCorvaneToCloudDlg>(&m_view, &m_timers, &m_session, setup);
        ASSERT_TRUE(m_dlg->OnInitDialog());
    }

    void WriteSettings(const std::string& text) {
        fs::create_directories(fs::path(SettingsPath()).parent_path());
        std::ofstream(SettingsPath()) << text;
    }

    // Connects, typing `code` and `password` into the session dialog.
    void ConnectTyping(const std::u16string& code, const std::u16string& password) {
        m_view.TypeSession(code, password);
        m_dlg->OnBnClickedConnect();
    }

    std::string m_dir;
    SRingSettings m_ring;
    bool m_portThere = true;
    std::string m_portRing;
    std::vector<SComPort> m_comPorts = {{"/dev/ttyUSB1", u"USB serial"}, {"/dev/ttyS0", u"ttyS0"}};
    FakeTimers m_timers;
    // Times the dialog's closes only.
    nimbrel::platform::ManualClock m_closeClock;
    FakeView m_view;
    FakeSession m_session;
    std::unique_ptr<CCorvaneToCloudDlg> m_dlg;
};

TEST_F(MainDialogTest, StartWithVirtualPortShowsItAndTheIdleDisplay) {
    Make();
    EXPECT_EQ(m_view.Text(IDC_PORT_TEXT),
              u"Connect your CAT software to serial port:\n/run/user/1/nimbrel/Halvora-Virtual-Serial-Port");
    EXPECT_EQ(m_view.Text(IDC_CONNECT), u"Connect");
    EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), u"No Connection.");
    EXPECT_EQ(m_view.icon, IDI_STATUS_NONE);
    EXPECT_EQ(m_view.Text(IDC_DATA_TEXT), u"No Data Received...");
    EXPECT_EQ(m_view.Text(IDC_STATUS_CAPTION), u"Halvora Cloud Status:");
    EXPECT_FALSE(m_view.shown[IDC_COM_COMBO]);
    EXPECT_FALSE(m_view.shown[IDC_COM_LABEL]);
    EXPECT_EQ(m_view.comList, (std::vector<std::u16string>{u"/dev/ttyUSB1", u"/dev/ttyS0"}));
    EXPECT_TRUE(m_view.boxes.empty());
    EXPECT_EQ(m_dlg->ExitCountdown(), 0);
    EXPECT_TRUE(m_timers.Running(CCorvaneToCloudDlg::TIMER_STATUS));
    EXPECT_FALSE(m_timers.Running(CCorvaneToCloudDlg::TIMER_SYNC));

    // Bytes a CAT program writes are counted, not consumed.
    CSerialRingBuffer writer(kRingMappingSize, m_ring);
    ASSERT_EQ(writer.Open(), 0);
    ASSERT_EQ(writer.Write(5, "hello"), 5);
    ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_STATUS));
    EXPECT_EQ(m_view.Text(IDC_DATA_TEXT), u" 5 Bytes Received...");
    ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_STATUS));
    EXPECT_EQ(m_view.Text(IDC_DATA_TEXT), u" 5 Bytes Received...");
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_STATUS));
    EXPECT_TRUE(m_view.ended.empty());
}

TEST_F(MainDialogTest, BytesWrittenBeforeStartAreDropped) {
    CSerialRingBuffer writer(kRingMappingSize, m_ring);
    ASSERT_EQ(writer.Open(), 0);
    ASSERT_EQ(writer.Write(3, "old"), 3);
    Make();
    ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_STATUS));
    EXPECT_EQ(m_view.Text(IDC_DATA_TEXT), u"No Data Received...");
}

// The countdown runs while the message that says the port is missing is up: the program ends
// after its 5 s whether or not the user answered (the message with it).
TEST_F(MainDialogTest, NoVirtualPortCountsDownWhileItsMessageIsUp) {
    bool timerRan = false;
    int32_t countdown = 0;
    m_view.duringModal = [&] {
        timerRan = m_dlg != nullptr && m_dlg->StatusTimerRunning();
        countdown = m_dlg != nullptr ? m_dlg->ExitCountdown() : 0;
    };
    Make(false);
    ASSERT_EQ(m_view.boxes.size(), 1u);
    EXPECT_TRUE(timerRan) << "the countdown waited for the message's answer";
    EXPECT_EQ(countdown, CCorvaneToCloudDlg::kExitCountdownTicks);
}

TEST_F(MainDialogTest, NoVirtualPortCountsDownFiveSecondsAndEnds) {
    Make(false);
    EXPECT_EQ(m_view.Text(IDC_PORT_TEXT), u"ERROR: Cannot find Virtual Serial Port!");
    ASSERT_EQ(m_view.boxes.size(), 1u);
    EXPECT_EQ(m_view.boxes[0].caption, u"ERROR");
    EXPECT_EQ(m_view.boxes[0].text, u"Cannot find Vellory Virtual Serial Port.\nReinstallation may be necessary.");
    EXPECT_EQ(m_dlg->ExitCountdown(), 40);
    for (int tick = 1; tick <= 40; ++tick) {
        EXPECT_TRUE(m_view.ended.empty()) << tick;
        ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_STATUS));
        const std::u16string shown = m_view.Text(IDC_STATUS_TEXT);
        const char16_t* expected = tick >= 25  ? u"Exit in 1 second."
                                   : tick >= 9 ? (tick == 24 ? u"Exit in 2 seconds." : nullptr)
                                               : (tick == 1 ? u"Exit in 4 seconds." : nullptr);
        if (tick == 9) expected = u"Exit in 3 seconds.";
        if (expected != nullptr) {
            EXPECT_EQ(shown, expected) << tick;
        }
    }
    EXPECT_EQ(m_view.ended, std::vector<int>{IDCANCEL});
    EXPECT_EQ(m_dlg->ExitCountdown(), 0);
    // The program could not do its work: a script sees a failure.
    EXPECT_EQ(m_dlg->ExitStatus(), CCorvaneToCloudDlg::kExitCannotWork);
}

// A virtual port that appears while the exit countdown runs (its companion started after
// the gateway, or waited for the ring meanwhile) is found at the next status tick and taken
// as at start: the countdown stops and the status line says "No Connection." again, what
// was written into the port's ring before is dropped, the ring the port feeds is the one
// read and the next Connect's, and the program goes on and connects.
TEST_F(MainDialogTest, APortThatAppearsDuringTheCountdownIsTakenAsAtStart) {
    const struct {
        int appearTick;
        bool anotherRing;  // the port feeds another ring than the configured one
    } cases[] = {{1, false}, {24, false}, {40, false}, {12, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE("port at tick " + std::to_string(c.appearTick) + (c.anotherRing ? ", another ring" : ""));
        m_dlg.reset();
        m_view = FakeView{};
        m_session = FakeSession{};
        m_portRing = c.anotherRing ? m_ring.name + "-port" : std::string();
        SRingSettings fed = m_ring;
        if (c.anotherRing) fed.name = m_portRing;
        CSerialRingBuffer writer(kRingMappingSize, fed);
        ASSERT_EQ(writer.Open(), 0);
        Make(false);
        for (int tick = 1; tick < c.appearTick; ++tick) ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_STATUS));
        ASSERT_EQ(m_dlg->ExitCountdown(), CCorvaneToCloudDlg::kExitCountdownTicks - (c.appearTick - 1));
        ASSERT_EQ(writer.Write(3, "old"), 3);

        m_portThere = true;
        ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_STATUS));
        EXPECT_EQ(m_dlg->ExitCountdown(), 0);
        EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), u"No Connection.");
        EXPECT_EQ(m_view.icon, IDI_STATUS_NONE);
        EXPECT_EQ(m_view.Text(IDC_PORT_TEXT),
                  u"Connect your CAT software to serial port:\n/run/user/1/nimbrel/Halvora-Virtual-Serial-Port");
        EXPECT_EQ(m_view.Text(IDC_DATA_TEXT), u"No Data Received...");
        EXPECT_EQ(m_session.ringName, fed.name);
        ASSERT_EQ(writer.Write(5, "hello"), 5);
        ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_STATUS));
        EXPECT_EQ(m_view.Text(IDC_DATA_TEXT), u" 5 Bytes Received...");

        for (int i = 0; i < 2 * CCorvaneToCloudDlg::kExitCountdownTicks; ++i) {
            ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_STATUS));
        }
        EXPECT_TRUE(m_view.ended.empty());
        ConnectTyping(u"abc", u"pw");
        EXPECT_TRUE(m_dlg->IsConnected());
        EXPECT_EQ(m_session.connects, 1);
        m_dlg->OnCancel();
        EXPECT_EQ(m_dlg->ExitStatus(), 0);
        m_dlg.reset();
        (void)writer.Close();
        if (c.anotherRing) (void)CSerialRingBuffer::Unlink(m_portRing);
    }
}

// A session started while the countdown runs (the user works from a COM port, or waits for
// the virtual port) stops the countdown for good: the program never ends under a connected
// session, which ends the proper way, at Disconnect with its goodbye. A port that appears
// meanwhile is taken once the session has ended.
TEST_F(MainDialogTest, ASessionStartedDuringTheCountdownStopsIt) {
    Make(false);
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_STATUS));
    ConnectTyping(u"abc", u"pw");
    ASSERT_TRUE(m_dlg->IsConnected());
    EXPECT_EQ(m_dlg->ExitCountdown(), 0);
    m_session.loggedIn = true;
    m_view.statusHistory.clear();
    m_portThere = true;
    for (int i = 0; i < 2 * CCorvaneToCloudDlg::kExitCountdownTicks; ++i) {
        ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_STATUS));
        ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
    }
    EXPECT_TRUE(m_view.ended.empty());
    EXPECT_TRUE(m_dlg->IsConnected());
    EXPECT_EQ(m_session.closes, 0);
    for (const std::u16string& shown : m_view.statusHistory) EXPECT_EQ(shown.find(u"Exit in"), std::u16string::npos);

    m_view.confirmAnswer = IDOK;
    m_dlg->OnBnClickedConnect();
    EXPECT_EQ(m_session.disconnects, 1);
    for (int i = 0; i < 10 && m_timers.Running(CCorvaneToCloudDlg::TIMER_SYNC); ++i) {
        ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
    }
    EXPECT_FALSE(m_session.IsDisconnecting());
    for (int i = 0; i < 2 * CCorvaneToCloudDlg::kExitCountdownTicks; ++i) {
        ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_STATUS));
    }
    EXPECT_EQ(m_view.Text(IDC_PORT_TEXT),
              u"Connect your CAT software to serial port:\n/run/user/1/nimbrel/Halvora-Virtual-Serial-Port");
    EXPECT_TRUE(m_view.ended.empty());
    EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), u"No Connection.");
    m_dlg->OnCancel();
    EXPECT_EQ(m_dlg->ExitStatus(), 0);
}

// The program never ends on its own while its session dialog is open (the user types the
// password into it): the countdown holds, however long the dialog stays, and no port is looked
// for; closed without a run, the countdown starts again whole and then ends the program. A
// close ends it at once, also from inside the dialog.
TEST_F(MainDialogTest, TheCountdownHoldsWhileTheSessionDialogIsOpenAndStartsAgainWhole) {
    for (const bool closeInside : {false, true}) {
        SCOPED_TRACE(closeInside ? "closed inside the dialog" : "cancelled");
        m_dlg.reset();
        m_view = FakeView{};
        m_session = FakeSession{};
        Make(false);
        for (int i = 0; i < 30; ++i) ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_STATUS));
        int lookedFor = 0;
        m_view.typeSession = [&](SessionCodeDlg& d) {
            // A port that appears meanwhile is not looked at: nothing changes under the dialog.
            m_portThere = true;
            for (int i = 0; i < 3 * CCorvaneToCloudDlg::kExitCountdownTicks; ++i) {
                EXPECT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_STATUS));
                if (!m_view.ended.empty()) break;
            }
            lookedFor = m_dlg->ExitCountdown() == 0 ? 1 : 0;
            EXPECT_TRUE(m_view.ended.empty()) << "the program ended with its session dialog open";
            if (closeInside) m_dlg->OnCancel(ECloseBy::Interrupt);
            m_portThere = false;
            return d.OnCancel();
        };
        m_dlg->OnBnClickedConnect();
        EXPECT_EQ(m_view.sessionDialogs, 1);
        EXPECT_EQ(lookedFor, 0);
        if (closeInside) {
            EXPECT_EQ(m_view.ended, std::vector<int>{IDCANCEL});
            EXPECT_EQ(m_dlg->ExitStatus(), 0);
            continue;
        }
        EXPECT_EQ(m_dlg->ExitCountdown(), CCorvaneToCloudDlg::kExitCountdownTicks);
        for (int tick = 1; tick <= CCorvaneToCloudDlg::kExitCountdownTicks; ++tick) {
            EXPECT_TRUE(m_view.ended.empty()) << tick;
            ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_STATUS));
        }
        EXPECT_EQ(m_view.ended, std::vector<int>{IDCANCEL});
        EXPECT_EQ(m_dlg->ExitStatus(), CCorvaneToCloudDlg::kExitCannotWork);
    }
}

// Once the program is ending (a close waits for the run's end), Connect opens no session
// dialog: it says that the program is ending, and the program still ends with the run's end.
TEST_F(MainDialogTest, AConnectOnceTheProgramIsEndingOpensNoSessionDialog) {
    Make();
    ConnectTyping(u"abc", u"pw");
    ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
    m_session.loggedIn = true;
    m_dlg->OnCancel();
    ASSERT_TRUE(m_dlg->ClosePending());
    m_view.notices.clear();
    m_dlg->OnBnClickedConnect();
    EXPECT_EQ(m_view.sessionDialogs, 1);
    EXPECT_EQ(m_view.notices, std::vector<std::u16string>{CCorvaneToCloudDlg::kEndingConnectNotice});
    EXPECT_EQ(m_session.connects, 1);
    for (int i = 0; i < 20 && m_view.ended.empty(); ++i) ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
    EXPECT_EQ(m_view.ended, std::vector<int>{IDCANCEL});
    EXPECT_EQ(m_session.connects, 1);
}

// At start another program holds the ring's users lock for the whole wait, and no port is
// found (its companion cannot open the ring either): the note and the data line say so,
// and nothing else is said about the port (the box that asks for a reinstallation would be
// untrue). The countdown runs as without a port, and a port that appears stops it.
TEST_F(MainDialogTest, ARingHeldAtStartIsSaidAloneWithoutTheMissingPortBox) {
    const std::string object = CSerialRingBuffer::ObjectName(m_ring.name);
    int fd = serial_test::HoldUsersLock(object, kRingMappingSize);
    ASSERT_GE(fd, 0);
    Make(false);
    const std::u16string held = u"No serial input: another program has held the users lock of the shared-memory ring " +
                                std::u16string(object.begin(), object.end()) +
                                u" for more than 2 s; end that program and try again.";
    EXPECT_TRUE(m_view.boxes.empty());
    EXPECT_EQ(m_view.Text(IDC_DATA_TEXT), held);
    EXPECT_EQ(std::count(m_view.notices.begin(), m_view.notices.end(), held), 1);
    for (const std::u16string& n : m_view.notices) EXPECT_EQ(n.find(u"Reinstallation"), std::u16string::npos);
    EXPECT_EQ(m_view.Text(IDC_PORT_TEXT), u"ERROR: Cannot find Virtual Serial Port!");
    EXPECT_EQ(m_dlg->ExitCountdown(), CCorvaneToCloudDlg::kExitCountdownTicks);
    // As a last user does once it has removed the name.
    ASSERT_EQ(shm_unlink(object.c_str()), 0);
    close(fd);
    fd = -1;
    ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_STATUS));
    EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), u"Exit in 4 seconds.");
    m_portThere = true;
    ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_STATUS));
    EXPECT_EQ(m_dlg->ExitCountdown(), 0);
    EXPECT_TRUE(m_view.boxes.empty());
    EXPECT_TRUE(m_view.ended.empty());
    m_dlg.reset();
    (void)CSerialRingBuffer::Unlink(m_portRing);
}

// The ring of a port that appears is opened without blocking the user-interface thread:
// while another program holds the ring's users lock exclusively (a process stopped while it
// removes the ring), each status tick tries once and returns at once. When the holder lets
// go, the ring opens at the next tick; when it holds on for as long as a blocking open
// waits, the dialog says so in words and runs without serial input, as at start. The port
// is there all the while: the countdown has stopped.
TEST_F(MainDialogTest, AFoundPortsRingThatAnotherProgramHoldsIsTriedAgainAtEachTick) {
    const struct {
        const char* name;
        int letGoAfter;  // ticks; 0: never
    } cases[] = {{"let go after 3 ticks", 3}, {"held throughout", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_dlg.reset();
        m_view = FakeView{};
        m_portRing = m_ring.name + "-held";
        SRingSettings fed = m_ring;
        fed.name = m_portRing;
        const std::string object = CSerialRingBuffer::ObjectName(m_portRing);
        int fd = serial_test::HoldUsersLock(object, kRingMappingSize);
        ASSERT_GE(fd, 0);
        Make(false);
        m_portThere = true;
        for (int tick = 1; tick <= CCorvaneToCloudDlg::kRingHeldTicks; ++tick) {
            if (c.letGoAfter > 0 && tick == c.letGoAfter + 1) {
                // As a last user does once it has removed the name.
                ASSERT_EQ(shm_unlink(object.c_str()), 0);
                close(fd);
                fd = -1;
            }
            timespec before{}, after{};
            clock_gettime(CLOCK_MONOTONIC, &before);
            ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_STATUS));
            clock_gettime(CLOCK_MONOTONIC, &after);
            // At once: not after waiting for the holder (a wide margin; a try is a few calls).
            const int64_t tookMs = (after.tv_sec - before.tv_sec) * 1000 + (after.tv_nsec - before.tv_nsec) / 1000000;
            EXPECT_LT(tookMs, int64_t{platform::SharedMemory::kExclusiveWaitMs / 2}) << tick;
            EXPECT_EQ(m_dlg->ExitCountdown(), 0) << tick;
        }
        if (c.letGoAfter == 0) {
            const std::u16string held =
                u"No serial input: another program has held the users lock of the shared-memory ring " +
                std::u16string(object.begin(), object.end()) + u" for more than 2 s; end that program and try again.";
            EXPECT_FALSE(m_dlg->Ring()->IsOpen());
            EXPECT_EQ(m_view.Text(IDC_DATA_TEXT), held);
            ASSERT_FALSE(m_view.notices.empty());
            EXPECT_EQ(m_view.notices.back(), held);
        } else {
            ASSERT_TRUE(m_dlg->Ring()->IsOpen());
            CSerialRingBuffer writer(kRingMappingSize, fed);
            ASSERT_EQ(writer.Open(), 0);
            ASSERT_EQ(writer.Write(3, "abc"), 3);
            ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_STATUS));
            EXPECT_EQ(m_view.Text(IDC_DATA_TEXT), u" 3 Bytes Received...");
        }
        EXPECT_TRUE(m_view.ended.empty());
        if (fd >= 0) {
            (void)shm_unlink(object.c_str());
            close(fd);
        }
        m_dlg.reset();
        (void)CSerialRingBuffer::Unlink(m_portRing);
    }
}

// A port found while another program held its ring (its open waits for the next tick), and a
// run that begins meanwhile: once the holder lets go, the ring the run reads is left alone until
// the run has ended (no clean start drains it or asks the port to drop what it holds), and the
// port is taken then, as at start.
TEST_F(MainDialogTest, APortFoundWhileItsRingWasHeldIsTakenOnlyOnceARunThatBeganMeanwhileHasEnded) {
    m_portRing = m_ring.name + "-held";
    SRingSettings fed = m_ring;
    fed.name = m_portRing;
    const std::string object = CSerialRingBuffer::ObjectName(m_portRing);
    int fd = serial_test::HoldUsersLock(object, kRingMappingSize);
    ASSERT_GE(fd, 0);
    Make(false);
    m_portThere = true;
    ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_STATUS));
    ASSERT_TRUE(m_dlg->Ports().virtualFound);
    EXPECT_EQ(m_dlg->Ring()->Settings().name, m_ring.name) << "the held ring is not open yet";
    ConnectTyping(u"abc", u"pw");
    ASSERT_TRUE(m_dlg->IsConnected());
    m_session.loggedIn = true;
    // The holder lets go, as a last user does once it has removed the name; the run's bytes come.
    ASSERT_EQ(shm_unlink(object.c_str()), 0);
    close(fd);
    CSerialRingBuffer writer(kRingMappingSize, fed);
    ASSERT_EQ(writer.Open(), 0);
    CRingControl control(fed);
    ASSERT_EQ(control.Open(), 0);
    const uint32_t requests = control.RequestCount();
    ASSERT_EQ(writer.Write(14, "words of a run"), 14);
    for (int i = 0; i < 2 * CCorvaneToCloudDlg::kRingHeldTicks; ++i) {
        ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_STATUS));
        ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
    }
    EXPECT_EQ(writer.GetUsedBytes(), 14) << "the run's ring was drained under it";
    EXPECT_EQ(control.RequestCount(), requests) << "the port was asked for a clean start during the run";
    EXPECT_EQ(m_dlg->Ring()->Settings().name, m_ring.name);

    m_view.confirmAnswer = IDOK;
    m_dlg->OnBnClickedConnect();
    for (int i = 0; i < 10 && m_timers.Running(CCorvaneToCloudDlg::TIMER_SYNC); ++i) {
        ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
    }
    ASSERT_FALSE(m_dlg->IsDisconnecting());
    // The run has ended: the port is taken, with its clean start.
    ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_STATUS));
    EXPECT_EQ(m_dlg->Ring()->Settings().name, m_portRing);
    EXPECT_TRUE(m_dlg->Ring()->IsOpen());
    EXPECT_EQ(writer.GetUsedBytes(), 0);
    EXPECT_TRUE(m_view.ended.empty());
    m_dlg.reset();
    control.Close();
    (void)writer.Close();
}

TEST(MainDialogTexts, CountdownText) {
    const struct {
        int ticks;
        const char16_t* text;
    } cases[] = {{39, u"Exit in 4 seconds."}, {32, u"Exit in 4 seconds."}, {31, u"Exit in 3 seconds."},
                 {16, u"Exit in 2 seconds."}, {15, u"Exit in 1 second."},  {1, u"Exit in 1 second."}};
    for (const auto& c : cases) EXPECT_EQ(CCorvaneToCloudDlg::CountdownText(c.ticks), c.text) << c.ticks;
}

TEST(MainDialogTexts, LastTwoLines) {
    const struct {
        std::string tail;
        bool shown;
        std::u16string text;
    } cases[] = {
        {"one\ntwo\nthree\n\n", true, u"two\nthree\n\n"},
        {"one\ntwo\nthree", true, u"two\nthree"},
        {"\n\n\n", false, u""},
        {"", false, u""},
        {"first\nsecond", true, u"first\nsecond"},
        {"only", true, u"only"},
        // The second line feed at the start of the tail is shown; one further in is not.
        {"\nA\nB", true, u"\nA\nB"},
        {"x\nA\nB", true, u"A\nB"},
        {"\nA\nB\n\n", true, u"\nA\nB\n\n"},
        {"\nA", true, u"\nA"},
        {"\n\nA", true, u"\n\nA"},
        {"\rA\n\rB", true, u"\rA\n\rB"},
        {"caf\xE9 \x80\nend", true, u"caf\u00e9 \u20ac\nend"},
    };
    for (const auto& c : cases) {
        std::u16string text;
        EXPECT_EQ(CCorvaneToCloudDlg::LastTwoLines(c.tail, &text), c.shown) << c.tail;
        if (c.shown) {
            EXPECT_EQ(text, c.text) << c.tail;
        }
    }
}

TEST_F(MainDialogTest, StatusTable) {
    Make();
    const struct {
        int icon;
        bool neverConnected;
        const char16_t* text;
        int shownIcon;
    } cases[] = {
        {IDI_STATUS_CONNECTED, true, u"Connected.", IDI_STATUS_CONNECTED},
        {IDI_STATUS_LOST, true, u"Connecting...", IDI_STATUS_CONNECTING},
        {IDI_STATUS_CONNECTING, true, u"Connecting...", IDI_STATUS_CONNECTING},
        {IDI_STATUS_NONE, true, u"No Connection.", IDI_STATUS_NONE},
        {999, true, u"No Connection.", IDI_STATUS_NONE},
        {IDI_STATUS_LOST, false, u"Lost Connection!", IDI_STATUS_LOST},
        {IDI_STATUS_CONNECTED, false, u"Connected.", IDI_STATUS_CONNECTED},
    };
    ConnectTyping(u"abc", u"pw");
    ASSERT_TRUE(m_dlg->IsConnected());
    for (const auto& c : cases) {
        if (!c.neverConnected && m_dlg->NeverConnected()) {
            m_session.loggedIn = true;
            ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
            ASSERT_FALSE(m_dlg->NeverConnected());
        }
        ASSERT_EQ(m_dlg->NeverConnected(), c.neverConnected);
        m_dlg->ShowConnectionStatus(c.icon);
        EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), c.text) << c.icon;
        EXPECT_EQ(m_view.icon, c.shownIcon) << c.icon;
    }
}

// The link's status reaches the status line when it changes, between sync ticks: "Connected."
// when TCP connects, "Connecting..." again when the certificate is refused and the
// connection goes; nothing while not connected or after the dialog is gone.
TEST_F(MainDialogTest, LinkStatusChangesShowAtOnce) {
    Make();
    ASSERT_TRUE(m_session.listener);
    m_session.Show(cloud::kStatusConnecting, cloud::EStatusIcon::Connecting);  // not connected: ignored
    EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), u"No Connection.");
    ConnectTyping(u"abc", u"pw");
    m_view.statusHistory.clear();
    m_session.Show(cloud::kStatusConnected, cloud::EStatusIcon::Connected);
    EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), u"Connected.");
    EXPECT_EQ(m_view.icon, IDI_STATUS_CONNECTED);
    m_session.Show(cloud::kStatusConnecting, cloud::EStatusIcon::Connecting);
    EXPECT_EQ(m_view.icon, IDI_STATUS_CONNECTING);
    EXPECT_EQ(m_view.statusHistory, (std::vector<std::u16string>{u"Connected.", u"Connecting..."}));
    EXPECT_TRUE(m_dlg->NeverConnected());
    m_session.loggedIn = true;
    m_session.Show(cloud::kStatusConnected, cloud::EStatusIcon::Connected);
    EXPECT_FALSE(m_dlg->NeverConnected());
    m_dlg->OnDestroy();
    EXPECT_FALSE(m_session.listener);
}

TEST_F(MainDialogTest, ConnectAsksKeepsTheCodeAndStartsSyncing) {
    Make();
    ConnectTyping(u"ab-12", u"s3cret");
    EXPECT_EQ(m_view.sessionDialogs, 1);
    EXPECT_EQ(m_view.startCode, u"");  // no settings file yet
    EXPECT_EQ(m_view.startPasswordLength, 0u);
    EXPECT_TRUE(m_dlg->IsConnected());
    EXPECT_EQ(m_view.Text(IDC_CONNECT), u"Disconnect");
    EXPECT_EQ(m_session.connects, 1);
    EXPECT_EQ(m_session.last.sessionCode, u"AB-12");
    EXPECT_EQ(m_session.last.password, u"s3cret");
    EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), u"Connecting...");
    EXPECT_EQ(m_view.icon, IDI_STATUS_CONNECTING);
    EXPECT_TRUE(m_timers.Running(CCorvaneToCloudDlg::TIMER_SYNC));

    // The file and its folders exist, with the session code and never the password.
    const std::string file = ReadFile(SettingsPath());
    EXPECT_NE(file.find("SessionCode=AB-12"), std::string::npos) << file;
    EXPECT_EQ(file.find("s3cret"), std::string::npos);
    EXPECT_EQ(file.find("assword"), std::string::npos);
    EXPECT_EQ(fs::status(fs::path(SettingsPath()).parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

    // Sync ticks reach the session; the status and the last two lines follow it.
    m_session.status = cloud::kStatusConnected;
    m_session.icon = cloud::EStatusIcon::Connected;
    m_session.loggedIn = true;
    m_session.tail = "line one\nline two\nline three\n";
    ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
    EXPECT_EQ(m_session.ticks, 1);
    EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), u"Connected.");
    EXPECT_EQ(m_view.icon, IDI_STATUS_CONNECTED);
    EXPECT_EQ(m_view.Text(IDC_DATA_TEXT), u"line two\nline three\n");
    // The idle display stays away while connected.
    ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_STATUS));
    EXPECT_EQ(m_view.Text(IDC_DATA_TEXT), u"line two\nline three\n");

    // The next Connect, once the Disconnect's goodbye has ended, starts the dialog with the
    // kept code.
    m_view.confirmAnswer = IDOK;
    m_dlg->OnBnClickedConnect();
    for (int i = 0; i < 10 && m_timers.Running(CCorvaneToCloudDlg::TIMER_SYNC); ++i) {
        ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
    }
    EXPECT_FALSE(m_dlg->IsDisconnecting());
    ConnectTyping(u"ab-12", u"s3cret");
    EXPECT_EQ(m_view.startCode, u"AB-12");
}

// COM input on, connected: while the session's ring source still makes its clean start,
// the COM reader's bytes would fall before the cut; the sync tick's poll holds them then,
// and the first tick after writes them.
TEST_F(MainDialogTest, ComInputWaitsForTheSessionsCleanStart) {
    platform::File line;
    std::string device;
    ASSERT_EQ(platform::OpenPseudoTerminal(&line, &device), 0);
    const int watch = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(watch, 0);
    m_comPorts = {{device, u"pty"}};
    Make();
    m_dlg->OnBnClickedComInput(true);
    m_dlg->OnCbnSelchangeComCombo(0);
    ConnectTyping(u"ab-12", u"s3cret");
    ASSERT_TRUE(m_dlg->IsConnected());
    ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));  // opens the device
    ASSERT_TRUE(m_dlg->ComInput().IsPortOpen());

    const std::string typed = "typed after Connect";
    ASSERT_EQ(platform::WriteAll(line.Fd(), typed.data(), typed.size()), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int waiting = 0;
    while ((::ioctl(watch, TIOCINQ, &waiting) != 0 || waiting < static_cast<int>(typed.size())) &&
           std::chrono::steady_clock::now() < deadline) {
        ::usleep(1000);
    }
    ASSERT_EQ(waiting, static_cast<int>(typed.size()));

    CSerialRingBuffer view(kRingMappingSize, m_ring);
    ASSERT_EQ(view.Open(), 0);
    m_session.inputStarting = true;
    ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
    EXPECT_EQ(view.GetUsedBytes(), 0);
    EXPECT_EQ(m_dlg->ComInput().PendingBytes(), typed.size());
    m_session.inputStarting = false;
    ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
    std::string got(typed.size() + 1, '\0');
    got.resize(static_cast<size_t>(std::max(0, view.Read(static_cast<int32_t>(got.size()), got.data()))));
    EXPECT_EQ(got, typed);
    ::close(watch);
}

TEST_F(MainDialogTest, CancelInTheSessionDialogChangesNothing) {
    Make();
    m_view.typeSession = nullptr;  // Cancel
    m_dlg->OnBnClickedConnect();
    EXPECT_EQ(m_view.sessionDialogs, 1);
    EXPECT_FALSE(m_dlg->IsConnected());
    EXPECT_EQ(m_session.connects, 0);
    EXPECT_EQ(m_view.Text(IDC_CONNECT), u"Connect");
    EXPECT_FALSE(m_timers.Running(CCorvaneToCloudDlg::TIMER_SYNC));
    EXPECT_FALSE(fs::exists(SettingsPath()));
}

TEST_F(MainDialogTest, DisconnectQuestionCancelResumesOkEndsTheRun) {
    Make();
    ConnectTyping(u"abc", u"pw");
    m_session.loggedIn = true;
    ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));

    // The pump rests while the question is open: its ticks only take the input ahead.
    const int ticksBefore = m_session.ticks;
    m_view.duringModal = [&] {
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
    };
    m_view.confirmAnswer = IDCANCEL;
    m_dlg->OnBnClickedConnect();
    EXPECT_EQ(m_session.ticks, ticksBefore);
    EXPECT_EQ(m_session.holds, 3);
    EXPECT_EQ(m_view.confirms, 1);
    EXPECT_TRUE(m_dlg->IsConnected());
    EXPECT_EQ(m_session.disconnects, 0);
    EXPECT_TRUE(m_timers.Running(CCorvaneToCloudDlg::TIMER_SYNC));
    EXPECT_EQ(m_view.Text(IDC_CONNECT), u"Disconnect");

    m_view.confirmAnswer = IDOK;
    m_dlg->OnBnClickedConnect();
    EXPECT_EQ(m_session.disconnects, 1);
    EXPECT_FALSE(m_dlg->IsConnected());
    EXPECT_EQ(m_view.Text(IDC_CONNECT), u"Connect");
    // The goodbye is driven by further ticks; meanwhile the status line says that the
    // Disconnect runs (no longer "Connected." beside a button that says "Connect"), and
    // "No Connection." only once it has ended.
    const std::u16string disconnecting =
        u"Disconnecting: reading and sending the last words written before the Disconnect...";
    EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), disconnecting);
    EXPECT_EQ(m_view.icon, IDI_STATUS_CONNECTING);
    const int before = m_session.ticks;
    for (int i = 0; i < 10 && m_timers.Running(CCorvaneToCloudDlg::TIMER_SYNC); ++i) {
        EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), disconnecting);
        ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
    }
    EXPECT_EQ(m_session.ticks - before, 3);
    EXPECT_FALSE(m_timers.Running(CCorvaneToCloudDlg::TIMER_SYNC));
    EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), u"No Connection.");
    EXPECT_EQ(m_view.icon, IDI_STATUS_NONE);
    ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_STATUS));
    EXPECT_EQ(m_view.Text(IDC_DATA_TEXT), u"No Data Received...");
}

TEST_F(MainDialogTest, DisconnectWhileNotLoggedInEndsAtOnce) {
    Make();
    ConnectTyping(u"abc", u"pw");
    m_dlg->OnBnClickedConnect();
    EXPECT_EQ(m_session.disconnects, 1);
    EXPECT_FALSE(m_timers.Running(CCorvaneToCloudDlg::TIMER_SYNC));
}

// A Disconnect while the link is down and the server lacks text: the status line says that
// it is delivered first until that ends, and a Connect meanwhile (which would end the
// delivery) is refused with a notice. The end: "No Connection." when delivered; when not,
// the report, in the status line and once in a box. A report at once (nobody to deliver to)
// is said the same way.
TEST_F(MainDialogTest, DisconnectWhileDownDeliversFirstAndSaysHowThatEnded) {
    struct SCase {
        const char* name;
        int deliverTicks;
        const char16_t* fails;
    };
    for (const SCase& c : {SCase{"delivered", 3, u""}, SCase{"time_out", 3, cloud::kNotDeliveredSinceLoss},
                           SCase{"nobody_to_deliver_to", 0, cloud::kNotDeliveredSinceLoss}}) {
        SCOPED_TRACE(c.name);
        m_session = FakeSession{};
        m_view.boxes.clear();
        m_view.notices.clear();
        Make();
        ConnectTyping(u"abc", u"pw");
        ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
        m_session.Show(cloud::kStatusLost, cloud::EStatusIcon::Lost);
        EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), u"Lost Connection!");
        m_session.deliverTicks = c.deliverTicks;
        m_session.deliverFails = c.fails;

        const size_t shown = m_view.statusHistory.size();
        m_dlg->OnBnClickedConnect();
        EXPECT_EQ(m_session.disconnects, 1);
        EXPECT_EQ(m_view.Text(IDC_CONNECT), u"Connect");
        // The link's own status while the run ends never reaches the status line.
        for (size_t i = shown; i < m_view.statusHistory.size(); ++i)
            EXPECT_NE(m_view.statusHistory[i], cloud::kStatusConnecting);
        if (c.deliverTicks > 0) {
            EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), cloud::kStatusDelivering);
            EXPECT_EQ(m_view.icon, IDI_STATUS_CONNECTING);
            const int sessionDialogs = m_view.sessionDialogs;
            m_dlg->OnBnClickedConnect();
            EXPECT_EQ(m_view.sessionDialogs, sessionDialogs);
            EXPECT_EQ(m_session.connects, 1);
            ASSERT_FALSE(m_view.notices.empty());
            EXPECT_EQ(m_view.notices.back(), CCorvaneToCloudDlg::kDisconnectingConnectNotice);
            // The link's own status changes and the status ticks leave the line alone.
            m_session.Show(cloud::kStatusConnecting, cloud::EStatusIcon::Connecting);
            ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_STATUS));
            EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), cloud::kStatusDelivering);
            EXPECT_TRUE(m_view.boxes.empty());
        }
        for (int i = 0; i < 10 && m_timers.Running(CCorvaneToCloudDlg::TIMER_SYNC); ++i) {
            ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
        }
        EXPECT_FALSE(m_timers.Running(CCorvaneToCloudDlg::TIMER_SYNC));
        if (c.fails[0] == 0) {
            EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), u"No Connection.");
            EXPECT_EQ(m_view.icon, IDI_STATUS_NONE);
            EXPECT_TRUE(m_view.boxes.empty());
        } else {
            EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), c.fails);
            EXPECT_EQ(m_view.icon, IDI_STATUS_LOST);
            ASSERT_EQ(m_view.boxes.size(), 1u);
            EXPECT_EQ(m_view.boxes[0].text, c.fails);
            EXPECT_EQ(m_view.boxes[0].buttons, SMessageBox::EButtons::Ok);
        }
        // The report stays until the next Connect, which works again.
        ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_STATUS));
        EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), c.fails[0] == 0 ? std::u16string(u"No Connection.") : c.fails);
        m_dlg->OnBnClickedConnect();
        EXPECT_EQ(m_session.connects, 2);
        EXPECT_LE(m_view.boxes.size(), 1u);
        m_dlg.reset();
    }
}

// A Connect while a Disconnect has not ended (its goodbye, or the delivery of what the server
// lacks and the goodbye after it) is refused with a notice at every tick of it, and touches
// nothing of the session: no session dialog, no Connect, no Close, no extra tick. Once the
// Disconnect has ended, Connect works.
TEST_F(MainDialogTest, AConnectIsRefusedUntilTheDisconnectHasEnded) {
    struct SCase {
        const char* name;
        bool loggedIn;
        int deliverTicks;  // with the link down
    };
    for (const SCase& c : {SCase{"goodbye", true, 0}, SCase{"delivery_then_goodbye", false, 3}}) {
        SCOPED_TRACE(c.name);
        m_session = FakeSession{};
        m_view.notices.clear();
        m_view.sessionDialogs = 0;
        Make();
        ConnectTyping(u"abc", u"pw");
        ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
        m_session.loggedIn = c.loggedIn;
        if (!c.loggedIn) m_session.Show(cloud::kStatusLost, cloud::EStatusIcon::Lost);
        m_session.deliverTicks = c.deliverTicks;
        m_session.goodbyeAfterDelivery = 3;
        m_dlg->OnBnClickedConnect();  // Disconnect, OK
        ASSERT_EQ(m_session.disconnects, 1);

        int refused = 0;
        bool refusedInTheGoodbye = false;
        for (int i = 0; i < 20 && m_dlg->IsDisconnecting(); ++i) {
            const int ticks = m_session.ticks;
            refusedInTheGoodbye = refusedInTheGoodbye || (m_session.disconnectTicksLeft > 0);
            m_dlg->OnBnClickedConnect();
            ++refused;
            EXPECT_EQ(m_session.ticks, ticks);
            ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
        }
        EXPECT_FALSE(m_dlg->IsDisconnecting());
        EXPECT_TRUE(refusedInTheGoodbye);
        EXPECT_EQ(refused, c.deliverTicks + 3);
        EXPECT_EQ(m_view.sessionDialogs, 1);
        EXPECT_EQ(m_session.connects, 1);
        EXPECT_EQ(m_session.closes, 0);
        EXPECT_EQ(m_session.disconnects, 1);
        EXPECT_EQ(m_view.notices, std::vector<std::u16string>(static_cast<size_t>(refused),
                                                              CCorvaneToCloudDlg::kDisconnectingConnectNotice));
        EXPECT_EQ(m_view.Text(IDC_CONNECT), u"Connect");

        // Ended: the sync timer stops with it, and Connect opens the session dialog again.
        EXPECT_FALSE(m_timers.Running(CCorvaneToCloudDlg::TIMER_SYNC));
        ConnectTyping(u"def", u"pw2");
        EXPECT_EQ(m_view.sessionDialogs, 2);
        EXPECT_EQ(m_session.connects, 2);
        EXPECT_EQ(m_session.last.sessionCode, u"DEF");
        EXPECT_EQ(m_view.notices.size(), static_cast<size_t>(refused));
        m_dlg.reset();
    }
}

TEST_F(MainDialogTest, SessionCodeInUseQuestion) {
    for (const int answer : {IDYES, IDNO}) {
        m_session = FakeSession{};
        m_view.boxes.clear();
        Make();
        ConnectTyping(u"abc", u"pw");
        m_view.yesNoAnswer = answer;
        m_session.questionOpen = true;
        // A sync tick while the box is open does not ask again.
        m_view.duringModal = [&] { ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC)); };
        ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
        m_view.duringModal = nullptr;
        ASSERT_EQ(m_view.boxes.size(), 1u);
        EXPECT_EQ(m_view.boxes[0].buttons, SMessageBox::EButtons::YesNo);
        EXPECT_EQ(m_view.boxes[0].text,
                  u"Halvo Cloud is indicating that this Session Code is currently connected.  Would you like to keep "
                  u"trying this connection anyway?");
        EXPECT_EQ(m_session.answers, std::vector<bool>{answer == IDYES});
        EXPECT_EQ(m_session.ticks, 2);
        ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
        EXPECT_EQ(m_view.boxes.size(), 1u);
        m_dlg.reset();
    }
}

TEST_F(MainDialogTest, EnterWhileConnectedKeepsSyncing) {
    Make();
    ConnectTyping(u"abc", u"pw");
    m_session.status = cloud::kStatusConnected;
    m_session.icon = cloud::EStatusIcon::Connected;
    m_session.loggedIn = true;
    ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
    m_dlg->OnBnClickedOk();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
    EXPECT_EQ(m_session.ticks, 6);
    EXPECT_TRUE(m_dlg->IsConnected());
    EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), u"Connected.");
    EXPECT_TRUE(m_view.ended.empty());
}

TEST_F(MainDialogTest, LinkThatCannotStartOffersConnectAgain) {
    for (const auto result : {cloud::ELinkStart::NotConfigured, cloud::ELinkStart::Failed}) {
        m_session = FakeSession{};
        m_session.result = result;
        m_view.boxes.clear();
        Make();
        ConnectTyping(u"abc", u"pw");
        EXPECT_FALSE(m_dlg->IsConnected());
        EXPECT_EQ(m_view.Text(IDC_CONNECT), u"Connect");
        EXPECT_FALSE(m_timers.Running(CCorvaneToCloudDlg::TIMER_SYNC));
        ASSERT_EQ(m_view.boxes.size(), 1u);
        EXPECT_EQ(m_view.boxes[0].text, m_session.status);
        EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), m_session.status);
        m_dlg.reset();
    }
}

TEST_F(MainDialogTest, SettingsGiveTheLinkItsServerAndTheSecretStoreThePassword) {
    WriteSettings(
        "[Settings]\nSessionCode=KEPT\nHost=cloud.example\nPort=8443\nPinnedKeyModulus=C0FFEE\n"
        "Password=old-clear-text\n");
    FakeSecrets secrets;
    secrets.kept["cloud.example|KEPT"] = u"from-store";
    Make(true, &secrets);
    // The old clear-text password is gone from the file at start-up.
    EXPECT_EQ(ReadFile(SettingsPath()).find("assword"), std::string::npos);
    EXPECT_EQ(ReadFile(SettingsPath()).find("old-clear-text"), std::string::npos);

    m_view.typeSession = [](SessionCodeDlg& d) { return d.OnOK(); };  // OK as filled in
    m_dlg->OnBnClickedConnect();
    EXPECT_EQ(m_view.startCode, u"KEPT");
    EXPECT_EQ(m_view.startPasswordLength, 10u);
    EXPECT_EQ(m_session.last.host, "cloud.example");
    EXPECT_EQ(m_session.last.port, 8443);
    EXPECT_EQ(m_session.last.pinnedModulusHex, "C0FFEE");
    EXPECT_EQ(m_session.last.password, u"from-store");

    m_view.confirmAnswer = IDOK;
    m_dlg->OnBnClickedConnect();
    ConnectTyping(u"other", u"new-pw");
    EXPECT_EQ(secrets.kept["cloud.example|OTHER"], u"new-pw");
    EXPECT_EQ(secrets.kept["cloud.example|KEPT"], u"from-store");
    EXPECT_EQ(ReadFile(SettingsPath()).find("new-pw"), std::string::npos);
}

TEST_F(MainDialogTest, UnreadableSettingsGiveANoticeAndDefaults) {
    WriteSettings("this is not an ini file\n\x01\x02");
    Make();
    EXPECT_FALSE(m_view.notices.empty());
    ConnectTyping(u"abc", u"pw");
    EXPECT_TRUE(m_session.last.host.empty());
}

TEST_F(MainDialogTest, RingThatCannotBeOpenedIsSaidAndNothingIsRead) {
    // A shared-memory object of the ring's name but the wrong size, that another program
    // has open (its users lock), is not used.
    const std::string object = CSerialRingBuffer::ObjectName(m_ring.name);
    const int fd = shm_open(object.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 10), 0);
    struct flock l {};
    l.l_type = F_RDLCK;
    l.l_whence = SEEK_SET;
    l.l_len = 1;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &l), 0);
    Make();
    close(fd);
    EXPECT_EQ(m_dlg->Ring()->IsOpen(), false);
    EXPECT_NE(m_view.Text(IDC_DATA_TEXT).find(u"No serial input"), std::u16string::npos);
    EXPECT_FALSE(m_view.notices.empty());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_STATUS));
    EXPECT_NE(m_view.Text(IDC_DATA_TEXT).find(u"No serial input"), std::u16string::npos);
}

TEST_F(MainDialogTest, AboutBoxAndComInput) {
    Make();
    for (const auto& [command, opens] :
         std::vector<std::pair<int, bool>>{{15, false}, {16, true}, {31, true}, {32, false}}) {
        const int before = m_view.abouts;
        m_dlg->OnSysCommand(command);
        EXPECT_EQ(m_view.abouts - before, opens ? 1 : 0) << command;
    }
    EXPECT_EQ(std::u16string(CAboutDlg::kCaption), u"About Halvora Nimbrel");
    EXPECT_EQ(std::u16string(CAboutDlg::kVersionText), u"Halvora Nimbrel, Version 1.1");

    m_dlg->OnBnClickedComInput(true);
    EXPECT_FALSE(m_view.shown[IDC_PORT_TEXT]);
    EXPECT_TRUE(m_view.shown[IDC_COM_LABEL]);
    EXPECT_TRUE(m_view.shown[IDC_COM_COMBO]);
    EXPECT_TRUE(m_dlg->ComInput().IsComInput());
    m_dlg->OnCbnSelchangeComCombo(1);
    EXPECT_EQ(m_dlg->ComInput().SelectedPath(), "/dev/ttyS0");
    m_dlg->OnCbnSelchangeComCombo(-1);
    m_dlg->OnCbnSelchangeComCombo(7);
    EXPECT_EQ(m_dlg->ComInput().SelectedPath(), "/dev/ttyS0");
    m_dlg->OnBnClickedComInput(false);
    EXPECT_TRUE(m_view.shown[IDC_PORT_TEXT]);
    EXPECT_FALSE(m_view.shown[IDC_COM_COMBO]);
    EXPECT_FALSE(m_dlg->ComInput().IsComInput());

    m_dlg->OnCancel();
    EXPECT_EQ(m_view.ended, std::vector<int>{IDCANCEL});
    EXPECT_EQ(m_dlg->ExitStatus(), 0);  // the user's end
    m_dlg->OnDestroy();
    EXPECT_FALSE(m_timers.Running(CCorvaneToCloudDlg::TIMER_STATUS));
    EXPECT_EQ(m_session.closes, 1);
}

// A final read that did not get everything written before the OK is said at the end as the
// other reports are: alone in the status line and a box; beside a failed delivery the status
// line shows the delivery's report and the box says both.
TEST_F(MainDialogTest, AFinalReadCutShortIsSaidInTheStatusLineAndOnceInABox) {
    struct SCase {
        const char* name;
        const char16_t* notRead;
        const char16_t* fails;
        std::u16string status;
        std::u16string box;  // "": none
    };
    const std::u16string both = std::u16string(cloud::kNotDeliveredSinceLoss) + u"\n\n" + cloud::kNotReadAtEnd;
    for (const SCase& c : {SCase{"read_whole", u"", u"", u"No Connection.", u""},
                           SCase{"not_read", cloud::kNotReadAtEnd, u"", cloud::kNotReadAtEnd, cloud::kNotReadAtEnd},
                           SCase{"not_read_not_delivered", cloud::kNotReadAtEnd, cloud::kNotDeliveredSinceLoss,
                                 cloud::kNotDeliveredSinceLoss, both}}) {
        SCOPED_TRACE(c.name);
        m_session = FakeSession{};
        m_view.boxes.clear();
        Make();
        ConnectTyping(u"abc", u"pw");
        ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
        m_session.Show(cloud::kStatusLost, cloud::EStatusIcon::Lost);
        m_session.readTicks = 2;
        m_session.deliverTicks = 2;
        m_session.deliverFails = c.fails;
        m_session.notRead = c.notRead;
        m_dlg->OnBnClickedConnect();
        for (int i = 0; i < 10 && m_timers.Running(CCorvaneToCloudDlg::TIMER_SYNC); ++i) {
            ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
        }
        ASSERT_FALSE(m_timers.Running(CCorvaneToCloudDlg::TIMER_SYNC));
        EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), c.status);
        EXPECT_EQ(m_view.icon, c.box.empty() ? IDI_STATUS_NONE : IDI_STATUS_LOST);
        if (c.box.empty()) {
            EXPECT_TRUE(m_view.boxes.empty());
        } else {
            ASSERT_EQ(m_view.boxes.size(), 1u);
            EXPECT_EQ(m_view.boxes[0].text, c.box);
        }
        m_dlg.reset();
    }
}

// What keeps the run's transcript from being written stands after the status line's text
// while it lasts: connected, and during the Disconnect; the end of a run whose input was not
// all written says so in the status line (after a delivery's report, before a final read's)
// and in the box with the others.
TEST_F(MainDialogTest, AWriteFailureIsSaidAfterTheStatusWhileItLastsAndAtTheEnd) {
    const std::u16string note =
        u"The transcript's working copy cannot be written (File too large): the transcript "
        u"is held in memory.";
    const std::u16string notWritten =
        u"Not written: the text of 42 bytes of input read before the end could not be "
        u"written into the transcript, so its words are missing.";
    struct SCase {
        const char* name;
        const char16_t* fails;
        const char16_t* notRead;
        std::u16string status;
        std::u16string box;
    };
    for (const SCase& c :
         {SCase{"not_written", u"", u"", notWritten, notWritten},
          SCase{"all_three", cloud::kNotDeliveredSinceLoss, cloud::kNotReadAtEnd, cloud::kNotDeliveredSinceLoss,
                std::u16string(cloud::kNotDeliveredSinceLoss) + u"\n\n" + notWritten + u"\n\n" + cloud::kNotReadAtEnd},
          SCase{"not_read", u"", cloud::kNotReadAtEnd, notWritten, notWritten + u"\n\n" + cloud::kNotReadAtEnd}}) {
        SCOPED_TRACE(c.name);
        m_session = FakeSession{};
        m_view.boxes.clear();
        Make();
        ConnectTyping(u"abc", u"pw");
        m_session.Show(cloud::kStatusConnected, cloud::EStatusIcon::Connected);
        ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
        EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), u"Connected.");
        m_session.writeFailure = note;
        ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
        EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), u"Connected. " + note);
        // A status change of the link keeps the note after it.
        m_session.Show(cloud::kStatusLost, cloud::EStatusIcon::Lost);
        EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), std::u16string(cloud::kStatusLost) + u" " + note);
        m_session.writeFailure.clear();
        ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
        EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), cloud::kStatusLost);
        m_session.writeFailure = note;
        m_session.readTicks = 3;
        m_session.deliverTicks = 2;
        m_session.deliverFails = c.fails;
        m_session.notRead = c.notRead;
        m_dlg->OnBnClickedConnect();  // the Disconnect
        ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
        EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), std::u16string(CCorvaneToCloudDlg::kStatusDisconnecting) + u" " + note);
        // The run ends: the note goes with it, and the end's report stands.
        m_session.notWritten = notWritten;
        m_session.writeFailure.clear();
        for (int i = 0; i < 10 && m_timers.Running(CCorvaneToCloudDlg::TIMER_SYNC); ++i) {
            ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
        }
        ASSERT_FALSE(m_timers.Running(CCorvaneToCloudDlg::TIMER_SYNC));
        EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), c.status);
        EXPECT_EQ(m_view.icon, IDI_STATUS_LOST);
        ASSERT_EQ(m_view.boxes.size(), 1u);
        EXPECT_EQ(m_view.boxes[0].text, c.box);
        m_dlg.reset();
    }

    // A Disconnect that ends at once (nothing to deliver): the note goes with the run.
    m_session = FakeSession{};
    m_view.boxes.clear();
    Make();
    ConnectTyping(u"abc", u"pw");
    m_session.writeFailure = note;
    ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
    EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), std::u16string(cloud::kStatusConnecting) + u" " + note);
    m_dlg->OnBnClickedConnect();
    EXPECT_FALSE(m_timers.Running(CCorvaneToCloudDlg::TIMER_SYNC));
    EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), cloud::kStatusNoConnection);
    EXPECT_TRUE(m_view.boxes.empty());
}

// The transcripts earlier runs kept, which no start has named yet, are named at the start,
// first: before the message box that a missing virtual port gives and the countdown that then
// ends the program, and before a ring another gateway reads ends the start at once.
TEST_F(MainDialogTest, KeptTranscriptsAreNamedFirstAtTheStart) {
    const std::vector<std::u16string> kept = {
        u"A transcript the server may lack is kept in /k/1.hlqrf. Its run ended: a",
        u"A transcript the server may lack is kept in /k/2.hlqrf. Its run ended: b"};
    m_session.keptNotices = kept;
    m_view.duringModal = [&] { EXPECT_EQ(m_view.notices, kept); };
    Make(false);
    ASSERT_EQ(m_view.boxes.size(), 1u);  // the missing port's
    EXPECT_EQ(m_view.notices, kept);
    // Taken once: a later start of the dialog names none again.
    m_dlg.reset();
    m_view.notices.clear();
    m_view.duringModal = nullptr;
    Make(false);
    EXPECT_TRUE(m_view.notices.empty());
    m_dlg.reset();

    // Another gateway reads the ring: the start ends at its message box, after the names.
    m_session.keptNotices = kept;
    m_view.notices.clear();
    m_view.boxes.clear();
    m_view.duringModal = [&] { EXPECT_EQ(m_view.notices, kept); };
    CSerialRingBuffer other(kRingMappingSize, m_ring);
    ASSERT_EQ(other.Open(), 0);
    ASSERT_EQ(other.Claim(ERingClaim::Reader), 0);
    SGatewaySetup setup;
    setup.settingsPath = SettingsPath();
    setup.ring = m_ring;
    setup.discover = [] { return SComPortDiscovery{}; };
    CCorvaneToCloudDlg refused(&m_view, &m_timers, &m_session, setup);
    EXPECT_FALSE(refused.OnInitDialog());
    ASSERT_EQ(m_view.boxes.size(), 1u);
    EXPECT_EQ(m_view.notices, kept);
}

// A close (Escape, the close box, quit, a stop signal) while a run goes on: connected, in
// the Disconnect question or during the Disconnect's read, goodbye or delivery. The run ends
// as a Disconnect does (without the final message when no Disconnect was confirmed), a
// notice says what the program waits for, and the dialog ends once the run's end has ended;
// a second close ends it at once. The exit status says whether the server may lack text.
TEST_F(MainDialogTest, ACloseWhileARunGoesOnEndsTheProgramOnceTheRunsEndHasEnded) {
    enum EWhere {
        kIdle,
        kConnected,
        kInQuestion,
        kDuringDisconnect
    };
    struct SCase {
        const char* name;
        EWhere where;
        bool loggedIn;
        int readTicks;
        int deliverTicks;
        const char16_t* deliverFails;
        bool twice;
        int ticksToEnd;  // sync ticks after the close before the dialog ends
        int closeEnds;  // ends of the run without the final message
        int disconnects;
        bool notice;
        int exitStatus;
    };
    const char16_t* lost = cloud::kNotDeliveredSinceLoss;
    const int lacks = CCorvaneToCloudDlg::kExitServerMayLack;
    EXPECT_EQ(lacks, 3);
    for (const SCase& c : {
             SCase{"idle", kIdle, false, 0, 0, u"", false, 0, 0, 0, false, 0},
             SCase{"connected", kConnected, true, 2, 0, u"", false, 5, 1, 0, true, 0},
             SCase{"connected_twice", kConnected, true, 2, 0, u"", true, 0, 1, 0, true, lacks},
             SCase{"connected_link_down_delivered", kConnected, false, 1, 2, u"", false, 3, 1, 0, true, 0},
             SCase{"connected_link_down_not_delivered", kConnected, false, 1, 2, lost, false, 3, 1, 0, true, lacks},
             SCase{"connected_link_down_nothing_lacking", kConnected, false, 0, 0, u"", false, 0, 1, 0, false, 0},
             SCase{"in_question", kInQuestion, true, 2, 0, u"", false, 5, 1, 0, true, 0},
             SCase{"in_question_twice", kInQuestion, true, 2, 0, u"", true, 0, 1, 0, true, lacks},
             SCase{"during_the_read", kDuringDisconnect, true, 3, 0, u"", false, 6, 0, 1, true, 0},
             SCase{"during_the_read_twice", kDuringDisconnect, true, 3, 0, u"", true, 0, 0, 1, true, lacks},
             SCase{"during_the_goodbye", kDuringDisconnect, true, 0, 0, u"", false, 3, 0, 1, true, 0},
             SCase{"during_a_delivery_that_fails", kDuringDisconnect, false, 1, 2, lost, false, 3, 0, 1, true, lacks},
         }) {
        SCOPED_TRACE(c.name);
        m_session = FakeSession{};
        m_view.ended.clear();
        m_view.notices.clear();
        m_view.questionCancels = 0;
        m_view.duringModal = nullptr;
        Make();
        if (c.where != kIdle) {
            ConnectTyping(u"abc", u"pw");
            ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
        }
        m_session.loggedIn = c.loggedIn;
        m_session.readTicks = c.readTicks;
        m_session.deliverTicks = c.deliverTicks;
        m_session.deliverFails = c.deliverFails;
        const auto close = [&] {
            m_dlg->OnCancel();
            if (c.twice) CloseAgainLater(*m_dlg, m_timers, m_closeClock);
        };
        if (c.where == kInQuestion) {
            m_view.duringModal = close;
            m_dlg->OnBnClickedConnect();
            m_view.duringModal = nullptr;
            EXPECT_EQ(m_view.questionCancels, 1);
        } else if (c.where == kDuringDisconnect) {
            m_dlg->OnBnClickedConnect();  // Disconnect, OK
            ASSERT_TRUE(m_dlg->IsDisconnecting());
            close();
        } else {
            close();
        }
        int ticks = 0;
        while (m_view.ended.empty() && ticks < 50 && m_timers.Running(CCorvaneToCloudDlg::TIMER_SYNC)) {
            ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
            ++ticks;
        }
        EXPECT_EQ(ticks, c.ticksToEnd);
        EXPECT_EQ(m_view.ended, std::vector<int>{IDCANCEL});
        EXPECT_EQ(m_session.closeEnds, c.closeEnds);
        EXPECT_EQ(m_session.disconnects, c.disconnects);
        EXPECT_FALSE(m_dlg->IsConnected());
        // The notice names a window's way to end the program at once.
        const std::u16string notice =
            u"The program ends once the text written before this close has been read and sent to the server, or the "
            u"log says what it may lack. The reading ends at the stream's end, after 5 seconds without input, or "
            u"after 60 seconds of reading (time in which the program is stopped does not count); then the "
            u"sending is given up after 10 seconds in which none of it reaches the server. Close again, by Escape or "
            u"the close box, to end it now: the words "
            u"not read yet are lost, and the log names the file that keeps what the server may lack.";
        EXPECT_EQ(m_view.notices, c.notice ? std::vector<std::u16string>{notice} : std::vector<std::u16string>{});
        // As the program reads it: before the dialog is destroyed, and after.
        EXPECT_EQ(m_dlg->ExitStatus(), c.exitStatus);
        m_dlg->OnDestroy();
        EXPECT_EQ(m_dlg->ExitStatus(), c.exitStatus);
        m_dlg.reset();
    }
}

// A run ended by a close with text the server may lack: a user who closed the program in it
// (quit, Escape, the close box, Ctrl-C, Ctrl-\ on its terminal) is told before it goes, in a
// message that names the file keeping the transcript (the window keeps it until it is
// dismissed); a signal that nobody sees the end of (a closed terminal, a log-out, the power
// failing) ends it without one, and the kept file's line names it at the next start. The
// status line says the report either way.
TEST_F(MainDialogTest, AClosedRunThatLeavesTheServerLackingTellsTheUserWhoClosedItBeforeTheProgramGoes) {
    const std::u16string lost = cloud::kNotDeliveredSinceLoss;
    // Each close signal stands for its kind of close.
    EXPECT_EQ(CloseBySignal(SIGINT), ECloseBy::Interrupt);
    EXPECT_EQ(CloseBySignal(SIGQUIT), ECloseBy::Quit);
    EXPECT_EQ(CloseBySignal(SIGTERM), ECloseBy::Terminate);
    EXPECT_EQ(CloseBySignal(SIGPWR), ECloseBy::Terminate);
    EXPECT_EQ(CloseBySignal(SIGXCPU), ECloseBy::CpuLimit);
    EXPECT_EQ(CloseBySignal(SIGHUP), ECloseBy::Hangup);
    for (const ECloseBy by : {ECloseBy::User, ECloseBy::Interrupt, ECloseBy::Quit, ECloseBy::Terminate,
                              ECloseBy::Hangup, ECloseBy::CpuLimit}) {
        const bool told = by == ECloseBy::User || by == ECloseBy::Interrupt || by == ECloseBy::Quit;
        SCOPED_TRACE(static_cast<int>(by));
        m_session = FakeSession{};
        m_view.ended.clear();
        m_view.boxes.clear();
        Make();
        ConnectTyping(u"abc", u"pw");
        ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
        m_session.loggedIn = false;
        m_session.deliverTicks = 2;
        m_session.deliverFails = lost;
        m_session.kept = "/home/u/.local/share/Vellory/Nimbrel/2026-12-16-192559.hlqrf";
        m_dlg->OnCancel(by);
        bool endedBeforeTheBox = false;
        m_view.duringModal = [&] { endedBeforeTheBox = !m_view.ended.empty(); };
        for (int i = 0; i < 10 && m_view.ended.empty(); ++i) ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
        m_view.duringModal = nullptr;
        EXPECT_EQ(m_view.ended, std::vector<int>{IDCANCEL});
        EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), lost);
        if (told) {
            ASSERT_EQ(m_view.boxes.size(), 1u);
            EXPECT_EQ(m_view.boxes[0].text, lost +
                                                u"\n\nThe whole transcript is kept in "
                                                u"/home/u/.local/share/Vellory/Nimbrel/2026-12-16-192559.hlqrf.");
            EXPECT_FALSE(endedBeforeTheBox);
        } else {
            EXPECT_TRUE(m_view.boxes.empty());
        }
        EXPECT_EQ(m_dlg->ExitStatus(), CCorvaneToCloudDlg::kExitServerMayLack);
        m_dlg.reset();
    }

    // The message waits for the user, not for ever: a log-out's signal while it is open ends
    // the program at once.
    m_session = FakeSession{};
    m_view.ended.clear();
    m_view.boxes.clear();
    Make();
    ConnectTyping(u"abc", u"pw");
    ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
    m_session.loggedIn = false;
    m_session.deliverTicks = 2;
    m_session.deliverFails = lost;
    m_dlg->OnCancel();
    bool endedInTheBox = false;
    m_view.duringModal = [&] {
        m_dlg->OnCancel(ECloseBy::Terminate);
        endedInTheBox = !m_view.ended.empty();
    };
    for (int i = 0; i < 10 && m_view.ended.empty(); ++i) ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
    m_view.duringModal = nullptr;
    EXPECT_EQ(m_view.boxes.size(), 1u);
    EXPECT_TRUE(endedInTheBox);
    EXPECT_EQ(m_dlg->ExitStatus(), CCorvaneToCloudDlg::kExitServerMayLack);
    m_dlg.reset();
}

// A window runs the Disconnect question beside the main window, whose Connect button still
// takes clicks: while the question is open they do nothing (no second question, no Connect),
// and the question's own answer decides.
TEST_F(MainDialogTest, TheButtonDoesNothingWhileTheDisconnectQuestionIsOpen) {
    Make();
    ConnectTyping(u"abc", u"pw");
    ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
    m_view.confirmAnswer = IDCANCEL;
    m_view.duringModal = [&] { m_dlg->OnBnClickedConnect(); };
    m_dlg->OnBnClickedConnect();
    m_view.duringModal = nullptr;
    EXPECT_EQ(m_view.confirms, 1);
    EXPECT_EQ(m_session.connects, 1);
    EXPECT_EQ(m_session.disconnects, 0);
    EXPECT_TRUE(m_dlg->IsConnected());
    EXPECT_TRUE(m_timers.Running(CCorvaneToCloudDlg::TIMER_SYNC));
}

// Two presses of Connect that reach the model before its session dialog is answered (a
// window that took both in one read, a press beside the open dialog): the open dialog is the
// answer to the second, and one run starts, whichever press came while it was open, and
// whether the user answers OK or Cancel.
TEST_F(MainDialogTest, ASecondConnectWhileTheSessionDialogIsOpenOpensNoOther) {
    Make();
    for (const bool ok : {false, true}) {
        SCOPED_TRACE(ok ? "answered OK" : "answered Cancel");
        const int dialogsBefore = m_view.sessionDialogs;
        int open = 0;
        m_view.typeSession = [&](SessionCodeDlg& d) {
            // The second press, and a third, while the first dialog is open.
            if (open++ == 0) {
                m_dlg->OnBnClickedConnect();
                m_dlg->OnBnClickedConnect();
            }
            if (!ok) return d.OnCancel();
            d.SetSessionCodeBox(u"abc");
            d.SetPasswordBox(u"pw");
            return d.OnOK();
        };
        m_dlg->OnBnClickedConnect();
        m_view.typeSession = nullptr;
        EXPECT_EQ(m_view.sessionDialogs, dialogsBefore + 1);
        EXPECT_EQ(m_session.connects, ok ? 1 : 0);
        EXPECT_EQ(m_session.disconnects, 0);
        EXPECT_EQ(m_session.closeEnds, 0);
        EXPECT_EQ(m_dlg->IsConnected(), ok);
    }
    // Connected: a press is a Disconnect's question, never a new session dialog.
    m_view.confirmAnswer = IDCANCEL;
    m_dlg->OnBnClickedConnect();
    EXPECT_EQ(m_view.sessionDialogs, 2);
    EXPECT_EQ(m_view.confirms, 1);
    EXPECT_EQ(m_session.connects, 1);
    EXPECT_TRUE(m_dlg->IsConnected());
}

// A close is what the user did once: the signals one event delivers (a terminal closed under
// a shell: SIGHUP twice; a log-out: SIGTERM then SIGHUP), a repeated Escape, a double click,
// all within the first close's moment (a second, and two status ticks: signals that waited
// while a long read held the loop come in one go), and any SIGHUP after it, are that one
// close: the run's end goes on. Only a deliberate close after that moment cuts it.
TEST_F(MainDialogTest, ASecondCloseCutsTheRunOnlyWhenItIsADeliberateActAfterTheFirstClosesMoment) {
    struct SCase {
        const char* name;
        ECloseBy first;
        ECloseBy second;
        uint32_t msBetween;
        int statusTicksBetween;
        bool cuts;
    };
    const int ticks = CCorvaneToCloudDlg::kSameCloseTicks;
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(CCorvaneToCloudDlg::kSameCloseMs, 1000u);
    for (const SCase& c : {
             SCase{"a_terminal_closed_under_a_shell", ECloseBy::Hangup, ECloseBy::Hangup, 0, 1, false},
             SCase{"a_log_out", ECloseBy::Terminate, ECloseBy::Hangup, 0, 0, false},
             SCase{"a_log_out_the_other_way_round", ECloseBy::Hangup, ECloseBy::Terminate, 20, 1, false},
             SCase{"a_held_escape_key", ECloseBy::User, ECloseBy::User, 300, 2, false},
             SCase{"ctrl_c_pressed_twice_in_a_second", ECloseBy::Interrupt, ECloseBy::Interrupt, 999, 8, false},
             // Pending while a long read held the loop, and taken in one go after it.
             SCase{"signals_taken_late", ECloseBy::Terminate, ECloseBy::Interrupt, 5000, ticks - 1, false},
             SCase{"a_hangup_long_after", ECloseBy::User, ECloseBy::Hangup, 60000, 480, false},
             SCase{"a_hangup_after_a_hangup", ECloseBy::Hangup, ECloseBy::Hangup, 60000, 480, false},
             SCase{"the_close_box_after_a_hangup", ECloseBy::Hangup, ECloseBy::User, 1000, ticks, true},
             SCase{"quit_again", ECloseBy::User, ECloseBy::User, 1000, ticks, true},
             SCase{"ctrl_c_again", ECloseBy::Interrupt, ECloseBy::Interrupt, 1500, 12, true},
             SCase{"sigterm_after_a_close", ECloseBy::User, ECloseBy::Terminate, 1000, ticks, true},
         }) {
        SCOPED_TRACE(c.name);
        m_session = FakeSession{};
        m_view.ended.clear();
        Make();
        ConnectTyping(u"abc", u"pw");
        ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
        m_session.loggedIn = true;
        m_session.readTicks = 20;  // a long final read
        m_dlg->OnCancel(c.first);
        ASSERT_TRUE(m_dlg->ClosePending());
        m_closeClock.Advance(c.msBetween);
        for (int i = 0; i < c.statusTicksBetween; ++i) ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_STATUS));
        m_dlg->OnCancel(c.second);
        // A hangup after the close is logged as what it is (a log-out has no terminal).
        const std::vector<std::string> hangupLogged = {
            "a hangup (SIGHUP) came after the close; the end of the run goes on"};
        EXPECT_EQ(m_session.log, c.second == ECloseBy::Hangup ? hangupLogged : std::vector<std::string>{});
        // A cut is named, with what made it, for the run's report.
        EXPECT_EQ(m_session.cutWhy, c.cuts ? "a second close ended the program" : "");
        if (c.cuts) {
            EXPECT_EQ(m_view.ended, std::vector<int>{IDCANCEL});
            EXPECT_EQ(m_dlg->ExitStatus(), CCorvaneToCloudDlg::kExitServerMayLack);
            m_dlg->OnDestroy();
        } else {
            // The run's end goes on to its own end, and the program ends with it.
            EXPECT_TRUE(m_view.ended.empty());
            EXPECT_TRUE(m_dlg->ClosePending());
            int ticks = 0;
            while (m_view.ended.empty() && ticks < 50 && m_timers.Running(CCorvaneToCloudDlg::TIMER_SYNC)) {
                ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
                ++ticks;
            }
            EXPECT_EQ(ticks, 23);  // the read's 20 ticks and the goodbye's 3
            EXPECT_EQ(m_view.ended, std::vector<int>{IDCANCEL});
            EXPECT_EQ(m_dlg->ExitStatus(), 0);
        }
        EXPECT_EQ(m_session.closeEnds, 1);
        m_dlg.reset();
    }
}

// Past the soft CPU time limit the kernel sends SIGXCPU again every CPU second until the hard
// limit: its repeats are the one close the first made (or the close the user made before it),
// never a deliberate second close, so they never cut the run's end. Each SIGXCPU here comes a
// second and the status ticks of a second after the one before; the run's end then ends on its
// own, and the log says once that the limit came after the close.
TEST_F(MainDialogTest, TheCpuLimitsRepeatsAreOneCloseAndNeverCutTheRunsEnd) {
    for (const int first : {SIGXCPU, SIGINT}) {
        SCOPED_TRACE(first);
        m_session = FakeSession{};
        m_view.ended.clear();
        Make();
        ConnectTyping(u"abc", u"pw");
        ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
        m_session.loggedIn = true;
        m_session.readTicks = 20;  // a long final read
        m_dlg->OnCancel(CloseBySignal(first));
        ASSERT_TRUE(m_dlg->ClosePending());
        for (int repeat = 0; repeat < 3; ++repeat) {
            m_closeClock.Advance(1000);
            for (int i = 0; i < 8; ++i) ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_STATUS));
            m_dlg->OnCancel(CloseBySignal(SIGXCPU));
            EXPECT_TRUE(m_view.ended.empty()) << "repeat " << repeat;
            EXPECT_TRUE(m_dlg->ClosePending()) << "repeat " << repeat;
        }
        EXPECT_EQ(m_session.cutWhy, "");
        EXPECT_EQ(m_session.log, std::vector<std::string>{
                                     "the CPU time limit (SIGXCPU) came after the close; the end of the run goes on"});
        for (int i = 0; i < 50 && m_view.ended.empty() && m_timers.Running(CCorvaneToCloudDlg::TIMER_SYNC); ++i)
            ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
        EXPECT_EQ(m_view.ended, std::vector<int>{IDCANCEL});
        EXPECT_EQ(m_dlg->ExitStatus(), 0);
        EXPECT_EQ(m_session.closeEnds, 1);
        m_dlg.reset();
    }
}

// ---- the COM port's end with the gateway's own cloud session ----

// A COM device that holds more than a terminal at the OK, as a virtual COM pair or a USB
// adapter that ignores the baud rate may: the COM reader's reads (through the device-call
// table) take these bytes first, then the device's own.
// A writer held up by a full device hands its bytes over only as it is let run: of the held
// bytes only the first g_heldArrived have reached the device so far (all of them unless a
// test says otherwise).
std::string g_heldInDevice;
size_t g_heldTaken = 0;
size_t g_heldArrived = SIZE_MAX;
bool g_heldArmed = false;

size_t HeldWaiting() {
    return std::min(g_heldArrived, g_heldInDevice.size()) - std::min(g_heldTaken, g_heldInDevice.size());
}

ssize_t ReadHeldInDevice(int fd, void* buf, size_t n) {
    if (g_heldArmed && HeldWaiting() > 0) {
        const size_t k = std::min(n, HeldWaiting());
        std::memcpy(buf, g_heldInDevice.data() + g_heldTaken, k);
        g_heldTaken += k;
        return static_cast<ssize_t>(k);
    }
    return platform::RealDeviceCalls().read(fd, buf, n);
}

// What waits in that device: the held bytes that arrived and were not yet taken, then the
// device's own.
int HeldInDeviceLines(int fd, unsigned long request, int* bits) {
    const int r = platform::RealDeviceCalls().modem_lines(fd, request, bits);
    if (r == 0 && request == FIONREAD && g_heldArmed) *bits += static_cast<int>(HeldWaiting());
    return r;
}

// A space, then words of seven letters, each different from its neighbours, one space
// between them.
std::string HeldWords(size_t n) {
    std::string s(n, ' ');
    for (size_t i = 1; i < n; ++i) {
        if (i % 8 != 0) s[i] = static_cast<char>('a' + (i / 8 + i % 8) % 26);
    }
    if (!s.empty()) s.back() = 'z';
    return s;
}

// The text of a transcript's XML: what lies between its tags, after the body's start.
std::string TranscriptText(const std::string& xml) {
    const size_t body = xml.find("<office:text");
    std::string text;
    bool inTag = false;
    for (size_t i = body == std::string::npos ? 0 : body; i < xml.size(); ++i) {
        if (xml[i] == '<') inTag = true;
        if (!inTag) text.push_back(xml[i]);
        if (xml[i] == '>') inTag = false;
    }
    return text;
}

// The dialog with the gateway's own cloud session on the manual clock (its server does not
// listen: the run ends with the delivery's report), a pseudo-terminal as the COM device, and
// the session's log in a file.
class ComEndTest : public MainDialogTest {
protected:
    void SetUp() override {
        ASSERT_EQ(platform::OpenPseudoTerminal(&m_line, &m_device), 0);
        ASSERT_EQ(platform::OpenPseudoTerminal(&m_otherLine, &m_otherDevice), 0);
        m_comPorts = {{m_device, u"pty"}, {m_otherDevice, u"another pty"}};
        WriteSettings("[Settings]\nHost=127.0.0.1\nPort=9\nPinnedKeyModulus=C0FFEE\n");
        m_log = std::tmpfile();
        ASSERT_NE(m_log, nullptr);
        m_cloud.SetFailureLog(m_log);
        m_cloud.SetKeptFolder(m_dir + "/kept");
        m_clock.tick = 1000;
        SGatewaySetup setup;
        setup.clock = &m_closeClock;
        setup.settingsPath = SettingsPath();
        setup.ring = m_ring;
        setup.discover = [this] {
            SComPortDiscovery d;
            d.virtualFound = true;
            d.virtualPort = {"/run/user/1/nimbrel/Halvora-Virtual-Serial-Port", u"Halvora-Virtual-Serial-Port"};
            d.ports = m_comPorts;
            return d;
        };
        m_dlg = std::make_unique<CCorvaneToCloudDlg>(&m_view, &m_timers, &m_cloud, setup);
        ASSERT_TRUE(m_dlg->OnInitDialog());
        m_dlg->OnBnClickedComInput(true);
        m_dlg->OnCbnSelchangeComCombo(0);
        ConnectTyping(u"AB12", u"pw");
        ASSERT_TRUE(m_dlg->IsConnected());
        Tick();  // opens the device
        ASSERT_TRUE(m_dlg->ComInput().IsPortOpen());
    }
    void TearDown() override {
        m_dlg.reset();
        Disarm();
        if (m_log != nullptr) std::fclose(m_log);
    }
    void Tick() {
        m_clock.Advance(125);
        ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC));
    }
    // The device receives `bytes`; returns once they wait in it.
    void Arrive(const std::string& bytes) {
        ASSERT_EQ(platform::WriteAll(m_line.Fd(), bytes.data(), bytes.size()), 0);
        const int watch = ::open(m_device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(watch, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int waiting = 0;
        while ((::ioctl(watch, TIOCINQ, &waiting) != 0 || waiting < static_cast<int>(bytes.size())) &&
               std::chrono::steady_clock::now() < deadline) {
            ::usleep(1000);
        }
        ::close(watch);
        ASSERT_GE(waiting, static_cast<int>(bytes.size()));
    }
    std::string Text() { return TranscriptText(m_cloud.Document()->GetXMLFile()->ReadAll()); }
    std::string Log() { return serial_test::ReadStream(m_log); }
    // Words polled while connected, then `held` in the device while the question is open; the
    // Disconnect's OK.
    // `arrived`: of `held`, what reached the device by the OK (the rest arrives as the test
    // says, g_heldArrived).
    void DisconnectWithHeld(const std::string& held, size_t arrived = SIZE_MAX) {
        ASSERT_NO_FATAL_FAILURE(Arrive("polled words"));
        for (int i = 0; i < 40 && Text().find("polled words") == std::string::npos; ++i) Tick();
        ASSERT_NE(Text().find("polled words"), std::string::npos) << Text();
        m_table = platform::RealDeviceCalls();
        m_table.read = ReadHeldInDevice;
        m_table.modem_lines = HeldInDeviceLines;
        platform::SetDeviceCalls(&m_table);
        g_heldInDevice = held;
        g_heldTaken = 0;
        g_heldArrived = arrived;
        g_heldArmed = true;
        m_view.confirmAnswer = IDOK;
        m_dlg->OnBnClickedConnect();
        // The OK takes one step of the device's bytes; the polls read the rest (it was full).
        EXPECT_EQ(g_heldTaken, std::min({held.size(), arrived, size_t{CComInput::kEndStepBytes}}));
    }
    // The device holds nothing more of its own (the held bytes stay until read).
    void Disarm() {
        g_heldArmed = false;
        g_heldArrived = SIZE_MAX;
        platform::SetDeviceCalls(nullptr);
    }
    // The loop: the end's quiet looks while they go on, else a sync tick; before each tick
    // `arrive` says how many more of the held bytes reach the device.
    void LoopTick(size_t arrive = 0) {
        if (m_timers.Running(CCorvaneToCloudDlg::TIMER_LOOK)) {
            ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_LOOK));
            return;
        }
        if (arrive > 0) g_heldArrived = std::min(g_heldArrived, g_heldInDevice.size()) + arrive;
        ASSERT_NO_FATAL_FAILURE(Tick());
    }

    platform::ManualClock m_clock;
    CCloudSession m_cloud{SRingSettings{}, &m_clock};
    platform::DeviceCalls m_table{};
    platform::File m_line;
    std::string m_device;
    platform::File m_otherLine;
    std::string m_otherDevice;
    std::FILE* m_log = nullptr;
};

// 100 and 200 KiB in the device at the OK: the ring takes 64 KiB at once, the COM reader
// keeps the rest and writes it as the parser frees the ring, and the final read waits for
// it: every byte is in the transcript, and nothing is reported as not read.
TEST_F(ComEndTest, EverythingTheDeviceHeldAtTheOkIsInTheTranscript) {
    for (const size_t size : {size_t{100} << 10, size_t{200} << 10}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        const std::string held = HeldWords(size);
        ASSERT_NO_FATAL_FAILURE(DisconnectWithHeld(held));
        EXPECT_GT(m_dlg->ComInput().EndBytesKept(), size - (64 << 10));
        // While bytes of the end are still kept, the read is not over (nothing says it is).
        for (int i = 0; i < 2000 && m_dlg->IsDisconnecting(); ++i) {
            if (m_dlg->ComInput().EndBytesKept() > 0) {
                ASSERT_TRUE(m_cloud.IsReading()) << "the final read ended with bytes still kept";
            }
            Tick();
        }
        ASSERT_FALSE(m_dlg->IsDisconnecting());
        EXPECT_TRUE(Text() == "polled words" + held) << "the transcript holds " << Text().size() << " bytes of text";
        const std::string log = Log();
        EXPECT_EQ(log.find("Not read"), std::string::npos) << log;
        EXPECT_EQ(m_cloud.NotReadReport(), u"");
        // The next run starts clean.
        ConnectTyping(u"AB12", u"pw");
        ASSERT_TRUE(m_dlg->IsConnected());
        Tick();
    }
}

// The device goes away (its other end hangs up) while the COM reader still keeps bytes of
// the end for the ring: they were read before it went, and still reach the transcript.
TEST_F(ComEndTest, BytesKeptWhenTheDeviceGoesAwayStillReachTheTranscript) {
    const std::string held = HeldWords(200 << 10);
    ASSERT_NO_FATAL_FAILURE(DisconnectWithHeld(held));
    ASSERT_GT(m_dlg->ComInput().EndBytesKept(), 0u);
    m_line.Close();
    for (int i = 0; i < 2000 && m_dlg->IsDisconnecting(); ++i) Tick();
    ASSERT_FALSE(m_dlg->IsDisconnecting());
    EXPECT_EQ(m_dlg->ComInput().Status(), EComStatus::Lost);
    EXPECT_TRUE(Text() == "polled words" + held) << "the transcript holds " << Text().size() << " bytes of text";
    const std::string log = Log();
    EXPECT_EQ(log.find("Not read"), std::string::npos) << log;
}

// The stream's end code lies among the bytes the COM reader keeps at the OK: the transcript
// ends there, the final read is complete, and the kept bytes after it are dropped and said
// in the log with their number (100 KiB held after the end code, 200 KiB in all).
TEST_F(ComEndTest, BytesKeptAfterTheEndCodeAreDroppedAndCounted) {
    const std::string words = HeldWords(100 << 10);
    const std::string after = HeldWords(100 << 10);
    ASSERT_NO_FATAL_FAILURE(DisconnectWithHeld(words + "\x1A" + after));
    for (int i = 0; i < 2000 && m_dlg->IsDisconnecting(); ++i) Tick();
    ASSERT_FALSE(m_dlg->IsDisconnecting());
    EXPECT_TRUE(Text() == "polled words" + words) << "the transcript holds " << Text().size() << " bytes of text";
    EXPECT_EQ(m_cloud.NotReadReport(), u"");
    const std::string log = Log();
    EXPECT_EQ(log.find("Not read"), std::string::npos) << log;
    EXPECT_EQ(m_dlg->ComInput().EndBytesKept(), 0u);
    // The ring takes 65,535 bytes at the OK and as many again once the parser has read them;
    // the rest (204,801 - 131,070) is still kept when the end code is parsed. The notice names
    // those alone: 28,669 bytes after the end code were already in the ring.
    EXPECT_NE(log.find("nimbrel: COM port: 73731 bytes that the COM port still kept for the ring, read before the "
                       "Disconnect's OK, came after the stream's end code and were dropped (bytes after it that were "
                       "already in the ring are not among them)\n"),
              std::string::npos)
        << log;
}

// The kept bytes can never go into the ring (another program damaged its header right after
// the OK): the final read does not wait for ever. The pump's quiet bound ends it 5 s later,
// and the user reads "Not read", the log the reason and what the COM reader still kept.
TEST_F(ComEndTest, KeptBytesThatCannotReachTheRingEndTheReadAtItsBoundAndAreCounted) {
    const std::string held = HeldWords(200 << 10);
    ASSERT_NO_FATAL_FAILURE(DisconnectWithHeld(held));
    ASSERT_EQ(m_dlg->ComInput().EndBytesKept(), 204800u - 65535u);
    m_dlg->Ring()->Header()->readOffset = 70000;  // outside the data: no writer takes it
    const uint32_t ok = m_clock.tick;
    for (int i = 0; i < 2000 && m_cloud.IsReading(); ++i) Tick();
    ASSERT_FALSE(m_cloud.IsReading());
    EXPECT_GE(m_clock.tick - ok, 5000u);
    EXPECT_LE(m_clock.tick - ok, 5000u + 2 * 125u);
    for (int i = 0; i < 2000 && m_dlg->IsDisconnecting(); ++i) Tick();
    const std::u16string report =
        u"Not read: the serial input did not hand over at least 139265 bytes written before the Disconnect, so the "
        u"last words are missing.";
    EXPECT_EQ(m_cloud.NotReadReport(), report);
    // What the damaged ring held cannot be counted: the kept bytes are a lower bound.
    bool exact = true;
    EXPECT_EQ(m_cloud.NotReadBytes(&exact), 139265u);
    EXPECT_FALSE(exact);
    // The box says it beside the delivery's report (the server never listened).
    ASSERT_FALSE(m_view.boxes.empty());
    EXPECT_NE(m_view.boxes.back().text.find(report), std::u16string::npos);
    const std::string log = Log();
    EXPECT_NE(log.find("nimbrel: serial input: the final read was given up: the serial input had not said it was "
                       "done, and nothing came from it for 5 s\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("nimbrel: serial input: at least 139265 bytes written before the Disconnect's OK were not "
                       "handed to the transcript\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(Text() == "polled words" + held.substr(0, 65535)) << Text().size();
}

// The program ends right after the OK (Close twice): what the COM reader still kept and what
// waited in the ring is not in the transcript, and the log says so with its count (a lower
// bound: the device was full and still read), beside the delivery's report (no connection was
// ever made).
TEST_F(ComEndTest, AnEndDuringTheReadCountsWhatTheDeviceHeldAndWasNotRead) {
    const std::string held = HeldWords(200 << 10);
    ASSERT_NO_FATAL_FAILURE(DisconnectWithHeld(held));
    ASSERT_TRUE(m_cloud.IsReading());
    // The ring took 65,535 bytes at the OK, and the Disconnect's first pass read them all: the
    // rest of the 204,800 is still kept.
    const uint64_t left = 204800 - 65535;
    EXPECT_EQ(m_dlg->ComInput().EndBytesKept(), left);
    EXPECT_EQ(m_dlg->Ring()->GetUsedBytes(), 0);
    m_dlg->OnCancel();
    CloseAgainLater(*m_dlg, m_timers, m_closeClock);
    EXPECT_EQ(m_view.ended, std::vector<int>{IDCANCEL});
    m_dlg->OnDestroy();
    const std::string log = Log();
    EXPECT_NE(log.find("nimbrel: serial input: Not read: "), std::string::npos) << log;
    EXPECT_NE(log.find("nimbrel: serial input: the program ended during the final read\n"), std::string::npos) << log;
    // The device was full at the OK and still read: its writer may have had more ("at least").
    EXPECT_NE(log.find("nimbrel: serial input: Not read: the serial input did not hand over at least 139265 bytes "
                       "written before the Disconnect, so the last words are missing.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("nimbrel: serial input: at least 139265 bytes written before the Disconnect's OK were not "
                       "handed to the transcript\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("nimbrel: cloud link: Not delivered: no connection was made"), std::string::npos) << log;
    EXPECT_EQ(m_dlg->ComInput().EndBytesKept(), 0u);
}

// Every way the COM input can end, or change, during a final read of 600 KiB held in the
// device at the OK (the ring takes 64 KiB at once, the polls read and keep the rest): what
// the transcript holds plus what the session counted as not read is all the device held, and
// the report says exactly that count. A port picked, or the COM input switched off and on,
// during the read leaves the port the end comes from open until the read is over: nothing is
// lost. A device that goes away is said once, in a notice and in the log. A first close waits
// for the read; a second ends the program at once, and the log counts what was not read.
// A writer held up by the full device (it was full at the OK: 4,095 bytes) that hands the
// rest over at 4 KiB a tick, as it is let run: the COM reader reads on while the device keeps
// bringing bytes, past what used to be its own cut (10 s), within the final read's own bounds.
// 160 ticks (20 s) bring 640 KiB: every byte reaches the transcript, nothing is counted as not
// read. Brought for longer than the final read's 60 s of reading, the read is given up there,
// and only then is what the device held counted, as a lower bound ("at least": the writer
// held more); the transcript holds everything read before.
TEST_F(ComEndTest, AHeldUpWriterIsReadOnWithinTheFinalReadsBounds) {
    for (const bool beyond : {false, true}) {
        SCOPED_TRACE(beyond ? "beyond the bounds" : "within the bounds");
        constexpr size_t kPerTick = 4096;
        const size_t ticks = beyond ? 600 : 160;
        const std::string held = HeldWords(4095 + ticks * kPerTick);
        ASSERT_NO_FATAL_FAILURE(DisconnectWithHeld(held, 4095));
        const uint32_t ok = m_clock.tick;
        uint32_t readEnd = 0;
        for (int i = 0; i < 4000 && m_dlg->IsDisconnecting(); ++i) {
            ASSERT_NO_FATAL_FAILURE(LoopTick(kPerTick));
            if (readEnd == 0 && !m_cloud.IsReading()) readEnd = m_clock.tick;
        }
        ASSERT_FALSE(m_dlg->IsDisconnecting());
        bool exact = false;
        const uint64_t notRead = m_cloud.NotReadBytes(&exact);
        const std::string text = Text();
        ASSERT_EQ(text.compare(0, 12, "polled words"), 0);
        const std::string got = text.substr(12);
        EXPECT_TRUE(held.compare(0, got.size(), got) == 0) << "the transcript holds other bytes";
        const std::string log = Log();
        if (!beyond) {
            EXPECT_EQ(got.size(), held.size());
            EXPECT_EQ(notRead, 0u);
            EXPECT_TRUE(exact);
            EXPECT_EQ(m_cloud.NotReadReport(), u"");
            EXPECT_EQ(log.find("Not read"), std::string::npos) << log.substr(0, 4000);
            Disarm();
            ConnectTyping(u"AB12", u"pw");
            ASSERT_TRUE(m_dlg->IsConnected());
            ASSERT_NO_FATAL_FAILURE(Tick());
            continue;
        }
        // Read for 60 s of ticks (the quiet looks and the pass that ends it on top).
        EXPECT_GE(readEnd - ok, 60000u);
        EXPECT_LE(readEnd - ok, 60250u);
        EXPECT_FALSE(exact);
        EXPECT_GT(notRead, 0u);
        EXPECT_LE(got.size() + notRead, held.size());
        const std::string count = "at least " + std::to_string(notRead);
        EXPECT_EQ(platform::Utf16ToUtf8(m_cloud.NotReadReport()),
                  "Not read: the serial input did not hand over " + count +
                      " bytes written before the Disconnect, so the last words are missing.");
        EXPECT_NE(
            log.find("nimbrel: serial input: the final read was given up: it had not ended after 60 s of reading\n"),
            std::string::npos)
            << log.substr(0, 4000);
        EXPECT_NE(log.find("nimbrel: serial input: " + count +
                           " bytes written before the Disconnect's OK were not handed to the transcript\n"),
                  std::string::npos)
            << log.substr(0, 4000);
    }
}

// The same writer on a very busy machine: after 20 ticks it is not let run for three ticks,
// so two polls in a row find the device empty and the end's reading ends; then it hands over
// the last 8 KiB. The device was full at the OK, so it is watched on until the Disconnect has
// ended (here a delivery to a server that never listens, 10 s): those bytes may have been
// written before the OK, and the Disconnect ends "Not read" with their count, exact, and why;
// the exit status says the server may lack text. What arrives once the Disconnect has ended
// came after it: dropped and counted as after the OK.
TEST_F(ComEndTest, BytesAHeldUpWriterBringsAfterTheEndsReadAreCountedUntilTheDisconnectHasEnded) {
    constexpr size_t kPerTick = 4096;
    const std::string held = HeldWords(4095 + 22 * kPerTick);
    ASSERT_NO_FATAL_FAILURE(DisconnectWithHeld(held, 4095));
    int ticks = 0;
    while (m_timers.Running(CCorvaneToCloudDlg::TIMER_LOOK)) ASSERT_NO_FATAL_FAILURE(LoopTick());
    for (; ticks < 20; ++ticks) ASSERT_NO_FATAL_FAILURE(LoopTick(kPerTick));
    for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(LoopTick());
    EXPECT_FALSE(m_dlg->ComInput().EndGoing());
    EXPECT_TRUE(m_dlg->ComInput().WatchingLate());
    ASSERT_NO_FATAL_FAILURE(LoopTick(kPerTick));
    ASSERT_NO_FATAL_FAILURE(LoopTick(kPerTick));
    ASSERT_TRUE(m_dlg->IsDisconnecting());
    for (int i = 0; i < 2000 && m_dlg->IsDisconnecting(); ++i) ASSERT_NO_FATAL_FAILURE(LoopTick());
    ASSERT_FALSE(m_dlg->IsDisconnecting());
    EXPECT_FALSE(m_dlg->ComInput().WatchingLate());
    EXPECT_TRUE(Text() == "polled words" + held.substr(0, 4095 + 20 * kPerTick)) << Text().size();
    bool exact = false;
    EXPECT_EQ(m_cloud.NotReadBytes(&exact), 2 * kPerTick);
    EXPECT_TRUE(exact);
    const std::u16string report =
        u"Not read: the serial input did not hand over 8192 bytes written before the Disconnect, so the last words "
        u"are missing.";
    EXPECT_EQ(m_cloud.NotReadReport(), report);
    ASSERT_FALSE(m_view.boxes.empty());
    EXPECT_NE(m_view.boxes.back().text.find(report), std::u16string::npos);
    const std::string log = Log();
    EXPECT_NE(log.find("nimbrel: serial input: the COM port's device was full at the Disconnect's OK, and bytes still "
                       "arrived after its read had ended (a writer held up by the full device may not have been let "
                       "run in time): they may have been written before the OK, and were not read\n"),
              std::string::npos)
        << log.substr(0, 4000);
    EXPECT_EQ(m_dlg->ExitStatus(), CCorvaneToCloudDlg::kExitServerMayLack);
    // Once the Disconnect has ended, what arrives came after it.
    ASSERT_NO_FATAL_FAILURE(Arrive("later"));
    m_dlg->OnTimerId(CCorvaneToCloudDlg::TIMER_STATUS);
    EXPECT_EQ(m_dlg->ComInput().BytesDroppedAfterEnd(), 5u);
    EXPECT_EQ(m_cloud.NotReadBytes(), 2 * kPerTick);
}

// The same writer, whose last 8 KiB come only after the late watch's 5 s, while the
// Disconnect still goes on (its delivery to a server that never listens lasts 10 s): the late
// watch has ended, so they count as written after the OK, dropped and counted as such, and the
// run does not end "Not read" (only the delivery's report stands).
TEST_F(ComEndTest, BytesThatComeAfterTheLateWatchsBoundCountAsWrittenAfterTheOk) {
    // The COM reader times its watch on the clock in force: the test's, for this test.
    struct SClockInForce {
        explicit SClockInForce(platform::IClock* clock) { platform::SetClock(clock); }
        ~SClockInForce() { platform::SetClock(nullptr); }
    } inForce(&m_clock);
    constexpr size_t kPerTick = 4096;
    const std::string held = HeldWords(4095 + 22 * kPerTick);
    ASSERT_NO_FATAL_FAILURE(DisconnectWithHeld(held, 4095));
    while (m_timers.Running(CCorvaneToCloudDlg::TIMER_LOOK)) ASSERT_NO_FATAL_FAILURE(LoopTick());
    for (int ticks = 0; ticks < 20; ++ticks) ASSERT_NO_FATAL_FAILURE(LoopTick(kPerTick));
    for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(LoopTick());
    ASSERT_TRUE(m_dlg->ComInput().WatchingLate());
    const uint32_t watched = m_clock.tick;
    while (m_dlg->ComInput().WatchingLate() && m_clock.tick - watched < 2 * CComInput::kEndLateWatchMs)
        ASSERT_NO_FATAL_FAILURE(LoopTick());
    EXPECT_FALSE(m_dlg->ComInput().WatchingLate());
    // The watch's bound, in ticks of 125 ms.
    EXPECT_LE(m_clock.tick - watched, CComInput::kEndLateWatchMs + 125);
    ASSERT_TRUE(m_dlg->IsDisconnecting()) << "the Disconnect lasts past the late watch";
    ASSERT_NO_FATAL_FAILURE(LoopTick(kPerTick));
    ASSERT_NO_FATAL_FAILURE(LoopTick(kPerTick));
    for (int i = 0; i < 2000 && m_dlg->IsDisconnecting(); ++i) ASSERT_NO_FATAL_FAILURE(LoopTick());
    ASSERT_FALSE(m_dlg->IsDisconnecting());
    EXPECT_TRUE(Text() == "polled words" + held.substr(0, 4095 + 20 * kPerTick)) << Text().size();
    bool exact = false;
    EXPECT_EQ(m_cloud.NotReadBytes(&exact), 0u);
    EXPECT_TRUE(exact);
    EXPECT_EQ(m_cloud.NotReadReport(), u"");
    EXPECT_EQ(m_dlg->ComInput().BytesDroppedAfterEnd(), 2 * kPerTick);
    const std::string log = Log();
    EXPECT_EQ(log.find("Not read"), std::string::npos) << log.substr(0, 4000);
    EXPECT_NE(log.find("nimbrel: cloud link: Not delivered"), std::string::npos) << log.substr(0, 4000);
}

// Words that reach the device a moment after the OK, while the end takes its quiet looks,
// are the transcript's end: taken by the next look, from the look timer, or from the sync
// ticks where that timer cannot be started; the final read waits for them.
TEST_F(ComEndTest, WordsAMomentAfterTheOkAreTakenByTheLooksAndEndTheTranscript) {
    for (const bool lookTimer : {true, false}) {
        SCOPED_TRACE(lookTimer ? "the look timer" : "no look timer: the sync ticks look");
        m_timers.refused = lookTimer ? 0 : CCorvaneToCloudDlg::TIMER_LOOK;
        const std::string held = HeldWords(3 << 10);
        ASSERT_NO_FATAL_FAILURE(DisconnectWithHeld(held));
        ASSERT_TRUE(m_dlg->ComInput().EndLooking());
        EXPECT_EQ(m_dlg->LookTimerRunning(), lookTimer);
        ASSERT_NO_FATAL_FAILURE(Arrive(" late words"));
        if (lookTimer) {
            ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_LOOK));
        } else {
            ASSERT_NO_FATAL_FAILURE(Tick());
        }
        EXPECT_TRUE(m_cloud.IsReading());
        for (int i = 0; i < 2000 && m_dlg->IsDisconnecting(); ++i) {
            if (m_timers.Running(CCorvaneToCloudDlg::TIMER_LOOK)) {
                ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_LOOK));
            } else {
                ASSERT_NO_FATAL_FAILURE(Tick());
            }
        }
        ASSERT_FALSE(m_dlg->IsDisconnecting());
        EXPECT_FALSE(m_dlg->ComInput().EndGoing());
        EXPECT_FALSE(m_timers.Running(CCorvaneToCloudDlg::TIMER_LOOK));
        EXPECT_TRUE(Text() == "polled words" + held + " late words") << Text().size();
        EXPECT_EQ(m_cloud.NotReadReport(), u"");
        Disarm();
        // The next run starts clean.
        ConnectTyping(u"AB12", u"pw");
        ASSERT_TRUE(m_dlg->IsConnected());
        ASSERT_NO_FATAL_FAILURE(Tick());
    }
}

// Waits with a time-out that the user-interface thread makes (`g_uiThread`) while armed,
// through the device-call table: a wait on the device would hold the whole loop up.
std::atomic<bool> g_timedWaitsArmed{false};
std::atomic<int> g_timedWaits{0};
std::thread::id g_uiThread;

int CountTimedWaits(pollfd* fds, nfds_t n, const timespec* timeout, const sigset_t* mask) {
    if (g_timedWaitsArmed.load() && std::this_thread::get_id() == g_uiThread &&
        (timeout == nullptr || timeout->tv_sec != 0 || timeout->tv_nsec != 0))
        ++g_timedWaits;
    return platform::RealDeviceCalls().ppoll(fds, n, timeout, mask);
}

// A CAT program that never pauses at the OK (a byte every 5 ms from a thread of its own):
// the OK returns without waiting for the device (no wait with a time-out on the loop's
// thread inside it) and leaves the end's quiet looks to the look timer, the final read
// waiting for them. The looks, 10 ms apart as the loop runs them, and the ticks end the read
// within its bounds, and the look timer stops with the looks. Every byte the writer wrote is
// either in the transcript, in order right behind what came before, or counted as come after
// the OK: none lost, none doubled, nothing counted as not read.
TEST_F(ComEndTest, TheOkNeverWaitsForADeviceWhoseWriterNeverPauses) {
    ASSERT_NO_FATAL_FAILURE(Arrive("polled words"));
    for (int i = 0; i < 40 && Text().find("polled words") == std::string::npos; ++i) Tick();
    ASSERT_NE(Text().find("polled words"), std::string::npos) << Text();
    const std::string stream = HeldWords(1 << 20);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> written{0};
    std::thread writer([&] {
        while (!stop.load() && written.load() < stream.size()) {
            if (::write(m_line.Fd(), stream.data() + written.load(), 1) == 1) ++written;
            ::usleep(5000);
        }
    });
    struct SStopWriter {
        std::atomic<bool>& stop;
        std::thread& writer;
        ~SStopWriter() {
            stop = true;
            if (writer.joinable()) writer.join();
        }
    } stopWriter{stop, writer};
    // The question is open meanwhile: the device holds what the writer wrote.
    const auto started = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (written.load() < 4 && std::chrono::steady_clock::now() < started) ::usleep(1000);
    ASSERT_GE(written.load(), 4u);

    m_table = platform::RealDeviceCalls();
    m_table.ppoll = CountTimedWaits;
    g_uiThread = std::this_thread::get_id();
    g_timedWaits = 0;
    platform::SetDeviceCalls(&m_table);
    g_timedWaitsArmed = true;
    m_view.confirmAnswer = IDOK;
    m_dlg->OnBnClickedConnect();
    g_timedWaitsArmed = false;
    platform::SetDeviceCalls(nullptr);
    EXPECT_EQ(g_timedWaits.load(), 0);
    ASSERT_TRUE(m_dlg->IsDisconnecting());
    EXPECT_TRUE(m_dlg->ComInput().EndLooking());
    EXPECT_TRUE(m_timers.Running(CCorvaneToCloudDlg::TIMER_LOOK));

    // The loop: a look every 10 ms, a tick every 125 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int look = 1; m_timers.Running(CCorvaneToCloudDlg::TIMER_LOOK) && std::chrono::steady_clock::now() < deadline;
         ++look) {
        ASSERT_TRUE(m_cloud.IsReading()) << "the final read ended during the looks";
        ::usleep(CComInput::kEndLookMs * 1000);
        ASSERT_TRUE(m_timers.Fire(CCorvaneToCloudDlg::TIMER_LOOK));
        if (look % 12 == 0) {
            ASSERT_NO_FATAL_FAILURE(Tick());
        }
    }
    ASSERT_FALSE(m_timers.Running(CCorvaneToCloudDlg::TIMER_LOOK));
    EXPECT_FALSE(m_dlg->ComInput().EndLooking());
    for (int i = 0; i < 2000 && m_dlg->IsDisconnecting(); ++i) ASSERT_NO_FATAL_FAILURE(Tick());
    ASSERT_FALSE(m_dlg->IsDisconnecting());
    stop = true;
    writer.join();

    // What waits in the device now came after the end: the polls read and drop it.
    const int watch = ::open(m_device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(watch, 0);
    const auto drained = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int waiting = 1;
    while ((::ioctl(watch, TIOCINQ, &waiting) != 0 || waiting > 0) && std::chrono::steady_clock::now() < drained)
        m_dlg->OnTimerId(CCorvaneToCloudDlg::TIMER_STATUS);
    ::close(watch);
    ASSERT_EQ(waiting, 0);

    const std::string text = Text();
    ASSERT_EQ(text.compare(0, 12, "polled words"), 0) << text;
    const std::string got = text.substr(12);
    EXPECT_TRUE(stream.compare(0, got.size(), got) == 0) << "the transcript holds other bytes: " << got;
    EXPECT_GE(got.size(), 4u);
    EXPECT_EQ(m_cloud.NotReadBytes(), 0u);
    EXPECT_EQ(m_cloud.NotReadReport(), u"");
    EXPECT_EQ(got.size() + m_dlg->ComInput().BytesDroppedAfterEnd(), written.load());
}

enum class EComEndAct {
    kPortChange,
    kComOff,
    kComOffOn,
    kDeviceGone,
    kCloseOnce,
    kCloseTwice
};
struct SComEndCase {
    const char* name;
    EComEndAct act;
    int afterMs;  // after the OK, in ticks of 125 ms (in looks of 10 ms during the looks)
    // Of the 614,400 bytes held: the ring takes 65,535 at the OK, which the Disconnect's first
    // pass reads, and each tick's pass 65,535 more.
    uint64_t notRead;
    // 3 KiB held instead: the OK takes them all, and the act comes during the end's quiet
    // looks.
    bool duringLooks = false;
    // The count is a lower bound: the run was cut while the device, full at the OK, was still
    // read (its writer may have had more).
    bool atLeast = false;
};

void PrintTo(const SComEndCase& c, std::ostream* os) {
    *os << c.name;
}

class ComEndWays : public ComEndTest, public ::testing::WithParamInterface<SComEndCase> {};

TEST_P(ComEndWays, TheTranscriptAndTheCountHoldEveryByteTheDeviceHeld) {
    using EAct = EComEndAct;
    const SComEndCase& c = GetParam();
    const std::string held = HeldWords(c.duringLooks ? 3 << 10 : 600 << 10);
    constexpr uint32_t kLook = CCorvaneToCloudDlg::TIMER_LOOK;
    {
        ASSERT_NO_FATAL_FAILURE(DisconnectWithHeld(held));
        ASSERT_TRUE(m_cloud.IsReading());
        if (c.duringLooks) {
            for (int ms = 0; ms < c.afterMs; ms += 10) ASSERT_TRUE(m_timers.Fire(kLook));
            ASSERT_TRUE(m_dlg->ComInput().EndLooking());
            ASSERT_TRUE(m_timers.Running(kLook));
        }
        for (int ms = 0; !c.duringLooks && ms < c.afterMs; ms += 125) ASSERT_NO_FATAL_FAILURE(Tick());
        ASSERT_TRUE(m_cloud.IsReading());
        std::string before;
        switch (c.act) {
            case EAct::kPortChange: m_dlg->OnCbnSelchangeComCombo(1); break;
            case EAct::kComOff: m_dlg->OnBnClickedComInput(false); break;
            case EAct::kComOffOn:
                m_dlg->OnBnClickedComInput(false);
                ASSERT_NO_FATAL_FAILURE(Tick());
                m_dlg->OnBnClickedComInput(true);
                break;
            case EAct::kDeviceGone: m_line.Close(); break;
            case EAct::kCloseOnce: m_dlg->OnCancel(); break;
            case EAct::kCloseTwice:
                before = Text();
                m_dlg->OnCancel();
                CloseAgainLater(*m_dlg, m_timers, m_closeClock);
                m_dlg->OnDestroy();
                break;
        }
        // The loop: the looks while they go on, then the ticks.
        for (int i = 0; i < 2000 && c.act != EAct::kCloseTwice && m_dlg->IsDisconnecting(); ++i) {
            if (m_timers.Running(kLook)) {
                ASSERT_TRUE(m_timers.Fire(kLook));
            } else {
                ASSERT_NO_FATAL_FAILURE(Tick());
            }
        }
        ASSERT_FALSE(m_dlg->IsDisconnecting());
        EXPECT_FALSE(m_timers.Running(kLook));
        const std::string text = c.act == EAct::kCloseTwice ? before : Text();
        ASSERT_EQ(text.compare(0, 12, "polled words"), 0);
        const std::string got = text.substr(12);
        bool exact = false;
        const uint64_t notRead = m_cloud.NotReadBytes(&exact);
        EXPECT_EQ(exact, !c.atLeast);
        // What the transcript holds is the start of what the device held, and the rest is
        // counted, to the byte.
        EXPECT_TRUE(held.compare(0, got.size(), got) == 0) << "the transcript holds other bytes";
        EXPECT_EQ(got.size() + notRead, held.size());
        EXPECT_EQ(notRead, c.notRead);
        const std::string log = Log();
        if (c.notRead == 0) {
            EXPECT_EQ(m_cloud.NotReadReport(), u"");
            EXPECT_EQ(log.find("Not read"), std::string::npos) << log;
        } else {
            const std::string count = (c.atLeast ? "at least " : "") + std::to_string(notRead);
            EXPECT_EQ(platform::Utf16ToUtf8(m_cloud.NotReadReport()),
                      "Not read: the serial input did not hand over " + count +
                          " bytes written before the Disconnect, so the last words are missing.");
            EXPECT_NE(log.find("nimbrel: serial input: the program ended during the final read\n"), std::string::npos)
                << log;
            EXPECT_NE(log.find("nimbrel: serial input: " + count +
                               " bytes written before the Disconnect's OK were not handed to the transcript\n"),
                      std::string::npos)
                << log;
        }
        if (c.act == EAct::kPortChange) {
            // Taken once the read was over.
            EXPECT_EQ(m_dlg->ComInput().SelectedPath(), m_otherDevice);
            m_dlg->OnTimerId(CCorvaneToCloudDlg::TIMER_STATUS);
            EXPECT_EQ(m_dlg->ComInput().OpenedPath(), m_otherDevice);
        }
        if (c.act == EAct::kDeviceGone) {
            const std::string gone = "Serial device " + m_device + " is gone (";
            size_t notices = 0;
            for (const std::u16string& n : m_view.notices) notices += platform::Utf16ToUtf8(n).rfind(gone, 0) == 0;
            EXPECT_EQ(notices, 1u);
            size_t lines = 0;
            for (size_t at = log.find("nimbrel: COM port: " + gone); at != std::string::npos;
                 at = log.find("nimbrel: COM port: " + gone, at + 1))
                ++lines;
            EXPECT_EQ(lines, 1u) << log;
        }
        if (c.act == EAct::kCloseOnce) {
            EXPECT_EQ(m_view.ended, std::vector<int>{IDCANCEL});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    DuringTheRead, ComEndWays,
    ::testing::Values(SComEndCase{"port_change_at_0_ms", EComEndAct::kPortChange, 0, 0},
                      SComEndCase{"port_change_at_300_ms", EComEndAct::kPortChange, 300, 0},
                      SComEndCase{"port_change_at_600_ms", EComEndAct::kPortChange, 600, 0},
                      SComEndCase{"com_off_at_0_ms", EComEndAct::kComOff, 0, 0},
                      SComEndCase{"com_off_and_on_at_300_ms", EComEndAct::kComOffOn, 300, 0},
                      SComEndCase{"device_gone_at_0_ms", EComEndAct::kDeviceGone, 0, 0},
                      SComEndCase{"device_gone_at_300_ms", EComEndAct::kDeviceGone, 300, 0},
                      SComEndCase{"one_close_at_0_ms", EComEndAct::kCloseOnce, 0, 0},
                      SComEndCase{"two_closes_at_0_ms", EComEndAct::kCloseTwice, 0, 614400 - 65535, false, true},
                      SComEndCase{"two_closes_at_300_ms", EComEndAct::kCloseTwice, 300, 614400 - 4 * 65535, false,
                                  true},
                      SComEndCase{"looks_port_change_at_20_ms", EComEndAct::kPortChange, 20, 0, true},
                      SComEndCase{"looks_com_off_at_10_ms", EComEndAct::kComOff, 10, 0, true},
                      SComEndCase{"looks_com_off_and_on_at_0_ms", EComEndAct::kComOffOn, 0, 0, true},
                      SComEndCase{"looks_device_gone_at_20_ms", EComEndAct::kDeviceGone, 20, 0, true},
                      SComEndCase{"looks_one_close_at_0_ms", EComEndAct::kCloseOnce, 0, 0, true},
                      SComEndCase{"looks_two_closes_at_20_ms", EComEndAct::kCloseTwice, 20, 0, true}),
    [](const ::testing::TestParamInfo<SComEndCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nimbrel::app
