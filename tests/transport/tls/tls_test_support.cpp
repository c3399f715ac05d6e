// Test helpers for the TLS client (see tls_test_support.h).
#include "tls_test_support.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdio.h>

#include <cstring>

#include "transport/x509/certificate_verifier.h"

namespace tlstest {

// Reads pairs of hex digits of either case and skips every other character, so spaced or
// colon-separated text works; a lone digit left at the end is dropped, so "0a:1F" gives {0x0a,
// 0x1f} and "abc" gives {0xab}.
Bytes FromHex(const std::string& hex) {
    Bytes out;
    int nibble = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back(static_cast<uint8_t>(nibble * 16 + v));
            nibble = -1;
        }
    }
    return out;
}

// Two lower-case digits per byte, high nibble first, so 0x3c becomes "3c"; ModulusHex gives upper
// case, so text from the two differs in case.
std::string ToHex(const Bytes& b) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b) {
        s.push_back(kDigits[x >> 4]);
        s.push_back(kDigits[x & 15]);
    }
    return s;
}

Bytes PseudoRandom(size_t n, uint64_t seed) {
    Bytes v(n);
    // Seed 0 starts the state at 1 rather than at zero, a state the xorshift steps would never
    // leave; each output byte is bits 24 to 31 of the state after one round, so the same seed and
    // length always give the same bytes.
    uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        v[i] = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

std::vector<SRecord> SplitRecords(const Bytes& stream, size_t* consumed) {
    std::vector<SRecord> out;
    size_t at = 0;
    // Each record is a 5-byte header (type, major, minor, big-endian 16-bit length) followed by
    // its body; the remaining size is checked before any subtraction, so it never wraps.
    while (stream.size() - at >= 5) {
        const size_t n = (static_cast<size_t>(stream[at + 3]) << 8) | stream[at + 4];
        // A body that has not fully arrived stops the split: for a 10-byte stream whose first
        // header says 3, one record is returned and *consumed is 8, leaving 2 bytes for the caller
        // to keep.
        if (stream.size() - at - 5 < n) break;
        SRecord r;
        r.type = stream[at];
        r.major = stream[at + 1];
        r.minor = stream[at + 2];
        r.body.assign(stream.begin() + static_cast<long>(at + 5), stream.begin() + static_cast<long>(at + 5 + n));
        out.push_back(std::move(r));
        at += 5 + n;
    }
    if (consumed != nullptr) *consumed = at;
    return out;
}

// Clearing after the copy keeps the next call from returning the same records again.
Bytes TakeOutput(CTlsConnection& c) {
    Bytes out(c.GetOutputData(), c.GetOutputData() + c.GetOutputLength());
    c.ClearOutput();
    return out;
}

namespace {
// Appends rather than replaces, so plaintext from several ReceiveData calls and pieces collects in
// arrival order.
void TakeReceived(CTlsConnection& c, Bytes* to) {
    to->insert(to->end(), c.GetReceivedData(), c.GetReceivedData() + c.GetReceivedLength());
    c.ClearReceived();
}
}  // namespace

// The queue keeps the bytes not yet consumed, such as a record split across pieces, and carries
// them into the next piece; offset restarts at 0 each time because the consumed front was erased.
// With 10 bytes and step 3 the pieces are 3, 3, 3 and 1, and the do-while runs once even for empty
// input, so pending output is still collected.
SClientIo Feed(CTlsConnection& c, const Bytes& bytes, size_t step) {
    SClientIo io;
    Bytes queue;
    size_t pos = 0;
    do {
        const size_t n = step == 0 ? bytes.size() - pos : std::min(step, bytes.size() - pos);
        queue.insert(queue.end(), bytes.begin() + static_cast<long>(pos), bytes.begin() + static_cast<long>(pos + n));
        pos += n;
        uint32_t offset = 0;
        while (c.ReceiveData(queue.data(), static_cast<uint32_t>(queue.size()), &offset)) {
            TakeReceived(c, &io.plaintext);
        }
        TakeReceived(c, &io.plaintext);
        queue.erase(queue.begin(), queue.begin() + offset);
        Append(&io.output, TakeOutput(c));
    } while (pos < bytes.size());
    return io;
}

// Output is taken after each SendData call that returns true and once more after the final call,
// so the records come back in the order they were written.
Bytes Send(CTlsConnection& c, const Bytes& data) {
    Bytes out;
    uint32_t offset = 0;
    while (c.SendData(data.data(), static_cast<uint32_t>(data.size()), &offset)) {
        Append(&out, TakeOutput(c));
    }
    Append(&out, TakeOutput(c));
    return out;
}

bool CScriptedRandom::Generate(void* buffer, size_t size) {
    // The call is counted before the check, failed calls included: with failFromCall 3, calls 1
    // and 2 fill the buffer from the real source, while call 3 and every later one return false
    // without touching it.
    ++calls;
    if (failFromCall != 0 && calls >= failFromCall) return false;
    return CRandomSource::Generate(buffer, size);
}

// ---- keys and certificates ----

PkeyPtr NewRsaKey(int bits) {
    // EVP_RSA_gen uses the public exponent 65537, the value PinKey pins; a failed generation gives
    // a null pointer.
    return PkeyPtr(EVP_RSA_gen(static_cast<unsigned>(bits)));
}

std::string ModulusHex(EVP_PKEY* key) {
    BIGNUM* n = nullptr;
    // Gives empty text when no RSA modulus can be read from the key.
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1) return {};
    char* hex = BN_bn2hex(n);
    std::string s = hex;
    OPENSSL_free(hex);
    BN_free(n);
    return s;
}

