// The compression frame: layout, arguments, runs of frames, and hostile frames that must
// end in a precise error (never a stall, never garbage reported as success).
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "VLLib/Source/Compress/VLCompress.h"

namespace {

using Bytes = std::string;

const uint8_t* U8(const Bytes& b) {
    return reinterpret_cast<const uint8_t*>(b.data());
}
uint32_t Size(const Bytes& b) {
    return static_cast<uint32_t>(b.size());
}

void PutU32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}

// A zlib stream made by zlib itself (the reference writer).
Bytes ZStream(std::string_view plain, int level = Z_DEFAULT_COMPRESSION, int strategy = Z_DEFAULT_STRATEGY) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 9, strategy), Z_OK);
    Bytes out(deflateBound(&z, plain.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A frame with whatever header fields the test wants.
Bytes RawFrame(uint32_t packed, uint32_t plain, const Bytes& stream, uint8_t m0 = 0x8E, uint8_t m1 = 0xF1) {
    Bytes f;
    f.push_back(static_cast<char>(m0));
    f.push_back(static_cast<char>(m1));
    PutU32(f, packed);
    PutU32(f, plain);
    return f + stream;
}

Bytes GoodFrame(const Bytes& plain) {
    const Bytes s = ZStream(plain);
    return RawFrame(Size(s), Size(plain), s);
}

Bytes Text(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes s(n, '\0');
    for (auto& c : s) c = "abcdefgh \n"[rng() % 10];
    return s;
}

struct UnpackResult {
    int32_t result;
    Bytes output;
};

// Unpack into a buffer it allocates itself.
UnpackResult UnpackAll(const Bytes& data) {
    CVLCompress c;
    uint8_t* out = nullptr;
    uint32_t outSize = 12345;
    const int32_t r = c.Unpack(&out, &outSize, U8(data), Size(data));
    UnpackResult u{r, {}};
    if (r > 0) {
        EXPECT_NE(out, nullptr);
        if (out) u.output.assign(reinterpret_cast<const char*>(out), outSize);
    } else {
        // On every failure nothing is handed out.
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(outSize, 12345u);
    }
    delete[] out;
    return u;
}

TEST(CompressFrame, PackBoundExamples) {
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 22}, {1, 23}, {100, 137}, {1460, 1700}, {4096, 4732}};
    for (auto [n, bound] : cases) EXPECT_EQ(CVLCompress::GetPackBound(n), bound) << n;
}

TEST(CompressFrame, PackWritesTheFrameLayout) {
    CVLCompress c;
    const Bytes abc = "abc";
    uint8_t* out = nullptr;
    uint32_t outSize = 0;
    const int32_t r = c.Pack(&out, &outSize, U8(abc), 3);
    ASSERT_GT(r, 10);
    ASSERT_NE(out, nullptr);
    const Bytes frame(reinterpret_cast<const char*>(out), static_cast<size_t>(r));
    delete[] out;
    EXPECT_EQ(outSize, static_cast<uint32_t>(r));
    // zlib's own compress() at the default level writes the same stream.
    Bytes stream(64, '\0');
    uLongf streamLen = stream.size();
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(stream.data()), &streamLen, U8(abc), 3), Z_OK);
    stream.resize(streamLen);
    EXPECT_EQ(frame, RawFrame(Size(stream), 3, stream));
    EXPECT_EQ(r, static_cast<int32_t>(streamLen + 10));
}

