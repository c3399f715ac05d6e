// The shape every digest class shares (internal to the hash headers).
//
// TMdCore<Traits> is the Merkle-Damgard machinery of MD5 and the SHA family: the chaining
// state, the byte count, the one-block input buffer and the final padding with the
// message length. A Traits struct supplies what differs between the hashes: the state's
// word type and initial values, the block and length-field sizes, the byte order, and
// the compression function (chosen at each Reset, so that tests can force the portable
// one).
//
// THash<Core, DigestSize, BlockSize> turns a core into a CHashBase. MD5Hash, SHA1Hash,
// SHA256Hash, SHA384Hash and SHA512Hash are instances of it, named in their own headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "transport/crypto/hash_base.h"
#include "transport/crypto/hash_block.h"

namespace nimbrel::crypto {

template <class Traits>
class TMdCore {
public:
    using Word = typename Traits::Word;
    static constexpr size_t kStateWords = Traits::kStateWords;
    static constexpr size_t kBlockSize = Traits::kBlockSize;

    void Reset() {
        for (size_t i = 0; i < kStateWords; ++i) m_state[i] = Traits::kInit[i];
        m_bytes = 0;
        m_block.used = 0;
        m_compress = Traits::ChooseCompress();
    }

    void Update(const void* data, size_t length) {
        if (length == 0) return;
        m_bytes += length;
        m_block.Absorb(static_cast<const uint8_t*>(data), length,
                       [this](const uint8_t* p, size_t n) { m_compress(m_state, p, n); });
    }

    // Writes the first digestSize bytes of the final state to out, then wipes everything:
    // a second Final without Reset gives no digest of the message.
    void Final(uint8_t* out, size_t digestSize) {
        uint8_t field[Traits::kLengthFieldSize] = {};
        const uint64_t bits = m_bytes << 3;
        if constexpr (Traits::kBigEndian) {
            // A 16-byte field's high half holds the bits that m_bytes << 3 pushed out.
            if constexpr (Traits::kLengthFieldSize == 16) StoreBe64(field, m_bytes >> 61);
            StoreBe64(field + Traits::kLengthFieldSize - 8, bits);
        } else {
            StoreLe32(field, static_cast<uint32_t>(bits));
            StoreLe32(field + 4, static_cast<uint32_t>(bits >> 32));
        }
        m_block.Pad(field, [this](const uint8_t* p, size_t n) { m_compress(m_state, p, n); });
        uint8_t full[kStateWords * sizeof(Word)];
        for (size_t i = 0; i < kStateWords; ++i) StoreWord(full + i * sizeof(Word), m_state[i]);
        std::memcpy(out, full, digestSize);
        explicit_bzero(full, sizeof(full));
        Wipe();
    }

    void Wipe() {
        explicit_bzero(m_state, sizeof(m_state));
        explicit_bzero(&m_block, sizeof(m_block));
        m_bytes = 0;
    }

private:
    static void StoreWord(uint8_t* p, Word v) {
        if constexpr (sizeof(Word) == 8) {
            StoreBe64(p, v);
        } else if constexpr (Traits::kBigEndian) {
            StoreBe32(p, v);
        } else {
            StoreLe32(p, v);
        }
    }

    Word m_state[kStateWords];
    uint64_t m_bytes;  // bytes absorbed
    THashBlock<kBlockSize> m_block;
    typename Traits::CompressFn m_compress;
};

}  // namespace nimbrel::crypto

template <class Core, uint32_t DigestSize, uint32_t BlockSize>
class THash final : public CHashBase {
public:
    static constexpr uint32_t kDigestSize = DigestSize;
    static constexpr uint32_t kBlockSize = BlockSize;
    static_assert(Core::kBlockSize == BlockSize);
    static_assert(DigestSize <= kMaxDigestSize && BlockSize <= kMaxHashBlockSize);

    THash() { m_core.Reset(); }
    THash(const THash&) = default;
    THash& operator=(const THash&) = default;
    ~THash() override { m_core.Wipe(); }

    [[nodiscard]] uint32_t GetDigestSize() const override { return kDigestSize; }
    [[nodiscard]] uint32_t GetBlockSize() const override { return kBlockSize; }
    void Reset() override { m_core.Reset(); }
    void Update(const void* data, size_t length) override { m_core.Update(data, length); }
    void Final(uint8_t* out) override { m_core.Final(out, kDigestSize); }
    void PeekDigest(uint8_t* out) const override {
        Core copy(m_core);
        copy.Final(out, kDigestSize);  // wipes the copy
    }

private:
    Core m_core;
};
