// The TLS 1.0 pseudo-random function (RFC 2246, section 5), from which the master
// secret, the key block and both Finished messages are computed.
//
//   PRF(secret, label, seed) = P_MD5(S1, label || seed) XOR P_SHA1(S2, label || seed)
//
// S1 and S2 are the two halves of the secret, each ceil(length / 2) bytes (sharing the
// middle byte when the length is odd). The secret, the output and the HMAC state are
// secret; the HMAC objects wipe their key pads when they go.
#pragma once

#include <cstddef>
#include <cstdint>

// The longest label || seed the PRF takes.
inline constexpr size_t kTlsPrfMaxSeed = 256;

// P_hash of RFC 2246: A(0) = seed, A(i) = HMAC(secret, A(i-1)), and the blocks
// HMAC(secret, A(i) || seed) are XORed into out (which the caller has zeroed or filled)
// until outLength bytes are covered. hashKind is HASH_MD5 or HASH_SHA1 (EHashKind).
// False, out untouched, for another kind.
[[nodiscard]] bool TlsPHash(const uint8_t* secret, size_t secretLength, const uint8_t* seed, size_t seedLength,
                            uint8_t* out, size_t outLength, uint32_t hashKind);

// The PRF: writes outLength bytes at out. label is a zero-terminated ASCII text ("master
// secret", "key expansion", "client finished", "server finished"). False, out zeroed,
// when label || seed is longer than kTlsPrfMaxSeed.
[[nodiscard]] bool TlsPrf(const uint8_t* secret, size_t secretLength, const char* label, const uint8_t* seed,
                          size_t seedLength, uint8_t* out, size_t outLength);
