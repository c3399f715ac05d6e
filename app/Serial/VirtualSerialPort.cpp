// The virtual serial port's driver for Linux; see VirtualSerialPort.h.
#include "app/Serial/VirtualSerialPort.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/device_scan.h"
#include "platform/random.h"
#include "platform/terminal.h"

namespace pf = nimbrel::platform;

namespace {

constexpr size_t kPiece = 4096;

std::string ErrorText(int e) {
    const char* d = ::strerrordesc_np(e);
    return d ? d : "unknown error";
}

// The folder for published ports: made if missing (0700), and it must be ours and closed
// to other accounts' writes, or discovery would not trust it either.
int PrepareFolder(const std::string& folder) {
    const int made = pf::MakeFolder(folder, 0700);
    if (made && made != EEXIST) return made;
    struct stat st {};
    if (const int e = pf::LinkStatus(folder, &st)) return e;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0022)) return EACCES;
    return 0;
}

}  // namespace

CVirtualSerialPort::~CVirtualSerialPort() {
    Unpublish();
}

int CVirtualSerialPort::Fail(int error, const std::string& what) {
    m_message = what + ": " + ErrorText(error);
    return error;
}

int CVirtualSerialPort::Start(const SOptions& options) {
    if (options.linkName.empty() || options.linkName.find('/') != std::string::npos || options.linkName[0] == '.') {
        return Fail(EINVAL, "bad port name \"" + options.linkName + "\"");
    }
    m_ring = std::make_unique<CSerialRingBuffer>(kRingMappingSize, options.ring);
    if (const int32_t r = m_ring->Open()) {
        m_ringError = r;
        const int e = m_ring->SystemError() ? m_ring->SystemError() : EIO;
        return Fail(e, "cannot open the serial ring " + CSerialRingBuffer::ObjectName(options.ring.name) + " (" +
                           std::to_string(r) + ")");
    }

    if (const int e = pf::OpenPseudoTerminal(&m_master, &m_terminalPath)) return Fail(e, "cannot make a terminal");
    // Our own terminal-side descriptor keeps the port alive (and its settings) between the
    // CAT program's opens; raw, so every byte passes unchanged.
    if (const int e = m_slave.Open(m_terminalPath, O_RDWR | O_NOCTTY)) return Fail(e, "cannot open " + m_terminalPath);
    if (const int e = pf::MakeTerminalRaw(m_slave.Fd())) return Fail(e, "cannot set " + m_terminalPath + " raw");

    const std::string folder = options.folder.empty() ? pf::DefaultPublishedPortFolder() : options.folder;
    if (const int e = PrepareFolder(folder)) return Fail(e, "cannot use the folder " + folder);
    // Publish atomically: a new link under a hidden name, renamed over any leftover.
    const std::string link = folder + "/" + options.linkName;
    uint8_t rnd[6];
    if (!pf::RandomBytes(rnd, sizeof rnd)) return Fail(EIO, "no random bytes");
    std::string temp = folder + "/." + options.linkName + ".";
    for (uint8_t b : rnd) temp += static_cast<char>('a' + b % 26);
    if (const int e = pf::MakeLink(m_terminalPath, temp)) return Fail(e, "cannot make the link " + temp);
    if (const int e = pf::RenameFile(temp, link)) {
        (void)pf::RemoveFile(temp);
        return Fail(e, "cannot publish " + link);
    }
    m_linkPath = link;
    m_message.clear();
    return 0;
}

int CVirtualSerialPort::Pump(bool* held) {
    *held = false;
    if (!m_master.IsOpen() || !m_ring) return EBADF;
    for (int turn = 0; turn < 64; ++turn) {
        if (m_heldStart == m_held.size()) {
            m_held.resize(kPiece);
            m_heldStart = 0;
            size_t got = 0;
            const int e = pf::ReadAvailable(m_master.Fd(), m_held.data(), kPiece, &got);
            m_held.resize(got);
            if (e) return Fail(e, "cannot read " + m_terminalPath);
            if (got == 0) return 0;
        }
        const size_t waiting = m_held.size() - m_heldStart;
        const int32_t n = m_ring->Write(static_cast<int32_t>(waiting), m_held.data() + m_heldStart);
        if (n <= 0) {
            // Full or another writer busy: try again shortly. A broken header is kept as the
            // ring's error, and the bytes wait for it to be mended (a new gateway run).
            if (n < 0) m_ringError = n;
            *held = true;
            return 0;
        }
        m_heldStart += static_cast<size_t>(n);
        m_delivered += static_cast<uint64_t>(n);
    }
    *held = m_heldStart != m_held.size();
    return 0;
}

int CVirtualSerialPort::Unpublish() {
    if (m_linkPath.empty()) return 0;
    std::string target;
    int e = pf::ReadLinkTarget(m_linkPath, &target);
    // Only our own link goes: another run may have published the name since.
    if (e == 0 && target == m_terminalPath)
        e = pf::RemoveFile(m_linkPath);
    else if (e == ENOENT)
        e = 0;
    m_linkPath.clear();
    return e;
}
