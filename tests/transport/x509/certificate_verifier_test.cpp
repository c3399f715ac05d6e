// The server-certificate check: certificates made by openssl for each case, judged under
// a fixed clock, with the exact error code of each refusal.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <ctime>

#include "cert_factory.h"
#include "platform/clock.h"
#include "transport/crypto/rsa_key.h"
#include "transport/x509/certificate_verifier.h"

using namespace testutil;

namespace {

// Each test runs with process-wide state set here. The trust settings hold the CA modulus as the
// pinned key and cloud.example.test as the host. The platform clock is the fixture's own
// ManualClock. Verdicts therefore depend only on the certificate and on clock.unixTime.
class Verifier : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(factory.Ok());
        // This is midnight on 2030-06-01. The expired and not-yet-valid cases in VerdictTable end
        // or start one second either side of it.
        clock.unixTime = Utc(2030, 6, 1);
        // The clock is held by pointer, so TearDown must unset it before the fixture's clock is
        // destroyed.
        nimbrel::platform::SetClock(&clock);
        caHex = factory.ModulusHex("ca.key");
        ASSERT_FALSE(caHex.empty());
        SCertificateTrustSettings settings;
        settings.pinnedModulusHex = caHex;
        settings.serverHostName = "cloud.example.test";
        // The settings are static to CCertificateVerifier. Verifiers made after this call take
        // their built-in key and expected host from them, as FailsClosed shows.
        CCertificateVerifier::SetTrustSettings(settings);
    }
    void TearDown() override {
        nimbrel::platform::SetClock(nullptr);
        // Restores default settings so a later test does not inherit this CA key or host.
        CCertificateVerifier::SetTrustSettings(SCertificateTrustSettings());
    }
    // Judges one certificate with a fresh verifier for the given host and returns its error code.
    // Because the verifier is new each time, no pinned key or accepted certificate carries over
    // between calls.
    int Judge(const Bytes& der, const std::string& host = "cloud.example.test") {
        CCertificateVerifier v;
        EXPECT_TRUE(v.AddBuiltInKey());
        v.SetExpectedHostName(host);
        // A sentinel, so the returned code is the verifier's own write rather than the initial
        // value.
        int error = 12345;
        const bool ok = v.VerifyEncoded(der.data(), der.size(), &error);
        // The boolean result and the error code must agree: true exactly when the code is kCertOk.
        EXPECT_EQ(ok, error == kCertOk);
        return error;
    }
    CCertFactory factory;
    nimbrel::platform::ManualClock clock;
    std::string caHex;
};

TEST_F(Verifier, VerdictTable) {
    struct SCase {
        const char* what;
        SCertSpec spec;
        int expected;
    };
    // Starts from the default spec (version 3, SHA-256, with a subject-alternative name, as the
    // first case names it) and applies one edit. Each case therefore differs from the baseline
    // only in what its lambda changes.
    auto with = [](auto change) {
        SCertSpec s;
        change(s);
        return s;
    };
    // Trust outranks dates: a certificate from another key that is also expired is reported as
    // kCertUntrusted. Digests from SHA-1 to SHA-512 and keys from 1024 to 4096 bits are accepted.
    // A subject-alternative name decides the host even when the common name would match. A
    // wildcard must be a whole leftmost label and may not stand over only the last label.
    const SCase cases[] = {
        {"version 3, SHA-256, SAN", SCertSpec(), kCertOk},
        {"version 1, common name only", with([](SCertSpec& s) { s.extensions.clear(); }), kCertOk},
        {"SHA-1 signed", with([](SCertSpec& s) { s.digest = "sha1"; }), kCertOk},
        {"SHA-384 signed", with([](SCertSpec& s) { s.digest = "sha384"; }), kCertOk},
        {"SHA-512 signed", with([](SCertSpec& s) { s.digest = "sha512"; }), kCertOk},
        {"4096-bit server key", with([](SCertSpec& s) { s.subjectKey = "rsa4096.key"; }), kCertOk},
        {"1024-bit server key", with([](SCertSpec& s) { s.subjectKey = "rsa1024.key"; }), kCertOk},
        {"expired", with([](SCertSpec& s) { s.endDate = "20300531235959Z"; }), kCertExpired},
        {"not yet valid", with([](SCertSpec& s) { s.startDate = "20300601000001Z"; }), kCertExpired},
        {"signed by another key", with([](SCertSpec& s) { s.signerKey = "other.key"; }), kCertUntrusted},
        {"another key and expired", with([](SCertSpec& s) {
             s.signerKey = "other.key";
             s.endDate = "20300101000000Z";
         }),
         kCertUntrusted},
        {"for another host", with([](SCertSpec& s) { s.extensions = {"subjectAltName = DNS:other.example.test"}; }),
         kCertWrongHost},
        {"common name ignored when SAN present",
         with([](SCertSpec& s) { s.extensions = {"subjectAltName = DNS:other.example.test"}; }), kCertWrongHost},
        {"common name of another host, version 1", with([](SCertSpec& s) {
             // Clearing the extensions makes the certificate version 1, so the host check falls to
             // the subject's common name, here another host.
             s.extensions.clear();
             s.subject = "/CN=other.example.test";
         }),
         kCertWrongHost},
        {"wildcard", with([](SCertSpec& s) { s.extensions = {"subjectAltName = DNS:*.example.test"}; }), kCertOk},
        {"wildcard too broad", with([](SCertSpec& s) { s.extensions = {"subjectAltName = DNS:*.test"}; }),
         kCertWrongHost},
        {"partial wildcard", with([](SCertSpec& s) { s.extensions = {"subjectAltName = DNS:cl*.example.test"}; }),
         kCertWrongHost},
        {"upper-case name", with([](SCertSpec& s) { s.extensions = {"subjectAltName = DNS:CLOUD.Example.TEST"}; }),
         kCertOk},
        {"SAN with only an IP address", with([](SCertSpec& s) { s.extensions = {"subjectAltName = IP:10.1.2.3"}; }),
         kCertWrongHost},
    };
    // Each case gets its own certificate, and c.what names the failing case in the output.
    for (const SCase& c : cases) {
        // Make returns an empty buffer when openssl cannot build the certificate, which the next
        // line turns into a failure.
        const Bytes der = factory.Make(c.spec);
        ASSERT_FALSE(der.empty()) << c.what;
        EXPECT_EQ(c.expected, Judge(der)) << c.what;
    }
}

