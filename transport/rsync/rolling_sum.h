// The delta engine's weak checksum: an rsync-style rolling sum.
//
// Over a window of n bytes x0..x(n-1):
//   a = sum of (x_i + 17)
//   b = sum of the running values of a = sum of (n - i) * (x_i + 17)
//   value = (b << 16) | (a & 0xFFFF)
// All arithmetic is 32-bit and wraps. Sliding the window by one byte costs a constant
// number of operations (Roll), so the encoder can test a window at every byte offset.
#pragma once

#include <cstdint>

class CRollingSum {
public:
    // Added to every byte before it is summed.
    static constexpr uint32_t kByteOffset = 17;

    CRollingSum() = default;
    virtual ~CRollingSum() = default;

    // Starts afresh over the n bytes at `data` and returns the value; n = 0 gives 0.
    uint32_t Compute(const uint8_t* data, uint32_t n) noexcept;

    // Slides a window of n bytes by one: `outByte` leaves at the front and, when `hasIn`,
    // `inByte` enters at the back. Returns the new value. Only meaningful after Compute
    // (or earlier Rolls) over the window that ends just before `inByte`.
    uint32_t Roll(uint8_t outByte, uint32_t n, bool hasIn, uint8_t inByte) noexcept {
        m_a -= outByte + kByteOffset;
        m_b -= n * (outByte + kByteOffset);
        if (hasIn) {
            m_a += inByte + kByteOffset;
            m_b += m_a;
        }
        return Value();
    }

    [[nodiscard]] uint32_t Value() const noexcept { return (m_b << 16) | (m_a & 0xFFFF); }
    // True once Compute ran.
    [[nodiscard]] bool IsValid() const noexcept { return m_valid; }

private:
    // The sums as 32-bit registers; unsigned so that wrapping is well defined.
    uint32_t m_a = 0;
    uint32_t m_b = 0;
    bool m_valid = false;
};
