// Where the gateway keeps the cloud password between runs: never in the settings file, but
// in the desktop's secret store (the Secret Service over D-Bus, through libsecret) where one
// is running. Where none is, nothing is kept and the session dialog asks again.
//
// A password is filed under the cloud host and the session code it belongs to, so that a
// second session code or another server never receives it.
#pragma once

#include <memory>
#include <string>

namespace nimbrel::app {

class ISecretStore {
public:
    virtual ~ISecretStore() = default;
    // True when a store is there to ask.
    [[nodiscard]] virtual bool Available() = 0;
    // The password kept for host and session code; false when there is none (or no store).
    [[nodiscard]] virtual bool Lookup(const std::string& host, const std::u16string& sessionCode,
                                      std::u16string* password) = 0;
    // Keeps the password (replacing an older one); false with `*message` saying why.
    [[nodiscard]] virtual bool Store(const std::string& host, const std::u16string& sessionCode,
                                     const std::u16string& password, std::string* message) = 0;
    // Forgets the password kept for host and session code.
    virtual bool Clear(const std::string& host, const std::u16string& sessionCode) = 0;
};

// The Secret Service store. Available() is false, without asking D-Bus, when the session has
// no bus address and no bus socket in $XDG_RUNTIME_DIR; otherwise the first call asks the
// service once, and a store that does not answer counts as none for the rest of the run.
std::unique_ptr<ISecretStore> MakeDesktopSecretStore();

// A store that keeps nothing (no desktop session, or the user chose so).
std::unique_ptr<ISecretStore> MakeNoSecretStore();

}  // namespace nimbrel::app
