// Texts for the TLS engine's error codes and alert descriptions (see tls_error.h).
#include "transport/tls/tls_error.h"

#include "transport/tls/tls_constants.h"

// Every case returns, and there is no default label, so each ETlsError enumerator needs its own
// case here; the cases follow the enum's order, including the four codes kept at its end.
const char* TlsErrorText(ETlsError error) {
    switch (error) {
        case kTlsOk: return "no error";
        case kTlsErrRecordOverflow: return "record too long";
        case kTlsErrBadRecordLength: return "record body not a whole number of cipher blocks";
        case kTlsErrBadRecordMac: return "record MAC or padding wrong";
        case kTlsErrUnexpectedRecord: return "record type not allowed now";
        case kTlsErrBadChangeCipherSpec: return "malformed ChangeCipherSpec";
        case kTlsErrBadAlert: return "malformed alert";
        case kTlsErrPeerAlert: return "connection ended by the server's alert";
        case kTlsErrSequenceExhausted: return "record sequence number exhausted";
        case kTlsErrUnexpectedMessage: return "handshake message out of order";
        case kTlsErrTruncatedMessage: return "empty handshake record";
        case kTlsErrBadHelloRequest: return "HelloRequest with a body";
        case kTlsErrUnsupportedMessage: return "handshake message not supported";
        // Only an answer below TLS 1.0 lands here; a version above 1.0 is reported as
        // kTlsErrBadServerHello instead, so the text says "too old" and not "wrong".
        case kTlsErrProtocolVersion: return "server protocol version too old";
        case kTlsErrBadServerHello: return "malformed ServerHello";
        case kTlsErrBadCipherSuite: return "server chose a cipher suite that was not offered";
        case kTlsErrBadCompression: return "server chose a compression method";
        case kTlsErrBadCertificateMessage: return "malformed Certificate message";
        case kTlsErrCertExpired: return "server certificate outside its validity period";
        // This code means only that no pinned key signed the certificate. Every verifier verdict
        // without a code of its own (CA certificate, key usage, critical extension and so on)
        // becomes kTlsErrCertRefused, whose detail is read through GetCertificateError.
        case kTlsErrCertUntrusted: return "server certificate not signed by a pinned key";
        case kTlsErrCertWrongHost: return "server certificate issued for another host";
        case kTlsErrCertRefused: return "server certificate refused";
        case kTlsErrBadServerHelloDone: return "malformed ServerHelloDone";
        case kTlsErrNoServerKey: return "no usable server RSA key";
        case kTlsErrKeyExchangeFailed: return "pre-master secret encryption failed";
        case kTlsErrRandomFailed: return "random bytes unavailable";
        case kTlsErrBadFinished: return "malformed server Finished";
        case kTlsErrFinishedMismatch: return "server Finished does not verify";
        case kTlsErrOutputFull: return "no room for the handshake's records";
        case kTlsErrInternal: return "internal failure in the key derivation";
        // The one caller-side code: raised when application data is handed in for sending before
        // the server's Finished has verified, not when data arrives from the peer.
        case kTlsErrNotEstablished: return "application data before the handshake ended";
        case kTlsErrMessageTooLong: return "handshake message above the size limit";
        case kTlsErrClosedInHandshake: return "connection closed during the handshake";
        // Unlike kTlsErrClosedInHandshake, the handshake had ended here; bytes already delivered
        // are sound, but the stream may stop short of what the server sent.
        case kTlsErrTruncatedStream: return "connection closed without close_notify (data may be cut off)";
        case kTlsErrOutOfMemory: return "out of memory";
    }
    // Reached only for a number outside the enum, such as an integer cast to ETlsError; each named
    // code returns inside the switch.
    return "unknown error";
}

// The description comes straight from an alert record, so any byte value can arrive. Each of the
// 24 descriptions in ETlsAlert has a case, and the default covers the rest.
const char* TlsAlertName(uint8_t description) {
    switch (description) {
        case kTlsAlertCloseNotify: return "close_notify";
        case kTlsAlertUnexpectedMessage: return "unexpected_message";
        case kTlsAlertBadRecordMac: return "bad_record_mac";
        case kTlsAlertDecryptionFailed: return "decryption_failed";
        case kTlsAlertRecordOverflow: return "record_overflow";
        case kTlsAlertDecompressionFailure: return "decompression_failure";
        case kTlsAlertHandshakeFailure: return "handshake_failure";
        case kTlsAlertNoCertificate: return "no_certificate";
        case kTlsAlertBadCertificate: return "bad_certificate";
        case kTlsAlertUnsupportedCertificate: return "unsupported_certificate";
        case kTlsAlertCertificateRevoked: return "certificate_revoked";
        case kTlsAlertCertificateExpired: return "certificate_expired";
        case kTlsAlertCertificateUnknown: return "certificate_unknown";
        case kTlsAlertIllegalParameter: return "illegal_parameter";
        case kTlsAlertUnknownCa: return "unknown_ca";
        case kTlsAlertAccessDenied: return "access_denied";
        case kTlsAlertDecodeError: return "decode_error";
        case kTlsAlertDecryptError: return "decrypt_error";
        case kTlsAlertExportRestriction: return "export_restriction";
        case kTlsAlertProtocolVersion: return "protocol_version";
        case kTlsAlertInsufficientSecurity: return "insufficient_security";
        case kTlsAlertInternalError: return "internal_error";
        case kTlsAlertUserCanceled: return "user_canceled";
        case kTlsAlertNoRenegotiation: return "no_renegotiation";
        // For example, a received description of 255, or of 1, which lies in a gap between defined
        // values, both give "unknown".
        default: return "unknown";
    }
}
