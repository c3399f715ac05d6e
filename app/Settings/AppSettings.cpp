// Reading and writing the gateway's settings file (see AppSettings.h).
#include "app/Settings/AppSettings.h"

#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "app/Serial/SerialRingBuffer.h"
#include "platform/file_io.h"
#include "platform/file_meta.h"
#include "platform/text_codec.h"

namespace nimbrel::app {
namespace {

// Loads and saves the gateway's INI-style settings file in the user's config folder. LoadSettings
// reads the whole file and falls back to defaults when the text is not UTF-8 or has a line it
// cannot parse. It then checks each key of section "Settings" on its own, collecting messages
// instead of failing. SaveSettings and UpdateSettings check the values they will store, build
// "key=value" lines and pass them to WriteSettingsLines. WriteSettingsLines merges those lines
// into the existing text through MergeSettings, so other sections, keys and comments survive; an
// unparsable old file is kept as "<name>.old". Folders are made 0700 and the file is written
// atomically as 0600.
std::string Trim(std::string_view s) {
    // Only spaces and tabs are stripped at the front, but a trailing '\r' is also dropped so CRLF
    // files read like LF files; e.g. " a=b\r" becomes "a=b".
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return std::string(s.substr(b, e - b));
}

// Case folding covers ASCII A–Z only; every other byte, including the bytes of multibyte UTF-8
// characters, must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool IsHexText(std::string_view s) {
    // Empty text is not hex, so callers that allow an empty value test for it before calling this.
    if (s.empty()) return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// Text that is valid UTF-8 and has no control characters (C0, DEL or C1), so that it stays
// one INI line that every reader splits the same way and prints harmlessly.
bool IsStorableText(std::string_view s) {
    // The comparison at the end accepts the text as UTF-8 only when converting it to UTF-16 and
    // back gives the same bytes.
    const std::u16string text = platform::Utf8ToUtf16(s);
    for (char16_t c : text) {
        // The range 0x7F–0x9F covers DEL and the C1 controls; testing UTF-16 units catches a
        // two-byte C1 character such as U+0085 that a byte test would miss.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    }
    return platform::Utf16ToUtf8(text) == s;
}

std::string ErrnoText(int err) {
    return std::generic_category().message(err);
}

std::string Quoted(const char* key) {
    return std::string("\"") + key + "\"";
}

// Uppercase hex with at least one digit, padded to an even count: 65537 (0x10001) gives "010001",
// 3 gives "03", 0 gives "00".
std::string HexOfExponent(uint32_t e) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    do {
        out.insert(out.begin(), kDigits[e & 0xF]);
        e >>= 4;
    } while (e != 0);
    if (out.size() % 2 != 0) out.insert(out.begin(), '0');
    return out;
}

// A settings folder of ours that others may enter is closed to them (0700). Links and
// folders of other owners are left as they are.
void TightenFolder(const std::string& folder) {
    platform::FileInfo info;
    // A failed lookup, a path that is not a folder or a link leaves the folder unchanged.
    if (platform::GetFileInfo(folder, &info, false) != 0 || !info.isFolder || info.isSymlink) return;
    // A zero in the low six mode bits means group and others already have no access, so nothing is
    // changed.
    if (info.owner != ::geteuid() || (info.mode & 077) == 0) return;
    (void)platform::ChangeMode(folder, 0700);
}

// A settings file of ours that others may read or write becomes 0600 (a replacement takes
// over the old file's mode, so this comes first). Links and files of other owners are left
// as they are.
void TightenFile(const std::string& path) {
    platform::FileInfo info;
    // Anything but a regular file, including a missing one, is left alone; WriteFileAtomically
    // then creates it with 0600.
    if (platform::GetFileInfo(path, &info, false) != 0 || !info.isRegular) return;
    if (info.owner != ::geteuid() || (info.mode & 077) == 0) return;
    (void)platform::ChangeMode(path, 0600);
}

// Replaces `path` with `content` atomically; the result is 0600 (see TightenFile).
int WritePrivateFile(const std::string& path, std::string_view content) {
    TightenFile(path);
    return platform::WriteFileAtomically(path, content, 0600);
}

// True when `content` reads as a settings file (UTF-8; every line empty, a comment, a
// section or key=value).
bool ParsesAsSettings(std::string_view content) {
    // Same UTF-8 round-trip test as IsStorableText, applied to the whole text.
    if (platform::Utf16ToUtf8(platform::Utf8ToUtf16(content)) != content) return false;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t end = content.find('\n', pos);
        if (end == std::string::npos) end = content.size();
        std::string line = Trim(content.substr(pos, end - pos));
        pos = end + 1;
        // A UTF-8 byte order mark is skipped at the start of any line, not only the first.
        if (line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line = Trim(std::string_view(line).substr(3));
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        for (unsigned char c : line) {
            // Only C0 controls and DEL fail here; C1 characters pass, unlike in IsStorableText.
            if (c < 0x20 || c == 0x7F) return false;
        }
        if (line.front() == '[') {
            if (line.back() != ']') return false;
            continue;
        }
        const size_t eq = line.find('=');
        // A line without '=' or with an empty key fails the whole file; "key=" with an empty value
        // passes.
        if (eq == std::string::npos || eq == 0) return false;
    }
    return true;
}

// True when `key` is one of the keys of `ours` ("key=value" lines) or the old password.
bool IsReplacedKey(std::string_view key, const std::vector<std::string>& ours) {
    // The old password key always counts as replaced, so merging drops it even when `ours` is
    // empty.
    if (EqualsNoCase(key, kKeyOldPassword)) return true;
    for (const std::string& line : ours) {
        // Each entry of `ours` is "key=value", so the text before its first '=' is the key.
        if (EqualsNoCase(key, std::string_view(line).substr(0, line.find('=')))) return true;
    }
    return false;
}

// The existing file's text with our keys of section "Settings" replaced by `ours` (one
// "key=value" line each) and any "Password" key dropped; every other section, key and
// comment stays where it was. Our keys the file lacks go at the end of its "Settings"
// section, or into a new one at the end.
std::string MergeSettings(std::string_view existing, const std::vector<std::string>& ours) {
    std::string out;
    bool inSettings = false;
    bool sawSettings = false;
    bool written = false;
    // Our lines are written once; a file with two "Settings" sections gets them only at the end of
    // the first.
    auto writeOurs = [&] {
        if (written) return;
        for (const std::string& line : ours) out += line + "\n";
        written = true;
    };
    size_t pos = 0;
    while (pos < existing.size()) {
        size_t end = existing.find('\n', pos);
        if (end == std::string::npos) end = existing.size();
        const std::string_view raw = existing.substr(pos, end - pos);
        pos = end + 1;
        const std::string line = Trim(raw);
        if (!line.empty() && line.front() == '[' && line.back() == ']') {
            // A new header while inside "Settings" puts our lines at the end of that section,
            // before the header.
            if (inSettings) writeOurs();
            // The name is trimmed inside the brackets and compared without ASCII case, so "[
            // settings ]" matches.
            inSettings = EqualsNoCase(Trim(std::string_view(line).substr(1, line.size() - 2)), kSettingsSection);
            sawSettings = sawSettings || inSettings;
            // The untrimmed line is kept, so indentation and any '\r' stay as they were.
            out.append(raw);
            out += '\n';
            continue;
        }
        if (inSettings && !line.empty() && line[0] != ';' && line[0] != '#') {
            const size_t eq = line.find('=');
            // Our keys and the old password are dropped from every "Settings" section; lines
            // without '=' stay.
            if (eq != std::string::npos && IsReplacedKey(Trim(line.substr(0, eq)), ours)) continue;
        }
        out.append(raw);
        out += '\n';
    }
    // When the file ends inside "Settings", our lines go last.
    if (inSettings) writeOurs();
    if (!sawSettings) {
        // Every copied line ends in '\n', so this adds one blank line before the new section
        // unless the text is empty or already ends with a blank line.
        if (!out.empty() && out.back() == '\n' && out.size() >= 2 && out[out.size() - 2] != '\n') out += '\n';
        out += "[";
        out += kSettingsSection;
        out += "]\n";
        writeOurs();
    }
    return out;
}

}  // namespace

SAppSettings::SAppSettings() : ringName(kRingName) {}

// The XDG variable is used only when it holds an absolute path; otherwise HOME plus `underHome`.
// If neither is absolute the result is empty, which callers report as "no folder". Trailing
// slashes are removed, so "/h/cfg/" gives "/h/cfg" plus the fixed suffix.
std::string UserFolder(const char* xdgVariable, const char* underHome) {
    std::string base;
    if (const char* xdg = std::getenv(xdgVariable); xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        base = std::string(home) + "/" + underHome;
    } else {
        return {};
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/Vellory/Nimbrel";
}

std::string SettingsFolder() {
    return UserFolder("XDG_CONFIG_HOME", ".config");
}

// Missing ancestors are made first, from the top down, each 0700; folders that already exist keep
// their mode. The recursion stops at "." and "/".
int MakePrivateFolders(const std::string& folder) {
    if (folder.empty() || platform::IsFolder(folder)) return 0;
    const std::string parent = platform::ParentFolder(folder);
    if (parent != folder && parent != "." && parent != "/") {
        if (int err = MakePrivateFolders(parent); err != 0) return err;
    }
    int err = platform::MakeFolder(folder, 0700);
    // EEXIST, e.g. when another process made it meanwhile, counts as success only if a folder is
    // there now.
    if (err == EEXIST) return platform::IsFolder(folder) ? 0 : ENOTDIR;
    return err;
}

std::string SettingsFilePath() {
    std::string folder = SettingsFolder();
    // An empty folder gives an empty path, which SaveSettings and UpdateSettings report as ENOENT.
    return folder.empty() ? folder : folder + "/" + kSettingsFileName;
}

SSettingsLoad LoadSettings(const std::string& path) {
    SSettingsLoad out;
    std::string content;
    if (int err = platform::ReadWholeFile(path, &content); err != 0) {
        // A missing file gives the defaults with no message; any other read error adds one.
        if (err != ENOENT) {
            out.messages.push_back("Cannot read the settings file " + path + ": " + ErrnoText(err) +
                                   "; using the defaults.");
        }
        return out;
    }
    if (platform::Utf16ToUtf8(platform::Utf8ToUtf16(content)) != content) {
        out.messages.push_back("The settings file " + path + " is not UTF-8 text; using the defaults.");
        return out;
    }
    if (content.size() >= 3 && content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);

    // First pass: the key/value pairs of section "Settings"; any line that is neither a
    // section, a comment nor key=value makes the whole file suspect.
    std::vector<std::pair<std::string, std::string>> pairs;
    bool inSettings = false;
    size_t lineNo = 0;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t end = content.find('\n', pos);
        if (end == std::string::npos) end = content.size();
        const std::string line = Trim(std::string_view(content).substr(pos, end - pos));
        pos = end + 1;
        ++lineNo;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        bool bad = false;
        // Any control character marks the line bad, which sends it to the parse error below.
        for (unsigned char c : line) bad = bad || c < 0x20 || c == 0x7F;
        if (!bad && line.front() == '[') {
            if (line.back() != ']') {
                bad = true;
            } else {
                inSettings = EqualsNoCase(Trim(std::string_view(line).substr(1, line.size() - 2)), kSettingsSection);
                continue;
            }
        }
        // A bad line skips the search for '=' so the error branch handles it.
        const size_t eq = bad ? std::string::npos : line.find('=');
        if (eq == std::string::npos || eq == 0) {
            // A parse error discards every pair read so far and resets the settings and
            // foundOldPassword.
            out.settings = SAppSettings();
            out.messages.push_back("The settings file " + path + " cannot be parsed (line " + std::to_string(lineNo) +
                                   "); using the defaults.");
            out.foundOldPassword = false;
            return out;
        }
        // Keys outside "Settings" must be well formed but are ignored; for a key repeated inside
        // it, the later valid value wins in the loop below.
        if (inSettings) pairs.emplace_back(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
    }

    for (const auto& [key, value] : pairs) {
        if (EqualsNoCase(key, kKeySessionCode)) {
            std::u16string code = platform::Utf8ToUtf16(value);
            // The length limit counts UTF-16 units.
            if (code.size() > kMaxSessionCodeLength) code.resize(kMaxSessionCodeLength);
            out.settings.sessionCode = std::move(code);
        } else if (EqualsNoCase(key, kKeyHost)) {
            out.settings.host = value;
        } else if (EqualsNoCase(key, kKeyPort)) {
            unsigned long port = 0;
            // At most five decimal digits before strtoul, so it cannot overflow; "70000" passes
            // this test but fails the range check, while "+80" is rejected.
            bool ok = !value.empty() && value.size() <= 5;
            for (char c : value) ok = ok && c >= '0' && c <= '9';
            if (ok) port = std::strtoul(value.c_str(), nullptr, 10);
            // The message names the current value: the default, or an earlier valid "Port" line.
            if (!ok || port == 0 || port > 65535) {
                out.messages.push_back("The setting " + Quoted(kKeyPort) + " in " + path +
                                       " is not a port number from 1 to 65535; using " +
                                       std::to_string(out.settings.port) + ".");
            } else {
                out.settings.port = static_cast<uint16_t>(port);
            }
        } else if (EqualsNoCase(key, kKeyPinnedModulus)) {
            if (value.empty()) {
                // An empty value explicitly removes any pinned modulus.
                out.settings.pinnedModulusHex.clear();
            } else if (!IsHexText(value)) {
                out.messages.push_back("The setting " + Quoted(kKeyPinnedModulus) + " in " + path +
                                       " is not valid hex; no server key is pinned.");
            } else {
                out.settings.pinnedModulusHex = value;
            }
        } else if (EqualsNoCase(key, kKeyPinnedExponent)) {
            std::string digits = value;
            while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
            // An empty value keeps the current exponent.
            if (value.empty()) continue;
            // E.g. "10001" (65537) is accepted; "1" is below 3 and "4" is even, so both are
            // rejected.
            if (!IsHexText(value) || digits.size() > 8 || std::strtoul(digits.c_str(), nullptr, 16) < 3 ||
                std::strtoul(digits.c_str(), nullptr, 16) % 2 == 0) {
                out.messages.push_back("The setting " + Quoted(kKeyPinnedExponent) + " in " + path +
                                       " is not valid hex for an odd exponent of at least 3; using " +
                                       HexOfExponent(out.settings.pinnedExponent) + ".");
            } else {
                out.settings.pinnedExponent = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
            }
        } else if (EqualsNoCase(key, kKeyRingName)) {
            // An empty value keeps the ring name set by the constructor.
            if (!value.empty()) out.settings.ringName = value;
        } else if (EqualsNoCase(key, kKeyOldPassword)) {
            out.foundOldPassword = true;  // never read; dropped at the next write
        }
    }
    return out;
}

namespace {
int WriteSettingsLines(const std::string& path, const std::vector<std::string>& ours, std::string* message);
}  // namespace

int SaveSettings(const std::string& path, const SAppSettings& settings, std::string* message) {
    std::string ignored;
    // `why` points at the caller's message or at a local string, and is cleared so a success
    // leaves it empty.
    std::string& why = message != nullptr ? *message : ignored;
    why.clear();
    if (path.empty()) {
        why =
            "There is no folder for the settings file (neither XDG_CONFIG_HOME nor HOME is set); the settings are "
            "not kept.";
        return ENOENT;
    }
    const std::string code = platform::Utf16ToUtf8(settings.sessionCode);
    const std::pair<const char*, const std::string*> texts[] = {
        {kKeySessionCode, &code}, {kKeyHost, &settings.host}, {kKeyRingName, &settings.ringName}};
    for (const auto& [key, value] : texts) {
        // LoadSettings trims values, so a value with surrounding spaces or tabs would read back
        // differently and is refused.
        if (!IsStorableText(*value) || Trim(*value) != *value) {
            why = "The setting " + Quoted(key) +
                  " holds control characters or surrounding spaces and cannot be stored; the settings are not kept.";
            return EINVAL;
        }
    }
    // Port and exponent need no check: to_string and HexOfExponent always give text that
    // LoadSettings can parse.
    if (!settings.pinnedModulusHex.empty() && !IsHexText(settings.pinnedModulusHex)) {
        why = "The setting " + Quoted(kKeyPinnedModulus) + " is not valid hex; the settings are not kept.";
        return EINVAL;
    }

    // This order is the order of the lines in a newly made "Settings" section.
    std::vector<std::string> ours;
    auto put = [&](const char* key, const std::string& value) { ours.push_back(std::string(key) + "=" + value); };
    put(kKeySessionCode, code);
    put(kKeyHost, settings.host);
    put(kKeyPort, std::to_string(settings.port));
    put(kKeyPinnedModulus, settings.pinnedModulusHex);
    put(kKeyPinnedExponent, HexOfExponent(settings.pinnedExponent));
    put(kKeyRingName, settings.ringName);

    return WriteSettingsLines(path, ours, &why);
}

// Only the session code can change here. With a null `sessionCode`, `ours` is empty, so the write
// just drops the old password key and may add an empty "Settings" section.
int UpdateSettings(const std::string& path, const std::u16string* sessionCode, std::string* message) {
    std::string ignored;
    std::string& why = message != nullptr ? *message : ignored;
    why.clear();
    if (path.empty()) {
        why =
            "There is no folder for the settings file (neither XDG_CONFIG_HOME nor HOME is set); the settings are "
            "not kept.";
        return ENOENT;
    }
    std::vector<std::string> ours;
    if (sessionCode != nullptr) {
        const std::string code = platform::Utf16ToUtf8(*sessionCode);
        if (!IsStorableText(code) || Trim(code) != code) {
            why = "The setting " + Quoted(kKeySessionCode) +
                  " holds control characters or surrounding spaces and cannot be stored; the settings are not kept.";
            return EINVAL;
        }
        ours.push_back(std::string(kKeySessionCode) + "=" + code);
    }
    return WriteSettingsLines(path, ours, &why);
}

namespace {

int WriteSettingsLines(const std::string& path, const std::vector<std::string>& ours, std::string* message) {
    std::string& why = *message;
    // What the file holds besides our keys stays. A file that cannot be read as settings
    // is kept beside the new one as "<name>.old" rather than lost.
    std::string existing;
    // Any read failure, including a missing file, counts as no old file.
    const bool haveOld = platform::ReadWholeFile(path, &existing) == 0;
    std::string content;
    if (haveOld && ParsesAsSettings(existing)) {
        content = MergeSettings(existing, ours);
    } else {
        // Empty or unreadable old files get no ".old" copy; a failed copy does not stop the save.
        if (haveOld && !existing.empty()) (void)WritePrivateFile(path + ".old", existing);
        // Merging into empty text gives a new "[Settings]" section holding just our lines.
        content = MergeSettings("", ours);
    }

    if (int err = MakePrivateFolders(platform::ParentFolder(path)); err != 0) {
        why = "Cannot make the settings folder " + platform::ParentFolder(path) + ": " + ErrnoText(err) +
              "; the settings are not kept.";
        return err;
    }
    const std::string folder = platform::ParentFolder(path);
    // Both the settings folder and the folder above it are closed to others if they are ours.
    TightenFolder(folder);
    TightenFolder(platform::ParentFolder(folder));
    // The file is replaced in one step, so a failed write leaves the old file in place.
    if (int err = WritePrivateFile(path, content); err != 0) {
        why = "Cannot write the settings file " + path + ": " + ErrnoText(err) + "; the settings are not kept.";
        return err;
    }
    return 0;
}

}  // namespace

}  // namespace nimbrel::app
