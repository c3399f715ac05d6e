// SHA256Hash: SHA-256 of FIPS 180-2, for sha256WithRSAEncryption certificate signatures.
#pragma once

#include "transport/crypto/hash_base.h"
#include "transport/crypto/hash_block.h"
#include "transport/crypto/sha_compress.h"

class SHA256Hash final : public CHashBase {
public:
    static constexpr uint32_t kDigestSize = 32;
    static constexpr uint32_t kBlockSize = 64;

    SHA256Hash() { Reset(); }
    SHA256Hash(const SHA256Hash&) = default;
    SHA256Hash& operator=(const SHA256Hash&) = default;
    ~SHA256Hash() override;

    [[nodiscard]] uint32_t GetDigestSize() const override { return kDigestSize; }
    [[nodiscard]] uint32_t GetBlockSize() const override { return kBlockSize; }
    void Reset() override;
    void Update(const void* data, size_t length) override;
    void Final(uint8_t* out) override;
    void PeekDigest(uint8_t* out) const override;

private:
    uint32_t m_state[8];
    uint64_t m_bytes;
    nimbrel::crypto::THashBlock<kBlockSize> m_block;
    nimbrel::crypto::Sha256CompressFn m_compress;
};
