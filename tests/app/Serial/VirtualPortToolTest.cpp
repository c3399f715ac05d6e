// The virtual serial port program end to end: it publishes a terminal where discovery
// finds it, a real program (cat) writes a file to that terminal and every byte arrives in
// the ring in order, and after SIGTERM its published name is gone. A writer never waits on
// it while nobody reads the ring; past its spill it drops, says so once and counts. One
// port per name and per ring; nothing stays behind; its command line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SerialTestSupport.h"
#include "app/Serial/ComPortDiscovery.h"
#include "app/Serial/PublishedRing.h"
#include "app/Serial/RingByteSource.h"
#include "app/Serial/RingControl.h"
#include "app/Serial/SerialRingBuffer.h"
#include "app/Serial/VirtualSerialPort.h"

using serial_test::Child;
using serial_test::PortLine;

namespace {

// Whether `path` opens the terminal `terminal` (both followed to the device).
bool LeadsToTerminal(const std::string& path, const std::string& terminal) {
    struct stat a {};
    struct stat b {};
    return ::stat(path.c_str(), &a) == 0 && ::stat(terminal.c_str(), &b) == 0 && S_ISCHR(a.st_mode) &&
           a.st_rdev == b.st_rdev;
}

}  // namespace

TEST(VirtualPortTool, CatIntoThePortReachesTheRingAndSigtermWithdrawsIt) {
#ifndef NIMBREL_VIRTUAL_PORT
    GTEST_SKIP() << "the virtual port program is not built";
#else
    if (::access("/bin/sh", X_OK) != 0) GTEST_SKIP() << "no /bin/sh to run cat";
    serial_test::UniqueRing name;
    serial_test::TempDir dir;
    const std::string folder = dir.path + "/ports";
    const std::string link = folder + "/Halvora-Virtual-Serial-Port";
    // A leftover of an earlier run that was killed: replaced by the new link.
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    std::filesystem::create_symlink("/nonexistent/pts/77", link);

    CSerialRingBuffer ring(kRingMappingSize, name.Settings());
    ASSERT_EQ(ring.Open(), 0);

    Child tool;
    ASSERT_TRUE(tool.Start({NIMBREL_VIRTUAL_PORT, "--folder", folder, "--ring", name.name}));
    std::string published, terminal;
    ASSERT_TRUE(PortLine(tool, &published, &terminal)) << tool.Transcript();
    EXPECT_EQ(published, link);
    EXPECT_EQ(terminal.rfind("/dev/pts/", 0), 0u) << terminal;
    // The link leads to the terminal through the port's own descriptor of it.
    EXPECT_EQ(std::filesystem::read_symlink(link).string().rfind("/proc/" + std::to_string(tool.Pid()) + "/fd/", 0),
              0u);
    EXPECT_TRUE(LeadsToTerminal(link, terminal));

    // Discovery finds it as the virtual port.
    nimbrel::platform::SDeviceRoots roots;
    roots.published = folder;
    roots.sysfs = dir.path + "/no-sys";
    const SComPortDiscovery found = DiscoverComPorts(roots);
    ASSERT_TRUE(found.virtualFound);
    EXPECT_EQ(found.virtualPort.devicePath, link);

    // 200 KB of every byte value, three times the ring, written by cat through the link.
    std::string data(200000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + i / 509) & 0xFF);
    const std::string file = dir.path + "/stream.bin";
    std::ofstream(file, std::ios::binary) << data;
    Child cat;
    ASSERT_TRUE(cat.Start({"/bin/sh", "-c", "cat \"$0\" > \"$1\"", file, link}));

    std::string got;
    std::vector<char> buf(65536);
    for (int turn = 0; turn < 30000 && got.size() < data.size(); ++turn) {
        const int32_t n = ring.Read(static_cast<int32_t>(buf.size()), buf.data());
        if (n > 0)
            got.append(buf.data(), static_cast<size_t>(n));
        else
            serial_test::PauseMs(1);
    }
    EXPECT_EQ(cat.WaitExit(), 0) << cat.Transcript();
    ASSERT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);

    EXPECT_EQ(tool.Terminate(), 0) << tool.Transcript();
    struct stat st {};
    EXPECT_NE(::lstat(link.c_str(), &st), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(DiscoverComPorts(roots).virtualFound);
#endif
}

