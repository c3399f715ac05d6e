// The in-process libssl server (see libssl_server.h).
#include "libssl_server.h"

#include <openssl/err.h>
#include <openssl/x509.h>

namespace tlstest {

namespace {

// Takes the earliest queued libssl error and clears the rest of the queue, so the next failure's
// message is not mixed with leftovers from this one.
std::string LastSslError(const char* what) {
    const unsigned long e = ERR_get_error();
    char text[256];
    ERR_error_string_n(e, text, sizeof(text));
    ERR_clear_error();
    return std::string(what) + ": " + text;
}

X509* ToX509(const Bytes& der) {
    const unsigned char* p = der.data();
    // d2i_X509 advances the pointer it is given, so a local copy is passed and der itself is left
    // untouched; malformed DER gives nullptr.
    return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

}  // namespace

CLibsslServer::~CLibsslServer() {
    SSL_free(m_ssl);
    SSL_CTX_free(m_ctx);
}

bool CLibsslServer::Start(EVP_PKEY* key, const std::vector<Bytes>& chain, const SLibsslOptions& options,
                          bool* unsupported) {
    *unsupported = false;
    // Clears stale errors so that any LastSslError below reports only what this setup raised.
    ERR_clear_error();
    m_ctx = SSL_CTX_new(TLS_server_method());
    if (m_ctx == nullptr) {
        error = LastSslError("SSL_CTX_new");
        return false;
    }
    // TLS 1.0 and its RSA suites sit below libssl's default security level.
    SSL_CTX_set_security_level(m_ctx, 0);
    // Pinning both the minimum and the maximum to TLS 1.0 fixes the version; a refusal here, or of
    // the cipher list, is taken to mean this libssl lacks TLS 1.0, reported as unsupported rather
    // than as a failure.
    if (SSL_CTX_set_min_proto_version(m_ctx, TLS1_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(m_ctx, TLS1_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(m_ctx, options.ciphers.c_str()) != 1) {
        *unsupported = true;
        error = LastSslError("TLS 1.0 setup");
        return false;
    }
    // Without tickets the server sends no NewSessionTicket message in its final flight.
    SSL_CTX_set_options(m_ctx, SSL_OP_NO_TICKET);
    if (options.maxSendFragment != 0 && SSL_CTX_set_max_send_fragment(m_ctx, options.maxSendFragment) != 1) {
        error = LastSslError("max_send_fragment");
        return false;
    }
    if (chain.empty()) {
        error = "no certificate";
        return false;
    }
    X509* leaf = ToX509(chain[0]);
    const bool leafOk = leaf != nullptr && SSL_CTX_use_certificate(m_ctx, leaf) == 1;
    // SSL_CTX_use_certificate takes its own reference, so the parsed copy is released whether or
    // not it was accepted.
    X509_free(leaf);
    if (!leafOk || SSL_CTX_use_PrivateKey(m_ctx, key) != 1) {
        error = LastSslError("certificate or key");
        return false;
    }
    for (size_t i = 1; i < chain.size(); ++i) {
        X509* extra = ToX509(chain[i]);
        // add0 takes ownership only on success, hence the free on the failure path.
        if (extra == nullptr || SSL_CTX_add0_chain_cert(m_ctx, extra) != 1) {
            X509_free(extra);
            error = LastSslError("chain certificate");
            return false;
        }
    }
    m_ssl = SSL_new(m_ctx);
    m_in = BIO_new(BIO_s_mem());
    m_out = BIO_new(BIO_s_mem());
    if (m_ssl == nullptr || m_in == nullptr || m_out == nullptr) {
        BIO_free(m_in);
        BIO_free(m_out);
        m_in = m_out = nullptr;
        error = "SSL_new";
        return false;
    }
    // From here m_ssl owns both memory BIOs and frees them in SSL_free; the client's bytes go into
    // m_in and the server's records collect in m_out.
    SSL_set_bio(m_ssl, m_in, m_out);
    SSL_set_accept_state(m_ssl);
    return true;
}

Bytes CLibsslServer::Drain() {
    Bytes out;
    uint8_t buf[16384];
    int n;
    while ((n = BIO_read(m_out, buf, sizeof(buf))) > 0) out.insert(out.end(), buf, buf + n);
    return out;
}

bool CLibsslServer::Exchange(const Bytes& fromClient, Bytes* toClient) {
    if (!fromClient.empty() && BIO_write(m_in, fromClient.data(), static_cast<int>(fromClient.size())) <= 0) {
        error = "BIO_write";
        return false;
    }
    // Output is drained even after a failure, so a fatal alert the server wrote still reaches the
    // client.
    bool ok = true;
    if (!SSL_is_init_finished(m_ssl)) {
        const int r = SSL_do_handshake(m_ssl);
        // WANT_READ only means the handshake needs more client bytes than have arrived, so it is
        // not an error.
        if (r != 1 && SSL_get_error(m_ssl, r) != SSL_ERROR_WANT_READ) {
            error = LastSslError("handshake");
            ok = false;
        }
    }
    // Reads application data until the input is used up: WANT_READ ends the loop normally,
    // ZERO_RETURN means the client's close_notify arrived.
    while (ok && SSL_is_init_finished(m_ssl)) {
        uint8_t buf[16384];
        const int n = SSL_read(m_ssl, buf, sizeof(buf));
        if (n > 0) {
            received.insert(received.end(), buf, buf + n);
            continue;
        }
        const int e = SSL_get_error(m_ssl, n);
        if (e == SSL_ERROR_ZERO_RETURN) {
            closeNotifyReceived = true;
        } else if (e != SSL_ERROR_WANT_READ) {
            error = LastSslError("read");
            ok = false;
        }
        break;
    }
    *toClient = Drain();
    return ok;
}

bool CLibsslServer::Write(const Bytes& data, Bytes* toClient) {
    // Succeeds only when all of data went into records in this one call.
    const bool ok = SSL_write(m_ssl, data.data(), static_cast<int>(data.size())) == static_cast<int>(data.size());
    if (!ok) error = LastSslError("write");
    *toClient = Drain();
    return ok;
}

bool CLibsslServer::Shutdown(Bytes* toClient) {
    const int r = SSL_shutdown(m_ssl);
    *toClient = Drain();
    // SSL_shutdown returns 0 after sending close_notify while the client's is still to come, and 1
    // once both are done, so both count as success.
    return r >= 0;
}

bool CLibsslServer::HandshakeDone() const {
    return m_ssl != nullptr && SSL_is_init_finished(m_ssl);
}

std::string CLibsslServer::CipherName() const {
    const char* name = m_ssl != nullptr ? SSL_get_cipher_name(m_ssl) : nullptr;
    return name != nullptr ? name : "";
}

bool RunHandshake(CTlsConnection& client, CLibsslServer& server, size_t step) {
    if (!client.StartHandshake()) return false;
    Bytes toServer = TakeOutput(client);
    // Eight rounds bound the loop, so a stalled exchange ends the test instead of hanging it.
    for (int round = 0; round < 8; ++round) {
        Bytes toClient;
        if (!server.Exchange(toServer, &toClient)) return false;
        const SClientIo io = Feed(client, toClient, step);
        toServer = io.output;
        // Once the client has failed, its last output, normally its alert, is still handed to the
        // server before giving up.
        if (client.IsClosed()) {
            Bytes ignored;
            (void)server.Exchange(toServer, &ignored);  // the server reads the alert
            return false;
        }
        if (client.IsEstablished() && server.HandshakeDone()) return true;
    }
    return false;
}

}  // namespace tlstest
