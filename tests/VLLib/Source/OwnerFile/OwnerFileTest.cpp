// CVLOwnerFile within one process: the lock's lifetime, leftovers, names that must never
// be written through, and injected system-call faults.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "OwnerTestSupport.h"
#include "VLLib/Source/OwnerFile/VLOwnerFile.h"
#include "platform/file_io.h"
#include "platform/text_codec.h"

namespace {

using namespace owner_test;
using nimbrel::platform::AsciiToUtf16;
using nimbrel::platform::FaultInjector;
using nimbrel::platform::SysCall;

TEST(OwnerFile, CreateWriteReadClose) {
    TempDir dir;
    const std::string path = dir / "~$Report.odt";
    CVLOwnerFile f;
    EXPECT_FALSE(f.IsOpen());
    EXPECT_FALSE(f.IsAlive());
    ASSERT_TRUE(f.Create(U(path), kOwnerFileHidden));
    EXPECT_TRUE(f.IsOpen());
    EXPECT_TRUE(f.IsAlive());
    EXPECT_EQ(f.GetPath(), U(path));
    EXPECT_EQ(f.GetAttributes(), kOwnerFileHidden);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0022, 0u);  // never writable by others

    uint32_t done = 0;
    ASSERT_TRUE(f.Write("longer record", 13, &done));
    EXPECT_EQ(done, 13u);
    ASSERT_TRUE(f.Write("short", 5, &done));
    // Written at offset 0 without truncation: the record carries its own end.
    EXPECT_EQ(Content(path), "shortr record");
    char buf[32] = {};
    ASSERT_TRUE(f.Read(buf, sizeof buf, &done));
    EXPECT_EQ(std::string(buf, done), "shortr record");

    EXPECT_TRUE(f.Close());
    EXPECT_FALSE(FileExists(path));
    EXPECT_FALSE(f.Write("x", 1, &done));
    EXPECT_FALSE(f.Read(buf, 1, &done));
    EXPECT_TRUE(f.Close());
}

TEST(OwnerFile, DestructorReleasesAndRemoves) {
    TempDir dir;
    const std::string path = dir / "~$a.odt";
    {
        CVLOwnerFile f;
        ASSERT_TRUE(f.Create(U(path), 0));
    }
    EXPECT_FALSE(FileExists(path));
}

TEST(OwnerFile, SecondHolderFailsAndLeavesTheFileAlone) {
    TempDir dir;
    const std::string path = dir / "~$held.odt";
    CVLOwnerFile first, second;
    ASSERT_TRUE(first.Create(U(path), 0));
    uint32_t done = 0;
    ASSERT_TRUE(first.Write("FIRST", 5, &done));
    const ino_t inode = Inode(path);

    EXPECT_FALSE(second.Create(U(path), 0));
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(Content(path), "FIRST");  // not truncated
    EXPECT_EQ(Inode(path), inode);  // not replaced
    EXPECT_TRUE(CVLOwnerFile::ProbeLockedByOther(U(path)));
    EXPECT_TRUE(first.IsAlive());

    bool own = false;
    EXPECT_TRUE(first.IsLockedByOther(U(path), &own));  // own and alive
    EXPECT_TRUE(own);
    EXPECT_TRUE(second.IsLockedByOther(U(path), &own));
    EXPECT_FALSE(own);

    first.Close();
    EXPECT_FALSE(CVLOwnerFile::ProbeLockedByOther(U(path)));
    EXPECT_TRUE(second.Create(U(path), 0));
}

TEST(OwnerFile, LeftoverIsReclaimedAndEmptied) {
    TempDir dir;
    const std::string path = dir / "~$left.odt";
    WriteFile(path, "an ended holder's record");
    CVLOwnerFile f;
    ASSERT_TRUE(f.Create(U(path), 0));
    EXPECT_EQ(Content(path), "");

    // The probe removes a leftover nobody holds.
    f.Close();
    WriteFile(path, "another leftover");
    EXPECT_FALSE(CVLOwnerFile::ProbeLockedByOther(U(path)));
    EXPECT_FALSE(FileExists(path));
    EXPECT_FALSE(CVLOwnerFile::ProbeLockedByOther(U(path)));  // none at all: not locked
}

