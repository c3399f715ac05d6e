// The ring's life and its claims: the last view removes the ring, in any order of closing,
// a dead process's view counts for nothing, an opener racing with the last closer never
// keeps a ring apart from the others, a process that holds the users lock exclusively for
// a while (stopped in the middle of a removal) keeps no opener out, and a claim admits one
// holder, in one process or many, until it closes or dies.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SerialTestSupport.h"
#include "app/Serial/SerialRingBuffer.h"
#include "platform/device_calls.h"
#include "platform/text_codec.h"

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

namespace {

// A holder process's removal, stopped while it holds the users lock exclusively: its
// shm_unlink says so on one pipe and goes on when the other says so (or after 5 s).
int g_removalHolding = -1;
int g_removalGoOn = -1;
int StoppedUnlink(const char* name) {
    (void)!::write(g_removalHolding, "h", 1);
    pollfd p{g_removalGoOn, POLLIN, 0};
    (void)::poll(&p, 1, 5000);
    return nimbrel::platform::RealDeviceCalls().shm_unlink(name);
}

// An opener process: its second shm_open means it met the holder and opens again; said once.
int g_openerMet = -1;
int NoticedOpen(const char* name, int flags, mode_t mode) {
    static int calls = 0;
    if (++calls == 2) (void)!::write(g_openerMet, "m", 1);
    return nimbrel::platform::RealDeviceCalls().shm_open(name, flags, mode);
}

void InstallCalls(int (*unlink)(const char*), int (*open)(const char*, int, mode_t)) {
    static nimbrel::platform::DeviceCalls calls;
    calls = nimbrel::platform::RealDeviceCalls();
    if (unlink) calls.shm_unlink = unlink;
    if (open) calls.shm_open = open;
    nimbrel::platform::SetDeviceCalls(&calls);
}

// Up to `count` bytes from `fd`, waiting at most `maxMs` in all.
std::string ReadUpTo(int fd, size_t count, int maxMs) {
    std::string got;
    const int64_t deadline = serial_test::NowMs() + maxMs;
    while (got.size() < count) {
        const int64_t left = deadline - serial_test::NowMs();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1) break;
        char c;
        if (::read(fd, &c, 1) != 1) break;
        got += c;
    }
    return got;
}

// A child's share of a racing test: says whether its view opened, waits for the word, then
// writes one byte (trying again while another writer holds the busy word, for at most 10 s).
[[noreturn]] void OpenedThenWriteOne(CSerialRingBuffer& ring, int32_t opened, int ready, int go) {
    const char said = opened == 0 ? 'y' : 'n';
    (void)!::write(ready, &said, 1);
    char c;
    (void)!::read(go, &c, 1);
    int32_t w = kRingBusy;
    const int64_t deadline = serial_test::NowMs() + 10000;
    while (opened == 0 && (w = ring.Write(1, "x")) == kRingBusy && serial_test::NowMs() < deadline) {
        serial_test::PauseMs(1);
    }
    ::_exit(opened == 0 && w == 1 ? 0 : 1);
}

// A wrong-size object of the ring's name that nobody has open, as an earlier program left it.
bool LeaveWrongSizeObject(const std::string& ringName) {
    const int fd =
        ::shm_open(CSerialRingBuffer::ObjectName(ringName).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool ok = fd >= 0 && ::ftruncate(fd, 4096) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

}  // namespace

// A process stopped while it holds the users lock exclusively (the last view in the middle
// of removing the ring, or an opener in the middle of removing a leftover of another size)
// keeps nobody out: openers that meet it wait, and all of them end up on one ring. The
// holder stays stopped until every opener has met it (at least 100 ms, at most 500 ms).
TEST(RingLifetime, OpenersWaitForAProcessHoldingTheUsersLockExclusively) {
    constexpr int kOpeners = 4;
    for (const bool leftover : {false, true}) {
        SCOPED_TRACE(leftover ? "an opener removing a leftover" : "the last view removing the ring");
        UniqueRing name;
        if (leftover) {
            ASSERT_TRUE(LeaveWrongSizeObject(name.name));
        }
        int holding[2], goOn[2], met[2], ready[2], go[2];
        for (int* p : {holding, goOn, met, ready, go}) ASSERT_EQ(::pipe(p), 0);
        std::vector<pid_t> children;
        const pid_t holder = ::fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            ::close(go[1]);  // the word to write comes when the parent closes its end
            g_removalHolding = holding[1];
            g_removalGoOn = goOn[0];
            CSerialRingBuffer ring(kRingMappingSize, name.Settings());
            if (leftover) {
                InstallCalls(StoppedUnlink, nullptr);
                // It removes the leftover and stays a user of the new ring, like the openers.
                const int32_t opened = ring.Open();
                OpenedThenWriteOne(ring, opened, ready[1], go[0]);
            }
            if (ring.Open() != 0) ::_exit(2);
            InstallCalls(StoppedUnlink, nullptr);
            ::_exit(ring.Close() == 0 ? 0 : 3);
        }
        children.push_back(holder);
        ASSERT_EQ(ReadUpTo(holding[0], 1, 20000), "h");

        for (int i = 0; i < kOpeners; ++i) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(go[1]);
                g_openerMet = met[1];
                InstallCalls(nullptr, NoticedOpen);
                CSerialRingBuffer ring(kRingMappingSize, name.Settings());
                const int32_t opened = ring.Open();
                OpenedThenWriteOne(ring, opened, ready[1], go[0]);
            }
            children.push_back(child);
        }
        const int64_t held = serial_test::NowMs();
        const size_t metCount = ReadUpTo(met[0], kOpeners, 500).size();
        const int64_t heldFor = serial_test::NowMs() - held;
        if (heldFor < 100) serial_test::PauseMs(static_cast<int>(100 - heldFor));
        ASSERT_EQ(::write(goOn[1], "g", 1), 1);

        const size_t sharers = kOpeners + (leftover ? 1 : 0);
        const std::string results = ReadUpTo(ready[0], sharers, 20000);
        // Every sharer holds its view now: this one joins the same ring, then lets them write.
        CSerialRingBuffer ring(kRingMappingSize, name.Settings());
        const int32_t opened = ring.Open();
        ::close(go[1]);
        int failed = 0;
        for (const pid_t child : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        for (int* p : {holding, goOn, met, ready}) {
            ::close(p[0]);
            ::close(p[1]);
        }
        ::close(go[0]);
        EXPECT_EQ(results, std::string(sharers, 'y')) << metCount << " of the openers met the holder";
        ASSERT_EQ(opened, 0);
        EXPECT_FALSE(ring.Created());
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(ring.GetUsedBytes(), static_cast<int32_t>(sharers));
        EXPECT_EQ(ring.Close(), 0);
        EXPECT_FALSE(name.Exists());
    }
}

