// PKCS#1 v1.5 padding, RSA public-key encryption and signature checking on TomsFastMath
// (see rsa_key.h).
#include "transport/crypto/rsa_key.h"

#include <cstring>

#include <memory>

extern "C" {
#include <tfm.h>
}

#include "transport/crypto/constant_time.h"
#include "transport/crypto/random_source.h"
#include "transport/x509/certificate_verifier.h"

namespace {

// Unpad requires at least this many padding bytes between the block type and the 00 separator.
// Pad's k - 11 limit gives the same minimum: 3 framing bytes plus 8 padding bytes leave k - 11
// bytes for data.
constexpr uint32_t kMinPadding = 8;  // PKCS#1: at least eight padding bytes

// DER DigestInfo prefixes (AlgorithmIdentifier with NULL parameters, then the OCTET
// STRING header of the digest).
constexpr uint8_t kPrefixSha1[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                   0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
constexpr uint8_t kPrefixSha256[] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
constexpr uint8_t kPrefixSha384[] = {0x30, 0x41, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
constexpr uint8_t kPrefixSha512[] = {0x30, 0x51, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};

// Big integers are large (about 1 KiB each); they live on the heap and are wiped.
struct SBigInts {
    // n holds the modulus, e the exponent, m the input block and c the result of the modular
    // exponentiation.
    fp_int n, e, m, c;
};

struct SBigIntsDeleter {
    void operator()(SBigInts* p) const {
        // All four integers are zeroed before the memory is freed, so the padded pre-master block
        // held in m does not stay in freed heap memory. The deleter runs on every return path of
        // PublicOperation, early failures included.
        explicit_bzero(p, sizeof(*p));
        delete p;
    }
};

// Strips leading zero bytes.
void Trim(const uint8_t** p, uint32_t* n) {
    // An all-zero input leaves *n at 0, and callers then see an empty number.
    while (*n != 0 && **p == 0) {
        ++*p;
        --*n;
    }
}

// Bit length of a big-endian number whose first byte is non-zero, so callers Trim first. For
// example, n = 3 and p[0] = 0x05 gives 16 bits for the lower two bytes plus 3 bits for 0x05, 19 in
// all.
uint32_t BitCount(const uint8_t* p, uint32_t n) {
    if (n == 0) return 0;
    uint32_t bits = (n - 1) * 8;
    for (uint8_t b = p[0]; b != 0; b >>= 1) ++bits;
    return bits;
}

// out = in^e mod n, in k bytes (k = byte length of n). False when in >= n or on failure.
bool PublicOperation(const uint8_t* in, const uint8_t* modulus, uint32_t k, uint32_t exponent, uint8_t* out) {
    std::unique_ptr<SBigInts, SBigIntsDeleter> b(new SBigInts);
    fp_init(&b->n);
    fp_init(&b->e);
    fp_init(&b->m);
    fp_init(&b->c);
    fp_read_unsigned_bin(&b->n, modulus, static_cast<int>(k));
    // Both numbers are read as exactly k bytes, so in must point at k readable bytes.
    fp_read_unsigned_bin(&b->m, in, static_cast<int>(k));
    // Rejecting m >= n keeps the input a proper residue, so a signature numerically at or above
    // the modulus fails instead of being silently reduced.
    if (fp_cmp(&b->m, &b->n) != FP_LT) return false;
    fp_set(&b->e, exponent);
    if (fp_exptmod(&b->m, &b->e, &b->n, &b->c) != FP_OKAY) return false;
    const int size = fp_unsigned_bin_size(&b->c);
    // The result is below n, so its size is at most k; any other size is treated as a failure.
    if (size < 0 || static_cast<uint32_t>(size) > k) return false;
    // Zero bytes are put in front so the output is always exactly k bytes. With k = 256 and a
    // 254-byte result, two zero bytes come first.
    memset(out, 0, k - static_cast<uint32_t>(size));
    fp_to_unsigned_bin(&b->c, out + (k - static_cast<uint32_t>(size)));
    return true;
}

}  // namespace

bool HexToBigEndian(const char* hex, size_t length, uint8_t* out, size_t maxBytes, size_t* outLength) {
    if (hex == nullptr) return false;
    size_t start = 0;
    while (start < length && hex[start] == '0') ++start;
    const size_t digits = length - start;
    // Empty or all-'0' text leaves digits at 0 and fails. An odd digit count rounds up: 3 digits
    // need 2 bytes.
    if (digits == 0 || (digits + 1) / 2 > maxBytes) return false;
    const size_t bytes = (digits + 1) / 2;
    // The loop ORs nibbles into place, so the bytes must start at zero. On a non-hex character the
    // function returns with out partly written and *outLength untouched.
    memset(out, 0, bytes);
    for (size_t i = 0; i < digits; ++i) {
        const char c = hex[start + i];
        uint8_t v;
        if (c >= '0' && c <= '9')
            v = static_cast<uint8_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            v = static_cast<uint8_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            v = static_cast<uint8_t>(c - 'A' + 10);
        else
            return false;
        // Digit i counted from the right end decides the byte and the nibble.
        const size_t fromRight = digits - 1 - i;
        // Trace of "00A1F": start is 2, digits is 3 and bytes is 2. 'A' has fromRight 2 and goes
        // to the low nibble of out[0]; '1' has fromRight 1 and goes to the high nibble of out[1];
        // 'F' has fromRight 0 and goes to the low nibble of out[1]. The result is 0A 1F.
        out[bytes - 1 - fromRight / 2] |= static_cast<uint8_t>(fromRight % 2 ? v << 4 : v);
    }
    *outLength = bytes;
    return true;
}

// Both pointers are stored as given and are not owned, so they must outlive any use of this
// object.
CRsaKey::CRsaKey(const CCertificateVerifier* verifier, CRandomSource* random)
    : m_verifier(verifier), m_random(random) {}

bool CRsaKey::IsAcceptableKey(const uint8_t* modulus, uint32_t modulusLength, uint32_t exponent) {
    if (modulus == nullptr) return false;
    // Trimming first keeps leading zero bytes out of the bit count. An all-zero modulus then has 0
    // bits and is refused by the range test, before the odd test could index an empty modulus.
    Trim(&modulus, &modulusLength);
    const uint32_t bits = BitCount(modulus, modulusLength);
    if (bits < kMinModulusBits || bits > kMaxModulusBits) return false;
    if ((modulus[modulusLength - 1] & 1) == 0) return false;  // an RSA modulus is odd
    // For example, 65537 passes, while 1 and 65536 fail.
    return exponent >= 3 && (exponent & 1) != 0;
}

bool CRsaKey::Pad(uint8_t* block, uint32_t dataLength, uint32_t k, bool random) {
    // With k >= 11, the padding run padEnd - 2 = k - dataLength - 3 is always at least 8 bytes.
    if (k < 11 || dataLength > k - 11) return false;
    // The data's old and new places can overlap, hence memmove. The move must come before the
    // header bytes are written over the start of the block.
    memmove(block + (k - dataLength), block, dataLength);
    // Example: k = 128 and dataLength = 48. The data moves to bytes 80..127, the separator sits at
    // 79, and padding fills bytes 2..78, which is 77 bytes.
    const uint32_t padEnd = k - dataLength - 1;  // index of the 00 separator
    block[0] = 0x00;
    block[padEnd] = 0x00;
    if (!random) {
        block[1] = 0x01;
        memset(block + 2, 0xFF, padEnd - 2);
        return true;
    }
    block[1] = 0x02;
    // Non-zero random bytes: zeros are drawn again, so the bytes stay uniform over 1..255.
    CRandomSource kernel;
    // The stack-local kernel source is used only when no source was given to the constructor.
    CRandomSource* source = m_random != nullptr ? m_random : &kernel;
    uint8_t* pad = block + 2;
    const uint32_t padLength = padEnd - 2;
    // The whole padding run is drawn in one call. If that fails, the block is wiped, which also
    // erases the data already copied into it.
    if (!source->Generate(pad, padLength)) {
        explicit_bzero(block, k);
        return false;
    }
    for (uint32_t i = 0; i < padLength; ++i) {
        // A generator that keeps giving zeros is broken: give up rather than loop forever.
        for (unsigned attempts = 0; pad[i] == 0; ++attempts) {
            // Each zero byte is redrawn one byte at a time. If it is still zero after 1000 draws,
            // or a draw fails, the whole block is wiped and Pad returns false.
            if (attempts == 1000 || !source->Generate(pad + i, 1)) {
                explicit_bzero(block, k);
                return false;
            }
        }
    }
    return true;
}

uint32_t CRsaKey::Unpad(uint8_t* out, uint32_t capacity, const uint8_t* block, uint32_t blockLength) {
    // The minimum length of 12 covers 2 header bytes, 8 padding bytes, the separator and one data
    // byte.
    if (block == nullptr || blockLength < 3 + kMinPadding + 1) return 0;
    if (block[0] != 0x00 || (block[1] != 0x01 && block[1] != 0x02)) return 0;
    const bool type1 = block[1] == 0x01;
    uint32_t i = 2;
    // The scan stops at the first zero byte. For type 2 this is the separator, since padding bytes
    // are non-zero; for type 1, every byte before it must also be FF.
    for (; i < blockLength && block[i] != 0x00; ++i) {
        if (type1 && block[i] != 0xFF) return 0;
    }
    // Example: 00 02, then eight non-zero bytes, then 00. This gives i = 10 and i - 2 = 8, just
    // enough; seven padding bytes would fail.
    if (i == blockLength || i - 2 < kMinPadding) return 0;
    // The data is everything after the separator. A separator in the last byte gives count 0,
    // which is refused.
    const uint32_t count = blockLength - i - 1;
    if (count == 0 || count > capacity) return 0;
    memcpy(out, block + i + 1, count);
    return count;
}

uint32_t CRsaKey::EncryptToKey(const uint8_t* modulus, uint32_t modulusLength, uint32_t exponent, const uint8_t* input,
                               uint32_t inputLength, uint8_t* output, uint32_t capacity) {
    // IsAcceptableKey also caps the trimmed modulus at kMaxModulusBits, so k never exceeds the
    // kMaxModulusBytes of block. It trims only its own copies, hence the second Trim here.
    if (!IsAcceptableKey(modulus, modulusLength, exponent)) return 0;
    Trim(&modulus, &modulusLength);
    const uint32_t k = modulusLength;  // bytes of the modulus from its bit count
    // capacity must hold all k bytes even when the result has leading zero bytes. A null input is
    // allowed only with length 0.
    if (capacity < k || inputLength > k - 11 || (input == nullptr && inputLength != 0)) return 0;
    uint8_t block[kMaxModulusBytes];
    if (inputLength != 0) memcpy(block, input, inputLength);
    uint32_t result = 0;
    // k is returned only when both padding and exponentiation succeed; any failure returns 0 with
    // output unspecified.
    if (Pad(block, inputLength, k, true) && PublicOperation(block, modulus, k, exponent, output)) result = k;
    // The block held the padded secret, so it is wiped on every path out.
    explicit_bzero(block, sizeof(block));
    return result;
}

uint32_t CRsaKey::Encrypt(const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t capacity) {
    // Only to the key of a certificate that passed the check: never to an unchecked peer.
    if (m_verifier == nullptr || !m_verifier->IsServerCertificateAccepted()) return 0;
    return EncryptToKey(m_verifier->GetModulus(), m_verifier->GetModulusLength(), m_verifier->GetExponent(), input,
                        inputLength, output, capacity);
}

bool CRsaKey::VerifySignatureWithKey(const uint8_t* signature, uint32_t signatureLength, const uint8_t* modulus,
                                     uint32_t modulusLength, uint32_t exponent, const uint8_t* data, size_t dataLength,
                                     EHashKind hash) {
    if (signature == nullptr || !IsAcceptableKey(modulus, modulusLength, exponent)) return false;
    Trim(&modulus, &modulusLength);
    const uint32_t k = modulusLength;
    // The signature must be exactly as long as the trimmed modulus, so a signature with leading
    // zero bytes dropped or added fails.
    if (signatureLength != k) return false;

    const uint8_t* prefix;
    uint32_t prefixLength;
    switch (hash) {
        case HASH_SHA1:
            prefix = kPrefixSha1;
            prefixLength = sizeof(kPrefixSha1);
            break;
        case HASH_SHA256:
            prefix = kPrefixSha256;
            prefixLength = sizeof(kPrefixSha256);
            break;
        case HASH_SHA384:
            prefix = kPrefixSha384;
            prefixLength = sizeof(kPrefixSha384);
            break;
        case HASH_SHA512:
            prefix = kPrefixSha512;
            prefixLength = sizeof(kPrefixSha512);
            break;
        default: return false;  // MD5 and older are not accepted for signatures
    }
    // The hash is created for the same kind that chose the prefix, so digestLength matches the
    // DigestInfo being built.
    std::unique_ptr<CHashBase> h = CreateHash(hash);
    const uint32_t digestLength = h->GetDigestSize();
    const uint32_t tLength = prefixLength + digestLength;
    // This guarantees at least eight FF bytes, since k - tLength - 3 must be 8 or more.
    if (k < tLength + 11) return false;

    // The block a valid signature must give: 00 01 FF..FF 00 DigestInfo.
    uint8_t expected[kMaxModulusBytes];
    expected[0] = 0x00;
    expected[1] = 0x01;
    // Trace with k = 256 and SHA-256: the prefix is 19 bytes and the digest 32, so tLength is 51.
    // FF fills bytes 2..203, 00 sits at 204, the prefix at 205..223 and the digest at 224..255.
    memset(expected + 2, 0xFF, k - tLength - 3);
    expected[k - tLength - 1] = 0x00;
    memcpy(expected + k - tLength, prefix, prefixLength);
    h->Update(data, dataLength);
    h->Final(expected + k - digestLength);

    uint8_t actual[kMaxModulusBytes];
    if (!PublicOperation(signature, modulus, k, exponent, actual)) return false;
    // The whole expected block is compared with the result over all k bytes. Nothing in the
    // decrypted block is parsed, so any difference in padding, prefix or digest fails.
    return nimbrel::crypto::CtEqual(expected, actual, k);
}

bool CRsaKey::VerifySignature(const uint8_t* signature, uint32_t signatureLength, const char* hexModulus,
                              uint32_t hexLength, uint32_t exponent, const uint8_t* data, size_t dataLength,
                              EHashKind hash) {
    uint8_t modulus[kMaxModulusBytes];
    size_t modulusLength = 0;
    // The buffer size caps the modulus at kMaxModulusBytes; longer hex text fails here.
    if (!HexToBigEndian(hexModulus, hexLength, modulus, sizeof(modulus), &modulusLength)) return false;
    return VerifySignatureWithKey(signature, signatureLength, modulus, static_cast<uint32_t>(modulusLength), exponent,
                                  data, dataLength, hash);
}
