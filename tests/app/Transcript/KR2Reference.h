// The KR2 stream's command table and a time code's characters, written out here from the
// stream's description rather than taken from app/Transcript/KR2Framing.h, so that the
// tests of the framing and of the cut at Connect judge the code against a table of their
// own: a fault in the code's table then shows instead of moving the expectation with it.
#pragma once

#include <cstdint>
#include <string_view>

namespace kr2_reference {

// Bytes of the command that `b` begins, its code included; 0 for a text byte.
constexpr uint32_t CommandLength(uint8_t b) {
    switch (b) {
        case 0x08: return 1;  // backspace
        case 0x0B: return 5;
        case 0x0C: return 5;  // new page
        case 0x0E: return 14;
        case 0x0F: return 9;
        case 0x1A: return 1;  // end of the stream
        case 0xF9: return 5;  // time code: four characters
        case 0xFA: return 1;  // line
        case 0xFB: return 1;  // line
        case 0xFC: return 1;
        default: return 0;
    }
}

// The longest command: 0x0E and its thirteen parameter bytes.
inline constexpr uint32_t kLongestCommand = 14;

// Whether `b` may stand among a time code's characters.
constexpr bool IsTimeCodeCharacter(uint8_t b) {
    for (const char c : std::string_view("0123456789abcdefABCDEF")) {
        if (static_cast<uint8_t>(c) == b) return true;
    }
    return false;
}

}  // namespace kr2_reference
