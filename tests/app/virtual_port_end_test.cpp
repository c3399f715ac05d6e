// A Disconnect's final read through the virtual port, with the real main dialog, the gateway's
// own cloud session on a manual clock, the virtual port companion as a child process (the test
// writes into its terminal as a CAT program does) and the test cloud server keeping its copy
// in a file. While the Disconnect question is open the CAT program writes ten times what the
// ring holds, so that the companion keeps most of it in its spill and the read lasts many
// ticks. Each row does one thing a number of ticks after the OK: the companion stopped
// (continued once the read was given up), killed, or restarted on the same ring; a COM port
// picked in the list, or COM input switched on (its device written to at every tick after);
// one close; two closes, also while the companion fills the ring again; the companion killed,
// or two closes, in the moment it settles after it took the request and filled the ring from
// its spill (what it says it holds is then a lower bound, and never counts the ring's bytes
// again). Whatever happens,
// the transcript and the server's copy begin with what was written, nothing else comes into
// them, and what they lack of what was written before the OK is the count the session
// reports, exact, in the status line, the message box or the log, with the exit status that
// says the server may lack text. A companion killed before it took the final request left
// what it held in the control object's end words: the report says "at least" that. A stopped
// companion is given up 2 s after nothing more came from it, one that ended or was
// restarted at the next pass.
//
// The ticks are the test's: before each one the companion has moved what it can (the ring is
// full, or it holds nothing more, and it has said what it holds), so every pass takes the same
// 65,535 bytes and the counts below are exact (a lower bound equal to them where the companion
// still settled).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Serial/SerialTestSupport.h"
#include "app/Dialogs/CorvaneToCloudDlg.h"
#include "app/Main/CloudSession.h"
#include "app/Serial/RingControl.h"
#include "app/Transcript/CorvaneDoc.h"
#include "app/Transcript/KRODFFile.h"
#include "cloud_test_support.h"
#include "platform/file_io.h"
#include "platform/terminal.h"
#include "platform/text_codec.h"
#include "tests/app/Dialogs/DialogFakes.h"
#include "tests/app/xml_text.h"

namespace nimbrel::app {
namespace {

namespace pf = nimbrel::platform;

// The ring takes this many bytes at a time, and the parser as many at a pass.
constexpr uint64_t kRingBytes = 65535;
// Written while the question is open: ten times what the ring holds.
constexpr uint64_t kHeldBytes = 614400;
// A wait on another process (the companion, the server) gives up after this long.
constexpr int kWaitMs = 20000;

// Numbered words " w000001" ... (eight bytes each, every one different), `bytes` of them from
// word `first` on.
std::string Words(uint32_t first, uint64_t bytes) {
    std::string s;
    for (uint32_t n = first; s.size() < bytes; ++n) {
        char word[16];
        std::snprintf(word, sizeof word, " w%06u", n);
        s += word;
    }
    s.resize(bytes);
    return s;
}

// Writes all of `bytes` to the non-blocking `fd`, waiting for room as a CAT program does;
// whether all went within the bound.
bool WriteAllTo(int fd, const std::string& bytes) {
    size_t done = 0;
    const int64_t deadline = cloudtest::NowMs() + kWaitMs;
    while (done < bytes.size() && cloudtest::NowMs() < deadline) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            ADD_FAILURE() << "the write failed: " << std::strerror(errno);
            return false;
        }
        pollfd p{fd, POLLOUT, 0};
        (void)::poll(&p, 1, 10);
    }
    return done == bytes.size();
}

enum class EAct {
    kStop,
    kKill,
    kRestart,
    kPortChange,
    kComOn,
    kPortChangeAndComOn,
    kCloseOnce,
    kCloseTwice,
    // Stopped while the question is open, killed after the OK before it took the request: it
    // never said what it holds.
    kKillUnasked,
    // Two closes right after a pass, while the companion fills the ring again.
    kCloseTwiceWhileMoving,
    // Stopped while the question is open; let run after the OK until it has taken the request
    // and filled the ring again from its spill while it still settles (what it says it holds
    // is then a lower bound), and at once killed, or the program closed twice.
    kKillWhileSettling,
    kRestartWhileSettling,
    kCloseTwiceWhileSettling,
};

// What the count must be: exact, a lower bound, or either (the companion was in the middle of
// a move when the count was taken: a lower bound then).
enum class ECount {
    kExact,
    kAtLeast,
    kExactOrAtLeast,
};

struct SVirtualEndCase {
    const char* name;
    EAct act;
    int afterTicks;  // of 125 ms, after the OK
    // Of the 614,400 bytes written while the question was open: the OK's pass reads the ring's
    // 65,535, and each tick's pass 65,535 more.
    uint64_t notRead;
    // Ticks from the act until the read was over (-1: not looked at): the pass that takes what
    // the ring holds, then the 2 s a stopped companion is waited for; one that ended is given
    // up at the next pass.
    int readTicks = -1;
    ECount count = ECount::kExact;
};

void PrintTo(const SVirtualEndCase& c, std::ostream* os) {
    *os << c.name;
}

