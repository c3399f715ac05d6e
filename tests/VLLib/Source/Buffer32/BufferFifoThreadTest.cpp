// One writer thread and one reader thread on one CBufferFifo (NIMBREL_THREADED: this
// program also runs under ThreadSanitizer). The reader mixes copies, consuming reads,
// views read outside the lock, and groups of calls under the held lock; every byte must
// arrive once and in order.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "VLLib/Source/Buffer32/BufferFifo.h"

namespace {

uint8_t ByteAt(uint64_t i) {
    return static_cast<uint8_t>((i * 167 + (i >> 9) + 11) & 0xFF);
}

void RunPair(uint32_t blockKB, uint32_t spare, uint32_t maxBlocks, uint64_t total) {
    CBufferFifo fifo(blockKB, spare, maxBlocks);
    std::atomic<bool> bad{false};

    std::thread writer([&] {
        std::mt19937 rng(12345);
        std::vector<uint8_t> chunk;
        uint64_t sent = 0;
        while (sent < total) {
            const uint64_t n = std::min<uint64_t>(total - sent, 1 + rng() % 5000);
            chunk.resize(n);
            for (uint64_t i = 0; i < n; ++i) chunk[i] = ByteAt(sent + i);
            // With a maximum, a full FIFO refuses the whole chunk; try again once the
            // reader has made room.
            while (!fifo.Write(chunk.data(), static_cast<uint32_t>(n))) std::this_thread::yield();
            sent += n;
        }
    });

    std::mt19937 rng(777);
    uint64_t received = 0;
    std::vector<uint8_t> buffer(20000);
    auto check = [&](const uint8_t* p, uint32_t n, uint64_t at) {
        for (uint32_t i = 0; i < n; ++i)
            if (p[i] != ByteAt(at + i)) return false;
        return true;
    };
    // A wrong byte is noted but the loop goes on, so that the writer always finishes.
    while (received < total) {
        switch (rng() % 3) {
            case 0: {  // a plain consuming read
                const uint32_t got = fifo.Read(buffer.data(), 1 + rng() % 9000, true);
                if (!check(buffer.data(), got, received)) bad = true;
                received += got;
                break;
            }
            case 1: {  // a view read outside the lock, then consumed
                const uint32_t want = 1 + rng() % 6000;
                const uint8_t* v = fifo.GetView(want, 0);
                if (!v) {
                    std::this_thread::yield();
                    break;
                }
                if (!check(v, want, received)) bad = true;
                fifo.Consume(want);  // the bytes stay valid: the view pins them
                if (!check(v, want, received)) bad = true;
                fifo.ReleaseView(v);
                received += want;
                break;
            }
            case 2: {  // everything waiting, under the held lock (no writer in between)
                std::lock_guard<CBufferFifo> hold(fifo);
                const uint32_t n = fifo.GetStoredBytes();
                if (n == 0) break;
                const uint8_t* v = fifo.GetView(n, 0);
                if (!v || fifo.GetStoredBytes() != n || !check(v, n, received)) bad = true;
                fifo.ReleaseView(v);
                fifo.Consume(n);
                if (fifo.GetStoredBytes() != 0) bad = true;
                received += n;
                break;
            }
        }
    }
    writer.join();
    EXPECT_FALSE(bad);
    EXPECT_EQ(received, total);
    EXPECT_EQ(fifo.GetStoredBytes(), 0u);
    EXPECT_EQ(fifo.GetRetiredCount(), 0u);
    EXPECT_EQ(fifo.GetSideBufferCount(), 0u);
}

TEST(BufferFifoThreads, WriterAndReaderWithoutMaximum) {
    RunPair(4, 3, CBufferFifo::kNoMaximum, 3u << 20);
}

TEST(BufferFifoThreads, WriterAndReaderAtTheMaximum) {
    RunPair(1, 3, 12, 2u << 20);
}

TEST(BufferFifoThreads, LockHeldByOneThreadKeepsTheOtherOut) {
    CBufferFifo fifo(1, 3, CBufferFifo::kNoMaximum);
    fifo.Lock();
    bool otherGotIt = true;
    std::thread other([&] { otherGotIt = fifo.TryLock(); });
    other.join();
    EXPECT_FALSE(otherGotIt);
    EXPECT_TRUE(fifo.TryLock());  // re-entrant for the holder
    fifo.Unlock();
    fifo.Unlock();
}

}  // namespace
