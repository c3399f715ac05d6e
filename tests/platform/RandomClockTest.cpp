// Random bytes and the clock in force.
#include <gtest/gtest.h>

#include <array>

#include "platform/clock.h"
#include "platform/random.h"

using namespace nimbrel::platform;

namespace {

TEST(Random, FillsAndDiffers) {
    std::array<uint8_t, 64> a{}, b{};
    ASSERT_TRUE(RandomBytes(a.data(), a.size()));
    ASSERT_TRUE(RandomBytes(b.data(), b.size()));
    EXPECT_NE(a, b);
    EXPECT_TRUE(RandomBytes(nullptr, 0));
}

TEST(Clock, ManualClockInstalls) {
    ManualClock manual;
    manual.tick = 0xFFFFFFF0u;
    SetClock(&manual);
    const uint32_t start = Clock().TickCount();
    manual.Advance(0x20);
    // Wrapping ticks compare by subtraction.
    EXPECT_EQ(Clock().TickCount() - start, 0x20u);
    SetClock(nullptr);
    EXPECT_EQ(&Clock(), &SystemClock());
    const LocalDateTime now = Clock().LocalTime();
    EXPECT_GE(now.year, 2024);
    EXPECT_GT(Clock().UnixTime(), 1700000000);
}

}  // namespace
