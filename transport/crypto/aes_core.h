// AES block functions behind CAesCipher (internal): the portable constant-time code and
// the AES-NI code. Round keys are kept as bytes in the standard's order, 16 per round,
// so both implementations read the same schedule.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nimbrel::crypto {

// Expands a key of keyBytes (16, 24 or 32) into (rounds + 1) * 16 bytes of round keys.
void AesExpandKey(const uint8_t* key, uint32_t keyBytes, uint8_t* roundKeys);

// Portable, constant-time (no secret-dependent branches or table indexes).
void AesEncryptBlockPortable(const uint8_t* roundKeys, int rounds, const uint8_t in[16], uint8_t out[16]);
void AesDecryptBlockPortable(const uint8_t* roundKeys, int rounds, const uint8_t in[16], uint8_t out[16]);
// The S-box (or its inverse) applied to 16 bytes at once; exposed for tests.
void AesSubBytes16(uint8_t s[16], bool inverse);

// AES-NI. decKeys for the equivalent inverse cipher are made by AesNiMakeDecryptKeys.
// chain is the CBC chaining value, updated; null means each block alone.
void AesNiMakeDecryptKeys(const uint8_t* encKeys, int rounds, uint8_t* decKeys);
void AesNiEncrypt(const uint8_t* encKeys, int rounds, uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blocks);
void AesNiDecrypt(const uint8_t* decKeys, int rounds, uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blocks);

}  // namespace nimbrel::crypto
