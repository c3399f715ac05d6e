// Test helpers for the TLS client: byte utilities, driving a CTlsConnection the way the
// gateway does (whole calling order, at any piece size), a scripted random source, and
// test keys and certificates made with OpenSSL's libcrypto.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "transport/crypto/random_source.h"
#include "transport/tls/tls_connection.h"

namespace tlstest {

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}
// The parts in order. Unlike nested Cat calls, the elements of a braced list are
// evaluated left to right, so parts that seal records (and so advance a sequence
// number or a CBC chain) come out in the order written.
inline Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline void Append(Bytes* to, const Bytes& b) {
    to->insert(to->end(), b.begin(), b.end());
}
inline Bytes Str(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
Bytes FromHex(const std::string& hex);
std::string ToHex(const Bytes& b);
// Deterministic test bytes (xorshift).
Bytes PseudoRandom(size_t n, uint64_t seed);

// One TLS record as it travels.
struct SRecord {
    uint8_t type = 0;
    uint8_t major = 0;
    uint8_t minor = 0;
    Bytes body;
};
// Splits a byte stream into whole records; a partial record at the end is left out
// (*consumed tells how far the whole ones went).
std::vector<SRecord> SplitRecords(const Bytes& stream, size_t* consumed = nullptr);

// What the client gave while being fed.
struct SClientIo {
    Bytes output;  // records it wrote
    Bytes plaintext;  // application data it received
};

// The sealed records waiting in the connection's output, taken out.
Bytes TakeOutput(CTlsConnection& c);
// Feeds bytes to the connection in pieces of step bytes (0: all at once), each piece
// handled exactly in the gateway's calling order: queue, ReceiveData loop with the
// plaintext taken after each call and once more after the loop, queue trimmed by the
// offset, output taken.
SClientIo Feed(CTlsConnection& c, const Bytes& bytes, size_t step = 0);
// Sends data through SendData in the gateway's calling order and returns the records.
Bytes Send(CTlsConnection& c, const Bytes& data);

// A random source that can be told to fail from its nth call on (1-based; 0: never).
class CScriptedRandom : public CRandomSource {
public:
    bool Generate(void* buffer, size_t size) override;
    int failFromCall = 0;
    int calls = 0;
};

// ---- keys and certificates (libcrypto) ----

struct SPkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, SPkeyFree>;

// A new RSA key of the given size.
PkeyPtr NewRsaKey(int bits);
// The key's modulus as upper-case hexadecimal text, as the trust settings take it.
std::string ModulusHex(EVP_PKEY* key);

struct SCertSpec {
    std::string host = "cloud.example.test";  // subjectAltName dNSName and common name
    int64_t notBeforeOffset = -86400;  // seconds from now
    int64_t notAfterOffset = 30 * 86400;
    const char* digest = "sha256";
    bool subjectAltName = true;  // false: the host only as the common name
    // Further extensions as the openssl configuration writes them, name and value:
    // {"keyUsage", "critical, digitalSignature"}, {"1.2.3.4", "critical, ASN1:NULL"}.
    std::vector<std::pair<std::string, std::string>> extensions;
    size_t commentBytes = 0;  // a non-critical comment extension of this many bytes
};
// An RSA public key with the given modulus (big-endian) and exponent: keys of a size
// nobody would generate in a test.
PkeyPtr PublicRsaKey(const Bytes& modulus, uint32_t exponent);
// A version 3 certificate for subject's key, signed by signer's key, in DER.
Bytes MakeCertificate(EVP_PKEY* subject, EVP_PKEY* signer, const SCertSpec& spec);
// PEM files for a peer that loads them (the OpenSSL command line or Python's ssl).
bool WriteCertificatePem(const Bytes& der, const std::string& path);
bool WriteKeyPem(EVP_PKEY* key, const std::string& path);

// Sets the process's trust settings: the pinned key (its modulus) and the host name.
void PinKey(EVP_PKEY* key, const std::string& host = "cloud.example.test");

// The OpenSSL reference for the TLS 1.0 PRF (EVP_KDF "TLS1-PRF" on MD5-SHA1).
Bytes ReferencePrf(const Bytes& secret, const std::string& label, const Bytes& seed, size_t n);
Bytes ReferenceHmacSha1(const Bytes& key, const Bytes& data);

}  // namespace tlstest
