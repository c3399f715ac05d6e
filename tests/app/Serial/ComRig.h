// The serial tests' rig for the gateway's COM reader: a pseudo-terminal as the serial
// device, the reader on it, and the ring it writes.
#pragma once

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <functional>
#include <optional>
#include <string>

#include "SerialTestSupport.h"
#include "app/Serial/ComInput.h"
#include "app/Serial/SerialRingBuffer.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/terminal.h"

namespace serial_test {

namespace pf = nimbrel::platform;

// A pseudo-terminal as the serial device, the COM reader on it, and the ring it writes: a
// ring of its own with the manual clock in force, or (`shared`) the ring a virtual port
// feeds, on the port's clock.
class CComRig {
public:
    explicit CComRig(const SRingSettings* shared = nullptr)
        : ring(kRingMappingSize, shared != nullptr ? *shared : name.Settings()) {
        if (shared == nullptr) time.emplace();
    }
    void Start() {
        ASSERT_EQ(ring.Open(), 0);
        ASSERT_EQ(pf::OpenPseudoTerminal(&m_line, &m_path), 0);
        com.SelectPort(m_path);
        com.PollComPort(&ring);
        ASSERT_EQ(com.Status(), EComStatus::Open);
        // A second view of the device, to see what waits in it.
        m_watch = ::open(m_path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(m_watch, 0);
    }
    ~CComRig() {
        if (m_watch >= 0) ::close(m_watch);
    }
    // The device receives `bytes`; returns once they wait in it.
    void Arrive(const std::string& bytes) {
        ASSERT_EQ(pf::WriteAll(m_line.Fd(), bytes.data(), bytes.size()), 0);
        const int64_t deadline = serial_test::NowMs() + 10000;
        int waiting = 0;
        while ((::ioctl(m_watch, TIOCINQ, &waiting) != 0 || waiting < static_cast<int>(bytes.size())) &&
               serial_test::NowMs() < deadline)
            serial_test::PauseMs(1);
        ASSERT_GE(waiting, static_cast<int>(bytes.size()));
    }
    // Bytes waiting in the device (-1 when that cannot be told).
    int Waiting() const {
        int waiting = -1;
        return ::ioctl(m_watch, TIOCINQ, &waiting) == 0 ? waiting : -1;
    }
    // Polls until the device has nothing more waiting for the reader (`hold`: as the
    // gateway polls while its ring source starts).
    void PollAll(bool hold = false) {
        const int64_t deadline = serial_test::NowMs() + 10000;
        int waiting = 1;
        while (serial_test::NowMs() < deadline) {
            com.PollComPort(&ring, hold);
            if (::ioctl(m_watch, TIOCINQ, &waiting) == 0 && waiting == 0) break;
        }
        ASSERT_EQ(waiting, 0);
    }

    // The end's quiet looks after EndInput, as the dialog's look timer takes them (with the
    // manual clock in force it moves CComInput::kEndLookMs before each), until they are over;
    // how many were taken. `before` runs ahead of each, with its number (from 1).
    int EndLooks(bool hold = false, const std::function<void(int)>& before = nullptr) {
        int looks = 0;
        const int64_t deadline = serial_test::NowMs() + 20000;
        while (com.EndLooking() && serial_test::NowMs() < deadline) {
            ++looks;
            if (before) before(looks);
            if (time) time->clock.Advance(CComInput::kEndLookMs);
            com.EndLook(&ring, hold);
        }
        EXPECT_FALSE(com.EndLooking());
        return looks;
    }

    // The CAT program's end of the device (non-blocking).
    int Line() const { return m_line.Fd(); }

    std::optional<CClockInForce> time;
    serial_test::UniqueRing name;
    CSerialRingBuffer ring;
    CComInput com;

private:
    pf::File m_line;
    std::string m_path;
    int m_watch = -1;
};

}  // namespace serial_test
