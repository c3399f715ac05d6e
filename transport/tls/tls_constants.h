// The numbers of the TLS 1.0 protocol (RFC 2246) that the client speaks, and the limits
// of its records and buffers, in one place.
#pragma once

#include <cstdint>

// Record content types.
enum ETlsContentType : uint8_t {
    kTlsCtChangeCipherSpec = 20,
    kTlsCtAlert = 21,
    kTlsCtHandshake = 22,
    kTlsCtApplicationData = 23,
};

// Handshake message types.
enum ETlsHandshakeType : uint8_t {
    kTlsHsHelloRequest = 0,
    kTlsHsClientHello = 1,
    kTlsHsServerHello = 2,
    kTlsHsCertificate = 11,
    kTlsHsServerKeyExchange = 12,
    kTlsHsCertificateRequest = 13,
    kTlsHsServerHelloDone = 14,
    kTlsHsCertificateVerify = 15,
    kTlsHsClientKeyExchange = 16,
    kTlsHsFinished = 20,
};

enum ETlsAlertLevel : uint8_t {
    kTlsAlertWarning = 1,
    kTlsAlertFatal = 2,
};

// Alert descriptions (all that RFC 2246 defines).
enum ETlsAlert : uint8_t {
    kTlsAlertCloseNotify = 0,
    kTlsAlertUnexpectedMessage = 10,
    kTlsAlertBadRecordMac = 20,
    kTlsAlertDecryptionFailed = 21,
    kTlsAlertRecordOverflow = 22,
    kTlsAlertDecompressionFailure = 30,
    kTlsAlertHandshakeFailure = 40,
    kTlsAlertNoCertificate = 41,
    kTlsAlertBadCertificate = 42,
    kTlsAlertUnsupportedCertificate = 43,
    kTlsAlertCertificateRevoked = 44,
    kTlsAlertCertificateExpired = 45,
    kTlsAlertCertificateUnknown = 46,
    kTlsAlertIllegalParameter = 47,
    kTlsAlertUnknownCa = 48,
    kTlsAlertAccessDenied = 49,
    kTlsAlertDecodeError = 50,
    kTlsAlertDecryptError = 51,
    kTlsAlertExportRestriction = 60,
    kTlsAlertProtocolVersion = 70,
    kTlsAlertInsufficientSecurity = 71,
    kTlsAlertInternalError = 80,
    kTlsAlertUserCanceled = 90,
    kTlsAlertNoRenegotiation = 100,
};

// The engine's state word. The low byte holds the handshake steps done; 0x100 replaces
// the whole word once both Finished messages are through. A close_notify sent or received
// clears the handshake bits and sets its own bit. A failure (a fatal alert sent, or any
// alert but close_notify received) clears the handshake bits, so that a failed session
// never reads as established.
enum ETlsStateFlags : uint32_t {
    kTlsStateIdle = 0,
    kTlsStateClientHelloSent = 0x1,
    kTlsStateCertificateAccepted = 0x2,
    kTlsStateServerHelloDone = 0x4,
    kTlsStateKeyExchangeSent = 0x8,
    kTlsStateCcsSent = 0x10,
    kTlsStateCcsReceived = 0x20,
    kTlsStateFinishedSent = 0x40,
    kTlsStateFinishedVerified = 0x80,
    kTlsStateEstablished = 0x100,
    kTlsStateHandshakeBits = 0x1FF,
    kTlsStateCloseSent = 0x4000,
    kTlsStateCloseReceived = 0x8000,
    // The steps of the handshake before it is established (the low byte).
    kTlsStateHandshakeSteps = 0xFF,
    // The client's whole answer to ServerHelloDone is out (hello, certificate, done, key
    // exchange, ChangeCipherSpec, Finished): waiting for the server's ChangeCipherSpec.
    kTlsStateAwaitingServerCcs = kTlsStateClientHelloSent | kTlsStateCertificateAccepted | kTlsStateServerHelloDone |
                                 kTlsStateKeyExchangeSent | kTlsStateCcsSent | kTlsStateFinishedSent,
    // The server's ChangeCipherSpec came too: waiting for its Finished.
    kTlsStateAwaitingServerFinished = kTlsStateAwaitingServerCcs | kTlsStateCcsReceived,
};
static_assert(kTlsStateAwaitingServerCcs == 0x5F && kTlsStateAwaitingServerFinished == 0x7F);

// Cipher suites the record layer can run. The client offers all but single DES.
enum ETlsCipherSuite : uint16_t {
    kTlsNullWithNullNull = 0x0000,
    kTlsRsaWithDesCbcSha = 0x0009,
    kTlsRsaWith3desEdeCbcSha = 0x000A,
    kTlsRsaWithAes128CbcSha = 0x002F,
    kTlsRsaWithAes256CbcSha = 0x0035,
};

// Protocol version 3.1 (TLS 1.0), the only one spoken.
inline constexpr uint8_t kTlsMajor = 3;
inline constexpr uint8_t kTlsMinor = 1;

inline constexpr uint32_t kTlsRecordHeaderSize = 5;
inline constexpr uint32_t kTlsHandshakeHeaderSize = 4;
// Largest plaintext of one record (2^14).
inline constexpr uint32_t kTlsMaxPlaintext = 0x4000;
// Largest record body on the wire (2^14 + 2048).
inline constexpr uint32_t kTlsMaxRecordBody = 0x4800;
// Largest record on the wire, header included.
inline constexpr uint32_t kTlsMaxRecordWire = kTlsMaxRecordBody + kTlsRecordHeaderSize;

// Largest handshake message taken, header included. Only a Certificate message comes
// near it: a chain of a dozen certificates with 4096-bit keys stays far below 64 KiB,
// and the bound keeps a hostile length from making the client wait for (or hold)
// up to 16 MiB.
inline constexpr uint32_t kTlsMaxHandshakeMessage = 0x10000;

inline constexpr uint32_t kTlsRandomSize = 32;
inline constexpr uint32_t kTlsMasterSecretSize = 48;
inline constexpr uint32_t kTlsPreMasterSize = 48;
inline constexpr uint32_t kTlsFinishedSize = 12;
inline constexpr uint32_t kTlsMaxSessionId = 32;