// Root may write any file, so as root the owner file is made by a child process running as
// an unprivileged user, whose own read-only leftover it finds. Its folder lies in /var/tmp,
// open to every user, since root's temporary folder may be private (mode 0700).
TEST(OwnerFile, LeftoverWeMayNotWriteIsReplaced) {
    TempDir dir(::geteuid() == 0 ? std::string("/var/tmp") : nimbrel::platform::TempFolder());
    ASSERT_FALSE(dir.Path().empty());
    const std::string path = dir / "~$ro.odt";
    WriteFile(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    const auto replace = [&path] {
        CVLOwnerFile f;
        uint32_t done = 0;
        return f.Create(U(path), 0) && f.Write("new", 3, &done) && Content(path) == "new";
    };
    if (::geteuid() != 0) {
        EXPECT_TRUE(replace());
        return;
    }
    constexpr uid_t kNobody = 65534;
    constexpr int kUnreachable = 77;
    ASSERT_EQ(::chown(dir.Path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
        if (::access(dir.Path().c_str(), W_OK | X_OK) != 0) ::_exit(kUnreachable);
        ::_exit(replace() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kUnreachable) {
        GTEST_SKIP() << "an unprivileged user cannot reach the temporary folder " << dir.Path();
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child could not replace its leftover, or read back another text";
}

// The same path for any user: the first open for writing answers EACCES.
TEST(OwnerFile, UnwritableFileIsReplacedOnlyWhenNobodyHoldsIt) {
    TempDir dir;
    const std::string path = dir / "~$acc.odt";
    WriteFile(path, "old");
    nimbrel::platform::File old;  // keeps the old inode from being reused
    ASSERT_EQ(old.Open(path, O_RDONLY), 0);
    {
        FaultInjector denied(SysCall::Open, 1, EACCES);
        CVLOwnerFile f;
        ASSERT_TRUE(f.Create(U(path), 0));
        EXPECT_TRUE(denied.Fired());
        struct stat st {};
        ASSERT_EQ(old.Stat(&st), 0);
        EXPECT_EQ(st.st_nlink, 0u);  // the unwritable leftover was removed, not written
        EXPECT_EQ(Content(path), "");
    }
    CVLOwnerFile holder;
    ASSERT_TRUE(holder.Create(U(path), 0));
    uint32_t done = 0;
    ASSERT_TRUE(holder.Write("HELD", 4, &done));
    const ino_t held = Inode(path);
    {
        FaultInjector denied(SysCall::Open, 1, EACCES);
        CVLOwnerFile f;
        EXPECT_FALSE(f.Create(U(path), 0));
    }
    EXPECT_EQ(Content(path), "HELD");
    EXPECT_EQ(Inode(path), held);
}

TEST(OwnerFile, NamesThatAreNotPlainFilesAreNeverWritten) {
    TempDir dir;
    // A symlink planted under the owner file's name must not lead to another file.
    const std::string victim = dir / "victim.txt";
    WriteFile(victim, "precious");
    const std::string link = dir / "~$link.odt";
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    CVLOwnerFile f;
    EXPECT_FALSE(f.Create(U(link), 0));
    EXPECT_EQ(Content(victim), "precious");
    EXPECT_TRUE(CVLOwnerFile::ProbeLockedByOther(U(link)));  // cannot be checked: counts as held
    EXPECT_TRUE(FileExists(link));

    // A second name of another file (a hard link) is not truncated either.
    const std::string hard = dir / "~$hard.odt";
    ASSERT_EQ(::link(victim.c_str(), hard.c_str()), 0);
    EXPECT_FALSE(f.Create(U(hard), 0));
    EXPECT_EQ(Content(victim), "precious");

    // A folder under the name.
    const std::string folder = dir / "~$dir.odt";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    EXPECT_FALSE(f.Create(U(folder), 0));
    EXPECT_FALSE(f.Create(U(dir / "missing/~$x.odt"), 0));
    EXPECT_FALSE(f.Create(u"", 0));
}

TEST(OwnerFile, LockIsNotAliveOnceTheNameIsGone) {
    TempDir dir;
    const std::string path = dir / "~$gone.odt";
    CVLOwnerFile f;
    ASSERT_TRUE(f.Create(U(path), 0));
    // Someone deletes the owner file and another program puts its own there.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    WriteFile(path, "someone else's");
    EXPECT_FALSE(f.IsAlive());
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(Content(path), "someone else's");  // closing did not remove their file
}

TEST(OwnerFile, SamePathIsExactAfterMakingItFull) {
    TempDir dir;
    const std::string path = dir / "~$Case.odt";
    CVLOwnerFile f;
    EXPECT_FALSE(f.IsSamePath(U(path)));
    ASSERT_TRUE(f.Create(U(path), 0));
    EXPECT_TRUE(f.IsSamePath(U(dir.Path() + "/./sub/../~$Case.odt")));
    EXPECT_FALSE(f.IsSamePath(U(dir / "~$case.odt")));  // Linux names are case-sensitive
    EXPECT_FALSE(f.IsSamePath(u""));
}

TEST(OwnerFile, CreateAgainReleasesTheEarlierLock) {
    TempDir dir;
    const std::string a = dir / "~$a.odt", b = dir / "~$b.odt";
    CVLOwnerFile f;
    ASSERT_TRUE(f.Create(U(a), 0));
    ASSERT_TRUE(f.Create(U(b), 0));
    EXPECT_FALSE(FileExists(a));
    EXPECT_FALSE(CVLOwnerFile::ProbeLockedByOther(U(a)));
    EXPECT_TRUE(f.IsSamePath(U(b)));
}

// Every system call the lock makes, failed once at each position in turn: Create either
// works or answers false, no lock is left held by mistake, and a clean Create afterwards
// always succeeds and leaves no file behind once closed.
TEST(OwnerFile, FaultLoops) {
    TempDir dir;
    const std::string path = dir / "~$fault.odt";
    const SysCall kinds[] = {SysCall::Open,  SysCall::Flock,  SysCall::Fstat, SysCall::Truncate,
                             SysCall::Write, SysCall::Unlink, SysCall::Close};
    for (SysCall kind : kinds) {
        for (bool persistent : {false, true}) {
            for (uint64_t nth = 1;; ++nth) {
                bool fired = false;
                {
                    FaultInjector fault(kind, nth, EIO, persistent);
                    CVLOwnerFile f;
                    uint32_t done = 0;
                    if (f.Create(U(path), 0)) {
                        EXPECT_TRUE(f.IsOpen());
                        (void)f.Write("rec", 3, &done);
                    }
                    f.Close();
                    EXPECT_FALSE(f.IsOpen());
                    fired = fault.Fired();
                }
                // Whatever happened, nobody holds the lock now, and it can be taken cleanly.
                EXPECT_FALSE(CVLOwnerFile::ProbeLockedByOther(U(path))) << int(kind) << " " << nth;
                CVLOwnerFile clean;
                ASSERT_TRUE(clean.Create(U(path), 0)) << int(kind) << " " << nth;
                EXPECT_EQ(Content(path), "");
                clean.Close();
                EXPECT_FALSE(FileExists(path));
                if (!fired) break;
            }
        }
    }
}

}  // namespace
