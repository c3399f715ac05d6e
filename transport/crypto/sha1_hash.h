// SHA1Hash: SHA-1 of FIPS 180-2, for the TLS 1.0 PRF, record MACs, the running handshake
// hash and SHA-1 certificate signatures.
#pragma once

#include "transport/crypto/hash_template.h"
#include "transport/crypto/sha_compress.h"

namespace nimbrel::crypto {

struct SSha1Traits {
    using Word = uint32_t;
    using CompressFn = Sha1CompressFn;
    static constexpr size_t kStateWords = 5;
    static constexpr size_t kBlockSize = 64;
    static constexpr size_t kLengthFieldSize = 8;
    static constexpr bool kBigEndian = true;
    static constexpr Word kInit[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    static CompressFn ChooseCompress() noexcept { return ChooseSha1Compress(); }
};

}  // namespace nimbrel::crypto

using SHA1Hash = THash<nimbrel::crypto::TMdCore<nimbrel::crypto::SSha1Traits>, 20, 64>;
