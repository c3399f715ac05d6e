// The wire messages: exact bytes of every builder, and the reader of server messages
// against every truncation and lying length.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "app/Cloud/WireMessages.h"
#include "transport/rsync/rsync_session.h"

namespace {

using namespace nimbrel::cloud;
using Bytes = std::vector<uint8_t>;

// Copies the buffer's bytes into a vector, so that EXPECT_EQ compares contents and prints both
// sides on a mismatch.
Bytes Of(const TempBuffer& b) {
    return Bytes(b.GetData(), b.GetData() + b.GetLength());
}

// Writes the lowest byte first: 0x100 becomes 00 01 00 00.
void Put32(Bytes* b, uint32_t v) {
    for (int k = 0; k < 4; ++k) b->push_back(uint8_t(v >> (8 * k)));
}
void Put16(Bytes* b, uint16_t v) {
    b->push_back(uint8_t(v));
    b->push_back(uint8_t(v >> 8));
}
// Writes a 16-bit byte count, two per UTF-16 unit, then each unit lowest byte first. For example,
// u"HALQ Serial" has 11 units, so it takes 2 + 22 = 24 bytes.
void PutText(Bytes* b, const std::u16string& t) {
    Put16(b, uint16_t(t.size() * 2));
    for (char16_t c : t) Put16(b, uint16_t(c));
}
// Writes six bytes: a fixed first byte, the type, then the payload length. The length does not
// count these six bytes.
Bytes Header(uint8_t type, uint32_t length) {
    Bytes b = {0xC3, type};
    Put32(&b, length);
    return b;
}

// The payload adds up to 32: 4 for 0x100, 2 for the 16-bit 1, 24 for the client name and 2 for the
// empty text's zero count.
TEST(WireMessages, HelloWithoutSessionCodeIs32PayloadBytes) {
    TempBuffer out;
    BuildHelloMessage(kClientName, u"", u"", &out);
    Bytes want = Header(MSG_HELLO, 32);
    Put32(&want, 0x100);
    Put16(&want, 1);
    PutText(&want, u"HALQ Serial");
    PutText(&want, u"");
    EXPECT_EQ(Of(out), want);
}

// The payload is 32 as above, plus 2 + 12 for the six-unit session code, which gives 46.
TEST(WireMessages, HelloWithASixCharacterSessionCodeIs46PayloadBytes) {
    TempBuffer out;
    BuildHelloMessage(kClientName, u"", u"ABC123", &out);
    Bytes want = Header(MSG_HELLO, 46);
    Put32(&want, 0x100);
    Put16(&want, 1);
    PutText(&want, u"HALQ Serial");
    PutText(&want, u"");
    PutText(&want, u"ABC123");
    EXPECT_EQ(Of(out), want);
}

// The payload adds up to 60: 2 for 0x4000, 36 for the GUID text, 2 and 2 for the two 16-bit ones,
// and 2 + 16 for the eight-unit password.
TEST(WireMessages, LoginWithAnEightCharacterPasswordIs60PayloadBytes) {
    TempBuffer out;
    const std::string guid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    BuildLoginMessage(&out, guid, {PassInfo{1, u"pa55word"}});
    Bytes want = Header(MSG_LOGIN, 60);
    Put16(&want, 0x4000);
    want.insert(want.end(), guid.begin(), guid.end());
    Put16(&want, 1);
    Put16(&want, 1);
    PutText(&want, u"pa55word");
    EXPECT_EQ(Of(out), want);
    // No GUID: 36 zero bytes.
    TempBuffer empty;
    BuildLoginMessage(&empty, "", {PassInfo{1, u"x"}});
    // The six header bytes and the 16-bit field put the GUID at bytes 8 to 43.
    EXPECT_EQ(Bytes(empty.GetData() + 8, empty.GetData() + 44), Bytes(36, 0));
}

// Each of these payloads is 9 bytes: a 32-bit number, one flag byte and a 32-bit CRC.
TEST(WireMessages, KeepAliveAndFinalAreNinePayloadBytes) {
    TempBuffer k;
    BuildKeepAliveMessage(7, true, 0xDEADBEEF, &k);
    Bytes want = Header(MSG_KEEPALIVE, 9);
    Put32(&want, 7);
    want.push_back(1);
    Put32(&want, 0xDEADBEEF);
    EXPECT_EQ(Of(k), want);
    TempBuffer noCrc;
    BuildKeepAliveMessage(7, false, 0xDEADBEEF, &noCrc);  // the CRC is 0 without the flag
    Bytes want0 = Header(MSG_KEEPALIVE, 9);
    Put32(&want0, 7);
    want0.push_back(0);
    Put32(&want0, 0);
    EXPECT_EQ(Of(noCrc), want0);
    TempBuffer f;
    BuildFinalMessage(9, 0x12345678, &f);
    Bytes wantF = Header(MSG_FINAL, 9);
    Put32(&wantF, 9);
    wantF.push_back(1);
    Put32(&wantF, 0x12345678);
    EXPECT_EQ(Of(f), wantF);
}

// This payload has a status byte and then each character as one 16-bit unit, with no count. The
// text has 53 characters, so 1 + 106 = 107.
TEST(WireMessages, BadCertificateStatusIs107PayloadBytes) {
    TempBuffer out;
    BuildBadCertificateStatus(&out);
    Bytes want = Header(MSG_STATUS, 107);
    want.push_back(1);
    for (const char* p = "The client server certificate is not signed properly."; *p; ++p) Put16(&want, uint8_t(*p));
    EXPECT_EQ(Of(out), want);
}

// The data length, 3, goes after the four numbers and before the bytes. Five 32-bit fields and
// three bytes make 23.
TEST(WireMessages, ChangeCarriesItsFields) {
    TempBuffer out;
    const uint8_t bytes[] = {'a', 'b', 'c'};
    BuildChangeMessage(2, 0x80000001u, 10, 4, bytes, 3, &out);
    Bytes want = Header(MSG_CHANGE, 23);
    for (uint32_t v : {2u, 0x80000001u, 10u, 4u, 3u}) Put32(&want, v);
    want.insert(want.end(), bytes, bytes + 3);
    EXPECT_EQ(Of(out), want);
}

// Against an empty signature the delta is one literal of the whole snapshot and the
// trailer with the CRC register, which zlib's crc32 gives complemented.
TEST(WireMessages, DeltaAgainstAnEmptySignatureHoldsTheWholeSnapshot) {
    // This snapshot is 32 bytes. The stream is then 1 + 4 + 4 + 32 + 1 + 4 = 46 bytes, and the
    // payload is 12 + 46 = 58.
    const std::string snap = "<office:text>hello</office:text>";
    CRSyncSession session;
    ASSERT_TRUE(session.BuildSignature(nullptr, 0));
    TempBuffer out, scratch;
    ASSERT_TRUE(BuildDeltaMessage(&session, 5, reinterpret_cast<const uint8_t*>(snap.data()), uint32_t(snap.size()),
                                  &out, MSG_DELTA, &scratch));
    Bytes stream = {0xFC};
    Put32(&stream, 0);
    Put32(&stream, uint32_t(snap.size()));
    stream.insert(stream.end(), snap.begin(), snap.end());
    stream.push_back(0xF3);
    // XOR with all ones turns zlib's result back into the raw register.
    Put32(&stream, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(snap.data()), uInt(snap.size()))) ^ 0xFFFFFFFFu);
    Bytes want = Header(MSG_DELTA, uint32_t(12 + stream.size()));
    Put32(&want, 5);
    Put32(&want, 0x80000001u);
    // The third of the three 32-bit fields before the stream is the stream's own length.
    Put32(&want, uint32_t(stream.size()));
    want.insert(want.end(), stream.begin(), stream.end());
    EXPECT_EQ(Of(out), want);
    // Any other type appends nothing.
    TempBuffer none;
    // The message type is checked before anything is written, so the buffer stays empty.
    EXPECT_FALSE(BuildDeltaMessage(&session, 5, nullptr, 0, &none, MSG_CHANGE, &scratch));
    EXPECT_EQ(none.GetLength(), 0);
    // An incomplete signature appends nothing.
    CRSyncSession incomplete;
    // ReadSignature rejects these bytes, which leaves the session without a usable signature.
    const uint8_t broken[] = {0xF9, 3, 0, 0, 0, 1, 2, 3};
    EXPECT_FALSE(incomplete.ReadSignature(broken, sizeof broken));
    EXPECT_FALSE(BuildDeltaMessage(&incomplete, 5, nullptr, 0, &none, MSG_DELTA_REPLY, &scratch));
    EXPECT_EQ(none.GetLength(), 0);
}

