// The strict X.509 walk behind CX509Certificate (see x509_certificate.h).
//
// Order of the walk, as the bytes arrive:
//   Certificate SEQUENCE (must span the input exactly)
//     TBSCertificate SEQUENCE (the signed bytes: its header and content as encoded)
//       [0] version (optional; 1..2: DER leaves the default, 0, out)
//                                        serialNumber INTEGER (1..64 bytes)
//       signature AlgorithmIdentifier    issuer Name
//       validity { notBefore, notAfter } subject Name (common names collected)
//       subjectPublicKeyInfo (RSA key read; a modulus above 4096 bits is measured and
//         noted, not kept, so that the caller can tell "unsupported" from "malformed")
//       [1] issuerUniqueID, [2] subjectUniqueID (v2, v3)   [3] extensions (v3 only;
//       no duplicates; subjectAltName, basicConstraints, keyUsage and extKeyUsage
//       read; any other extension marked critical is noted)
//     signatureAlgorithm (must equal the TBS one byte for byte)
//     signatureValue BIT STRING (no unused bits, at most 512 bytes)
#include "transport/x509/x509_certificate.h"

#include <cstring>

#include "transport/x509/der_reader.h"

using nimbrel::x509::CDerReader;
using nimbrel::x509::SDerElement;
namespace der = nimbrel::x509;

namespace {

// One row of the algorithm table: the identifier's content bytes without tag and length, of which
// only the first length bytes count, and the kind it maps to.
struct SOidKind {
    uint8_t length;
    uint8_t bytes[9];
    EX509AlgorithmKind kind;
};

// Encoded identifiers: 1.2.840.113549.1.1.n (PKCS #1) and 1.3.14.3.2.n (OIW).
constexpr SOidKind kAlgorithms[] = {
    {9, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}, kX509AlgRsa},
    {9, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x02}, kX509AlgMd2Rsa},
    {9, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x03}, kX509AlgMd4Rsa},
    {9, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x04}, kX509AlgMd5Rsa},
    {9, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05}, kX509AlgSha1Rsa},
    {9, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B}, kX509AlgSha256Rsa},
    {9, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0C}, kX509AlgSha384Rsa},
    {9, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0D}, kX509AlgSha512Rsa},
    {5, {0x2B, 0x0E, 0x03, 0x02, 0x0B}, kX509AlgRsa},
    {5, {0x2B, 0x0E, 0x03, 0x02, 0x18}, kX509AlgMd2Rsa},
    {5, {0x2B, 0x0E, 0x03, 0x02, 0x02}, kX509AlgMd4Rsa},
    {5, {0x2B, 0x0E, 0x03, 0x02, 0x04}, kX509AlgMd4Rsa},
    {5, {0x2B, 0x0E, 0x03, 0x02, 0x03}, kX509AlgMd5Rsa},
    {5, {0x2B, 0x0E, 0x03, 0x02, 0x19}, kX509AlgMd5Rsa},
    {5, {0x2B, 0x0E, 0x03, 0x02, 0x0F}, kX509AlgSha1Rsa},
    {5, {0x2B, 0x0E, 0x03, 0x02, 0x1D}, kX509AlgSha1Rsa},
};

constexpr uint8_t kOidCommonName[] = {0x55, 0x04, 0x03};  // 2.5.4.3
constexpr uint8_t kOidSubjectAltName[] = {0x55, 0x1D, 0x11};  // 2.5.29.17
constexpr uint8_t kOidKeyUsage[] = {0x55, 0x1D, 0x0F};  // 2.5.29.15
constexpr uint8_t kOidBasicConstraints[] = {0x55, 0x1D, 0x13};  // 2.5.29.19
constexpr uint8_t kOidExtendedKeyUsage[] = {0x55, 0x1D, 0x25};  // 2.5.29.37
constexpr uint8_t kOidServerAuth[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x01};  // 1.3.6.1.5.5.7.3.1
constexpr uint8_t kOidAnyExtendedKeyUsage[] = {0x55, 0x1D, 0x25, 0x00};  // 2.5.29.37.0

// Any kind found in kAlgorithms passes, the MD2, MD4 and MD5 ones included; only an identifier
// missing from the table fails. Algorithm uses this to decide whether the parameters must be NULL.
bool IsRsaKind(uint32_t kind) {
    return kind != kX509AlgUnknown;
}

bool SameBytes(const uint8_t* p, size_t n, const uint8_t* q, size_t m) {
    return n == m && memcmp(p, q, n) == 0;
}

