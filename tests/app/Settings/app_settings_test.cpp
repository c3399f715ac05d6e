// The settings file: round trip (also read back by Python's configparser), no password in
// it, folder and file modes, and defaults with a message for files that cannot be used.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "app/Settings/AppSettings.h"
#include "platform/file_io.h"
#include "platform/text_codec.h"

namespace nimbrel::app {
namespace {

// Each test gets a fresh folder made by mkdtemp, with XDG_CONFIG_HOME pointed at its "config"
// subfolder so that SettingsFilePath() resolves inside it. TearDown puts the variable back as it
// was, set or unset, and removes the whole folder.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable
        // std::string passed through data(); after the call it names the created folder.
        std::string tmpl = platform::TempFolder() + "/nimbrel-settings-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        m_root = tmpl;
        // Whether the variable existed is kept apart from its value, because a variable that was
        // unset must be unset again rather than set to an empty string.
        const char* old = std::getenv("XDG_CONFIG_HOME");
        m_hadXdg = old != nullptr;
        if (m_hadXdg) m_oldXdg = old;
        // Only the variable is set here; the config folder does not exist yet, so the first save
        // has to create the vendor and app folders (their 0700 modes are checked later).
        setenv("XDG_CONFIG_HOME", (m_root + "/config").c_str(), 1);
    }
    void TearDown() override {
        if (m_hadXdg) {
            setenv("XDG_CONFIG_HOME", m_oldXdg.c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
        // The status of this cleanup is ignored, so a failed removal does not fail the test; it
        // also removes any .old copy and helper scripts left in the folder.
        std::string cmd = "rm -rf '" + m_root + "'";
        (void)std::system(cmd.c_str());
    }
    // Writes arbitrary bytes with mode 0600, bypassing SaveSettings, creating parent folders
    // first, so tests can start from hand-made or broken files.
    void WriteRaw(const std::string& path, const std::string& content) {
        std::string folder = platform::ParentFolder(path);
        std::string cmd = "mkdir -p '" + folder + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        ASSERT_EQ(platform::WriteFileAtomically(path, content, 0600), 0);
    }
    // A failed read is recorded as a non-fatal failure, but the content is returned anyway.
    static std::string Read(const std::string& path) {
        std::string content;
        EXPECT_EQ(platform::ReadWholeFile(path, &content), 0);
        return content;
    }
    // Every field is set away from its default (port 443, empty host and modulus, exponent 65537),
    // so a round trip that lost any one of them would break equality. The session code ends in
    // U+00C9, which the file holds as UTF-8 bytes C3 89.
    static SAppSettings Sample() {
        SAppSettings s;
        s.sessionCode = u"ABC123\u00C9";
        s.host = "cloud.example.test";
        s.port = 8443;
        s.pinnedModulusHex = "C0FFEE0123456789abcdef";
        s.pinnedExponent = 3;
        s.ringName = "/VLTESTRING";
        return s;
    }

    // The per-test folder, plus the caller's XDG_CONFIG_HOME, which TearDown restores.
    std::string m_root;
    std::string m_oldXdg;
    bool m_hadXdg = false;
};

// An absolute XDG_CONFIG_HOME gives <value>/Vellory/Nimbrel/Nimbrel.ini; a relative one is not
// used, and the path falls back to $HOME/.config.
TEST_F(SettingsTest, PathFollowsXdgConfigHomeAndFallsBackToHome) {
    EXPECT_EQ(SettingsFilePath(), m_root + "/config/Vellory/Nimbrel/Nimbrel.ini");
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    const char* home = std::getenv("HOME");
    // The fallback is only checked when HOME is set and absolute; otherwise this test only covers
    // the first case.
    if (home != nullptr && home[0] == '/') {
        EXPECT_EQ(SettingsFilePath(), std::string(home) + "/.config/Vellory/Nimbrel/Nimbrel.ini");
    }
}

// A missing file is not an error: it loads as defaults with no message. The explicit checks pin
// down the defaults that later tests compare against.
TEST_F(SettingsTest, MissingFileGivesDefaultsSilently) {
    SSettingsLoad load = LoadSettings(SettingsFilePath());
    EXPECT_EQ(load.settings, SAppSettings());
    EXPECT_TRUE(load.messages.empty());
    EXPECT_TRUE(load.settings.host.empty());
    EXPECT_TRUE(load.settings.pinnedModulusHex.empty());
    EXPECT_EQ(load.settings.port, 443);
    // The literal's doubled backslash is one backslash in the value.
    EXPECT_EQ(load.settings.ringName, "Global\\VLHALQSERIAL");
}

// A save creates both folders at 0700 and the file at 0600, and loading gives back exactly
// Sample(). Masking with 07777 drops the file-type bits from st_mode.
TEST_F(SettingsTest, RoundTripWithModesAndNoPassword) {
    const std::string path = SettingsFilePath();
    std::string message;
    ASSERT_EQ(SaveSettings(path, Sample(), &message), 0) << message;
    SSettingsLoad load = LoadSettings(path);
    EXPECT_TRUE(load.messages.empty());
    EXPECT_EQ(load.settings, Sample());

    struct stat st {};
    for (const std::string& folder : {m_root + "/config/Vellory", m_root + "/config/Vellory/Nimbrel"}) {
        ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    }
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // "assword" matches both "Password" and "password", so neither spelling may appear anywhere in
    // the file.
    EXPECT_EQ(Read(path).find("assword"), std::string::npos);
}

// Python's configparser serves as an independent reader of the saved file. The test is skipped
// when python3 or the module is missing, and interpolation=None keeps any '%' in values literal.
TEST_F(SettingsTest, PythonConfigParserReadsTheFile) {
    if (std::system("python3 -c 'import configparser' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "python3 is not available to read the file independently";
    }
    const std::string path = SettingsFilePath();
    std::string message;
    ASSERT_EQ(SaveSettings(path, Sample(), &message), 0) << message;
    const std::string script = m_root + "/read.py";
    ASSERT_EQ(
        platform::WriteFileAtomically(script,
                                      "import configparser, sys\n"
                                      "cp = configparser.ConfigParser(interpolation=None)\n"
                                      "with open(sys.argv[1], encoding='utf-8') as f:\n"
                                      "    cp.read_file(f)\n"
                                      "s = cp['Settings']\n"
                                      "print('|'.join([cp.sections()[0], s['SessionCode'], s['Host'],\n"
                                      "    s['Port'], s['PinnedKeyModulus'], str(int(s['PinnedKeyExponent'], 16)),\n"
                                      "    s['RingName'], str('password' in s)]))\n"),
        0);
    std::string cmd = "python3 '" + script + "' '" + path + "'";
    // pclose returns the script's exit status, which must be 0; a Python exception (missing
    // section or key) therefore fails here and shows its output.
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ASSERT_EQ(pclose(pipe), 0) << out;
    // int(..., 16) must give 3, so the exponent is stored in hex. configparser lowercases keys by
    // default, so "'password' in s" being False rules out a password key in any letter case.
    EXPECT_EQ(out, "Settings|ABC123\xC3\x89|cloud.example.test|8443|C0FFEE0123456789abcdef|3|/VLTESTRING|False\n");
}

// A leftover Password line sets foundOldPassword but fills no field and produces no message.
// Saving the loaded settings removes it, keeps SessionCode, and a reload no longer reports it.
TEST_F(SettingsTest, OldPasswordIsNeverReadAndIsDroppedOnWrite) {
    const std::string path = SettingsFilePath();
    WriteRaw(path, "[Settings]\nSessionCode=XYZ\nPassword=hunter2\n");
    SSettingsLoad load = LoadSettings(path);
    EXPECT_TRUE(load.foundOldPassword);
    EXPECT_EQ(load.settings.sessionCode, u"XYZ");
    EXPECT_TRUE(load.messages.empty());
    std::string message;
    ASSERT_EQ(SaveSettings(path, load.settings, &message), 0) << message;
    const std::string after = Read(path);
    EXPECT_EQ(after.find("Password"), std::string::npos);
    EXPECT_EQ(after.find("hunter2"), std::string::npos);
    EXPECT_NE(after.find("SessionCode=XYZ\n"), std::string::npos);
    EXPECT_FALSE(LoadSettings(path).foundOldPassword);
}

// Any one of these flaws makes the whole file unusable. Every field falls back to its default,
// even a valid Host on an earlier line, and exactly one message names the path and says the
// defaults are used.
TEST_F(SettingsTest, FilesThatCannotBeUsedGiveDefaultsAndAMessage) {
    const std::string path = SettingsFilePath();
    // The binary case is given an explicit length of 11 because it contains a NUL. "\x7F" is
    // closed before "ELF" because a hex escape keeps consuming hex digits and would otherwise
    // swallow the 'E'.
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"binary", std::string("\x7F"
                               "ELF\x02\x01\x01\x00\x00\xFF\xFE",
                               11)},
        {"line without '='", "[Settings]\nHost=a.example\njust words\n"},
        {"unclosed section", "[Settings\nHost=a.example\n"},
        {"not UTF-8", "[Settings]\nHost=a\xC3(.example\n"},
        {"key missing", "[Settings]\n=value\n"},
    };
    // WriteRaw overwrites the same path each time, so every case is read from its own content
    // alone.
    for (const Case& c : cases) {
        WriteRaw(path, c.content);
        SSettingsLoad load = LoadSettings(path);
        EXPECT_EQ(load.settings, SAppSettings()) << c.name;
        ASSERT_EQ(load.messages.size(), 1u) << c.name;
        EXPECT_NE(load.messages[0].find(path), std::string::npos) << c.name;
        EXPECT_NE(load.messages[0].find("using the defaults"), std::string::npos) << c.name;
    }
}

// A folder where the file should be cannot be read. Unlike a missing file, which stays silent,
// this gives a "Cannot read" message.
TEST_F(SettingsTest, UnreadableFileGivesDefaultsAndAMessage) {
    const std::string path = SettingsFilePath();
    std::string cmd = "mkdir -p '" + path + "'";  // a folder where the file should be
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    SSettingsLoad load = LoadSettings(path);
    EXPECT_EQ(load.settings, SAppSettings());
    ASSERT_EQ(load.messages.size(), 1u);
    EXPECT_NE(load.messages[0].find("Cannot read the settings file"), std::string::npos) << load.messages[0];
}

// A bad value is refused by its key name, and only that key falls back to its default; other keys
// in the section survive. The preamble also checks that ';' comments are skipped and that Host
// under [Other] is ignored. Cases cover non-hex characters, a 0x prefix, exponents refused for
// their value, and ports 0, 70000 and -1.
TEST_F(SettingsTest, BadValuesAreRefusedByNameAndTheRestIsKept) {
    const std::string path = SettingsFilePath();
    struct Case {
        const char* line;
        const char* key;
    } cases[] = {
        {"PinnedKeyModulus=C0FFEEZZ", "\"PinnedKeyModulus\""},
        {"PinnedKeyModulus=0xC0FFEE", "\"PinnedKeyModulus\""},
        {"PinnedKeyExponent=10001G", "\"PinnedKeyExponent\""},
        {"PinnedKeyExponent=2", "\"PinnedKeyExponent\""},
        {"PinnedKeyExponent=1000000001", "\"PinnedKeyExponent\""},
        {"Port=0", "\"Port\""},
        {"Port=70000", "\"Port\""},
        {"Port=-1", "\"Port\""},
    };
    for (const Case& c : cases) {
        WriteRaw(path,
                 std::string("; comment\n[Other]\nHost=ignored\n[Settings]\nHost=kept.example\n") + c.line + "\n");
        SSettingsLoad load = LoadSettings(path);
        EXPECT_EQ(load.settings.host, "kept.example") << c.line;
        EXPECT_TRUE(load.settings.pinnedModulusHex.empty()) << c.line;
        // 65537 is the default exponent, expected even when the only exponent line in the file is
        // the refused one.
        EXPECT_EQ(load.settings.pinnedExponent, 65537u) << c.line;
        EXPECT_EQ(load.settings.port, 443) << c.line;
        ASSERT_EQ(load.messages.size(), 1u) << c.line;
        EXPECT_NE(load.messages[0].find(c.key), std::string::npos) << load.messages[0];
    }
}

// Section and key names match regardless of case, and spaces around '=' are trimmed. A
// 200-character code loads as its first 127 characters.
TEST_F(SettingsTest, LongSessionCodeArrivesCutTo127) {
    const std::string path = SettingsFilePath();
    WriteRaw(path, "[settings]\nsessioncode = " + std::string(200, 'Q') + "\n");
    SSettingsLoad load = LoadSettings(path);
    EXPECT_EQ(load.settings.sessionCode, std::u16string(127, u'Q'));
}

// A line feed in a value would start a new line in the file, here a Password key. SaveSettings
// refuses with EINVAL, names the key, and leaves the file byte for byte as it was.
TEST_F(SettingsTest, ValueThatWouldBreakTheFileIsNotWritten) {
    const std::string path = SettingsFilePath();
    std::string message;
    ASSERT_EQ(SaveSettings(path, Sample(), &message), 0) << message;
    const std::string before = Read(path);
    SAppSettings bad = Sample();
    bad.sessionCode = u"ABC\nPassword=x";
    EXPECT_EQ(SaveSettings(path, bad, &message), EINVAL);
    EXPECT_NE(message.find("\"SessionCode\""), std::string::npos) << message;
    EXPECT_EQ(Read(path), before);
}

// Every control character breaks or disguises a line of the file (a tab or ESC is as
// unwanted in a host name as a line feed): each is refused in each text setting, by both
// writers, and the file stays as it was.
TEST_F(SettingsTest, ControlCharactersInTextSettingsAreRefused) {
    const std::string path = SettingsFilePath();
    std::string message;
    ASSERT_EQ(SaveSettings(path, Sample(), &message), 0) << message;
    const std::string before = Read(path);
    // std::u16string(1, u'\0') builds a one-character string holding NUL; constructing from u"\0"
    // would stop at the NUL and give an empty string. The list also covers DEL and the C1 controls
    // U+0085 and U+009B.
    const std::u16string controls[] = {
        u"\t", u"\x1b", std::u16string(1, u'\0'), u"\x7f", u"\r", u"\n", u"\x01", u"\x1f", u"\u0085", u"\u009b"};
    for (const std::u16string& c : controls) {
        const std::u16string code = u"AB" + c + u"CD";
        // Host and RingName are UTF-8 strings, so the same control character is passed through
        // Utf16ToUtf8; a C1 character becomes two bytes.
        const std::string utf8 = platform::Utf16ToUtf8(u"x" + c + u"y.example");
        SAppSettings withCode = Sample(), withHost = Sample(), withRing = Sample();
        withCode.sessionCode = code;
        withHost.host = utf8;
        withRing.ringName = "/ring" + utf8;
        const std::pair<const SAppSettings*, const char*> cases[] = {
            {&withCode, "\"SessionCode\""}, {&withHost, "\"Host\""}, {&withRing, "\"RingName\""}};
        for (const auto& [settings, key] : cases) {
            // The control's code unit is printed so that a failure shows which character got
            // through.
            EXPECT_EQ(SaveSettings(path, *settings, &message), EINVAL) << key << " " << static_cast<int>(c[0]);
            EXPECT_NE(message.find(key), std::string::npos) << message;
        }
        // UpdateSettings only takes a session code, so that is the only field it is checked with.
        EXPECT_EQ(UpdateSettings(path, &code, &message), EINVAL) << static_cast<int>(c[0]);
        EXPECT_NE(message.find("\"SessionCode\""), std::string::npos) << message;
        // After all four refusals for this control, the file must still match the first save.
        EXPECT_EQ(Read(path), before) << static_cast<int>(c[0]);
    }
}

// A file that others may read becomes 0600 when it is written again, by either writer, and
// so does the copy of an unparsable file kept beside it.
TEST_F(SettingsTest, LooseSettingsFileBecomesPrivateWhenRewritten) {
    const std::string path = SettingsFilePath();
    const std::u16string code = u"NEW1";
    // Each loose mode is tried with both writers (0 is SaveSettings, 1 is UpdateSettings) on a
    // freshly written file that parses. This checks that rewriting a usable file tightens its
    // mode.
    for (const mode_t loose : {0644, 0666, 0604, 0640}) {
        for (int writer = 0; writer < 2; ++writer) {
            WriteRaw(path, "[Settings]\nHost=h.example\n");
            ASSERT_EQ(chmod(path.c_str(), loose), 0);
            std::string message;
            const int err =
                writer == 0 ? SaveSettings(path, Sample(), &message) : UpdateSettings(path, &code, &message);
            ASSERT_EQ(err, 0) << message;
            struct stat st {};
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << loose << " writer " << writer;
        }
    }
    // An existing .old is replaced by the bytes of the current unparsable file. Both files end at
    // 0600 even though each started at 0644.
    WriteRaw(path + ".old", "older\n");
    ASSERT_EQ(chmod((path + ".old").c_str(), 0644), 0);
    WriteRaw(path, "not a settings file\n");
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    std::string message;
    ASSERT_EQ(SaveSettings(path, Sample(), &message), 0) << message;
    EXPECT_EQ(Read(path + ".old"), "not a settings file\n");
    for (const std::string& f : {path, path + ".old"}) {
        struct stat st {};
        ASSERT_EQ(stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << f;
    }
}

}  // namespace
}  // namespace nimbrel::app

