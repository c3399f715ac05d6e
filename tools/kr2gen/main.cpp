// nimbrel-kr2gen: writes a generated KR2 realtime stream to standard output (or a file
// such as a serial port's terminal), at the pace of real speech or as fast as possible.
//
//   nimbrel-kr2gen [--wpm N] [--seconds N] [--seed N] [--realtime] [--no-time-codes] [--space-after]
//                  [--out PATH]
//   nimbrel-kr2gen --help
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tools/kr2gen/KR2Generator.h"

namespace {
constexpr const char kUsage[] =
    "usage: nimbrel-kr2gen [--wpm N] [--seconds N] [--seed N] [--realtime] [--no-time-codes] [--space-after]\n"
    "                      [--out PATH]\n"
    "Writes a generated KR2 realtime stream (text, corrections, line, page and time codes, then\n"
    "the end code) to standard output. Each word comes with the space before it (\" word\"), so\n"
    "the gateway shows the text word by word.\n"
    "  --wpm N          words per minute (default 225)\n"
    "  --seconds N      length of the stream in seconds of speech (default 60); written at\n"
    "                   once, as fast as possible, unless --realtime is given\n"
    "  --seed N         seed of the generated text (default 1)\n"
    "  --realtime       pace the stream like a writer at work, instead of as fast as possible\n"
    "  --no-time-codes  leave out the time codes\n"
    "  --space-after    put the space after each word (\"word \") instead: the parser holds a\n"
    "                   piece that ends in a space back, so the text shows a line at a time\n"
    "  --out PATH       write to PATH (an existing file or a serial port's terminal; never made)\n"
    "  --help           print this and end\n";

// Loops because write may take only part of the bytes. An interrupted write is retried, and any
// other failure returns false with errno left for the caller's message.
bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    SKR2GeneratorOptions options;
    double seconds = 60.0;
    bool realtime = false;
    const char* outPath = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A value option with no value after it falls through to the last branch and is rejected
        // as incomplete.
        const bool hasValue = i + 1 < argc;
        if (a == "--wpm" && hasValue) {
            options.wordsPerMinute = std::atof(argv[++i]);
        } else if (a == "--seconds" && hasValue) {
            seconds = std::atof(argv[++i]);
        } else if (a == "--seed" && hasValue) {
            options.seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--out" && hasValue) {
            outPath = argv[++i];
        } else if (a == "--realtime") {
            realtime = true;
        } else if (a == "--no-time-codes") {
            options.timeCodes = false;
        } else if (a == "--space-after") {
            options.spaceAfterWord = true;
        } else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "nimbrel-kr2gen: unknown or incomplete option \"%s\"\n", a.c_str());
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    // The ranges are written negated so that a NaN also fails. atof gives 0 for text that is not a
    // number, which the rate check rejects, while --seconds 0 passes and writes only the end code.
    if (!(options.wordsPerMinute > 0.0 && options.wordsPerMinute < 10000.0) || !(seconds >= 0.0 && seconds < 1e7)) {
        std::fprintf(stderr, "nimbrel-kr2gen: rate or duration out of range\n");
        return 2;
    }
    int fd = 1;
    if (outPath) {
        // A terminal or an existing file: never created here, never truncated.
        fd = open(outPath, O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "nimbrel-kr2gen: cannot open %s: %s\n", outPath, std::strerror(errno));
            return 1;
        }
    }
    CKR2Generator generator(options);
    // In realtime mode the pace is kept in 125 ms steps, and each step carries however many whole
    // words the generator owes by then.
    constexpr uint32_t kSliceMs = 125;
    // The duration is truncated to whole slices: 60 s gives 480 slices, and any leftover part of a
    // slice is not generated.
    const uint64_t slices = static_cast<uint64_t>(seconds * 1000.0 / kSliceMs);
    auto next = std::chrono::steady_clock::now();
    for (uint64_t s = 0; s < slices; ++s) {
        if (!WriteAll(fd, generator.Next(kSliceMs))) {
            std::fprintf(stderr, "nimbrel-kr2gen: write failed: %s\n", std::strerror(errno));
            return 1;
        }
        if (realtime) {
            // The deadline advances by fixed steps from the start, so time spent generating and
            // writing is absorbed and the pacing does not drift. When behind, sleep_until returns
            // at once.
            next += std::chrono::milliseconds(kSliceMs);
            std::this_thread::sleep_until(next);
        }
    }
    // The end code is written even after a run of zero slices. A failure here exits with status 1
    // without a message, and standard output is left open.
    if (!WriteAll(fd, CKR2Generator::End())) return 1;
    if (fd != 1) close(fd);
    return 0;
}
