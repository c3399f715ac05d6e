// nimbrel-virtual-port: the virtual serial port for Linux.
//
// It makes a pseudo-terminal, publishes it as "Halvora-Virtual-Serial-Port" in the user's
// runtime folder (where the gateway's port discovery looks), and copies everything the
// CAT software writes to it into the gateway's shared-memory ring. It runs until SIGTERM,
// SIGINT or SIGHUP, and removes what it published before it ends.
//
//   nimbrel-virtual-port [--folder DIR] [--name NAME] [--ring NAME] [--group GID]
//
// On start it prints one line, "Halvora virtual serial port: <link> -> <terminal>", and
// flushes it, so that a script (or a test) learns where to write.
#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/Serial/VirtualSerialPort.h"
#include "platform/device_calls.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) {
    g_stop = 1;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: nimbrel-virtual-port [--folder DIR] [--name NAME] [--ring NAME] [--group GID]\n"
                 "  --folder DIR  where to publish the port (default: $XDG_RUNTIME_DIR/nimbrel)\n"
                 "  --name NAME   the published name; it must contain \"Halvora\" for the gateway to find it\n"
                 "  --ring NAME   the shared-memory ring (default: Global\\VLHALQSERIAL)\n"
                 "  --group GID   let this group open a ring this program creates (mode 0660)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    CVirtualSerialPort::SOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return Usage();
        const std::string value = argv[++i];
        if (arg == "--folder") {
            options.folder = value;
        } else if (arg == "--name") {
            options.linkName = value;
        } else if (arg == "--ring") {
            options.ring.name = value;
        } else if (arg == "--group") {
            if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) {
                return Usage();
            }
            options.ring.group = static_cast<gid_t>(std::stoul(value));
        } else {
            return Usage();
        }
    }
    if (options.linkName.find("Halvora") == std::string::npos) {
        std::fprintf(stderr, "nimbrel-virtual-port: warning: \"%s\" lacks \"Halvora\"; the gateway will not find it\n",
                     options.linkName.c_str());
    }

    // The stop signals are blocked except while waiting, so that none slips in between the
    // check of the flag and the wait.
    sigset_t stops, waiting;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    sigprocmask(SIG_BLOCK, &stops, &waiting);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    CVirtualSerialPort port;
    if (const int e = port.Start(options)) {
        std::fprintf(stderr, "nimbrel-virtual-port: %s\n", port.Message().c_str());
        return e == EACCES ? 3 : 1;
    }
    std::printf("Halvora virtual serial port: %s -> %s\n", port.LinkPath().c_str(), port.TerminalPath().c_str());
    std::fflush(stdout);

    const auto& sys = nimbrel::platform::DeviceSys();
    int32_t reportedRingError = 0;
    int status = 0;
    bool held = false;
    while (!g_stop) {
        pollfd p{port.TerminalFd(), POLLIN, 0};
        // While bytes wait for room in the ring, look again every 10 ms instead of waiting
        // for more input.
        const timespec retry{0, 10 * 1000 * 1000};
        const int r = sys.ppoll(&p, held ? 0 : 1, held ? &retry : nullptr, &waiting);
        if (r < 0 && errno != EINTR) {
            std::perror("nimbrel-virtual-port: poll");
            status = 1;
            break;
        }
        if (g_stop) break;
        if (const int e = port.Pump(&held)) {
            std::fprintf(stderr, "nimbrel-virtual-port: %s\n", port.Message().c_str());
            status = 1;
            break;
        }
        if (port.RingError() != reportedRingError) {
            reportedRingError = port.RingError();
            if (reportedRingError == kRingOutOfRange) {
                std::fprintf(stderr, "nimbrel-virtual-port: the ring's header is corrupt; input waits\n");
            }
        }
    }
    // Hand over what is already here, once, then withdraw the port.
    (void)port.Pump(&held);
    if (port.Unpublish() != 0) status = 1;
    return status;
}
