// Which serial port the CAT software must write to, and the list of the others.
//
// The virtual serial port is the first port in the walk whose friendly name contains
// "Halvora" (case matters); it is taken out of the list (its first occurrence only) and
// named to the user. The walk visits the ports published by a virtual port's driver first
// (links in the user's runtime folder, by name), then the machine's serial devices (sysfs,
// by name); a published virtual port also names the ring it feeds (PublishedRing.h).
// Linux has no COM numbers: ports are known by their device paths, and the list
// holds them in the order found.
#pragma once

#include <string>
#include <vector>

#include "platform/device_scan.h"

struct SComPort {
    std::string devicePath;  // what to open ("/dev/ttyUSB0", or a published link)
    std::u16string friendlyName;  // for the user
};

struct SComPortDiscovery {
    // errno when the machine's serial devices could not be listed at all (no sysfs): the
    // gateway cannot offer COM input then. Published ports are still looked at.
    int error = 0;
    // The ports found, without the virtual port (the gateway's list of COM ports).
    std::vector<SComPort> ports;
    bool virtualFound = false;
    SComPort virtualPort;
    // The ring a published virtual port says it feeds; empty when it does not say.
    std::string virtualRing;
};

// Walks the published ports and the serial devices under `roots`.
SComPortDiscovery DiscoverComPorts(const nimbrel::platform::SDeviceRoots& roots);

// The text that tells the user where to point the CAT software:
// "Connect your CAT software to serial port:\n<device path>", or
// "ERROR: Cannot find Virtual Serial Port!" when none was found.
std::u16string VirtualPortText(const SComPortDiscovery& found);
