// How the KR2 stream is cut into commands, in one place: the parser reads the stream by
// it, and the serial input uses it to know where a command began when the stream was cut
// at a Connect (a clean start drops everything before the cut, and the command the cut
// falls into must not have its remaining bytes read as text).
//
// A command is its code and a fixed number of parameter bytes; every other byte is a text
// byte, one item of its own (a run of text, or of backspaces, is many one-byte items). The
// parameter bytes of 0x0B, 0x0C, 0x0E and 0x0F may be any byte; those of a time code are
// hexadecimal characters.
//
// Framing a stream (CKR2Framer) reads it byte by byte as a writer wrote it: the command
// open at its end is known exactly when the framer has seen every byte from the stream's
// first. A framer that joins a stream somewhere in its middle (the virtual port, which may
// start while the CAT program is inside a command; the gateway's COM reader opening a line
// that is already talking) reads it from each of the first kKR2LongestCommand bytes it
// sees as a possible item boundary, since the first boundary lies among them; the readings
// fall into step as soon as they agree on a boundary, usually within a few dozen bytes, and
// then stay in step. Until every one of those starts was read and all readings agree
// (Certain()), the framer names no open command: a cut there is left as it falls, and the
// bytes after it are read as written, rather than made the end of a command that the bytes
// do not show.
//
// An abandoned time code. A byte that is no hexadecimal character where a time code's
// parameter should be shows that the writer gave the time code up: the byte begins an
// item of its own. The framer reads a stream so, and a cut time code is judged by the
// same rule when the bytes after the cut arrive (KR2JoinCut). The parser itself reads a
// time code in the middle of a stream by its length, as the stream's reader always has.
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

// The value of a hexadecimal character (a time code's parameter), -1 for any other byte.
constexpr int32_t KR2HexValue(uint8_t c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a stream and knows, at every byte, which command its end leaves open.
class CKR2Framer {
public:
    // `knownStart`: the first byte Take will see begins an item.
    explicit CKR2Framer(bool knownStart = false) noexcept { Restart(knownStart); }

    // Forgets the stream: what follows is a new one, whose start is known or not.
    void Restart(bool knownStart) noexcept;
    // Reads the next `n` bytes of the stream.
    void Take(const uint8_t* data, size_t n) noexcept;

    // The first bytes of the command the stream's end leaves open, copied to `lead` (room
    // for kKR2LongestCommand bytes); their number, 0 when the end lies between two items or
    // while the readings do not agree (Certain() false).
    uint32_t OpenCommand(uint8_t* lead) const noexcept;
    // The number of bytes OpenCommand gives.
    uint32_t OpenLength() const noexcept;
    // Whether the open command is known: always so from a known start; from an unknown one
    // once kKR2LongestCommand bytes were seen (every start read) and all readings agree.
    bool Certain() const noexcept;
    uint64_t Seen() const noexcept { return m_seen; }

private:
    // One reading: the command open (its code and the bytes of it seen; 0 at a boundary).
    struct SReading {
        uint8_t code;
        uint8_t open;
    };
    // A reading's state after one more byte.
    static void Step(SReading* r, uint8_t b) noexcept;
    // Adds a reading that starts at a boundary before the next byte.
    void AddStart() noexcept;
    // Joins readings that stand in the same state: they stay in step from here on.
    void Merge() noexcept;

    SReading m_readings[kKR2LongestCommand] = {};
    uint32_t m_count = 0;
    // The stream's last bytes, enough for the longest open command, oldest first.
    uint8_t m_last[kKR2LongestCommand] = {};
    uint32_t m_lastLength = 0;
    uint64_t m_seen = 0;
    bool m_knownStart = false;
};

// Where a stream cut right after `tail` stands.
struct SKR2Cut {
    // The last `open` bytes of the tail are the first bytes of a command the cut left
    // unfinished; 0 when the cut lies between two items.
    uint32_t open = 0;
    // Every reading of the tail agreed (0 in `open` otherwise).
    bool certain = true;
};

// Frames the cut after `tail`, the last `length` bytes of a stream before the cut, with a
// framer (see CKR2Framer): `fromStart` tells that the tail begins at an item boundary.
SKR2Cut KR2OpenCommand(const uint8_t* tail, size_t length, bool fromStart) noexcept;

// Whether the bytes written after a cut finish the command it left open.
enum class EKR2Join {
    kWaiting,  // more bytes after the cut must be seen first
    kContinued,  // they finish it: the command's first bytes go ahead of them
    kAbandoned,  // the writer gave it up: its first bytes are dropped, the new ones read as written
};

// Judges the cut that left `lead` (the first `leadLength` bytes of a command, shorter than
// it) open, from the first `afterLength` bytes written after it. A time code is abandoned
// when a byte that is no hexadecimal character stands where one of its parameters should
// be, and continued once all its parameters are there. The parameter bytes of 0x0B, 0x0C,
// 0x0E and 0x0F may be any byte, so no byte after the cut can tell that the writer gave
// such a command up; nor can the time between its first byte and the next, since a CAT
// program may pause anywhere and the port's reads may bunch or spread its bytes. Such a
// command is therefore always finished: a reading that knows beats one that guesses.
EKR2Join KR2JoinCut(const uint8_t* lead, uint32_t leadLength, const uint8_t* after, size_t afterLength) noexcept;