// Printable ASCII from a directory string, or "" when it is not representable.
std::string DirectoryStringToAscii(uint8_t tag, const uint8_t* p, size_t n) {
    // Only code points 0x20..0x7E are kept, so a UTF-8 string with any byte above 0x7E yields "".
    // BMP and Universal strings are read as big-endian 2- and 4-byte units: BMP bytes 00 41 00 42
    // give "AB". A length that is not a multiple of the unit, or an unlisted tag, also gives "".
    std::string s;
    size_t unit = 1;
    switch (tag) {
        case der::DER_UTF8_STRING:
        case der::DER_PRINTABLE_STRING:
        case der::DER_TELETEX_STRING:
        case der::DER_IA5_STRING:
        case 0x1A:  // VisibleString
            unit = 1;
            break;
        case der::DER_BMP_STRING: unit = 2; break;
        case der::DER_UNIVERSAL_STRING: unit = 4; break;
        default: return s;
    }
    if (n % unit != 0) return s;
    for (size_t i = 0; i < n; i += unit) {
        uint32_t c = 0;
        for (size_t j = 0; j < unit; ++j) c = (c << 8) | p[i + j];
        if (c < 0x20 || c > 0x7E) return std::string();
        s.push_back(static_cast<char>(c));
    }
    return s;
}

}  // namespace

// The walker: one parse of one certificate into one record.
class CX509Walker {
public:
    // The walker writes straight into cert's fields. base is the start of the whole input, from
    // which every error offset is measured.
    CX509Walker(CX509Certificate& cert, const uint8_t* base) : m_c(cert), m_base(base) {}

    // The input must be exactly one SEQUENCE holding the TBS, the outer algorithm and the
    // signature, in that order. On the first failure the error and offset go into the record and
    // false comes back. The record may be partly filled by then; Parse clears it.
    bool Certificate(const uint8_t* data, size_t size) {
        CDerReader top(data, size, m_base);
        SDerElement cert;
        if (!top.Read(der::DER_SEQUENCE, &cert) || !top.ExpectEnd()) return Der(top);
        CDerReader c = CDerReader::Inside(cert, m_base);
        SDerElement tbs, tbsAlgorithm, outerAlgorithm, signature;
        if (!c.Read(der::DER_SEQUENCE, &tbs)) return Der(c);
        // The span starts at the TBS header and includes it, because the signature covers the
        // whole encoded TBSCertificate, not only its content.
        m_c.m_tbsOffset = static_cast<size_t>(tbs.header - m_base);
        m_c.m_tbsLength = tbs.TotalLength();
        if (!Tbs(tbs, &tbsAlgorithm)) return false;
        if (!Algorithm(c, &m_c.m_signatureKind, &outerAlgorithm)) return false;
        // Compared as encoded bytes, so two identifiers that differ only in encoding, such as a
        // NULL parameter present in one and absent in the other, count as a mismatch.
        if (!SameBytes(tbsAlgorithm.header, tbsAlgorithm.TotalLength(), outerAlgorithm.header,
                       outerAlgorithm.TotalLength()))
            return Fail(kX509ErrAlgorithmMismatch, outerAlgorithm.header);
        if (!c.Read(der::DER_BIT_STRING, &signature)) return Der(c);
        // The first content byte is the unused-bit count and must be 0, and at least one signature
        // byte must follow. Example: content length 257 starting with 00 gives a 256-byte
        // signature.
        if (signature.length < 2 || signature.content[0] != 0 ||
            signature.length - 1 > CX509Certificate::kMaxSignatureBytes)
            return Fail(kX509ErrSignature, signature.header);
        m_c.m_signatureLength = static_cast<uint32_t>(signature.length - 1);
        memcpy(m_c.m_signature, signature.content + 1, m_c.m_signatureLength);
        // Nothing may follow the signature value inside the Certificate SEQUENCE.
        if (!c.ExpectEnd()) return Der(c);
        return true;
    }

private:
    // Keeps only the first error with its offset from the start of the input, and always returns
    // false for direct use in return statements.
    bool Fail(EX509Error error, const uint8_t* at) {
        if (m_c.m_error == kX509Ok) {
            m_c.m_error = error;
            m_c.m_errorOffset = static_cast<size_t>(at - m_base);
        }
        return false;
    }

