// The gateway program beside the virtual port program, as a user runs them: the gateway
// reads the ring the port it found feeds even when its settings name another (and says
// so), a second gateway on that ring says why it cannot run and ends, and when both
// programs have ended neither ring object nor port folder is left behind.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "SerialTestSupport.h"

namespace fs = std::filesystem;
using serial_test::Child;

TEST(GatewayOnPort, ReadsTheRingThePortFeedsAndASecondGatewayEnds) {
#if !defined(NIMBREL_VIRTUAL_PORT) || !defined(NIMBREL_PROGRAM)
    GTEST_SKIP() << "the gateway or the virtual port program is not built";
#else
    serial_test::UniqueRing fed, configured;
    serial_test::TempDir dir;
    const std::string runtime = dir.path + "/run";
    const std::vector<std::string> env = serial_test::UserEnvironment(dir.path, configured.name);
    ASSERT_FALSE(env.empty());

    Child port;
    ASSERT_TRUE(port.Start({NIMBREL_VIRTUAL_PORT, "--ring", fed.name}, env));
    std::string link, terminal;
    ASSERT_TRUE(serial_test::PortLine(port, &link, &terminal)) << port.Transcript();
    EXPECT_EQ(link, runtime + "/nimbrel/Halvora-Virtual-Serial-Port");

    Child gateway;
    ASSERT_TRUE(gateway.Start({NIMBREL_PROGRAM, "--text"}, env));
    EXPECT_NE(gateway.WaitLine("port: Connect your CAT software to serial port: " + link), "") << gateway.Transcript();
    const std::string fedObject = CSerialRingBuffer::ObjectName(fed.name);
    const std::string configuredObject = CSerialRingBuffer::ObjectName(configured.name);
    EXPECT_NE(gateway.WaitLine("feeds the ring " + fedObject + ", not the ring " + configuredObject), "")
        << gateway.Transcript();

    // Bytes a CAT program writes reach this gateway.
    {
        std::ofstream cat(link, std::ios::binary);
        cat << "hello";
    }
    EXPECT_NE(gateway.WaitLine("5 Bytes Received..."), "") << gateway.Transcript();

    // A second gateway on the same port says why it cannot run and ends; the first goes on.
    Child second;
    ASSERT_TRUE(second.Start({NIMBREL_PROGRAM, "--text"}, env));
    EXPECT_EQ(second.WaitExit(), 1) << second.Transcript();
    EXPECT_EQ(second.Count("Another Nimbrel gateway already reads the serial ring " + fedObject), 1u)
        << second.Transcript();
    {
        std::ofstream cat(link, std::ios::binary);
        cat << "more";
    }
    EXPECT_NE(gateway.WaitLine("9 Bytes Received..."), "") << gateway.Transcript();

    // The gateway, then the port, end: nothing of either stays behind.
    EXPECT_GE(gateway.Terminate(), 0) << gateway.Transcript();
    EXPECT_TRUE(fed.Exists());
    EXPECT_EQ(port.Terminate(), 0) << port.Transcript();
    EXPECT_FALSE(fed.Exists());
    EXPECT_FALSE(configured.Exists());
    EXPECT_FALSE(fs::exists(runtime + "/nimbrel"));
#endif
}
