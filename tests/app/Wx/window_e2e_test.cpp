// The gateway's window end to end, on a virtual X display: the program starts with its
// window, finds the virtual serial port that the companion program publishes, connects to
// the test cloud server on loopback with its key pinned through a settings file, and once a
// KR2 stream is written into the port the server's copy equals the transcript the same
// stream makes in process (their document ids aside). One run is driven by the scripting
// aid; two more by X input events (xdotool), on a bare display and under a window manager
// (openbox), with screenshots that must show each open dialog painted and a CPU budget of
// the gateway while a dialog is open; under the window manager the main window's frame
// keeps its size and offers no maximise (read with tools/x_window.py). Two more close the
// window twice during a Disconnect's final read, by X input. Two more run the window from a
// terminal whose output is stopped (Ctrl-S): the program neither blocks on what it writes nor
// lets a close or SIGTERM wait for the terminal. The window runs in a process of its own: a
// table of runs ends its display (SIGTERM, SIGKILL), kills its window (XKillClient) or stops
// its display while streaming, during a final read and with the link down, and closes it once
// before a hangup: every word reaches the server or the kept file (with the link down, every
// word is in the kept transcript). The window process is killed while the session dialog or
// the Disconnect question waits for it: the program ends by itself. The window's start: a
// toolkit's start held up after its display answered is waited for, a display that never
// answers is refused, and a start with no display that nobody can reach ends at once. One more
// writes a stream whose last byte is a line code, Disconnected at once: the line break ends
// the transcript at the server and in the gateway. Screenshots are kept in the build folder.
// Every wait is bounded; no duration is checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../Cloud/cloud_test_support.h"
#include "app/Cloud/CloudLink.h"
#include "app/Dialogs/CorvaneToCloudDlg.h"
#include "app/Dialogs/GatewayView.h"
#include "app/Main/CorvaneToCloudApp.h"
#include "app/Serial/SerialRingBuffer.h"
#include "app/Transcript/CorvaneDoc.h"
#include "app/Transcript/KR2ByteSource.h"
#include "app/Transcript/KRProtocol.h"
#include "app/Wx/WindowGateway.h"
#include "document/Registry/ElementRegistry.h"
#include "platform/text_codec.h"
#include "tests/test_run.h"
#include "tools/kr2gen/KR2Generator.h"

extern char** environ;

namespace {

using cloudtest::CCloudServer;
using cloudtest::CTempDir;
using cloudtest::ReadText;
using cloudtest::SServerIdentity;
using cloudtest::WriteText;
using nimbrel::app::IDC_CONNECT;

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
    // With `terminal` (a descriptor), standard output and error are that one instead.
    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& outFile,
               int extraFd = -1, int extraAs = -1, int terminal = -1) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (m_input == kInputClosed) {
            posix_spawn_file_actions_addclose(&actions, 0);
        } else if (m_input >= 0) {
            posix_spawn_file_actions_adddup2(&actions, m_input, 0);
        } else {
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        }
        if (terminal >= 0) {
            posix_spawn_file_actions_adddup2(&actions, terminal, 1);
            posix_spawn_file_actions_adddup2(&actions, terminal, 2);
        } else if (!outFile.empty()) {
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
    // Standard input for the next Start: /dev/null unless set (a descriptor, or closed).
    static constexpr int kInputClosed = -1;
    void SetInput(int fd) { m_input = fd; }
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
    [[nodiscard]] pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_outWrite = -1;
    int m_input = -2;
};

// An X server of its own, on the first free display it finds. It does not reset when its last
// client leaves (a server resets by default then, and a program that connects meanwhile
// cannot open the display), so programs may come and go one after another.
bool StartXvfb(const std::string& xvfb, Child* server, std::string* display, const std::string& screen = "800x600x24") {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    const bool started = server->Start(
        {xvfb, "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", screen}, env, "/dev/null", fds[1], 3);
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
    // A pass takes what one read hands over: never more passes than bytes.
    for (size_t i = 0; i < std::max<size_t>(stream.size(), 1000) && source.GetWaiting() > 0; ++i) parser.Parse();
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

// Removes a test's ring when the test ends, also when it fails before its end; declared
// before the programs that use the ring, so that they are stopped first.
struct SRingRemover {
    std::string name;
    ~SRingRemover() {
        if (!name.empty()) (void)CSerialRingBuffer::Unlink(name);
    }
};

// A settings file that names a ring of the test's own: one gateway reads a ring at a time,
// so gateways of tests that run side by side must not share the built-in one.
std::string PrivateRingSettings(const std::string& config, const std::string& which) {
    const std::string ring = std::string("Global\\nimbrel-wx-e2e-") + NIMBREL_TEST_RUN_TOKEN + "-" +
                             std::to_string(::getpid()) + "-" + which;
    const std::string settingsDir = config + "/Vellory/Nimbrel";
    std::filesystem::create_directories(settingsDir);
    for (const std::string& d : {config, config + "/Vellory", settingsDir}) ::chmod(d.c_str(), 0700);
    if (!WriteText(settingsDir + "/Nimbrel.ini", "[Settings]\nRingName=" + ring + "\n")) return {};
    ::chmod((settingsDir + "/Nimbrel.ini").c_str(), 0600);
    return ring;
}

// Writes a generated KR2 stream into the virtual port, as the CAT software does; the stream,
// or "" when the port could not be written.
std::string WriteStreamToPort(const std::string& port, uint64_t seed) {
    SKR2GeneratorOptions options;
    options.seed = seed;
    CKR2Generator generator(options);
    const std::string stream = generator.Next(20000);
    const int fd = ::open(port.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {};
    for (size_t at = 0; at < stream.size();) {
        const ssize_t n = ::write(fd, stream.data() + at, std::min<size_t>(256, stream.size() - at));
        if (n <= 0) {
            ::close(fd);
            return {};
        }
        at += static_cast<size_t>(n);
    }
    ::close(fd);
    return stream;
}

// The settings file under `config`: loopback server, its key pinned, the test's ring.
bool WriteSettings(const std::string& config, int port, const std::string& modulus, const std::string& ring) {
    const std::string settingsDir = config + "/Vellory/Nimbrel";
    std::filesystem::create_directories(settingsDir);
    for (const std::string& d : {config, config + "/Vellory", settingsDir}) ::chmod(d.c_str(), 0700);
    if (!WriteText(settingsDir + "/Nimbrel.ini", "[Settings]\nHost=127.0.0.1\nPort=" + std::to_string(port) +
                                                     "\nPinnedKeyModulus=" + modulus +
                                                     "\nPinnedKeyExponent=010001\nRingName=" + ring + "\n"))
        return false;
    return ::chmod((settingsDir + "/Nimbrel.ini").c_str(), 0600) == 0;
}

// The gateway's environment: the test's own, without a display, settings, data or runtime
// folder, bus or script of its own, then `extra` and no desktop session (no secret store, the
// toolkit finds no bus; the toolkit's libraries keep caches for the process's life). The data
// folder (where a transcript the server may lack is kept) is "data" beside `noBus`, in the
// test's own folder.
std::vector<std::string> GatewayEnv(const std::string& noBus, const std::vector<std::string>& extra) {
    static const char* const replaced[] = {
        "DISPLAY=",           "WAYLAND_DISPLAY=",          "XDG_CONFIG_HOME=", "XDG_RUNTIME_DIR=", "TMPDIR=",
        "NIMBREL_UI_SCRIPT=", "DBUS_SESSION_BUS_ADDRESS=", "ASAN_OPTIONS=",    "XDG_DATA_HOME="};
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool keep = true;
        for (const char* r : replaced) keep = keep && entry.rfind(r, 0) != 0;
        if (keep) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.insert(env.end(),
               {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + noBus,
                "XDG_DATA_HOME=" + noBus.substr(0, noBus.rfind('/')) + "/data", "NO_AT_BRIDGE=1", "GTK_A11Y=none",
                std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0"});
    return env;
}

const char* const kEnv = "/usr/bin/env";

std::string ScreenshotTool() {
    return std::string(NIMBREL_TEST_DATA) + "/../../tools/x_screenshot.py";
}

std::string WindowTool() {
    return std::string(NIMBREL_TEST_DATA) + "/../../tools/x_window.py";
}

// What a window tells the window manager about its frame, as tools/x_window.py reads it:
// each line's name, then the rest of the line ("size" "386 383", "actions" "_NET_WM_...").
std::map<std::string, std::string> ParseFrame(const std::string& text) {
    std::map<std::string, std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t space = line.find(' ');
        lines[line.substr(0, space)] = space == std::string::npos ? std::string() : line.substr(space + 1);
    }
    return lines;
}

// A PNG as the screenshot tool writes it (8-bit RGB, every row with filter 0).
struct SImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    [[nodiscard]] const uint8_t* At(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

uint32_t BigEndian(const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8 | static_cast<uint8_t>(b[at + 3]);
}

bool ReadPng(const std::string& path, SImage* image) {
    const std::string b = ReadText(path);
    if (b.size() < 8 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return false;
    std::string idat;
    for (size_t at = 8; at + 12 <= b.size();) {
        const uint32_t n = BigEndian(b, at);
        if (n > b.size() - at - 12) return false;
        const std::string kind = b.substr(at + 4, 4);
        if (kind == "IHDR" && n >= 13) {
            image->width = static_cast<int>(BigEndian(b, at + 8));
            image->height = static_cast<int>(BigEndian(b, at + 12));
            if (b[at + 16] != 8 || b[at + 17] != 2) return false;
        } else if (kind == "IDAT") {
            idat += b.substr(at + 8, n);
        }
        at += 12 + n;
    }
    if (image->width <= 0 || image->height <= 0 || image->width > 10000 || image->height > 10000) return false;
    const size_t row = static_cast<size_t>(image->width) * 3 + 1;
    std::vector<uint8_t> raw(row * static_cast<size_t>(image->height));
    uLongf size = raw.size();
    if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
        size != raw.size())
        return false;
    image->rgb.clear();
    for (int y = 0; y < image->height; ++y) {
        if (raw[y * row] != 0) return false;
        image->rgb.insert(image->rgb.end(), raw.begin() + static_cast<std::ptrdiff_t>(y * row + 1),
                          raw.begin() + static_cast<std::ptrdiff_t>((y + 1) * row));
    }
    return true;
}

// What a screenshot of a dialog shows, over the whole window and over its label's place.
struct SPaint {
    size_t colours = 0;  // distinct colours in the window
    double darkShare = 0;  // share of the window's pixels that are near black
    size_t labelInk = 0;  // dark pixels (text) in the label's place
    double labelDarkShare = 0;
};

int Luma(const uint8_t* p) {
    return (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000;
}

// `label`: the label's place as shares of the window's width and height (x0, y0, x1, y1).
SPaint PaintOf(const SImage& image, const double label[4]) {
    SPaint paint;
    std::set<uint32_t> colours;
    size_t dark = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = image.At(x, y);
            colours.insert(static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2]);
            if (Luma(p) < 40) ++dark;
        }
    }
    paint.colours = colours.size();
    paint.darkShare = static_cast<double>(dark) / (static_cast<double>(image.width) * image.height);
    const int x0 = static_cast<int>(label[0] * image.width), x1 = static_cast<int>(label[2] * image.width);
    const int y0 = static_cast<int>(label[1] * image.height), y1 = static_cast<int>(label[3] * image.height);
    size_t inLabel = 0, veryDark = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const int l = Luma(image.At(x, y));
            if (l < 110) ++paint.labelInk;
            if (l < 40) ++veryDark;
            ++inLabel;
        }
    }
    paint.labelDarkShare = inLabel == 0 ? 1.0 : static_cast<double>(veryDark) / static_cast<double>(inLabel);
    return paint;
}

bool Painted(const SPaint& p) {
    return p.colours >= 8 && p.darkShare < 0.3 && p.labelInk >= 15 && p.labelDarkShare < 0.3;
}

// The CPU time (user + system) a process has used, in clock ticks.
// The program's processes: the gateway and its children (the window runs in a process of its
// own, a child of the gateway's).
std::vector<pid_t> ProgramPids(pid_t gateway) {
    std::vector<pid_t> pids{gateway};
    std::istringstream children(
        ReadText("/proc/" + std::to_string(gateway) + "/task/" + std::to_string(gateway) + "/children"));
    for (pid_t child = 0; children >> child;) pids.push_back(child);
    return pids;
}

int64_t CpuTicks(pid_t pid) {
    const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    int64_t utime = -1, stime = -1;
    // Fields from the state (the third) on; utime and stime are the 14th and 15th.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoll(field);
        if (i == 15) stime = std::stoll(field);
    }
    return utime < 0 || stime < 0 ? -1 : utime + stime;
}

// A rectangle in pixels.
struct SBox {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    [[nodiscard]] bool Inside(const SBox& o) const {
        return x >= o.x && y >= o.y && x + w <= o.x + o.w && y + h <= o.y + o.h;
    }
    [[nodiscard]] bool Meets(const SBox& o) const {
        return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
    }
};

std::ostream& operator<<(std::ostream& out, const SBox& b) {
    return out << b.x << "," << b.y << " " << b.w << "x" << b.h;
}

// Where the window draws the port's name, as the script's "rows" step writes it (pixels of
// the window's client area).
struct SNameReport {
    SBox client;  // its place on the screen
    double windowPoints = 0;
    double points = 0;
    SBox seen;  // the part of the name's control that its parents show
    SBox box;  // the group box
    std::map<int, SBox> controls;  // by id
    std::vector<std::pair<SBox, std::string>> rows;
};

bool ParseNameReport(const std::string& text, SNameReport* out) {
    *out = SNameReport();
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string what;
        fields >> what;
        int id = 0;
        SBox b;
        if (what == "font") {
            fields >> out->windowPoints >> out->points;
        } else if (what == "control") {
            fields >> id >> b.x >> b.y >> b.w >> b.h;
            out->controls[id] = b;
        } else {
            fields >> b.x >> b.y >> b.w >> b.h;
            if (what == "client") out->client = b;
            if (what == "seen") out->seen = b;
            if (what == "box") out->box = b;
            if (what == "row") {
                std::string rest;
                std::getline(fields, rest);
                out->rows.emplace_back(b, rest.empty() ? rest : rest.substr(1));
            }
        }
        if (fields.fail()) return false;
    }
    return out->client.w > 0 && out->windowPoints > 0;
}

// What a person must be able to read: the rows, joined, are the name; a row ends only where
// the name has a '/' or '-' (nothing added at a break); every row is whole where it is drawn
// (inside the part of its control that is seen, inside the group box, clear of the other
// controls and of the other rows), and the window holds every control.
void ExpectPortNameReadable(const SNameReport& r, const std::string& name) {
    ASSERT_FALSE(r.rows.empty()) << name;
    std::string joined;
    for (size_t i = 0; i < r.rows.size(); ++i) {
        const auto& [b, text] = r.rows[i];
        joined += text;
        ASSERT_FALSE(text.empty());
        if (i + 1 < r.rows.size()) {
            EXPECT_TRUE(text.back() == '/' || text.back() == '-') << "row " << i << " \"" << text << "\" of " << name;
        }
        EXPECT_TRUE(b.Inside(r.seen)) << "row " << i << " at " << b << " is cut: " << r.seen << " of it is seen";
        EXPECT_TRUE(b.Inside(r.box)) << "row " << i << " at " << b << " leaves the group box " << r.box;
        for (const auto& [id, c] : r.controls) EXPECT_FALSE(b.Meets(c)) << "row " << i << " meets control " << id;
        for (size_t j = 0; j < i; ++j) EXPECT_FALSE(b.Meets(r.rows[j].first)) << "rows " << j << " and " << i;
    }
    EXPECT_EQ(joined, name);
    const SBox client{0, 0, r.client.w, r.client.h};
    EXPECT_TRUE(r.seen.Inside(client));
    for (const auto& [id, c] : r.controls) EXPECT_TRUE(c.Inside(client)) << "control " << id << " at " << c;
    EXPECT_GE(r.points, r.windowPoints * 0.6 - 0.01);
    EXPECT_LE(r.points, r.windowPoints + 0.01);
}

