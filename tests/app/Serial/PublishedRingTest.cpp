// The file beside a published port that names its ring: written and claimed by one driver
// at a time, taken over from a dead one, read back only when it is ours, closed to others
// and holds one usable name; and the ring the gateway then reads.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "SerialTestSupport.h"
#include "app/Serial/PublishedRing.h"

namespace fs = std::filesystem;

namespace {

// Reads the file as raw bytes, so the checks below compare the exact content, trailing newline
// included.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(PublishedRing, OneDriverHoldsTheNameAndWithdrawsItsFile) {
    serial_test::TempDir dir;
    const std::string link = dir.path + "/Halvora-Virtual-Serial-Port";
    // The ring file sits beside the link under the link's own name, with a leading dot and a .ring
    // suffix; a bare name gives a bare relative path.
    EXPECT_EQ(PublishedRingPath(link), dir.path + "/.Halvora-Virtual-Serial-Port.ring");
    EXPECT_EQ(PublishedRingPath("Halvora"), ".Halvora.ring");

    CPublishedRing first;
    ASSERT_EQ(first.Publish(link, "Global\\nimbrel-run-7"), 0);
    // The file holds the ring's name exactly as given, backslash and all, and then one newline.
    EXPECT_EQ(ReadAll(PublishedRingPath(link)), "Global\\nimbrel-run-7\n");
    struct stat st {};
    ASSERT_EQ(::stat(PublishedRingPath(link).c_str(), &st), 0);
    // Only the owner may read and write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string ring;
    ASSERT_EQ(ReadPublishedRing(link, &ring), 0);
    EXPECT_EQ(ring, "Global\\nimbrel-run-7");

    // A second driver for the name is refused and changes nothing.
    CPublishedRing second;
    // Publish answers 0 or an errno value; while the first driver holds the name, a second one
    // gets EBUSY and the first's content stays.
    EXPECT_EQ(second.Publish(link, "Global\\other"), EBUSY);
    ASSERT_EQ(ReadPublishedRing(link, &ring), 0);
    EXPECT_EQ(ring, "Global\\nimbrel-run-7");

    EXPECT_EQ(first.Withdraw(), 0);
    EXPECT_FALSE(fs::exists(PublishedRingPath(link)));
    // Once withdrawn, the file is gone and a read answers ENOENT rather than an empty name.
    EXPECT_EQ(ReadPublishedRing(link, &ring), ENOENT);
    // The name is free again, so the driver refused above can now take it.
    EXPECT_EQ(second.Publish(link, "Global\\other"), 0);
    // A file that is no longer ours (replaced by another) is left alone at the end.
    fs::remove(PublishedRingPath(link));
    std::ofstream(PublishedRingPath(link)) << "Global\\third\n";
    // Withdraw still answers 0 here, yet the file that replaced ours and its content survive.
    EXPECT_EQ(second.Withdraw(), 0);
    EXPECT_EQ(ReadAll(PublishedRingPath(link)), "Global\\third\n");
    // A ring name with a slash in it is refused.
    EXPECT_EQ(second.Publish(link, "bad/name"), EINVAL);
}

TEST(PublishedRing, AFileLeftByADeadDriverIsTakenOver) {
    serial_test::TempDir dir;
    const std::string link = dir.path + "/Halvora-X";
    // The leftover names a longer ring than the new one, so the exact check below also shows that
    // the file was cut to the new length and not just overwritten from its start.
    std::ofstream(PublishedRingPath(link)) << "Global\\a-much-longer-name-of-an-older-ring\n";
    ::chmod(PublishedRingPath(link).c_str(), 0600);
    CPublishedRing driver;
    ASSERT_EQ(driver.Publish(link, "Global\\new"), 0);
    EXPECT_EQ(ReadAll(PublishedRingPath(link)), "Global\\new\n");
}

