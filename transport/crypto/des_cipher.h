// CDesCipher: DES and triple DES (FIPS 46-3; triple DES as EDE with three keys) in CBC
// mode, for the TLS suites DES-CBC-SHA and 3DES-EDE-CBC-SHA.
//
// As with CAesCipher the chaining value runs on from call to call, and until SetIV is
// called each block is enciphered alone. The key schedules are built when the key is
// set. The S-box lookups read whole packed tables with masks, so no key or data bit
// chooses a memory address.
#pragma once

#include <cstddef>
#include <cstdint>

class CDesCipher {
public:
    static constexpr uint32_t kBlockSize = 8;

    CDesCipher();
    ~CDesCipher();
    CDesCipher(const CDesCipher&) = delete;
    CDesCipher& operator=(const CDesCipher&) = delete;

    // Forgets keys, schedules and chaining value (all wiped); CBC off.
    void Init();

    // An 8-byte DES key (parity bits ignored). Clears the chaining value; CBC off.
    void SetKey8(const uint8_t* key);
    // A 24-byte triple-DES key K1 || K2 || K3. Clears the chaining value; CBC off.
    void SetKey24(const uint8_t* key);

    // The 8 bytes at iv become the chaining value; CBC on.
    void SetIV(const uint8_t* iv);
    // The current chaining value (8 bytes).
    void GetIV(uint8_t* out) const;

    // Enciphers length bytes (a multiple of 8) from in to out; out == in is allowed.
    // False, nothing written, when no key is set or the length is not a multiple of 8.
    [[nodiscard]] bool EncryptCbc(uint8_t* out, const uint8_t* in, size_t length);
    // Deciphers likewise.
    [[nodiscard]] bool DecryptCbc(uint8_t* out, const uint8_t* in, size_t length);

    // 8, 24, or 0 when no key is set.
    [[nodiscard]] uint32_t GetKeyLength() const { return m_keyLength; }

private:
    uint64_t Encipher(uint64_t block) const;
    uint64_t Decipher(uint64_t block) const;

    uint8_t m_schedule[3][16][8];  // per key, per round: eight 6-bit subkey chunks
    uint8_t m_chain[8];
    uint32_t m_keyLength;
    bool m_cbc;
};