TEST(CompressFrame, PackArguments) {
    CVLCompress c;
    const Bytes data = Text(1460, 1);
    uint8_t* out = nullptr;
    uint32_t outSize = 0;
    EXPECT_EQ(c.Pack(nullptr, &outSize, U8(data), 10), kCompressBadArgument);
    EXPECT_EQ(c.Pack(&out, nullptr, U8(data), 10), kCompressBadArgument);
    EXPECT_EQ(c.Pack(&out, &outSize, nullptr, 10), kCompressBadArgument);
    EXPECT_EQ(c.Pack(&out, &outSize, U8(data), 0), kCompressBadArgument);
    EXPECT_EQ(out, nullptr);
    // A size whose frame could pass 2 GiB cannot be framed (no allocation is tried).
    EXPECT_EQ(c.Pack(&out, &outSize, U8(data), 0xFFFFFFFFu), kCompressBadArgument);

    // A given buffer below the bound: the bound is reported, nothing is written.
    std::vector<uint8_t> small(1699, 0xAB);
    uint8_t* given = small.data();
    outSize = 1699;
    EXPECT_EQ(c.Pack(&given, &outSize, U8(data), 1460), kCompressBufferTooSmall);
    EXPECT_EQ(outSize, 1700u);
    EXPECT_EQ(small[0], 0xAB);
    // Exactly the bound works, the way the cloud session calls it.
    std::vector<uint8_t> exact(1700);
    given = exact.data();
    outSize = 1700;
    const int32_t r = c.Pack(&given, &outSize, U8(data), 1460);
    ASSERT_GT(r, 0);
    EXPECT_EQ(given, exact.data());
    EXPECT_EQ(outSize, static_cast<uint32_t>(r));
    EXPECT_EQ(UnpackAll(Bytes(reinterpret_cast<const char*>(exact.data()), r)).output, data);

    // Incompressible bytes still fit the bound, from 1 byte up.
    std::mt19937 rng(5);
    for (uint32_t n : {1u, 2u, 7u, 64u, 1000u, 70000u}) {
        Bytes noise(n, '\0');
        for (auto& ch : noise) ch = static_cast<char>(rng());
        uint8_t* p = nullptr;
        uint32_t ps = 0;
        ASSERT_GT(c.Pack(&p, &ps, U8(noise), n), 0) << n;
        EXPECT_EQ(UnpackAll(Bytes(reinterpret_cast<const char*>(p), ps)).output, noise);
        delete[] p;
    }
}

TEST(CompressFrame, CheckFrameTable) {
    const Bytes good = GoodFrame("hello hello hello");
    const Bytes tiny = ZStream("x");
    struct Case {
        const char* what;
        Bytes data;
        int32_t want;
    };
    const Case cases[] = {
        {"9 bytes, wrong magic", Bytes(9, 'Z'), 0},
        {"10 bytes, wrong magic", Bytes(10, 'Z'), kCompressBadMagic},
        {"second magic byte wrong", RawFrame(Size(tiny), 1, tiny, 0x8E, 0xF2), kCompressBadMagic},
        {"magic bytes swapped", RawFrame(Size(tiny), 1, tiny, 0xF1, 0x8E), kCompressBadMagic},
        {"header only, stream missing", good.substr(0, 10), 0},
        {"one byte short", good.substr(0, good.size() - 1), 0},
        {"complete", good, static_cast<int32_t>(good.size())},
        {"complete and more", good + good.substr(0, 5), static_cast<int32_t>(good.size())},
        {"packed length 0", RawFrame(0, 5, ""), kCompressEmptyFrame},
        {"plain length 0", RawFrame(Size(tiny), 0, tiny), kCompressEmptyFrame},
        {"plain above 64 MiB", RawFrame(100000, 64u * 1024 * 1024 + 1, ""), kCompressBadLength},
        {"plain beyond the ratio", RawFrame(9, 9 * 1032 + 65, ""), kCompressBadLength},
        {"plain at the ratio", RawFrame(9, 9 * 1032 + 64, ""), 0},
        {"packed beyond its cap", RawFrame(0xFFFFFFF0u, 100, ""), kCompressBadLength},
    };
    CVLCompress c;
    for (const Case& k : cases) {
        const uint8_t* frame = nullptr;
        EXPECT_EQ(c.CheckFrame(U8(k.data), Size(k.data), &frame), k.want) << k.what;
        EXPECT_EQ(frame, k.want > 0 ? U8(k.data) : nullptr) << k.what;
    }
    EXPECT_EQ(c.CheckFrame(nullptr, 10), kCompressBadArgument);
    EXPECT_EQ(c.CheckFrame(U8(good), 0), kCompressBadArgument);
}

TEST(CompressFrame, RunOfFramesWithAnIncompleteLast) {
    const Bytes a = Text(5000, 1), b = Text(300, 2), d = Text(7000, 3);
    const Bytes fa = GoodFrame(a), fb = GoodFrame(b), fd = GoodFrame(d);
    const Bytes data = fa + fb + fd.substr(0, fd.size() / 2);
    EXPECT_EQ(CVLCompress::GetUnpackedSize(U8(data), Size(data)), a.size() + b.size());
    const UnpackResult u = UnpackAll(data);
    EXPECT_EQ(u.result, static_cast<int32_t>(fa.size() + fb.size()));
    EXPECT_EQ(u.output, a + b);
    // The rest, once complete, comes out on the next call.
    const Bytes rest = data.substr(u.result) + fd.substr(fd.size() / 2);
    EXPECT_EQ(UnpackAll(rest).output, d);
    // Too little for any frame.
    EXPECT_EQ(CVLCompress::GetUnpackedSize(U8(fa), 10), 0u);
    EXPECT_EQ(CVLCompress::GetUnpackedSize(nullptr, 100), 0u);
    EXPECT_EQ(UnpackAll(fa.substr(0, 9)).result, 0);
}

