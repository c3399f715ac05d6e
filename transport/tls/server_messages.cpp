// Reading the server's handshake messages: ServerHello, Certificate, ServerHelloDone and
// Finished. Each is called only in its own phase (handshake.cpp); each checks every
// field it reads against the bytes really there.
#include <string.h>

#include "transport/crypto/constant_time.h"
#include "transport/tls/tls_engine.h"

namespace {

uint32_t ReadU24(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}

}  // namespace

void CTlsEngine::OnServerHello(const uint8_t* body, uint32_t length) {
    // version(2) random(32) session_id_length(1) session_id cipher_suite(2) compression(1)
    constexpr uint32_t kFixed = 2 + kTlsRandomSize + 1 + 2 + 1;
    if (length < kFixed) {
        Fail(TLS_ERR_BAD_SERVER_HELLO, TLS_ALERT_ILLEGAL_PARAMETER);
        return;
    }
    const uint8_t major = body[0];
    const uint8_t minor = body[1];
    // SSL 3.0 and older are refused: only TLS 1.0 is spoken, and a server that falls back
    // below it is either very old or being pushed there by an attacker.
    if (major < kTlsMajor || (major == kTlsMajor && minor < kTlsMinor)) {
        Fail(TLS_ERR_PROTOCOL_VERSION, TLS_ALERT_PROTOCOL_VERSION);
        return;
    }
    if (major > kTlsMajor || minor > kTlsMinor) {  // above what was offered
        Fail(TLS_ERR_BAD_SERVER_HELLO, TLS_ALERT_ILLEGAL_PARAMETER);
        return;
    }
    const uint32_t sessionIdLength = body[2 + kTlsRandomSize];
    // No extensions were offered, so none may come back: the body ends with the
    // compression method.
    if (sessionIdLength > kTlsMaxSessionId || length != kFixed + sessionIdLength) {
        Fail(TLS_ERR_BAD_SERVER_HELLO, TLS_ALERT_ILLEGAL_PARAMETER);
        return;
    }
    const uint8_t* after = body + 2 + kTlsRandomSize + 1 + sessionIdLength;
    const uint16_t suite = static_cast<uint16_t>((after[0] << 8) | after[1]);
    if (!IsOfferedTlsSuite(suite)) {
        Fail(TLS_ERR_BAD_CIPHER_SUITE, TLS_ALERT_ILLEGAL_PARAMETER);
        return;
    }
    if (after[2] != 0) {
        Fail(TLS_ERR_BAD_COMPRESSION, TLS_ALERT_ILLEGAL_PARAMETER);
        return;
    }
    STlsSecurityParameters& pending = Pending();
    pending.majorVersion = major;
    pending.minorVersion = minor;
    memcpy(pending.serverRandom, body + 2, kTlsRandomSize);
    pending.cipherSuite = suite;
    pending.compressionMethod = 0;
    m_negotiatedSuite = suite;
    m_phase = TLS_PHASE_EXPECT_CERTIFICATE;
}

