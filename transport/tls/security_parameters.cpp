// Fresh security-parameter records and the cipher-suite table (see security_parameters.h).
#include "transport/tls/security_parameters.h"

#include <string.h>

namespace {

constexpr STlsSuiteInfo kSuites[] = {
    {TLS_NULL_WITH_NULL_NULL, TLS_BULK_NONE, 0, 0, 0, 0},
    {TLS_RSA_WITH_DES_CBC_SHA, TLS_BULK_DES, 8, 8, 8, 20},
    {TLS_RSA_WITH_3DES_EDE_CBC_SHA, TLS_BULK_3DES, 24, 8, 8, 20},
    {TLS_RSA_WITH_AES_128_CBC_SHA, TLS_BULK_AES, 16, 16, 16, 20},
    {TLS_RSA_WITH_AES_256_CBC_SHA, TLS_BULK_AES, 32, 16, 16, 20},
};

}  // namespace

void TlsFreshParameters(STlsSecurityParameters* p) {
    explicit_bzero(p, sizeof(*p));
    p->cipherSuite = TLS_NULL_WITH_NULL_NULL;
    p->majorVersion = kTlsMajor;
    p->minorVersion = kTlsMinor;
    p->compressionMethod = 0;
}

void TlsWipeSessionSecrets(STlsSecurityParameters* p) {
    explicit_bzero(p->preMasterSecret, sizeof(p->preMasterSecret));
    explicit_bzero(p->masterSecret, sizeof(p->masterSecret));
}

void TlsWipeKeyMaterial(STlsSecurityParameters* p) {
    TlsWipeSessionSecrets(p);
    explicit_bzero(p->clientWriteMacSecret, sizeof(p->clientWriteMacSecret));
    explicit_bzero(p->serverWriteMacSecret, sizeof(p->serverWriteMacSecret));
    explicit_bzero(p->clientWriteKey, sizeof(p->clientWriteKey));
    explicit_bzero(p->serverWriteKey, sizeof(p->serverWriteKey));
    explicit_bzero(p->clientWriteIv, sizeof(p->clientWriteIv));
    explicit_bzero(p->serverWriteIv, sizeof(p->serverWriteIv));
}

const STlsSuiteInfo* FindTlsSuite(uint16_t suite) {
    for (const STlsSuiteInfo& s : kSuites) {
        if (s.suite == suite) return &s;
    }
    return nullptr;
}

bool IsOfferedTlsSuite(uint16_t suite) {
    for (uint16_t s : kTlsOfferedSuites) {
        if (s == suite) return true;
    }
    return false;
}