// Pixels of text (darker than the background) in a part of a screenshot.
size_t InkIn(const SImage& image, const SBox& b) {
    size_t ink = 0;
    for (int y = std::max(0, b.y); y < std::min(image.height, b.y + b.h); ++y) {
        for (int x = std::max(0, b.x); x < std::min(image.width, b.x + b.w); ++x) {
            if (Luma(image.At(x, y)) < 110) ++ink;
        }
    }
    return ink;
}

// In a screenshot of the client area: ink in every row, and none in the name's control
// outside the rows (a pixel of slack around each), so the rows are drawn where they are
// said to be. The reason when not.
std::string RowsDrawn(const SImage& image, const SNameReport& r) {
    for (const auto& [b, text] : r.rows) {
        if (InkIn(image, b) < 2 * text.size()) return "no text in the row \"" + text + "\"";
    }
    const auto nearRow = [&r](int x, int y) {
        for (const auto& [b, text] : r.rows) {
            if (SBox{x, y, 1, 1}.Meets({b.x - 1, b.y - 1, b.w + 2, b.h + 2})) return true;
        }
        return false;
    };
    for (int y = r.seen.y; y < std::min(image.height, r.seen.y + r.seen.h); ++y) {
        for (int x = r.seen.x; x < std::min(image.width, r.seen.x + r.seen.w); ++x) {
            if (Luma(image.At(x, y)) < 110 && !nearRow(x, y)) {
                return "ink outside the rows at " + std::to_string(x) + "," + std::to_string(y);
            }
        }
    }
    return {};
}

// Where the notices window draws its remarks and its button, as the script's "notice" step
// writes it (CNoticesWindow::Describe): its client area on the screen, the room of a line,
// each remark's place in the client area with its number of lines, and the button's place.
struct SNoticeReport {
    SBox window;
    int room = 0;
    std::vector<std::pair<SBox, int>> remarks;
    SBox button;
    std::string buttonLabel;
};

bool ParseNoticeReport(const std::string& text, SNoticeReport* out) {
    *out = SNoticeReport();
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string what;
        fields >> what;
        SBox b;
        if (what == "room") {
            fields >> out->room;
        } else if (what == "remark") {
            int lines = 0;
            fields >> b.x >> b.y >> b.w >> b.h >> lines;
            out->remarks.emplace_back(b, lines);
        } else {
            fields >> b.x >> b.y >> b.w >> b.h;
            if (what == "window") out->window = b;
            if (what == "button") std::getline(fields >> std::ws, out->buttonLabel);
            if (what == "button") out->button = b;
        }
        if (fields.fail() && what != "button") return false;
    }
    return out->window.w > 0 && out->button.w > 0;
}

// The rows of text drawn in a part of a screenshot: runs of pixel rows that hold ink,
// separated by rows that hold none.
int InkRows(const SImage& image, const SBox& b) {
    int rows = 0;
    bool inRow = false;
    for (int y = std::max(0, b.y); y < std::min(image.height, b.y + b.h); ++y) {
        bool ink = false;
        for (int x = std::max(0, b.x); x < std::min(image.width, b.x + b.w) && !ink; ++x) {
            ink = Luma(image.At(x, y)) < 110;
        }
        if (ink && !inRow) ++rows;
        inRow = ink;
    }
    return rows;
}

// The test cloud server, with a certificate of the test's own, writing its copy to
// copy.xml in `dir`, and an X display of the test's own. `unsupported`: this Python's OpenSSL
// cannot serve TLS 1.0 (the caller skips).
void StartServerAndDisplay(const std::string& xvfb, CTempDir& dir, SServerIdentity* id, CCloudServer* server,
                           bool* unsupported, Child* display, std::string* displayName) {
    ASSERT_TRUE(cloudtest::MakeIdentity(dir, "ca.key", id));
    const bool serverUp =
        server->Start({"--cert", id->cert, "--key", id->key, "--out", dir.File("copy.xml")}, unsupported);
    if (*unsupported) return;
    ASSERT_TRUE(serverUp);
    ASSERT_TRUE(StartXvfb(xvfb, display, displayName)) << "Xvfb did not start";
}

TEST(WindowEndToEnd, ConnectsThroughTheWindowAndTheServerCopyMatches) {
#if !defined(NIMBREL_PROGRAM) || !defined(NIMBREL_VIRTUAL_PORT)
    GTEST_SKIP() << "the gateway or the virtual port program is not built";
#else
    std::string xvfb;
    if (!OnPath("Xvfb", &xvfb)) GTEST_SKIP() << "Xvfb is not installed";
    if (cloudtest::Python().empty()) GTEST_SKIP() << "python3 is not installed (test cloud server)";
    if (cloudtest::OpensslTool().empty()) GTEST_SKIP() << "openssl is not installed (server certificate)";
    ASSERT_TRUE(nimbrel::app::CCorvaneToCloudApp::RegisterClasses());

    CTempDir dir;
    SServerIdentity id;
    CCloudServer server;
    Child display;
    std::string displayName;
    bool unsupported = false;
    StartServerAndDisplay(xvfb, dir, &id, &server, &unsupported, &display, &displayName);
    if (unsupported) GTEST_SKIP() << "this Python's OpenSSL cannot serve TLS 1.0";
    if (::testing::Test::HasFatalFailure()) return;

    // The virtual port, published in a runtime folder of the test's own, on a ring of its own.
    const std::string ring =
        std::string("Global\\nimbrel-wx-e2e-") + NIMBREL_TEST_RUN_TOKEN + "-" + std::to_string(::getpid());
    const SRingRemover removeRing{ring};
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
    ASSERT_TRUE(WriteSettings(config, server.Port(), id.modulus, ring));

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
                                      "\nclick connect\nsession wxtest pass word\nwait status Connected.\nwait file " +
                                      copied + "\nmark " + markEnd + "\nwait file " + done + "\nquit\n"));
    ::chmod(script.c_str(), 0600);

    const std::vector<std::string> gatewayEnv =
        GatewayEnv(dir.File("no-bus"), {"DISPLAY=" + displayName, "XDG_CONFIG_HOME=" + config,
                                        "XDG_RUNTIME_DIR=" + runtime, "TMPDIR=" + temp, "NIMBREL_UI_SCRIPT=" + script});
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
        return cloudtest::Run({kEnv, "DISPLAY=" + displayName, cloudtest::Python(), ScreenshotTool(), png,
                               std::to_string(x), std::to_string(y), std::to_string(w), std::to_string(h)}) == 0;
    };
    EXPECT_TRUE(screenshot(markStart, shotStart)) << ReadText(log);

    const bool loggedIn = until([&] { return server.Count("LOGIN ") > 0; }, 20000);
    ASSERT_TRUE(loggedIn) << "the gateway did not log in; its output:\n" << ReadText(log);

    // The CAT software's stream, written into the port.
    const std::string stream = WriteStreamToPort(portLink, 21);
    ASSERT_FALSE(stream.empty());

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

// The window started from a terminal whose output the user stopped (Ctrl-S) before it
// started, and kept stopped: it writes its banner, the script's marks and the close's notice
// without waiting for the terminal, connects, and ends within its bounds at a close during the
// run (the script closes the window: the run's end goes first, as ever) or at SIGTERM, what it
// wrote dropped half a second after the end.
void RunOnAStoppedTerminal(bool sigterm) {
#if !defined(NIMBREL_PROGRAM) || !defined(NIMBREL_VIRTUAL_PORT)
    GTEST_SKIP() << "the gateway or the virtual port program is not built";
#else
    std::string xvfb;
    if (!OnPath("Xvfb", &xvfb)) GTEST_SKIP() << "Xvfb is not installed";
    if (cloudtest::Python().empty()) GTEST_SKIP() << "python3 is not installed (test cloud server)";
    if (cloudtest::OpensslTool().empty()) GTEST_SKIP() << "openssl is not installed (server certificate)";
    CTempDir dir;
    SServerIdentity id;
    CCloudServer server;
    Child display;
    std::string displayName;
    bool unsupported = false;
    StartServerAndDisplay(xvfb, dir, &id, &server, &unsupported, &display, &displayName);
    if (unsupported) GTEST_SKIP() << "this Python's OpenSSL cannot serve TLS 1.0";
    if (::testing::Test::HasFatalFailure()) return;
    const std::string ring =
        std::string("Global\\nimbrel-wx-stopped-") + NIMBREL_TEST_RUN_TOKEN + "-" + std::to_string(::getpid());
    const SRingRemover removeRing{ring};
    const std::string runtime = dir.File("run");
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.File("tmp").c_str(), 0700), 0);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    Child port;
    ASSERT_TRUE(port.Start({NIMBREL_VIRTUAL_PORT, "--folder", runtime + "/nimbrel", "--ring", ring}, env, {}));
    ASSERT_EQ(port.FirstLine(10000).rfind("Halvora virtual serial port: ", 0), 0u);
    ASSERT_TRUE(WriteSettings(dir.File("config"), server.Port(), id.modulus, ring));

    // The terminal, its output stopped as Ctrl-S stops it.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    ASSERT_EQ(::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK), 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(slave, &t), 0);
    ASSERT_NE(t.c_iflag & IXON, 0u) << "Ctrl-S would not stop this terminal";
    ASSERT_EQ(::write(master, "\x13", 1), 1);
    std::string shown;
    const auto drain = [&] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, size_t(n));
    };
    // The terminal takes the key in a moment: then a byte written to it is not taken. What it
    // took before goes. The probe writes through a description of its own: the program's stays
    // as a terminal's is, blocking.
    const int probe = ::open(::ptsname(master), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    bool stopped = false;
    for (int i = 0; i < 500 && !stopped; ++i) {
        stopped = ::write(probe, ".", 1) == -1 && errno == EAGAIN;
        if (!stopped) Nap();
    }
    ::close(probe);
    ASSERT_TRUE(stopped) << "Ctrl-S did not stop the terminal";
    ASSERT_EQ(::fcntl(slave, F_GETFL) & O_NONBLOCK, 0);
    drain();
    shown.clear();

    const std::string connected = dir.File("connected");
    const std::string script = dir.File("script");
    ASSERT_TRUE(WriteText(script,
                          "wait data No Data Received...\nclick connect\nsession wxtest pass word\n"
                          "wait status Connected.\nmark " +
                              connected + (sigterm ? "\nwait file " + dir.File("never") : "\nquit") + "\n"));
    const std::vector<std::string> gatewayEnv = GatewayEnv(
        dir.File("no-bus"), {"DISPLAY=" + displayName, "XDG_CONFIG_HOME=" + dir.File("config"),
                             "XDG_RUNTIME_DIR=" + runtime, "TMPDIR=" + dir.File("tmp"), "NIMBREL_UI_SCRIPT=" + script});
    Child gateway;
    ASSERT_TRUE(gateway.Start({NIMBREL_PROGRAM}, gatewayEnv, {}, -1, -1, slave));
    ::close(slave);
    // Connected, and the script's mark written, although nothing it wrote could be shown.
    const int64_t deadline = NowMs() + 30000;
    while (NowMs() < deadline && ReadText(connected).empty() && gateway.Running()) {
        server.Drain();
        drain();
        Nap();
    }
    ASSERT_FALSE(ReadText(connected).empty()) << "the window did not connect while its terminal was stopped";
    // "Connected." may show a moment before the server has printed the login: waited for.
    const int64_t loginBy = NowMs() + 20000;
    while (NowMs() < loginBy && server.Count("LOGIN ") == 0) {
        server.Drain();
        drain();
        Nap();
    }
    EXPECT_GT(server.Count("LOGIN "), 0u);
    drain();
    EXPECT_EQ(shown, "") << "the terminal was not stopped";
    if (sigterm) {
        ASSERT_EQ(::kill(gateway.Pid(), SIGTERM), 0);
    }
    // The run's end and the output's half seconds end it well within this.
    int status = -1;
    const int64_t end = NowMs() + 30000;
    while (NowMs() < end && (status = gateway.Wait(0)) == -1) {
        server.Drain();
        Nap();
    }
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (status == -1 ? "still running 30 s after the close" : "status " + std::to_string(status));
    EXPECT_EQ(server.Count("FINAL "), 0u);
    ::close(master);
    port.Stop(SIGTERM);
    display.Stop(SIGTERM);
#endif
}

TEST(WindowEndToEnd, OnAStoppedTerminalACloseDuringARunEndsTheProgram) {
    RunOnAStoppedTerminal(false);
}

TEST(WindowEndToEnd, OnAStoppedTerminalSigtermEndsTheProgram) {
    RunOnAStoppedTerminal(true);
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
    const SRingRemover removeRing{ring};
    // Nobody answers the message box: the countdown runs while it is up (the window shows its
    // texts behind it), and ends the program after its 5 s, the message with it.
    const std::string script = dir.File("script");
    ASSERT_TRUE(WriteText(script, "wait status Exit in 1 second.\nmark " + dir.File("last-second") + "\n"));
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
    // It could not do its work: status 1, so that a script sees the failure.
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << output;
    EXPECT_NE(output.find("ERROR: Cannot find Vellory Virtual Serial Port.\nReinstallation may be necessary."),
              std::string::npos)
        << output;
    EXPECT_FALSE(ReadText(dir.File("last-second")).empty()) << output;
    display.Stop(SIGTERM);
    (void)CSerialRingBuffer::Unlink(ring);
#endif
}

// The window's process never outlives the gateway: killed (SIGKILL, nothing of the gateway runs
// after it), its window process ends too.
// The window process ends with the gateway, also when the gateway is killed outright: with its
// display answering (it sees its channel end) and with its display stopped, where it could do
// nothing it would need the display for (the kernel ends it with its parent).
void RunWindowProcessEndsWithTheGateway(bool displayStopped) {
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
    const std::string ring = PrivateRingSettings(dir.File("config"), displayStopped ? "orphan-stopped" : "orphan");
    ASSERT_FALSE(ring.empty());
    const SRingRemover removeRing{ring};
    const std::string shown = dir.File("shown");
    ASSERT_TRUE(WriteText(dir.File("script"), "mark " + shown + "\n"));
    const std::string log = dir.File("gateway.log");
    Child gateway;
    ASSERT_TRUE(gateway.Start(
        {NIMBREL_PROGRAM},
        GatewayEnv(dir.File("no-bus"), {"DISPLAY=" + displayName, "XDG_CONFIG_HOME=" + dir.File("config"),
                                        "XDG_RUNTIME_DIR=" + runtime, "NIMBREL_UI_SCRIPT=" + dir.File("script")}),
        log));
    int64_t by = NowMs() + 20000;
    while (NowMs() < by && gateway.Running() && ReadText(shown).empty()) Nap();
    ASSERT_FALSE(ReadText(shown).empty()) << ReadText(log);
    const std::vector<pid_t> pids = ProgramPids(gateway.Pid());
    ASSERT_EQ(pids.size(), 2u) << "no window process beside the gateway";
    const pid_t window = pids[1];
    if (displayStopped) {
        ASSERT_EQ(::kill(display.Pid(), SIGSTOP), 0);
    }
    ASSERT_EQ(::kill(gateway.Pid(), SIGKILL), 0);
    (void)gateway.Wait(10000);
    // Gone, or a zombie that init reaps.
    const auto alive = [window] {
        const std::string stat = ReadText("/proc/" + std::to_string(window) + "/stat");
        const size_t paren = stat.rfind(')');
        return !stat.empty() && paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
    };
    by = NowMs() + 10000;
    while (NowMs() < by && alive()) Nap();
    EXPECT_FALSE(alive()) << "the window process outlived the gateway";
    if (displayStopped) ::kill(display.Pid(), SIGCONT);
    if (alive()) ::kill(window, SIGKILL);
    display.Stop(SIGTERM);
#endif
}

TEST(WindowEndToEnd, TheWindowProcessEndsWithTheGateway) {
    RunWindowProcessEndsWithTheGateway(false);
}

TEST(WindowEndToEnd, TheWindowProcessEndsWithTheGatewayWhileItsDisplayIsStopped) {
    RunWindowProcessEndsWithTheGateway(true);
}

