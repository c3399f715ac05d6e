// What a server certificate must allow before its key encrypts the pre-master secret:
// no critical extension the check does not understand, not a CA, keyUsage with
// keyEncipherment and extendedKeyUsage with serverAuth when they are present; and the
// forms that stay accepted (SHA-1, 1024-bit keys, the common name without
// subjectAltName). Certificates by the openssl command line, plus hand-built DER signed
// with libcrypto for what openssl will not write (an explicit default version, a key
// above 4096 bits).
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "cert_factory.h"
#include "platform/clock.h"
#include "transport/x509/certificate_verifier.h"
#include "transport/x509/x509_certificate.h"

using namespace testutil;

namespace {

class CertificateUsage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(factory.Ok());
        clock.unixTime = Utc(2030, 6, 1);
        nimbrel::platform::SetClock(&clock);
        signer = LoadKey("ca.key");
        server = LoadKey("server.key");
        ASSERT_TRUE(signer && server);
        SCertificateTrustSettings settings;
        settings.pinnedModulusHex = ToHex(KeyModulus(signer.get()));
        settings.serverHostName = "cloud.example.test";
        CCertificateVerifier::SetTrustSettings(settings);
    }
    void TearDown() override {
        nimbrel::platform::SetClock(nullptr);
        CCertificateVerifier::SetTrustSettings(SCertificateTrustSettings());
    }
    static bool HaveOpensslTool() { return Openssl({"version"}) == 0; }

    int Judge(const Bytes& der) {
        CCertificateVerifier v;
        EXPECT_TRUE(v.AddBuiltInKey());
        int error = 12345;
        const bool ok = v.VerifyEncoded(der.data(), der.size(), &error);
        EXPECT_EQ(ok, error == kCertOk);
        return error;
    }

    // A version 3 TBS (or version 1 without extensions) for the server key, or for spki.
    Bytes Tbs(const Bytes& version, const Bytes& extensions, const Bytes& spki = {}) {
        return Seq({version, UInt({0x10, 0x01}), AlgSha256(), CommonName("Nimbrel Test Signer"),
                    Validity("300101000000Z", "310101000000Z"), CommonName("cloud.example.test"),
                    spki.empty() ? RsaPublicKeyInfo(KeyModulus(server.get()), UInt({0x01, 0x00, 0x01})) : spki,
                    extensions.empty() ? Bytes() : Tlv(0xA3, extensions)});
    }
    static Bytes Extension(const std::string& oidHex, bool critical, const Bytes& value) {
        return Seq({FromHex(oidHex), critical ? FromHex("0101ff") : Bytes(), Tlv(0x04, value)});
    }

    CCertFactory factory;
    nimbrel::platform::ManualClock clock;
    PkeyPtr signer, server;
};

struct SUsageCase {
    const char* what;
    std::vector<std::string> extensions;  // beyond the subjectAltName
    int expected;
};

