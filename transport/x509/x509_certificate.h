// CX509Certificate: a strict reader of DER-encoded X.509 certificates, far enough for
// the TLS client and the server-certificate check.
//
// It reads the version, both signature algorithm kinds, the validity times, the
// subject's common names, the subjectAltName DNS names and IP addresses, the subject's
// RSA public key, the basicConstraints, keyUsage and extendedKeyUsage extensions, and the
// signature with the exact bytes it covers. It notes any other extension marked
// critical: it does not understand it, so the verifier must refuse the certificate. The walk is strict
// DER (see der_reader.h): every length is checked against its parent, the signed part
// is the TBSCertificate element as encoded (whatever its header length), the outer and
// inner signature algorithms must agree, and any malformed element, unknown structure
// or trailing byte refuses the whole certificate, with a code and the offset where the
// walk stopped. After a failed parse the record is empty: nothing half-read is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "transport/x509/x509_time.h"

// Algorithm kinds, from the object identifier. 1 to 5 are the classic RSA kinds (with
// their older OIW identifiers); 11 to 13 are the SHA-2 signatures.
enum EX509AlgorithmKind : uint32_t {
    kX509AlgUnknown = 0,
    kX509AlgRsa = 1,  // rsaEncryption: the only public key kind that is read
    kX509AlgMd2Rsa = 2,
    kX509AlgMd4Rsa = 3,
    kX509AlgMd5Rsa = 4,
    kX509AlgSha1Rsa = 5,
    kX509AlgSha256Rsa = 11,
    kX509AlgSha384Rsa = 12,
    kX509AlgSha512Rsa = 13,
};

enum EX509Error : uint32_t {
    kX509Ok = 0,
    kX509ErrEmpty,  // no bytes given
    kX509ErrDer,  // an element's tag or length is not valid DER here
    kX509ErrVersion,  // version not 1, 2 or 3, an explicit version 1 (not DER), or
        // fields not allowed in the version
    kX509ErrInteger,  // an INTEGER is empty, not minimal, or out of range
    kX509ErrOid,  // an OBJECT IDENTIFIER is malformed
    kX509ErrAlgorithm,  // bad AlgorithmIdentifier parameters
    kX509ErrAlgorithmMismatch,  // outer signature algorithm differs from the TBS one
    kX509ErrName,  // malformed issuer or subject name
    kX509ErrTime,  // malformed validity time
    kX509ErrKey,  // malformed RSA public key
    kX509ErrKeyTooLarge,  // RSA modulus over 4096 bits
    kX509ErrExponent,  // RSA exponent below 3, even, or longer than 4 bytes
    kX509ErrSignature,  // malformed or over-long signature value
    kX509ErrExtension,  // malformed extension (subjectAltName, basicConstraints, keyUsage,
        // extendedKeyUsage)
    kX509ErrDuplicateExtension,  // the same extension twice
};

// Text for an error code, for logs and messages.
[[nodiscard]] const char* X509ErrorText(EX509Error error);

// What a certificate context holds: the encoded bytes (not copied: valid while the
// caller's buffer is) and the fields the gateway's dispatcher reads before verifying.
// keyUsage bits (RFC 5280, 4.2.1.3) as GetKeyUsage gives them: bit n is KeyUsage bit n.
enum EX509KeyUsage : uint32_t {
    kX509KuDigitalSignature = 1u << 0,
    kX509KuNonRepudiation = 1u << 1,
    kX509KuKeyEncipherment = 1u << 2,
    kX509KuDataEncipherment = 1u << 3,
    kX509KuKeyAgreement = 1u << 4,
    kX509KuKeyCertSign = 1u << 5,
    kX509KuCrlSign = 1u << 6,
    kX509KuEncipherOnly = 1u << 7,
    kX509KuDecipherOnly = 1u << 8,
};

struct SCertContext {
    const uint8_t* encoded = nullptr;
    size_t length = 0;
    uint8_t version = 0;
    int64_t notBefore = 0;  // Unix seconds, UTC
    int64_t notAfter = 0;
};

class CX509Certificate {
public:
    static constexpr uint32_t kMaxModulusBytes = 512;  // 4096 bits
    static constexpr uint32_t kMaxSignatureBytes = 512;
    static constexpr uint32_t kMaxSerialBytes = 64;

    // An empty record.
    CX509Certificate();

    // Empties the record.
    void Clear();

    // Reads the certificate at [data, data + size); the bytes must be exactly one
    // certificate. True when every element read; false leaves an empty record and sets
    // GetError / GetErrorOffset. An RSA modulus above 4096 bits is kX509ErrKeyTooLarge
    // unless acceptOversizedKey: then, the rest being well-formed, the parse succeeds
    // with IsKeyOversized true, the bit count kept and no modulus (length 0).
    [[nodiscard]] bool Parse(const uint8_t* data, size_t size, bool acceptOversizedKey = false);

    // As Parse, and also gives where the signed TBSCertificate element lies in data (its
    // header included), the outer signature algorithm kind and the signature bytes (held
    // in this record). Out pointers may be null.
    [[nodiscard]] bool ParseParts(const uint8_t* data, size_t size, const uint8_t** tbsStart, size_t* tbsLength,
                                  uint32_t* signatureKind, const uint8_t** signature, uint32_t* signatureLength,
                                  bool acceptOversizedKey = false);

