// A scripted TLS 1.0 server for tests, built on OpenSSL's libcrypto only (RSA
// decryption, the TLS1-PRF key derivation, EVP ciphers, HMAC): an implementation
// independent of the client under test. A test builds the server's messages and records
// one by one and may bend any of them (order, version, padding, MAC, lengths) to see
// how the client answers. It also reads the client's records and checks them strictly.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tls_test_support.h"

namespace tlstest {

// How to bend one sealed record.
struct SSealTweaks {
    int padValue = -1;  // CBC padding value to use (-1: the smallest that fits)
    bool flipMac = false;  // one MAC bit wrong
    bool flipPadding = false;  // one padding byte (not the length byte) wrong
    size_t extraBytes = 0;  // bytes added behind the ciphertext (not whole blocks)
    int lastByte = -1;  // the padding length byte replaced by this value
};

// One direction's record protection, on libcrypto.
class CRefDirection {
public:
    CRefDirection() = default;
    ~CRefDirection();
    CRefDirection(const CRefDirection&) = delete;
    CRefDirection& operator=(const CRefDirection&) = delete;

    // Keys the direction (encrypt: sealing; otherwise opening). False when libcrypto
    // cannot run the suite.
    bool Key(uint16_t suite, const Bytes& macKey, const Bytes& key, const Bytes& iv, bool encrypt);
    [[nodiscard]] bool Keyed() const { return m_ctx != nullptr; }

    // A whole record (header and body) of the type.
    Bytes Seal(uint8_t type, const Bytes& payload, const SSealTweaks& tweaks = {});
    // Opens a record body strictly (whole blocks, every padding byte, MAC); false on any
    // fault.
    bool Open(const SRecord& record, Bytes* plaintext);

private:
    uint16_t m_suite = 0;
    size_t m_block = 0;
    Bytes m_macKey;
    uint64_t m_sequence = 0;
    EVP_CIPHER_CTX* m_ctx = nullptr;
};

class CFakeTlsServer {
public:
    // key: the server's RSA key; certificate: the DER certificate it presents.
    CFakeTlsServer(EVP_PKEY* key, Bytes certificate);

    // ---- handshake messages (header included) ----
    static Bytes Message(uint8_t type, const Bytes& body);
    // A ServerHello choosing the suite (which the keys will use), with the version given,
    // a session id and bytes behind the compression method (extensions).
    Bytes ServerHello(uint16_t suite, uint8_t major = 3, uint8_t minor = 1, const Bytes& sessionId = {},
                      const Bytes& trailing = {}, uint8_t compression = 0);
    // A Certificate message with the given chain (default: the server's certificate).
    Bytes Certificate() const;
    Bytes Certificate(const std::vector<Bytes>& chain) const;
    static Bytes ServerHelloDone() { return Message(14, {}); }
    // The server Finished over the transcript so far (optionally with one byte wrong).
    Bytes Finished(bool corrupt = false) const;

    // ---- records, sealed under the server's write state ----
    // A handshake record of the messages; they join the transcript unless hash is false.
    Bytes Handshake(const Bytes& messages, bool hash = true, const SSealTweaks& tweaks = {});
    // A ChangeCipherSpec record; the server's keyed write state is in force behind it.
    Bytes ChangeCipherSpec();
    Bytes AppData(const Bytes& data, const SSealTweaks& tweaks = {});
    Bytes Alert(uint8_t level, uint8_t description);
    Bytes Record(uint8_t type, const Bytes& payload, const SSealTweaks& tweaks = {});

    // ServerHello, Certificate and ServerHelloDone in one record.
    Bytes FirstFlight(uint16_t suite);
    // ChangeCipherSpec and Finished.
    Bytes FinalFlight();

    // Reads the client's records: ClientHello, ClientKeyExchange (decrypted with the
    // private key, keys derived), ChangeCipherSpec, Finished (verified), alerts and
    // application data. False, with error set, on anything malformed.
    bool Receive(const Bytes& clientBytes);

    // ---- what the server saw ----
    Bytes clientHello;  // the ClientHello message
    std::vector<SRecord> records;  // every client record, plaintext bodies
    std::vector<std::pair<int, int>> alerts;  // (level, description)
    Bytes appData;
    bool clientFinishedVerified = false;
    std::string error;
    uint16_t suite = 0;
    Bytes masterSecret;
    Bytes preMasterSecret;  // as decrypted from the ClientKeyExchange
    Bytes keyBlock;  // MAC secrets, keys and IVs of both directions, in that order

private:
    bool OnHandshake(const Bytes& plaintext);
    bool DeriveKeys(const Bytes& preMaster);
    Bytes TranscriptHashes() const;

    EVP_PKEY* m_key;
    Bytes m_certificate;
    Bytes m_clientRandom;
    Bytes m_serverRandom;
    Bytes m_transcript;
    Bytes m_pending;  // partial client record waiting for the rest
    // Unkeyed until the ChangeCipherSpec of their direction puts the pending ones in force.
    std::unique_ptr<CRefDirection> m_write;
    std::unique_ptr<CRefDirection> m_read;
    std::unique_ptr<CRefDirection> m_pendingWrite;
    std::unique_ptr<CRefDirection> m_pendingRead;
};

}  // namespace tlstest
