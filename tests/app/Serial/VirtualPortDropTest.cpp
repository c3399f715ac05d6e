// The virtual port's drop requests and busy-word watch in one process, on a manual clock:
// the gateway's side is a CRingByteSource on the ring, a CAT program is this test writing
// into the port's terminal, and a writer of the ring is played by hand (it takes the busy
// word, copies, moves the write offset, releases; or dies holding it). Whatever is written
// after the request reaches the reader whole and in order, whatever came before is gone,
// and the busy word is freed only when it stays set while the write offset stands still.
// The port sleeps on its control object in a thread of its own (NIMBREL_THREADED).
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SerialTestSupport.h"
#include "VirtualPortRig.h"
#include "app/Serial/RingByteSource.h"
#include "app/Serial/RingControl.h"
#include "app/Serial/VirtualSerialPort.h"
#include "platform/clock.h"
#include "platform/device_calls.h"

namespace {

namespace pf = nimbrel::platform;

// The port's clock, set by hand. The port reads it each time it finds the ring's busy word
// taken (its watch of that word), so a test can make something happen at exactly the Nth
// such look: the word's 200 ms running out, or a live writer ending its write.
class SLookClock : public pf::ManualClock {
public:
    uint32_t TickCount() override {
        if (m_action && ++m_looks == m_at) {
            const std::function<void()> action = std::move(m_action);
            m_action = nullptr;
            action();
        }
        return tick;
    }
    // Runs `action` at the `nth` look from now (1: the next one).
    void At(int nth, std::function<void()> action) {
        m_looks = 0;
        m_at = nth;
        m_action = std::move(action);
    }
    // Whether the action has yet to run.
    bool Pending() const { return static_cast<bool>(m_action); }

private:
    std::function<void()> m_action;
    int m_looks = 0;
    int m_at = 0;
};

// Something that happens during one read of a descriptor (the port's terminal), through
// the device-call table: as the read begins, or as it returns bytes.
struct SReadHook {
    int fd = -1;
    bool asTheReadBegins = true;
    std::function<void()> action;
};
SReadHook g_readHook;

ssize_t ReadWithHook(int fd, void* buf, size_t n) {
    const auto run = [] {
        const std::function<void()> action = std::move(g_readHook.action);
        g_readHook.action = nullptr;
        action();
    };
    const bool hooked = fd == g_readHook.fd && g_readHook.action;
    if (hooked && g_readHook.asTheReadBegins) run();
    const ssize_t r = pf::RealDeviceCalls().read(fd, buf, n);
    if (hooked && !g_readHook.asTheReadBegins && r > 0) run();
    return r;
}

// Installs the hooked read for its life.
class SReadHookInstalled {
public:
    explicit SReadHookInstalled(SReadHook hook) : m_table(pf::RealDeviceCalls()) {
        g_readHook = std::move(hook);
        m_table.read = ReadWithHook;
        pf::SetDeviceCalls(&m_table);
    }
    ~SReadHookInstalled() {
        pf::SetDeviceCalls(nullptr);
        g_readHook = SReadHook();
    }
    SReadHookInstalled(const SReadHookInstalled&) = delete;
    SReadHookInstalled& operator=(const SReadHookInstalled&) = delete;

private:
    pf::DeviceCalls m_table;
};

// A virtual port on its own ring, the reader's view and control object beside it, and the
// manual clock installed for the port's busy-word watch.
class SPortOnRing : public serial_test::PortOnRing {
public:
    SPortOnRing() { pf::SetClock(&clock); }
    ~SPortOnRing() { pf::SetClock(nullptr); }

    // Writes `bytes` into the terminal (without reading them); false when the terminal
    // would not take them all within 5 s.
    bool Write(const std::string& bytes) {
        const int64_t deadline = serial_test::NowMs() + 5000;
        m_written += bytes.size();
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t w = ::write(cat, bytes.data() + done, bytes.size() - done);
            if (w > 0) done += static_cast<size_t>(w);
            if (done < bytes.size()) {
                if (serial_test::NowMs() > deadline) return false;
                serial_test::PauseMs(1);
            }
        }
        return true;
    }

