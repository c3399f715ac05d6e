// CCrc32 beside zlib's crc32 on 1 MiB buffers, in the same run.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "VLLib/Source/Crc32/Crc32.h"

namespace {

// Builds the 1 MiB buffer once, from a fixed seed, so both benchmarks checksum the same bytes on
// every run; each byte is the low 8 bits of one generator draw.
const std::vector<uint8_t>& Data() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> d(1 << 20);
        std::mt19937 rng(5);
        for (auto& b : d) b = static_cast<uint8_t>(rng());
        return d;
    }();
    return data;
}

void BM_CCrc32(benchmark::State& state) {
    const auto& d = Data();
    for (auto _ : state) benchmark::DoNotOptimize(CCrc32::Compute(d.data(), d.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.size()));
}

void BM_ZlibCrc32(benchmark::State& state) {
    const auto& d = Data();
    // zlib's crc32 takes the starting value 0 for a fresh checksum; the size is cast to uInt,
    // which 1 MiB fits easily.
    for (auto _ : state) benchmark::DoNotOptimize(crc32(0, d.data(), static_cast<uInt>(d.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.size()));
}

BENCHMARK(BM_CCrc32);
BENCHMARK(BM_ZlibCrc32);

}  // namespace

BENCHMARK_MAIN();
