// The gateway's settings file: "Nimbrel.ini", section "Settings", in the user's
// configuration folder ($XDG_CONFIG_HOME/Vellory/Nimbrel, else ~/.config/Vellory/Nimbrel).
//
// It keeps the last session code and the values that would otherwise be built into the
// program: the cloud host and port, the pinned server key (hex modulus and exponent) and
// the name of the shared-memory serial ring. The password is never kept here; a
// "Password" key left by an older version is never read as a password and is dropped the
// next time the file is written.
//
// Reading never fails: a file that is missing gives the defaults silently; one that cannot
// be read or parsed gives the defaults and a message saying why; a single bad value
// (a pinned key that is not hex, a port out of range) is refused with a message naming its
// key, and that setting keeps its default. The folder is made 0700 and the file 0600, and
// the file is replaced atomically so that a crash never leaves half a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nimbrel::app {

inline constexpr const char* kSettingsFileName = "Nimbrel.ini";
inline constexpr const char* kSettingsSection = "Settings";
inline constexpr const char* kKeySessionCode = "SessionCode";
inline constexpr const char* kKeyHost = "Host";
inline constexpr const char* kKeyPort = "Port";
inline constexpr const char* kKeyPinnedModulus = "PinnedKeyModulus";
inline constexpr const char* kKeyPinnedExponent = "PinnedKeyExponent";
inline constexpr const char* kKeyRingName = "RingName";
inline constexpr const char* kKeyOldPassword = "Password";

// A stored session code longer than this many UTF-16 units arrives cut to it.
inline constexpr size_t kMaxSessionCodeLength = 127;

struct SAppSettings {
    std::u16string sessionCode;
    std::string host;  // none built in: empty until set
    uint16_t port = 443;
    std::string pinnedModulusHex;  // none built in: empty until set
    uint32_t pinnedExponent = 65537;
    std::string ringName;  // the serial ring's name; defaults to the built-in one

    SAppSettings();
    bool operator==(const SAppSettings&) const = default;
};

struct SSettingsLoad {
    SAppSettings settings;
    std::vector<std::string> messages;  // one line each, for the user; empty when all was well
    bool foundOldPassword = false;  // the file still holds a "Password" key
};

// The program's folder of one kind in the user's home: "$<xdgVariable>/Vellory/Nimbrel" when
// that variable holds an absolute path, else "$HOME/<underHome>/Vellory/Nimbrel"; empty when
// neither is available.
std::string UserFolder(const char* xdgVariable, const char* underHome);

// The folder that holds the settings file, from $XDG_CONFIG_HOME or $HOME/.config (UserFolder).
std::string SettingsFolder();

// Makes every missing folder of `folder` with mode 0700 (a folder that exists is left as it
// is): 0, or the errno of the step that failed.
int MakePrivateFolders(const std::string& folder);

// Reads the settings file at `path`; never throws for anything the file holds.
SSettingsLoad LoadSettings(const std::string& path);

// Writes `settings` to `path` atomically, making missing folders of its folder with mode
// 0700 (an existing settings folder of ours that others may enter is tightened to 0700)
// and the file with mode 0600. Every other key, section and comment of an existing file
// stays; a "Password" key is dropped; an existing file that cannot be parsed is kept as
// "<path>.old" before the new one replaces it. Returns 0 or an errno, with `*message` saying why
// (EINVAL for a value that cannot be stored on one line).
int SaveSettings(const std::string& path, const SAppSettings& settings, std::string* message);

// Changes only the session code (when `sessionCode` is not null) and drops an old
// "Password" key; every other line of the file stays as it is, so a value the program
// refused when reading is not overwritten with its default. Folders, modes and errors as
// SaveSettings.
int UpdateSettings(const std::string& path, const std::u16string* sessionCode, std::string* message);

// The settings file's path: SettingsFolder() + "/Nimbrel.ini"; empty when there is no folder.
std::string SettingsFilePath();

}  // namespace nimbrel::app