TEST(PublishedRing, OnlyOurOwnPlainFileWithOneUsableNameIsRead) {
    serial_test::TempDir dir;
    const std::string link = dir.path + "/Halvora-X";
    const std::string file = PublishedRingPath(link);
    // Each case writes the content, sets the mode and expects the result and the name read back.
    struct Case {
        const char* what;
        std::string content;  // empty with symlink: a link instead of a file
        mode_t mode;
        int result;
        const char* ring;
    };
    const std::string longName(600, 'a');
    // Accepted: owner-only modes, with or without a final newline. EACCES: any write bit for group
    // or others. EINVAL: no name, a second line, a slash, a NUL, a carriage return, or a 600-byte
    // name.
    const std::vector<Case> cases = {
        {"one line", "Global\\VLHALQSERIAL\n", 0600, 0, "Global\\VLHALQSERIAL"},
        {"no line end", "nimbrel-run", 0600, 0, "nimbrel-run"},
        {"read-only", "r\n", 0400, 0, "r"},
        {"group may write", "r\n", 0620, EACCES, ""},
        {"anyone may write", "r\n", 0606, EACCES, ""},
        {"empty", "", 0600, EINVAL, ""},
        {"only a line end", "\n", 0600, EINVAL, ""},
        {"two lines", "a\nb\n", 0600, EINVAL, ""},
        {"a slash", "Global\\a/b\n", 0600, EINVAL, ""},
        {"a NUL", std::string("a\0b\n", 4), 0600, EINVAL, ""},
        {"too long", longName + "\n", 0600, EINVAL, ""},
        {"a carriage return", "ring\r\n", 0600, EINVAL, ""},
    };
    for (const Case& c : cases) {
        fs::remove(file);
        {
            std::ofstream out(file, std::ios::binary);
            out << c.content;
        }
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        // Starting from a non-empty value shows that a refusal clears the output to "" and does
        // not leave it as it was.
        std::string ring = "stale";
        EXPECT_EQ(ReadPublishedRing(link, &ring), c.result) << c.what;
        EXPECT_EQ(ring, c.ring) << c.what;
    }
    // A link planted in its place is not followed, whatever it leads to.
    fs::remove(file);
    std::ofstream(dir.path + "/elsewhere") << "Global\\VLHALQSERIAL\n";
    fs::create_symlink(dir.path + "/elsewhere", file);
    std::string ring;
    // The planted link is refused with EACCES even though its target holds a well-formed name.
    EXPECT_EQ(ReadPublishedRing(link, &ring), EACCES);
    CPublishedRing driver;
    // Publishing through the link is refused the same way, and the file it leads to keeps its
    // content.
    EXPECT_EQ(driver.Publish(link, "Global\\x"), EACCES);
    EXPECT_EQ(ReadAll(dir.path + "/elsewhere"), "Global\\VLHALQSERIAL\n");
}

TEST(PublishedRing, DiscoveryReportsTheRingOfAPublishedVirtualPort) {
    serial_test::TempDir dir;
    nimbrel::platform::SDeviceRoots roots;
    // The sysfs root is a directory that does not exist, so the published directory is the only
    // place a port can come from.
    roots.sysfs = dir.path + "/no-sys";
    roots.published = dir.path + "/ports";
    fs::create_directory(roots.published);
    fs::permissions(roots.published, fs::perms::owner_all, fs::perm_options::replace);
    // /dev/null stands in for the terminal: a character device.
    fs::create_symlink("/dev/null", roots.published + "/Halvora-Virtual-Serial-Port");
    SComPortDiscovery found = DiscoverComPorts(roots);
    ASSERT_TRUE(found.virtualFound);
    EXPECT_EQ(found.virtualRing, "");
    CPublishedRing driver;
    ASSERT_EQ(driver.Publish(roots.published + "/Halvora-Virtual-Serial-Port", "Global\\fed"), 0);
    found = DiscoverComPorts(roots);
    ASSERT_TRUE(found.virtualFound);
    EXPECT_EQ(found.virtualRing, "Global\\fed");
    EXPECT_TRUE(found.ports.empty());  // the ring file is no port
}

TEST(PublishedRing, TheGatewayReadsTheRingThePortFeedsAndSaysWhenTheSettingsDiffer) {
    SRingSettings configured;
    configured.name = "Global\\configured";
    struct Case {
        const char* what;
        bool found;
        const char* fed;
        const char* read;
        const char* notice;
    };
    // The configured ring is kept when no virtual port is found or the port names none, and a fed
    // name without the Global prefix counts as the same ring. Only a different ring replaces it,
    // and only that case gives a notice, which spells both names in the slash form.
    const std::vector<Case> cases = {
        {"no virtual port", false, "Global\\fed", "Global\\configured", ""},
        {"a port that names no ring", true, "", "Global\\configured", ""},
        {"the same ring", true, "Global\\configured", "Global\\configured", ""},
        {"the same ring spelt without Global", true, "configured", "Global\\configured", ""},
        {"another ring", true, "Global\\fed", "Global\\fed",
         "The virtual serial port /run/nimbrel/Halvora-P feeds the ring /fed, not the ring /configured of the "
         "setting RingName: reading from /fed."},
    };
    for (const Case& c : cases) {
        SComPortDiscovery found;
        found.virtualFound = c.found;
        found.virtualPort.devicePath = "/run/nimbrel/Halvora-P";
        found.virtualRing = c.fed;
        const SRingChoice choice = ChooseRing(configured, found);
        EXPECT_EQ(choice.ring.name, c.read) << c.what;
        EXPECT_EQ(choice.notice, c.notice) << c.what;
    }
    // The refusal text names the configured ring in the same slash form.
    EXPECT_EQ(RingInUseText(configured),
              u"Another Nimbrel gateway already reads the serial ring /configured. Only one "
              u"gateway can read a virtual serial port; this one ends.");
}
