// The virtual serial port's driver for Linux: a pseudo-terminal that the CAT software
// writes to as if it were a serial port, and a pump that copies every byte it writes into
// the shared-memory ring with the writer protocol.
//
// Start opens (or creates) the ring, makes the pseudo-terminal, sets it raw (so that line
// feeds, XON/XOFF and every other byte pass unchanged) and keeps its terminal side open
// itself, so that the CAT program may close and reopen the port without ending anything.
// It then publishes the terminal under a name containing "Halvora" (a link in the user's
// runtime folder, where port discovery looks), replacing a leftover of an earlier run
// atomically. Unpublish removes the link again, but only while it still leads to this
// port's terminal.
//
// Pump moves what the CAT program wrote into the ring. When the ring has no room (the
// gateway is not reading) the bytes wait here and nothing more is read from the terminal,
// so the program's writes wait in the terminal's buffer the way a serial line with flow
// control would: nothing is dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/Serial/SerialRingBuffer.h"
#include "platform/file_io.h"

class CVirtualSerialPort {
public:
    static constexpr const char* kDefaultLinkName = "Halvora-Virtual-Serial-Port";

    struct SOptions {
        std::string folder;  // empty: the default published-port folder
        std::string linkName = kDefaultLinkName;  // must contain "Halvora" to be found
        SRingSettings ring;
    };

    CVirtualSerialPort() = default;
    ~CVirtualSerialPort();
    CVirtualSerialPort(const CVirtualSerialPort&) = delete;
    CVirtualSerialPort& operator=(const CVirtualSerialPort&) = delete;

    // 0, or an errno; Message() then says what failed.
    [[nodiscard]] int Start(const SOptions& options);

    // Moves waiting bytes into the ring. 0, or an errno when the terminal failed. `*held`
    // tells whether bytes still wait for room in the ring (poll again soon).
    [[nodiscard]] int Pump(bool* held);

    // Removes the published link when it still leads to our terminal. 0 or errno.
    int Unpublish();

    // The descriptor to wait on for the CAT program's bytes (the pseudo-terminal's master).
    int TerminalFd() const noexcept { return m_master.Fd(); }
    const std::string& LinkPath() const noexcept { return m_linkPath; }
    const std::string& TerminalPath() const noexcept { return m_terminalPath; }
    uint64_t BytesDelivered() const noexcept { return m_delivered; }
    const std::string& Message() const noexcept { return m_message; }
    // The last negative result of the ring (0 when none).
    int32_t RingError() const noexcept { return m_ringError; }

private:
    int Fail(int error, const std::string& what);

    std::unique_ptr<CSerialRingBuffer> m_ring;
    nimbrel::platform::File m_master;
    nimbrel::platform::File m_slave;  // kept open so the port outlives the CAT program's opens
    std::string m_terminalPath;
    std::string m_linkPath;
    std::vector<uint8_t> m_held;  // read from the terminal, not yet in the ring
    size_t m_heldStart = 0;
    uint64_t m_delivered = 0;
    int32_t m_ringError = 0;
    std::string m_message;
};
