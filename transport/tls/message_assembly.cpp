// Handshake messages out of record plaintext, gathered across records when they must be
// (see message_assembly.h).
#include "transport/tls/message_assembly.h"

#include <cstring>

#include "transport/tls/tls_constants.h"

namespace {

uint32_t BodyLength(const uint8_t* header) {
    return (static_cast<uint32_t>(header[1]) << 16) | (static_cast<uint32_t>(header[2]) << 8) | header[3];
}

}  // namespace

void CTlsMessageAssembler::SetBuffer(uint8_t* buffer, uint32_t capacity) {
    m_buffer = buffer;
    m_capacity = buffer != nullptr ? capacity : 0;
}

void CTlsMessageAssembler::Forget() {
    m_buffer = nullptr;
    m_capacity = 0;
    m_filled = 0;
    m_delivered = 0;
}

uint32_t CTlsMessageAssembler::Limit() const {
    return m_capacity < kTlsMaxHandshakeMessage ? m_capacity : kTlsMaxHandshakeMessage;
}

void CTlsMessageAssembler::Release() {
    if (m_delivered == 0) return;
    explicit_bzero(m_buffer, m_delivered);
    m_delivered = 0;
    m_filled = 0;
}

CTlsMessageAssembler::EResult CTlsMessageAssembler::Next(const uint8_t* data, uint32_t length, uint32_t* offset,
                                                         const uint8_t** message, uint32_t* bodyLength) {
    Release();
    if (*offset >= length) return kNeedMore;
    const uint32_t remaining = length - *offset;
    const uint8_t* in = data + *offset;

    if (m_filled == 0) {
        // Nothing gathered: a message that lies wholly in this record is handed out in place.
        if (remaining >= kTlsHandshakeHeaderSize) {
            const uint32_t body = BodyLength(in);
            // Compared as 64-bit: 4 + a 24-bit length cannot overflow, but stay obvious.
            const uint64_t total = static_cast<uint64_t>(kTlsHandshakeHeaderSize) + body;
            if (total > kTlsMaxHandshakeMessage) return kTooLong;
            if (total <= remaining) {
                *message = in;
                *bodyLength = body;
                *offset += static_cast<uint32_t>(total);
                return kMessage;
            }
            if (total > Limit()) return kTooLong;
        } else if (remaining > Limit()) {
            return kTooLong;  // no buffer: not even a header can wait
        }
        memcpy(m_buffer, in, remaining);
        m_filled = remaining;
        *offset = length;
        return kNeedMore;
    }

    // A message is being gathered: first its header, then the rest of its body.
    uint32_t taken = 0;
    if (m_filled < kTlsHandshakeHeaderSize) {
        const uint32_t want = kTlsHandshakeHeaderSize - m_filled;
        taken = remaining < want ? remaining : want;
        memcpy(m_buffer + m_filled, in, taken);
        m_filled += taken;
        if (m_filled < kTlsHandshakeHeaderSize) {
            *offset = length;
            return kNeedMore;
        }
    }
    const uint32_t body = BodyLength(m_buffer);
    const uint32_t total = kTlsHandshakeHeaderSize + body;
    if (total > Limit()) return kTooLong;
    const uint32_t need = total - m_filled;
    const uint32_t available = remaining - taken;
    const uint32_t more = available < need ? available : need;
    memcpy(m_buffer + m_filled, in + taken, more);
    m_filled += more;
    *offset += taken + more;
    if (m_filled < total) return kNeedMore;
    *message = m_buffer;
    *bodyLength = body;
    m_delivered = total;
    return kMessage;
}
