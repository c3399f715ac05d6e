// Texts for the TLS engine's error codes and alert descriptions (see tls_error.h).
#include "transport/tls/tls_error.h"

#include "transport/tls/tls_constants.h"

const char* TlsErrorText(ETlsError error) {
    switch (error) {
        case TLS_OK: return "no error";
        case TLS_ERR_RECORD_OVERFLOW: return "record too long";
        case TLS_ERR_BAD_RECORD_LENGTH: return "record body not a whole number of cipher blocks";
        case TLS_ERR_BAD_RECORD_MAC: return "record MAC or padding wrong";
        case TLS_ERR_UNEXPECTED_RECORD: return "record type not allowed now";
        case TLS_ERR_BAD_CHANGE_CIPHER_SPEC: return "malformed ChangeCipherSpec";
        case TLS_ERR_BAD_ALERT: return "malformed alert";
        case TLS_ERR_PEER_ALERT: return "connection ended by the server's alert";
        case TLS_ERR_SEQUENCE_EXHAUSTED: return "record sequence number exhausted";
        case TLS_ERR_UNEXPECTED_MESSAGE: return "handshake message out of order";
        case TLS_ERR_TRUNCATED_MESSAGE: return "empty handshake record";
        case TLS_ERR_BAD_HELLO_REQUEST: return "HelloRequest with a body";
        case TLS_ERR_UNSUPPORTED_MESSAGE: return "handshake message not supported";
        case TLS_ERR_PROTOCOL_VERSION: return "server protocol version too old";
        case TLS_ERR_BAD_SERVER_HELLO: return "malformed ServerHello";
        case TLS_ERR_BAD_CIPHER_SUITE: return "server chose a cipher suite that was not offered";
        case TLS_ERR_BAD_COMPRESSION: return "server chose a compression method";
        case TLS_ERR_BAD_CERTIFICATE_MESSAGE: return "malformed Certificate message";
        case TLS_ERR_CERT_EXPIRED: return "server certificate outside its validity period";
        case TLS_ERR_CERT_UNTRUSTED: return "server certificate not signed by a pinned key";
        case TLS_ERR_CERT_WRONG_HOST: return "server certificate issued for another host";
        case TLS_ERR_CERT_REFUSED: return "server certificate refused";
        case TLS_ERR_BAD_SERVER_HELLO_DONE: return "malformed ServerHelloDone";
        case TLS_ERR_NO_SERVER_KEY: return "no usable server RSA key";
        case TLS_ERR_KEY_EXCHANGE_FAILED: return "pre-master secret encryption failed";
        case TLS_ERR_RANDOM_FAILED: return "random bytes unavailable";
        case TLS_ERR_BAD_FINISHED: return "malformed server Finished";
        case TLS_ERR_FINISHED_MISMATCH: return "server Finished does not verify";
        case TLS_ERR_OUTPUT_FULL: return "no room for the handshake's records";
        case TLS_ERR_INTERNAL: return "internal failure in the key derivation";
        case TLS_ERR_NOT_ESTABLISHED: return "application data before the handshake ended";
        case TLS_ERR_MESSAGE_TOO_LONG: return "handshake message above the size limit";
        case TLS_ERR_CLOSED_IN_HANDSHAKE: return "connection closed during the handshake";
        case TLS_ERR_TRUNCATED_STREAM: return "connection closed without close_notify (data may be cut off)";
    }
    return "unknown error";
}

const char* TlsAlertName(uint8_t description) {
    switch (description) {
        case TLS_ALERT_CLOSE_NOTIFY: return "close_notify";
        case TLS_ALERT_UNEXPECTED_MESSAGE: return "unexpected_message";
        case TLS_ALERT_BAD_RECORD_MAC: return "bad_record_mac";
        case TLS_ALERT_DECRYPTION_FAILED: return "decryption_failed";
        case TLS_ALERT_RECORD_OVERFLOW: return "record_overflow";
        case TLS_ALERT_DECOMPRESSION_FAILURE: return "decompression_failure";
        case TLS_ALERT_HANDSHAKE_FAILURE: return "handshake_failure";
        case TLS_ALERT_NO_CERTIFICATE: return "no_certificate";
        case TLS_ALERT_BAD_CERTIFICATE: return "bad_certificate";
        case TLS_ALERT_UNSUPPORTED_CERTIFICATE: return "unsupported_certificate";
        case TLS_ALERT_CERTIFICATE_REVOKED: return "certificate_revoked";
        case TLS_ALERT_CERTIFICATE_EXPIRED: return "certificate_expired";
        case TLS_ALERT_CERTIFICATE_UNKNOWN: return "certificate_unknown";
        case TLS_ALERT_ILLEGAL_PARAMETER: return "illegal_parameter";
        case TLS_ALERT_UNKNOWN_CA: return "unknown_ca";
        case TLS_ALERT_ACCESS_DENIED: return "access_denied";
        case TLS_ALERT_DECODE_ERROR: return "decode_error";
        case TLS_ALERT_DECRYPT_ERROR: return "decrypt_error";
        case TLS_ALERT_EXPORT_RESTRICTION: return "export_restriction";
        case TLS_ALERT_PROTOCOL_VERSION: return "protocol_version";
        case TLS_ALERT_INSUFFICIENT_SECURITY: return "insufficient_security";
        case TLS_ALERT_INTERNAL_ERROR: return "internal_error";
        case TLS_ALERT_USER_CANCELED: return "user_canceled";
        case TLS_ALERT_NO_RENEGOTIATION: return "no_renegotiation";
        default: return "unknown";
    }
}
