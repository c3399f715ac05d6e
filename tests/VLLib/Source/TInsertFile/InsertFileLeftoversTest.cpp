// What writers leave beside a target: the working file never has a name, and the copies,
// old-content names and snapshot files of dead writers are removed by the next Open,
// Commit or snapshot of the same target, while a live writer's are never touched. Live and
// dead writers are real processes here: a child that holds its files, then is killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "InsertFileTestUtil.h"
#include "VLLib/Source/TInsertFile/InsertFile32.h"

using namespace insertfile_test;

namespace {

// A second opener of the same target, beside a writer that holds its lock.
constexpr uint32_t kSharedFlags = kOpenFlags | InsertFileFlags::kShareDenyNone;

class InsertFileLeftovers : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        path = dir + "/doc.xml";
    }
    // Opens and closes the target once (a cleaning pass), unchanged.
    void OpenAndClose(const std::string& target, uint32_t flags = kOpenFlags) {
        auto f = NewFile();
        ASSERT_TRUE(f->Open(U16(target), flags, nullptr, false, 0));
        f->Close(0);
    }
    std::string path;
};

TEST_F(InsertFileLeftovers, DeadWritersFilesOfTheSameTargetAreRemovedAtOpen) {
    WriteFile(path, "document");
    const std::vector<std::string> dead = {
        "doc.xml.VLBAK",    "doc.xml.VLOLD",     "doc.xml(3).VLBAK",
        "doc.xml(3).VLOLD", "doc.xml(17).VLOLD", "SNPab12CD34.doc.xml.tmp",
    };
    const std::vector<std::string> others = {
        "other.xml.VLBAK",
        "doc.xml.VLBAKX",
        "doc.xml(0).VLBAK",
        "doc.xml(x).VLOLD",
        "doc.xml().VLBAK",
        "xdoc.xml.VLBAK",
        "SNPab12CD34.other.xml.tmp",
        "SNPab12CD3.doc.xml.tmp",
        "SNPab12CD34.tmp",
        "doc.xml",
        "tmp",
    };
    for (const std::string& name : dead) WriteFile(dir + "/" + name, "left by a dead writer");
    for (const std::string& name : others)
        if (name != "doc.xml" && name != "tmp") WriteFile(dir + "/" + name, "not ours");
    OpenAndClose(path);
    std::vector<std::string> expected = others;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListFolder(dir), expected);
    EXPECT_EQ(ReadFile(path), "document");
}

// A child process opens the target, edits it and blocks in the middle of its commit (its
// first write to the copy) or of a snapshot (the writer's first write), with its files
// made and claimed. While it lives, other openers leave them; once it is killed, they go.
TEST_F(InsertFileLeftovers, LiveWritersFilesStayDeadWritersFilesGo) {
    const std::string snap = dir + "/snap.xml";
    for (bool snapshot : {false, true}) {
        SCOPED_TRACE(snapshot ? "snapshot" : "commit");
        WriteFile(path, std::string(200000, 'o'));
        WriteFile(snap, "old snapshot");
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Only async-signal-safe exits from here: no test assertions in the child, which
            // dies with the test should the test end first.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(pipeFds[0]);
            static int ready = -1;
            ready = pipeFds[1];
            static nimbrel::platform::SysCalls table = nimbrel::platform::RealSysCalls();
            // The growable cache never writes back, so the first pwrite is the copy's.
            table.pwrite = [](int, const void*, size_t, off_t) -> ssize_t {
                const char c = 'r';
                (void)!::write(ready, &c, 1);
                for (;;) ::pause();
            };
            TInsertFile32 f(true, false);
            f.SetGrowableCache(true);
            f.SetTempFolder(dir + "/tmp");
            if (!f.Open(U16(path), kOpenFlags, nullptr, false, 0)) _exit(2);
            // A snapshot writes back dirty slots before it starts: only the commit edits.
            if (!snapshot) f.Insert("new ", 4, 0);
            nimbrel::platform::SetSysCalls(&table);
            if (snapshot) {
                if (f.StartSnapshot(U16(snap), 0) != kSnapshotStarted) _exit(3);
                (void)f.WaitForSnapshot();
            } else {
                try {
                    f.Close(0);
                } catch (...) {}
            }
            _exit(4);
        }
        // A failed assertion must not leave the child waiting for ever.
        struct Reaper {
            pid_t pid;
            ~Reaper() {
                if (pid > 0) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, nullptr, 0);
                }
            }
        } reaper{pid};
        ::close(pipeFds[1]);
        char c = 0;
        ASSERT_EQ(::read(pipeFds[0], &c, 1), 1);
        ::close(pipeFds[0]);

        auto leftovers = [&] {
            std::vector<std::string> names;
            for (const std::string& name : ListFolder(dir))
                if (name != "doc.xml" && name != "snap.xml" && name != "tmp") names.push_back(name);
            return names;
        };
        const std::vector<std::string> during = leftovers();
        ASSERT_EQ(during.size(), 1u);
        if (snapshot) {
            EXPECT_EQ(during[0].rfind("SNP", 0), 0u) << during[0];
        } else {
            EXPECT_EQ(during[0], "doc.xml.VLBAK");
        }
        // Another opener (sharing the target) and another snapshot of the same target, while
        // the writer lives: its file stays.
        OpenAndClose(snapshot ? snap : path, kSharedFlags);
        {
            auto g = NewFile();
            ASSERT_TRUE(g->Open(U16(path), kSharedFlags, nullptr, false, 0));
            ASSERT_EQ(g->StartSnapshot(U16(snap), 0), kSnapshotStarted);
            EXPECT_EQ(g->WaitForSnapshot(), 0);
            g->Close(0);
        }
        EXPECT_EQ(leftovers(), during);

        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        reaper.pid = 0;
        ASSERT_TRUE(WIFSIGNALED(status));
        // The next open of the same target clears what the dead writer left.
        OpenAndClose(snapshot ? snap : path);
        EXPECT_TRUE(leftovers().empty());
        EXPECT_TRUE(ListFolder(work).empty());
        EXPECT_EQ(ReadFile(path), std::string(200000, 'o'));
    }
}

// The working file is made without a name: nothing appears in the temp folder, even for an
// instant, so that no kill can leave it there. Where the file system has no unnamed
// files, it is made and unlinked at once.
TEST_F(InsertFileLeftovers, WorkingFileNeverHasAName) {
    WriteFile(path, "document");
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, work.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    auto f = NewFile();
    ASSERT_TRUE(f->Open(U16(path), kOpenFlags, nullptr, false, 0));
    f->Insert("new ", 4, 0);
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "a name appeared in the temp folder";
    f->Close(0);
    ::close(watch);
    EXPECT_EQ(ReadFile(path), "new document");

    // The fallback: the file system refuses unnamed files.
    static nimbrel::platform::SysCalls noTmpFile = nimbrel::platform::RealSysCalls();
    noTmpFile.open = [](const char* p, int flags, mode_t mode) {
        if ((flags & O_TMPFILE) == O_TMPFILE) {
            errno = EOPNOTSUPP;
            return -1;
        }
        return nimbrel::platform::RealSysCalls().open(p, flags, mode);
    };
    auto g = NewFile();
    nimbrel::platform::SetSysCalls(&noTmpFile);
    const bool opened = g->Open(U16(path), kOpenFlags, nullptr, false, 0);
    nimbrel::platform::SetSysCalls(nullptr);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(ListFolder(work).empty());
    g->Insert("newer ", 6, 0);
    EXPECT_EQ(g->CheckInvariants(), "");
    g->Close(0);
    EXPECT_EQ(ReadFile(path), "newer new document");
}

}  // namespace
