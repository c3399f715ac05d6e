// 100 MB from one process to another in pieces of 1 to 4 KiB: through the shared-memory
// serial ring, and through a pipe(2) as the peer, in the same run. The writer is a forked
// child; the reader is the benchmark's own process and stops when every byte arrived.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/Serial/SerialRingBuffer.h"

namespace {

constexpr uint64_t kTotal = 100ull << 20;

// The same piece sizes for both roads.
std::vector<uint32_t> PieceSizes() {
    std::mt19937 rng(2024);
    std::vector<uint32_t> sizes;
    uint64_t sum = 0;
    while (sum < kTotal) {
        // Each piece is 1024 + (0..3072), so 1 to 4 KiB; the last one is clipped to what is left,
        // so the sum is exactly kTotal (with 700 bytes left, the piece is 700).
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(1024 + rng() % 3073, kTotal - sum));
        sizes.push_back(n);
        sum += n;
    }
    return sizes;
}

// Built on the first call within a process; only the forked writers call it, so each child builds
// its own list.
const std::vector<uint32_t>& Sizes() {
    static const std::vector<uint32_t> sizes = PieceSizes();
    return sizes;
}

// Waits for the writer to end so that children do not pile up across iterations; the exit status
// is not read.
void Reap(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
}

void BM_Ring(benchmark::State& state) {
    SRingSettings settings;
    // The pid in the name keeps parallel runs apart, and the Unlink clears a ring left by an
    // earlier run.
    settings.name = "Global\\nimbrel-bench-" + std::to_string(::getpid());
    (void)CSerialRingBuffer::Unlink(settings.name);
    std::vector<uint8_t> source(4096, 0x5A), sink(4096);
    for (auto _ : state) {
        CSerialRingBuffer reader(kRingMappingSize, settings);
        if (reader.Open() != 0) {
            state.SkipWithError("cannot open the ring");
            break;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            CSerialRingBuffer writer(kRingMappingSize, settings);
            // _exit leaves the child without running the parent's exit handlers and destructors.
            if (writer.Open() != 0) ::_exit(1);
            for (uint32_t n : Sizes()) {
                uint32_t done = 0;
                while (done < n) {
                    // Write may take fewer bytes than offered, or none when the ring is full; the
                    // loop resumes after the taken part and yields when nothing went in.
                    const int32_t w = writer.Write(static_cast<int32_t>(n - done), source.data() + done);
                    if (w > 0)
                        done += static_cast<uint32_t>(w);
                    else
                        ::sched_yield();
                }
            }
            ::_exit(0);
        }
        uint64_t received = 0;
        // The ring gives no end-of-stream signal, so the reader stops on the byte count alone.
        while (received < kTotal) {
            const int32_t r = reader.Read(static_cast<int32_t>(sink.size()), sink.data());
            if (r > 0)
                received += static_cast<uint64_t>(r);
            else
                ::sched_yield();
        }
        benchmark::DoNotOptimize(sink.data());
        Reap(child);
    }
    (void)CSerialRingBuffer::Unlink(settings.name);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_Pipe(benchmark::State& state) {
    std::vector<uint8_t> source(4096, 0x5A), sink(4096);
    for (auto _ : state) {
        int fds[2];
        if (::pipe(fds) != 0) {
            state.SkipWithError("no pipe");
            break;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            for (uint32_t n : Sizes()) {
                uint32_t done = 0;
                while (done < n) {
                    const ssize_t w = ::write(fds[1], source.data() + done, n - done);
                    if (w > 0)
                        done += static_cast<uint32_t>(w);
                    else if (w < 0)
                        ::_exit(1);
                }
            }
            ::_exit(0);
        }
        ::close(fds[1]);
        // The parent has closed its write end, so read returns 0 once the child exits.
        uint64_t received = 0;
        while (received < kTotal) {
            const ssize_t r = ::read(fds[0], sink.data(), sink.size());
            // Stops early on end of file or error, so received may fall short of kTotal.
            if (r <= 0) break;
            received += static_cast<uint64_t>(r);
        }
        benchmark::DoNotOptimize(sink.data());
        ::close(fds[0]);
        Reap(child);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

}  // namespace

// Real time, because the work spans two processes and the reader's CPU time alone would leave out
// the writer's.
BENCHMARK(BM_Ring)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Pipe)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

BENCHMARK_MAIN();
