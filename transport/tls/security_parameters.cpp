// Fresh security-parameter records and the cipher-suite table (see security_parameters.h).
#include "transport/tls/security_parameters.h"

#include <cstring>

namespace {

// Columns are suite, bulk cipher, key bytes, IV bytes, block size and MAC bytes. Single DES stays
// here, so FindTlsSuite still returns a record for it even though IsOfferedTlsSuite refuses it.
constexpr STlsSuiteInfo kSuites[] = {
    {kTlsNullWithNullNull, kTlsBulkNone, 0, 0, 0, 0},       {kTlsRsaWithDesCbcSha, kTlsBulkDes, 8, 8, 8, 20},
    {kTlsRsaWith3desEdeCbcSha, kTlsBulk3des, 24, 8, 8, 20}, {kTlsRsaWithAes128CbcSha, kTlsBulkAes, 16, 16, 16, 20},
    {kTlsRsaWithAes256CbcSha, kTlsBulkAes, 32, 16, 16, 20},
};

}  // namespace

void TlsFreshParameters(STlsSecurityParameters* p) {
    // Zeroing the whole record first leaves every field not set below at zero, including all
    // secrets and the three lengths. explicit_bzero is not removed as a dead store.
    explicit_bzero(p, sizeof(*p));
    p->cipherSuite = kTlsNullWithNullNull;
    p->majorVersion = kTlsMajor;
    p->minorVersion = kTlsMinor;
    p->compressionMethod = 0;
}

void TlsWipeSessionSecrets(STlsSecurityParameters* p) {
    explicit_bzero(p->preMasterSecret, sizeof(p->preMasterSecret));
    explicit_bzero(p->masterSecret, sizeof(p->masterSecret));
}

void TlsWipeKeyMaterial(STlsSecurityParameters* p) {
    // The key block is kept in the record, so only the secrets and key-block copies are cleared.
    TlsWipeSessionSecrets(p);
    explicit_bzero(p->clientWriteMacSecret, sizeof(p->clientWriteMacSecret));
    explicit_bzero(p->serverWriteMacSecret, sizeof(p->serverWriteMacSecret));
    explicit_bzero(p->clientWriteKey, sizeof(p->clientWriteKey));
    explicit_bzero(p->serverWriteKey, sizeof(p->serverWriteKey));
    explicit_bzero(p->clientWriteIv, sizeof(p->clientWriteIv));
    explicit_bzero(p->serverWriteIv, sizeof(p->serverWriteIv));
}

const STlsSuiteInfo* FindTlsSuite(uint16_t suite) {
    // This is a linear scan of the table. For example, kTlsRsaWithAes256CbcSha yields a 32-byte
    // key, a 16-byte IV and a 20-byte MAC.
    for (const STlsSuiteInfo& s : kSuites) {
        if (s.suite == suite) return &s;
    }
    return nullptr;
}

bool IsOfferedTlsSuite(uint16_t suite) {
    // Only membership is tested here; the preference order of kTlsOfferedSuites plays no part.
    for (uint16_t s : kTlsOfferedSuites) {
        if (s == suite) return true;
    }
    return false;
}