#if defined(NIMBREL_PROGRAM)
// The surroundings of a start whose display cannot be opened: a display socket that does not
// exist (the toolkit cannot start), a private configuration and runtime folder in `dir`, and
// the ring the configuration names (`*ring`).
void NoDisplaySurroundings(CTempDir& dir, std::vector<std::string>* env, std::string* ring) {
    const std::string runtime = dir.File("run");
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    *ring = PrivateRingSettings(dir.File("config"), "no-display");
    ASSERT_FALSE(ring->empty());
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0 && entry.rfind("XDG_", 0) != 0 &&
            entry.rfind("ASAN_OPTIONS=", 0) != 0 && entry.rfind("NIMBREL_UI_SCRIPT=", 0) != 0)
            env->push_back(entry);
    }
    const char* asan = std::getenv("ASAN_OPTIONS");
    env->insert(env->end(), {"DISPLAY=" + dir.File("no-display") + ":0", "XDG_CONFIG_HOME=" + dir.File("config"),
                             "XDG_RUNTIME_DIR=" + runtime,
                             std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0"});
}
#endif

// Started as from a launcher (no terminal) with a display that cannot be opened: nobody would
// see a text view, so the program says why in its log and ends with status 1 at once, before
// it takes the ring (it would otherwise stay alive, invisible, holding it).
TEST(WindowEndToEnd, ADisplayThatCannotBeOpenedFromALauncherSaysWhyAndEnds) {
#if !defined(NIMBREL_PROGRAM)
    GTEST_SKIP() << "the gateway program is not built";
#else
    CTempDir dir;
    std::vector<std::string> env;
    std::string ring;
    NoDisplaySurroundings(dir, &env, &ring);
    if (::testing::Test::HasFatalFailure()) return;
    const SRingRemover removeRing{ring};
    const std::string log = dir.File("gateway.log");
    Child gateway;
    ASSERT_TRUE(gateway.Start({NIMBREL_PROGRAM}, env, log));
    const int status = gateway.Wait(30000);
    const std::string output = ReadText(log);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << output;
    EXPECT_NE(output.find("nimbrel: the window cannot be shown (the display \"" + dir.File("no-display") +
                          ":0\" cannot be opened); the program ends"),
              std::string::npos)
        << output;
    // It ended before the dialog started: no text view, no countdown.
    EXPECT_EQ(output.find("using the text view"), std::string::npos) << output;
    EXPECT_EQ(output.find("Exit in"), std::string::npos) << output;
    (void)CSerialRingBuffer::Unlink(ring);
#endif
}

TEST(WindowEndToEnd, ADisplayThatCannotBeOpenedFromATerminalFallsBackToTheTextView) {
#if !defined(NIMBREL_PROGRAM)
    GTEST_SKIP() << "the gateway program is not built";
#else
    CTempDir dir;
    std::vector<std::string> env;
    std::string ring;
    NoDisplaySurroundings(dir, &env, &ring);
    if (::testing::Test::HasFatalFailure()) return;
    const SRingRemover removeRing{ring};
    const std::string log = dir.File("gateway.log");
    // Standard input a terminal, as from a shell.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    Child gateway;
    ASSERT_TRUE(gateway.Start({NIMBREL_PROGRAM}, env, log, slave, 0));
    ::close(slave);
    // No virtual port either: the text view counts down and ends with status 1.
    const int status = gateway.Wait(30000);
    const std::string output = ReadText(log);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << output;
    EXPECT_NE(output.find("Nimbrel: the window cannot be shown (the display \"" + dir.File("no-display") +
                          ":0\" cannot be opened); using the text view instead."),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Exit in"), std::string::npos) << output;
    ::close(master);
    (void)CSerialRingBuffer::Unlink(ring);
#endif
}

// Started with no display at all (neither DISPLAY nor WAYLAND_DISPLAY, as a user unit or a
// cron entry starts it) and standard input that is no terminal: where that input has already
// ended (/dev/null, closed, a pipe whose writer has gone with nothing in it) nobody can reach
// the program, which says why in its log and ends with status 1 before its dialog starts (and
// takes the ring). Input that reaches it (a pipe with commands in it, one whose writer is still
// there) runs the text view, which does what the commands say.
enum class EInput {
    DevNull,
    Closed,
    EndedPipe,
    PipeWithCommands,
    OpenPipe
};

struct SNoDisplayCase {
    const char* name;
    EInput input;
    bool reached;
};

class NoDisplayAtAll : public ::testing::TestWithParam<SNoDisplayCase> {};

TEST_P(NoDisplayAtAll, AStartNobodyCanReachEndsAndSaysWhy) {
#if !defined(NIMBREL_PROGRAM)
    GTEST_SKIP() << "the gateway program is not built";
#else
    const SNoDisplayCase& c = GetParam();
    CTempDir dir;
    const std::string runtime = dir.File("run");
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    const std::string ring = PrivateRingSettings(dir.File("config"), std::string("unreached-") + c.name);
    ASSERT_FALSE(ring.empty());
    const SRingRemover removeRing{ring};
    int pipeFds[2] = {-1, -1};
    Child gateway;
    if (c.input == EInput::Closed) gateway.SetInput(Child::kInputClosed);
    if (c.input == EInput::EndedPipe || c.input == EInput::PipeWithCommands || c.input == EInput::OpenPipe) {
        ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
        if (c.input == EInput::PipeWithCommands) {
            ASSERT_EQ(::write(pipeFds[1], "quit\n", 5), 5);
        }
        if (c.input != EInput::OpenPipe) {
            ::close(pipeFds[1]);
            pipeFds[1] = -1;
        }
        gateway.SetInput(pipeFds[0]);
    }
    const std::string log = dir.File("gateway.log");
    ASSERT_TRUE(gateway.Start(
        {NIMBREL_PROGRAM},
        GatewayEnv(dir.File("no-bus"), {"XDG_CONFIG_HOME=" + dir.File("config"), "XDG_RUNTIME_DIR=" + runtime}), log));
    ::close(pipeFds[0]);
    if (c.input == EInput::OpenPipe) {
        // Its commands come once it runs.
        const int64_t by = NowMs() + 30000;
        while (NowMs() < by && gateway.Running() && ReadText(log).find("status: ") == std::string::npos) Nap();
        ASSERT_EQ(::write(pipeFds[1], "quit\n", 5), 5);
        ::close(pipeFds[1]);
    }
    const int status = gateway.Wait(30000);
    const std::string output = ReadText(log);
    ASSERT_NE(status, -1) << "still running; " << output;
    const std::string why =
        "nimbrel: nobody can reach the program (no display, and its standard input is not a terminal and has ended); "
        "the program ends";
    if (c.reached) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << output;
        EXPECT_NE(output.find("Nimbrel: using the text view (no display)."), std::string::npos) << output;
        EXPECT_EQ(output.find(why), std::string::npos) << output;
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << output;
        EXPECT_NE(output.find(why), std::string::npos) << output;
        // It ended before its dialog started: no view, no port looked for, no countdown.
        EXPECT_EQ(output.find("using the text view"), std::string::npos) << output;
        EXPECT_EQ(output.find("port: "), std::string::npos) << output;
        EXPECT_EQ(output.find("Exit in"), std::string::npos) << output;
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Inputs, NoDisplayAtAll,
                         ::testing::Values(SNoDisplayCase{"dev_null", EInput::DevNull, false},
                                           SNoDisplayCase{"closed", EInput::Closed, false},
                                           SNoDisplayCase{"ended_pipe", EInput::EndedPipe, false},
                                           SNoDisplayCase{"pipe_with_commands", EInput::PipeWithCommands, true},
                                           SNoDisplayCase{"open_pipe", EInput::OpenPipe, true}),
                         [](const ::testing::TestParamInfo<SNoDisplayCase>& info) {
                             return std::string(info.param.name);
                         });

// The window's start on a busy machine: only a display that does not answer is refused. The
// window process stops (SIGSTOP) once its display has answered, as its toolkit makes its first
// X window, and stays stopped past the bound on the display's silence: once it goes on, the
// window shows and the program runs. A display that never answers (its X server stopped) is
// still refused, from a launcher with status 1 and the reason in the log.
std::string ProcessState(pid_t pid) {
    const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? std::string() : stat.substr(paren + 2, 1);
}

TEST(WindowStart, ASlowToolkitStartAfterTheDisplayAnsweredIsWaitedFor) {
#if !defined(NIMBREL_PROGRAM) || !defined(NIMBREL_X_STOP_AFTER_DISPLAY)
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
    const std::string ring = PrivateRingSettings(dir.File("config"), "slow-start");
    ASSERT_FALSE(ring.empty());
    const SRingRemover removeRing{ring};
    const std::string shown = dir.File("shown");
    ASSERT_TRUE(WriteText(dir.File("script"), "mark " + shown + "\n"));
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string log = dir.File("gateway.log");
    Child gateway;
    ASSERT_TRUE(gateway.Start(
        {NIMBREL_PROGRAM},
        GatewayEnv(dir.File("no-bus"), {"DISPLAY=" + displayName, "XDG_CONFIG_HOME=" + dir.File("config"),
                                        "XDG_RUNTIME_DIR=" + runtime, "NIMBREL_UI_SCRIPT=" + dir.File("script"),
                                        std::string("LD_PRELOAD=") + NIMBREL_X_STOP_AFTER_DISPLAY,
                                        std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                                            ":detect_leaks=0:verify_asan_link_order=0"}),
        log));
    // The window process, stopped in its toolkit's start.
    pid_t window = -1;
    int64_t by = NowMs() + 30000;
    while (NowMs() < by && gateway.Running() && window < 0) {
        const std::vector<pid_t> pids = ProgramPids(gateway.Pid());
        if (pids.size() == 2 && ProcessState(pids[1]) == "T") window = pids[1];
        Nap();
    }
    ASSERT_GT(window, 0) << "the window process did not reach its toolkit's start; " << ReadText(log);
    // Stopped past the bound on the display's silence.
    const int64_t past = NowMs() + nimbrel::app::wxview::kWindowStartMs + 2000;
    while (NowMs() < past && gateway.Running()) Nap();
    ASSERT_EQ(::kill(window, SIGCONT), 0);
    by = NowMs() + 30000;
    while (NowMs() < by && gateway.Running() && ReadText(shown).empty()) Nap();
    const std::string output = ReadText(log);
    EXPECT_FALSE(ReadText(shown).empty()) << "the window never showed; " << output;
    EXPECT_EQ(output.find("cannot be shown"), std::string::npos) << output;
    ASSERT_TRUE(gateway.Running()) << output;
    ASSERT_EQ(::kill(gateway.Pid(), SIGTERM), 0);
    const int status = gateway.Wait(20000);
    EXPECT_TRUE(status != -1 && WIFEXITED(status)) << status << "\n" << ReadText(log);
    display.Stop(SIGTERM);
#endif
}

TEST(WindowStart, ADisplayThatNeverAnswersIsRefused) {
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
    const std::string ring = PrivateRingSettings(dir.File("config"), "silent-display");
    ASSERT_FALSE(ring.empty());
    const SRingRemover removeRing{ring};
    // The X server takes connections into its queue and never answers them.
    ASSERT_EQ(::kill(display.Pid(), SIGSTOP), 0);
    const std::string log = dir.File("gateway.log");
    Child gateway;
    ASSERT_TRUE(gateway.Start(
        {NIMBREL_PROGRAM},
        GatewayEnv(dir.File("no-bus"),
                   {"DISPLAY=" + displayName, "XDG_CONFIG_HOME=" + dir.File("config"), "XDG_RUNTIME_DIR=" + runtime}),
        log));
    const int status = gateway.Wait(nimbrel::app::wxview::kWindowStartMs + 30000);
    const std::string output = ReadText(log);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << output;
    EXPECT_NE(output.find("nimbrel: the window cannot be shown (the display did not answer within " +
                          std::to_string(nimbrel::app::wxview::kWindowStartMs / 1000) + " seconds); the program ends"),
              std::string::npos)
        << output;
    ::kill(display.Pid(), SIGCONT);
    display.Stop(SIGTERM);
#endif
}

// The window driven by X input events as a person drives it, on a display of its own: bare,
// or under a window manager (openbox). Every dialog that opens is looked at in a screenshot
// (painted, its label there) and the gateway's CPU time is measured over 5 s while it is
// open; the server's copy must equal the streamed transcript at the end.
class RealInput {
public:
    explicit RealInput(bool windowManager, std::string screen = "800x600x24")
        : m_windowManager(windowManager), m_screen(std::move(screen)) {}

    void Run() {
#if !defined(NIMBREL_PROGRAM) || !defined(NIMBREL_VIRTUAL_PORT)
        GTEST_SKIP() << "the gateway or the virtual port program is not built";
#else
        std::string xvfb, openbox;
        const std::string missing = Missing(&xvfb, &openbox);
        if (!missing.empty()) GTEST_SKIP() << missing;
        if (cloudtest::OpensslTool().empty()) GTEST_SKIP() << "openssl is not installed (server certificate)";
        ASSERT_TRUE(nimbrel::app::CCorvaneToCloudApp::RegisterClasses());

        SServerIdentity id;
        ASSERT_TRUE(cloudtest::MakeIdentity(m_dir, "ca.key", &id));
        bool unsupported = false;
        const bool serverUp =
            m_server.Start({"--cert", id.cert, "--key", id.key, "--out", m_dir.File("copy.xml")}, &unsupported);
        if (unsupported) GTEST_SKIP() << "this Python's OpenSSL cannot serve TLS 1.0";
        ASSERT_TRUE(serverUp);
        std::vector<std::string> env;
        StartDisplay(xvfb, openbox, &env);
        if (::testing::Test::HasFatalFailure()) return;

        const std::string ring =
            std::string("Global\\nimbrel-wx-input-") + NIMBREL_TEST_RUN_TOKEN + "-" + std::to_string(::getpid());
        m_removeRing.name = ring;
        const std::string runtime = m_dir.File("run");
        const std::string temp = m_dir.File("tmp");
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(temp.c_str(), 0700), 0);
        ASSERT_TRUE(m_port.Start({NIMBREL_VIRTUAL_PORT, "--folder", runtime + "/nimbrel", "--ring", ring}, env, {}));
        const std::string published = m_port.FirstLine(10000);
        ASSERT_EQ(published.rfind("Halvora virtual serial port: ", 0), 0u) << published;
        const std::string config = m_dir.File("config");
        ASSERT_TRUE(WriteSettings(config, m_server.Port(), id.modulus, ring));
        // The script says where the window draws the port's name and its controls, when the
        // link is lost and when a Disconnect delivers (the test then acts), and where the
        // notices window draws its remarks.
        const std::string script = m_dir.File("script");
        ASSERT_TRUE(WriteText(
            script, "rows " + m_dir.File("rows") + "\nwait status " +
                        nimbrel::platform::Utf16ToUtf8(nimbrel::cloud::kStatusLost) + "\nmark " + m_dir.File("lost") +
                        "\nwait status " + nimbrel::platform::Utf16ToUtf8(nimbrel::cloud::kStatusDelivering) +
                        "\nmark " + m_dir.File("delivering") + "\nnotice " + m_dir.File("notice") + "\n"));
        const std::vector<std::string> gatewayEnv = GatewayEnv(
            m_dir.File("no-bus"), {"DISPLAY=" + m_displayName, "XDG_CONFIG_HOME=" + config,
                                   "XDG_RUNTIME_DIR=" + runtime, "TMPDIR=" + temp, "NIMBREL_UI_SCRIPT=" + script});
        m_log = m_dir.File("gateway.log");
        ASSERT_TRUE(m_gateway.Start({NIMBREL_PROGRAM}, gatewayEnv, m_log));

        // The main window, once shown and painted, with the port's name readable.
        ASSERT_TRUE(Until([&] { return Windows().size() == 1; }, 20000)) << Log();
        const std::string main = Windows()[0];
        int mx = 0, my = 0, mw = 0, mh = 0;
        ASSERT_TRUE(Until([&] { return Shot(main, "main", &mx, &my, &mw, &mh); }, 10000)) << Log();
        ASSERT_TRUE(Until([&] { return ParseNameReport(ReadText(m_dir.File("rows")), &m_report); }, 10000)) << Log();
        ExpectPortNameReadable(m_report, runtime + "/nimbrel/Halvora-Virtual-Serial-Port");
        ASSERT_EQ(m_report.controls.count(IDC_CONNECT), 1u);
        if (m_windowManager) CheckFixedFrame(main, mx, my, mw, mh);

        // Connect: the session dialog. The pointer goes where a person's goes: onto the
        // button, then into the session-code box; Tab leads to the password; Enter is OK.
        ClickConnect(mx, my);
        const double sessionLabel[4] = {22 / 152.0, 20 / 160.0, 80 / 152.0, 32 / 160.0};
        const std::string session = OpenDialog("session", sessionLabel);
        ASSERT_FALSE(session.empty()) << Log();
        int sx = 0, sy = 0, sw = 0, sh = 0;
        ASSERT_TRUE(Geometry(session, &sx, &sy, &sw, &sh));
        Click(sx, sy, sw, sh, (23 + 47) / 152.0, (37 + 8) / 160.0);
        Xdo({"type", "--delay", "20", "wxinput"});
        Xdo({"key", "Tab"});
        Xdo({"type", "--delay", "20", "pass word"});
        Xdo({"key", "Return"});
        ASSERT_TRUE(Until([&] { return m_server.Count("LOGIN ") > 0; }, 20000)) << Log();
        EXPECT_TRUE(Until([&] { return Windows().size() == 1; }, 10000));

        // The CAT software's stream.
        const std::string stream =
            WriteStreamToPort(runtime + "/nimbrel/Halvora-Virtual-Serial-Port", m_windowManager ? 33 : 32);
        ASSERT_FALSE(stream.empty());
        const std::string expected = WithoutId(TranscriptOf(stream));
        ASSERT_FALSE(expected.empty());
        ASSERT_TRUE(Until([&] { return WithoutId(ReadText(m_dir.File("copy.xml"))) == expected; }, 20000)) << Log();
        EXPECT_TRUE(Shot(main, "connected", &mx, &my, &mw, &mh));

        if (!m_windowManager) {
            // The server says the session code is in use, and from 15 s later once a second
            // again: the question opens at the first that reaches the gateway 15 s after the
            // first one did (when that was is the gateway's to know, so no single second
            // status is timed against it); Enter keeps trying (Yes is the default button).
            m_server.Command("STATUS 8");
            const int64_t first = NowMs();
            while (NowMs() - first < 15000) Nap();
            int64_t said = first;
            ASSERT_TRUE(Until(
                [&] {
                    if (NowMs() - said >= 1000) {
                        m_server.Command("STATUS 8");
                        said = NowMs();
                    }
                    return Windows().size() == 2;
                },
                30000))
                << Log();
            const double questionLabel[4] = {0.1, 0.05, 0.95, 0.6};
            const std::string question = OpenDialog("session-in-use-question", questionLabel);
            ASSERT_FALSE(question.empty()) << Log();
            PointAt(question);
            Xdo({"key", "Return"});
            EXPECT_TRUE(Until([&] { return Windows().size() == 1; }, 10000)) << "Enter did not answer the question";
        }

        // Disconnect, and Escape on the question: the link stays.
        ClickConnect(mx, my);
        const double confirmLabel[4] = {20 / 176.0, 22 / 105.0, 156 / 176.0, 34 / 105.0};
        std::string confirm = OpenDialog("disconnect-question", confirmLabel);
        ASSERT_FALSE(confirm.empty()) << Log();
        PointAt(confirm);
        Xdo({"key", "Escape"});
        EXPECT_TRUE(Until([&] { return Windows().size() == 1; }, 10000)) << "Escape did not close the question";
        EXPECT_EQ(m_server.Count("FINAL"), 0u);

        // The server drops the link and refuses to be reached. Disconnect again, and Enter on
        // the question: the text the server lacks must be delivered first, so the Disconnect
        // has not ended. A Connect meanwhile is refused with a note.
        m_server.Command("REFUSE");
        m_server.Command("DROP");
        ASSERT_TRUE(Until([&] { return !ReadText(m_dir.File("lost")).empty(); }, 20000)) << Log();
        ClickConnect(mx, my);
        confirm = OpenDialog("", confirmLabel);
        ASSERT_FALSE(confirm.empty()) << Log();
        PointAt(confirm);
        Xdo({"key", "Return"});
        ASSERT_TRUE(Until([&] { return !ReadText(m_dir.File("delivering")).empty(); }, 20000)) << Log();
        EXPECT_TRUE(Until([&] { return Windows().size() == 1; }, 10000));
        ClickConnect(mx, my);
        ASSERT_TRUE(Until([&] { return Windows().size() == 2; }, 10000)) << "no note; " << Log();
        // The server can be reached again: the delivery goes on while the note is open.
        m_server.Command("LISTEN");
        CheckRefusedConnectNote(mw);
        EXPECT_NE(ReadText(m_log).find("note: " + nimbrel::platform::Utf16ToUtf8(
                                                      nimbrel::app::CCorvaneToCloudDlg::kDisconnectingConnectNotice)),
                  std::string::npos)
            << Log();

        // F1 on the main window: the About box; Enter closes it.
        Point(mx, my, mw, mh, 0.5, 0.03);
        Xdo({"key", "F1"});
        const double aboutLabel[4] = {47 / 224.0, 12 / 76.0, 1.0, 24 / 76.0};
        const std::string about = OpenDialog("about", aboutLabel);
        ASSERT_FALSE(about.empty()) << Log();
        PointAt(about);
        Xdo({"key", "Return"});
        EXPECT_TRUE(Until([&] { return Windows().size() == 1; }, 10000)) << "Enter did not close the About box";

        // The server's copy is the streamed transcript, and the goodbye's CRC matched it.
        EXPECT_EQ(WithoutId(ReadText(m_dir.File("copy.xml"))), expected);
        EXPECT_EQ(m_server.Count("ERROR"), 0u);
        for (const std::string& line : m_server.Lines()) {
            if (line.rfind("FINAL ", 0) == 0) {
                EXPECT_NE(line.find(" OK"), std::string::npos) << line;
            }
        }

        // Escape on the main window ends the program.
        Point(mx, my, mw, mh, 0.5, 0.03);
        Xdo({"key", "Escape"});
        const int status = m_gateway.Wait(15000);
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << Log();
        std::printf("screenshots (%s):", m_windowManager ? "openbox" : "bare display");
        for (const std::string& shot : m_shots) std::printf(" %s", shot.c_str());
        std::printf("\n");

        m_port.Stop(SIGTERM);
        m_wm.Stop(SIGTERM);
        m_display.Stop(SIGTERM);
        (void)CSerialRingBuffer::Unlink(ring);
#endif
    }

protected:
    std::string Log() const {
        return "the gateway's output:\n" + ReadText(m_log);
    }

    // What the test needs that a machine may lack (the reason to skip, or ""), and where the
    // display's programs are.
    std::string Missing(std::string* xvfb, std::string* openbox) {
        if (!OnPath("Xvfb", xvfb)) return "Xvfb is not installed";
        if (!OnPath("xdotool", &m_xdotool)) return "xdotool is not installed (X input events)";
        if (m_windowManager && !OnPath("openbox", openbox)) return "openbox is not installed";
        if (cloudtest::Python().empty()) return "python3 is not installed (screenshots, test cloud server)";
        return {};
    }

    // The test's display (Xvfb), under the window manager when the test asks for one; `env`:
    // the test's environment with the display's name, for the programs it starts.
    void StartDisplay(const std::string& xvfb, const std::string& openbox, std::vector<std::string>* env) {
        ASSERT_TRUE(StartXvfb(xvfb, &m_display, &m_displayName, m_screen)) << "Xvfb did not start";
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (entry.rfind("DISPLAY=", 0) != 0) env->push_back(entry);
        }
        env->push_back("DISPLAY=" + m_displayName);
        if (m_windowManager) {
            // The window manager with its system-wide defaults, not the user's configuration.
            std::vector<std::string> wmEnv;
            for (const std::string& e : *env) {
                if (e.rfind("XDG_CONFIG_HOME=", 0) != 0 && e.rfind("HOME=", 0) != 0) wmEnv.push_back(e);
            }
            wmEnv.push_back("XDG_CONFIG_HOME=" + m_dir.File("wm-config"));
            wmEnv.push_back("HOME=" + m_dir.Path());
            ASSERT_TRUE(m_wm.Start({openbox, "--sm-disable"}, wmEnv, m_dir.File("openbox.log")));
        }
    }

    // The Connect button's middle, where the window reported it (x, y: the window's place).
    void ClickConnect(int x, int y) {
        const SBox& b = m_report.controls[IDC_CONNECT];
        Xdo({"mousemove", std::to_string(x + b.x + b.w / 2), std::to_string(y + b.y + b.h / 2)});
        Xdo({"click", "1"});
    }

    // The note of a Connect refused while a Disconnect delivers, open: one remark wrapped to
    // the main window's width (`mainWidth`) at most, in lines that the screenshot shows where
    // the window says, with an OK button below it, the whole window on the screen. The
    // delivery ends meanwhile (its goodbye reaches the server), and the keyboard closes the
    // note: Enter on the bare display, Escape under the window manager.
    void CheckRefusedConnectNote(int mainWidth) {
        SNoticeReport notice;
        ASSERT_TRUE(Until([&] { return ParseNoticeReport(ReadText(m_dir.File("notice")), &notice); }, 10000))
            << ReadText(m_dir.File("notice")) << Log();
        const std::string described = ReadText(m_dir.File("notice"));
        ASSERT_EQ(notice.remarks.size(), 1u) << described;
        const auto& [remark, lines] = notice.remarks[0];
        const SBox client{0, 0, notice.window.w, notice.window.h};
        EXPECT_GE(lines, 2) << "not wrapped: " << described;
        EXPECT_LE(lines, 4) << described;
        EXPECT_LE(remark.w, notice.room) << described;
        EXPECT_LE(notice.window.w, mainWidth) << described;
        EXPECT_TRUE(remark.Inside(client)) << described;
        EXPECT_TRUE(notice.button.Inside(client)) << described;
        EXPECT_GE(notice.button.y, remark.y + remark.h) << described;
        EXPECT_EQ(notice.buttonLabel, "OK") << described;
        EXPECT_TRUE((SBox{notice.window.x, notice.window.y, notice.window.w, notice.window.h}.Inside({0, 0, 800, 600})))
            << described;

        const double label[4] = {static_cast<double>(remark.x) / notice.window.w,
                                 static_cast<double>(remark.y) / notice.window.h,
                                 static_cast<double>(remark.x + remark.w) / notice.window.w,
                                 static_cast<double>(remark.y + remark.h) / notice.window.h};
        const std::string note = OpenDialog("connect-refused-note", label);
        ASSERT_FALSE(note.empty()) << Log();
        // The whole screen too: where the note stands beside the main window.
        const std::string screen = std::string(NIMBREL_ARTEFACT_DIR) + "/window-input-" +
                                   (m_windowManager ? "openbox" : "bare") + "-connect-refused-note-screen.png";
        if (cloudtest::Run({kEnv, "DISPLAY=" + m_displayName, cloudtest::Python(), ScreenshotTool(), screen, "0", "0",
                            "800", "600"}) == 0)
            m_shots.push_back(screen);
        const std::string png = std::string(NIMBREL_ARTEFACT_DIR) + "/window-input-" +
                                (m_windowManager ? "openbox" : "bare") + "-connect-refused-note.png";
        SImage image;
        ASSERT_TRUE(ReadPng(png, &image));
        EXPECT_EQ(InkRows(image, remark), lines) << png << "\n" << described;

        EXPECT_TRUE(Until([&] { return m_server.Count("FINAL ") > 0; }, 20000)) << Log();
        EXPECT_EQ(Windows().size(), 2u) << "the note did not stay open";
        PointAt(note);
        Xdo({"key", m_windowManager ? "Escape" : "Return"});
        EXPECT_TRUE(Until([&] { return Windows().size() == 1; }, 10000)) << "the keyboard did not close the note";
    }

    // The main window's frame under the window manager: a fixed size, a minimise box and no
    // maximise. The window manager must have been told so (the size hints' smallest and
    // largest size are the window's size; the actions it allows hold no maximise and no
    // resize), and must hold to it when a person double-clicks the title bar (the window
    // manager's maximise gesture), when a program asks for the window maximised, and when
    // one asks for another size. The frame is kept in a screenshot with its title bar.
    void CheckFixedFrame(const std::string& window, int x, int y, int w, int h) {
        std::map<std::string, std::string> frame;
        ASSERT_TRUE(Until(
            [&] {
                frame = Frame(window);
                return !frame["actions"].empty();
            },
            10000))
            << Log();
        const std::string size = frame["size"];
        EXPECT_EQ(size, std::to_string(w) + " " + std::to_string(h));
        EXPECT_EQ(frame["min"], size);
        EXPECT_EQ(frame["max"], size);
        const std::string actions = frame["actions"];
        EXPECT_EQ(actions.find("_NET_WM_ACTION_MAXIMIZE"), std::string::npos) << actions;
        EXPECT_EQ(actions.find("_NET_WM_ACTION_RESIZE"), std::string::npos) << actions;
        EXPECT_NE(actions.find("_NET_WM_ACTION_MINIMIZE"), std::string::npos) << actions;
        // What the window asks of any window manager: moving, minimising and closing, a
        // border, title, menu and minimise button; no resizing or maximising (the Motif
        // hints' bits: functions resize 2, maximise 16; decorations resize handle 4,
        // maximise button 64).
        long functions = 0, decorations = 0;
        ASSERT_EQ(std::sscanf(frame["motif"].c_str(), "%ld %ld", &functions, &decorations), 2) << frame["motif"];
        EXPECT_TRUE(functions >= 0 && (functions & (2 | 16)) == 0) << functions;
        EXPECT_TRUE(decorations >= 0 && (decorations & (4 | 64)) == 0) << decorations;

        int left = 0, right = 0, top = 0, bottom = 0;
        ASSERT_EQ(std::sscanf(frame["extents"].c_str(), "%d %d %d %d", &left, &right, &top, &bottom), 4);
        EXPECT_GT(top, 0) << "no title bar";
        const std::string png = std::string(NIMBREL_ARTEFACT_DIR) + "/window-input-openbox-frame.png";
        if (cloudtest::Run({kEnv, "DISPLAY=" + m_displayName, cloudtest::Python(), ScreenshotTool(), png,
                            std::to_string(x - left), std::to_string(y - top), std::to_string(w + left + right),
                            std::to_string(h + top + bottom)}) == 0)
            m_shots.push_back(png);

        Xdo({"mousemove", std::to_string(x + w / 2), std::to_string(y - top / 2)});
        Xdo({"click", "--repeat", "2", "--delay", "80", "1"});
        (void)cloudtest::Run({kEnv, "DISPLAY=" + m_displayName, cloudtest::Python(), WindowTool(), "maximize", window});
        Xdo({"windowsize", window, std::to_string(w * 2), std::to_string(h * 2)});
        // A change would come within moments; the wait for one that must not come is bounded.
        (void)Until(
            [&] {
                frame = Frame(window);
                return frame["size"] != size || frame["state"].find("MAXIMIZED") != std::string::npos;
            },
            3000);
        EXPECT_EQ(frame["size"], size) << "the window manager changed the window's size";
        EXPECT_EQ(frame["state"].find("MAXIMIZED"), std::string::npos) << frame["state"];
    }
    std::map<std::string, std::string> Frame(const std::string& window) {
        const std::string out = m_dir.File("frame");
        if (cloudtest::Run({kEnv, "DISPLAY=" + m_displayName, cloudtest::Python(), WindowTool(), "frame", window},
                           out) != 0)
            return {};
        return ParseFrame(ReadText(out));
    }

    bool Until(const std::function<bool()>& ok, int maxMs) {
        const int64_t deadline = NowMs() + maxMs;
        while (NowMs() < deadline) {
            m_server.Drain();
            if (ok()) return true;
            if (!m_gateway.Running()) return false;
            Nap();
        }
        m_server.Drain();
        return ok();
    }
    // Runs xdotool on the test's display; its output.
    std::string Xdo(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {kEnv, "DISPLAY=" + m_displayName, m_xdotool};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string out = m_dir.File("xdotool.out");
        (void)cloudtest::Run(argv, out);
        return ReadText(out);
    }
    // The gateway's windows on the screen, in the order the server lists them.
    std::vector<std::string> Windows() {
        std::vector<std::string> list;
        for (const pid_t pid : ProgramPids(m_gateway.Pid())) {
            std::istringstream ids(Xdo({"search", "--onlyvisible", "--pid", std::to_string(pid)}));
            for (std::string id; ids >> id;) list.push_back(id);
        }
        return list;
    }
    bool Geometry(const std::string& window, int* x, int* y, int* w, int* h) {
        const std::string png = m_dir.File("probe.png");
        const std::string out = m_dir.File("geometry");
        if (cloudtest::Run({kEnv, "DISPLAY=" + m_displayName, cloudtest::Python(), ScreenshotTool(), png, window},
                           out) != 0)
            return false;
        return std::sscanf(ReadText(out).c_str(), "%d %d %d %d", x, y, w, h) == 4 && *w > 0 && *h > 0;
    }
    // A screenshot of `window` kept as test-artefacts/window-input-<mode>-<name>.png; false
    // until the window shows more than one colour.
    bool Shot(const std::string& window, const std::string& name, int* x, int* y, int* w, int* h) {
        const std::string artefacts = NIMBREL_ARTEFACT_DIR;
        std::filesystem::create_directories(artefacts);
        const std::string png =
            artefacts + "/window-input-" + (m_windowManager ? "openbox" : "bare") + "-" + name + ".png";
        const std::string out = m_dir.File("geometry");
        if (cloudtest::Run({kEnv, "DISPLAY=" + m_displayName, cloudtest::Python(), ScreenshotTool(), png, window},
                           out) != 0)
            return false;
        if (std::sscanf(ReadText(out).c_str(), "%d %d %d %d", x, y, w, h) != 4) return false;
        SImage image;
        if (!ReadPng(png, &image)) return false;
        const double whole[4] = {0, 0, 1, 1};
        if (PaintOf(image, whole).colours < 8) return false;
        if (std::find(m_shots.begin(), m_shots.end(), png) == m_shots.end()) m_shots.push_back(png);
        return true;
    }
    void Point(int x, int y, int w, int h, double fx, double fy) {
        Xdo({"mousemove", std::to_string(x + static_cast<int>(fx * w)), std::to_string(y + static_cast<int>(fy * h))});
    }
    void Click(int x, int y, int w, int h, double fx, double fy) {
        Point(x, y, w, h, fx, fy);
        Xdo({"click", "1"});
    }
    void PointAt(const std::string& window) {
        int x = 0, y = 0, w = 0, h = 0;
        if (Geometry(window, &x, &y, &w, &h)) Point(x, y, w, h, 0.5, 0.5);
    }
    // Waits for a second window of the gateway; when `name` is not empty, checks in a
    // screenshot that it is painted and holds its label, and measures the gateway's CPU time
    // over 5 s while it is open. Its window id, or "" when none opened.
    std::string OpenDialog(const std::string& name, const double label[4]) {
        std::string dialog;
        if (!Until(
                [&] {
                    const std::vector<std::string> list = Windows();
                    if (list.size() != 2) return false;
                    dialog = list[1];
                    return true;
                },
                15000))
            return {};
        if (name.empty()) return dialog;
        const std::string artefacts = NIMBREL_ARTEFACT_DIR;
        const std::string png =
            artefacts + "/window-input-" + (m_windowManager ? "openbox" : "bare") + "-" + name + ".png";
        SPaint paint;
        // A window that has just been mapped may need a moment for its first frame.
        const bool painted = Until(
            [&] {
                int x = 0, y = 0, w = 0, h = 0;
                SImage image;
                if (!Shot(dialog, name, &x, &y, &w, &h) || !ReadPng(png, &image)) return false;
                paint = PaintOf(image, label);
                return Painted(paint);
            },
            5000);
        EXPECT_TRUE(painted) << name << ": " << paint.colours << " colours, " << paint.darkShare
                             << " of the window near black, label ink " << paint.labelInk << ", label dark share "
                             << paint.labelDarkShare << " (" << png << ")";
        // The CPU budget while the dialog is open: under 5% of one core over 5 s.
        const auto programTicks = [this] {
            int64_t ticks = 0;
            for (const pid_t pid : ProgramPids(m_gateway.Pid())) ticks += std::max<int64_t>(CpuTicks(pid), 0);
            return ticks;
        };
        const int64_t before = programTicks();
        const int64_t start = NowMs();
        while (NowMs() - start < 5000) Nap();
        const int64_t after = programTicks();
        const double seconds = static_cast<double>(NowMs() - start) / 1000.0;
        const double share =
            static_cast<double>(after - before) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
        std::printf("CPU of the gateway with the %s dialog open (%s): %.2f%% of a core\n", name.c_str(),
                    m_windowManager ? "openbox" : "bare display", share * 100.0);
        EXPECT_GE(before, 0);
        EXPECT_LT(share, 0.05) << name;
        return dialog;
    }

    bool m_windowManager;
    std::string m_screen;
    SNameReport m_report;
    SRingRemover m_removeRing;  // goes after the programs below are stopped
    CTempDir m_dir;
    CCloudServer m_server;
    Child m_display;
    Child m_wm;
    Child m_port;
    Child m_gateway;
    std::string m_displayName;
    std::string m_xdotool;
    std::string m_log;
    std::vector<std::string> m_shots;
};