    // Writes `bytes` into the terminal and pumps (the clock standing) until the port has
    // read them all; the terminal hands them over a moment after the write.
    void Feed(const std::string& bytes) {
        const int64_t deadline = serial_test::NowMs() + 5000;
        size_t done = 0;
        m_written += bytes.size();
        while (port.BytesReceived() < m_written && serial_test::NowMs() < deadline) {
            if (done < bytes.size()) {
                const ssize_t w = ::write(cat, bytes.data() + done, bytes.size() - done);
                if (w > 0) done += static_cast<size_t>(w);
            }
            ASSERT_NO_FATAL_FAILURE(Pump());
            if (port.BytesReceived() < m_written) serial_test::PauseMs(1);
        }
        ASSERT_EQ(port.BytesReceived(), m_written);
    }

    // One pump. A pass that frees a stale busy word while an answer waits answers too,
    // before anything else can take the word and write.
    void Pump() {
        uint32_t request = 0;
        const bool answerWaits = control.TakeRequest(&request);
        const uint64_t freed = port.StaleBusyFreed();
        bool held = false;
        ASSERT_EQ(port.Pump(&held), 0);
        if (answerWaits && port.StaleBusyFreed() != freed) {
            EXPECT_FALSE(control.TakeRequest(&request)) << "the busy word was freed, and the answer left for later";
        }
    }

    // One pump, `ms` later.
    void PumpAfter(uint32_t ms) {
        clock.Advance(ms);
        ASSERT_NO_FATAL_FAILURE(Pump());
    }

    // The gateway's source for a Connect: it raises a drop request. Its clock is the port's
    // unless another is given.
    std::unique_ptr<CRingByteSource> Connect(pf::IClock* sourceClock = nullptr) {
        auto source = std::make_unique<CRingByteSource>(&reader, &control, sourceClock ? sourceClock : &clock);
        source->SetNoticeSink([this](const std::string& t) { notices.push_back(t); });
        return source;
    }

    // A writer of the ring, by hand.
    std::atomic_ref<int32_t> Busy() { return std::atomic_ref<int32_t>(reader.Header()->writerBusy); }
    bool TakeBusy() {
        int32_t expected = 0;
        return Busy().compare_exchange_strong(expected, 1);
    }
    // Releases the word the hand writer holds; false when it was not set any more (someone
    // freed it under the writer).
    bool ReleaseBusy() {
        int32_t expected = 1;
        return Busy().compare_exchange_strong(expected, 0);
    }
    // Copies `bytes` at the write offset without moving it (a writer inside its copy), and
    // the offset it would move to.
    int32_t CopyAtWriteOffset(const std::string& bytes) {
        const int32_t w = reader.Header()->writeOffset;
        EXPECT_LT(w + static_cast<int32_t>(bytes.size()), kRingMappingSize);
        std::memcpy(reinterpret_cast<uint8_t*>(reader.Header()) + w, bytes.data(), bytes.size());
        return w + static_cast<int32_t>(bytes.size());
    }
    void MoveWriteOffset(int32_t to) { std::atomic_ref<int32_t>(reader.Header()->writeOffset).store(to); }

    SLookClock clock;
    std::vector<std::string> notices;

private:
    uint64_t m_written = 0;
};

}  // namespace