TEST(VirtualPortTool, RefusesAFolderOpenToOthers) {
#ifndef NIMBREL_VIRTUAL_PORT
    GTEST_SKIP() << "the virtual port program is not built";
#else
    serial_test::UniqueRing name;
    serial_test::TempDir dir;
    const std::string folder = dir.path + "/shared";
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::all, std::filesystem::perm_options::replace);
    Child tool;
    ASSERT_TRUE(tool.Start({NIMBREL_VIRTUAL_PORT, "--folder", folder, "--ring", name.name}));
    EXPECT_EQ(tool.WaitExit(), 3) << tool.Transcript();
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_FALSE(name.Exists());
#endif
}

namespace {

// The byte at stream position i (no short period, so a skipped or repeated piece shows).
char PortStreamByte(uint64_t i) {
    uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 31;
    return static_cast<char>(x >> 24);
}

// Writes `total` stream bytes to the terminal in pieces of `piece`, through a non-blocking
// descriptor so that a stalled port cannot hang the test: the time until each piece is
// wholly taken is the time a blocking writer would have waited. The longest such wait in
// microseconds, or -1 when a piece waited more than 10 s.
int64_t WriteStream(const std::string& terminal, uint64_t total, size_t piece) {
    const int fd = ::open(terminal.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    std::string buf(piece, '\0');
    int64_t longest = 0;
    for (uint64_t at = 0; at < total;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(piece, total - at));
        for (size_t k = 0; k < n; ++k) buf[k] = PortStreamByte(at + k);
        timespec t0{}, t1{};
        ::clock_gettime(CLOCK_MONOTONIC, &t0);
        size_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(fd, buf.data() + done, n - done);
            if (w > 0) {
                done += static_cast<size_t>(w);
                continue;
            }
            if (w < 0 && errno != EAGAIN && errno != EINTR) break;
            ::clock_gettime(CLOCK_MONOTONIC, &t1);
            if ((t1.tv_sec - t0.tv_sec) * 1000 + (t1.tv_nsec - t0.tv_nsec) / 1000000 > 10000) break;
            pollfd p{fd, POLLOUT, 0};
            (void)::poll(&p, 1, 100);
        }
        ::clock_gettime(CLOCK_MONOTONIC, &t1);
        if (done < n) {
            ::close(fd);
            return -1;
        }
        longest = std::max<int64_t>(longest, (t1.tv_sec - t0.tv_sec) * 1000000 + (t1.tv_nsec - t0.tv_nsec) / 1000);
        at += n;
    }
    ::close(fd);
    return longest;
}

// Reads the ring until `want` bytes came or nothing more came for 5 s.
std::string ReadRing(CSerialRingBuffer& ring, uint64_t want) {
    std::string got;
    std::vector<char> buf(65536);
    int64_t last = serial_test::NowMs();
    while (got.size() < want && serial_test::NowMs() - last < 5000) {
        const int32_t n = ring.Read(static_cast<int32_t>(buf.size()), buf.data());
        if (n > 0) {
            got.append(buf.data(), static_cast<size_t>(n));
            last = serial_test::NowMs();
        } else {
            serial_test::PauseMs(1);
        }
    }
    return got;
}

// The count at the start of the port's log line that contains `phrase`
// ("nimbrel-virtual-port: N bytes ..."); -1 when there is no such line.
int64_t LoggedCount(const Child& port, const std::string& phrase) {
    const std::string head = "nimbrel-virtual-port: ";
    for (const std::string& l : port.lines) {
        if (l.rfind(head, 0) == 0 && l.find(phrase) != std::string::npos) {
            return std::strtoll(l.c_str() + head.size(), nullptr, 10);
        }
    }
    return -1;
}

}  // namespace