// A folder in /dev/shm with the run's token in its name, removed with what it holds when the
// test ends: a runtime folder short enough for the port's names of the lengths below (one in
// the test's own folder would make every name longer than they are).
class CShortFolder {
public:
    CShortFolder() {
        std::string path = std::string("/dev/shm/") + NIMBREL_TEST_RUN_TOKEN + "-XXXXXX";
        if (::mkdtemp(path.data()) != nullptr) m_path = path;
    }
    ~CShortFolder() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    CShortFolder(const CShortFolder&) = delete;
    CShortFolder& operator=(const CShortFolder&) = delete;
    [[nodiscard]] const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// The port's name in the window as a person reads it, at several lengths: for each, the
// companion publishes its port in a runtime folder (and under a name) chosen so that the link
// has that many characters, and the gateway starts with that folder as XDG_RUNTIME_DIR. The
// rows the window reports must be the name, whole and clear of everything else, and a
// screenshot must show them there (kept as test-artefacts/window-port-name-<mode>-<length>.png);
// the name selected with the mouse (a drag across all rows, a double click) is the name on
// the primary selection, and Ctrl+C puts it on the clipboard, without the breaks.
class PortNames : public RealInput {
public:
    using RealInput::RealInput;

    void Run() {
#if !defined(NIMBREL_PROGRAM) || !defined(NIMBREL_VIRTUAL_PORT)
        GTEST_SKIP() << "the gateway or the virtual port program is not built";
#else
        std::string xvfb, openbox;
        const std::string missing = Missing(&xvfb, &openbox);
        if (!missing.empty()) GTEST_SKIP() << missing;
        const CShortFolder shortFolder;
        ASSERT_FALSE(shortFolder.Path().empty()) << "no folder in /dev/shm";
        std::vector<std::string> env;
        StartDisplay(xvfb, openbox, &env);
        if (::testing::Test::HasFatalFailure()) return;
        const std::string config = m_dir.File("config");
        const std::string ring = PrivateRingSettings(config, "names");
        ASSERT_FALSE(ring.empty());
        m_removeRing.name = ring;
        const std::string temp = m_dir.File("tmp");
        ASSERT_EQ(::mkdir(temp.c_str(), 0700), 0);

        // The shortest name the folder allows (one row in the window's font or a little
        // smaller), the lengths that were drawn cut, longer ones, and one with a part of 51
        // characters without a '/' or '-' (a smaller font).
        const size_t shortest = shortFolder.Path().size() + std::string("/nimbrel/Halvora").size();
        ASSERT_LE(shortest, 51u) << shortFolder.Path();
        const struct {
            size_t length;
            bool longPart;
        } cases[] = {{shortest, false}, {51, false}, {52, false},  {53, false}, {54, false},
                     {55, false},       {90, false}, {120, false}, {120, true}};
        int gapBelowBox = -1;
        for (const auto& c : cases) {
            SCOPED_TRACE("a name of " + std::to_string(c.length) + " characters");
            std::string runtime, linkName;
            ASSERT_TRUE(RuntimeFor(shortFolder.Path(), c.length, c.longPart, &runtime, &linkName));
            std::filesystem::create_directories(runtime);
            for (std::string d = runtime; d.size() > shortFolder.Path().size(); d = d.substr(0, d.rfind('/'))) {
                ::chmod(d.c_str(), 0700);
            }
            ShowName(env, config, temp, ring, runtime, linkName, c.length);
            if (::testing::Test::HasFatalFailure()) return;
            // The window made room: what lies below the group box keeps its distance to it.
            int gap = -1;
            for (const auto& [id, b] : m_report.controls) {
                if (b.y > m_report.box.y + m_report.box.h && (gap < 0 || b.y - m_report.box.y - m_report.box.h < gap)) {
                    gap = b.y - m_report.box.y - m_report.box.h;
                }
            }
            if (gapBelowBox < 0) gapBelowBox = gap;
            EXPECT_EQ(gap, gapBelowBox);
        }
#endif
    }

private:
    // A runtime folder inside `base` and a published name that make a link of `length`
    // characters: the companion's usual name where it fits, a shorter one containing
    // "Halvora" where not, and the rest made up by folders (the first of them 50 digits for
    // `longPart`).
    static bool RuntimeFor(const std::string& base, size_t length, bool longPart, std::string* runtime,
                           std::string* linkName) {
        const std::string folder = "/nimbrel/";
        for (const std::string name : {"Halvora-Virtual-Serial-Port", "Halvora-Port", "Halvora"}) {
            const size_t fixed = base.size() + folder.size() + name.size();
            // Folders inside `base`: "/user/10001/xdg/run/..." cut to length, after one of 50
            // digits; a single character more cannot be a folder.
            if (length < fixed || length == fixed + 1 || (longPart && length < fixed + 51)) continue;
            std::string filler = longPart ? "/" + std::string(50, '7') : "";
            if (length > fixed + filler.size()) {
                filler += "/user/10001/xdg/run/user/10001/xdg/run/user/10001/xdg/run/user/10001/xdg/run/";
                filler.resize(length - fixed);
                if (filler.back() == '/') filler.back() = 'x';
            }
            *runtime = base + filler;
            *linkName = name;
            return true;
        }
        return false;
    }