TEST(CompressFrame, EveryTruncationWaitsOrTakesWholeFrames) {
    const Bytes a = Text(700, 4), b = Text(900, 5);
    const Bytes fa = GoodFrame(a), fb = GoodFrame(b);
    const Bytes data = fa + fb;
    for (size_t n = 1; n <= data.size(); ++n) {
        const UnpackResult u = UnpackAll(data.substr(0, n));
        if (n < fa.size()) {
            EXPECT_EQ(u.result, 0) << n;
        } else if (n < data.size()) {
            EXPECT_EQ(u.result, static_cast<int32_t>(fa.size())) << n;
            EXPECT_EQ(u.output, a);
        } else {
            EXPECT_EQ(u.result, static_cast<int32_t>(data.size()));
            EXPECT_EQ(u.output, a + b);
        }
    }
}

TEST(CompressFrame, GivenBufferTooSmallForTheSecondFrame) {
    const Bytes a = Text(1000, 6), b = Text(1000, 7);
    const Bytes data = GoodFrame(a) + GoodFrame(b);
    CVLCompress c;
    std::vector<uint8_t> buffer(1500);
    uint8_t* out = buffer.data();
    uint32_t outSize = 1500;
    EXPECT_EQ(c.Unpack(&out, &outSize, U8(data), Size(data)), kCompressBufferTooSmall);
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(buffer.data()), 1000), a);
    EXPECT_EQ(out, buffer.data());
    // A buffer of GetUnpackedSize bytes takes exactly what it counted.
    std::vector<uint8_t> fit(CVLCompress::GetUnpackedSize(U8(data), Size(data)));
    out = fit.data();
    outSize = static_cast<uint32_t>(fit.size());
    EXPECT_EQ(c.Unpack(&out, &outSize, U8(data), Size(data)), static_cast<int32_t>(data.size()));
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(fit.data()), fit.size()), a + b);
}

TEST(CompressFrame, UnpackArguments) {
    CVLCompress c;
    const Bytes f = GoodFrame("abc");
    uint8_t* out = nullptr;
    uint32_t outSize = 0;
    EXPECT_EQ(c.Unpack(nullptr, &outSize, U8(f), Size(f)), kCompressBadArgument);
    EXPECT_EQ(c.Unpack(&out, nullptr, U8(f), Size(f)), kCompressBadArgument);
    EXPECT_EQ(c.Unpack(&out, &outSize, nullptr, Size(f)), kCompressBadArgument);
    EXPECT_EQ(c.Unpack(&out, &outSize, U8(f), 0), kCompressBadArgument);
}

// Frames a hostile or broken peer might send, each with its exact outcome.
TEST(CompressFrame, HostileFrames) {
    const Bytes plain = Text(4000, 8);
    const Bytes s = ZStream(plain);
    const uint32_t n = Size(plain), p = Size(s);
    const Bytes good = RawFrame(p, n, s);
    auto flip = [](Bytes b, size_t at) {
        b[at] = static_cast<char>(b[at] ^ 0x55);
        return b;
    };
    const Bytes emptyStream = ZStream("");
    const Bytes dictStream = Bytes("\x78\xBB\x00\x00\x00\x01", 6) + s.substr(2);  // FDICT set, header check kept valid
    struct Case {
        const char* what;
        Bytes data;
        int32_t want;
    };
    const Case cases[] = {
        {"plain length one more", RawFrame(p, n + 1, s), kCompressCorruptStream},
        {"plain length one less", RawFrame(p, n - 1, s), kCompressCorruptStream},
        {"plain length far more", RawFrame(p, n * 50, s), kCompressCorruptStream},
        {"packed length one less", RawFrame(p - 1, n, s), kCompressCorruptStream},
        {"packed length one more", RawFrame(p + 1, n, s + "X"), kCompressCorruptStream},
        {"stream body corrupted", RawFrame(p, n, flip(s, p / 2)), kCompressCorruptStream},
        {"checksum corrupted", RawFrame(p, n, flip(s, p - 1)), kCompressCorruptStream},
        {"zlib header corrupted", RawFrame(p, n, flip(s, 0)), kCompressCorruptStream},
        {"needs a dictionary", RawFrame(Size(dictStream), n, dictStream), kCompressCorruptStream},
        {"raw deflate, no zlib wrapper", RawFrame(p - 6, n, s.substr(2, p - 6)), kCompressCorruptStream},
        {"bad magic", flip(good, 0), kCompressBadMagic},
        {"zero packed length", RawFrame(0, n, ""), kCompressEmptyFrame},
        {"zero plain length, empty stream", RawFrame(Size(emptyStream), 0, emptyStream), kCompressEmptyFrame},
        {"plain length above the cap", RawFrame(p, 0x7FFFFFFF, s), kCompressBadLength},
        {"plain length 4 GiB - 1", RawFrame(p, 0xFFFFFFFF, s), kCompressBadLength},
        {"header alone claims 64 MiB + 1", RawFrame(70000, 64u * 1024 * 1024 + 1, ""), kCompressBadLength},
        {"header alone claims a huge stream", RawFrame(0xFFFFFFFF, 1000, ""), kCompressBadLength},
        {"good frame then a corrupt one", good + RawFrame(p, n, flip(s, p / 2)), kCompressCorruptStream},
        {"good frame then a lying length", good + RawFrame(p, n + 1, s), kCompressCorruptStream},
    };
    for (const Case& k : cases) {
        const UnpackResult u = UnpackAll(k.data);
        EXPECT_EQ(u.result, k.want) << k.what;
        // A header-level fault is visible to GetUnpackedSize too, so nothing gets sized from it.
        if (k.want == kCompressBadMagic || k.want == kCompressEmptyFrame || k.want == kCompressBadLength) {
            EXPECT_EQ(CVLCompress::GetUnpackedSize(U8(k.data), Size(k.data)), 0u) << k.what;
        }
    }
}

