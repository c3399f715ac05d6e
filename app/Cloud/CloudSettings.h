// What the cloud link needs to know before it connects: the server's host and port, the
// pinned server key, and the user's session code and password.
//
// Nothing is built in: until a host and a pinned key are set the link refuses to start
// and says why. The password and the session code are secrets: they are never logged or
// shown, and their memory is wiped when the settings go away or are replaced.
#pragma once

#include <cstdint>
#include <string>

namespace nimbrel::cloud {

struct SCloudSettings {
    std::string host;  // DNS name or IPv4 literal; also the name the certificate must carry
    uint16_t port = 443;
    std::string pinnedModulusHex;  // the server key that signs its certificates
    uint32_t pinnedExponent = 65537;
    std::u16string sessionCode;  // secret
    std::u16string password;  // secret

    SCloudSettings() = default;
    SCloudSettings(const SCloudSettings&) = default;
    SCloudSettings& operator=(const SCloudSettings& other);
    ~SCloudSettings();

    // True when a connection may be tried: a host and a pinned key are set.
    [[nodiscard]] bool IsComplete() const { return !host.empty() && !pinnedModulusHex.empty(); }
};

// The status when a host is set but no server key is pinned (a key missing from the
// settings, or one the settings file held in a form that was refused).
inline constexpr char16_t kStatusNoPinnedKey[] =
    u"No server key is pinned: set \"PinnedKeyModulus\" in the settings to connect.";

// Overwrites a secret's characters before its memory is given back.
void WipeSecret(std::u16string& text) noexcept;

}  // namespace nimbrel::cloud