    // Maps any reader failure to kX509ErrDer. The reader's own failure offset is used; if the
    // reader holds no error, its current position is used instead.
    bool Der(const CDerReader& r) {
        if (m_c.m_error == kX509Ok) {
            m_c.m_error = kX509ErrDer;
            m_c.m_errorOffset = r.Error() != der::DER_OK ? r.ErrorOffset() : r.Offset();
        }
        return false;
    }

    // A minimally encoded INTEGER.
    static bool MinimalInteger(const SDerElement& e) {
        // An empty INTEGER is refused. A leading 00 may only come before a byte with the high bit
        // set (00 80 is 128), and a leading FF only before a byte with it clear; otherwise the
        // first byte is redundant.
        if (e.length == 0) return false;
        if (e.length >= 2) {
            if (e.content[0] == 0x00 && e.content[1] < 0x80) return false;
            if (e.content[0] == 0xFF && e.content[1] >= 0x80) return false;
        }
        return true;
    }

    // A positive INTEGER without its sign byte: *p, *n. False when negative or zero.
    static bool PositiveMagnitude(const SDerElement& e, const uint8_t** p, size_t* n) {
        // A set high bit in the first byte means negative. The single sign byte is dropped: 00 C3
        // ... gives C3 .... A lone 00 (zero) leaves no bytes and is refused.
        if (!MinimalInteger(e) || (e.content[0] & 0x80) != 0) return false;
        *p = e.content;
        *n = e.length;
        if (**p == 0) {
            ++*p;
            --*n;
        }
        return *n != 0;
    }

    static bool ValidOid(const SDerElement& e) {
        // Sub-identifiers are base 128 with the high bit meaning "more follows", so the last byte
        // must have it clear. A sub-identifier starting with 0x80 carries a leading zero digit.
        if (e.length == 0 || (e.content[e.length - 1] & 0x80) != 0) return false;
        bool atStart = true;
        for (size_t i = 0; i < e.length; ++i) {
            if (atStart && e.content[i] == 0x80) return false;  // non-minimal sub-identifier
            atStart = (e.content[i] & 0x80) == 0;
        }
        return true;
    }

    // Reads one AlgorithmIdentifier from r. *kind is set from kAlgorithms (kX509AlgUnknown when no
    // row matches), and the whole element comes back in *whole for the byte comparison in
    // Certificate.
    bool Algorithm(CDerReader& r, uint32_t* kind, SDerElement* whole) {
        if (!r.Read(der::DER_SEQUENCE, whole)) return Der(r);
        CDerReader a = CDerReader::Inside(*whole, m_base);
        SDerElement oid;
        if (!a.Read(der::DER_OID, &oid)) return Der(a);
        if (!ValidOid(oid)) return Fail(kX509ErrOid, oid.header);
        *kind = kX509AlgUnknown;
        for (const SOidKind& k : kAlgorithms) {
            if (SameBytes(oid.content, oid.length, k.bytes, k.length)) {
                *kind = k.kind;
                break;
            }
        }
        if (!a.AtEnd()) {
            SDerElement params;
            if (!a.ReadAny(&params)) return Der(a);
            // The RSA identifiers take a NULL parameter (or none); others are stepped over.
            if (IsRsaKind(*kind) && (params.tag != der::DER_NULL || params.length != 0))
                return Fail(kX509ErrAlgorithm, params.header);
        }
        // At most one parameter element may follow the identifier.
        if (!a.ExpectEnd()) return Der(a);
        return true;
    }

