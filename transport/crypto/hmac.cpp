// HMAC on the five hashes (see hmac.h).
#include "transport/crypto/hmac.h"

#include <cstring>

CHmac::CHmac() {
    // Zeroing both pads matters because Init overwrites only the first block-size bytes; with
    // 64-byte-block hashes the rest stays zero.
    memset(m_innerPad, 0, sizeof(m_innerPad));
    memset(m_outerPad, 0, sizeof(m_outerPad));
}

CHmac::~CHmac() {
    Clear();
}

void CHmac::Clear() {
    explicit_bzero(m_innerPad, sizeof(m_innerPad));
    explicit_bzero(m_outerPad, sizeof(m_outerPad));
    // The hashes hold state derived from the key (the absorbed inner pad): reset them.
    m_md5.Reset();
    m_sha1.Reset();
    m_sha256.Reset();
    m_sha384.Reset();
    m_sha512.Reset();
    m_hash = nullptr;
    m_kind = HASH_NONE;
}

bool CHmac::Init(const void* key, size_t keyLength, uint32_t kind) {
    // Clearing first means an unknown kind returns false with the object unkeyed.
    Clear();
    CHashBase* hash = nullptr;
    switch (kind) {
        case HASH_MD5: hash = &m_md5; break;
        case HASH_SHA1: hash = &m_sha1; break;
        case HASH_SHA256: hash = &m_sha256; break;
        case HASH_SHA384: hash = &m_sha384; break;
        case HASH_SHA512: hash = &m_sha512; break;
        default: return false;
    }
    const uint32_t block = hash->GetBlockSize();
    uint8_t k[kMaxHashBlockSize];
    memset(k, 0, sizeof(k));
    // A long key is replaced by its digest, zero-padded to the block. A 100-byte key with SHA-256
    // (block 64) becomes 32 digest bytes and 32 zeros.
    if (keyLength > block) {
        hash->Reset();
        hash->Update(key, keyLength);
        hash->Final(k);
    } else if (keyLength != 0) {
        memcpy(k, key, keyLength);
    }
    // These are the standard HMAC ipad (0x36) and opad (0x5c) bytes, XORed with the padded key.
    for (uint32_t i = 0; i < block; ++i) {
        m_innerPad[i] = static_cast<uint8_t>(k[i] ^ 0x36);
        m_outerPad[i] = static_cast<uint8_t>(k[i] ^ 0x5c);
    }
    explicit_bzero(k, sizeof(k));
    m_hash = hash;
    m_kind = kind;
    // Restart absorbs the inner pad, so the next Update continues the inner hash.
    Restart();
    return true;
}

void CHmac::Restart() {
    m_hash->Reset();
    m_hash->Update(m_innerPad, m_hash->GetBlockSize());
}

void CHmac::Update(const void* data, size_t length) {
    if (m_hash != nullptr) m_hash->Update(data, length);
}

void CHmac::Final(uint8_t* out) {
    if (m_hash == nullptr) return;
    uint8_t inner[kMaxDigestSize];
    const uint32_t size = m_hash->GetDigestSize();
    // This produces the inner hash of ipad followed by the message. The outer hash below is taken
    // over opad followed by that inner digest.
    m_hash->Final(inner);
    m_hash->Reset();
    m_hash->Update(m_outerPad, m_hash->GetBlockSize());
    m_hash->Update(inner, size);
    m_hash->Final(out);
    explicit_bzero(inner, sizeof(inner));
    // Restarting at once leaves the object keyed for the next message.
    Restart();
}

uint32_t CHmac::GetDigestSize(uint32_t byKind) const {
    // With byKind 0 the hash in use is reported; any other value is looked up through
    // HashDigestSize.
    if (byKind == 0) return m_hash != nullptr ? m_hash->GetDigestSize() : 0;
    return HashDigestSize(static_cast<EHashKind>(byKind));
}

bool CHmac::Compute(uint32_t kind, const void* key, size_t keyLength, const void* data, size_t length, uint8_t* out) {
    // The local CHmac's destructor wipes the pads on every return path.
    CHmac mac;
    if (!mac.Init(key, keyLength, kind)) return false;
    mac.Update(data, length);
    mac.Final(out);
    return true;
}
