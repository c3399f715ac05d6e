// The parser and the verifier fed mutated certificates: bit flips, byte changes, length
// bytes, truncation, insertion and deletion, a bounded number of rounds from a fixed
// seed. Each input lies in a heap block of exactly its size, so the sanitizer build
// catches any read past it. No mutated certificate may ever be accepted.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>

#include "cert_factory.h"
#include "platform/clock.h"
#include "transport/x509/certificate_verifier.h"

using namespace testutil;

namespace {

class CRng {
public:
    explicit CRng(uint64_t seed) : m_x(seed | 1) {}
    uint32_t Next() {
        m_x ^= m_x << 13;
        m_x ^= m_x >> 7;
        m_x ^= m_x << 17;
        return static_cast<uint32_t>(m_x >> 16);
    }
    size_t Below(size_t n) { return n == 0 ? 0 : Next() % n; }

private:
    uint64_t m_x;
};

Bytes Mutate(const Bytes& in, CRng& rng) {
    Bytes b = in;
    const int count = 1 + static_cast<int>(rng.Below(3));
    for (int i = 0; i < count && !b.empty(); ++i) {
        const size_t at = rng.Below(b.size());
        switch (rng.Below(8)) {
            case 0: b[at] ^= static_cast<uint8_t>(1u << rng.Below(8)); break;
            case 1: b[at] = static_cast<uint8_t>(rng.Next()); break;
            case 2: {  // a value that is often a tag or a length byte
                static const uint8_t kSpecial[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x30, 0x31, 0x7F,
                                                   0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0xA0, 0xA3, 0xFF};
                b[at] = kSpecial[rng.Below(sizeof(kSpecial))];
                break;
            }
            case 3: b.resize(at); break;
            case 4: b.insert(b.begin() + static_cast<long>(at), static_cast<uint8_t>(rng.Next())); break;
            case 5:
                b.erase(b.begin() + static_cast<long>(at),
                        b.begin() + static_cast<long>(std::min(b.size(), at + 1 + rng.Below(16))));
                break;
            case 6: {  // duplicate a run
                const size_t n = std::min(b.size() - at, 1 + rng.Below(32));
                const Bytes run(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
                b.insert(b.begin() + static_cast<long>(rng.Below(b.size())), run.begin(), run.end());
                break;
            }
            default:  // small change to a byte (length off by one)
                b[at] = static_cast<uint8_t>(b[at] + (rng.Next() & 1 ? 1 : -1));
                break;
        }
    }
    return b;
}

TEST(X509Mutation, NoCrashNoOverreadNeverAccepted) {
    CCertFactory factory;
    ASSERT_TRUE(factory.Ok());
    nimbrel::platform::ManualClock clock;
    struct tm t = {};
    t.tm_year = 130;
    t.tm_mon = 5;
    t.tm_mday = 1;
    clock.unixTime = static_cast<int64_t>(timegm(&t));
    nimbrel::platform::SetClock(&clock);

    std::vector<Bytes> seeds;
    SCertSpec v3;
    v3.extensions = {"subjectAltName = DNS:cloud.example.test, IP:127.0.0.1", "basicConstraints = critical, CA:FALSE",
                     "keyUsage = digitalSignature, keyEncipherment"};
    seeds.push_back(factory.Make(v3));
    SCertSpec v1;
    v1.extensions.clear();
    v1.digest = "sha1";
    v1.subjectKey = "rsa1024.key";
    seeds.push_back(factory.Make(v1));
    for (const Bytes& s : seeds) ASSERT_FALSE(s.empty());

    CCertificateVerifier verifier;
    const std::string hex = factory.ModulusHex("ca.key");
    ASSERT_TRUE(verifier.AddPinnedKey(hex.c_str(), hex.size(), 65537));
    verifier.SetExpectedHostName("cloud.example.test");
    for (const Bytes& s : seeds) ASSERT_TRUE(verifier.VerifyEncoded(s.data(), s.size(), nullptr));

    CRng rng(0x5EED);
    int parsed = 0;
    const int kRounds = 40000;
    for (int round = 0; round < kRounds; ++round) {
        const Bytes& seed = seeds[static_cast<size_t>(round) % seeds.size()];
        const Bytes mutated = Mutate(seed, rng);
        if (mutated == seed) continue;
        // Exactly sized heap copy: one byte past it is outside the allocation.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[mutated.size() + (mutated.empty() ? 1 : 0)]);
        std::copy(mutated.begin(), mutated.end(), exact.get());
        CX509Certificate cert;
        if (cert.Parse(exact.get(), mutated.size())) {
            ++parsed;
            ASSERT_LE(cert.GetTbsOffset() + cert.GetTbsLength(), mutated.size());
            ASSERT_LE(cert.GetModulusLength(), CX509Certificate::kMaxModulusBytes);
            ASSERT_LE(cert.GetSignatureLength(), CX509Certificate::kMaxSignatureBytes);
        } else {
            ASSERT_NE(kX509Ok, cert.GetError());
            ASSERT_LE(cert.GetErrorOffset(), mutated.size());
        }
        int error = 0;
        ASSERT_FALSE(verifier.VerifyEncoded(exact.get(), mutated.size(), &error))
            << "mutated certificate accepted in round " << round << ": " << ToHex(mutated);
        ASSERT_NE(kCertOk, error);
    }
    nimbrel::platform::SetClock(nullptr);
    // Some mutations (in names, dates, signature bytes) still parse: the walk went deep.
    EXPECT_GT(parsed, kRounds / 50);
}

}  // namespace
