// The virtual port's class on a ring of its own in the test's process: the gateway's view
// of the ring and its control object beside it, and the port's terminal opened for writing
// as a CAT program opens it. Tests of the port's drops and of the cut at Connect build on it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include <gtest/gtest.h>

#include "SerialTestSupport.h"
#include "app/Serial/RingControl.h"
#include "app/Serial/SerialRingBuffer.h"
#include "app/Serial/VirtualSerialPort.h"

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

}  // namespace serial_test
