// CTlsRecordLayer: the TLS 1.0 record layer (RFC 2246 section 6) under the client
// handshake: framing, sealing and opening records, sequence numbers, the three
// security-parameter records and the alert protocol.
//
// It computes only: bytes arrive through ProcessRecords and leave through the output
// buffer of the attached STlsBuffers; no socket is known here. The handshake above it
// (CTlsEngine) writes its messages into the payload area between OpenRecord and
// SealRecord, fills the pending security parameters, and hears of received handshake
// records, ChangeCipherSpecs and the question whether application data may flow through
// three virtual hooks. It never sees a cipher: CTlsCipherState objects run MAC and
// encryption, and a ChangeCipherSpec swaps the pending object of its direction in.
//
// Failure is sticky: the first error is kept (GetError), a fatal alert goes into the
// output buffer, the closed flag is set and no further input is processed until Reset.
// The caller must still send the output that holds the alert. Lack of room (output too
// full to seal, received buffer too full to decrypt into) is not a failure: it is
// reported by false or by the bytes consumed, and nothing has changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "transport/tls/record_cipher.h"
#include "transport/tls/security_parameters.h"
#include "transport/tls/tls_buffers.h"
#include "transport/tls/tls_constants.h"
#include "transport/tls/tls_error.h"

class CTlsRecordLayer {
public:
    CTlsRecordLayer();
    virtual ~CTlsRecordLayer();
    CTlsRecordLayer(const CTlsRecordLayer&) = delete;
    CTlsRecordLayer& operator=(const CTlsRecordLayer&) = delete;

    // State word 0, not closed, no error; the three security-parameter records fresh and
    // both cipher states back to the null suite (all secrets wiped); sequence numbers 0;
    // no record open. The attached buffers' contents are wiped, then the buffers are
    // detached.
    virtual void Reset();

    // Reset, then works in these buffers (lengths set to 0) in the client role.
    void AttachBuffers(STlsBuffers* buffers);

    // ---- writing records ----
    // Opens a record of the given type: writes its 5-byte header (length 0 for now) into
    // the output buffer and empties the payload area (the work buffer). For a
    // ChangeCipherSpec the payload byte 1 is put in at once. Returns the header, or null
    // without buffers, with a record already open, with 4 or fewer free output bytes, or
    // (fatal insufficient_security) for application data while no cipher is in force.
    [[nodiscard]] uint8_t* OpenRecord(uint8_t type);
    // The payload area of the open record.
    [[nodiscard]] uint8_t* PayloadData() const;
    [[nodiscard]] uint16_t PayloadLength() const { return m_payloadLength; }
    [[nodiscard]] uint16_t PayloadCapacity() const;
    // Appends to the payload; false (nothing appended) when no record is open or the bytes
    // do not fit.
    [[nodiscard]] bool AppendPayload(const void* data, size_t length);
    // Seals the open record under the write state: MAC, padding, encryption, length in the
    // header; write sequence number + 1. A sealed ChangeCipherSpec puts the pending write
    // state in force (state word |= 0x10, write sequence number 0). False, the record left
    // open for the caller to discard, without room in the output buffer.
    [[nodiscard]] bool SealRecord(uint8_t* header);
    // Undoes the open record: the output length goes back to its header.
    void DiscardRecord(uint8_t* header);
    // Seals length bytes (at most 2^14) of application data straight from data as one
    // record. False, nothing changed, when closed, when a record is open or when the
    // output buffer has no room; fatal insufficient_security when the handshake has not
    // ended.
    [[nodiscard]] bool SealApplicationData(const uint8_t* data, size_t length);

    // ---- reading records ----
    // Processes the whole records at data and returns the number of bytes they took.
    // A partial record at the end waits for more input (not counted). Application data
    // is appended to the received buffer; when a record's body does not fit the received
    // buffer's free room, processing stops there and the bytes consumed so far are
    // reported. After a failure the engine is closed and the count no longer matters.
    [[nodiscard]] uint32_t ProcessRecords(const uint8_t* data, uint32_t length);

    // ---- alerts ----
    // Writes one alert record (level 2 when fatal, else 1). A fatal alert closes the
    // engine; a close_notify clears the handshake bits of the state word and sets 0x4000, after
    // which nothing more is written and the server's records are still read (its close_notify,
    // or the end of the transport, then ends the session cleanly; any other alert is a
    // failure); when the server's close_notify came first it makes the word 0 and closes the
    // engine. False when no record can be written.
    bool SendAlert(bool fatal, uint8_t description);

