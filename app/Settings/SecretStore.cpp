// The password's keeping place: the desktop's Secret Service through libsecret, or nowhere
// (see SecretStore.h).
#include "app/Settings/SecretStore.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "app/Cloud/CloudSettings.h"
#include "platform/text_codec.h"

namespace nimbrel::app {

namespace {

// Lookup, Store and Clear all pass the same two string attributes, host and session code, so an
// entry is found or cleared only under the pair it was stored with; the entry with a null name
// ends the attribute list.
const SecretSchema* PasswordSchema() {
    static const SecretSchema schema = {"com.vellory.Nimbrel.CloudPassword",
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"host", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"session-code", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

// Writes through a volatile pointer so the zeroing is not dropped as a dead store before clear()
// releases the length; Store uses it on the UTF-8 copy of the password.
void Wipe(std::string& s) {
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

// A session bus to talk to: an address in the environment, or the usual socket.
bool HaveSessionBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // A non-empty address is enough here; whether anything listens on it is left to the lookup in
    // Available().
    if (address != nullptr && *address != '\0') return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset or relative runtime folder counts as no bus, with no further checks.
    if (runtime == nullptr || *runtime != '/') return false;
    struct stat st {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

class CDesktopSecretStore : public ISecretStore {
public:
    bool Available() override {
        // The first answer is cached for the run; Lookup can still turn it false later, but
        // nothing turns it back to true.
        if (m_checked) return m_available;
        m_checked = true;
        if (!HaveSessionBus()) return m_available = false;
        // One lookup that finds nothing tells whether a service answers at all.
        GError* error = nullptr;
        // Empty host and empty code match no real entry; a match is freed and ignored, because
        // only an error decides availability.
        gchar* found =
            secret_password_lookup_sync(PasswordSchema(), nullptr, &error, "host", "", "session-code", "", nullptr);
        if (found != nullptr) secret_password_free(found);
        m_available = error == nullptr;
        if (error != nullptr) g_error_free(error);
        return m_available;
    }

    bool Lookup(const std::string& host, const std::u16string& sessionCode, std::u16string* password) override {
        if (!Available()) return false;
        const std::string code = platform::Utf16ToUtf8(sessionCode);
        GError* error = nullptr;
        gchar* found = secret_password_lookup_sync(PasswordSchema(), nullptr, &error, "host", host.c_str(),
                                                   "session-code", code.c_str(), nullptr);
        // A failed lookup marks the store unavailable for the rest of the run, so later Lookup,
        // Store and Clear calls return false without asking D-Bus again.
        if (error != nullptr) {
            g_error_free(error);
            m_available = false;
        }
        // No match without an error returns false, and the store stays available.
        if (found == nullptr) return false;
        *password = platform::Utf8ToUtf16(found);
        secret_password_free(found);
        return true;
    }

    bool Store(const std::string& host, const std::u16string& sessionCode, const std::u16string& password,
               std::string* message) override {
        if (!Available()) {
            if (message != nullptr) *message = "No secret store is running; the password is not kept.";
            return false;
        }
        const std::string code = platform::Utf16ToUtf8(sessionCode);
        std::string secret = platform::Utf16ToUtf8(password);
        // The label is the text a keyring tool shows; the session code and host make entries for
        // different sessions tell apart.
        const std::string label = "Halvora Nimbrel cloud password (" + code + " on " + host + ")";
        GError* error = nullptr;
        const gboolean ok =
            secret_password_store_sync(PasswordSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                       nullptr, &error, "host", host.c_str(), "session-code", code.c_str(), nullptr);
        // Wiped right after the call and before the error check, so the UTF-8 copy is cleared on
        // both the failing and the succeeding path.
        Wipe(secret);
        if (error != nullptr) {
            if (message != nullptr) {
                *message = std::string("The password could not be kept in the secret store: ") + error->message;
            }
            g_error_free(error);
            return false;
        }
        // A false result without a GError returns false and leaves `*message` as it was.
        return ok != FALSE;
    }

    bool Clear(const std::string& host, const std::u16string& sessionCode) override {
        if (!Available()) return false;
        const std::string code = platform::Utf16ToUtf8(sessionCode);
        GError* error = nullptr;
        const gboolean ok = secret_password_clear_sync(PasswordSchema(), nullptr, &error, "host", host.c_str(),
                                                       "session-code", code.c_str(), nullptr);
        // Unlike in Lookup, an error here is freed but does not mark the store unavailable.
        if (error != nullptr) g_error_free(error);
        return ok != FALSE;
    }

private:
    // Set by the first Available() call; until then m_available means nothing.
    bool m_checked = false;
    bool m_available = false;
};

// Every call reports failure; Store gives the same message as the desktop store gives when no
// service answers.
class CNoSecretStore : public ISecretStore {
public:
    bool Available() override { return false; }
    bool Lookup(const std::string&, const std::u16string&, std::u16string*) override { return false; }
    bool Store(const std::string&, const std::u16string&, const std::u16string&, std::string* message) override {
        if (message != nullptr) *message = "No secret store is running; the password is not kept.";
        return false;
    }
    bool Clear(const std::string&, const std::u16string&) override { return false; }
};

}  // namespace

std::unique_ptr<ISecretStore> MakeDesktopSecretStore() {
    return std::make_unique<CDesktopSecretStore>();
}

std::unique_ptr<ISecretStore> MakeNoSecretStore() {
    return std::make_unique<CNoSecretStore>();
}

}  // namespace nimbrel::app
