// The whole gateway over a long session: a generated KR2 stream at 225 words per minute,
// written in 125 ms slices into the shared-memory serial ring (as the virtual serial port
// does) and read from it by the parser, the transcript document (saved in place), the
// sync pump reading the file's change log, and TLS 1.0 to the test cloud server
// (tools/cloud_test_server.py) on loopback. Time is simulated: one tick per slice on a
// manual clock, so 1, 3 and 8 hours run in seconds; the CPU time is real.
//
// The ring is read as the program reads it: through its control object, with a feeder
// holding the port's locks (another opening of the object in this process stands for the
// companion; the locks belong to the opening, so the reader sees them held by another) and
// answering the Connect's clean start. Whatever the reader watches of the port on its path
// (its end words, whether its locks are still held) is in the ticks' CPU and system calls.
//
// Reports, per transcript length:
//   cpu_percent_of_wall   CPU time of our ticks (parse, save, pump, TLS; this thread) over
//                         the simulated wall time (goal at 8 hours: at most 1%)
//   tick_us_first_hour, tick_us_last_hour, last_vs_first   cost per tick (goal: <= 1.5)
//   p99_latency_ms        a tick's wait (125 ms, the worst case) plus the measured time
//                         from the tick's start until the server reported the message
//                         (goal: <= 250 ms)
//   wire_vs_changed       socket bytes written per changing tick over the changed bytes
//                         plus one message's overhead (goal: <= 2)
//   rescan_us_last_hour   the copy-and-rescan pump's step (whole copy of the file and a
//                         common prefix/suffix scan against the previous copy), timed on
//                         the same file at the same ticks, beside drain_us_last_hour, our
//                         step (drain the log, read the window); their ratio rescan_vs_drain
//   final_crc_ok          the final message's CRC matched the server's copy
// The test cloud server is not counted (another process).
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/Cloud/SnapshotDiff.h"
#include "app/Cloud/SyncPump.h"
#include "app/Cloud/TranscriptSyncSource.h"
#include "app/Serial/RingByteSource.h"
#include "app/Serial/RingControl.h"
#include "app/Transcript/CorvaneDoc.h"
#include "app/Transcript/KR2ByteSource.h"
#include "app/Transcript/KRProtocol.h"
#include "tools/kr2gen/KR2Generator.h"

// The test cloud server harness of the cloud tests, with the test data folder it reads
// the test keys from.
#define NIMBREL_TEST_DATA NIMBREL_BENCH_SOURCE_DIR "/../tests/data"
#include "../tests/app/Cloud/cloud_test_support.cpp"

