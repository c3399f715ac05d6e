// Which ring a published virtual serial port feeds, and which ring the gateway reads.
//
// A virtual port's driver writes the name of its ring into a small file beside the link it
// publishes: for ".../nimbrel/Halvora-Virtual-Serial-Port" the file
// ".../nimbrel/.Halvora-Virtual-Serial-Port.ring", one line. The driver holds an exclusive
// flock on that file for its life, so it is also the claim on the published name: a second
// driver that would publish the same name finds the lock taken and stops, and a driver that
// crashed leaves a file whose lock the kernel has dropped, which the next one takes over.
//
// The gateway reads the file of the virtual port it found and reads from that ring; when
// its settings name another ring it says so, instead of making a ring nobody feeds.
#pragma once

#include <string>

#include "app/Serial/ComPortDiscovery.h"
#include "app/Serial/SerialRingBuffer.h"
#include "platform/file_io.h"

// The file beside a published link that names its ring.
std::string PublishedRingPath(const std::string& linkPath);

// The ring named beside `linkPath`. 0; ENOENT when there is no such file; EACCES when the
// file is not ours, not a plain file or open to others' writes; EINVAL when it does not
// hold one usable ring name; else errno.
[[nodiscard]] int ReadPublishedRing(const std::string& linkPath, std::string* ringName);

// The driver's side: the file, written and locked for this object's life.
class CPublishedRing {
public:
    CPublishedRing() = default;
    ~CPublishedRing();
    CPublishedRing(const CPublishedRing&) = delete;
    CPublishedRing& operator=(const CPublishedRing&) = delete;

    // Makes (or takes over from an ended driver) the file beside `linkPath`, locks it and
    // writes `ringName` into it. 0; EBUSY when a running driver holds it; else errno.
    [[nodiscard]] int Publish(const std::string& linkPath, const std::string& ringName);
    // Removes the file while it is still ours, and drops the lock. 0 or errno.
    int Withdraw();

private:
    nimbrel::platform::File m_file;
    std::string m_path;
};

// The ring the gateway reads: the one the found virtual port feeds when it says which,
// else the configured one. `notice` is empty, or says that the two differ and which is read.
struct SRingChoice {
    SRingSettings ring;
    std::string notice;
};
SRingChoice ChooseRing(const SRingSettings& configured, const SComPortDiscovery& found);

// What a second gateway says when another one already reads `ring`.
std::u16string RingInUseText(const SRingSettings& ring);
