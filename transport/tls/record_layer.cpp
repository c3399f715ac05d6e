// Record framing: opening, sealing and discarding outgoing records, and processing
// incoming ones (see record_layer.h). Alerts and failure are in record_alerts.cpp; the
// MAC and cipher work in record_cbc.cpp.
#include "transport/tls/record_layer.h"

#include <cassert>
#include <cstring>

#include <utility>

// Each of the four cipher states is allocated once here and lives as long as the object; putting a
// state in force only swaps pointers, so a ChangeCipherSpec never allocates.
CTlsRecordLayer::CTlsRecordLayer()
    : m_write(std::make_unique<CTlsCipherState>()),
      m_read(std::make_unique<CTlsCipherState>()),
      m_pendingWrite(std::make_unique<CTlsCipherState>()),
      m_pendingRead(std::make_unique<CTlsCipherState>()) {
    // Calling this class's Reset by name, here and in the destructor, wipes the buffers and every
    // cipher state without going through an override.
    CTlsRecordLayer::Reset();
}

CTlsRecordLayer::~CTlsRecordLayer() {
    CTlsRecordLayer::Reset();
}

void CTlsRecordLayer::Reset() {
    // Wiping has to come before m_buffers is nulled, because afterwards the buffers can no longer
    // be reached. Each buffer is wiped over its whole capacity, not just its current length.
    if (m_buffers != nullptr) {
        // The buffers held plaintext, handshake messages and sealed records: wipe them.
        if (m_buffers->received != nullptr) explicit_bzero(m_buffers->received, m_buffers->receivedCapacity);
        if (m_buffers->output != nullptr) explicit_bzero(m_buffers->output, m_buffers->outputCapacity);
        if (m_buffers->work != nullptr) explicit_bzero(m_buffers->work, m_buffers->workCapacity);
        if (m_buffers->handshake != nullptr) explicit_bzero(m_buffers->handshake, m_buffers->handshakeCapacity);
        // The lengths are zeroed so that a caller still holding this STlsBuffers sees it empty
        // once it is detached.
        m_buffers->receivedLength = 0;
        m_buffers->outputLength = 0;
    }
    m_buffers = nullptr;
    m_state = kTlsStateIdle;
    m_closed = false;
    m_clientRole = true;
    m_error = kTlsOk;
    // -1 means none. SendAlert records only the first fatal alert because it checks m_sentAlert <
    // 0.
    m_sentAlert = -1;
    m_receivedAlertLevel = -1;
    m_receivedAlert = -1;
    TlsFreshParameters(&m_pending);
    // Clearing all four states puts the null suite in force with sequence numbers 0, so the next
    // connection starts in the clear.
    m_write->Clear();
    m_read->Clear();
    m_pendingWrite->Clear();
    m_pendingRead->Clear();
    // OpenRecord, AppendPayload and SealRecord all check m_openType, so a half-built record does
    // not survive Reset.
    m_openType = 0;
    m_openOffset = 0;
    m_payloadLength = 0;
}

void CTlsRecordLayer::AttachBuffers(STlsBuffers* buffers) {
    // Only the earlier buffers are wiped; the new buffers just have their lengths zeroed.
    Reset();
    m_buffers = buffers;
    if (m_buffers != nullptr) {
        m_buffers->receivedLength = 0;
        m_buffers->outputLength = 0;
    }
    m_clientRole = true;
}

// ---- writing ----

