// The run's watch on the virtual port's end, in one process with the feeder played by hand on
// a manual clock: while the CAT program writes and the gateway reads many times a second, a
// port that ends (in order, saying what it dropped, or killed, leaving what it last said it
// held) with bytes of the run lost is said in the log once, within the watch's second, and
// the final read counts those bytes; a port that ends with nothing lost, or lives, is never
// said.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "SerialTestSupport.h"
#include "app/Serial/RingByteSource.h"
#include "app/Serial/RingControl.h"

namespace {

using serial_test::TakeAll;

enum class EPortEnd {
    kLives,
    kSaysItsEnd,
    kKilled,
};

struct SPortEndCase {
    const char* name;
    EPortEnd end;
    uint64_t bytes;  // dropped at an end in order; held when killed
    const char* notice;  // the start of the one notice; "" for none
    bool exact;  // whether the final read's count is whole
};

TEST(PortEndWatch, APortGoneWithBytesLostIsSaidOnceWithinTheWatchAndCountedAtTheEnd) {
    const SPortEndCase cases[] = {
        {"lives", EPortEnd::kLives, 0, "", true},
        {"ends in order having dropped nothing", EPortEnd::kSaysItsEnd, 0, "", true},
        {"ends in order having dropped bytes", EPortEnd::kSaysItsEnd, 300,
         "the virtual port ended with 300 bytes written to it that it never handed over;", true},
        {"killed holding bytes", EPortEnd::kKilled, 500,
         "the virtual port ended with at least 500 bytes written to it that it never handed over (it was killed);",
         false},
    };
    // The gateway reads several times a tick, far more often than the watch looks.
    constexpr uint32_t kTickMs = 125;
    constexpr int kReadsPerTick = 4;
    // The port ends at each point of two of the watch's seconds.
    for (const SPortEndCase& c : cases) {
        for (uint32_t phase = 0; phase < 2 * CRingByteSource::kPortWatchMs; phase += kTickMs) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(phase) + " ms later");
            serial_test::SRingSides ring;
            ASSERT_NO_FATAL_FAILURE(ring.Open(true));
            ASSERT_EQ(ring.feederControl.AnnounceFinalReads(), 0);
            const std::unique_ptr<CRingByteSource> source = ring.Source(&ring.readerControl);
            uint32_t run = 0;
            ASSERT_TRUE(ring.feederControl.TakeRequest(&run));
            ring.feederControl.JoinEndCount(run);
            ring.feederControl.Answer(run, ring.feeder.WritePoint());
            std::string written, got;
            // Ticks of the run: the port writes a piece and says what it holds; the gateway reads.
            const auto tick = [&](bool portWrites) {
                if (portWrites) {
                    const std::string piece = " w" + std::to_string(written.size());
                    ASSERT_EQ(ring.feeder.Write(static_cast<int32_t>(piece.size()), piece.data()),
                              static_cast<int32_t>(piece.size()));
                    written += piece;
                    ring.feederControl.SetEndHeld(c.end == EPortEnd::kKilled ? c.bytes : 0, false);
                }
                for (int i = 0; i < kReadsPerTick; ++i) got += TakeAll(*source);
                ring.clock.Advance(kTickMs);
            };
            for (uint32_t ms = 0; ms < 3 * CRingByteSource::kPortWatchMs + phase; ms += kTickMs)
                ASSERT_NO_FATAL_FAILURE(tick(true));
            EXPECT_TRUE(ring.notices.empty()) << ring.notices.front();
            // The end: a port ended in order says its count; a killed one leaves what it last
            // said it held. Either way its locks go with it.
            if (c.end == EPortEnd::kSaysItsEnd) ring.feederControl.SayEnd(c.bytes);
            if (c.end != EPortEnd::kLives) ring.feederControl.Close();
            const uint32_t endedAt = ring.clock.TickCount();
            // Said within the watch's second of the end, as the reads go on.
            while (ring.notices.empty() && ring.clock.TickCount() - endedAt <= CRingByteSource::kPortWatchMs)
                ASSERT_NO_FATAL_FAILURE(tick(c.end == EPortEnd::kLives));
            if (*c.notice != '\0') {
                ASSERT_EQ(ring.notices.size(), 1u);
                EXPECT_EQ(ring.notices[0].rfind(c.notice, 0), 0u) << ring.notices[0];
            }
            // And never again, however long the run goes on.
            for (uint32_t ms = 0; ms < 5 * CRingByteSource::kPortWatchMs; ms += kTickMs)
                ASSERT_NO_FATAL_FAILURE(tick(c.end == EPortEnd::kLives));
            EXPECT_EQ(ring.notices.size(), *c.notice != '\0' ? 1u : 0u)
                << (ring.notices.empty() ? "" : ring.notices.back());
            EXPECT_EQ(got, written);
            // The final read counts what the port's end lost.
            source->BeginFinalRead();
            if (c.end == EPortEnd::kLives) {
                uint32_t finalRequest = 0;
                ASSERT_TRUE(ring.feederControl.TakeFinalRequest(&finalRequest));
                // Settled: it holds nothing, and nothing that counts waits in its terminal.
                ring.feederControl.SetEndHeld(0, true);
                ring.feederControl.AnswerFinal(finalRequest, ring.feeder.WritePoint());
            }
            got += TakeAll(*source);
            EXPECT_TRUE(source->FinalReadDone());
            EXPECT_EQ(got, written);
            EXPECT_EQ(source->FinalBytesLeft(), c.bytes);
            EXPECT_EQ(source->FinalBytesExact(), c.exact);
            EXPECT_EQ(source->FinalReadShortfall().empty(), c.bytes == 0 && c.exact) << source->FinalReadShortfall();
        }
    }
}

}  // namespace
