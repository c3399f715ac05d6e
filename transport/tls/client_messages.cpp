// Writing the client's handshake messages: ClientHello, ClientKeyExchange,
// ChangeCipherSpec and Finished. Each message goes into the payload of an open record
// (the record layer seals it) and into the running handshake hashes.
#include <cstring>

#include "platform/clock.h"
#include "transport/tls/tls_engine.h"

namespace {

void WriteU24(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 16);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v);
}

// ClientHello body: version(2) random(32) session_id<0> suites<6> compression<1>.
constexpr uint32_t kSuiteCount = sizeof(kTlsOfferedSuites) / sizeof(kTlsOfferedSuites[0]);
constexpr uint32_t kClientHelloBody = 2 + kTlsRandomSize + 1 + 2 + 2 * kSuiteCount + 1 + 1;

}  // namespace

bool CTlsEngine::SendHello() {
    // Only on a fresh engine: there is no renegotiation, not even one the caller starts.
    if (!HasBuffers() || IsClosed() || m_phase != kTlsPhaseIdle) return false;
    TlsFreshParameters(&Pending());
    m_md5.Reset();
    m_sha1.Reset();
    m_negotiatedSuite = 0;
    uint8_t* header = OpenRecord(kTlsCtHandshake);
    if (header == nullptr) return false;
    if (!WriteClientHello()) {
        DiscardRecord(header);  // already gone if the failure closed the engine
        return false;
    }
    m_state = kTlsStateClientHelloSent;
    if (!SealRecord(header)) {
        DiscardRecord(header);
        m_state = kTlsStateIdle;
        return false;
    }
    m_phase = kTlsPhaseExpectServerHello;
    CheckInvariants();
    return true;
}

bool CTlsEngine::WriteClientHello() {
    uint8_t message[kTlsHandshakeHeaderSize + kClientHelloBody];
    uint8_t* p = message;
    *p++ = kTlsHsClientHello;
    WriteU24(p, kClientHelloBody);
    p += 3;
    *p++ = kTlsMajor;
    *p++ = kTlsMinor;
    uint8_t* random = p;
    const uint32_t now = static_cast<uint32_t>(nimbrel::platform::Clock().UnixTime());
    random[0] = static_cast<uint8_t>(now >> 24);
    random[1] = static_cast<uint8_t>(now >> 16);
    random[2] = static_cast<uint8_t>(now >> 8);
    random[3] = static_cast<uint8_t>(now);
    if (!m_random->Generate(random + 4, kTlsRandomSize - 4)) {
        Fail(kTlsErrRandomFailed, kTlsAlertInternalError);
        return false;
    }
    p += kTlsRandomSize;
    *p++ = 0;  // no session id: no resumption
    *p++ = 0;
    *p++ = static_cast<uint8_t>(2 * kSuiteCount);
    for (uint16_t suite : kTlsOfferedSuites) {
        *p++ = static_cast<uint8_t>(suite >> 8);
        *p++ = static_cast<uint8_t>(suite);
    }
    *p++ = 1;  // one compression method: null
    *p++ = 0;
    memcpy(Pending().clientRandom, random, kTlsRandomSize);
    if (!AppendPayload(message, sizeof(message))) return false;
    HashMessage(message, sizeof(message));
    return true;
}

bool CTlsEngine::SendClientKeyExchange() {
    // The key must be the accepted certificate's RSA key; anything else stops here rather
    // than leaving the ClientKeyExchange out.
    const CX509Certificate& certificate = m_verifier.GetCertificate();
    if (!m_verifier.IsServerCertificateAccepted() || m_verifier.GetModulusLength() == 0 ||
        certificate.GetPublicKeyKind() != kX509AlgRsa) {
        Fail(kTlsErrNoServerKey, kTlsAlertUnsupportedCertificate);
        return false;
    }
    uint8_t* header = OpenRecord(kTlsCtHandshake);
    if (header == nullptr) {
        Fail(kTlsErrOutputFull, kTlsAlertInternalError);
        return false;
    }
    if (!WriteClientKeyExchange()) {
        DiscardRecord(header);
        return false;
    }
    if (!SealRecord(header)) {
        Fail(kTlsErrOutputFull, kTlsAlertInternalError);
        return false;
    }
    m_state |= kTlsStateKeyExchangeSent;
    return true;
}

