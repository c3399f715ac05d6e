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
    // A child process that opens `path` and blocks in the middle of its commit (its first
    // write to the copy, after inserting "new ") or of a snapshot into `snapTarget` (the
    // writer's first write), with its files made and claimed. Returns once it is there; the
    // child is killed by the reaper, or with the test process should that end first.
    struct SBlockedWriter {
        pid_t pid = -1;
        SBlockedWriter() = default;
        SBlockedWriter(const SBlockedWriter&) = delete;
        SBlockedWriter& operator=(const SBlockedWriter&) = delete;
        ~SBlockedWriter() { Kill(); }
        // Kills the child and reaps it; true when it died of the signal.
        bool Kill() {
            if (pid <= 0) return false;
            ::kill(pid, SIGKILL);
            int status = 0;
            const bool reaped = ::waitpid(pid, &status, 0) == pid;
            pid = -1;
            return reaped && WIFSIGNALED(status);
        }
    };
    void StartBlockedWriter(bool snapshot, const std::string& snapTarget, SBlockedWriter* writer) {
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
                if (f.StartSnapshot(U16(snapTarget), 0) != kSnapshotStarted) _exit(3);
                (void)f.WaitForSnapshot();
            } else {
                try {
                    f.Close(0);
                } catch (...) {}
            }
            _exit(4);
        }
        writer->pid = pid;
        ::close(pipeFds[1]);
        char c = 0;
        const ssize_t got = ::read(pipeFds[0], &c, 1);
        ::close(pipeFds[0]);
        ASSERT_EQ(got, 1) << "the writer did not get to its first write";
    }
    // The names in `folder` that begin with "SNP".
    static std::vector<std::string> SnapshotFiles(const std::string& folder) {
        std::vector<std::string> names;
        for (const std::string& name : ListFolder(folder))
            if (name.rfind("SNP", 0) == 0) names.push_back(name);
        return names;
    }
    std::string path;
};

TEST_F(InsertFileLeftovers, DeadWritersFilesOfTheSameTargetAreRemovedAtOpen) {
    WriteFile(path, "document");
    const std::vector<std::string> dead = {
        "doc.xml.VLBAK",
        "doc.xml.VLOLD",
        "doc.xml(3).VLBAK",
        "doc.xml(3).VLOLD",
        "doc.xml(17).VLOLD",
        "SNPab12CD34.doc.xml.tmp",
        // A snapshot of another target of the same folder, killed: the document's next
        // open is as good a time as any to clean up after it.
        "SNPab12CD34.other.xml.tmp",
    };
    const std::vector<std::string> others = {
        "other.xml.VLBAK",
        "doc.xml.VLBAKX",
        "doc.xml(0).VLBAK",
        "doc.xml(x).VLOLD",
        "doc.xml().VLBAK",
        "xdoc.xml.VLBAK",
        "SNPab12CD3.doc.xml.tmp",
        "SNPab12CD34.tmp",
        "SNPab12CD34..tmp",
        "SNPab12C-34.other.xml.tmp",
        "SNPab12CD34.other.xml.tmpx",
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
        SBlockedWriter writer;
        ASSERT_NO_FATAL_FAILURE(StartBlockedWriter(snapshot, snap, &writer));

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

        ASSERT_TRUE(writer.Kill());
        // The next open of the same target clears what the dead writer left.
        OpenAndClose(snapshot ? snap : path);
        EXPECT_TRUE(leftovers().empty());
        EXPECT_TRUE(ListFolder(work).empty());
        EXPECT_EQ(ReadFile(path), std::string(200000, 'o'));
    }
}

// A snapshot of the document into another file of its folder is killed half-way, leaving
// its temporary copy beside the snapshot target. The snapshot target may never be written
// again; the document's next open removes the copy, and so does its next commit (the copy
// of a second killed snapshot, made while the document is open). A snapshot target in
// another folder is cleaned by TInsertFile32::RemoveDeadLeftovers, which a caller that
// snapshots into a file it never opens calls when it opens that file's document.
TEST_F(InsertFileLeftovers, KilledSnapshotIsRemovedByTheDocumentsNextOpenAndCommit) {
    const std::string snap = dir + "/snap.xml";
    const std::string away = dir + "/away";
    ASSERT_EQ(nimbrel::platform::MakeFolder(away, 0700), 0);
    const std::string awaySnap = away + "/snap.xml";
    WriteFile(path, std::string(200000, 'o'));
    WriteFile(snap, "old snapshot");
    WriteFile(awaySnap, "old snapshot");
    for (const std::string& target : {snap, awaySnap}) {
        SBlockedWriter writer;
        ASSERT_NO_FATAL_FAILURE(StartBlockedWriter(true, target, &writer));
        const std::string folder = nimbrel::platform::ParentFolder(target);
        ASSERT_EQ(SnapshotFiles(folder).size(), 1u);
        // While the writer lives, opening and committing the document leaves its file.
        {
            auto f = NewFile();
            ASSERT_TRUE(f->Open(U16(path), kSharedFlags, nullptr, false, 0));
            f->Insert("y", 1, 0);
            f->Close(0);
        }
        EXPECT_EQ(TInsertFile32::RemoveDeadLeftovers(U16(target)), 0);
        EXPECT_EQ(SnapshotFiles(folder).size(), 1u);
        ASSERT_TRUE(writer.Kill());
        if (target == snap) {
            OpenAndClose(path);
        } else {
            EXPECT_EQ(TInsertFile32::RemoveDeadLeftovers(U16(target)), 1);
        }
        EXPECT_TRUE(SnapshotFiles(folder).empty());
        EXPECT_EQ(ReadFile(target), "old snapshot");
    }

    // A second killed snapshot while the document is open: its commit removes the copy.
    auto f = NewFile();
    ASSERT_TRUE(f->Open(U16(path), kSharedFlags, nullptr, false, 0));
    {
        SBlockedWriter writer;
        ASSERT_NO_FATAL_FAILURE(StartBlockedWriter(true, snap, &writer));
        ASSERT_TRUE(writer.Kill());
    }
    ASSERT_EQ(SnapshotFiles(dir).size(), 1u);
    f->Insert("x", 1, 0);
    f->Close(0);
    EXPECT_TRUE(SnapshotFiles(dir).empty());
    EXPECT_EQ(ReadFile(path), "xyy" + std::string(200000, 'o'));
    EXPECT_EQ(ReadFile(snap), "old snapshot");
    EXPECT_TRUE(ListFolder(work).empty());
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
