// The lock table; see LockableClass.h.
#include "XMLlib/Locks/LockableClass.h"

CLockableClass::~CLockableClass() {
    DeleteAllLocks();
    // A lock that could not be deleted is still held by someone: release our ownership
    // without freeing it, so that its holder never unlocks freed memory.
    for (auto& entry : m_locks) (void)entry.second.release();
}

bool CLockableClass::CreateLock(uint16_t id) {
    if (m_locksTaken) return false;
    if (m_locks.find(id) != m_locks.end()) return true;
    // Made before it is entered: without memory for it the table gains no empty entry.
    auto lock = std::make_unique<CCriticalSection>();
    m_locks.emplace(id, std::move(lock));
    return true;
}

void CLockableClass::Lock(uint16_t id) {
    m_locksTaken = true;
    if (CCriticalSection* cs = FindLock(id)) cs->Lock();
}

void CLockableClass::Unlock(uint16_t id) {
    if (CCriticalSection* cs = FindLock(id)) cs->Unlock();
}

bool CLockableClass::DeleteLock(uint16_t id) {
    const auto it = m_locks.find(id);
    if (it == m_locks.end()) return false;
    CCriticalSection& cs = *it->second;
    if (!cs.TryLock()) return false;  // another thread holds it
    const bool heldByCaller = cs.GetDepth() > 1;
    cs.Unlock();
    if (heldByCaller) return false;
    m_locks.erase(it);
    return true;
}

bool CLockableClass::DeleteAllLocks() {
    bool all = true;
    for (auto it = m_locks.begin(); it != m_locks.end();) {
        const uint16_t id = it->first;
        ++it;  // DeleteLock erases the entry
        if (!DeleteLock(id)) all = false;
    }
    return all;
}

CCriticalSection* CLockableClass::FindLock(uint16_t id) {
    const auto it = m_locks.find(id);
    return it == m_locks.end() ? nullptr : it->second.get();
}
