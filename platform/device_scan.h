// Finding the machine's serial devices, and the ports that programs publish as links.
//
// Serial devices come from sysfs: every /sys/class/tty/<name> with a "device" link is a
// line on real hardware (virtual consoles and pseudo-terminals have none); a serial-core
// port whose "type" is 0 (no UART) is an empty placeholder of the 8250 driver, left out. Each device's
// friendly name comes from the udev database (/run/udev/data/c<major>:<minor>: vendor and
// model, from the hardware database where udev knows them), else from its link in
// /dev/serial/by-id, else it is the device's own name. The roots of sysfs, the udev
// database and /dev are settable so that tests can scan a fake tree.
//
// A published port is a symbolic link in a folder of the user (see
// DefaultPublishedPortFolder) whose name is the port's friendly name and which points at a
// terminal, as a virtual serial port's driver makes one (through ProcessBoundPath, so that
// the link leads nowhere once the driver has ended). Only a folder that is ours and closed
// to other accounts' writes is read, and only links that are ours and lead to a character
// device are taken, so no other account can plant a port, and a link whose driver has
// ended is passed over.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/file_io.h"

namespace nimbrel::platform {

struct SDeviceRoots {
    std::string sysfs = "/sys";
    std::string udev = "/run/udev";
    std::string dev = "/dev";
    // Folder of published ports; empty: DefaultPublishedPortFolder().
    std::string published;
};

struct SSerialDevice {
    std::string name;  // "ttyUSB0", or the link's name for a published port
    std::string devicePath;  // "/dev/ttyUSB0", or the link's path
    std::string friendlyName;  // UTF-8, for people
};

// The machine's serial devices, sorted by name. An error (errno) only when the tty class
// folder cannot be read at all; a device whose details cannot be read is still listed.
[[nodiscard]] int ListSerialDevices(const SDeviceRoots& roots, std::vector<SSerialDevice>* out);

// The ports published in `folder`, sorted by name. A missing folder is no port (0); a
// folder that is not ours or that others may write is refused (EACCES).
[[nodiscard]] int ListPublishedPorts(const std::string& folder, std::vector<SSerialDevice>* out);

// Where ports are published: $XDG_RUNTIME_DIR/nimbrel when that variable holds an absolute
// path, else <temporary folder>/nimbrel-<uid>.
std::string DefaultPublishedPortFolder();

// The target of a symbolic link. 0 or errno.
[[nodiscard]] int ReadLinkTarget(const std::string& path, std::string* target);
// lstat / stat through the device-call table. 0 or errno.
[[nodiscard]] int LinkStatus(const std::string& path, struct stat* st);
[[nodiscard]] int PathStatus(const std::string& path, struct stat* st);
// Creates a symbolic link. 0 or errno.
[[nodiscard]] int MakeLink(const std::string& target, const std::string& link);

// A name for the file behind `*file` that lives exactly as long as this process holds the
// descriptor: /proc/<pid>/fd/<n>. Opening it opens that file (a terminal: the same terminal,
// as its own name would); once the process has ended the name is gone, so a link to it that
// a killed process left leads nowhere, never to whatever later takes the file's own name
// (a pseudo-terminal's number is handed to the next terminal made). The descriptor is
// first moved to a number picked at random among high ones, so that a later process that
// gets the same process id is unlikely to hold anything there. The kernel lets only those
// who may inspect this process open it: the same account with the same group.
// 0; EXDEV when /proc does not lead back to the same file; else errno.
[[nodiscard]] int ProcessBoundPath(File* file, std::string* path);

}  // namespace nimbrel::platform
