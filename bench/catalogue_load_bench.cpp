// The element catalogue under load: a 2 MB document written by LibreOffice
// (tests/data/fodt-large/lo-large.fodt.gz, made by tools/catalogue_docs/make.sh) read with
// the document vocabulary and every paragraph opened, so that every element of the file is
// built by its own class; beside libxml2 building its tree of the same bytes
// (xmlReadMemory), in the same run.
//
// Time: Google Benchmark, ours and libxml2 side by side (BM_LoadCatalogueAllOpen against
// BM_LoadLibxml2; BM_LoadCatalogueClosed is the engine's own load, paragraphs closed).
//
// Memory: each load runs once in a child process of its own, so that one does not hide the
// other: the child resets its peak resident set (/proc/self/clear_refs), loads, and reports
// the rise of its peak resident set (VmHWM) and of its heap in use (mallinfo2) over what it
// held before. The figures are printed before the timings, with the ratios to libxml2's.
// With --profile-load the program only loads once, for a heap profiler.
// Goal: at most twice libxml2's memory.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "XMLlib/Source/XMLSource.h"
#include "XMLlib/Tree/XMLElementBase.h"
#include "document/Registry/ElementRegistry.h"
#include "document/Text/TextP.h"

// libxml2's tree parse, declared here (its headers live outside the default include path
// and this program is built by the plain benchmark rules, which add only libraries).
extern "C" {
struct _xmlDoc;
_xmlDoc* xmlReadMemory(const char* buffer, int size, const char* url, const char* encoding, int options);
void xmlFreeDoc(_xmlDoc* doc);
}

