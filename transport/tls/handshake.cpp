// The client handshake's state machine: taking the messages out of handshake records,
// checking each against the phase, and the ChangeCipherSpec and HelloRequest rules
// (see tls_engine.h for the diagram). The messages themselves are read in
// server_messages.cpp and written in client_messages.cpp.
#include "transport/tls/tls_engine.h"

#include <cassert>

#include "transport/tls/tls_prf.h"

CTlsEngine::CTlsEngine(bool usePinnedKey, CRandomSource* random)
    : m_usePinnedKey(usePinnedKey),
      m_random(random != nullptr ? random : &m_kernelRandom),
      m_rsa(&m_verifier, m_random) {
    CTlsEngine::Reset();
}

CTlsEngine::~CTlsEngine() {
    CTlsEngine::Reset();
}

void CTlsEngine::Reset() {
    CTlsRecordLayer::Reset();  // wipes the handshake buffer with the others
    m_assembler.Forget();
    m_md5.Reset();
    m_sha1.Reset();
    m_phase = kTlsPhaseIdle;
    m_certificateError = 0;
    m_negotiatedSuite = 0;
}

bool CTlsEngine::Prf(const uint8_t* secret, size_t secretLength, const char* label, const uint8_t* seed,
                     size_t seedLength, uint8_t* out, size_t outLength) {
    return TlsPrf(secret, secretLength, label, seed, seedLength, out, outLength);
}

bool CTlsEngine::PHash(const uint8_t* secret, size_t secretLength, const uint8_t* seed, size_t seedLength, uint8_t* out,
                       size_t outLength, uint32_t hashKind) {
    return TlsPHash(secret, secretLength, seed, seedLength, out, outLength, hashKind);
}

void CTlsEngine::HashMessage(const uint8_t* message, size_t length) {
    m_md5.Update(message, length);
    m_sha1.Update(message, length);
}

void CTlsEngine::OnHandshakeRecord(const uint8_t* data, uint32_t length) {
    // The record's plaintext is wiped by the record layer once this returns: a message
    // that runs on into the next record is gathered in the driver's handshake buffer.
    m_assembler.SetBuffer(Buffers()->handshake, Buffers()->handshakeCapacity);
    uint32_t offset = 0;
    while (offset < length && !IsClosed()) {
        const uint8_t* message = nullptr;
        uint32_t bodyLength = 0;
        const CTlsMessageAssembler::EResult result = m_assembler.Next(data, length, &offset, &message, &bodyLength);
        if (result == CTlsMessageAssembler::kNeedMore) break;
        if (result == CTlsMessageAssembler::kTooLong) {
            Fail(kTlsErrMessageTooLong, kTlsAlertIllegalParameter);
            break;
        }
        OnHandshakeMessage(message[0], message, bodyLength);
    }
    m_assembler.Release();
    CheckInvariants();
}

void CTlsEngine::OnHandshakeMessage(uint8_t type, const uint8_t* message, uint32_t bodyLength) {
    ETlsHandshakePhase expected;
    switch (type) {
        case kTlsHsHelloRequest:
            OnHelloRequest(bodyLength);  // outside the order and the hashes
            return;
        case kTlsHsServerHello: expected = kTlsPhaseExpectServerHello; break;
        case kTlsHsCertificate: expected = kTlsPhaseExpectCertificate; break;
        case kTlsHsServerHelloDone: expected = kTlsPhaseExpectServerHelloDone; break;
        case kTlsHsFinished: expected = kTlsPhaseExpectFinished; break;
        case kTlsHsClientHello:
        case kTlsHsClientKeyExchange:
            // Messages only a client sends.
            Fail(kTlsErrUnexpectedMessage, kTlsAlertUnexpectedMessage);
            return;
        default:
            // ServerKeyExchange (a DHE or export suite), CertificateRequest (a client
            // certificate), CertificateVerify and unknown types: nothing this client can do.
            Fail(kTlsErrUnsupportedMessage, kTlsAlertHandshakeFailure);
            return;
    }
    if (m_phase != expected) {
        Fail(kTlsErrUnexpectedMessage, kTlsAlertUnexpectedMessage);
        return;
    }
    const uint8_t* body = message + kTlsHandshakeHeaderSize;
    // The server's Finished is checked against the hashes of everything before it.
    if (type != kTlsHsFinished) HashMessage(message, kTlsHandshakeHeaderSize + bodyLength);
    switch (type) {
        case kTlsHsServerHello: OnServerHello(body, bodyLength); break;
        case kTlsHsCertificate: OnCertificate(body, bodyLength); break;
        case kTlsHsServerHelloDone: OnServerHelloDone(bodyLength); break;
        case kTlsHsFinished: OnServerFinished(body, bodyLength); break;
        default: break;
    }
}

void CTlsEngine::OnHelloRequest(uint32_t bodyLength) {
    if (bodyLength != 0) {
        Fail(kTlsErrBadHelloRequest, kTlsAlertIllegalParameter);
        return;
    }
    // During a handshake it is ignored; once established it is declined with a warning,
    // and the session goes on under the keys in force. No renegotiation: a second
    // handshake on the same connection would only widen what an attacker can splice.
    if (m_phase == kTlsPhaseEstablished) SendAlert(false, kTlsAlertNoRenegotiation);
}

bool CTlsEngine::OnChangeCipherSpec() {
    // A message cut in two by the change of keys would be read half under each: refused.
    if (m_phase != kTlsPhaseExpectChangeCipherSpec || m_assembler.HasPartial()) {
        Fail(kTlsErrUnexpectedMessage, kTlsAlertUnexpectedMessage);
        return false;
    }
    // The keys were derived when the client's own ChangeCipherSpec went out.
    m_phase = kTlsPhaseExpectFinished;
    return true;
}

void CTlsEngine::CheckInvariants() const {
#ifndef NDEBUG
    CheckRecordInvariants();
    if (IsClosed()) return;  // a close_notify may have rewritten the word
    const uint32_t s = GetState();
    switch (m_phase) {
        case kTlsPhaseIdle: assert((s & 0xFF) == 0); break;
        case kTlsPhaseExpectServerHello:
        case kTlsPhaseExpectCertificate: assert(s == kTlsStateClientHelloSent); break;
        case kTlsPhaseExpectServerHelloDone:
            assert(s == (kTlsStateClientHelloSent | kTlsStateCertificateAccepted));
            break;
        case kTlsPhaseExpectChangeCipherSpec:
            assert(s == kTlsStateAwaitingServerCcs);
            assert(GetWriteSuite() != kTlsNullWithNullNull);
            break;
        case kTlsPhaseExpectFinished:
            assert(s == kTlsStateAwaitingServerFinished);
            assert(GetReadSuite() != kTlsNullWithNullNull);
            break;
        case kTlsPhaseEstablished:
            assert(s == kTlsStateEstablished);
            assert(GetWriteSuite() != kTlsNullWithNullNull && GetReadSuite() != kTlsNullWithNullNull);
            break;
    }
#endif
}
