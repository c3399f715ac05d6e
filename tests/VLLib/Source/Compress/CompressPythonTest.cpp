// Frames checked against an independent implementation: Python's struct and zlib modules
// read the frames we pack and write frames we must unpack, and Python's double arithmetic
// recomputes the pack bound.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "PythonRunner.h"
#include "VLLib/Source/Compress/VLCompress.h"

namespace {

// Reads a run of frames on its own terms and writes the concatenated plain bytes; fails
// (exit status) on any frame that is not exact.
constexpr const char* kUnframe = R"(
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
out = bytearray()
pos = 0
while pos < len(data):
    magic, packed, plain = struct.unpack_from('<HII', data, pos)
    assert magic == 0xF18E, 'magic'
    stream = data[pos + 10:pos + 10 + packed]
    assert len(stream) == packed, 'short frame'
    d = zlib.decompressobj()
    text = d.decompress(stream)
    assert d.eof and not d.unused_data, 'stream does not end with the frame'
    assert len(text) == plain, 'plain length'
    out += text
    pos += 10 + packed
open(sys.argv[2], 'wb').write(out)
)";

// For each case "chunk:level:strategy" on the command line: the input framed in chunks of
// that many bytes, each compressed at that level with that strategy; written as a u32
// length and the frames, case after case.
constexpr const char* kFrame = R"(
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
result = bytearray()
for case in sys.argv[3:]:
    chunk, level, strategy = (int(x) for x in case.split(':'))
    source = data[:3000] if chunk == 1 else data
    out = bytearray()
    for i in range(0, len(source), chunk):
        part = source[i:i + chunk]
        c = zlib.compressobj(level, zlib.DEFLATED, 15, 9, strategy)
        stream = c.compress(part) + c.flush()
        out += struct.pack('<HII', 0xF18E, len(stream), len(part)) + stream
    result += struct.pack('<I', len(out)) + out
open(sys.argv[2], 'wb').write(result)
)";

// One size per line in, one bound per line out.
constexpr const char* kBound = R"(
import sys
with open(sys.argv[2], 'w') as out:
    for line in open(sys.argv[1]):
        n = int(line)
        out.write('%d\n' % (int((n * 1.15 + 12) + 10) & 0xFFFFFFFF))
)";

std::string Sample(size_t n, int kind, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        switch (kind) {
            case 0: s[i] = static_cast<char>(rng()); break;  // incompressible
            case 1: s[i] = "the quick brown fox jumps "[rng() % 26]; break;  // text-like
            default: s[i] = static_cast<char>(i % 97 == 0 ? rng() & 0xFF : 0); break;  // mostly zero
        }
    }
    return s;
}

std::string PackOne(const std::string& plain) {
    CVLCompress c;
    uint8_t* out = nullptr;
    uint32_t outSize = 0;
    const int32_t r =
        c.Pack(&out, &outSize, reinterpret_cast<const uint8_t*>(plain.data()), static_cast<uint32_t>(plain.size()));
    EXPECT_GT(r, 0);
    std::string frame(reinterpret_cast<const char*>(out), r > 0 ? static_cast<size_t>(r) : 0);
    delete[] out;
    return frame;
}

TEST(CompressPython, PythonReadsOurFrames) {
    if (!python_runner::Available()) GTEST_SKIP() << "python3 with zlib not available";
    std::string frames, plain;
    const size_t sizes[] = {1, 2, 3, 100, 1459, 1460, 4096, 65535, 65536, 300000};
    uint32_t seed = 1;
    for (size_t n : sizes) {
        for (int kind = 0; kind < 3; ++kind) {
            const std::string data = Sample(n, kind, seed++);
            frames += PackOne(data);
            plain += data;
        }
    }
    const auto decoded = python_runner::Run(kUnframe, frames);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(*decoded == plain);
}

TEST(CompressPython, WeReadPythonFrames) {
    if (!python_runner::Available()) GTEST_SKIP() << "python3 with zlib not available";
    const std::string data = Sample(200000, 1, 7) + Sample(50000, 0, 8) + Sample(100000, 2, 9);
    struct Case {
        int chunk, level, strategy;
    };
    // Strategies: 0 default, 1 filtered, 2 Huffman only, 3 RLE, 4 fixed.
    const Case cases[] = {{1, 6, 0}, {1460, 0, 0}, {1460, 1, 1}, {4096, 9, 2}, {65536, 6, 3}, {350000, 9, 4}};
    std::string args;
    for (const Case& k : cases)
        args += std::to_string(k.chunk) + ":" + std::to_string(k.level) + ":" + std::to_string(k.strategy) + " ";
    const auto all = python_runner::Run(kFrame, data, args);
    ASSERT_TRUE(all.has_value());
    CVLCompress c;
    size_t at = 0;
    for (const Case& k : cases) {
        const std::string input = k.chunk == 1 ? data.substr(0, 3000) : data;
        ASSERT_LE(at + 4, all->size());
        const auto* lp = reinterpret_cast<const uint8_t*>(all->data() + at);
        const size_t length = lp[0] | lp[1] << 8 | lp[2] << 16 | static_cast<size_t>(lp[3]) << 24;
        ASSERT_LE(at + 4 + length, all->size());
        const std::string frames = all->substr(at + 4, length);
        at += 4 + length;
        const auto* p = reinterpret_cast<const uint8_t*>(frames.data());
        const auto size = static_cast<uint32_t>(frames.size());
        EXPECT_EQ(CVLCompress::GetUnpackedSize(p, size), input.size()) << k.chunk;
        uint8_t* out = nullptr;
        uint32_t outSize = 0;
        ASSERT_EQ(c.Unpack(&out, &outSize, p, size), static_cast<int32_t>(size)) << k.chunk << " " << k.level;
        EXPECT_EQ(outSize, input.size());
        EXPECT_TRUE(std::string(reinterpret_cast<const char*>(out), outSize) == input);
        delete[] out;
    }
    EXPECT_EQ(at, all->size());
}

TEST(CompressPython, PackBoundMatchesDoubleArithmetic) {
    if (!python_runner::Available()) GTEST_SKIP() << "python3 not available";
    std::vector<uint32_t> sizes = {0, 1, 2, 19, 20, 21, 100, 1460, 4096, 65536, 0x7FFFFFFF, 0xFFFFFFFF};
    std::mt19937 rng(99);
    for (int i = 0; i < 3000; ++i) sizes.push_back(i < 1500 ? static_cast<uint32_t>(i * 20 + rng() % 3) : rng());
    std::ostringstream in;
    for (uint32_t n : sizes) in << n << "\n";
    const auto out = python_runner::Run(kBound, in.str());
    ASSERT_TRUE(out.has_value());
    std::istringstream lines(*out);
    for (uint32_t n : sizes) {
        uint64_t want = 0;
        ASSERT_TRUE(lines >> want);
        ASSERT_EQ(CVLCompress::GetPackBound(n), want) << n;
    }
}

}  // namespace
