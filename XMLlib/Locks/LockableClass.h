// CLockableClass: a small table of numbered re-entrant locks that an object carries, so
// that callers can lock named parts of it; CXMLTreeAutoLock holds a document's tree lock
// (id 1) for the length of a scope.
//
// The document source derives from CLockableClass and creates lock 1, the tree lock, when
// it is initialised; loads, re-parses, saves and byte edits of a document run under it.
//
// Life of a table: locks are created (CreateLock) before the table is first used; the
// first Lock freezes the set, and later CreateLock calls answer false. Lock and Unlock of
// an id without a lock do nothing. The map itself is not locked: locks are created before
// a second thread could use the object and deleted after the last.
//
// A lock is never deleted while it is held, by another thread or by the caller itself:
// deleting a held lock would leave its holder to unlock freed memory.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

// A re-entrant lock that knows how deep its holder has entered it.
class CCriticalSection {
public:
    void Lock() {
        m_mutex.lock();
        ++m_depth;
    }
    void Unlock() {
        --m_depth;
        m_mutex.unlock();
    }
    // Enters at once or answers false.
    [[nodiscard]] bool TryLock() {
        if (!m_mutex.try_lock()) return false;
        ++m_depth;
        return true;
    }
    // How many times the holder has entered it; read only while holding it.
    int32_t GetDepth() const noexcept { return m_depth; }

private:
    std::recursive_mutex m_mutex;
    int32_t m_depth = 0;  // changed only by the holder
};

class CLockableClass {
public:
    // The tree lock of a document source.
    static constexpr uint16_t kTreeLockId = 1;

    CLockableClass() = default;
    // Deletes every lock (DeleteAllLocks); a lock still held is left to leak rather than be
    // freed under its holder.
    virtual ~CLockableClass();
    CLockableClass(const CLockableClass&) = delete;
    CLockableClass& operator=(const CLockableClass&) = delete;

    // False once any Lock has been taken on this table; true when the id has a lock
    // already; otherwise creates the lock; true.
    virtual bool CreateLock(uint16_t id);
    // Freezes the set of locks, then enters the id's lock (an id without one is ignored).
    virtual void Lock(uint16_t id);
    // Leaves the id's lock (an id without one is ignored).
    virtual void Unlock(uint16_t id);
    // False when the id has no lock or the lock is held (by any thread, the caller
    // included); otherwise removes and deletes it; true.
    virtual bool DeleteLock(uint16_t id);
    // DeleteLock for every id; true when every one succeeded.
    virtual bool DeleteAllLocks();
    // The id's lock, or null.
    virtual CCriticalSection* FindLock(uint16_t id);

    bool LocksTaken() const noexcept { return m_locksTaken; }
    size_t GetLockCount() const noexcept { return m_locks.size(); }

private:
    std::map<uint16_t, std::unique_ptr<CCriticalSection>> m_locks;
    bool m_locksTaken = false;
};

// Holds a table's tree lock (id 1) from construction to destruction; a null table takes
// and gives back nothing. The document source derives from CLockableClass, so a source
// converts to the table.
class CXMLTreeAutoLock {
public:
    explicit CXMLTreeAutoLock(CLockableClass* source) : m_source(source) {
        if (m_source) m_source->Lock(CLockableClass::kTreeLockId);
    }
    virtual ~CXMLTreeAutoLock() {
        if (m_source) m_source->Unlock(CLockableClass::kTreeLockId);
    }
    CXMLTreeAutoLock(const CXMLTreeAutoLock&) = delete;
    CXMLTreeAutoLock& operator=(const CXMLTreeAutoLock&) = delete;

private:
    CLockableClass* m_source;
};
