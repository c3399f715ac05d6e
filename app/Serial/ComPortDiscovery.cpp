// Finding the virtual serial port among the machine's ports; see ComPortDiscovery.h.
#include "app/Serial/ComPortDiscovery.h"

#include "app/Serial/PublishedRing.h"
#include "platform/text_codec.h"

namespace pf = nimbrel::platform;

SComPortDiscovery DiscoverComPorts(const pf::SDeviceRoots& roots) {
    SComPortDiscovery found;
    std::vector<pf::SSerialDevice> walk;
    std::vector<pf::SSerialDevice> devices;
    // A published folder that cannot be read (or is not safe to read) offers no ports.
    const std::string folder = roots.published.empty() ? pf::DefaultPublishedPortFolder() : roots.published;
    if (pf::ListPublishedPorts(folder, &walk) != 0) walk.clear();
    const size_t published = walk.size();
    found.error = pf::ListSerialDevices(roots, &devices);
    walk.insert(walk.end(), devices.begin(), devices.end());

    for (size_t i = 0; i < walk.size(); ++i) {
        const pf::SSerialDevice& d = walk[i];
        SComPort port{d.devicePath, pf::Utf8ToUtf16(d.friendlyName)};
        if (!found.virtualFound && d.friendlyName.find("Halvora") != std::string::npos) {
            found.virtualFound = true;
            // A file that cannot be read names no ring: the configured one is read then.
            if (i < published && ReadPublishedRing(d.devicePath, &found.virtualRing) != 0) found.virtualRing.clear();
            found.virtualPort = std::move(port);
            continue;
        }
        // A path seen before is the same port reached twice.
        bool seen = false;
        for (const SComPort& p : found.ports) seen = seen || p.devicePath == port.devicePath;
        if (!seen) found.ports.push_back(std::move(port));
    }
    return found;
}

std::u16string VirtualPortText(const SComPortDiscovery& found) {
    if (!found.virtualFound) return u"ERROR: Cannot find Virtual Serial Port!";
    return u"Connect your CAT software to serial port:\n" + pf::Utf8ToUtf16(found.virtualPort.devicePath);
}