    // One name: the companion publishes it, the gateway shows it, the rows are checked, the
    // screenshot looked at, and the name copied.
    void ShowName(const std::vector<std::string>& env, const std::string& config, const std::string& temp,
                  const std::string& ring, const std::string& runtime, const std::string& linkName, size_t length) {
        Child port;
        ASSERT_TRUE(port.Start(
            {NIMBREL_VIRTUAL_PORT, "--folder", runtime + "/nimbrel", "--name", linkName, "--ring", ring}, env, {}));
        const std::string published = port.FirstLine(10000);
        const std::string prefix = "Halvora virtual serial port: ";
        const size_t arrow = published.find(" -> ");
        ASSERT_TRUE(published.rfind(prefix, 0) == 0 && arrow != std::string::npos) << published;
        const std::string name = published.substr(prefix.size(), arrow - prefix.size());
        ASSERT_EQ(name.size(), length) << name;

        const std::string tag = std::to_string(length) + (name.find("7777777777") != std::string::npos ? "-part" : "");
        const std::string report = m_dir.File("rows-" + tag);
        const std::string done = m_dir.File("done-" + tag);
        const std::string script = m_dir.File("script-" + tag);
        ASSERT_TRUE(WriteText(script, "rows " + report + "\nwait file " + done + "\nquit\n"));
        m_log = m_dir.File("gateway-" + tag + ".log");
        ASSERT_TRUE(
            m_gateway.Start({NIMBREL_PROGRAM},
                            GatewayEnv(m_dir.File("no-bus"),
                                       {"DISPLAY=" + m_displayName, "XDG_CONFIG_HOME=" + config,
                                        "XDG_RUNTIME_DIR=" + runtime, "TMPDIR=" + temp, "NIMBREL_UI_SCRIPT=" + script}),
                            m_log));
        // The pointer away from the window, so that no tooltip covers it.
        Xdo({"mousemove", "0", "0"});
        ASSERT_TRUE(Until([&] { return Windows().size() == 1; }, 20000)) << Log();
        const std::string main = Windows()[0];
        ASSERT_TRUE(Until([&] { return ParseNameReport(ReadText(report), &m_report); }, 10000)) << Log();
        ExpectPortNameReadable(m_report, name);

        // The screenshot: the rows drawn where the window says (a window just mapped may need
        // a moment for its first frame).
        const std::string png = std::string(NIMBREL_ARTEFACT_DIR) + "/window-port-name-" +
                                (m_windowManager ? "openbox" : "bare") + "-" + tag + ".png";
        std::string drawn = "no screenshot";
        int x = 0, y = 0, w = 0, h = 0;
        (void)Until(
            [&] {
                SImage image;
                const std::string out = m_dir.File("geometry");
                drawn =
                    cloudtest::Run({kEnv, "DISPLAY=" + m_displayName, cloudtest::Python(), ScreenshotTool(), png, main},
                                   out) == 0 &&
                            std::sscanf(ReadText(out).c_str(), "%d %d %d %d", &x, &y, &w, &h) == 4 &&
                            ReadPng(png, &image)
                        ? RowsDrawn(image, m_report)
                        : "no screenshot";
                return drawn.empty();
            },
            15000);
        EXPECT_EQ(drawn, "") << png;
        m_shots.push_back(png);

        // Copying. A quick drag over part of the first row (pressed, moved and let go at once)
        // selects that part, the primary selection; the context menu's first item (Copy) puts
        // it on the clipboard. A double click selects the whole name; a drag over part of the
        // first row a part again; a slow drag from the first row's start to the last row's
        // end the whole name, which Ctrl+C copies. The pointer stays where the button was let
        // go until the selection is read (the window may take the place of the release from
        // the pointer's place when it reads the release).
        const SBox first = m_report.rows.front().first;
        const SBox last = m_report.rows.back().first;
        const int x0 = x + first.x, y0 = y + first.y + first.h / 2, yEnd = y + last.y + last.h / 2;
        Xdo({"mousemove", std::to_string(x0), std::to_string(y0), "mousedown", "1", "mousemove",
             std::to_string(x0 + first.w / 2), std::to_string(y0), "mouseup", "1"});
        std::string selected, part;
        EXPECT_TRUE(Until(
            [&] {
                part = Selection("PRIMARY");
                return !part.empty() && part.size() < name.size() && name.rfind(part, 0) == 0;
            },
            15000))
            << "primary selection after a quick drag over half the first row: " << part;
        // The menu is the gateway's second window, once the pointer has left the window and
        // no tooltip is open.
        Xdo({"mousemove", "0", "0"});
        ASSERT_TRUE(Until([&] { return Windows().size() == 1; }, 15000));
        Xdo({"mousemove", std::to_string(x0 + first.w / 4), std::to_string(y0), "click", "3"});
        ASSERT_TRUE(Until([&] { return Windows().size() > 1; }, 15000)) << "no context menu";
        Xdo({"key", "Down", "Return"});
        EXPECT_TRUE(Until([&] { return (selected = Selection("CLIPBOARD")) == part; }, 15000))
            << "clipboard after the context menu's Copy: " << selected;
        Xdo({"mousemove", "0", "0"});
        EXPECT_TRUE(Until([&] { return Windows().size() == 1; }, 15000)) << "the menu stays open";
        Xdo({"mousemove", std::to_string(x + last.x + last.w / 2), std::to_string(yEnd), "click", "--repeat", "2",
             "--delay", "80", "1"});
        EXPECT_TRUE(Until([&] { return (selected = Selection("PRIMARY")) == name; }, 15000))
            << "primary selection after a double click: " << selected;
        Drag(x0, y0, x0 + first.w / 2, y0);
        EXPECT_TRUE(Until([&] { return (selected = Selection("PRIMARY")) != name; }, 15000));
        Drag(x0, y0, x + last.x + last.w, yEnd);
        EXPECT_TRUE(Until([&] { return (selected = Selection("PRIMARY")) == name; }, 15000))
            << "primary selection after a drag over every row: " << selected;
        // On a bare display the keyboard goes to the window under the pointer.
        Xdo({"mousemove", std::to_string(x0), std::to_string(y0), "key", "ctrl+c"});
        EXPECT_TRUE(Until([&] { return (selected = Selection("CLIPBOARD")) == name; }, 15000))
            << "clipboard after Ctrl+C: " << selected;

        ASSERT_TRUE(WriteText(done, "done\n"));
        const int status = m_gateway.Wait(15000);
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << Log();
        port.Stop(SIGTERM);
    }