TEST(CompressFrame, BadHeaderAfterGoodFramesIsReportedOnTheNextCall) {
    const Bytes a = Text(3000, 9);
    const Bytes fa = GoodFrame(a);
    for (const Bytes& bad :
         {Bytes("\x00\x00garbage-garbage", 16), RawFrame(0, 5, ""), RawFrame(3, 0xFFFFFFFF, "abc")}) {
        const Bytes data = fa + fa + bad;
        EXPECT_EQ(CVLCompress::GetUnpackedSize(U8(data), Size(data)), 2 * a.size());
        const UnpackResult u = UnpackAll(data);
        ASSERT_EQ(u.result, static_cast<int32_t>(2 * fa.size()));
        EXPECT_EQ(u.output, a + a);
        // What the caller keeps after consuming never stalls: it is an error at once.
        EXPECT_LT(UnpackAll(data.substr(u.result)).result, 0);
    }
}

TEST(CompressFrame, HighestRatiosAreAcceptedAndTheCapHolds) {
    // zlib's best ratio (about 1030:1 on zeros) stays within the bound at every size.
    for (uint32_t n : {1u, 258u, 100000u, 1u << 20}) {
        for (int strategy : {Z_DEFAULT_STRATEGY, Z_RLE}) {
            const Bytes zeros(n, '\0');
            const Bytes s = ZStream(zeros, 9, strategy);
            const UnpackResult u = UnpackAll(RawFrame(Size(s), n, s));
            EXPECT_EQ(u.result, static_cast<int32_t>(s.size() + 10)) << n;
            EXPECT_TRUE(u.output == zeros);
        }
    }
    // Exactly 64 MiB inflates; a header that claims one byte more is refused before
    // anything is allocated or inflated.
    const uint32_t cap = CVLCompress::kMaxPlainLength;
    const Bytes zeros(cap, '\0');
    const Bytes s = ZStream(zeros, 1, Z_RLE);
    const UnpackResult u = UnpackAll(RawFrame(Size(s), cap, s));
    EXPECT_EQ(u.result, static_cast<int32_t>(s.size() + 10));
    EXPECT_TRUE(u.output == zeros);
    EXPECT_EQ(UnpackAll(RawFrame(Size(s), cap + 1, s)).result, kCompressBadLength);
    // Several frames: one call takes at most 64 MiB of output; the rest waits its turn.
    const Bytes half = ZStream(std::string_view(zeros).substr(0, cap / 2 + 1), 1, Z_RLE);
    const Bytes fh = RawFrame(Size(half), cap / 2 + 1, half);
    const Bytes three = fh + fh + fh;
    EXPECT_EQ(CVLCompress::GetUnpackedSize(U8(three), Size(three)), cap / 2 + 1);
    EXPECT_EQ(UnpackAll(three).result, static_cast<int32_t>(fh.size()));
}

