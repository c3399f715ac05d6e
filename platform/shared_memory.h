// A named POSIX shared-memory object mapped into this process, for memory that another
// process (a serial driver's stand-in, a second reader) sees at the same time.
//
// The object is private to its owner: it is created with O_EXCL and then given exactly the
// requested mode (0600 by default, so umask cannot widen or narrow it), optionally a group.
// An object that already exists is trusted only when it is ours (or, with a group set,
// belongs to that group), grants nothing to other accounts, grants nothing to a group when
// no group was asked for, and is exactly the requested size: someone else's object, or one
// open to everybody, is refused before anything is mapped. An object of ours with the wrong
// size that no user has open (no opening holds the users lock below shared) is a leftover of
// an earlier program: it is removed and made again at the right size; one that a user has
// open is refused at once (EMSGSIZE), and ExistingSize() tells the size found.
//
// Lifetime: an object lives while someone has it open, so that none stays behind unused.
// Every opening holds a shared lock on byte 0 of the object (an open-file-description lock,
// which the kernel drops when the descriptor closes or the process dies); Close tries to
// turn it into an exclusive one (letting go of its own and trying once more when that
// fails, so that of two closing at once the later one succeeds), and the one that gets it
// is the last user and removes the name. An opener takes its lock and then checks that the
// object still has its name, so it never keeps a ring that a closer removed under it: it
// opens (or makes) the new one. The lock's kind tells users from removers: a shared lock is
// a user's; an exclusive one is held only by a last user or by an opener removing a
// leftover, for the few calls of the removal. An opener that meets an exclusive lock waits
// for it (kExclusiveWaitMs at most, on the monotonic clock) rather than count tries, since
// a loaded machine may stop its holder in the middle for a while. Other bytes of the object
// carry claims that callers take with LockByte (the lock bytes say nothing about the mapped
// bytes: the locks are advisory).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace nimbrel::platform {

class SharedMemory {
public:
    // No group: the object is for its owner alone.
    static constexpr gid_t kNoGroup = static_cast<gid_t>(-1);
    // The byte whose lock every opening holds (shared) for its life.
    static constexpr uint64_t kUsersByte = 0;
    // How long OpenObject waits, on the monotonic clock, while another opening holds the
    // users lock exclusively (a last user removing the name, an opener removing a leftover):
    // such a holder lets go after a few system calls, unless a loaded machine stops it
    // there for a while.
    static constexpr uint32_t kExclusiveWaitMs = 2000;

    enum class ELock {
        Unlocked,
        Shared,
        Exclusive
    };

    SharedMemory() = default;
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Opens the object `name` ("/" and a name without further slashes), creating it when it
    // does not exist. `*created` tells whether this call made it (a new object's bytes are
    // all zero). Results: 0; EMSGSIZE when an existing object that a user has open is not
    // `size` bytes (an unused one is replaced); EAGAIN when another opening held the users
    // lock exclusively for all of `waitMs`; EACCES when it is someone else's or open to
    // others; EINVAL for a bad name or size; else the errno of the failing call. A half-made
    // object (its sizing failed) is removed again. `waitMs` 0 waits for no exclusive holder
    // (EAGAIN at once, for a caller that must not block and tries again later); a creator's
    // sizing of a new object is still given its moment.
    [[nodiscard]] int OpenObject(const std::string& name, size_t size, mode_t mode, gid_t group, bool* created,
                                 uint32_t waitMs = kExclusiveWaitMs);
    // Maps the opened object whole, read-write and shared. The descriptor stays open: the
    // locks live on it. 0 or errno (the object stays open on failure, so Close releases it).
    [[nodiscard]] int Map();
    // Unmaps and closes; the last user of the object removes its name first. 0, or the
    // errno of the first failing call.
    int Close() noexcept;

    // Sets this opening's lock on `byte` (not kUsersByte) without waiting: taken, changed or
    // dropped. 0; EAGAIN when another opening holds a lock that conflicts; else errno. The
    // lock ends with Close, or with the process.
    [[nodiscard]] int LockByte(uint64_t byte, ELock kind) noexcept;
    // Whether another opening (any but this one, in any process) holds a lock on `byte`
    // that an exclusive lock would conflict with; `*held` says so. 0 or errno.
    [[nodiscard]] int IsByteLockedByOther(uint64_t byte, bool* held) const noexcept;
    // The size of the object that the last OpenObject refused with EMSGSIZE (0 otherwise).
    uint64_t ExistingSize() const noexcept { return m_existingSize; }

    bool IsOpen() const noexcept { return m_fd >= 0; }
    bool IsMapped() const noexcept { return m_data != nullptr; }
    void* Data() const noexcept { return m_data; }
    size_t Size() const noexcept { return m_size; }

    // Whether `name` is a usable object name: "/" and 1 to 254 further characters, no "/".
    static bool IsValidName(const std::string& name) noexcept;
    // shm_unlink; 0 or errno (ENOENT when there is none).
    [[nodiscard]] static int Unlink(const std::string& name) noexcept;

private:
    // Takes the users lock on a freshly opened descriptor and checks that the object still
    // has its name. 0; EAGAIN when it is being removed or was removed (open again); errno.
    int JoinUsers(int fd) noexcept;
    // Removes the name of the object open on `fd` when no opening uses it. 0; EBUSY when a
    // user holds the users lock (shared); EAGAIN when a remover or a last user holds it
    // (exclusive); errno.
    int RemoveUnused(int fd, const std::string& name) noexcept;

    int m_fd = -1;
    void* m_data = nullptr;
    size_t m_size = 0;
    uint64_t m_existingSize = 0;
    std::string m_name;
};

}  // namespace nimbrel::platform
