// Test support for the cloud link; see cloud_test_support.h.
#include "cloud_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// Passed to every posix_spawn call so each child inherits this process's environment, including
// PATH and TMPDIR.
extern char** environ;

namespace cloudtest {

// A monotonic clock is used so that deadlines are not moved by changes to the wall clock. For
// example, 5 s plus 250000000 ns gives 5250.
int64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace {

// The executable in /usr/bin is preferred. Otherwise the first executable match along PATH is
// used, and empty entries such as the one in "a::b" are skipped. An empty result (PATH unset or no
// match) is what the callers take to mean "not installed".
std::string Which(const std::string& name) {
    const std::string system = "/usr/bin/" + name;
    if (access(system.c_str(), X_OK) == 0) return system;
    const char* path = getenv("PATH");
    if (path == nullptr) return {};
    std::stringstream all(path);
    std::string dir;
    while (std::getline(all, dir, ':')) {
        const std::string candidate = dir + "/" + name;
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

}  // namespace

std::string Python() {
    return Which("python3");
}
std::string OpensslTool() {
    return Which("openssl");
}

// The arguments are copied because posix_spawn needs non-const char pointers. argv[0] is used as a
// path, not searched for, so it must be a full path like the one Which returns; an empty one makes
// the spawn fail and the result -1. The child gets /dev/null as stdin and stderr, and stdout is
// truncated into outFile with mode 0600. A child killed by a signal also gives -1.
int Run(const std::vector<std::string>& args, const std::string& outFile) {
    std::vector<std::string> all = args;
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.empty() ? "/dev/null" : outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    // The wait is retried after a signal interrupts it, so the exit status is always collected.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An unreadable or missing file yields an empty string, because nothing is extracted from the
// stream.
std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
    return static_cast<bool>(f);
}

// TMPDIR is used when it is set and non-empty, otherwise /tmp. mkdtemp fills in the XXXXXX in
// place. On failure m_path stays empty, which the fixture asserts against.
CTempDir::CTempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/nimbrel-cloud-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
}

// The error_code overload keeps a failed recursive removal from throwing out of the destructor.
CTempDir::~CTempDir() {
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
}

// openssl prints a line like "Modulus=C0FF\r\n". The text after the first '=' is kept and the
// trailing CR and LF are stripped, giving "C0FF". The result is empty when the run fails or there
// is no '='.
std::string ModulusOf(const CTempDir& dir, const std::string& keyName) {
    const std::string out = dir.File("modulus-" + keyName + ".txt");
    const std::string key = std::string(NIMBREL_TEST_DATA) + "/x509/" + keyName;
    if (Run({OpensslTool(), "rsa", "-in", key, "-noout", "-modulus"}, out) != 0) return {};
    std::string s = ReadText(out);
    const size_t eq = s.find('=');
    if (eq == std::string::npos) return {};
    s = s.substr(eq + 1);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// The certificate is self-signed with the same key whose modulus is then read, so the pinned
// modulus matches the key the server presents. out->key and out->cert are filled in even when this
// returns false.
bool MakeIdentity(const CTempDir& dir, const std::string& keyName, SServerIdentity* out) {
    out->key = std::string(NIMBREL_TEST_DATA) + "/x509/" + keyName;
    out->cert = dir.File("cert-" + keyName + ".pem");
    if (Run({OpensslTool(), "req", "-x509", "-new", "-key", out->key, "-subj", "/CN=127.0.0.1", "-addext",
             "subjectAltName=IP:127.0.0.1",
             // A server's own certificate, not a CA's: the client refuses a CA certificate
             // and one whose key may not encipher the pre-master secret.
             "-addext", "basicConstraints=critical,CA:FALSE", "-addext", "keyUsage=digitalSignature,keyEncipherment",
             "-addext", "extendedKeyUsage=serverAuth", "-days", "3650", "-sha256", "-out", out->cert}) != 0)
        return false;
    out->modulus = ModulusOf(dir, keyName);
    return !out->modulus.empty();
}

// The function-local statics are initialised once, even when several threads call this. A failure
// is cached too: later calls return null without running openssl again. s_dir, built first, is
// destroyed last, which removes the certificate at exit.
const SServerIdentity* SharedIdentity() {
    static CTempDir s_dir;
    static SServerIdentity s_id;
    static const bool s_made = MakeIdentity(s_dir, "ca.key", &s_id);
    return s_made ? &s_id : nullptr;
}

// Closing stdin first lets the server see end of input and exit by itself. It gets 3 s, checked
// every 5 ms, before SIGKILL and a blocking reap. stdout is closed only after that, so the child's
// last writes still have a reader.
CCloudServer::~CCloudServer() {
    if (m_stdin >= 0) close(m_stdin);
    if (m_pid > 0) {
        int status = 0;
        const int64_t deadline = NowMs() + 3000;
        while (waitpid(m_pid, &status, WNOHANG) == 0 && NowMs() < deadline) usleep(5000);
        if (waitpid(m_pid, &status, WNOHANG) == 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
    }
    if (m_stdout >= 0) close(m_stdout);
}

// The pipes are close-on-exec so that the parent's ends do not reach the child; the dup2 onto 0
// and 1 gives the child its own copies. Closing the child's ends here is what lets the parent
// later read end of file once the child exits.
bool CCloudServer::Start(const std::vector<std::string>& args, bool* unsupported) {
    *unsupported = false;
    const std::string python = Python();
    if (python.empty()) return false;
    std::vector<std::string> all = {python, std::string(NIMBREL_TEST_DATA) + "/../../tools/cloud_test_server.py"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    int in[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(in[0]);
    m_stdout = out[0];
    m_stdin = in[1];
    // m_pid is reset so that the destructor neither waits for nor kills a process that was never
    // started.
    if (rc != 0) {
        m_pid = -1;
        return false;
    }
    // For up to 15 s, every collected line is rescanned after each 100 ms poll. "UNSUPPORTED"
    // makes the start fail with *unsupported set. "PORT 43127" sets the port to 43127; text that
    // is not a number gives 0, so the start fails.
    const int64_t deadline = NowMs() + 15000;
    while (NowMs() < deadline) {
        pollfd p = {m_stdout, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) Drain();
        for (const std::string& line : m_lines) {
            if (line.rfind("UNSUPPORTED", 0) == 0) {
                *unsupported = true;
                return false;
            }
            if (line.rfind("PORT ", 0) == 0) {
                m_port = atoi(line.c_str() + 5);
                return m_port > 0;
            }
        }
    }
    return false;
}

// The newline ends the command line for the server. Only EINTR is retried; a short or failed write
// is not reported.
void CCloudServer::Command(const std::string& line) {
    const std::string text = line + "\n";
    ssize_t n;
    do n = write(m_stdin, text.data(), text.size());
    while (n < 0 && errno == EINTR);
}

// Reads in 4096-byte chunks with a zero poll timeout, stopping at no data, end of file or an
// error. Only complete lines move to m_lines. For example, "PORT 5\nDE" yields "PORT 5" and leaves
// "DE" buffered until its newline arrives.
void CCloudServer::Drain() {
    for (;;) {
        pollfd p = {m_stdout, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
        char buf[4096];
        const ssize_t n = read(m_stdout, buf, sizeof buf);
        if (n <= 0) break;
        m_buffered.append(buf, static_cast<size_t>(n));
    }
    size_t nl;
    while ((nl = m_buffered.find('\n')) != std::string::npos) {
        m_lines.push_back(m_buffered.substr(0, nl));
        m_buffered.erase(0, nl + 1);
    }
}

// rfind at position 0 is a starts-with test, so an empty prefix counts every line.
size_t CCloudServer::Count(const std::string& prefix) const {
    return static_cast<size_t>(
        std::count_if(m_lines.begin(), m_lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

bool CCloudServer::Has(const std::string& line) const {
    return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
}

// All edits since the last drain are merged into one window. m_low is the lowest changed offset,
// m_tail the fewest unchanged bytes at the end, and m_drained the length before the first edit.
// Example: a 100-byte file, then Replace(10,5,"abcdefg") gives low 10, tail 85, drained 100.
// Replace(50,0,"xy") on the now 102-byte file gives tail min(85,52)=52.
void CMemorySource::Replace(uint32_t offset, uint32_t oldLength, const std::string& bytes) {
    const uint64_t before = m_file.size();
    if (!m_dirty) {
        m_dirty = true;
        m_low = offset;
        m_tail = before - offset - oldLength;
        m_drained = before;
    } else {
        m_low = std::min<uint64_t>(m_low, offset);
        m_tail = std::min<uint64_t>(m_tail, before - offset - oldLength);
    }
    m_file.replace(offset, oldLength, bytes);
}

// A forced resync takes precedence over the window. Continuing the example, the file is now 104
// bytes: oldLength = 100-10-52 = 38 and newLength = 104-10-52 = 42. Both flags are cleared, so the
// next edit starts a fresh window.
nimbrel::cloud::SSourceWindow CMemorySource::DrainChanges() {
    nimbrel::cloud::SSourceWindow w;
    if (m_resync) {
        w.kind = nimbrel::cloud::SSourceWindow::Kind::Resync;
    } else if (m_dirty) {
        w.kind = nimbrel::cloud::SSourceWindow::Kind::Window;
        w.offset = static_cast<uint32_t>(m_low);
        w.oldLength = static_cast<uint32_t>(m_drained - m_low - m_tail);
        w.newLength = static_cast<uint32_t>(m_file.size() - m_low - m_tail);
    }
    m_resync = false;
    m_dirty = false;
    return w;
}

// The sum is taken in 64 bits so that offset plus n cannot wrap past the check. failReads makes
// every read fail.
bool CMemorySource::Read(uint32_t offset, uint8_t* out, uint32_t n) {
    if (failReads || uint64_t(offset) + n > m_file.size()) return false;
    std::memcpy(out, m_file.data() + offset, n);
    return true;
}

bool RunUntil(nimbrel::cloud::CSyncPump& pump, nimbrel::cloud::CCloudLink& link, CCloudServer& server,
              const std::function<bool()>& done, int maxMs, nimbrel::platform::ManualClock* clock, uint32_t stepMs) {
    return RunUntil(pump, link, server, done, maxMs, clock, [stepMs] { return stepMs; });
}

// Each pass advances the clock, ticks the pump, collects server output and tests done(). It then
// waits up to 5 ms for output from the server or the link's queue; the queue is skipped when its
// fd is negative. After the deadline, one last drain lets late output still satisfy done().
bool RunUntil(nimbrel::cloud::CSyncPump& pump, nimbrel::cloud::CCloudLink& link, CCloudServer& server,
              const std::function<bool()>& done, int maxMs, nimbrel::platform::ManualClock* clock,
              const std::function<uint32_t()>& step) {
    const int64_t deadline = NowMs() + maxMs;
    while (NowMs() < deadline) {
        if (clock != nullptr) clock->Advance(step());
        pump.OnSyncTick();
        server.Drain();
        if (done()) return true;
        pollfd p[2] = {{server.OutputFd(), POLLIN, 0}, {link.Queue().WaitFd(), POLLIN, 0}};
        poll(p, link.Queue().WaitFd() >= 0 ? 2 : 1, 5);
    }
    server.Drain();
    return done();
}

// Only connection 0 is considered. The result is false when it is missing or its fd is closed.
bool BytesWaitOnTheServer(nimbrel::cloud::CCloudLink& link) {
    const nimbrel::cloud::COLSocketConnection* k = link.Connection(0);
    return k != nullptr && k->fd >= 0 && (!link.SendQueueEmpty(0) || link.Queue().UnacknowledgedBytes(k->fd) != 0);
}

// "between" also covers a connection in CONNECTING with no connect operation under way, which is a
// wait on the retry timer. In every other case the step is 0, so the clock stays still while the
// server works.
uint32_t ServerPacedStep(nimbrel::cloud::CCloudLink& link, const nimbrel::cloud::CSyncPump& pump) {
    const nimbrel::cloud::COLSocketConnection* k = link.Connection(0);
    const bool between =
        k == nullptr || k->state == nimbrel::cloud::CONN_CLOSED ||
        (k->state == nimbrel::cloud::CONN_CONNECTING && k->connectContext.op != nimbrel::cloud::IO_CONNECT);
    // Bytes that wait on the server's TCP (queued, or written and not acknowledged) are the
    // server's work: the clock waits for them, so the stall rule never outruns a slow server.
    const bool waiting = BytesWaitOnTheServer(link);
    const bool running = link.IsLoggedIn() && pump.State() == nimbrel::cloud::CSyncPump::EState::Running && !waiting;
    // The server ended the closing session: the gateway waits out the goodbye's wait for a reset.
    const bool endWait = k != nullptr && k->endSeen;
    return between || running || endWait ? 125 : 0;
}

// Before Start the port is 0; the value is narrowed to 16 bits.
nimbrel::cloud::SCloudSettings LoopbackSettings(const CCloudServer& server, const SServerIdentity& id) {
    nimbrel::cloud::SCloudSettings s;
    s.host = "127.0.0.1";
    s.port = static_cast<uint16_t>(server.Port());
    s.pinnedModulusHex = id.modulus;
    s.sessionCode = u"ABC123";
    s.password = u"secret12";
    return s;
}

}  // namespace cloudtest
