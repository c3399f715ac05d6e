// The virtual serial port program end to end: it publishes a terminal where discovery
// finds it, a real program (cat) writes a file to that terminal and every byte arrives in
// the ring in order, and after SIGTERM its published name is gone.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SerialTestSupport.h"
#include "app/Serial/ComPortDiscovery.h"
#include "app/Serial/SerialRingBuffer.h"

extern char** environ;

namespace {

using serial_test::Pause;

// Runs `argv`, with its standard output into a pipe; the pid, or -1.
pid_t Spawn(const std::vector<std::string>& args, int* out) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    *out = fds[0];
    return pid;
}

// The first line the program prints (it flushes it after publishing).
std::string FirstLine(int fd) {
    std::string line;
    char c;
    while (line.size() < 4096 && ::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
}

int WaitFor(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid ? status : -1;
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

    int out = -1;
    const pid_t tool = Spawn({NIMBREL_VIRTUAL_PORT, "--folder", folder, "--ring", name.name}, &out);
    ASSERT_GT(tool, 0);
    const std::string line = FirstLine(out);
    ::close(out);
    ASSERT_EQ(line.rfind("Halvora virtual serial port: " + link + " -> /dev/pts/", 0), 0u) << line;
    const std::string terminal = line.substr(line.find(" -> ") + 4);
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), terminal);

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
    int catOut = -1;
    const pid_t cat = Spawn({"/bin/sh", "-c", "cat \"$0\" > \"$1\"", file, link}, &catOut);
    ASSERT_GT(cat, 0);

    std::string got;
    std::vector<char> buf(65536);
    for (int turn = 0; turn < 30000 && got.size() < data.size(); ++turn) {
        const int32_t n = ring.Read(static_cast<int32_t>(buf.size()), buf.data());
        if (n > 0)
            got.append(buf.data(), static_cast<size_t>(n));
        else
            Pause();
    }
    const int catStatus = WaitFor(cat);
    ::close(catOut);
    EXPECT_TRUE(WIFEXITED(catStatus) && WEXITSTATUS(catStatus) == 0) << catStatus;
    ASSERT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);

    ASSERT_EQ(::kill(tool, SIGTERM), 0);
    const int status = WaitFor(tool);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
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
    int out = -1;
    const pid_t tool = Spawn({NIMBREL_VIRTUAL_PORT, "--folder", folder, "--ring", name.name}, &out);
    ASSERT_GT(tool, 0);
    const int status = WaitFor(tool);
    ::close(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    EXPECT_TRUE(std::filesystem::is_empty(folder));
#endif
}
