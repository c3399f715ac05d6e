// Mark manager timings: edits (ShiftMarks) near the end and near the start of the stream,
// and CreateMark + DeleteMark, with 1,000 and with 1,000,000 marks, beside a plain vector of
// positions (the reference model of the tests) doing the same edit.
//
// The goal: an edit near the end costs the same whatever the number of marks before it, so
// ShiftNearEnd/1000000 should match ShiftNearEnd/1000.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "VLLib/Source/MarkManager/MarkManager.h"

namespace {

constexpr uint32_t kSpacing = 4;  // marks every 4 bytes, starts and ends alternating

// One manager per size, built once: marks 1..n at 4, 8, ..., with flags 0x14 and 0x0C.
CMarkManager& ManagerWith(int64_t n) {
    static std::map<int64_t, std::unique_ptr<CMarkManager>> managers;
    auto& slot = managers[n];
    if (!slot) {
        slot = std::make_unique<CMarkManager>(u"bench");
        for (int64_t i = 1; i <= n; ++i) {
            if (slot->CreateMark(i * kSpacing, (i % 2) ? 0x14 : 0x0C) < 0) std::abort();
        }
    }
    return *slot;
}

// Insert 3 bytes and take them out again, at `position`: the marks end where they began.
void EditPair(benchmark::State& state, uint32_t position) {
    CMarkManager& m = ManagerWith(state.range(0));
    for (auto _ : state) {
        if (!m.ShiftMarks(position, 3) || !m.ShiftMarks(position, -3)) std::abort();
    }
    state.counters["blocks"] = static_cast<double>(m.BlockCount());
}

void ShiftNearEnd(benchmark::State& state) {
    EditPair(state, static_cast<uint32_t>((state.range(0) - 20) * kSpacing + 1));
}

void ShiftNearStart(benchmark::State& state) {
    EditPair(state, 41);
}

void CreateDeleteNearEnd(benchmark::State& state) {
    CMarkManager& m = ManagerWith(state.range(0));
    const int64_t position = (state.range(0) - 20) * kSpacing + 2;
    for (auto _ : state) {
        const int32_t id = m.CreateMark(position, 0x14);
        m.DeleteMark(id);
    }
}

void CreateDeleteAnywhere(benchmark::State& state) {
    CMarkManager& m = ManagerWith(state.range(0));
    std::mt19937 rng(1);
    const uint32_t top = static_cast<uint32_t>(state.range(0) * kSpacing);
    for (auto _ : state) {
        const int32_t id = m.CreateMark(rng() % top, (rng() & 1) ? 0x14 : 0x0C);
        m.DeleteMark(id);
    }
}

void GetMarkAddress(benchmark::State& state) {
    CMarkManager& m = ManagerWith(state.range(0));
    std::mt19937 rng(2);
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    uint32_t sum = 0;
    for (auto _ : state) {
        uint32_t pos = 0;
        if (m.GetMarkAddress(static_cast<int32_t>(1 + rng() % n), &pos)) sum += pos;
    }
    benchmark::DoNotOptimize(sum);
}

// The peer: a plain vector of positions by id, each mark moved on its own.
void VectorShiftNearEnd(benchmark::State& state) {
    const int64_t n = state.range(0);
    std::vector<uint32_t> pos(static_cast<size_t>(n));
    std::vector<uint8_t> right(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        pos[i] = static_cast<uint32_t>((i + 1) * kSpacing);
        right[i] = (i + 1) % 2;
    }
    const uint32_t p = static_cast<uint32_t>((n - 20) * kSpacing + 1);
    for (auto _ : state) {
        for (size_t i = 0; i < pos.size(); ++i)
            if (pos[i] > p || (pos[i] == p && right[i])) pos[i] += 3;
        for (size_t i = 0; i < pos.size(); ++i)
            if (pos[i] >= p + 3) pos[i] -= 3;
        benchmark::ClobberMemory();
    }
}

BENCHMARK(ShiftNearEnd)->Arg(1000)->Arg(1000000);
BENCHMARK(ShiftNearStart)->Arg(1000)->Arg(1000000);
BENCHMARK(CreateDeleteNearEnd)->Arg(1000)->Arg(1000000);
BENCHMARK(CreateDeleteAnywhere)->Arg(1000)->Arg(1000000);
BENCHMARK(GetMarkAddress)->Arg(1000)->Arg(1000000);
BENCHMARK(VectorShiftNearEnd)->Arg(1000)->Arg(1000000);

}  // namespace

BENCHMARK_MAIN();
