// The client handshake's state machine: taking the messages out of handshake records,
// checking each against the phase, and the ChangeCipherSpec and HelloRequest rules
// (see tls_engine.h for the diagram). The messages themselves are read in
// server_messages.cpp and written in client_messages.cpp.
#include "transport/tls/tls_engine.h"

#include <assert.h>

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
    m_phase = TLS_PHASE_IDLE;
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
            Fail(TLS_ERR_MESSAGE_TOO_LONG, TLS_ALERT_ILLEGAL_PARAMETER);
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
        case TLS_HS_HELLO_REQUEST:
            OnHelloRequest(bodyLength);  // outside the order and the hashes
            return;
        case TLS_HS_SERVER_HELLO: expected = TLS_PHASE_EXPECT_SERVER_HELLO; break;
        case TLS_HS_CERTIFICATE: expected = TLS_PHASE_EXPECT_CERTIFICATE; break;
        case TLS_HS_SERVER_HELLO_DONE: expected = TLS_PHASE_EXPECT_SERVER_HELLO_DONE; break;
        case TLS_HS_FINISHED: expected = TLS_PHASE_EXPECT_FINISHED; break;
        case TLS_HS_CLIENT_HELLO:
        case TLS_HS_CLIENT_KEY_EXCHANGE:
            // Messages only a client sends.
            Fail(TLS_ERR_UNEXPECTED_MESSAGE, TLS_ALERT_UNEXPECTED_MESSAGE);
            return;
        default:
            // ServerKeyExchange (a DHE or export suite), CertificateRequest (a client
            // certificate), CertificateVerify and unknown types: nothing this client can do.
            Fail(TLS_ERR_UNSUPPORTED_MESSAGE, TLS_ALERT_HANDSHAKE_FAILURE);
            return;
    }
    if (m_phase != expected) {
        Fail(TLS_ERR_UNEXPECTED_MESSAGE, TLS_ALERT_UNEXPECTED_MESSAGE);
        return;
    }
    const uint8_t* body = message + kTlsHandshakeHeaderSize;
    // The server's Finished is checked against the hashes of everything before it.
    if (type != TLS_HS_FINISHED) HashMessage(message, kTlsHandshakeHeaderSize + bodyLength);
    switch (type) {
        case TLS_HS_SERVER_HELLO: OnServerHello(body, bodyLength); break;
        case TLS_HS_CERTIFICATE: OnCertificate(body, bodyLength); break;
        case TLS_HS_SERVER_HELLO_DONE: OnServerHelloDone(bodyLength); break;
        case TLS_HS_FINISHED: OnServerFinished(body, bodyLength); break;
        default: break;
    }
}

void CTlsEngine::OnHelloRequest(uint32_t bodyLength) {
    if (bodyLength != 0) {
        Fail(TLS_ERR_BAD_HELLO_REQUEST, TLS_ALERT_ILLEGAL_PARAMETER);
        return;
    }
    // During a handshake it is ignored; once established it is declined with a warning,
    // and the session goes on under the keys in force. No renegotiation: a second
    // handshake on the same connection would only widen what an attacker can splice.
    if (m_phase == TLS_PHASE_ESTABLISHED) SendAlert(false, TLS_ALERT_NO_RENEGOTIATION);
}

bool CTlsEngine::OnChangeCipherSpec() {
    // A message cut in two by the change of keys would be read half under each: refused.
    if (m_phase != TLS_PHASE_EXPECT_CHANGE_CIPHER_SPEC || m_assembler.HasPartial()) {
        Fail(TLS_ERR_UNEXPECTED_MESSAGE, TLS_ALERT_UNEXPECTED_MESSAGE);
        return false;
    }
    // The keys were derived when the client's own ChangeCipherSpec went out.
    m_phase = TLS_PHASE_EXPECT_FINISHED;
    return true;
}

void CTlsEngine::CheckInvariants() const {
#ifndef NDEBUG
    CheckRecordInvariants();
    if (IsClosed()) return;  // a close_notify may have rewritten the word
    const uint32_t s = GetState();
    switch (m_phase) {
        case TLS_PHASE_IDLE: assert((s & 0xFF) == 0); break;
        case TLS_PHASE_EXPECT_SERVER_HELLO:
        case TLS_PHASE_EXPECT_CERTIFICATE: assert(s == TLS_STATE_CLIENT_HELLO_SENT); break;
        case TLS_PHASE_EXPECT_SERVER_HELLO_DONE:
            assert(s == (TLS_STATE_CLIENT_HELLO_SENT | TLS_STATE_CERTIFICATE_ACCEPTED));
            break;
        case TLS_PHASE_EXPECT_CHANGE_CIPHER_SPEC:
            assert(s == 0x5F);
            assert(GetWriteSuite() != TLS_NULL_WITH_NULL_NULL);
            break;
        case TLS_PHASE_EXPECT_FINISHED:
            assert(s == 0x7F);
            assert(GetReadSuite() != TLS_NULL_WITH_NULL_NULL);
            break;
        case TLS_PHASE_ESTABLISHED:
            assert(s == TLS_STATE_ESTABLISHED);
            assert(GetWriteSuite() != TLS_NULL_WITH_NULL_NULL && GetReadSuite() != TLS_NULL_WITH_NULL_NULL);
            break;
    }
#endif
}
