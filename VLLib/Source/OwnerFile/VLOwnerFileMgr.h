// CVLOwnerFileMgr: a document's owner lock file and the two timers that watch it.
//
// The transcript document owns one manager. After a save under a path it locks that path
// (the owner file "~$..." beside the document, see OwnerFileName.h and VLOwnerFile.h) and
// writes its owner record into it; a new document unlocks; closing detaches.
//
// Two timers run through a timer host (TimerHost.h) instead of a hidden window:
//   check timer (id 101): while locked with flag 1 or 2: notices the notify target (flag 2)
//                         and checks that the own lock is still alive (flag 1);
//   poll timer  (id 102): after a Lock that failed, with flag 4: polls until the other
//                         holder's lock is gone and then notices the notify target.
//
// States and the calls that move between them:
//
//   detached --Attach(doc)--> attached --Lock ok--> locked   (check timer when flag 1|2)
//      ^                        |  ^   --Lock failed--> waiting (poll timer when flag 4)
//      |                        |  +------Unlock-------- locked / waiting
//      +------Attach(null)------+      (Attach(null) unlocks first)
//
// Notices to the notify target carry the attached document:
//   kNoticeTick      (0x464) every check tick, with flag 2; a non-zero answer ends the tick;
//   kNoticeLockLost  (0x465) on a check tick with flag 1 when the own lock is no longer
//                            alive; a zero answer makes the manager Unlock;
//   kNoticeReleased  (0x466) on a poll tick with flag 4 when the document's owner file is no
//                            longer held by anyone (the poll timer stops first).
// A notice handler may call the manager, but must not destroy it.
//
// Everything runs on the user-interface thread, the timer ticks included.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "VLLib/Source/OwnerFile/TimerHost.h"
#include "VLLib/Source/OwnerFile/VLOwnerFile.h"

// Bits of the manager's flags.
enum EOwnerFileFlags : uint32_t {
    kOwnerFlagCheckAlive = 1,  // check that the own lock is alive
    kOwnerFlagPeriodicNotice = 2,  // notice the notify target on every check tick
    kOwnerFlagPollRelease = 4,  // poll until another holder's lock is gone
};

// One timer: its interval, the host's handle while it runs (0 while stopped), its id.
struct STimerSlot {
    uint32_t elapse = 0;
    uint32_t handle = 0;
    uint32_t id = 0;
};

// Receives the manager's notices, sent from its timer ticks.
class IOwnerFileNotify {
public:
    virtual ~IOwnerFileNotify() = default;
    // `notice` is one of CVLOwnerFileMgr::kNotice...; non-zero means "handled".
    virtual intptr_t OnOwnerFileNotice(uint32_t notice, void* document) = 0;
};

class CVLOwnerFileMgr : public ITimerTarget {
public:
    static constexpr uint32_t kCheckTimerId = 101;
    static constexpr uint32_t kPollTimerId = 102;
    static constexpr uint32_t kNoticeTick = 0x464;  // WM_USER + 100
    static constexpr uint32_t kNoticeLockLost = 0x465;  // WM_USER + 101
    static constexpr uint32_t kNoticeReleased = 0x466;  // WM_USER + 102
    static constexpr uint32_t kInitialFlags = kOwnerFlagCheckAlive | kOwnerFlagPollRelease;

    // `host` runs the timers; without one, Attach takes DefaultTimerHost(), and without
    // that the manager locks and unlocks but runs no timers.
    explicit CVLOwnerFileMgr(ITimerHost* host = nullptr);
    // Stops the timers, then the owner file object goes (an open owner file is unlinked).
    ~CVLOwnerFileMgr() override;
    CVLOwnerFileMgr(const CVLOwnerFileMgr&) = delete;
    CVLOwnerFileMgr& operator=(const CVLOwnerFileMgr&) = delete;

