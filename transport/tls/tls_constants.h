// The numbers of the TLS 1.0 protocol (RFC 2246) that the client speaks, and the limits
// of its records and buffers, in one place.
#pragma once

#include <cstdint>

// Record content types.
enum ETlsContentType : uint8_t {
    TLS_CT_CHANGE_CIPHER_SPEC = 20,
    TLS_CT_ALERT = 21,
    TLS_CT_HANDSHAKE = 22,
    TLS_CT_APPLICATION_DATA = 23,
};

// Handshake message types.
enum ETlsHandshakeType : uint8_t {
    TLS_HS_HELLO_REQUEST = 0,
    TLS_HS_CLIENT_HELLO = 1,
    TLS_HS_SERVER_HELLO = 2,
    TLS_HS_CERTIFICATE = 11,
    TLS_HS_SERVER_KEY_EXCHANGE = 12,
    TLS_HS_CERTIFICATE_REQUEST = 13,
    TLS_HS_SERVER_HELLO_DONE = 14,
    TLS_HS_CERTIFICATE_VERIFY = 15,
    TLS_HS_CLIENT_KEY_EXCHANGE = 16,
    TLS_HS_FINISHED = 20,
};

enum ETlsAlertLevel : uint8_t {
    TLS_ALERT_WARNING = 1,
    TLS_ALERT_FATAL = 2,
};

// Alert descriptions (all that RFC 2246 defines).
enum ETlsAlert : uint8_t {
    TLS_ALERT_CLOSE_NOTIFY = 0,
    TLS_ALERT_UNEXPECTED_MESSAGE = 10,
    TLS_ALERT_BAD_RECORD_MAC = 20,
    TLS_ALERT_DECRYPTION_FAILED = 21,
    TLS_ALERT_RECORD_OVERFLOW = 22,
    TLS_ALERT_DECOMPRESSION_FAILURE = 30,
    TLS_ALERT_HANDSHAKE_FAILURE = 40,
    TLS_ALERT_NO_CERTIFICATE = 41,
    TLS_ALERT_BAD_CERTIFICATE = 42,
    TLS_ALERT_UNSUPPORTED_CERTIFICATE = 43,
    TLS_ALERT_CERTIFICATE_REVOKED = 44,
    TLS_ALERT_CERTIFICATE_EXPIRED = 45,
    TLS_ALERT_CERTIFICATE_UNKNOWN = 46,
    TLS_ALERT_ILLEGAL_PARAMETER = 47,
    TLS_ALERT_UNKNOWN_CA = 48,
    TLS_ALERT_ACCESS_DENIED = 49,
    TLS_ALERT_DECODE_ERROR = 50,
    TLS_ALERT_DECRYPT_ERROR = 51,
    TLS_ALERT_EXPORT_RESTRICTION = 60,
    TLS_ALERT_PROTOCOL_VERSION = 70,
    TLS_ALERT_INSUFFICIENT_SECURITY = 71,
    TLS_ALERT_INTERNAL_ERROR = 80,
    TLS_ALERT_USER_CANCELED = 90,
    TLS_ALERT_NO_RENEGOTIATION = 100,
};

// The engine's state word. The low byte holds the handshake steps done; 0x100 replaces
// the whole word once both Finished messages are through. A close_notify sent or received
// clears the handshake bits and sets its own bit. A failure (a fatal alert sent, or any
// alert but close_notify received) clears the handshake bits, so that a failed session
// never reads as established.
enum ETlsStateFlags : uint32_t {
    TLS_STATE_IDLE = 0,
    TLS_STATE_CLIENT_HELLO_SENT = 0x1,
    TLS_STATE_CERTIFICATE_ACCEPTED = 0x2,
    TLS_STATE_SERVER_HELLO_DONE = 0x4,
    TLS_STATE_KEY_EXCHANGE_SENT = 0x8,
    TLS_STATE_CCS_SENT = 0x10,
    TLS_STATE_CCS_RECEIVED = 0x20,
    TLS_STATE_FINISHED_SENT = 0x40,
    TLS_STATE_FINISHED_VERIFIED = 0x80,
    TLS_STATE_ESTABLISHED = 0x100,
    TLS_STATE_HANDSHAKE_BITS = 0x1FF,
    TLS_STATE_CLOSE_SENT = 0x4000,
    TLS_STATE_CLOSE_RECEIVED = 0x8000,
};

// Cipher suites the record layer can run. The client offers all but single DES.
enum ETlsCipherSuite : uint16_t {
    TLS_NULL_WITH_NULL_NULL = 0x0000,
    TLS_RSA_WITH_DES_CBC_SHA = 0x0009,
    TLS_RSA_WITH_3DES_EDE_CBC_SHA = 0x000A,
    TLS_RSA_WITH_AES_128_CBC_SHA = 0x002F,
    TLS_RSA_WITH_AES_256_CBC_SHA = 0x0035,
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
