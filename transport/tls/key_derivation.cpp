// Key derivation (RFC 2246 sections 6.3 and 8.1): master secret from the pre-master
// secret, key block from the master secret, and the pending cipher states keyed from
// it. Runs once per handshake, just before the client's ChangeCipherSpec.
#include <cstring>

#include "transport/tls/tls_engine.h"

bool CTlsEngine::DeriveKeys() {
    STlsSecurityParameters& p = Pending();
    const STlsSuiteInfo* suite = FindTlsSuite(p.cipherSuite);
    if (suite == nullptr || suite->suite == kTlsNullWithNullNull) return false;
    p.macSecretLength = suite->macLength;
    p.keyLength = suite->keyLength;
    p.ivLength = suite->ivLength;

    // master_secret = PRF(pre_master_secret, "master secret",
    //                     ClientHello.random + ServerHello.random)[0..47]
    // Always from the pre-master secret, which is wiped as soon as it has served.
    uint8_t randoms[2 * kTlsRandomSize];
    memcpy(randoms, p.clientRandom, kTlsRandomSize);
    memcpy(randoms + kTlsRandomSize, p.serverRandom, kTlsRandomSize);
    const bool masterOk = Prf(p.preMasterSecret, kTlsPreMasterSize, "master secret", randoms, sizeof(randoms),
                              p.masterSecret, kTlsMasterSecretSize);
    explicit_bzero(p.preMasterSecret, sizeof(p.preMasterSecret));
    if (!masterOk) return false;

    // key_block = PRF(master_secret, "key expansion", server_random + client_random),
    // cut into the two MAC secrets, the two keys and the two IVs, in that order.
    memcpy(randoms, p.serverRandom, kTlsRandomSize);
    memcpy(randoms + kTlsRandomSize, p.clientRandom, kTlsRandomSize);
    const size_t mac = suite->macLength;
    const size_t key = suite->keyLength;
    const size_t iv = suite->ivLength;
    uint8_t block[2 * (20 + 32 + 16)];
    const size_t need = 2 * (mac + key + iv);
    if (need > sizeof(block) ||
        !Prf(p.masterSecret, kTlsMasterSecretSize, "key expansion", randoms, sizeof(randoms), block, need)) {
        explicit_bzero(block, sizeof(block));
        return false;
    }
    const uint8_t* at = block;
    memcpy(p.clientWriteMacSecret, at, mac);
    at += mac;
    memcpy(p.serverWriteMacSecret, at, mac);
    at += mac;
    memcpy(p.clientWriteKey, at, key);
    at += key;
    memcpy(p.serverWriteKey, at, key);
    at += key;
    memcpy(p.clientWriteIv, at, iv);
    at += iv;
    memcpy(p.serverWriteIv, at, iv);
    explicit_bzero(block, sizeof(block));
    return KeyPendingStates();
}
