// The gateway's window end to end, on a virtual X display: the program starts with its
// window, finds the virtual serial port that the companion program publishes, connects
// (the scripting aid presses Connect and answers the session dialog) to the test cloud
// server on loopback with its key pinned through a settings file, and once a KR2 stream
// is written into the port the server's copy equals the transcript the same stream makes
// in process (their document ids aside). Screenshots of the window are kept in the build
// folder. Every wait is bounded; no duration is checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "../Cloud/cloud_test_support.h"
#include "app/Main/CorvaneToCloudApp.h"
#include "app/Serial/SerialRingBuffer.h"
#include "app/Transcript/CorvaneDoc.h"
#include "app/Transcript/KR2ByteSource.h"
#include "app/Transcript/KRProtocol.h"
#include "document/Registry/ElementRegistry.h"
#include "tools/kr2gen/KR2Generator.h"

extern char** environ;

namespace {

using cloudtest::CCloudServer;
using cloudtest::CTempDir;
using cloudtest::ReadText;
using cloudtest::SServerIdentity;
using cloudtest::WriteText;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Nap() {
    const timespec t{0, 10 * 1000 * 1000};
    ::nanosleep(&t, nullptr);
}

bool OnPath(const std::string& name, std::string* path) {
    const char* env = std::getenv("PATH");
    std::string paths = env != nullptr ? env : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= paths.size()) {
        size_t end = paths.find(':', start);
        if (end == std::string::npos) end = paths.size();
        const std::string candidate = paths.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            *path = candidate;
            return true;
        }
        start = end + 1;
    }
    return false;
}

// A child process with its standard output in a file (or a pipe) and a chosen environment.
class Child {
public:
    ~Child() { Stop(SIGKILL); }
    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& outFile,
               int extraFd = -1, int extraAs = -1) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (!outFile.empty()) {
            posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        } else {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) return false;
            posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
            m_out = fds[0];
            m_outWrite = fds[1];
        }
        if (extraFd >= 0) posix_spawn_file_actions_adddup2(&actions, extraFd, extraAs);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const int rc = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (m_outWrite >= 0) {
            ::close(m_outWrite);
            m_outWrite = -1;
        }
        if (rc != 0) m_pid = -1;
        return m_pid > 0;
    }
    // The first line the child prints on its pipe (bounded).
    std::string FirstLine(int maxMs) {
        std::string line;
        const int64_t deadline = NowMs() + maxMs;
        while (NowMs() < deadline && line.size() < 4096) {
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char c;
            if (::read(m_out, &c, 1) != 1 || c == '\n') break;
            line.push_back(c);
        }
        return line;
    }
    // The exit status once the child ended within maxMs; -1 otherwise.
    int Wait(int maxMs) {
        const int64_t deadline = NowMs() + maxMs;
        while (m_pid > 0) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return status;
            }
            if (NowMs() >= deadline) return -1;
            Nap();
        }
        return -1;
    }
    void Stop(int signal) {
        if (m_pid > 0) {
            ::kill(m_pid, signal);
            if (Wait(5000) == -1 && m_pid > 0) {
                ::kill(m_pid, SIGKILL);
                int status = 0;
                ::waitpid(m_pid, &status, 0);
                m_pid = -1;
            }
        }
        if (m_out >= 0) ::close(m_out);
        m_out = -1;
    }
    [[nodiscard]] bool Running() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_outWrite = -1;
};

// An X server of its own, on the first free display it finds.
bool StartXvfb(const std::string& xvfb, Child* server, std::string* display) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    const bool started = server->Start({xvfb, "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "800x600x24"}, env,
                                       "/dev/null", fds[1], 3);
    ::close(fds[1]);
    if (!started) {
        ::close(fds[0]);
        return false;
    }
    std::string number;
    const int64_t deadline = NowMs() + 10000;
    while (NowMs() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char c;
        if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
        number.push_back(c);
    }
    ::close(fds[0]);
    if (number.empty()) return false;
    *display = ":" + number;
    return true;
}

// The transcript a stream makes in process: what the server's copy must be.
std::string TranscriptOf(const std::string& stream) {
    CCorvaneDoc doc;
    if (!doc.OnNewDocument()) return {};
    CKR2MemorySource source;
    CKRProtocolKR2 parser(&source);
    parser.AttachDocument(&doc);
    parser.Parse();  // the first pass only activates the parser
    source.Push(stream);
    for (int i = 0; i < 1000 && source.GetWaiting() > 0; ++i) parser.Parse();
    return doc.GetXMLFile()->ReadAll();
}