    // Reads the TBSCertificate fields in their fixed order from one reader, so a missing or
    // reordered field fails as DER_UNEXPECTED at that spot.
    bool Tbs(const SDerElement& tbs, SDerElement* algorithm) {
        CDerReader t = CDerReader::Inside(tbs, m_base);
        SDerElement e;
        bool present = false;
        if (!t.ReadOptional(0xA0, &e, &present)) return Der(t);
        // m_version holds the encoded number: 0 for v1 (no [0] element), 1 for v2 and 2 for v3.
        m_c.m_version = 0;
        if (present) {
            CDerReader v = CDerReader::Inside(e, m_base);
            SDerElement number;
            if (!v.Read(der::DER_INTEGER, &number) || !v.ExpectEnd()) return Der(v);
            // DER omits a DEFAULT value: an explicit version 1 (0) is not DER.
            if (number.length != 1 || number.content[0] > 2 || number.content[0] == 0)
                return Fail(kX509ErrVersion, number.header);
            m_c.m_version = number.content[0];
        }
        if (!t.Read(der::DER_INTEGER, &e)) return Der(t);
        // Only minimal form and length are checked here; the serial's sign is not.
        if (!MinimalInteger(e) || e.length > CX509Certificate::kMaxSerialBytes) return Fail(kX509ErrInteger, e.header);
        m_c.m_serialLength = static_cast<uint32_t>(e.length);
        memcpy(m_c.m_serial, e.content, e.length);
        if (!Algorithm(t, &m_c.m_tbsSignatureKind, algorithm)) return false;
        // Issuer name: its common names are not collected.
        if (!Name(t, false)) return false;
        if (!Validity(t)) return false;
        if (!Name(t, true)) return false;
        if (!PublicKeyInfo(t)) return false;
        // Implicit [1] and [2] in primitive form hold a BIT STRING body, whose first byte is the
        // unused-bit count (0..7). They require v2 or v3. Their content is otherwise not kept.
        for (uint8_t tag : {uint8_t{0x81}, uint8_t{0x82}}) {  // issuer, subject unique ids
            if (!t.ReadOptional(tag, &e, &present)) return Der(t);
            if (!present) continue;
            if (m_c.m_version < 1) return Fail(kX509ErrVersion, e.header);
            if (e.length == 0 || e.content[0] > 7) return Fail(kX509ErrDer, e.header);
        }
        if (!t.ReadOptional(0xA3, &e, &present)) return Der(t);
        if (present) {
            // Extensions are accepted only when the version field said v3 (2).
            if (m_c.m_version != 2) return Fail(kX509ErrVersion, e.header);
            if (!Extensions(e)) return false;
        }
        if (!t.ExpectEnd()) return Der(t);
        return true;
    }

    // Name ::= SEQUENCE OF SET OF SEQUENCE { type OID, value ANY }.
    bool Name(CDerReader& r, bool subject) {
        // A Name with no RDNs is accepted, but an RDN SET with no attributes is not.
        SDerElement name;
        if (!r.Read(der::DER_SEQUENCE, &name)) return Der(r);
        CDerReader rdns = CDerReader::Inside(name, m_base);
        while (!rdns.AtEnd()) {
            SDerElement set;
            if (!rdns.Read(der::DER_SET, &set)) return Der(rdns);
            if (set.length == 0) return Fail(kX509ErrName, set.header);
            CDerReader atvs = CDerReader::Inside(set, m_base);
            while (!atvs.AtEnd()) {
                SDerElement atv, type, value;
                if (!atvs.Read(der::DER_SEQUENCE, &atv)) return Der(atvs);
                CDerReader a = CDerReader::Inside(atv, m_base);
                if (!a.Read(der::DER_OID, &type) || !a.ReadAny(&value) || !a.ExpectEnd()) return Der(a);
                if (!ValidOid(type)) return Fail(kX509ErrOid, type.header);
                // Tag bit 0x20 marks a constructed encoding; only primitive values are accepted.
                if ((value.tag & 0x20) != 0) return Fail(kX509ErrName, value.header);  // strings only
                // Each subject common name is appended in order, including those stored as ""
                // because they are not representable. Host matching uses the last one.
                if (subject && SameBytes(type.content, type.length, kOidCommonName, sizeof(kOidCommonName)))
                    m_c.m_commonNames.push_back(DirectoryStringToAscii(value.tag, value.content, value.length));
            }
        }
        return true;
    }

    bool Validity(CDerReader& r) {
        SDerElement validity, before, after;
        if (!r.Read(der::DER_SEQUENCE, &validity)) return Der(r);
        CDerReader v = CDerReader::Inside(validity, m_base);
        // Both elements are read with any tag; the tag is passed on to ParseDerTime rather than
        // checked here.
        if (!v.ReadAny(&before) || !v.ReadAny(&after) || !v.ExpectEnd()) return Der(v);
        if (!der::ParseDerTime(before.tag, before.content, before.length, &m_c.m_notBefore))
            return Fail(kX509ErrTime, before.header);
        if (!der::ParseDerTime(after.tag, after.content, after.length, &m_c.m_notAfter))
            return Fail(kX509ErrTime, after.header);
        return true;
    }

