// The virtual serial port's driver for Linux: a pseudo-terminal that the CAT software
// writes to as if it were a serial port, and a pump that copies every byte it writes into
// the shared-memory ring with the writer protocol.
//
// Start opens (or creates) the ring and claims it as its one virtual port, makes the
// pseudo-terminal, sets it raw (so that line feeds, XON/XOFF and every other byte pass
// unchanged) and keeps its terminal side open itself, so that the CAT program may close and
// reopen the port without ending anything. It then claims the published name (the file
// beside the link that names the ring, PublishedRing.h) and publishes the terminal under a
// name containing "Halvora" (a link in the user's runtime folder, where port discovery
// looks), replacing a leftover of an earlier run atomically. A second driver for the same
// ring or the same name is refused with EBUSY. Unpublish removes the link and the ring
// file again (each only while it is still this port's) and the folder when it made it and
// it is empty; the ring itself goes with its last user.
//
// Pump reads the terminal whenever bytes wait, so a CAT program's writes never stall, and
// moves them into the ring. What the ring cannot take (nobody reads it: before Connect, or
// after the stream's end) waits in the spill, a FIFO of at most `spillLimit` bytes held
// here, and moves into the ring, in order and before anything newer, as the reader frees
// room. Only bytes that find the spill full are dropped, and counted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VLLib/Source/Buffer32/BufferFifo.h"
#include "app/Serial/PublishedRing.h"
#include "app/Serial/SerialRingBuffer.h"
#include "platform/file_io.h"

class CVirtualSerialPort {
public:
    static constexpr const char* kDefaultLinkName = "Halvora-Virtual-Serial-Port";
    // About 64 MiB: far more than a day of realtime writing.
    static constexpr uint64_t kDefaultSpillLimit = uint64_t{64} << 20;
    // The spill's count is 32-bit.
    static constexpr uint64_t kMaxSpillLimit = uint64_t{1} << 31;

    struct SOptions {
        std::string folder;  // empty: the default published-port folder
        std::string linkName = kDefaultLinkName;  // must contain "Halvora" to be found
        SRingSettings ring;
        uint64_t spillLimit = kDefaultSpillLimit;  // 0 .. kMaxSpillLimit
    };

    CVirtualSerialPort() = default;
    ~CVirtualSerialPort();
    CVirtualSerialPort(const CVirtualSerialPort&) = delete;
    CVirtualSerialPort& operator=(const CVirtualSerialPort&) = delete;

    // 0, or an errno (EBUSY: another driver feeds the ring or publishes the name); Message()
    // then says what failed.
    [[nodiscard]] int Start(const SOptions& options);

    // Reads what waits in the terminal and moves waiting bytes into the ring. 0, or an
    // errno when the terminal failed. `*held` tells whether bytes wait in the spill for
    // room in the ring (pump again soon).
    [[nodiscard]] int Pump(bool* held);

    // Removes the published link and ring file while they are still ours, and the folder
    // when this port made it and it is empty. 0 or errno.
    int Unpublish();

    // The descriptor to wait on for the CAT program's bytes (the pseudo-terminal's master).
    int TerminalFd() const noexcept { return m_master.Fd(); }
    const std::string& LinkPath() const noexcept { return m_linkPath; }
    const std::string& TerminalPath() const noexcept { return m_terminalPath; }
    uint64_t BytesReceived() const noexcept { return m_received; }
    uint64_t BytesDelivered() const noexcept { return m_delivered; }
    uint64_t BytesDropped() const noexcept { return m_dropped; }
    uint64_t BytesSpilled() const { return m_spill.GetStoredBytes(); }
    uint64_t SpillLimit() const noexcept { return m_spillLimit; }
    const std::string& Message() const noexcept { return m_message; }
    // The last negative result of the ring (0 when none).
    int32_t RingError() const noexcept { return m_ringError; }

private:
    int Fail(int error, const std::string& what);
    // Appends bytes read from the terminal: into the ring while nothing waits in the spill,
    // the rest into the spill, what does not fit there is dropped.
    void Take(const uint8_t* data, size_t n);
    // Moves what the ring takes from the front of the spill.
    void MoveSpillToRing();
    // One ring write; the bytes taken (0 when full, busy or broken).
    size_t WriteRing(const uint8_t* data, size_t n);

    std::unique_ptr<CSerialRingBuffer> m_ring;
    CPublishedRing m_ringFile;
    nimbrel::platform::File m_master;
    nimbrel::platform::File m_slave;  // kept open so the port outlives the CAT program's opens
    std::string m_terminalPath;
    std::string m_linkPath;
    std::string m_folder;
    bool m_removeFolder = false;  // the folder goes when empty at the end
    CBufferFifo m_spill;
    uint64_t m_spillLimit = kDefaultSpillLimit;
    std::vector<uint8_t> m_piece;  // one read from the terminal, or one move from the spill
    uint64_t m_received = 0;
    uint64_t m_delivered = 0;
    uint64_t m_dropped = 0;
    int32_t m_ringError = 0;
    std::string m_message;
};