// Made by openssl ca from its configuration lines, judged whole.
TEST_F(CertificateUsage, VerdictTable) {
    if (!HaveOpensslTool()) GTEST_SKIP() << "the openssl command line is not installed";
    const SUsageCase cases[] = {
        {"no usage extensions", {}, kCertOk},
        {"unknown critical extension", {"1.3.6.1.4.1.55555.1 = critical, ASN1:NULL"}, kCertUnknownCriticalExtension},
        {"unknown extension, not critical", {"1.3.6.1.4.1.55555.1 = ASN1:NULL"}, kCertOk},
        {"certificate policies marked critical",
         {"certificatePolicies = critical, 1.2.3.4"},
         kCertUnknownCriticalExtension},
        {"key usage without keyEncipherment", {"keyUsage = critical, digitalSignature"}, kCertKeyUsage},
        {"key usage for signing certificates", {"keyUsage = keyCertSign, cRLSign"}, kCertKeyUsage},
        {"key usage with keyEncipherment", {"keyUsage = critical, digitalSignature, keyEncipherment"}, kCertOk},
        {"extended key usage clientAuth only", {"extendedKeyUsage = clientAuth"}, kCertExtendedKeyUsage},
        {"extended key usage codeSigning and emailProtection",
         {"extendedKeyUsage = codeSigning, emailProtection"},
         kCertExtendedKeyUsage},
        {"extended key usage with serverAuth", {"extendedKeyUsage = clientAuth, serverAuth"}, kCertOk},
        {"extended key usage anyExtendedKeyUsage", {"extendedKeyUsage = anyExtendedKeyUsage"}, kCertOk},
        {"basic constraints CA", {"basicConstraints = critical, CA:TRUE"}, kCertCaCertificate},
        {"basic constraints CA with a path length", {"basicConstraints = CA:TRUE, pathlen:0"}, kCertCaCertificate},
        {"basic constraints not CA, critical", {"basicConstraints = critical, CA:FALSE"}, kCertOk},
        {"all usage extensions right",
         {"basicConstraints = critical, CA:FALSE", "keyUsage = critical, keyEncipherment",
          "extendedKeyUsage = serverAuth", "subjectKeyIdentifier = hash"},
         kCertOk},
    };
    for (const SUsageCase& c : cases) {
        SCertSpec spec;
        spec.extensions = {"subjectAltName = DNS:cloud.example.test"};
        spec.extensions.insert(spec.extensions.end(), c.extensions.begin(), c.extensions.end());
        const Bytes der = factory.Make(spec);
        ASSERT_FALSE(der.empty()) << c.what;
        EXPECT_EQ(c.expected, Judge(der)) << c.what;
    }
}

// What the servers of this system still present stays accepted, all at once: a SHA-1
// signature, a 1024-bit key and the host only in the common name.
TEST_F(CertificateUsage, OldFormsStayAccepted) {
    if (!HaveOpensslTool()) GTEST_SKIP() << "the openssl command line is not installed";
    SCertSpec spec;
    spec.digest = "sha1";
    spec.subjectKey = "rsa1024.key";
    spec.extensions = {"keyUsage = digitalSignature, keyEncipherment"};  // a v3 certificate without SAN
    const Bytes der = factory.Make(spec);
    ASSERT_FALSE(der.empty());
    EXPECT_EQ(kCertOk, Judge(der));
}

// The usage checks come after trust: a certificate no pinned key signed is untrusted,
// whatever else is wrong with it.
TEST_F(CertificateUsage, TrustIsJudgedFirst) {
    if (!HaveOpensslTool()) GTEST_SKIP() << "the openssl command line is not installed";
    SCertSpec spec;
    spec.signerKey = "other.key";
    spec.extensions = {"basicConstraints = critical, CA:TRUE", "1.3.6.1.4.1.55555.1 = critical, ASN1:NULL"};
    const Bytes der = factory.Make(spec);
    ASSERT_FALSE(der.empty());
    EXPECT_EQ(kCertUntrusted, Judge(der));
}

// DER leaves a DEFAULT value out: a version field that says 1 explicitly is not DER.
TEST_F(CertificateUsage, ExplicitDefaultVersionIsRefused) {
    const Bytes implicit = SignedCertificate(Tbs({}, {}), signer.get());
    const Bytes explicitV1 = SignedCertificate(Tbs(Tlv(0xA0, UInt({0})), {}), signer.get());
    EXPECT_EQ(kCertOk, Judge(implicit));
    EXPECT_EQ(kCertMalformed, Judge(explicitV1));
    CX509Certificate cert;
    EXPECT_FALSE(cert.Parse(explicitV1.data(), explicitV1.size()));
    EXPECT_EQ(kX509ErrVersion, cert.GetError());
    EXPECT_EQ(4u + 4u + 2u, cert.GetErrorOffset());  // the INTEGER inside [0]
}

