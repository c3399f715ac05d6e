// The commit of an insert file: what reaches the disk, under which names, and that the
// target holds the complete old or the complete new content whatever call fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "InsertFileTestUtil.h"
#include "VLLib/Source/Exceptions/VLException.h"
#include "VLLib/Source/TInsertFile/InsertFile32.h"

using namespace insertfile_test;
using nimbrel::platform::FaultInjector;
using nimbrel::platform::SysCall;

namespace {

// A system-call table that records the size of every pwrite and every rename.
std::vector<size_t> g_writes;
std::vector<std::pair<std::string, std::string>> g_renames;

nimbrel::platform::SysCalls RecordingTable() {
    nimbrel::platform::SysCalls t = nimbrel::platform::RealSysCalls();
    t.pwrite = [](int fd, const void* b, size_t n, off_t o) -> ssize_t {
        g_writes.push_back(n);
        return nimbrel::platform::RealSysCalls().pwrite(fd, b, n, o);
    };
    t.rename = [](const char* from, const char* to) {
        g_renames.emplace_back(from, to);
        return nimbrel::platform::RealSysCalls().rename(from, to);
    };
    return t;
}

class InsertFileCommit : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        path = dir + "/doc.xml";
        std::mt19937 rng(11);
        oldContent = RandomBytes(rng, 200000);
    }

    // Opens the target with the old content and edits it into `newContent`.
    std::unique_ptr<TInsertFile32> OpenAndEdit(bool growable) {
        WriteFile(path, oldContent);
        auto f = NewFile(growable);
        EXPECT_TRUE(f->Open(U16(path), kOpenFlags, nullptr, false, 0));
        newContent = oldContent;
        const std::string block(70000, 'N');
        f->Seek(100000, 0, 0, true);
        f->Insert(block.data(), static_cast<uint32_t>(block.size()), 0);
        newContent.insert(100000, block);
        f->Seek(10000, 0, 0, true);
        f->Delete(5000, 0);
        newContent.erase(10000, 5000);
        f->Seek(190000, 0, 0, true);
        f->Write("XYZ", 3, 0);
        newContent.replace(190000, 3, "XYZ");
        return f;
    }

    void ExpectCleanFolder() { ExpectCleanFolders(oldContent); }

    std::string path;
    std::string oldContent;
    std::string newContent;
};

TEST_F(InsertFileCommit, UnmodifiedCloseLeavesTheTargetAlone) {
    WriteFile(path, oldContent);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    auto f = NewFile();
    ASSERT_TRUE(f->Open(U16(path), kOpenFlags, nullptr, false, 0));
    EXPECT_EQ(ReadAll(*f), oldContent);
    f->Close(0);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(ReadFile(path), oldContent);
    ExpectCleanFolder();
}

TEST_F(InsertFileCommit, CopyIsWrittenInWholePiecesBesideTheTarget) {
    std::mt19937 rng(5);
    oldContent = RandomBytes(rng, 150000);
    WriteFile(path, oldContent);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    auto f = NewFile(/*growable=*/true);  // nothing is evicted, so only the copy is written
    ASSERT_TRUE(f->Open(U16(path), kOpenFlags, nullptr, false, 0));
    f->Write("Z", 1, 0);
    newContent = oldContent;
    newContent[0] = 'Z';
    const nimbrel::platform::SysCalls table = RecordingTable();
    g_writes.clear();
    g_renames.clear();
    nimbrel::platform::SetSysCalls(&table);
    f->Close(0);
    nimbrel::platform::SetSysCalls(nullptr);
    EXPECT_EQ(g_writes, (std::vector<size_t>{65536, 65536, 18928}));
    ASSERT_EQ(g_renames.size(), 1u);
    EXPECT_EQ(g_renames[0].first, path + ".VLBAK");
    EXPECT_EQ(g_renames[0].second, path);
    EXPECT_EQ(ReadFile(path), newContent);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ExpectCleanFolder();
}

