// Port discovery over a fake sysfs, udev database, /dev and published-port folder.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "SerialTestSupport.h"
#include "app/Serial/ComPortDiscovery.h"
#include "platform/device_scan.h"
#include "platform/file_io.h"
#include "platform/text_codec.h"

namespace fs = std::filesystem;
namespace pf = nimbrel::platform;

namespace {

// Creates any missing parent folders first, so one call can place a file deep in the fake tree;
// the stream replaces whatever the file held before.
void WriteText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// The target is stored as given, so a relative target such as "../../ttyACM0" resolves from the
// link's own folder; create_symlink throws if the link already exists, so each name may be linked
// once per machine.
void Link(const std::string& target, const fs::path& link) {
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
}

// A machine with: an empty 8250 placeholder (ttyS0), a real 8250 port (ttyS1), an FTDI
// adapter known to udev (ttyUSB0), a modem known only by its by-id link (ttyACM0), a
// device whose udev vendor is "Halvora" (ttyUSB1) and a virtual console (tty1).
struct FakeMachine {
    serial_test::TempDir dir;
    pf::SDeviceRoots roots;

    // Every root points inside the temporary folder, so discovery sees only this tree and the
    // folder is removed with it.
    FakeMachine() {
        const fs::path root = dir.path;
        roots.sysfs = (root / "sys").string();
        roots.udev = (root / "run/udev").string();
        roots.dev = (root / "dev").string();
        roots.published = (root / "published").string();
        const fs::path tty = root / "sys/class/tty";
        const fs::path devices = root / "sys/devices";
        fs::create_directories(devices / "serial8250");
        fs::create_directories(devices / "usb-serial");
        // Builds one sysfs entry: sys/class/tty/<name>/device links to sys/devices/<name>, whose
        // driver link names the driver folder, and dev holds the major:minor pair that the udev
        // data files are keyed on (c188:0 for "188:0").
        auto device = [&](const std::string& name, const std::string& driver, const std::string& dev) {
            fs::create_directories(devices / name);
            Link((devices / driver).string(), devices / name / "driver");
            Link((devices / name).string(), tty / name / "device");
            WriteText(tty / name / "dev", dev + "\n");
        };
        device("ttyS0", "serial8250", "4:64");
        // The two 8250 ports differ only in this type file; the tests expect ttyS0 (type 0) to be
        // left out and ttyS1 (type 4) to be listed.
        WriteText(tty / "ttyS0/type", "0\n");
        device("ttyS1", "serial8250", "4:65");
        WriteText(tty / "ttyS1/type", "4\n");
        device("ttyUSB0", "usb-serial", "188:0");
        device("ttyUSB1", "usb-serial", "188:1");
        device("ttyACM0", "usb-serial", "166:0");
        WriteText(tty / "tty1/dev", "4:1\n");  // a console: no device link
        // The database names win over the short ones in the friendly name (test at 96), while
        // c188:1 has only short names, whose underscores turn into spaces ("Virtual_Port" becomes
        // "Virtual Port").
        WriteText(root / "run/udev/data/c188:0",
                  "S:serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0\n"
                  "E:ID_VENDOR=FTDI\nE:ID_VENDOR_FROM_DATABASE=Future Technology Devices International, Ltd\n"
                  "E:ID_MODEL=FT232R_USB_UART\nE:ID_MODEL_FROM_DATABASE=FT232 Serial (UART) IC\n");
        WriteText(root / "run/udev/data/c188:1", "E:ID_VENDOR=Halvora\nE:ID_MODEL=Virtual_Port\n");
        // Nothing in udev names ttyACM0; its friendly name comes from this link's own name.
        Link("../../ttyACM0", root / "dev/serial/by-id/usb-Steno_Writer_123-if00");
    }

    // The folder's permissions are replaced with owner-only on each call; a folder that others may
    // write is refused (see FolderOpenToOthersIsNotTrusted).
    void Publish(const std::string& name, const std::string& target) {
        fs::create_directories(roots.published);
        fs::permissions(roots.published, fs::perms::owner_all, fs::perm_options::replace);
        Link(target, fs::path(roots.published) / name);
    }
};

std::vector<std::string> Paths(const std::vector<SComPort>& ports) {
    std::vector<std::string> v;
    for (const SComPort& p : ports) v.push_back(p.devicePath);
    return v;
}

}  // namespace

TEST(SerialDiscovery, DevicesFromSysfsWithFriendlyNames) {
    FakeMachine m;
    std::vector<pf::SSerialDevice> devices;
    // Six tty entries less the empty placeholder and the console leave four, expected in name
    // order: ttyACM0, ttyS1, ttyUSB0, ttyUSB1.
    ASSERT_EQ(pf::ListSerialDevices(m.roots, &devices), 0);
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[0].name, "ttyACM0");
    EXPECT_EQ(devices[0].friendlyName, "usb-Steno_Writer_123-if00 (ttyACM0)");
    EXPECT_EQ(devices[1].name, "ttyS1");
    EXPECT_EQ(devices[1].friendlyName, "ttyS1");
    EXPECT_EQ(devices[1].devicePath, m.roots.dev + "/ttyS1");
    EXPECT_EQ(devices[2].friendlyName, "Future Technology Devices International, Ltd FT232 Serial (UART) IC (ttyUSB0)");
    EXPECT_EQ(devices[3].friendlyName, "Halvora Virtual Port (ttyUSB1)");
}