// The real dialog and session, the companion and the server (see the top).
class CVirtualPortRun : public cloudtest::CServerFixture {
protected:
    void SetUp() override {
        cloudtest::CServerFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        bool unsupported = false;
        const bool started =
            m_server.Start({"--cert", m_id.cert, "--key", m_id.key, "--out", m_dir.File("copy.xml")}, &unsupported);
        if (unsupported) GTEST_SKIP() << "this OpenSSL does not speak TLS 1.0";
        ASSERT_TRUE(started);
        m_ringSettings = m_ringName.Settings();
        if (m_companionUp) {
            ASSERT_NO_FATAL_FAILURE(StartCompanion(&m_port));
        }
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(pf::OpenPseudoTerminal(&m_comLine[i], &m_comDevice[i]), 0);
            m_comPorts.push_back({m_comDevice[i], u"pty"});
        }
        ASSERT_TRUE(cloudtest::WriteText(m_dir.File("Nimbrel.ini"),
                                         "[Settings]\nHost=127.0.0.1\nPort=" + std::to_string(m_server.Port()) +
                                             "\nPinnedKeyModulus=" + m_id.modulus + "\nRingName=" + m_ringName.name +
                                             "\n"));
        m_log = std::tmpfile();
        ASSERT_NE(m_log, nullptr);
        m_cloud = std::make_unique<CCloudSession>(m_ringSettings, &m_clock);
        m_cloud->SetFailureLog(m_log);
        m_cloud->SetKeptFolder(m_dir.File("kept"));
        SGatewaySetup setup;
        setup.clock = &m_closeClock;
        setup.settingsPath = m_dir.File("Nimbrel.ini");
        setup.ring = m_ringSettings;
        setup.discover = [this] {
            SComPortDiscovery d;
            d.virtualFound = m_companionUp;
            d.virtualPort = {m_link, u"Halvora-Virtual-Serial-Port"};
            d.virtualRing = m_ringName.name;
            d.ports = m_comPorts;
            return d;
        };
        m_dlg = std::make_unique<CCorvaneToCloudDlg>(&m_view, &m_timers, m_cloud.get(), setup);
        ASSERT_TRUE(m_dlg->OnInitDialog());
        ASSERT_EQ(m_control.Open(), 0);
        // The first COM port is picked, with COM input off: the virtual port is the input.
        m_dlg->OnCbnSelchangeComCombo(0);
        m_view.TypeSession(u"ABC123", u"secret12");
        m_dlg->OnBnClickedConnect();
        ASSERT_TRUE(m_dlg->IsConnected());
        ASSERT_TRUE(TickUntil([&] {
            return m_view.Text(IDC_STATUS_TEXT) == cloud::kStatusConnected && !m_cloud->InputStarting();
        })) << Story();
    }

    void TearDown() override {
        if (m_stopped) (void)m_port.Signal(SIGCONT);
        m_dlg.reset();
        m_cloud.reset();
        m_control.Close();
        if (m_cat >= 0) ::close(m_cat);
        if (m_log != nullptr) std::fclose(m_log);
    }

    // Starts a companion on the test's ring and opens its terminal as the CAT program.
    void StartCompanion(serial_test::Child* port) {
        std::vector<std::string> args = m_companionUnder;
        args.insert(args.end(), {NIMBREL_VIRTUAL_PORT, "--folder", m_dir.File("run"), "--ring", m_ringName.name});
        args.insert(args.end(), m_companionArgs.begin(), m_companionArgs.end());
        ASSERT_TRUE(port->Start(args, m_companionEnv));
        std::string terminal;
        ASSERT_TRUE(serial_test::PortLine(*port, &m_link, &terminal)) << port->Transcript();
        if (m_cat >= 0) ::close(m_cat);
        m_cat = ::open(terminal.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(m_cat, 0) << terminal;
    }

    // One sync tick and one status tick, the clock `stepMs` on, as the program's loop runs
    // them; then a short wait on the server and the link.
    void Tick(uint32_t stepMs) {
        m_clock.Advance(stepMs);
        if (m_timers.Running(CCorvaneToCloudDlg::TIMER_SYNC)) (void)m_timers.Fire(CCorvaneToCloudDlg::TIMER_SYNC);
        if (m_timers.Running(CCorvaneToCloudDlg::TIMER_STATUS)) (void)m_timers.Fire(CCorvaneToCloudDlg::TIMER_STATUS);
        m_server.Drain();
        m_port.Drain();
        pollfd p[2] = {{m_server.OutputFd(), POLLIN, 0}, {m_cloud->WaitFd(), POLLIN, 0}};
        (void)::poll(p, m_cloud->WaitFd() >= 0 ? 2 : 1, 2);
    }
    // The clock's step: none while the session waits for the companion's clean start or the
    // server's answer, else a tick's.
    uint32_t PacedStep() {
        if (m_cloud->InputStarting()) return 0;
        if (m_cloud->IsReading()) return 125;
        return cloudtest::ServerPacedStep(m_cloud->Link(), m_cloud->Pump());
    }
    bool TickUntil(const std::function<bool()>& done) {
        const int64_t deadline = cloudtest::NowMs() + 60000;
        while (!done() && cloudtest::NowMs() < deadline) Tick(PacedStep());
        return done();
    }

    // Waits until the companion has moved what it can of the final read's bytes and said what
    // it still holds: the ring is full, or it holds nothing more. What it holds then.
    uint64_t Settled() {
        uint64_t held = 0;
        bool whole = false;
        const int64_t deadline = cloudtest::NowMs() + kWaitMs;
        for (;;) {
            const bool said = m_control.FinalHeld(&held, &whole) && whole;
            const int32_t used = m_dlg->Ring()->GetUsedBytes();
            if (said && (used == static_cast<int32_t>(kRingBytes) || held == 0)) return held;
            if (cloudtest::NowMs() > deadline) {
                ADD_FAILURE() << "the companion did not settle: it says it holds " << held << (whole ? "" : " at least")
                              << ", the ring holds " << used << "\n"
                              << Story();
                return held;
            }
            serial_test::PauseMs(1);
        }
    }

    std::string Text() { return xmltext::BodyText(m_cloud->Document()->GetXMLFile()->ReadAll()); }
    std::string Copy() { return xmltext::BodyText(cloudtest::ReadText(m_dir.File("copy.xml"))); }
    std::string Log() { return serial_test::ReadStream(m_log); }
    std::string Story() {
        m_port.Drain();
        std::string s = "log:\n" + Log() + "companion:\n" + m_port.Transcript() + "server:\n";
        for (const std::string& l : m_server.Lines()) s += "  " + l + "\n";
        return s;
    }

    // Whether the companion runs (started by SetUp unless a test starts it later): the
    // discovery finds its port only then.
    bool m_companionUp = true;
    // More options for the companions the test starts, the command that starts them (none: the
    // test itself) and their environment (empty: this process's).
    std::vector<std::string> m_companionArgs;
    std::vector<std::string> m_companionUnder;
    std::vector<std::string> m_companionEnv;
    cloudtest::CCloudServer m_server;
    serial_test::UniqueRing m_ringName;
    SRingSettings m_ringSettings;
    serial_test::Child m_port;
    serial_test::Child m_again;  // a companion started after the first was killed
    bool m_stopped = false;
    std::string m_link;
    int m_cat = -1;
    pf::File m_comLine[2];
    std::string m_comDevice[2];
    std::vector<SComPort> m_comPorts;
    std::FILE* m_log = nullptr;
    std::unique_ptr<CCloudSession> m_cloud;
    FakeTimers m_timers;
    // Times the dialog's closes only.
    nimbrel::platform::ManualClock m_closeClock;
    FakeView m_view;
    std::unique_ptr<CCorvaneToCloudDlg> m_dlg;
    CRingControl m_control{m_ringName.Settings()};
};

class VirtualPortEnd : public CVirtualPortRun, public ::testing::WithParamInterface<SVirtualEndCase> {};

