// CHashBase's out-of-line members and the factory of hash objects by kind.
#include "transport/crypto/hash_base.h"

#include "transport/crypto/md5_hash.h"
#include "transport/crypto/sha1_hash.h"
#include "transport/crypto/sha256_hash.h"
#include "transport/crypto/sha512_hash.h"

// The destructor is defined out of line, while derived classes such as THash wipe their own state
// in their destructors.
CHashBase::~CHashBase() = default;

// The base version does nothing; THash overrides it to restore the initial state.
void CHashBase::Reset() {}

// The caller owns the returned object. HASH_NONE and unrecognised values fall to the default case
// and get null.
std::unique_ptr<CHashBase> CreateHash(EHashKind kind) {
    switch (kind) {
        case HASH_MD5: return std::make_unique<MD5Hash>();
        case HASH_SHA1: return std::make_unique<SHA1Hash>();
        case HASH_SHA256: return std::make_unique<SHA256Hash>();
        case HASH_SHA384: return std::make_unique<SHA384Hash>();
        case HASH_SHA512: return std::make_unique<SHA512Hash>();
        default: return nullptr;
    }
}

// These sizes must agree with the DigestSize that each class passes to THash, because callers size
// their buffers from either one.
uint32_t HashDigestSize(EHashKind kind) noexcept {
    switch (kind) {
        case HASH_MD5: return 16;
        case HASH_SHA1: return 20;
        case HASH_SHA256: return 32;
        case HASH_SHA384: return 48;
        case HASH_SHA512: return 64;
        default: return 0;
    }
}