TEST(VirtualPortTool, AWriterNeverWaitsWhileNobodyReadsAndThenEveryByteArrivesInOrder) {
#ifndef NIMBREL_VIRTUAL_PORT
    GTEST_SKIP() << "the virtual port program is not built";
#else
    serial_test::UniqueRing name;
    serial_test::TempDir dir;
    Child tool;
    ASSERT_TRUE(tool.Start({NIMBREL_VIRTUAL_PORT, "--folder", dir.path, "--ring", name.name}));
    std::string link, terminal;
    ASSERT_TRUE(PortLine(tool, &link, &terminal)) << tool.Transcript();

    // 1 MiB, sixteen rings' worth, with nobody reading: a CAT program writing 4 KiB at a
    // time never waits for the port to take a piece.
    constexpr uint64_t kTotal = 1u << 20;
    const int64_t longest = WriteStream(link, kTotal, 4096);
    ASSERT_GE(longest, 0) << "a write stalled for more than 10 s";
    std::printf("longest wait of a writer: %.3f ms\n", static_cast<double>(longest) / 1000.0);
    ::testing::Test::RecordProperty("longest_write_wait_us", std::to_string(longest));
    // A port that stopped reading its terminal would hold the writer for as long as nobody
    // reads the ring; a port that reads at all times takes each piece within milliseconds
    // (printed above). The bound is wide, so that a loaded machine's scheduling never
    // decides the result.
    EXPECT_LT(longest, 2000000);

    // Then a reader takes every byte, in order.
    CSerialRingBuffer reader(kRingMappingSize, name.Settings());
    ASSERT_EQ(reader.Open(), 0);
    EXPECT_FALSE(reader.Created());
    const std::string got = ReadRing(reader, kTotal);
    ASSERT_EQ(got.size(), kTotal);
    size_t wrong = 0;
    for (uint64_t i = 0; i < kTotal; ++i) wrong += got[i] != PortStreamByte(i);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(tool.Terminate(), 0) << tool.Transcript();
    EXPECT_EQ(tool.Count("dropped"), 0u) << tool.Transcript();
#endif
}

TEST(VirtualPortTool, PastItsSpillItDropsSaysSoOnceAndCountsWhatWasLost) {
#ifndef NIMBREL_VIRTUAL_PORT
    GTEST_SKIP() << "the virtual port program is not built";
#else
    serial_test::UniqueRing name;
    serial_test::TempDir dir;
    // The reader's view keeps the ring (and what the port put into it) after the port ends.
    CSerialRingBuffer reader(kRingMappingSize, name.Settings());
    ASSERT_EQ(reader.Open(), 0);
    Child tool;
    ASSERT_TRUE(tool.Start({NIMBREL_VIRTUAL_PORT, "--folder", dir.path, "--ring", name.name, "--spill", "100000"}));
    std::string link, terminal;
    ASSERT_TRUE(PortLine(tool, &link, &terminal)) << tool.Transcript();

    constexpr uint64_t kTotal = 300000;
    ASSERT_GE(WriteStream(link, kTotal, 1000), 0);
    EXPECT_NE(tool.WaitLine("the spill is full (100000 bytes)"), "") << tool.Transcript();
    EXPECT_EQ(tool.Terminate(), 0) << tool.Transcript();
    EXPECT_EQ(tool.Count("the spill is full"), 1u) << tool.Transcript();

    // The ring holds the stream's first bytes; what waited in the spill went with the port,
    // and every other byte was dropped and counted.
    const int64_t spilled = LoggedCount(tool, "bytes still waiting for the ring were lost");
    const int64_t dropped = LoggedCount(tool, "bytes were dropped because the spill was full");
    EXPECT_EQ(spilled, 100000) << tool.Transcript();
    EXPECT_EQ(dropped, static_cast<int64_t>(kTotal) - 65535 - 100000) << tool.Transcript();
    const std::string got = ReadRing(reader, 65535);
    ASSERT_EQ(got.size(), 65535u);
    size_t wrong = 0;
    for (uint64_t i = 0; i < got.size(); ++i) wrong += got[i] != PortStreamByte(i);
    EXPECT_EQ(wrong, 0u);
#endif
}

