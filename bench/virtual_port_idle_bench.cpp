// What the virtual port program costs while nothing happens (no gateway, no input), as it
// runs all day beside a CAT program: its wake-ups (context switches of all its threads)
// and CPU time per second, read from /proc over the measured seconds. Also with its spill
// holding bytes for a ring that nobody reads. The peer is cat(1) blocked on a pipe that
// nobody writes: the floor of a program that only waits.
//
// Counters: wakeups_per_s, cpu_percent (of one core). The argument is the seconds measured.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_temp_folder.h"

extern char** environ;

namespace {

// A child process; its standard output and error in one pipe when `output` is given, its
// standard input from `input` when given (>= 0).
pid_t Spawn(const std::vector<std::string>& args, int* output, int input = -1) {
    int out[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output && ::pipe2(out, O_CLOEXEC) == 0) {
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    }
    if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, 0);
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (std::string& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (out[1] >= 0) ::close(out[1]);
    if (output) *output = out[0];
    return pid;
}

void End(pid_t pid) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// Context switches and CPU time (nanoseconds on a CPU, from the scheduler's own count) of
// all of the process's threads.
struct SUsage {
    uint64_t switches = 0;
    uint64_t cpuNs = 0;
};

SUsage Usage(pid_t pid) {
    SUsage u;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                u.switches += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
            }
        }
        std::ifstream schedstat(task.path() / "schedstat");
        uint64_t onCpu = 0;
        if (schedstat >> onCpu) u.cpuNs += onCpu;
    }
    return u;
}

double Seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Measures `pid` over the benchmark's argument in seconds, once per iteration.
void Measure(benchmark::State& state, pid_t pid) {
    double wakeups = 0, cpu = 0, elapsed = 0;
    for (auto _ : state) {
        const SUsage before = Usage(pid);
        const double t0 = Seconds();
        const timespec span{static_cast<time_t>(state.range(0)), 0};
        ::nanosleep(&span, nullptr);
        const SUsage after = Usage(pid);
        elapsed += Seconds() - t0;
        wakeups += static_cast<double>(after.switches - before.switches);
        cpu += static_cast<double>(after.cpuNs - before.cpuNs) / 1e9;
    }
    if (elapsed > 0) {
        state.counters["wakeups_per_s"] = wakeups / elapsed;
        state.counters["cpu_percent"] = 100.0 * cpu / elapsed;
    }
}

// The port's line "Halvora virtual serial port: <link> -> <terminal>": the terminal, or "".
std::string TerminalOf(int output) {
    std::string text;
    char buf[512];
    for (int turn = 0; turn < 100 && text.find('\n') == std::string::npos; ++turn) {
        pollfd p{output, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::read(output, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    const size_t arrow = text.find(" -> ");
    const size_t end = text.find('\n');
    return arrow == std::string::npos || end == std::string::npos ? "" : text.substr(arrow + 4, end - arrow - 4);
}

void PortIdle(benchmark::State& state, size_t spilled) {
    const std::string ring = "Global\\nimbrel-bench-idle-" + std::to_string(::getpid());
    int output = -1;
    const pid_t port = Spawn({NIMBREL_VIRTUAL_PORT, "--folder", BenchTempFolder() + "/ports", "--ring", ring}, &output);
    const std::string terminal = port > 0 ? TerminalOf(output) : "";
    if (terminal.empty()) {
        state.SkipWithError("the virtual port did not start");
        if (port > 0) End(port);
        return;
    }
    if (spilled > 0) {
        // More than the ring holds, with nobody reading: the rest waits in the spill.
        const int fd = ::open(terminal.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        const std::string bytes(spilled, 'x');
        for (size_t done = 0; fd >= 0 && done < bytes.size();) {
            const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (w <= 0) break;
            done += static_cast<size_t>(w);
        }
        if (fd >= 0) ::close(fd);
    }
    const timespec settle{1, 0};
    ::nanosleep(&settle, nullptr);
    Measure(state, port);
    End(port);
    ::close(output);
}

void BM_VirtualPortIdle(benchmark::State& state) {
    PortIdle(state, 0);
}

void BM_VirtualPortIdleWithSpill(benchmark::State& state) {
    PortIdle(state, 150000);
}

void BM_CatIdle(benchmark::State& state) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    const pid_t cat = Spawn({"/bin/cat"}, nullptr, in[0]);
    ::close(in[0]);
    if (cat <= 0) {
        state.SkipWithError("cannot run /bin/cat");
        ::close(in[1]);
        return;
    }
    const timespec settle{1, 0};
    ::nanosleep(&settle, nullptr);
    Measure(state, cat);
    ::close(in[1]);
    ::waitpid(cat, nullptr, 0);
}

}  // namespace

BENCHMARK(BM_VirtualPortIdle)->Arg(1)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VirtualPortIdleWithSpill)->Arg(1)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CatIdle)->Arg(1)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
