// CTlsCipherState: the connection state of one direction in force: its security-
// parameter record, its MAC key, its cipher context with the running CBC chain, and its
// sequence number. It seals and opens the bodies of TLS 1.0 records (MAC-then-encrypt,
// RFC 2246 section 6.2.3).
//
// The record layer holds one for writing and one for reading, plus a pending one of
// each that the key derivation fills; a ChangeCipherSpec swaps the pending object of its
// direction in. Nothing else in the client knows which cipher runs.
//
// Secrets: the MAC secret and key (inside CHmac, CAesCipher, CDesCipher and the record
// copy), and while a received record is checked, its padding value, its plaintext length
// and its MAC. Opening a record therefore checks the padding, finds the MAC and compares
// it without branching on those values, and hashes the same number of blocks whatever
// the padding said (see record_cbc.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/crypto/aes_cipher.h"
#include "transport/crypto/des_cipher.h"
#include "transport/crypto/hmac.h"
#include "transport/crypto/sha1_hash.h"
#include "transport/tls/security_parameters.h"
#include "transport/tls/tls_error.h"

class CTlsCipherState {
public:
    CTlsCipherState();
    ~CTlsCipherState();
    CTlsCipherState(const CTlsCipherState&) = delete;
    CTlsCipherState& operator=(const CTlsCipherState&) = delete;

    // No suite (records pass in the clear), every secret wiped, sequence number 0.
    void Clear();

    // Keys this state from a record whose suite, lengths and key block are filled: the
    // client's write secrets when clientWriteKeys is true, else the server's. Sequence
    // number 0. False, and the state cleared, for a suite the record layer cannot run or
    // lengths that do not match it.
    [[nodiscard]] bool Key(const STlsSecurityParameters& params, bool clientWriteKeys);

    [[nodiscard]] const STlsSecurityParameters& Params() const { return m_params; }
    [[nodiscard]] STlsSecurityParameters& MutableParams() { return m_params; }
    [[nodiscard]] uint16_t Suite() const { return m_info->suite; }
    [[nodiscard]] bool HasCipher() const { return m_info->suite != kTlsNullWithNullNull; }
    [[nodiscard]] const STlsSuiteInfo& Info() const { return *m_info; }
    [[nodiscard]] uint64_t SequenceNumber() const { return m_sequence; }

    // Length of the body that Seal writes for a payload of length bytes.
    [[nodiscard]] size_t SealedLength(size_t length) const;

    // Seals one record body: the payload, its MAC over (sequence number, type, version,
    // length, payload), and CBC padding, encrypted. Writes SealedLength(length) bytes at
    // out; out may be payload itself, no other overlap. Returns kTlsOk (sequence number
    // advanced), kTlsErrOutputFull when capacity is too small, or
    // kTlsErrSequenceExhausted; on failure nothing has changed.
    [[nodiscard]] ETlsError Seal(uint8_t type, uint8_t major, uint8_t minor, const uint8_t* payload, size_t length,
                                 uint8_t* out, size_t capacity, size_t* sealedLength);

    // Opens one record body of length bytes: decrypts it into out (which needs room for
    // length bytes), checks padding and MAC. On kTlsOk the plaintext is the first
    // *plainLength bytes at out and the sequence number advanced. Other results:
    // kTlsErrOutputFull (no room; nothing done), kTlsErrBadRecordLength (a CBC body
    // that is not whole blocks or is too short to hold MAC and padding),
    // kTlsErrBadRecordMac (padding or MAC wrong: one code for both),
    // kTlsErrSequenceExhausted. After a failure the bytes at out are garbage.
    [[nodiscard]] ETlsError Open(uint8_t type, uint8_t major, uint8_t minor, const uint8_t* body, size_t length,
                                 uint8_t* out, size_t capacity, size_t* plainLength);

private:
    void MacHeader(uint8_t type, uint8_t major, uint8_t minor, size_t length, uint8_t* header) const;
    [[nodiscard]] bool Encrypt(uint8_t* data, size_t length);
    [[nodiscard]] bool Decrypt(uint8_t* out, const uint8_t* in, size_t length);

    STlsSecurityParameters m_params;
    const STlsSuiteInfo* m_info;
    CHmac m_mac;
    SHA1Hash m_dummy;  // absorbs the blocks that keep MAC checking time independent of padding
    CAesCipher m_aes;
    CDesCipher m_des;
    uint64_t m_sequence;
};