    // The left button pressed at one point and let go at another, moving between them step by
    // step.
    void Drag(int x0, int y0, int x1, int y1) {
        Xdo({"mousemove", std::to_string(x0), std::to_string(y0)});
        Xdo({"mousedown", "1"});
        Xdo({"mousemove", std::to_string((x0 + x1) / 2), std::to_string((y0 + y1) / 2)});
        Xdo({"mousemove", std::to_string(x1), std::to_string(y1)});
        Xdo({"mouseup", "1"});
    }
    // What the selection holds as text, as a program pasting it gets it ("" when none).
    std::string Selection(const std::string& which) {
        const std::string out = m_dir.File("selection");
        if (cloudtest::Run({kEnv, "DISPLAY=" + m_displayName, cloudtest::Python(), WindowTool(), "selection", which},
                           out) != 0)
            return {};
        return ReadText(out);
    }
};

// Closing the window during a Disconnect's final read, as a person does. A backlog of 16 MB
// waits in the virtual port at the OK (written while the disconnect question was open), which
// the read takes in 64 KiB a tick of 125 ms: 30 s at the least, longer than the two closes
// take on a busy machine. Escape on the main window then
// shows the notice that the program ends once the read has, and that closing again ends it
// now; the second close ends it, wherever the keyboard went meanwhile: Escape where the focus
// is (the notice's, once it shows under the window manager), Escape after a click into the
// notice, the main window's close box, and the notice's own (the close boxes under the window
// manager: a bare display draws none). A second after the notice showed it is painted, and
// the second close ends the program (the time it takes is printed). The read was cut, not
// waited for: the log says "Not read" because the program ended during the read, and that the
// server did not confirm the end. The first case keeps the notice in screenshots
// (test-artefacts/window-input-<mode>-end-during-read-*).
class EndDuringFinalRead : public RealInput {
public:
    using RealInput::RealInput;
    // What a person waits for at most, on a busy machine too: the notice painted a second
    // after it shows. The program's end after the second close is not timed (see below).
    static constexpr int64_t kPaintedWithinMs = 1000;

    void Run() {
#if !defined(NIMBREL_PROGRAM) || !defined(NIMBREL_VIRTUAL_PORT)
        GTEST_SKIP() << "the gateway or the virtual port program is not built";
#else
        std::string xvfb, openbox;
        const std::string missing = Missing(&xvfb, &openbox);
        if (!missing.empty()) GTEST_SKIP() << missing;
        if (cloudtest::OpensslTool().empty()) GTEST_SKIP() << "openssl is not installed (server certificate)";
        SServerIdentity id;
        ASSERT_TRUE(cloudtest::MakeIdentity(m_dir, "ca.key", &id));
        bool unsupported = false;
        const bool serverUp =
            m_server.Start({"--cert", id.cert, "--key", id.key, "--out", m_dir.File("copy.xml")}, &unsupported);
        if (unsupported) GTEST_SKIP() << "this Python's OpenSSL cannot serve TLS 1.0";
        ASSERT_TRUE(serverUp);
        StartDisplay(xvfb, openbox, &m_env);
        if (::testing::Test::HasFatalFailure()) return;
        const std::string ring =
            std::string("Global\\nimbrel-wx-end-") + NIMBREL_TEST_RUN_TOKEN + "-" + std::to_string(::getpid());
        m_removeRing.name = ring;
        m_runtime = m_dir.File("run");
        const std::string temp = m_dir.File("tmp");
        ASSERT_EQ(::mkdir(m_runtime.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(temp.c_str(), 0700), 0);
        const std::string config = m_dir.File("config");
        ASSERT_TRUE(WriteSettings(config, m_server.Port(), id.modulus, ring));
        m_gatewayEnv = {"DISPLAY=" + m_displayName, "XDG_CONFIG_HOME=" + config, "XDG_RUNTIME_DIR=" + m_runtime,
                        "TMPDIR=" + temp};
        m_ring = ring;

        const struct {
            const char* name;
            EClose close;
            bool firstInTheQuestion;  // the first close: the main window's close box, the question open
        } cases[] = {{"escape", EClose::Escape, false},
                     {"escape-in-the-notice", EClose::EscapeInTheNotice, false},
                     {"close-box", EClose::CloseBox, false},
                     {"notice-close-box", EClose::NoticeCloseBox, false},
                     {"close-box-in-the-question", EClose::Escape, true}};
        for (const auto& c : cases) {
            const bool closeBox = c.close == EClose::CloseBox || c.close == EClose::NoticeCloseBox;
            if (closeBox && !m_windowManager) continue;
            SCOPED_TRACE(std::string("second close: ") + c.name);
            CloseTwice(c.name, c.close, c.close == EClose::Escape && !c.firstInTheQuestion, c.firstInTheQuestion);
            if (::testing::Test::HasFatalFailure()) return;
        }
        std::printf("screenshots (%s):", m_windowManager ? "openbox" : "bare display");
        for (const std::string& shot : m_shots) std::printf(" %s", shot.c_str());
        std::printf("\n");
        m_wm.Stop(SIGTERM);
        m_display.Stop(SIGTERM);
#endif
    }

private:
    enum class EClose {
        Escape,
        EscapeInTheNotice,
        CloseBox,
        NoticeCloseBox
    };

    // One gateway: Connect (by the script), Disconnect with the backlog (by X input), then the
    // two closes. `firstInTheQuestion`: the first close is the main window's close box while the
    // Disconnect question is still open (clicked under the window manager; on a bare display
    // the message a window manager sends for it): the question ends as Cancel, and the run's
    // end reads the backlog as a Disconnect's would.
    void CloseTwice(const std::string& tag, EClose close, bool screenshots, bool firstInTheQuestion) {
        Child port;
        ASSERT_TRUE(
            port.Start({NIMBREL_VIRTUAL_PORT, "--folder", m_runtime + "/nimbrel", "--ring", m_ring}, m_env, {}));
        const std::string published = port.FirstLine(10000);
        ASSERT_EQ(published.rfind("Halvora virtual serial port: ", 0), 0u) << published;
        const std::string link = m_runtime + "/nimbrel/Halvora-Virtual-Serial-Port";

        const std::string rows = m_dir.File("rows-" + tag);
        const std::string noticeReport = m_dir.File("notice-" + tag);
        const std::string script = m_dir.File("script-" + tag);
        ASSERT_TRUE(WriteText(
            script, "rows " + rows + "\nclick connect\nsession wxend pass word\nnotice " + noticeReport + "\n"));
        ::chmod(script.c_str(), 0600);
        std::vector<std::string> extra = m_gatewayEnv;
        extra.push_back("NIMBREL_UI_SCRIPT=" + script);
        m_log = m_dir.File("gateway-" + tag + ".log");
        const size_t logins = m_server.Count("LOGIN ");
        // Each gateway keeps what the server may lack in a data folder of its own: the next one's
        // start would name this one's kept transcript in a notice window beside its main window.
        m_data = m_dir.File("home-" + tag + "/data");
        ASSERT_TRUE(
            m_gateway.Start({NIMBREL_PROGRAM}, GatewayEnv(m_dir.File("home-" + tag + "/no-bus"), extra), m_log));

        ASSERT_TRUE(Until([&] { return ParseNameReport(ReadText(rows), &m_report); }, 20000)) << Log();
        ASSERT_EQ(m_report.controls.count(IDC_CONNECT), 1u);
        ASSERT_TRUE(Until([&] { return m_server.Count("LOGIN ") > logins && Windows().size() == 1; }, 20000)) << Log();
        const std::string main = Windows()[0];
        int mx = 0, my = 0, mw = 0, mh = 0;
        ASSERT_TRUE(Geometry(main, &mx, &my, &mw, &mh));

        // Disconnect; while the question is open nothing reads the ring, and the backlog waits
        // in the port; Enter on the question starts the final read.
        ClickConnect(mx, my);
        const std::string question = OpenDialog("", nullptr);
        ASSERT_FALSE(question.empty()) << Log();
        const std::string backlog = Backlog(16 * 1000 * 1000) + " backlogclosingword ";
        const int fd = ::open(link.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << link;
        for (size_t at = 0; at < backlog.size();) {
            const ssize_t n = ::write(fd, backlog.data() + at, std::min<size_t>(65536, backlog.size() - at));
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        ::close(fd);
        std::string focus;
        int64_t ok = 0;
        if (firstInTheQuestion) {
            if (m_windowManager) {
                ClickCloseBox(main);
            } else {
                ASSERT_EQ(cloudtest::Run(
                              {kEnv, "DISPLAY=" + m_displayName, cloudtest::Python(), WindowTool(), "close", main}),
                          0);
            }
            ok = NowMs();
            ASSERT_TRUE(Until(
                [&] {
                    const std::vector<std::string> shown = Windows();
                    return std::find(shown.begin(), shown.end(), question) == shown.end();
                },
                10000))
                << "the close box left the question open; " << Log();
        } else {
            PointAt(question);
            Xdo({"key", "Return"});
            ok = NowMs();
            ASSERT_TRUE(Until([&] { return Windows().size() == 1; }, 10000)) << "the question stays open; " << Log();

            // The first close: Escape on the main window, once it gets the keys again, shows the
            // notice, and the program goes on.
            Point(mx, my, mw, mh, 0.5, 0.03);
            ASSERT_TRUE(Until(
                [&] {
                    focus = Focus();
                    return focus == main || focus == "pointer";
                },
                10000))
                << "the main window does not get the keys: " << focus;
            Xdo({"key", "Escape"});
        }
        SNoticeReport notice;
        ASSERT_TRUE(
            Until([&] { return ParseNoticeReport(ReadText(noticeReport), &notice) && Windows().size() == 2; }, 10000))
            << "no notice; " << Log();
        const int64_t noticeSeen = NowMs();
        std::string note;
        for (const std::string& w : Windows()) {
            if (w != main) note = w;
        }
        ASSERT_FALSE(note.empty());
        {
            // On a screen with room for it (1280 x 800) the notice lies beside the main window,
            // not over its status line and light, which say how the run ends.
            int nx = 0, ny = 0, nw = 0, nh = 0;
            ASSERT_TRUE(Until([&] { return Geometry(note, &nx, &ny, &nw, &nh); }, 5000));
            const bool apart = nx >= mx + mw || nx + nw <= mx || ny >= my + mh || ny + nh <= my;
            EXPECT_TRUE(apart) << "the notice (" << nx << " " << ny << " " << nw << " " << nh
                               << ") covers the main window (" << mx << " " << my << " " << mw << " " << mh << ")";
        }
        // A second after the notice showed (the test saw it later still) its pixels are
        // painted: its text on its background, not the black of a window the program, busy
        // with the read, has not drawn.
        while (NowMs() - noticeSeen < kPaintedWithinMs) Nap();
        {
            const std::string png = m_dir.File("notice-" + tag + ".png");
            const std::string out = m_dir.File("notice-geometry");
            ASSERT_EQ(cloudtest::Run(
                          {kEnv, "DISPLAY=" + m_displayName, cloudtest::Python(), ScreenshotTool(), png, note}, out),
                      0);
            int x = 0, y = 0, w = 0, h = 0;
            ASSERT_EQ(std::sscanf(ReadText(out).c_str(), "%d %d %d %d", &x, &y, &w, &h), 4);
            SImage image;
            ASSERT_TRUE(ReadPng(png, &image));
            ASSERT_FALSE(notice.remarks.empty());
            const SBox r = notice.remarks.front().first;
            const auto share = [](int a, int whole) { return std::clamp(static_cast<double>(a) / whole, 0.0, 1.0); };
            const double label[4] = {share(r.x, w), share(r.y, h), share(r.x + r.w, w), share(r.y + r.h, h)};
            const SPaint paint = PaintOf(image, label);
            EXPECT_TRUE(Painted(paint)) << "the notice is not painted " << kPaintedWithinMs
                                        << " ms after it showed: " << paint.colours << " colours, " << paint.darkShare
                                        << " of the window near black, remark ink " << paint.labelInk << " (" << png
                                        << ")";
        }
        if (screenshots) {
            int x = 0, y = 0, w = 0, h = 0;
            EXPECT_TRUE(Until([&] { return Shot(note, "end-during-read-notice", &x, &y, &w, &h); }, 5000));
            const std::string screen = std::string(NIMBREL_ARTEFACT_DIR) + "/window-input-" +
                                       (m_windowManager ? "openbox" : "bare") + "-end-during-read-screen.png";
            if (cloudtest::Run({kEnv, "DISPLAY=" + m_displayName, cloudtest::Python(), ScreenshotTool(), screen, "0",
                                "0", "1280", "800"}) == 0)
                m_shots.push_back(screen);
        }
        ASSERT_TRUE(m_gateway.Running()) << "the first close ended the program; " << Log();

        // The second close. Escape goes where the keys go once the notice has shown (to the
        // notice, which takes them, or after a click into it), once one of the program's
        // windows gets them.
        focus.clear();
        switch (close) {
            case EClose::Escape:
                ASSERT_TRUE(Until([&] { return !(focus = Focus()).empty(); }, 20000))
                    << "no window gets the keys: the focus is in " << Xdo({"getwindowfocus", "-f"});
                break;
            case EClose::EscapeInTheNotice: {
                // The remark's middle, where the window is now (the report may have been written
                // before the window was placed).
                const SBox remark = notice.remarks.empty() ? SBox{} : notice.remarks.front().first;
                int nx = 0, ny = 0, nw = 0, nh = 0;
                ASSERT_TRUE(Geometry(note, &nx, &ny, &nw, &nh));
                Xdo({"mousemove", std::to_string(nx + remark.x + remark.w / 2),
                     std::to_string(ny + remark.y + remark.h / 2)});
                Xdo({"click", "1"});
                ASSERT_TRUE(Until([&] { return (focus = Focus()) == note; }, 20000))
                    << "after a click into the notice the keys go to \"" << focus << "\", the focus is in "
                    << Xdo({"getwindowfocus", "-f"}) << "(main " << main << ", notice " << note << ")";
                break;
            }
            case EClose::CloseBox: ClickCloseBox(main); break;
            case EClose::NoticeCloseBox: ClickCloseBox(note); break;
        }
        ASSERT_TRUE(m_gateway.Running()) << "the read ended before the second close; " << Log();
        if (!focus.empty()) Xdo({"key", "Escape"});
        const std::string where = focus.empty()   ? ""
                                  : focus == main ? "the main window"
                                  : focus == note ? "the notice"
                                                  : focus;
        const int64_t closed = NowMs();
        // The main window and the notice go at once; the run's report then stands in a message
        // of its own until it is dismissed (here by its close box's request), and the program
        // ends after it.
        std::string reportBox;
        EXPECT_TRUE(Until(
            [&] {
                const std::vector<std::string> shown = Windows();
                reportBox = shown.size() == 1 && shown[0] != main && shown[0] != note ? shown[0] : "";
                return !reportBox.empty();
            },
            30000))
            << "no message with the run's report after the second close; " << Log();
        if (!reportBox.empty()) {
            const std::string out = m_dir.File("x_window.out");
            EXPECT_EQ(
                cloudtest::Run(
                    {kEnv, "DISPLAY=" + m_displayName, cloudtest::Python(), WindowTool(), "close", reportBox}, out),
                0)
                << ReadText(out);
        }
        const int status = m_gateway.Wait(90000);
        if (status == -1) m_gateway.Stop(SIGKILL);
        // The second close ends the program at once, however busy the read keeps it: it cuts the
        // read (said below), which would otherwise take half a minute. The time it takes is
        // printed, not asserted: the docs promise that the window goes at once, and that the
        // program ends once it has kept the transcript (longer on a slow disk or a busy machine).
        EXPECT_NE(status, -1) << "the second close did not end the program within 90 s";
        const std::string output = Lines(ReadText(m_log));
        // The message said the report and the kept file's path (its text is on standard output
        // too).
        EXPECT_NE(output.find("Halvora Nimbrel: Not "), std::string::npos) << output;
        EXPECT_NE(output.find(nimbrel::app::CCorvaneToCloudDlg::kKeptTranscriptText), std::string::npos) << output;
        // The run was cut: the server may lack text, and the exit status says so.
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 3) << status << "\n" << output;
        std::printf("%s (%s): the second close%s %lld ms after the OK, the end %lld ms after it\n", tag.c_str(),
                    m_windowManager ? "openbox" : "bare display", where.empty() ? "" : (" in " + where).c_str(),
                    static_cast<long long>(closed - ok), static_cast<long long>(NowMs() - closed));
        // The read was cut, not waited for: said in the log, with why, and with what the server
        // did not confirm.
        const size_t report = output.find("nimbrel: serial input: Not read: the serial input did not hand over ");
        // The moment the read ends at: the Disconnect's OK, or the close that ended the run when
        // no Disconnect came first.
        const std::string moment = firstInTheQuestion ? "close" : "Disconnect";
        const size_t why = output.find(" bytes written before the " + moment +
                                           ", so the last words are missing.\nnimbrel: serial input: the program "
                                           "ended during the final read\n",
                                       report);
        EXPECT_TRUE(report != std::string::npos && why != std::string::npos)
            << "the program waited for the read" << (where.empty() ? "" : "; the Escape went to " + where) << "\n"
            << output;
        EXPECT_NE(
            output.find("nimbrel: cloud link: " + nimbrel::platform::Utf16ToUtf8(nimbrel::cloud::kNotConfirmedAtEnd)),
            std::string::npos)
            << output;
        EXPECT_NE(output.find("nimbrel: cloud link: the whole transcript is kept in " + m_data + "/Vellory/Nimbrel/"),
                  std::string::npos)
            << output;
        port.Stop(SIGTERM);
    }

    // The gateway's window that has the keyboard's focus, as the X server says; "pointer" while
    // the keys go to the window under the pointer (the focus on the screen's root, or following
    // the pointer: on a bare display once the window that had it has gone); "" otherwise.
    std::string Focus() {
        const auto first = [](const std::string& text) {
            std::istringstream in(text);
            std::string word;
            in >> word;
            return word;
        };
        const std::string focus = first(Xdo({"getwindowfocus"}));
        for (const std::string& w : Windows()) {
            if (w == focus) return focus;
        }
        const std::string exact = first(Xdo({"getwindowfocus", "-f"}));
        return exact == "1" || exact == first(Xdo({"search", "--maxdepth", "0", ""})) ? "pointer" : "";
    }

    // A log's lines, each cut to 200 characters (the text not delivered is one long line).
    static std::string Lines(const std::string& text) {
        std::istringstream in(text);
        std::string out;
        for (std::string line; std::getline(in, line);) out += line.substr(0, 200) + "\n";
        return out;
    }

    // Plain words, `bytes` of them.
    static std::string Backlog(size_t bytes) {
        static const char* const kWords[] = {"testimony ", "of ", "letter ", "out ", "men ", "omega ", "kappa "};
        std::string s;
        for (size_t i = 0; s.size() < bytes; ++i) s += kWords[i % 7];
        s.resize(bytes);
        return s;
    }

    // A click on the close box of `window`'s frame: the right end of the title bar, which the
    // window manager draws above the window (its frame's extents).
    void ClickCloseBox(const std::string& window) {
        int x = 0, y = 0, w = 0, h = 0;
        ASSERT_TRUE(Geometry(window, &x, &y, &w, &h));
        int left = 0, right = 0, top = 0, bottom = 0;
        ASSERT_EQ(std::sscanf(Frame(window)["extents"].c_str(), "%d %d %d %d", &left, &right, &top, &bottom), 4);
        ASSERT_GT(top, 0) << "no title bar";
        Xdo({"mousemove", std::to_string(x + w + right - top / 2 - 1), std::to_string(y - top / 2)});
        Xdo({"click", "1"});
    }

    std::vector<std::string> m_env;
    std::vector<std::string> m_gatewayEnv;
    // The data folder of the gateway that runs (where it keeps a transcript the server may lack).
    std::string m_data;
    std::string m_runtime;
    std::string m_ring;
};

TEST(WindowEndDuringFinalRead, OnABareDisplay) {
    EndDuringFinalRead(false, "1280x800x24").Run();
}

TEST(WindowEndDuringFinalRead, UnderAWindowManager) {
    EndDuringFinalRead(true, "1280x800x24").Run();
}

TEST(WindowPortName, OnABareDisplay) {
    PortNames(false).Run();
}

TEST(WindowPortName, UnderAWindowManager) {
    PortNames(true).Run();
}

TEST(WindowRealInput, OnABareDisplay) {
    RealInput(false).Run();
}

TEST(WindowRealInput, UnderAWindowManager) {
    RealInput(true).Run();
}

}  // namespace

namespace {

// The run never depends on the display: the window runs in a process of its own, and a display
// that ends, a window killed by the window manager's force quit (XKillClient), or a display
// that stops answering, ends or stops only the window. A window gone is a close nobody sees,
// as a hangup is: the run's end goes on within its bounds, and every word written before it
// reaches the server. A stopped display holds nothing: the server's copy grows meanwhile, and
// SIGTERM ends the program without waiting for the display. The same program also keeps the
// signal's kind: a hangup after the moment of a first close (a log-out's, a terminal closed)
// never cuts the run's end that the close began.
enum class EWindowEvent {
    DisplayTerminated,  // SIGTERM to the X server
    DisplayKilled,  // SIGKILL to the X server
    WindowKilled,  // XKillClient of the main window
    DisplayStopped,  // SIGSTOP to the X server, then SIGTERM to the gateway
    HangupAfterClose,  // the window closed once, then SIGHUP after the same-close moment
};

struct SWindowGoneCase {
    const char* name;
    EWindowEvent event;
    bool duringFinalRead;  // after a Disconnect's OK with a backlog, else while streaming
    std::string screen = "800x600x24";
    // The link is down when the event comes (the server refuses and dropped the connection):
    // nothing can be delivered, and the whole transcript is kept for the next start.
    bool linkDown = false;
};

// A KR2 stream of at least `bytes`.
std::string GeneratedStream(uint64_t seed, size_t bytes) {
    SKR2GeneratorOptions options;
    options.seed = seed;
    CKR2Generator generator(options);
    std::string stream;
    while (stream.size() < bytes) stream += generator.Next(20000);
    return stream;
}

bool WriteToPort(const std::string& port, const std::string& stream) {
    const int fd = ::open(port.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    for (size_t at = 0; at < stream.size();) {
        const ssize_t n = ::write(fd, stream.data() + at, std::min<size_t>(4096, stream.size() - at));
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        at += static_cast<size_t>(n);
    }
    ::close(fd);
    return true;
}

void RunWindowGone(const SWindowGoneCase& c) {
#if !defined(NIMBREL_PROGRAM) || !defined(NIMBREL_VIRTUAL_PORT)
    GTEST_SKIP() << "the gateway or the virtual port program is not built";
#else
    std::string xvfb;
    std::string xdotool;
    if (!OnPath("Xvfb", &xvfb)) GTEST_SKIP() << "Xvfb is not installed";
    if (c.event == EWindowEvent::WindowKilled && !OnPath("xdotool", &xdotool)) GTEST_SKIP() << "no xdotool";
    if (cloudtest::Python().empty()) GTEST_SKIP() << "python3 is not installed (test cloud server)";
    if (cloudtest::OpensslTool().empty()) GTEST_SKIP() << "openssl is not installed (server certificate)";
    ASSERT_TRUE(nimbrel::app::CCorvaneToCloudApp::RegisterClasses());
    CTempDir dir;
    SServerIdentity id;
    CCloudServer server;
    Child display;
    std::string displayName;
    bool unsupported = false;
    ASSERT_TRUE(cloudtest::MakeIdentity(dir, "ca.key", &id));
    const bool serverUp =
        server.Start({"--cert", id.cert, "--key", id.key, "--out", dir.File("copy.xml")}, &unsupported);
    if (unsupported) GTEST_SKIP() << "this Python's OpenSSL cannot serve TLS 1.0";
    ASSERT_TRUE(serverUp);
    ASSERT_TRUE(StartXvfb(xvfb, &display, &displayName, c.screen)) << "Xvfb did not start";
    const std::string ring = std::string("Global\\nimbrel-wx-gone-") + NIMBREL_TEST_RUN_TOKEN + "-" +
                             std::to_string(::getpid()) + "-" + c.name;
    const SRingRemover removeRing{ring};
    const std::string runtime = dir.File("run");
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.File("tmp").c_str(), 0700), 0);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    Child port;
    ASSERT_TRUE(port.Start({NIMBREL_VIRTUAL_PORT, "--folder", runtime + "/nimbrel", "--ring", ring}, env, {}));
    ASSERT_EQ(port.FirstLine(10000).rfind("Halvora virtual serial port: ", 0), 0u);
    const std::string portLink = runtime + "/nimbrel/Halvora-Virtual-Serial-Port";
    ASSERT_TRUE(WriteSettings(dir.File("config"), server.Port(), id.modulus, ring));

