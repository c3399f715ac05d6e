// The messages of the cloud wire protocol: constants, the builders of every message the
// gateway sends, and the reader that splits unpacked server bytes into messages.
//
// Every message is a 6-byte header (magic 0xC3, type byte, u32 payload length L) and L
// payload bytes; numbers are little-endian and unaligned; texts are UTF-16LE without a
// terminator, preceded where the format says by a u16 length in bytes. Each builder
// appends one message to a TempBuffer that the caller cleared.
//
// Server messages come from the network: the reader checks every length against the
// bytes really there (64-bit arithmetic) and reports a malformed message instead of
// reading past it; the link then ends the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "VLLib/Source/Buffer32/TempBuffer.h"

class CRSyncSession;

namespace nimbrel::cloud {

inline constexpr uint8_t MSG_MAGIC = 0xC3;
inline constexpr uint32_t kHeaderSize = 6;

// The header of every message, its kHeaderSize bytes on the wire in this order: magic,
// type, payload length L (the bytes after the header). The reader does not check the magic.
struct SMessageHeader {
    uint8_t magic = MSG_MAGIC;
    uint8_t type = 0;
    uint32_t payloadLength = 0;
};

enum EMessageType : uint8_t {
    MSG_HELLO = 1,
    MSG_INFO_2 = 2,
    MSG_CHANGE = 5,
    MSG_DELTA = 6,
    MSG_KEEPALIVE = 7,
    MSG_CHECKSUMS = 16,
    MSG_DELTA_REPLY = 17,
    MSG_CERTIFICATE = 18,
    MSG_LOGIN = 19,
    MSG_INFO_21 = 21,
    MSG_FINAL = 25,
    MSG_INFO_26 = 26,
    MSG_STATUS = 32,
    MSG_INFO_33 = 33,
};

inline constexpr uint32_t HELLO_VERSION = 0x100;
inline constexpr uint16_t LOGIN_TAG = 0x4000;
inline constexpr uint32_t DELTA_MARKER = 0x80000001u;
inline constexpr uint32_t CHANGE_NUMBER_ONE = 0x80000001u;

inline constexpr uint8_t STATUS_BAD_CERTIFICATE = 1;
inline constexpr uint8_t STATUS_NO_ACTION = 6;
inline constexpr uint8_t STATUS_CLOSE = 7;
inline constexpr uint8_t STATUS_SESSION_IN_USE = 8;

inline constexpr char16_t kClientName[] = u"HALQ Serial";
inline constexpr char kBadCertificateText[] = "The client server certificate is not signed properly.";

// One credential of a login: type 1 is a password.
struct PassInfo {
    uint16_t type = 1;
    std::u16string text;
};

// Little-endian stores into a buffer.
void AppendU16(TempBuffer* out, uint16_t v);
void AppendU32(TempBuffer* out, uint32_t v);
// u16 length in bytes, then the text as UTF-16LE.
void AppendText(TempBuffer* out, std::u16string_view text);

void BuildHelloMessage(std::u16string_view clientName, std::u16string_view second, std::u16string_view sessionCode,
                       TempBuffer* out);
// guid: 36 ASCII characters (fewer are padded with zero bytes).
void BuildLoginMessage(TempBuffer* out, std::string_view guid, const std::vector<PassInfo>& credentials);
void BuildChangeMessage(uint32_t sequence, uint32_t changeNumber, uint32_t offset, uint32_t oldLength,
                        const uint8_t* bytes, uint32_t newLength, TempBuffer* out);
// Type 6 (MSG_DELTA) or 17 (MSG_DELTA_REPLY); appends nothing for any other type or when
// the session cannot encode (its signature is not complete). True when appended.
bool BuildDeltaMessage(CRSyncSession* session, uint32_t sequence, const uint8_t* snapshot, uint32_t length,
                       TempBuffer* out, uint8_t type, TempBuffer* scratch);
void BuildKeepAliveMessage(uint32_t sequence, bool crcFlag, uint32_t crc, TempBuffer* out);
void BuildFinalMessage(uint32_t sequence, uint32_t crc, TempBuffer* out);
void BuildStatusMessage(uint8_t code, const uint8_t* text, uint32_t length, TempBuffer* out);
// The certificate refusal: code 1 and the fixed text as UTF-16 (L = 107).
void BuildBadCertificateStatus(TempBuffer* out);

// A new version-4 GUID as 36 lower-case characters; empty when no random bytes came.
std::string NewGuidString();

// CRC of a snapshot as the wire carries it: the CRC-32 register started at 0xFFFFFFFF,
// not complemented (0xFFFFFFFF for an empty snapshot).
uint32_t SnapshotCrc(const uint8_t* data, size_t size);

// ---- reading server messages ----

enum class EReadResult {
    Ok,  // a whole, well-formed message
    Incomplete,  // fewer bytes than its header or payload
    Malformed,  // a field reaches beyond the payload
};

// One server message, its fields as the gateway reads them. Views point into the bytes
// given to ReadServerMessage and live as long as they do.
struct SServerMessage {
    uint8_t type = 0;
    uint32_t payloadLength = 0;
    const uint8_t* payload = nullptr;
    // MSG_CHECKSUMS: the signature; MSG_CERTIFICATE: the DER bytes; MSG_STATUS: the text.
    const uint8_t* data = nullptr;
    uint32_t dataLength = 0;
    uint8_t statusCode = 0;
};

// Reads the message at the start of bytes[0..size). *used gets its total length on Ok.
// Type 0 and types without a reader are Ok with only the header fields set.
EReadResult ReadServerMessage(const uint8_t* bytes, size_t size, SServerMessage* out, size_t* used);

}  // namespace nimbrel::cloud
