// SHA384Hash and SHA512Hash: SHA-384 and SHA-512 of FIPS 180-2, for
// sha384/sha512WithRSAEncryption certificate signatures. Both run the same 64-bit
// compression function; SHA-384 starts from other initial values and keeps 48 bytes.
#pragma once

#include "transport/crypto/hash_template.h"

namespace nimbrel::crypto {

void Sha512Compress(uint64_t state[8], const uint8_t* blocks, size_t count);

struct SSha512Traits {
    using Word = uint64_t;
    using CompressFn = void (*)(uint64_t state[8], const uint8_t* blocks, size_t count);
    static constexpr size_t kStateWords = 8;
    static constexpr size_t kBlockSize = 128;
    static constexpr size_t kLengthFieldSize = 16;
    static constexpr bool kBigEndian = true;
    static constexpr Word kInit[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                                      0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                                      0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};
    static CompressFn ChooseCompress() noexcept { return Sha512Compress; }
};

struct SSha384Traits : SSha512Traits {
    static constexpr Word kInit[8] = {0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL,
                                      0x152fecd8f70e5939ULL, 0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL,
                                      0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};
};

}  // namespace nimbrel::crypto

using SHA384Hash = THash<nimbrel::crypto::TMdCore<nimbrel::crypto::SSha384Traits>, 48, 128>;
using SHA512Hash = THash<nimbrel::crypto::TMdCore<nimbrel::crypto::SSha512Traits>, 64, 128>;
