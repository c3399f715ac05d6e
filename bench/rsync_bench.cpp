// The delta engine beside librsync, on the same data in one run.
//
// A 10 MB transcript-like image (XML-ish text of random words) and a new version of it with
// about 1% of its bytes changed in ~1000 scattered edits (inserts, deletes, replacements of
// 1 to 200 bytes). Both sides use 512-byte blocks.
//
//   Encode/...     delta of the new image against the old image's signature, signature
//                  prepared beforehand (ours: CRSyncSession::EncodeDelta; librsync:
//                  rs_delta_begin over a loaded signature with its hash table built)
//   Signature/...  the signature of the old image (ours: BuildSignature; librsync:
//                  rs_sig_begin)
//
// librsync runs with its two current signature kinds: the rabin-karp rolling sum with
// BLAKE2 (its default) and the rsync rolling sum with BLAKE2, strong sums of 8 bytes.
// Compare bytes_per_second between rows of the same group.
#include <benchmark/benchmark.h>
#include <librsync.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "transport/rsync/rsync_session.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kImageSize = 10 * 1024 * 1024;
constexpr size_t kBlock = 512;

Bytes MakeOldImage() {
    static const char* const kWords[] = {
        "the",     "witness",   "court",      "objection", "sustained", "counsel", "record", "exhibit",
        "Q.",      "A.",        "yes",        "no",        "sir",       "on",      "July",   "approximately",
        "vehicle", "statement", "deposition", "ma'am",     "correct",   "and",     "I",      "was",
        "there",   "at",        "time"};
    std::mt19937 rng(12345);
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document><office:body><office:text>";
    while (s.size() < kImageSize) {
        s += "<text:p text:style-name=\"P";
        s += std::to_string(rng() % 9);
        s += "\"><vtx:steno vtx:t=\"";
        s += std::to_string(rng() % 1000000);
        s += "\"/>";
        const int words = 4 + int(rng() % 20);
        for (int w = 0; w < words; ++w) {
            s += kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
            s += ' ';
        }
        s += "</text:p>\n";
    }
    s.resize(kImageSize);
    return Bytes(s.begin(), s.end());
}

// About 1% of the bytes changed, in scattered edits of 1 to 200 bytes.
Bytes MakeNewImage(const Bytes& old) {
    std::mt19937 rng(777);
    Bytes b = old;
    size_t changed = 0;
    while (changed < old.size() / 100) {
        const size_t pos = rng() % b.size();
        const size_t len = 1 + rng() % 200;
        switch (rng() % 3) {
            case 0: {
                Bytes ins(len);
                for (auto& x : ins) x = uint8_t('a' + rng() % 26);
                b.insert(b.begin() + long(pos), ins.begin(), ins.end());
                break;
            }
            case 1: b.erase(b.begin() + long(pos), b.begin() + long(std::min(b.size(), pos + len))); break;
            default:
                for (size_t i = pos; i < std::min(b.size(), pos + len); ++i) b[i] = uint8_t('A' + rng() % 26);
                break;
        }
        changed += len;
    }
    return b;
}

struct Images {
    Bytes old = MakeOldImage();
    Bytes now = MakeNewImage(old);
};

const Images& TheImages() {
    static const Images images;
    return images;
}

// Runs a librsync job over `in` to completion into `out`, and returns the number of bytes
// it wrote. `out` only grows: a buffer reused across iterations is sized (and zero-filled)
// once, as our side's TempBuffer is, so neither side pays for clearing memory per run.
size_t RunJob(rs_job_t* job, const Bytes& in, Bytes& out) {
    const size_t room = in.size() + in.size() / 4 + 65536;
    if (out.size() < room) out.resize(room);
    rs_buffers_t buf{};
    buf.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(in.data()));
    buf.avail_in = in.size();
    buf.eof_in = 1;
    buf.next_out = reinterpret_cast<char*>(out.data());
    buf.avail_out = out.size();
    for (;;) {
        const rs_result r = rs_job_iter(job, &buf);
        if (r == RS_DONE) break;
        if (r != RS_BLOCKED || buf.avail_out == 0) {
            std::fprintf(stderr, "librsync job failed: %s\n", rs_strerror(r));
            std::abort();
        }
    }
    rs_job_free(job);
    return out.size() - buf.avail_out;
}

Bytes LibrsyncSignature(const Bytes& old, rs_magic_number magic) {
    Bytes sig;
    sig.resize(RunJob(rs_sig_begin(kBlock, 8, magic), old, sig));
    return sig;
}

rs_signature_t* LoadLibrsyncSignature(const Bytes& sigBytes) {
    rs_signature_t* sig = nullptr;
    Bytes none;
    (void)RunJob(rs_loadsig_begin(&sig), sigBytes, none);
    if (rs_build_hash_table(sig) != RS_DONE) std::abort();
    return sig;
}

// --- Encode: delta against a prepared signature ------------------------------------

void Encode_Nimbrel(benchmark::State& state) {
    const Images& im = TheImages();
    CRSyncSession session;
    session.BuildSignature(im.old.data(), uint32_t(im.old.size()));
    TempBuffer out;
    for (auto _ : state) {
        if (!session.EncodeDelta(im.now.data(), uint32_t(im.now.size()), &out)) std::abort();
        benchmark::DoNotOptimize(out.GetData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(im.now.size()));
    state.counters["delta_bytes"] = double(out.GetLength());
}

void Encode_Librsync(benchmark::State& state, rs_magic_number magic) {
    const Images& im = TheImages();
    rs_signature_t* sig = LoadLibrsyncSignature(LibrsyncSignature(im.old, magic));
    Bytes out;
    size_t used = 0;
    for (auto _ : state) {
        used = RunJob(rs_delta_begin(sig), im.now, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(im.now.size()));
    state.counters["delta_bytes"] = double(used);
    rs_free_sumset(sig);
}

// --- Signature of the old image --------------------------------------------------------

void Signature_Nimbrel(benchmark::State& state) {
    const Images& im = TheImages();
    CRSyncSession session;
    for (auto _ : state) {
        session.BuildSignature(im.old.data(), uint32_t(im.old.size()));
        benchmark::DoNotOptimize(session.Table().EntryCount());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(im.old.size()));
}

void Signature_Librsync(benchmark::State& state, rs_magic_number magic) {
    const Images& im = TheImages();
    Bytes sig;
    for (auto _ : state) {
        benchmark::DoNotOptimize(RunJob(rs_sig_begin(kBlock, 8, magic), im.old, sig));
        benchmark::DoNotOptimize(sig.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(im.old.size()));
}

}  // namespace

BENCHMARK(Encode_Nimbrel)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encode_Librsync, rabinkarp_blake2, RS_RK_BLAKE2_SIG_MAGIC)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encode_Librsync, rollsum_blake2, RS_BLAKE2_SIG_MAGIC)->Unit(benchmark::kMillisecond);
BENCHMARK(Signature_Nimbrel)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Signature_Librsync, rabinkarp_blake2, RS_RK_BLAKE2_SIG_MAGIC)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Signature_Librsync, rollsum_blake2, RS_BLAKE2_SIG_MAGIC)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
