// SHA256Hash: SHA-256 of FIPS 180-2, for sha256WithRSAEncryption certificate signatures.
#pragma once

#include "transport/crypto/hash_template.h"
#include "transport/crypto/sha_compress.h"

namespace nimbrel::crypto {

// These traits give TMdCore the SHA-256 parameters: eight 32-bit state words, 64-byte blocks, an
// 8-byte big-endian length field and the starting state.
struct SSha256Traits {
    using Word = uint32_t;
    using CompressFn = Sha256CompressFn;
    static constexpr size_t kStateWords = 8;
    static constexpr size_t kBlockSize = 64;
    static constexpr size_t kLengthFieldSize = 8;
    static constexpr bool kBigEndian = true;
    static constexpr Word kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    // The compression function is chosen at run time by ChooseSha256Compress, which looks at the
    // processor's features.
    static CompressFn ChooseCompress() noexcept { return ChooseSha256Compress(); }
};

}  // namespace nimbrel::crypto

using SHA256Hash = THash<nimbrel::crypto::TMdCore<nimbrel::crypto::SSha256Traits>, 32, 64>;
