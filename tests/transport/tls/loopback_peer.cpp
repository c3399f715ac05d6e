// The loopback harness for the TLS client tests (see loopback_peer.h).
#include "loopback_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Passed to posix_spawn so the child gets this process's environment.
extern char** environ;

namespace tlstest {

namespace {

constexpr int kDeadlineMs = 30000;  // a bound on any one session, not a measurement

// The monotonic clock keeps deadlines unaffected by wall-clock changes; for example 5 s and
// 250000000 ns give 5250 ms.
int64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool SendAll(int fd, const Bytes& data) {
    size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a SIGPIPE
        // that would end the test; a short send continues from done.
        const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads what is there within timeoutMs: >0 bytes, 0 at end of stream, -1 on timeout or
// error.
ssize_t ReceiveSome(int fd, uint8_t* buf, size_t size, int timeoutMs) {
    pollfd p = {fd, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    // Zero from poll is the timeout and is reported as -1 like an error, so 0 stays reserved for
    // end of stream from recv.
    if (r <= 0) return -1;
    ssize_t n;
    do {
        n = recv(fd, buf, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Follows the record headers of the server's byte stream to find the largest body.
class CRecordWatcher {
public:
    // Parsing state survives between calls, so a header split across two reads is still assembled;
    // the header's last two bytes give the body length big-endian, which is then skipped, e.g.
    // 0x40 0x20 gives 16416.
    void Add(const uint8_t* data, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            if (m_skip > 0) {
                --m_skip;
                continue;
            }
            m_header[m_have++] = data[i];
            if (m_have == 5) {
                m_skip = (static_cast<size_t>(m_header[3]) << 8) | m_header[4];
                if (m_skip > largest) largest = m_skip;
                m_have = 0;
            }
        }
    }
    size_t largest = 0;

private:
    uint8_t m_header[5] = {};
    size_t m_have = 0;
    size_t m_skip = 0;
};

}  // namespace

// ---- the Python peer ----

CPythonTlsPeer::~CPythonTlsPeer() {
    // SIGKILL then a blocking waitpid, so a child still running when the test ends is stopped and
    // reaped rather than left behind.
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {}
    }
    if (m_stdout >= 0) close(m_stdout);
}

std::string CPythonTlsPeer::Interpreter() {
    // The system interpreter first: a version-manager shim in PATH can take a second to
    // start.
    if (access("/usr/bin/python3", X_OK) == 0) return "/usr/bin/python3";
    const char* path = getenv("PATH");
    if (path == nullptr) return {};
    std::string all = path;
    size_t start = 0;
    // The <= lets the entry after the last colon be checked; empty entries, as in /a::/b, are
    // passed over by the end > start test.
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        const std::string candidate = all.substr(start, end - start) + "/python3";
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

bool CPythonTlsPeer::ReadLine(std::string* line, int timeoutMs) {
    // One deadline covers the whole line, not each poll, so repeated partial reads cannot stretch
    // the wait.
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        const size_t nl = m_buffered.find('\n');
        if (nl != std::string::npos) {
            *line = m_buffered.substr(0, nl);
            // Bytes after the newline stay buffered for the next call.
            m_buffered.erase(0, nl + 1);
            return true;
        }
        const int64_t left = deadline - NowMs();
        if (left <= 0) return false;
        pollfd p = {m_stdout, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char buf[512];
        const ssize_t n = read(m_stdout, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        // End of stream, as when the child exited, or a read error ends the wait without a line.
        if (n <= 0) return false;
        m_buffered.append(buf, static_cast<size_t>(n));
    }
}

bool CPythonTlsPeer::Start(const std::vector<std::string>& args, bool* unsupported) {
    *unsupported = false;
    const std::string python = Interpreter();
    if (python.empty()) return false;
    const std::string script = std::string(NIMBREL_TEST_DATA) + "/../../tools/tls_echo_server.py";
    std::vector<std::string> all = {python, script};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers point into all, which outlives the posix_spawn call below.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child, except the write end that dup2 places on
    // its stdout, which dup2 makes inheritable.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end so that reads see end of stream once the child exits.
    close(fds[1]);
    if (rc != 0) {
        m_pid = -1;
        close(fds[0]);
        return false;
    }
    m_stdout = fds[0];
    std::string line;
    if (!ReadLine(&line, 15000)) return false;
    // rfind at position 0 is a prefix test; any first line starting with neither UNSUPPORTED nor
    // PORT counts as a failed start.
    if (line.rfind("UNSUPPORTED", 0) == 0) {
        *unsupported = true;
        return false;
    }
    if (line.rfind("PORT ", 0) != 0) return false;
    // atoi gives 0 for text that is not a number, which the check below turns into failure.
    m_port = atoi(line.c_str() + 5);
    return m_port > 0;
}

std::vector<std::string> CPythonTlsPeer::Finish() {
    std::vector<std::string> lines;
    std::string line;
    // Collects report lines until DONE, or until 15 seconds of silence or end of stream.
    while (ReadLine(&line, 15000)) {
        lines.push_back(line);
        if (line == "DONE") break;
    }
    if (m_pid > 0) {
        // It ends by itself after DONE; the kill only matters when it hung.
        int status = 0;
        const int64_t deadline = NowMs() + 5000;
        while (waitpid(m_pid, &status, WNOHANG) == 0 && NowMs() < deadline) usleep(10000);
        if (waitpid(m_pid, &status, WNOHANG) == 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }
    return lines;
}

// ---- one session ----

SSessionResult RunSession(CTlsConnection& c, int port, const Bytes& payload, size_t expectBack) {
    SSessionResult result;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return result;
    timeval tv = {10, 0};
    // A 10-second send timeout keeps a blocking send from hanging on a peer that stopped reading.
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return result;
    }
    result.connected = true;

    const int64_t deadline = NowMs() + kDeadlineMs;
    CRecordWatcher watcher;
    Bytes queue;
    bool sent = false;
    bool closing = false;
    const bool started = c.StartHandshake();
    // Whatever the engine wrote goes out even when starting failed.
    SendAll(fd, TakeOutput(c));
    if (!started) {
        result.error = c.GetError();
        close(fd);
        return result;
    }

    uint8_t buf[32768];
    while (NowMs() < deadline) {
        // The 200 ms wait lets the checks below run again even when nothing arrived.
        const ssize_t n = ReceiveSome(fd, buf, sizeof(buf), 200);
        if (n == 0) {  // the server closed: the engine judges whether that was a clean end
            c.TransportClosed();
            break;
        }
        if (n > 0) {
            // The watcher sees the raw stream before the engine consumes it.
            watcher.Add(buf, static_cast<size_t>(n));
            queue.insert(queue.end(), buf, buf + n);
            uint32_t offset = 0;
            // ReceiveData advances offset over what it used and returns true while more remains;
            // plaintext is collected after each call and once more after the last.
            while (c.ReceiveData(queue.data(), static_cast<uint32_t>(queue.size()), &offset)) {
                result.received.insert(result.received.end(), c.GetReceivedData(),
                                       c.GetReceivedData() + c.GetReceivedLength());
                c.ClearReceived();
            }
            result.received.insert(result.received.end(), c.GetReceivedData(),
                                   c.GetReceivedData() + c.GetReceivedLength());
            c.ClearReceived();
            // Consumed bytes are dropped; an incomplete record stays queued for the next read.
            queue.erase(queue.begin(), queue.begin() + offset);
            if (c.GetOutputLength() > 0 && !SendAll(fd, TakeOutput(c))) break;
        }
        if (c.IsEstablished() && !result.established) {
            result.established = true;
            result.suite = c.GetNegotiatedSuite();
        }
        if (c.IsClosed() && !closing) {
            // Failed (or closed by the server): whatever the engine left goes out, then
            // nothing more is sent.
            if (c.GetOutputLength() > 0) SendAll(fd, TakeOutput(c));
            if (c.GetError() != kTlsOk) {
                // The probe checks that a failed engine refuses to send: a false return, offset
                // still 0 and no output.
                const Bytes probe = {1, 2, 3};
                uint32_t offset = 0;
                result.sendRefusedAfterFailure =
                    !c.SendData(probe.data(), 3, &offset) && offset == 0 && c.GetOutputLength() == 0;
            }
            // Half-closing tells the server nothing more is coming; the loop keeps reading until
            // the server closes or the deadline passes.
            shutdown(fd, SHUT_WR);
            closing = true;
            continue;
        }
        if (result.established && !sent) {
            uint32_t offset = 0;
            // Each true return means payload remains; the records so far go out before the next
            // call continues from offset.
            while (c.SendData(payload.data(), static_cast<uint32_t>(payload.size()), &offset)) {
                if (!SendAll(fd, TakeOutput(c))) break;
            }
            SendAll(fd, TakeOutput(c));
            sent = true;
        }
        // Once enough data came back, close_notify is sent and the write side half-closed; reading
        // goes on until the server ends the stream.
        if (sent && !closing && result.received.size() >= expectBack) {
            (void)c.Close();
            SendAll(fd, TakeOutput(c));
            shutdown(fd, SHUT_WR);
            closing = true;
        }
    }
    result.largestRecord = watcher.largest;
    result.error = c.GetError();
    result.sentAlert = c.GetSentAlert();
    close(fd);
    return result;
}

}  // namespace tlstest
