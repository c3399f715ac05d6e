// Which ring a published virtual serial port feeds; see PublishedRing.h.
#include "app/Serial/PublishedRing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/device_scan.h"
#include "platform/shared_memory.h"
#include "platform/text_codec.h"

namespace pf = nimbrel::platform;

namespace {

// A ring name is one short line naming a usable shared-memory object.
constexpr size_t kMaxRingFile = 512;

// A name passes only when it is non-empty, has no CR, LF or NUL (the three-byte string is built
// with an explicit length so that NUL is among them), and its shared-memory object name is
// accepted by the platform.
bool UsableRingName(const std::string& name) {
    return !name.empty() && name.find_first_of(std::string("\n\r\0", 3)) == std::string::npos &&
           pf::SharedMemory::IsValidName(CSerialRingBuffer::ObjectName(name));
}

// Device and inode identify the file itself, whatever path reaches it.
bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

// The file sits in the link's folder, named after it with a leading dot: "/a/b/Port" gives
// "/a/b/.Port.ring", and a bare "Port" gives ".Port.ring".
std::string PublishedRingPath(const std::string& linkPath) {
    const size_t slash = linkPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : linkPath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? linkPath : linkPath.substr(slash + 1);
    return folder + "." + name + ".ring";
}

int ReadPublishedRing(const std::string& linkPath, std::string* ringName) {
    ringName->clear();
    pf::File file;
    // With O_NOFOLLOW a symbolic link fails with ELOOP, reported as EACCES; O_NONBLOCK keeps the
    // open from waiting on a FIFO, which the S_ISREG check then turns away.
    if (const int e = file.Open(PublishedRingPath(linkPath), O_RDONLY | O_NOFOLLOW | O_NONBLOCK)) {
        return e == ELOOP ? EACCES : e;
    }
    struct stat st {};
    if (const int e = file.Stat(&st)) return e;
    // The checks use the open descriptor, so the file checked is the one read.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0022)) return EACCES;
    // The size is bounded before the buffer is made: an empty file or one over 512 bytes is
    // EINVAL.
    if (st.st_size <= 0 || static_cast<uint64_t>(st.st_size) > kMaxRingFile) return EINVAL;
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    if (const int e = file.ReadAt(text.data(), text.size(), 0, &got)) return e;
    // The file may have shrunk since the stat. Only one trailing newline goes, so "ring\n\n" keeps
    // a newline and fails the name check.
    text.resize(got);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!UsableRingName(text)) return EINVAL;
    *ringName = std::move(text);
    return 0;
}

CPublishedRing::~CPublishedRing() {
    (void)Withdraw();
}

int CPublishedRing::Publish(const std::string& linkPath, const std::string& ringName) {
    (void)Withdraw();
    if (!UsableRingName(ringName)) return EINVAL;
    const std::string path = PublishedRingPath(linkPath);
    // Bounded: a turn repeats only when an ending driver removed the file between our open
    // and our lock.
    for (int attempt = 0; attempt < 8; ++attempt) {
        pf::File file;
        // Created owner-only (0600); a symbolic link in place of the file is refused as EACCES.
        if (const int e = file.Open(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600)) return e == ELOOP ? EACCES : e;
        // A lock that another driver holds shows as EWOULDBLOCK and is reported as EBUSY.
        if (const int e = file.Lock(true, false)) return e == EWOULDBLOCK ? EBUSY : e;
        struct stat held {};
        struct stat named {};
        if (const int e = file.Stat(&held)) return e;
        const int e = pf::LinkStatus(path, &named);
        // A missing name, or one naming another inode, means the locked file was removed or
        // replaced after the open; the next turn opens whatever the name holds now.
        if (e == ENOENT || (e == 0 && !SameFile(held, named))) continue;
        if (e) return e;
        // A second hard link (st_nlink above 1) would let the file be reached under another name,
        // so it is refused.
        if (!S_ISREG(held.st_mode) || held.st_uid != ::geteuid() || held.st_nlink != 1 || (held.st_mode & 0022)) {
            return EACCES;
        }
        const std::string text = ringName + "\n";
        // Truncating first keeps a longer earlier name from leaving its tail behind.
        if (const int w = file.Truncate(0)) return w;
        if (const int w = file.WriteAt(text.data(), text.size(), 0)) return w;
        // Keeping the open file keeps the lock until Withdraw or destruction.
        m_file = std::move(file);
        m_path = path;
        return 0;
    }
    return EAGAIN;
}

int CPublishedRing::Withdraw() {
    // Nothing published means nothing to remove.
    if (!m_file.IsOpen()) return 0;
    int result = 0;
    struct stat held {};
    struct stat named {};
    // Only our own file goes; the lock is dropped after the name, so a driver that starts
    // meanwhile either waits for nothing or finds the name gone and makes its own.
    if (m_file.Stat(&held) == 0 && pf::LinkStatus(m_path, &named) == 0 && SameFile(held, named)) {
        result = pf::RemoveFile(m_path);
    }
    (void)m_file.Close();
    m_path.clear();
    return result;
}

SRingChoice ChooseRing(const SRingSettings& configured, const SComPortDiscovery& found) {
    SRingChoice choice{configured, {}};
    // With no virtual port, or one that names no ring, the configured ring is read and the notice
    // stays empty.
    if (!found.virtualFound || found.virtualRing.empty()) return choice;
    const std::string fed = CSerialRingBuffer::ObjectName(found.virtualRing);
    const std::string named = CSerialRingBuffer::ObjectName(configured.name);
    // Names are compared as object names, so two spellings of the same object are not reported as
    // different.
    if (fed == named) return choice;
    // Only the name changes; the other configured settings carry over.
    choice.ring.name = found.virtualRing;
    choice.notice = "The virtual serial port " + found.virtualPort.devicePath + " feeds the ring " + fed +
                    ", not the ring " + named + " of the setting RingName: reading from " + fed + ".";
    return choice;
}

std::u16string RingInUseText(const SRingSettings& ring) {
    return pf::Utf8ToUtf16("Another Nimbrel gateway already reads the serial ring " +
                           CSerialRingBuffer::ObjectName(ring.name) +
                           ". Only one gateway can read a virtual serial port; this one ends.");
}
