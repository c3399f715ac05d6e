// The COM reader on pseudo-terminals: line settings read back by stty, bytes into the
// ring in order, nothing lost when the ring is full, a device that goes away, selection.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SerialTestSupport.h"
#include "app/Serial/ComInput.h"
#include "platform/file_io.h"
#include "platform/terminal.h"

namespace pf = nimbrel::platform;

namespace {

struct Pty {
    pf::File master;
    std::string path;
    Pty() { EXPECT_EQ(pf::OpenPseudoTerminal(&master, &path), 0); }
};

void Pause() {
    const timespec t{0, 1000000};
    ::nanosleep(&t, nullptr);
}

// How long a test waits for the terminal at most: a bound, not a measurement.
constexpr int kWaitMs = 20000;

// Polls until `want` bytes came out of the ring (the terminal hands bytes over
// asynchronously); bounded in time.
std::string PollInto(CComInput& in, CSerialRingBuffer& ring, size_t want) {
    std::string got;
    std::vector<char> buf(70000);
    const int64_t deadline = serial_test::NowMs() + kWaitMs;
    while (got.size() < want && serial_test::NowMs() < deadline) {
        in.PollComPort(&ring);
        const int32_t n = ring.Read(static_cast<int32_t>(buf.size()), buf.data());
        if (n > 0)
            got.append(buf.data(), static_cast<size_t>(n));
        else
            Pause();
    }
    return got;
}

std::string RunCommand(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

std::string AllBytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return s;
}

}  // namespace

TEST(ComInput, OpensAt2400Baud8N1RawAndSttyAgrees) {
    if (::access("/bin/stty", X_OK) != 0 && ::access("/usr/bin/stty", X_OK) != 0) GTEST_SKIP() << "stty is missing";
    Pty pty;
    CComInput in;
    EXPECT_EQ(in.Status(), EComStatus::Idle);
    EXPECT_EQ(in.StatusText(), u"No COM port selected.");
    in.SelectPort(pty.path);
    EXPECT_EQ(in.Status(), EComStatus::Selected);
    in.PollComPort(nullptr);  // opens
    ASSERT_EQ(in.Status(), EComStatus::Open) << in.Error();
    EXPECT_TRUE(in.IsPortOpen());
    EXPECT_EQ(in.OpenedPath(), pty.path);
    const std::string settings = RunCommand("stty -F " + pty.path + " -a 2>&1");
    for (const char* want : {"speed 2400 baud", " cs8", "-parenb", "-cstopb", "cread", "clocal", "-crtscts", "-icanon",
                             "-echo", "-isig", "-opost", "-ixon", "-ixoff", "-icrnl"}) {
        EXPECT_NE(settings.find(want), std::string::npos) << want << " in\n" << settings;
    }
}

TEST(ComInput, BytesArriveInTheRingInOrderUnchanged) {
    serial_test::UniqueRing name;
    CSerialRingBuffer ring(kRingMappingSize, name.Settings());
    ASSERT_EQ(ring.Open(), 0);
    Pty pty;
    CComInput in;
    in.SelectPort(pty.path);
    in.PollComPort(&ring);
    ASSERT_EQ(in.Status(), EComStatus::Open);
    // Every byte value, line breaks, XON/XOFF and control characters among them.
    const std::string data = AllBytes(3000);
    ASSERT_EQ(pf::WriteAll(pty.master.Fd(), data.data(), data.size()), 0);
    EXPECT_EQ(PollInto(in, ring, data.size()), data);
    EXPECT_EQ(in.BytesDelivered(), data.size());
}

TEST(ComInput, FullRingKeepsTheBytesUntilThereIsRoom) {
    serial_test::UniqueRing name;
    CSerialRingBuffer ring(kRingMappingSize, name.Settings());
    ASSERT_EQ(ring.Open(), 0);
    const std::string filler(65535 - 100, 'f');
    ASSERT_EQ(ring.Write(static_cast<int32_t>(filler.size()), filler.data()), 65435);
    Pty pty;
    CComInput in;
    in.SelectPort(pty.path);
    in.PollComPort(&ring);
    ASSERT_EQ(in.Status(), EComStatus::Open);
    const std::string data = AllBytes(1500);
    ASSERT_EQ(pf::WriteAll(pty.master.Fd(), data.data(), data.size()), 0);
    const int64_t deadline = serial_test::NowMs() + kWaitMs;
    while (ring.GetFreeSpace() > 0 && serial_test::NowMs() < deadline) {
        in.PollComPort(&ring);
        if (ring.GetFreeSpace() > 0) Pause();
    }
    ASSERT_EQ(ring.GetFreeSpace(), 0);
    EXPECT_GT(in.PendingBytes(), 0u);
    for (int i = 0; i < 5; ++i) in.PollComPort(&ring);  // no room: nothing read, nothing dropped
    std::string out(70000, '\0');
    ASSERT_EQ(ring.Read(65535, out.data()), 65535);
    EXPECT_EQ(out.substr(0, filler.size()), filler);
    std::string rest = out.substr(filler.size(), 100);
    rest += PollInto(in, ring, data.size() - 100);
    EXPECT_EQ(rest, data);
}

