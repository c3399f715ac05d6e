// SHA384Hash and SHA512Hash: SHA-384 and SHA-512 of FIPS 180-2, for
// sha384/sha512WithRSAEncryption certificate signatures. Both run the same 64-bit
// compression function; SHA-384 starts from other initial values and keeps 48 bytes.
#pragma once

#include "transport/crypto/hash_base.h"
#include "transport/crypto/hash_block.h"

namespace nimbrel::crypto {

// The shared state and operations; digestSize is 48 or 64.
class CSha512Core {
public:
    void Reset(const uint64_t (&init)[8]);
    void Update(const void* data, size_t length);
    void Final(uint8_t* out, uint32_t digestSize);
    void Wipe();

private:
    uint64_t m_state[8];
    uint64_t m_bytes;  // bytes absorbed; the 128-bit length field's high part is m_bytes >> 61
    THashBlock<128> m_block;
};

}  // namespace nimbrel::crypto

class SHA384Hash final : public CHashBase {
public:
    static constexpr uint32_t kDigestSize = 48;
    static constexpr uint32_t kBlockSize = 128;

    SHA384Hash() { Reset(); }
    SHA384Hash(const SHA384Hash&) = default;
    SHA384Hash& operator=(const SHA384Hash&) = default;
    ~SHA384Hash() override;

    [[nodiscard]] uint32_t GetDigestSize() const override { return kDigestSize; }
    [[nodiscard]] uint32_t GetBlockSize() const override { return kBlockSize; }
    void Reset() override;
    void Update(const void* data, size_t length) override;
    void Final(uint8_t* out) override;
    void PeekDigest(uint8_t* out) const override;

private:
    nimbrel::crypto::CSha512Core m_core;
};

class SHA512Hash final : public CHashBase {
public:
    static constexpr uint32_t kDigestSize = 64;
    static constexpr uint32_t kBlockSize = 128;

    SHA512Hash() { Reset(); }
    SHA512Hash(const SHA512Hash&) = default;
    SHA512Hash& operator=(const SHA512Hash&) = default;
    ~SHA512Hash() override;

    [[nodiscard]] uint32_t GetDigestSize() const override { return kDigestSize; }
    [[nodiscard]] uint32_t GetBlockSize() const override { return kBlockSize; }
    void Reset() override;
    void Update(const void* data, size_t length) override;
    void Final(uint8_t* out) override;
    void PeekDigest(uint8_t* out) const override;

private:
    nimbrel::crypto::CSha512Core m_core;
};
