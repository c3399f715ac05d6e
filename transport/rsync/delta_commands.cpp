// The framing rule of the delta engine's command streams, as one table.
//
// Each command byte from F0 to FF has a row: a fixed length, or a header length plus a
// u32 count read at a given offset. Bytes below F0 are not commands and frame as 1 byte,
// so a reader steps over them one at a time.
//
// A stream that ends before the count of an F9 or FC command is incomplete (0), like one
// that ends inside the counted bytes.
//
// FF is the encoder's error command: the byte and the 34 bytes of its text, 35 in all.
// The table gives it that length so that a reader steps over the text as part of the
// command, exactly as the encoder wrote it.
#include "transport/rsync/delta_commands.h"

#include <array>

namespace nimbrel::rsync {
namespace {

struct SFrameRule {
    uint8_t length;  // fixed length, or the header length when countOffset != 0
    uint8_t countOffset;  // offset of a u32 byte count that follows the header; 0: none
};

// Rows for the command bytes F0..FF.
constexpr std::array<SFrameRule, 16> kFrameRules = {{
    {1, 0},  // F0: not a command
    {1, 0},  // F1: not a command
    {30, 0},  // F2
    {5, 0},  // F3 trailer
    {13, 0},  // F4
    {1, 0},  // F5: not a command
    {1, 0},  // F6: not a command
    {5, 0},  // F7 signature header
    {5, 0},  // F8
    {5, 1},  // F9 checksum list: 5 + u32 at offset 1
    {9, 0},  // FA
    {1, 0},  // FB: not a command
    {9, 5},  // FC literal run: 9 + u32 at offset 5
    {5, 0},  // FD copy one block
    {9, 0},  // FE copy a run of blocks
    {kErrorCommandSize, 0},  // FF error: the byte and its 34-byte text
}};

}  // namespace

uint32_t DeltaCommandLength(const uint8_t* data, size_t available) noexcept {
    if (available == 0) return 0;
    const uint8_t command = data[0];
    if (command < 0xF0) return 1;
    const SFrameRule rule = kFrameRules[command - 0xF0];
    uint64_t length = rule.length;
    if (rule.countOffset != 0) {
        // A command whose count is not all there yet is incomplete like any other.
        if (available < rule.length) return 0;
        length += LoadU32(data + rule.countOffset);
    }
    return length <= available ? uint32_t(length) : 0;
}

}  // namespace nimbrel::rsync
