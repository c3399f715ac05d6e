// Cloud settings and the wiping of their secrets; see CloudSettings.h.
#include "app/Cloud/CloudSettings.h"

namespace nimbrel::cloud {

// Zeroes through a volatile pointer so the stores count as observable and are not dropped before
// clear() empties the string.
void WipeSecret(std::u16string& text) noexcept {
    volatile char16_t* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
}

SCloudSettings& SCloudSettings::operator=(const SCloudSettings& other) {
    if (this == &other) return *this;
    // The old secrets are wiped before the copies below replace them. The self-assignment check
    // keeps an object from wiping its own source.
    WipeSecret(sessionCode);
    WipeSecret(password);
    host = other.host;
    port = other.port;
    pinnedModulusHex = other.pinnedModulusHex;
    pinnedExponent = other.pinnedExponent;
    sessionCode = other.sessionCode;
    password = other.password;
    return *this;
}

SCloudSettings::~SCloudSettings() {
    WipeSecret(sessionCode);
    WipeSecret(password);
}

}  // namespace nimbrel::cloud