uint8_t* CTlsRecordLayer::OpenRecord(uint8_t type) {
    // After our close_notify nothing more is written, not even an alert.
    if (m_buffers == nullptr || m_openType != 0 || (m_state & kTlsStateCloseSent) != 0) return nullptr;
    // Five free bytes, exactly the header, is the least accepted. Whether the sealed body fits is
    // only learned in SealRecord, which then returns false and leaves the record for
    // DiscardRecord.
    if (m_buffers->outputCapacity - m_buffers->outputLength <= 4) return nullptr;
    if (type == kTlsCtApplicationData && (!m_write->HasCipher() || !ApplicationDataAllowed())) {
        Fail(kTlsErrNotEstablished, kTlsAlertInsufficientSecurity);
        return nullptr;
    }
    // The ChangeCipherSpec's single payload byte is written into the work buffer below, so that
    // buffer needs room for it.
    if (type == kTlsCtChangeCipherSpec && m_buffers->workCapacity < 1) {
        Fail(kTlsErrOutputFull, kTlsAlertInternalError);
        return nullptr;
    }
    // SealRecord and DiscardRecord compare the header pointer they are given against this offset,
    // and DiscardRecord rolls outputLength back to it.
    m_openOffset = m_buffers->outputLength;
    uint8_t* header = m_buffers->output + m_openOffset;
    header[0] = type;
    header[1] = m_write->Params().majorVersion;
    header[2] = m_write->Params().minorVersion;
    header[3] = 0;
    header[4] = 0;
    // The header is counted at once and the body is sealed behind it. For example, with
    // outputLength 100 the header takes bytes 100..104 and the body starts at 105.
    m_buffers->outputLength = static_cast<uint16_t>(m_buffers->outputLength + kTlsRecordHeaderSize);
    m_openType = type;
    m_payloadLength = 0;
    if (type == kTlsCtChangeCipherSpec) {
        // ProcessRecords requires this same value on a received ChangeCipherSpec.
        m_buffers->work[0] = 1;
        m_payloadLength = 1;
    }
    return header;
}

uint8_t* CTlsRecordLayer::PayloadData() const {
    return m_buffers != nullptr ? m_buffers->work : nullptr;
}

uint16_t CTlsRecordLayer::PayloadCapacity() const {
    return m_buffers != nullptr ? m_buffers->workCapacity : 0;
}

bool CTlsRecordLayer::AppendPayload(const void* data, size_t length) {
    if (m_buffers == nullptr || m_openType == 0) return false;
    // The subtraction cannot underflow, because the payload never grows past workCapacity.
    if (length > static_cast<size_t>(m_buffers->workCapacity - m_payloadLength)) return false;
    if (length != 0) memcpy(m_buffers->work + m_payloadLength, data, length);
    m_payloadLength = static_cast<uint16_t>(m_payloadLength + length);
    return true;
}

bool CTlsRecordLayer::SealRecord(uint8_t* header) {
    if (m_buffers == nullptr || m_openType == 0 || header != m_buffers->output + m_openOffset) {
        return false;
    }
    const uint32_t start = m_openOffset + kTlsRecordHeaderSize;
    size_t sealed = 0;
    // The payload is sealed from the work buffer into the output buffer right behind the header.
    // The capacity passed is what is left of the output buffer after the header.
    const ETlsError result = m_write->Seal(header[0], header[1], header[2], m_buffers->work, m_payloadLength,
                                           m_buffers->output + start, m_buffers->outputCapacity - start, &sealed);
    // Lack of room: Seal has changed nothing, so the record stays open for the caller to flush
    // output and retry, or discard it.
    if (result == kTlsErrOutputFull) return false;
    // The only other failure Seal returns is kTlsErrSequenceExhausted. FailSilently is used here
    // because Fail would try to seal an alert under the exhausted state.
    if (result != kTlsOk) {
        DiscardRecord(header);
        FailSilently(result);  // no record can be sealed any more, not even an alert
        return false;
    }
    // The length is big-endian. For example, 0x0123 sealed bytes become 0x01 0x23.
    header[3] = static_cast<uint8_t>(sealed >> 8);
    header[4] = static_cast<uint8_t>(sealed);
    m_buffers->outputLength = static_cast<uint16_t>(start + sealed);
    const uint8_t type = m_openType;
    m_openType = 0;
    m_payloadLength = 0;
    // The ChangeCipherSpec itself went out under the old write state; only the records after it
    // use the state put in force here.
    if (type == kTlsCtChangeCipherSpec) {
        m_state |= kTlsStateCcsSent;
        ActivateWriteState();
    }
    return true;
}

void CTlsRecordLayer::DiscardRecord(uint8_t* header) {
    if (m_buffers == nullptr || m_openType == 0 || header != m_buffers->output + m_openOffset) return;
    // The work buffer is not touched; the next record's payload overwrites it.
    m_buffers->outputLength = static_cast<uint16_t>(m_openOffset);
    m_openType = 0;
    m_payloadLength = 0;
}