    bool PublicKeyInfo(CDerReader& r) {
        SDerElement spki, algorithm, bits;
        if (!r.Read(der::DER_SEQUENCE, &spki)) return Der(r);
        CDerReader s = CDerReader::Inside(spki, m_base);
        if (!Algorithm(s, &m_c.m_publicKeyKind, &algorithm)) return false;
        if (!s.Read(der::DER_BIT_STRING, &bits) || !s.ExpectEnd()) return Der(s);
        // The first BIT STRING byte counts unused bits (0..7). An RSA key must have none, because
        // the rest is itself a DER SEQUENCE.
        if (bits.length == 0 || bits.content[0] > 7) return Fail(kX509ErrKey, bits.header);
        // For any other key kind the record keeps modulus length 0 and exponent 0.
        if (m_c.m_publicKeyKind != kX509AlgRsa) return true;  // other key kinds are not read
        if (bits.content[0] != 0) return Fail(kX509ErrKey, bits.header);
        // The key reader keeps m_base, so failures inside the key report offsets within the whole
        // certificate.
        CDerReader k(bits.content + 1, bits.length - 1, m_base);
        SDerElement key, modulus, exponent;
        if (!k.Read(der::DER_SEQUENCE, &key) || !k.ExpectEnd()) return Der(k);
        CDerReader ke = CDerReader::Inside(key, m_base);
        if (!ke.Read(der::DER_INTEGER, &modulus) || !ke.Read(der::DER_INTEGER, &exponent) || !ke.ExpectEnd())
            return Der(ke);

        const uint8_t* p;
        size_t n;
        // The modulus must be a positive, minimally encoded INTEGER with its last byte odd.
        if (!PositiveMagnitude(modulus, &p, &n) || (p[n - 1] & 1) == 0) return Fail(kX509ErrKey, modulus.header);
        uint32_t bitsInFirst = 0;
        // Counts the significant bits of the first magnitude byte. Example: 256 bytes with first
        // byte 0xC3 give 255 * 8 + 8 = 2048 bits; with first byte 0x01 they would give 2041.
        for (uint8_t b = p[0]; b != 0; b >>= 1) ++bitsInFirst;
        m_c.m_modulusBits = static_cast<uint32_t>((n - 1) * 8 + bitsInFirst);
        // m_modulusBits is set either way so the size can be reported. An oversized key leaves
        // m_modulusLength at 0, and Parse decides whether that is an error.
        if (n > CX509Certificate::kMaxModulusBytes) {
            // Well-formed but too large to use: noted (with where it stands), never kept.
            m_c.m_keyOversized = true;
            m_oversizedAt = modulus.header;
        } else {
            m_c.m_modulusLength = static_cast<uint32_t>(n);
            memcpy(m_c.m_modulus, p, n);
        }

        // At most four magnitude bytes, so the value fits in uint32_t. Example: 01 00 01 gives
        // 65537.
        if (!PositiveMagnitude(exponent, &p, &n) || n > 4) return Fail(kX509ErrExponent, exponent.header);
        uint32_t e = 0;
        for (size_t i = 0; i < n; ++i) e = (e << 8) | p[i];
        // Exponents below 3 and even exponents are refused.
        if (e < 3 || (e & 1) == 0) return Fail(kX509ErrExponent, exponent.header);
        m_c.m_exponent = e;
        return true;
    }

    // The [3] wrapper must hold exactly one SEQUENCE, and that list may not be empty.
    bool Extensions(const SDerElement& wrapper) {
        CDerReader w = CDerReader::Inside(wrapper, m_base);
        SDerElement list;
        if (!w.Read(der::DER_SEQUENCE, &list) || !w.ExpectEnd()) return Der(w);
        if (list.length == 0) return Fail(kX509ErrExtension, list.header);
        // seen holds each extension identifier met so far. Every new one is compared with all of
        // them, so a repeated extension fails even when its value differs.
        std::vector<SDerElement> seen;
        CDerReader l = CDerReader::Inside(list, m_base);
        while (!l.AtEnd()) {
            SDerElement ext, oid, critical, value;
            bool hasCritical = false;
            if (!l.Read(der::DER_SEQUENCE, &ext)) return Der(l);
            CDerReader x = CDerReader::Inside(ext, m_base);
            if (!x.Read(der::DER_OID, &oid) || !x.ReadOptional(der::DER_BOOLEAN, &critical, &hasCritical) ||
                !x.Read(der::DER_OCTET_STRING, &value) || !x.ExpectEnd())
                return Der(x);
            if (!ValidOid(oid)) return Fail(kX509ErrOid, oid.header);
            // DER writes TRUE as FF; an explicit FALSE (00) is tolerated, other values are not.
            if (hasCritical && (critical.length != 1 || (critical.content[0] != 0x00 && critical.content[0] != 0xFF)))
                return Fail(kX509ErrExtension, critical.header);
            for (const SDerElement& s : seen)
                if (SameBytes(s.content, s.length, oid.content, oid.length))
                    return Fail(kX509ErrDuplicateExtension, ext.header);
            seen.push_back(oid);
            // Only FF makes an extension critical; an explicit 00 is treated as absent.
            const bool isCritical = hasCritical && critical.content[0] == 0xFF;
            // Known extensions are read whether or not they are critical, and a malformed one
            // rejects the whole certificate.
            if (Is(oid, kOidSubjectAltName, sizeof(kOidSubjectAltName))) {
                if (!SubjectAltName(value)) return false;
            } else if (Is(oid, kOidBasicConstraints, sizeof(kOidBasicConstraints))) {
                if (!BasicConstraints(value)) return false;
            } else if (Is(oid, kOidKeyUsage, sizeof(kOidKeyUsage))) {
                if (!KeyUsage(value)) return false;
            } else if (Is(oid, kOidExtendedKeyUsage, sizeof(kOidExtendedKeyUsage))) {
                if (!ExtendedKeyUsage(value)) return false;
            } else if (isCritical && !m_c.m_unknownCriticalExtension) {
                // A critical extension this reader does not know: the certificate may
                // not be used (RFC 5280, 4.2); the verifier refuses it.
                m_c.m_unknownCriticalExtension = true;
                m_c.m_unknownCriticalOffset = static_cast<size_t>(ext.header - m_base);
            }
        }
        return true;
    }

