// The alert protocol, sticky failure and the end of the transport for the record layer
// (see record_layer.h).
//
// Alerts received: a close_notify is answered with one (unless ours went first) and
// closes the engine cleanly (ours alone leaves it reading the server's answer); every other known alert, warning or fatal, closes it with
// kTlsErrPeerAlert; a malformed alert record, a bad level or an unknown description is
// answered with a fatal alert.
#include "transport/tls/record_layer.h"

namespace {

bool IsKnownAlert(uint8_t description) {
    switch (description) {
        case kTlsAlertCloseNotify:
        case kTlsAlertUnexpectedMessage:
        case kTlsAlertBadRecordMac:
        case kTlsAlertDecryptionFailed:
        case kTlsAlertRecordOverflow:
        case kTlsAlertDecompressionFailure:
        case kTlsAlertHandshakeFailure:
        case kTlsAlertNoCertificate:
        case kTlsAlertBadCertificate:
        case kTlsAlertUnsupportedCertificate:
        case kTlsAlertCertificateRevoked:
        case kTlsAlertCertificateExpired:
        case kTlsAlertCertificateUnknown:
        case kTlsAlertIllegalParameter:
        case kTlsAlertUnknownCa:
        case kTlsAlertAccessDenied:
        case kTlsAlertDecodeError:
        case kTlsAlertDecryptError:
        case kTlsAlertExportRestriction:
        case kTlsAlertProtocolVersion:
        case kTlsAlertInsufficientSecurity:
        case kTlsAlertInternalError:
        case kTlsAlertUserCanceled:
        case kTlsAlertNoRenegotiation: return true;
        default: return false;
    }
}

}  // namespace

bool CTlsRecordLayer::SendAlert(bool fatal, uint8_t description) {
    if (fatal) m_closed = true;
    // Nothing follows our close_notify (OpenRecord refuses it).
    if (m_buffers == nullptr || m_openType != 0) return false;
    uint8_t* header = OpenRecord(kTlsCtAlert);
    if (header == nullptr) return false;
    const uint8_t body[2] = {static_cast<uint8_t>(fatal ? kTlsAlertFatal : kTlsAlertWarning), description};
    if (!AppendPayload(body, sizeof(body)) || !SealRecord(header)) {
        DiscardRecord(header);
        return false;
    }
    if (fatal && m_sentAlert < 0) m_sentAlert = description;
    if (description == kTlsAlertCloseNotify) {
        // Our end of the session. The server's answer is still read: its close_notify ends the
        // session cleanly, any other alert is its failure. Only the answer to the server's own
        // close_notify ends it at once.
        m_state = (m_state & ~static_cast<uint32_t>(kTlsStateHandshakeBits)) | kTlsStateCloseSent;
        if ((m_state & kTlsStateCloseReceived) != 0) {
            m_state = kTlsStateIdle;
            m_closed = true;
        }
    }
    return true;
}

void CTlsRecordLayer::Fail(ETlsError error, uint8_t alert) {
    if (m_closed) return;
    if (m_error == kTlsOk) m_error = error;
    // A failed session is no longer established, whatever step it had reached.
    m_state &= ~static_cast<uint32_t>(kTlsStateHandshakeBits);
    if (m_openType != 0 && m_buffers != nullptr) DiscardRecord(m_buffers->output + m_openOffset);
    // The alert goes out even when the output was too full for it: the engine is closed
    // and the error kept either way.
    SendAlert(true, alert);
    m_closed = true;
}

void CTlsRecordLayer::OnTransportClosed() {
    // A close_notify received has already closed the engine without an error: a clean end, as
    // is a transport that closes after ours (the server need not answer it). Anything else is a
    // close the server did not announce, which an attacker can cause by cutting the
    // connection, so it must never read as a normal end.
    if (m_buffers == nullptr || m_closed) return;
    if ((m_state & kTlsStateCloseSent) != 0) {
        m_state = kTlsStateIdle;
        m_closed = true;
        return;
    }
    FailSilently(ApplicationDataAllowed() ? kTlsErrTruncatedStream : kTlsErrClosedInHandshake);
}

void CTlsRecordLayer::FailSilently(ETlsError error) {
    if (m_error == kTlsOk) m_error = error;
    m_state &= ~static_cast<uint32_t>(kTlsStateHandshakeBits);
    m_closed = true;
}

void CTlsRecordLayer::OnAlertRecord(const uint8_t* data, uint32_t length) {
    // A record may carry several alerts, but only whole ones.
    if (length < 2 || length % 2 != 0) {
        Fail(kTlsErrBadAlert, kTlsAlertDecodeError);
        return;
    }
    for (uint32_t i = 0; i + 1 < length && !m_closed; i += 2) OnAlert(data[i], data[i + 1]);
}

void CTlsRecordLayer::OnAlert(uint8_t level, uint8_t description) {
    if (level != kTlsAlertWarning && level != kTlsAlertFatal) {
        Fail(kTlsErrBadAlert, kTlsAlertIllegalParameter);
        return;
    }
    if (!IsKnownAlert(description)) {
        Fail(kTlsErrBadAlert, kTlsAlertIllegalParameter);
        return;
    }
    m_receivedAlertLevel = level;
    m_receivedAlert = description;
    if (description == kTlsAlertCloseNotify) {
        m_state = (m_state & ~static_cast<uint32_t>(kTlsStateHandshakeBits)) | kTlsStateCloseReceived;
        if ((m_state & kTlsStateCloseSent) == 0) SendAlert(false, kTlsAlertCloseNotify);
        m_state = kTlsStateIdle;
        m_closed = true;
        return;
    }
    // Any other alert ends the connection, a warning too: the client has no use for a
    // session the server complains about.
    if (m_error == kTlsOk) m_error = kTlsErrPeerAlert;
    m_state &= ~static_cast<uint32_t>(kTlsStateHandshakeBits);
    m_closed = true;
}