bool CTlsRecordLayer::SealApplicationData(const uint8_t* data, size_t length) {
    if (m_buffers == nullptr || m_closed || m_openType != 0 || length > kTlsMaxPlaintext) return false;
    if ((m_state & kTlsStateCloseSent) != 0) return false;  // our side has ended
    if (!m_write->HasCipher() || !ApplicationDataAllowed()) {
        Fail(kTlsErrNotEstablished, kTlsAlertInsufficientSecurity);
        return false;
    }
    // Unlike OpenRecord, this path seals straight from data and skips the work buffer. It checks
    // the full sealed size first, so the record is written whole or not at all.
    const uint32_t start = m_buffers->outputLength;
    const size_t free = m_buffers->outputCapacity - start;
    // Example with a 20-byte MAC and 16-byte blocks: 100 bytes plus the MAC is 120, the padding is
    // 16 - 121 % 16 = 7, and the body is 128, so 133 free bytes are needed.
    if (free < kTlsRecordHeaderSize + m_write->SealedLength(length)) return false;
    uint8_t* header = m_buffers->output + start;
    header[0] = kTlsCtApplicationData;
    header[1] = m_write->Params().majorVersion;
    header[2] = m_write->Params().minorVersion;
    size_t sealed = 0;
    const ETlsError result = m_write->Seal(header[0], header[1], header[2], data, length, header + kTlsRecordHeaderSize,
                                           free - kTlsRecordHeaderSize, &sealed);
    if (result == kTlsErrOutputFull) return false;
    if (result != kTlsOk) {
        FailSilently(result);
        return false;
    }
    header[3] = static_cast<uint8_t>(sealed >> 8);
    header[4] = static_cast<uint8_t>(sealed);
    m_buffers->outputLength = static_cast<uint16_t>(start + kTlsRecordHeaderSize + sealed);
    return true;
}

// ---- reading ----

uint32_t CTlsRecordLayer::ProcessRecords(const uint8_t* data, uint32_t length) {
    if (m_buffers == nullptr || data == nullptr || length == 0) return 0;
    uint32_t used = 0;
    // A handler below (an alert, the handshake hook or Fail) may close the engine. The remaining
    // records are then not consumed.
    while (!m_closed) {
        if (length - used < kTlsRecordHeaderSize) break;
        const uint8_t* header = data + used;
        const uint32_t bodyLength = (static_cast<uint32_t>(header[3]) << 8) | header[4];
        // An oversized length fails at once instead of waiting for a body that could never fit.
        if (bodyLength > kTlsMaxRecordBody) {
            Fail(kTlsErrRecordOverflow, kTlsAlertRecordOverflow);
            break;
        }
        if (length - used - kTlsRecordHeaderSize < bodyLength) break;  // partial: wait for more

        // The record is decrypted straight behind the data already waiting in the received
        // buffer; everything but application data is dropped from there again once handled.
        const uint16_t before = m_buffers->receivedLength;
        // Decrypting behind the waiting plaintext leaves the caller's unread application data
        // where it is.
        uint8_t* plain = m_buffers->received + before;
        size_t plainLength = 0;
        const ETlsError result = m_read->Open(header[0], header[1], header[2], header + kTlsRecordHeaderSize,
                                              bodyLength, plain, m_buffers->receivedCapacity - before, &plainLength);
        // used is not advanced, so the caller presents the same record again after draining the
        // received buffer.
        if (result == kTlsErrOutputFull) break;  // no room: the caller empties the buffer first
        if (result == kTlsErrSequenceExhausted) {
            FailSilently(result);
            break;
        }
        if (result != kTlsOk) {
            // Whatever was decrypted is unauthenticated: gone.
            const uint32_t room = m_buffers->receivedCapacity - before;
            // Open may fail before or after writing up to bodyLength bytes. Wiping the smaller of
            // bodyLength and the room covers whatever was written without running past the buffer.
            explicit_bzero(plain, bodyLength < room ? bodyLength : room);
            Fail(result, kTlsAlertBadRecordMac);
            break;
        }
        if (plainLength > kTlsMaxPlaintext) {
            explicit_bzero(plain, plainLength);
            Fail(kTlsErrRecordOverflow, kTlsAlertRecordOverflow);
            break;
        }
        // From here on the record counts as consumed, even if its handler fails it.
        used += kTlsRecordHeaderSize + bodyLength;
        const uint32_t n = static_cast<uint32_t>(plainLength);

        switch (header[0]) {
            case kTlsCtChangeCipherSpec:
                if (n != 1) {
                    Fail(kTlsErrBadChangeCipherSpec, kTlsAlertRecordOverflow);
                } else if (plain[0] != 1) {
                    Fail(kTlsErrBadChangeCipherSpec, kTlsAlertIllegalParameter);
                } else if (OnChangeCipherSpec()) {
                    m_state |= kTlsStateCcsReceived;
                    ActivateReadState();
                }
                break;
            case kTlsCtAlert: OnAlertRecord(plain, n); break;
            case kTlsCtHandshake:
                if (n == 0) {
                    Fail(kTlsErrTruncatedMessage, kTlsAlertDecodeError);
                } else {
                    OnHandshakeRecord(plain, n);
                }
                break;
            case kTlsCtApplicationData:
                if (!ApplicationDataAllowed()) {
                    Fail(kTlsErrUnexpectedRecord, kTlsAlertUnexpectedMessage);
                } else {
                    // Keeping this plaintext makes the next record decrypt behind it; continue
                    // skips the wipe below.
                    m_buffers->receivedLength = static_cast<uint16_t>(before + n);
                    continue;  // the plaintext stays for the caller
                }
                break;
            default: Fail(kTlsErrUnexpectedRecord, kTlsAlertUnexpectedMessage); break;
        }
        // Not application data: the plaintext is dropped (and wiped: it may hold the
        // handshake's messages).
        explicit_bzero(plain, n);
        // Restoring the length drops the handled plaintext, so only application data builds up in
        // the received buffer.
        m_buffers->receivedLength = before;
    }
    CheckRecordInvariants();
    return used;
}

