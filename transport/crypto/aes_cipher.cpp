// CAesCipher: keying and the CBC chain over the AES block functions of aes_core.h.
#include "transport/crypto/aes_cipher.h"

#include <cstring>

#include "transport/crypto/aes_core.h"
#include "transport/crypto/cpu_features.h"

using namespace nimbrel::crypto;

CAesCipher::CAesCipher() {
    m_bits = 0;
    Init();
}

// Wipes both key schedules and the chaining value before the object's memory is released.
// explicit_bzero is used because these stores are never read again, and a plain memset there could
// be dropped by the optimiser.
CAesCipher::~CAesCipher() {
    Init();
}

void CAesCipher::Init() {
    explicit_bzero(m_encKeys, sizeof(m_encKeys));
    explicit_bzero(m_decKeys, sizeof(m_decKeys));
    explicit_bzero(m_chain, sizeof(m_chain));
    m_bits = 0;
    m_rounds = 0;
    m_cbc = false;
    m_useNi = false;
}

bool CAesCipher::SetKey(const uint8_t* key, uint32_t bits) {
    // Init runs first, so a rejected size leaves the cipher unkeyed, and a new key never inherits
    // the old chain or CBC state.
    Init();
    if (bits != 128 && bits != 192 && bits != 256) return false;
    // 128 bits gives 10 rounds, 192 gives 12 and 256 gives 14.
    m_rounds = static_cast<int>(bits / 32 + 6);
    AesExpandKey(key, bits / 8, m_encKeys);
    m_useNi = ActiveCpuFeatures().aesNi;
    // Only the AES-NI path reads m_decKeys; portable decryption walks m_encKeys from the last
    // round key back.
    if (m_useNi) AesNiMakeDecryptKeys(m_encKeys, m_rounds, m_decKeys);
    // Set last, because m_bits != 0 is the test EncryptCbc and DecryptCbc use for "keyed".
    m_bits = bits;
    return true;
}

void CAesCipher::SetIV(const uint8_t* iv) {
    memcpy(m_chain, iv, 16);
    m_cbc = true;
}

void CAesCipher::GetIV(uint8_t* out) const {
    memcpy(out, m_chain, 16);
}

bool CAesCipher::EncryptCbc(uint8_t* out, const uint8_t* in, size_t length) {
    if (m_bits == 0 || length % 16 != 0) return false;
    const size_t blocks = length / 16;
    if (m_useNi) {
        // A null chain makes the kernel encipher each block alone; otherwise the kernel updates
        // m_chain itself.
        AesNiEncrypt(m_encKeys, m_rounds, m_cbc ? m_chain : nullptr, in, out, blocks);
        return true;
    }
    uint8_t b[16];
    for (size_t i = 0; i < blocks; ++i) {
        memcpy(b, in + 16 * i, 16);
        if (m_cbc) {
            for (int j = 0; j < 16; ++j) b[j] ^= m_chain[j];
        }
        AesEncryptBlockPortable(m_encKeys, m_rounds, b, out + 16 * i);
        // Each cipher block becomes the chaining value for the next block, and the last one
        // carries over to the next call.
        if (m_cbc) memcpy(m_chain, out + 16 * i, 16);
    }
    explicit_bzero(b, sizeof(b));
    return true;
}

bool CAesCipher::DecryptCbc(uint8_t* out, const uint8_t* in, size_t length) {
    if (m_bits == 0 || length % 16 != 0) return false;
    const size_t blocks = length / 16;
    if (m_useNi) {
        AesNiDecrypt(m_decKeys, m_rounds, m_cbc ? m_chain : nullptr, in, out, blocks);
        return true;
    }
    uint8_t c[16];
    for (size_t i = 0; i < blocks; ++i) {
        memcpy(c, in + 16 * i, 16);  // kept: out may be in
        AesDecryptBlockPortable(m_encKeys, m_rounds, c, out + 16 * i);
        if (m_cbc) {
            for (int j = 0; j < 16; ++j) out[16 * i + j] ^= m_chain[j];
            // This takes the saved cipher block rather than out, which may already hold plaintext
            // when decrypting in place.
            memcpy(m_chain, c, 16);
        }
    }
    return true;
}
