// The virtual port's pump against a model: random writes into its terminal and random
// reads from the ring, with a small spill. After every step the ring holds, the spill holds
// and the port has dropped exactly what a model of a ring (65,535 bytes) followed by a FIFO
// (the spill's bound) says, and every byte the reader takes is the model's next one.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SerialTestSupport.h"
#include "app/Serial/VirtualSerialPort.h"

namespace {

// The ring and the spill as two strings.
struct SpillModel {
    std::string ring, spill;
    uint64_t limit = 0, dropped = 0;
    static constexpr size_t kRingRoom = 65535;

    void Take(const std::string& bytes) {
        size_t done = 0;
        if (spill.empty()) {
            done = std::min(bytes.size(), kRingRoom - ring.size());
            ring += bytes.substr(0, done);
        }
        const size_t keep = std::min<uint64_t>(bytes.size() - done, limit - spill.size());
        spill += bytes.substr(done, keep);
        dropped += bytes.size() - done - keep;
    }
    void MoveSpill() {
        const size_t n = std::min(spill.size(), kRingRoom - ring.size());
        ring += spill.substr(0, n);
        spill.erase(0, n);
    }
};

}  // namespace

TEST(VirtualPortSpill, RingSpillAndDropsFollowTheModel) {
    serial_test::UniqueRing name;
    serial_test::TempDir dir;
    CVirtualSerialPort port;
    CVirtualSerialPort::SOptions options;
    options.folder = dir.path;
    options.ring = name.Settings();
    options.spillLimit = 150000;
    ASSERT_EQ(port.Start(options), 0) << port.Message();
    CSerialRingBuffer reader(kRingMappingSize, name.Settings());
    ASSERT_EQ(reader.Open(), 0);
    const int fd = ::open(port.TerminalPath().c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);

    SpillModel model;
    model.limit = options.spillLimit;
    std::mt19937 rng(2026);
    uint64_t written = 0;
    bool held = false;
    bool drainedAfterDrops = false;
    // Pumps until the port has taken everything written (bounded).
    auto settle = [&] {
        for (int turn = 0; turn < 2000 && port.BytesReceived() < written; ++turn) {
            ASSERT_EQ(port.Pump(&held), 0);
            if (port.BytesReceived() < written) serial_test::PauseMs(1);
        }
        ASSERT_EQ(port.BytesReceived(), written);
    };
    // Writes alone first (the ring fills, then the spill, then bytes drop), then writes and
    // reads at random (the spill drains into the ring and fills again).
    for (int step = 0; step < 240; ++step) {
        if (step < 20 || rng() % 2 != 0) {
            std::string bytes(1 + rng() % 40000, '\0');
            for (char& b : bytes) b = static_cast<char>(rng());
            for (size_t done = 0; done < bytes.size();) {
                const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
                if (w > 0) {
                    done += static_cast<size_t>(w);
                    written += static_cast<uint64_t>(w);
                } else {
                    ASSERT_TRUE(w < 0 && (errno == EAGAIN || errno == EINTR)) << errno;
                    ASSERT_EQ(port.Pump(&held), 0);  // makes room in the terminal
                }
            }
            settle();
            model.Take(bytes);
        } else {
            const int32_t want = static_cast<int32_t>(1 + rng() % 70000);
            std::vector<char> got(static_cast<size_t>(want));
            const int32_t n = reader.Read(want, got.data());
            if (model.ring.empty()) {
                ASSERT_EQ(n, kRingEmpty);
            } else {
                ASSERT_EQ(n, static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(want), model.ring.size())));
                ASSERT_EQ(std::string(got.data(), static_cast<size_t>(n)), model.ring.substr(0, static_cast<size_t>(n)))
                    << "step " << step;
                model.ring.erase(0, static_cast<size_t>(n));
            }
            ASSERT_EQ(port.Pump(&held), 0);
            model.MoveSpill();
        }
        ASSERT_EQ(reader.GetUsedBytes(), static_cast<int32_t>(model.ring.size())) << "step " << step;
        ASSERT_EQ(port.BytesSpilled(), model.spill.size()) << "step " << step;
        ASSERT_EQ(port.BytesDropped(), model.dropped) << "step " << step;
        ASSERT_EQ(held, !model.spill.empty()) << "step " << step;
        drainedAfterDrops = drainedAfterDrops || (model.dropped > 0 && model.spill.empty());
    }
    // The run reached every state: a full spill that dropped, and a drained one.
    EXPECT_GT(model.dropped, 0u);
    EXPECT_TRUE(drainedAfterDrops);
    EXPECT_EQ(port.BytesDelivered() + port.BytesSpilled() + port.BytesDropped(), written);
    ::close(fd);
}
