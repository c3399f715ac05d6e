// A small loopback harness: runs the Python TLS 1.0 server (tools/tls_echo_server.py)
// as a child process on 127.0.0.1 at a free port, connects a TCP socket to it, and
// drives a CTlsConnection over that socket exactly in the gateway's calling order.
// Every wait is bounded; nothing but loopback is touched.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tls_test_support.h"

namespace tlstest {

// The Python TLS peer as a child process.
class CPythonTlsPeer {
public:
    CPythonTlsPeer() = default;
    ~CPythonTlsPeer();
    CPythonTlsPeer(const CPythonTlsPeer&) = delete;
    CPythonTlsPeer& operator=(const CPythonTlsPeer&) = delete;

    // The Python interpreter to use, or empty when there is none.
    static std::string Interpreter();

    // Starts the server with these arguments (after the script) and reads its port.
    // False when it could not start; *unsupported is set when it said that this
    // OpenSSL cannot speak TLS 1.0.
    bool Start(const std::vector<std::string>& args, bool* unsupported);
    [[nodiscard]] int Port() const { return m_port; }

    // Waits (bounded) for the server to end and returns its report lines.
    std::vector<std::string> Finish();

private:
    bool ReadLine(std::string* line, int timeoutMs);

    pid_t m_pid = -1;
    int m_stdout = -1;
    int m_port = 0;
    std::string m_buffered;
};

struct SSessionResult {
    bool connected = false;
    bool established = false;
    uint16_t suite = 0;
    Bytes received;  // application data from the server
    size_t largestRecord = 0;  // largest record body the server sent
    ETlsError error = kTlsOk;
    int sentAlert = -1;
    bool sendRefusedAfterFailure = false;  // SendData refused once the engine had failed
};

// Connects to 127.0.0.1:port and runs the connection: handshake, then (once
// established) payload sent, then reading until expectBack bytes came back, then
// close_notify. Stops early when the engine fails; then sends its alert and closes.
SSessionResult RunSession(CTlsConnection& c, int port, const Bytes& payload, size_t expectBack);

}  // namespace tlstest