// Every document gets its own id; the rest must be equal byte for byte.
std::string WithoutId(const std::string& xml) {
    static const std::regex id("<vtx:uuid>[^<]*</vtx:uuid>");
    return std::regex_replace(xml, id, "<vtx:uuid/>");
}

bool IsPng(const std::string& path) {
    const std::string bytes = ReadText(path);
    return bytes.size() > 100 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
}

// A settings file that names a ring of the test's own: one gateway reads a ring at a time,
// so gateways of tests that run side by side must not share the built-in one.
std::string PrivateRingSettings(const std::string& config, const std::string& which) {
    const std::string ring = "Global\\nimbrel-wx-e2e-" + std::to_string(::getpid()) + "-" + which;
    const std::string settingsDir = config + "/Vellory/Nimbrel";
    std::filesystem::create_directories(settingsDir);
    for (const std::string& d : {config, config + "/Vellory", settingsDir}) ::chmod(d.c_str(), 0700);
    if (!WriteText(settingsDir + "/Nimbrel.ini", "[Settings]\nRingName=" + ring + "\n")) return {};
    ::chmod((settingsDir + "/Nimbrel.ini").c_str(), 0600);
    return ring;
}

TEST(WindowEndToEnd, ConnectsThroughTheWindowAndTheServerCopyMatches) {
#if !defined(NIMBREL_PROGRAM) || !defined(NIMBREL_VIRTUAL_PORT)
    GTEST_SKIP() << "the gateway or the virtual port program is not built";
#else
    std::string xvfb;
    std::string xwd;
    if (!OnPath("Xvfb", &xvfb)) GTEST_SKIP() << "Xvfb is not installed";
    if (!OnPath("xwd", &xwd)) GTEST_SKIP() << "xwd is not installed (screenshots of the window)";
    if (cloudtest::Python().empty()) GTEST_SKIP() << "python3 is not installed (test cloud server)";
    if (cloudtest::OpensslTool().empty()) GTEST_SKIP() << "openssl is not installed (server certificate)";
    ASSERT_TRUE(nimbrel::app::CCorvaneToCloudApp::RegisterClasses());

    CTempDir dir;
    SServerIdentity id;
    ASSERT_TRUE(cloudtest::MakeIdentity(dir, "ca.key", &id));
    CCloudServer server;
    bool unsupported = false;
    const bool serverUp =
        server.Start({"--cert", id.cert, "--key", id.key, "--out", dir.File("copy.xml")}, &unsupported);
    if (unsupported) GTEST_SKIP() << "this Python's OpenSSL cannot serve TLS 1.0";
    ASSERT_TRUE(serverUp);

    Child display;
    std::string displayName;
    ASSERT_TRUE(StartXvfb(xvfb, &display, &displayName)) << "Xvfb did not start";

    // The virtual port, published in a runtime folder of the test's own, on a ring of its own.
    const std::string ring = "Global\\nimbrel-wx-e2e-" + std::to_string(::getpid());
    const std::string runtime = dir.File("run");
    const std::string temp = dir.File("tmp");
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(temp.c_str(), 0700), 0);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    Child port;
    ASSERT_TRUE(port.Start({NIMBREL_VIRTUAL_PORT, "--folder", runtime + "/nimbrel", "--ring", ring}, env, {}));
    const std::string published = port.FirstLine(10000);
    ASSERT_EQ(published.rfind("Halvora virtual serial port: ", 0), 0u) << published;
    const std::string portLink = runtime + "/nimbrel/Halvora-Virtual-Serial-Port";

    // The settings file: loopback server, its key pinned, the test's ring.
    const std::string config = dir.File("config");
    const std::string settingsDir = config + "/Vellory/Nimbrel";
    std::filesystem::create_directories(settingsDir);
    for (const std::string& d : {config, config + "/Vellory", settingsDir}) ::chmod(d.c_str(), 0700);
    ASSERT_TRUE(WriteText(settingsDir + "/Nimbrel.ini",
                          "[Settings]\nHost=127.0.0.1\nPort=" + std::to_string(server.Port()) + "\nPinnedKeyModulus=" +
                              id.modulus + "\nPinnedKeyExponent=010001\nRingName=" + ring + "\n"));
    ::chmod((settingsDir + "/Nimbrel.ini").c_str(), 0600);

    // The script: a mark once the window is shown, the session dialog answered, Connect
    // pressed; once the test says so, a second mark; then the window is closed.
    const std::string artefacts = NIMBREL_ARTEFACT_DIR;
    std::filesystem::create_directories(artefacts);
    const std::string shotStart = artefacts + "/window-e2e-start.png";
    const std::string shotEnd = artefacts + "/window-e2e-connected.png";
    std::filesystem::remove(shotStart);
    std::filesystem::remove(shotEnd);
    const std::string markStart = dir.File("shown");
    const std::string markEnd = dir.File("connected");
    const std::string copied = dir.File("copied");
    const std::string done = dir.File("done");
    const std::string script = dir.File("script");
    ASSERT_TRUE(WriteText(script, "wait data No Data Received...\nmark " + markStart +
                                      "\nsession wxtest pass word\nclick connect\nwait status Connected.\nwait file " +
                                      copied + "\nmark " + markEnd + "\nwait file " + done + "\nquit\n"));
    ::chmod(script.c_str(), 0600);

    std::vector<std::string> gatewayEnv;
    for (const std::string& e : env) {
        static const char* const replaced[] = {
            "DISPLAY=", "WAYLAND_DISPLAY=",   "XDG_CONFIG_HOME=",          "XDG_RUNTIME_DIR=",
            "TMPDIR=",  "NIMBREL_UI_SCRIPT=", "DBUS_SESSION_BUS_ADDRESS=", "ASAN_OPTIONS="};
        bool keep = true;
        for (const char* r : replaced) keep = keep && e.rfind(r, 0) != 0;
        if (keep) gatewayEnv.push_back(e);
    }
    const char* asan = std::getenv("ASAN_OPTIONS");
    gatewayEnv.insert(gatewayEnv.end(),
                      {"DISPLAY=" + displayName, "XDG_CONFIG_HOME=" + config, "XDG_RUNTIME_DIR=" + runtime,
                       "TMPDIR=" + temp, "NIMBREL_UI_SCRIPT=" + script,
                       // No desktop session: no secret store, and the toolkit finds no bus.
                       "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir.File("no-bus"), "NO_AT_BRIDGE=1", "GTK_A11Y=none",
                       // The toolkit's libraries keep caches for the process's life.
                       std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0"});
    const std::string log = dir.File("gateway.log");
    Child gateway;
    ASSERT_TRUE(gateway.Start({NIMBREL_PROGRAM}, gatewayEnv, log));

    const auto until = [&](const std::function<bool()>& ok, int maxMs) {
        const int64_t deadline = NowMs() + maxMs;
        while (NowMs() < deadline) {
            server.Drain();
            if (ok()) return true;
            if (!gateway.Running()) return false;
            Nap();
        }
        return ok();
    };
    // What the screen shows, cut to the window, once the script marked the moment.
    const auto screenshot = [&](const std::string& mark, const std::string& png) {
        if (!until([&] { return !ReadText(mark).empty(); }, 20000)) return false;
        int x = 0, y = 0, w = 0, h = 0;
        if (std::sscanf(ReadText(mark).c_str(), "%d %d %d %d", &x, &y, &w, &h) != 4) return false;
        const std::string dump = dir.File("screen.xwd");
        if (cloudtest::Run({xwd, "-root", "-silent", "-display", displayName, "-out", dump}) != 0) return false;
        return cloudtest::Run({cloudtest::Python(), std::string(NIMBREL_TEST_DATA) + "/../../tools/xwd_to_png.py", dump,
                               png, std::to_string(x), std::to_string(y), std::to_string(w), std::to_string(h)}) == 0;
    };
    EXPECT_TRUE(screenshot(markStart, shotStart)) << ReadText(log);

    const bool loggedIn = until([&] { return server.Count("LOGIN ") > 0; }, 20000);
    ASSERT_TRUE(loggedIn) << "the gateway did not log in; its output:\n" << ReadText(log);

    // The CAT software's stream, written into the port.
    SKR2GeneratorOptions options;
    options.seed = 21;
    CKR2Generator generator(options);
    const std::string stream = generator.Next(20000);
    const int fd = ::open(portLink.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (size_t at = 0; at < stream.size();) {
        const ssize_t n = ::write(fd, stream.data() + at, std::min<size_t>(256, stream.size() - at));
        ASSERT_GT(n, 0);
        at += static_cast<size_t>(n);
    }
    ::close(fd);

    const std::string expected = WithoutId(TranscriptOf(stream));
    ASSERT_FALSE(expected.empty());
    const bool equal = until([&] { return WithoutId(ReadText(dir.File("copy.xml"))) == expected; }, 20000);
    EXPECT_TRUE(equal) << "the server's copy differs; the gateway's output:\n" << ReadText(log);
    EXPECT_EQ(server.Count("ERROR"), 0u);

    ASSERT_TRUE(WriteText(copied, "copied\n"));
    EXPECT_TRUE(screenshot(markEnd, shotEnd)) << ReadText(log);
    ASSERT_TRUE(WriteText(done, "done\n"));
    const int status = gateway.Wait(15000);
    const std::string output = ReadText(log);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << output;
    EXPECT_NE(output.find("Nimbrel: using the window view."), std::string::npos) << output;
    EXPECT_TRUE(IsPng(shotStart));
    EXPECT_TRUE(IsPng(shotEnd));
    std::printf("screenshots of the window: %s %s\n", shotStart.c_str(), shotEnd.c_str());

    // No password in the settings file the run left.
    EXPECT_EQ(ReadText(settingsDir + "/Nimbrel.ini").find("assword"), std::string::npos);
    EXPECT_NE(ReadText(settingsDir + "/Nimbrel.ini").find("SessionCode=WXTEST"), std::string::npos);

    port.Stop(SIGTERM);
    display.Stop(SIGTERM);
    (void)CSerialRingBuffer::Unlink(ring);
#endif
}

TEST(WindowEndToEnd, WithoutAVirtualPortTheWindowSaysSoAndEndsByItself) {
#if !defined(NIMBREL_PROGRAM)
    GTEST_SKIP() << "the gateway program is not built";
#else
    std::string xvfb;
    if (!OnPath("Xvfb", &xvfb)) GTEST_SKIP() << "Xvfb is not installed";
    CTempDir dir;
    Child display;
    std::string displayName;
    ASSERT_TRUE(StartXvfb(xvfb, &display, &displayName)) << "Xvfb did not start";
    const std::string runtime = dir.File("run");
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    const std::string ring = PrivateRingSettings(dir.File("config"), "countdown");
    ASSERT_FALSE(ring.empty());
    // The script answers the message box, which opened before the window (the window shows
    // once it is answered), and waits for the countdown's last text.
    const std::string script = dir.File("script");
    ASSERT_TRUE(WriteText(script, "answer ok\nwait status Exit in 1 second.\nmark " + dir.File("last-second") + "\n"));
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("XDG_", 0) != 0 && entry.rfind("ASAN_OPTIONS=", 0) != 0 &&
            entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0 && entry.rfind("NIMBREL_UI_SCRIPT=", 0) != 0)
            env.push_back(entry);
    }
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.insert(env.end(),
               {"DISPLAY=" + displayName, "XDG_CONFIG_HOME=" + dir.File("config"), "XDG_RUNTIME_DIR=" + runtime,
                "NIMBREL_UI_SCRIPT=" + script, "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir.File("no-bus"),
                "NO_AT_BRIDGE=1", std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0"});
    const std::string log = dir.File("gateway.log");
    Child gateway;
    ASSERT_TRUE(gateway.Start({NIMBREL_PROGRAM}, env, log));
    const int status = gateway.Wait(30000);
    const std::string output = ReadText(log);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << output;
    EXPECT_NE(output.find("ERROR: Cannot find Vellory Virtual Serial Port.\nReinstallation may be necessary."),
              std::string::npos)
        << output;
    EXPECT_FALSE(ReadText(dir.File("last-second")).empty()) << output;
    display.Stop(SIGTERM);
    (void)CSerialRingBuffer::Unlink(ring);
#endif
}

TEST(WindowEndToEnd, ADisplayThatCannotBeOpenedFallsBackToTheTextView) {
#if !defined(NIMBREL_PROGRAM)
    GTEST_SKIP() << "the gateway program is not built";
#else
    CTempDir dir;
    const std::string runtime = dir.File("run");
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    const std::string ring = PrivateRingSettings(dir.File("config"), "no-display");
    ASSERT_FALSE(ring.empty());
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0 && entry.rfind("XDG_", 0) != 0 &&
            entry.rfind("ASAN_OPTIONS=", 0) != 0 && entry.rfind("NIMBREL_UI_SCRIPT=", 0) != 0)
            env.push_back(entry);
    }
    const char* asan = std::getenv("ASAN_OPTIONS");
    // A display socket that does not exist: the toolkit cannot start.
    env.insert(env.end(), {"DISPLAY=" + dir.File("no-display") + ":0", "XDG_CONFIG_HOME=" + dir.File("config"),
                           "XDG_RUNTIME_DIR=" + runtime,
                           std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0"});
    const std::string log = dir.File("gateway.log");
    Child gateway;
    ASSERT_TRUE(gateway.Start({NIMBREL_PROGRAM}, env, log));
    // No virtual port either: the text view counts down and ends.
    const int status = gateway.Wait(30000);
    const std::string output = ReadText(log);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << output;
    EXPECT_NE(output.find("the display cannot be opened; using the text view instead"), std::string::npos) << output;
    (void)CSerialRingBuffer::Unlink(ring);
#endif
}

}  // namespace
