// The scripted TLS 1.0 test server on libcrypto (see fake_tls_server.h).
#include "fake_tls_server.h"

#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstring>

namespace tlstest {

namespace {

// Maps a cipher-suite number to its EVP cipher; any other number gives null, which makes Key
// return false for that suite.
const EVP_CIPHER* CipherFor(uint16_t suite) {
    switch (suite) {
        case 0x0035: return EVP_aes_256_cbc();
        case 0x002F: return EVP_aes_128_cbc();
        case 0x000A: return EVP_des_ede3_cbc();
        // Loading a provider by hand stops OpenSSL 3 from loading the default provider by itself,
        // so the default one is loaded too. The other suites' ciphers and the digests rely on it.
        // The static locals do the loading and fetching only once, on the first call for this
        // suite.
        case 0x0009: {
            // Single DES lives in OpenSSL 3's legacy provider.
            static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
            static OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
            (void)legacy;
            (void)base;
            // The fetched cipher is cached for later calls. If the fetch fails, it stays null and
            // Key reports the suite as unusable.
            static EVP_CIPHER* des = EVP_CIPHER_fetch(nullptr, "DES-CBC", nullptr);
            return des;
        }
        default: return nullptr;
    }
}

// Sized for the largest digest, then trimmed to what was written: 16 bytes for MD5, 20 for SHA-1.
Bytes Digest(const EVP_MD* md, const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
    out.resize(n);
    return out;
}

// The 13 bytes the record MAC covers before the payload: the 8-byte sequence number high byte
// first, the type, version 3.1 and a 16-bit length. Sequence 1 with 300 bytes gives h[7] = 1,
// h[11] = 1, h[12] = 44.
Bytes MacInput(uint64_t sequence, uint8_t type, size_t length) {
    Bytes h(13);
    for (int i = 0; i < 8; ++i) h[i] = static_cast<uint8_t>(sequence >> (56 - 8 * i));
    h[8] = type;
    h[9] = 3;
    h[10] = 1;
    h[11] = static_cast<uint8_t>(length >> 8);
    h[12] = static_cast<uint8_t>(length);
    return h;
}

// Five-byte record header with version 3.1; a length of 300 is written as 1, 44.
Bytes Header(uint8_t type, size_t length) {
    return {type, 3, 1, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
}

}  // namespace

// ---- one direction ----

CRefDirection::~CRefDirection() {
    EVP_CIPHER_CTX_free(m_ctx);
}

// Replaces any earlier context, so a direction can be keyed again. Padding is switched off because
// Seal adds TLS padding itself and Open checks it. The sequence number restarts at 0 for the new
// keys.
bool CRefDirection::Key(uint16_t suite, const Bytes& macKey, const Bytes& key, const Bytes& iv, bool encrypt) {
    const EVP_CIPHER* cipher = CipherFor(suite);
    if (cipher == nullptr) return false;
    EVP_CIPHER_CTX_free(m_ctx);
    m_ctx = EVP_CIPHER_CTX_new();
    if (EVP_CipherInit_ex(m_ctx, cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1) return false;
    EVP_CIPHER_CTX_set_padding(m_ctx, 0);
    m_suite = suite;
    m_block = static_cast<size_t>(EVP_CIPHER_get_block_size(cipher));
    m_macKey = macKey;
    m_sequence = 0;
    return true;
}

// An unkeyed direction sends the payload in clear, but still counts a sequence number.
Bytes CRefDirection::Seal(uint8_t type, const Bytes& payload, const SSealTweaks& tweaks) {
    if (m_ctx == nullptr) {
        ++m_sequence;
        return Cat(Header(type, payload.size()), payload);
    }
    Bytes mac = ReferenceHmacSha1(m_macKey, Cat(MacInput(m_sequence, type, payload.size()), payload));
    if (tweaks.flipMac) mac[0] ^= 0x01;
    Bytes plain = Cat(payload, mac);
    // The smallest padding that makes payload, MAC and length byte a whole number of blocks. For
    // an empty payload with a 16-byte block: (16 - 21 % 16) % 16 = 11, so 12 padding bytes and a
    // 32-byte body.
    size_t pad = (m_block - (plain.size() + 1) % m_block) % m_block;
    if (tweaks.padValue >= 0) pad = static_cast<size_t>(tweaks.padValue);
    const size_t n = plain.size();
    plain.insert(plain.end(), pad + 1, static_cast<uint8_t>(pad));
    // Changes the first padding byte. This only happens when there is one besides the length byte.
    if (tweaks.flipPadding && pad > 0) plain[n] ^= 0x01;
    if (tweaks.lastByte >= 0) plain.back() = static_cast<uint8_t>(tweaks.lastByte);
    Bytes body(plain.size());
    int outLength = 0;
    // No final call is made, so the CBC chain runs on into the next record. Each record starts
    // from the previous record's last ciphertext block, as TLS 1.0 expects.
    EVP_CipherUpdate(m_ctx, body.data(), &outLength, plain.data(), static_cast<int>(plain.size()));
    body.resize(static_cast<size_t>(outLength));
    // Added after encryption, so the body is no longer whole blocks; the bytes are 0xA5, 0xA6 and
    // so on.
    for (size_t i = 0; i < tweaks.extraBytes; ++i) body.push_back(static_cast<uint8_t>(0xA5 + i));
    ++m_sequence;
    return Cat(Header(type, body.size()), body);
}

bool CRefDirection::Open(const SRecord& record, Bytes* plaintext) {
    // Before keys are in force, the body is the plaintext.
    if (m_ctx == nullptr) {
        *plaintext = record.body;
        ++m_sequence;
        return true;
    }
    const Bytes& body = record.body;
    // A body needs at least 21 bytes: the 20-byte MAC plus the padding-length byte. It must also
    // be whole blocks.
    if (body.empty() || body.size() % m_block != 0 || body.size() < 21) return false;
    Bytes plain(body.size());
    int outLength = 0;
    EVP_CipherUpdate(m_ctx, plain.data(), &outLength, body.data(), static_cast<int>(body.size()));
    if (static_cast<size_t>(outLength) != body.size()) return false;
    // The last byte gives the padding length; padding, that byte and the MAC must fit in the
    // plaintext.
    const size_t pad = plain.back();
    if (pad + 1 + 20 > plain.size()) return false;
    // Every padding byte, the length byte included, must equal the padding length.
    for (size_t i = plain.size() - 1 - pad; i < plain.size(); ++i) {
        if (plain[i] != pad) return false;
    }
    // Length of the data before the MAC: a 32-byte body with pad 11 leaves 32 - 11 - 1 - 20 = 0.
    const size_t n = plain.size() - pad - 1 - 20;
    Bytes data(plain.begin(), plain.begin() + static_cast<long>(n));
    Bytes mac(plain.begin() + static_cast<long>(n), plain.begin() + static_cast<long>(n + 20));
    // The MAC header takes the record's own version bytes rather than a fixed 3.1.
    Bytes hdr = MacInput(m_sequence, record.type, n);
    hdr[9] = record.major;
    hdr[10] = record.minor;
    if (ReferenceHmacSha1(m_macKey, Cat(hdr, data)) != mac) return false;
    // The sequence number only advances for a record that opened.
    ++m_sequence;
    *plaintext = std::move(data);
    return true;
}

// ---- the server ----

CFakeTlsServer::CFakeTlsServer(EVP_PKEY* key, Bytes certificate)
    : m_key(key),
      m_certificate(std::move(certificate)),
      m_write(std::make_unique<CRefDirection>()),
      m_read(std::make_unique<CRefDirection>()),
      m_pendingWrite(std::make_unique<CRefDirection>()),
      m_pendingRead(std::make_unique<CRefDirection>()) {}

// Handshake message: one type byte and a 24-bit body length.
Bytes CFakeTlsServer::Message(uint8_t type, const Bytes& body) {
    const size_t n = body.size();
    Bytes m = {type, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    Append(&m, body);
    return m;
}

// Records the chosen suite for DeriveKeys and draws a fresh server random. A second ServerHello
// therefore changes the random that key derivation uses.
Bytes CFakeTlsServer::ServerHello(uint16_t chosen, uint8_t major, uint8_t minor, const Bytes& sessionId,
                                  const Bytes& trailing, uint8_t compression) {
    suite = chosen;
    m_serverRandom.assign(32, 0);
    RAND_bytes(m_serverRandom.data(), 32);
    Bytes body = {major, minor};
    Append(&body, m_serverRandom);
    body.push_back(static_cast<uint8_t>(sessionId.size()));
    Append(&body, sessionId);
    body.push_back(static_cast<uint8_t>(chosen >> 8));
    body.push_back(static_cast<uint8_t>(chosen));
    body.push_back(compression);
    Append(&body, trailing);
    return Message(2, body);
}

Bytes CFakeTlsServer::Certificate() const {
    return Certificate({m_certificate});
}

// Each certificate carries a 24-bit length, and the whole list carries one more 24-bit length in
// front; the message type is 11.
Bytes CFakeTlsServer::Certificate(const std::vector<Bytes>& chain) const {
    Bytes list;
    for (const Bytes& c : chain) {
        const size_t n = c.size();
        list.push_back(static_cast<uint8_t>(n >> 16));
        list.push_back(static_cast<uint8_t>(n >> 8));
        list.push_back(static_cast<uint8_t>(n));
        Append(&list, c);
    }
    const size_t n = list.size();
    Bytes body = {static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    Append(&body, list);
    return Message(11, body);
}

// MD5 followed by SHA-1 of the transcript, 36 bytes: the hash input of a TLS 1.0 Finished.
Bytes CFakeTlsServer::TranscriptHashes() const {
    return Cat(Digest(EVP_md5(), m_transcript), Digest(EVP_sha1(), m_transcript));
}

// Covers the transcript as it stands at the call, so it must come after the client's Finished has
// been added. With corrupt set, one bit of byte 5 of the 12 verify bytes is flipped.
Bytes CFakeTlsServer::Finished(bool corrupt) const {
    Bytes verify = ReferencePrf(masterSecret, "server finished", TranscriptHashes(), 12);
    if (corrupt) verify[5] ^= 0x40;
    return Message(20, verify);
}

Bytes CFakeTlsServer::Record(uint8_t type, const Bytes& payload, const SSealTweaks& tweaks) {
    return m_write->Seal(type, payload, tweaks);
}

// Messages join the transcript before sealing; with hash false, a test can send messages the
// transcript leaves out.
Bytes CFakeTlsServer::Handshake(const Bytes& messages, bool hash, const SSealTweaks& tweaks) {
    if (hash) Append(&m_transcript, messages);
    return Record(22, messages, tweaks);
}

// Sealed under the current write state, then the pending keyed state takes over for every later
// record.
Bytes CFakeTlsServer::ChangeCipherSpec() {
    Bytes r = Record(20, {1});
    std::swap(m_write, m_pendingWrite);
    return r;
}

Bytes CFakeTlsServer::AppData(const Bytes& data, const SSealTweaks& tweaks) {
    return Record(23, data, tweaks);
}

Bytes CFakeTlsServer::Alert(uint8_t level, uint8_t description) {
    return Record(21, {level, description});
}

Bytes CFakeTlsServer::FirstFlight(uint16_t chosen) {
    return Handshake(Join({ServerHello(chosen), Certificate(), ServerHelloDone()}));
}

// ChangeCipherSpec goes first so that Finished is sealed under the new keys.
Bytes CFakeTlsServer::FinalFlight() {
    Bytes out = ChangeCipherSpec();
    Append(&out, Handshake(Finished()));
    return out;
}

// The master secret takes client random then server random; the key block takes them the other way
// round. For 0x0035 the block is 2 * (20 + 32 + 16) = 136 bytes.
bool CFakeTlsServer::DeriveKeys(const Bytes& preMaster) {
    preMasterSecret = preMaster;
    masterSecret = ReferencePrf(preMaster, "master secret", Cat(m_clientRandom, m_serverRandom), 48);
    size_t keyLength = 0, ivLength = 0;
    switch (suite) {
        case 0x0035:
            keyLength = 32;
            ivLength = 16;
            break;
        case 0x002F:
            keyLength = 16;
            ivLength = 16;
            break;
        case 0x000A:
            keyLength = 24;
            ivLength = 8;
            break;
        case 0x0009:
            keyLength = 8;
            ivLength = 8;
            break;
        default: error = "no keys for the suite"; return false;
    }
    const Bytes block = ReferencePrf(masterSecret, "key expansion", Cat(m_serverRandom, m_clientRandom),
                                     2 * (20 + keyLength + ivLength));
    keyBlock = block;
    size_t at = 0;
    auto take = [&](size_t n) {
        Bytes b(block.begin() + static_cast<long>(at), block.begin() + static_cast<long>(at + n));
        at += n;
        return b;
    };
    // Block order is client MAC, server MAC, client key, server key, client IV, server IV.
    const Bytes clientMac = take(20), serverMac = take(20);
    const Bytes clientKey = take(keyLength), serverKey = take(keyLength);
    const Bytes clientIv = take(ivLength), serverIv = take(ivLength);
    // The server seals with the server parts and opens with the client parts. Both go into the
    // pending states and take effect only at their direction's ChangeCipherSpec.
    return m_pendingWrite->Key(suite, serverMac, serverKey, serverIv, true) &&
           m_pendingRead->Key(suite, clientMac, clientKey, clientIv, false);
}

// Parses every message in one record's plaintext. A message split across records is rejected, not
// buffered.
bool CFakeTlsServer::OnHandshake(const Bytes& plain) {
    size_t at = 0;
    while (at < plain.size()) {
        if (plain.size() - at < 4) {
            error = "handshake header cut";
            return false;
        }
        const uint8_t type = plain[at];
        const size_t n =
            (static_cast<size_t>(plain[at + 1]) << 16) | (static_cast<size_t>(plain[at + 2]) << 8) | plain[at + 3];
        // Subtracts instead of adding, so a large 24-bit length cannot overflow the bounds check.
        if (plain.size() - at - 4 < n) {
            error = "handshake message cut";
            return false;
        }
        const Bytes message(plain.begin() + static_cast<long>(at), plain.begin() + static_cast<long>(at + 4 + n));
        const Bytes body(message.begin() + 4, message.end());
        at += 4 + n;
        switch (type) {
            case 1:  // ClientHello
                // Two version bytes and the 32-byte client random.
                if (body.size() < 34) {
                    error = "short ClientHello";
                    return false;
                }
                clientHello = message;
                m_clientRandom.assign(body.begin() + 2, body.begin() + 34);
                Append(&m_transcript, message);
                break;
            case 16: {  // ClientKeyExchange: u16 length, RSA block
                // The body must be a 16-bit length followed by exactly that many bytes of RSA
                // ciphertext.
                if (body.size() < 2 || ((body[0] << 8) | body[1]) != static_cast<int>(body.size() - 2)) {
                    error = "malformed ClientKeyExchange";
                    return false;
                }
                EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(m_key, nullptr);
                // A 512-byte buffer holds the output for keys up to 4096 bits; preLength goes in
                // as the room and comes back as the length.
                Bytes pre(512);
                size_t preLength = pre.size();
                const bool ok = ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 &&
                                EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                                EVP_PKEY_decrypt(ctx, pre.data(), &preLength, body.data() + 2, body.size() - 2) == 1;
                EVP_PKEY_CTX_free(ctx);
                // The pre-master secret must be 48 bytes and start with version 3.1.
                if (!ok || preLength != 48 || pre[0] != 3 || pre[1] != 1) {
                    error = "pre-master secret does not decrypt";
                    return false;
                }
                pre.resize(48);
                Append(&m_transcript, message);
                if (!DeriveKeys(pre)) return false;
                break;
            }
            case 20: {  // Finished
                // Computed before this message joins the transcript, over the same messages the
                // client hashed.
                const Bytes expected = ReferencePrf(masterSecret, "client finished", TranscriptHashes(), 12);
                clientFinishedVerified = body == expected;
                if (!clientFinishedVerified) {
                    error = "client Finished does not verify";
                    return false;
                }
                Append(&m_transcript, message);
                break;
            }
            default: error = "unexpected client handshake message " + std::to_string(type); return false;
        }
    }
    return true;
}

// Keeps any unfinished tail in m_pending for the next call. Whole records are dropped from it
// before processing, so after a failure the records behind the bad one are lost.
bool CFakeTlsServer::Receive(const Bytes& clientBytes) {
    Append(&m_pending, clientBytes);
    size_t consumed = 0;
    std::vector<SRecord> incoming = SplitRecords(m_pending, &consumed);
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(consumed));
    for (const SRecord& r : incoming) {
        if (r.major != 3 || r.minor != 1) {
            error = "record version not 3.1";
            return false;
        }
        // Keeps the header fields and swaps in the plaintext body.
        SRecord plain = r;
        if (!m_read->Open(r, &plain.body)) {
            error = "client record does not open";
            return false;
        }
        // Every record that opens is logged, even one that the type checks below then reject.
        records.push_back(plain);
        switch (r.type) {
            case 20:
                if (plain.body != Bytes{1}) {
                    error = "malformed ChangeCipherSpec";
                    return false;
                }
                // Later client records open under the keyed read state.
                std::swap(m_read, m_pendingRead);
                break;
            case 21:
                if (plain.body.size() != 2) {
                    error = "malformed alert";
                    return false;
                }
                alerts.emplace_back(plain.body[0], plain.body[1]);
                break;
            case 22:
                if (!OnHandshake(plain.body)) return false;
                break;
            case 23: Append(&appData, plain.body); break;
            default: error = "unknown record type"; return false;
        }
    }
    return true;
}

}  // namespace tlstest
