// The alert protocol, sticky failure and the end of the transport for the record layer
// (see record_layer.h).
//
// Alerts received: a close_notify is answered with one (unless ours went first) and
// closes the engine cleanly; every other known alert, warning or fatal, closes it with
// TLS_ERR_PEER_ALERT; a malformed alert record, a bad level or an unknown description is
// answered with a fatal alert.
#include "transport/tls/record_layer.h"

namespace {

bool IsKnownAlert(uint8_t description) {
    switch (description) {
        case TLS_ALERT_CLOSE_NOTIFY:
        case TLS_ALERT_UNEXPECTED_MESSAGE:
        case TLS_ALERT_BAD_RECORD_MAC:
        case TLS_ALERT_DECRYPTION_FAILED:
        case TLS_ALERT_RECORD_OVERFLOW:
        case TLS_ALERT_DECOMPRESSION_FAILURE:
        case TLS_ALERT_HANDSHAKE_FAILURE:
        case TLS_ALERT_NO_CERTIFICATE:
        case TLS_ALERT_BAD_CERTIFICATE:
        case TLS_ALERT_UNSUPPORTED_CERTIFICATE:
        case TLS_ALERT_CERTIFICATE_REVOKED:
        case TLS_ALERT_CERTIFICATE_EXPIRED:
        case TLS_ALERT_CERTIFICATE_UNKNOWN:
        case TLS_ALERT_ILLEGAL_PARAMETER:
        case TLS_ALERT_UNKNOWN_CA:
        case TLS_ALERT_ACCESS_DENIED:
        case TLS_ALERT_DECODE_ERROR:
        case TLS_ALERT_DECRYPT_ERROR:
        case TLS_ALERT_EXPORT_RESTRICTION:
        case TLS_ALERT_PROTOCOL_VERSION:
        case TLS_ALERT_INSUFFICIENT_SECURITY:
        case TLS_ALERT_INTERNAL_ERROR:
        case TLS_ALERT_USER_CANCELED:
        case TLS_ALERT_NO_RENEGOTIATION: return true;
        default: return false;
    }
}

}  // namespace

bool CTlsRecordLayer::SendAlert(bool fatal, uint8_t description) {
    if (fatal) m_closed = true;
    if (m_buffers == nullptr || m_openType != 0) return false;
    uint8_t* header = OpenRecord(TLS_CT_ALERT);
    if (header == nullptr) return false;
    const uint8_t body[2] = {static_cast<uint8_t>(fatal ? TLS_ALERT_FATAL : TLS_ALERT_WARNING), description};
    if (!AppendPayload(body, sizeof(body)) || !SealRecord(header)) {
        DiscardRecord(header);
        return false;
    }
    if (fatal && m_sentAlert < 0) m_sentAlert = description;
    if (description == TLS_ALERT_CLOSE_NOTIFY) {
        m_state = (m_state & ~static_cast<uint32_t>(TLS_STATE_HANDSHAKE_BITS)) | TLS_STATE_CLOSE_SENT;
        if ((m_state & TLS_STATE_CLOSE_RECEIVED) != 0) m_state = TLS_STATE_IDLE;
        m_closed = true;
    }
    return true;
}

void CTlsRecordLayer::Fail(ETlsError error, uint8_t alert) {
    if (m_closed) return;
    if (m_error == TLS_OK) m_error = error;
    // A failed session is no longer established, whatever step it had reached.
    m_state &= ~static_cast<uint32_t>(TLS_STATE_HANDSHAKE_BITS);
    if (m_openType != 0 && m_buffers != nullptr) DiscardRecord(m_buffers->output + m_openOffset);
    // The alert goes out even when the output was too full for it: the engine is closed
    // and the error kept either way.
    SendAlert(true, alert);
    m_closed = true;
}

void CTlsRecordLayer::OnTransportClosed() {
    // A close_notify received or sent has already closed the engine without an error: a
    // clean end. Anything else is a close the server did not announce, which an attacker
    // can cause by cutting the connection, so it must never read as a normal end.
    if (m_buffers == nullptr || m_closed) return;
    FailSilently(ApplicationDataAllowed() ? TLS_ERR_TRUNCATED_STREAM : TLS_ERR_CLOSED_IN_HANDSHAKE);
}

void CTlsRecordLayer::FailSilently(ETlsError error) {
    if (m_error == TLS_OK) m_error = error;
    m_state &= ~static_cast<uint32_t>(TLS_STATE_HANDSHAKE_BITS);
    m_closed = true;
}

void CTlsRecordLayer::OnAlertRecord(const uint8_t* data, uint32_t length) {
    // A record may carry several alerts, but only whole ones.
    if (length < 2 || length % 2 != 0) {
        Fail(TLS_ERR_BAD_ALERT, TLS_ALERT_DECODE_ERROR);
        return;
    }
    for (uint32_t i = 0; i + 1 < length && !m_closed; i += 2) OnAlert(data[i], data[i + 1]);
}

void CTlsRecordLayer::OnAlert(uint8_t level, uint8_t description) {
    if (level != TLS_ALERT_WARNING && level != TLS_ALERT_FATAL) {
        Fail(TLS_ERR_BAD_ALERT, TLS_ALERT_ILLEGAL_PARAMETER);
        return;
    }
    if (!IsKnownAlert(description)) {
        Fail(TLS_ERR_BAD_ALERT, TLS_ALERT_ILLEGAL_PARAMETER);
        return;
    }
    m_receivedAlertLevel = level;
    m_receivedAlert = description;
    if (description == TLS_ALERT_CLOSE_NOTIFY) {
        m_state = (m_state & ~static_cast<uint32_t>(TLS_STATE_HANDSHAKE_BITS)) | TLS_STATE_CLOSE_RECEIVED;
        if ((m_state & TLS_STATE_CLOSE_SENT) == 0) SendAlert(false, TLS_ALERT_CLOSE_NOTIFY);
        m_state = TLS_STATE_IDLE;
        m_closed = true;
        return;
    }
    // Any other alert ends the connection, a warning too: the client has no use for a
    // session the server complains about.
    if (m_error == TLS_OK) m_error = TLS_ERR_PEER_ALERT;
    m_state &= ~static_cast<uint32_t>(TLS_STATE_HANDSHAKE_BITS);
    m_closed = true;
}
