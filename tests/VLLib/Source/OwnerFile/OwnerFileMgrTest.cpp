// CVLOwnerFileMgr: locking a document path, and its two timers driven by hand through a
// timer host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "OwnerTestSupport.h"
#include "VLLib/Source/OwnerFile/VLOwnerFileMgr.h"
#include "platform/text_codec.h"

namespace {

using namespace owner_test;

// Only its address is used: it is the document handed to Attach and echoed back in notices.
int g_document;  // stands for the attached document

struct Notice {
    uint32_t message;
    void* document;
};

// Each notice is recorded and answered with answer, so a test chooses whether the manager goes on
// after a notice.
class RecordingNotify : public IOwnerFileNotify {
public:
    intptr_t OnOwnerFileNotice(uint32_t notice, void* document) override {
        notices.push_back({notice, document});
        return answer;
    }
    std::vector<Notice> notices;
    intptr_t answer = 0;
};

class OwnerFileMgrTest : public ::testing::Test {
protected:
    TempDir dir;
    ManualTimerHost host;
    // The owner file name replaces the first two characters of the document name with "~$", so
    // "Deposition.odt" becomes "~$position.odt".
    std::string doc = dir / "Deposition.odt";
    std::string owner = dir / "~$position.odt";
};

TEST_F(OwnerFileMgrTest, LockNeedsAnAttachedDocument) {
    CVLOwnerFileMgr mgr(&host);
    EXPECT_EQ(mgr.GetFlags(), 5u);
    // Lock is refused while no document is attached, and no owner file appears.
    EXPECT_FALSE(mgr.Lock(U(doc), kOwnerFileHidden));
    EXPECT_FALSE(FileExists(owner));
    mgr.Attach(&g_document);
    EXPECT_TRUE(mgr.IsAttached());
    // An empty path and a path ending in a separator are both refused.
    EXPECT_FALSE(mgr.Lock(u"", kOwnerFileHidden));
    EXPECT_FALSE(mgr.Lock(U(dir.Path() + "/"), kOwnerFileHidden));
    // After SetOwnerFile(nullptr), even a valid path is refused, and Unlock fails because nothing
    // is locked.
    mgr.SetOwnerFile(nullptr);
    EXPECT_FALSE(mgr.Lock(U(doc), kOwnerFileHidden));
    EXPECT_FALSE(mgr.Unlock());
    EXPECT_FALSE(mgr.IsLocked());
    EXPECT_FALSE(FileExists(owner));
}

TEST_F(OwnerFileMgrTest, LockStartsTheCheckTimerAndUnlockRemovesTheFile) {
    CVLOwnerFileMgr mgr(&host);
    mgr.Attach(&g_document);
    mgr.SetCheckInterval(5000);
    mgr.SetPollInterval(5000);
    ASSERT_TRUE(mgr.Lock(U(doc), kOwnerFileHidden));
    EXPECT_TRUE(FileExists(owner));
    EXPECT_TRUE(mgr.IsLocked());
    EXPECT_TRUE(mgr.IsLockAlive());
    EXPECT_EQ(mgr.GetDocumentPath(), U(doc));
    EXPECT_EQ(mgr.GetOwnerFilePath(), U(owner));
    // A successful lock starts only the check timer, at the check interval; the poll timer stays
    // off.
    ASSERT_NE(host.Find(CVLOwnerFileMgr::kCheckTimerId), nullptr);
    EXPECT_EQ(host.Find(CVLOwnerFileMgr::kCheckTimerId)->elapse, 5000u);
    EXPECT_EQ(host.Find(CVLOwnerFileMgr::kPollTimerId), nullptr);

    EXPECT_TRUE(mgr.IsOwnLock(U(doc)));
    // The "x/.." component resolves back to the same file, while a change of case names another
    // file.
    EXPECT_TRUE(mgr.IsOwnLock(U(dir.Path() + "/x/../Deposition.odt")));
    EXPECT_FALSE(mgr.IsOwnLock(U(dir / "DEPOSITION.odt")));  // another file on Linux
    EXPECT_FALSE(mgr.IsOwnLock(u""));

    // sizeof includes the terminating NUL, so all 9 bytes are written and read back.
    const char record[] = "user\tnow";
    uint32_t done = 0;
    ASSERT_TRUE(mgr.WriteOwnerInfo(record, sizeof record, &done));
    EXPECT_EQ(done, sizeof record);
    char back[sizeof record] = {};
    ASSERT_TRUE(mgr.ReadOwnerInfo(back, sizeof back, &done));
    EXPECT_EQ(std::string(back, done), std::string(record, sizeof record));

    // The check timer keeps an alive lock as it is.
    EXPECT_TRUE(host.Fire(CVLOwnerFileMgr::kCheckTimerId));
    EXPECT_TRUE(mgr.IsLocked());

    EXPECT_TRUE(mgr.Unlock());
    EXPECT_FALSE(FileExists(owner));
    EXPECT_EQ(host.Running(), 0u);
    // After Unlock, owner-info writes fail.
    EXPECT_FALSE(mgr.WriteOwnerInfo(record, 1, &done));
}

TEST_F(OwnerFileMgrTest, NoCheckTimerWithoutItsFlags) {
    CVLOwnerFileMgr mgr(&host);
    mgr.Attach(&g_document);
    // The first argument sets flags and the second clears them. With this flag cleared, a lock
    // starts no timer.
    EXPECT_TRUE(mgr.ModifyFlags(0, kOwnerFlagCheckAlive));
    EXPECT_EQ(mgr.GetFlags(), 4u);
    ASSERT_TRUE(mgr.Lock(U(doc), 0));
    EXPECT_EQ(host.Running(), 0u);
    // Setting the periodic-notice flag alone is enough for the relock to start the check timer.
    mgr.ModifyFlags(kOwnerFlagPeriodicNotice, 0);
    ASSERT_TRUE(mgr.Lock(U(doc), 0));  // locking the same path again
    EXPECT_NE(host.Find(CVLOwnerFileMgr::kCheckTimerId), nullptr);
}

TEST_F(OwnerFileMgrTest, CheckTimerNotices) {
    CVLOwnerFileMgr mgr(&host);
    RecordingNotify notify;
    mgr.SetNotifyWindow(&notify);
    EXPECT_EQ(mgr.GetNotifyWindow(), &notify);
    mgr.Attach(&g_document);
    mgr.ModifyFlags(kOwnerFlagPeriodicNotice, 0);
    ASSERT_TRUE(mgr.Lock(U(doc), 0));

    // Flag 2: a notice on every tick; a non-zero answer ends the tick there.
    notify.answer = 1;
    ASSERT_EQ(::unlink(owner.c_str()), 0);  // the lock is dead, but the tick ends before the check
    host.Fire(CVLOwnerFileMgr::kCheckTimerId);
    ASSERT_EQ(notify.notices.size(), 1u);
    EXPECT_EQ(notify.notices[0].message, CVLOwnerFileMgr::kNoticeTick);
    EXPECT_EQ(notify.notices[0].document, &g_document);
    EXPECT_TRUE(mgr.IsLocked());

    // A zero answer goes on to the check: lock lost; a zero answer to that unlocks.
    notify.answer = 0;
    host.Fire(CVLOwnerFileMgr::kCheckTimerId);
    // The answer 1 tick gave one notice; this second tick gives a tick notice and then a lock-lost
    // notice.
    ASSERT_EQ(notify.notices.size(), 3u);
    EXPECT_EQ(notify.notices[1].message, CVLOwnerFileMgr::kNoticeTick);
    EXPECT_EQ(notify.notices[2].message, CVLOwnerFileMgr::kNoticeLockLost);
    // The zero answer to the lock-lost notice makes the manager unlock and stop its timer.
    EXPECT_FALSE(mgr.IsLocked());
    EXPECT_EQ(host.Running(), 0u);
}

TEST_F(OwnerFileMgrTest, LostLockWithoutNotifyTargetClosesQuietly) {
    CVLOwnerFileMgr mgr(&host);
    mgr.Attach(&g_document);
    ASSERT_TRUE(mgr.Lock(U(doc), 0));
    ASSERT_EQ(::unlink(owner.c_str()), 0);
    // With no notify target, the next check tick closes a dead lock on its own.
    EXPECT_TRUE(host.Fire(CVLOwnerFileMgr::kCheckTimerId));
    EXPECT_FALSE(mgr.IsLocked());
    EXPECT_FALSE(mgr.OnTimer(9999));  // not one of its timers
    EXPECT_FALSE(mgr.OnTimer(0));
}

TEST_F(OwnerFileMgrTest, FailedLockPollsUntilTheOtherHolderIsGone) {
    CVLOwnerFileMgr other(&host);
    int otherDocument = 0;
    other.Attach(&otherDocument);
    // Another manager on the same host already holds the lock, so mgr's Lock fails and starts
    // polling at 250.
    ASSERT_TRUE(other.Lock(U(doc), 0));

    CVLOwnerFileMgr mgr(&host);
    RecordingNotify notify;
    mgr.SetNotifyWindow(&notify);
    mgr.Attach(&g_document);
    mgr.SetPollInterval(250);
    EXPECT_FALSE(mgr.Lock(U(doc), 0));
    EXPECT_FALSE(mgr.IsLocked());
    ASSERT_NE(host.Find(CVLOwnerFileMgr::kPollTimerId), nullptr);
    EXPECT_EQ(host.Find(CVLOwnerFileMgr::kPollTimerId)->elapse, 250u);

    bool own = true;
    // own is false because the holder is the other manager.
    EXPECT_TRUE(mgr.IsLockedByOther(U(doc), &own));
    EXPECT_FALSE(own);
    EXPECT_TRUE(mgr.IsLockedByOther(U(doc), nullptr));
    EXPECT_FALSE(mgr.IsLockedByOther(u"", &own));

    // While the other holder remains, a poll tick sends nothing.
    host.Fire(CVLOwnerFileMgr::kPollTimerId);
    EXPECT_TRUE(notify.notices.empty());

    ASSERT_TRUE(other.Unlock());
    // After the release, one poll tick sends kNoticeReleased with mgr's document and stops the
    // poll timer, whose handle goes back to 0. The next Lock then succeeds.
    host.Fire(CVLOwnerFileMgr::kPollTimerId);
    ASSERT_EQ(notify.notices.size(), 1u);
    EXPECT_EQ(notify.notices[0].message, CVLOwnerFileMgr::kNoticeReleased);
    EXPECT_EQ(notify.notices[0].document, &g_document);
    EXPECT_EQ(mgr.GetPollTimer().handle, 0u);
    EXPECT_TRUE(mgr.Lock(U(doc), 0));
}

TEST_F(OwnerFileMgrTest, DetachAndDestroyStopEverything) {
    {
        CVLOwnerFileMgr mgr(&host);
        mgr.Attach(&g_document);
        ASSERT_TRUE(mgr.Lock(U(doc), 0));
        EXPECT_EQ(host.Running(), 1u);
        // Detaching unlocks, removes the owner file and stops the timer, and Lock stays refused
        // until the next Attach.
        mgr.Attach(nullptr);
        EXPECT_FALSE(mgr.IsAttached());
        EXPECT_EQ(mgr.GetDocument(), nullptr);
        EXPECT_FALSE(mgr.IsLocked());
        EXPECT_FALSE(FileExists(owner));
        EXPECT_EQ(host.Running(), 0u);
        EXPECT_FALSE(mgr.Lock(U(doc), 0));

        mgr.Attach(&g_document);
        ASSERT_TRUE(mgr.Lock(U(doc), 0));
    }
    // The destructor stopped its timer and removed its owner file.
    EXPECT_EQ(host.Running(), 0u);
    EXPECT_FALSE(FileExists(owner));
}

TEST_F(OwnerFileMgrTest, TimerSlots) {
    CVLOwnerFileMgr mgr(&host);
    // Null slots are refused, and so is the noId slot, even after Attach.
    EXPECT_FALSE(mgr.StartTimer(nullptr));
    EXPECT_FALSE(mgr.StopTimer(nullptr));
    mgr.Attach(&g_document);
    STimerSlot noId{100, 0, 0};
    EXPECT_FALSE(mgr.StartTimer(&noId));
    mgr.SetCheckInterval(40);
    STimerSlot slot = mgr.GetCheckTimer();
    EXPECT_EQ(slot.id, CVLOwnerFileMgr::kCheckTimerId);
    EXPECT_EQ(mgr.GetPollTimer().id, CVLOwnerFileMgr::kPollTimerId);
    EXPECT_TRUE(mgr.StartTimer(&slot));
    EXPECT_TRUE(mgr.StartTimer(&slot));  // a restart, not a second timer
    EXPECT_EQ(host.Running(), 1u);
    EXPECT_TRUE(mgr.StopTimer(&slot));
    EXPECT_EQ(host.Running(), 0u);
    // StopReleasePoll reports success even when no poll timer is running.
    EXPECT_TRUE(mgr.StopReleasePoll());
}

TEST_F(OwnerFileMgrTest, DefaultTimerHostStandsInForAMissingOne) {
    // A manager constructed without a host uses the default host. It is reset to null afterwards
    // so that nothing outside this test sees it.
    SetDefaultTimerHost(&host);
    {
        CVLOwnerFileMgr mgr;
        mgr.Attach(&g_document);
        ASSERT_TRUE(mgr.Lock(U(doc), 0));
        EXPECT_NE(host.Find(CVLOwnerFileMgr::kCheckTimerId), nullptr);
    }
    SetDefaultTimerHost(nullptr);
    // With no host at all the lock still works; only the timers are missing.
    CVLOwnerFileMgr mgr;
    mgr.Attach(&g_document);
    ASSERT_TRUE(mgr.Lock(U(doc), 0));
    // With no host, no timer is started, so the handle stays 0.
    EXPECT_EQ(mgr.GetCheckTimer().handle, 0u);
    EXPECT_TRUE(mgr.Unlock());
}

}  // namespace
