// CTlsEngine: the client side of the TLS 1.0 full handshake (RFC 2246) with RSA key
// exchange, on top of the record layer. No session resumption, no client certificate,
// no extensions, no renegotiation; the suites offered are AES-256-CBC-SHA,
// AES-128-CBC-SHA and 3DES-EDE-CBC-SHA.
//
// The handshake follows one strict order; each step is a phase (m_phase) and leaves its
// bit in the state word (ETlsStateFlags), which callers read through IsEstablished:
//
//   IDLE ──SendHello──► EXPECT_SERVER_HELLO ──ServerHello──► EXPECT_CERTIFICATE
//   word 0                    word 0x1            (OnServerHello)
//
//   EXPECT_CERTIFICATE ──Certificate accepted──► EXPECT_SERVER_HELLO_DONE
//                          (OnCertificate)        word |= 0x2
//
//   EXPECT_SERVER_HELLO_DONE ──ServerHelloDone──► EXPECT_CHANGE_CIPHER_SPEC
//     (OnServerHelloDone: |= 0x4; then in one output ClientKeyExchange |= 0x8,
//      ChangeCipherSpec |= 0x10 and the client Finished |= 0x40)
//
//   EXPECT_CHANGE_CIPHER_SPEC ──server ChangeCipherSpec──► EXPECT_FINISHED
//                                (OnChangeCipherSpec)       word |= 0x20
//
//   EXPECT_FINISHED ──server Finished verifies──► ESTABLISHED
//                       (OnServerFinished)         word = 0x100
//
//   ESTABLISHED: application data both ways. A HelloRequest is answered with a warning
//   no_renegotiation alert and the session goes on.
//
//   Any phase ──error──► closed: a fatal alert in the output, the first error kept
//   (GetError), no further input processed. A message of a known type out of this order
//   is unexpected_message; ServerKeyExchange, CertificateRequest, CertificateVerify and
//   unknown types are handshake_failure. Application data is refused (unexpected_message)
//   until the server's Finished has verified.
//
// Handshake messages are taken out of the records by CTlsMessageAssembler: several in one
// record, or one over many records (gathered in the driver's handshake buffer). A message
// announcing more than that buffer holds (at most kTlsMaxHandshakeMessage bytes) is
// refused at once (kTlsErrMessageTooLong, illegal_parameter); a ChangeCipherSpec while
// a message is half gathered is unexpected_message.
//
// The server's certificate is judged by the embedded CCertificateVerifier (pinned key,
// validity, host name); the pre-master secret is encrypted to its key by CRsaKey. The
// master secret is always derived from the pre-master secret, which is then wiped. Once
// both Finished messages are through (ESTABLISHED) the master secret and every copy of
// the key block outside the running cipher objects are wiped too (WipeSessionSecrets).
#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/crypto/md5_hash.h"
#include "transport/crypto/random_source.h"
#include "transport/crypto/rsa_key.h"
#include "transport/crypto/sha1_hash.h"
#include "transport/tls/message_assembly.h"
#include "transport/tls/record_layer.h"
#include "transport/x509/certificate_verifier.h"

enum ETlsHandshakePhase : uint8_t {
    kTlsPhaseIdle = 0,
    kTlsPhaseExpectServerHello,
    kTlsPhaseExpectCertificate,
    kTlsPhaseExpectServerHelloDone,
    kTlsPhaseExpectChangeCipherSpec,
    kTlsPhaseExpectFinished,
    kTlsPhaseEstablished,
};

class CTlsEngine : public CTlsRecordLayer {
public:
    // usePinnedKey: the configured pinned server key (CCertificateVerifier::AddBuiltInKey)
    // is added to the verifier when the server's Certificate arrives; without it the
    // verifier holds no key and refuses every certificate. random supplies the client
    // random, the pre-master secret and the RSA padding (not owned; null: the kernel's).
    explicit CTlsEngine(bool usePinnedKey, CRandomSource* random = nullptr);
    ~CTlsEngine() override;

    // The record layer's Reset, and the handshake back to IDLE with its running hashes
    // reset.
    void Reset() override;

    // Opens a handshake record, writes the ClientHello, sets the state word to exactly 0x1
    // and seals the record. False (record discarded) without buffers, once a handshake has
    // begun (there is no renegotiation), without output room, or when no random bytes can
    // be drawn (then fatal internal_error).
    [[nodiscard]] bool SendHello();

    [[nodiscard]] ETlsHandshakePhase GetPhase() const { return m_phase; }
    // The verifier's code for the server certificate (kCertOk when none was judged).
    [[nodiscard]] int GetCertificateError() const { return m_certificateError; }
    // The verifier, for the expected host name (it starts with the trust settings' one).
    [[nodiscard]] CCertificateVerifier& GetVerifier() { return m_verifier; }
    // The suite the server chose (0 before its ServerHello).
    [[nodiscard]] uint16_t GetNegotiatedSuite() const { return m_negotiatedSuite; }

    // Memory ran out in the middle of a step: the engine fails for good with
    // kTlsErrOutOfMemory and a fatal internal_error alert (a record left open is
    // discarded first), so that a half-handled message is never looked at again.
    void FailOutOfMemory() { Fail(kTlsErrOutOfMemory, kTlsAlertInternalError); }

    // The TLS 1.0 PRF and P_hash (see tls_prf.h).
    [[nodiscard]] static bool Prf(const uint8_t* secret, size_t secretLength, const char* label, const uint8_t* seed,
                                  size_t seedLength, uint8_t* out, size_t outLength);
    [[nodiscard]] static bool PHash(const uint8_t* secret, size_t secretLength, const uint8_t* seed, size_t seedLength,
                                    uint8_t* out, size_t outLength, uint32_t hashKind);

protected:
    void OnHandshakeRecord(const uint8_t* data, uint32_t length) override;
    [[nodiscard]] bool OnChangeCipherSpec() override;
    [[nodiscard]] bool ApplicationDataAllowed() const override { return m_phase == kTlsPhaseEstablished; }

private:
    void OnHandshakeMessage(uint8_t type, const uint8_t* message, uint32_t bodyLength);
    void OnHelloRequest(uint32_t bodyLength);
    void OnServerHello(const uint8_t* body, uint32_t length);
    void OnCertificate(const uint8_t* body, uint32_t length);
    void OnServerHelloDone(uint32_t length);
    void OnServerFinished(const uint8_t* body, uint32_t length);

    [[nodiscard]] bool WriteClientHello();
    [[nodiscard]] bool SendClientKeyExchange();
    [[nodiscard]] bool WriteClientKeyExchange();
    [[nodiscard]] bool SendChangeCipherSpecAndFinished();
    [[nodiscard]] bool WriteFinished();
    [[nodiscard]] bool DeriveKeys();
    // verify_data = PRF(master, label, MD5(handshake) || SHA-1(handshake), 12).
    [[nodiscard]] bool FinishedVerifyData(const uint8_t* masterSecret, const char* label, uint8_t* out) const;
    void HashMessage(const uint8_t* message, size_t length);

    // Debug builds: asserts that the phase and the state word agree.
    void CheckInvariants() const;

    bool m_usePinnedKey;
    ETlsHandshakePhase m_phase = kTlsPhaseIdle;
    int m_certificateError = 0;
    uint16_t m_negotiatedSuite = 0;
    MD5Hash m_md5;  // running hashes of every handshake message sent and received
    SHA1Hash m_sha1;
    CCertificateVerifier m_verifier;
    CRandomSource m_kernelRandom;
    CRandomSource* m_random;
    CRsaKey m_rsa;
    CTlsMessageAssembler m_assembler;
};
