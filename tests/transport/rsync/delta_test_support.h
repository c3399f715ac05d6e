// Test support for the delta engine: independent references and a small decoder.
//
// Nothing here uses the engine's own code. The weak sum is computed from its defining
// formula in 64-bit arithmetic, the strong sum and image CRC with zlib's crc32 (the CCrc32
// register is the complement of zlib's value), and the decoder rebuilds a new image from
// the holder's old copy and a delta stream as the server would.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace rsync_test {

using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t kBlock = 512;

// The CCrc32 register over `n` bytes: the complement of zlib's crc32.
inline uint32_t RefCrcRegister(const uint8_t* data, size_t n) {
    return ~uint32_t(crc32(0L, data, uInt(n)));
}
inline uint32_t RefCrcRegister(const Bytes& b) {
    return RefCrcRegister(b.data(), b.size());
}

// The weak sum from its definition: a = sum(x_i + 17), b = sum((n - i) * (x_i + 17)),
// value = (b << 16) | (a & 0xFFFF), all mod 2^32.
inline uint32_t RefWeak(const uint8_t* data, size_t n) {
    uint64_t a = 0, b = 0;
    for (size_t i = 0; i < n; ++i) {
        a += uint64_t(data[i]) + 17;
        b += uint64_t(n - i) * (uint64_t(data[i]) + 17);
    }
    return (uint32_t(b) << 16) | (uint32_t(a) & 0xFFFF);
}

inline void PutU32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
inline uint32_t GetU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A signature stream for `old` as the server sends it: optional F7 header, the pairs in
// checksum lists of at most `pairsPerList` pairs, then the geometry command.
inline Bytes MakeSignatureStream(const Bytes& old, uint32_t blockSize, bool header, size_t pairsPerList,
                                 uint8_t geometryByte = 0xFA) {
    Bytes s;
    if (header) {
        s.push_back(0xF7);
        PutU32(s, 0x12345678);
    }
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (size_t start = 0; blockSize != 0 && start < old.size(); start += blockSize) {
        const size_t n = std::min<size_t>(blockSize, old.size() - start);
        pairs.emplace_back(RefWeak(old.data() + start, n), RefCrcRegister(old.data() + start, n));
    }
    for (size_t i = 0; i < pairs.size(); i += pairsPerList) {
        const size_t k = std::min(pairsPerList, pairs.size() - i);
        s.push_back(0xF9);
        PutU32(s, uint32_t(k * 8));
        for (size_t j = i; j < i + k; ++j) {
            PutU32(s, pairs[j].first);
            PutU32(s, pairs[j].second);
        }
    }
    s.push_back(geometryByte);
    PutU32(s, uint32_t(old.size()));
    PutU32(s, blockSize);
    return s;
}

// What a delta stream decodes to.
struct Decoded {
    bool ok = false;
    std::string error;  // why decoding failed
    Bytes image;  // the rebuilt image
    uint32_t trailerCrc = 0;
    size_t literalCommands = 0;
    size_t literalBytes = 0;
    size_t maxLiteral = 0;  // longest FC run
    size_t copyCommands = 0;
};

