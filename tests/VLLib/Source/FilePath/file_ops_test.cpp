// File operations: folder chains with a mode, the safe replace and the move, each run with
// a fault at every system call it makes (the Nth open, write, fsync, close, rename or unlink
// fails, for N = 1, 2, ... until a run sees no fault), checking after each run that the
// old content or the complete new content is under the file's name.
#include <gtest/gtest.h>

#include <cerrno>

#include "VLLib/Source/FilePath/FileOps.h"
#include "platform/file_io.h"
#include "platform/paths_env.h"
#include "test_support.h"

namespace {

using namespace path_test;
namespace pf = nimbrel::platform;

// Call kinds that the fault sweeps walk through. Mkdir, ftruncate, flock, fstat and getrandom are
// never failed by them. If the code under test never makes a call of a listed kind, the sweep for
// that kind ends after one run, because nothing fires.
const pf::SysCall kFaultKinds[] = {pf::SysCall::Open,  pf::SysCall::Read,   pf::SysCall::Write, pf::SysCall::Fsync,
                                   pf::SysCall::Close, pf::SysCall::Rename, pf::SysCall::Unlink};

// Mode that a newly created regular file gets under the process umask: with umask 022, 0666 & ~022
// = 0644. The move tests compare against it to show that the moved file takes the destination's
// default mode, not the source's 0600.
mode_t NewFileMode() {
    return 0666 & ~pf::ProcessUmask();
}

// ---------------------------------------------------------------------------------------
// CreateDirectoryChain

TEST(CreateDirectoryChain, MakesEveryMissingFolderWithTheMode) {
    TempFolder tmp;
    ASSERT_TRUE(tmp.Ok());
    const std::string path = tmp.Path() + "/a/b/c/";
    int error = -1;
    // Starting at -1 lets the following check prove that success writes 0 into the error rather
    // than leaving it alone.
    ASSERT_TRUE(CreateDirectoryChain(U(path), 0700, &error));
    EXPECT_EQ(error, 0);
    // With the trailing separator, every level including the last is made, and each is compared
    // with exactly 0700.
    for (const char* f : {"/a", "/a/b", "/a/b/c"}) EXPECT_EQ(ModeOf(tmp.Path() + f), 0700u) << f;

    // A path without trailing separator, another mode (less the umask); existing folders
    // keep their own mode.
    ASSERT_TRUE(CreateDirectoryChain(U(tmp.Path() + "/a/b/d/e"), 0750));
    // A new folder's mode is the requested one less the umask, so the test masks the same way; for
    // example, 0750 under umask 077 gives 0700.
    EXPECT_EQ(ModeOf(tmp.Path() + "/a/b/d/e"), 0750u & ~pf::ProcessUmask());
    // /a/b already existed, so the 0700 it got from the first call is not changed to 0750.
    EXPECT_EQ(ModeOf(tmp.Path() + "/a/b"), 0700u);

    // Already there: true at once.
    EXPECT_TRUE(CreateDirectoryChain(U(path), 0700));
    // Relative to the current folder.
    {
        // ScopedCwd switches the current folder for this block only. The check after the block
        // uses the absolute path, since the old current folder is back by then.
        ScopedCwd cwd(tmp.Path());
        ASSERT_TRUE(cwd.Ok());
        EXPECT_TRUE(CreateDirectoryChain(u"rel/x", 0700));
    }
    EXPECT_TRUE(pf::IsFolder(tmp.Path() + "/rel/x"));
}

TEST(CreateDirectoryChain, SomethingThatIsNotAFolderIsAFailure) {
    TempFolder tmp;
    ASSERT_TRUE(tmp.Ok());
    WriteFile(tmp / "file", "x");
    int error = 0;
    // A file where the folder should be is a failure, not a folder that already exists.
    EXPECT_FALSE(CreateDirectoryChain(U(tmp / "file"), 0700, &error));
    // Only the direct case pins the code to ENOTDIR. For a path through the file the test asks
    // only for some non-zero error, and for the empty path only for false.
    EXPECT_EQ(error, ENOTDIR);
    EXPECT_FALSE(CreateDirectoryChain(U(tmp / "file/sub/deeper"), 0700, &error));
    EXPECT_NE(error, 0);
    EXPECT_FALSE(CreateDirectoryChain(u"", 0700, &error));
}

TEST(CreateDirectoryChain, FailedMkdirStopsTheChain) {
    TempFolder tmp;
    ASSERT_TRUE(tmp.Ok());
    int error = 0;
    {
        // The second mkdir of the chain fails with EACCES. The first made a and the second would
        // make a/b, so a stays while a/b and c are never made. Fired shows that the fault was
        // reached, rather than the chain failing some other way.
        pf::FaultInjector fault(pf::SysCall::Mkdir, 2, EACCES);
        EXPECT_FALSE(CreateDirectoryChain(U(tmp / "a/b/c"), 0700, &error));
        EXPECT_TRUE(fault.Fired());
    }
    EXPECT_NE(error, 0);
    // The chain is not rolled back: the folder made before the failure stays, so a second try only
    // has to make b and c.
    EXPECT_TRUE(pf::IsFolder(tmp / "a"));
    EXPECT_FALSE(Exists(tmp / "a/b"));
    // Nothing is in the way of a second try.
    EXPECT_TRUE(CreateDirectoryChain(U(tmp / "a/b/c"), 0700));
}

// ---------------------------------------------------------------------------------------
// SafeReplaceFile

struct ReplaceSetup {
    // Members are initialized in declaration order, so tmp must come first, because the three
    // names below are built from its path.
    TempFolder tmp;
    std::string file = tmp / "doc.xml";
    std::string repl = tmp / "doc.xml.VLBAK";
    std::string backup = tmp / "doc.xml.VLOLD";
    // The two contents differ in length and in their last bytes. A file that is cut short or mixes
    // both therefore matches neither in the whole-text compares.
    std::string oldContent = std::string(70000, 'o') + "old end";
    std::string newContent = std::string(90000, 'n') + "new end";

