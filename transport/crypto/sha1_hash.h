// SHA1Hash: SHA-1 of FIPS 180-2, for the TLS 1.0 PRF, record MACs, the running handshake
// hash and SHA-1 certificate signatures.
#pragma once

#include "transport/crypto/hash_base.h"
#include "transport/crypto/hash_block.h"
#include "transport/crypto/sha_compress.h"

class SHA1Hash final : public CHashBase {
public:
    static constexpr uint32_t kDigestSize = 20;
    static constexpr uint32_t kBlockSize = 64;

    SHA1Hash() { Reset(); }
    SHA1Hash(const SHA1Hash&) = default;
    SHA1Hash& operator=(const SHA1Hash&) = default;
    ~SHA1Hash() override;

    [[nodiscard]] uint32_t GetDigestSize() const override { return kDigestSize; }
    [[nodiscard]] uint32_t GetBlockSize() const override { return kBlockSize; }
    void Reset() override;
    void Update(const void* data, size_t length) override;
    void Final(uint8_t* out) override;
    void PeekDigest(uint8_t* out) const override;

private:
    uint32_t m_state[5];
    uint64_t m_bytes;
    nimbrel::crypto::THashBlock<kBlockSize> m_block;
    nimbrel::crypto::Sha1CompressFn m_compress;
};
