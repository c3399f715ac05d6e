// nimbrel-virtual-port: the virtual serial port for Linux.
//
// It makes a pseudo-terminal, publishes it as "Halvora-Virtual-Serial-Port" in the user's
// runtime folder (where the gateway's port discovery looks), with the name of the ring it
// feeds beside it, and copies everything the CAT software writes to it into the gateway's
// shared-memory ring. It reads the terminal at all times, so the CAT program's writes never
// wait: what the ring cannot take waits in a spill held here (64 MiB unless --spill says
// otherwise) and goes into the ring in order as the gateway reads; only past that are bytes
// dropped, which the log says once, and counts at the end. When the gateway starts, and at
// every Connect, it drops what waits here at the gateway's request and tells the gateway
// where in the ring that took effect, so that a transcript begins at Connect; at
// Disconnect it moves everything the CAT program wrote before it (what waits here, and
// what the terminal hands over within a moment) into the ring ahead of anything newer,
// and tells the gateway where that ends, so that the transcript ends there. A ring whose
// busy word a killed writer left set is freed (and the log says so); a damaged ring header
// is said once, and rewritten whole and empty at the gateway's next request. While nothing
// happens it sleeps: it wakes for the CAT program's bytes, for the gateway's request (the
// gateway wakes it), and otherwise about once a second. It runs until SIGTERM, SIGINT or
// SIGHUP, and removes what it published (and the ring, when nobody else has it open) before
// it ends. One of them that it was started with ignored (SIGHUP under nohup) stays ignored:
// the port outlives it.
//
// Its end: at a stop signal it first takes the CAT program's side away, so that no write
// succeeds whose bytes it does not read: the terminal's output stops (a write from then on
// waits, or fails with EAGAIN, and fails with EIO once the port has closed), and it reads
// what the terminal holds to its end. Then a drain: while the gateway has the ring and bytes
// of its run wait here (or its request is under way), it goes on handing them over as the
// gateway reads, until nothing has moved for kDrainQuietMs or the drain's bound (60 s,
// --drain-most) has passed in all (said on standard error), or a second SIGINT or SIGTERM
// comes a second or more after the first (the signals one event sends, a terminal closed
// under a shell, a log-out, are one stop; a SIGHUP never ends the drain). What it then still
// holds is dropped; the count of the run's bytes among them is left in the ring's control
// object, where the gateway reads it and reports them as not read (RingControl.h's end
// words). Where the terminal cannot be stopped (said on standard error) it reads until the
// terminal stays empty for 20 ms, and the count is a lower bound ("may be missing").
//
// On start it prints one line, "Halvora virtual serial port: <link> -> <terminal>", and
// flushes it, so that a script (or a test) learns where to write. The link leads to the
// terminal through this program's own descriptor of it, so once the program has ended,
// however it ended, the link leads nowhere until the next run republishes it.
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "app/Serial/VirtualSerialPort.h"
#include "platform/device_calls.h"
#include "platform/signals.h"

namespace {

// The drain's bounds (see the top): nothing moved for this long, or this long in all (the
// default; --drain-most sets another, for tests that look at the bound).
constexpr uint32_t kDrainQuietMs = 2000;
constexpr uint32_t kDrainMostMs = 60000;
// A SIGINT or SIGTERM this long after the first stop signal ends the drain at once.
constexpr int64_t kInsistMs = 1000;

volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_insist = 0;
int64_t g_firstStopMs = 0;  // written in the handler before g_stop is raised

int64_t MonotonicMs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);  // safe in a signal handler
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void OnSignal(int signal) {
    if (!g_stop) {
        g_firstStopMs = MonotonicMs();
        g_stop = 1;
    } else if (signal != SIGHUP && MonotonicMs() - g_firstStopMs >= kInsistMs) {
        g_insist = 1;
    }
}

