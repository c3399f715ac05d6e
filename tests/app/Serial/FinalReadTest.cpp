// The final read at Disconnect, in one process (and beside the port program): from the
// gateway's BeginFinalRead on, its ring source hands out everything the CAT program wrote
// before it, in the ring, in the virtual port's spill and still in the port's terminal, in
// order, and nothing written after it; then it says it is done. The feeder is the virtual port's class on a manual
// clock, or played by hand for answers that come late, never, outside the ring or given
// up; a drop request (the next Connect) overtakes a final read; a final read begun while
// the clean start is still under way; a damaged header, also one whose busy word stays set;
// a feeder of an earlier make; a writer that never lets the port's terminal run empty; the
// port program stopped, killed or of an earlier make, each said as what was not read; and
// the gateway's COM reader, which reads its device dry at the end, however much it holds.
// The port sleeps on its control object in a thread of its own (NIMBREL_THREADED).
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ComRig.h"
#include "SerialTestSupport.h"
#include "VirtualPortRig.h"
#include "app/Serial/ComInput.h"
#include "app/Serial/RingByteSource.h"
#include "app/Serial/RingControl.h"
#include "app/Serial/VirtualSerialPort.h"
#include "platform/clock.h"
#include "platform/device_calls.h"
#include "platform/file_io.h"
#include "platform/terminal.h"

namespace {

namespace pf = nimbrel::platform;

// Text bytes (no command among them) that differ from piece to piece and along a piece, so
// that a lost, doubled or moved byte shows.
char FinalByte(uint64_t i, char tag) {
    return i % 7 == 0 ? tag : static_cast<char>('a' + (i / 7) % 26);
}
std::string FinalText(size_t n, char tag) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = FinalByte(i, tag);
    return s;
}

// Everything `source` hands out now, at most `most` bytes a read.
std::string TakeFinal(CRingByteSource& source, uint32_t most = UINT32_MAX) {
    std::string got;
    for (uint32_t n = source.GetWaiting(); n > 0; n = source.GetWaiting()) {
        std::string piece(std::min(n, most), '\0');
        const uint32_t r = source.Read(piece.data(), static_cast<uint32_t>(piece.size()));
        got.append(piece, 0, r);
        if (r == 0) break;
    }
    return got;
}

// The virtual port on a ring of its own with a manual clock in force (the port's settle and
// busy-word watch, and the gateway's sources, read it).
class CFinalPortRig : public serial_test::ClockedPortRig {
public:
    // The CAT program writes `bytes` while the port does not run; returns once the terminal
    // hands them over (the port reads them at its next pump).
    void WriteWaiting(const std::string& bytes) {
        m_written += bytes.size();
        ASSERT_EQ(pf::WriteAll(cat, bytes.data(), bytes.size()), 0);
        const int64_t deadline = serial_test::NowMs() + 10000;
        int waiting = 0;
        while ((::ioctl(port.TerminalFd(), FIONREAD, &waiting) != 0 ||
                static_cast<uint64_t>(waiting) < m_written - port.BytesReceived()) &&
               serial_test::NowMs() < deadline) {
            serial_test::PauseMs(1);
        }
        ASSERT_GE(static_cast<uint64_t>(waiting), m_written - port.BytesReceived());
    }
    // The CAT program writes `bytes`, the port pumping with the clock standing still, until
    // it has taken them all.
    void Feed(const std::string& bytes) { ASSERT_NO_FATAL_FAILURE(Write(bytes, 0)); }
    // The gateway's source for a Connect, its clean start made (the port answers at once).
    std::unique_ptr<CRingByteSource> Connect() {
        auto source = std::make_unique<CRingByteSource>(&reader, &control, &clock);
        source->SetNoticeSink([this](const std::string& t) { notices.push_back(t); });
        const int64_t deadline = serial_test::NowMs() + 10000;
        while (source->Starting() && serial_test::NowMs() < deadline) {
            Pump();
            (void)source->GetWaiting();
        }
        EXPECT_FALSE(source->Starting());
        return source;
    }

    std::vector<std::string> notices;
};

// Pumps the port and reads `source` until its final read is done (bounded by time); what
// it handed out. `during` runs after each pump (the CAT program writing on).
std::string ReadToTheEnd(
    CFinalPortRig& rig, CRingByteSource& source, const std::function<void()>& during = [] {}) {
    std::string got;
    const int64_t deadline = serial_test::NowMs() + 20000;
    while (!source.FinalReadDone() && serial_test::NowMs() < deadline) {
        rig.Pump();
        during();
        got += TakeFinal(source, 4096);
    }
    EXPECT_TRUE(source.FinalReadDone());
    return got;
}

// What the CAT program wrote before the OK, in the ring (full), in the port's spill (more
// than a ring's worth) and still in its terminal, and what the terminal hands over within
// the settle: all handed out, in order; what it writes once the settle is over reaches the
// port (it never waits) but not the transcript, and the next Connect drops it. Also with
// a busy word that a writer killed inside its write left set meanwhile: the port frees it,
// moves the rest and answers.
TEST(FinalRead, EverythingWrittenBeforeTheOkIsHandedOutInOrderAndNothingAfter) {
    for (const bool staleBusy : {false, true}) {
        SCOPED_TRACE(staleBusy ? "a stale busy word" : "a free busy word");
        CFinalPortRig rig;
        ASSERT_NO_FATAL_FAILURE(rig.Start());
        ASSERT_TRUE(rig.port.ReadsFinal());
        const std::unique_ptr<CRingByteSource> source = rig.Connect();
        const std::string inRing = FinalText(65535, 'R');
        const std::string inSpill = FinalText(70000, 'S');
        ASSERT_NO_FATAL_FAILURE(rig.Feed(inRing + inSpill));
        ASSERT_EQ(rig.reader.GetUsedBytes(), 65535);
        ASSERT_EQ(rig.port.BytesSpilled(), inSpill.size());
        const std::string inTerminal = FinalText(3000, 'T');
        ASSERT_NO_FATAL_FAILURE(rig.WriteWaiting(inTerminal));

        source->BeginFinalRead();
        ASSERT_NO_FATAL_FAILURE(rig.Pump());
        ASSERT_TRUE(rig.port.FinalReadSettling());
        EXPECT_EQ(rig.port.NextLookMs(), static_cast<int>(CVirtualSerialPort::kLookMs));
        // Handed over a moment after the request was seen: within the settle.
        const std::string inSettle = FinalText(500, 'M');
        ASSERT_NO_FATAL_FAILURE(rig.WriteWaiting(inSettle));
        if (staleBusy) rig.reader.Header()->writerBusy = 1;
        const std::string after = FinalText(900, 'A');
        bool afterWritten = false;
        const std::string got = ReadToTheEnd(rig, *source, [&] {
            if (rig.port.FinalReadSettling() || afterWritten) return;
            afterWritten = true;
            ASSERT_NO_FATAL_FAILURE(rig.WriteWaiting(after));
        });
        ASSERT_TRUE(afterWritten);
        EXPECT_EQ(got.size(), inRing.size() + inSpill.size() + inTerminal.size() + inSettle.size());
        EXPECT_TRUE(got == inRing + inSpill + inTerminal + inSettle) << "the bytes handed out differ";
        EXPECT_EQ(rig.port.FinalsAnswered(), 1u);
        EXPECT_EQ(rig.port.StaleBusyFreed(), staleBusy ? 1u : 0u);
        EXPECT_TRUE(rig.notices.empty());

        // The bytes written after the OK reach the ring, and stay out of the transcript.
        for (int pass = 0; pass < 4; ++pass) ASSERT_NO_FATAL_FAILURE(rig.Pump());
        EXPECT_EQ(rig.reader.GetUsedBytes(), static_cast<int32_t>(after.size()));
        EXPECT_EQ(TakeFinal(*source), "");
        EXPECT_TRUE(source->FinalReadDone());
        // The next Connect drops them; what comes after it arrives whole.
        const std::unique_ptr<CRingByteSource> next = rig.Connect();
        ASSERT_NO_FATAL_FAILURE(rig.Feed("next session"));
        EXPECT_EQ(TakeFinal(*next), "next session");
    }
}

// A Disconnect within moments of Connect: the final read is asked for while the clean
// start still waits for the port, which answers the drop at once or only after the
// gateway stopped waiting. The old bytes are not handed out, and what the CAT program
// wrote after the Connect and before the OK is.
TEST(FinalRead, AFinalReadDuringTheCleanStartHandsOutNeitherOldBytesNorLosesNewOnes) {
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late ? "the drop answered after the time-out" : "the drop answered at once");
        CFinalPortRig rig;
        ASSERT_NO_FATAL_FAILURE(rig.Start());
        ASSERT_NO_FATAL_FAILURE(rig.Feed(FinalText(2000, 'o') + FinalText(70000, 'O')));
        CRingByteSource source(&rig.reader, &rig.control, &rig.clock);
        source.SetNoticeSink([&](const std::string& t) { rig.notices.push_back(t); });
        ASSERT_TRUE(source.Asking());
        const std::string fresh = "the words between Connect and the OK";
        ASSERT_NO_FATAL_FAILURE(rig.WriteWaiting(fresh));
        source.BeginFinalRead();
        EXPECT_EQ(source.GetWaiting(), 0u);
        if (late) {
            rig.clock.Advance(CRingByteSource::kAnswerTimeoutMs);
            EXPECT_EQ(TakeFinal(source), "");
            ASSERT_TRUE(source.WatchingForLateAnswer());
        }
        std::string got;
        bool afterWritten = false;
        got += ReadToTheEnd(rig, source, [&] {
            if (rig.port.FinalReadUnderWay() || afterWritten) return;
            afterWritten = true;
            ASSERT_NO_FATAL_FAILURE(rig.WriteWaiting("written after the OK"));
        });
        EXPECT_EQ(got, fresh);
        EXPECT_EQ(rig.port.DropsAnswered(), 1u);
        EXPECT_EQ(rig.port.FinalsAnswered(), 1u);
    }
}