void CTlsEngine::OnCertificate(const uint8_t* body, uint32_t length) {
    // certificate_list<u24>: a sequence of ASN.1Cert<u24>, which must fill it exactly.
    if (length < 3 || ReadU24(body) + 3 != length) {
        Fail(TLS_ERR_BAD_CERTIFICATE_MESSAGE, TLS_ALERT_ILLEGAL_PARAMETER);
        return;
    }
    const uint8_t* first = nullptr;
    uint32_t firstLength = 0;
    for (uint32_t at = 3; at < length;) {
        if (length - at < 3) {
            Fail(TLS_ERR_BAD_CERTIFICATE_MESSAGE, TLS_ALERT_ILLEGAL_PARAMETER);
            return;
        }
        const uint32_t n = ReadU24(body + at);
        if (n > length - at - 3) {
            Fail(TLS_ERR_BAD_CERTIFICATE_MESSAGE, TLS_ALERT_ILLEGAL_PARAMETER);
            return;
        }
        if (first == nullptr) {
            first = body + at + 3;
            firstLength = n;
        }
        at += 3 + n;
    }

    // Only the server's own certificate is judged: the pinned key must have signed it.
    // The rest of the chain, if any, has nothing to add to that.
    if (m_usePinnedKey) (void)m_verifier.AddBuiltInKey();  // none configured: refused below
    int error = CERT_OK;
    const bool accepted = m_verifier.SetServerCertificate(first, firstLength, &error);
    m_certificateError = error;
    if (accepted && error == CERT_OK) {
        m_state |= TLS_STATE_CERTIFICATE_ACCEPTED;
        m_phase = TLS_PHASE_EXPECT_SERVER_HELLO_DONE;
        return;
    }
    switch (error) {
        case CERT_EXPIRED: Fail(TLS_ERR_CERT_EXPIRED, TLS_ALERT_CERTIFICATE_EXPIRED); break;
        case CERT_UNTRUSTED: Fail(TLS_ERR_CERT_UNTRUSTED, TLS_ALERT_UNKNOWN_CA); break;
        case CERT_WRONG_HOST: Fail(TLS_ERR_CERT_WRONG_HOST, TLS_ALERT_CERTIFICATE_UNKNOWN); break;
        case CERT_MALFORMED: Fail(TLS_ERR_CERT_REFUSED, TLS_ALERT_BAD_CERTIFICATE); break;
        // Well-formed and signed by the pinned key, but not fit for this use.
        case CERT_UNSUPPORTED_KEY:
        case CERT_BAD_SIGNATURE_ALGORITHM:
        case CERT_UNKNOWN_CRITICAL_EXTENSION:
        case CERT_CA_CERTIFICATE:
        case CERT_KEY_USAGE:
        case CERT_EXTENDED_KEY_USAGE: Fail(TLS_ERR_CERT_REFUSED, TLS_ALERT_UNSUPPORTED_CERTIFICATE); break;
        default: Fail(TLS_ERR_CERT_REFUSED, TLS_ALERT_CERTIFICATE_UNKNOWN); break;
    }
}

void CTlsEngine::OnServerHelloDone(uint32_t length) {
    m_state |= TLS_STATE_SERVER_HELLO_DONE;
    if (length != 0) {
        Fail(TLS_ERR_BAD_SERVER_HELLO_DONE, TLS_ALERT_ILLEGAL_PARAMETER);
        return;
    }
    // The client's whole answer goes into one output: ClientKeyExchange, ChangeCipherSpec
    // and Finished. Each step fails the engine itself.
    if (!SendClientKeyExchange()) return;
    if (!SendChangeCipherSpecAndFinished()) return;
    m_phase = TLS_PHASE_EXPECT_CHANGE_CIPHER_SPEC;
}

void CTlsEngine::OnServerFinished(const uint8_t* body, uint32_t length) {
    if (length != kTlsFinishedSize) {
        Fail(TLS_ERR_BAD_FINISHED, TLS_ALERT_ILLEGAL_PARAMETER);
        return;
    }
    uint8_t expected[kTlsFinishedSize];
    if (!FinishedVerifyData(ReadParams().masterSecret, "server finished", expected)) {
        Fail(TLS_ERR_INTERNAL, TLS_ALERT_INTERNAL_ERROR);
        return;
    }
    // Secret until judged: compared without an early exit.
    const bool match = nimbrel::crypto::CtEqual(expected, body, kTlsFinishedSize);
    explicit_bzero(expected, sizeof(expected));
    if (!match) {
        Fail(TLS_ERR_FINISHED_MISMATCH, TLS_ALERT_DECODE_ERROR);
        return;
    }
    m_state |= TLS_STATE_FINISHED_VERIFIED;
    if ((m_state & TLS_STATE_FINISHED_SENT) != 0) m_state = TLS_STATE_ESTABLISHED;
    m_phase = TLS_PHASE_ESTABLISHED;
    // Both Finished messages are through: the session secrets have done their work.
    WipeSessionSecrets();
}
