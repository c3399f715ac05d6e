// CTlsConnection: the TLS 1.0 client as a byte pipe that knows nothing of sockets. The
// caller feeds it the bytes that arrived from the server and sends whatever it leaves in
// its output buffer. One object serves one TCP connection.
//
// Calling order:
//   1. Connected: construct, StartHandshake, send GetOutputData/GetOutputLength,
//      ClearOutput.
//   2. Bytes arrived: append them to a receive queue; offset = 0; while ReceiveData
//      (queue, length, &offset) returns true, take the plaintext (GetReceivedData,
//      GetReceivedLength) and ClearReceived; take it once more after the loop; drop the
//      first offset bytes of the queue (the rest is a partial record); then send the
//      output (handshake messages and alerts the input caused) and ClearOutput.
//   3. Sending (once IsEstablished): offset = 0; while SendData (data, size, &offset)
//      returns true, send the output and ClearOutput; then send the output once more.
//      SendData returning false with offset < size means the data was not sealed: the
//      output buffer had no room (send it and call again) or the engine is closed
//      (IsClosed, GetError).
//   4. The transport reported end of stream (recv returned 0) or broke: call
//      TransportClosed. Before the handshake ended this fails the engine with
//      kTlsErrClosedInHandshake; once established, unless the server's close_notify
//      came first, with kTlsErrTruncatedStream (the data received may be cut off).
//   5. Closed: destroy the object. IsClosed with GetError() == kTlsOk is a clean end
//      (the server's close_notify, or the transport's end after ours); any other code is a
//      failure.
// After any protocol error the engine is closed with a fatal alert in the output, which
// the caller must still send; every later call does nothing.
//
// The connection is the only face of the client: the engine and the record layer under
// it are private, so no caller can seal or open records by hand or skip a step of the
// handshake. Tests inspect the internals through the test-only friend
// CTlsConnectionProbe.
//
// Memory: one block allocated by the constructor holds the four buffers; nothing is
// allocated per record. Records are decrypted straight into the received buffer and
// sealed straight from the caller's data into the output buffer. The block is wiped on
// Reset (every StartHandshake) and on destruction.
#pragma once

#include <cstdint>
#include <memory>

#include "transport/tls/tls_buffers.h"
#include "transport/tls/tls_constants.h"
#include "transport/tls/tls_engine.h"
#include "transport/tls/tls_error.h"

class CTlsConnection {
public:
    // The received buffer holds one record body of the largest size the protocol allows
    // (2^14 + 2048), so that every record the server may send can be taken.
    static constexpr uint16_t kReceivedCapacity = kTlsMaxRecordBody;
    static constexpr uint16_t kOutputCapacity = 0x4000;
    static constexpr uint16_t kWorkCapacity = 0x4000;
    // A handshake message that runs over several records is gathered here: its size
    // bounds the largest message (a certificate chain) the client takes.
    static constexpr uint32_t kHandshakeCapacity = kTlsMaxHandshakeMessage;
    // Plaintext bytes sealed per SendData call (one record).
    static constexpr uint32_t kSendChunk = 0x3000;
    // Bytes handed to the record layer per ReceiveData call: one largest record whole.
    static constexpr uint32_t kReceiveChunk = kTlsMaxRecordWire;

    // usePinnedKey: the configured pinned server key is trusted when the server's
    // Certificate arrives; without it every certificate is refused. random supplies the
    // client random, the pre-master secret and the RSA padding (not owned; null: the
    // kernel's). Raises the memory exception when the buffers cannot be allocated.
    explicit CTlsConnection(bool usePinnedKey, CRandomSource* random = nullptr);
    ~CTlsConnection();
    CTlsConnection(const CTlsConnection&) = delete;
    CTlsConnection& operator=(const CTlsConnection&) = delete;

    // Resets the engine (wiping everything), attaches the buffers and writes the
    // ClientHello into the output. False when it cannot be written (then closed when no
    // random bytes could be drawn).
    [[nodiscard]] bool StartHandshake();

