// The transcript over a long session: a generated 8-hour KR2 stream at 225 words per
// minute, fed in 125 ms slices through the parser into the transcript document, with the
// save in place that every changing pass makes. Reports:
//   (1) the cost of a slice in the eighth hour against the first (goal: at most 1.5x);
//   (2) the CPU time of the whole 8 hours against 8 hours of wall time (goal: below 0.5%);
//   (3) the cost of learning what changed from the file's change log (drain + reading the
//       window's bytes) against what a pump that copies the whole file into a snapshot and
//       compares it with the previous one pays, at 1 and at 8 hours (our cost / theirs);
//   (4) a final read of a stream without paragraph codes: words " w000123" into ONE
//       paragraph, fed in full 64 KiB passes (parse + save), the cost of a pass when the
//       paragraph holds 0.5, 2 and 4 MB; with a line code after every ninth word (argument
//       9) and without any (argument 0: one text run that only grows).
// Times are CPU times of the calling thread around our code only (the stream generator is
// not counted).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/Transcript/CorvaneDoc.h"
#include "app/Transcript/KR2ByteSource.h"
#include "app/Transcript/KRProtocol.h"
#include "tools/kr2gen/KR2Generator.h"

namespace {

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// What the whole-copy pump does each tick: copy the file, then find the changed middle
// against the previous snapshot (longest common prefix and suffix).
size_t CopyAndCompare(CCorvaneDoc& doc, std::string& snapshot, std::string& previous) {
    const uint32_t length = doc.GetXMLFile()->GetLength();
    snapshot.resize(length);
    if (doc.CopyXmlToBuffer(snapshot.data(), length) != static_cast<int32_t>(length)) return 0;
    const size_t common = std::min(snapshot.size(), previous.size());
    size_t prefix = 0;
    while (prefix < common && snapshot[prefix] == previous[prefix]) ++prefix;
    size_t suffix = 0;
    while (suffix < common - prefix && snapshot[snapshot.size() - 1 - suffix] == previous[previous.size() - 1 - suffix])
        ++suffix;
    snapshot.swap(previous);
    return snapshot.size() - prefix - suffix;
}

// What a pump reading the change log does each tick: drain, then read the window's bytes.
size_t DrainAndRead(CCorvaneDoc& doc, std::string& window) {
    const SChangeWindow w = doc.GetXMLFile()->DrainChanges();
    if (w.kind == SChangeWindow::Kind::Nothing) return 0;
    const uint32_t offset = w.kind == SChangeWindow::Kind::Window ? w.offset : 0;
    const uint32_t length = w.kind == SChangeWindow::Kind::Window ? w.newLength : doc.GetXMLFile()->GetLength();
    window.resize(length);
    return doc.GetXMLFile()->Read(offset, length, window.data());
}

void BM_TranscriptEightHours(benchmark::State& state) {
    constexpr uint32_t kSliceMs = 125;
    constexpr uint64_t kSlicesPerHour = 3600 * 1000 / kSliceMs;
    constexpr uint64_t kHours = 8;
    constexpr uint64_t kCompareTicks = 400;
    for (auto _ : state) {
        SKR2GeneratorOptions options;
        options.wordsPerMinute = 225.0;
        CKR2Generator generator(options);
        CCorvaneDoc doc;
        if (!doc.OnNewDocument()) {
            state.SkipWithError("no working file");
            return;
        }
        CKR2MemorySource source;
        CKRProtocolKR2 parser(&source);
        parser.AttachDocument(&doc);
        parser.Parse();

        double total = 0.0, firstHour = 0.0, lastHour = 0.0;
        double drain1 = 0.0, copy1 = 0.0, drain8 = 0.0, copy8 = 0.0;
        std::string window, snapshot, previous;
        for (uint64_t slice = 0; slice < kHours * kSlicesPerHour; ++slice) {
            source.Push(generator.Next(kSliceMs));
            const double t0 = CpuSeconds();
            parser.Parse();
            const double dt = CpuSeconds() - t0;
            total += dt;
            if (slice < kSlicesPerHour) firstHour += dt;
            if (slice >= (kHours - 1) * kSlicesPerHour) lastHour += dt;

            // The two ways of learning what changed, tick by tick, near the end of the
            // first and of the eighth hour.
            const uint64_t inHour = slice % kSlicesPerHour;
            const uint64_t hour = slice / kSlicesPerHour;
            if ((hour == 0 || hour == kHours - 1) && inHour >= kSlicesPerHour - kCompareTicks) {
                const double a = CpuSeconds();
                benchmark::DoNotOptimize(DrainAndRead(doc, window));
                const double b = CpuSeconds();
                benchmark::DoNotOptimize(CopyAndCompare(doc, snapshot, previous));
                const double c = CpuSeconds();
                if (inHour > kSlicesPerHour - kCompareTicks) {  // the first tick fills the snapshot
                    (hour == 0 ? drain1 : drain8) += b - a;
                    (hour == 0 ? copy1 : copy8) += c - b;
                }
            } else {
                benchmark::DoNotOptimize(DrainAndRead(doc, window));
            }
        }
        state.counters["slice_us_hour1"] = firstHour / kSlicesPerHour * 1e6;
        state.counters["slice_us_hour8"] = lastHour / kSlicesPerHour * 1e6;
        state.counters["hour8_vs_hour1"] = lastHour / firstHour;
        state.counters["cpu_percent_of_wall"] = total / (kHours * 3600.0) * 100.0;
        state.counters["drain_vs_copy_1h"] = drain1 / copy1;
        state.counters["drain_vs_copy_8h"] = drain8 / copy8;
        state.counters["file_MB"] = doc.GetXMLFile()->GetLength() / 1e6;
        state.counters["words"] = static_cast<double>(generator.GetWords());
    }
}
BENCHMARK(BM_TranscriptEightHours)->Iterations(1)->Unit(benchmark::kSecond);

void BM_OneParagraphFinalRead(benchmark::State& state) {
    const int64_t wordsPerLine = state.range(0);
    constexpr uint32_t kPass = 65535;  // what the parser takes a pass
    constexpr double kAt[] = {0.5e6, 2e6, 4e6};
    constexpr int kSamples = 16;  // passes measured from each size on (1 MiB)
    for (auto _ : state) {
        CCorvaneDoc doc;
        if (!doc.OnNewDocument()) {
            state.SkipWithError("no working file");
            return;
        }
        CKR2MemorySource source;
        CKRProtocolKR2 parser(&source);
        parser.AttachDocument(&doc);
        parser.Parse();
        std::string stream;
        uint64_t word = 0;
        double sums[3] = {0, 0, 0};
        int counts[3] = {0, 0, 0};
        size_t at = 0;
        while (at < 3) {
            while (stream.size() < kPass) {
                char text[16];
                std::snprintf(text, sizeof text, " w%06u", static_cast<unsigned>(word % 1000000));
                stream += text;
                if (wordsPerLine > 0 && ++word % static_cast<uint64_t>(wordsPerLine) == 0) stream += '\xFA';
                if (wordsPerLine == 0) ++word;
            }
            source.Push(std::string_view(stream).substr(0, kPass));
            stream.erase(0, kPass);
            const double size = doc.GetXMLFile()->GetLength();
            const double t0 = CpuSeconds();
            parser.Parse();
            const double dt = CpuSeconds() - t0;
            if (size >= kAt[at]) {
                sums[at] += dt;
                if (++counts[at] == kSamples) ++at;
            }
        }
        state.counters["pass_ms_at_0.5MB"] = sums[0] / kSamples * 1e3;
        state.counters["pass_ms_at_2MB"] = sums[1] / kSamples * 1e3;
        state.counters["pass_ms_at_4MB"] = sums[2] / kSamples * 1e3;
        state.counters["file_MB"] = doc.GetXMLFile()->GetLength() / 1e6;
    }
}
BENCHMARK(BM_OneParagraphFinalRead)->Arg(9)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
