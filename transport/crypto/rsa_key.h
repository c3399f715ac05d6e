// CRsaKey: the RSA public-key operations of the TLS client, PKCS#1 v1.5, on TomsFastMath.
//
// Two jobs: encrypting the pre-master secret to the server's key (block type 2), for
// which the key comes from the certificate the bound verifier accepted; and checking a
// certificate signature against a pinned key (block type 1), by encoding the block that
// a valid signature must produce and comparing all of it.
//
// Keys are refused unless the modulus is odd and 1024 to 4096 bits long and the public
// exponent is odd, at least 3 and fits in 32 bits. Secret intermediate values (the
// padded pre-master block and the big integers holding it) are wiped when done.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/crypto/hash_base.h"

class CCertificateVerifier;
class CRandomSource;

class CRsaKey {
public:
    static constexpr uint32_t kMinModulusBits = 1024;
    static constexpr uint32_t kMaxModulusBits = 4096;
    static constexpr uint32_t kMaxModulusBytes = kMaxModulusBits / 8;

    // verifier supplies the server's key (not owned; may be null, then Encrypt fails).
    // random supplies padding bytes (not owned; null means the kernel's generator).
    explicit CRsaKey(const CCertificateVerifier* verifier, CRandomSource* random = nullptr);

    // PKCS#1 v1.5 padding in place: the dataLength bytes at the start of block (which
    // holds modulusLength bytes) move to its end behind 00 02 <non-zero random> 00 when
    // random is true, or 00 01 FF..FF 00 when it is false. False when dataLength exceeds
    // modulusLength - 11 or random bytes cannot be had.
    [[nodiscard]] bool Pad(uint8_t* block, uint32_t dataLength, uint32_t modulusLength, bool random);

    // Strips block type 1 or 2 padding: 00, 01 or 02, at least eight padding bytes (all FF
    // for type 1, all non-zero for type 2), 00, then at least one data byte, which are
    // copied to out. Returns their count; 0 for any malformed block or when they do not fit
    // capacity. Not constant-time: the client never decrypts with a private key.
    [[nodiscard]] static uint32_t Unpad(uint8_t* out, uint32_t capacity, const uint8_t* block, uint32_t blockLength);

    // Type 2 encryption of inputLength bytes to the key of the server certificate that the
    // bound verifier accepted. Writes exactly k bytes (the modulus length, leading zeros
    // kept) and returns k; 0 when no certificate was accepted, the key is unacceptable,
    // the input is too long, capacity is below k, or random bytes cannot be had.
    [[nodiscard]] uint32_t Encrypt(const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t capacity);

    // Type 2 encryption to the given key (modulus big-endian, leading zeros allowed).
    [[nodiscard]] uint32_t EncryptToKey(const uint8_t* modulus, uint32_t modulusLength, uint32_t exponent,
                                        const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t capacity);

    // Checks a signature over data made with the hash kind (SHA-1, SHA-256, SHA-384 or
    // SHA-512) by the key given as hexadecimal modulus text and exponent. The signature
    // must be exactly k bytes and below the modulus, and s^e mod n must equal
    // 00 01 FF..FF 00 DigestInfo(hash(data)) in all k bytes.
    [[nodiscard]] static bool VerifySignature(const uint8_t* signature, uint32_t signatureLength,
                                              const char* hexModulus, uint32_t hexLength, uint32_t exponent,
                                              const uint8_t* data, size_t dataLength, EHashKind hash);

    // As VerifySignature, with the modulus as big-endian bytes.
    [[nodiscard]] static bool VerifySignatureWithKey(const uint8_t* signature, uint32_t signatureLength,
                                                     const uint8_t* modulus, uint32_t modulusLength, uint32_t exponent,
                                                     const uint8_t* data, size_t dataLength, EHashKind hash);

    // True when the key meets the limits above (modulus may carry leading zero bytes).
    [[nodiscard]] static bool IsAcceptableKey(const uint8_t* modulus, uint32_t modulusLength, uint32_t exponent);

private:
    const CCertificateVerifier* m_verifier;
    CRandomSource* m_random;
};

// Reads hexadecimal text (leading '0's allowed, no other characters) into big-endian bytes
// without leading zero bytes. False for an empty value, a non-hex character, or more than
// maxBytes bytes.
[[nodiscard]] bool HexToBigEndian(const char* hex, size_t length, uint8_t* out, size_t maxBytes, size_t* outLength);