// A ring whose busy word a killed writer left set, and a Connect at some moment of the
// port's watch of that word (as it starts, halfway, just before the word is freed, after
// it): every byte written after the Connect reaches the reader, in order, and nothing
// written before it does.
TEST(VirtualPortDrop, AStaleBusyWordAtConnectLosesNothingWrittenAfterIt) {
    for (const uint32_t connectAt : {0u, 100u, 190u, 250u}) {
        SPortOnRing s;
        ASSERT_NO_FATAL_FAILURE(s.Start(true));
        ASSERT_NO_FATAL_FAILURE(s.Feed("old words written before the gateway connects; "));
        for (uint32_t t = 0; t < connectAt; t += 10) ASSERT_NO_FATAL_FAILURE(s.PumpAfter(10));

        const std::unique_ptr<CRingByteSource> source = s.Connect();
        ASSERT_TRUE(source->Asking());
        // A stream from the moment of the Connect, one piece at every look for 400 ms.
        std::string fresh, got;
        for (int piece = 0; piece < 40; ++piece) {
            const std::string bytes = "[" + std::to_string(piece) + "]";
            fresh += bytes;
            ASSERT_NO_FATAL_FAILURE(s.Feed(bytes));
            ASSERT_NO_FATAL_FAILURE(s.PumpAfter(10));
            got += serial_test::TakeAll(*source);
        }
        ASSERT_NO_FATAL_FAILURE(s.PumpAfter(10));
        got += serial_test::TakeAll(*source);
        EXPECT_FALSE(source->Asking()) << connectAt;
        EXPECT_EQ(got, fresh) << "Connect " << connectAt << " ms into the watch";
        EXPECT_EQ(s.port.StaleBusyFreed(), 1u) << connectAt;
        EXPECT_TRUE(s.notices.empty()) << connectAt;
    }
}