// The next Connect comes while a final read still moves the port's spill (nobody reads):
// its drop overtakes the final read, which is answered as given up; the spill goes with the
// drop, and what is written after the Connect arrives whole.
TEST(FinalRead, ADropRequestOvertakesAFinalReadUnderWay) {
    CFinalPortRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.Start());
    uint32_t finalRequest = 0;
    {
        const std::unique_ptr<CRingByteSource> source = rig.Connect();
        ASSERT_NO_FATAL_FAILURE(rig.Feed(FinalText(65535 + 5000, 'x')));
        source->BeginFinalRead();
        for (int pass = 0; pass < 6; ++pass) ASSERT_NO_FATAL_FAILURE(rig.Pump());
        ASSERT_TRUE(rig.port.FinalReadUnderWay());
        ASSERT_FALSE(rig.port.FinalReadSettling());
        ASSERT_TRUE(rig.control.TakeFinalRequest(&finalRequest));
        // The session ends without its final read done; the next Connect follows.
    }
    const std::unique_ptr<CRingByteSource> next = rig.Connect();
    EXPECT_FALSE(rig.port.FinalReadUnderWay());
    EXPECT_EQ(rig.port.FinalsGivenUp(), 1u);
    EXPECT_EQ(rig.port.FinalsAnswered(), 0u);
    int32_t offset = 0;
    ASSERT_TRUE(rig.control.FinalAnswered(finalRequest, &offset));
    EXPECT_EQ(offset, CRingControl::kFinalGivenUp);
    EXPECT_EQ(rig.port.BytesDiscarded(), 5000u);
    ASSERT_NO_FATAL_FAILURE(rig.Feed("after the Connect"));
    EXPECT_EQ(TakeFinal(*next), "after the Connect");
}

// The ring's header is damaged while the final read still has bytes to move: the port
// gives it up, the source ends without waiting for anything (once), and neither hangs.
TEST(FinalRead, ADamagedHeaderEndsTheFinalRead) {
    CFinalPortRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.Start());
    const std::unique_ptr<CRingByteSource> source = rig.Connect();
    ASSERT_NO_FATAL_FAILURE(rig.Feed(FinalText(65535 + 3000, 'd')));
    source->BeginFinalRead();
    for (int pass = 0; pass < 4; ++pass) ASSERT_NO_FATAL_FAILURE(rig.Pump());
    ASSERT_FALSE(rig.port.FinalReadSettling());
    rig.reader.Header()->dataEnd = 5;
    (void)ReadToTheEnd(rig, *source);
    for (int pass = 0; pass < 4 && rig.port.FinalReadUnderWay(); ++pass) ASSERT_NO_FATAL_FAILURE(rig.Pump());
    EXPECT_EQ(rig.port.FinalsGivenUp(), 1u);
    size_t said = 0;
    for (const std::string& n : rig.notices) said += n.find("the final read ends here") != std::string::npos;
    EXPECT_EQ(said, 1u);
}

// The final request wakes a port that sleeps with nothing to do (its longest sleep ten
// minutes, far beyond this test's wait), through its request watch, as the drop does.
TEST(FinalRead, TheRequestWakesTheSleepingPort) {
    constexpr uint32_t kLongestSleepMs = 600000;
    CFinalPortRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.Start(false, kLongestSleepMs));
    ASSERT_GE(rig.port.RequestFd(), 0);
    const std::unique_ptr<CRingByteSource> source = rig.Connect();
    ASSERT_NO_FATAL_FAILURE(rig.Feed("the last words"));
    ASSERT_NO_FATAL_FAILURE(rig.Pump());
    ASSERT_EQ(rig.port.NextLookMs(), -1);
    source->BeginFinalRead();
    bool woken = false;
    std::string got;
    const int64_t deadline = serial_test::NowMs() + 20000;
    while (!source->FinalReadDone() && serial_test::NowMs() < deadline) {
        pollfd p[2] = {{rig.port.TerminalFd(), POLLIN, 0}, {rig.port.RequestFd(), POLLIN, 0}};
        const int64_t left = std::max<int64_t>(0, deadline - serial_test::NowMs());
        const int look = rig.port.NextLookMs();
        (void)::poll(p, 2, static_cast<int>(look < 0 ? left : std::min<int64_t>(look, left)));
        woken = woken || (p[1].revents & POLLIN) != 0;
        ASSERT_NO_FATAL_FAILURE(rig.Pump());
        got += TakeFinal(*source);
    }
    EXPECT_TRUE(woken) << "the request reached the loop without its wake";
    EXPECT_TRUE(source->FinalReadDone());
    EXPECT_EQ(got, "the last words");
}

// ---- a writer that never lets the terminal run empty ----

// The port's terminal, read through the device-call table: at most 64 bytes a read, and a
// read that finds it empty waits (up to 30 s) while the writer runs, so that the port never
// finds it empty however the writer thread and the terminal's own hand-over are scheduled,
// also on a busy machine: only the settle's upper bound ends the settle.
std::atomic<int> g_busyTerminal{-1};
std::atomic<bool> g_writerRuns{false};

ssize_t ReadBusyTerminal(int fd, void* buf, size_t n) {
    const pf::DeviceCalls& real = pf::RealDeviceCalls();
    if (fd != g_busyTerminal.load()) return real.read(fd, buf, n);
    // Small reads: the writer stays far ahead of the port, and little moves per pump.
    n = std::min<size_t>(n, 64);
    const int64_t deadline = serial_test::NowMs() + 30000;
    for (;;) {
        const ssize_t r = real.read(fd, buf, n);
        const int e = errno;
        if (r >= 0 || e != EAGAIN || !g_writerRuns.load() || serial_test::NowMs() >= deadline) {
            errno = e;
            return r;
        }
        pollfd p{fd, POLLIN, 0};
        (void)::poll(&p, 1, 50);
    }
}

class CBusyTerminalInstalled {
public:
    CBusyTerminalInstalled() : m_table(pf::RealDeviceCalls()) {
        m_table.read = ReadBusyTerminal;
        pf::SetDeviceCalls(&m_table);
    }
    ~CBusyTerminalInstalled() {
        pf::SetDeviceCalls(nullptr);
        g_busyTerminal = -1;
        g_writerRuns = false;
    }
    CBusyTerminalInstalled(const CBusyTerminalInstalled&) = delete;
    CBusyTerminalInstalled& operator=(const CBusyTerminalInstalled&) = delete;

private:
    pf::DeviceCalls m_table;
};

// A CAT program that writes all the time, before the OK and after it, never letting the
// terminal run empty: the port's settle ends at its upper bound, so the port answers, and
// the final read ends by that answer (not by the source's give-up) with nothing missing.
// What is handed out is the stream's first bytes, and nothing the writer wrote once it saw
// the answer (it writes capitals from then on) is among them.
TEST(FinalRead, AWriterThatNeverPausesIsCutAtTheSettlesBoundAndNothingAfterTheAnswerIsHandedOut) {
    CBusyTerminalInstalled busy;  // outlives the port and its threads
    CFinalPortRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.Start());
    const std::unique_ptr<CRingByteSource> source = rig.Connect();
    g_busyTerminal = rig.port.TerminalFd();
    CRingControl watch(rig.RingSettings());
    ASSERT_EQ(watch.Open(), 0);

    std::atomic<uint32_t> finalRequest{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> sawAnswer{false};
    std::string written;
    g_writerRuns = true;
    std::thread writer([&] {
        const int64_t deadline = serial_test::NowMs() + 90000;
        // Large pieces keep the terminal full: the port's reads seldom wait for the writer.
        std::vector<char> piece(16384);
        while (!stop.load() && serial_test::NowMs() < deadline) {
            int32_t offset = 0;
            const uint32_t request = finalRequest.load();
            if (request != 0 && watch.FinalAnswered(request, &offset)) sawAnswer = true;
            const char first = sawAnswer.load() ? 'A' : 'a';
            for (size_t i = 0; i < piece.size(); ++i) {
                piece[i] = static_cast<char>(first + (written.size() + i) % 26);
            }
            const ssize_t w = ::write(rig.cat, piece.data(), piece.size());
            if (w > 0) {
                written.append(piece.data(), static_cast<size_t>(w));
            } else {
                pollfd p{rig.cat, POLLOUT, 0};
                (void)::poll(&p, 1, 20);
            }
        }
        g_writerRuns = false;
    });

    std::string got;
    for (int pass = 0; pass < 5; ++pass) {
        ASSERT_NO_FATAL_FAILURE(rig.Pump());
        got += TakeFinal(*source, 4096);
    }
    source->BeginFinalRead();
    finalRequest = static_cast<uint32_t>(rig.control.RequestCounts() >> 32);
    // The port's clock when it answered, counted from the request: its settle ends at the
    // upper bound, a pump (10 ms) after it at the latest, whatever the machine's load.
    const uint32_t requestedAt = rig.clock.tick;
    uint32_t answeredAfter = UINT32_MAX;
    const int64_t deadline = serial_test::NowMs() + 60000;
    while (!source->FinalReadDone() && serial_test::NowMs() < deadline) {
        rig.Pump();
        if (answeredAfter == UINT32_MAX && rig.port.FinalsAnswered() > 0) answeredAfter = rig.clock.tick - requestedAt;
        got += TakeFinal(*source, 4096);
    }
    const bool done = source->FinalReadDone();
    // The writer goes on until it has seen the answer and written after it.
    const int64_t after = serial_test::NowMs() + 10000;
    while (done && !sawAnswer.load() && serial_test::NowMs() < after) {
        rig.Pump();
        serial_test::PauseMs(1);
    }
    for (int pass = 0; pass < 5; ++pass) {
        rig.Pump();
        got += TakeFinal(*source, 4096);
    }
    stop = true;
    writer.join();

    EXPECT_TRUE(done) << "the final read did not end";
    EXPECT_LE(answeredAfter, CVirtualSerialPort::kFinalSettleMostMs + 20)
        << "the port's settle was not cut at its bound";
    EXPECT_EQ(source->FinalReadShortfall(), "");
    EXPECT_EQ(rig.port.FinalsAnswered(), 1u);
    EXPECT_TRUE(sawAnswer.load());
    EXPECT_NE(written.find('A'), std::string::npos) << "nothing was written after the answer";
    EXPECT_GT(got.size(), 0u);
    EXPECT_TRUE(got == written.substr(0, got.size())) << "the bytes handed out are not the stream's first";
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; }), 0)
        << "bytes written after the answer were handed out";
    EXPECT_TRUE(rig.notices.empty());
}

