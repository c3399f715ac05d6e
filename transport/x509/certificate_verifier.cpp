// The pinned-key certificate check (see certificate_verifier.h for the order of tests).
#include "transport/x509/certificate_verifier.h"

#include <algorithm>
#include <mutex>

#include "platform/clock.h"
#include "transport/crypto/rsa_key.h"
#include "transport/x509/host_name_match.h"

namespace {

struct STrustStore {
    std::mutex lock;
    SCertificateTrustSettings settings;
};

STrustStore& Trust() {
    static STrustStore store;
    return store;
}

EHashKind SignatureHash(uint32_t kind) {
    switch (kind) {
        case X509_ALG_SHA1_RSA: return HASH_SHA1;
        case X509_ALG_SHA256_RSA: return HASH_SHA256;
        case X509_ALG_SHA384_RSA: return HASH_SHA384;
        case X509_ALG_SHA512_RSA: return HASH_SHA512;
        default: return HASH_NONE;
    }
}

}  // namespace

const char* CertVerifyErrorText(int error) {
    switch (error) {
        case CERT_OK: return "certificate accepted";
        case CERT_EXPIRED: return "certificate outside its validity period";
        case CERT_UNTRUSTED: return "certificate not signed by a pinned key";
        case CERT_NO_CERTIFICATE: return "no certificate";
        case CERT_NO_PINNED_KEY: return "no pinned server key configured";
        case CERT_MALFORMED: return "malformed certificate";
        case CERT_WRONG_HOST: return "certificate issued for another host";
        case CERT_NO_HOST_NAME: return "no server host name configured";
        case CERT_UNSUPPORTED_KEY: return "certificate key not usable";
        case CERT_BAD_SIGNATURE_ALGORITHM: return "certificate signature algorithm not accepted";
        case CERT_UNKNOWN_CRITICAL_EXTENSION: return "certificate has a critical extension that is not understood";
        case CERT_CA_CERTIFICATE: return "certificate is a CA certificate, not a server's";
        case CERT_KEY_USAGE: return "certificate key usage does not allow key encipherment";
        case CERT_EXTENDED_KEY_USAGE: return "certificate extended key usage does not allow server authentication";
        default: return "certificate refused";
    }
}

void CCertificateVerifier::SetTrustSettings(const SCertificateTrustSettings& settings) {
    STrustStore& t = Trust();
    std::lock_guard<std::mutex> guard(t.lock);
    t.settings = settings;
}

SCertificateTrustSettings CCertificateVerifier::GetTrustSettings() {
    STrustStore& t = Trust();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.settings;
}

CCertificateVerifier::CCertificateVerifier() : m_hostName(GetTrustSettings().serverHostName) {}

CCertificateVerifier::~CCertificateVerifier() {
    ClearPinnedKeys();
}

bool CCertificateVerifier::AddPinnedKey(const char* hexModulus, size_t length, uint32_t exponent) {
    if (hexModulus == nullptr) return false;
    size_t start = 0;
    while (start < length && hexModulus[start] == '0') ++start;
    uint8_t bytes[CRsaKey::kMaxModulusBytes];
    size_t count = 0;
    if (!HexToBigEndian(hexModulus + start, length - start, bytes, sizeof(bytes), &count)) return false;
    if (!CRsaKey::IsAcceptableKey(bytes, static_cast<uint32_t>(count), exponent)) return false;
    PublicKeyAndExponent key;
    key.hexModulus.assign(hexModulus + start, length - start);
    key.modulus.assign(bytes, bytes + count);
    key.exponent = exponent;
    m_keys.push_back(std::move(key));
    return true;
}

void CCertificateVerifier::ClearPinnedKeys() {
    m_keys.clear();
}

bool CCertificateVerifier::AddBuiltInKey() {
    const SCertificateTrustSettings settings = GetTrustSettings();
    const std::string& hex = settings.pinnedModulusHex;
    if (hex.empty()) return false;
    uint8_t bytes[CRsaKey::kMaxModulusBytes];
    size_t count = 0;
    if (!HexToBigEndian(hex.data(), hex.size(), bytes, sizeof(bytes), &count)) return false;
    for (const PublicKeyAndExponent& k : m_keys)
        if (k.exponent == settings.pinnedExponent && k.modulus.size() == count &&
            std::equal(k.modulus.begin(), k.modulus.end(), bytes))
            return true;
    return AddPinnedKey(hex.data(), hex.size(), settings.pinnedExponent);
}