// A certificate signed with MD5 is refused with kCertBadSignatureAlgorithm, while SHA-1 is
// accepted in VerdictTable.
TEST_F(Verifier, Md5SignatureRefused) {
    SCertSpec spec;
    spec.digest = "md5";
    const Bytes der = factory.Make(spec);
    // An openssl that will not sign with MD5 yields an empty buffer, which skips the test rather
    // than failing it.
    if (der.empty()) GTEST_SKIP() << "openssl refuses to sign with MD5 here";
    EXPECT_EQ(kCertBadSignatureAlgorithm, Judge(der));
}

// Validity is compared to the second, both ends included.
TEST_F(Verifier, ValidityBoundaries) {
    SCertSpec spec;
    spec.startDate = "20300101120000Z";
    spec.endDate = "20300601120000Z";
    const Bytes der = factory.Make(spec);
    ASSERT_FALSE(der.empty());
    // The moments are one second before the start, the start itself, the end itself, and one
    // second after the end. So 11:59:59 on 1 January fails, 12:00:00 on both days passes, and
    // 12:00:01 on 1 June fails.
    const std::pair<int64_t, int> moments[] = {
        {Utc(2030, 1, 1, 11, 59, 59), kCertExpired},
        {Utc(2030, 1, 1, 12, 0, 0), kCertOk},
        {Utc(2030, 6, 1, 12, 0, 0), kCertOk},
        {Utc(2030, 6, 1, 12, 0, 1), kCertExpired},
    };
    for (const auto& [now, expected] : moments) {
        // Only the clock moves between calls; the same bytes are judged each time, and Judge's
        // fresh verifier reads the new time.
        clock.unixTime = now;
        EXPECT_EQ(expected, Judge(der)) << now;
    }
}

TEST_F(Verifier, HostForms) {
    SCertSpec spec;
    // One certificate carries a DNS name, an IPv4 address and an IPv6 address, so each host form
    // is tried against the same bytes.
    spec.extensions = {"subjectAltName = DNS:cloud.example.test, IP:127.0.0.1, IP:::1"};
    const Bytes der = factory.Make(spec);
    ASSERT_FALSE(der.empty());
    // A trailing dot on the expected host still matches the DNS entry.
    EXPECT_EQ(kCertOk, Judge(der, "cloud.example.test."));
    // Address hosts match the IP entries of the subject-alternative name.
    EXPECT_EQ(kCertOk, Judge(der, "127.0.0.1"));
    EXPECT_EQ(kCertOk, Judge(der, "::1"));
    // An address differing only in its last byte is a wrong host, not an invalid one.
    EXPECT_EQ(kCertWrongHost, Judge(der, "127.0.0.2"));
    // The DNS entry has no wildcard, so an extra leading label does not match.
    EXPECT_EQ(kCertWrongHost, Judge(der, "x.cloud.example.test"));
    // An empty host, or one with a space, gets kCertNoHostName, a separate code from
    // kCertWrongHost.
    EXPECT_EQ(kCertNoHostName, Judge(der, ""));
    EXPECT_EQ(kCertNoHostName, Judge(der, "bad host"));
}