    // A backlog the final read (64 KiB a tick) takes seconds over where the event comes during
    // it, and a few hundred words where it comes while streaming.
    const bool backlog = c.duringFinalRead || c.event == EWindowEvent::HangupAfterClose;
    const std::string stream = GeneratedStream(65, backlog ? 3 * 1024 * 1024 : 4096);
    const std::string connected = dir.File("connected");
    const std::string written = dir.File("written");
    const std::string reading = dir.File("reading");
    std::string script =
        "wait data No Data Received...\nclick connect\nsession wxtest pass word\n"
        "wait status Connected.\nmark " +
        connected + "\n";
    if (c.duringFinalRead) script += "wait file " + written + "\nclick connect\nconfirm ok\nmark " + reading + "\n";
    // The close's notice and the main window, where they stand on the screen.
    const std::string notice = dir.File("notice");
    const std::string mainPlace = dir.File("main");
    if (c.event == EWindowEvent::HangupAfterClose) {
        script += "wait file " + written + "\nquit\nnotice " + notice + "\nmark " + mainPlace + "\n";
    }
    ASSERT_TRUE(WriteText(dir.File("script"), script));
    const std::string log = dir.File("gateway.log");
    Child gateway;
    ASSERT_TRUE(gateway.Start(
        {NIMBREL_PROGRAM},
        GatewayEnv(dir.File("no-bus"),
                   {"DISPLAY=" + displayName, "XDG_CONFIG_HOME=" + dir.File("config"), "XDG_RUNTIME_DIR=" + runtime,
                    "TMPDIR=" + dir.File("tmp"), "NIMBREL_UI_SCRIPT=" + dir.File("script")}),
        log));
    const auto until = [&](const std::function<bool()>& ok, int maxMs) {
        const int64_t deadline = NowMs() + maxMs;
        while (NowMs() < deadline) {
            server.Drain();
            if (ok()) return true;
            if (!gateway.Running()) return ok();
            Nap();
        }
        return ok();
    };
    ASSERT_TRUE(until([&] { return !ReadText(connected).empty() && server.Count("LOGIN ") > 0; }, 30000))
        << "the window did not connect; the gateway's output:\n"
        << ReadText(log);
    const std::string expected = WithoutId(TranscriptOf(stream));
    ASSERT_FALSE(expected.empty());
    const auto windowIds = [&] {
        std::vector<std::string> ids;
        for (const pid_t pid : ProgramPids(gateway.Pid())) {
            if (pid == gateway.Pid()) continue;
            const std::string out = dir.File("xdotool.out");
            (void)cloudtest::Run(
                {kEnv, "DISPLAY=" + displayName, xdotool, "search", "--onlyvisible", "--pid", std::to_string(pid)},
                out);
            std::istringstream in(ReadText(out));
            for (std::string w; in >> w;) ids.push_back(w);
        }
        return ids;
    };
    std::string window;
    if (c.event == EWindowEvent::WindowKilled) {
        ASSERT_TRUE(until([&] { return !windowIds().empty(); }, 10000));
        window = windowIds()[0];
    }
    if (c.event == EWindowEvent::DisplayStopped) {
        ASSERT_EQ(::kill(display.Pid(), SIGSTOP), 0);
    }
    if (c.linkDown) {
        server.Command("REFUSE");
        server.Command("DROP");
    }

    ASSERT_TRUE(WriteToPort(portLink, stream));
    ASSERT_TRUE(WriteText(written, "written\n"));
    if (c.duringFinalRead) {
        ASSERT_TRUE(until([&] { return !ReadText(reading).empty(); }, 30000)) << ReadText(log);
    }