// The names of a live writer's pair (its copy holds its flock) are stepped over and never
// touched; an old-content name belongs to the copy of the same number.
TEST_F(InsertFileCommit, BackupNamesSkipLiveWritersLeftovers) {
    const struct {
        std::vector<std::string> live;  // copies whose writer is alive (locked)
        std::vector<std::string> olds;  // their old-content names
        std::string backup;
    } cases[] = {
        {{}, {}, ".VLBAK"},
        {{".VLBAK"}, {}, "(1).VLBAK"},
        {{".VLBAK"}, {".VLOLD"}, "(1).VLBAK"},
        {{".VLBAK", "(1).VLBAK"}, {"(1).VLOLD"}, "(2).VLBAK"},
    };
    for (const auto& c : cases) {
        std::vector<nimbrel::platform::File> locks;
        for (const std::string& l : c.live) {
            WriteFile(path + l, "live " + l);
            locks.emplace_back();
            ASSERT_EQ(locks.back().Open(path + l, O_RDONLY), 0);
            ASSERT_EQ(locks.back().Lock(true, false), 0);
        }
        for (const std::string& l : c.olds) WriteFile(path + l, "live " + l);
        auto f = OpenAndEdit(false);
        const nimbrel::platform::SysCalls table = RecordingTable();
        g_renames.clear();
        nimbrel::platform::SetSysCalls(&table);
        f->Close(0);
        nimbrel::platform::SetSysCalls(nullptr);
        ASSERT_EQ(g_renames.size(), 1u);
        EXPECT_EQ(g_renames[0].first, path + c.backup);
        EXPECT_EQ(ReadFile(path), newContent);
        // A live writer's files are never touched, and nothing new is left.
        for (const auto* names : {&c.live, &c.olds}) {
            for (const std::string& l : *names) {
                EXPECT_EQ(ReadFile(path + l), "live " + l);
                ASSERT_EQ(::unlink((path + l).c_str()), 0);
            }
        }
        locks.clear();
        ExpectCleanFolder();
    }
}