TEST(VirtualPortTool, HelpAndWrongCommandLinesTouchNothing) {
#ifndef NIMBREL_VIRTUAL_PORT
    GTEST_SKIP() << "the virtual port program is not built";
#else
    serial_test::UniqueRing name;
    serial_test::TempDir dir;
    const std::string folder = dir.path + "/ports";
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const std::vector<Case> cases = {
        {{"--help"}, 0, "usage: nimbrel-virtual-port"},
        {{"-h"}, 0, "usage: nimbrel-virtual-port"},
        {{"--folder", folder, "--ring", name.name, "--help"}, 0, "--spill SIZE"},
        {{"--folder", folder, "--ring", name.name, "--bogus"}, 2, "unknown option \"--bogus\""},
        {{"--bogus", "--folder", folder, "--ring", name.name}, 2, "unknown option"},
        {{"--folder", folder, "--ring"}, 2, "--ring needs a value"},
        {{"--folder", folder, "--ring", name.name, "--spill", "3G"}, 2, "--spill needs a size"},
        {{"--folder", folder, "--ring", name.name, "--spill", "12Q"}, 2, "--spill needs a size"},
        {{"--folder", folder, "--ring", name.name, "--spill", ""}, 2, "--spill needs a size"},
        {{"--folder", folder, "--ring", name.name, "--group", "wheel"}, 2, "--group needs"},
        {{"--folder", folder, "--ring", name.name, "positional"}, 2, "unknown option"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{NIMBREL_VIRTUAL_PORT};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Child tool;
        ASSERT_TRUE(tool.Start(args));
        EXPECT_EQ(tool.WaitExit(), c.status) << c.args.back() << "\n" << tool.Transcript();
        EXPECT_GE(tool.Count(c.says), 1u) << c.args.back() << "\n" << tool.Transcript();
        EXPECT_FALSE(std::filesystem::exists(folder)) << c.args.back();
        EXPECT_FALSE(name.Exists()) << c.args.back();
    }
#endif
}

TEST(VirtualPortTool, OnePortPerNameAndPerRing) {
#ifndef NIMBREL_VIRTUAL_PORT
    GTEST_SKIP() << "the virtual port program is not built";
#else
    serial_test::UniqueRing ring, otherRing;
    serial_test::TempDir dir;
    Child first;
    ASSERT_TRUE(first.Start({NIMBREL_VIRTUAL_PORT, "--folder", dir.path, "--ring", ring.name}));
    std::string link, terminal;
    ASSERT_TRUE(PortLine(first, &link, &terminal)) << first.Transcript();
    const std::string target = std::filesystem::read_symlink(link).string();
    std::string fed;
    ASSERT_EQ(ReadPublishedRing(link, &fed), 0);
    EXPECT_EQ(fed, ring.name);

    // The same name (on another ring), and the same ring (under another name): both refused,
    // and the first port's link and ring file stay as they were.
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    for (const Case& c : {Case{{"--ring", otherRing.name}, "already publishes " + link},
                          Case{{"--ring", ring.name, "--name", "Halvora-Second"}, "already feeds the ring"}}) {
        std::vector<std::string> args{NIMBREL_VIRTUAL_PORT, "--folder", dir.path};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Child second;
        ASSERT_TRUE(second.Start(args));
        EXPECT_EQ(second.WaitExit(), 4) << second.Transcript();
        EXPECT_EQ(second.Count(c.says), 1u) << second.Transcript();
        EXPECT_EQ(std::filesystem::read_symlink(link).string(), target);
        EXPECT_TRUE(LeadsToTerminal(link, terminal));
        ASSERT_EQ(ReadPublishedRing(link, &fed), 0);
        EXPECT_EQ(fed, ring.name);
    }
    EXPECT_FALSE(otherRing.Exists());
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/Halvora-Second"));

    // A port that was killed holds nothing: the kernel dropped its locks, and the next one
    // takes over its name and ring, and cleans up after both.
    ASSERT_EQ(::kill(first.Pid(), SIGKILL), 0);
    EXPECT_EQ(first.WaitExit(), 128 + SIGKILL);
    EXPECT_TRUE(ring.Exists());
    Child next;
    ASSERT_TRUE(next.Start({NIMBREL_VIRTUAL_PORT, "--folder", dir.path, "--ring", ring.name}));
    std::string nextLink, nextTerminal;
    ASSERT_TRUE(PortLine(next, &nextLink, &nextTerminal)) << next.Transcript();
    EXPECT_EQ(nextLink, link);
    EXPECT_EQ(next.Terminate(), 0) << next.Transcript();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
    EXPECT_FALSE(ring.Exists());
#endif
}

TEST(VirtualPortTool, LeavesNothingBehindInTheDefaultFolder) {
#ifndef NIMBREL_VIRTUAL_PORT
    GTEST_SKIP() << "the virtual port program is not built";
#else
    // The default folder is $XDG_RUNTIME_DIR/nimbrel, else $TMPDIR/nimbrel-<uid>: the port
    // makes it, and removes it with its ring when it ends.
    serial_test::TempDir dir;
    const std::string runtime = dir.path + "/runtime";
    ASSERT_TRUE(std::filesystem::create_directory(runtime));
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    struct Case {
        std::string env;
        std::string folder;
    };
    for (const Case& c : {Case{"XDG_RUNTIME_DIR=" + runtime, runtime + "/nimbrel"},
                          Case{"TMPDIR=" + dir.path, dir.path + "/nimbrel-" + std::to_string(::geteuid())}}) {
        serial_test::UniqueRing ring;
        std::vector<std::string> env{c.env, "PATH=/usr/bin:/bin"};
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
        }
        Child tool;
        ASSERT_TRUE(tool.Start({NIMBREL_VIRTUAL_PORT, "--ring", ring.name}, env));
        std::string link, terminal;
        ASSERT_TRUE(PortLine(tool, &link, &terminal)) << tool.Transcript();
        EXPECT_EQ(link, c.folder + "/Halvora-Virtual-Serial-Port");
        EXPECT_TRUE(ring.Exists());
        EXPECT_EQ(tool.Terminate(), 0) << tool.Transcript();
        EXPECT_FALSE(std::filesystem::exists(c.folder)) << c.folder;
        EXPECT_FALSE(ring.Exists());
    }
    EXPECT_TRUE(std::filesystem::is_empty(runtime));
#endif
}