TEST_P(VirtualPortEnd, TheTranscriptAndTheCountHoldEveryByteWrittenBeforeTheOk) {
    const SVirtualEndCase& c = GetParam();
    const bool settlingRow = c.act == EAct::kKillWhileSettling || c.act == EAct::kRestartWhileSettling ||
                             c.act == EAct::kCloseTwiceWhileSettling;
    // Words polled while connected.
    const std::string polled = Words(0, 128);
    ASSERT_TRUE(WriteAllTo(m_cat, polled));
    ASSERT_TRUE(TickUntil([&] { return Text() == polled; })) << Text() << "\n" << Story();
    // The question is open: nobody reads the ring, and the companion keeps what it cannot take.
    const std::string held = Words(16, kHeldBytes);
    const std::string written = polled + held;
    // Once: the message box at the end runs it too.
    bool asked = false;
    m_view.duringModal = [&] {
        if (asked) return;
        asked = true;
        const int64_t before = m_port.BytesRead();
        ASSERT_TRUE(WriteAllTo(m_cat, held)) << Story();
        const int64_t deadline = cloudtest::NowMs() + kWaitMs;
        while ((m_port.BytesRead() - before < static_cast<int64_t>(held.size()) ||
                m_dlg->Ring()->GetUsedBytes() != static_cast<int32_t>(kRingBytes)) &&
               cloudtest::NowMs() < deadline)
            serial_test::PauseMs(1);
        ASSERT_EQ(m_dlg->Ring()->GetUsedBytes(), static_cast<int32_t>(kRingBytes));
        if (c.act == EAct::kKillUnasked || settlingRow) {
            ASSERT_TRUE(m_port.Signal(SIGSTOP));
            m_stopped = true;
        }
    };
    m_view.confirmAnswer = IDOK;
    m_dlg->OnBnClickedConnect();
    ASSERT_FALSE(m_dlg->IsConnected());
    ASSERT_TRUE(m_cloud->IsReading());
    if (c.act != EAct::kKillUnasked && !settlingRow) {
        EXPECT_EQ(Settled(), kHeldBytes - 2 * kRingBytes);
    }
    if (settlingRow) {
        // The OK's pass emptied the ring; the companion, let run, takes the request and fills
        // the ring from its spill at once, and settles for a moment after.
        ASSERT_TRUE(m_port.Signal(SIGCONT));
        m_stopped = false;
        const int64_t deadline = cloudtest::NowMs() + kWaitMs;
        uint64_t held = 0;
        while ((!m_control.FinalHeld(&held) || m_dlg->Ring()->GetUsedBytes() != static_cast<int32_t>(kRingBytes)) &&
               cloudtest::NowMs() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_EQ(m_dlg->Ring()->GetUsedBytes(), static_cast<int32_t>(kRingBytes)) << Story();
    }
    for (int i = 0; i < c.afterTicks; ++i) {
        Tick(125);
        if (c.act != EAct::kCloseTwiceWhileMoving || i + 1 < c.afterTicks) (void)Settled();
    }
    ASSERT_TRUE(m_cloud->IsReading());
    std::string before;  // the transcript at a second close
    const std::string afterOk = "COM words after the OK ";
    switch (c.act) {
        case EAct::kStop:
            ASSERT_TRUE(m_port.Signal(SIGSTOP));
            m_stopped = true;
            break;
        case EAct::kKill:
        case EAct::kRestart:
            ASSERT_TRUE(m_port.Signal(SIGKILL));
            ASSERT_EQ(m_port.WaitExit(), 128 + SIGKILL);
            if (c.act == EAct::kRestart) {
                ASSERT_NO_FATAL_FAILURE(StartCompanion(&m_again));
            }
            break;
        case EAct::kPortChange: m_dlg->OnCbnSelchangeComCombo(1); break;
        case EAct::kComOn: m_dlg->OnBnClickedComInput(true); break;
        case EAct::kPortChangeAndComOn:
            m_dlg->OnCbnSelchangeComCombo(1);
            m_dlg->OnBnClickedComInput(true);
            break;
        case EAct::kCloseOnce: m_dlg->OnCancel(); break;
        case EAct::kRestartWhileSettling:
            ASSERT_TRUE(m_port.Signal(SIGKILL));
            ASSERT_EQ(m_port.WaitExit(), 128 + SIGKILL);
            ASSERT_NO_FATAL_FAILURE(StartCompanion(&m_again));
            break;
        case EAct::kKillWhileSettling:
        case EAct::kKillUnasked:
            ASSERT_TRUE(m_port.Signal(SIGKILL));
            ASSERT_EQ(m_port.WaitExit(), 128 + SIGKILL);
            m_stopped = false;
            break;
        case EAct::kCloseTwice:
        case EAct::kCloseTwiceWhileMoving:
        case EAct::kCloseTwiceWhileSettling:
            before = Text();
            m_dlg->OnCancel();
            CloseAgainLater(*m_dlg, m_timers, m_closeClock);
            EXPECT_EQ(m_view.ended, std::vector<int>{IDCANCEL});
            m_dlg->OnDestroy();
            break;
    }
    const bool closeTwice =
        c.act == EAct::kCloseTwice || c.act == EAct::kCloseTwiceWhileMoving || c.act == EAct::kCloseTwiceWhileSettling;
    const bool comRow = c.act == EAct::kPortChange || c.act == EAct::kComOn || c.act == EAct::kPortChangeAndComOn;
    const bool companionRuns = c.act != EAct::kStop && c.act != EAct::kKill && c.act != EAct::kRestart &&
                               c.act != EAct::kKillUnasked && c.act != EAct::kKillWhileSettling &&
                               c.act != EAct::kRestartWhileSettling;
    int readingTicks = 0;  // after the act, until the read was over
    const int64_t deadline = cloudtest::NowMs() + 60000;
    while (!closeTwice && m_dlg->IsDisconnecting() && cloudtest::NowMs() < deadline) {
        // A running companion moves its bytes before the next pass, as on an idle machine.
        if (companionRuns && m_cloud->IsReading()) (void)Settled();
        const bool reading = m_cloud->IsReading();
        if (comRow && reading) {
            // The CAT program writes to the COM devices after the OK: none of it is this
            // transcript's. The companion is slow to fill the ring again (a busy machine: it
            // is stopped for two ticks), so the second tick finds the ring with room.
            for (pf::File& line : m_comLine) (void)::write(line.Fd(), afterOk.data(), afterOk.size());
            ASSERT_TRUE(m_port.Signal(SIGSTOP));
            m_stopped = true;
            Tick(PacedStep());
            Tick(PacedStep());
            ASSERT_TRUE(m_port.Signal(SIGCONT));
            m_stopped = false;
            continue;
        }
        Tick(PacedStep());
        if (reading) ++readingTicks;
        if (reading && !m_cloud->IsReading() && m_stopped) {
            // Given up: the companion goes on.
            ASSERT_TRUE(m_port.Signal(SIGCONT));
            m_stopped = false;
        }
    }
    ASSERT_FALSE(m_dlg->IsDisconnecting()) << Story();
    if (c.readTicks >= 0) {
        EXPECT_EQ(readingTicks, c.readTicks);
    }
    const std::string text = closeTwice ? before : Text();
    bool exact = false;
    const uint64_t notRead = m_cloud->NotReadBytes(&exact);
    if (c.count != ECount::kExactOrAtLeast) {
        EXPECT_EQ(exact, c.count == ECount::kExact);
    }
    // The transcript is the start of what was written, and the rest is counted, to the byte
    // (at most that many where the count is a lower bound).
    ASSERT_LE(text.size(), written.size());
    EXPECT_TRUE(written.compare(0, text.size(), text) == 0) << "the transcript holds other bytes";
    if (exact) {
        EXPECT_EQ(text.size() + notRead, written.size());
        EXPECT_EQ(notRead, c.notRead);
    } else {
        EXPECT_LE(text.size() + notRead, written.size());
        EXPECT_LE(notRead, c.notRead);
    }
    // The server's copy: all of the transcript, or after a second close its start.
    const std::string copy = Copy();
    if (closeTwice) {
        EXPECT_TRUE(text.compare(0, copy.size(), copy) == 0) << "the server's copy holds other bytes";
    } else {
        EXPECT_TRUE(copy == text) << "the server's copy holds " << copy.size() << " bytes, the transcript "
                                  << text.size();
    }
    const std::string log = Log();
    // In the words the user reads: the count, "at least" the count, or, with nothing counted
    // and the count not whole, that the last words may be missing.
    const std::string count = (exact ? "" : "at least ") + std::to_string(notRead);
    const std::string report = notRead > 0 ? "Not read: the serial input did not hand over " + count +
                                                 " bytes written before the Disconnect, so the last words are missing."
                               : exact ? ""
                                       : pf::Utf16ToUtf8(cloud::kNotReadAtEnd);
    if (report.empty()) {
        EXPECT_EQ(m_cloud->NotReadReport(), u"");
        EXPECT_EQ(log.find("Not read"), std::string::npos) << log;
        EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), cloud::kStatusNoConnection);
        EXPECT_EQ(m_dlg->ExitStatus(), 0);
    } else {
        EXPECT_EQ(pf::Utf16ToUtf8(m_cloud->NotReadReport()), report);
        EXPECT_NE(log.find("nimbrel: serial input: " + report + "\n"), std::string::npos) << log;
        if (notRead > 0) {
            EXPECT_NE(log.find("nimbrel: serial input: " + count +
                               " bytes written before the Disconnect's OK were not handed to the transcript\n"),
                      std::string::npos)
                << log;
        }
        if (!closeTwice) {
            EXPECT_EQ(pf::Utf16ToUtf8(m_view.Text(IDC_STATUS_TEXT)), report);
            ASSERT_FALSE(m_view.boxes.empty());
            EXPECT_EQ(pf::Utf16ToUtf8(m_view.boxes.back().text), report);
        }
        EXPECT_EQ(m_dlg->ExitStatus(), CCorvaneToCloudDlg::kExitServerMayLack);
    }
    if (c.act == EAct::kCloseOnce) {
        EXPECT_EQ(m_view.ended, std::vector<int>{IDCANCEL});
    }
    if (comRow) {
        // The port picked is taken once the Disconnect has ended, and read if COM input is on.
        const std::string& picked = m_comDevice[c.act == EAct::kComOn ? 0 : 1];
        EXPECT_EQ(m_dlg->ComInput().SelectedPath(), picked);
        Tick(0);
        EXPECT_EQ(m_dlg->ComInput().IsPortOpen(), c.act != EAct::kPortChange);
        if (c.act != EAct::kPortChange) {
            EXPECT_EQ(m_dlg->ComInput().OpenedPath(), picked);
        }
    }
}

