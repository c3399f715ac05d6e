// Builders of the gateway's wire messages and the reader of the server's; see WireMessages.h.
#include "app/Cloud/WireMessages.h"

#include <cstdio>
#include <cstring>

#include "VLLib/Source/Crc32/Crc32.h"
#include "platform/random.h"
#include "transport/rsync/rsync_session.h"

namespace nimbrel::cloud {
namespace {

void AppendHeader(TempBuffer* out, const SMessageHeader& header) {
    // Header layout: magic byte, type byte, then the payload length as a little-endian u32, six
    // bytes in all.
    out->AppendByte(header.magic);
    out->AppendByte(header.type);
    AppendU32(out, header.payloadLength);
}

// Writes the header with a payload length filled in by FinishHeader.
int32_t BeginMessage(TempBuffer* out, uint8_t type) {
    // The offset returned is where this message's header starts in out, so a message can follow
    // bytes already there. FinishHeader needs it to find the length field.
    const int32_t at = out->GetLength();
    AppendHeader(out, SMessageHeader{MSG_MAGIC, type, 0});
    return at;
}

void FinishHeader(TempBuffer* out, int32_t at) {
    // The payload is everything appended since the header. A keep-alive is 6 + 4 + 1 + 4 = 15
    // bytes, so payload = 9, stored little-endian at at+2..at+5. Call this only after the last
    // append.
    const uint32_t payload = static_cast<uint32_t>(out->GetLength() - at) - kHeaderSize;
    uint8_t* p = out->GetData() + at + 2;
    p[0] = uint8_t(payload);
    p[1] = uint8_t(payload >> 8);
    p[2] = uint8_t(payload >> 16);
    p[3] = uint8_t(payload >> 24);
}

uint32_t LoadU32(const uint8_t* p) {
    // Byte-by-byte little-endian loads, so the source needs no alignment.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t LoadU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
// The header at the start of `bytes`, which hold at least kHeaderSize of them.
SMessageHeader LoadHeader(const uint8_t* bytes) {
    return SMessageHeader{bytes[0], bytes[1], LoadU32(bytes + 2)};
}

}  // namespace

void AppendU16(TempBuffer* out, uint16_t v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    out->Append(b, 2);
}

void AppendU32(TempBuffer* out, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    out->Append(b, 4);
}

void AppendText(TempBuffer* out, std::u16string_view text) {
    // The length is in bytes, two per UTF-16 unit: u"abc" gives 6.
    AppendU16(out, static_cast<uint16_t>(text.size() * 2));
    for (char16_t c : text) AppendU16(out, static_cast<uint16_t>(c));
}

void BuildHelloMessage(std::u16string_view clientName, std::u16string_view second, std::u16string_view sessionCode,
                       TempBuffer* out) {
    const int32_t at = BeginMessage(out, MSG_HELLO);
    // Payload order: version, u16 1, client name, second text, then the session code. An empty
    // code leaves that field out entirely rather than writing a zero-length text.
    AppendU32(out, HELLO_VERSION);
    AppendU16(out, 1);
    AppendText(out, clientName);
    AppendText(out, second);
    if (!sessionCode.empty()) AppendText(out, sessionCode);
    FinishHeader(out, at);
}

void BuildLoginMessage(TempBuffer* out, std::string_view guid, const std::vector<PassInfo>& credentials) {
    const int32_t at = BeginMessage(out, MSG_LOGIN);
    AppendU16(out, LOGIN_TAG);
    uint8_t field[36] = {};
    // The GUID field is always 36 bytes: a shorter string is zero-padded, a longer one cut to 36.
    std::memcpy(field, guid.data(), guid.size() < 36 ? guid.size() : 36);
    out->Append(field, 36);
    // A u16 credential count, then a type and a length-prefixed text for each credential.
    AppendU16(out, static_cast<uint16_t>(credentials.size()));
    for (const PassInfo& c : credentials) {
        AppendU16(out, c.type);
        AppendText(out, c.text);
    }
    FinishHeader(out, at);
}

void BuildChangeMessage(uint32_t sequence, uint32_t changeNumber, uint32_t offset, uint32_t oldLength,
                        const uint8_t* bytes, uint32_t newLength, TempBuffer* out) {
    const int32_t at = BeginMessage(out, MSG_CHANGE);
    AppendU32(out, sequence);
    AppendU32(out, changeNumber);
    AppendU32(out, offset);
    AppendU32(out, oldLength);
    AppendU32(out, newLength);
    // The payload is 20 bytes of numbers plus newLength bytes. With newLength 0 nothing is copied,
    // so bytes may be null.
    if (newLength > 0) out->Append(bytes, static_cast<int32_t>(newLength));
    FinishHeader(out, at);
}

bool BuildDeltaMessage(CRSyncSession* session, uint32_t sequence, const uint8_t* snapshot, uint32_t length,
                       TempBuffer* out, uint8_t type, TempBuffer* scratch) {
    if (type != MSG_DELTA && type != MSG_DELTA_REPLY) return false;
    // When snapshot is null, EncodeDelta still gets a valid pointer.
    static const uint8_t kNothing = 0;
    // The delta is encoded into scratch before any header goes out, so a failed encode leaves out
    // untouched.
    if (!session->EncodeDelta(snapshot != nullptr ? snapshot : &kNothing, length, scratch)) return false;
    const int32_t at = BeginMessage(out, type);
    AppendU32(out, sequence);
    AppendU32(out, DELTA_MARKER);
    // Payload: sequence, marker, delta length, then the delta bytes.
    AppendU32(out, static_cast<uint32_t>(scratch->GetLength()));
    out->Append(scratch->GetData(), scratch->GetLength());
    FinishHeader(out, at);
    return true;
}

void BuildKeepAliveMessage(uint32_t sequence, bool crcFlag, uint32_t crc, TempBuffer* out) {
    const int32_t at = BeginMessage(out, MSG_KEEPALIVE);
    AppendU32(out, sequence);
    // The flag byte and the CRC field are always written, the CRC as 0 when the flag is off, so
    // the payload is always 9 bytes.
    out->AppendByte(crcFlag ? 1 : 0);
    AppendU32(out, crcFlag ? crc : 0);
    FinishHeader(out, at);
}

void BuildFinalMessage(uint32_t sequence, uint32_t crc, TempBuffer* out) {
    const int32_t at = BeginMessage(out, MSG_FINAL);
    AppendU32(out, sequence);
    out->AppendByte(1);
    AppendU32(out, crc);
    FinishHeader(out, at);
}

void BuildStatusMessage(uint8_t code, const uint8_t* text, uint32_t length, TempBuffer* out) {
    const int32_t at = BeginMessage(out, MSG_STATUS);
    out->AppendByte(code);
    // The status text is raw bytes with no length prefix; its length follows from the header's
    // payload length minus the code byte.
    if (length > 0) out->Append(text, static_cast<int32_t>(length));
    FinishHeader(out, at);
}

void BuildBadCertificateStatus(TempBuffer* out) {
    // The text is ASCII, so its Windows-1252 bytes map one to one onto UTF-16 units.
    TempBuffer text;
    // Each ASCII byte becomes a two-byte UTF-16 unit: 53 characters give 106 bytes, plus the code
    // byte, so L = 107.
    for (const char* p = kBadCertificateText; *p != 0; ++p) AppendU16(&text, static_cast<uint8_t>(*p));
    BuildStatusMessage(STATUS_BAD_CERTIFICATE, text.GetData(), static_cast<uint32_t>(text.GetLength()), out);
}

std::string NewGuidString() {
    uint8_t b[16];
    if (!platform::RandomBytes(b, sizeof b)) return {};
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    // 36 characters plus the terminating NUL fill the 37 bytes exactly.
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return std::string(text, 36);
}

uint32_t SnapshotCrc(const uint8_t* data, size_t size) {
    // An empty snapshot skips Compute and gives the register's starting value.
    if (size == 0) return CCrc32::kInitial;
    return CCrc32::Compute(data, size);
}

EReadResult ReadServerMessage(const uint8_t* bytes, size_t size, SServerMessage* out, size_t* used) {
    *out = SServerMessage{};
    // On Incomplete, *used is not written and *out stays default, so the caller can wait for more
    // bytes.
    if (size < kHeaderSize) return EReadResult::Incomplete;
    const SMessageHeader header = LoadHeader(bytes);
    const uint64_t payload = header.payloadLength;
    // size is at least kHeaderSize here, so the subtraction cannot wrap. The 64-bit payload
    // compares safely.
    if (payload > size - kHeaderSize) return EReadResult::Incomplete;
    out->type = header.type;
    out->payloadLength = static_cast<uint32_t>(payload);
    out->payload = bytes + kHeaderSize;
    *used = kHeaderSize + static_cast<size_t>(payload);
    const uint8_t* p = out->payload;
    const uint64_t L = payload;
    // A field [offset, offset + n) must lie inside the payload.
    auto inside = [L](uint64_t offset, uint64_t n) { return offset <= L && n <= L - offset; };
    // A u16 byte length at lengthAt, then that many bytes. With lengthAt 40 and length 6 the
    // payload must hold 48 bytes, and *end becomes 48, where the next field starts.
    auto text16 = [&](uint64_t lengthAt, uint64_t* end) {
        if (!inside(lengthAt, 2)) return false;
        const uint64_t n = LoadU16(p + lengthAt);
        if (!inside(lengthAt + 2, n)) return false;
        *end = lengthAt + 2 + n;
        return true;
    };
    uint64_t end = 0;
    switch (out->type) {
        case MSG_INFO_2:
            // Two texts back to back from offset 40. They are only checked; nothing of them is
            // stored in out.
            if (!text16(40, &end) || !text16(end, &end)) return EReadResult::Malformed;
            break;
        case MSG_CHECKSUMS: {
            if (!inside(0, 8)) return EReadResult::Malformed;
            // The signature length is the u32 at offset 4, and the signature starts at 8.
            const uint64_t n = LoadU32(p + 4);
            if (!inside(8, n)) return EReadResult::Malformed;
            out->data = p + 8;
            out->dataLength = static_cast<uint32_t>(n);
            break;
        }
        case MSG_CERTIFICATE: {
            if (!inside(0, 44)) return EReadResult::Malformed;
            // The certificate length is the u32 at 40, and the bytes start at 44.
            const uint64_t n = LoadU32(p + 40);
            if (!inside(44, n)) return EReadResult::Malformed;
            out->data = p + 44;
            out->dataLength = static_cast<uint32_t>(n);
            break;
        }
        case MSG_INFO_21:
            if (!text16(0, &end)) return EReadResult::Malformed;
            break;
        case MSG_INFO_26:
            // A single text whose length field is at 41.
            if (!text16(41, &end)) return EReadResult::Malformed;
            break;
        case MSG_STATUS:
            // The code byte must be there. With L = 1 the text is empty and dataLength is 0.
            if (L < 1) return EReadResult::Malformed;
            out->statusCode = p[0];
            out->data = p + 1;
            out->dataLength = static_cast<uint32_t>(L - 1);
            break;
        case MSG_INFO_33:
            // The whole payload is passed on as data, unchecked.
            out->data = p;
            out->dataLength = static_cast<uint32_t>(L);
            break;
        default: break;
    }
    return EReadResult::Ok;
}

}  // namespace nimbrel::cloud