// A writer killed inside its write left the ring's busy word set (the header reads
// {65560, 24, 65560, 24, 24, 1}) and no writer lives: the port that takes the ring over
// frees the word, says so, and a CAT program's bytes reach the reader.
TEST(VirtualPortTool, TakingOverARingWithAStaleBusyFlagFreesItAndInputFlows) {
#ifndef NIMBREL_VIRTUAL_PORT
    GTEST_SKIP() << "the virtual port program is not built";
#else
    serial_test::UniqueRing name;
    serial_test::TempDir dir;
    CSerialRingBuffer ring(kRingMappingSize, name.Settings());
    ASSERT_EQ(ring.Open(), 0);
    ring.Header()->writerBusy = 1;
    const SRingHeader& h = *ring.Header();
    ASSERT_EQ(std::vector<int32_t>({h.totalSize, h.dataStart, h.dataEnd, h.readOffset, h.writeOffset, h.writerBusy}),
              std::vector<int32_t>({65560, 24, 65560, 24, 24, 1}));

    Child tool;
    ASSERT_TRUE(tool.Start({NIMBREL_VIRTUAL_PORT, "--folder", dir.path + "/ports", "--ring", name.name}));
    std::string link, terminal;
    ASSERT_TRUE(PortLine(tool, &link, &terminal)) << tool.Transcript();
    {
        std::ofstream cat(link, std::ios::binary);
        cat << "after the crash";
    }
    std::string got;
    char buf[64];
    for (int turn = 0; turn < 10000 && got.size() < 15; ++turn) {
        const int32_t n = ring.Read(sizeof buf, buf);
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
        else
            serial_test::PauseMs(1);
    }
    EXPECT_EQ(got, "after the crash") << tool.Transcript();
    EXPECT_EQ(ring.Header()->writerBusy, 0);
    EXPECT_NE(tool.WaitLine("writer flag stayed set with no writer behind it", 5000), "") << tool.Transcript();
    EXPECT_EQ(tool.Terminate(), 0) << tool.Transcript();
    EXPECT_EQ(tool.Count("nothing reads the ring"), 0u) << tool.Transcript();
#endif
}

// A ring of another size: a leftover that no live program has open is replaced and the
// port runs; one that a live program has open is refused with a message that says why.
TEST(VirtualPortTool, AWrongSizeRingIsReplacedWhenLeftOverAndRefusedWhenInUse) {
#ifndef NIMBREL_VIRTUAL_PORT
    GTEST_SKIP() << "the virtual port program is not built";
#else
    for (const bool inUse : {false, true}) {
        serial_test::UniqueRing name;
        serial_test::TempDir dir;
        const std::string object = CSerialRingBuffer::ObjectName(name.name);
        const int fd = ::shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 65560 + 4096), 0);
        if (inUse) {
            struct flock l {};
            l.l_type = F_RDLCK;
            l.l_whence = SEEK_SET;
            l.l_len = 1;
            ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &l), 0);
        } else {
            ::close(fd);
        }
        Child tool;
        ASSERT_TRUE(tool.Start({NIMBREL_VIRTUAL_PORT, "--folder", dir.path + "/ports", "--ring", name.name}));
        if (!inUse) {
            std::string link, terminal;
            EXPECT_TRUE(PortLine(tool, &link, &terminal)) << tool.Transcript();
            CSerialRingBuffer ring(kRingMappingSize, name.Settings());
            EXPECT_EQ(ring.Open(), 0);
            EXPECT_EQ(tool.Terminate(), 0) << tool.Transcript();
            continue;
        }
        EXPECT_EQ(tool.WaitExit(), 4) << tool.Transcript();
        EXPECT_EQ(tool.Count("has 69656 bytes, not 65560, and another program has it open"), 1u) << tool.Transcript();
        struct stat st {};
        EXPECT_EQ(::fstat(fd, &st), 0);
        EXPECT_EQ(st.st_size, 69656);
        EXPECT_TRUE(name.Exists());
        ::close(fd);
    }