// Another process holds the ring's users lock exclusively beyond the wait (stopped while it
// removes the ring, and never going on): the ring does not open, and the ring's own message,
// the companion and the gateway say why in words, naming the ring and what to do, instead
// of an errno's text.
TEST(RingLifetime, AHoldBeyondTheWaitIsSaidInWords) {
    enum class EWho {
        Ring,
        Companion,
        Gateway
    };
    for (const EWho who : {EWho::Ring, EWho::Companion, EWho::Gateway}) {
        SCOPED_TRACE(static_cast<int>(who));
        UniqueRing name;
        serial_test::TempDir dir;
        const std::string object = CSerialRingBuffer::ObjectName(name.name);
        const std::string held = "another program has held the users lock of the shared-memory ring " + object +
                                 " for more than 2 s; end that program and try again";
        const int fd = serial_test::HoldUsersLock(object, kRingMappingSize);
        ASSERT_GE(fd, 0);
        if (who == EWho::Ring) {
            CSerialRingBuffer ring(kRingMappingSize, name.Settings());
            EXPECT_EQ(ring.Open(), kRingCannotOpen);
            EXPECT_EQ(ring.SystemError(), EAGAIN);
            EXPECT_EQ(RingFailureText(ring), nimbrel::platform::Utf8ToUtf16("No serial input: " + held + "."));
        }
#if defined(NIMBREL_VIRTUAL_PORT) && defined(NIMBREL_PROGRAM)
        if (who == EWho::Companion) {
            serial_test::Child tool;
            ASSERT_TRUE(tool.Start({NIMBREL_VIRTUAL_PORT, "--folder", dir.path + "/ports", "--ring", name.name}));
            EXPECT_EQ(tool.WaitExit(), 1) << tool.Transcript();
            EXPECT_TRUE(tool.Has("nimbrel-virtual-port: cannot open the serial ring: " + held)) << tool.Transcript();
        }
        if (who == EWho::Gateway) {
            const std::vector<std::string> env = serial_test::UserEnvironment(dir.path, name.name);
            ASSERT_FALSE(env.empty());
            serial_test::Child gateway;
            ASSERT_TRUE(gateway.Start({NIMBREL_PROGRAM, "--text"}, env));
            EXPECT_NE(gateway.WaitLine("note: No serial input: "), "") << gateway.Transcript();
            EXPECT_TRUE(gateway.Has("note: No serial input: " + held + ".")) << gateway.Transcript();
            // No port runs here either, and the reason is known: the lock sentence is said
            // alone, not a missing port's box (the countdown shows the start has ended).
            EXPECT_NE(gateway.WaitLine("status: Exit in"), "") << gateway.Transcript();
            EXPECT_EQ(gateway.Count("Reinstallation"), 0u) << gateway.Transcript();
            EXPECT_GE(gateway.Terminate(), 0) << gateway.Transcript();
        }
#endif
        EXPECT_EQ(::shm_unlink(object.c_str()), 0);
        ::close(fd);
    }
}

// The companion started while another process holds the ring's users lock exclusively for
// 400 ms, and then removes the object (as the last view of a ring, or a remover of a
// leftover of another size, does): it waits, starts on a new ring, and ends cleanly.
TEST(RingLifetime, ACompanionStartsWhileAnotherProcessHoldsTheUsersLock) {
#ifndef NIMBREL_VIRTUAL_PORT
    GTEST_SKIP() << "the virtual port program is not built";
#else
    for (const off_t heldSize : {off_t{kRingMappingSize}, off_t{4096}}) {
        SCOPED_TRACE(heldSize);
        UniqueRing name;
        serial_test::TempDir dir;
        const std::string folder = dir.path + "/ports";
        std::filesystem::create_directory(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
        const std::string object = CSerialRingBuffer::ObjectName(name.name);
        const int fd = serial_test::HoldUsersLock(object, heldSize);
        ASSERT_GE(fd, 0);

        serial_test::Child tool;
        ASSERT_TRUE(tool.Start({NIMBREL_VIRTUAL_PORT, "--folder", folder, "--ring", name.name}));
        serial_test::PauseMs(400);
        EXPECT_EQ(::shm_unlink(object.c_str()), 0);
        ::close(fd);

        std::string link, terminal;
        EXPECT_TRUE(serial_test::PortLine(tool, &link, &terminal)) << tool.Transcript();
        EXPECT_EQ(tool.Terminate(), 0) << tool.Transcript();
        EXPECT_FALSE(name.Exists());
    }
#endif
}
