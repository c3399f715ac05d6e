// Command bytes and framing of the delta engine's two streams.
//
// The server's signature stream (block checksums of the copy it holds) and our delta
// stream (how to rebuild the new image from that copy) are both sequences of commands.
// A command is one command byte, then fields whose size the byte determines. Every integer
// field is a little-endian u32. This header names the command bytes and holds the one
// framing rule both streams are read by.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nimbrel::rsync {

// Command bytes.
enum EDeltaCommand : uint8_t {
    kCmdTrailer = 0xF3,  // F3, u32 image CRC register: closes a delta stream
    kCmdSigHeader = 0xF7,  // F7, u32 (value unused): optional first command of a signature
    kCmdChecksums = 0xF9,  // F9, u32 n, n bytes of (u32 weak, u32 strong) pairs
    kCmdLiteral = 0xFC,  // FC, u32 offset in the new image, u32 n, n bytes
    kCmdCopyBlock = 0xFD,  // FD, u32 block number
    kCmdCopyRange = 0xFE,  // FE, u32 first block, u32 last block (inclusive)
    kCmdError = 0xFF,  // FF, then the 34 bytes of kDeltaErrorText
};

// The text that follows an FF command, without length or terminator.
inline constexpr char kDeltaErrorText[] = "Plain Text File Offset Out Of Sync";
inline constexpr uint32_t kDeltaErrorTextLength = sizeof(kDeltaErrorText) - 1;  // 34

// Header sizes of the commands the encoder writes.
inline constexpr uint32_t kLiteralHeaderSize = 9;
inline constexpr uint32_t kCopyBlockSize = 5;
inline constexpr uint32_t kCopyRangeSize = 9;
inline constexpr uint32_t kTrailerSize = 5;
inline constexpr uint32_t kErrorCommandSize = 1 + kDeltaErrorTextLength;  // 35

// Length of the command at `data`, its command byte included, when the `available` bytes
// hold all of it; 0 when they do not (the stream ends inside the command, or is empty).
// Bytes that are not commands of either stream frame as 1 byte. Never reads beyond
// `available`.
[[nodiscard]] uint32_t DeltaCommandLength(const uint8_t* data, size_t available) noexcept;

// Little-endian u32 access for command fields.
[[nodiscard]] inline uint32_t LoadU32(const uint8_t* p) noexcept {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void StoreU32(uint8_t* p, uint32_t v) noexcept {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

}  // namespace nimbrel::rsync
