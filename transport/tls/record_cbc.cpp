// Sealing and opening TLS 1.0 record bodies: HMAC-SHA1, then CBC padding, then DES,
// triple DES or AES in CBC with the chain running on from record to record
// (see record_cipher.h).
//
// Opening is written for the padding-oracle and Lucky-13 class of attacks. The padding
// value p, the plaintext length L and the received MAC are secret until the record has
// been judged as a whole:
//   - the padding bytes are checked with masks over the last 256 bytes;
//   - a bad padding counts as no padding (L = body - MAC), so the MAC is computed anyway
//     and one error code covers both failures;
//   - the received MAC is gathered from every position it could start at;
//   - after the MAC, a scratch SHA-1 absorbs as many extra blocks as the longest
//     possible plaintext would have cost, so the number of compressions does not depend
//     on p;
//   - the MAC is compared with CtEqual.
#include "transport/tls/record_cipher.h"

#include <cstring>

#include "transport/crypto/constant_time.h"

using nimbrel::crypto::CtEqual;
using nimbrel::crypto::CtMaskEq;
using nimbrel::crypto::CtMaskGe;
using nimbrel::crypto::CtMaskLt;
using nimbrel::crypto::CtMaskNonZero;
using nimbrel::crypto::CtSelect;

namespace {

// Number of SHA-1 compressions of the inner HMAC hash for a message of n bytes:
// one key block, then 13 header bytes, the message, 0x80, zeros and the 8-byte length.
inline uint32_t InnerBlocks(uint32_t n) {
    return 1 + (13 + n + 9 + 63) / 64;
}

// The CBC padding at the end of a decrypted body of `len` bytes (len > 0): the last byte p
// must leave room for the MAC, and each of the p bytes before it must equal p. Returns the
// padding's length with that byte (p + 1), or 0 with `good` cleared for a bad padding,
// which counts as none. p is secret: every one of the last 256 bytes (or all, when fewer)
// is read, and nothing branches on it.
uint32_t CheckPadding(const uint8_t* body, uint32_t len, uint32_t macLength, uint32_t& good) {
    const uint32_t p = body[len - 1];
    good &= CtMaskGe(len, p + 1 + macLength);
    const uint32_t scan = len < 256 ? len : 256;
    for (uint32_t k = 1; k < scan; ++k) {
        const uint32_t inPadding = CtMaskLt(k, p + 1);
        good &= ~(inPadding & CtMaskNonZero(static_cast<uint32_t>(body[len - 1 - k]) ^ p));
    }
    return CtSelect(good, p + 1, 0);
}

}  // namespace

CTlsCipherState::CTlsCipherState() {
    Clear();
}

CTlsCipherState::~CTlsCipherState() {
    Clear();
}

void CTlsCipherState::Clear() {
    TlsFreshParameters(&m_params);
    m_info = FindTlsSuite(kTlsNullWithNullNull);
    m_mac.Clear();
    m_dummy.Reset();
    m_aes.Init();
    m_des.Init();
    m_sequence = 0;
}

bool CTlsCipherState::Key(const STlsSecurityParameters& params, bool clientWriteKeys) {
    Clear();
    const STlsSuiteInfo* info = FindTlsSuite(params.cipherSuite);
    if (info == nullptr) return false;
    if (info->suite == kTlsNullWithNullNull) {
        m_params = params;
        return true;
    }
    if (params.macSecretLength != info->macLength || params.keyLength != info->keyLength ||
        params.ivLength != info->ivLength) {
        return false;
    }
    const uint8_t* macSecret = clientWriteKeys ? params.clientWriteMacSecret : params.serverWriteMacSecret;
    const uint8_t* key = clientWriteKeys ? params.clientWriteKey : params.serverWriteKey;
    const uint8_t* iv = clientWriteKeys ? params.clientWriteIv : params.serverWriteIv;
    if (!m_mac.Init(macSecret, info->macLength, HASH_SHA1)) return false;
    switch (info->bulk) {
        case kTlsBulkDes:
            m_des.SetKey8(key);
            m_des.SetIV(iv);
            break;
        case kTlsBulk3des:
            m_des.SetKey24(key);
            m_des.SetIV(iv);
            break;
        case kTlsBulkAes:
            if (!m_aes.SetKey(key, info->keyLength * 8u)) {
                Clear();
                return false;
            }
            m_aes.SetIV(iv);
            break;
        case kTlsBulkNone: Clear(); return false;
    }
    m_params = params;
    m_info = info;
    return true;
}

size_t CTlsCipherState::SealedLength(size_t length) const {
    const size_t n = length + m_info->macLength;
    const size_t b = m_info->blockSize;
    if (b == 0) return n;
    const size_t pad = b - ((n + 1) % b);  // 1..b: never zero
    return n + pad + 1;
}

void CTlsCipherState::MacHeader(uint8_t type, uint8_t major, uint8_t minor, size_t length, uint8_t* header) const {
    for (int i = 0; i < 8; ++i) header[i] = static_cast<uint8_t>(m_sequence >> (56 - 8 * i));
    header[8] = type;
    header[9] = major;
    header[10] = minor;
    header[11] = static_cast<uint8_t>(length >> 8);
    header[12] = static_cast<uint8_t>(length);
}