// ---- a feeder played by hand ----

// The reader's source on a ring a feeder played here writes, its clean start made. Before
// the OK "before " is in the ring; after BeginFinalRead the feeder moves "spill " in (its
// spill's bytes, written before the OK), then answers as the case says, and then writes
// "after".
struct SFinalEnd {
    const char* name;
    enum {
        kNoControl,  // a ring only the gateway's COM reader feeds
        kEarlierFeeder,  // carries out drops, but knows no final read
        kAnswered,  // answers at its write offset
        kGivenUp,
        kOutside,  // an offset outside the waiting bytes
        kSilent,  // never answers: the source ends when nothing moved for the time-out
        kJustBeforeTheBound,  // "late " moved in and answered 1 ms before the bound
        kJustAfterTheBound,  // the same, 1 ms after it
        kSlowProgress,  // a byte moved in every 1999 ms, five times, then the answer
        kDamagedAsking,  // the header damaged before the answer
        kDamagedCounting,  // the header damaged after the answer, before the reads
        kEnded,  // ends (drops its hold on the control object) without an answer: given up at once
        kRunaway,  // writes on past the source's byte bound (lowered to 12) without answering
    } feeder;
    const char* handedOut;
    const char* notice;  // a part of the one notice said; "" for none
    const char* shortfall;  // a part of FinalReadShortfall once done; "" for it empty
};

void PrintTo(const SFinalEnd& c, std::ostream* os) {
    *os << c.name;
}

class FinalReadByHand : public ::testing::TestWithParam<SFinalEnd> {};

