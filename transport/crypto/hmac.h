// CHmac: HMAC (RFC 2104) on any of the five hashes.
//
// The key is set once with Init; each message is then Update ... Final, and Final leaves
// the object keyed and ready for the next message, so the TLS record layer keys its MAC
// once per connection state and MACs record after record. The key-derived pads are
// secret: they are wiped by Init, by the destructor and by Clear.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/crypto/hash_base.h"
#include "transport/crypto/md5_hash.h"
#include "transport/crypto/sha1_hash.h"
#include "transport/crypto/sha256_hash.h"
#include "transport/crypto/sha512_hash.h"

class CHmac {
public:
    CHmac();
    ~CHmac();
    CHmac(const CHmac&) = delete;
    CHmac& operator=(const CHmac&) = delete;

    // Keys the HMAC with keyLength bytes at key for the hash kind (HASH_MD5 ... HASH_SHA512)
    // and starts a message. A key longer than the hash's block is replaced by its digest.
    // False, and the object unkeyed, for an unknown kind.
    [[nodiscard]] bool Init(const void* key, size_t keyLength, uint32_t kind);

    // Absorbs message bytes; ignored before a successful Init.
    void Update(const void* data, size_t length);

    // Writes the MAC of the message (GetDigestSize() bytes) and starts the next message
    // under the same key. Before a successful Init it writes nothing.
    void Final(uint8_t* out);

    // byKind 0: the digest size of the hash in use (0 before Init); otherwise the digest
    // size of that kind (16, 20, 32, 48, 64; 0 for an unknown kind).
    [[nodiscard]] uint32_t GetDigestSize(uint32_t byKind = 0) const;

    // The kind in use, HASH_NONE before Init.
    [[nodiscard]] uint32_t GetKind() const { return m_kind; }

    // Forgets the key: pads wiped, kind back to HASH_NONE.
    void Clear();

    // One-shot HMAC of data under key; false for an unknown kind.
    [[nodiscard]] static bool Compute(uint32_t kind, const void* key, size_t keyLength, const void* data, size_t length,
                                      uint8_t* out);

private:
    void Restart();

    MD5Hash m_md5;
    SHA1Hash m_sha1;
    SHA256Hash m_sha256;
    SHA384Hash m_sha384;
    SHA512Hash m_sha512;
    CHashBase* m_hash = nullptr;  // one of the five above, or null before Init
    uint32_t m_kind = HASH_NONE;
    uint8_t m_innerPad[kMaxHashBlockSize];
    uint8_t m_outerPad[kMaxHashBlockSize];
};
