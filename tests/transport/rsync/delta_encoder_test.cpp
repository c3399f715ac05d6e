// The delta encoder's output, byte for byte, in the cases whose stream is fixed.
#include <gtest/gtest.h>

#include "delta_test_support.h"
#include "transport/rsync/rsync_session.h"

using namespace rsync_test;

namespace {

// Checks EncodeDelta's exact output against streams built by hand, after BuildSignature has
// indexed an old copy in 512-byte blocks. In every expected stream FD copies one block, FE copies
// a run from a first to a last block, FC carries a literal with its offset and length, and all
// numbers are little-endian 32-bit values written by PutU32. Each stream ends with Trailer, the
// byte F3 followed by RefCrcRegister of the new image. Further cases cover tie-breaking between
// equal blocks and calls made in the wrong order.
Bytes ToBytes(const TempBuffer& b) {
    return Bytes(b.GetData(), b.GetData() + b.GetLength());
}

// Builds the expected end of every stream from the test support's own CRC register over the whole
// new image.
Bytes Trailer(const Bytes& image) {
    Bytes t{0xF3};
    PutU32(t, RefCrcRegister(image));
    return t;
}

// Runs one complete encode into a fresh buffer; a failed EncodeDelta is a test failure, and the
// bytes are still returned for comparison.
Bytes Encode(CRSyncSession& s, const Bytes& image) {
    TempBuffer out;
    EXPECT_TRUE(s.EncodeDelta(image.data(), uint32_t(image.size()), &out));
    return ToBytes(out);
}

TEST(DeltaEncoder, EmptyImageIsTheTrailerAlone) {
    std::mt19937 rng(1);
    const Bytes old = RandomBytes(rng, 2000);
    // An empty image gives the trailer alone, with the register left at FF FF FF FF.
    const Bytes expected{0xF3, 0xFF, 0xFF, 0xFF, 0xFF};
    CRSyncSession s;
    ASSERT_TRUE(s.BuildSignature(old.data(), uint32_t(old.size())));
    EXPECT_EQ(Encode(s, {}), expected);
    // A null, empty old copy is a valid signature, and it leaves the empty image's stream
    // unchanged.
    ASSERT_TRUE(s.BuildSignature(nullptr, 0));
    EXPECT_EQ(Encode(s, {}), expected);
}

TEST(DeltaEncoder, ImageAgainstItsOwnSignatureIsOneRun) {
    std::mt19937 rng(2);
    const Bytes image = RandomBytes(rng, 1025);
    CRSyncSession s;
    ASSERT_TRUE(s.BuildSignature(image.data(), uint32_t(image.size())));
    // 1025 bytes make blocks 0 and 1 of 512 bytes and block 2 of one byte, so the whole image is
    // one run from block 0 to block 2.
    Bytes expected{0xFE, 0, 0, 0, 0, 2, 0, 0, 0};
    const Bytes t = Trailer(image);
    expected.insert(expected.end(), t.begin(), t.end());
    EXPECT_EQ(Encode(s, image), expected);
    // The table serves any number of encodes.
    EXPECT_EQ(Encode(s, image), expected);
}

TEST(DeltaEncoder, OneBlockImageIsOneCopy) {
    std::mt19937 rng(3);
    const Bytes old = RandomBytes(rng, 1025);
    const Bytes image(old.begin(), old.begin() + 512);
    CRSyncSession s;
    ASSERT_TRUE(s.BuildSignature(old.data(), uint32_t(old.size())));
    // The first 512 bytes of the old copy are block 0 exactly, which gives a single FD copy rather
    // than a run.
    Bytes expected{0xFD, 0, 0, 0, 0};
    const Bytes t = Trailer(image);
    expected.insert(expected.end(), t.begin(), t.end());
    EXPECT_EQ(Encode(s, image), expected);
}

TEST(DeltaEncoder, EmptyTableSendsLiteralsInStepSizedRuns) {
    std::mt19937 rng(4);
    const Bytes image = RandomBytes(rng, 8183 * 3 + 100);
    CRSyncSession s;
    ASSERT_TRUE(s.BuildSignature(nullptr, 0));
    Bytes expected;
    // With no blocks to match, the image goes out as literals of at most 8183 bytes each: three
    // full ones at offsets 0, 8183 and 16366, then the last 100 bytes.
    for (uint32_t offset = 0; offset < image.size(); offset += 8183) {
        const uint32_t n = std::min<uint32_t>(8183, uint32_t(image.size()) - offset);
        expected.push_back(0xFC);
        PutU32(expected, offset);
        PutU32(expected, n);
        expected.insert(expected.end(), image.begin() + offset, image.begin() + offset + n);
    }
    const Bytes t = Trailer(image);
    expected.insert(expected.end(), t.begin(), t.end());
    EXPECT_EQ(Encode(s, image), expected);
}

TEST(DeltaEncoder, FrontInsertionIsOneLiteralThenOneRun) {
    std::mt19937 rng(5);
    const Bytes old = RandomBytes(rng, 512 * 20 + 100);
    Bytes image{'X'};
    image.insert(image.end(), old.begin(), old.end());
    CRSyncSession s;
    ASSERT_TRUE(s.BuildSignature(old.data(), uint32_t(old.size())));
    // The extra byte cannot match, so it goes out as a one-byte literal at offset 0, then old
    // blocks 0 to 20 (twenty full blocks and the 100-byte tail) follow as one run.
    Bytes expected{0xFC, 0, 0, 0, 0, 1, 0, 0, 0, 'X', 0xFE, 0, 0, 0, 0, 20, 0, 0, 0};
    const Bytes t = Trailer(image);
    expected.insert(expected.end(), t.begin(), t.end());
    EXPECT_EQ(Encode(s, image), expected);
}

TEST(DeltaEncoder, ImageShorterThanABlockMatchesTheLastBlockLength) {
    std::mt19937 rng(6);
    const Bytes old = RandomBytes(rng, 300);
    CRSyncSession s;
    ASSERT_TRUE(s.BuildSignature(old.data(), uint32_t(old.size())));

    // A 300-byte old copy has a single short block 0, and a window of that same length matches it.
    Bytes expected{0xFD, 0, 0, 0, 0};
    Bytes t = Trailer(old);
    expected.insert(expected.end(), t.begin(), t.end());
    EXPECT_EQ(Encode(s, old), expected);

    Bytes image{'Y'};
    image.insert(image.end(), old.begin(), old.end());
    // With one byte in front, the literal Y at offset 0 is followed by block 0 matched from image
    // offset 1.
    expected = {0xFC, 0, 0, 0, 0, 1, 0, 0, 0, 'Y', 0xFD, 0, 0, 0, 0};
    t = Trailer(image);
    expected.insert(expected.end(), t.begin(), t.end());
    EXPECT_EQ(Encode(s, image), expected);
}

TEST(DeltaEncoder, EqualBlocksTieBreak) {
    // Every block of the old copy is the same, so every window matches all of them: the
    // highest block wins each time, and since no block follows it, no run forms.
    const Bytes old(512 * 4, 'a');
    Bytes image(512 * 3, 'a');
    CRSyncSession s;
    ASSERT_TRUE(s.BuildSignature(old.data(), uint32_t(old.size())));
    Bytes expected{0xFD, 3, 0, 0, 0, 0xFD, 3, 0, 0, 0, 0xFD, 3, 0, 0, 0};
    Bytes t = Trailer(image);
    expected.insert(expected.end(), t.begin(), t.end());
    EXPECT_EQ(Encode(s, image), expected);

    // Old copy A B B, new image A B: after block 0 the block right after it is tried first,
    // so the run grows to 0..1 although block 2 is the highest B.
    std::mt19937 rng(7);
    Bytes abb = RandomBytes(rng, 512);
    abb.resize(512 * 3, 'b');
    image.assign(abb.begin(), abb.begin() + 1024);
    ASSERT_TRUE(s.BuildSignature(abb.data(), uint32_t(abb.size())));
    // The result is one run from block 0 to block 1 rather than a copy of block 0 followed by a
    // copy of block 2.
    expected = {0xFE, 0, 0, 0, 0, 1, 0, 0, 0};
    t = Trailer(image);
    expected.insert(expected.end(), t.begin(), t.end());
    EXPECT_EQ(Encode(s, image), expected);
}

TEST(DeltaEncoder, IncompleteTableWritesNothing) {
    CRSyncSession s;  // no signature yet
    TempBuffer out;
    out.AppendString("left over");
    const uint8_t image[4] = {1, 2, 3, 4};
    EXPECT_FALSE(s.EncodeDelta(image, 4, &out));
    // A failed encode also empties the output buffer, so the leftover text is gone.
    EXPECT_EQ(out.GetLength(), 0);
    EXPECT_FALSE(s.IsEncoding());
}

TEST(DeltaEncoder, EndEncodeWhenIdleAndStepWithoutBegin) {
    CRSyncSession s;
    // With nothing being encoded, EndEncode returns all ones instead of a CRC.
    EXPECT_EQ(s.EndEncode(), 0xFFFFFFFFu);
    TempBuffer out;
    // EncodeStep and BeginEncode refuse to start without a built signature and a valid image.
    EXPECT_FALSE(s.EncodeStep(&out, 8192));
    EXPECT_FALSE(s.BeginEncode(nullptr, 0, nullptr));
}

}  // namespace