    // Seals the next min(size - *offset, kSendChunk) bytes at data + *offset as one
    // application-data record into the output and advances *offset by that count.
    // Returns true while *offset < size afterwards. Returns false, *offset unchanged,
    // when the record was not sealed: no room in the output buffer (take the output and
    // call again), engine closed, or the handshake not ended (that is a fatal
    // insufficient_security). With *offset == size an empty record is sealed and the
    // result is false.
    [[nodiscard]] bool SendData(const uint8_t* data, uint32_t size, uint32_t* offset);

    // Hands min(size - *offset, kReceiveChunk) bytes at data + *offset to the record
    // layer and adds the bytes of the whole records it took to *offset. True when it
    // took some, *offset < size and the engine is not closed (call again after emptying
    // the received buffer). False at once when closed or *offset >= size.
    [[nodiscard]] bool ReceiveData(const uint8_t* data, uint32_t size, uint32_t* offset);

    [[nodiscard]] uint16_t GetOutputLength() const { return m_buffers.outputLength; }
    [[nodiscard]] const uint8_t* GetOutputData() const { return m_buffers.output; }
    void ClearOutput() { m_buffers.outputLength = 0; }

    [[nodiscard]] uint16_t GetReceivedLength() const { return m_buffers.receivedLength; }
    [[nodiscard]] const uint8_t* GetReceivedData() const { return m_buffers.received; }
    // Empties the received buffer (its plaintext is wiped).
    void ClearReceived();

    // The driver's word that the transport has closed: no more bytes will come (call it
    // after handing every byte received to ReceiveData, and sending the output). A
    // connection that had not ended cleanly fails, no alert written (nobody is left to
    // read it), with kTlsErrClosedInHandshake before the server's Finished verified
    // and kTlsErrTruncatedStream after it; a partial record still waiting in the
    // caller's queue changes nothing. After a clean end (close_notify either way) or an
    // earlier failure it changes nothing; the first error is kept.
    void TransportClosed() { m_engine.OnTransportClosed(); }

    // Ends the session from this side: writes a close_notify alert into the output (the
    // caller sends it); nothing more is sealed. The server's records are still read: its
    // close_notify, or the transport's end, closes the engine cleanly; any other alert closes
    // it with kTlsErrPeerAlert (the server says it failed). False when no record could be
    // written (not started, already closed or ended, or no room in the output).
    bool Close() { return !m_engine.IsClosed() && m_engine.SendAlert(false, kTlsAlertCloseNotify); }

    // True when the buffers are attached, the state word is non-zero and none of its
    // handshake-step bits is set: established (kTlsStateEstablished), or established and
    // then close_notify sent (kTlsStateCloseSent).
    [[nodiscard]] bool IsEstablished() const;

    // ---- state, for the driver's decisions and reports ----
    // Closed for good: after a clean end (the server's close_notify, or the transport's end
    // after ours) or a failure.
    [[nodiscard]] bool IsClosed() const { return m_engine.IsClosed(); }
    // The first error (kTlsOk while none, and after a clean end).
    [[nodiscard]] ETlsError GetError() const { return m_engine.GetError(); }
    // The fatal alert this side sent, or -1.
    [[nodiscard]] int GetSentAlert() const { return m_engine.GetSentAlert(); }
    // The alert received from the server (level and description), or -1.
    [[nodiscard]] int GetReceivedAlertLevel() const { return m_engine.GetReceivedAlertLevel(); }
    [[nodiscard]] int GetReceivedAlert() const { return m_engine.GetReceivedAlert(); }
    // The certificate check's code for the server's certificate (kCertOk when none was
    // judged).
    [[nodiscard]] int GetCertificateError() const { return m_engine.GetCertificateError(); }
    // The suite the server chose (0 before its ServerHello).
    [[nodiscard]] uint16_t GetNegotiatedSuite() const { return m_engine.GetNegotiatedSuite(); }
    // The handshake's phase and its state word (ETlsStateFlags).
    [[nodiscard]] ETlsHandshakePhase GetPhase() const { return m_engine.GetPhase(); }
    [[nodiscard]] uint32_t GetState() const { return m_engine.GetState(); }

private:
    friend class CTlsConnectionProbe;  // tests only: the engine and its records

    // Declared before the engine, so that the engine (whose destructor wipes the attached
    // buffers) goes first.
    std::unique_ptr<uint8_t[]> m_block;
    STlsBuffers m_buffers;
    CTlsEngine m_engine;
};