TEST_P(FinalReadByHand, TheSourceEndsWhereItMust) {
    const SFinalEnd& c = GetParam();
    serial_test::SRingSides ring;
    const bool control = c.feeder != SFinalEnd::kNoControl;
    ASSERT_NO_FATAL_FAILURE(ring.Open(control));
    if (control && c.feeder != SFinalEnd::kEarlierFeeder) {
        ASSERT_EQ(ring.feederControl.AnnounceFinalReads(), 0);
    }
    const std::unique_ptr<CRingByteSource> source = ring.Source(control ? &ring.readerControl : nullptr);
    if (c.feeder == SFinalEnd::kRunaway) source->SetFinalByteBound(12);
    uint32_t request = 0;
    if (control) {
        ASSERT_TRUE(ring.feederControl.TakeRequest(&request));
        ring.feederControl.Answer(request, ring.feeder.WritePoint());
    }
    EXPECT_EQ(TakeFinal(*source), "");
    const auto put = [&](const std::string& bytes) {
        ASSERT_EQ(ring.feeder.Write(static_cast<int32_t>(bytes.size()), bytes.data()),
                  static_cast<int32_t>(bytes.size()));
    };
    const auto answer = [&](int32_t offset) {
        uint32_t finalRequest = 0;
        ASSERT_TRUE(ring.feederControl.TakeFinalRequest(&finalRequest));
        ring.feederControl.AnswerFinal(finalRequest, offset);
    };
    ASSERT_NO_FATAL_FAILURE(put("before "));
    source->BeginFinalRead();
    EXPECT_FALSE(source->FinalReadDone());
    std::string got = TakeFinal(*source);
    ASSERT_NO_FATAL_FAILURE(put("spill "));
    switch (c.feeder) {
        case SFinalEnd::kAnswered: ASSERT_NO_FATAL_FAILURE(answer(ring.feeder.WritePoint())); break;
        case SFinalEnd::kGivenUp: ASSERT_NO_FATAL_FAILURE(answer(CRingControl::kFinalGivenUp)); break;
        case SFinalEnd::kOutside: ASSERT_NO_FATAL_FAILURE(answer(ring.feeder.WritePoint() + 100)); break;
        case SFinalEnd::kSilent:
            got += TakeFinal(*source);
            ring.clock.Advance(CRingByteSource::kAnswerTimeoutMs);
            break;
        case SFinalEnd::kEnded:
            got += TakeFinal(*source);
            // Nothing more comes from a feeder that ended: the next look ends the read, the
            // clock standing still.
            ring.feederControl.Close();
            got += TakeFinal(*source);
            EXPECT_TRUE(source->FinalReadDone());
            break;
        case SFinalEnd::kRunaway:
            for (int i = 0; i < 3; ++i) {
                ASSERT_NO_FATAL_FAILURE(put("0123456789"));
                got += TakeFinal(*source);
            }
            break;
        case SFinalEnd::kJustBeforeTheBound:
        case SFinalEnd::kJustAfterTheBound: {
            got += TakeFinal(*source);
            const bool after = c.feeder == SFinalEnd::kJustAfterTheBound;
            ring.clock.Advance(CRingByteSource::kAnswerTimeoutMs - (after ? 0 : 1));
            got += TakeFinal(*source);
            ASSERT_NO_FATAL_FAILURE(put("late "));
            ASSERT_NO_FATAL_FAILURE(answer(ring.feeder.WritePoint()));
            break;
        }
        case SFinalEnd::kSlowProgress:
            for (int i = 0; i < 5; ++i) {
                got += TakeFinal(*source);
                ring.clock.Advance(CRingByteSource::kAnswerTimeoutMs - 1);
                got += TakeFinal(*source);
                EXPECT_FALSE(source->FinalReadDone()) << "cut after " << i << " bytes moved";
                ASSERT_NO_FATAL_FAILURE(put(std::to_string(i)));
            }
            ASSERT_NO_FATAL_FAILURE(answer(ring.feeder.WritePoint()));
            break;
        case SFinalEnd::kDamagedAsking: ring.reader.Header()->writeOffset = 0; break;
        case SFinalEnd::kDamagedCounting:
            ASSERT_NO_FATAL_FAILURE(answer(ring.feeder.WritePoint()));
            ring.reader.Header()->writeOffset = 0;
            break;
        default: break;
    }
    got += TakeFinal(*source);
    if (c.feeder != SFinalEnd::kDamagedAsking && c.feeder != SFinalEnd::kDamagedCounting) {
        ASSERT_NO_FATAL_FAILURE(put("after"));
    }
    got += TakeFinal(*source);
    EXPECT_EQ(got, c.handedOut);
    EXPECT_TRUE(source->FinalReadDone());
    const std::string shortfall = source->FinalReadShortfall();
    if (*c.shortfall == '\0') {
        EXPECT_EQ(shortfall, "");
    } else {
        EXPECT_NE(shortfall.find(c.shortfall), std::string::npos) << shortfall;
    }
    // A second OK changes nothing.
    source->BeginFinalRead();
    EXPECT_TRUE(source->FinalReadDone());
    // The final read's notice once (a damaged header is also said on its own).
    size_t said = 0;
    for (const std::string& n : ring.notices) said += *c.notice != '\0' && n.find(c.notice) != std::string::npos;
    EXPECT_EQ(said, *c.notice == '\0' ? 0u : 1u);
    if (*c.notice == '\0') {
        EXPECT_TRUE(ring.notices.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Feeders, FinalReadByHand,
    ::testing::Values(
        // Without a feeder to ask, the end is the write offset at the OK.
        SFinalEnd{"no_control_object", SFinalEnd::kNoControl, "before ", "", ""},
        // A feeder of an earlier make: its spill cannot be asked for, and that is said.
        SFinalEnd{"earlier_feeder", SFinalEnd::kEarlierFeeder, "before ", "", "of an earlier make"},
        SFinalEnd{"answered", SFinalEnd::kAnswered, "before spill ", "", ""},
        SFinalEnd{"given_up", SFinalEnd::kGivenUp, "before spill ", "gave the final read up", "gave the final read up"},
        SFinalEnd{"answer_outside_the_ring", SFinalEnd::kOutside, "before spill ", "does not fit the ring",
                  "did not fit the ring"},
        SFinalEnd{"no_answer", SFinalEnd::kSilent, "before spill ", "did not finish the final read",
                  "stopped answering"},
        SFinalEnd{"ended_without_an_answer", SFinalEnd::kEnded, "before spill ", "it ended before its answer",
                  "ended before it answered"},
        SFinalEnd{"answer_just_before_the_bound", SFinalEnd::kJustBeforeTheBound, "before spill late ", "", ""},
        SFinalEnd{"answer_just_after_the_bound", SFinalEnd::kJustAfterTheBound, "before spill ",
                  "did not finish the final read", "stopped answering"},
        SFinalEnd{"slow_progress", SFinalEnd::kSlowProgress, "before spill 01234", "", ""},
        SFinalEnd{"writes_on_past_the_byte_bound", SFinalEnd::kRunaway, "before spill 0123456789",
                  "wrote more than it can have held", "kept writing without answering"},
        SFinalEnd{"damaged_before_the_answer", SFinalEnd::kDamagedAsking, "before ", "the final read ends here",
                  "header was damaged"},
        SFinalEnd{"damaged_after_the_answer", SFinalEnd::kDamagedCounting, "before ", "the final read ends here",
                  "header was damaged"}),
    [](const ::testing::TestParamInfo<SFinalEnd>& info) { return std::string(info.param.name); });

// The feeder's final held word as the read finds it when it ends without the feeder's
// offset (the feeder falls silent, or answers as given up): what it says it still holds is
// counted with what the ring held, whole only when it said a whole count.
TEST(FinalReadByHand, WhatTheFeederSaysItHoldsIsCountedWhenTheReadEndsWithoutIt) {
    struct SCase {
        const char* name;
        bool said;
        uint64_t held;
        bool whole;
        bool givenUp;
        uint64_t notRead;
        bool exact;
    } cases[] = {
        {"nothing said", false, 0, true, false, 0, false},
        {"a whole count", true, 40, true, false, 40, true},
        {"a lower bound while it moves", true, 40, false, false, 40, false},
        {"more than the word holds", true, uint64_t{3} << 30, true, false, CRingControl::kFinalHeldMost, false},
        {"a whole count, then given up", true, 40, true, true, 40, true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        serial_test::SRingSides ring;
        ASSERT_NO_FATAL_FAILURE(ring.Open(true));
        ASSERT_EQ(ring.feederControl.AnnounceFinalReads(), 0);
        const std::unique_ptr<CRingByteSource> source = ring.Source(&ring.readerControl);
        uint32_t request = 0;
        ASSERT_TRUE(ring.feederControl.TakeRequest(&request));
        ring.feederControl.Answer(request, ring.feeder.WritePoint());
        EXPECT_EQ(TakeFinal(*source), "");
        ASSERT_EQ(ring.feeder.Write(7, "before "), 7);
        source->BeginFinalRead();
        uint64_t held = 0;
        EXPECT_FALSE(ring.readerControl.FinalHeld(&held));
        if (c.said) ring.feederControl.SetFinalHeld(c.held, c.whole);
        std::string got = TakeFinal(*source);
        if (c.givenUp) {
            uint32_t finalRequest = 0;
            ASSERT_TRUE(ring.feederControl.TakeFinalRequest(&finalRequest));
            ring.feederControl.AnswerFinal(finalRequest, CRingControl::kFinalGivenUp);
        } else {
            ring.clock.Advance(CRingByteSource::kAnswerTimeoutMs);
        }
        got += TakeFinal(*source);
        EXPECT_EQ(got, "before ");
        EXPECT_TRUE(source->FinalReadDone());
        EXPECT_NE(source->FinalReadShortfall(), "");
        EXPECT_EQ(source->FinalBytesLeft(), c.notRead);
        EXPECT_EQ(source->FinalBytesExact(), c.exact);
    }
}

// The final read asked for while the clean start still waits for the drop's answer: the
// old bytes go with the drop, the new ones are handed out, and a time code the Connect
// cut whose bytes after the cut have not judged it by the end is handed out as the writer
// left it.
TEST(FinalReadByHand, BegunDuringTheCleanStartItWaitsForTheCut) {
    struct SCase {
        const char* name;
        std::string seam;  // the command the cut left open
        std::string fresh;  // written after the drop, before the final request
        std::string handedOut;
    };
    const SCase cases[] = {
        {"no_seam", "", "new words ", "new words "},
        {"a_time_code_finished",
         "\xF9"
         "0C",
         "84 new words ",
         "\xF9"
         "0C84 new words "},
        {"a_time_code_unfinished_at_the_end",
         "\xF9"
         "0C",
         "8",
         "\xF9"
         "0C8"},
        {"a_time_code_given_up",
         "\xF9"
         "0C",
         "8 new", "8 new"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        serial_test::SRingSides ring;
        ASSERT_NO_FATAL_FAILURE(ring.Open(true));
        ASSERT_EQ(ring.feederControl.AnnounceFinalReads(), 0);
        ASSERT_EQ(ring.feeder.Write(10, "old words "), 10);
        const std::unique_ptr<CRingByteSource> source = ring.Source(&ring.readerControl);
        ASSERT_TRUE(source->Asking());
        source->BeginFinalRead();
        EXPECT_EQ(TakeFinal(*source), "");
        // The feeder carries out the drop first, then the final read.
        uint32_t request = 0;
        ASSERT_TRUE(ring.feederControl.TakeRequest(&request));
        ring.feederControl.SetSeam(request, reinterpret_cast<const uint8_t*>(c.seam.data()),
                                   static_cast<uint32_t>(c.seam.size()));
        ring.feederControl.Answer(request, ring.feeder.WritePoint());
        ASSERT_EQ(ring.feeder.Write(static_cast<int32_t>(c.fresh.size()), c.fresh.data()),
                  static_cast<int32_t>(c.fresh.size()));
        uint32_t finalRequest = 0;
        ASSERT_TRUE(ring.feederControl.TakeFinalRequest(&finalRequest));
        ring.feederControl.AnswerFinal(finalRequest, ring.feeder.WritePoint());
        ASSERT_EQ(ring.feeder.Write(5, "after"), 5);
        EXPECT_EQ(TakeFinal(*source), c.handedOut);
        EXPECT_TRUE(source->FinalReadDone());
        EXPECT_TRUE(ring.notices.empty());
    }
}

// A header damaged at Connect with its busy word left set (a writer ended inside its
// write) and no port to free it: the clean start cannot rewrite the header, and a final
// read begun meanwhile waits for it only as long as for an answer, then ends with nothing
// read and says so; the same after a port that announced itself never answered the drop.
// The other side: a busy word freed within the bound lets the clean start finish, and the
// final read then ends with what was written after it and no shortfall.
TEST(FinalReadByHand, ADamagedHeaderWhoseBusyWordStaysSetEndsTheFinalReadWithinItsBound) {
    struct SCase {
        const char* name;
        bool portAnnounced;  // a port that takes part in clean starts, and never answers
        bool busyFreed;  // the busy word is freed 1 s into the final read
        const char* handedOut;
        const char* shortfall;
    } cases[] = {
        {"no_port", false, false, "", "kept its busy word held"},
        {"a_port_that_never_answers", true, false, "", "kept its busy word held"},
        {"the_busy_word_freed_in_time", false, true, "", ""},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        serial_test::SRingSides ring;
        ASSERT_NO_FATAL_FAILURE(ring.Open(c.portAnnounced));
        if (c.portAnnounced) {
            ASSERT_EQ(ring.feederControl.AnnounceFinalReads(), 0);
        }
        ASSERT_EQ(ring.feeder.Write(10, "old words "), 10);
        ring.reader.Header()->readOffset = 3;  // outside the data area
        ring.reader.Header()->writerBusy = 1;
        const std::unique_ptr<CRingByteSource> source = ring.Source(&ring.readerControl);
        EXPECT_EQ(TakeFinal(*source), "");
        source->BeginFinalRead();
        EXPECT_EQ(TakeFinal(*source), "");
        // A port that never answers: its drop's time-out comes first.
        if (c.portAnnounced) {
            ring.clock.Advance(CRingByteSource::kAnswerTimeoutMs);
            EXPECT_EQ(TakeFinal(*source), "");
            EXPECT_FALSE(source->FinalReadDone());
        }
        ring.clock.Advance(1000);
        EXPECT_FALSE(source->FinalReadDone());
        std::string got;
        if (c.busyFreed) {
            ring.reader.Header()->writerBusy = 0;
            got += TakeFinal(*source);
            EXPECT_FALSE(source->Starting());
            EXPECT_TRUE(source->FinalReadDone());
            // Written after the OK: not handed out.
            ASSERT_EQ(ring.feeder.Write(9, "new words"), 9);
        }
        ring.clock.Advance(CRingByteSource::kAnswerTimeoutMs - 1000 - 1);
        got += TakeFinal(*source);
        if (!c.busyFreed) {
            EXPECT_FALSE(source->FinalReadDone());
        }
        ring.clock.Advance(1);
        got += TakeFinal(*source);
        EXPECT_TRUE(source->FinalReadDone());
        EXPECT_EQ(got, c.handedOut);
        const std::string shortfall = source->FinalReadShortfall();
        if (*c.shortfall == '\0') {
            EXPECT_EQ(shortfall, "");
        } else {
            EXPECT_NE(shortfall.find(c.shortfall), std::string::npos) << shortfall;
        }
    }
}

// A feeder stopped through both waits: the clean start's ends without its answer, then the
// final read's. Once done the source hands out nothing more, also when the drop's answer
// comes with a seam and the final read's answer after it.
TEST(FinalReadByHand, OnceDoneNothingMoreIsHandedOut) {
    serial_test::SRingSides ring;
    ASSERT_NO_FATAL_FAILURE(ring.Open(true));
    ASSERT_EQ(ring.feederControl.AnnounceFinalReads(), 0);
    ASSERT_EQ(ring.feeder.Write(10, "old words "), 10);
    const std::unique_ptr<CRingByteSource> source = ring.Source(&ring.readerControl);
    source->BeginFinalRead();
    ring.clock.Advance(CRingByteSource::kAnswerTimeoutMs);
    EXPECT_EQ(TakeFinal(*source), "");
    EXPECT_TRUE(source->WatchingForLateAnswer());
    EXPECT_FALSE(source->FinalReadDone());
    ring.clock.Advance(CRingByteSource::kAnswerTimeoutMs);
    EXPECT_TRUE(source->FinalReadDone());
    uint32_t request = 0;
    ASSERT_TRUE(ring.feederControl.TakeRequest(&request));
    ring.feederControl.SetSeam(request,
                               reinterpret_cast<const uint8_t*>("\xF9"
                                                                "0C"),
                               3);
    ring.feederControl.Answer(request, ring.feeder.WritePoint());
    ASSERT_EQ(ring.feeder.Write(8, "84 words"), 8);
    ASSERT_TRUE(ring.feederControl.TakeFinalRequest(&request));
    ring.feederControl.AnswerFinal(request, ring.feeder.WritePoint());
    EXPECT_EQ(TakeFinal(*source), "");
    EXPECT_TRUE(source->FinalReadDone());
}

// A feeder of an earlier make wrote 44 seam bytes, on over the final words, and ended; a
// feeder of this make starts on the same control object. Before it announces final reads,
// the reader asks for none; its announcement answers what the words hold as given up, so
// the leftover is no request and no answer; the reader's final read then goes as always.
TEST(FinalReadByHand, AnEarlierFeedersSeamOverTheFinalWordsIsNoRequestAndNoAnswer) {
    serial_test::SRingSides ring;
    ASSERT_NO_FATAL_FAILURE(ring.Open(true));
    {
        pf::SharedMemory memory;
        bool created = false;
        ASSERT_EQ(
            memory.OpenObject(CRingControl::ObjectName(ring.name.name), 64, 0600, pf::SharedMemory::kNoGroup, &created),
            0);
        ASSERT_EQ(memory.Map(), 0);
        auto* bytes = static_cast<uint8_t*>(memory.Data());
        // Seam bytes 28 to 43: the final request 0x01020304, its answer 0x7F000000.
        const uint8_t tail[16] = {4, 3, 2, 1, 0, 0, 0, 0x7F, 9, 9, 9, 9, 0, 0, 0, 0};
        std::memcpy(bytes + 48, tail, sizeof tail);
        (void)memory.Close();
    }
    EXPECT_FALSE(ring.readerControl.FeederReadsFinal());
    uint32_t request = 0;
    EXPECT_TRUE(ring.feederControl.TakeFinalRequest(&request));
    ASSERT_EQ(ring.feederControl.AnnounceFinalReads(), 0);
    EXPECT_FALSE(ring.feederControl.TakeFinalRequest(&request));
    EXPECT_TRUE(ring.readerControl.FeederReadsFinal());

    const std::unique_ptr<CRingByteSource> source = ring.Source(&ring.readerControl);
    ASSERT_TRUE(ring.feederControl.TakeRequest(&request));
    ring.feederControl.Answer(request, ring.feeder.WritePoint());
    ASSERT_EQ(ring.feeder.Write(6, "words "), 6);
    source->BeginFinalRead();
    EXPECT_EQ(TakeFinal(*source), "words ");
    EXPECT_FALSE(source->FinalReadDone());
    ASSERT_TRUE(ring.feederControl.TakeFinalRequest(&request));
    EXPECT_EQ(request, 0x01020305u);
    ring.feederControl.AnswerFinal(request, ring.feeder.WritePoint());
    ASSERT_EQ(ring.feeder.Write(5, "after"), 5);
    EXPECT_EQ(TakeFinal(*source), "");
    EXPECT_TRUE(source->FinalReadDone());
    EXPECT_TRUE(ring.notices.empty());
}

// A control object of another size that a live program holds is refused (EMSGSIZE), by
// the feeder and by the reader alike: nothing is mapped, and the reader's final read ends
// at the ring's write offset, as without a feeder.
TEST(FinalReadByHand, AControlObjectOfAnotherSizeInUseLeavesTheEndAtTheWriteOffset) {
    serial_test::UniqueRing name;
    const std::string object = CRingControl::ObjectName(name.name);
    const int held = serial_test::HoldUsersLock(object, 128);
    ASSERT_GE(held, 0);
    // Held shared, as a user holds it.
    struct flock l {};
    l.l_type = F_RDLCK;
    l.l_whence = SEEK_SET;
    l.l_len = 1;
    ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &l), 0);
    CRingControl control(name.Settings());
    EXPECT_EQ(control.Open(), EMSGSIZE);
    EXPECT_FALSE(control.IsOpen());
    EXPECT_EQ(control.AnnounceFinalReads(), EBADF);
    EXPECT_FALSE(control.FeederReadsFinal());

    CSerialRingBuffer reader(kRingMappingSize, name.Settings());
    CSerialRingBuffer writer(kRingMappingSize, name.Settings());
    ASSERT_EQ(reader.Open(), 0);
    ASSERT_EQ(writer.Open(), 0);
    pf::ManualClock clock;
    CRingByteSource source(&reader, &control, &clock);
    ASSERT_EQ(writer.Write(6, "words "), 6);
    source.BeginFinalRead();
    ASSERT_EQ(writer.Write(5, "after"), 5);
    EXPECT_EQ(TakeFinal(source), "words ");
    EXPECT_TRUE(source.FinalReadDone());
    ::close(held);
    (void)::shm_unlink(object.c_str());
}

// ---- the virtual port program ----

#ifdef NIMBREL_VIRTUAL_PORT

// The byte at stream position i: letters only (no command), with no short period.
char CompanionByte(uint64_t i) {
    uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    return static_cast<char>('a' + (x >> 40) % 26);
}

// Writes `bytes` to the terminal behind `path` through a non-blocking descriptor, so that a
// port that does not read cannot hang the test (bounded by 10 s); whether all went.
bool WriteToPort(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    size_t done = 0;
    const int64_t deadline = serial_test::NowMs() + 10000;
    while (done < bytes.size() && serial_test::NowMs() < deadline) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR) break;
        pollfd p{fd, POLLOUT, 0};
        (void)::poll(&p, 1, 100);
    }
    ::close(fd);
    return done == bytes.size();
}