#endif
}

namespace {

// Terminals this test holds: it takes a given terminal number as soon as the kernel frees
// it (the kernel hands out the lowest free number), standing for any terminal or port that
// gets the number of a port that ended.
class HeldTerminals {
public:
    HeldTerminals() = default;
    HeldTerminals(const HeldTerminals&) = delete;
    HeldTerminals& operator=(const HeldTerminals&) = delete;
    ~HeldTerminals() {
        for (int fd : m_masters) ::close(fd);
    }

    // Makes terminals until one is `terminal` (the lower free numbers on the way are kept
    // too) or `maxMs` passed; that terminal's master, or -1.
    int Take(const std::string& terminal, int maxMs) {
        const int64_t deadline = serial_test::NowMs() + maxMs;
        while (serial_test::NowMs() < deadline) {
            const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) return -1;
            char name[64] = {};
            if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::ptsname_r(fd, name, sizeof name) != 0) {
                ::close(fd);
                return -1;
            }
            if (name == terminal) {
                m_masters.push_back(fd);
                return fd;
            }
            if (Number(name) < Number(terminal)) {
                m_masters.push_back(fd);
                continue;
            }
            // Its number is not free yet (the kernel frees it a moment after the last close).
            ::close(fd);
            serial_test::PauseMs(1);
        }
        return -1;
    }

    // Gives one back (so that the next terminal made gets its number).
    void Release(int fd) {
        m_masters.erase(std::remove(m_masters.begin(), m_masters.end(), fd), m_masters.end());
        ::close(fd);
    }

private:
    static long Number(const std::string& terminal) {
        return std::strtol(terminal.c_str() + terminal.find_last_not_of("0123456789") + 1, nullptr, 10);
    }
    std::vector<int> m_masters;
};

// How a CAT program opens its port, and sets its line as it does before writing.
int OpenLikeACatProgram(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        ::close(fd);
        return -1;
    }
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B9600);
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Writes `text` the way a CAT program does, through its port opened at `path`.
bool WriteThroughPort(const std::string& path, const std::string& text) {
    const int fd = OpenLikeACatProgram(path);
    if (fd < 0) return false;
    const bool all = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return all;
}

}  // namespace

