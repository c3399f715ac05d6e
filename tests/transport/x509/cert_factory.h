// Test certificates: made with the openssl command line (req, ca, x509) from the keys in
// tests/data/x509/, with exact validity dates, in a temporary folder; and hand-built
// DER for the shapes openssl will not write, signed with libcrypto.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <ctime>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "tests/transport/crypto/openssl_tool.h"

namespace testutil {

// Seconds since the epoch of a UTC calendar time, for a fixed test clock.
inline int64_t Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    // timegm reads the fields as UTC whatever the local zone; tm_year counts from 1900 and tm_mon
    // from 0, so Utc(2030, 6, 1) is midnight UTC on 1 June 2030.
    struct tm t = {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return static_cast<int64_t>(timegm(&t));
}


using Bytes = std::vector<uint8_t>;

// Input to CCertFactory::Make: the subject as an openssl -subj string, key file names, and dates
// in the YYYYMMDDHHMMSSZ form that openssl ca takes for -startdate and -enddate.
struct SCertSpec {
    std::string subject = "/CN=cloud.example.test";
    std::string signerKey = "ca.key";  // file in tests/data/x509
    std::string subjectKey = "server.key";
    std::string digest = "sha256";
    std::string startDate = "20300101000000Z";
    std::string endDate = "20310101000000Z";
    // Lines of the extension section; none makes a version 1 certificate.
    std::vector<std::string> extensions = {"subjectAltName = DNS:cloud.example.test",
                                           "basicConstraints = critical, CA:FALSE"};
    std::string stringMask = "utf8only";  // string types of the subject's values
};

// Each Make call runs openssl on files in the factory's temporary folder, which the factory owns;
// Ok passes on that folder's state.
class CCertFactory {
public:
    CCertFactory() = default;

    [[nodiscard]] bool Ok() const { return m_dir.Ok(); }

    // A DER certificate as `spec` describes it, or an empty vector when openssl failed.
    Bytes Make(const SCertSpec& spec) {
        // The counter gives every call its own file names, so certificates from one factory never
        // overwrite each other's requests, databases or serial files.
        const std::string n = std::to_string(++m_count);
        const std::string csr = m_dir.File("req" + n + ".csr");
        const std::string reqConf = m_dir.File("req" + n + ".cnf");
        // prompt = no with an empty [dn] section makes openssl take the whole subject from -subj,
        // and string_mask picks the string types of its values.
        WriteFile(reqConf, "[req]\ndistinguished_name = dn\nstring_mask = " + spec.stringMask +
                               "\nutf8 = yes\nprompt = no\n[dn]\n");
        if (Openssl({"req", "-new", "-config", reqConf, "-key", DataPath("x509/" + spec.subjectKey), "-subj",
                     spec.subject, "-utf8", "-out", csr}) != 0)
            return {};
        // A signing "CA" certificate for openssl ca (its own contents do not matter here).
        const std::string caPem = m_dir.File("ca" + n + ".pem");
        // openssl ca needs a certificate for its signer, so a self-signed one is made from the
        // signer key; the issued certificate is signed with that key.
        if (Openssl({"req", "-x509", "-new", "-config", reqConf, "-key", DataPath("x509/" + spec.signerKey), "-subj",
                     "/CN=Nimbrel Test Signer", "-days", "3650", "-out", caPem}) != 0)
            return {};
        // A fresh index file and serial file for each call; policy any makes commonName optional,
        // and preserve = yes keeps the subject fields in the request's order.
        std::string conf =
            "[ca]\ndefault_ca = test_ca\n[test_ca]\ndatabase = " + m_dir.File("index" + n + ".txt") +
            "\nnew_certs_dir = " + m_dir.Path() + "\nserial = " + m_dir.File("serial" + n) +
            "\npolicy = any\nunique_subject = no\nemail_in_dn = no\npreserve = yes\n[any]\ncommonName = optional\n";
        if (!spec.extensions.empty()) {
            conf += "[ext]\n";
            for (const std::string& line : spec.extensions) conf += line + "\n";
        }
        const std::string caConf = m_dir.File("ca" + n + ".cnf");
        WriteFile(caConf, conf);
        WriteFile(m_dir.File("index" + n + ".txt"), "");
        // openssl reads the serial file as hexadecimal, and its value is the serial given to this
        // call's one certificate.
        WriteFile(m_dir.File("serial" + n), "1000\n");
        std::vector<std::string> args = {"ca",           "-batch",   "-config",    caConf,
                                         "-cert",        caPem,      "-keyfile",   DataPath("x509/" + spec.signerKey),
                                         "-in",          csr,        "-out",       m_dir.File("cert" + n + ".pem"),
                                         "-notext",      "-md",      spec.digest,  "-startdate",
                                         spec.startDate, "-enddate", spec.endDate, "-utf8"};
        // The ext section is named only when it was written into the configuration above.
        if (!spec.extensions.empty()) {
            args.push_back("-extensions");
            args.push_back("ext");
        }
        if (Openssl(args) != 0) return {};
        const std::string der = m_dir.File("cert" + n + ".der");
        // openssl ca writes PEM; the certificate is converted to DER and read back, the form the
        // verifier and parser take.
        if (Openssl({"x509", "-in", m_dir.File("cert" + n + ".pem"), "-outform", "DER", "-out", der}) != 0) return {};
        return ReadFile(der);
    }

