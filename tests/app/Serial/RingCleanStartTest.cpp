// The ring's clean start and its recovery from what dead programs leave, in one process:
// a reader's drop request and the feeder's answer (bytes before the answer are gone, bytes
// after it arrive whole and in order), the fall-backs when no feeder answers, the one-time
// word about a busy flag that nobody holds, and leftover objects of another size.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SerialTestSupport.h"
#include "app/Serial/RingByteSource.h"
#include "app/Serial/RingControl.h"
#include "app/Serial/SerialRingBuffer.h"
#include "platform/clock.h"

using serial_test::SRingSides;
using serial_test::UniqueRing;

namespace {

std::string Text(size_t n, char first) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + i % 23);
    return s;
}

void Put(CSerialRingBuffer& ring, const std::string& bytes) {
    ASSERT_EQ(ring.Write(static_cast<int32_t>(bytes.size()), bytes.data()), static_cast<int32_t>(bytes.size()));
}

// A wrong-size object of the ring's name, as an earlier program left it; `inUse` keeps it
// open with the users lock, as a live program holds it.
class WrongSizeObject {
public:
    WrongSizeObject(const std::string& ringName, bool inUse) {
        const std::string object = CSerialRingBuffer::ObjectName(ringName);
        m_fd = ::shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (m_fd < 0 || ::ftruncate(m_fd, 4096) != 0) return;
        if (inUse) {
            struct flock l {};
            l.l_type = F_RDLCK;
            l.l_whence = SEEK_SET;
            l.l_start = 0;
            l.l_len = 1;
            if (::fcntl(m_fd, F_OFD_SETLK, &l) != 0) return;
        } else {
            ::close(m_fd);
            m_fd = -1;
        }
        ok = true;
    }
    ~WrongSizeObject() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool ok = false;

private:
    int m_fd = -1;
};

}  // namespace

// The reader asks, the feeder answers at its write point: what was written before is gone
// (also what the feeder moved in after the request but before its answer), and what comes
// after, also across the ring's edge, arrives whole and in order.
TEST(RingCleanStart, BytesBeforeTheAnswerAreDroppedAndAfterItKeptInOrder) {
    for (const size_t before : {size_t{0}, size_t{10}, size_t{65535}}) {
        SRingSides ring;
        ASSERT_NO_FATAL_FAILURE(ring.Open(true));
        auto& [name, reader, feeder, readerControl, feederControl, clock, notices] = ring;
        // Put the offsets near the edge, so that the new bytes wrap.
        reader.Header()->readOffset = reader.Header()->writeOffset = kRingMappingSize - 7;
        if (before > 0) Put(feeder, Text(before, 'a'));

        const std::unique_ptr<CRingByteSource> asking = ring.Source(&readerControl);
        CRingByteSource& source = *asking;
        EXPECT_TRUE(source.Asking());
        EXPECT_EQ(source.GetWaiting(), 0u) << before;

        // The feeder takes the request, moves in more old bytes (what its spill held), and
        // answers at its write point.
        uint32_t request = 0;
        ASSERT_TRUE(feederControl.TakeRequest(&request));
        if (before < 65535) Put(feeder, Text(std::min<size_t>(65535 - before, 100), 'A'));
        const int32_t point = feeder.WritePoint();
        ASSERT_GE(point, kRingHeaderSize);
        feederControl.Answer(request, point);
        EXPECT_FALSE(feederControl.TakeRequest(&request));

        // The ring is full when `before` filled it: the new bytes come once the reader skipped.
        const std::string fresh = Text(300, '0');
        EXPECT_EQ(serial_test::TakeAll(source), "") << before;
        EXPECT_FALSE(source.Asking());
        Put(feeder, fresh.substr(0, 150));
        EXPECT_EQ(serial_test::TakeAll(source), fresh.substr(0, 150)) << before;
        Put(feeder, fresh.substr(150));
        EXPECT_EQ(serial_test::TakeAll(source), fresh.substr(150)) << before;
        EXPECT_TRUE(notices.empty());
    }
}