    ReplaceSetup() {
        // The file and the replacement get different modes, 0640 and 0600. The mode check after a
        // replace can then tell whether the file's own mode survived or the replacement's came
        // with it.
        WriteFile(file, oldContent, 0640);
        WriteFile(repl, newContent, 0600);
    }
    int Run(int32_t tries, int* error = nullptr) {
        // Passes kReplaceFileIgnoreMergeErrors and the given number of tries; the error pointer
        // may be null when a test does not read it.
        return SafeReplaceFile(U(file), U(repl), U(backup), kReplaceFileIgnoreMergeErrors, tries, 0, error);
    }
    // What must hold after any run.
    void CheckOutcome(int result, const std::string& context) {
        // Result 1 is a finished replace: the new content is under the name, the old content is in
        // the backup, and the replacement is gone. Any other result must be exactly 0, with file
        // and replacement as they were; the backup may or may not exist then.
        if (result == 1) {
            EXPECT_EQ(ReadFile(file), newContent) << context;
            EXPECT_EQ(ReadFile(backup), oldContent) << context;
            EXPECT_FALSE(Exists(repl)) << context;
            EXPECT_EQ(ModeOf(file), 0640u) << context;  // the file's mode is kept
        } else {
            EXPECT_EQ(result, 0) << context;
            EXPECT_EQ(ReadFile(file), oldContent) << context;
            EXPECT_EQ(ReadFile(repl), newContent) << context;
        }
        // No temporary file is left behind.
        for (const std::string& n : Names(tmp.Path())) {
            // Any temporary file the function creates in the folder must be gone on every outcome,
            // success or failure; only these three names may remain.
            EXPECT_TRUE(n == "doc.xml" || n == "doc.xml.VLBAK" || n == "doc.xml.VLOLD") << context << ": " << n;
        }
    }
};

TEST(SafeReplaceFile, ReplacesKeepingModeAndBackup) {
    ReplaceSetup s;
    ASSERT_TRUE(s.tmp.Ok());
    // A backup from an earlier run must be overwritten with the current old content, which
    // CheckOutcome verifies.
    WriteFile(s.backup, "an older backup");
    int error = -1;
    ASSERT_EQ(s.Run(20, &error), 1);
    EXPECT_EQ(error, 0);
    s.CheckOutcome(1, "plain");
}

TEST(SafeReplaceFile, WithoutBackupName) {
    ReplaceSetup s;
    ASSERT_TRUE(s.tmp.Ok());
    // An empty backup name replaces the file without keeping the old content anywhere; flags 0 and
    // a single try are enough here.
    ASSERT_EQ(SafeReplaceFile(U(s.file), U(s.repl), u"", 0, 1, 0), 1);
    EXPECT_EQ(ReadFile(s.file), s.newContent);
    EXPECT_FALSE(Exists(s.repl));
    EXPECT_FALSE(Exists(s.backup));
}

TEST(SafeReplaceFile, RefusesBadArgumentsAndMissingFile) {
    ReplaceSetup s;
    ASSERT_TRUE(s.tmp.Ok());
    // Empty file or replacement names, and tries of zero or less, are all refused with 0 before
    // anything is touched.
    EXPECT_EQ(SafeReplaceFile(u"", U(s.repl), U(s.backup), 0, 5, 0), 0);
    EXPECT_EQ(SafeReplaceFile(U(s.file), u"", U(s.backup), 0, 5, 0), 0);
    EXPECT_EQ(s.Run(0), 0);
    EXPECT_EQ(s.Run(-3), 0);
    // Names that are the same entry however spelled: removing the "old backup" would
    // remove the file or the replacement.
    const std::string sameFile = s.tmp.Path() + "/./doc.xml";
    // Each spelling goes through "/./", so only a check on the resolved entry, not on the text,
    // can catch it. The third call gives the file itself as the replacement.
    EXPECT_EQ(SafeReplaceFile(U(s.file), U(s.repl), U(sameFile), 0, 1, 0), 0);
    EXPECT_EQ(SafeReplaceFile(U(s.file), U(s.repl), U(s.repl), 0, 1, 0), 0);
    EXPECT_EQ(SafeReplaceFile(U(s.file), U(sameFile), U(s.backup), 0, 1, 0), 0);
    s.CheckOutcome(0, "bad arguments");

    // With the file gone, the run fails with ENOENT, and the replacement must stay in place for a
    // later try.
    ASSERT_EQ(::unlink(s.file.c_str()), 0);
    int error = 0;
    EXPECT_EQ(s.Run(3, &error), 0);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(ReadFile(s.repl), s.newContent);
}

TEST(SafeReplaceFile, PersistentRenameFailureKeepsOldContentAfterEveryTry) {
    ReplaceSetup s;
    ASSERT_TRUE(s.tmp.Ok());
    int error = 0;
    int result = -1;
    {
        // Persistent fault: every rename from the first on fails with EBUSY. Four tries must make
        // exactly four renames, end in 0 and report the last errno.
        pf::FaultInjector fault(pf::SysCall::Rename, 1, EBUSY, true);
        result = s.Run(4, &error);
        EXPECT_EQ(fault.Calls(), 4u);  // one rename per try
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(error, EBUSY);
    s.CheckOutcome(0, "persistent");
}

TEST(SafeReplaceFile, FaultAtEveryCall) {
    for (pf::SysCall kind : kFaultKinds) {
        for (int persistent = 0; persistent < 2; ++persistent) {
            // N counts up until a run in which the injector never fires, that is, until N is past
            // the number of calls of this kind the replace makes. The assertion below stops the
            // loop at 50 should it never end.
            for (uint64_t n = 1;; ++n) {
                ReplaceSetup s;
                ASSERT_TRUE(s.tmp.Ok());
                const std::string context = "kind " + std::to_string(static_cast<int>(kind)) + " call " +
                                            std::to_string(n) + (persistent ? " persistent" : " once");
                int result = -1;
                bool fired = false;
                {
                    pf::FaultInjector fault(kind, n, EIO, persistent != 0);
                    // Once: a second try gets through. Persistent: one try only.
                    result = s.Run(persistent ? 1 : 2);
                    fired = fault.Fired();
                }
                // Whatever the result, CheckOutcome must hold. With a persistent fault the single
                // try may end in 0 or 1, depending on which call failed.
                s.CheckOutcome(result, context);
                if (!persistent) {
                    EXPECT_EQ(result, 1) << context;
                }
                if (!fired) break;
                ASSERT_LT(n, 50u) << context;
            }
        }
    }
}

TEST(SafeReplaceFile, ReplacementOnAnotherFileSystem) {
    // /dev/shm serves as a second file system when it can be used and lies on another device than
    // the temporary folder; otherwise the test is skipped.
    TempFolder other("/dev/shm");
    ReplaceSetup s;
    ASSERT_TRUE(s.tmp.Ok());
    if (!other.Ok() || DeviceOf(other.Path()) == DeviceOf(s.tmp.Path())) {
        GTEST_SKIP() << "no second file system";
    }
    // The replacement now lies on the other device, where a plain rename onto the file would fail
    // with EXDEV. The doc.xml.VLBAK written by the constructor stays in tmp, which CheckOutcome's
    // name list allows.
    s.repl = other / "replacement";
    WriteFile(s.repl, s.newContent, 0600);
    ASSERT_EQ(s.Run(1), 1);
    s.CheckOutcome(1, "other file system");
}

// ---------------------------------------------------------------------------------------
// MoveFileKeepingDacl

TEST(MoveFileKeepingDacl, MovedFileGetsTheFoldersDefaultMode) {
    TempFolder tmp;
    ASSERT_TRUE(tmp.Ok());
    ASSERT_EQ(::mkdir((tmp / "dest").c_str(), 0755), 0);
    // The source has mode 0600 and the destination folder 0755; the moved file must end with
    // NewFileMode, not either of these.
    WriteFile(tmp / "src.tmp", "payload", 0600);
    int error = -1;
    ASSERT_TRUE(MoveFileKeepingDacl(U(tmp / "src.tmp"), U(tmp / "dest/doc.xml"), &error));
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(Exists(tmp / "src.tmp"));
    EXPECT_EQ(ReadFile(tmp / "dest/doc.xml"), "payload");
    EXPECT_EQ(ModeOf(tmp / "dest/doc.xml"), NewFileMode());
}

TEST(MoveFileKeepingDacl, ExistingDestinationIsNotReplaced) {
    TempFolder tmp;
    ASSERT_TRUE(tmp.Ok());
    WriteFile(tmp / "a", "A");
    WriteFile(tmp / "b", "B");
    int error = 0;
    // An existing destination is refused with EEXIST and both files keep their content; a missing
    // source gives ENOENT.
    EXPECT_FALSE(MoveFileKeepingDacl(U(tmp / "a"), U(tmp / "b"), &error));
    EXPECT_EQ(error, EEXIST);
    EXPECT_EQ(ReadFile(tmp / "a"), "A");
    EXPECT_EQ(ReadFile(tmp / "b"), "B");
    EXPECT_FALSE(MoveFileKeepingDacl(U(tmp / "missing"), U(tmp / "c"), &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(MoveFileKeepingDacl(u"", U(tmp / "c")));
}

TEST(MoveFileKeepingDacl, FolderMovesOnOneFileSystem) {
    TempFolder tmp;
    ASSERT_TRUE(tmp.Ok());
    ASSERT_EQ(::mkdir((tmp / "d").c_str(), 0700), 0);
    WriteFile(tmp / "d/inner", "i");
    // A folder on the same file system is moved whole, including its contents and its own 0700
    // mode.
    ASSERT_TRUE(MoveFileKeepingDacl(U(tmp / "d"), U(tmp / "e")));
    EXPECT_EQ(ReadFile(tmp / "e/inner"), "i");
    EXPECT_EQ(ModeOf(tmp / "e"), 0700u);  // folders keep their mode
}

// A system-call table that makes the first rename fail with EXDEV (as across file systems)
// and, on top, the Nth call of one kind fail with EIO.
struct CrossDevice {
    // The table's lambdas capture nothing, so the settings and counters of a run live in these
    // statics, which the constructor resets. Only one CrossDevice can be in effect at a time.
    static inline bool firstRenameSeen = false;
    // Count matches no kind that the wrappers pass to Fail, so nothing is failed until a
    // constructor sets a kind.
    static inline pf::SysCall kind = pf::SysCall::Count;
    static inline uint64_t nth = 0;
    static inline uint64_t seen = 0;
    static inline bool fired = false;

    // Counts calls of the chosen kind only and fails exactly the Nth one with EIO; earlier and
    // later calls go through. For example, with kind Write and nth 3, writes 1 and 2 pass, write 3
    // fails and write 4 passes.
    static bool Fail(pf::SysCall k) {
        if (k != kind) return false;
        if (++seen != nth) return false;
        fired = true;
        errno = EIO;
        return true;
    }
    // Aggregate initialization is positional, so the lambdas must follow the field order of
    // pf::SysCalls. Entries without a Fail check forward straight to the real calls.
    static const pf::SysCalls& Table() {
        static const pf::SysCalls table = {
            [](const char* p, int f, mode_t m) {
                return Fail(pf::SysCall::Open) ? -1 : pf::RealSysCalls().open(p, f, m);
            },
            [](int fd, void* b, size_t n, off_t o) -> ssize_t {
                return Fail(pf::SysCall::Read) ? -1 : pf::RealSysCalls().pread(fd, b, n, o);
            },
            [](int fd, const void* b, size_t n, off_t o) -> ssize_t {
                return Fail(pf::SysCall::Write) ? -1 : pf::RealSysCalls().pwrite(fd, b, n, o);
            },
            [](int fd) { return Fail(pf::SysCall::Fsync) ? -1 : pf::RealSysCalls().fsync(fd); },
            [](int fd, off_t l) { return pf::RealSysCalls().ftruncate(fd, l); },
            [](int fd) {
                // A failing close still closes the real descriptor so that nothing is left open.
                // errno is set afterwards because the real close may change it.
                if (Fail(pf::SysCall::Close)) {
                    pf::RealSysCalls().close(fd);
                    errno = EIO;
                    return -1;
                }
                return pf::RealSysCalls().close(fd);
            },
            [](const char* a, const char* b) {
                // The first rename always fails with EXDEV, as across file systems, which drives
                // the move onto its copy path. That rename is not passed to Fail, so Rename faults
                // count only the renames after it.
                if (!firstRenameSeen) {
                    firstRenameSeen = true;
                    errno = EXDEV;
                    return -1;
                }
                return Fail(pf::SysCall::Rename) ? -1 : pf::RealSysCalls().rename(a, b);
            },
            [](const char* p) { return Fail(pf::SysCall::Unlink) ? -1 : pf::RealSysCalls().unlink(p); },
            [](int fd, int op) { return pf::RealSysCalls().flock(fd, op); },
            [](int fd, struct stat* st) { return pf::RealSysCalls().fstat(fd, st); },
            [](const char* p, mode_t m) { return pf::RealSysCalls().mkdir(p, m); },
            [](void* b, size_t n, unsigned int f) { return pf::RealSysCalls().getrandom(b, n, f); },
        };
        // A function-local static is built once and outlives every run, so the pointer handed to
        // SetSysCalls stays valid.
        return table;
    }

    CrossDevice(pf::SysCall k, uint64_t n) {
        firstRenameSeen = false;
        kind = k;
        nth = n;
        seen = 0;
        fired = false;
        // The table is installed only after every static is reset, so no call sees the previous
        // run's counters.
        pf::SetSysCalls(&Table());
    }
    // Uninstalls the table when the scope ends, so the checks after the move do not go through it.
    ~CrossDevice() { pf::SetSysCalls(nullptr); }
};

TEST(MoveFileKeepingDacl, AcrossFileSystemsCopiesThenDeletesWithFaultAtEveryCall) {
    const std::string content = std::string(150000, 'c') + "tail";
    for (pf::SysCall kind : kFaultKinds) {
        for (uint64_t n = 1;; ++n) {
            TempFolder tmp;
            ASSERT_TRUE(tmp.Ok());
            ASSERT_EQ(::mkdir((tmp / "dest").c_str(), 0755), 0);
            const std::string src = tmp / "src.tmp";
            const std::string dst = tmp / "dest/doc.xml";
            WriteFile(src, content, 0600);
            const std::string context = "kind " + std::to_string(static_cast<int>(kind)) + " call " + std::to_string(n);
            bool result = false;
            int error = 0;
            bool fired = false;
            {
                CrossDevice faults(kind, n);
                result = MoveFileKeepingDacl(U(src), U(dst), &error);
                fired = CrossDevice::fired;
            }
            // On success the destination must be whole with the default new-file mode. The source
            // may remain only if its removal failed; then the error must report it and the source
            // must still be whole.
            if (result) {
                EXPECT_EQ(ReadFile(dst), content) << context;
                EXPECT_EQ(ModeOf(dst), NewFileMode()) << context;
                // The source is gone, or its failed removal was reported and it is whole.
                if (Exists(src)) {
                    EXPECT_NE(error, 0) << context;
                    EXPECT_EQ(ReadFile(src), content) << context;
                }
            } else {
                // A failure must come from the injected fault and leave the source whole, with no
                // destination at all.
                EXPECT_TRUE(fired) << context;
                EXPECT_NE(error, 0) << context;
                EXPECT_EQ(ReadFile(src), content) << context;
                EXPECT_FALSE(Exists(dst)) << context;
            }
            // No temporary copy is left in the destination folder.
            for (const std::string& name : Names(tmp / "dest")) EXPECT_EQ(name, "doc.xml") << context;
            // A run in which no fault fired must be a complete move. It also shows that N is past
            // the number of calls of this kind, which ends the sweep for that kind.
            if (!fired) {
                EXPECT_TRUE(result) << context;
                EXPECT_FALSE(Exists(src)) << context;
                break;
            }
            ASSERT_LT(n, 50u) << context;
        }
    }
}

TEST(MoveFileKeepingDacl, RealSecondFileSystem) {
    TempFolder other("/dev/shm");
    TempFolder tmp;
    ASSERT_TRUE(tmp.Ok());
    if (!other.Ok() || DeviceOf(other.Path()) == DeviceOf(tmp.Path())) GTEST_SKIP() << "no second file system";
    WriteFile(other / "src", "across", 0600);
    ASSERT_TRUE(MoveFileKeepingDacl(U(other / "src"), U(tmp / "dst")));
    EXPECT_EQ(ReadFile(tmp / "dst"), "across");
    EXPECT_FALSE(Exists(other / "src"));
    EXPECT_EQ(ModeOf(tmp / "dst"), NewFileMode());
    // A folder is not copied across.
    ASSERT_EQ(::mkdir((other / "dir").c_str(), 0700), 0);
    int error = 0;
    // A folder across devices is refused with EXDEV rather than copied, and the source folder
    // stays where it was.
    EXPECT_FALSE(MoveFileKeepingDacl(U(other / "dir"), U(tmp / "dir"), &error));
    EXPECT_EQ(error, EXDEV);
    EXPECT_TRUE(pf::IsFolder(other / "dir"));
}

}  // namespace
