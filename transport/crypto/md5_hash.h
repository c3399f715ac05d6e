// MD5Hash: MD5 of RFC 1321. The TLS 1.0 PRF and the running handshake hash need it;
// nothing here uses it to judge a signature.
#pragma once

#include "transport/crypto/hash_base.h"
#include "transport/crypto/hash_block.h"

class MD5Hash final : public CHashBase {
public:
    static constexpr uint32_t kDigestSize = 16;
    static constexpr uint32_t kBlockSize = 64;

    MD5Hash() { Reset(); }
    MD5Hash(const MD5Hash&) = default;
    MD5Hash& operator=(const MD5Hash&) = default;
    ~MD5Hash() override;

    [[nodiscard]] uint32_t GetDigestSize() const override { return kDigestSize; }
    [[nodiscard]] uint32_t GetBlockSize() const override { return kBlockSize; }
    void Reset() override;
    void Update(const void* data, size_t length) override;
    void Final(uint8_t* out) override;
    void PeekDigest(uint8_t* out) const override;

private:
    uint32_t m_state[4];
    uint64_t m_bytes;  // bytes absorbed
    nimbrel::crypto::THashBlock<kBlockSize> m_block;
};