// Without a feeder that answers the reader does not ask (the parser's drain empties the ring
// as it always did); a feeder that announced itself but never answers costs the time-out,
// after which the ring is emptied and input flows.
TEST(RingCleanStart, WithoutAnAnswerTheRingIsEmptiedAsBefore) {
    SRingSides ring;
    ASSERT_NO_FATAL_FAILURE(ring.Open(false));
    auto& [name, reader, feeder, readerControl, silent, clock, notices] = ring;
    EXPECT_FALSE(ring.Source(&readerControl)->Asking());

    // A feeder that announces itself and never answers.
    ASSERT_EQ(silent.Open(), 0);
    ASSERT_EQ(silent.AnnounceFeeder(), 0);
    Put(feeder, Text(5000, 'a'));
    const std::unique_ptr<CRingByteSource> asking = ring.Source(&readerControl);
    CRingByteSource& source = *asking;
    ASSERT_TRUE(source.Asking());
    clock.tick += CRingByteSource::kAnswerTimeoutMs - 1;
    EXPECT_EQ(source.GetWaiting(), 0u);
    clock.tick += 1;
    EXPECT_EQ(source.GetWaiting(), 0u);
    EXPECT_FALSE(source.Asking());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("did not answer"), std::string::npos) << notices[0];
    Put(feeder, "new");
    EXPECT_EQ(serial_test::TakeAll(source), "new");
}

// An answer whose offset lies outside the waiting bytes (another program's memory is not
// trusted) moves nothing there: the ring is emptied instead and the reader says so.
TEST(RingCleanStart, AnAnswerOutsideTheWaitingBytesIsRefused) {
    for (const int32_t bad : {int32_t{0}, int32_t{23}, kRingMappingSize, int32_t{-5}, int32_t{5000}}) {
        SRingSides ring;
        ASSERT_NO_FATAL_FAILURE(ring.Open(true));
        auto& [name, reader, feeder, readerControl, feederControl, clock, notices] = ring;
        Put(feeder, Text(1000, 'a'));
        EXPECT_EQ(reader.SkipTo(bad), kRingOutOfRange) << bad;
        EXPECT_EQ(reader.GetUsedBytes(), 1000) << bad;

        const std::unique_ptr<CRingByteSource> asking = ring.Source(&readerControl);
        CRingByteSource& source = *asking;
        uint32_t request = 0;
        ASSERT_TRUE(feederControl.TakeRequest(&request));
        feederControl.Answer(request, bad);
        EXPECT_EQ(serial_test::TakeAll(source), "") << bad;
        EXPECT_EQ(notices.size(), 1u) << bad;
        Put(feeder, "after");
        EXPECT_EQ(serial_test::TakeAll(source), "after") << bad;
    }
}

// A busy word left set by a writer that ended inside its write, at a ring no virtual port
// feeds: the reader says so once, not at every tick, and once input flowed again a new
// stall is said again.
TEST(RingCleanStart, AReaderSaysOnceThatAStaleBusyFlagStopsTheInput) {
    SRingSides ring;
    ASSERT_NO_FATAL_FAILURE(ring.Open(false));
    auto& [name, reader, writer, readerControl, feederControl, clock, notices] = ring;
    const std::unique_ptr<CRingByteSource> watching = ring.Source(nullptr);
    CRingByteSource& source = *watching;

    reader.Header()->writerBusy = 1;
    EXPECT_EQ(writer.Write(3, "abc"), kRingBusy);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(source.GetWaiting(), 0u);
        clock.tick += 100;
    }
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("no virtual port is running"), std::string::npos) << notices[0];

    // Freed (as a virtual port taking the ring over does); input flows, then stalls again.
    EXPECT_TRUE(writer.ClearStaleBusy());
    EXPECT_FALSE(writer.ClearStaleBusy());
    EXPECT_EQ(writer.Write(3, "abc"), 3);
    EXPECT_EQ(serial_test::TakeAll(source), "abc");
    reader.Header()->writerBusy = 1;
    for (int i = 0; i < 30; ++i) {
        (void)source.GetWaiting();
        clock.tick += 100;
    }
    EXPECT_EQ(notices.size(), 2u);
    // A busy word that is held only for a moment (a live writer) says nothing.
    reader.Header()->writerBusy = 0;
    const size_t said = notices.size();
    for (int i = 0; i < 30; ++i) {
        reader.Header()->writerBusy = i % 2;
        if (i % 2 == 0) {
            EXPECT_EQ(writer.Write(1, "x"), 1);
        }
        (void)serial_test::TakeAll(source);
        clock.tick += 100;
    }
    EXPECT_EQ(notices.size(), said);
}