int CCertificateVerifier::Judge(const uint8_t* der, size_t length, CX509Certificate* record) const {
    if (der == nullptr || length == 0) return CERT_NO_CERTIFICATE;
    if (m_keys.empty()) return CERT_NO_PINNED_KEY;
    if (!IsValidHostName(m_hostName)) return CERT_NO_HOST_NAME;

    const uint8_t* tbs = nullptr;
    size_t tbsLength = 0;
    uint32_t signatureKind = 0;
    const uint8_t* signature = nullptr;
    uint32_t signatureLength = 0;
    // A key too large to use is judged at its own step, below, not as malformed.
    if (!record->ParseParts(der, length, &tbs, &tbsLength, &signatureKind, &signature, &signatureLength, true))
        return CERT_MALFORMED;

    const EHashKind hash = SignatureHash(signatureKind);
    if (hash == HASH_NONE) return CERT_BAD_SIGNATURE_ALGORITHM;

    bool signedByPinnedKey = false;
    for (const PublicKeyAndExponent& key : m_keys) {
        if (CRsaKey::VerifySignatureWithKey(signature, signatureLength, key.modulus.data(),
                                            static_cast<uint32_t>(key.modulus.size()), key.exponent, tbs, tbsLength,
                                            hash)) {
            signedByPinnedKey = true;
            break;
        }
    }
    if (!signedByPinnedKey) return CERT_UNTRUSTED;

    const int64_t now = nimbrel::platform::Clock().UnixTime();
    if (now < record->GetNotBefore().ToUnixSeconds() || now > record->GetNotAfter().ToUnixSeconds())
        return CERT_EXPIRED;

    if (!CertificateMatchesHost(*record, m_hostName)) return CERT_WRONG_HOST;

    if (record->GetPublicKeyKind() != X509_ALG_RSA || record->IsKeyOversized() ||
        !CRsaKey::IsAcceptableKey(record->GetModulus(), record->GetModulusLength(), record->GetExponent()))
        return CERT_UNSUPPORTED_KEY;

    if (record->HasUnknownCriticalExtension()) return CERT_UNKNOWN_CRITICAL_EXTENSION;
    if (record->IsCa()) return CERT_CA_CERTIFICATE;
    if (record->HasKeyUsage() && (record->GetKeyUsage() & X509_KU_KEY_ENCIPHERMENT) == 0) return CERT_KEY_USAGE;
    if (record->HasExtendedKeyUsage() && !record->AllowsServerAuth()) return CERT_EXTENDED_KEY_USAGE;
    return CERT_OK;
}

bool CCertificateVerifier::VerifyCertificate(const SCertContext* context, int* error) const {
    CX509Certificate record;
    const int verdict = context == nullptr ? CERT_NO_CERTIFICATE : Judge(context->encoded, context->length, &record);
    if (error != nullptr) *error = verdict;
    return verdict == CERT_OK;
}

bool CCertificateVerifier::VerifyEncoded(const uint8_t* der, size_t length, int* error) const {
    CX509Certificate record;
    const int verdict = Judge(der, length, &record);
    if (error != nullptr) *error = verdict;
    return verdict == CERT_OK;
}

bool CCertificateVerifier::SetServerCertificate(const uint8_t* der, size_t length, int* error) {
    m_accepted = false;
    m_certificate.Clear();
    if (der != nullptr && length != 0)
        m_encoded.assign(der, der + length);
    else
        m_encoded.clear();
    const int verdict = Judge(m_encoded.data(), m_encoded.size(), &m_certificate);
    if (error != nullptr) *error = verdict;
    m_accepted = verdict == CERT_OK;
    return m_accepted;
}

uint32_t CCertificateVerifier::GetModulusLength() const {
    return m_accepted ? m_certificate.GetModulusLength() : 0;
}

const uint8_t* CCertificateVerifier::GetModulus() const {
    return m_accepted ? m_certificate.GetModulus() : nullptr;
}

uint32_t CCertificateVerifier::GetExponent() const {
    return m_accepted ? m_certificate.GetExponent() : 0;
}