// A cut (a second close) right after the Disconnect's OK: what the parser took is in the kept
// file, the run's last words that it holds back included (a text run that ends in a space waits
// for what follows it), and only a command whose bytes never all came is not: it is counted.
// The companion had not answered yet, so the count may be a lower bound. A run whose end a
// close began (no Disconnect: the first close ends it without the final message, the second
// cuts that end) says in its report's lines what was written "before the close".
struct SCutCase {
    const char* name;
    const char* stream;
    const char* kept;  // the kept file's text
    uint64_t notRead;
    bool disconnect = true;  // the Disconnect's OK came before the two closes
};

void PrintTo(const SCutCase& c, std::ostream* os) {
    *os << c.name;
}

class VirtualPortCut : public CVirtualPortRun, public ::testing::WithParamInterface<SCutCase> {};

TEST_P(VirtualPortCut, WhatTheParserTookIsInTheKeptFileOrCounted) {
    const SCutCase& c = GetParam();
    const std::string stream = c.stream;
    ASSERT_TRUE(WriteAllTo(m_cat, stream));
    // The companion put them all into the ring (no tick runs, so nothing takes them from it:
    // what the companion has read is not yet in the ring), and then a pass took them from it.
    const int64_t deadline = cloudtest::NowMs() + 60000;
    while (m_dlg->Ring()->GetUsedBytes() < static_cast<int32_t>(stream.size()) && cloudtest::NowMs() < deadline) {
        m_port.Drain();
        serial_test::PauseMs(1);
    }
    ASSERT_EQ(m_dlg->Ring()->GetUsedBytes(), static_cast<int32_t>(stream.size())) << Story();
    ASSERT_TRUE(TickUntil([&] { return m_dlg->Ring()->GetUsedBytes() == 0; })) << Story();
    Tick(125);
    ASSERT_EQ(m_dlg->Ring()->GetUsedBytes(), 0);
    if (c.disconnect) {
        m_view.confirmAnswer = IDOK;
        m_dlg->OnBnClickedConnect();
        ASSERT_TRUE(m_cloud->IsReading());
    }
    m_dlg->OnCancel();
    ASSERT_TRUE(m_cloud->IsReading());
    CloseAgainLater(*m_dlg, m_timers, m_closeClock);
    EXPECT_EQ(m_view.ended, std::vector<int>{IDCANCEL});
    m_dlg->OnDestroy();
    const std::string log = Log();
    const std::string head = "nimbrel: cloud link: the whole transcript is kept in ";
    const size_t at = log.find(head);
    ASSERT_NE(at, std::string::npos) << log;
    const std::string kept = log.substr(at + head.size(), log.find('\n', at) - at - head.size());
    EXPECT_EQ(xmltext::BodyText(cloudtest::ReadText(kept)), c.kept) << log;
    EXPECT_EQ(m_cloud->NotReadBytes(), c.notRead) << log;
    EXPECT_EQ(m_dlg->ExitStatus(), CCorvaneToCloudDlg::kExitServerMayLack);
    // The report's lines name the moment the end began.
    const std::string moment = c.disconnect ? "the Disconnect" : "the close";
    const std::string other = c.disconnect ? "the close" : "the Disconnect";
    int lines = 0;
    for (size_t p = log.find("nimbrel: serial input: "); p != std::string::npos;
         p = log.find("nimbrel: serial input: ", p + 1)) {
        const std::string line = log.substr(p, log.find('\n', p) - p);
        ++lines;
        EXPECT_EQ(line.find(other), std::string::npos) << line;
        if (line.find("before") != std::string::npos) {
            EXPECT_NE(line.find("before " + moment), std::string::npos) << line;
        }
    }
    EXPECT_GE(lines, 1) << log;
    if (c.notRead > 0) {
        EXPECT_NE(log.find(" bytes written before " + moment + (c.disconnect ? "'s OK" : "") +
                           " were not handed to the transcript\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find(" " + std::to_string(c.notRead) + " bytes written before " + moment +
                           ", so the last words are missing.\n"),
                  std::string::npos)
            << log;
    }
}

INSTANTIATE_TEST_SUITE_P(AtTheOk, VirtualPortCut,
                         ::testing::Values(SCutCase{"words_held_back", "first words of the run, held back ",
                                                    "first words of the run, held back ", 0},
                                           SCutCase{"a_time_code_cut_at_its_third_byte",
                                                    "words before a time code \xF9"
                                                    "0C",
                                                    "words before a time code ", 3},
                                           SCutCase{"words_held_back_at_a_close", "first words of the run, held back ",
                                                    "first words of the run, held back ", 0, false},
                                           SCutCase{"a_time_code_cut_at_its_third_byte_at_a_close",
                                                    "words before a time code \xF9"
                                                    "0C",
                                                    "words before a time code ", 3, false}),
                         [](const ::testing::TestParamInfo<SCutCase>& info) { return std::string(info.param.name); });

// The README's start order: the gateway first (no virtual port: the exit countdown), Connect
// during the countdown, the companion started after. The session reads the ring it opened at
// Connect all along, and nothing else touches the ring until its Disconnect has ended: the
// status ticks, which look for a port while none is known, find the companion's only once the
// run has ended, and its clean start (the ring emptied, the companion asked to drop what it
// keeps) comes after that. So everything written, also what the companion keeps in its spill at
// the OK (`held`, more than the ring holds), reaches the transcript and the server, and nothing
// is said not read.
class VirtualPortAfterConnect : public CVirtualPortRun, public ::testing::WithParamInterface<uint64_t> {
protected:
    void SetUp() override {
        m_companionUp = false;
        CVirtualPortRun::SetUp();
    }
};