// The virtual port program with a backlog in its spill (a ring's worth in the ring, more
// behind it) when the OK comes, and then: it answers (the whole stream is handed out and
// nothing is missing); once it has said what it holds (the control object's final held
// word) it is stopped (SIGSTOP), killed, or killed and started again (the new one gives the
// read up); or it is of an earlier make (it takes part in clean starts but never announced
// final reads: the port program stands for one when another holds the final-read lock as it
// starts). Each final read ends within the bound (2 s without an answer or progress), the
// bytes handed out are the stream's first ones, what was not read is said, and counted:
// the ring's worth handed out plus the count is the whole stream, except from the earlier
// make, which says nothing of what it holds (the count is then a lower bound).
TEST(FinalReadCompanion, EveryEndOfTheProgramsFinalReadIsDoneAndSaysWhatItDidNotRead) {
    enum class EEnd {
        kAnswers,
        kStopped,
        kKilled,
        kRestarted,
        kEarlierMake
    };
    struct SCase {
        const char* name;
        EEnd end;
        size_t spill;  // bytes written behind the ring's worth
        const char* shortfall;  // a part of it; "" for none
        uint64_t notRead;  // FinalBytesLeft once done
        bool exact;  // FinalBytesExact
    } cases[] = {
        {"answers", EEnd::kAnswers, 5000, "", 0, true},
        {"answers_with_a_70_KB_spill", EEnd::kAnswers, 70000, "", 0, true},
        {"stopped_after_the_OK", EEnd::kStopped, 70000, "stopped answering", 70000, true},
        {"killed_after_the_OK", EEnd::kKilled, 70000, "ended before it answered", 70000, true},
        {"restarted_after_the_OK", EEnd::kRestarted, 70000, "it was restarted", 70000, true},
        {"of_an_earlier_make", EEnd::kEarlierMake, 70000, "of an earlier make", 0, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        serial_test::UniqueRing name;
        serial_test::TempDir dir;
        CSerialRingBuffer reader(kRingMappingSize, name.Settings());
        ASSERT_EQ(reader.Open(), 0);
        CRingControl control(name.Settings());
        ASSERT_EQ(control.Open(), 0);
        CRingControl blocker(name.Settings());
        if (c.end == EEnd::kEarlierMake) {
            ASSERT_EQ(blocker.Open(), 0);
            ASSERT_EQ(blocker.AnnounceFinalReads(), 0);
        }
        serial_test::Child tool;
        ASSERT_TRUE(tool.Start({NIMBREL_VIRTUAL_PORT, "--folder", dir.path, "--ring", name.name}));
        std::string link, terminal;
        ASSERT_TRUE(serial_test::PortLine(tool, &link, &terminal)) << tool.Transcript();
        blocker.Close();
        ASSERT_TRUE(control.FeederAnswers());
        ASSERT_EQ(control.FeederReadsFinal(), c.end != EEnd::kEarlierMake);

        // The source's own clock stands still but where a row lets the port's silence pass:
        // a port that answers late on a busy machine (a restart that takes seconds) is still
        // the row's case, not one that stopped answering.
        pf::ManualClock clock;
        CRingByteSource source(&reader, &control, &clock);
        std::vector<std::string> notices;
        source.SetNoticeSink([&](const std::string& t) { notices.push_back(t); });
        const int64_t started = serial_test::NowMs() + 10000;
        while (source.Starting() && serial_test::NowMs() < started) {
            (void)source.GetWaiting();
            serial_test::PauseMs(1);
        }
        ASSERT_FALSE(source.Starting());
        std::string stream(65535 + c.spill, '\0');
        for (size_t i = 0; i < stream.size(); ++i) stream[i] = CompanionByte(i);
        ASSERT_TRUE(WriteToPort(link, stream));
        // Nobody reads: the ring fills, and the rest waits with the port.
        const int64_t filled = serial_test::NowMs() + 10000;
        while (reader.GetUsedBytes() < 65535 && serial_test::NowMs() < filled) serial_test::PauseMs(1);
        ASSERT_EQ(reader.GetUsedBytes(), 65535);

        source.BeginFinalRead();
        if (c.end == EEnd::kStopped || c.end == EEnd::kKilled || c.end == EEnd::kRestarted) {
            // Nobody reads the full ring meanwhile: what it holds stays as said.
            uint64_t held = 0;
            bool whole = false;
            const int64_t said = serial_test::NowMs() + 10000;
            while (!(control.FinalHeld(&held, &whole) && whole) && serial_test::NowMs() < said) {
                serial_test::PauseMs(1);
            }
            ASSERT_TRUE(control.FinalHeld(&held, &whole));
            EXPECT_EQ(held, c.spill);
            EXPECT_TRUE(whole);
        }
        if (c.end == EEnd::kStopped) {
            ASSERT_EQ(::kill(tool.Pid(), SIGSTOP), 0);
        }
        serial_test::Child again;
        if (c.end == EEnd::kKilled || c.end == EEnd::kRestarted) {
            ASSERT_EQ(::kill(tool.Pid(), SIGKILL), 0);
            EXPECT_EQ(tool.WaitExit(), 128 + SIGKILL);
        }
        if (c.end == EEnd::kRestarted) {
            ASSERT_TRUE(again.Start({NIMBREL_VIRTUAL_PORT, "--folder", dir.path, "--ring", name.name}));
            std::string link2, terminal2;
            ASSERT_TRUE(serial_test::PortLine(again, &link2, &terminal2)) << again.Transcript();
        }
        std::string got;
        const int64_t deadline = serial_test::NowMs() + 20000;
        while (!source.FinalReadDone() && serial_test::NowMs() < deadline) {
            got += TakeFinal(source, 4096);
            // The stopped port: once the ring's worth is out nothing moves, for as long as
            // the bound.
            if (c.end == EEnd::kStopped && got.size() >= 65535) clock.Advance(CRingByteSource::kAnswerTimeoutMs);
            serial_test::PauseMs(1);
        }
        EXPECT_TRUE(source.FinalReadDone());
        const std::string shortfall = source.FinalReadShortfall();
        if (*c.shortfall == '\0') {
            EXPECT_EQ(shortfall, "");
            EXPECT_EQ(got.size(), stream.size());
            EXPECT_TRUE(got == stream) << "the bytes handed out differ";
        } else {
            EXPECT_NE(shortfall.find(c.shortfall), std::string::npos) << shortfall;
            EXPECT_LT(got.size(), stream.size());
            EXPECT_TRUE(got == stream.substr(0, got.size())) << "the bytes handed out are not the stream's first";
        }
        EXPECT_EQ(source.FinalBytesLeft(), c.notRead);
        EXPECT_EQ(source.FinalBytesExact(), c.exact);
        if (c.exact) {
            EXPECT_EQ(got.size() + c.notRead, stream.size());
        }
        if (c.end == EEnd::kStopped) {
            ASSERT_EQ(::kill(tool.Pid(), SIGCONT), 0);
        }
        if (c.end != EEnd::kKilled && c.end != EEnd::kRestarted) {
            EXPECT_EQ(tool.Terminate(), 0) << tool.Transcript();
        }
        if (c.end == EEnd::kRestarted) {
            EXPECT_EQ(again.Terminate(), 0) << again.Transcript();
        }
    }
}

#endif  // NIMBREL_VIRTUAL_PORT

// ---- the gateway's COM reader ----


// What the dialog does at every tick of a final read with COM input: the COM reader writes
// what it kept for the ring, and tells the source how far that reaches and what it still keeps.
void ComEndTick(serial_test::CComRig& rig, CRingByteSource& source) {
    rig.com.PollComPort(&rig.ring);
    source.ExtendFinalRead(rig.com.TakeEndWrittenTo(), rig.com.EndBytesKept(), rig.com.EndGoing());
}

// At the OK the dialog reads the device dry into the ring, then begins the source's final
// read; the quiet looks follow, five that find nothing: the bytes the device held, not yet
// polled, are handed out; what arrives after is
// read (the device does not fill) but dropped, until the next Connect, after which bytes
// reach the ring again. A ring too full for the device's bytes keeps them, in order, for
// the polls that follow, and the final read waits for them: it hands them out behind what
// the ring held and is done only then, though a COM-only ring's end at the OK lies before
// them.
TEST(FinalReadCom, TheDeviceIsReadDryAtTheOkAndWhatArrivesAfterIsDropped) {
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "a full ring" : "a ring with room");
        serial_test::CComRig rig;
        ASSERT_NO_FATAL_FAILURE(rig.Start());
        rig.com.DropPending();
        CRingByteSource source(&rig.ring, nullptr, &rig.time->clock);
        ASSERT_NO_FATAL_FAILURE(rig.Arrive("polled words "));
        ASSERT_NO_FATAL_FAILURE(rig.PollAll());
        std::string got = TakeFinal(source);
        const std::string filler(full ? 65535 - 10 : 0, 'f');
        if (full) {
            CSerialRingBuffer other(kRingMappingSize, rig.name.Settings());
            ASSERT_EQ(other.Open(), 0);
            ASSERT_EQ(other.Write(static_cast<int32_t>(filler.size()), filler.data()),
                      static_cast<int32_t>(filler.size()));
        }
        const std::string inDevice = FinalText(1500, 'D');
        ASSERT_NO_FATAL_FAILURE(rig.Arrive(inDevice));
        rig.com.EndInput(&rig.ring);
        EXPECT_TRUE(rig.com.InputEnded());
        EXPECT_EQ(rig.Waiting(), 0);
        EXPECT_EQ(rig.EndLooks(), static_cast<int>(CComInput::kEndQuietLooks));
        EXPECT_EQ(rig.com.EndBytesKept(), full ? inDevice.size() - 10 : 0u);
        source.ExtendFinalRead(rig.com.TakeEndWrittenTo(), rig.com.EndBytesKept());
        source.BeginFinalRead();
        ASSERT_NO_FATAL_FAILURE(rig.Arrive("after the OK"));
        ASSERT_NO_FATAL_FAILURE(rig.PollAll());
        // A pass takes 700 bytes at most: the ring frees up bit by bit.
        for (int tick = 0; tick < 200 && !source.FinalReadDone(); ++tick) {
            ComEndTick(rig, source);
            got += TakeFinal(source, 700);
        }
        EXPECT_TRUE(source.FinalReadDone());
        EXPECT_EQ(source.FinalReadShortfall(), "");
        EXPECT_EQ(source.FinalBytesLeft(), 0u);
        EXPECT_TRUE(got == "polled words " + filler + inDevice) << "the bytes handed out differ";
        EXPECT_EQ(rig.com.EndBytesKept(), 0u);
        rig.com.FinalReadOver(false);
        // "after the OK" never reaches the ring.
        for (int poll = 0; poll < 8; ++poll) rig.com.PollComPort(&rig.ring);
        EXPECT_EQ(rig.ring.GetUsedBytes(), 0);
        EXPECT_EQ(rig.com.BytesDroppedAfterEnd(), 12u);

        rig.com.DropPending();
        EXPECT_FALSE(rig.com.InputEnded());
        ASSERT_NO_FATAL_FAILURE(rig.Arrive("next session"));
        ASSERT_NO_FATAL_FAILURE(rig.PollAll());
        std::string rest(static_cast<size_t>(std::max(0, rig.ring.GetUsedBytes())), '\0');
        ASSERT_EQ(rig.ring.Read(static_cast<int32_t>(rest.size()), rest.data()), static_cast<int32_t>(rest.size()));
        EXPECT_EQ(rest, "next session");
    }
}