namespace {

using namespace cloudtest;
using namespace nimbrel::cloud;

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double WallMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

void BM_GatewaySession(benchmark::State& state) {
    const uint64_t hours = uint64_t(state.range(0));
    constexpr uint64_t kTicksPerHour = 3600 * 1000 / 125;
    constexpr uint64_t kSampleTicks = 400;
    for (auto _ : state) {
        CTempDir dir;
        SServerIdentity id;
        if (Python().empty() || OpensslTool().empty() || !MakeIdentity(dir, "ca.key", &id)) {
            state.SkipWithError("python3 or openssl missing");
            return;
        }
        CCloudServer server;
        bool unsupported = false;
        if (!server.Start({"--cert", id.cert, "--key", id.key, "--timeout", "600"}, &unsupported)) {
            state.SkipWithError("the test cloud server did not start");
            return;
        }
        nimbrel::platform::ManualClock clock;
        clock.tick = 1000;
        CCloudLink link(&clock);
        CSyncPump pump(&link, &clock);
        CCorvaneDoc doc;
        if (!doc.OnNewDocument()) {
            state.SkipWithError("no working file");
            return;
        }
        // The ring: the writer stands for the CAT side (its cost is outside the timed
        // step), the parser reads the reader's side.
        SRingSettings ringName;
        ringName.name = "Global\\nimbrel-bench-" + std::to_string(getpid());
        CSerialRingBuffer ringReader(kRingMappingSize, ringName), ringWriter(kRingMappingSize, ringName);
        if (ringReader.Open() != 0 || ringWriter.Open() != 0) {
            state.SkipWithError("no ring");
            return;
        }
        // Both views are mapped: the name can go now, so nothing is left behind (the control
        // object goes with its last opening).
        (void)CSerialRingBuffer::Unlink(ringName.name);
        // The companion's side of the control object: it carries out clean starts and final
        // reads for its life, and answers the Connect's request at the write offset.
        CRingControl readerControl(ringName), feederControl(ringName);
        if (readerControl.Open() != 0 || feederControl.Open() != 0 || feederControl.AnnounceFeeder() != 0 ||
            feederControl.AnnounceFinalReads() != 0) {
            state.SkipWithError("no control object");
            return;
        }
        CRingByteSource stream(&ringReader, &readerControl, &clock);
        uint32_t request = 0;
        int32_t busy = 0, writeOffset = 0;
        if (!feederControl.TakeRequest(&request) || !ringWriter.WriterState(&busy, &writeOffset)) {
            state.SkipWithError("no clean start asked");
            return;
        }
        feederControl.JoinEndCount(request);
        feederControl.Answer(request, writeOffset);
        stream.StepStart();
        if (stream.Starting()) {
            state.SkipWithError("the clean start did not end");
            return;
        }
        CKRProtocolKR2 parser(&stream);
        parser.AttachDocument(&doc);
        CTranscriptSyncSource source(&doc, &parser);
        CKR2Generator generator;
        SCloudSettings settings;
        settings.host = "127.0.0.1";
        settings.port = uint16_t(server.Port());
        settings.pinnedModulusHex = id.modulus;
        settings.password = u"benchmark";
        if (pump.Connect(&source, settings) != ELinkStart::Started ||
            !RunUntil(
                pump, link, server, [&] { return link.IsLoggedIn() && server.Count("DELTA ") > 0; }, 20000, &clock,
                125)) {
            state.SkipWithError("no login");
            return;
        }

        double total = 0, firstHour = 0, lastHour = 0, drainLast = 0, rescanLast = 0;
        std::vector<double> latencies;
        uint64_t changedTicks = 0, wireOnChange = 0, changedBytes = 0;
        std::string previous, snapshot, window;
        for (uint64_t tick = 0; tick < hours * kTicksPerHour; ++tick) {
            const std::string slice = generator.Next(125);
            if (ringWriter.Write(static_cast<int32_t>(slice.size()), slice.data()) !=
                static_cast<int32_t>(slice.size())) {
                state.SkipWithError("ring full");
                break;
            }
            // The companion says what it holds as it hands bytes over (nothing, here).
            feederControl.SetEndHeld(0, false);
            clock.Advance(125);
            const uint64_t sentBefore = link.Counters().bytesSent;
            const uint32_t changesBefore = pump.Counters().changes;
            const uint64_t changedBefore = pump.Counters().changedBytes;
            const double wall0 = WallMs();
            const double t0 = CpuSeconds();
            pump.OnSyncTick();
            const double dt = CpuSeconds() - t0;
            total += dt;
            if (tick < kTicksPerHour) firstHour += dt;
            if (tick >= (hours - 1) * kTicksPerHour) lastHour += dt;
            const bool changed = pump.Counters().changes != changesBefore;
            // Every 50th changing tick: wait for the server to report the message.
            if (changed && changedTicks % 50 == 0) {
                const std::string seq = "CHANGE " + std::to_string(pump.Sequence()) + " ";
                server.ClearLines();
                for (int spin = 0; spin < 20000; ++spin) {
                    link.Poll(1);
                    server.Drain();
                    if (server.Count(seq) > 0) break;
                }
                latencies.push_back(125.0 + (WallMs() - wall0));
            }
            if (changed) {
                ++changedTicks;
                link.Poll(0);
                wireOnChange += link.Counters().bytesSent - sentBefore;
                changedBytes += pump.Counters().changedBytes - changedBefore;
            }
            if (tick % 64 == 0) {
                server.Drain();
                server.ClearLines();
            }
            // The copy-and-rescan step beside ours, on the same file, near the end.
            if (tick >= hours * kTicksPerHour - kSampleTicks) {
                const double a = CpuSeconds();
                const uint32_t length = doc.GetXMLFile()->GetLength();
                snapshot.resize(length);
                (void)doc.CopyXmlToBuffer(snapshot.data(), length);
                const SChange c =
                    ChangeOfSnapshots(reinterpret_cast<const uint8_t*>(previous.data()), uint32_t(previous.size()),
                                      reinterpret_cast<const uint8_t*>(snapshot.data()), uint32_t(snapshot.size()),
                                      SChange{0, uint32_t(previous.size()), uint32_t(snapshot.size())}, false);
                benchmark::DoNotOptimize(c);
                snapshot.swap(previous);
                const double b = CpuSeconds();
                // Ours: what the pump does for the same step (its drain was taken by the
                // tick; a second drain and read of an empty window costs the log walk).
                const SSourceWindow w = source.DrainChanges();
                window.resize(w.newLength);
                if (w.newLength > 0)
                    (void)source.Read(w.offset, reinterpret_cast<uint8_t*>(window.data()), w.newLength);
                const double d = CpuSeconds();
                if (tick > hours * kTicksPerHour - kSampleTicks) {
                    rescanLast += b - a;
                    drainLast += d - b;
                }
            }
        }
        // The pump's step proper, timed separately: its tick minus nothing else is hard to
        // split, so the drain figure above is the lower bound of ours.
        pump.Disconnect();
        RunUntil(
            pump, link, server, [&] { return pump.State() == CSyncPump::EState::Stopped; }, 20000, &clock, 125);
        RunUntil(
            pump, link, server, [&] { return server.Count("FINAL ") > 0; }, 5000);
        bool finalOk = false;
        for (const std::string& l : server.Lines())
            finalOk = finalOk || (l.rfind("FINAL ", 0) == 0 && l.find(" OK") != std::string::npos);

        std::sort(latencies.begin(), latencies.end());
        const double p99 =
            latencies.empty() ? 0 : latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
        const double overhead = 26 + 10 + 29;  // change header and fields, frame header, TLS record (SHA-1 MAC, CBC)
        state.counters["cpu_percent_of_wall"] = total / (double(hours) * 3600.0) * 100.0;
        state.counters["tick_us_first_hour"] = firstHour / kTicksPerHour * 1e6;
        state.counters["tick_us_last_hour"] = lastHour / kTicksPerHour * 1e6;
        state.counters["last_vs_first"] = lastHour / firstHour;
        state.counters["p99_latency_ms"] = p99;
        state.counters["wire_vs_changed"] =
            changedTicks == 0 ? 0 : double(wireOnChange) / (double(changedBytes) + overhead * double(changedTicks));
        state.counters["rescan_us_last_hour"] = rescanLast / (kSampleTicks - 1) * 1e6;
        state.counters["drain_us_last_hour"] = drainLast / (kSampleTicks - 1) * 1e6;
        state.counters["rescan_vs_drain"] = drainLast > 0 ? rescanLast / drainLast : 0;
        state.counters["file_MB"] = double(doc.GetXMLFile()->GetLength()) / 1e6;
        state.counters["final_crc_ok"] = finalOk ? 1 : 0;
        state.counters["whole_copies"] = double(pump.Counters().resyncs);
        state.counters["deltas"] = double(pump.Counters().deltas);
        state.counters["changes"] = double(pump.Counters().changes);
    }
}
BENCHMARK(BM_GatewaySession)->Arg(1)->Arg(3)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
