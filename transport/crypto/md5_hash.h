// MD5Hash: MD5 of RFC 1321. The TLS 1.0 PRF and the running handshake hash need it;
// nothing here uses it to judge a signature.
#pragma once

#include "transport/crypto/hash_template.h"

namespace nimbrel::crypto {

void Md5Compress(uint32_t state[4], const uint8_t* blocks, size_t count);

struct SMd5Traits {
    using Word = uint32_t;
    using CompressFn = void (*)(uint32_t state[4], const uint8_t* blocks, size_t count);
    static constexpr size_t kStateWords = 4;
    static constexpr size_t kBlockSize = 64;
    static constexpr size_t kLengthFieldSize = 8;
    static constexpr bool kBigEndian = false;
    static constexpr Word kInit[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    static CompressFn ChooseCompress() noexcept { return Md5Compress; }
};

}  // namespace nimbrel::crypto

using MD5Hash = THash<nimbrel::crypto::TMdCore<nimbrel::crypto::SMd5Traits>, 16, 64>;
