// CAesCipher: AES-128/192/256 (FIPS-197) in CBC mode for the TLS record layer.
//
// The chaining value runs on from call to call, so consecutive records of one TLS
// direction form one CBC chain (each record's first block is chained to the last cipher
// block of the record before). Until SetIV is called each block is enciphered alone,
// which is how the standard's single-block examples are checked. Encryption and
// decryption schedules are both built by SetKey; the AES instructions are used when
// the processor has them, otherwise constant-time portable code.
#pragma once

#include <cstddef>
#include <cstdint>

class CAesCipher {
public:
    static constexpr uint32_t kBlockSize = 16;

    CAesCipher();
    ~CAesCipher();
    CAesCipher(const CAesCipher&) = delete;
    CAesCipher& operator=(const CAesCipher&) = delete;

    // Forgets key, schedules and chaining value (all wiped); CBC off.
    void Init();

    // Keys the cipher with bits / 8 bytes at key; bits is 128, 192 or 256. Clears the
    // chaining value and turns CBC off. False, and the cipher unkeyed, for other sizes.
    [[nodiscard]] bool SetKey(const uint8_t* key, uint32_t bits);

    // The 16 bytes at iv become the chaining value; CBC on.
    void SetIV(const uint8_t* iv);

    // The current chaining value (16 bytes): the last cipher block of the chain.
    void GetIV(uint8_t* out) const;

    // Enciphers length bytes (a multiple of 16) from in to out; out == in is allowed,
    // other overlaps are not. False, nothing written, when unkeyed or the length is not a
    // multiple of 16.
    [[nodiscard]] bool EncryptCbc(uint8_t* out, const uint8_t* in, size_t length);
    // Deciphers likewise.
    [[nodiscard]] bool DecryptCbc(uint8_t* out, const uint8_t* in, size_t length);

    [[nodiscard]] uint32_t GetKeyBits() const { return m_bits; }

private:
    alignas(16) uint8_t m_encKeys[15 * 16];  // round keys, standard order
    alignas(16) uint8_t m_decKeys[15 * 16];  // equivalent inverse cipher keys (AES-NI only)
    uint8_t m_chain[16];
    uint32_t m_bits;  // 0 when unkeyed
    int m_rounds;  // 10, 12 or 14
    bool m_cbc;
    bool m_useNi;
};
