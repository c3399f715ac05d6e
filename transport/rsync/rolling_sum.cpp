// CRollingSum::Compute: the weak checksum of a whole window, computed afresh.
#include "transport/rsync/rolling_sum.h"

uint32_t CRollingSum::Compute(const uint8_t* data, uint32_t n) noexcept {
    // Sum the plain bytes four at a time, then add the offset's share in closed form:
    // sum over i of (n - i) * 17 = 17 * n * (n + 1) / 2 (taken mod 2^32).
    uint32_t a = 0;
    uint32_t b = 0;
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const uint32_t x0 = data[i], x1 = data[i + 1], x2 = data[i + 2], x3 = data[i + 3];
        b += 4 * a + 4 * x0 + 3 * x1 + 2 * x2 + x3;
        a += x0 + x1 + x2 + x3;
    }
    for (; i < n; ++i) {
        a += data[i];
        b += a;
    }
    // n * (n + 1) / 2 without losing the bit that the division needs.
    const uint64_t triangle = uint64_t(n) * (uint64_t(n) + 1) / 2;
    m_a = a + n * kByteOffset;
    m_b = b + uint32_t(triangle) * kByteOffset;
    m_valid = true;
    return Value();
}