// Fails closed: no key, no certificate, garbage.
TEST_F(Verifier, FailsClosed) {
    const Bytes der = factory.Make(SCertSpec());
    ASSERT_FALSE(der.empty());
    CCertificateVerifier v;
    // The host comes from the trust settings set in SetUp, without any SetExpectedHostName call.
    EXPECT_EQ("cloud.example.test", v.GetExpectedHostName());  // from the settings
    int error = 0;
    // Before any key is added, even a valid certificate is refused with kCertNoPinnedKey.
    EXPECT_FALSE(v.VerifyEncoded(der.data(), der.size(), &error));
    EXPECT_EQ(kCertNoPinnedKey, error);
    // A null context is reported as kCertNoCertificate.
    EXPECT_FALSE(v.VerifyCertificate(nullptr, &error));
    EXPECT_EQ(kCertNoCertificate, error);
    ASSERT_TRUE(v.AddBuiltInKey());
    ASSERT_TRUE(v.AddBuiltInKey());  // the same key again adds nothing
    // Adding the same built-in key twice leaves one pinned key.
    EXPECT_EQ(1u, v.GetPinnedKeys().size());
    // Null data with zero length is kCertNoCertificate, not kCertMalformed.
    EXPECT_FALSE(v.VerifyEncoded(nullptr, 0, &error));
    EXPECT_EQ(kCertNoCertificate, error);
    // Bytes that are not a certificate get kCertMalformed, distinct from the empty case above.
    const Bytes garbage = {0x30, 0x03, 0x02, 0x01, 0x00};
    EXPECT_FALSE(v.VerifyEncoded(garbage.data(), garbage.size(), &error));
    EXPECT_EQ(kCertMalformed, error);
    // The error pointer may be null; the verdict still comes back as the return value.
    EXPECT_TRUE(v.VerifyEncoded(der.data(), der.size(), nullptr));

    // With no key configured, AddBuiltInKey adds nothing and every check refuses.
    CCertificateVerifier::SetTrustSettings(SCertificateTrustSettings());
    CCertificateVerifier empty;
    // Default settings hold no key, so AddBuiltInKey returns false and pins nothing. Setting a
    // host alone does not let the check pass.
    EXPECT_FALSE(empty.AddBuiltInKey());
    EXPECT_TRUE(empty.GetPinnedKeys().empty());
    empty.SetExpectedHostName("cloud.example.test");
    EXPECT_FALSE(empty.VerifyEncoded(der.data(), der.size(), &error));
    EXPECT_EQ(kCertNoPinnedKey, error);
}

TEST_F(Verifier, PinnedKeyText) {
    CCertificateVerifier v;
    // Refused inputs: a modulus of three hex digits, one far below 1024 bits, exponent 1, and text
    // ending in a non-hex character. Each returns false and pins nothing.
    EXPECT_FALSE(v.AddPinnedKey("000", 3, 65537));
    EXPECT_FALSE(v.AddPinnedKey("00ABC", 5, 65537));  // far below 1024 bits
    EXPECT_FALSE(v.AddPinnedKey(caHex.c_str(), caHex.size(), 1));
    // Leading zero digits are dropped: the stored hexModulus below equals caHex without the
    // "0000".
    const std::string padded = "0000" + caHex + "";
    const std::string notHex = caHex.substr(0, caHex.size() - 1) + "x";
    EXPECT_FALSE(v.AddPinnedKey(notHex.c_str(), notHex.size(), 65537));
    ASSERT_TRUE(v.AddPinnedKey(padded.c_str(), padded.size(), 65537));
    ASSERT_EQ(1u, v.GetPinnedKeys().size());
    EXPECT_EQ(caHex, v.GetPinnedKeys()[0].hexModulus);
    // 256 bytes means the pinned CA modulus is 2048 bits.
    EXPECT_EQ(256u, v.GetPinnedKeys()[0].modulus.size());
    // Several keys: the second one verifies.
    CCertificateVerifier two;
    // The other key is pinned first and the CA key second. The certificate still verifies, so keys
    // after the first are tried.
    const std::string otherHex = factory.ModulusHex("other.key");
    ASSERT_TRUE(two.AddPinnedKey(otherHex.c_str(), otherHex.size(), 65537));
    ASSERT_TRUE(two.AddPinnedKey(caHex.c_str(), caHex.size(), 65537));
    const Bytes der = factory.Make(SCertSpec());
    int error = -100;
    EXPECT_TRUE(two.VerifyEncoded(der.data(), der.size(), &error));
    EXPECT_EQ(kCertOk, error);
    // Clearing every pinned key brings back kCertNoPinnedKey for the same certificate.
    two.ClearPinnedKeys();
    EXPECT_FALSE(two.VerifyEncoded(der.data(), der.size(), &error));
    EXPECT_EQ(kCertNoPinnedKey, error);
}

