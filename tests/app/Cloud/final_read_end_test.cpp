// The end of the Disconnect's final read as the sync pump sees it, against the test cloud
// server on loopback, with a transcript source in memory whose final read ends when the test
// says (or never), moves while it runs, and may say that it did not get everything. The pump
// gives the read up when it has not ended and nothing moved for a few seconds, or at its
// absolute limit; what was read still reaches the server before MSG_FINAL, and a read cut
// short is reported beside the delivery's report. The clock is a manual one: the bounds are
// checked on it, never on the wall clock. A pass in which the process was stopped (really
// stopped and continued, where no shell would take its terminal meanwhile) is told from one
// that ran as long.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "app/Cloud/CloudLink.h"
#include "app/Cloud/SyncPump.h"
#include "cloud_test_support.h"
#include "platform/job_control.h"

namespace cloudtest {
namespace {

using nimbrel::cloud::CCloudLink;
using nimbrel::cloud::CSyncPump;
using nimbrel::cloud::ELinkStart;
using EState = nimbrel::cloud::CSyncPump::EState;

constexpr uint32_t kReadNever = std::numeric_limits<uint32_t>::max();

const std::string kReadHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document><office:body><office:text>\n";
const std::string kReadFoot = "</office:text></office:body></office:document>\n";

// Whether this process is the foreground job of its terminal, where a job-control shell would
// see it stop and take the terminal from it.
bool ForegroundJob() {
    const int tty = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return false;
    const bool foreground = tcgetpgrp(tty) == getpgrp();
    close(tty);
    return foreground;
}

// Stops this process for real (SIGSTOP) and has a helper process continue it once it sees it
// stopped; where a shell would notice the stop (ForegroundJob), only continues it. Either way
// the process's count of continues moves.
void StopAndContinueThisProcess() {
    ASSERT_TRUE(nimbrel::platform::CountContinues());
    const pid_t self = getpid();
    if (ForegroundJob()) {
        ASSERT_EQ(kill(self, SIGCONT), 0);
        return;
    }
    const std::string stat = "/proc/" + std::to_string(self) + "/stat";
    const pid_t helper = fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
        // Only calls that are safe after a fork. It continues the process whenever it sees it
        // stopped (the state is the field after the name's ')'), or cannot tell, until the
        // process, running again, ends it (or ends itself).
        while (getppid() == self) {
            char buffer[512];
            ssize_t n = -1;
            const int fd = open(stat.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                n = read(fd, buffer, sizeof buffer);
                close(fd);
            }
            ssize_t nameEnd = -1;
            for (ssize_t i = 0; i < n; ++i)
                if (buffer[i] == ')') nameEnd = i;
            if (nameEnd < 0 || nameEnd + 2 >= n || buffer[nameEnd + 2] == 'T') kill(self, SIGCONT);
            const timespec t{0, 2000000};
            nanosleep(&t, nullptr);
        }
        _exit(0);
    }
    raise(SIGSTOP);
    // Continued: the helper ends now.
    kill(helper, SIGKILL);
    waitpid(helper, nullptr, 0);
}

// A transcript in memory whose final read is scripted on the manual clock.
class CScriptedReadSource : public CMemorySource {
public:
    explicit CScriptedReadSource(nimbrel::platform::ManualClock* clock) : m_clock(clock) {}

