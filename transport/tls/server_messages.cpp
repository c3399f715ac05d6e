// Reading the server's handshake messages: ServerHello, Certificate, ServerHelloDone and
// Finished. Each is called only in its own phase (handshake.cpp); each checks every
// field it reads against the bytes really there.
#include <cstring>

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
        Fail(kTlsErrBadServerHello, kTlsAlertIllegalParameter);
        return;
    }
    const uint8_t major = body[0];
    const uint8_t minor = body[1];
    // SSL 3.0 and older are refused: only TLS 1.0 is spoken, and a server that falls back
    // below it is either very old or being pushed there by an attacker.
    if (major < kTlsMajor || (major == kTlsMajor && minor < kTlsMinor)) {
        Fail(kTlsErrProtocolVersion, kTlsAlertProtocolVersion);
        return;
    }
    if (major > kTlsMajor || minor > kTlsMinor) {  // above what was offered
        Fail(kTlsErrBadServerHello, kTlsAlertIllegalParameter);
        return;
    }
    const uint32_t sessionIdLength = body[2 + kTlsRandomSize];
    // No extensions were offered, so none may come back: the body ends with the
    // compression method.
    if (sessionIdLength > kTlsMaxSessionId || length != kFixed + sessionIdLength) {
        Fail(kTlsErrBadServerHello, kTlsAlertIllegalParameter);
        return;
    }
    const uint8_t* after = body + 2 + kTlsRandomSize + 1 + sessionIdLength;
    const uint16_t suite = static_cast<uint16_t>((after[0] << 8) | after[1]);
    if (!IsOfferedTlsSuite(suite)) {
        Fail(kTlsErrBadCipherSuite, kTlsAlertIllegalParameter);
        return;
    }
    if (after[2] != 0) {
        Fail(kTlsErrBadCompression, kTlsAlertIllegalParameter);
        return;
    }
    STlsSecurityParameters& pending = Pending();
    pending.majorVersion = major;
    pending.minorVersion = minor;
    memcpy(pending.serverRandom, body + 2, kTlsRandomSize);
    pending.cipherSuite = suite;
    pending.compressionMethod = 0;
    m_negotiatedSuite = suite;
    m_phase = kTlsPhaseExpectCertificate;
}

void CTlsEngine::OnCertificate(const uint8_t* body, uint32_t length) {
    // certificate_list<u24>: a sequence of ASN.1Cert<u24>, which must fill it exactly.
    if (length < 3 || ReadU24(body) + 3 != length) {
        Fail(kTlsErrBadCertificateMessage, kTlsAlertIllegalParameter);
        return;
    }
    const uint8_t* first = nullptr;
    uint32_t firstLength = 0;
    for (uint32_t at = 3; at < length;) {
        if (length - at < 3) {
            Fail(kTlsErrBadCertificateMessage, kTlsAlertIllegalParameter);
            return;
        }
        const uint32_t n = ReadU24(body + at);
        if (n > length - at - 3) {
            Fail(kTlsErrBadCertificateMessage, kTlsAlertIllegalParameter);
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
    int error = kCertOk;
    const bool accepted = m_verifier.SetServerCertificate(first, firstLength, &error);
    m_certificateError = error;
    if (accepted && error == kCertOk) {
        m_state |= kTlsStateCertificateAccepted;
        m_phase = kTlsPhaseExpectServerHelloDone;
        return;
    }
    switch (error) {
        case kCertExpired: Fail(kTlsErrCertExpired, kTlsAlertCertificateExpired); break;
        case kCertUntrusted: Fail(kTlsErrCertUntrusted, kTlsAlertUnknownCa); break;
        case kCertWrongHost: Fail(kTlsErrCertWrongHost, kTlsAlertCertificateUnknown); break;
        case kCertMalformed: Fail(kTlsErrCertRefused, kTlsAlertBadCertificate); break;
        // Well-formed and signed by the pinned key, but not fit for this use.
        case kCertUnsupportedKey:
        case kCertBadSignatureAlgorithm:
        case kCertUnknownCriticalExtension:
        case kCertCaCertificate:
        case kCertKeyUsage:
        case kCertExtendedKeyUsage: Fail(kTlsErrCertRefused, kTlsAlertUnsupportedCertificate); break;
        default: Fail(kTlsErrCertRefused, kTlsAlertCertificateUnknown); break;
    }
}

void CTlsEngine::OnServerHelloDone(uint32_t length) {
    m_state |= kTlsStateServerHelloDone;
    if (length != 0) {
        Fail(kTlsErrBadServerHelloDone, kTlsAlertIllegalParameter);
        return;
    }
    // The client's whole answer goes into one output: ClientKeyExchange, ChangeCipherSpec
    // and Finished. Each step fails the engine itself.
    if (!SendClientKeyExchange()) return;
    if (!SendChangeCipherSpecAndFinished()) return;
    m_phase = kTlsPhaseExpectChangeCipherSpec;
}

void CTlsEngine::OnServerFinished(const uint8_t* body, uint32_t length) {
    if (length != kTlsFinishedSize) {
        Fail(kTlsErrBadFinished, kTlsAlertIllegalParameter);
        return;
    }
    uint8_t expected[kTlsFinishedSize];
    if (!FinishedVerifyData(ReadParams().masterSecret, "server finished", expected)) {
        Fail(kTlsErrInternal, kTlsAlertInternalError);
        return;
    }
    // Secret until judged: compared without an early exit.
    const bool match = nimbrel::crypto::CtEqual(expected, body, kTlsFinishedSize);
    explicit_bzero(expected, sizeof(expected));
    if (!match) {
        Fail(kTlsErrFinishedMismatch, kTlsAlertDecodeError);
        return;
    }
    m_state |= kTlsStateFinishedVerified;
    if ((m_state & kTlsStateFinishedSent) != 0) m_state = kTlsStateEstablished;
    m_phase = kTlsPhaseEstablished;
    // Both Finished messages are through: the session secrets have done their work.
    WipeSessionSecrets();
}