// A port killed with SIGKILL cannot withdraw its link. The terminal's number goes to the
// next terminal made (another port, or any terminal of the account); the stale link must
// lead nowhere, neither there nor anywhere else, until the port runs again, and then it
// leads to the new port. Also through a link to the link, as Wine's COM ports are.
TEST(VirtualPortTool, AKilledPortsLinkNeverLeadsIntoTheTerminalThatGetsItsNumber) {
#ifndef NIMBREL_VIRTUAL_PORT
    GTEST_SKIP() << "the virtual port program is not built";
#else
    serial_test::UniqueRing ring, otherRing;
    serial_test::TempDir dir;
    const std::string folder = dir.path + "/ports";
    const std::string com5 = dir.path + "/com5";  // as ~/.wine/dosdevices/com5
    CSerialRingBuffer reader(kRingMappingSize, ring.Settings());
    ASSERT_EQ(reader.Open(), 0);

    // While the port lives, a CAT program opens it by the link (directly and through
    // Wine's link), sets its line, and what it writes reaches the ring.
    Child first;
    ASSERT_TRUE(first.Start({NIMBREL_VIRTUAL_PORT, "--folder", folder, "--ring", ring.name}));
    std::string link, terminal;
    ASSERT_TRUE(PortLine(first, &link, &terminal)) << first.Transcript();
    std::filesystem::create_symlink(link, com5);
    const std::string target = std::filesystem::read_symlink(link).string();
    EXPECT_EQ(target.rfind("/proc/" + std::to_string(first.Pid()) + "/fd/", 0), 0u) << target;
    ASSERT_TRUE(WriteThroughPort(link, "by the link;"));
    ASSERT_TRUE(WriteThroughPort(com5, "through com5;"));
    EXPECT_EQ(ReadRing(reader, 25), "by the link;through com5;");

    ASSERT_EQ(::kill(first.Pid(), SIGKILL), 0);
    EXPECT_EQ(first.WaitExit(), 128 + SIGKILL);
    ASSERT_TRUE(std::filesystem::is_symlink(link));  // left behind

    // Another terminal of the account takes the dead port's number: this test's own, unless
    // a program running beside it was quicker (then that one's terminal is the stranger).
    HeldTerminals held;
    const int stranger = held.Take(terminal, 3000);
    if (stranger < 0) std::printf("%s went to another program\n", terminal.c_str());
    for (const std::string& path : {link, com5}) {
        errno = 0;
        const int fd = OpenLikeACatProgram(path);
        EXPECT_LT(fd, 0) << path << " led into " << terminal << ", which is no longer the port's";
        EXPECT_EQ(errno, ENOENT) << path;
        if (fd >= 0) ::close(fd);
    }
    nimbrel::platform::SDeviceRoots roots;
    roots.published = folder;
    roots.sysfs = dir.path + "/no-sys";
    EXPECT_FALSE(DiscoverComPorts(roots).virtualFound);

    // Another port started now usually gets the number; the stale link does not lead
    // into it either, and its ring gets nothing.
    if (stranger >= 0) held.Release(stranger);
    Child other;
    ASSERT_TRUE(other.Start(
        {NIMBREL_VIRTUAL_PORT, "--folder", dir.path + "/other", "--name", "Halvora-Other", "--ring", otherRing.name}));
    std::string otherLink, otherTerminal;
    ASSERT_TRUE(PortLine(other, &otherLink, &otherTerminal)) << other.Transcript();
    std::printf("the dead port's terminal %s, the other port's %s\n", terminal.c_str(), otherTerminal.c_str());
    CSerialRingBuffer otherReader(kRingMappingSize, otherRing.Settings());
    ASSERT_EQ(otherReader.Open(), 0);
    for (const std::string& path : {link, com5}) {
        errno = 0;
        const int fd = OpenLikeACatProgram(path);
        EXPECT_LT(fd, 0) << path << " led into " << otherTerminal;
        EXPECT_EQ(errno, ENOENT) << path;
        if (fd >= 0) {
            EXPECT_EQ(::write(fd, "stray", 5), 5);
            ::close(fd);
        }
    }
    EXPECT_TRUE(WriteThroughPort(otherLink, "own"));
    EXPECT_EQ(ReadRing(otherReader, 3), "own");

    // The port runs again: the same link, and Wine's link to it, lead to the new port.
    Child again;
    ASSERT_TRUE(again.Start({NIMBREL_VIRTUAL_PORT, "--folder", folder, "--ring", ring.name}));
    std::string againLink, againTerminal;
    ASSERT_TRUE(PortLine(again, &againLink, &againTerminal)) << again.Transcript();
    EXPECT_EQ(againLink, link);
    ASSERT_TRUE(WriteThroughPort(link, "again by the link;"));
    ASSERT_TRUE(WriteThroughPort(com5, "again through com5;"));
    EXPECT_EQ(ReadRing(reader, 37), "again by the link;again through com5;");
    EXPECT_TRUE(DiscoverComPorts(roots).virtualFound);

    EXPECT_EQ(again.Terminate(), 0) << again.Transcript();
    EXPECT_EQ(other.Terminate(), 0) << other.Transcript();
    EXPECT_FALSE(std::filesystem::exists(link));
#endif
}

namespace {

// The context switches so far (each sleep that ends is one) of the port's own threads: its
// main thread and its request watch; a sanitizer's threads of its own are not counted.
// 0 when they cannot be read.
uint64_t WakeUps(pid_t pid) {
    uint64_t total = 0;
    std::error_code ec;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        bool own = task.path().filename() == std::to_string(pid);
        uint64_t switches = 0;
        while (std::getline(status, line)) {
            if (line == std::string("Name:\t") + CVirtualSerialPort::kRequestWatchName) own = true;
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                switches += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
            }
        }
        if (own) total += switches;
    }
    return total;
}

