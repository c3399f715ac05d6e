// Serial lines and pseudo-terminals; see terminal.h.
#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <ctime>

#include "platform/device_calls.h"

namespace nimbrel::platform {
namespace {

int Err() {
    return errno ? errno : EIO;
}

speed_t SpeedFor(unsigned baud) {
    struct Row {
        unsigned baud;
        speed_t speed;
    };
    static constexpr Row kRates[] = {
        {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},   {4800, B4800},
        {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600}, {115200, B115200},
        {230400, B230400}, {460800, B460800}, {921600, B921600},
    };
    for (const Row& r : kRates) {
        if (r.baud == baud) return r.speed;
    }
    return B0;
}

int GetAttr(int fd, termios* t) {
    for (;;) {
        if (DeviceSys().tcgetattr(fd, t) == 0) return 0;
        if (errno != EINTR) return Err();
    }
}

// tcsetattr, tried a second time when the first attempt fails (a busy line may refuse once).
int SetAttr(int fd, const termios& t) {
    int e = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (DeviceSys().tcsetattr(fd, TCSANOW, &t) == 0) return 0;
        e = Err();
    }
    return e;
}

}  // namespace

int OpenTerminal(const std::string& path, File* out) {
    File f;
    if (const int e = f.Open(path, O_RDWR | O_NOCTTY | O_NONBLOCK)) return e;
    termios t{};
    if (const int e = GetAttr(f.Fd(), &t)) return e == EINVAL ? ENOTTY : e;
    *out = std::move(f);
    return 0;
}

int ConfigureSerialLine(int fd, unsigned baud) {
    const speed_t speed = SpeedFor(baud);
    if (speed == B0) return EINVAL;
    termios t{};
    if (const int e = GetAttr(fd, &t)) return e;
    // Raw input and output: no line editing, echo, signals or character translation;
    // XON and XOFF and every other byte pass as data.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                        IXANY | INPCK | IUCLC | IMAXBEL);
    t.c_iflag |= IGNPAR;
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // 8 data bits, no parity, one stop bit, receiver on, modem status lines ignored, no
    // hardware flow control.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    t.c_cc[VSTART] = 0x11;
    t.c_cc[VSTOP] = 0x13;
    if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) return EINVAL;
    return SetAttr(fd, t);
}

int MakeTerminalRaw(int fd) {
    termios t{};
    if (const int e = GetAttr(fd, &t)) return e;
    ::cfmakeraw(&t);
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return SetAttr(fd, t);
}

int StopTerminalWriters(int fd) {
    for (;;) {
        if (::tcflow(fd, TCOOFF) == 0) break;
        if (errno != EINTR) return Err();
    }
    // A writer that looked at the output before it stopped may still be copying its bytes; it
    // holds the terminal's settings while it copies, so setting them, unchanged, waits for it.
    termios t{};
    if (const int e = GetAttr(fd, &t)) return e;
    return SetAttr(fd, t);
}

int SetModemLines(int fd, bool raised) {
    int bits = TIOCM_DTR | TIOCM_RTS;
    if (DeviceSys().modem_lines(fd, raised ? TIOCMBIS : TIOCMBIC, &bits) == 0) return 0;
    return Err();
}

bool IsNoModemLines(int error) noexcept {
    return error == ENOTTY || error == EINVAL || error == ENOTSUP;
}

int PurgeTerminal(int fd) {
    for (;;) {
        if (DeviceSys().tcflush(fd, TCIOFLUSH) == 0) return 0;
        if (errno != EINTR) return Err();
    }
}

int ReadAvailable(int fd, void* buf, size_t n, size_t* got) {
    *got = 0;
    if (n == 0) return 0;
    for (;;) {
        const ssize_t r = DeviceSys().read(fd, buf, n);
        if (r > 0) {
            *got = static_cast<size_t>(r);
            return 0;
        }
        if (r < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
            return Err();
        }
        // A read of 0 bytes is a hang-up on a line set to VMIN 1; if someone set the line
        // to return at once (VMIN 0), it only means nothing waits, which poll tells apart.
        pollfd p{fd, POLLIN, 0};
        const timespec now{0, 0};
        if (DeviceSys().ppoll(&p, 1, &now, nullptr) < 0) return Err();
        return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) ? EIO : 0;
    }
}

int WriteAll(int fd, const void* buf, size_t n) {
    const auto* p = static_cast<const unsigned char*>(buf);
    size_t done = 0;
    while (done < n) {
        const ssize_t w = DeviceSys().write(fd, p + done, n - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd q{fd, POLLOUT, 0};
            if (DeviceSys().ppoll(&q, 1, nullptr, nullptr) < 0 && errno != EINTR) return Err();
            continue;
        }
        return w == 0 ? EIO : Err();
    }
    return 0;
}

int BytesWaiting(int fd, size_t* waiting) {
    int n = 0;
    *waiting = 0;
    if (DeviceSys().modem_lines(fd, FIONREAD, &n) != 0) return errno;
    *waiting = n > 0 ? static_cast<size_t>(n) : 0;
    return 0;
}

bool WaitReadable(int fd, uint32_t ms) {
    timespec end{};
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += static_cast<time_t>(ms / 1000);
    end.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (end.tv_nsec >= 1000000000L) {
        end.tv_sec += 1;
        end.tv_nsec -= 1000000000L;
    }
    for (;;) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        timespec left{end.tv_sec - now.tv_sec, end.tv_nsec - now.tv_nsec};
        if (left.tv_nsec < 0) {
            left.tv_sec -= 1;
            left.tv_nsec += 1000000000L;
        }
        if (left.tv_sec < 0) left = timespec{0, 0};
        pollfd p{fd, POLLIN, 0};
        const int r = DeviceSys().ppoll(&p, 1, &left, nullptr);
        if (r >= 0) return r > 0;
        if (errno != EINTR) return false;
    }
}

int OpenPseudoTerminal(File* master, std::string* slavePath) {
    const int fd = DeviceSys().posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Err();
    File m(fd);
    if (DeviceSys().grantpt(fd) != 0) return Err();
    if (DeviceSys().unlockpt(fd) != 0) return Err();
    char name[128];
    if (const int e = DeviceSys().ptsname_r(fd, name, sizeof name)) return e;
    *slavePath = name;
    *master = std::move(m);
    return 0;
}

}  // namespace nimbrel::platform
