// An in-process TLS 1.0 server on OpenSSL's libssl, the independent peer for the record
// and handshake tests that need a real implementation's fragmenting: memory BIOs on both
// sides, so the client and the server run in one thread, step by step, with no socket
// and no timing.
#pragma once

#include <openssl/ssl.h>

#include <string>
#include <vector>

#include "tls_test_support.h"

namespace tlstest {

struct SLibsslOptions {
    std::string ciphers = "AES256-SHA:AES128-SHA";
    unsigned maxSendFragment = 0;  // 0: libssl's default (2^14)
};

class CLibsslServer {
public:
    CLibsslServer() = default;
    ~CLibsslServer();
    CLibsslServer(const CLibsslServer&) = delete;
    CLibsslServer& operator=(const CLibsslServer&) = delete;

    // Serves chain[0] (the server's certificate, for key) followed by the rest of the
    // chain. False, with error set, when libssl refused the setup; *unsupported is set
    // when this libssl cannot speak TLS 1.0 at all.
    bool Start(EVP_PKEY* key, const std::vector<Bytes>& chain, const SLibsslOptions& options, bool* unsupported);

    // Takes the client's bytes and runs the server as far as they go (handshake, then
    // reading application data). Returns what the server wrote meanwhile. False when the
    // server failed (error set).
    bool Exchange(const Bytes& fromClient, Bytes* toClient);
    // Application data to send (once the handshake is done); the records are in *toClient.
    bool Write(const Bytes& data, Bytes* toClient);
    // The server's close_notify.
    bool Shutdown(Bytes* toClient);

    [[nodiscard]] bool HandshakeDone() const;
    [[nodiscard]] std::string CipherName() const;
    Bytes received;  // application data from the client
    bool closeNotifyReceived = false;
    std::string error;

private:
    Bytes Drain();

    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
    BIO* m_in = nullptr;  // owned by m_ssl
    BIO* m_out = nullptr;
};

// Runs client and server against each other until the client is established or one
// fails, feeding the client in pieces of step bytes (0: whole). Returns false when it
// did not get there within a bounded number of rounds.
bool RunHandshake(CTlsConnection& client, CLibsslServer& server, size_t step = 0);

}  // namespace tlstest
