// Test support for the cloud link: the test cloud server (tools/cloud_test_server.py) as a
// child process, its certificate made at test time with the openssl command line from
// the test key in tests/data/x509/, a transcript source in memory with a change log, and
// a loop that runs pump ticks until the server reports something. Every wait is bounded;
// only 127.0.0.1 is used.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/Cloud/CloudSettings.h"
#include "app/Cloud/SyncPump.h"
#include "platform/clock.h"

namespace cloudtest {

// The monotonic clock in milliseconds (the wall-time bound of a test's waits).
int64_t NowMs();
std::string Python();
std::string OpensslTool();
// Runs a program to its end; its stdout goes to outFile when given. The exit status.
int Run(const std::vector<std::string>& argv, const std::string& outFile = {});
std::string ReadText(const std::string& path);
bool WriteText(const std::string& path, const std::string& text);

class CTempDir {
public:
    CTempDir();
    ~CTempDir();
    [[nodiscard]] const std::string& Path() const { return m_path; }
    [[nodiscard]] std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A certificate for 127.0.0.1 signed (self-signed) by a key of tests/data/x509, and the
// hexadecimal modulus of a key to pin.
struct SServerIdentity {
    std::string cert;  // PEM
    std::string key;  // PEM
    std::string modulus;  // of the signing key
};
bool MakeIdentity(const CTempDir& dir, const std::string& keyName, SServerIdentity* out);
std::string ModulusOf(const CTempDir& dir, const std::string& keyName);
// One identity signed by "ca.key" for the whole test program (openssl runs once), or null
// when it could not be made.
const SServerIdentity* SharedIdentity();

class CCloudServer {
public:
    CCloudServer() = default;
    ~CCloudServer();
    bool Start(const std::vector<std::string>& args, bool* unsupported);
    [[nodiscard]] int Port() const { return m_port; }
    void Command(const std::string& line);
    // Reads what the server printed so far (no waiting) into Lines().
    void Drain();
    [[nodiscard]] int OutputFd() const { return m_stdout; }
    [[nodiscard]] const std::vector<std::string>& Lines() const { return m_lines; }
    void ClearLines() { m_lines.clear(); }
    // Lines that start with prefix.
    [[nodiscard]] size_t Count(const std::string& prefix) const;
    [[nodiscard]] bool Has(const std::string& line) const;

private:
    pid_t m_pid = -1;
    int m_stdout = -1;
    int m_stdin = -1;
    int m_port = 0;
    std::string m_buffered;
    std::vector<std::string> m_lines;
};

// Link settings for `server` on 127.0.0.1, pinning the key of `id`, with the session code
// "ABC123" and the password "secret12".
nimbrel::cloud::SCloudSettings LoopbackSettings(const CCloudServer& server, const SServerIdentity& id);

// The transcript file in memory, with a change log that merges edits into one window.
class CMemorySource : public nimbrel::cloud::ISyncSource {
public:
    void Replace(uint32_t offset, uint32_t oldLength, const std::string& bytes);
    void Insert(uint32_t offset, const std::string& bytes) { Replace(offset, 0, bytes); }
    void Append(const std::string& bytes) { Replace(static_cast<uint32_t>(m_file.size()), 0, bytes); }
    void ForceResync() { m_resync = true; }
    [[nodiscard]] const std::string& File() const { return m_file; }

    nimbrel::cloud::SSourceWindow DrainChanges() override;
    uint32_t GetLength() override { return static_cast<uint32_t>(m_file.size()); }
    bool Read(uint32_t offset, uint8_t* out, uint32_t n) override;

    bool failReads = false;

private:
    std::string m_file;
    bool m_dirty = false;
    bool m_resync = false;
    uint64_t m_low = 0;  // first changed byte since the last drain
    uint64_t m_tail = 0;  // bytes at the end unchanged since the last drain
    uint64_t m_drained = 0;  // length at the last drain
};

// Runs pump ticks (each followed by a short wait on the link and the server) until
// done() holds or maxMs of wall time passed. Between ticks a manual clock, when given,
// moves on by stepMs. True when done() held.
bool RunUntil(nimbrel::cloud::CSyncPump& pump, nimbrel::cloud::CCloudLink& link, CCloudServer& server,
              const std::function<bool()>& done, int maxMs = 20000, nimbrel::platform::ManualClock* clock = nullptr,
              uint32_t stepMs = 0);
// The same, with the clock's step before each tick chosen by `step`.
bool RunUntil(nimbrel::cloud::CSyncPump& pump, nimbrel::cloud::CCloudLink& link, CCloudServer& server,
              const std::function<bool()>& done, int maxMs, nimbrel::platform::ManualClock* clock,
              const std::function<uint32_t()>& step);

// The clock's step before a tick while a test waits on the test server: 125 ms while the
// gateway waits on a timer of its own (between connections, under the retry rule; logged in
// while the pump runs and nothing waits on the server's TCP; after the server ended a closing
// session, for the rest of the goodbye's wait), none while it waits for the answer of a server at work (a
// connection, its handshake and login, a delivery, the end of a session). A limit of the
// gateway's then runs out only where a test made the server fail, never because the server
// was slow.
uint32_t ServerPacedStep(nimbrel::cloud::CCloudLink& link, const nimbrel::cloud::CSyncPump& pump);

// Whether bytes of the active connection wait on the server's TCP: queued, or written and not
// acknowledged yet.
bool BytesWaitOnTheServer(nimbrel::cloud::CCloudLink& link);

// The manual clock of the cloud tests. With stepOnReading set, every reading moves it on by
// that much after it is taken, so that two readings within one tick differ as they may on the
// real clock.
class CTestClock : public nimbrel::platform::ManualClock {
public:
    uint32_t TickCount() override {
        const uint32_t now = tick;
        tick += stepOnReading;
        return now;
    }

    uint32_t stepOnReading = 0;
};

// The start every fixture with the test server makes: skipped without python3 or openssl, the
// program's shared identity in m_id, a temporary folder and the manual clock at 1000 ms. A
// derived SetUp calls this one first and returns when it skipped or failed.
class CServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (Python().empty()) GTEST_SKIP() << "python3 is not installed";
        if (OpensslTool().empty()) GTEST_SKIP() << "openssl is not installed";
        ASSERT_FALSE(m_dir.Path().empty());
        const SServerIdentity* id = SharedIdentity();
        ASSERT_NE(id, nullptr);
        m_id = *id;
        m_clock.tick = 1000;
    }

    CTempDir m_dir;
    SServerIdentity m_id;
    CTestClock m_clock;
};

}  // namespace cloudtest