TEST(WireMessages, SnapshotCrcIsTheUncomplementedRegister) {
    // With no input, the register keeps its all-ones starting value.
    EXPECT_EQ(SnapshotCrc(nullptr, 0), 0xFFFFFFFFu);
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(SnapshotCrc(abc, 3), uint32_t(crc32(0, abc, 3)) ^ 0xFFFFFFFFu);  // 0xCADBBE3D
}

TEST(WireMessages, GuidsAreVersionFourLowerCase) {
    const std::string g = NewGuidString();
    ASSERT_EQ(g.size(), 36u);
    for (size_t i = 0; i < g.size(); ++i) {
        // These are the hyphens of the 8-4-4-4-12 layout.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(g[i], '-');
        } else {
            EXPECT_TRUE((g[i] >= '0' && g[i] <= '9') || (g[i] >= 'a' && g[i] <= 'f')) << g;
        }
    }
    // Index 14 is the first digit of the third group, which is the UUID version.
    EXPECT_EQ(g[14], '4');
    // Two calls give different values, so each GUID is generated afresh.
    EXPECT_NE(NewGuidString(), g);
}

// ---- the reader ----

Bytes Message(uint8_t type, const Bytes& payload) {
    // Builds a header whose length matches the payload exactly.
    Bytes m = Header(type, uint32_t(payload.size()));
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

// The order matters: index 1 is the checksums message and index 5 is the status message, both used
// below. The checksums payload has four leading bytes, a 32-bit count of 5, then five bytes.
std::vector<Bytes> WellFormedServerMessages() {
    std::vector<Bytes> all;
    Bytes info2(40, 0);
    PutText(&info2, u"name");
    PutText(&info2, u"more");
    all.push_back(Message(MSG_INFO_2, info2));
    Bytes sums = {0, 0, 0, 0};
    Put32(&sums, 5);
    for (int k = 0; k < 5; ++k) sums.push_back(uint8_t(k));
    all.push_back(Message(MSG_CHECKSUMS, sums));
    Bytes cert(40, 0);
    Put32(&cert, 3);
    for (uint8_t v : {0x30, 0x01, 0x00}) cert.push_back(v);
    all.push_back(Message(MSG_CERTIFICATE, cert));
    Bytes info21;
    PutText(&info21, u"hello");
    all.push_back(Message(MSG_INFO_21, info21));
    Bytes info26(41, 0);
    PutText(&info26, u"x");
    all.push_back(Message(MSG_INFO_26, info26));
    all.push_back(Message(MSG_STATUS, {8, 'h', 0}));
    all.push_back(Message(MSG_INFO_33, {'t', 0}));
    return all;
}

TEST(ServerMessageReader, ReadsEveryKindWhole) {
    for (const Bytes& m : WellFormedServerMessages()) {
        SServerMessage out;
        size_t used = 0;
        // The type is the second header byte, so m[1] names the failing case.
        ASSERT_EQ(ReadServerMessage(m.data(), m.size(), &out, &used), EReadResult::Ok) << int(m[1]);
        EXPECT_EQ(used, m.size());
        EXPECT_EQ(out.type, m[1]);
    }
    SServerMessage out;
    size_t used = 0;
    const Bytes status = WellFormedServerMessages()[5];
    ASSERT_EQ(ReadServerMessage(status.data(), status.size(), &out, &used), EReadResult::Ok);
    EXPECT_EQ(out.statusCode, 8);
    const Bytes sums = WellFormedServerMessages()[1];
    ASSERT_EQ(ReadServerMessage(sums.data(), sums.size(), &out, &used), EReadResult::Ok);
    EXPECT_EQ(out.dataLength, 5u);
    // The data pointer points into the input rather than into a copy. It starts after 6 header
    // bytes, 4 leading bytes and the 4-byte count, so 14 bytes in.
    EXPECT_EQ(out.data, sums.data() + 14);
}

// Every truncation of every message: the bytes cut short are incomplete; the same bytes
// with a header that claims only what is there are malformed (a field reaches beyond the
// payload) or, where the fields still fit, read within the payload. Each is given in a
// buffer of exactly its size, so ASan sees any read past it.
TEST(ServerMessageReader, EveryTruncationIsIncompleteOrMalformedNeverReadOutside) {
    for (const Bytes& whole : WellFormedServerMessages()) {
        // Every proper prefix is tried, including the empty one.
        for (size_t cut = 0; cut < whole.size(); ++cut) {
            const Bytes shortBytes(whole.begin(), whole.begin() + cut);
            std::unique_ptr<uint8_t[]> exact(new uint8_t[cut + 1]);
            std::copy(shortBytes.begin(), shortBytes.end(), exact.get());
            SServerMessage out;
            size_t used = 0;
            EXPECT_EQ(ReadServerMessage(exact.get(), cut, &out, &used), EReadResult::Incomplete);
            // A prefix shorter than the header has no length field to rewrite.
            if (cut < kHeaderSize) continue;
            // The lying header: the payload is what is there.
            Bytes lying = shortBytes;
            const uint32_t payload = uint32_t(cut - kHeaderSize);
            // Rewrites header bytes 2 to 5 so the length claims exactly what is left. For example,
            // cutting the checksums message at 10 claims a payload of 4.
            for (int k = 0; k < 4; ++k) lying[2 + k] = uint8_t(payload >> (8 * k));
            std::unique_ptr<uint8_t[]> lyingExact(new uint8_t[cut]);
            std::copy(lying.begin(), lying.end(), lyingExact.get());
            const EReadResult r = ReadServerMessage(lyingExact.get(), cut, &out, &used);
            // An Ok result is accepted only if it consumed the whole cut and its data ends inside
            // the buffer.
            if (r == EReadResult::Ok) {
                EXPECT_EQ(used, cut);
                if (out.data != nullptr) {
                    EXPECT_LE(out.data + out.dataLength, lyingExact.get() + cut);
                }
            } else {
                EXPECT_EQ(r, EReadResult::Malformed) << int(whole[1]) << " cut " << cut;
            }
        }
    }
}

TEST(ServerMessageReader, LyingLengthsAreMalformed) {
    struct SCase {
        const char* name;
        Bytes bytes;
    };
    // Each case declares a length its payload cannot hold. The checksums count is 0xFFFFFFFF and
    // no bytes follow, the certificate claims 0x80000000 bytes, and the second text claims 0xFFFF
    // bytes after a valid one-character text. The status payload has no code byte at all.
    Bytes sums = {0, 0, 0, 0};
    Put32(&sums, 0xFFFFFFFFu);
    Bytes cert(40, 0);
    Put32(&cert, 0x80000000u);
    Bytes info2(40, 0);
    Put16(&info2, 2);
    info2.push_back('a');
    info2.push_back(0);
    Put16(&info2, 0xFFFF);
    const std::vector<SCase> cases = {
        {"checksums", Message(MSG_CHECKSUMS, sums)},
        {"certificate", Message(MSG_CERTIFICATE, cert)},
        {"second text", Message(MSG_INFO_2, info2)},
        {"empty status", Message(MSG_STATUS, {})},
    };
    for (const SCase& c : cases) {
        SServerMessage out;
        size_t used = 0;
        EXPECT_EQ(ReadServerMessage(c.bytes.data(), c.bytes.size(), &out, &used), EReadResult::Malformed) << c.name;
    }
    // A header that claims 4 GiB - 1 is incomplete, never a wrap.
    Bytes huge = Header(MSG_INFO_33, 0xFFFFFFFFu);
    SServerMessage out;
    size_t used = 0;
    EXPECT_EQ(ReadServerMessage(huge.data(), huge.size(), &out, &used), EReadResult::Incomplete);
}

}  // namespace
