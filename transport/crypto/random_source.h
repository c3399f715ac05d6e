// CRandomSource: cryptographic random bytes for the TLS handshake and RSA padding.
//
// The bytes come from the kernel (getrandom, through the platform layer). When they
// cannot be had the call fails; there is never a weaker fallback. Generate is virtual
// so that a test can put a failing or scripted source under the code that uses it.
#pragma once

#include <cstddef>

class CRandomSource {
public:
    virtual ~CRandomSource() = default;

    // Fills size bytes at buffer. True at once for size 0; false when the kernel's
    // generator fails (the buffer's content is then unspecified and must not be used).
    [[nodiscard]] virtual bool Generate(void* buffer, size_t size);
};
