// Block buffering and padding shared by the Merkle-Damgard hashes (internal).
//
// Each hash keeps a one-block input buffer. Absorb feeds whole blocks straight from the
// caller's data to the compression function (several at a time, so the instruction-set
// versions can run uninterrupted) and keeps only a partial block. Pad appends the 0x80
// byte, zeros and the message length field, as MD5 and the SHA family all do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nimbrel::crypto {

template <size_t BlockSize>
struct THashBlock {
    uint8_t data[BlockSize];
    size_t used;

    // compress(const uint8_t* blocks, size_t count)
    template <class Compress>
    void Absorb(const uint8_t* p, size_t n, Compress&& compress) {
        if (used != 0) {
            const size_t take = n < BlockSize - used ? n : BlockSize - used;
            std::memcpy(data + used, p, take);
            used += take;
            p += take;
            n -= take;
            if (used < BlockSize) return;
            compress(data, 1);
            used = 0;
        }
        const size_t blocks = n / BlockSize;
        if (blocks != 0) {
            compress(p, blocks);
            p += blocks * BlockSize;
            n -= blocks * BlockSize;
        }
        if (n != 0) {
            std::memcpy(data, p, n);
            used = n;
        }
    }

    // Appends the padding and the lengthField bytes (the message length, already
    // encoded by the caller) and compresses the last one or two blocks.
    template <size_t FieldSize, class Compress>
    void Pad(const uint8_t (&lengthField)[FieldSize], Compress&& compress) {
        data[used++] = 0x80;
        if (used > BlockSize - FieldSize) {
            std::memset(data + used, 0, BlockSize - used);
            compress(data, 1);
            used = 0;
        }
        std::memset(data + used, 0, BlockSize - FieldSize - used);
        std::memcpy(data + BlockSize - FieldSize, lengthField, FieldSize);
        compress(data, 1);
        used = 0;
    }
};

inline uint32_t LoadBe32(const uint8_t* p) noexcept {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline uint64_t LoadBe64(const uint8_t* p) noexcept {
    return (static_cast<uint64_t>(LoadBe32(p)) << 32) | LoadBe32(p + 4);
}
inline uint32_t LoadLe32(const uint8_t* p) noexcept {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline void StoreBe32(uint8_t* p, uint32_t v) noexcept {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
inline void StoreBe64(uint8_t* p, uint64_t v) noexcept {
    StoreBe32(p, static_cast<uint32_t>(v >> 32));
    StoreBe32(p + 4, static_cast<uint32_t>(v));
}
inline void StoreLe32(uint8_t* p, uint32_t v) noexcept {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline constexpr uint32_t Rotl32(uint32_t v, int n) noexcept {
    return (v << n) | (v >> (32 - n));
}
inline constexpr uint32_t Rotr32(uint32_t v, int n) noexcept {
    return (v >> n) | (v << (32 - n));
}
inline constexpr uint64_t Rotr64(uint64_t v, int n) noexcept {
    return (v >> n) | (v << (64 - n));
}

}  // namespace nimbrel::crypto