TEST_P(VirtualPortAfterConnect, EverythingWrittenReachesTheServerAndTheEndCountsNothing) {
    const uint64_t held = GetParam();
    ASSERT_FALSE(m_dlg->Ports().virtualFound);
    ASSERT_EQ(m_dlg->ExitCountdown(), 0) << "Connect stops the countdown";
    ASSERT_NO_FATAL_FAILURE(StartCompanion(&m_port));
    m_companionUp = true;
    const std::string polled = Words(0, 4096);
    ASSERT_TRUE(WriteAllTo(m_cat, polled));
    ASSERT_TRUE(TickUntil([&] { return Text() == polled; })) << Text() << "\n" << Story();
    EXPECT_FALSE(m_dlg->Ports().virtualFound) << "a port is not taken while a session reads the ring";
    const std::string more = Words(600, held);
    bool asked = false;
    m_view.duringModal = [&] {
        if (asked) return;
        asked = true;
        const int64_t before = m_port.BytesRead();
        ASSERT_TRUE(WriteAllTo(m_cat, more)) << Story();
        const int64_t deadline = cloudtest::NowMs() + kWaitMs;
        while (m_port.BytesRead() - before < static_cast<int64_t>(more.size()) && cloudtest::NowMs() < deadline)
            serial_test::PauseMs(1);
    };
    m_view.confirmAnswer = IDOK;
    m_dlg->OnBnClickedConnect();
    ASSERT_FALSE(m_dlg->IsConnected());
    const int64_t deadline = cloudtest::NowMs() + 60000;
    while (m_dlg->IsDisconnecting() && cloudtest::NowMs() < deadline) {
        EXPECT_FALSE(m_dlg->Ports().virtualFound) << "a port is not taken while a Disconnect runs";
        // The companion moves its bytes before the next pass, as on an idle machine (the clock
        // is the test's: a busy machine must not make it look stopped).
        if (m_cloud->IsReading()) (void)Settled();
        Tick(PacedStep());
    }
    ASSERT_FALSE(m_dlg->IsDisconnecting()) << Story();
    const std::string written = polled + more;
    const std::string text = Text();
    EXPECT_EQ(text.size(), written.size()) << Story();
    EXPECT_TRUE(text == written) << "the transcript holds other bytes";
    EXPECT_TRUE(Copy() == text) << "the server's copy holds " << Copy().size() << " bytes, the transcript "
                                << text.size();
    bool exact = false;
    EXPECT_EQ(m_cloud->NotReadBytes(&exact), 0u);
    EXPECT_TRUE(exact);
    const std::string log = Log();
    EXPECT_EQ(log.find("Not read"), std::string::npos) << log;
    EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), cloud::kStatusNoConnection) << Story();
    EXPECT_EQ(m_dlg->ExitStatus(), 0);
    // Once the run has ended the port is found and taken as at start.
    Tick(0);
    EXPECT_TRUE(m_dlg->Ports().virtualFound);
    EXPECT_EQ(m_view.Text(IDC_PORT_TEXT), VirtualPortText(m_dlg->Ports()));
}

INSTANTIATE_TEST_SUITE_P(CompanionStartedAfterConnect, VirtualPortAfterConnect,
                         ::testing::Values(uint64_t{70} << 10, uint64_t{100} << 10, uint64_t{300} << 10),
                         [](const ::testing::TestParamInfo<uint64_t>& info) {
                             return std::to_string(info.param >> 10) + "_KiB_written_while_the_question_is_open";
                         });

// The companion's own end, with bytes of the run held in its spill (the ring full, more than
// it holds waiting behind it) or none: ended by a stop signal (SIGTERM, Ctrl-C's SIGINT, a
// closed terminal's two SIGHUPs, back to back or apart) or killed, while the run goes on or
// while the Disconnect question is open. A stop is a drain: while the gateway reads (also
// while the question is open: it takes the ring's bytes and holds them for the final read),
// the companion hands its spill over and only then ends, so every word reaches the server and
// nothing is said missing; also where the gateway reads slowly, for longer than the drain's
// quiet bound (2 s), but never that long without taking something, and where the companion's
// parent started it with the stop signals blocked. A second SIGHUP never ends the drain. Where
// the drain's bound in all passes first (shortened here to 1.5 s) it ends and leaves the count
// of what it dropped in the control object: the run ends "Not read" with that count, exact. A
// companion killed leaves only what it said it held, which counts as a lower bound ("at
// least"; "may be missing" when it held nothing): never an exact count, but it covers every
// word the server lacks. A companion that cannot stop its terminal's writers says so, and its
// count is never exact either (a writer may have put bytes into the terminal up to its close).
enum class EEndBy {
    kTerm,
    kInt,
    kHangupTwice,
    kKill,
};

struct SCompanionEndCase {
    const char* name;
    EEndBy by;
    bool duringQuestion;  // the signal comes while the question is open
    uint64_t held;  // written before the signal, with no tick between (0: nothing held)
    uint64_t notRead;  // what the run lacks (a lower bound's most where not exact)
    bool exact;
    // Between the two SIGHUPs (0: back to back, as the kernel merges them).
    int hangupGapMs = 0;
    // The gateway's pace while the companion drains: a real-time pause after each tick.
    int drainPauseMs = 0;
    // The companion's parent left the stop signals blocked.
    bool blockedAtStart = false;
    // The drain's bound in all (0: the companion's own); the drain is then cut by it, and what
    // the run lacks is more than nothing (notRead unused).
    int drainMostMs = 0;
    // The companion cannot stop its terminal's writers (every tcflow refused).
    bool writersUnstoppable = false;
};

void PrintTo(const SCompanionEndCase& c, std::ostream* os) {
    *os << c.name;
}

class CompanionEnd : public CVirtualPortRun, public ::testing::WithParamInterface<SCompanionEndCase> {
protected:
    void SetUp() override {
        const SCompanionEndCase& c = GetParam();
        if (c.blockedAtStart) m_port.BlockAtStart({SIGTERM, SIGINT, SIGHUP});
        if (c.drainMostMs > 0) m_companionArgs = {"--drain-most", std::to_string(c.drainMostMs)};
        if (c.writersUnstoppable) {
            for (char** e = environ; *e != nullptr; ++e) m_companionEnv.emplace_back(*e);
            m_companionEnv.push_back(std::string("LD_PRELOAD=") + NIMBREL_UNSTOPPABLE_TERMINAL);
            // A sanitizer's runtime would otherwise refuse a library loaded before it.
            bool asan = false;
            for (std::string& e : m_companionEnv) {
                if (e.rfind("ASAN_OPTIONS=", 0) == 0) {
                    e += ":verify_asan_link_order=0";
                    asan = true;
                }
            }
            if (!asan) m_companionEnv.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
        }
        CVirtualPortRun::SetUp();
    }
    // One tick of the gateway while the companion drains, at the row's pace.
    void DrainTick() {
        Tick(125);
        if (GetParam().drainPauseMs > 0) serial_test::PauseMs(GetParam().drainPauseMs);
    }
    // Sends the signal(s) of the row to the companion. Two SIGHUPs apart: the gateway reads on
    // between them (`reading`), so that the drain is under way when the second comes.
    void EndCompanion(EEndBy by, bool reading) {
        switch (by) {
            case EEndBy::kTerm: ASSERT_TRUE(m_port.Signal(SIGTERM)); break;
            case EEndBy::kInt: ASSERT_TRUE(m_port.Signal(SIGINT)); break;
            case EEndBy::kHangupTwice: {
                ASSERT_TRUE(m_port.Signal(SIGHUP));
                const int gap = GetParam().hangupGapMs;
                const int64_t second = cloudtest::NowMs() + gap;
                if (gap >= 100 && reading) {
                    while (cloudtest::NowMs() < second) DrainTick();
                } else if (gap > 0) {
                    serial_test::PauseMs(gap);
                }
                ASSERT_TRUE(m_port.Signal(SIGHUP)) << "the companion ended at the first SIGHUP";
                break;
            }
            case EEndBy::kKill: ASSERT_TRUE(m_port.Signal(SIGKILL)); break;
        }
    }
    // The companion's exit status, the gateway reading at the row's pace meanwhile.
    int DrainUntilExit() {
        int exit = -1;
        const int64_t deadline = cloudtest::NowMs() + 60000;
        while ((exit = m_port.WaitExit(0)) < 0 && cloudtest::NowMs() < deadline) DrainTick();
        return exit;
    }
};