    // With a document: keeps it and becomes attached (timers can run). With null: Unlock,
    // stop the timers, forget the document.
    virtual void Attach(void* document);
    // Replaces the owner file object (the current one is destroyed, which unlinks an open
    // owner file). Null leaves the manager without one.
    virtual void SetOwnerFile(std::unique_ptr<CVLOwnerFile> ownerFile);

    // Locks `documentPath`: false unless attached with a document and an owner file object,
    // and for an empty path or one without a file name. Keeps the path, creates the owner
    // file (CVLOwnerFile::Create), stops both timers, then starts the check timer when that
    // worked and flag 1 or 2 is set, or the poll timer when it failed and flag 4 is set.
    // Returns whether the owner file was created. An owner file held for another path is
    // released first.
    [[nodiscard]] virtual bool Lock(std::u16string_view documentPath, uint32_t attributes);
    // Stops both timers and closes (unlinks) the owner file. False without an owner file object.
    virtual bool Unlock();

    // The owner file's Write / Read at offset 0; false without an owner file object or
    // when none is held. The bytes are the caller's (see OwnerRecord.h).
    [[nodiscard]] virtual bool WriteOwnerInfo(const void* data, uint32_t size, uint32_t* written);
    [[nodiscard]] virtual bool ReadOwnerInfo(void* buffer, uint32_t size, uint32_t* read);

    // The owner file is open / its IsAlive. False without an owner file object.
    virtual bool IsLocked() const;
    virtual bool IsLockAlive();
    // Whether the held owner file is the one of `documentPath`. False for an empty path.
    virtual bool IsOwnLock(std::u16string_view documentPath) const;

    virtual const std::u16string& GetDocumentPath() const { return m_documentPath; }
    // The held owner file's path; empty without an owner file object or before a Lock.
    virtual std::u16string GetOwnerFilePath() const;

    virtual bool StopReleasePoll() { return StopTimer(&m_pollTimer); }
    // Adds `set`, then removes `clear`. Always true.
    virtual bool ModifyFlags(uint32_t set, uint32_t clear);
    virtual uint32_t GetFlags() const { return m_flags; }
    virtual void SetNotifyWindow(IOwnerFileNotify* notify) { m_notify = notify; }
    virtual IOwnerFileNotify* GetNotifyWindow() const { return m_notify; }

    // Whether the owner file of `documentPath` is held. With `own`: *own tells whether it
    // is this manager's own file (then the answer is whether that lock is alive). False for
    // an empty path.
    [[nodiscard]] virtual bool IsLockedByOther(std::u16string_view documentPath, bool* own);

    // Intervals of the check and poll timers, used from their next start.
    virtual void SetCheckInterval(uint32_t ms) { m_checkTimer.elapse = ms; }
    virtual void SetPollInterval(uint32_t ms) { m_pollTimer.elapse = ms; }
    virtual void StopTimers();
    // Starts a slot's timer (restarting it when running): false for no slot, id 0, or no
    // timer host. StopTimer: false for no slot; stops it when running.
    virtual bool StartTimer(STimerSlot* slot);
    virtual bool StopTimer(STimerSlot* slot);

    // A tick of one of this manager's timers; false for a handle that is not one of them.
    bool OnTimer(uint32_t handle) override;

    bool IsAttached() const { return m_attached; }
    void* GetDocument() const { return m_document; }
    const STimerSlot& GetCheckTimer() const { return m_checkTimer; }
    const STimerSlot& GetPollTimer() const { return m_pollTimer; }

private:
    ITimerHost* m_host;  // given at construction
    ITimerHost* m_activeHost = nullptr;  // in use while attached
    bool m_attached = false;
    uint32_t m_flags = kInitialFlags;
    std::u16string m_documentPath;
    STimerSlot m_checkTimer{0, 0, kCheckTimerId};
    STimerSlot m_pollTimer{0, 0, kPollTimerId};
    IOwnerFileNotify* m_notify = nullptr;
    void* m_document = nullptr;
    std::unique_ptr<CVLOwnerFile> m_ownerFile;
};