// The dispatcher's path: certificate context, then a fresh verifier.
TEST_F(Verifier, CertContextPath) {
    const Bytes der = factory.Make(SCertSpec());
    CX509Certificate cert;
    SCertContext context;
    // The context points into der rather than copying it (see ValidityTimes), so der must outlive
    // it.
    ASSERT_TRUE(cert.ToCertContext(der.data(), der.size(), &context));
    CCertificateVerifier v;
    ASSERT_TRUE(v.AddBuiltInKey());
    int error = 1;
    EXPECT_TRUE(v.VerifyCertificate(&context, &error));
    EXPECT_EQ(kCertOk, error);
    // Dates in the context are not trusted: the bytes are judged afresh.
    context.notAfter = Utc(2100, 1, 1);
    // 2040 lies after the certificate's own end date, so the verdict follows the encoded bytes,
    // not the edited notAfter of 2100.
    clock.unixTime = Utc(2040, 1, 1);
    EXPECT_FALSE(v.VerifyCertificate(&context, &error));
    EXPECT_EQ(kCertExpired, error);
    SCertContext untouched;
    const Bytes garbage = {0x30, 0x00};
    // Refused input leaves the output context untouched: encoded stays null.
    EXPECT_FALSE(cert.ToCertContext(garbage.data(), garbage.size(), &untouched));
    EXPECT_EQ(nullptr, untouched.encoded);
}

// The engine's path: an accepted certificate's key encrypts the pre-master secret; a
// refused one leaves no key to encrypt to.
TEST_F(Verifier, ServerCertificateFeedsKeyExchange) {
    const Bytes der = factory.Make(SCertSpec());
    CCertificateVerifier v;
    ASSERT_TRUE(v.AddBuiltInKey());
    int error = 7;
    // Acceptance keeps a copy of the certificate in the verifier for the key exchange that
    // follows.
    ASSERT_TRUE(v.SetServerCertificate(der.data(), der.size(), &error));
    EXPECT_EQ(kCertOk, error);
    EXPECT_TRUE(v.IsServerCertificateAccepted());
    // 256 bytes is server.key's 2048-bit modulus; the encoded length covers the whole DER.
    EXPECT_EQ(256u, v.GetModulusLength());
    EXPECT_EQ(der.size(), v.GetEncodedLength());
    EXPECT_NE(der.data(), v.GetEncodedCertificate());  // a copy

    // CRsaKey encrypts to whichever certificate the verifier currently holds as accepted.
    CRsaKey rsa(&v);
    const Bytes secret = PseudoRandomBytes(48, 4);
    Bytes out(512);
    // The ciphertext is one modulus long, 256 bytes, though out has room for 512.
    ASSERT_EQ(256u, rsa.Encrypt(secret.data(), 48, out.data(), static_cast<uint32_t>(out.size())));
    // The certificate key's private half decrypts with PKCS#1 v1.5 padding. Getting the 48 bytes
    // back shows that Encrypt used the accepted certificate's modulus.
    PkeyPtr key = LoadKey("server.key");
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
    ASSERT_EQ(1, EVP_PKEY_decrypt_init(ctx));
    ASSERT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING));
    Bytes plain(256);
    size_t len = plain.size();
    ASSERT_EQ(1, EVP_PKEY_decrypt(ctx, plain.data(), &len, out.data(), 256));
    EVP_PKEY_CTX_free(ctx);
    plain.resize(len);
    EXPECT_EQ(secret, plain);

    SCertSpec other;
    other.signerKey = "other.key";
    const Bytes bad = factory.Make(other);
    // A refused certificate clears the earlier accepted one. The modulus length falls to 0, and
    // Encrypt returns 0 bytes instead of using the old key.
    EXPECT_FALSE(v.SetServerCertificate(bad.data(), bad.size(), &error));
    EXPECT_EQ(kCertUntrusted, error);
    EXPECT_FALSE(v.IsServerCertificateAccepted());
    EXPECT_EQ(0u, v.GetModulusLength());
    EXPECT_EQ(0u, rsa.Encrypt(secret.data(), 48, out.data(), static_cast<uint32_t>(out.size())));
}

TEST(VerifierText, EveryCodeHasText) {
    // Every listed value, whether zero, positive or negative, must map to text longer than five
    // characters, so CertVerifyErrorText never hands back an empty message.
    for (int code : {0, 45, 48, -1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, 99})
        EXPECT_GT(strlen(CertVerifyErrorText(code)), 5u) << code;
}

}  // namespace
