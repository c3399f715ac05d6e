// Output that never blocks, on a real pseudo-terminal whose output is stopped (as Ctrl-S
// stops it): writes return at once, the lines of a kind wait as their latest only, other
// lines wait in order within the bound (those past it are counted in a line of their own),
// and once the terminal resumes it shows exactly that. A terminal that nobody reads until it
// is full takes a line in part: the rest comes next, before any other line, also when standard
// output and the log write the one terminal. The terminal's shared file description keeps its
// flags, a terminal or pipe that is gone drops the output, and the end's wait gives up within
// its bound.
#include "app/Main/NonBlockingOutput.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace nimbrel::app {
namespace {

using Clock = std::chrono::steady_clock;

// A pseudo-terminal in raw mode (the bytes written arrive as they are); the test reads its
// master side.
class NonBlockingOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(m_master, 0);
        ASSERT_EQ(grantpt(m_master), 0);
        ASSERT_EQ(unlockpt(m_master), 0);
        const char* name = ptsname(m_master);
        ASSERT_NE(name, nullptr);
        m_slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(m_slave, 0);
        termios t{};
        ASSERT_EQ(tcgetattr(m_slave, &t), 0);
        cfmakeraw(&t);
        ASSERT_EQ(tcsetattr(m_slave, TCSANOW, &t), 0);
        ASSERT_EQ(fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK), 0);
        // A write that blocks would hang the test: the alarm ends it instead.
        alarm(60);
    }
    void TearDown() override {
        alarm(0);
        if (m_slave >= 0) close(m_slave);
        if (m_master >= 0) close(m_master);
    }
    // Offers `out` the terminal until `bytes` bytes arrived on the master side (and 200 ms
    // more, for bytes that should not come) or `maxMs` passed; what arrived.
    std::string ReadBack(CNonBlockingOutput& out, size_t bytes, int maxMs = 10000) {
        std::string got;
        auto deadline = Clock::now() + std::chrono::milliseconds(maxMs);
        bool arrived = false;
        while (Clock::now() < deadline) {
            if (!arrived && got.size() >= bytes) {
                arrived = true;
                deadline = Clock::now() + std::chrono::milliseconds(200);
            }
            pollfd p[2] = {{out.Fd(), POLLOUT, 0}, {m_master, POLLIN, 0}};
            (void)poll(p, out.Waiting() ? 2 : 1, 20);
            if (out.Waiting()) out.OnWritable();
            char buffer[4096];
            for (ssize_t n; (n = read(m_master, buffer, sizeof buffer)) > 0;) got.append(buffer, size_t(n));
        }
        return got;
    }
    int m_master = -1;
    int m_slave = -1;
};

struct SPiece {
    const char* text;
    const char* key;
};

struct SStoppedCase {
    const char* name;
    size_t bound;
    std::vector<SPiece> pieces;
    const char* shown;  // what the terminal shows once it resumes
};

void PrintTo(const SStoppedCase& c, std::ostream* os) {
    *os << c.name;
}

class NonBlockingOutputStoppedTest : public NonBlockingOutputTest,
                                     public ::testing::WithParamInterface<SStoppedCase> {};

TEST_P(NonBlockingOutputStoppedTest, WritesReturnAndTheTerminalShowsWhatWaitedOnceItResumes) {
    const SStoppedCase& c = GetParam();
    CNonBlockingOutput out(m_slave, c.bound, "note: ");
    std::vector<bool> hook;
    out.SetWaitingHook([&](bool waiting) { hook.push_back(waiting); });
    ASSERT_EQ(tcflow(m_slave, TCOOFF), 0);
    for (const SPiece& p : c.pieces) out.Write(p.text, p.key);
    EXPECT_TRUE(out.Waiting());
    char buffer[64];
    EXPECT_EQ(read(m_master, buffer, sizeof buffer), -1) << "the terminal was not stopped";
    ASSERT_EQ(tcflow(m_slave, TCOON), 0);
    const std::string shown = c.shown;
    EXPECT_EQ(ReadBack(out, shown.size()), shown);
    EXPECT_FALSE(out.Waiting());
    EXPECT_EQ(hook, (std::vector<bool>{true, false}));
}