    // Parse; on success fills context (encoded bytes = data, not copied; version; the
    // validity times to the second). False leaves the context untouched.
    [[nodiscard]] bool ToCertContext(const uint8_t* data, size_t size, SCertContext* context);

    // ---- the record ----
    // 0 for version 1, 1 for version 2, 2 for version 3.
    [[nodiscard]] uint8_t GetVersion() const { return m_version; }
    [[nodiscard]] uint32_t GetTbsSignatureKind() const { return m_tbsSignatureKind; }
    [[nodiscard]] uint32_t GetSignatureKind() const { return m_signatureKind; }
    [[nodiscard]] const uint8_t* GetSerial() const { return m_serial; }
    [[nodiscard]] uint32_t GetSerialLength() const { return m_serialLength; }
    [[nodiscard]] const SX509Time& GetNotBefore() const { return m_notBefore; }
    [[nodiscard]] const SX509Time& GetNotAfter() const { return m_notAfter; }
    [[nodiscard]] uint32_t GetPublicKeyKind() const { return m_publicKeyKind; }
    // Modulus big-endian without leading zero bytes; length from its bit count.
    [[nodiscard]] const uint8_t* GetModulus() const { return m_modulus; }
    [[nodiscard]] uint32_t GetModulusLength() const { return m_modulusLength; }
    [[nodiscard]] uint32_t GetModulusBits() const { return m_modulusBits; }
    [[nodiscard]] uint32_t GetExponent() const { return m_exponent; }
    // True when the RSA modulus is above 4096 bits (only after a Parse that accepts it).
    [[nodiscard]] bool IsKeyOversized() const { return m_keyOversized; }
    [[nodiscard]] const uint8_t* GetSignature() const { return m_signature; }
    [[nodiscard]] uint32_t GetSignatureLength() const { return m_signatureLength; }
    // Offsets of the signed part within the bytes last parsed.
    [[nodiscard]] size_t GetTbsOffset() const { return m_tbsOffset; }
    [[nodiscard]] size_t GetTbsLength() const { return m_tbsLength; }

    // Subject common names (2.5.4.3) in order, as ASCII; a name in another script, or in a
    // string type that cannot be read as text, is kept as an empty string.
    [[nodiscard]] const std::vector<std::string>& GetCommonNames() const { return m_commonNames; }
    // Whether the certificate has a subjectAltName extension, and its dNSName entries and
    // iPAddress entries (4 or 16 bytes each).
    [[nodiscard]] bool HasSubjectAltName() const { return m_hasSubjectAltName; }
    [[nodiscard]] const std::vector<std::string>& GetDnsNames() const { return m_dnsNames; }
    [[nodiscard]] const std::vector<std::vector<uint8_t>>& GetIpAddresses() const { return m_ipAddresses; }

    // basicConstraints: present, and whether it says cA TRUE.
    [[nodiscard]] bool HasBasicConstraints() const { return m_hasBasicConstraints; }
    [[nodiscard]] bool IsCa() const { return m_isCa; }
    // keyUsage: present, and its bits (EX509KeyUsage).
    [[nodiscard]] bool HasKeyUsage() const { return m_hasKeyUsage; }
    [[nodiscard]] uint32_t GetKeyUsage() const { return m_keyUsage; }
    // extendedKeyUsage: present, and whether it names serverAuth or anyExtendedKeyUsage.
    [[nodiscard]] bool HasExtendedKeyUsage() const { return m_hasExtendedKeyUsage; }
    [[nodiscard]] bool AllowsServerAuth() const { return m_serverAuthAllowed; }
    // Whether an extension this reader does not understand is marked critical, and the
    // offset of the first such extension.
    [[nodiscard]] bool HasUnknownCriticalExtension() const { return m_unknownCriticalExtension; }
    [[nodiscard]] size_t GetUnknownCriticalOffset() const { return m_unknownCriticalOffset; }

    [[nodiscard]] EX509Error GetError() const { return m_error; }
    [[nodiscard]] size_t GetErrorOffset() const { return m_errorOffset; }

private:
    friend class CX509Walker;

    uint8_t m_version;
    uint32_t m_tbsSignatureKind;
    uint32_t m_signatureKind;
    uint8_t m_serial[kMaxSerialBytes];
    uint32_t m_serialLength;
    SX509Time m_notBefore;
    SX509Time m_notAfter;
    uint32_t m_publicKeyKind;
    uint8_t m_modulus[kMaxModulusBytes];
    uint32_t m_modulusLength;
    uint32_t m_modulusBits;
    uint32_t m_exponent;
    bool m_keyOversized;
    uint8_t m_signature[kMaxSignatureBytes];
    uint32_t m_signatureLength;
    size_t m_tbsOffset;
    size_t m_tbsLength;
    std::vector<std::string> m_commonNames;
    bool m_hasSubjectAltName;
    std::vector<std::string> m_dnsNames;
    std::vector<std::vector<uint8_t>> m_ipAddresses;
    bool m_hasBasicConstraints;
    bool m_isCa;
    bool m_hasKeyUsage;
    uint32_t m_keyUsage;
    bool m_hasExtendedKeyUsage;
    bool m_serverAuthAllowed;
    bool m_unknownCriticalExtension;
    size_t m_unknownCriticalOffset;
    EX509Error m_error;
    size_t m_errorOffset;
};