    // ---- end of the transport ----
    // No more input will come. Unless the engine is already closed (cleanly or by an
    // earlier failure), has no buffers or sent its close_notify (a clean end), it fails
    // without writing an alert:
    // kTlsErrTruncatedStream while application data is allowed (the session was
    // established and the server never said close_notify), else
    // kTlsErrClosedInHandshake.
    void OnTransportClosed();

    // ---- state ----
    [[nodiscard]] uint32_t GetState() const { return m_state; }
    [[nodiscard]] bool IsClosed() const { return m_closed; }
    [[nodiscard]] bool HasBuffers() const { return m_buffers != nullptr; }
    [[nodiscard]] ETlsError GetError() const { return m_error; }
    // The fatal alert this side sent, or -1.
    [[nodiscard]] int GetSentAlert() const { return m_sentAlert; }
    // The alert received from the peer (level and description), or -1.
    [[nodiscard]] int GetReceivedAlertLevel() const { return m_receivedAlertLevel; }
    [[nodiscard]] int GetReceivedAlert() const { return m_receivedAlert; }
    [[nodiscard]] uint16_t GetWriteSuite() const { return m_write->Suite(); }
    [[nodiscard]] uint16_t GetReadSuite() const { return m_read->Suite(); }
    [[nodiscard]] uint64_t GetWriteSequence() const { return m_write->SequenceNumber(); }
    [[nodiscard]] uint64_t GetReadSequence() const { return m_read->SequenceNumber(); }
    [[nodiscard]] STlsBuffers* Buffers() const { return m_buffers; }

protected:
    // A received handshake record's plaintext (at least one byte), to be handled whole.
    virtual void OnHandshakeRecord(const uint8_t* data, uint32_t length) = 0;
    // A well-formed ChangeCipherSpec arrived. True lets the pending read state take
    // over; false means the hook refused it (and has failed the engine).
    [[nodiscard]] virtual bool OnChangeCipherSpec() = 0;
    // Whether application data may be sent and received now.
    [[nodiscard]] virtual bool ApplicationDataAllowed() const = 0;

    // Keeps the first error, sends the fatal alert (discarding any open record first) and
    // closes the engine. Does nothing once closed.
    void Fail(ETlsError error, uint8_t alert);

    // Keys the pending cipher states of both directions from the pending record (whose
    // suite, lengths and key block are filled). False when the suite cannot be run.
    [[nodiscard]] bool KeyPendingStates();
    // Puts the pending read state in force (the pending write state is put in force by
    // sealing a ChangeCipherSpec).
    void ActivateReadState();
    void ActivateWriteState();
    // The client (true, the default) writes with the client's keys and reads with the
    // server's; a test's server-side peer swaps them.
    void SetRole(bool client) { m_clientRole = client; }

    // The security-parameter records: pending (filled by the handshake), and those in
    // force for writing and for reading.
    STlsSecurityParameters& Pending() { return m_pending; }
    [[nodiscard]] const STlsSecurityParameters& WriteParams() const { return m_write->Params(); }
    [[nodiscard]] const STlsSecurityParameters& ReadParams() const { return m_read->Params(); }
    // Once the handshake has completed: wipes the pending record whole, and the
    // pre-master and master secrets and the key-block copies from the records of both
    // states in force (their cipher objects keep the keys they run on).
    void WipeSessionSecrets();

    // Debug builds: asserts what holds in every state of the record layer.
    void CheckRecordInvariants() const;

    uint32_t m_state = kTlsStateIdle;

private:
    friend class CTlsConnectionProbe;  // tests only: the security-parameter records

    void OnAlertRecord(const uint8_t* data, uint32_t length);
    void OnAlert(uint8_t level, uint8_t description);
    void FailSilently(ETlsError error);

    STlsBuffers* m_buffers = nullptr;
    bool m_closed = false;
    bool m_clientRole = true;
    ETlsError m_error = kTlsOk;
    int m_sentAlert = -1;
    int m_receivedAlertLevel = -1;
    int m_receivedAlert = -1;

    STlsSecurityParameters m_pending;
    std::unique_ptr<CTlsCipherState> m_write;
    std::unique_ptr<CTlsCipherState> m_read;
    std::unique_ptr<CTlsCipherState> m_pendingWrite;
    std::unique_ptr<CTlsCipherState> m_pendingRead;

    // The record being built: its type (0 when none) and where its header sits in the
    // output buffer.
    uint8_t m_openType = 0;
    uint32_t m_openOffset = 0;
    uint16_t m_payloadLength = 0;
};
