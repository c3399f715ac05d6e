// The virtual port's drop requests and busy-word watch in one process, on a manual clock:
// the gateway's side is a CRingByteSource on the ring, a CAT program is this test writing
// into the port's terminal, and a writer of the ring is played by hand (it takes the busy
// word, copies, moves the write offset, releases; or dies holding it). Whatever is written
// after the request reaches the reader whole and in order, whatever came before is gone,
// and the busy word is freed only when it stays set while the write offset stands still.
// The port sleeps on its control object in a thread of its own (NIMBREL_THREADED).
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SerialTestSupport.h"
#include "app/Serial/RingByteSource.h"
#include "app/Serial/RingControl.h"
#include "app/Serial/VirtualSerialPort.h"
#include "platform/clock.h"

namespace {

namespace pf = nimbrel::platform;

// A virtual port on its own ring, the reader's view and control object beside it, and the
// manual clock installed for the port's busy-word watch.
class SPortOnRing {
public:
    SPortOnRing() { pf::SetClock(&clock); }
    ~SPortOnRing() {
        if (m_fd >= 0) ::close(m_fd);
        pf::SetClock(nullptr);
    }

    // Opens the ring (its busy word left set when `staleBusy`), starts the port on it and
    // opens its terminal as a CAT program does.
    void Start(bool staleBusy) {
        ASSERT_EQ(reader.Open(), 0);
        if (staleBusy) reader.Header()->writerBusy = 1;
        CVirtualSerialPort::SOptions options;
        options.folder = m_dir.path;
        options.ring = m_name.Settings();
        ASSERT_EQ(port.Start(options), 0) << port.Message();
        ASSERT_TRUE(port.AnswersDrops());
        ASSERT_EQ(control.Open(), 0);
        m_fd = ::open(port.TerminalPath().c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(m_fd, 0);
    }

    // Writes `bytes` into the terminal and pumps (the clock standing) until the port has
    // read them all; the terminal hands them over a moment after the write.
    void Feed(const std::string& bytes) {
        const int64_t deadline = serial_test::NowMs() + 5000;
        size_t done = 0;
        m_written += bytes.size();
        while (port.BytesReceived() < m_written && serial_test::NowMs() < deadline) {
            if (done < bytes.size()) {
                const ssize_t w = ::write(m_fd, bytes.data() + done, bytes.size() - done);
                if (w > 0) done += static_cast<size_t>(w);
            }
            bool held = false;
            ASSERT_EQ(port.Pump(&held), 0);
            if (port.BytesReceived() < m_written) serial_test::PauseMs(1);
        }
        ASSERT_EQ(port.BytesReceived(), m_written);
    }

    // One pump, `ms` later.
    void PumpAfter(uint32_t ms) {
        clock.Advance(ms);
        bool held = false;
        ASSERT_EQ(port.Pump(&held), 0);
    }

    // The gateway's source for a Connect: it raises a drop request.
    std::unique_ptr<CRingByteSource> Connect() {
        auto source = std::make_unique<CRingByteSource>(&reader, &control, &clock);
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

private:
    serial_test::UniqueRing m_name;
    serial_test::TempDir m_dir;

public:
    pf::ManualClock clock;
    CSerialRingBuffer reader{kRingMappingSize, m_name.Settings()};
    CRingControl control{m_name.Settings()};
    CVirtualSerialPort port;
    std::vector<std::string> notices;

private:
    int m_fd = -1;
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
