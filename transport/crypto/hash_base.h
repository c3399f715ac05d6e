// CHashBase: the one interface of every message digest the TLS client uses.
//
// The five hashes (MD5, SHA-1, SHA-256, SHA-384, SHA-512) are incremental: Update may be
// called any number of times with any lengths, PeekDigest reads the digest so far and
// lets absorbing go on (the running handshake hashes need that for the Finished
// messages), and Final ends the computation and wipes the state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Numbers of the hash kinds, as HMAC and the signature check name them.
enum EHashKind : uint32_t {
    HASH_NONE = 0,
    HASH_MD5 = 1,
    HASH_SHA1 = 2,
    HASH_SHA256 = 3,
    HASH_SHA384 = 4,
    HASH_SHA512 = 5,
};

// The largest digest and block of any kind, for callers' fixed buffers.
inline constexpr uint32_t kMaxDigestSize = 64;
inline constexpr uint32_t kMaxHashBlockSize = 128;

class CHashBase {
public:
    virtual ~CHashBase();

    // Size in bytes of the digest that Final and PeekDigest write.
    [[nodiscard]] virtual uint32_t GetDigestSize() const = 0;
    // Size in bytes of one input block (64 or 128); HMAC pads its key to it.
    [[nodiscard]] virtual uint32_t GetBlockSize() const = 0;
    // Back to the standard's initial values with nothing absorbed.
    virtual void Reset();
    // Absorbs length bytes at data; length 0 does nothing (data may then be null).
    virtual void Update(const void* data, size_t length) = 0;
    // Writes the digest of everything absorbed (GetDigestSize bytes at out), then wipes
    // the state: the object must be Reset before it is used again.
    virtual void Final(uint8_t* out) = 0;
    // Writes the digest of everything absorbed so far and leaves the state as it was,
    // so that absorbing can go on.
    virtual void PeekDigest(uint8_t* out) const = 0;

protected:
    CHashBase() = default;
    CHashBase(const CHashBase&) = default;
    CHashBase& operator=(const CHashBase&) = default;
};

// A new hash object of the given kind, or null for HASH_NONE and unknown kinds.
[[nodiscard]] std::unique_ptr<CHashBase> CreateHash(EHashKind kind);

// Digest size of a kind: 16, 20, 32, 48, 64; 0 for HASH_NONE and unknown kinds.
[[nodiscard]] uint32_t HashDigestSize(EHashKind kind) noexcept;