TEST(ComInput, DeviceThatGoesAwayEndsTheInput) {
    serial_test::UniqueRing name;
    CSerialRingBuffer ring(kRingMappingSize, name.Settings());
    ASSERT_EQ(ring.Open(), 0);
    auto pty = std::make_unique<Pty>();
    // The port is picked by a link of the test's own that goes with the device: the kernel
    // gives a closed terminal's name to the next terminal opened, by any program, so the
    // device's own name may lead to another one by the time it is picked again.
    serial_test::TempDir dir;
    const std::string path = dir.path + "/port";
    ASSERT_EQ(::symlink(pty->path.c_str(), path.c_str()), 0);
    CComInput in;
    in.SelectPort(path);
    in.PollComPort(&ring);
    ASSERT_EQ(in.Status(), EComStatus::Open);
    pty.reset();  // the far side closes: like an adapter pulled out
    ASSERT_EQ(::unlink(path.c_str()), 0);
    const int64_t deadline = serial_test::NowMs() + kWaitMs;
    while (in.Status() == EComStatus::Open && serial_test::NowMs() < deadline) {
        in.PollComPort(&ring);
        if (in.Status() == EComStatus::Open) Pause();
    }
    EXPECT_EQ(in.Status(), EComStatus::Lost);
    EXPECT_FALSE(in.IsPortOpen());
    EXPECT_NE(in.Error(), 0);
    EXPECT_NE(in.StatusText().find(u"COM input ended"), std::u16string::npos);
    // Later polls neither reopen nor change anything.
    for (int i = 0; i < 10; ++i) in.PollComPort(&ring);
    EXPECT_EQ(in.Status(), EComStatus::Lost);
    EXPECT_FALSE(in.IsPortOpen());
    // Picking a port again tries again (this one is gone, so the open fails and is retried).
    in.SelectPort(path);
    in.PollComPort(&ring);
    EXPECT_EQ(in.Status(), EComStatus::OpenFailed);
}

TEST(ComInput, SameSelectionKeepsThePortAndAnotherSwitchesIt) {
    Pty first, second;
    CComInput in;
    in.SelectPort(first.path);
    in.PollComPort(nullptr);
    ASSERT_EQ(in.Status(), EComStatus::Open);
    in.SelectPort(first.path);
    in.PollComPort(nullptr);
    EXPECT_EQ(in.OpenedPath(), first.path);
    EXPECT_EQ(in.Status(), EComStatus::Open);
    in.SelectPort("");  // no selection: nothing changes
    EXPECT_EQ(in.SelectedPath(), first.path);
    in.SelectPort(second.path);
    in.PollComPort(nullptr);
    EXPECT_EQ(in.OpenedPath(), second.path);
    EXPECT_EQ(in.Status(), EComStatus::Open);
    // Clearing the check box keeps the port open.
    in.SetComInput(true);
    in.SetComInput(false);
    EXPECT_TRUE(in.IsPortOpen());
}

TEST(ComInput, PortsThatCannotBeOpenedAreRetriedAndSaySo) {
    serial_test::TempDir dir;
    const std::string file = dir.path + "/not-a-terminal";
    pf::File f;
    ASSERT_EQ(f.CreateNew(file), 0);
    struct Case {
        std::string path;
        int error;
    };
    for (const Case& c : {Case{file, ENOTTY}, Case{dir.path + "/missing", ENOENT}}) {
        CComInput in;
        in.SelectPort(c.path);
        for (int i = 0; i < 3; ++i) {
            in.PollComPort(nullptr);
            EXPECT_EQ(in.Status(), EComStatus::OpenFailed);
            EXPECT_EQ(in.Error(), c.error);
        }
        EXPECT_EQ(in.StatusText().rfind(u"Cannot open ", 0), 0u);
    }
}

TEST(ComInput, LineSettingIsTriedTwiceThenFailsTheOpen) {
    Pty pty;
    {
        pf::FaultInjector once(pf::SysCall::TermSet, 1, EIO);
        CComInput in;
        in.SelectPort(pty.path);
        EXPECT_TRUE(in.OpenComPort());
        EXPECT_TRUE(once.Fired());
    }
    {
        pf::FaultInjector always(pf::SysCall::TermSet, 1, EIO, true);
        CComInput in;
        in.SelectPort(pty.path);
        EXPECT_FALSE(in.OpenComPort());
        EXPECT_EQ(in.Error(), EIO);
        EXPECT_FALSE(in.IsPortOpen());
    }
    {
        // A read that fails hard ends the input like a vanished device.
        serial_test::UniqueRing name;
        CSerialRingBuffer ring(kRingMappingSize, name.Settings());
        ASSERT_EQ(ring.Open(), 0);
        CComInput in;
        in.SelectPort(pty.path);
        ASSERT_TRUE(in.OpenComPort());
        pf::FaultInjector readFails(pf::SysCall::StreamRead, 1, ENXIO);
        in.PollComPort(&ring);
        EXPECT_EQ(in.Status(), EComStatus::Lost);
        EXPECT_EQ(in.Error(), ENXIO);
    }
}