    // The modulus of a key file as hexadecimal text (openssl rsa -modulus).
    std::string ModulusHex(const std::string& keyFile) {
        // Every call writes the same modulus.txt, so its text is read before a later call replaces
        // it.
        const std::string out = m_dir.File("modulus.txt");
        if (Openssl({"rsa", "-in", DataPath("x509/" + keyFile), "-noout", "-modulus"}, out) != 0) return {};
        const Bytes text = ReadFile(out);
        std::string s(text.begin(), text.end());
        // openssl prints a "Modulus=" label before the digits; the text after the first '=' is
        // kept and trailing line ends are removed, and the result is empty if openssl failed or
        // printed no '='.
        const size_t eq = s.find('=');
        if (eq == std::string::npos) return {};
        s = s.substr(eq + 1);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }

    const CTempDir& Dir() const { return m_dir; }

private:
    CTempDir m_dir;
    int m_count = 0;
};

// ---- hand-built DER ----

inline Bytes Tlv(uint8_t tag, const Bytes& content) {
    // The length uses the short form below 128 and the long forms 0x81 and 0x82 from there on: 200
    // content bytes under tag 0x30 start 30 81 C8, and 300 start 30 82 01 2C.
    Bytes out = {tag};
    const size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n < 0x100) {
        out.push_back(0x81);
        out.push_back(static_cast<uint8_t>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(n));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Joins already-encoded parts in the order listed.
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes Seq(std::initializer_list<Bytes> parts) {
    return Tlv(0x30, Cat(parts));
}
inline Bytes Str(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// An INTEGER from unsigned big-endian bytes (sign byte added when needed).
inline Bytes UInt(Bytes magnitude) {
    while (magnitude.size() > 1 && magnitude[0] == 0) magnitude.erase(magnitude.begin());
    // Leading zeros are dropped down to one byte, an empty input becomes a single zero, and a set
    // top bit gets a zero byte in front so the value stays positive: {0x00, 0x80} becomes 02 02 00
    // 80.
    if (magnitude.empty()) magnitude.push_back(0);
    if (magnitude[0] & 0x80) magnitude.insert(magnitude.begin(), 0);
    return Tlv(0x02, magnitude);
}

inline Bytes OidSha256Rsa() {
    return FromHex("06092a864886f70d01010b");
}
inline Bytes OidSha1Rsa() {
    return FromHex("06092a864886f70d010105");
}
inline Bytes OidRsa() {
    return FromHex("06092a864886f70d010101");
}
// ASN.1 NULL, used as the parameters of the RSA algorithm identifiers.
inline Bytes Null() {
    return {0x05, 0x00};
}
inline Bytes AlgSha256() {
    return Seq({OidSha256Rsa(), Null()});
}

// A Name of one RDN: a SET (tag 0x31) holding one attribute whose value is a UTF8String (tag
// 0x0C).
inline Bytes CommonName(const std::string& cn) {
    return Seq({Tlv(0x31, Seq({FromHex("0603550403"), Tlv(0x0C, Str(cn))}))});
}

inline Bytes Validity(const std::string& from, const std::string& to) {
    // A 13-character time such as "300101000000Z" becomes a UTCTime (tag 0x17); any other length,
    // such as the 15 characters of "20300101000000Z", becomes a GeneralizedTime (tag 0x18).
    auto t = [](const std::string& s) { return Tlv(s.size() == 13 ? 0x17 : 0x18, Str(s)); };
    return Seq({t(from), t(to)});
}

struct SPkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, SPkeyFree>;

// Null when the file cannot be opened or holds no PEM private key that can be read without a
// passphrase.
inline PkeyPtr LoadKey(const std::string& file) {
    FILE* f = fopen(DataPath("x509/" + file).c_str(), "r");
    if (f == nullptr) return nullptr;
    EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    fclose(f);
    return PkeyPtr(k);
}

// The modulus as unsigned big-endian bytes with no leading zero, the form UInt and
// RsaPublicKeyInfo take.
inline Bytes KeyModulus(EVP_PKEY* key) {
    BIGNUM* n = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
    Bytes out(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, out.data());
    BN_free(n);
    return out;
}

// The exponent comes already encoded, so a test can place any INTEGER there; the modulus goes
// through UInt, which adds the sign byte when its top bit is set.
inline Bytes RsaPublicKeyInfo(const Bytes& modulus, const Bytes& exponentInteger) {
    Bytes key = Seq({UInt(modulus), exponentInteger});
    key.insert(key.begin(), 0x00);  // unused bits
    return Seq({Seq({OidRsa(), Null()}), Tlv(0x03, key)});
}

// The first EVP_DigestSign call, with no buffer, only reports the largest signature length; the
// second signs, and sig is cut to the length written.
inline Bytes Sign(EVP_PKEY* key, const char* digest, const Bytes& data) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, EVP_get_digestbyname(digest), nullptr, key);
    size_t len = 0;
    EVP_DigestSign(ctx, nullptr, &len, data.data(), data.size());
    Bytes sig(len);
    EVP_DigestSign(ctx, sig.data(), &len, data.data(), data.size());
    EVP_MD_CTX_free(ctx);
    sig.resize(len);
    return sig;
}

// Certificate ::= SEQUENCE { tbs, algorithm, BIT STRING signature over tbs }.
inline Bytes SignedCertificate(const Bytes& tbs, EVP_PKEY* signer, const Bytes& algorithm = AlgSha256(),
                               const char* digest = "sha256") {
    // The leading zero is the BIT STRING's unused-bits byte. algorithm is only written out, so it
    // should name the same hash as digest, as OidSha1Rsa does with "sha1".
    Bytes sig = Sign(signer, digest, tbs);
    sig.insert(sig.begin(), 0x00);
    return Seq({tbs, algorithm, Tlv(0x03, sig)});
}

}  // namespace testutil