// "2 s", "1.5 s".
std::string Seconds(uint32_t ms) {
    char text[32];
    if (ms % 1000 == 0) {
        std::snprintf(text, sizeof text, "%u s", ms / 1000);
    } else {
        std::snprintf(text, sizeof text, "%u.%03u s", ms / 1000, ms % 1000);
    }
    return text;
}

int Usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: nimbrel-virtual-port [--folder DIR] [--name NAME] [--ring NAME] [--group GID] [--spill SIZE]\n"
                 "                            [--drain-most MS]\n"
                 "  --folder DIR  where to publish the port (default: $XDG_RUNTIME_DIR/nimbrel,\n"
                 "                else $TMPDIR/nimbrel-<uid>)\n"
                 "  --name NAME   the published name; it must contain \"Halvora\" for the gateway to find it\n"
                 "                (default: Halvora-Virtual-Serial-Port)\n"
                 "  --ring NAME   the shared-memory ring to feed (default: Global\\VLHALQSERIAL)\n"
                 "  --group GID   let this group open a ring this program creates (mode 0660)\n"
                 "  --spill SIZE  what may wait here while nobody reads the ring, in bytes or with\n"
                 "                K, M or G (binary; default 64M, at most 2G); past it bytes are dropped\n"
                 "  --drain-most MS  the longest the end's hand-over may last, in milliseconds (default\n"
                 "                60000; tests shorten it)\n"
                 "  --help        print this and end\n"
                 "It runs until SIGTERM, SIGINT or SIGHUP (one it was started with ignored, such as SIGHUP\n"
                 "under nohup, stays ignored); then the port takes no more writes (a write waits,\n"
                 "and fails once the port has closed), and, while the gateway reads, it first hands over\n"
                 "everything written before (until nothing moves for 2 s, at most 60 s; a second SIGINT or\n"
                 "SIGTERM a second later ends it at once), and leaves the count of what it dropped for the\n"
                 "gateway.\n"
                 "Exit status: 0 after a signal; 1 on a failure;\n"
                 "2 for a wrong command line; 3 when the folder is not safe to use; 4 when another\n"
                 "virtual port already feeds the ring or publishes the name, or another program has the\n"
                 "ring open with another size.\n");
    return out == stdout ? 0 : 2;
}

int BadArgument(const std::string& what) {
    std::fprintf(stderr, "nimbrel-virtual-port: %s\n", what.c_str());
    return Usage(stderr);
}