bool CTlsEngine::WriteClientKeyExchange() {
    // Secret: the pre-master secret, 03 01 and 46 random bytes.
    uint8_t* preMaster = Pending().preMasterSecret;
    preMaster[0] = kTlsMajor;
    preMaster[1] = kTlsMinor;
    if (!m_random->Generate(preMaster + 2, kTlsPreMasterSize - 2)) {
        explicit_bzero(preMaster, kTlsPreMasterSize);
        Fail(kTlsErrRandomFailed, kTlsAlertInternalError);
        return false;
    }
    // type(1) length(3) encrypted_length(2) RSA block(k)
    uint8_t message[kTlsHandshakeHeaderSize + 2 + CRsaKey::kMaxModulusBytes];
    const uint32_t k = m_rsa.Encrypt(preMaster, kTlsPreMasterSize, message + 6, CRsaKey::kMaxModulusBytes);
    if (k == 0) {
        explicit_bzero(preMaster, kTlsPreMasterSize);
        Fail(kTlsErrKeyExchangeFailed, kTlsAlertInternalError);
        return false;
    }
    message[0] = kTlsHsClientKeyExchange;
    WriteU24(message + 1, k + 2);
    message[4] = static_cast<uint8_t>(k >> 8);
    message[5] = static_cast<uint8_t>(k);
    const size_t total = 6 + k;
    if (!AppendPayload(message, total)) {
        Fail(kTlsErrOutputFull, kTlsAlertInternalError);
        return false;
    }
    HashMessage(message, total);
    return true;
}

bool CTlsEngine::SendChangeCipherSpecAndFinished() {
    if (!DeriveKeys()) {
        Fail(kTlsErrInternal, kTlsAlertInternalError);
        return false;
    }
    // The ChangeCipherSpec is sealed under the old (null) write state; sealing it puts
    // the pending write state, now keyed, in force for the Finished behind it.
    uint8_t* header = OpenRecord(kTlsCtChangeCipherSpec);
    if (header == nullptr || !SealRecord(header)) {
        Fail(kTlsErrOutputFull, kTlsAlertInternalError);
        return false;
    }
    header = OpenRecord(kTlsCtHandshake);
    if (header == nullptr) {
        Fail(kTlsErrOutputFull, kTlsAlertInternalError);
        return false;
    }
    if (!WriteFinished()) {
        DiscardRecord(header);
        return false;
    }
    if (!SealRecord(header)) {
        Fail(kTlsErrOutputFull, kTlsAlertInternalError);
        return false;
    }
    m_state |= kTlsStateFinishedSent;
    return true;
}

bool CTlsEngine::FinishedVerifyData(const uint8_t* masterSecret, const char* label, uint8_t* out) const {
    uint8_t hashes[MD5Hash::kDigestSize + SHA1Hash::kDigestSize];
    m_md5.PeekDigest(hashes);
    m_sha1.PeekDigest(hashes + MD5Hash::kDigestSize);
    return Prf(masterSecret, kTlsMasterSecretSize, label, hashes, sizeof(hashes), out, kTlsFinishedSize);
}

bool CTlsEngine::WriteFinished() {
    uint8_t message[kTlsHandshakeHeaderSize + kTlsFinishedSize];
    message[0] = kTlsHsFinished;
    WriteU24(message + 1, kTlsFinishedSize);
    if (!FinishedVerifyData(WriteParams().masterSecret, "client finished", message + 4)) {
        Fail(kTlsErrInternal, kTlsAlertInternalError);
        return false;
    }
    if (!AppendPayload(message, sizeof(message))) {
        Fail(kTlsErrOutputFull, kTlsAlertInternalError);
        return false;
    }
    HashMessage(message, sizeof(message));
    return true;
}