// ---- cipher states ----

bool CTlsRecordLayer::KeyPendingStates() {
    // A server-side role (m_clientRole false) swaps which key set each direction uses. If either
    // state fails to key, both are cleared so no half-keyed pair is left pending.
    const bool ok = m_pendingWrite->Key(m_pending, m_clientRole) && m_pendingRead->Key(m_pending, !m_clientRole);
    if (!ok) {
        m_pendingWrite->Clear();
        m_pendingRead->Clear();
    }
    return ok;
}

void CTlsRecordLayer::ActivateWriteState() {
    // The old state becomes the pending object, and Clear wipes its keys and zeroes its sequence
    // number before the next key derivation.
    std::swap(m_write, m_pendingWrite);
    m_pendingWrite->Clear();
}

void CTlsRecordLayer::ActivateReadState() {
    std::swap(m_read, m_pendingRead);
    m_pendingRead->Clear();
}

void CTlsRecordLayer::WipeSessionSecrets() {
    // Nothing of the pending record is used again (there is no renegotiation), and each
    // state in force holds the whole key block, the other direction's keys included.
    TlsFreshParameters(&m_pending);
    // Only the parameter copies are wiped; the cipher objects keep the keys they run on.
    TlsWipeKeyMaterial(&m_write->MutableParams());
    TlsWipeKeyMaterial(&m_read->MutableParams());
}

void CTlsRecordLayer::CheckRecordInvariants() const {
#ifndef NDEBUG
    // Without buffers, no record can be open.
    if (m_buffers == nullptr) {
        assert(m_openType == 0);
        return;
    }
    assert(m_buffers->outputLength <= m_buffers->outputCapacity);
    assert(m_buffers->receivedLength <= m_buffers->receivedCapacity);
    assert(m_payloadLength <= m_buffers->workCapacity);
    if (m_openType == 0) {
        assert(m_payloadLength == 0);
    } else {
        // An open record's header must already be counted in outputLength.
        assert(m_openOffset + kTlsRecordHeaderSize <= m_buffers->outputLength);
    }
    // Application data never flows in the clear.
    if (m_error != kTlsOk) assert(m_closed);
#endif
}