    static bool Is(const SDerElement& oid, const uint8_t* bytes, size_t length) {
        return SameBytes(oid.content, oid.length, bytes, length);
    }

    // BasicConstraints ::= SEQUENCE { cA BOOLEAN DEFAULT FALSE, pathLenConstraint INTEGER
    // (0..MAX) OPTIONAL }. An explicit FALSE is tolerated, as for the critical flag.
    bool BasicConstraints(const SDerElement& octets) {
        // The extension value must be exactly one SEQUENCE holding an optional BOOLEAN, then an
        // optional INTEGER, in that order.
        CDerReader o = CDerReader::Inside(octets, m_base);
        SDerElement constraints, ca, pathLength;
        bool hasCa = false, hasPathLength = false;
        if (!o.Read(der::DER_SEQUENCE, &constraints) || !o.ExpectEnd()) return Der(o);
        CDerReader c = CDerReader::Inside(constraints, m_base);
        if (!c.ReadOptional(der::DER_BOOLEAN, &ca, &hasCa) ||
            !c.ReadOptional(der::DER_INTEGER, &pathLength, &hasPathLength) || !c.ExpectEnd())
            return Der(c);
        if (hasCa && (ca.length != 1 || (ca.content[0] != 0x00 && ca.content[0] != 0xFF)))
            return Fail(kX509ErrExtension, ca.header);
        if (hasPathLength && (!MinimalInteger(pathLength) || (pathLength.content[0] & 0x80) != 0))
            return Fail(kX509ErrExtension, pathLength.header);
        // m_isCa is true only for an explicit FF; an absent or 00 cA leaves it false.
        // pathLenConstraint is checked for form and sign only and then discarded.
        m_c.m_hasBasicConstraints = true;
        m_c.m_isCa = hasCa && ca.content[0] == 0xFF;
        return true;
    }

    // KeyUsage ::= BIT STRING; bit 0 (digitalSignature) is the first byte's high bit.
    bool KeyUsage(const SDerElement& octets) {
        CDerReader o = CDerReader::Inside(octets, m_base);
        SDerElement bits;
        if (!o.Read(der::DER_BIT_STRING, &bits) || !o.ExpectEnd()) return Der(o);
        // The content starts with the unused-bit count. A bit string with no data bytes (length 1)
        // must declare 0 unused bits.
        if (bits.length == 0 || bits.content[0] > 7 || (bits.length == 1 && bits.content[0] != 0))
            return Fail(kX509ErrExtension, bits.header);
        uint32_t usage = 0;
        // Only the first two data bytes (bits 0..15) are read. Bit b of data byte i becomes usage
        // bit (i - 1) * 8 + b. Example: first data byte 0x20 is bit 2, keyEncipherment, so usage
        // becomes 0x4.
        for (size_t i = 1; i < bits.length && i <= 2; ++i) {
            for (int b = 0; b < 8; ++b) {
                if ((bits.content[i] & (0x80 >> b)) != 0) usage |= 1u << ((i - 1) * 8 + static_cast<size_t>(b));
            }
        }
        m_c.m_hasKeyUsage = true;
        m_c.m_keyUsage = usage;
        return true;
    }

