// ETlsError: why a TLS engine stopped. The first failure wins and stays until Reset, so
// a caller (or a test) can tell a wrong MAC from a record that was too long, and an
// expired certificate from one for another host.
#pragma once

#include <cstdint>

enum ETlsError : uint32_t {
    TLS_OK = 0,

    // Record layer.
    TLS_ERR_RECORD_OVERFLOW,  // record length above 2^14 + 2048, or plaintext above 2^14
    TLS_ERR_BAD_RECORD_LENGTH,  // CBC body not whole blocks, or too short for MAC and padding
    TLS_ERR_BAD_RECORD_MAC,  // MAC or CBC padding wrong (one code: no padding oracle)
    TLS_ERR_UNEXPECTED_RECORD,  // a record type not allowed now (application data before
        // the server's Finished, an unknown type)
    TLS_ERR_BAD_CHANGE_CIPHER_SPEC,  // ChangeCipherSpec body not exactly the byte 1
    TLS_ERR_BAD_ALERT,  // alert record not whole 2-byte alerts, bad level or
        // unknown description
    TLS_ERR_PEER_ALERT,  // the server sent an alert that ends the connection
    TLS_ERR_SEQUENCE_EXHAUSTED,  // 2^64 records in one direction

    // Handshake.
    TLS_ERR_UNEXPECTED_MESSAGE,  // a handshake message out of the expected order
    TLS_ERR_TRUNCATED_MESSAGE,  // an empty handshake record
    TLS_ERR_BAD_HELLO_REQUEST,  // HelloRequest with a body
    TLS_ERR_UNSUPPORTED_MESSAGE,  // ServerKeyExchange, CertificateRequest, CertificateVerify
        // or an unknown handshake type
    TLS_ERR_PROTOCOL_VERSION,  // the server answered below TLS 1.0 (SSL 3.0 or older)
    TLS_ERR_BAD_SERVER_HELLO,  // malformed ServerHello, version above 1.0, extensions
    TLS_ERR_BAD_CIPHER_SUITE,  // ServerHello chose a suite that was not offered
    TLS_ERR_BAD_COMPRESSION,  // ServerHello chose a compression other than null
    TLS_ERR_BAD_CERTIFICATE_MESSAGE,  // malformed Certificate message
    TLS_ERR_CERT_EXPIRED,  // server certificate outside its validity period
    TLS_ERR_CERT_UNTRUSTED,  // no pinned key signed the server certificate
    TLS_ERR_CERT_WRONG_HOST,  // server certificate issued for another host
    TLS_ERR_CERT_REFUSED,  // server certificate refused for another reason
        // (see GetCertificateError)
    TLS_ERR_BAD_SERVER_HELLO_DONE,  // ServerHelloDone with a body
    TLS_ERR_NO_SERVER_KEY,  // no usable RSA key to encrypt the pre-master secret to
    TLS_ERR_KEY_EXCHANGE_FAILED,  // the RSA encryption of the pre-master secret failed
    TLS_ERR_RANDOM_FAILED,  // no random bytes could be drawn
    TLS_ERR_BAD_FINISHED,  // server Finished of the wrong length
    TLS_ERR_FINISHED_MISMATCH,  // server Finished does not verify
    TLS_ERR_OUTPUT_FULL,  // the handshake's records did not fit the output buffer
    TLS_ERR_INTERNAL,  // key derivation could not run (a broken invariant)

    // Caller.
    TLS_ERR_NOT_ESTABLISHED,  // application data to send before the handshake ended

    // Added later; kept at the end so that the codes above keep their numbers.
    TLS_ERR_MESSAGE_TOO_LONG,  // a handshake message announces more than the client takes
    TLS_ERR_CLOSED_IN_HANDSHAKE,  // the transport closed before the handshake ended
    TLS_ERR_TRUNCATED_STREAM,  // the transport closed without the server's close_notify
};

// A short readable text for an error code.
[[nodiscard]] const char* TlsErrorText(ETlsError error);

// The name of an alert description ("unexpected_message"), or "unknown".
[[nodiscard]] const char* TlsAlertName(uint8_t description);