// "65536", "64K", "64M", "1G" (binary multiples); false when it is not such a size.
bool ParseSize(const std::string& text, uint64_t* size) {
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0 || digits > 10) return false;
    uint64_t value = std::strtoull(text.substr(0, digits).c_str(), nullptr, 10);
    const std::string unit = text.substr(digits);
    int shift = 0;
    if (unit == "K" || unit == "k" || unit == "KiB")
        shift = 10;
    else if (unit == "M" || unit == "MiB")
        shift = 20;
    else if (unit == "G" || unit == "GiB")
        shift = 30;
    else if (!unit.empty())
        return false;
    if (value > (CVirtualSerialPort::kMaxSpillLimit >> shift)) return false;
    *size = value << shift;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // The whole command line is checked before anything is made.
    CVirtualSerialPort::SOptions options;
    uint32_t drainMostMs = kDrainMostMs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") return Usage(stdout);
        const bool known = arg == "--folder" || arg == "--name" || arg == "--ring" || arg == "--group" ||
                           arg == "--spill" || arg == "--drain-most";
        if (!known) return BadArgument("unknown option \"" + arg + "\"");
        if (i + 1 >= argc) return BadArgument(arg + " needs a value");
        const std::string value = argv[++i];
        if (arg == "--folder") {
            options.folder = value;
        } else if (arg == "--name") {
            options.linkName = value;
        } else if (arg == "--ring") {
            options.ring.name = value;
        } else if (arg == "--group") {
            if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) {
                return BadArgument("--group needs a numeric group id");
            }
            options.ring.group = static_cast<gid_t>(std::stoul(value));
        } else if (arg == "--drain-most") {
            if (value.empty() || value.size() > 7 || value.find_first_not_of("0123456789") != std::string::npos) {
                return BadArgument("--drain-most needs milliseconds, at most 9999999");
            }
            drainMostMs = static_cast<uint32_t>(std::stoul(value));
        } else if (!ParseSize(value, &options.spillLimit)) {
            return BadArgument("--spill needs a size of at most 2G, such as 65536, 512K or 64M");
        }
    }
    if (options.linkName.find("Halvora") == std::string::npos) {
        std::fprintf(stderr, "nimbrel-virtual-port: warning: \"%s\" lacks \"Halvora\"; the gateway will not find it\n",
                     options.linkName.c_str());
    }

    // The stop signals are blocked except while waiting, so that none slips in between the
    // check of the flag and the wait. One it was started with ignored (SIGHUP under nohup) is
    // what the user asked for: it stays ignored, and is no stop (platform/signals.h).
    constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
    const std::vector<int> taken = nimbrel::platform::CatchUnlessIgnored(kStopSignals, OnSignal);
    sigset_t stops, waiting;
    sigemptyset(&stops);
    for (const int s : taken) sigaddset(&stops, s);
    sigprocmask(SIG_BLOCK, &stops, &waiting);
    // The wait takes them whatever the mask it inherited (a launcher may start it with them
    // blocked): otherwise they would stay pending, and the port would never end at them.
    for (const int s : taken) sigdelset(&waiting, s);
    signal(SIGPIPE, SIG_IGN);

    CVirtualSerialPort port;
    port.SetNoticeSink([](const std::string& text) {
        std::fprintf(stderr, "nimbrel-virtual-port: %s\n", text.c_str());
        std::fflush(stderr);
    });
    if (const int e = port.Start(options)) {
        std::fprintf(stderr, "nimbrel-virtual-port: %s\n", port.Message().c_str());
        return e == EACCES ? 3 : e == EBUSY ? 4 : 1;
    }
    std::printf("Halvora virtual serial port: %s -> %s\n", port.LinkPath().c_str(), port.TerminalPath().c_str());
    std::fflush(stdout);

    const auto& sys = nimbrel::platform::DeviceSys();
    bool reportedDrop = false;
    uint64_t reportedFreed = 0;
    int status = 0;
    bool held = false;
    while (!g_stop) {
        if (port.Pump(&held) != 0) {
            std::fprintf(stderr, "nimbrel-virtual-port: %s\n", port.Message().c_str());
            status = 1;
            break;
        }
        if (port.StaleBusyFreed() != reportedFreed) {
            reportedFreed = port.StaleBusyFreed();
            std::fprintf(stderr,
                         "nimbrel-virtual-port: the ring's writer flag stayed set with no writer behind it (one "
                         "ended inside a write); it is freed and input flows again\n");
        }
        if (port.BytesDropped() != 0 && !reportedDrop) {
            reportedDrop = true;
            std::fprintf(stderr,
                         "nimbrel-virtual-port: nothing reads the ring and the spill is full (%" PRIu64
                         " bytes): input that finds no room is dropped (counted at the end)\n",
                         port.SpillLimit());
        }
        // Sleep until the CAT program writes, the gateway raises a request, or the port has
        // something to look at again (bytes that wait for the ring, a busy word to watch);
        // while nothing happens it does not wake on its own.
        pollfd p[2] = {{port.TerminalFd(), POLLIN, 0}, {port.RequestFd(), POLLIN, 0}};
        const int lookMs = port.NextLookMs();
        const timespec look{lookMs / 1000, (lookMs % 1000) * 1000000L};
        const int r = sys.ppoll(p, port.RequestFd() >= 0 ? 2 : 1, lookMs < 0 ? nullptr : &look, &waiting);
        if (r < 0 && errno != EINTR) {
            std::perror("nimbrel-virtual-port: poll");
            status = 1;
            break;
        }
    }
    // The CAT program's side goes first: from now on its writes wait, and what it wrote is
    // all in the terminal. Take it to the end. Where the terminal cannot be stopped, take what
    // it hands over until it stays empty for 20 ms (bytes written after that are dropped with
    // the terminal: the count left for the gateway then says "at least").
    const int stopped = status == 0 ? port.StopWriters() : 0;
    if (stopped != 0) {
        std::fprintf(stderr,
                     "nimbrel-virtual-port: cannot stop the terminal's writers (%s); bytes written while it closes may "
                     "be missing\n",
                     std::strerror(stopped));
        std::fflush(stderr);
    }
    for (int turn = 0; status == 0 && (port.WritersStopped() || turn < 64); ++turn) {
        pollfd p{port.TerminalFd(), POLLIN, 0};
        const timespec settle{0, port.WritersStopped() ? 0 : 20 * 1000 * 1000};
        if (sys.ppoll(&p, 1, &settle, nullptr) <= 0) break;
        if (port.Pump(&held) != 0) break;
    }
    // The drain: the run's bytes go on to the gateway while it reads them (see the top).
    if (status == 0 && port.HasWorkForReader() && port.RingHasReader() && !g_insist) {
        std::fprintf(stderr,
                     "nimbrel-virtual-port: ending: handing the %" PRIu64
                     " bytes that wait here to the gateway first (until nothing moves for %s, at most %s; "
                     "a second Ctrl-C or SIGTERM ends it at once)\n",
                     port.RunBytesHeld(), Seconds(kDrainQuietMs).c_str(), Seconds(drainMostMs).c_str());
        std::fflush(stderr);
        const int64_t start = MonotonicMs();
        int64_t lastMove = start;
        uint64_t moved = port.BytesDelivered() + port.DropsAnswered() + port.FinalsAnswered() + port.FinalsGivenUp();
        while (!g_insist && port.HasWorkForReader() && port.RingHasReader()) {
            const int64_t now = MonotonicMs();
            if (now - lastMove >= kDrainQuietMs || now - start >= drainMostMs) {
                const bool most = now - start >= drainMostMs;
                std::fprintf(stderr, "nimbrel-virtual-port: the gateway %s %s; the drain ends\n",
                             most ? "took longer than" : "took nothing for",
                             Seconds(most ? drainMostMs : kDrainQuietMs).c_str());
                break;
            }
            pollfd p[2] = {{port.TerminalFd(), POLLIN, 0}, {port.RequestFd(), POLLIN, 0}};
            const int lookMs = std::clamp(port.NextLookMs(), 0, static_cast<int>(CVirtualSerialPort::kLookMs));
            const timespec look{0, lookMs * 1000000L};
            (void)sys.ppoll(p, port.RequestFd() >= 0 ? 2 : 1, &look, &waiting);
            if (port.Pump(&held) != 0) break;
            const uint64_t nowMoved =
                port.BytesDelivered() + port.DropsAnswered() + port.FinalsAnswered() + port.FinalsGivenUp();
            if (nowMoved != moved) {
                moved = nowMoved;
                lastMove = MonotonicMs();
            }
        }
    }
    const uint64_t spillFull = port.BytesDropped();
    const uint64_t lost = port.End();
    if (spillFull != 0) {
        std::fprintf(stderr, "nimbrel-virtual-port: %" PRIu64 " bytes were dropped because the spill was full\n",
                     spillFull);
    }
    if (lost != 0) {
        std::fprintf(stderr,
                     "nimbrel-virtual-port: %" PRIu64
                     " bytes still waiting for the ring were lost at the end; their count is left for the "
                     "gateway, which reports what its run lacks as not read\n",
                     lost);
    }
    if (port.Unpublish() != 0) status = 1;
    return status;
}