namespace {

constexpr int kXmlParseNoNet = 1 << 11;  // XML_PARSE_NONET

#ifndef NIMBREL_BENCH_SOURCE_DIR
#define NIMBREL_BENCH_SOURCE_DIR "."
#endif

// The document, inflated once.
const std::string& Document() {
    static const std::string doc = [] {
        const std::string path = std::string(NIMBREL_BENCH_SOURCE_DIR) + "/../tests/data/fodt-large/lo-large.fodt.gz";
        std::string out;
        gzFile f = gzopen(path.c_str(), "rb");
        if (!f) {
            std::fprintf(stderr, "cannot open %s\n", path.c_str());
            std::exit(1);
        }
        char buffer[1 << 16];
        int n;
        while ((n = gzread(f, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
        gzclose(f);
        if (n < 0 || out.size() < (1u << 20)) {
            std::fprintf(stderr, "%s is not the large document\n", path.c_str());
            std::exit(1);
        }
        return out;
    }();
    return doc;
}

class CMemorySource : public CXMLMemorySource {
public:
    explicit CMemorySource(const std::string& text) : m_text(text) { Init(&DocumentVocabulary()); }

private:
    std::string_view Bytes() const override { return m_text; }
    const std::string& m_text;
};

// Opens every paragraph below `e`, and those inside opened ones; counts the elements.
bool OpenAll(CXMLElementBase* e, size_t& elements) {
    ++elements;
    if (auto* p = dynamic_cast<COOTextP*>(e))
        if (!p->OpenParagraph()) return false;
    for (int32_t i = 0; i < e->GetChildCount(); ++i)
        if (!OpenAll(e->GetChild(static_cast<uint32_t>(i)), elements)) return false;
    return true;
}

size_t CountAll(CXMLElementBase* e) {
    size_t n = 1;
    for (int32_t i = 0; i < e->GetChildCount(); ++i) n += CountAll(e->GetChild(static_cast<uint32_t>(i)));
    return n;
}

void BM_LoadCatalogueAllOpen(benchmark::State& state) {
    const std::string& doc = Document();
    size_t elements = 0;
    for (auto _ : state) {
        CMemorySource source(doc);
        elements = 0;
        if (!source.Load(u"office:document") || !OpenAll(source.GetRoot(), elements))
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(source.GetRoot());
    }
    state.counters["nodes"] = static_cast<double>(elements);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_LoadCatalogueAllOpen)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_LoadCatalogueClosed(benchmark::State& state) {
    const std::string& doc = Document();
    for (auto _ : state) {
        CMemorySource source(doc);
        if (!source.Load(u"office:document")) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(source.GetRoot());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_LoadCatalogueClosed)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_LoadLibxml2(benchmark::State& state) {
    const std::string& doc = Document();
    for (auto _ : state) {
        _xmlDoc* d = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "doc.xml", nullptr, kXmlParseNoNet);
        if (!d) state.SkipWithError("parse failed");
        xmlFreeDoc(d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_LoadLibxml2)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// ---- memory, one child process per load ----

// A "Vm...:" line of /proc/self/status, in KiB (-1 when missing).
long StatusKiB(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(f, line))
        if (line.compare(0, n, key) == 0) return std::strtol(line.c_str() + n + 1, nullptr, 10);
    return -1;
}

size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

struct SMemory {
    long peakRiseKiB = -1;  // rise of the peak resident set over the resident set before
    long heldRiseKiB = -1;  // rise of the resident set with the tree still held
    long heapKiB = -1;  // heap in use by the tree (mallinfo2)
    long nodes = 0;
};

// Runs `load` in a child process; it keeps what it built until measured.
SMemory MeasureInChild(const std::function<long()>& load) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid < 0) return {};
    if (pid == 0) {
        close(fds[0]);
        SMemory m;
        // Reset the peak to the present resident set (5: clear the peak; since Linux 4.0).
        const int cr = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
        const bool reset = cr >= 0 && write(cr, "5", 1) == 1;
        if (cr >= 0) close(cr);
        const long rssBefore = StatusKiB("VmRSS:");
        const size_t heapBefore = HeapInUse();
        m.nodes = load();
        const long hwm = StatusKiB("VmHWM:");
        m.peakRiseKiB = reset ? hwm - rssBefore : -1;
        m.heldRiseKiB = StatusKiB("VmRSS:") - rssBefore;
        m.heapKiB = static_cast<long>((HeapInUse() - heapBefore) / 1024);
        (void)!write(fds[1], &m, sizeof m);
        _exit(0);
    }
    close(fds[1]);
    SMemory m;
    if (read(fds[0], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) m = {};
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return m;
}

void ReportMemory() {
    const std::string& doc = Document();
    if (!InitElementRegistry()) std::fprintf(stderr, "the element registry did not build\n");
    // Keep what is built alive in the child until measured: the child exits right after.
    const SMemory ours = MeasureInChild([&doc] {
        auto* source = new CMemorySource(doc);
        size_t elements = 0;
        if (!source->Load(u"office:document") || !OpenAll(source->GetRoot(), elements)) return -1L;
        return static_cast<long>(elements);
    });
    const SMemory closed = MeasureInChild([&doc] {
        auto* source = new CMemorySource(doc);
        if (!source->Load(u"office:document")) return -1L;
        return static_cast<long>(CountAll(source->GetRoot()));
    });
    const SMemory theirs = MeasureInChild([&doc] {
        _xmlDoc* d = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "doc.xml", nullptr, kXmlParseNoNet);
        return d ? 1L : -1L;
    });
    const auto ratio = [](long a, long b) { return b > 0 ? static_cast<double>(a) / static_cast<double>(b) : 0.0; };
    std::printf("Document: %zu bytes (LibreOffice-written)\n", doc.size());
    std::printf("%-28s %12s %12s %12s %10s\n", "memory (KiB)", "peak rise", "held rise", "heap", "nodes");
    const auto row = [](const char* name, const SMemory& m) {
        std::printf("%-28s %12ld %12ld %12ld %10ld\n", name, m.peakRiseKiB, m.heldRiseKiB, m.heapKiB, m.nodes);
    };
    row("ours, every element built", ours);
    row("ours, paragraphs closed", closed);
    row("libxml2 tree", theirs);
    std::printf(
        "ratio to libxml2 (peak / held / heap): every element %.2f / %.2f / %.2f; closed %.2f / %.2f / %.2f\n\n",
        ratio(ours.peakRiseKiB, theirs.peakRiseKiB), ratio(ours.heldRiseKiB, theirs.heldRiseKiB),
        ratio(ours.heapKiB, theirs.heapKiB), ratio(closed.peakRiseKiB, theirs.peakRiseKiB),
        ratio(closed.heldRiseKiB, theirs.heldRiseKiB), ratio(closed.heapKiB, theirs.heapKiB));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // "--profile-load": one load with every element built, in this process and nothing
    // else, for a heap profiler (heaptrack, massif) to attribute the memory.
    if (argc > 1 && std::strcmp(argv[1], "--profile-load") == 0) {
        InitElementRegistry();
        CMemorySource source(Document());
        size_t elements = 0;
        const bool ok = source.Load(u"office:document") && OpenAll(source.GetRoot(), elements);
        std::printf("%s: %zu nodes\n", ok ? "loaded" : "failed", elements);
        return ok ? 0 : 1;
    }
    ReportMemory();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