    switch (c.event) {
        case EWindowEvent::DisplayTerminated: display.Stop(SIGTERM); break;
        case EWindowEvent::DisplayKilled: ::kill(display.Pid(), SIGKILL); break;
        case EWindowEvent::WindowKilled:
            ASSERT_EQ(
                cloudtest::Run({kEnv, "DISPLAY=" + displayName, cloudtest::Python(), WindowTool(), "kill", window}), 0);
            break;
        case EWindowEvent::DisplayStopped: {
            if (c.linkDown) {
                // Ctrl-C at the terminal, a close someone sees: the run's report is shown in a
                // message whose OK the stopped window can never give; the program ends all the
                // same once the window has not answered for its bound.
                ASSERT_TRUE(until(
                    [&] { return ReadText(log).find("cloud link: the connection with") != std::string::npos; }, 30000))
                    << ReadText(log);
                ASSERT_EQ(::kill(gateway.Pid(), SIGINT), 0);
                break;
            }
            // The run goes on while the display is stopped: the server gets every word.
            EXPECT_TRUE(until([&] { return WithoutId(ReadText(dir.File("copy.xml"))) == expected; }, 30000))
                << "the server's copy stood still while the display was stopped; the gateway's output:\n"
                << ReadText(log);
            ASSERT_TRUE(gateway.Running()) << ReadText(log);
            ASSERT_EQ(::kill(gateway.Pid(), SIGTERM), 0);
            break;
        }
        case EWindowEvent::HangupAfterClose: {
            // The close's notice says the program waits for the run's end; a hangup after the
            // moment within which a close is the same one is still never a second close.
            ASSERT_TRUE(
                until([&] { return ReadText(log).find("note: The program ends once") != std::string::npos; }, 30000))
                << ReadText(log);
            const int64_t after = NowMs() + nimbrel::app::CCorvaneToCloudDlg::kSameCloseMs + 500;
            while (NowMs() < after) {
                server.Drain();
                Nap();
            }
            ASSERT_TRUE(gateway.Running()) << "the run's end was over before the hangup; " << ReadText(log);
            // The notice covers nothing of the main window, whose status line says how the
            // run ends.
            EXPECT_TRUE(until([&] { return !ReadText(notice).empty() && !ReadText(mainPlace).empty(); }, 10000));
            SNoticeReport report;
            SBox main;
            if (ParseNoticeReport(ReadText(notice), &report) &&
                std::sscanf(ReadText(mainPlace).c_str(), "%d %d %d %d", &main.x, &main.y, &main.w, &main.h) == 4) {
                EXPECT_FALSE(report.window.Meets(main))
                    << c.screen << ": the notice at " << report.window.x << "," << report.window.y << " "
                    << report.window.w << "x" << report.window.h << " covers the main window at " << main.x << ","
                    << main.y << " " << main.w << "x" << main.h;
            } else {
                ADD_FAILURE() << "no places: " << ReadText(notice) << " / " << ReadText(mainPlace);
            }
            ASSERT_EQ(::kill(gateway.Pid(), SIGHUP), 0);
            break;
        }
    }
    std::printf("%s: %zu bytes written, the event %s\n", c.name, stream.size(),
                gateway.Running() ? "while the program ran" : "after the program ended");
    // The run's end goes on to its own end: the final read of the backlog, the server's
    // confirmation; well within this.
    int status = -1;
    ASSERT_TRUE(until([&] { return (status = gateway.Wait(0)) != -1; }, 90000))
        << "still running 90 s after the event; " << ReadText(log);
    const std::string output = ReadText(log);
    if (c.linkDown) {
        // The server may lack text: status 3, and the whole transcript kept where the next
        // start finds it.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "status " << status << "\n" << output;
        std::vector<std::string> kept;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(dir.File("data") + "/Vellory/Nimbrel", error)) {
            if (entry.path().extension() == ".hlqrf") kept.push_back(entry.path().string());
        }
        ASSERT_EQ(kept.size(), 1u) << output;
        EXPECT_NE(output.find(kept[0]), std::string::npos) << output;
        // Every word written before the event is in the kept transcript, which is the
        // transcript the stream makes.
        const std::string keptXml = WithoutId(ReadText(kept[0]));
        EXPECT_EQ(keptXml, expected) << "the kept transcript lacks words written before the event (" << keptXml.size()
                                     << " of " << expected.size() << " bytes)";
        EXPECT_NE(
            output.find(c.event == EWindowEvent::DisplayStopped ? "the window has not answered" : "the window is gone"),
            std::string::npos)
            << output;
        if (c.event == EWindowEvent::DisplayStopped) ::kill(display.Pid(), SIGCONT);
        // The next start names the kept file.
        const std::string nextLog = dir.File("next.log");
        Child next;
        ASSERT_TRUE(
            next.Start({NIMBREL_PROGRAM, "--text"},
                       GatewayEnv(dir.File("no-bus"), {"XDG_CONFIG_HOME=" + dir.File("config"),
                                                       "XDG_RUNTIME_DIR=" + runtime, "TMPDIR=" + dir.File("tmp")}),
                       nextLog));
        const std::string name = std::filesystem::path(kept[0]).filename().string();
        const int64_t by = NowMs() + 20000;
        while (NowMs() < by && next.Running() && ReadText(nextLog).find(name) == std::string::npos) Nap();
        EXPECT_NE(ReadText(nextLog).find(name), std::string::npos) << ReadText(nextLog);
        next.Stop(SIGTERM);
        port.Stop(SIGTERM);
        display.Stop(SIGTERM);
        return;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << output;
    EXPECT_TRUE(until([&] { return WithoutId(ReadText(dir.File("copy.xml"))) == expected; }, 10000))
        << "the server's copy lacks words written before the event; the gateway's output:\n"
        << output;
    if (c.event != EWindowEvent::DisplayStopped && c.event != EWindowEvent::HangupAfterClose) {
        EXPECT_NE(output.find("the window is gone"), std::string::npos) << output;
    }
    if (c.event == EWindowEvent::DisplayStopped) ::kill(display.Pid(), SIGCONT);
    port.Stop(SIGTERM);
    display.Stop(SIGTERM);
#endif
}

class WindowGone : public ::testing::TestWithParam<SWindowGoneCase> {};

TEST_P(WindowGone, EveryWordReachesTheServer) {
    RunWindowGone(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowGone,
    ::testing::Values(
        SWindowGoneCase{"display_terminated_streaming", EWindowEvent::DisplayTerminated, false},
        SWindowGoneCase{"display_killed_streaming", EWindowEvent::DisplayKilled, false},
        SWindowGoneCase{"window_killed_streaming", EWindowEvent::WindowKilled, false},
        SWindowGoneCase{"display_killed_final_read", EWindowEvent::DisplayKilled, true},
        SWindowGoneCase{"display_terminated_final_read", EWindowEvent::DisplayTerminated, true},
        SWindowGoneCase{"display_stopped_streaming", EWindowEvent::DisplayStopped, false},
        SWindowGoneCase{"hangup_after_close", EWindowEvent::HangupAfterClose, false},
        SWindowGoneCase{"hangup_after_close_1024x768", EWindowEvent::HangupAfterClose, false, "1024x768x24"},
        SWindowGoneCase{"display_killed_link_down", EWindowEvent::DisplayKilled, false, "800x600x24", true},
        SWindowGoneCase{"display_stopped_link_down", EWindowEvent::DisplayStopped, false, "800x600x24", true}),
    [](const ::testing::TestParamInfo<SWindowGoneCase>& info) { return std::string(info.param.name); });

// A stream whose last byte is a line code, with no end code after it, written as fast as the
// writer can, then Disconnect and OK: the line break is the transcript's last element, at the
// server and in the gateway's own transcript (the server finds the final message's checksum
// of the gateway's transcript equal to its copy's), as the text view writes it. The line code
// comes before the Disconnect, pressed at once, or while its question is open, so that only
// the final read brings it.
struct SLastLineCodeCase {
    const char* name;
    bool whileAsking;
};

class WindowLastLineCode : public ::testing::TestWithParam<SLastLineCodeCase> {};

TEST_P(WindowLastLineCode, EndsTheTranscriptWithItsLineBreak) {
#if !defined(NIMBREL_PROGRAM) || !defined(NIMBREL_VIRTUAL_PORT)
    GTEST_SKIP() << "the gateway or the virtual port program is not built";
#else
    const SLastLineCodeCase& c = GetParam();
    std::string xvfb, xdotool;
    if (!OnPath("Xvfb", &xvfb)) GTEST_SKIP() << "Xvfb is not installed";
    if (c.whileAsking && !OnPath("xdotool", &xdotool)) GTEST_SKIP() << "xdotool is not installed";
    if (cloudtest::Python().empty()) GTEST_SKIP() << "python3 is not installed (test cloud server)";
    if (cloudtest::OpensslTool().empty()) GTEST_SKIP() << "openssl is not installed (server certificate)";
    ASSERT_TRUE(nimbrel::app::CCorvaneToCloudApp::RegisterClasses());

    CTempDir dir;
    SServerIdentity id;
    CCloudServer server;
    Child display;
    std::string displayName;
    bool unsupported = false;
    StartServerAndDisplay(xvfb, dir, &id, &server, &unsupported, &display, &displayName);
    if (unsupported) GTEST_SKIP() << "this Python's OpenSSL cannot serve TLS 1.0";
    if (::testing::Test::HasFatalFailure()) return;

    const std::string ring =
        std::string("Global\\nimbrel-wx-e2e-") + NIMBREL_TEST_RUN_TOKEN + "-" + std::to_string(::getpid()) + "-line";
    const SRingRemover removeRing{ring};
    const std::string runtime = dir.File("run");
    const std::string temp = dir.File("tmp");
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(temp.c_str(), 0700), 0);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    Child port;
    ASSERT_TRUE(port.Start({NIMBREL_VIRTUAL_PORT, "--folder", runtime + "/nimbrel", "--ring", ring}, env, {}));
    ASSERT_EQ(port.FirstLine(10000).rfind("Halvora virtual serial port: ", 0), 0u);
    const std::string portLink = runtime + "/nimbrel/Halvora-Virtual-Serial-Port";
    const std::string config = dir.File("config");
    ASSERT_TRUE(WriteSettings(config, server.Port(), id.modulus, ring));

    // Connect; once the words are written, Disconnect; OK when the test says so; once the run
    // has ended, a mark; then the window is closed when the test says so.
    const std::string written = dir.File("written");
    const std::string answer = dir.File("answer");
    const std::string ended = dir.File("ended");
    const std::string done = dir.File("done");
    const std::string script = dir.File("script");
    ASSERT_TRUE(WriteText(script,
                          "wait data No Data Received...\nclick connect\nsession wxline pass word\nwait status "
                          "Connected.\nwait file " +
                              written + "\nclick connect\nwait file " + answer +
                              "\nconfirm ok\nwait status No Connection.\nmark " + ended + "\nwait file " + done +
                              "\nquit\n"));
    ::chmod(script.c_str(), 0600);
    const std::vector<std::string> gatewayEnv =
        GatewayEnv(dir.File("no-bus"), {"DISPLAY=" + displayName, "XDG_CONFIG_HOME=" + config,
                                        "XDG_RUNTIME_DIR=" + runtime, "TMPDIR=" + temp, "NIMBREL_UI_SCRIPT=" + script});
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
    ASSERT_TRUE(until([&] { return server.Count("LOGIN ") > 0; }, 20000)) << ReadText(log);

    // One line of words after a time code (so that the transcript holds no stamp of the
    // clock), the line code its very last byte.
    std::string words = CKR2Generator::TimeCode(9 * 3600);
    for (int i = 0; i < 3000; ++i) words += " w" + std::to_string(100000 + i);
    const std::string lineCode(1, static_cast<char>(KR2_LINE_FA));
    const std::string stream = words + lineCode;
    const std::string expected = WithoutId(TranscriptOf(stream));
    const std::string lastLine = " w102999<text:line-break/></text:p>";
    ASSERT_NE(expected.find(lastLine), std::string::npos) << expected.substr(expected.size() - 200);

    if (!c.whileAsking) {
        ASSERT_TRUE(WriteToPort(portLink, stream));
        ASSERT_TRUE(WriteText(written, "written\n"));
        ASSERT_TRUE(WriteText(answer, "answer\n"));
    } else {
        ASSERT_TRUE(WriteToPort(portLink, words));
        ASSERT_TRUE(WriteText(written, "written\n"));
        // The question on the screen beside the main window: the gateway is asking.
        const auto windows = [&] {
            size_t n = 0;
            const std::string out = dir.File("xdotool.out");
            for (const pid_t pid : ProgramPids(gateway.Pid())) {
                (void)cloudtest::Run(
                    {kEnv, "DISPLAY=" + displayName, xdotool, "search", "--onlyvisible", "--pid", std::to_string(pid)},
                    out);
                std::istringstream ids(ReadText(out));
                for (std::string one; ids >> one;) ++n;
            }
            return n;
        };
        ASSERT_TRUE(until([&] { return windows() == 2; }, 20000)) << ReadText(log);
        ASSERT_TRUE(WriteToPort(portLink, lineCode));
        ASSERT_TRUE(WriteText(answer, "answer\n"));
    }

    ASSERT_TRUE(until([&] { return !ReadText(ended).empty(); }, 30000)) << ReadText(log);
    size_t finals = 0;
    for (const std::string& line : server.Lines()) {
        if (line.rfind("FINAL ", 0) != 0) continue;
        ++finals;
        EXPECT_EQ(line.substr(line.size() - 3), " OK") << line;
    }
    EXPECT_EQ(finals, 1u) << ReadText(log);
    const std::string copy = WithoutId(ReadText(dir.File("copy.xml")));
    const std::string end = copy.substr(copy.size() > 300 ? copy.size() - 300 : 0);
    EXPECT_NE(copy.find(lastLine), std::string::npos) << "the server's copy ends: " << end << "\n" << ReadText(log);
    // The rest as the same stream makes it in process, byte for byte.
    EXPECT_TRUE(copy == expected) << copy.size() << " bytes, in process " << expected.size() << "; it ends: " << end;
    ASSERT_TRUE(WriteText(done, "done\n"));
    const int status = gateway.Wait(15000);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << ReadText(log);
    port.Stop(SIGTERM);
    display.Stop(SIGTERM);
#endif
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowLastLineCode,
                         ::testing::Values(SLastLineCodeCase{"written_before_the_disconnect", false},
                                           SLastLineCodeCase{"written_while_the_question_is_open", true}),
                         [](const ::testing::TestParamInfo<SLastLineCodeCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

namespace {

// The window process killed while the gateway waits in a modal call for it (the session
// dialog, the Disconnect question): the call ends unanswered, the window's going is a close
// nobody sees, and the program ends by itself, saying so in the log.
struct SModalGoneCase {
    const char* name;
    bool question;  // the Disconnect question, else the session dialog
};

class WindowGoneDuringAModal : public ::testing::TestWithParam<SModalGoneCase> {};

TEST_P(WindowGoneDuringAModal, TheProgramEndsByItself) {
#if !defined(NIMBREL_PROGRAM) || !defined(NIMBREL_VIRTUAL_PORT)
    GTEST_SKIP() << "the gateway or the virtual port program is not built";
#else
    const SModalGoneCase& c = GetParam();
    std::string xvfb;
    std::string xdotool;
    if (!OnPath("Xvfb", &xvfb)) GTEST_SKIP() << "Xvfb is not installed";
    if (!OnPath("xdotool", &xdotool)) GTEST_SKIP() << "no xdotool";
    if (cloudtest::Python().empty()) GTEST_SKIP() << "python3 is not installed (test cloud server)";
    if (cloudtest::OpensslTool().empty()) GTEST_SKIP() << "openssl is not installed (server certificate)";
    CTempDir dir;
    SServerIdentity id;
    CCloudServer server;
    Child display;
    std::string displayName;
    bool unsupported = false;
    StartServerAndDisplay(xvfb, dir, &id, &server, &unsupported, &display, &displayName);
    if (unsupported) GTEST_SKIP() << "this Python's OpenSSL cannot serve TLS 1.0";
    if (::testing::Test::HasFatalFailure()) return;
    const std::string ring = std::string("Global\\nimbrel-wx-modal-") + NIMBREL_TEST_RUN_TOKEN + "-" +
                             std::to_string(::getpid()) + "-" + c.name;
    const SRingRemover removeRing{ring};
    const std::string runtime = dir.File("run");
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    Child port;
    ASSERT_TRUE(port.Start({NIMBREL_VIRTUAL_PORT, "--folder", runtime + "/nimbrel", "--ring", ring}, env, {}));
    ASSERT_EQ(port.FirstLine(10000).rfind("Halvora virtual serial port: ", 0), 0u);
    ASSERT_TRUE(WriteSettings(dir.File("config"), server.Port(), id.modulus, ring));
    std::string script = "wait data No Data Received...\nclick connect\n";
    if (c.question) script += "session wxtest pass word\nwait status Connected.\nclick connect\n";
    ASSERT_TRUE(WriteText(dir.File("script"), script));
    const std::string log = dir.File("gateway.log");
    Child gateway;
    ASSERT_TRUE(gateway.Start(
        {NIMBREL_PROGRAM},
        GatewayEnv(dir.File("no-bus"), {"DISPLAY=" + displayName, "XDG_CONFIG_HOME=" + dir.File("config"),
                                        "XDG_RUNTIME_DIR=" + runtime, "NIMBREL_UI_SCRIPT=" + dir.File("script")}),
        log));
    // The dialog open beside the main window: two windows of the window process.
    pid_t window = -1;
    const auto windows = [&] {
        const std::string out = dir.File("xdotool.out");
        (void)cloudtest::Run(
            {kEnv, "DISPLAY=" + displayName, xdotool, "search", "--onlyvisible", "--pid", std::to_string(window)}, out);
        std::istringstream in(ReadText(out));
        size_t n = 0;
        for (std::string w; in >> w;) ++n;
        return n;
    };
    const int64_t by = NowMs() + 30000;
    bool open = false;
    while (NowMs() < by && gateway.Running() && !open) {
        server.Drain();
        const std::vector<pid_t> pids = ProgramPids(gateway.Pid());
        if (pids.size() == 2) window = pids[1];
        open = window > 0 && windows() >= 2 && (!c.question || server.Count("LOGIN ") > 0);
        if (!open) Nap();
    }
    ASSERT_TRUE(open) << "the dialog did not open; " << ReadText(log);
    ASSERT_EQ(::kill(window, SIGKILL), 0);
    int status = -1;
    const int64_t end = NowMs() + 30000;
    while (NowMs() < end && (status = gateway.Wait(0)) == -1) {
        server.Drain();
        Nap();
    }
    const std::string output = ReadText(log);
    ASSERT_NE(status, -1) << "the gateway still waits for a window that is gone; " << output;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << output;
    EXPECT_NE(output.find("the window is gone"), std::string::npos) << output;
    port.Stop(SIGTERM);
    display.Stop(SIGTERM);
#endif
}

INSTANTIATE_TEST_SUITE_P(Dialogs, WindowGoneDuringAModal,
                         ::testing::Values(SModalGoneCase{"session_dialog", false},
                                           SModalGoneCase{"disconnect_question", true}),
                         [](const ::testing::TestParamInfo<SModalGoneCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