TEST_P(CompanionEnd, EveryWordReachesTheServerOrTheRunEndsNotReadWithTheCount) {
    const SCompanionEndCase& c = GetParam();
    const std::string polled = Words(0, 128);
    ASSERT_TRUE(WriteAllTo(m_cat, polled));
    ASSERT_TRUE(TickUntil([&] { return Text() == polled; })) << Text() << "\n" << Story();
    const std::string held = Words(16, c.held);
    const std::string written = polled + held;
    // Written with no tick between: the ring fills and the rest waits in the spill.
    const auto writeHeld = [&] {
        const int64_t before = m_port.BytesRead();
        ASSERT_TRUE(WriteAllTo(m_cat, held)) << Story();
        const int64_t deadline = cloudtest::NowMs() + kWaitMs;
        while (m_port.BytesRead() - before < static_cast<int64_t>(held.size()) && cloudtest::NowMs() < deadline)
            serial_test::PauseMs(1);
        ASSERT_EQ(m_port.BytesRead() - before, static_cast<int64_t>(held.size()));
        if (c.by != EEndBy::kKill) return;
        // A companion killed leaves what it last said it holds, and it says so just after
        // each read: a kill between the two leaves a count short ("at least", rightly). The
        // row kills once the companion has said it holds all that the ring could not take.
        CRingControl::SEndCount count;
        const auto said = [&] {
            return m_control.EndCount(m_control.RequestCount(), &count) && count.held == c.notRead;
        };
        while (!said() && cloudtest::NowMs() < deadline) serial_test::PauseMs(1);
        ASSERT_TRUE(said()) << "the companion says it holds " << count.held << " bytes\n" << Story();
    };
    int exit = -1;
    if (c.duringQuestion) {
        bool asked = false;
        m_view.duringModal = [&] {
            if (asked) return;
            asked = true;
            ASSERT_NO_FATAL_FAILURE(writeHeld());
            ASSERT_NO_FATAL_FAILURE(EndCompanion(c.by, false));
            // The program's loop turns while the question is open: its sync ticks take the
            // ring's bytes and hold them, so the companion hands its spill over.
            exit = DrainUntilExit();
        };
        m_view.confirmAnswer = IDOK;
        m_dlg->OnBnClickedConnect();
        // The message boxes that follow (the run's report) run no more of this.
        m_view.duringModal = nullptr;
        EXPECT_TRUE(asked);
    } else {
        ASSERT_NO_FATAL_FAILURE(writeHeld());
        ASSERT_NO_FATAL_FAILURE(EndCompanion(c.by, true));
        // The gateway reads on meanwhile: the companion hands its spill over, then ends.
        exit = DrainUntilExit();
        m_view.confirmAnswer = IDOK;
        m_dlg->OnBnClickedConnect();
    }
    EXPECT_EQ(exit, c.by == EEndBy::kKill ? 128 + SIGKILL : 0) << Story();
    if (c.drainMostMs > 0) {
        char bound[48];
        std::snprintf(bound, sizeof bound, "took longer than %d.%03d s", c.drainMostMs / 1000, c.drainMostMs % 1000);
        EXPECT_EQ(m_port.Count(bound), 1u) << Story();
    }
    EXPECT_EQ(m_port.Count("cannot stop the terminal's writers (Input/output error); bytes written while it closes "
                           "may be missing"),
              c.writersUnstoppable ? 1u : 0u)
        << Story();
    ASSERT_FALSE(m_dlg->IsConnected());
    ASSERT_TRUE(TickUntil([&] { return !m_dlg->IsDisconnecting(); })) << Story();
    const std::string text = Text();
    bool exact = false;
    const uint64_t notRead = m_cloud->NotReadBytes(&exact);
    EXPECT_EQ(exact, c.exact) << Story();
    ASSERT_LE(text.size(), written.size());
    EXPECT_TRUE(written.compare(0, text.size(), text) == 0) << "the transcript holds other bytes";
    // Every word the server lacks is counted: exactly, or, where the companion was killed, by
    // what it said it held (its terminal held nothing more: it had read every byte written).
    EXPECT_EQ(text.size() + notRead, written.size()) << Story();
    if (c.drainMostMs > 0) {
        EXPECT_GT(notRead, 0u) << "the drain outlived its bound\n" << Story();
    } else {
        EXPECT_EQ(notRead, c.notRead) << Story();
    }
    EXPECT_TRUE(Copy() == text) << "the server's copy holds " << Copy().size() << " bytes, the transcript "
                                << text.size();
    const std::string count = (exact ? "" : "at least ") + std::to_string(notRead);
    const std::string report = notRead > 0 ? "Not read: the serial input did not hand over " + count +
                                                 " bytes written before the Disconnect, so the last words are missing."
                               : exact ? ""
                                       : pf::Utf16ToUtf8(cloud::kNotReadAtEnd);
    EXPECT_EQ(pf::Utf16ToUtf8(m_cloud->NotReadReport()), report) << Story();
    if (report.empty()) {
        EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), cloud::kStatusNoConnection) << Story();
        EXPECT_EQ(m_dlg->ExitStatus(), 0);
    } else {
        EXPECT_EQ(pf::Utf16ToUtf8(m_view.Text(IDC_STATUS_TEXT)), report);
        EXPECT_EQ(m_dlg->ExitStatus(), CCorvaneToCloudDlg::kExitServerMayLack);
    }
}

