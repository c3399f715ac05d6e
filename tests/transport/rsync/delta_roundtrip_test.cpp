// Round trips: random old and new images, encoded against the old image's signature and
// rebuilt by an independent decoder, give back the new image and its CRC.
#include <gtest/gtest.h>

#include "delta_test_support.h"
#include "transport/rsync/rsync_session.h"

using namespace rsync_test;

namespace {

Bytes ToBytes(const TempBuffer& b) {
    return Bytes(b.GetData(), b.GetData() + b.GetLength());
}

// A size at, just below or just above a multiple of the block size, or anywhere.
size_t PickSize(std::mt19937& rng) {
    const size_t blocks = rng() % 120;
    switch (rng() % 4) {
        case 0: return blocks * kBlock;
        case 1: return blocks * kBlock + 1;
        case 2: return blocks == 0 ? 0 : blocks * kBlock - 1;
        default: return rng() % (120 * kBlock);
    }
}

// New images near a block multiple as well: cut or pad the mutated image to one.
Bytes FitNearBlockMultiple(std::mt19937& rng, Bytes b) {
    const size_t target = std::max<size_t>(b.size() / kBlock, 1) * kBlock + (rng() % 3) - 1;
    if (target < b.size()) {
        b.resize(target);
    } else {
        const Bytes pad = RandomBytes(rng, target - b.size());
        b.insert(b.end(), pad.begin(), pad.end());
    }
    return b;
}

TEST(DeltaRoundTrip, RandomImagesRebuildExactly) {
    std::mt19937 rng(20240601);
    for (int iteration = 0; iteration < 400; ++iteration) {
        const size_t oldSize = PickSize(rng);
        const Bytes old = rng() % 4 == 0 ? RepetitiveBytes(rng, oldSize) : RandomBytes(rng, oldSize);
        const int edits = int(rng() % 9);
        size_t changed = 0;
        Bytes image = Mutate(rng, old, edits, &changed);
        const bool fitted = rng() % 4 == 0;
        if (fitted) image = FitNearBlockMultiple(rng, image);
        SCOPED_TRACE("iteration " + std::to_string(iteration) + ": old " + std::to_string(old.size()) + ", new " +
                     std::to_string(image.size()) + ", edits " + std::to_string(edits));

        // Our own signature of the old image, and the server's signature stream of it.
        CRSyncSession own, received;
        ASSERT_TRUE(own.BuildSignature(old.data(), uint32_t(old.size())));
        // (A server's stream for an empty copy, total length 0 with block size 512, is never
        // complete: only our own signature of it, with block size 0, is.)
        const Bytes sig = MakeSignatureStream(old, kBlock, rng() % 2 == 0, 1 + rng() % 40);
        ASSERT_EQ(received.ReadSignature(sig.data(), sig.size()), !old.empty());

        TempBuffer a, b;
        ASSERT_TRUE(own.EncodeDelta(image.data(), uint32_t(image.size()), &a));
        const Bytes stream = ToBytes(a);
        if (!old.empty()) {
            ASSERT_TRUE(received.EncodeDelta(image.data(), uint32_t(image.size()), &b));
            EXPECT_EQ(stream, ToBytes(b)) << "same blocks, same stream";
        }

        const Decoded d = DecodeDelta(old, kBlock, stream);
        ASSERT_TRUE(d.ok) << d.error;
        ASSERT_EQ(d.image, image);
        EXPECT_EQ(d.trailerCrc, RefCrcRegister(image));
        EXPECT_LE(d.maxLiteral, 8183u);
        if (!fitted) {
            // The matcher finds what was kept: literals come only from the new bytes and the
            // blocks that edits broke.
            EXPECT_LE(d.literalBytes, changed + size_t(edits) * 2 * kBlock + kBlock);
        }
    }
}

TEST(DeltaRoundTrip, UnchangedImageHasNoLiterals) {
    std::mt19937 rng(99);
    for (size_t size : {1u, 511u, 512u, 513u, 4096u, 70001u}) {
        const Bytes old = RandomBytes(rng, size);
        CRSyncSession s;
        ASSERT_TRUE(s.BuildSignature(old.data(), uint32_t(size)));
        TempBuffer out;
        ASSERT_TRUE(s.EncodeDelta(old.data(), uint32_t(size), &out));
        const Decoded d = DecodeDelta(old, kBlock, ToBytes(out));
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.image, old);
        EXPECT_EQ(d.literalBytes, 0u) << size;
        EXPECT_EQ(d.copyCommands, 1u) << size;
    }
}

TEST(DeltaRoundTrip, AnyStepLimitRebuildsTheImage) {
    std::mt19937 rng(4242);
    for (int iteration = 0; iteration < 12; ++iteration) {
        const Bytes old = RandomBytes(rng, PickSize(rng) % (20 * kBlock));
        const Bytes image = Mutate(rng, old, 1 + int(rng() % 5));
        CRSyncSession s;
        ASSERT_TRUE(s.BuildSignature(old.data(), uint32_t(old.size())));
        TempBuffer whole;
        ASSERT_TRUE(s.EncodeDelta(image.data(), uint32_t(image.size()), &whole));

        for (uint32_t limit : {0u, 1u, 9u, 10u, 11u, 17u, 64u, 600u, 8192u}) {
            SCOPED_TRACE("iteration " + std::to_string(iteration) + ", step limit " + std::to_string(limit));
            ASSERT_TRUE(s.BeginEncode(image.data(), uint32_t(image.size()), &s.Table()));
            Bytes stream;
            TempBuffer step;
            for (;;) {
                step.Clear();
                if (!s.EncodeStep(&step, limit)) break;
                // A step stays within its limit, except that a literal run is never split
                // below one byte plus its header.
                if (limit >= 10) {
                    EXPECT_LE(uint32_t(step.GetLength()), limit);
                }
                stream.insert(stream.end(), step.GetData(), step.GetData() + step.GetLength());
            }
            stream.push_back(0xF3);
            PutU32(stream, s.EndEncode());
            const Decoded d = DecodeDelta(old, kBlock, stream);
            ASSERT_TRUE(d.ok) << d.error;
            ASSERT_EQ(d.image, image);
            EXPECT_EQ(d.trailerCrc, RefCrcRegister(image));
            if (limit == 8192) {
                EXPECT_EQ(stream, ToBytes(whole));
            }
        }
    }
}

}  // namespace
