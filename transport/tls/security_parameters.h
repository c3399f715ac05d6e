// STlsSecurityParameters: one record of TLS keying state, and the table of the cipher
// suites the record layer can run.
//
// The engine keeps three such records: the pending one that the handshake fills, and
// the ones in force for writing and for reading, each put in force by a ChangeCipherSpec
// of its direction. Secret fields: the pre-master and master secrets, the MAC secrets,
// the keys and the IVs. They are wiped (explicit_bzero) whenever a record is made fresh.
#pragma once

#include <cstdint>

#include "transport/tls/tls_constants.h"

struct STlsSecurityParameters {
    uint16_t cipherSuite;  // ETlsCipherSuite, 0 = none
    uint8_t majorVersion;
    uint8_t minorVersion;
    uint8_t compressionMethod;
    uint8_t clientRandom[kTlsRandomSize];
    uint8_t serverRandom[kTlsRandomSize];
    uint8_t preMasterSecret[kTlsPreMasterSize];
    uint8_t masterSecret[kTlsMasterSecretSize];
    int32_t macSecretLength;
    int32_t keyLength;
    int32_t ivLength;
    uint8_t clientWriteMacSecret[64];
    uint8_t serverWriteMacSecret[64];
    uint8_t clientWriteKey[32];
    uint8_t serverWriteKey[32];
    uint8_t clientWriteIv[16];
    uint8_t serverWriteIv[16];
};

// Wipes every field and makes the record fresh: no suite, version 3.1, null compression.
void TlsFreshParameters(STlsSecurityParameters* p);

// Wipes the pre-master and master secrets only (after the keys are derived and both
// Finished messages are through, nothing needs them).
void TlsWipeSessionSecrets(STlsSecurityParameters* p);

// Wipes the pre-master and master secrets and the key block (MAC secrets, keys, IVs)
// while keeping suite, version and randoms: for a record whose keys already live in a
// keyed cipher state, so that the copies are no longer needed.
void TlsWipeKeyMaterial(STlsSecurityParameters* p);

enum ETlsBulkCipher : uint8_t {
    kTlsBulkNone = 0,
    kTlsBulkDes,  // CDesCipher with an 8-byte key
    kTlsBulk3des,  // CDesCipher with a 24-byte key
    kTlsBulkAes,  // CAesCipher, 128 or 256 key bits
};

// What a suite means to the record layer.
struct STlsSuiteInfo {
    uint16_t suite;
    ETlsBulkCipher bulk;
    uint8_t keyLength;  // bytes
    uint8_t ivLength;  // bytes, = block size
    uint8_t blockSize;
    uint8_t macLength;  // HMAC-SHA1: 20; 0 for the null suite
};

// The record for a suite the record layer can run, or null for any other value.
[[nodiscard]] const STlsSuiteInfo* FindTlsSuite(uint16_t suite);

// True for the suites the client offers in its ClientHello (single DES is no longer
// among them: its 56-bit key falls to exhaustive search).
[[nodiscard]] bool IsOfferedTlsSuite(uint16_t suite);

// The offered suites in order of preference.
inline constexpr uint16_t kTlsOfferedSuites[] = {
    kTlsRsaWithAes256CbcSha,
    kTlsRsaWithAes128CbcSha,
    kTlsRsaWith3desEdeCbcSha,
};
