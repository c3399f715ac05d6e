// The pinned-key certificate check (see certificate_verifier.h for the order of tests).
#include "transport/x509/certificate_verifier.h"

#include <algorithm>
#include <mutex>

#include "platform/clock.h"
#include "transport/crypto/rsa_key.h"
#include "transport/x509/host_name_match.h"

namespace {

// One process-wide copy of the trust settings, shared by every verifier. The mutex guards both
// whole-struct writes and copy-out reads, so no reader sees a half-written struct.
struct STrustStore {
    std::mutex lock;
    SCertificateTrustSettings settings;
};

// A function-local static is built on first use, and the language makes that initialization safe
// when threads race; every caller then gets the same store.
STrustStore& Trust() {
    static STrustStore store;
    return store;
}

// Only RSA signatures over SHA-1 or SHA-2 are accepted. Any other algorithm kind maps to
// HASH_NONE, which Judge turns into kCertBadSignatureAlgorithm before any key is tried.
EHashKind SignatureHash(uint32_t kind) {
    switch (kind) {
        case kX509AlgSha1Rsa: return HASH_SHA1;
        case kX509AlgSha256Rsa: return HASH_SHA256;
        case kX509AlgSha384Rsa: return HASH_SHA384;
        case kX509AlgSha512Rsa: return HASH_SHA512;
        default: return HASH_NONE;
    }
}

}  // namespace

// Takes a plain int rather than the enum, so a code from elsewhere, or a future one, falls to the
// default text.
const char* CertVerifyErrorText(int error) {
    switch (error) {
        case kCertOk: return "certificate accepted";
        case kCertExpired: return "certificate outside its validity period";
        case kCertUntrusted: return "certificate not signed by a pinned key";
        case kCertNoCertificate: return "no certificate";
        case kCertNoPinnedKey: return "no pinned server key configured";
        case kCertMalformed: return "malformed certificate";
        case kCertWrongHost: return "certificate issued for another host";
        case kCertNoHostName: return "no server host name configured";
        case kCertUnsupportedKey: return "certificate key not usable";
        case kCertBadSignatureAlgorithm: return "certificate signature algorithm not accepted";
        case kCertUnknownCriticalExtension: return "certificate has a critical extension that is not understood";
        case kCertCaCertificate: return "certificate is a CA certificate, not a server's";
        case kCertKeyUsage: return "certificate key usage does not allow key encipherment";
        case kCertExtendedKeyUsage: return "certificate extended key usage does not allow server authentication";
        default: return "certificate refused";
    }
}

// Replaces the whole struct at once. Verifiers built earlier keep the host name they copied in
// their constructor, while AddBuiltInKey reads the settings anew at each call.
void CCertificateVerifier::SetTrustSettings(const SCertificateTrustSettings& settings) {
    STrustStore& t = Trust();
    std::lock_guard<std::mutex> guard(t.lock);
    t.settings = settings;
}

// Returns by value, so the caller works on a snapshot that a later SetTrustSettings cannot change
// under it.
SCertificateTrustSettings CCertificateVerifier::GetTrustSettings() {
    STrustStore& t = Trust();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.settings;
}

// The host name is read once, here. Changing it later takes the verifier's own setter (see
// GetVerifier in the engine), not new trust settings.
CCertificateVerifier::CCertificateVerifier() : m_hostName(GetTrustSettings().serverHostName) {}

CCertificateVerifier::~CCertificateVerifier() {
    ClearPinnedKeys();
}

// Leading '0' digits are skipped before decoding, so "00ab..." and "ab..." give the same modulus
// bytes and the same stored hex. A key that CRsaKey does not accept (size or exponent) is refused,
// and nothing is stored.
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
    // No duplicate check here; AddBuiltInKey does its own so that repeated calls do not grow the
    // list.
    m_keys.push_back(std::move(key));
    return true;
}

void CCertificateVerifier::ClearPinnedKeys() {
    m_keys.clear();
}

// Called when each Certificate arrives. An empty modulus in the settings means no pinned key, and
// Judge will then answer kCertNoPinnedKey.
bool CCertificateVerifier::AddBuiltInKey() {
    const SCertificateTrustSettings settings = GetTrustSettings();
    const std::string& hex = settings.pinnedModulusHex;
    if (hex.empty()) return false;
    uint8_t bytes[CRsaKey::kMaxModulusBytes];
    size_t count = 0;
    if (!HexToBigEndian(hex.data(), hex.size(), bytes, sizeof(bytes), &count)) return false;
    // The match compares decoded bytes and the exponent, not hex text, so an entry already present
    // counts as success and adds nothing.
    for (const PublicKeyAndExponent& k : m_keys)
        if (k.exponent == settings.pinnedExponent && k.modulus.size() == count &&
            std::equal(k.modulus.begin(), k.modulus.end(), bytes))
            return true;
    return AddPinnedKey(hex.data(), hex.size(), settings.pinnedExponent);
}

