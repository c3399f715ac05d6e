// ETlsError: why a TLS engine stopped. The first failure wins and stays until Reset, so
// a caller (or a test) can tell a wrong MAC from a record that was too long, and an
// expired certificate from one for another host.
#pragma once

#include <cstdint>

enum ETlsError : uint32_t {
    kTlsOk = 0,

    // Record layer.
    kTlsErrRecordOverflow,  // record length above 2^14 + 2048, or plaintext above 2^14
    kTlsErrBadRecordLength,  // CBC body not whole blocks, or too short for MAC and padding
    kTlsErrBadRecordMac,  // MAC or CBC padding wrong (one code: no padding oracle)
    kTlsErrUnexpectedRecord,  // a record type not allowed now (application data before
        // the server's Finished, an unknown type)
    kTlsErrBadChangeCipherSpec,  // ChangeCipherSpec body not exactly the byte 1
    kTlsErrBadAlert,  // alert record not whole 2-byte alerts, bad level or
        // unknown description
    kTlsErrPeerAlert,  // the server sent an alert that ends the connection
    kTlsErrSequenceExhausted,  // 2^64 records in one direction

    // Handshake.
    kTlsErrUnexpectedMessage,  // a handshake message out of the expected order
    kTlsErrTruncatedMessage,  // an empty handshake record
    kTlsErrBadHelloRequest,  // HelloRequest with a body
    kTlsErrUnsupportedMessage,  // ServerKeyExchange, CertificateRequest, CertificateVerify
        // or an unknown handshake type
    kTlsErrProtocolVersion,  // the server answered below TLS 1.0 (SSL 3.0 or older)
    kTlsErrBadServerHello,  // malformed ServerHello, version above 1.0, extensions
    kTlsErrBadCipherSuite,  // ServerHello chose a suite that was not offered
    kTlsErrBadCompression,  // ServerHello chose a compression other than null
    kTlsErrBadCertificateMessage,  // malformed Certificate message
    kTlsErrCertExpired,  // server certificate outside its validity period
    kTlsErrCertUntrusted,  // no pinned key signed the server certificate
    kTlsErrCertWrongHost,  // server certificate issued for another host
    kTlsErrCertRefused,  // server certificate refused for another reason
        // (see GetCertificateError)
    kTlsErrBadServerHelloDone,  // ServerHelloDone with a body
    kTlsErrNoServerKey,  // no usable RSA key to encrypt the pre-master secret to
    kTlsErrKeyExchangeFailed,  // the RSA encryption of the pre-master secret failed
    kTlsErrRandomFailed,  // no random bytes could be drawn
    kTlsErrBadFinished,  // server Finished of the wrong length
    kTlsErrFinishedMismatch,  // server Finished does not verify
    kTlsErrOutputFull,  // the handshake's records did not fit the output buffer
    kTlsErrInternal,  // key derivation could not run (a broken invariant)

    // Caller.
    kTlsErrNotEstablished,  // application data to send before the handshake ended

    // Added later; kept at the end so that the codes above keep their numbers.
    kTlsErrMessageTooLong,  // a handshake message announces more than the client takes
    kTlsErrClosedInHandshake,  // the transport closed before the handshake ended
    kTlsErrTruncatedStream,  // the transport closed without the server's close_notify
    kTlsErrOutOfMemory,  // memory ran out while a call was handling the input or output
};

// A short readable text for an error code.
[[nodiscard]] const char* TlsErrorText(ETlsError error);

// The name of an alert description ("unexpected_message"), or "unknown".
[[nodiscard]] const char* TlsAlertName(uint8_t description);
