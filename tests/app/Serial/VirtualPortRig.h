// The virtual port's class on a ring of its own in the test's process: the gateway's view
// of the ring and its control object beside it, and the port's terminal opened for writing
// as a CAT program opens it. Tests of the port's drops and of the cut at Connect build on it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "SerialTestSupport.h"
#include "app/Serial/RingControl.h"
#include "app/Serial/SerialRingBuffer.h"
#include "app/Serial/VirtualSerialPort.h"
#include "platform/clock.h"
#include "platform/terminal.h"

namespace serial_test {

class PortOnRing {
public:
    PortOnRing() = default;
    ~PortOnRing() {
        if (cat >= 0) ::close(cat);
    }
    PortOnRing(const PortOnRing&) = delete;
    PortOnRing& operator=(const PortOnRing&) = delete;

    // Opens the ring (its busy word left set when `staleBusy`, as a writer that died inside
    // its write leaves it), starts the port on it and opens its terminal.
    void Start(bool staleBusy = false, uint32_t longestSleepMs = CVirtualSerialPort::kRequestLookMs) {
        ASSERT_EQ(reader.Open(), 0);
        if (staleBusy) reader.Header()->writerBusy = 1;
        CVirtualSerialPort::SOptions options;
        options.folder = m_dir.path;
        options.ring = m_name.Settings();
        options.longestSleepMs = longestSleepMs;
        ASSERT_EQ(port.Start(options), 0) << port.Message();
        ASSERT_TRUE(port.AnswersDrops());
        ASSERT_EQ(control.Open(), 0);
        cat = ::open(port.TerminalPath().c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(cat, 0);
    }

    // The ring's settings, for another view of it (another writer).
    SRingSettings RingSettings() const { return m_name.Settings(); }

private:
    UniqueRing m_name;
    TempDir m_dir;

public:
    CSerialRingBuffer reader{kRingMappingSize, m_name.Settings()};
    CRingControl control{m_name.Settings()};
    CVirtualSerialPort port;
    int cat = -1;  // the CAT program's end of the port's terminal
};

// The port with the manual clock in force (its busy-word watch and settle, and the
// gateway's sources, read it), and the CAT program's writes.
class ClockedPortRig : public PortOnRing {
public:
    // The CAT program writes `bytes` (as much as the terminal takes at a time, the port
    // pumping in between, the clock `pumpMs` on at each pump) until the port has taken
    // them all.
    void Write(const std::string& bytes, uint32_t pumpMs = 10) {
        m_written += bytes.size();
        size_t done = 0;
        const int64_t deadline = NowMs() + 10000;
        while (port.BytesReceived() < m_written && NowMs() < deadline) {
            const ssize_t n = done < bytes.size() ? ::write(cat, bytes.data() + done, bytes.size() - done) : 0;
            if (n > 0) done += static_cast<size_t>(n);
            ASSERT_NO_FATAL_FAILURE(Pump(pumpMs));
            if (port.BytesReceived() < m_written) PauseMs(1);
        }
        ASSERT_EQ(port.BytesReceived(), m_written);
    }
    // The CAT program writes `bytes` while the port does not run: they wait in the terminal.
    void WriteWhileStopped(const std::string& bytes) {
        m_written += bytes.size();
        ASSERT_EQ(nimbrel::platform::WriteAll(cat, bytes.data(), bytes.size()), 0);
    }
    // One pump, `ms` later.
    void Pump(uint32_t ms = 10) {
        clock.Advance(ms);
        bool held = false;
        ASSERT_EQ(port.Pump(&held), 0);
    }

    CClockInForce time;
    nimbrel::platform::ManualClock& clock = time.clock;

protected:
    // What the CAT program has written so far.
    uint64_t m_written = 0;
};

}  // namespace serial_test