// The ring takes 65,535 bytes of the 614,400 held; the companion's spill keeps the rest.
INSTANTIATE_TEST_SUITE_P(
    BySignal, CompanionEnd,
    ::testing::Values(
        SCompanionEndCase{"sigterm_while_connected", EEndBy::kTerm, false, kHeldBytes, 0, true},
        SCompanionEndCase{"sigint_while_connected", EEndBy::kInt, false, kHeldBytes, 0, true},
        SCompanionEndCase{"two_sighups_while_connected", EEndBy::kHangupTwice, false, kHeldBytes, 0, true},
        SCompanionEndCase{"sigterm_while_the_question_is_open", EEndBy::kTerm, true, kHeldBytes, 0, true},
        // The gateway reads a ring's worth about every 350 ms: the drain lasts about 3 s.
        SCompanionEndCase{"sigterm_while_the_gateway_reads_slowly", EEndBy::kTerm, false, kHeldBytes, 0, true, 0, 350},
        SCompanionEndCase{"two_sighups_20_ms_apart_while_the_gateway_reads_slowly", EEndBy::kHangupTwice, false,
                          kHeldBytes, 0, true, 20, 350},
        SCompanionEndCase{"two_sighups_1500_ms_apart_while_the_gateway_reads_slowly", EEndBy::kHangupTwice, false,
                          kHeldBytes, 0, true, 1500, 350},
        SCompanionEndCase{"sigterm_with_the_stop_signals_blocked_by_its_parent", EEndBy::kTerm, false, kHeldBytes, 0,
                          true, 0, 0, true},
        SCompanionEndCase{"sigint_with_the_stop_signals_blocked_by_its_parent", EEndBy::kInt, false, kHeldBytes, 0,
                          true, 0, 0, true},
        SCompanionEndCase{"two_sighups_with_the_stop_signals_blocked_by_its_parent", EEndBy::kHangupTwice, false,
                          kHeldBytes, 0, true, 20, 0, true},
        // The drain's bound in all, shortened: the gateway still reads when it passes.
        SCompanionEndCase{"sigterm_the_drain_outlasting_its_bound", EEndBy::kTerm, false, kHeldBytes, 0, true, 0, 350,
                          false, 1500},
        // The companion cannot stop its terminal's writers: a writer could have put bytes into
        // the terminal up to its close, so the count is never exact. Handed everything over:
        // "may be missing"; the drain cut: "at least".
        SCompanionEndCase{"sigterm_its_writers_not_stopped", EEndBy::kTerm, false, kHeldBytes, 0, false, 0, 0, false, 0,
                          true},
        SCompanionEndCase{"sigterm_its_writers_not_stopped_the_drain_outlasting_its_bound", EEndBy::kTerm, false,
                          kHeldBytes, 0, false, 0, 350, false, 1500, true},
        SCompanionEndCase{"sigkill_while_connected", EEndBy::kKill, false, kHeldBytes, kHeldBytes - kRingBytes, false},
        SCompanionEndCase{"sigkill_while_the_question_is_open", EEndBy::kKill, true, kHeldBytes,
                          kHeldBytes - kRingBytes, false},
        SCompanionEndCase{"sigkill_holding_nothing", EEndBy::kKill, false, 0, 0, false}),
    [](const ::testing::TestParamInfo<SCompanionEndCase>& info) { return std::string(info.param.name); });

