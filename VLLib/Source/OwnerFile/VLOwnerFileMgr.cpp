// CVLOwnerFileMgr: locking, unlocking and the two timers; see VLOwnerFileMgr.h.
#include "VLLib/Source/OwnerFile/VLOwnerFileMgr.h"

#include "VLLib/Source/OwnerFile/OwnerFileName.h"

CVLOwnerFileMgr::CVLOwnerFileMgr(ITimerHost* host) : m_host(host), m_ownerFile(std::make_unique<CVLOwnerFile>()) {}

// The timers are stopped while m_activeHost is still set, so the host can be reached to cancel
// them before the owner file object goes.
CVLOwnerFileMgr::~CVLOwnerFileMgr() {
    // The host must never call a manager that is gone.
    StopTimers();
    m_ownerFile.reset();
}

void CVLOwnerFileMgr::Attach(void* document) {
    if (document) {
        m_document = document;
        // The host is chosen only on the first Attach. A later Attach with another document
        // replaces the document and keeps the host and any running timers.
        if (!m_attached) {
            m_activeHost = m_host ? m_host : DefaultTimerHost();
            m_attached = true;
        }
        return;
    }
    // Unlock returns early without an owner file object, so StopTimers is still called. Both run
    // before m_activeHost is cleared, because StopTimer needs the host to cancel a running handle.
    Unlock();
    StopTimers();
    m_attached = false;
    m_activeHost = nullptr;
    m_document = nullptr;
}

void CVLOwnerFileMgr::SetOwnerFile(std::unique_ptr<CVLOwnerFile> ownerFile) {
    m_ownerFile = std::move(ownerFile);
}

bool CVLOwnerFileMgr::Lock(std::u16string_view documentPath, uint32_t attributes) {
    if (!m_attached || !m_document || !m_ownerFile || documentPath.empty()) return false;
    std::u16string ownerPath;
    if (!MakeOwnerFileName(documentPath, &ownerPath)) return false;
    // The path is kept even when Create fails, because the poll timer's ticks probe this path.
    m_documentPath.assign(documentPath);
    const bool locked = m_ownerFile->Create(ownerPath, attributes);
    // Both timers stop after every Create, so a check or poll timer from an earlier Lock never
    // keeps running beside the new one.
    StopTimers();
    if (locked) {
        if (m_flags & (kOwnerFlagCheckAlive | kOwnerFlagPeriodicNotice)) StartTimer(&m_checkTimer);
    } else if (m_flags & kOwnerFlagPollRelease) {
        StartTimer(&m_pollTimer);
    }
    return locked;
}

bool CVLOwnerFileMgr::Unlock() {
    if (!m_ownerFile) return false;
    StopTimers();
    return m_ownerFile->Close();
}

bool CVLOwnerFileMgr::WriteOwnerInfo(const void* data, uint32_t size, uint32_t* written) {
    if (written) *written = 0;
    return m_ownerFile && m_ownerFile->Write(data, size, written);
}

bool CVLOwnerFileMgr::ReadOwnerInfo(void* buffer, uint32_t size, uint32_t* read) {
    if (read) *read = 0;
    return m_ownerFile && m_ownerFile->Read(buffer, size, read);
}

bool CVLOwnerFileMgr::IsLocked() const {
    return m_ownerFile && m_ownerFile->IsOpen();
}

bool CVLOwnerFileMgr::IsLockAlive() {
    return m_ownerFile && m_ownerFile->IsAlive();
}

bool CVLOwnerFileMgr::IsOwnLock(std::u16string_view documentPath) const {
    std::u16string ownerPath;
    return m_ownerFile && !documentPath.empty() && MakeOwnerFileName(documentPath, &ownerPath) &&
           m_ownerFile->IsSamePath(ownerPath);
}

std::u16string CVLOwnerFileMgr::GetOwnerFilePath() const {
    return m_ownerFile ? m_ownerFile->GetPath() : u"";
}

bool CVLOwnerFileMgr::ModifyFlags(uint32_t set, uint32_t clear) {
    // Clear wins over set: set 4 with clear 4 leaves bit 4 off. Running timers are not started or
    // stopped here; the flags are read on the next Lock or tick.
    m_flags = (m_flags | set) & ~clear;
    return true;
}

bool CVLOwnerFileMgr::IsLockedByOther(std::u16string_view documentPath, bool* own) {
    if (own) *own = false;
    std::u16string ownerPath;
    if (documentPath.empty() || !MakeOwnerFileName(documentPath, &ownerPath)) return false;
    // Only with `own` is the owner file object asked, so its own live file is reported through
    // IsAlive. Otherwise the static probe runs, and it removes an unheld leftover.
    if (own && m_ownerFile) return m_ownerFile->IsLockedByOther(ownerPath, own);
    return CVLOwnerFile::ProbeLockedByOther(ownerPath);
}

void CVLOwnerFileMgr::StopTimers() {
    StopTimer(&m_checkTimer);
    StopTimer(&m_pollTimer);
}

bool CVLOwnerFileMgr::StartTimer(STimerSlot* slot) {
    if (!slot || slot->id == 0) return false;
    // Stopping first means a running handle is never lost when the slot is restarted.
    StopTimer(slot);
    if (!m_activeHost) return false;
    slot->handle = m_activeHost->StartTimer(this, slot->id, slot->elapse);
    return slot->handle != 0;
}

bool CVLOwnerFileMgr::StopTimer(STimerSlot* slot) {
    if (!slot) return false;
    if (slot->handle != 0 && m_activeHost) m_activeHost->StopTimer(slot->handle);
    // The handle is cleared even without a host, so the slot always reads as stopped afterwards.
    slot->handle = 0;
    return true;
}

bool CVLOwnerFileMgr::OnTimer(uint32_t handle) {
    if (handle == 0) return false;
    if (handle == m_checkTimer.handle) {
        if ((m_flags & kOwnerFlagPeriodicNotice) && m_notify && m_notify->OnOwnerFileNotice(kNoticeTick, m_document))
            return true;
        // Asked on every tick: IsLockAlive also closes an owner file that is no longer alive.
        if ((m_flags & kOwnerFlagCheckAlive) && !IsLockAlive() && m_notify) {
            if (m_notify->OnOwnerFileNotice(kNoticeLockLost, m_document)) return true;
            // Unlock stops both timers, so this is the check timer's last tick.
            Unlock();
        }
        return true;
    }
    if (handle == m_pollTimer.handle) {
        bool own = false;
        const bool locked = IsLockedByOther(m_documentPath, &own);
        if (!locked && !own && m_notify) {
            // The poll timer stops before the notice, so a handler that calls Lock can start it
            // again.
            StopTimer(&m_pollTimer);
            m_notify->OnOwnerFileNotice(kNoticeReleased, m_document);
        }
        return true;
    }
    return false;
}