INSTANTIATE_TEST_SUITE_P(
    NonBlockingOutput, NonBlockingOutputStoppedTest,
    ::testing::Values(
        SStoppedCase{"the_latest_of_each_kind_stands_for_the_ones_before",
                     4096,
                     {{"status: A\n", "status"},
                      {"note: one\n", ""},
                      {"data: 1\n", "data"},
                      {"status: B\n", "status"},
                      {"Password: ", ""},
                      {"data: 2\n", "data"},
                      {"data: 3\n", "data"}},
                     "note: one\nstatus: B\nPassword: data: 3\n"},
        SStoppedCase{"other_lines_past_the_bound_are_counted",
                     30,
                     {{"line 1...\n", ""},
                      {"line 2...\n", ""},
                      {"status: A\n", "status"},
                      {"line 3...\n", ""},
                      {"line 4...\n", ""},
                      {"line 5...\n", ""},
                      {"status: B\n", "status"}},
                     "line 1...\nline 2...\nstatus: B\nnote: 3 lines were left out here: the output was not taken in "
                     "time\n"},
        SStoppedCase{"a_line_of_a_kind_waits_past_the_bound",
                     10,
                     {{"line 1...\n", ""}, {"data: long line past the bound\n", "data"}},
                     "line 1...\ndata: long line past the bound\n"}),
    [](const ::testing::TestParamInfo<SStoppedCase>& info) { return std::string(info.param.name); });

// A line of 77 bytes, numbered, for a stream of them.
std::string NumberedLine(const char* what, int n) {
    char head[32];
    std::snprintf(head, sizeof head, "%s %05d ", what, n);
    std::string line = head;
    line.append(76 - line.size(), '.');
    return line + "\n";
}

// The terminal is not read until it takes no more: the line that fills it is taken in part
// (a pseudo-terminal took 18,942 bytes and 50 of a 77-byte line here). What comes after it is
// kept by the rules, and once the terminal is read every line shows whole, in order: the rest
// of the line cut comes first, then the lines that waited (of a kind, the latest).
TEST_F(NonBlockingOutputTest, ALineTheTerminalTookInPartIsFinishedBeforeAnyOther) {
    CNonBlockingOutput out(m_slave, 64 * 1024, "note: ");
    std::string expected;
    int n = 0;
    while (!out.Waiting() && n < 100000) {
        const std::string line = NumberedLine("line", n++);
        out.Write(line);
        expected += line;
    }
    ASSERT_TRUE(out.Waiting()) << "the terminal took everything";
    const size_t taken = expected.size() - out.WaitingBytes();
    ASSERT_NE(taken % 77, 0u) << "the terminal took " << taken << " bytes: whole lines only, nothing was cut";
    // After the cut: a line of a kind, another line, the kind's later line, another line.
    out.Write("status: first\n", "status");
    out.Write(NumberedLine("after", 1));
    out.Write("status: latest\n", "status");
    out.Write(NumberedLine("after", 2));
    expected += NumberedLine("after", 1) + "status: latest\n" + NumberedLine("after", 2);
    const std::string shown = ReadBack(out, expected.size());
    EXPECT_EQ(shown.size(), expected.size());
    EXPECT_TRUE(shown == expected)
        << "first difference at byte "
        << std::mismatch(shown.begin(), shown.end(), expected.begin(), expected.end()).first - shown.begin();
    EXPECT_FALSE(out.Waiting());
}