// A well-formed key above 4096 bits is unsupported (alert 43 in the client), not
// malformed; the parser measures it but keeps none of it.
TEST_F(CertificateUsage, KeyAboveTheSupportedSizeIsUnsupported) {
    Bytes big(513, 0xC5);  // 4104 bits, odd
    const Bytes spki = RsaPublicKeyInfo(big, UInt({0x01, 0x00, 0x01}));
    const Bytes der = SignedCertificate(Tbs({}, {}, spki), signer.get());
    EXPECT_EQ(kCertUnsupportedKey, Judge(der));

    CX509Certificate cert;
    EXPECT_FALSE(cert.Parse(der.data(), der.size()));  // a strict parse still refuses it
    EXPECT_EQ(kX509ErrKeyTooLarge, cert.GetError());
    ASSERT_TRUE(cert.Parse(der.data(), der.size(), true)) << X509ErrorText(cert.GetError());
    EXPECT_TRUE(cert.IsKeyOversized());
    EXPECT_EQ(4104u, cert.GetModulusBits());
    EXPECT_EQ(0u, cert.GetModulusLength());
    EXPECT_EQ(65537u, cert.GetExponent());

    // Signed by another key it is untrusted first.
    PkeyPtr other = LoadKey("other.key");
    ASSERT_TRUE(other);
    EXPECT_EQ(kCertUntrusted, Judge(SignedCertificate(Tbs({}, {}, spki), other.get())));
}

// The extensions as read, and malformed ones refused as malformed.
TEST_F(CertificateUsage, UsageExtensionsAsRead) {
    const Bytes v3 = Tlv(0xA0, UInt({2}));
    const Bytes san = Extension("0603551d11", false, Seq({Tlv(0x82, Str("cloud.example.test"))}));
    const Bytes keyUsage = Extension("0603551d0f", true, FromHex("030205a0"));  // digitalSignature, keyEncipherment
    const Bytes basic = Extension("0603551d13", true, Seq({FromHex("0101ff"), UInt({0})}));
    const Bytes eku = Extension("0603551d25", false, Seq({FromHex("06082b06010505070302")}));  // clientAuth
    const Bytes der = SignedCertificate(Tbs(v3, Seq({san, keyUsage, basic, eku})), signer.get());
    CX509Certificate cert;
    ASSERT_TRUE(cert.Parse(der.data(), der.size())) << X509ErrorText(cert.GetError());
    EXPECT_TRUE(cert.HasKeyUsage());
    EXPECT_EQ(uint32_t{kX509KuDigitalSignature | kX509KuKeyEncipherment}, cert.GetKeyUsage());
    EXPECT_TRUE(cert.HasBasicConstraints());
    EXPECT_TRUE(cert.IsCa());
    EXPECT_TRUE(cert.HasExtendedKeyUsage());
    EXPECT_FALSE(cert.AllowsServerAuth());
    EXPECT_FALSE(cert.HasUnknownCriticalExtension());
    EXPECT_EQ(kCertCaCertificate, Judge(der));

    // decipherOnly (bit 8) sits in the second byte.
    const Bytes wide =
        SignedCertificate(Tbs(v3, Seq({san, Extension("0603551d0f", true, FromHex("0303072080"))})), signer.get());
    ASSERT_TRUE(cert.Parse(wide.data(), wide.size())) << X509ErrorText(cert.GetError());
    EXPECT_EQ(uint32_t{kX509KuKeyEncipherment | kX509KuDecipherOnly}, cert.GetKeyUsage());

    const struct {
        const char* what;
        Bytes extension;
    } malformed[] = {
        {"key usage not a bit string", Extension("0603551d0f", true, FromHex("0401a0"))},
        {"key usage with 8 unused bits", Extension("0603551d0f", true, FromHex("030208a0"))},
        {"basic constraints cA not a boolean value", Extension("0603551d13", true, Seq({FromHex("010102")}))},
        {"basic constraints negative path length", Extension("0603551d13", true, Seq({FromHex("0101ff020180")}))},
        {"extended key usage empty", Extension("0603551d25", false, Seq({}))},
        {"extended key usage not identifiers", Extension("0603551d25", false, Seq({UInt({1})}))},
    };
    for (const auto& m : malformed) {
        const Bytes bad = SignedCertificate(Tbs(v3, Seq({san, m.extension})), signer.get());
        EXPECT_FALSE(cert.Parse(bad.data(), bad.size())) << m.what;
        EXPECT_EQ(kCertMalformed, Judge(bad)) << m.what;
    }
}

}  // namespace