    void ParsePass() override {
        if (!m_began) return;
        // A slow machine: the pass itself takes this long.
        m_clock->Advance(passMs);
        const uint32_t since = m_clock->tick - m_begin;
        if (moveEveryMs != 0 && since - m_lastMove >= moveEveryMs) {
            m_lastMove = since;
            AddWord("readword" + std::to_string(m_words++));
        }
        if (inputEveryPass) ++m_progress;
        if (holdAtMs != 0 && !m_held && since >= holdAtMs) {
            // One pass held this long: by a stop of the process, or (stopped false) a process
            // that ran all the while.
            m_held = true;
            m_clock->Advance(holdMs);
            if (stopped) StopAndContinueThisProcess();
        }
    }
    void BeginFinalRead() override {
        m_began = true;
        m_begin = m_clock->tick;
    }
    bool FinalReadDone() override {
        return m_ended || (m_began && doneAfterMs != kReadNever && m_clock->tick - m_begin >= doneAfterMs);
    }
    // The read ended before it was done: the parser writes the words it held back.
    void EndFinalRead() override {
        m_ended = true;
        AddWord("heldbackword");
    }
    std::string FinalReadShortfall() override { return shortfall; }
    uint64_t Progress() override { return m_progress; }

    void AddWord(const std::string& word) {
        Insert(static_cast<uint32_t>(File().size() - kReadFoot.size()), "<text:p>" + word + "</text:p>\n");
    }

    // The script: when the read says it is done (ms after BeginFinalRead; kReadNever: never), how
    // often a pass adds a word (0: never), whether every pass takes input that adds no text,
    // and what the read says it did not get.
    uint32_t doneAfterMs = 0;
    uint32_t moveEveryMs = 0;
    bool inputEveryPass = false;
    std::string shortfall;
    uint32_t passMs = 0;
    // The pass that begins holdAtMs after BeginFinalRead (0: none) holds holdMs more on the
    // clock, stopped or running.
    uint32_t holdAtMs = 0;
    uint32_t holdMs = 0;
    bool stopped = false;

private:
    nimbrel::platform::ManualClock* m_clock;
    bool m_began = false;
    bool m_ended = false;
    uint32_t m_begin = 0;
    uint32_t m_lastMove = 0;
    uint32_t m_words = 0;
    uint64_t m_progress = 0;
    bool m_held = false;
};

class FinalReadEndTest : public CServerFixture {
protected:
    void SetUp() override {
        CServerFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        bool unsupported = false;
        const bool started =
            m_server.Start({"--cert", m_id.cert, "--key", m_id.key, "--out", m_dir.File("copy.bin")}, &unsupported);
        if (unsupported) GTEST_SKIP() << "this OpenSSL does not speak TLS 1.0";
        ASSERT_TRUE(started);
        m_source.Append(kReadHead + kReadFoot);
        m_source.AddWord("firstword");
    }

    // Ticks until done() holds. The clock moves by 125 ms a tick while the final read runs
    // (its bounds are the pump's own), by `firstReadStep` at the first tick of it, and
    // otherwise as the server paces it.
    bool Until(const std::function<bool()>& done, uint32_t firstReadStep = 125) {
        bool first = true;
        return RunUntil(m_pump, m_link, m_server, done, 60000, &m_clock, [&, firstReadStep]() -> uint32_t {
            m_server.Drain();
            if (m_pump.State() != EState::Reading) return ServerPacedStep(m_link, m_pump);
            const uint32_t step = first ? firstReadStep : 125;
            first = false;
            return step;
        });
    }

    void ConnectAndSync() {
        ASSERT_EQ(m_pump.Connect(&m_source, LoopbackSettings(m_server, m_id)), ELinkStart::Started);
        ASSERT_TRUE(Until([&] {
            return m_server.Count("DELTA ") >= 1 && ReadText(m_dir.File("copy.bin")) == m_source.File();
        })) << Transcript();
    }

    std::string Transcript() {
        std::string r = "server:";
        for (const std::string& l : m_server.Lines()) r += "\n  " + l;
        return r + "\nnot read: " + m_pump.NotReadReason();
    }