bool CTlsCipherState::Encrypt(uint8_t* data, size_t length) {
    switch (m_info->bulk) {
        case kTlsBulkDes:
        case kTlsBulk3des: return m_des.EncryptCbc(data, data, length);
        case kTlsBulkAes: return m_aes.EncryptCbc(data, data, length);
        case kTlsBulkNone: return true;
    }
    return false;
}

bool CTlsCipherState::Decrypt(uint8_t* out, const uint8_t* in, size_t length) {
    switch (m_info->bulk) {
        case kTlsBulkDes:
        case kTlsBulk3des: return m_des.DecryptCbc(out, in, length);
        case kTlsBulkAes: return m_aes.DecryptCbc(out, in, length);
        case kTlsBulkNone:
            if (out != in) memmove(out, in, length);
            return true;
    }
    return false;
}

ETlsError CTlsCipherState::Seal(uint8_t type, uint8_t major, uint8_t minor, const uint8_t* payload, size_t length,
                                uint8_t* out, size_t capacity, size_t* sealedLength) {
    const size_t total = SealedLength(length);
    if (length > 0xFFFF || total > capacity) return kTlsErrOutputFull;
    if (m_sequence == UINT64_MAX) return kTlsErrSequenceExhausted;
    if (out != payload && length != 0) memmove(out, payload, length);
    size_t n = length;
    if (m_info->macLength != 0) {
        uint8_t header[13];
        MacHeader(type, major, minor, length, header);
        m_mac.Update(header, sizeof(header));
        m_mac.Update(out, length);
        m_mac.Final(out + length);
        n += m_info->macLength;
    }
    if (m_info->blockSize != 0) {
        const uint8_t pad = static_cast<uint8_t>(total - n - 1);
        memset(out + n, pad, total - n);
        if (!Encrypt(out, total)) return kTlsErrOutputFull;  // cannot happen: keyed, whole blocks
    }
    ++m_sequence;
    *sealedLength = total;
    return kTlsOk;
}

ETlsError CTlsCipherState::Open(uint8_t type, uint8_t major, uint8_t minor, const uint8_t* body, size_t length,
                                uint8_t* out, size_t capacity, size_t* plainLength) {
    const uint32_t macLength = m_info->macLength;
    const uint32_t block = m_info->blockSize;
    if (block != 0) {
        // Public checks first: whole blocks, and room for at least the MAC and one padding
        // byte. A body that fails them is refused outright rather than cut to shape.
        const size_t minimum = ((macLength + 1 + block - 1) / block) * block;
        if (length % block != 0 || length < minimum) return kTlsErrBadRecordLength;
    }
    if (length > capacity) return kTlsErrOutputFull;
    if (m_sequence == UINT64_MAX) return kTlsErrSequenceExhausted;
    if (!Decrypt(out, body, length)) return kTlsErrBadRecordLength;

    if (macLength == 0) {  // the null suite: nothing to check
        ++m_sequence;
        *plainLength = length;
        return kTlsOk;
    }

    const uint32_t len = static_cast<uint32_t>(length);
    uint32_t good = 0xFFFFFFFFu;
    uint32_t padTotal = 0;  // padding bytes including the length byte
    // A bad padding counts as none at all: the MAC is then checked over everything but the
    // MAC's own bytes, and fails.
    if (block != 0) padTotal = CheckPadding(out, len, macLength, good);
    const uint32_t plain = len - macLength - padTotal;  // secret

    // Gather the received MAC from [plain, plain + macLength) without using plain as an
    // address: every position the MAC could start at is visited.
    uint8_t received[kMaxDigestSize];
    memset(received, 0, sizeof(received));
    const uint32_t lowest = len > macLength + 256 ? len - macLength - 256 : 0;
    for (uint32_t i = lowest; i < len; ++i) {
        const uint32_t byte = out[i];
        for (uint32_t j = 0; j < macLength; ++j) {
            received[j] |= static_cast<uint8_t>(byte & CtMaskEq(i, plain + j));
        }
    }

    uint8_t header[13];
    uint8_t expected[kMaxDigestSize];
    MacHeader(type, major, minor, plain, header);
    m_mac.Update(header, sizeof(header));
    m_mac.Update(out, plain);
    m_mac.Final(expected);

    // Even out the hashing work: as many compressions as the longest plaintext this body
    // could be taken to hold (a bad padding, counted as none) would have cost.
    if (block != 0) {
        const uint32_t longest = len - macLength;
        const uint32_t extra = InnerBlocks(longest) - InnerBlocks(plain);
        static const uint8_t kZeros[64] = {};
        m_dummy.Reset();
        for (uint32_t i = 0; i < extra; ++i) m_dummy.Update(kZeros, sizeof(kZeros));
    }

    const bool macOk = CtEqual(received, expected, macLength);
    explicit_bzero(received, sizeof(received));
    explicit_bzero(expected, sizeof(expected));
    if (!(macOk & (good == 0xFFFFFFFFu))) return kTlsErrBadRecordMac;
    ++m_sequence;
    *plainLength = plain;
    return kTlsOk;
}
