// Throughput of our SHA-1, SHA-256, AES-128-CBC and AES-256-CBC next to OpenSSL's
// libcrypto, in the same run, on 16 KiB buffers (a full TLS record). The "Portable"
// rows force the code path used on processors without SHA or AES instructions.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "transport/crypto/aes_cipher.h"
#include "transport/crypto/cpu_features.h"
#include "transport/crypto/sha1_hash.h"
#include "transport/crypto/sha256_hash.h"

namespace {

// 16384 bytes is a whole number of 16-byte AES blocks, so the CBC rows need no padding, and
// OpenSSL's can be switched off.
constexpr size_t kBuffer = 16384;

std::vector<uint8_t> Data() {
    std::vector<uint8_t> v(kBuffer);
    // Byte i is (i * 131 + 7) mod 256, e.g. i = 1 gives 138; no random source, so every row and
    // every run works on the same input.
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 131 + 7);
    return v;
}

template <class H>
void OurHash(benchmark::State& state, bool portable) {
    // The portable switch is set before the timed loop and set back to false after it, so the rows
    // run after a Portable row take the default path again.
    nimbrel::crypto::ForcePortableCrypto(portable);
    const std::vector<uint8_t> data = Data();
    // 64 bytes holds either digest measured here: SHA-1's 20 bytes or SHA-256's 32.
    uint8_t out[64];
    for (auto _ : state) {
        // A fresh hasher each iteration, so every pass times setup, one 16 KiB update and the
        // final step, as the OpenSSL loop does with init, update and final.
        H h;
        h.Update(data.data(), data.size());
        h.Final(out);
        benchmark::DoNotOptimize(out);
    }
    nimbrel::crypto::ForcePortableCrypto(false);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBuffer);
}

void OpensslHash(benchmark::State& state, const EVP_MD* md) {
    const std::vector<uint8_t> data = Data();
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    // One context for the whole run; EVP_DigestInit_ex resets it each pass, which keeps its
    // allocation out of the timing.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, data.data(), data.size());
        EVP_DigestFinal_ex(ctx, out, &len);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBuffer);
}

void OurAes(benchmark::State& state, uint32_t bits, bool decrypt, bool portable) {
    nimbrel::crypto::ForcePortableCrypto(portable);
    const std::vector<uint8_t> data = Data();
    std::vector<uint8_t> out(kBuffer);
    const uint8_t key[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                             17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    const uint8_t iv[16] = {9};
    CAesCipher aes;
    if (!aes.SetKey(key, bits)) state.SkipWithError("SetKey failed");
    aes.SetIV(iv);
    for (auto _ : state) {
        const bool ok = decrypt ? aes.DecryptCbc(out.data(), data.data(), data.size())
                                : aes.EncryptCbc(out.data(), data.data(), data.size());
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out.data());
    }
    nimbrel::crypto::ForcePortableCrypto(false);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBuffer);
}

void OpensslAes(benchmark::State& state, const EVP_CIPHER* cipher, bool decrypt) {
    const std::vector<uint8_t> data = Data();
    // OpenSSL may write up to one block more than its input, so the output gets spare room beyond
    // kBuffer.
    std::vector<uint8_t> out(kBuffer + 32);
    const uint8_t key[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                             17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    const uint8_t iv[16] = {9};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The last argument picks the direction (1 encrypt, 0 decrypt); the context is set up once, so
    // each pass's update continues the CBC chain from the one before, as one long message.
    EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, decrypt ? 0 : 1);
    // With padding on, a decrypting update holds back its last block for the final call, which is
    // never made here; with it off, each update handles all 16384 bytes, like the encrypt case.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int len = 0;
    for (auto _ : state) {
        // Only EVP_CipherUpdate is timed; len receives the count written and is not checked.
        EVP_CipherUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(data.size()));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBuffer);
}

// Each row below is one wrapper fixing the algorithm, the direction, the key size and whether the
// portable path is forced.
void BM_Sha1_Nimbrel(benchmark::State& s) {
    OurHash<SHA1Hash>(s, false);
}
void BM_Sha1_NimbrelPortable(benchmark::State& s) {
    OurHash<SHA1Hash>(s, true);
}
void BM_Sha1_OpenSSL(benchmark::State& s) {
    OpensslHash(s, EVP_sha1());
}
void BM_Sha256_Nimbrel(benchmark::State& s) {
    OurHash<SHA256Hash>(s, false);
}
void BM_Sha256_NimbrelPortable(benchmark::State& s) {
    OurHash<SHA256Hash>(s, true);
}
void BM_Sha256_OpenSSL(benchmark::State& s) {
    OpensslHash(s, EVP_sha256());
}

void BM_Aes128CbcEncrypt_Nimbrel(benchmark::State& s) {
    OurAes(s, 128, false, false);
}
void BM_Aes128CbcEncrypt_NimbrelPortable(benchmark::State& s) {
    OurAes(s, 128, false, true);
}
void BM_Aes128CbcEncrypt_OpenSSL(benchmark::State& s) {
    OpensslAes(s, EVP_aes_128_cbc(), false);
}
void BM_Aes128CbcDecrypt_Nimbrel(benchmark::State& s) {
    OurAes(s, 128, true, false);
}
void BM_Aes128CbcDecrypt_OpenSSL(benchmark::State& s) {
    OpensslAes(s, EVP_aes_128_cbc(), true);
}
void BM_Aes256CbcEncrypt_Nimbrel(benchmark::State& s) {
    OurAes(s, 256, false, false);
}
void BM_Aes256CbcEncrypt_NimbrelPortable(benchmark::State& s) {
    OurAes(s, 256, false, true);
}
void BM_Aes256CbcEncrypt_OpenSSL(benchmark::State& s) {
    OpensslAes(s, EVP_aes_256_cbc(), false);
}
void BM_Aes256CbcDecrypt_Nimbrel(benchmark::State& s) {
    OurAes(s, 256, true, false);
}
void BM_Aes256CbcDecrypt_OpenSSL(benchmark::State& s) {
    OpensslAes(s, EVP_aes_256_cbc(), true);
}

}  // namespace

BENCHMARK(BM_Sha1_Nimbrel);
BENCHMARK(BM_Sha1_NimbrelPortable);
BENCHMARK(BM_Sha1_OpenSSL);
BENCHMARK(BM_Sha256_Nimbrel);
BENCHMARK(BM_Sha256_NimbrelPortable);
BENCHMARK(BM_Sha256_OpenSSL);
BENCHMARK(BM_Aes128CbcEncrypt_Nimbrel);
BENCHMARK(BM_Aes128CbcEncrypt_NimbrelPortable);
BENCHMARK(BM_Aes128CbcEncrypt_OpenSSL);
BENCHMARK(BM_Aes128CbcDecrypt_Nimbrel);
BENCHMARK(BM_Aes128CbcDecrypt_OpenSSL);
BENCHMARK(BM_Aes256CbcEncrypt_Nimbrel);
BENCHMARK(BM_Aes256CbcEncrypt_NimbrelPortable);
BENCHMARK(BM_Aes256CbcEncrypt_OpenSSL);
BENCHMARK(BM_Aes256CbcDecrypt_Nimbrel);
BENCHMARK(BM_Aes256CbcDecrypt_OpenSSL);

BENCHMARK_MAIN();