// The port answers at the very moment the source's wait for its answer runs out (at the
// source's look at its clock that ends the wait), after the source's last look for the
// answer, and the bytes after it reach the ring at once; or another writer writes at that
// moment. Those bytes are new: the source's own emptying of the ring leaves them, and only
// what was written before goes.
TEST(VirtualPortDrop, BytesWrittenAsTheWaitForTheAnswerRunsOutAreKept) {
    struct SCase {
        const char* name;
        bool portAnswers;  // else another writer writes, the port stays silent
        const char* atTheLook;  // written at the look that ends the wait
        const char* after;  // written after it
    };
    const SCase cases[] = {
        {"answer_and_bytes_at_once", true, "new words ", "and more"},
        {"answer_then_bytes_later", true, "", "new words"},
        {"another_writer_at_once", false, "new words ", "and more"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        SPortOnRing s;
        ASSERT_NO_FATAL_FAILURE(s.Start(false));
        CSerialRingBuffer writer(kRingMappingSize, s.RingSettings());
        ASSERT_EQ(writer.Open(), 0);
        ASSERT_NO_FATAL_FAILURE(s.Feed("old words written before the Connect; "));
        const auto write = [&](const std::string& bytes) {
            if (c.portAnswers) {
                ASSERT_NO_FATAL_FAILURE(s.Pump());  // the answer, when it is due
                if (!bytes.empty()) {
                    ASSERT_NO_FATAL_FAILURE(s.Feed(bytes));
                }
                ASSERT_NO_FATAL_FAILURE(s.Pump());
            } else {
                ASSERT_EQ(writer.Write(static_cast<int32_t>(bytes.size()), bytes.data()),
                          static_cast<int32_t>(bytes.size()));
            }
        };

        SLookClock sourceClock;
        const std::unique_ptr<CRingByteSource> source = s.Connect(&sourceClock);
        ASSERT_TRUE(source->Asking());
        EXPECT_EQ(source->GetWaiting(), 0u);
        sourceClock.Advance(CRingByteSource::kAnswerTimeoutMs);
        sourceClock.At(1, [&] { write(c.atTheLook); });
        std::string got = serial_test::TakeAll(*source);
        EXPECT_FALSE(sourceClock.Pending());
        EXPECT_FALSE(source->Starting());
        EXPECT_EQ(s.port.DropsAnswered(), c.portAnswers ? 1u : 0u);
        ASSERT_NO_FATAL_FAILURE(write(c.after));
        got += serial_test::TakeAll(*source);
        EXPECT_EQ(got, std::string(c.atTheLook) + c.after);
    }
}

// A live writer inside its write when the request comes: it holds the busy word and has
// copied its bytes, but not yet moved the write offset. The port answers only once it can
// take the word itself, so those bytes (written before the request) lie before the
// answer's offset and are dropped; the word stays the writer's all the while.
TEST(VirtualPortDrop, TheAnswerWaitsForALiveWritersBytesInFlight) {
    SPortOnRing s;
    ASSERT_NO_FATAL_FAILURE(s.Start(false));
    ASSERT_NO_FATAL_FAILURE(s.Feed("before "));
    ASSERT_EQ(s.reader.GetUsedBytes(), 7);

    ASSERT_TRUE(s.TakeBusy());
    const int32_t moved = s.CopyAtWriteOffset("in flight ");
    const std::unique_ptr<CRingByteSource> source = s.Connect();
    for (int look = 0; look < 10; ++look) {
        ASSERT_NO_FATAL_FAILURE(s.PumpAfter(10));
        EXPECT_EQ(serial_test::TakeAll(*source), "");
        EXPECT_TRUE(source->Asking()) << "answered while a writer held the busy word";
    }
    // The writer ends its write: offset, then the word (which must still be its own).
    s.MoveWriteOffset(moved);
    EXPECT_TRUE(s.ReleaseBusy()) << "the busy word was freed under a live writer";
    ASSERT_NO_FATAL_FAILURE(s.PumpAfter(10));
    EXPECT_EQ(serial_test::TakeAll(*source), "");
    EXPECT_FALSE(source->Asking());
    ASSERT_NO_FATAL_FAILURE(s.Feed("after"));
    EXPECT_EQ(serial_test::TakeAll(*source), "after");
    EXPECT_EQ(s.port.StaleBusyFreed(), 0u);
    EXPECT_EQ(s.port.DropsAnswered(), 1u);
}

// The busy word is freed only when it stayed set for 200 ms while the write offset stood
// still: not while a writer holds it for less, not while the offset moves under it (a
// writer at work), and then promptly once it stands still.
TEST(VirtualPortDrop, ABusyWordIsFreedOnlyWhenItStaysSetWithTheOffsetStill) {
    SPortOnRing s;
    ASSERT_NO_FATAL_FAILURE(s.Start(false));
    std::string expected;

    // A writer holds the word for 190 ms: the port's bytes wait and the word stays its own.
    ASSERT_TRUE(s.TakeBusy());
    ASSERT_NO_FATAL_FAILURE(s.Feed("abc"));
    for (uint32_t t = 0; t < 190; t += 10) {
        ASSERT_NO_FATAL_FAILURE(s.PumpAfter(10));
        ASSERT_EQ(s.Busy().load(), 1) << "freed after " << t + 10 << " ms";
    }
    EXPECT_TRUE(s.ReleaseBusy());
    ASSERT_NO_FATAL_FAILURE(s.PumpAfter(10));
    expected += "abc";
    EXPECT_EQ(s.reader.GetUsedBytes(), 3);

    // A writer that keeps the word set and moves the offset every 150 ms for 1.5 s.
    ASSERT_TRUE(s.TakeBusy());
    ASSERT_NO_FATAL_FAILURE(s.Feed("def"));
    for (uint32_t t = 10; t <= 1500; t += 10) {
        if (t % 150 == 0) {
            s.MoveWriteOffset(s.CopyAtWriteOffset("w"));
            expected += "w";
        }
        ASSERT_NO_FATAL_FAILURE(s.PumpAfter(10));
        ASSERT_EQ(s.Busy().load(), 1) << "freed while the offset moved, at " << t << " ms";
    }
    // Then it dies holding the word: freed once the offset stood still for 200 ms.
    for (uint32_t t = 10; t < 200; t += 10) {
        ASSERT_NO_FATAL_FAILURE(s.PumpAfter(10));
        ASSERT_EQ(s.Busy().load(), 1) << "freed " << t << " ms after the offset stood still";
    }
    for (uint32_t t = 0; t < 30 && s.port.StaleBusyFreed() == 0; t += 10) ASSERT_NO_FATAL_FAILURE(s.PumpAfter(10));
    EXPECT_EQ(s.port.StaleBusyFreed(), 1u);
    expected += "def";
    std::string got(static_cast<size_t>(std::max(0, s.reader.GetUsedBytes())), '\0');
    ASSERT_EQ(s.reader.Read(static_cast<int32_t>(got.size()), got.data()), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(got, expected);
}

// Nothing enters the ring between a drop and its answer, whichever of the port's looks at
// the busy word finds it free: a stale word whose 200 ms run out, or a live writer that
// ends its write (with the offset moved past its bytes), at the 1st, 2nd, 3rd ... look after
// the Connect, inside a pass as well as between passes (the clock stands otherwise). What
// is written after the Connect waits in the spill meanwhile and reaches the reader whole and
// in order; what was written before, in the spill or in flight, is gone.
TEST(VirtualPortDrop, NothingEntersTheRingBetweenADropAndItsAnswerWhicheverLookFindsTheWordFree) {
    for (const bool staleWord : {true, false}) {
        const char* const name = staleWord ? "stale busy word" : "live writer";
        // Until two runs found the word still taken once the whole stream was read: a later
        // look falls on a pass of the same kind as one of those two.
        int runsPastTheStream = 0;
        for (int look = 1; runsPastTheStream < 2; ++look) {
            ASSERT_LT(look, 400) << name << ": the looks never went past the stream";
            SPortOnRing s;
            ASSERT_NO_FATAL_FAILURE(s.Start(staleWord));
            int32_t moved = 0;
            if (!staleWord) {
                ASSERT_NO_FATAL_FAILURE(s.Feed("in the ring before; "));
                ASSERT_TRUE(s.TakeBusy());
                moved = s.CopyAtWriteOffset("in flight before; ");
            }
            ASSERT_NO_FATAL_FAILURE(s.Feed("in the spill before; "));
            ASSERT_EQ(s.port.BytesSpilled(), 21u);
            s.clock.At(look, [&s, staleWord, moved] {
                if (staleWord) {
                    s.clock.Advance(CVirtualSerialPort::kStaleBusyMs);
                } else {
                    s.MoveWriteOffset(moved);
                    EXPECT_TRUE(s.ReleaseBusy()) << "the busy word was freed under a live writer";
                }
            });
            // The source's own clock stands: it waits for the answer as long as it takes.
            pf::ManualClock sourceClock;
            const std::unique_ptr<CRingByteSource> source = s.Connect(&sourceClock);
            std::string fresh, got;
            for (int piece = 0; piece < 4; ++piece) {
                const std::string bytes = "<" + std::to_string(piece) + ">";
                fresh += bytes;
                ASSERT_NO_FATAL_FAILURE(s.Feed(bytes));
                got += serial_test::TakeAll(*source);
            }
            runsPastTheStream += s.clock.Pending();
            // Every pass looks at the word at least once while the answer waits.
            for (int pass = 0; pass <= look && source->Asking(); ++pass) {
                ASSERT_NO_FATAL_FAILURE(s.Pump());
                got += serial_test::TakeAll(*source);
            }
            ASSERT_NO_FATAL_FAILURE(s.Pump());
            got += serial_test::TakeAll(*source);
            EXPECT_FALSE(source->Asking()) << name << ", look " << look;
            EXPECT_EQ(got, fresh) << name << ", free at look " << look;
            EXPECT_EQ(s.port.DropsAnswered(), 1u) << name << ", look " << look;
            EXPECT_EQ(s.port.StaleBusyFreed(), staleWord ? 1u : 0u) << name << ", look " << look;
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// A drop request raised while the port reads its terminal (the gateway's Connect comes
// during that read): the bytes of that read count as written after the Connect and reach
// the reader, as do all later ones; everything before, in the ring and in the spill, is
// gone. Raised as the read begins (the bytes already wait in the terminal) and as it
// returns them, before the port has taken them.
TEST(VirtualPortDrop, BytesReadWhileARequestIsRaisedCountAsNew) {
    struct Case {
        const char* name;
        bool asTheReadBegins;
        size_t before;  // bytes written before: the ring holds 65,535, the spill the rest
    };
    const Case cases[] = {
        {"as the read begins", true, 20},
        {"as the read returns", false, 20},
        {"as the read begins, older bytes in the spill", true, 70000},
        {"as the read returns, older bytes in the spill", false, 70000},
    };
    for (const Case& c : cases) {
        SPortOnRing s;
        ASSERT_NO_FATAL_FAILURE(s.Start(false));
        ASSERT_NO_FATAL_FAILURE(s.Feed(std::string(c.before, 'o')));
        ASSERT_EQ(s.port.BytesSpilled(), c.before - std::min<size_t>(c.before, 65535)) << c.name;
        const std::string fresh = "the first words after Connect";
        ASSERT_TRUE(s.Write(fresh)) << c.name;
        pollfd p{s.port.TerminalFd(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1) << c.name << ": the terminal never handed the bytes over";

        std::unique_ptr<CRingByteSource> source;
        {
            // The port reads what waits, and the Connect comes inside its first read.
            const SReadHookInstalled hook({s.port.TerminalFd(), c.asTheReadBegins, [&] { source = s.Connect(); }});
            ASSERT_NO_FATAL_FAILURE(s.Feed(""));
        }
        ASSERT_TRUE(source) << c.name << ": the port read nothing";
        std::string got;
        for (int pass = 0; pass < 4; ++pass) {
            ASSERT_NO_FATAL_FAILURE(s.Pump());
            got += serial_test::TakeAll(*source);
        }
        EXPECT_FALSE(source->Asking()) << c.name;
        EXPECT_EQ(got, fresh) << c.name;
        // Only the older bytes in the spill were dropped by the port (those in the ring were
        // skipped by the reader).
        EXPECT_EQ(s.port.BytesDiscarded(), c.before - std::min<size_t>(c.before, 65535)) << c.name;
    }
}

// A request wakes the sleeping port at once through its request watch, whether it sleeps
// with nothing to do (no timed look at all) or beside a spill that nobody reads (its looks
// spread out to its longest sleep). The longest sleep is ten minutes here, far beyond this
// test's wait, so a wake that does not come shows as no answer, never as a late one.
TEST(VirtualPortDrop, ARequestWakesTheSleepingPortAtOnce) {
    constexpr uint32_t kLongestSleepMs = 600000;
    constexpr int64_t kWaitMs = 20000;
    for (const bool spill : {false, true}) {
        SPortOnRing s;
        ASSERT_NO_FATAL_FAILURE(s.Start(false, kLongestSleepMs));
        ASSERT_GE(s.port.RequestFd(), 0);
        if (spill) {
            ASSERT_NO_FATAL_FAILURE(s.Feed(std::string(70000, 's')));
        }
        // Each pass that moves nothing doubles the next look, up to the longest sleep.
        const int sleep = spill ? static_cast<int>(kLongestSleepMs) : -1;
        for (int pass = 0; pass < 64 && s.port.NextLookMs() != sleep; ++pass) {
            ASSERT_NO_FATAL_FAILURE(s.Pump());
        }
        EXPECT_EQ(s.port.NextLookMs(), sleep) << (spill ? "spill" : "idle");

        const std::unique_ptr<CRingByteSource> source = s.Connect();
        // The port program's loop: it sleeps on its terminal and its request descriptor for
        // NextLookMs, then pumps.
        bool woken = false;
        const int64_t deadline = serial_test::NowMs() + kWaitMs;
        while (source->Asking() && serial_test::NowMs() < deadline) {
            pollfd p[2] = {{s.port.TerminalFd(), POLLIN, 0}, {s.port.RequestFd(), POLLIN, 0}};
            const int64_t left = std::max<int64_t>(0, deadline - serial_test::NowMs());
            const int look = s.port.NextLookMs();
            (void)::poll(p, 2, static_cast<int>(look < 0 ? left : std::min<int64_t>(look, left)));
            woken = woken || (p[1].revents & POLLIN) != 0;
            ASSERT_NO_FATAL_FAILURE(s.Pump());
            (void)source->GetWaiting();
        }
        EXPECT_TRUE(woken) << (spill ? "spill" : "idle") << ": the request reached the loop without its wake";
        EXPECT_FALSE(source->Asking()) << (spill ? "spill" : "idle") << ": no answer in " << kWaitMs << " ms";
    }
}