    // ExtKeyUsageSyntax ::= SEQUENCE SIZE (1..MAX) OF KeyPurposeId (an OID).
    bool ExtendedKeyUsage(const SDerElement& octets) {
        CDerReader o = CDerReader::Inside(octets, m_base);
        SDerElement list;
        if (!o.Read(der::DER_SEQUENCE, &list) || !o.ExpectEnd()) return Der(o);
        if (list.length == 0) return Fail(kX509ErrExtension, list.header);
        CDerReader l = CDerReader::Inside(list, m_base);
        // Set before the loop, so a list naming only other purposes still counts as present while
        // m_serverAuthAllowed stays false.
        m_c.m_hasExtendedKeyUsage = true;
        while (!l.AtEnd()) {
            SDerElement purpose;
            if (!l.Read(der::DER_OID, &purpose)) return Der(l);
            if (!ValidOid(purpose)) return Fail(kX509ErrOid, purpose.header);
            if (Is(purpose, kOidServerAuth, sizeof(kOidServerAuth)) ||
                Is(purpose, kOidAnyExtendedKeyUsage, sizeof(kOidAnyExtendedKeyUsage)))
                m_c.m_serverAuthAllowed = true;
        }
        return true;
    }

    // GeneralNames ::= SEQUENCE SIZE (1..MAX) OF GeneralName
    bool SubjectAltName(const SDerElement& octets) {
        // Set before parsing: once a subjectAltName exists, host matching uses only its dNSName
        // entries, even when it has none.
        m_c.m_hasSubjectAltName = true;
        CDerReader o = CDerReader::Inside(octets, m_base);
        SDerElement names;
        if (!o.Read(der::DER_SEQUENCE, &names) || !o.ExpectEnd()) return Der(o);
        if (names.length == 0) return Fail(kX509ErrExtension, names.header);
        CDerReader g = CDerReader::Inside(names, m_base);
        while (!g.AtEnd()) {
            SDerElement name;
            if (!g.ReadAny(&name)) return Der(g);
            switch (name.tag) {
                case 0x82: {  // dNSName, IA5String
                    // An empty name is refused, and each byte must be printable ASCII other than
                    // space (0x21..0x7E). Wildcard rules are left to DnsNameMatches.
                    if (name.length == 0) return Fail(kX509ErrExtension, name.header);
                    std::string dns;
                    for (size_t i = 0; i < name.length; ++i) {
                        if (name.content[i] < 0x21 || name.content[i] > 0x7E)
                            return Fail(kX509ErrExtension, name.header);
                        dns.push_back(static_cast<char>(name.content[i]));
                    }
                    m_c.m_dnsNames.push_back(std::move(dns));
                    break;
                }
                case 0x87:  // iPAddress
                    // 4 bytes for IPv4 or 16 for IPv6, kept raw for the byte comparison in
                    // CertificateMatchesHost.
                    if (name.length != 4 && name.length != 16) return Fail(kX509ErrExtension, name.header);
                    m_c.m_ipAddresses.emplace_back(name.content, name.content + name.length);
                    break;
                case 0xA0:
                case 0x81:
                case 0xA3:
                case 0xA4:
                case 0xA5:
                case 0x86:
                // The listed forms are stepped over; any other tag fails the extension.
                case 0x88: break;  // otherName, rfc822Name, x400Address, directoryName, ediPartyName, URI, registeredID
                default: return Fail(kX509ErrExtension, name.header);
            }
        }
        return true;
    }

public:
    // Where the oversized modulus stands, or null.
    const uint8_t* m_oversizedAt = nullptr;

private:
    // The record being filled; the walker has no state of its own apart from the base pointer and
    // m_oversizedAt.
    CX509Certificate& m_c;
    const uint8_t* m_base;
};

const char* X509ErrorText(EX509Error error) {
    switch (error) {
        case kX509Ok: return "no error";
        case kX509ErrEmpty: return "no certificate bytes";
        case kX509ErrDer: return "malformed DER element";
        case kX509ErrVersion: return "bad certificate version";
        case kX509ErrInteger: return "malformed integer";
        case kX509ErrOid: return "malformed object identifier";
        case kX509ErrAlgorithm: return "bad algorithm parameters";
        case kX509ErrAlgorithmMismatch: return "signature algorithms differ";
        case kX509ErrName: return "malformed name";
        case kX509ErrTime: return "malformed validity time";
        case kX509ErrKey: return "malformed RSA public key";
        case kX509ErrKeyTooLarge: return "RSA modulus over 4096 bits";
        case kX509ErrExponent: return "unacceptable RSA exponent";
        case kX509ErrSignature: return "malformed signature value";
        case kX509ErrExtension: return "malformed extension";
        case kX509ErrDuplicateExtension: return "duplicate extension";
    }
    // Reached only for a value outside the enumeration.
    return "unknown error";
}

