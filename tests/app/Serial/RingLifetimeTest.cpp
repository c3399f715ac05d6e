// The ring's life and its claims: the last view removes the ring, in any order of closing,
// a dead process's view counts for nothing, an opener racing with the last closer never
// keeps a ring apart from the others, and a claim admits one holder, in one process or
// many, until it closes or dies.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "SerialTestSupport.h"
#include "app/Serial/SerialRingBuffer.h"

using serial_test::UniqueRing;

TEST(RingLifetime, TheLastViewToCloseRemovesTheRing) {
    // Which of three views closes when (by index); the ring exists until the third close.
    const std::vector<std::vector<int>> orders = {{0, 1, 2}, {2, 1, 0}, {1, 0, 2}};
    for (const std::vector<int>& order : orders) {
        UniqueRing name;
        std::vector<std::unique_ptr<CSerialRingBuffer>> views;
        for (int i = 0; i < 3; ++i) {
            views.push_back(std::make_unique<CSerialRingBuffer>(kRingMappingSize, name.Settings()));
            ASSERT_EQ(views.back()->Open(), 0);
            EXPECT_EQ(views.back()->Created(), i == 0);
        }
        ASSERT_EQ(views[0]->Write(3, "abc"), 3);
        for (size_t k = 0; k < order.size(); ++k) {
            EXPECT_EQ(views[static_cast<size_t>(order[k])]->Close(), 0);
            EXPECT_EQ(name.Exists(), k + 1 < order.size()) << order[0] << order[1] << order[2] << " close " << k;
        }
        // A new view makes a new, empty ring.
        CSerialRingBuffer again(kRingMappingSize, name.Settings());
        ASSERT_EQ(again.Open(), 0);
        EXPECT_TRUE(again.Created());
        EXPECT_EQ(again.GetUsedBytes(), 0);
    }
}

TEST(RingLifetime, AViewOfAProcessThatDiedCountsForNothing) {
    UniqueRing name;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CSerialRingBuffer ring(kRingMappingSize, name.Settings());
        if (ring.Open() != 0 || ring.Write(5, "hello") != 5) ::_exit(2);
        ::_exit(0);  // no Close: as if it crashed
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(name.Exists());
    CSerialRingBuffer ring(kRingMappingSize, name.Settings());
    ASSERT_EQ(ring.Open(), 0);
    EXPECT_FALSE(ring.Created());
    EXPECT_EQ(ring.GetUsedBytes(), 5);
    EXPECT_EQ(ring.Close(), 0);
    EXPECT_FALSE(name.Exists());
}

// A child opens and closes the ring in a tight loop, often as its last user, while this
// process opens two views at a time: both must always be the same ring (bytes written
// through one are read through the other), never one removed under it and one new.
TEST(RingLifetime, OpenersRacingWithTheLastCloserShareOneRing) {
    UniqueRing name;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < 3000; ++i) {
            CSerialRingBuffer ring(kRingMappingSize, name.Settings());
            if (ring.Open() != 0) ::_exit(2);
        }
        ::_exit(0);
    }
    int apart = 0;
    std::vector<int32_t> failures;
    for (int i = 0; i < 3000; ++i) {
        CSerialRingBuffer first(kRingMappingSize, name.Settings());
        CSerialRingBuffer second(kRingMappingSize, name.Settings());
        int32_t r = first.Open();
        if (r == 0) r = second.Open();
        const uint8_t mark[2] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
        if (r == 0 && (r = first.Write(2, mark)) == 2) r = 0;
        if (r != 0) {
            if (failures.size() < 10) failures.push_back(r);
            continue;
        }
        // The ring may hold earlier marks of this loop; the newest two bytes are ours.
        std::vector<uint8_t> all(65536);
        const int32_t n = second.Read(65535, all.data());
        apart += n < 2 || std::memcmp(all.data() + n - 2, mark, 2) != 0;
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first with " << failures[0];
    EXPECT_EQ(apart, 0);
    EXPECT_FALSE(name.Exists());
}

// Two processes that close their views at the same moment: one of them removes the ring,
// never neither.
TEST(RingLifetime, TwoViewsClosingAtOnceLeaveNothing) {
    UniqueRing name;
    int leftBehind = 0;
    for (int round = 0; round < 200; ++round) {
        int ready[2], go[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(go), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            CSerialRingBuffer ring(kRingMappingSize, name.Settings());
            const char ok = ring.Open() == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            char start;
            (void)!::read(go[0], &start, 1);
            ring.Close();
            ::_exit(0);
        }
        CSerialRingBuffer ring(kRingMappingSize, name.Settings());
        ASSERT_EQ(ring.Open(), 0);
        char ok = 0;
        ASSERT_EQ(::read(ready[0], &ok, 1), 1);
        EXPECT_EQ(ok, 'y');
        (void)!::write(go[1], "g", 1);
        ring.Close();
        ASSERT_EQ(::waitpid(child, nullptr, 0), child);
        for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
        if (name.Exists()) {
            ++leftBehind;
            (void)CSerialRingBuffer::Unlink(name.name);
        }
    }
    EXPECT_EQ(leftBehind, 0);
}

TEST(RingLifetime, EachClaimHasOneHolderUntilItClosesOrDies) {
    UniqueRing name;
    CSerialRingBuffer gateway(kRingMappingSize, name.Settings());
    CSerialRingBuffer second(kRingMappingSize, name.Settings());
    CSerialRingBuffer closed(kRingMappingSize, name.Settings());
    EXPECT_EQ(closed.Claim(ERingClaim::Reader), EBADF);
    ASSERT_EQ(gateway.Open(), 0);
    ASSERT_EQ(second.Open(), 0);
    EXPECT_EQ(gateway.Claim(ERingClaim::Reader), 0);
    EXPECT_EQ(gateway.Claim(ERingClaim::Reader), 0);  // held already
    // Views in one process exclude each other like views in two.
    EXPECT_EQ(second.Claim(ERingClaim::Reader), EAGAIN);
    EXPECT_EQ(second.Claim(ERingClaim::Port), 0);  // the claims are independent
    EXPECT_EQ(gateway.Claim(ERingClaim::Port), EAGAIN);
    // Claims say nothing about the bytes: both views still read and write.
    ASSERT_EQ(second.Write(2, "ok"), 2);
    char got[2];
    ASSERT_EQ(gateway.Read(2, got), 2);
    EXPECT_EQ(gateway.Close(), 0);
    EXPECT_EQ(second.Claim(ERingClaim::Reader), 0);
    EXPECT_EQ(second.Close(), 0);

    // A holder that is killed holds nothing any more.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CSerialRingBuffer ring(kRingMappingSize, name.Settings());
        const char ok = ring.Open() == 0 && ring.Claim(ERingClaim::Reader) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(ok, 'y');
    CSerialRingBuffer next(kRingMappingSize, name.Settings());
    ASSERT_EQ(next.Open(), 0);
    EXPECT_EQ(next.Claim(ERingClaim::Reader), EAGAIN);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_EQ(next.Claim(ERingClaim::Reader), 0);
}