    CCloudServer m_server;
    CCloudLink m_link{&m_clock};
    CSyncPump m_pump{&m_link, &m_clock};
    CScriptedReadSource m_source{&m_clock};
};

struct SReadCase {
    const char* name;
    uint32_t doneAfterMs;
    uint32_t moveEveryMs;
    bool inputEveryPass;
    uint32_t firstReadStep;  // the clock's step at the first tick of the read
    const char* shortfall;
    // The read's end on the manual clock, in ms after the Disconnect (both ends included).
    uint32_t endFrom, endTo;
    // What the log is told ("": the read got everything, and no report).
    const char* reason;
    uint32_t passMs = 0;  // how long each pass itself takes
    // One pass, this long after the Disconnect (0: none), holds holdMs, stopped or running.
    uint32_t holdAtMs = 0;
    uint32_t holdMs = 0;
    bool stopped = false;
};

void PrintTo(const SReadCase& c, std::ostream* os) {
    *os << c.name;
}

const char kReadQuiet[] =
    "the final read was given up: the serial input had not said it was done, and nothing came from it for 5 s";
const char kReadLimit[] = "the final read was given up: it had not ended after 60 s of reading";
const char kReadSourceSays[] = "the virtual port did not answer the request for what it still held";

class FinalReadEndTableTest : public FinalReadEndTest, public ::testing::WithParamInterface<SReadCase> {};

// Every final read ends: when the source says so, or at the pump's bounds. What was read goes
// to the server before MSG_FINAL (the copy equals the transcript, the FINAL's CRC matches it),
// the server confirms the end, and only a read that did not get everything is reported.
TEST_P(FinalReadEndTableTest, TheReadEndsWithinItsBoundsAndWhatItMissedIsReported) {
    const SReadCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(ConnectAndSync());
    m_source.doneAfterMs = c.doneAfterMs;
    m_source.moveEveryMs = c.moveEveryMs;
    m_source.inputEveryPass = c.inputEveryPass;
    m_source.shortfall = c.shortfall;
    m_source.passMs = c.passMs;
    m_source.holdAtMs = c.holdAtMs;
    m_source.holdMs = c.holdMs;
    m_source.stopped = c.stopped;
    m_source.AddWord("lastwordbeforetheok");
    const uint32_t start = m_clock.tick;
    m_pump.Disconnect();
    uint32_t readEnd = m_pump.State() == EState::Reading ? 0 : start;
    ASSERT_TRUE(Until(
        [&] {
            if (readEnd == 0 && m_pump.State() != EState::Reading) readEnd = m_clock.tick;
            return m_pump.State() == EState::Stopped;
        },
        c.firstReadStep))
        << Transcript();
    EXPECT_GE(readEnd - start, c.endFrom) << Transcript();
    EXPECT_LE(readEnd - start, c.endTo) << Transcript();
    EXPECT_EQ(ReadText(m_dir.File("copy.bin")), m_source.File());
    // A read the pump's bounds gave up has the parser write what it holds back first: it is in
    // the server's copy.
    const bool givenUp = std::string(c.reason) == kReadQuiet || std::string(c.reason) == kReadLimit;
    EXPECT_EQ(m_source.File().find("heldbackword") != std::string::npos, givenUp);
    EXPECT_EQ(m_server.Count("FINAL "), 1u) << Transcript();
    for (const std::string& l : m_server.Lines())
        if (l.rfind("FINAL ", 0) == 0) {
            EXPECT_NE(l.find(" OK"), std::string::npos) << l;
        }
    EXPECT_EQ(m_pump.UndeliveredReport(), u"");
    if (c.reason[0] == 0) {
        EXPECT_EQ(m_pump.NotReadReport(), u"");
        EXPECT_EQ(m_pump.NotReadReason(), "");
    } else {
        EXPECT_EQ(m_pump.NotReadReport(), nimbrel::cloud::kNotReadAtEnd);
        EXPECT_EQ(m_pump.NotReadReason(), c.reason);
    }
}


INSTANTIATE_TEST_SUITE_P(
    Reads, FinalReadEndTableTest,
    ::testing::Values(
        SReadCase{"done_whole", 500, 0, false, 125, "", 500, 625, ""},
        SReadCase{"done_short", 500, 0, false, 125, kReadSourceSays, 500, 625, kReadSourceSays},
        // Never done: nothing moves, so 5 s after the OK.
        SReadCase{"never_done_still", kReadNever, 0, false, 125, "", 5000, 5000, kReadQuiet},
        // A tick 6 s late (the process did not run) is one pass: eight passes must see nothing.
        SReadCase{"never_done_after_a_late_tick", kReadNever, 0, false, 6000, "", 6875, 6875, kReadQuiet},
        // Never done and always moving: the absolute limit.
        SReadCase{"never_done_moving", kReadNever, 250, false, 125, "", 60000, 60000, kReadLimit},
        // The same after the process was stopped for 62 s at the read's start: the
        // stop counts 1 s, so the limit comes 59 s of ticks later.
        SReadCase{"never_done_moving_after_a_stop", kReadNever, 250, false, 62000, "", 121000, 121000, kReadLimit},
        // Passes that take 2 s each (a slow machine, a sanitizer) count whole: the
        // limit comes at 60 s of reading, not after 60 passes (127 s).
        SReadCase{"never_done_moving_slow_passes", kReadNever, 250, false, 125, "", 60000, 62125, kReadLimit, 2000},
        // A stop of 62 s that lands inside a pass at 10 s (the process continued during it) counts
        // a second: the read that ends at 100 s of the clock (39 s of reading) is whole.
        SReadCase{"done_after_a_stop_inside_a_pass", 100000, 250, false, 125, "", 100000, 100125, "", 0, 10000, 62000,
                  true},
        // The same pass, held as long by a process that ran all the while, counts whole: the
        // limit comes at that pass's end (10 s and 62 s of reading).
        SReadCase{"given_up_after_a_pass_as_long_that_ran", 100000, 250, false, 125, "", 72000, 72125, kReadLimit, 0,
                  10000, 62000, false},
        // Slow but moving within the quiet bound, then done: nothing given up.
        SReadCase{"slow_then_done", 30000, 4500, false, 125, "", 30000, 30125, ""},
        // Input that adds no text is movement too.
        SReadCase{"input_without_text_then_done", 20000, 0, true, 125, "", 20000, 20125, ""}),
    [](const ::testing::TestParamInfo<SReadCase>& info) { return std::string(info.param.name); });

// The program ends during the final read (the pump is abandoned): the read is cut, and both
// reports say so; the text not known to have reached the server names the words read so far.
TEST_F(FinalReadEndTest, AnAbandonDuringTheReadReportsItAndNamesTheWordsRead) {
    ASSERT_NO_FATAL_FAILURE(ConnectAndSync());
    m_source.doneAfterMs = kReadNever;
    m_source.moveEveryMs = 125;
    m_pump.Disconnect();
    ASSERT_TRUE(Until([&] { return m_source.File().find("readword3") != std::string::npos; })) << Transcript();
    ASSERT_EQ(m_pump.State(), EState::Reading);
    m_pump.Abandon();
    EXPECT_EQ(m_pump.State(), EState::Stopped);
    EXPECT_EQ(m_pump.NotReadReport(), nimbrel::cloud::kNotReadAtEnd);
    EXPECT_EQ(m_pump.NotReadReason(), "the program ended during the final read");
    EXPECT_EQ(m_pump.UndeliveredReport(), nimbrel::cloud::kNotConfirmedAtEnd);
    EXPECT_NE(m_pump.UndeliveredText().find("readword3"), std::string::npos) << m_pump.UndeliveredText();
    // What the parser held back is written at the cut: the report's text holds it.
    EXPECT_NE(m_pump.UndeliveredText().find("heldbackword"), std::string::npos) << m_pump.UndeliveredText();
    // The server never described its copy: nothing since the login is known to have been read.
    EXPECT_NE(m_pump.UndeliveredText().find("firstword"), std::string::npos) << m_pump.UndeliveredText();
}

}  // namespace
}  // namespace cloudtest