PkeyPtr PublicRsaKey(const Bytes& modulus, uint32_t exponent) {
    // The modulus is read as unsigned big-endian. Every object made here is freed on every path,
    // and the returned key stays null if any step fails, so a caller checks it before use.
    BIGNUM* n = BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr);
    BIGNUM* e = BN_new();
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    if (n != nullptr && e != nullptr && bld != nullptr && ctx != nullptr && BN_set_word(e, exponent) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e) == 1 &&
        (params = OSSL_PARAM_BLD_to_param(bld)) != nullptr && EVP_PKEY_fromdata_init(ctx) == 1) {
        (void)EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    }
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    EVP_PKEY_CTX_free(ctx);
    BN_free(n);
    BN_free(e);
    return PkeyPtr(key);
}

// The issuer name is set to the subject name (one CN of spec.host) whichever key signs. Version
// value 2 means a version 3 certificate, the serial is fixed, and the validity offsets count from
// the current time. Any failed step leaves the result empty.
Bytes MakeCertificate(EVP_PKEY* subject, EVP_PKEY* signer, const SCertSpec& spec) {
    X509* x = X509_new();
    Bytes der;
    X509V3_CTX ctx;
    X509_EXTENSION* ext = nullptr;
    const std::string san = "DNS:" + spec.host;
    X509_NAME* name = X509_get_subject_name(x);
    bool ok = X509_set_version(x, 2) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(x), 0x1234) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(x), static_cast<long>(spec.notBeforeOffset)) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(x), static_cast<long>(spec.notAfterOffset)) != nullptr &&
              X509_set_pubkey(x, subject) == 1 &&
              X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                         reinterpret_cast<const unsigned char*>(spec.host.c_str()), -1, -1, 0) == 1 &&
              X509_set_issuer_name(x, name) == 1;
    if (ok) {
        X509V3_set_ctx_nodb(&ctx);
        // ctx is set up only when the first steps succeeded; the later steps run only while ok
        // holds, so they never use it unset.
        X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
        if (spec.subjectAltName) {
            ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str());
            ok = ext != nullptr && X509_add_ext(x, ext, -1) == 1;
        }
    }
    // X509_add_ext stores its own copy, so each extension made in this loop is freed right away;
    // the subjectAltName one is freed at the end instead.
    for (const auto& [extName, value] : spec.extensions) {
        if (!ok) break;
        X509_EXTENSION* e = X509V3_EXT_conf(nullptr, &ctx, extName.c_str(), value.c_str());
        ok = e != nullptr && X509_add_ext(x, e, -1) == 1;
        X509_EXTENSION_free(e);
    }
    if (ok && spec.commentBytes != 0) {
        // A run of commentBytes 'c' characters, which grows the certificate by a chosen amount.
        const std::string comment(spec.commentBytes, 'c');
        X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, NID_netscape_comment, comment.c_str());
        ok = e != nullptr && X509_add_ext(x, e, -1) == 1;
        X509_EXTENSION_free(e);
    }
    // spec.digest is an OpenSSL digest name such as "sha256" or "sha1".
    if (ok) ok = X509_sign(x, signer, EVP_get_digestbyname(spec.digest)) > 0;
    if (ok) {
        unsigned char* buf = nullptr;
        // buf starts null, so i2d_X509 allocates it; it is freed after the copy.
        const int n = i2d_X509(x, &buf);
        if (n > 0) der.assign(buf, buf + n);
        OPENSSL_free(buf);
    }
    X509_EXTENSION_free(ext);
    X509_free(x);
    return der;
}

// The DER is parsed back first, so bytes that are not a certificate give false before any file is
// opened.
bool WriteCertificatePem(const Bytes& der, const std::string& path) {
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (x == nullptr) return false;
    FILE* f = fopen(path.c_str(), "w");
    const bool ok = f != nullptr && PEM_write_X509(f, x) == 1;
    if (f != nullptr) fclose(f);
    X509_free(x);
    return ok;
}

bool WriteKeyPem(EVP_PKEY* key, const std::string& path) {
    FILE* f = fopen(path.c_str(), "w");
    // No cipher is given, so the private key is written unencrypted and the peer loads it without
    // a passphrase.
    const bool ok = f != nullptr && PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (f != nullptr) fclose(f);
    return ok;
}

// The exponent is always 65537, matching keys from NewRsaKey.
void PinKey(EVP_PKEY* key, const std::string& host) {
    SCertificateTrustSettings settings;
    settings.pinnedModulusHex = ModulusHex(key);
    settings.pinnedExponent = 65537;
    settings.serverHostName = host;
    CCertificateVerifier::SetTrustSettings(settings);
}

// The label bytes and the seed are joined into the one seed value the KDF takes, and the MD5-SHA1
// digest selects the split MD5 and SHA-1 form; on any failure the result is empty rather than n
// bytes.
Bytes ReferencePrf(const Bytes& secret, const std::string& label, const Bytes& seed, size_t n) {
    Bytes out(n);
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    EVP_KDF_free(kdf);
    Bytes labelSeed = Cat(Str(label), seed);
    OSSL_PARAM params[4];
    params[0] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("MD5-SHA1"), 0);
    params[1] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, const_cast<uint8_t*>(secret.data()), secret.size());
    params[2] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, labelSeed.data(), labelSeed.size());
    params[3] = OSSL_PARAM_construct_end();
    if (ctx == nullptr || EVP_KDF_derive(ctx, out.data(), out.size(), params) != 1) out.clear();
    EVP_KDF_CTX_free(ctx);
    return out;
}

Bytes ReferenceHmacSha1(const Bytes& key, const Bytes& data) {
    Bytes out(20);
    unsigned int len = 0;
    // out is cut to the length HMAC reports, 20 bytes for SHA-1.
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &len);
    out.resize(len);
    return out;
}

}  // namespace tlstest