// An object of the ring's name but another size: a leftover that nobody has open is
// replaced by a new ring; one that a live program has open is refused, and the message
// says why.
TEST(RingCleanStart, AWrongSizeObjectIsReplacedWhenUnusedAndRefusedWhenInUse) {
    for (const bool inUse : {false, true}) {
        UniqueRing name;
        WrongSizeObject left(name.name, inUse);
        ASSERT_TRUE(left.ok);
        CSerialRingBuffer ring(kRingMappingSize, name.Settings());
        if (!inUse) {
            EXPECT_EQ(ring.Open(), 0);
            EXPECT_TRUE(ring.Created());
            EXPECT_EQ(ring.GetFreeSpace(), 65535);
            EXPECT_EQ(ring.Write(2, "ok"), 2);
            continue;
        }
        EXPECT_EQ(ring.Open(), kRingCannotMap);
        EXPECT_EQ(ring.SystemError(), EMSGSIZE);
        EXPECT_EQ(ring.ExistingSize(), 4096u);
        const std::u16string text = RingFailureText(ring);
        EXPECT_NE(text.find(u"has 4096 bytes, not 65560, and another program has it open"), std::u16string::npos);
        EXPECT_TRUE(name.Exists());
    }
}

// Several processes that find the same leftover at once: one removes it, and all of them
// end up on the one new ring (none calls the leftover "in use" because another opener held
// it for a moment).
TEST(RingCleanStart, OpenersRacingOverALeftoverShareOneNewRing) {
    constexpr int kOpeners = 6;
    for (int round = 0; round < 10; ++round) {
        UniqueRing name;
        {
            WrongSizeObject left(name.name, false);
            ASSERT_TRUE(left.ok);
        }
        int start[2], ready[2], go[2];
        ASSERT_EQ(::pipe(start), 0);
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(go), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < kOpeners; ++i) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(start[1]);
                ::close(ready[0]);
                ::close(go[1]);
                char c;
                (void)!::read(start[0], &c, 1);  // all begin when the parent closes it
                CSerialRingBuffer ring(kRingMappingSize, name.Settings());
                const int32_t r = ring.Open();
                const char result = r == 0 ? 'y' : 'n';
                (void)!::write(ready[1], &result, 1);
                (void)!::read(go[0], &c, 1);
                // Another child may hold the busy word, and a loaded machine may stop it there
                // for a while: try again for up to 10 s.
                int32_t w = kRingBusy;
                const int64_t deadline = serial_test::NowMs() + 10000;
                while (r == 0 && (w = ring.Write(1, "x")) == kRingBusy && serial_test::NowMs() < deadline) {
                    serial_test::PauseMs(1);
                }
                ::_exit(r == 0 && w == 1 ? 0 : 1);
            }
            children.push_back(child);
        }
        ::close(start[0]);
        ::close(ready[1]);
        ::close(go[0]);
        ::close(start[1]);
        std::string results;
        char c;
        while (results.size() < kOpeners && ::read(ready[0], &c, 1) == 1) results += c;
        // Every child holds its view now: this one joins the same ring, then lets them write.
        CSerialRingBuffer ring(kRingMappingSize, name.Settings());
        const int32_t opened = ring.Open();
        ::close(go[1]);
        int failed = 0;
        for (pid_t child : children) {
            int status = 0;
            ::waitpid(child, &status, 0);
            failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        ::close(ready[0]);
        ASSERT_EQ(results, std::string(kOpeners, 'y')) << "round " << round;
        ASSERT_EQ(opened, 0);
        EXPECT_FALSE(ring.Created());
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(ring.GetUsedBytes(), kOpeners) << "round " << round;
    }
}
