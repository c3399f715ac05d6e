// Random small inserts and deletes (1 to 64 bytes) at random positions of files of 1, 10
// and 100 MB: the insert file, in its fixed 4-slot cache mode and in its growable mode,
// beside a std::string doing the same edits. The time per edit of the insert file should
// stay flat as the file grows; the string's grows with it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "VLLib/Source/TInsertFile/InsertFile32.h"
#include "bench/bench_temp_folder.h"
#include "platform/file_io.h"
#include "platform/text_codec.h"

namespace {


std::vector<std::function<void()>>& Closers() {
    static std::vector<std::function<void()>> closers;
    return closers;
}

// A test file of the size for one open insert file: each insert file commits its own target
// (two on one path would find the target replaced by the other's commit). Made in the
// program's private folder, which goes at exit.
std::string FileOfSize(int64_t megabytes, bool growable) {
    const std::string path =
        BenchTempFolder() + "/" + std::to_string(megabytes) + "MB-" + (growable ? "growable" : "fixed") + ".bin";
    std::string content(static_cast<size_t>(megabytes) << 20, '\0');
    std::mt19937 rng(1);
    for (char& c : content) c = static_cast<char>('a' + rng() % 26);
    if (nimbrel::platform::WriteFileAtomically(path, content) != 0)
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return path;
}

// The same edit sequence for both: a position, insert or delete, a count.
struct EditStream {
    std::mt19937 rng{42};
    char data[64] = {};
    template <typename Apply>
    void Next(uint64_t length, Apply&& apply) {
        const uint32_t pos = static_cast<uint32_t>(rng() % (length + 1));
        const bool insert = (rng() & 1) != 0;
        const uint32_t count = 1 + static_cast<uint32_t>(rng() % 64);
        apply(pos, insert, count);
    }
};

// One open insert file per (size, cache mode), kept across the framework's runs of a
// benchmark and read through once before the first one, so that every run times edits in
// the steady state (a growable cache holding the whole file, a fixed one evicting) rather
// than the first load of each segment. Closed (committed) at exit.
TInsertFile32& OpenFile(int64_t megabytes, bool growable) {
    static std::map<std::pair<int64_t, bool>, std::unique_ptr<TInsertFile32>> open;
    auto& slot = open[{megabytes, growable}];
    if (!slot) {
        slot = std::make_unique<TInsertFile32>(true, false);
        slot->SetGrowableCache(growable);
        const uint32_t flags = InsertFileFlags::kModeReadWrite | InsertFileFlags::kShareDenyNone;
        if (!slot->Open(nimbrel::platform::Utf8ToUtf16(FileOfSize(megabytes, growable)), flags, nullptr, false, 0))
            std::fprintf(stderr, "cannot open the %lld MB test file\n", static_cast<long long>(megabytes));
        std::string buffer(1 << 20, '\0');
        while (slot->Read(buffer.data(), static_cast<uint32_t>(buffer.size()), 0) > 0) {}
        Closers().push_back([f = slot.get()] { f->Close(0); });
    }
    return *slot;
}

void BM_InsertFile(benchmark::State& state) {
    TInsertFile32& file = OpenFile(state.range(0), state.range(1) != 0);
    if (!file.IsOpen()) {
        state.SkipWithError("cannot open the test file");
        return;
    }
    EditStream edits;
    for (auto _ : state) {
        edits.Next(file.GetLength(0), [&](uint32_t pos, bool insert, uint32_t count) {
            file.Seek(pos, 0, 0, true);
            if (insert)
                file.Insert(edits.data, count, 0);
            else
                file.Delete(count, 0);
        });
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_StdString(benchmark::State& state) {
    std::string s(static_cast<size_t>(state.range(0)) << 20, 'x');
    s.reserve(s.size() + (1 << 20));  // no reallocation inside the timed loop
    EditStream edits;
    for (auto _ : state) {
        edits.Next(s.size(), [&](uint32_t pos, bool insert, uint32_t count) {
            if (insert)
                s.insert(pos, edits.data, count);
            else
                s.erase(pos, count);
        });
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The floor under any layout of 64 KB segments held in memory: the same edits as moves of
// the bytes behind the edit point inside a random 64 KB block of a buffer of the file's
// size. Its own growth from 1 to 100 MB is the memory hierarchy's (a 1 MB file stays in
// the CPU's caches, a 100 MB one does not), not the data structure's.
void BM_BlockMoveFloor(benchmark::State& state) {
    constexpr size_t kBlock = 65536;
    std::vector<char> arena(static_cast<size_t>(state.range(0)) << 20, 'x');
    const size_t blocks = arena.size() / kBlock;
    EditStream edits;
    for (auto _ : state) {
        edits.Next(arena.size(), [&](uint32_t pos, bool insert, uint32_t count) {
            char* block = arena.data() + (pos / kBlock % blocks) * kBlock;
            const size_t off = pos % (kBlock / 2);  // blocks hold about 48 KB
            const size_t used = kBlock * 3 / 4;
            if (insert)
                std::memmove(block + off + count, block + off, used - off - count);
            else
                std::memmove(block + off, block + off + count, used - off - count);
        });
        benchmark::DoNotOptimize(arena.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Arguments: megabytes, growable cache.
BENCHMARK(BM_InsertFile)
    ->ArgsProduct({{1, 10, 100}, {0, 1}})
    ->ArgNames({"MB", "growable"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StdString)->Arg(1)->Arg(10)->Arg(100)->ArgNames({"MB"})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockMoveFloor)->Arg(1)->Arg(10)->Arg(100)->ArgNames({"MB"})->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (auto& close : Closers()) close();
    return 0;
}
