// CTlsMessageAssembler: cuts the plaintext of received handshake records into whole
// handshake messages (RFC 2246 sections 6.2.1 and 7.4).
//
// A record may carry several messages, and one message may run over many records: a
// server with a small maximum fragment cuts even its ServerHello, and a certificate chain
// above 2^14 bytes cannot fit one record at all. A message that lies wholly inside the
// record is handed out where it lies; the pieces of one that does not are gathered in a
// buffer the driver owns (STlsBuffers::handshake), sized once, until the message is whole.
//
// The bound: a message whose header announces more than the buffer holds (at most
// kTlsMaxHandshakeMessage bytes, header included) is refused as soon as its 4-byte header
// is known, so no bytes are waited for or kept for a message that can never be taken.
//
// Secrets: the gathered bytes are handshake messages (the server's Finished among them);
// they are wiped as soon as the message has been handled, and on Forget.
#pragma once

#include <cstdint>

class CTlsMessageAssembler {
public:
    enum EResult : uint8_t {
        kMessage,  // a whole message is ready
        kNeedMore,  // the record is used up; a message waits for its next piece
        kTooLong,  // a message announces more bytes than the bound
    };

    // Works in [buffer, buffer + capacity) from now on (null and 0: only messages that lie
    // inside one record can be taken). Changes nothing that was gathered, so the driver
    // must pass the same buffer for one connection.
    void SetBuffer(uint8_t* buffer, uint32_t capacity);

    // Drops the buffer and everything gathered (the caller wipes the buffer itself).
    void Forget();

    // Takes the next message from a record's plaintext data[*offset, length).
    //   kMessage: *message points at the message, 4-byte header first, and *bodyLength
    //             is its body's length; *offset has moved behind the bytes taken. The
    //             message stays valid until the next call to Next or Release (it lies in
    //             data or in the buffer).
    //   kNeedMore: every byte from *offset on was gathered (*offset == length).
    //   kTooLong: the announced length is above the bound; nothing more is taken.
    [[nodiscard]] EResult Next(const uint8_t* data, uint32_t length, uint32_t* offset, const uint8_t** message,
                               uint32_t* bodyLength);

    // Wipes a message that Next handed out from the buffer (Next does it on its next call).
    void Release();

    // True while part of a message is gathered: a ChangeCipherSpec now would cut it.
    [[nodiscard]] bool HasPartial() const { return m_filled != 0 && m_delivered == 0; }

    // The largest message, header included, that can be taken.
    [[nodiscard]] uint32_t Limit() const;

private:
    uint8_t* m_buffer = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_filled = 0;  // bytes gathered in the buffer
    uint32_t m_delivered = 0;  // length of a gathered message handed out, to be wiped
};
