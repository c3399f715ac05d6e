// The password's keeping place. Without a session bus nothing is kept and nothing is
// asked; with a Secret Service (gnome-keyring under a private D-Bus session, when both are
// installed) a password is kept under its host and session code, found again, replaced
// and forgotten.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/Settings/SecretStore.h"

namespace nimbrel::app {
namespace {

// Set for this program run again inside its own D-Bus session with a keyring running.
constexpr const char* kChildVariable = "NIMBREL_SECRET_STORE_CHILD";
// Status the child exits with when no Secret Service answers on its private bus. The parent turns
// it into a skip instead of a failure.
constexpr int kNoServiceExit = 77;

// Reports whether the shell's command -v finds the tool.
bool OnPath(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// "$TMPDIR/<stem>-XXXXXX" (else under /tmp): a pattern for mkdtemp.
std::string TempFolderPattern(const char* stem) {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/" + stem + "-XXXXXX";
}

// The processes whose environment names `home` as their runtime folder: the private
// keyring daemon, which may outlive its bus for a moment and write into that folder.
std::vector<pid_t> ProcessesOfFolder(const std::string& home) {
    std::vector<pid_t> found;
    // /proc/<pid>/environ separates entries with NUL, so a trailing NUL makes the needle match the
    // whole value, not a prefix of a longer path.
    const std::string needle = "XDG_RUNTIME_DIR=" + home + std::string(1, '\0');
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        // Only all-digit entries in /proc are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // An environ that cannot be read gives an empty string, so that process is not matched.
        std::ifstream in(entry.path() / "environ", std::ios::binary);
        const std::string environ{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (environ.find(needle) != std::string::npos) found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

// Ends what still runs of the private session and removes its folder; bounded by time.
void EndPrivateSession(const std::string& home) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Scans again after each round of SIGTERM until no process is left or 10 seconds pass. The
    // folder is removed afterwards either way.
    for (std::vector<pid_t> left = ProcessesOfFolder(home); !left.empty(); left = ProcessesOfFolder(home)) {
        if (std::chrono::steady_clock::now() > deadline) break;
        for (pid_t pid : left) ::kill(pid, SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}

// Sets a variable, or unsets it when value is null, for one scope. On destruction it restores the
// earlier value, or unsets the variable if it had not been set.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (m_had) m_old = old;
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (m_had) {
            setenv(m_name.c_str(), m_old.c_str(), 1);
        } else {
            unsetenv(m_name.c_str());
        }
    }

private:
    std::string m_name, m_old;
    bool m_had = false;
};

// With no bus address, both the desktop store and the null store report unavailable. Lookup fails
// and leaves its output untouched, and Store fails with a message saying the password is "not
// kept".
TEST(SecretStoreTest, WithoutASessionBusNothingIsKept) {
    std::string pattern = TempFolderPattern("nimbrel-secrets");
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    // The runtime folder is a new empty folder, so no bus socket under the real runtime folder can
    // be found.
    ScopedEnv runtime("XDG_RUNTIME_DIR", pattern.c_str());
    std::unique_ptr<ISecretStore> stores[] = {MakeDesktopSecretStore(), MakeNoSecretStore()};
    for (const auto& store : stores) {
        EXPECT_FALSE(store->Available());
        std::u16string password = u"unchanged";
        EXPECT_FALSE(store->Lookup("127.0.0.1", u"AB12", &password));
        EXPECT_EQ(password, u"unchanged");
        std::string message;
        EXPECT_FALSE(store->Store("127.0.0.1", u"AB12", u"pw", &message));
        EXPECT_NE(message.find("not kept"), std::string::npos) << message;
    }
    rmdir(pattern.c_str());
}

// Runs in two roles. Without kChildVariable, it reruns this binary, filtered to this one test,
// under dbus-run-session with an emptied environment whose HOME and runtime folder are a new temp
// folder. It first starts gnome-keyring-daemon unlocked with a password from stdin. With the
// variable set, it exercises the store itself.
TEST(SecretStoreTest, SecretServiceKeepsThePasswordByHostAndSessionCode) {
    if (std::getenv(kChildVariable) == nullptr) {
        if (!OnPath("dbus-run-session") || !OnPath("gnome-keyring-daemon") || !OnPath("bash")) {
            GTEST_SKIP() << "dbus-run-session and gnome-keyring-daemon are needed for a private Secret Service";
        }
        char self[4096];
        // readlink does not add a NUL, so one byte is kept free and the terminator is written by
        // hand.
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        self[n] = '\0';
        std::string pattern = TempFolderPattern("nimbrel-keyring");
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        const std::string home = pattern;
        // bash -c receives the binary's path as $0, so exec "$0" replaces bash with this test
        // binary. All output goes to child.log in the temp folder.
        const std::string command =
            "env -i PATH=/usr/bin:/bin HOME='" + home + "' XDG_RUNTIME_DIR='" + home + "' " + kChildVariable +
            "=1 dbus-run-session -- bash -c 'echo -n test | gnome-keyring-daemon --unlock --components=secrets "
            ">/dev/null 2>&1; exec \"$0\" "
            "--gtest_filter=SecretStoreTest.SecretServiceKeepsThePasswordByHostAndSessionCode' '" +
            std::string(self) + "' >'" + home + "/child.log' 2>&1";
        const int status = std::system(command.c_str());
        // Cleanup runs before the status is examined, so the daemon is ended on skip, failure and
        // success alike.
        EndPrivateSession(home);
        if (WIFEXITED(status) && WEXITSTATUS(status) == kNoServiceExit) {
            GTEST_SKIP() << "the private keyring did not start (no Secret Service on its bus)";
        }
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        return;
    }
    auto store = MakeDesktopSecretStore();
    // std::_Exit skips destructors and gtest's normal exit, so the parent sees exactly this
    // status.
    if (!store->Available()) std::_Exit(kNoServiceExit);
    std::u16string found;
    // A new keyring holds nothing for this pair. An entry is found only under its exact host and
    // session code; a second Store replaces it, and Clear removes it.
    EXPECT_FALSE(store->Lookup("127.0.0.1", u"AB12", &found));
    std::string message;
    ASSERT_TRUE(store->Store("127.0.0.1", u"AB12", u"s3cret \u00e9", &message)) << message;
    ASSERT_TRUE(store->Lookup("127.0.0.1", u"AB12", &found));
    EXPECT_EQ(found, u"s3cret \u00e9");
    EXPECT_FALSE(store->Lookup("127.0.0.1", u"OTHER", &found));
    EXPECT_FALSE(store->Lookup("cloud.example", u"AB12", &found));
    ASSERT_TRUE(store->Store("127.0.0.1", u"AB12", u"second", &message)) << message;
    ASSERT_TRUE(store->Lookup("127.0.0.1", u"AB12", &found));
    EXPECT_EQ(found, u"second");
    EXPECT_TRUE(store->Clear("127.0.0.1", u"AB12"));
    EXPECT_FALSE(store->Lookup("127.0.0.1", u"AB12", &found));
}

}  // namespace
}  // namespace nimbrel::app