// The port's wake-ups over 2 s.
uint64_t WakeUpsIn2s(pid_t pid) {
    const uint64_t before = WakeUps(pid);
    serial_test::PauseMs(2000);
    return WakeUps(pid) - before;
}

// Milliseconds until the port answered `request` (at most 5 s), or -1.
int64_t AnswerTime(const CRingControl& control, uint32_t request, int64_t askedAt) {
    int32_t offset = 0;
    while (!control.Answered(request, &offset)) {
        if (serial_test::NowMs() - askedAt > 5000) return -1;
        serial_test::PauseMs(1);
    }
    return serial_test::NowMs() - askedAt;
}

}  // namespace

// While nothing happens (no input, no request, no reader) the port sleeps: a few wake-ups
// in 2 s, not one every few milliseconds; also when its spill holds bytes for a ring that
// nobody reads. A reader's request still gets its answer at once, and a reader that raises
// its request without waking the port gets it well within its wait.
TEST(VirtualPortTool, SleepsWhileNothingHappensAndStillAnswersARequestPromptly) {
#ifndef NIMBREL_VIRTUAL_PORT
    GTEST_SKIP() << "the virtual port program is not built";
#else
    serial_test::UniqueRing name;
    serial_test::TempDir dir;
    Child tool;
    ASSERT_TRUE(tool.Start({NIMBREL_VIRTUAL_PORT, "--folder", dir.path, "--ring", name.name}));
    std::string link, terminal;
    ASSERT_TRUE(PortLine(tool, &link, &terminal)) << tool.Transcript();
    ASSERT_NE(WakeUps(tool.Pid()), 0u) << "no context switch counts in /proc";

    // Idle: a spinning or polling loop wakes hundreds of times in 2 s.
    serial_test::PauseMs(200);
    const uint64_t idle = WakeUpsIn2s(tool.Pid());
    std::printf("wake-ups in 2 s with nothing to do: %llu\n", static_cast<unsigned long long>(idle));
    ::testing::Test::RecordProperty("idle_wakeups_2s", std::to_string(idle));
    EXPECT_LT(idle, 20u);

    // Two rings' worth with nobody reading: the ring is full and the rest waits in the spill.
    ASSERT_GE(WriteStream(link, 150000, 4096), 0);
    serial_test::PauseMs(200);
    const uint64_t spilled = WakeUpsIn2s(tool.Pid());
    std::printf("wake-ups in 2 s with a spill nobody reads: %llu\n", static_cast<unsigned long long>(spilled));
    EXPECT_LT(spilled, 20u);

    // A reader's request: answered at once (its wake), not at the port's next look.
    CRingControl control(name.Settings());
    ASSERT_EQ(control.Open(), 0);
    ASSERT_TRUE(control.FeederAnswers());
    int64_t askedAt = serial_test::NowMs();
    const int64_t woken = AnswerTime(control, control.RequestDrop(), askedAt);
    std::printf("answer to a request with a wake: %lld ms\n", static_cast<long long>(woken));
    EXPECT_GE(woken, 0);
    EXPECT_LT(woken, CRingByteSource::kAnswerTimeoutMs);

    // A reader that knows nothing of the wake only raises the counter: answered within the
    // port's longest sleep, well inside the reader's wait.
    const std::string object = CRingControl::ObjectName(name.name);
    const int fd = ::shm_open(object.c_str(), O_RDWR | O_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    void* words = ::mmap(nullptr, sizeof(SRingControlWords), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(words, MAP_FAILED);
    askedAt = serial_test::NowMs();
    const uint32_t request =
        std::atomic_ref<uint32_t>(static_cast<SRingControlWords*>(words)->dropRequest).fetch_add(1) + 1;
    const int64_t unwoken = AnswerTime(control, request, askedAt);
    ::munmap(words, sizeof(SRingControlWords));
    std::printf("answer to a request without a wake: %lld ms\n", static_cast<long long>(unwoken));
    EXPECT_GE(unwoken, 0);
    EXPECT_LT(unwoken, CRingByteSource::kAnswerTimeoutMs);
    EXPECT_EQ(tool.Terminate(), 0) << tool.Transcript();
#endif
}