// Of the three links whose names start with "Halvora", one leads nowhere and one is hidden, so
// "Halvora-A" is chosen over "Halvora-B" by name order; the other published ports come before the
// /dev devices, and ttyUSB1 is then an ordinary port.
TEST(SerialDiscovery, FirstPublishedHalvoraPortIsTheVirtualPort) {
    FakeMachine m;
    m.Publish("Halvora-B", "/dev/null");
    m.Publish("Halvora-A", "/dev/null");
    m.Publish("Other-Port", "/dev/null");
    m.Publish("halvora-lower", "/dev/null");  // case matters: an ordinary port
    m.Publish("Halvora-Stale", m.roots.dev + "/pts/999");  // leads nowhere: skipped
    m.Publish(".Halvora-being-made", "/dev/null");  // hidden: skipped
    const SComPortDiscovery found = DiscoverComPorts(m.roots);
    EXPECT_EQ(found.error, 0);
    ASSERT_TRUE(found.virtualFound);
    EXPECT_EQ(found.virtualPort.devicePath, m.roots.published + "/Halvora-A");
    EXPECT_EQ(found.virtualPort.friendlyName, u"Halvora-A");
    const std::string pub = m.roots.published + "/";
    const std::string dev = m.roots.dev + "/";
    EXPECT_EQ(Paths(found.ports),
              (std::vector<std::string>{pub + "Halvora-B", pub + "Other-Port", pub + "halvora-lower", dev + "ttyACM0",
                                        dev + "ttyS1", dev + "ttyUSB0", dev + "ttyUSB1"}));
    EXPECT_EQ(VirtualPortText(found),
              u"Connect your CAT software to serial port:\n" + pf::Utf8ToUtf16(m.roots.published) + u"/Halvora-A");
}

// Without published ports the udev vendor picks ttyUSB1, leaving three of the four devices as
// ordinary ports.
TEST(SerialDiscovery, DeviceNamedHalvoraIsFoundWithoutPublishedPorts) {
    FakeMachine m;
    const SComPortDiscovery found = DiscoverComPorts(m.roots);
    ASSERT_TRUE(found.virtualFound);
    EXPECT_EQ(found.virtualPort.devicePath, m.roots.dev + "/ttyUSB1");
    EXPECT_EQ(found.ports.size(), 3u);
}

TEST(SerialDiscovery, FolderOpenToOthersIsNotTrusted) {
    FakeMachine m;
    m.Publish("Halvora-A", "/dev/null");
    // Replacing with perms::all opens the folder to every user, which makes the published listing
    // fail with EACCES while discovery still succeeds from the devices.
    fs::permissions(m.roots.published, fs::perms::all, fs::perm_options::replace);
    std::vector<pf::SSerialDevice> published;
    EXPECT_EQ(pf::ListPublishedPorts(m.roots.published, &published), EACCES);
    const SComPortDiscovery found = DiscoverComPorts(m.roots);
    ASSERT_TRUE(found.virtualFound);
    EXPECT_EQ(found.virtualPort.devicePath, m.roots.dev + "/ttyUSB1");  // not the planted link
}

TEST(SerialDiscovery, NoSysfsIsAnErrorButPublishedPortsStillCount) {
    FakeMachine m;
    m.Publish("Halvora-A", "/dev/null");
    // The sysfs error is reported, yet the published Halvora-A still becomes the virtual port;
    // with no devices and that port taken, the list is empty.
    m.roots.sysfs = m.dir.path + "/no-such-sys";
    const SComPortDiscovery found = DiscoverComPorts(m.roots);
    EXPECT_EQ(found.error, ENOENT);
    EXPECT_TRUE(found.virtualFound);
    EXPECT_TRUE(found.ports.empty());
}

TEST(SerialDiscovery, NoVirtualPortSaysSo) {
    FakeMachine m;
    // Without ttyUSB1's udev data no name starts with "Halvora", so all four devices stay ordinary
    // and the text reports the failure.
    fs::remove(m.dir.path + "/run/udev/data/c188:1");
    const SComPortDiscovery found = DiscoverComPorts(m.roots);
    EXPECT_FALSE(found.virtualFound);
    EXPECT_EQ(found.ports.size(), 4u);
    EXPECT_EQ(VirtualPortText(found), u"ERROR: Cannot find Virtual Serial Port!");
}

TEST(SerialDiscovery, FailedFolderReadsAreReported) {
    FakeMachine m;
    std::vector<pf::SSerialDevice> devices;
    {
        // The injected error from the folder open is returned as the listing's result.
        pf::FaultInjector fault(pf::SysCall::OpenDir, 1, EMFILE);
        EXPECT_EQ(pf::ListSerialDevices(m.roots, &devices), EMFILE);
    }
    {
        pf::FaultInjector fault(pf::SysCall::ReadDir, 1, EIO);
        EXPECT_EQ(pf::ListSerialDevices(m.roots, &devices), EIO);
        EXPECT_TRUE(devices.empty());
    }
    // A device whose details cannot be read is still listed, by its own name.
    {
        // With the detail reads failing, ttyS0 can no longer be told apart and sorts in second, so
        // the order is ttyACM0, ttyS0, ttyS1, ttyUSB0, ttyUSB1; index 3 is ttyUSB0, named only by
        // itself.
        pf::FaultInjector fault(pf::SysCall::Open, 1, EACCES, true);
        ASSERT_EQ(pf::ListSerialDevices(m.roots, &devices), 0);
        ASSERT_EQ(devices.size(), 5u);  // the placeholder's type cannot be read either
        EXPECT_EQ(devices[3].friendlyName, "ttyUSB0");
    }
}