// A CAT program writing `data` into the rig's device: a full device holds it up until it has
// room, and it then runs `lateMs` late (a busy machine lets a writer run late), for at most
// `maxMs`. `written` follows what the device took; `ended` is set when it stops.
std::thread WriteHeldUp(serial_test::CComRig& rig, const std::string& data, int maxMs, int lateMs,
                        std::atomic<size_t>& written, std::atomic<bool>& ended) {
    return std::thread([&rig, &data, maxMs, lateMs, &written, &ended] {
        size_t done = 0;
        const int64_t deadline = serial_test::NowMs() + maxMs;
        while (done < data.size() && serial_test::NowMs() < deadline) {
            const ssize_t w = ::write(rig.Line(), data.data() + done, data.size() - done);
            if (w > 0) {
                done += static_cast<size_t>(w);
                written = done;
                continue;
            }
            pollfd p{rig.Line(), POLLOUT, 0};
            if (::poll(&p, 1, 20) > 0 && lateMs > 0) serial_test::PauseMs(lateMs);
        }
        ended = true;
    });
}

// The device as the COM reader reads it at the OK, through the device-call table: one read
// (the third) finds it empty for a moment, as a terminal's hand-over of bytes that already
// arrived leaves it, and a read that finds it empty before all `g_deviceExpected` bytes
// came waits for them (up to 5 s), as a device with room for all of them would hold them.
std::atomic<bool> g_deviceArmed{false};
std::atomic<int> g_deviceReads{0};
std::atomic<uint64_t> g_deviceRead{0};
std::atomic<uint64_t> g_deviceExpected{0};

ssize_t ReadHeldDevice(int fd, void* buf, size_t n) {
    const pf::DeviceCalls& real = pf::RealDeviceCalls();
    if (!g_deviceArmed.load()) return real.read(fd, buf, n);
    if (++g_deviceReads == 3) {
        errno = EAGAIN;
        return -1;
    }
    const int64_t deadline = serial_test::NowMs() + 5000;
    for (;;) {
        const ssize_t r = real.read(fd, buf, n);
        const int e = errno;
        if (r > 0) g_deviceRead += static_cast<uint64_t>(r);
        if (r >= 0 || e != EAGAIN || g_deviceRead.load() >= g_deviceExpected.load() ||
            serial_test::NowMs() >= deadline) {
            errno = e;
            return r;
        }
        pollfd p{fd, POLLIN, 0};
        (void)::poll(&p, 1, 20);
    }
}