namespace nimbrel::app {
namespace {

// Runs a Python script on the settings file; its standard output.
std::string RunPython(const std::string& root, const std::string& script, const std::string& path, int* status) {
    // The script is rewritten to the same check.py on every call.
    const std::string file = root + "/check.py";
    EXPECT_EQ(platform::WriteFileAtomically(file, script, 0600), 0);
    const std::string cmd = "python3 '" + file + "' '" + path + "'";
    FILE* pipe = popen(cmd.c_str(), "r");
    std::string out;
    // If popen fails, *status is not written and the output is empty. The caller starts status at
    // -1, so its ASSERT on the status fails.
    if (pipe == nullptr) return out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    *status = pclose(pipe);
    return out;
}

// Save replaces only its own keys inside an existing [settings] section, matched regardless of
// case and keeping its lowercase name. Password and the old values go, while other sections,
// unknown keys such as Theme, and comment lines stay. strict=True makes configparser reject
// duplicate sections or keys, so an added second section or a second session code key would fail.
TEST_F(SettingsTest, SaveKeepsOtherKeysSectionsAndComments) {
    if (std::system("python3 -c 'import configparser' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "python3 is not available to read the file independently";
    }
    const std::string path = SettingsFilePath();
    WriteRaw(path,
             "; written by hand\n"
             "[Window]\nLeft=10\nTop=20\n"
             "[settings]\nsessioncode=OLD\nTheme=dark\nPassword=clear-text\n# keep me\nHost=old.example\n"
             "[Other]\nKey=Value\n");
    std::string message;
    ASSERT_EQ(SaveSettings(path, Sample(), &message), 0) << message;
    const std::string text = Read(path);
    EXPECT_EQ(text.find("clear-text"), std::string::npos);
    EXPECT_EQ(text.find("OLD"), std::string::npos);
    EXPECT_NE(text.find("; written by hand"), std::string::npos);
    EXPECT_NE(text.find("# keep me"), std::string::npos);
    int status = -1;
    const std::string out = RunPython(m_root,
                                      "import configparser, sys\n"
                                      "cp = configparser.ConfigParser(interpolation=None, strict=True)\n"
                                      "with open(sys.argv[1], encoding='utf-8') as f:\n"
                                      "    cp.read_file(f)\n"
                                      "s = cp['settings']\n"
                                      "print(','.join(cp.sections()))\n"
                                      "print('|'.join([cp['Window']['Left'], cp['Window']['Top'], s['Theme'],\n"
                                      "    s['SessionCode'], s['Host'], s['Port'], cp['Other']['Key'],\n"
                                      "    str('password' in s)]))\n",
                                      path, &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(out, "Window,settings,Other\n10|20|dark|ABC123\xC3\x89|cloud.example.test|8443|Value|False\n");
    // What was read back is what was saved.
    const SSettingsLoad load = LoadSettings(path);
    EXPECT_TRUE(load.messages.empty());
    EXPECT_EQ(load.settings, Sample());
    EXPECT_FALSE(load.foundOldPassword);
}

// A file whose last line lacks a line feed gets one, then a blank line, then the new section.
// rfind(x, 0) == 0 checks that the text starts with x.
TEST_F(SettingsTest, SaveAddsTheSectionToAFileWithoutIt) {
    const std::string path = SettingsFilePath();
    WriteRaw(path, "[Window]\nLeft=10");  // no final line feed
    std::string message;
    ASSERT_EQ(SaveSettings(path, Sample(), &message), 0) << message;
    const std::string text = Read(path);
    EXPECT_EQ(text.rfind("[Window]\nLeft=10\n\n[Settings]\nSessionCode=", 0), 0u) << text;
    EXPECT_EQ(LoadSettings(path).settings, Sample());
}

// An unparsable file is not overwritten: its bytes are moved to <path>.old before the new file is
// written.
TEST_F(SettingsTest, UnparsableFileIsKeptBesideTheNewOne) {
    const std::string path = SettingsFilePath();
    WriteRaw(path, "not a settings file\n");
    std::string message;
    ASSERT_EQ(SaveSettings(path, Sample(), &message), 0) << message;
    EXPECT_EQ(Read(path + ".old"), "not a settings file\n");
    EXPECT_EQ(LoadSettings(path).settings, Sample());
}

// UpdateSettings edits lines without checking other values, so the refused modulus stays as
// written. It removes Password and the old SessionCode, and writes the new code after the
// remaining keys. With nullptr only Password is removed; a bad code gives EINVAL and leaves the
// file alone; an empty path gives ENOENT.
TEST_F(SettingsTest, UpdateChangesOnlyTheSessionCodeAndDropsThePassword) {
    const std::string path = SettingsFilePath();
    WriteRaw(path, "[Settings]\nPinnedKeyModulus=0xZZ\nPassword=clear\nSessionCode=OLD\nTheme=x\n");
    ASSERT_FALSE(LoadSettings(path).messages.empty());  // the modulus is refused when read
    const std::u16string code = u"NEW1";
    std::string message;
    ASSERT_EQ(UpdateSettings(path, &code, &message), 0) << message;
    EXPECT_EQ(Read(path), "[Settings]\nPinnedKeyModulus=0xZZ\nTheme=x\nSessionCode=NEW1\n");
    // Without a code only the password goes.
    WriteRaw(path, "; mine\n[Settings]\nPassword=clear\nHost=h.example\n");
    ASSERT_EQ(UpdateSettings(path, nullptr, &message), 0) << message;
    EXPECT_EQ(Read(path), "; mine\n[Settings]\nHost=h.example\n");
    const std::u16string bad = u"A\nPassword=x";
    EXPECT_EQ(UpdateSettings(path, &bad, &message), EINVAL);
    EXPECT_EQ(Read(path), "; mine\n[Settings]\nHost=h.example\n");
    EXPECT_EQ(UpdateSettings("", &code, &message), ENOENT);
}

// Folders that already exist with loose modes (vendor 0755, app folder 0777) are set to 0700 by a
// save, not only folders that the save creates.
TEST_F(SettingsTest, LooseSettingsFoldersAreTightened) {
    const std::string path = SettingsFilePath();
    const std::string folder = platform::ParentFolder(path);
    const std::string vendor = platform::ParentFolder(folder);
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    ASSERT_EQ(chmod(vendor.c_str(), 0755), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    std::string message;
    ASSERT_EQ(SaveSettings(path, Sample(), &message), 0) << message;
    for (const std::string& f : {folder, vendor}) {
        struct stat st {};
        ASSERT_EQ(stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << f;
    }
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace nimbrel::app