// Tests run in a fixed order and the first failure is the verdict. For example, a certificate that
// is both expired and for another host yields kCertExpired, because validity is checked before the
// host name. record must be non-null; ParseParts fills it.
int CCertificateVerifier::Judge(const uint8_t* der, size_t length, CX509Certificate* record) const {
    if (der == nullptr || length == 0) return kCertNoCertificate;
    if (m_keys.empty()) return kCertNoPinnedKey;
    if (!IsValidHostName(m_hostName)) return kCertNoHostName;

    const uint8_t* tbs = nullptr;
    size_t tbsLength = 0;
    uint32_t signatureKind = 0;
    const uint8_t* signature = nullptr;
    uint32_t signatureLength = 0;
    // A key too large to use is judged at its own step, below, not as malformed.
    if (!record->ParseParts(der, length, &tbs, &tbsLength, &signatureKind, &signature, &signatureLength, true))
        return kCertMalformed;

    const EHashKind hash = SignatureHash(signatureKind);
    if (hash == HASH_NONE) return kCertBadSignatureAlgorithm;

    // Each pinned key is tried in turn, and the first one that verifies the signature over the
    // to-be-signed bytes settles it. Trust is checked before any field of the certificate is
    // believed.
    bool signedByPinnedKey = false;
    for (const PublicKeyAndExponent& key : m_keys) {
        if (CRsaKey::VerifySignatureWithKey(signature, signatureLength, key.modulus.data(),
                                            static_cast<uint32_t>(key.modulus.size()), key.exponent, tbs, tbsLength,
                                            hash)) {
            signedByPinnedKey = true;
            break;
        }
    }
    if (!signedByPinnedKey) return kCertUntrusted;

    // Both bounds are inclusive: a time exactly equal to notBefore or notAfter still passes.
    const int64_t now = nimbrel::platform::Clock().UnixTime();
    if (now < record->GetNotBefore().ToUnixSeconds() || now > record->GetNotAfter().ToUnixSeconds())
        return kCertExpired;

    if (!CertificateMatchesHost(*record, m_hostName)) return kCertWrongHost;

    // The parser was told to accept an oversized key (the last argument to ParseParts), so such a
    // key arrives here and is reported as kCertUnsupportedKey rather than kCertMalformed.
    if (record->GetPublicKeyKind() != kX509AlgRsa || record->IsKeyOversized() ||
        !CRsaKey::IsAcceptableKey(record->GetModulus(), record->GetModulusLength(), record->GetExponent()))
        return kCertUnsupportedKey;

    if (record->HasUnknownCriticalExtension()) return kCertUnknownCriticalExtension;
    if (record->IsCa()) return kCertCaCertificate;
    // Key usage and extended key usage restrict the certificate only when present; a certificate
    // without these extensions passes both checks.
    if (record->HasKeyUsage() && (record->GetKeyUsage() & kX509KuKeyEncipherment) == 0) return kCertKeyUsage;
    if (record->HasExtendedKeyUsage() && !record->AllowsServerAuth()) return kCertExtendedKeyUsage;
    return kCertOk;
}

// Judges into a temporary record that is dropped afterwards. A null context gives
// kCertNoCertificate without calling Judge, and the verdict is stored only when error is non-null.
bool CCertificateVerifier::VerifyCertificate(const SCertContext* context, int* error) const {
    CX509Certificate record;
    const int verdict = context == nullptr ? kCertNoCertificate : Judge(context->encoded, context->length, &record);
    if (error != nullptr) *error = verdict;
    return verdict == kCertOk;
}

bool CCertificateVerifier::VerifyEncoded(const uint8_t* der, size_t length, int* error) const {
    CX509Certificate record;
    const int verdict = Judge(der, length, &record);
    if (error != nullptr) *error = verdict;
    return verdict == kCertOk;
}

// Acceptance is cleared first, so if this call fails the getters below return 0 or null rather
// than the previous certificate's key. Empty input clears m_encoded, and Judge then answers
// kCertNoCertificate.
bool CCertificateVerifier::SetServerCertificate(const uint8_t* der, size_t length, int* error) {
    m_accepted = false;
    m_certificate.Clear();
    if (der != nullptr && length != 0)
        m_encoded.assign(der, der + length);
    else
        m_encoded.clear();
    const int verdict = Judge(m_encoded.data(), m_encoded.size(), &m_certificate);
    if (error != nullptr) *error = verdict;
    m_accepted = verdict == kCertOk;
    return m_accepted;
}

// The key getters (this one and the two below) expose the parsed key only after a
// SetServerCertificate call has accepted the certificate; a refused or missing one reads as length
// 0, a null modulus and exponent 0.
uint32_t CCertificateVerifier::GetModulusLength() const {
    return m_accepted ? m_certificate.GetModulusLength() : 0;
}

const uint8_t* CCertificateVerifier::GetModulus() const {
    return m_accepted ? m_certificate.GetModulus() : nullptr;
}

uint32_t CCertificateVerifier::GetExponent() const {
    return m_accepted ? m_certificate.GetExponent() : 0;
}