// Standard output and the log on one terminal that nobody reads until it is full: a log line
// is taken in part, then both go on writing. Offered the terminal's room output first (as the
// text view's loop does, its watch being the older), every line shows whole: standard output
// waits until the log's cut line is finished. Each output's lines come in their order.
TEST_F(NonBlockingOutputTest, TwoOutputsOnOneTerminalNeverCutALineOfTheOther) {
    CNonBlockingOutput out(m_slave, 64 * 1024, "note: ");
    CNonBlockingOutput log(m_slave, 4 * 1024 * 1024, "nimbrel: ");
    CNonBlockingOutput::TakeTurns(out, log);
    std::vector<std::string> logLines, outLines;
    int n = 0;
    while (!log.Waiting() && n < 100000) {
        logLines.push_back(NumberedLine("nimbrel: log", n++));
        log.Write(logLines.back());
    }
    ASSERT_TRUE(log.Waiting()) << "the terminal took everything";
    const size_t taken = logLines.size() * 77 - log.WaitingBytes();
    ASSERT_NE(taken % 77, 0u) << "the terminal took " << taken << " bytes: whole lines only, nothing was cut";
    for (int i = 0; i < 3; ++i) {
        outLines.push_back(NumberedLine("data: out", i));
        out.Write(outLines.back());
        logLines.push_back(NumberedLine("nimbrel: log", n++));
        log.Write(logLines.back());
    }
    size_t total = 0;
    for (const std::string& l : logLines) total += l.size();
    for (const std::string& l : outLines) total += l.size();
    // Read back, offering standard output its room before the log.
    std::string shown;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline && (shown.size() < total || out.Waiting() || log.Waiting())) {
        pollfd p{m_master, POLLIN, 0};
        (void)poll(&p, 1, 20);
        char buffer[4096];
        for (ssize_t r; (r = read(m_master, buffer, sizeof buffer)) > 0;) shown.append(buffer, size_t(r));
        if (out.Waiting()) out.OnWritable();
        if (log.Waiting()) log.OnWritable();
    }
    EXPECT_FALSE(out.Waiting());
    EXPECT_FALSE(log.Waiting());
    std::vector<std::string> gotLog, gotOut;
    std::istringstream lines(shown);
    for (std::string line; std::getline(lines, line);) {
        line += "\n";
        if (std::find(logLines.begin(), logLines.end(), line) != logLines.end()) {
            gotLog.push_back(line);
        } else if (std::find(outLines.begin(), outLines.end(), line) != outLines.end()) {
            gotOut.push_back(line);
        } else {
            ADD_FAILURE() << "a line shown cut or joined: \"" << line << "\"";
        }
    }
    EXPECT_EQ(gotLog, logLines);
    EXPECT_EQ(gotOut, outLines);
}

TEST_F(NonBlockingOutputTest, ARunningTerminalTakesEachWriteAtOnceAndTheSharedDescriptionKeepsItsFlags) {
    const int flags = fcntl(m_slave, F_GETFL);
    {
        CNonBlockingOutput out(m_slave, 4096, "note: ");
        EXPECT_NE(out.Fd(), m_slave);
        out.Write("status: A\n", "status");
        out.Write("status: B\n", "status");
        EXPECT_FALSE(out.Waiting());
        EXPECT_EQ(ReadBack(out, 20), "status: A\nstatus: B\n");
        EXPECT_EQ(fcntl(m_slave, F_GETFL), flags);
    }
    EXPECT_EQ(fcntl(m_slave, F_GETFL), flags);
    EXPECT_EQ(fcntl(m_slave, F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(NonBlockingOutputTest, ATerminalThatIsGoneDropsWhatWaitsAndWhatComes) {
    CNonBlockingOutput out(m_slave, 4096, "note: ");
    ASSERT_EQ(tcflow(m_slave, TCOOFF), 0);
    out.Write("note: waits\n");
    ASSERT_TRUE(out.Waiting());
    close(m_master);  // the terminal hangs up: its writes fail with EIO
    m_master = -1;
    out.OnWritable();
    EXPECT_FALSE(out.Waiting());
    out.Write("note: after\n");
    EXPECT_FALSE(out.Waiting());
}

TEST_F(NonBlockingOutputTest, APipeWithoutReaderDropsTheOutput) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    // As the program does: a reader that went away is not the program's end.
    struct sigaction ignore {
    }, saved{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &saved), 0);
    {
        CNonBlockingOutput out(fds[1], 4096, "note: ");
        close(fds[0]);
        out.Write("note: nobody reads this\n");
        EXPECT_FALSE(out.Waiting());
        out.Write("note: nor this\n");
        EXPECT_FALSE(out.Waiting());
    }
    sigaction(SIGPIPE, &saved, nullptr);
    close(fds[1]);
}

TEST_F(NonBlockingOutputTest, TheEndsWaitForAStoppedTerminalGivesUpWithinItsBound) {
    CNonBlockingOutput out(m_slave, 4096, "note: ");
    ASSERT_EQ(tcflow(m_slave, TCOOFF), 0);
    out.Write("note: never shown\n");
    const auto start = Clock::now();
    out.Drain(300);
    const auto took = Clock::now() - start;
    EXPECT_FALSE(out.Waiting());
    EXPECT_GE(took, std::chrono::milliseconds(290));
    EXPECT_LT(took, std::chrono::seconds(5));
    ASSERT_EQ(tcflow(m_slave, TCOON), 0);
    // Nothing of what was dropped comes later.
    EXPECT_EQ(ReadBack(out, 0), "");
}

}  // namespace
}  // namespace nimbrel::app