// Rebuilds the new image from `old` (cut in blocks of `blockSize`) and a delta stream.
// Every FC offset must equal the length rebuilt so far; the stream must end with exactly
// one F3 trailer.
inline Decoded DecodeDelta(const Bytes& old, uint32_t blockSize, const Bytes& stream) {
    Decoded d;
    const size_t blockCount = blockSize == 0 ? 0 : (old.size() + blockSize - 1) / blockSize;
    auto copyBlock = [&](uint32_t b) {
        const size_t start = size_t(b) * blockSize;
        const size_t n = std::min<size_t>(blockSize, old.size() - start);
        d.image.insert(d.image.end(), old.begin() + start, old.begin() + start + n);
    };
    size_t p = 0;
    while (p < stream.size()) {
        const uint8_t cmd = stream[p];
        const size_t left = stream.size() - p;
        if (cmd == 0xFC) {
            if (left < 9) return d.error = "FC header cut", d;
            const uint32_t offset = GetU32(&stream[p + 1]), n = GetU32(&stream[p + 5]);
            if (left - 9 < n) return d.error = "FC bytes cut", d;
            if (offset != d.image.size())
                return d.error = "FC offset " + std::to_string(offset) + " at " + std::to_string(d.image.size()), d;
            if (n == 0) return d.error = "empty FC", d;
            d.image.insert(d.image.end(), stream.begin() + p + 9, stream.begin() + p + 9 + n);
            ++d.literalCommands;
            d.literalBytes += n;
            d.maxLiteral = std::max<size_t>(d.maxLiteral, n);
            p += 9 + n;
        } else if (cmd == 0xFD) {
            if (left < 5) return d.error = "FD cut", d;
            const uint32_t b = GetU32(&stream[p + 1]);
            if (b >= blockCount) return d.error = "FD block out of range", d;
            copyBlock(b);
            ++d.copyCommands;
            p += 5;
        } else if (cmd == 0xFE) {
            if (left < 9) return d.error = "FE cut", d;
            const uint32_t first = GetU32(&stream[p + 1]), last = GetU32(&stream[p + 5]);
            if (first >= last || last >= blockCount) return d.error = "FE range bad", d;
            for (uint32_t b = first; b <= last; ++b) copyBlock(b);
            ++d.copyCommands;
            p += 9;
        } else if (cmd == 0xF3) {
            if (left != 5) return d.error = "F3 not the last 5 bytes", d;
            d.trailerCrc = GetU32(&stream[p + 1]);
            d.ok = true;
            return d;
        } else if (cmd == 0xFF) {
            return d.error = "FF error command", d;
        } else {
            return d.error = "unknown command " + std::to_string(cmd), d;
        }
    }
    d.error = "no trailer";
    return d;
}

inline Bytes RandomBytes(std::mt19937& rng, size_t n) {
    Bytes b(n);
    for (auto& x : b) x = uint8_t(rng());
    return b;
}

// Bytes drawn from a tiny alphabet in short repeating runs: many equal blocks and weak
// sums, so that ties, hints and chain walks are exercised.
inline Bytes RepetitiveBytes(std::mt19937& rng, size_t n) {
    Bytes b;
    b.reserve(n);
    while (b.size() < n) {
        const uint8_t v = uint8_t("ab\n"[rng() % 3]);
        const size_t run = 1 + rng() % 700;
        for (size_t i = 0; i < run && b.size() < n; ++i) b.push_back(v);
    }
    return b;
}

// A new image from `old` by `edits` random inserts, deletes and replacements, some at
// block boundaries and of block-sized lengths.
// `changed` (when given) receives the number of bytes inserted or replaced.
inline Bytes Mutate(std::mt19937& rng, const Bytes& old, int edits, size_t* changed = nullptr) {
    Bytes b = old;
    size_t newBytes = 0;
    auto pickLength = [&]() -> size_t {
        switch (rng() % 4) {
            case 0: return 1 + rng() % 4;
            case 1: return 1 + rng() % 100;
            case 2: return kBlock - 1 + rng() % 3;
            default: return 1 + rng() % 3000;
        }
    };
    auto pickPos = [&](size_t size) -> size_t {
        if (size == 0) return 0;
        if (rng() % 3 == 0) return std::min(size, (rng() % (size / kBlock + 1)) * kBlock);
        return rng() % (size + 1);
    };
    for (int e = 0; e < edits; ++e) {
        const size_t pos = pickPos(b.size());
        const size_t len = pickLength();
        switch (rng() % 3) {
            case 0: {  // insert
                Bytes ins = RandomBytes(rng, len);
                b.insert(b.begin() + pos, ins.begin(), ins.end());
                newBytes += len;
                break;
            }
            case 1: {  // delete
                const size_t n = std::min(len, b.size() - pos);
                b.erase(b.begin() + pos, b.begin() + pos + n);
                break;
            }
            default: {  // replace
                const size_t n = std::min(len, b.size() - pos);
                for (size_t i = pos; i < pos + n; ++i) b[i] = uint8_t(rng());
                newBytes += n;
                break;
            }
        }
    }
    if (changed) *changed = newBytes;
    return b;
}

}  // namespace rsync_test
