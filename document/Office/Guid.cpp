// Version-4 GUID text; see Guid.h.
#include "document/Office/Guid.h"

#include <cstdint>

#include "platform/random.h"

std::u16string NewGuidString() {
    uint8_t b[16];
    if (!nimbrel::platform::RandomBytes(b, sizeof b)) return {};
    // The high four bits of byte 6 become 4, the version digit. For example, 0xA7 becomes 0x47.
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    std::u16string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Dashes go in before bytes 4, 6, 8 and 10. These give groups of 4, 2, 2, 2 and 6 bytes,
        // which is 8-4-4-4-12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back(u'-');
        text.push_back(kHex[b[i] >> 4]);
        text.push_back(kHex[b[i] & 0x0F]);
    }
    return text;
}
