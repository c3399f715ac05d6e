// The TLS 1.0 PRF on CHmac (see tls_prf.h).
#include "transport/tls/tls_prf.h"

#include <cstring>

#include "transport/crypto/hash_base.h"
#include "transport/crypto/hmac.h"

bool TlsPHash(const uint8_t* secret, size_t secretLength, const uint8_t* seed, size_t seedLength, uint8_t* out,
              size_t outLength, uint32_t hashKind) {
    if (hashKind != HASH_MD5 && hashKind != HASH_SHA1) return false;
    CHmac mac;
    if (!mac.Init(secret, secretLength, hashKind)) return false;
    const size_t size = mac.GetDigestSize();
    uint8_t a[kMaxDigestSize];  // A(i)
    uint8_t block[kMaxDigestSize];  // HMAC(secret, A(i) || seed)

    // A(1) = HMAC(secret, A(0) = seed).
    mac.Update(seed, seedLength);
    mac.Final(a);
    for (size_t done = 0; done < outLength;) {
        mac.Update(a, size);
        mac.Update(seed, seedLength);
        mac.Final(block);
        const size_t take = outLength - done < size ? outLength - done : size;
        for (size_t i = 0; i < take; ++i) out[done + i] ^= block[i];
        done += take;
        if (done < outLength) {
            mac.Update(a, size);
            mac.Final(a);
        }
    }
    explicit_bzero(a, sizeof(a));
    explicit_bzero(block, sizeof(block));
    return true;
}

bool TlsPrf(const uint8_t* secret, size_t secretLength, const char* label, const uint8_t* seed, size_t seedLength,
            uint8_t* out, size_t outLength) {
    memset(out, 0, outLength);
    const size_t labelLength = strlen(label);
    if (labelLength > kTlsPrfMaxSeed || seedLength > kTlsPrfMaxSeed - labelLength) return false;
    uint8_t labelSeed[kTlsPrfMaxSeed];
    memcpy(labelSeed, label, labelLength);
    if (seedLength != 0) memcpy(labelSeed + labelLength, seed, seedLength);
    const size_t total = labelLength + seedLength;

    const size_t half = (secretLength + 1) / 2;
    const uint8_t* s1 = secret;
    const uint8_t* s2 = secret + (secretLength - half);
    const bool ok = TlsPHash(s1, half, labelSeed, total, out, outLength, HASH_MD5) &&
                    TlsPHash(s2, half, labelSeed, total, out, outLength, HASH_SHA1);
    // The seed of a Finished or key computation is not secret, but the label buffer may
    // sit next to secrets on the stack: wipe it all the same.
    explicit_bzero(labelSeed, sizeof(labelSeed));
    if (!ok) explicit_bzero(out, outLength);
    return ok;
}
