// CCrc32: the CRC-32 of ISO-HDLC / zlib (reflected polynomial 0xEDB88320).
//
// Every user starts the register at 0xFFFFFFFF and takes the register after the last byte
// WITHOUT the standard's final complement: the value is the bitwise complement of zlib's
// crc32() of the same bytes ("abc" gives 0xCADBBE3D). The delta engine's block checksums
// and trailer, the gateway's keepalive and final messages and the paginator's cache keys
// all rely on that value.
//
// The table is built once per process, thread-safely, on first use. Update works eight
// bytes at a time (slicing-by-8) so that it keeps pace with zlib.
#pragma once

#include <cstddef>
#include <cstdint>

class CCrc32 {
public:
    static constexpr uint32_t kPolynomial = 0xEDB88320u;
    static constexpr uint32_t kInitial = 0xFFFFFFFFu;

    // Builds the table on the first call of the process and sets the register.
    void Init(uint32_t initial = kInitial) noexcept;
    // Runs the register over n bytes.
    void Update(const void* data, size_t n) noexcept;
    // The register itself (not complemented).
    uint32_t GetValue() const noexcept { return m_register; }

    // Init(0xFFFFFFFF), Update, GetValue in one call.
    static uint32_t Compute(const void* data, size_t n) noexcept;
    // The standard 256-entry table (entry 1 is 0x77073096, entry 128 0xEDB88320), for users
    // that run the byte step in their own loops:
    //   reg = Table()[(reg ^ b) & 0xFF] ^ (reg >> 8).
    static const uint32_t* Table() noexcept;

    // Tests and benchmarks: true keeps to the portable table path even where the processor
    // could fold with carry-less multiplication.
    static void SetPortableOnly(bool portableOnly) noexcept;

private:
    uint32_t m_register = kInitial;
};