// While nobody polls (the Disconnect's question is open) the CAT program writes 2, 12 or
// 24 KiB to the COM device (the last more than a terminal holds: the writer waits for room);
// at the OK and its looks the reader takes all of it, past a moment where the device looks
// empty, into the ring, and the final read hands it out behind what was polled before. What arrives
// once the polls found the device empty (two in a row after a full device) is read, dropped
// and counted, and the next Connect says how many; after a device that was full, only once the
// run has ended (until then it is counted as not read).
TEST(FinalReadCom, EverythingTheDeviceHeldAtTheOkIsHandedOut) {
    for (const size_t size : {size_t{2} << 10, size_t{12} << 10, size_t{24} << 10}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        serial_test::CComRig rig;
        ASSERT_NO_FATAL_FAILURE(rig.Start());
        std::vector<std::string> notices;
        rig.com.SetNoticeSink([&](const std::string& t) { notices.push_back(t); });
        rig.com.DropPending();
        CRingByteSource source(&rig.ring, nullptr, &rig.time->clock);
        ASSERT_NO_FATAL_FAILURE(rig.Arrive("polled words "));
        ASSERT_NO_FATAL_FAILURE(rig.PollAll());
        std::string got = TakeFinal(source);

        const std::string data = FinalText(size, 'D');
        std::atomic<size_t> written{0};
        std::atomic<bool> writerDone{false};
        std::thread writer = WriteHeldUp(rig, data, 10000, 0, written, writerDone);
        // The device fills (a terminal shows at most 4095 bytes waiting).
        const int64_t filled = serial_test::NowMs() + 10000;
        while (rig.Waiting() < static_cast<int>(std::min<size_t>(size, 4095)) && serial_test::NowMs() < filled) {
            serial_test::PauseMs(1);
        }
        ASSERT_GE(rig.Waiting(), static_cast<int>(std::min<size_t>(size, 4095)));
        {
            pf::DeviceCalls table = pf::RealDeviceCalls();
            table.read = ReadHeldDevice;
            pf::SetDeviceCalls(&table);
            g_deviceReads = 0;
            g_deviceRead = 0;
            g_deviceExpected = size;
            g_deviceArmed = true;
            rig.com.EndInput(&rig.ring);
            (void)rig.EndLooks();
            g_deviceArmed = false;
            pf::SetDeviceCalls(nullptr);
        }
        writer.join();
        ASSERT_TRUE(writerDone.load());
        // A device that was full is read on by the polls until two in a row find it empty (the
        // first two, here: the writer is done).
        EXPECT_EQ(rig.com.EndGoing(), size >= CComInput::kEndFullBytes);
        rig.com.PollComPort(&rig.ring);
        rig.com.PollComPort(&rig.ring);
        EXPECT_FALSE(rig.com.EndGoing());
        EXPECT_EQ(rig.com.PendingBytes(), 0u);
        // A device that was full is watched on until the run has ended: what arrives may have
        // been written before the OK (a writer held up by it, let run late), and is counted as
        // not read, exactly, with why. Once the run has ended it counts as come after the OK.
        const bool full = size >= CComInput::kEndFullBytes;
        EXPECT_EQ(rig.com.WatchingLate(), full);
        source.BeginFinalRead();
        ASSERT_NO_FATAL_FAILURE(rig.Arrive("after the OK"));
        ASSERT_NO_FATAL_FAILURE(rig.PollAll());
        got += TakeFinal(source, 700);
        EXPECT_TRUE(source.FinalReadDone());
        EXPECT_EQ(source.FinalReadShortfall(), "");
        EXPECT_EQ(got.size(), 13 + size);
        EXPECT_TRUE(got == "polled words " + data) << "the bytes handed out differ";
        bool exact = false;
        std::string why;
        EXPECT_EQ(rig.com.TakeEndLost(&exact, &why), full ? 12u : 0u);
        if (full) {
            EXPECT_TRUE(exact);
            EXPECT_EQ(why,
                      "the COM port's device was full at the Disconnect's OK, and bytes still arrived after its read "
                      "had ended (a writer held up by the full device may not have been let run in time): they may "
                      "have been written before the OK, and were not read");
            rig.com.FinalReadOver(true);
            rig.com.StopLateWatch();
            ASSERT_NO_FATAL_FAILURE(rig.Arrive("after it all"));
            ASSERT_NO_FATAL_FAILURE(rig.PollAll());
            EXPECT_EQ(rig.com.TakeEndLost(), 0u);
        }
        EXPECT_EQ(rig.com.BytesDroppedAfterEnd(), 12u);
        EXPECT_TRUE(notices.empty());
        rig.com.DropPending();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].rfind("12 bytes that the COM port received after the last Disconnect's OK", 0), 0u)
            << notices[0];
        EXPECT_EQ(rig.com.BytesDroppedAfterEnd(), 0u);
        rig.com.DropPending();
        EXPECT_EQ(notices.size(), 1u);
    }
}

// The device looks empty after the OK's read and receives three more pieces, each before
// the `looks`-th of the end's quiet looks since the last (a writer held up by the device's
// full buffer, or the kernel's hand-over of bytes it already took, brings them a moment
// apart): up to the last of the quiet looks (kEndQuietLooks) they are the end of the
// transcript, handed out behind what came before; one look later the looks are over and
// they count as written after the OK, dropped and counted. The looks are counted, not timed:
// a reader held up anywhere between them sees the same. The device's own reads throughout.
TEST(FinalReadCom, PiecesTheDeviceHandsOverWithinTheQuietLooksAreTheTranscriptsEnd) {
    struct SCase {
        const char* name;
        int looks;
        bool taken;
        int looksInAll;
    } cases[] = {
        {"at the first look", 1, true, 3 + 5},
        {"at the last quiet look", 5, true, 15 + 5},
        {"one look after the quiet looks", 6, false, 5},
    };
    static_assert(CComInput::kEndQuietLooks == 5);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        serial_test::CComRig rig;
        ASSERT_NO_FATAL_FAILURE(rig.Start());
        rig.com.DropPending();
        CRingByteSource source(&rig.ring, nullptr, &rig.time->clock);
        ASSERT_NO_FATAL_FAILURE(rig.Arrive("polled words "));
        ASSERT_NO_FATAL_FAILURE(rig.PollAll());
        std::string got = TakeFinal(source);
        const std::string first = FinalText(900, 'A');
        ASSERT_NO_FATAL_FAILURE(rig.Arrive(first));
        const std::vector<std::string> pieces = {FinalText(300, 'B'), FinalText(200, 'C'), FinalText(100, 'E')};
        rig.com.EndInput(&rig.ring);
        source.ExtendFinalRead(rig.com.TakeEndWrittenTo(), rig.com.EndBytesKept(), rig.com.EndGoing());
        source.BeginFinalRead();
        size_t next = 0;
        int since = 0;
        const int looks = rig.EndLooks(false, [&](int look) {
            // The final read is told after each look, as the dialog does, and waits for them.
            if (look > 1) {
                source.ExtendFinalRead(rig.com.TakeEndWrittenTo(), rig.com.EndBytesKept(), rig.com.EndGoing());
            }
            got += TakeFinal(source);
            EXPECT_FALSE(source.FinalReadDone());
            if (next < pieces.size() && ++since == c.looks) {
                since = 0;
                ASSERT_NO_FATAL_FAILURE(rig.Arrive(pieces[next++]));
            }
        });
        EXPECT_EQ(looks, c.looksInAll);
        EXPECT_EQ(next, c.taken ? pieces.size() : 0u);
        EXPECT_FALSE(rig.com.EndGoing());
        source.ExtendFinalRead(rig.com.TakeEndWrittenTo(), rig.com.EndBytesKept(), rig.com.EndGoing());
        std::string after;
        for (size_t i = next; i < pieces.size(); ++i) after += pieces[i];
        if (!after.empty()) {
            ASSERT_NO_FATAL_FAILURE(rig.Arrive(after));
        }
        ASSERT_NO_FATAL_FAILURE(rig.PollAll());
        got += TakeFinal(source);
        EXPECT_TRUE(source.FinalReadDone());
        const std::string expected = "polled words " + first + (c.taken ? pieces[0] + pieces[1] + pieces[2] : "");
        EXPECT_TRUE(got == expected) << "handed out " << got.size() << " bytes, expected " << expected.size();
        EXPECT_EQ(rig.com.BytesDroppedAfterEnd(), after.size());
        EXPECT_EQ(rig.com.TakeEndLost(), 0u);
    }
}

// The CAT program writes 100 KiB to the COM device while nobody polls; the device fills, and
// each time it fills the writer is held up, then let run `lateMs` after the device has room
// again (a busy machine lets a writer run 60-100 ms late), beside busy loops. The device's
// real reads, the quiet looks 10 ms apart and the polls a tick (125 ms) apart: the end reads
// on until the device stays empty for two polls, so every byte reaches the transcript, none is counted as not
// read and none as come after the OK.
TEST(FinalReadCom, AWriterHeldUpByTheFullDeviceGetsItsTurnBeforeTheEnd) {
    std::atomic<bool> busy{true};
    std::vector<std::thread> loops;
    for (int i = 0; i < 4; ++i) {
        loops.emplace_back([&busy] {
            volatile uint64_t spin = 0;
            while (busy.load(std::memory_order_relaxed)) spin = spin + 1;
        });
    }
    struct SStopLoops {
        std::atomic<bool>& busy;
        std::vector<std::thread>& loops;
        ~SStopLoops() {
            busy = false;
            for (std::thread& t : loops) t.join();
        }
    } stopLoops{busy, loops};
    for (const uint32_t lateMs : {0u, 60u, 100u}) {
        SCOPED_TRACE(std::to_string(lateMs) + " ms late");
        serial_test::CComRig rig;
        ASSERT_NO_FATAL_FAILURE(rig.Start());
        rig.com.DropPending();
        CRingByteSource source(&rig.ring, nullptr, &rig.time->clock);
        ASSERT_NO_FATAL_FAILURE(rig.Arrive("polled words "));
        ASSERT_NO_FATAL_FAILURE(rig.PollAll());
        std::string got = TakeFinal(source);
        const std::string data = FinalText(100 << 10, 'H');
        std::atomic<size_t> written{0};
        std::atomic<bool> writerDone{false};
        std::thread writer = WriteHeldUp(rig, data, 30000, static_cast<int>(lateMs), written, writerDone);
        const int64_t filled = serial_test::NowMs() + 10000;
        while (rig.Waiting() < 4095 && serial_test::NowMs() < filled) serial_test::PauseMs(1);
        EXPECT_GE(rig.Waiting(), 4095);
        rig.com.EndInput(&rig.ring);
        source.ExtendFinalRead(rig.com.TakeEndWrittenTo(), rig.com.EndBytesKept(), rig.com.EndGoing());
        source.BeginFinalRead();
        // The quiet looks, a look timer's period apart, the final read told after each.
        (void)rig.EndLooks(false, [&](int) {
            serial_test::PauseMs(CComInput::kEndLookMs);
            source.ExtendFinalRead(rig.com.TakeEndWrittenTo(), rig.com.EndBytesKept(), rig.com.EndGoing());
            got += TakeFinal(source, 64 << 10);
        });
        // The device was full: the polls read on.
        EXPECT_TRUE(rig.com.EndGoing());
        source.ExtendFinalRead(rig.com.TakeEndWrittenTo(), rig.com.EndBytesKept(), rig.com.EndGoing());
        const int64_t deadline = serial_test::NowMs() + 60000;
        while (!source.FinalReadDone() && serial_test::NowMs() < deadline) {
            got += TakeFinal(source, 64 << 10);
            serial_test::PauseMs(125);
            rig.time->clock.Advance(125);
            ComEndTick(rig, source);
        }
        got += TakeFinal(source);
        writer.join();
        EXPECT_EQ(written.load(), data.size());
        EXPECT_TRUE(source.FinalReadDone());
        EXPECT_EQ(source.FinalBytesLeft(), 0u);
        EXPECT_EQ(got.size(), 13 + data.size());
        EXPECT_TRUE(got == "polled words " + data) << "the bytes handed out differ";
        EXPECT_EQ(rig.com.TakeEndLost(), 0u);
        rig.com.FinalReadOver(false);
        for (int poll = 0; poll < 4; ++poll) rig.com.PollComPort(&rig.ring);
        EXPECT_EQ(rig.com.BytesDroppedAfterEnd(), 0u);
    }
}