// A backup name that the leftover sweep cannot remove (a folder is nobody's copy) stays
// taken: a number is used only when both its ".VLBAK" and its ".VLOLD" are free, whichever
// of the two is in the way.
TEST_F(InsertFileCommit, BackupNamesSkipNamesTheSweepCannotRemove) {
    const struct {
        std::vector<std::string> folders;
        std::string backup;
    } cases[] = {
        {{".VLOLD"}, "(1).VLBAK"},
        {{".VLBAK"}, "(1).VLBAK"},
        {{".VLOLD", "(1).VLOLD"}, "(2).VLBAK"},
        {{".VLOLD", "(1).VLBAK"}, "(2).VLBAK"},
        {{"(1).VLOLD"}, ".VLBAK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backup + " after " + c.folders.front());
        for (const std::string& name : c.folders) ASSERT_EQ(::mkdir((path + name).c_str(), 0700), 0);
        auto f = OpenAndEdit(false);
        const nimbrel::platform::SysCalls table = RecordingTable();
        g_renames.clear();
        nimbrel::platform::SetSysCalls(&table);
        try {
            f->Close(0);
        } catch (const CVLException& e) {
            ADD_FAILURE() << "the commit failed: " << e.what();
        }
        nimbrel::platform::SetSysCalls(nullptr);
        ASSERT_EQ(g_renames.size(), 1u);
        EXPECT_EQ(g_renames[0].first, path + c.backup);
        EXPECT_EQ(ReadFile(path), newContent);
        // The folders are left as they were, and nothing new is left beside them.
        for (const std::string& name : c.folders) {
            struct stat st {};
            EXPECT_EQ(::lstat((path + name).c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            ASSERT_EQ(::rmdir((path + name).c_str()), 0);
        }
        f.reset();
        ExpectCleanFolder();
    }
}

TEST_F(InsertFileCommit, TargetRemovedMeanwhileIsMadeAgain) {
    auto f = OpenAndEdit(false);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    f->Close(0);
    EXPECT_EQ(ReadFile(path), newContent);
    ExpectCleanFolder();
}

TEST_F(InsertFileCommit, LinkedTargetIsUpdatedThroughTheLink) {
    const std::string real = dir + "/real.xml";
    WriteFile(real, oldContent);
    ASSERT_EQ(::symlink("real.xml", path.c_str()), 0);
    auto f = NewFile();
    ASSERT_TRUE(f->Open(U16(path), kOpenFlags, nullptr, false, 0));
    f->Insert("new ", 4, 0);
    f->Close(0);
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(real), "new " + oldContent);
    EXPECT_EQ(ListFolder(dir), (std::vector<std::string>{"doc.xml", "real.xml", "tmp"}));
}

TEST_F(InsertFileCommit, DestructorCommits) {
    OpenAndEdit(true).reset();
    EXPECT_EQ(ReadFile(path), newContent);
    ExpectCleanFolder();
}

// Every call of each kind that a commit makes fails in turn (once, then from there on):
// the target is always the old or the new content, a failure is reported, and the file
// stays open and whole so that a second Close commits it.
TEST_F(InsertFileCommit, EveryFaultLeavesTheTargetOldOrNew) {
    const struct {
        SysCall kind;
        int error;
    } kinds[] = {
        {SysCall::Write, ENOSPC}, {SysCall::Fsync, EIO}, {SysCall::Close, EIO},  {SysCall::Rename, EACCES},
        {SysCall::Open, EMFILE},  {SysCall::Read, EIO},  {SysCall::Unlink, EIO}, {SysCall::Fstat, EIO},
    };
    for (bool growable : {false, true}) {
        for (const auto& k : kinds) {
            for (bool persistent : {false, true}) {
                bool fired = true;
                for (uint64_t n = 1; fired; ++n) {
                    SCOPED_TRACE(testing::Message()
                                 << "kind " << static_cast<int>(k.kind) << " call " << n
                                 << (persistent ? " persistent" : " once") << (growable ? " growable" : " fixed"));
                    auto f = OpenAndEdit(growable);
                    bool raised = false;
                    {
                        FaultInjector fault(k.kind, n, k.error, persistent);
                        try {
                            f->Close(0);
                        } catch (const CVLFileException& e) {
                            raised = true;
                            EXPECT_NE(e.FileOsError(), 0);
                        }
                        fired = fault.Fired();
                    }
                    const std::string now = ReadFile(path);
                    EXPECT_TRUE(now == oldContent || now == newContent);
                    if (!fired) {
                        EXPECT_FALSE(raised);
                    }
                    if (raised) {
                        EXPECT_TRUE(f->IsOpen());
                        EXPECT_FALSE(f->IsFailed());
                        EXPECT_EQ(f->CheckInvariants(), "");
                        f->Close(0);
                    }
                    EXPECT_FALSE(f->IsOpen());
                    EXPECT_EQ(ReadFile(path), newContent);
                    f.reset();
                    ExpectCleanFolder();
                }
            }
        }
    }
}

// A read or write that fails in the middle of an edit (a segment load, a cache eviction)
// either changed nothing, or leaves the file failed: it never commits a half-made edit.
TEST_F(InsertFileCommit, FailedEditNeverReachesTheTarget) {
    for (SysCall kind : {SysCall::Write, SysCall::Read}) {
        bool fired = true;
        for (uint64_t n = 1; fired; ++n) {
            SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(kind) << " call " << n);
            WriteFile(path, oldContent);
            auto f = NewFile(false);
            ASSERT_TRUE(f->Open(U16(path), kOpenFlags, nullptr, false, 0));
            std::string model = oldContent;
            std::mt19937 rng(17);
            bool raised = false;
            {
                FaultInjector fault(kind, n, EIO);
                try {
                    for (int i = 0; i < 20; ++i) {
                        const uint32_t pos = rng() % static_cast<uint32_t>(model.size());
                        const std::string data = RandomBytes(rng, 1 + rng() % 3000);
                        f->Seek(pos, 0, 0, true);
                        if (i % 3 == 2) {
                            f->Delete(static_cast<uint32_t>(data.size()), 0);
                            model.erase(pos, data.size());
                        } else {
                            f->Insert(data.data(), static_cast<uint32_t>(data.size()), 0);
                            model.insert(pos, data);
                        }
                    }
                } catch (const CVLFileException&) {
                    raised = true;
                }
                fired = fault.Fired();
            }
            if (raised && f->IsFailed()) {
                EXPECT_THROW(f->Close(0), CVLFileException);
                EXPECT_TRUE(f->IsOpen());
                EXPECT_THROW(f->Insert("x", 1, 0), CVLFileException);
                f->Abort(0);
                EXPECT_FALSE(f->IsOpen());
                EXPECT_EQ(ReadFile(path), oldContent);
            } else {
                EXPECT_EQ(f->CheckInvariants(), "");
                EXPECT_EQ(ReadAll(*f), model);
                f->Close(0);
                EXPECT_EQ(ReadFile(path), model);
            }
            f.reset();
            ExpectCleanFolder();
        }
    }
}

TEST_F(InsertFileCommit, AbortAfterAFailedCommitEndsClosed) {
    auto f = OpenAndEdit(false);
    {
        FaultInjector fault(SysCall::Rename, 1, EACCES, true);
        EXPECT_THROW(f->Close(0), CVLFileException);
        f->Abort(0);
    }
    EXPECT_FALSE(f->IsOpen());
    EXPECT_EQ(ReadFile(path), oldContent);
    ExpectCleanFolder();
}

TEST_F(InsertFileCommit, ReopenCommitsAndOpensAgain) {
    auto f = OpenAndEdit(false);
    f->Reopen(0);
    EXPECT_TRUE(f->IsOpen());
    EXPECT_FALSE(f->IsModified());
    EXPECT_EQ(ReadFile(path), newContent);
    EXPECT_EQ(ReadAll(*f), newContent);
    EXPECT_EQ(f->GetSegmentLengths().size(), (newContent.size() + 65535) / 65536);

    // When the target cannot be opened again: four attempts, then the file exception.
    {
        FaultInjector fault(SysCall::Open, 1, EACCES, true);
        try {
            f->Reopen(0);
            ADD_FAILURE() << "no exception";
        } catch (const CVLFileException& e) {
            EXPECT_EQ(e.FileOsError(), EACCES);
            EXPECT_EQ(e.Cause(), kCauseAccessDenied);
        }
        EXPECT_EQ(fault.Calls(), 4u);
    }
    EXPECT_FALSE(f->IsOpen());
    EXPECT_EQ(ReadFile(path), newContent);
}

// The copy reaches the disk before it takes the target's name, and the name before the
// commit counts as done: fsync of the copy, rename, fsync of the folder, in that order.
TEST_F(InsertFileCommit, CopyIsSyncedBeforeTheRenameAndTheFolderAfter) {
    for (bool growable : {false, true}) {
        auto f = OpenAndEdit(growable);
        {
            CallOrder::Scope order;
            f->Close(0);
        }
        const int copySync = CallOrder::Find("fsync " + path + ".VLBAK");
        const int rename = CallOrder::Find("rename " + path + ".VLBAK -> " + path);
        ASSERT_GE(copySync, 0) << "the copy was never fsynced";
        ASSERT_GE(rename, 0);
        EXPECT_LT(copySync, rename);
        EXPECT_GE(CallOrder::Find("fsync " + dir, static_cast<size_t>(rename) + 1), 0)
            << "the folder was not fsynced after the rename";
        EXPECT_EQ(ReadFile(path), newContent);
        ExpectCleanFolder();
    }
}

// Another program renames a file of its own over the target, before the commit or while
// the copy is being written: the commit refuses, that file stays, and the edits stay open.
TEST_F(InsertFileCommit, FileReplacedBehindOurBackIsKept) {
    const std::string foreign = "written by another program";
    auto replace = [&] {
        WriteFile(dir + "/other.tmp", foreign);
        ASSERT_EQ(::rename((dir + "/other.tmp").c_str(), path.c_str()), 0);
    };
    for (bool duringCopy : {false, true}) {
        SCOPED_TRACE(duringCopy ? "while the copy is written" : "before the commit");
        auto f = OpenAndEdit(false);
        if (!duringCopy) replace();
        bool replaced = false;
        {
            CallOrder::Scope order([&](const std::string& name) {
                if (duringCopy && !replaced && name == path + ".VLBAK") {
                    replaced = true;
                    replace();
                }
                return 0;
            });
            try {
                f->Close(0);
                ADD_FAILURE() << "the commit went through";
            } catch (const CVLFileException& e) {
                EXPECT_EQ(e.FileOsError(), ESTALE);
                EXPECT_EQ(e.Cause(), kCauseSharingViolation);
            }
        }
        EXPECT_EQ(replaced, duringCopy);
        EXPECT_EQ(ReadFile(path), foreign);
        EXPECT_TRUE(f->IsOpen());
        EXPECT_TRUE(f->IsModified());
        EXPECT_FALSE(f->IsFailed());
        EXPECT_EQ(ReadAll(*f), newContent);
        EXPECT_EQ(ListFolder(dir), (std::vector<std::string>{"doc.xml", "tmp"}));
        // Giving up keeps the other program's file.
        f->Abort(0);
        EXPECT_FALSE(f->IsOpen());
        EXPECT_EQ(ReadFile(path), foreign);
    }
}

// A folder that cannot be fsynced after the rename: the content is saved, and the caller
// is told "saved, durability unknown", not "nothing happened".
TEST_F(InsertFileCommit, FolderSyncFailureIsSavedWithDurabilityUnknown) {
    auto f = OpenAndEdit(false);
    {
        CallOrder::Scope order([&](const std::string& name) { return name == dir ? EIO : 0; });
        try {
            f->Close(0);
            ADD_FAILURE() << "no report";
        } catch (const CVLFileException& e) {
            EXPECT_EQ(e.Cause(), kCauseSavedDurabilityUnknown);
            EXPECT_EQ(e.FileOsError(), EIO);
        }
    }
    EXPECT_EQ(ReadFile(path), newContent);
    EXPECT_TRUE(f->IsOpen());
    EXPECT_FALSE(f->IsModified());
    EXPECT_EQ(ReadAll(*f), newContent);
    f->Close(0);  // nothing left to write
    EXPECT_FALSE(f->IsOpen());
    EXPECT_EQ(ReadFile(path), newContent);
    ExpectCleanFolder();
}

}  // namespace