// Random damage to a run of frames: never a crash or an out-of-bounds read (the sanitizer
// build watches), and a positive result always means exact frames, checked by inflating
// each taken frame with zlib directly.
TEST(CompressFrame, RandomDamage) {
    const Bytes a = Text(2000, 10), b = Text(50, 11), d = Text(9000, 12);
    const Bytes data = GoodFrame(a) + GoodFrame(b) + GoodFrame(d);
    std::mt19937 rng(2024);
    for (int round = 0; round < 3000; ++round) {
        Bytes m = data;
        const int hits = 1 + static_cast<int>(rng() % 3);
        for (int h = 0; h < hits; ++h) {
            // Aim at headers half of the time.
            const size_t at = rng() % 2 ? rng() % m.size() : (rng() % 10);
            m[at] = static_cast<char>(rng());
        }
        if (rng() % 4 == 0) m.resize(rng() % m.size() + 1);
        const UnpackResult u = UnpackAll(m);
        ASSERT_GE(u.result, kCompressFailed);
        if (u.result <= 0) continue;
        // Re-walk the frames taken and inflate each one independently.
        Bytes expect;
        size_t pos = 0;
        while (pos < static_cast<size_t>(u.result)) {
            const SCompressFrameHeader h = CVLCompress::ReadHeader(U8(m) + pos);
            ASSERT_EQ(h.magic, CVLCompress::kMagic);
            Bytes out(h.plainLength, '\0');
            uLongf outLen = h.plainLength;
            ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &outLen, U8(m) + pos + 10, h.packedLength),
                      Z_OK);
            ASSERT_EQ(outLen, h.plainLength);
            expect += out;
            pos += 10 + h.packedLength;
        }
        ASSERT_EQ(pos, static_cast<size_t>(u.result));
        ASSERT_TRUE(u.output == expect);
    }
}

}  // namespace

namespace {

// What compress2 at the default level writes for `plain` (its own zlib state, made and freed).
Bytes Compress2(const Bytes& plain) {
    uLongf n = compressBound(static_cast<uLong>(plain.size()));
    Bytes out(n, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &n, U8(plain), static_cast<uLong>(plain.size()),
                        Z_DEFAULT_COMPRESSION),
              Z_OK);
    out.resize(n);
    return out;
}

// What zlib's inflate reads from a stream (independent of Unpack), or "" when it cannot.
Bytes Inflate(const Bytes& stream, size_t plain) {
    Bytes out(plain, '\0');
    uLongf n = static_cast<uLongf>(plain);
    uLong used = static_cast<uLong>(stream.size());
    if (uncompress2(reinterpret_cast<Bytef*>(out.data()), &n, U8(stream), &used) != Z_OK || n != plain ||
        used != stream.size())
        return {};
    return out;
}

}  // namespace

// One packer, its zlib state kept and reset between frames, packs a run of messages of every
// kind and size, a large one between small ones: each frame is the header and exactly the bytes
// compress2 writes for the same message on a state of its own, and zlib's inflate reads it back.
TEST(CompressFrame, AKeptPackerWritesWhatCompress2WritesForEveryMessage) {
    std::mt19937 rng(7);
    Bytes noise(300000, '\0');
    for (auto& c : noise) c = static_cast<char>(rng());
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"one byte", "x"},
        {"a word", "word "},
        {"text, 1 KB", Text(1000, 1)},
        {"noise, 300 KB", noise},
        {"text after noise, 3 bytes", "abc"},
        {"one repeated byte, 1 MB", Bytes(1u << 20, 'a')},
        {"text, 64 KiB + 1", Text(65537, 2)},
        {"the first word again", "word "},
        {"text, 1 KB again", Text(1000, 1)},
    };
    CVLCompress packer;
    for (int round = 0; round < 2; ++round) {
        for (const auto& [what, plain] : cases) {
            SCOPED_TRACE(std::string(what) + ", round " + std::to_string(round));
            uint32_t size = CVLCompress::GetPackBound(Size(plain));
            Bytes frame(size, '\0');
            uint8_t* out = reinterpret_cast<uint8_t*>(frame.data());
            const int32_t r = packer.Pack(&out, &size, U8(plain), Size(plain));
            ASSERT_GT(r, 0);
            frame.resize(static_cast<size_t>(r));
            const Bytes stream = Compress2(plain);
            EXPECT_EQ(frame, RawFrame(Size(stream), Size(plain), stream));
            EXPECT_EQ(Inflate(frame.substr(CVLCompress::kHeaderSize), plain.size()), plain);
        }
    }
}
