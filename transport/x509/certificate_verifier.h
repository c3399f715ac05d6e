// CCertificateVerifier: decides whether the cloud server's certificate is acceptable.
//
// The check fails closed. A certificate is accepted only when all of these hold, tested
// in this order, the first failure giving the error code:
//   1. a certificate was given                              else kCertNoCertificate
//   2. at least one pinned key is held                      else kCertNoPinnedKey
//   3. a valid expected host name is set                    else kCertNoHostName
//   4. the bytes are one strictly DER-encoded certificate   else kCertMalformed
//   5. it is signed with SHA-1/256/384/512 with RSA         else kCertBadSignatureAlgorithm
//   6. one pinned key verifies the signature                else kCertUntrusted (48)
//   7. the clock's UTC time, to the second, lies within
//      notBefore..notAfter (both included)                  else kCertExpired (45)
//   8. its names cover the expected host name               else kCertWrongHost
//   9. its own key is RSA, 1024..4096 bits, usable for the
//      key exchange (a larger key is well-formed but
//      unsupported: this code too, never kCertMalformed)    else kCertUnsupportedKey
//  10. no extension it does not understand is marked
//      critical (RFC 5280)                                  else kCertUnknownCriticalExtension
//  11. it is not a CA certificate (basicConstraints cA)     else kCertCaCertificate
//  12. keyUsage, when present, allows keyEncipherment (the
//      key will encrypt the pre-master secret)              else kCertKeyUsage
//  13. extendedKeyUsage, when present, names serverAuth or
//      anyExtendedKeyUsage                                  else kCertExtendedKeyUsage
// SHA-1 signatures, 1024-bit keys and a host name in the common name alone (when there is
// no subjectAltName) stay accepted: the servers this client talks to still use them.
// There is no fallback to a system certificate store, and no certificate is stored
// anywhere beyond this object's own copy.
//
// Settings: the pinned key (hexadecimal modulus and exponent) and the server's host name
// are settings of the gateway, given through SetTrustSettings; AddBuiltInKey adds the
// configured key. No key is built in: with none configured, every check refuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "transport/x509/x509_certificate.h"

enum ECertVerifyError : int {
    kCertOk = 0,
    kCertExpired = 45,  // outside the validity period (expired or not yet valid)
    kCertUntrusted = 48,  // no pinned key verifies the signature
    kCertNoCertificate = -1,  // no certificate given
    kCertNoPinnedKey = -2,  // no pinned key configured
    kCertMalformed = -3,  // not a well-formed DER X.509 certificate
    kCertWrongHost = -4,  // issued for another host name
    kCertNoHostName = -5,  // no (valid) expected host name configured
    kCertUnsupportedKey = -6,  // the certificate's key cannot be used
    kCertBadSignatureAlgorithm = -7,  // MD5, MD2, MD4 or an unknown signature algorithm
    kCertUnknownCriticalExtension = -8,  // a critical extension the check does not know
    kCertCaCertificate = -9,  // basicConstraints says cA: not a server's certificate
    kCertKeyUsage = -10,  // keyUsage without keyEncipherment
    kCertExtendedKeyUsage = -11,  // extendedKeyUsage without serverAuth (or any)
};

// A readable text for a verifier error code.
[[nodiscard]] const char* CertVerifyErrorText(int error);

// The trust settings of the process: the pinned key and the server's host name.
struct SCertificateTrustSettings {
    std::string pinnedModulusHex;  // hexadecimal modulus; empty = no key configured
    uint32_t pinnedExponent = 65537;
    std::string serverHostName;  // the host name the connection uses
};

// A pinned RSA key: the hexadecimal text as added (without leading zeros), its bytes and
// exponent.
struct PublicKeyAndExponent {
    std::string hexModulus;
    std::vector<uint8_t> modulus;  // big-endian, no leading zero bytes
    uint32_t exponent = 0;
};

class CCertificateVerifier {
public:
    // No keys; the expected host name from the trust settings.
    CCertificateVerifier();
    ~CCertificateVerifier();
    CCertificateVerifier(const CCertificateVerifier&) = delete;
    CCertificateVerifier& operator=(const CCertificateVerifier&) = delete;

    // Process-wide trust settings (thread-safe). Verifiers created afterwards take the host
    // name; AddBuiltInKey reads the key at the time of the call.
    static void SetTrustSettings(const SCertificateTrustSettings& settings);
    [[nodiscard]] static SCertificateTrustSettings GetTrustSettings();

    // Adds a pinned key from hexadecimal modulus text of length characters (leading '0's
    // skipped). False, nothing added, when the text is empty after them, is not
    // hexadecimal, or the key fails the RSA limits (see rsa_key.h).
    [[nodiscard]] bool AddPinnedKey(const char* hexModulus, size_t length, uint32_t exponent);
    // Forgets all pinned keys.
    void ClearPinnedKeys();
    // Adds the configured pinned key (SetTrustSettings). False when none is configured or
    // it is invalid. Adding a key already held adds nothing and returns true.
    [[nodiscard]] bool AddBuiltInKey();
    [[nodiscard]] const std::vector<PublicKeyAndExponent>& GetPinnedKeys() const { return m_keys; }

    // The host name the certificate must name (overrides the trust settings' one).
    void SetExpectedHostName(std::string_view host) { m_hostName = host; }
    [[nodiscard]] const std::string& GetExpectedHostName() const { return m_hostName; }

    // Judges a certificate context (its encoded bytes are parsed afresh; the dates in the
    // context are not trusted). True when accepted. *error, when error is not null, gets
    // kCertOk or the code of the first failed test.
    [[nodiscard]] bool VerifyCertificate(const SCertContext* context, int* error) const;
    // Judges encoded certificate bytes likewise.
    [[nodiscard]] bool VerifyEncoded(const uint8_t* der, size_t length, int* error) const;

    // Keeps a copy of the server certificate, parses it into the embedded record and
    // judges it. Returns true only when it is accepted; *error gets the verdict. A refused
    // certificate leaves nothing usable: IsServerCertificateAccepted is false and the key
    // accessors return an empty key.
    [[nodiscard]] bool SetServerCertificate(const uint8_t* der, size_t length, int* error);

    [[nodiscard]] bool IsServerCertificateAccepted() const { return m_accepted; }
    [[nodiscard]] const CX509Certificate& GetCertificate() const { return m_certificate; }
    // The accepted server certificate's key (empty when none was accepted).
    [[nodiscard]] uint32_t GetModulusLength() const;
    [[nodiscard]] const uint8_t* GetModulus() const;
    [[nodiscard]] uint32_t GetExponent() const;
    // The copy of the bytes last given to SetServerCertificate.
    [[nodiscard]] const uint8_t* GetEncodedCertificate() const { return m_encoded.data(); }
    [[nodiscard]] size_t GetEncodedLength() const { return m_encoded.size(); }

private:
    int Judge(const uint8_t* der, size_t length, CX509Certificate* record) const;

    CX509Certificate m_certificate;
    std::vector<PublicKeyAndExponent> m_keys;
    std::string m_hostName;
    std::vector<uint8_t> m_encoded;
    bool m_accepted = false;
};
