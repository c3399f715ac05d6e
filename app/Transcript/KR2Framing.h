// How the KR2 stream is cut into commands, in one place: the parser reads the stream by
// it, and the serial input uses it to find where a command began when the stream was cut
// at a Connect (a clean start drops everything before the cut, and the command the cut
// falls into must not have its remaining bytes read as text).
//
// A command is its code and a fixed number of parameter bytes; every other byte is a text
// byte, one item of its own (a run of text, or of backspaces, is many one-byte items). The
// parameter bytes of 0x0B, 0x0C, 0x0E and 0x0F may be any byte, those of a time code are
// meant to be hexadecimal characters but are not checked.
#pragma once

#include <cstddef>
#include <cstdint>

// The command bytes of the stream.
enum EProtKR2_Flags : uint8_t {
    KR2_BACKSPACE = 0x08,
    KR2_CMD_0B = 0x0B,
    KR2_NEW_PAGE = 0x0C,
    KR2_CMD_0E = 0x0E,
    KR2_CMD_0F = 0x0F,
    KR2_END = 0x1A,
    KR2_TIME = 0xF9,
    KR2_LINE_FA = 0xFA,
    KR2_LINE_FB = 0xFB,
    KR2_CMD_FC = 0xFC,
};

// Bytes of the command that `b` begins, its code included; 0 for a text byte.
constexpr uint32_t KR2CommandLength(uint8_t b) noexcept {
    switch (b) {
        case KR2_BACKSPACE: return 1;
        case KR2_CMD_0B: return 5;
        case KR2_NEW_PAGE: return 5;
        case KR2_CMD_0E: return 14;
        case KR2_CMD_0F: return 9;
        case KR2_END: return 1;
        case KR2_TIME: return 5;
        case KR2_LINE_FA:
        case KR2_LINE_FB:
        case KR2_CMD_FC: return 1;
        default: return 0;
    }
}

// The longest command, code and parameters.
inline constexpr uint32_t kKR2LongestCommand = 14;

// Where a stream cut right after `tail` stands (see KR2OpenCommand).
struct SKR2Cut {
    // The last `open` bytes of the tail are the first bytes of a command the cut left
    // unfinished; 0 when the cut lies between two items.
    uint32_t open = 0;
    // Every reading of the tail that could be the stream's agreed on `open`.
    bool certain = true;
};

// Frames the cut after `tail`, the last `length` bytes of a stream before the cut.
// `fromStart`: the tail begins at the stream's very first byte, a known item boundary, and
// is read from there alone. Otherwise the tail may begin inside a command that began
// before it, so its first boundary is any of its first kKR2LongestCommand bytes; the tail
// is read from each of them (a tail shorter than that is taken to hold a boundary). Readings from different starts fall into step at the first
// boundary they share (a text byte that neither jumps over), and usually all agree by the
// end of a tail of a few dozen bytes: the cut is then framed for certain. When they do
// not (parameter bytes that look like command codes, end to end), the answer is the one
// most starting points lead to, the earliest start deciding a tie: with nothing known
// before the tail, each start is as likely as the next, so that answer is the likeliest.
SKR2Cut KR2OpenCommand(const uint8_t* tail, size_t length, bool fromStart) noexcept;