CX509Certificate::CX509Certificate() {
    Clear();
}

// Resets every field to its empty value. It runs before each parse and again after a failed one.
void CX509Certificate::Clear() {
    m_version = 0;
    m_tbsSignatureKind = kX509AlgUnknown;
    m_signatureKind = kX509AlgUnknown;
    memset(m_serial, 0, sizeof(m_serial));
    m_serialLength = 0;
    m_notBefore = SX509Time();
    m_notAfter = SX509Time();
    m_publicKeyKind = kX509AlgUnknown;
    memset(m_modulus, 0, sizeof(m_modulus));
    m_modulusLength = 0;
    m_modulusBits = 0;
    m_exponent = 0;
    memset(m_signature, 0, sizeof(m_signature));
    m_signatureLength = 0;
    m_tbsOffset = 0;
    m_tbsLength = 0;
    m_keyOversized = false;
    m_commonNames.clear();
    m_hasSubjectAltName = false;
    m_hasBasicConstraints = false;
    m_isCa = false;
    m_hasKeyUsage = false;
    m_keyUsage = 0;
    m_hasExtendedKeyUsage = false;
    m_serverAuthAllowed = false;
    m_unknownCriticalExtension = false;
    m_unknownCriticalOffset = 0;
    m_dnsNames.clear();
    m_ipAddresses.clear();
    m_error = kX509Ok;
    m_errorOffset = 0;
}

// Clears first, so a failed parse never leaves the previous certificate's fields. Null or empty
// input fails as kX509ErrEmpty without being walked.
bool CX509Certificate::Parse(const uint8_t* data, size_t size, bool acceptOversizedKey) {
    Clear();
    if (data == nullptr || size == 0) {
        m_error = kX509ErrEmpty;
        return false;
    }
    CX509Walker walker(*this, data);
    if (walker.Certificate(data, size)) {
        // With acceptOversizedKey, a certificate whose only fault is a modulus over the limit is
        // kept; m_modulusBits describes it and no modulus bytes are held.
        if (!m_keyOversized || acceptOversizedKey) return true;
        // The whole certificate is well-formed: its only fault is the key's size.
        m_error = kX509ErrKeyTooLarge;
        // The offset points at the modulus INTEGER that m_oversizedAt recorded during the walk.
        m_errorOffset = static_cast<size_t>(walker.m_oversizedAt - data);
    }
    // The error and offset are saved across Clear, so a refused certificate leaves only the
    // verdict: no key, names or signature survive.
    const EX509Error error = m_error;
    const size_t offset = m_errorOffset;
    Clear();
    m_error = error;
    m_errorOffset = offset;
    return false;
}

bool CX509Certificate::ParseParts(const uint8_t* data, size_t size, const uint8_t** tbsStart, size_t* tbsLength,
                                  uint32_t* signatureKind, const uint8_t** signature, uint32_t* signatureLength,
                                  bool acceptOversizedKey) {
    if (!Parse(data, size, acceptOversizedKey)) return false;
    // The TBS pointer points into the caller's data and is valid only while that buffer lives; the
    // signature pointer points into this record.
    if (tbsStart != nullptr) *tbsStart = data + m_tbsOffset;
    if (tbsLength != nullptr) *tbsLength = m_tbsLength;
    if (signatureKind != nullptr) *signatureKind = m_signatureKind;
    if (signature != nullptr) *signature = m_signature;
    if (signatureLength != nullptr) *signatureLength = m_signatureLength;
    return true;
}

bool CX509Certificate::ToCertContext(const uint8_t* data, size_t size, SCertContext* context) {
    if (!Parse(data, size)) return false;
    if (context != nullptr) {
        // The context keeps the caller's pointer, not a copy, so the bytes must outlive it.
        context->encoded = data;
        context->length = size;
        context->version = m_version;
        // The parsed validity times are converted to Unix seconds for the context.
        context->notBefore = m_notBefore.ToUnixSeconds();
        context->notAfter = m_notAfter.ToUnixSeconds();
    }
    return true;
}
