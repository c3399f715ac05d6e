// The framing rule shared by the signature and delta streams.
#include <gtest/gtest.h>

#include "delta_test_support.h"
#include "transport/rsync/rsync_session.h"

using namespace rsync_test;

namespace {

// Checks CRSyncSession::GetCommandLength, which reports how many bytes the command at the start of
// a buffer occupies, or 0 when the buffer does not yet hold all of it. Each FrameCase pairs a
// buffer built by Cmd with the length expected for it. The table covers fixed-size commands,
// commands with a 32-bit count, buffers cut one byte short, counts large enough to overflow 32-bit
// sums, and bytes that count as a single byte.
struct FrameCase {
    const char* name;
    Bytes bytes;
    uint32_t expected;
};

// The buffer is zero-filled except for the command byte and, when countAt is set and there is
// room, a little-endian 32-bit count at that offset.
Bytes Cmd(uint8_t command, size_t total, uint32_t countAt = 0, uint32_t count = 0) {
    Bytes b(total, 0);
    if (total > 0) b[0] = command;
    if (countAt != 0 && total >= countAt + 4)
        for (int i = 0; i < 4; ++i) b[countAt + i] = uint8_t(count >> (8 * i));
    return b;
}

TEST(CommandFraming, LengthOfEveryCommandByte) {
    // Worked cases: F9 with count 16 at offset 1 needs 1 + 4 + 16 = 21 bytes, and 40 bytes still
    // frame only 21; FC with count 3 at offset 5 needs 5 + 4 + 3 = 12. In the 4 GiB cases the sums
    // wrap in 32 bits, 5 + 0xFFFFFFFF to 4 and 9 + 0xFFFFFFF7 to 0, so a wrapped sum would wrongly
    // fit in the 9 bytes present.
    const FrameCase cases[] = {
        {"empty", {}, 0},
        {"F2 whole", Cmd(0xF2, 30), 30},
        {"F2 cut", Cmd(0xF2, 29), 0},
        {"F3 trailer", Cmd(0xF3, 5), 5},
        {"F3 cut", Cmd(0xF3, 4), 0},
        {"F4", Cmd(0xF4, 13), 13},
        {"F7 header", Cmd(0xF7, 5), 5},
        {"F8", Cmd(0xF8, 5), 5},
        {"F9 list of 2 pairs", Cmd(0xF9, 21, 1, 16), 21},
        {"F9 with more after it", Cmd(0xF9, 40, 1, 16), 21},
        {"F9 list cut", Cmd(0xF9, 20, 1, 16), 0},
        {"F9 count cut", Cmd(0xF9, 4), 0},
        {"F9 count near 4 GiB", Cmd(0xF9, 9, 1, 0xFFFFFFFF), 0},
        {"FA", Cmd(0xFA, 9), 9},
        {"FC literal of 3", Cmd(0xFC, 12, 5, 3), 12},
        {"FC count cut", Cmd(0xFC, 8), 0},
        {"FC count near 4 GiB", Cmd(0xFC, 9, 5, 0xFFFFFFF7), 0},
        {"FD", Cmd(0xFD, 5), 5},
        {"FE", Cmd(0xFE, 9), 9},
        {"FE cut", Cmd(0xFE, 8), 0},
        {"FF error with its text", Cmd(0xFF, 35), 35},
        {"FF text cut", Cmd(0xFF, 34), 0},
        {"F5", Cmd(0xF5, 1), 1},
        {"F6", Cmd(0xF6, 3), 1},
        {"FB", Cmd(0xFB, 1), 1},
        {"F0", Cmd(0xF0, 1), 1},
        {"plain byte", Cmd('P', 2), 1},
    };
    for (const FrameCase& c : cases) {
        // An exact-size copy, so that a read past the end shows under ASan.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.bytes.size() + (c.bytes.empty() ? 1 : 0)]);
        // The empty case allocates one byte but copies none, so the function is still called with
        // size 0.
        std::copy(c.bytes.begin(), c.bytes.end(), exact.get());
        EXPECT_EQ(CRSyncSession::GetCommandLength(exact.get(), c.bytes.size()), c.expected) << c.name;
    }
}

}  // namespace
