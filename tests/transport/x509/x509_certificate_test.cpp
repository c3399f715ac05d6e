// The certificate parser on certificates made by the openssl command line, and on
// hand-built DER that is validly signed but not strict DER, which must be refused.
#include <gtest/gtest.h>

#include <ctime>

#include "cert_factory.h"
#include "transport/x509/x509_certificate.h"
#include "transport/x509/x509_time.h"

using namespace testutil;

namespace {

// Each test gets a CCertFactory, which builds certificates through openssl.
class X509Parse : public ::testing::Test {
protected:
    CCertFactory factory;
};

TEST_F(X509Parse, Version3Sha256WithSubjectAltName) {
    SCertSpec spec;
    // The subject-alternative name mixes two DNS names, an IP address and an email address. Only
    // the DNS entries come back from GetDnsNames, in order.
    spec.extensions = {"subjectAltName = DNS:cloud.example.test, DNS:*.wild.example.test, IP:127.0.0.1, email:a@b.c",
                       "basicConstraints = critical, CA:FALSE"};
    const Bytes der = factory.Make(spec);
    ASSERT_FALSE(der.empty());
    CX509Certificate cert;
    const uint8_t* tbs = nullptr;
    size_t tbsLength = 0;
    uint32_t kind = 0, sigLength = 0;
    const uint8_t* sig = nullptr;
    // ParseParts also returns the signed TBS span, the outer signature algorithm and the signature
    // bytes. On failure, the message shows the error and its offset.
    ASSERT_TRUE(cert.ParseParts(der.data(), der.size(), &tbs, &tbsLength, &kind, &sig, &sigLength))
        << X509ErrorText(cert.GetError()) << " at " << cert.GetErrorOffset();
    // Version is the encoded value, so 2 is version 3.
    EXPECT_EQ(2, cert.GetVersion());
    EXPECT_EQ(kX509AlgSha256Rsa, cert.GetTbsSignatureKind());
    // kind is the outer signature algorithm, equal to the TBS one here.
    EXPECT_EQ(kX509AlgSha256Rsa, kind);
    EXPECT_EQ(kX509AlgRsa, cert.GetPublicKeyKind());
    EXPECT_EQ(256u, cert.GetModulusLength());  // 257 content bytes with the sign byte
    EXPECT_EQ(2048u, cert.GetModulusBits());
    EXPECT_EQ(65537u, cert.GetExponent());
    EXPECT_EQ(256u, sigLength);
    EXPECT_EQ(der.data() + 4, tbs);  // 30 82 xx xx, then the TBS element
    // A TBS of 256 bytes or more has the header 30 82 followed by two length bytes at der[6] and
    // der[7]. That content length plus these 4 header bytes gives tbsLength, which includes the
    // header.
    EXPECT_EQ(static_cast<size_t>(der[6]) << 8 | der[7], tbsLength - 4);
    // The factory's default validity runs from 2030-01-01 to 2031-01-01, both at midnight.
    EXPECT_EQ(Utc(2030, 1, 1), cert.GetNotBefore().ToUnixSeconds());
    EXPECT_EQ(Utc(2031, 1, 1), cert.GetNotAfter().ToUnixSeconds());
    ASSERT_TRUE(cert.HasSubjectAltName());
    EXPECT_EQ((std::vector<std::string>{"cloud.example.test", "*.wild.example.test"}), cert.GetDnsNames());
    ASSERT_EQ(1u, cert.GetIpAddresses().size());
    EXPECT_EQ((Bytes{127, 0, 0, 1}), cert.GetIpAddresses()[0]);
    // The subject's common name is read even when a subject-alternative name is present.
    EXPECT_EQ((std::vector<std::string>{"cloud.example.test"}), cert.GetCommonNames());
    // The modulus is the key's own.
    PkeyPtr key = LoadKey("server.key");
    // Comparing as hex prints a readable mismatch.
    EXPECT_EQ(ToHex(KeyModulus(key.get())), ToHex(cert.GetModulus(), cert.GetModulusLength()));
}

TEST_F(X509Parse, Version1Sha1And4096BitKey) {
    SCertSpec spec;
    spec.extensions.clear();
    spec.digest = "sha1";
    spec.subjectKey = "rsa4096.key";
    const Bytes der = factory.Make(spec);
    ASSERT_FALSE(der.empty());
    CX509Certificate cert;
    ASSERT_TRUE(cert.Parse(der.data(), der.size())) << X509ErrorText(cert.GetError());
    // Without extensions, the certificate is version 1, encoded as 0.
    EXPECT_EQ(0, cert.GetVersion());
    EXPECT_EQ(kX509AlgSha1Rsa, cert.GetTbsSignatureKind());
    EXPECT_EQ(kX509AlgSha1Rsa, cert.GetSignatureKind());
    // 512 bytes times 8 gives the 4096 bits below.
    EXPECT_EQ(512u, cert.GetModulusLength());
    EXPECT_EQ(4096u, cert.GetModulusBits());
    EXPECT_FALSE(cert.HasSubjectAltName());
}

// UTCTime years 50-99 are 19YY; GeneralizedTime for 2050 on.
TEST_F(X509Parse, ValidityTimes) {
    // The cases cover the UTCTime split (89 → 1989, 49 → 2049, 50 → 1950), a GeneralizedTime in
    // 2051, and the leap day 29 February 2024.
    struct {
        const char* start;
        const char* end;
        int64_t notBefore, notAfter;
    } cases[] = {
        {"891231235959Z", "491231235959Z", Utc(1989, 12, 31, 23, 59, 59), Utc(2049, 12, 31, 23, 59, 59)},
        {"500101000000Z", "20510228120000Z", Utc(1950, 1, 1), Utc(2051, 2, 28, 12)},
        {"900101000000Z", "20240229000001Z", Utc(1990, 1, 1), Utc(2024, 2, 29, 0, 0, 1)},
    };
    for (const auto& c : cases) {
        SCertSpec spec;
        spec.startDate = c.start;
        spec.endDate = c.end;
        const Bytes der = factory.Make(spec);
        ASSERT_FALSE(der.empty()) << c.start;
        CX509Certificate cert;
        SCertContext context;
        // ToCertContext parses and fills the context in one step.
        ASSERT_TRUE(cert.ToCertContext(der.data(), der.size(), &context)) << c.start;
        EXPECT_EQ(c.notBefore, context.notBefore) << c.start;
        EXPECT_EQ(c.notAfter, context.notAfter) << c.end;
        // The context keeps a pointer to the caller's bytes, not a copy, along with their length.
        EXPECT_EQ(der.data(), context.encoded);
        EXPECT_EQ(der.size(), context.length);
        // 2 again means version 3, since the default spec has extensions.
        EXPECT_EQ(2, context.version);
    }
}

// Issuer and subject names in BMPString are read, not stepped over as an error.
TEST_F(X509Parse, BmpStringNames) {
    SCertSpec spec;
    spec.extensions.clear();
    spec.stringMask = "MASK:0x800";  // BMPString only
    const Bytes der = factory.Make(spec);
    ASSERT_FALSE(der.empty());
    // 0x24 is 36 bytes, at two bytes per BMPString character.
    ASSERT_NE(std::string::npos, ToHex(der).find("1e24"));  // a BMPString of 18 characters
    CX509Certificate cert;
    ASSERT_TRUE(cert.Parse(der.data(), der.size())) << X509ErrorText(cert.GetError());
    // The BMPString name comes back as a plain string equal to the ASCII name.
    EXPECT_EQ((std::vector<std::string>{"cloud.example.test"}), cert.GetCommonNames());
    EXPECT_EQ(kX509AlgRsa, cert.GetPublicKeyKind());
    // Parsing continues past the BMPString names to the validity and the key.
    EXPECT_EQ(Utc(2030, 1, 1), cert.GetNotBefore().ToUnixSeconds());
}

TEST(X509Time, CalendarAgainstTimegm) {
    // Years before 1970 give negative seconds, and 2038 passes the 32-bit limit. 2100 is a century
    // year that is not leap, while 2400 is one that is. Months 1, 2, 3 and 12 straddle February
    // and the year end, and day 28 exists in every month.
    for (int year : {1950, 1969, 1970, 2000, 2038, 2049, 2100, 2400}) {
        for (int month : {1, 2, 3, 12}) {
            SX509Time t;
            t.year = static_cast<int16_t>(year);
            t.month = static_cast<uint8_t>(month);
            t.day = 28;
            t.hour = 13;
            t.minute = 14;
            t.second = 15;
            EXPECT_EQ(Utc(year, month, 28, 13, 14, 15), t.ToUnixSeconds()) << year << "-" << month;
        }
    }
}

// ---- hand-built certificates ----

class X509Strict : public ::testing::Test {
protected:
    void SetUp() override {
        // rsa1024.key gives a 128-byte modulus, which keeps the hand-built TBS under 256 bytes.
        signer = LoadKey("ca.key");
        server = LoadKey("rsa1024.key");
        ASSERT_TRUE(signer && server);
        modulus = KeyModulus(server.get());
    }
    // A version 1 TBS from its parts; the defaults make a valid one.
    Bytes Tbs(const Bytes& version = {}, const Bytes& serial = UInt({0x01}), const Bytes& algorithm = AlgSha256(),
              const Bytes& issuer = Seq({}), const Bytes& validity = Validity("300101000000Z", "310101000000Z"),
              const Bytes& subject = CommonName("cloud.example.test"), const Bytes& spki = {}, const Bytes& tail = {}) {
        // The empty version and tail defaults add nothing, which leaves a version 1 TBS. An empty
        // spki means an RSA key on the server modulus with exponent 01 00 01, which is 65537.
        return Seq({version, serial, algorithm, issuer, validity, subject,
                    spki.empty() ? RsaPublicKeyInfo(modulus, UInt({0x01, 0x00, 0x01})) : spki, tail});
    }
    // Parses and returns kX509Ok or the parser's error code.
    EX509Error ParseError(const Bytes& der) {
        CX509Certificate cert;
        if (cert.Parse(der.data(), der.size())) return kX509Ok;
        EXPECT_EQ(0u, cert.GetModulusLength());  // nothing half-read is kept
        return cert.GetError();
    }
    PkeyPtr signer, server;
    Bytes modulus;
};

// A TBS under 256 bytes has a three-byte header; the signed part is found exactly.
TEST_F(X509Strict, ShortTbsHeaderIsMeasured) {
    const Bytes tbs = Tbs();
    // 0x81 after the tag means one length byte follows, so the header is three bytes and the
    // content 128 to 255 bytes.
    ASSERT_EQ(0x81, tbs[1]) << "the test TBS should be below 256 bytes";
    // SignedCertificate wraps the TBS with an algorithm and a signature made by the CA key.
    const Bytes der = SignedCertificate(tbs, signer.get());
    CX509Certificate cert;
    const uint8_t* start = nullptr;
    size_t length = 0;
    // Null pointers stand in for the outputs this test does not need.
    ASSERT_TRUE(cert.ParseParts(der.data(), der.size(), &start, &length, nullptr, nullptr, nullptr))
        << X509ErrorText(cert.GetError());
    // The returned span starts at the TBS tag and includes its header, matching the bytes that
    // were signed.
    EXPECT_EQ(tbs.size(), length);
    EXPECT_EQ(0, memcmp(start, tbs.data(), tbs.size()));
    // 128 bytes is the 1024-bit key from SetUp.
    EXPECT_EQ(128u, cert.GetModulusLength());
}

TEST_F(X509Strict, RefusesNonDerAndNonsense) {
    // The unmodified certificate must parse, so each refusal below comes from its one change.
    const Bytes good = SignedCertificate(Tbs(), signer.get());
    ASSERT_EQ(kX509Ok, ParseError(good));

    // Every case is still signed by the CA key, so the refusal comes from the encoding rule it
    // names. The non-minimal length gives the serial's one content byte a long-form length, and
    // the indefinite length puts 0x80 as the issuer's length. The extra element is an integer
    // after the key, and the non-minimal serial carries a needless leading zero. The
    // outer-algorithm case signs with SHA-1 while the TBS names SHA-256.
    struct {
        const char* what;
        Bytes der;
        EX509Error error;
    } cases[] = {
        {"trailing byte after the certificate", Cat({good, {0x00}}), kX509ErrDer},
        {"truncated", Bytes(good.begin(), good.end() - 1), kX509ErrDer},
        {"non-minimal length", SignedCertificate(Tbs({}, FromHex("02810101")), signer.get()), kX509ErrDer},
        {"indefinite length", SignedCertificate(Tbs({}, UInt({1}), AlgSha256(), FromHex("30800000")), signer.get()),
         kX509ErrDer},
        {"extra element in the TBS",
         SignedCertificate(Tbs({}, UInt({1}), AlgSha256(), Seq({}), Validity("300101000000Z", "310101000000Z"),
                               CommonName("x"), {}, UInt({5})),
                           signer.get()),
         kX509ErrDer},
        {"non-minimal serial", SignedCertificate(Tbs({}, FromHex("02020001")), signer.get()), kX509ErrInteger},
        {"version 4", SignedCertificate(Tbs(Tlv(0xA0, UInt({3}))), signer.get()), kX509ErrVersion},
        {"extensions in version 1",
         SignedCertificate(Tbs({}, UInt({1}), AlgSha256(), Seq({}), Validity("300101000000Z", "310101000000Z"),
                               CommonName("x"), {}, Tlv(0xA3, Seq({Seq({FromHex("0603551d13"), Tlv(0x04, Seq({}))})}))),
                           signer.get()),
         kX509ErrVersion},
        {"outer algorithm differs", SignedCertificate(Tbs(), signer.get(), Seq({OidSha1Rsa(), Null()}), "sha1"),
         kX509ErrAlgorithmMismatch},
        {"RSA algorithm with a parameter",
         SignedCertificate(Tbs({}, UInt({1}), Seq({OidSha256Rsa(), UInt({0})})), signer.get(),
                           Seq({OidSha256Rsa(), UInt({0})})),
         kX509ErrAlgorithm},
        {"UTCTime without seconds",
         SignedCertificate(Tbs({}, UInt({1}), AlgSha256(), Seq({}),
                               Seq({Tlv(0x17, Str("3001010000Z")), Tlv(0x17, Str("310101000000Z"))})),
                           signer.get()),
         kX509ErrTime},
        {"time with a zone offset",
         SignedCertificate(Tbs({}, UInt({1}), AlgSha256(), Seq({}),
                               Seq({Tlv(0x17, Str("300101000000+0100")), Tlv(0x17, Str("310101000000Z"))})),
                           signer.get()),
         kX509ErrTime},
        {"February 30th",
         SignedCertificate(Tbs({}, UInt({1}), AlgSha256(), Seq({}), Validity("300230000000Z", "310101000000Z")),
                           signer.get()),
         kX509ErrTime},
        {"exponent 1",
         SignedCertificate(Tbs({}, UInt({1}), AlgSha256(), Seq({}), Validity("300101000000Z", "310101000000Z"),
                               CommonName("x"), RsaPublicKeyInfo(modulus, UInt({1}))),
                           signer.get()),
         kX509ErrExponent},
        {"even exponent",
         SignedCertificate(Tbs({}, UInt({1}), AlgSha256(), Seq({}), Validity("300101000000Z", "310101000000Z"),
                               CommonName("x"), RsaPublicKeyInfo(modulus, UInt({0x01, 0x00, 0x00}))),
                           signer.get()),
         kX509ErrExponent},
        {"five-byte exponent",
         SignedCertificate(Tbs({}, UInt({1}), AlgSha256(), Seq({}), Validity("300101000000Z", "310101000000Z"),
                               CommonName("x"), RsaPublicKeyInfo(modulus, UInt({1, 0, 0, 0, 1}))),
                           signer.get()),
         kX509ErrExponent},
        {"4104-bit modulus",
         SignedCertificate(Tbs({}, UInt({1}), AlgSha256(), Seq({}), Validity("300101000000Z", "310101000000Z"),
                               CommonName("x"), RsaPublicKeyInfo(Bytes(513, 0xFF), UInt({3}))),
                           signer.get()),
         kX509ErrKeyTooLarge},
        {"negative modulus",
         SignedCertificate(
             Tbs({}, UInt({1}), AlgSha256(), Seq({}), Validity("300101000000Z", "310101000000Z"), CommonName("x"),
                 [&] {
                     // 128 bytes of 0xF1 with no leading zero byte: the top bit is set, so as a
                     // DER integer the modulus is negative.
                     Bytes key = Seq({Tlv(0x02, Bytes(128, 0xF1)), UInt({3})});
                     // A BIT STRING's content starts with its count of unused bits, zero here.
                     key.insert(key.begin(), 0x00);
                     // The key is wrapped with the RSA identifier and null parameters, so only the
                     // sign of the modulus is wrong.
                     return Seq({Seq({OidRsa(), Null()}), Tlv(0x03, key)});
                 }()),
             signer.get()),
         kX509ErrKey},
    };
    // c.what names each failing case.
    for (const auto& c : cases) {
        EXPECT_EQ(c.error, ParseError(c.der)) << c.what;
    }
    // Empty input has its own code, kX509ErrEmpty, rather than kX509ErrDer.
    EXPECT_EQ(kX509ErrEmpty, ParseError(Bytes()));
}

// Long name values and long object identifiers are read whole; the walk goes on behind
// them to the key.
TEST_F(X509Strict, LongNamesAndIdentifiers) {
    Bytes longOid = {0x06, 40};
    // Content byte 0 is 0x2B, then odd positions get 0x81 and even ones 0x01. Each 0x81 01 pair is
    // one base-128 value whose first byte carries the continuation bit.
    for (int i = 0; i < 40; ++i) longOid.push_back(i == 0 ? 0x2B : (i % 2 ? 0x81 : 0x01));
    // Content byte 39, at index 41, would be 0x81 and leave the last value unterminated; 0x01 ends
    // it.
    longOid[41] = 0x01;
    // A 300-byte value needs a two-byte long-form length.
    const std::string longCn(300, 'a');
    // Two RDN sets: the long identifier with the value "x", then the attribute whose value
    // GetCommonNames returns. The same name serves as issuer and subject.
    const Bytes subject = Seq({Tlv(0x31, Seq({longOid, Tlv(0x0C, Str("x"))})),
                               Tlv(0x31, Seq({FromHex("0603550403"), Tlv(0x0C, Str(longCn))}))});
    const Bytes der = SignedCertificate(
        Tbs({}, UInt({1}), AlgSha256(), subject, Validity("300101000000Z", "310101000000Z"), subject), signer.get());
    CX509Certificate cert;
    ASSERT_TRUE(cert.Parse(der.data(), der.size()))
        << X509ErrorText(cert.GetError()) << " at " << cert.GetErrorOffset();
    // Only the second attribute counts as a common name; the one with the long identifier is read
    // and passed over.
    EXPECT_EQ((std::vector<std::string>{longCn}), cert.GetCommonNames());
    // The key after both names is still reached and read.
    EXPECT_EQ(128u, cert.GetModulusLength());
    EXPECT_EQ(65537u, cert.GetExponent());
}

TEST_F(X509Strict, ExtensionsChecked) {
    // Tag [0] holding integer 2, the version 3 marker that extensions require.
    const Bytes v3 = Tlv(0xA0, UInt({2}));
    // One extension whose DNS entry, context tag 0x82, names cloud.example.test.
    const Bytes san = Seq({FromHex("0603551d11"), Tlv(0x04, Seq({Tlv(0x82, Str("cloud.example.test"))}))});
    // Builds a version 3 certificate with the given extension list as its tail.
    auto make = [&](const Bytes& extensions) {
        return SignedCertificate(Tbs(v3, UInt({1}), AlgSha256(), Seq({}), Validity("300101000000Z", "310101000000Z"),
                                     CommonName("cloud.example.test"), {}, Tlv(0xA3, extensions)),
                                 signer.get());
    };
    EXPECT_EQ(kX509Ok, ParseError(make(Seq({san}))));
    // The same extension twice has its own code.
    EXPECT_EQ(kX509ErrDuplicateExtension, ParseError(make(Seq({san, san}))));
    // An empty extension list is refused.
    EXPECT_EQ(kX509ErrExtension, ParseError(make(Seq({}))));
    const Bytes emptySan = Seq({FromHex("0603551d11"), Tlv(0x04, Seq({}))});
    EXPECT_EQ(kX509ErrExtension, ParseError(make(Seq({emptySan}))));
    // The boolean's value byte is 01, where DER requires FF for true; it is reported as
    // kX509ErrExtension.
    const Bytes badBool = Seq({FromHex("0603551d13"), FromHex("010101"), Tlv(0x04, Seq({}))});
    EXPECT_EQ(kX509ErrExtension, ParseError(make(Seq({badBool}))));
    // A DNS entry containing a space fails the host-name check and is reported as an extension
    // error.
    const Bytes nameWithSpace = Seq({FromHex("0603551d11"), Tlv(0x04, Seq({Tlv(0x82, Str("a b.example"))}))});
    EXPECT_EQ(kX509ErrExtension, ParseError(make(Seq({nameWithSpace}))));
    // A zero byte follows the name sequence inside the octet string.
    const Bytes sanTrailing =
        Seq({FromHex("0603551d11"), Tlv(0x04, Cat({Seq({Tlv(0x82, Str("a.example.test"))}), {0x00}}))});
    // That stray byte is a DER error rather than an extension error.
    EXPECT_EQ(kX509ErrDer, ParseError(make(Seq({sanTrailing}))));
}

}  // namespace