// Whether `signal` was sent to process `pid` and is not taken yet (/proc's ShdPnd: a signal
// the process blocks waits there until it lets it through; an ignored one it does not block
// never does).
bool Pending(pid_t pid, int signal) {
    const std::string status = cloudtest::ReadText("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("ShdPnd:");
    if (at == std::string::npos) return false;
    const uint64_t mask = std::strtoull(status.c_str() + at + 7, nullptr, 16);
    return ((mask >> (signal - 1)) & 1u) != 0;
}

// Started under nohup (SIGHUP ignored: the user asked the port to outlive its terminal), the
// companion leaves SIGHUP ignored: a hangup ends nothing, and the words the CAT program writes
// after it still reach the server. SIGTERM then ends it as ever: the port takes no more writes,
// and what it holds for the reading gateway it hands over first; the run lacks nothing.
class CompanionUnderNohup : public CVirtualPortRun {
protected:
    void SetUp() override {
        if (::access("/usr/bin/nohup", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/nohup";
        m_companionUnder = {"/usr/bin/nohup"};
        CVirtualPortRun::SetUp();
    }
};

TEST_F(CompanionUnderNohup, AHangupEndsNothingAndSigtermStillEndsItAfterItsDrain) {
    const std::string polled = Words(0, 128);
    ASSERT_TRUE(WriteAllTo(m_cat, polled));
    ASSERT_TRUE(TickUntil([&] { return Text() == polled; })) << Text() << "\n" << Story();
    ASSERT_TRUE(m_port.Signal(SIGHUP));
    // Taken (or dropped) once it no longer waits: a stop signal waits until the companion's
    // next wait lets it through.
    const int64_t deadline = cloudtest::NowMs() + kWaitMs;
    while (Pending(m_port.Pid(), SIGHUP) && cloudtest::NowMs() < deadline) serial_test::PauseMs(1);
    ASSERT_FALSE(Pending(m_port.Pid(), SIGHUP));
    const std::string after = Words(16, 4096);
    ASSERT_TRUE(WriteAllTo(m_cat, after)) << "the port took no more writes after the hangup\n" << Story();
    ASSERT_TRUE(TickUntil([&] { return Text() == polled + after; })) << Text() << "\n" << Story();
    ASSERT_LT(m_port.WaitExit(0), 0) << "the companion ended at the hangup\n" << Story();
    // Written with no tick between: the ring fills and the rest waits in the spill.
    const std::string held = Words(16 + 512, kHeldBytes);
    const int64_t before = m_port.BytesRead();
    ASSERT_TRUE(WriteAllTo(m_cat, held)) << Story();
    const int64_t readBy = cloudtest::NowMs() + kWaitMs;
    while (m_port.BytesRead() - before < static_cast<int64_t>(held.size()) && cloudtest::NowMs() < readBy)
        serial_test::PauseMs(1);
    ASSERT_EQ(m_port.BytesRead() - before, static_cast<int64_t>(held.size()));
    ASSERT_TRUE(m_port.Signal(SIGTERM));
    int exit = -1;
    const int64_t endBy = cloudtest::NowMs() + 60000;
    while ((exit = m_port.WaitExit(0)) < 0 && cloudtest::NowMs() < endBy) Tick(125);
    EXPECT_EQ(exit, 0) << Story();
    m_port.Drain();
    EXPECT_EQ(m_port.Count("handing the "), 1u) << Story();
    m_view.confirmAnswer = IDOK;
    m_dlg->OnBnClickedConnect();
    ASSERT_FALSE(m_dlg->IsConnected());
    ASSERT_TRUE(TickUntil([&] { return !m_dlg->IsDisconnecting(); })) << Story();
    bool exact = false;
    EXPECT_EQ(m_cloud->NotReadBytes(&exact), 0u) << Story();
    EXPECT_TRUE(Text() == polled + after + held)
        << "the transcript holds " << Text().size() << " bytes of " << (polled + after + held).size() << "\n"
        << Story();
    EXPECT_TRUE(Copy() == Text()) << "the server's copy holds " << Copy().size() << " bytes";
    EXPECT_EQ(m_dlg->ExitStatus(), 0);
}

// A CAT program that never pauses: a word every millisecond into the companion's terminal
// (`fd`: non-blocking, as WriteAllTo, keeping what a refused write did not take for the next
// try, as a CAT program does; or blocking), from its start until Stop. `Taken` is every byte a
// write took, in order: what the port promised to read.
class CNeverPausingWriter {
public:
    explicit CNeverPausingWriter(int fd, uint32_t firstWord) : m_fd(fd), m_word(firstWord) {
        m_thread = std::thread([this] { Run(); });
    }
    ~CNeverPausingWriter() { Stop(); }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    // Once stopped: the bytes its writes took, and whether a write failed otherwise than
    // refused for now (EIO: the port has closed).
    const std::string& Taken() const { return m_taken; }
    bool Closed() const { return m_closed.load(); }
    // Writes that took bytes so far.
    int Writes() const { return m_writes.load(); }

private:
    void Run() {
        std::string pending;
        while (!m_stop) {
            if (pending.empty()) pending = Words(m_word++, 8);
            const ssize_t n = m_closed ? -1 : ::write(m_fd, pending.data(), pending.size());
            if (n > 0) {
                m_taken.append(pending, 0, static_cast<size_t>(n));
                pending.erase(0, static_cast<size_t>(n));
                ++m_writes;
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                m_closed = true;
            }
            serial_test::PauseMs(1);
        }
    }

    int m_fd;
    uint32_t m_word;
    std::string m_taken;
    std::atomic<bool> m_closed{false};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_writes{0};
    std::thread m_thread;
};

// The companion's end with a CAT program that never pauses for 20 ms (a word every
// millisecond), by each stop signal, while the gateway reads: the port takes no write whose
// bytes it does not read. Every byte a write took is in the transcript and at the server, and
// nothing is said not read; the writes after the stop fail in the writer (the port closed).
struct SWriterEndCase {
    const char* name;
    int signal;
    bool blocking;  // the writer's writes wait (from the stop on, until the port has closed)
};

void PrintTo(const SWriterEndCase& c, std::ostream* os) {
    *os << c.name;
}

class CompanionEndUnderAWriter : public CVirtualPortRun, public ::testing::WithParamInterface<SWriterEndCase> {};

TEST_P(CompanionEndUnderAWriter, EveryByteAWriteTookReachesTheServer) {
    const int signal = GetParam().signal;
    const std::string polled = Words(0, 128);
    ASSERT_TRUE(WriteAllTo(m_cat, polled));
    ASSERT_TRUE(TickUntil([&] { return Text() == polled; })) << Text() << "\n" << Story();
    pf::File blocking;
    if (GetParam().blocking) {
        ASSERT_EQ(blocking.Open(m_link, O_WRONLY | O_NOCTTY), 0) << m_link;
    }
    CNeverPausingWriter writer(GetParam().blocking ? blocking.Fd() : m_cat, 16);
    // A few hundred words flow through the run first.
    const int64_t flowing = cloudtest::NowMs() + kWaitMs;
    while (writer.Writes() < 200 && cloudtest::NowMs() < flowing) Tick(125);
    ASSERT_GE(writer.Writes(), 200);
    ASSERT_TRUE(m_port.Signal(signal));
    int exit = -1;
    const int64_t deadline = cloudtest::NowMs() + 60000;
    while ((exit = m_port.WaitExit(0)) < 0 && cloudtest::NowMs() < deadline) Tick(125);
    EXPECT_EQ(exit, 0) << Story();
    // The port has closed: the writer's next write fails.
    const int64_t closing = cloudtest::NowMs() + kWaitMs;
    while (!writer.Closed() && cloudtest::NowMs() < closing) serial_test::PauseMs(1);
    if (!writer.Closed()) {
        // A write that still waits ends only with the port.
        (void)m_port.Signal(SIGKILL);
        (void)m_port.WaitExit(kWaitMs);
    }
    writer.Stop();
    EXPECT_TRUE(writer.Closed()) << "the writer's writes still succeed after the port's end";
    const std::string written = polled + writer.Taken();
    m_view.confirmAnswer = IDOK;
    m_dlg->OnBnClickedConnect();
    ASSERT_FALSE(m_dlg->IsConnected());
    ASSERT_TRUE(TickUntil([&] { return !m_dlg->IsDisconnecting(); })) << Story();
    const std::string text = Text();
    bool exact = false;
    const uint64_t notRead = m_cloud->NotReadBytes(&exact);
    EXPECT_TRUE(exact) << Story();
    EXPECT_EQ(notRead, 0u) << Story();
    EXPECT_EQ(text.size(), written.size())
        << "of " << written.size() << " bytes the writes took, " << notRead << " are counted not read\n"
        << Story();
    EXPECT_TRUE(text == written) << "the transcript holds other bytes";
    EXPECT_TRUE(Copy() == text) << "the server's copy holds " << Copy().size() << " bytes, the transcript "
                                << text.size();
    EXPECT_EQ(m_cloud->NotReadReport(), u"") << Story();
    EXPECT_EQ(m_dlg->ExitStatus(), 0);
}

INSTANTIATE_TEST_SUITE_P(WhileTheGatewayReads, CompanionEndUnderAWriter,
                         ::testing::Values(SWriterEndCase{"sigterm", SIGTERM, false},
                                           SWriterEndCase{"sigint", SIGINT, false},
                                           SWriterEndCase{"sigterm_a_writer_whose_writes_wait", SIGTERM, true},
                                           SWriterEndCase{"sigint_a_writer_whose_writes_wait", SIGINT, true}),
                         [](const ::testing::TestParamInfo<SWriterEndCase>& info) {
                             return std::string(info.param.name);
                         });

constexpr uint64_t NotReadAfter(int passes) {
    return kHeldBytes - static_cast<uint64_t>(passes) * kRingBytes;
}

INSTANTIATE_TEST_SUITE_P(
    DuringTheRead, VirtualPortEnd,
    ::testing::Values(SVirtualEndCase{"stopped_at_0_ms", EAct::kStop, 0, NotReadAfter(2), 18},
                      SVirtualEndCase{"stopped_at_375_ms", EAct::kStop, 3, NotReadAfter(5), 18},
                      SVirtualEndCase{"killed_at_0_ms", EAct::kKill, 0, NotReadAfter(2), 2},
                      SVirtualEndCase{"killed_at_375_ms", EAct::kKill, 3, NotReadAfter(5), 2},
                      SVirtualEndCase{"restarted_at_0_ms", EAct::kRestart, 0, NotReadAfter(2), 2},
                      SVirtualEndCase{"restarted_at_375_ms", EAct::kRestart, 3, NotReadAfter(5), 2},
                      SVirtualEndCase{"port_change_at_0_ms", EAct::kPortChange, 0, 0},
                      SVirtualEndCase{"com_on_at_0_ms", EAct::kComOn, 0, 0},
                      SVirtualEndCase{"com_on_at_375_ms", EAct::kComOn, 3, 0},
                      SVirtualEndCase{"port_change_and_com_on_at_0_ms", EAct::kPortChangeAndComOn, 0, 0},
                      SVirtualEndCase{"one_close_at_0_ms", EAct::kCloseOnce, 0, 0},
                      SVirtualEndCase{"two_closes_at_0_ms", EAct::kCloseTwice, 0, NotReadAfter(1)},
                      SVirtualEndCase{"two_closes_at_375_ms", EAct::kCloseTwice, 3, NotReadAfter(4)},
                      // It never took the request, but its end words say what it held: at least
                      // that (its terminal may have held more).
                      SVirtualEndCase{"killed_before_it_took_the_request", EAct::kKillUnasked, 0, NotReadAfter(1), 2,
                                      ECount::kAtLeast},
                      SVirtualEndCase{"two_closes_while_the_companion_moves_at_250_ms", EAct::kCloseTwiceWhileMoving, 2,
                                      NotReadAfter(3), -1, ECount::kExactOrAtLeast},
                      // What the companion moved into the ring while it settled is counted once: in
                      // the ring, not again in what it says it holds.
                      SVirtualEndCase{"killed_while_it_settles", EAct::kKillWhileSettling, 0, NotReadAfter(2), -1,
                                      ECount::kExactOrAtLeast},
                      SVirtualEndCase{"restarted_while_it_settles", EAct::kRestartWhileSettling, 0, NotReadAfter(2), -1,
                                      ECount::kExactOrAtLeast},
                      SVirtualEndCase{"two_closes_while_it_settles", EAct::kCloseTwiceWhileSettling, 0, NotReadAfter(1),
                                      -1, ECount::kExactOrAtLeast}),
    [](const ::testing::TestParamInfo<SVirtualEndCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nimbrel::app
