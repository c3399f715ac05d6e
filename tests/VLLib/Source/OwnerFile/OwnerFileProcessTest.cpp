// Owner locks between processes: util-linux flock(1) as an independent holder and
// checker, and a holder of our own in a child process that is killed with SIGKILL.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "OwnerTestSupport.h"
#include "VLLib/Source/OwnerFile/OwnerRecord.h"
#include "VLLib/Source/OwnerFile/VLOwnerFileMgr.h"
#include "platform/text_codec.h"
#include "platform/user_info.h"

namespace {

using namespace owner_test;

int g_processDocument;  // stands for the attached document

TEST(OwnerFileProcess, FlockSeesOurLock) {
    if (!FlockAvailable()) GTEST_SKIP() << "util-linux flock(1) not available";
    TempDir dir;
    const std::string doc = dir / "Report.odt", owner = dir / "~$Report.odt";
    CVLOwnerFileMgr mgr;
    mgr.Attach(&g_processDocument);
    ASSERT_TRUE(mgr.Lock(U(doc), kOwnerFileHidden));
    EXPECT_FALSE(FlockCanTake(owner));
    ASSERT_TRUE(mgr.Unlock());
    EXPECT_FALSE(FileExists(owner));
}

TEST(OwnerFileProcess, LiveFlockHolderIsNeitherTruncatedNorUnlinked) {
    if (!FlockAvailable()) GTEST_SKIP() << "util-linux flock(1) not available";
    TempDir dir;
    const std::string doc = dir / "Deposition.odt", owner = dir / "~$position.odt";
    WriteFile(owner, "HOLDER RECORD");
    const ino_t inode = Inode(owner);
    FlockHolder holder;
    ASSERT_TRUE(holder.Start(owner));

    CVLOwnerFileMgr mgr;
    mgr.Attach(&g_processDocument);
    EXPECT_FALSE(mgr.Lock(U(doc), kOwnerFileHidden));
    EXPECT_TRUE(mgr.IsLockedByOther(U(doc), nullptr));
    bool own = true;
    EXPECT_TRUE(mgr.IsLockedByOther(U(doc), &own));
    EXPECT_FALSE(own);
    EXPECT_EQ(Content(owner), "HOLDER RECORD");
    EXPECT_EQ(Inode(owner), inode);

    // Once flock(1) has ended, its file is a leftover: reclaimed and emptied.
    holder.Release();
    ASSERT_TRUE(mgr.Lock(U(doc), kOwnerFileHidden));
    EXPECT_EQ(Content(owner), "");
    EXPECT_FALSE(FlockCanTake(owner));
    mgr.Unlock();
    EXPECT_FALSE(FileExists(owner));
}

// A child process of ours takes the lock, writes its record and reports; the parent kills
// it with SIGKILL (no chance to clean up) once it has checked the live lock.
class ChildHolder {
public:
    bool Start(const std::string& doc) {
        int ready[2], wait[2];
        if (::pipe(ready) != 0 || ::pipe(wait) != 0) return false;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(wait[1]);
            CVLOwnerFileMgr mgr;
            mgr.Attach(&g_processDocument);
            char status = 'n';
            std::string record;
            uint32_t written = 0;
            if (mgr.Lock(U(doc), kOwnerFileHidden) && MakeOwnerRecord(&record) &&
                mgr.WriteOwnerInfo(record.data(), static_cast<uint32_t>(record.size()), &written))
                status = 'y';
            (void)!::write(ready[1], &status, 1);
            char c;
            while (::read(wait[0], &c, 1) > 0) {}
            ::_exit(0);  // not reached in these tests: the parent kills first
        }
        ::close(ready[1]);
        ::close(wait[0]);
        m_wait = wait[1];
        char status = 0;
        const bool ok = ::read(ready[0], &status, 1) == 1 && status == 'y';
        ::close(ready[0]);
        return ok;
    }
    void Kill() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int st = 0;
            ::waitpid(m_pid, &st, 0);
            EXPECT_TRUE(WIFSIGNALED(st));
        }
        m_pid = -1;
        if (m_wait >= 0) ::close(m_wait);
        m_wait = -1;
    }
    ~ChildHolder() { Kill(); }

private:
    pid_t m_pid = -1;
    int m_wait = -1;
};

TEST(OwnerFileProcess, HolderKilledWithSigkillIsReclaimed) {
    TempDir dir;
    const std::string doc = dir / "Transcript.odt", owner = dir / "~$anscript.odt";
    ChildHolder child;
    ASSERT_TRUE(child.Start(doc));

    CVLOwnerFileMgr mgr;
    mgr.Attach(&g_processDocument);
    EXPECT_FALSE(mgr.Lock(U(doc), kOwnerFileHidden));
    EXPECT_TRUE(mgr.IsLockedByOther(U(doc), nullptr));
    if (FlockAvailable()) {
        EXPECT_FALSE(FlockCanTake(owner));
    }

    // The child's record is there for whoever finds the document locked.
    const std::string bytes = Content(owner);
    const std::u16string text = DecodeOwnerRecord(bytes.data(), bytes.size());
    std::string user;
    ASSERT_EQ(nimbrel::platform::RealUserName(&user), 0);
    EXPECT_EQ(text.substr(0, text.find(u'\t')), U(user));
    EXPECT_NE(text.find(u'\t'), std::u16string::npos);

    child.Kill();
    EXPECT_TRUE(FileExists(owner));  // left behind by the killed holder
    if (FlockAvailable()) {
        EXPECT_TRUE(FlockCanTake(owner));
    }
    ASSERT_TRUE(mgr.Lock(U(doc), kOwnerFileHidden));
    EXPECT_EQ(Content(owner), "");  // the dead holder's record is gone
    mgr.Unlock();
    EXPECT_FALSE(FileExists(owner));
}

TEST(OwnerFileProcess, ProbeReclaimsWhatAKilledHolderLeft) {
    TempDir dir;
    const std::string doc = dir / "Notes.odt", owner = dir / "~$Notes.odt";
    ChildHolder child;
    ASSERT_TRUE(child.Start(doc));
    CVLOwnerFileMgr mgr(nullptr);
    mgr.Attach(&g_processDocument);
    bool own = true;
    EXPECT_TRUE(mgr.IsLockedByOther(U(doc), &own));
    EXPECT_FALSE(own);
    child.Kill();
    EXPECT_FALSE(mgr.IsLockedByOther(U(doc), &own));
    EXPECT_FALSE(FileExists(owner));
}

}  // namespace