// A device that never runs empty at the OK, read through the device-call table: it gives
// the stream's bytes (FinalText) without end, `g_endlessPiece` at a read; with
// `g_endlessPauses` it looks empty for a moment between two reads (else never). After 16 MiB
// (or 2,000 pauses) it gives what the device really holds, so that a reader that knew no
// bound would still stop.
std::atomic<bool> g_endlessArmed{false};
std::atomic<uint64_t> g_endlessGiven{0};
std::atomic<uint32_t> g_endlessGaps{0};
size_t g_endlessPiece = 512;
bool g_endlessPauses = false;
bool g_endlessGapNext = false;

ssize_t ReadEndlessDevice(int fd, void* buf, size_t n) {
    const pf::DeviceCalls& real = pf::RealDeviceCalls();
    if (!g_endlessArmed.load() || g_endlessGiven.load() >= (uint64_t{16} << 20) || g_endlessGaps.load() >= 2000) {
        return real.read(fd, buf, n);
    }
    if (g_endlessPauses && g_endlessGapNext) {
        g_endlessGapNext = false;
        ++g_endlessGaps;
        errno = EAGAIN;
        return -1;
    }
    g_endlessGapNext = true;
    const size_t count = std::min(n, g_endlessPiece);
    const uint64_t at = g_endlessGiven.load();
    for (size_t i = 0; i < count; ++i) static_cast<char*>(buf)[i] = FinalByte(at + i, 'E');
    g_endlessGiven += count;
    return static_cast<ssize_t>(count);
}

// A CAT program that never pauses at the OK: the reader does not take without end. Slow (a
// byte at every look, 10 ms apart, and a moment empty after it, as at 2400 baud): the looks
// stop once they have watched kEndMostMs, a hundred of them, say so once, and count nothing
// as not read (the device was empty at the last look). Fast (the device always has a piece,
// and nobody reads the ring): the end takes kEndStepBytes at the OK, takes no look, says
// nothing, and the polls read on while the device brings bytes, never more than one step ahead
// of the ring: the ring's 65,535 and 65,536 kept, the device holding the rest. It never ends by
// itself (a writer held up by the device brings more as it is read); the final read's own
// bounds end it (FinalReadOver), and what it kept and the device held then is the lower bound
// the session counts. Either way what was taken goes into the ring in order, or is kept for it,
// and what the device still held at the end is not counted again as come after the OK.
TEST(FinalReadCom, AWriterThatNeverPausesAtTheOkIsCutAtTheEndsBoundsAndSaid) {
    struct SCase {
        const char* name;
        size_t piece;
        bool pauses;
        uint64_t atOk;  // what EndInput takes
        int looks;  // the quiet looks after it
        const char* said;  // its notice ("" for none)
        bool endsByItself;  // within the looks and 200 polls
        uint64_t taken;  // what the reader takes in all
        uint64_t keptAtEnd;  // EndBytesKept before FinalReadOver
    } cases[] = {
        {"slow", 1, true, 1, 100,
         "the COM port was still receiving at the Disconnect's OK: the end took the 101 bytes it read in the first "
         "1000 ms it watched, and what the port receives from now on counts as written after the OK",
         true, 101, 0},
        {"fast", 512, false, CComInput::kEndStepBytes, 0, "", false, 2 * CComInput::kEndStepBytes - 1,
         CComInput::kEndStepBytes + 7},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        serial_test::CComRig rig;
        ASSERT_NO_FATAL_FAILURE(rig.Start());
        std::vector<std::string> notices;
        rig.com.SetNoticeSink([&](const std::string& t) { notices.push_back(t); });
        rig.com.DropPending();
        // Real bytes wait too, so that a look for more always finds some.
        ASSERT_NO_FATAL_FAILURE(rig.Arrive("waiting"));
        pf::DeviceCalls table = pf::RealDeviceCalls();
        table.read = ReadEndlessDevice;
        pf::SetDeviceCalls(&table);
        g_endlessGiven = 0;
        g_endlessGaps = 0;
        g_endlessPiece = c.piece;
        g_endlessPauses = c.pauses;
        g_endlessGapNext = false;
        g_endlessArmed = true;
        rig.com.EndInput(&rig.ring);
        EXPECT_EQ(g_endlessGiven.load(), c.atOk);
        EXPECT_EQ(notices.size(), 0u);
        EXPECT_EQ(rig.EndLooks(), c.looks);
        for (int poll = 0; poll < 200 && rig.com.EndGoing(); ++poll) {
            rig.time->clock.Advance(125);
            rig.com.PollComPort(&rig.ring);
        }
        EXPECT_EQ(rig.com.EndGoing(), !c.endsByItself);
        EXPECT_EQ(g_endlessGiven.load(), c.taken);
        EXPECT_EQ(rig.com.EndBytesKept(), c.keptAtEnd);
        g_endlessArmed = false;
        pf::SetDeviceCalls(nullptr);
        if (c.said[0] == '\0') {
            EXPECT_TRUE(notices.empty()) << notices[0];
        } else {
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_EQ(notices[0], c.said);
        }
        EXPECT_EQ(rig.com.TakeEndLost(), 0u);
        const uint64_t inRing = static_cast<uint64_t>(std::max(0, rig.ring.GetUsedBytes()));
        EXPECT_EQ(inRing + rig.com.PendingBytes(), c.taken);
        std::string got(static_cast<size_t>(inRing), '\0');
        ASSERT_EQ(rig.ring.Read(static_cast<int32_t>(got.size()), got.data()), static_cast<int32_t>(got.size()));
        EXPECT_TRUE(got == FinalText(got.size(), 'E')) << "the ring holds other bytes";
        // The final read ends (counted by the session where the device was still read): the 7
        // bytes the device still held are not counted again as come after the OK, nor as lost.
        rig.com.FinalReadOver(!c.endsByItself);
        for (int poll = 0; poll < 4; ++poll) rig.com.PollComPort(&rig.ring);
        EXPECT_EQ(rig.com.BytesDroppedAfterEnd(), c.endsByItself ? 7u : 0u);
        EXPECT_EQ(rig.com.TakeEndLost(), 0u);
    }
}

// A time code cut at Connect, the bytes after the cut not yet enough to judge it when the
// OK comes: the stream ends inside it, and its first bytes go into the ring ahead of the
// bytes after the cut, as the writer left them. With `hold` (the ring's source still
// makes its clean start) the bytes wait for the first poll without it.
TEST(FinalReadCom, ACutCommandStillJudgedAtTheEndIsWrittenAsTheWriterLeftIt) {
    for (const bool hold : {false, true}) {
        SCOPED_TRACE(hold ? "held" : "written at once");
        serial_test::CComRig rig;
        ASSERT_NO_FATAL_FAILURE(rig.Start());
        ASSERT_NO_FATAL_FAILURE(
            rig.Arrive("words in step \xF9"
                       "0C"));
        ASSERT_NO_FATAL_FAILURE(rig.PollAll());
        ASSERT_EQ(rig.ring.GetUsedBytes(), 17);
        ASSERT_TRUE(DrainRing(rig.ring, 64) == 17);
        rig.com.DropPending();
        ASSERT_NO_FATAL_FAILURE(rig.Arrive("8"));
        rig.com.EndInput(&rig.ring, hold);
        (void)rig.EndLooks(hold);
        EXPECT_EQ(rig.ring.GetUsedBytes(), hold ? 0 : 4);
        if (hold) {
            EXPECT_EQ(rig.com.PendingBytes(), 4u);
            rig.com.PollComPort(&rig.ring);
        }
        std::string got(4, '\0');
        ASSERT_EQ(rig.ring.Read(4, got.data()), 4);
        EXPECT_EQ(got,
                  "\xF9"
                  "0C8");
    }
}

// The other side: the writer finishes the cut time code a moment after the OK, during the
// end's quiet looks. The looks take its last byte and the words behind it, and the ring gets
// the whole command, its first bytes ahead of the rest, then the words.
TEST(FinalReadCom, ACutCommandFinishedDuringTheLooksIsWrittenWhole) {
    serial_test::CComRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.Start());
    ASSERT_NO_FATAL_FAILURE(
        rig.Arrive("words in step \xF9"
                   "0C"));
    ASSERT_NO_FATAL_FAILURE(rig.PollAll());
    ASSERT_TRUE(DrainRing(rig.ring, 64) == 17);
    rig.com.DropPending();
    ASSERT_NO_FATAL_FAILURE(rig.Arrive("8"));
    rig.com.EndInput(&rig.ring);
    ASSERT_TRUE(rig.com.EndLooking());
    (void)rig.EndLooks(false, [&](int look) {
        if (look == 2) {
            ASSERT_NO_FATAL_FAILURE(rig.Arrive("A last words"));
        }
    });
    std::string got(16, '\0');
    ASSERT_EQ(rig.ring.Read(16, got.data()), 16);
    EXPECT_EQ(got,
              "\xF9"
              "0C8A last words");
    EXPECT_EQ(rig.ring.GetUsedBytes(), 0);
    EXPECT_FALSE(rig.com.EndGoing());
}

}  // namespace
