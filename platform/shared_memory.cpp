// Named shared memory over shm_open and mmap; see shared_memory.h.
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/clock.h"
#include "platform/device_calls.h"
#include "platform/file_io.h"

namespace nimbrel::platform {
namespace {

int Err() {
    return errno ? errno : EIO;
}

// How long an opener lets a creator's new object stay empty before it takes it for a
// leftover of a creator that died before sizing it.
constexpr uint32_t kSizingWaitMs = 100;

void Pause() {
    const timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
}

// An open-file-description lock on one byte: owned by the descriptor's open file, not by
// the process, so two openings in one process exclude each other too.
int SetByteLock(int fd, uint64_t byte, SharedMemory::ELock kind) noexcept {
    struct flock l {};
    l.l_type = kind == SharedMemory::ELock::Exclusive ? F_WRLCK
               : kind == SharedMemory::ELock::Shared  ? F_RDLCK
                                                      : F_UNLCK;
    l.l_whence = SEEK_SET;
    l.l_start = static_cast<off_t>(byte);
    l.l_len = 1;
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &l) == 0) return 0;
        if (errno == EINTR) continue;
        return errno == EACCES ? EAGAIN : Err();
    }
}

// The kind of lock that another opening (any but the one on `fd`) holds on `byte` and that
// an exclusive lock would meet: F_RDLCK (shared), F_WRLCK (exclusive) or F_UNLCK (none).
// Exclusive excludes all others, so a shared answer means no exclusive one is held.
int ByteLockType(int fd, uint64_t byte, short* type) noexcept {
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = static_cast<off_t>(byte);
    l.l_len = 1;
    for (;;) {
        if (::fcntl(fd, F_OFD_GETLK, &l) == 0) break;
        if (errno != EINTR) return Err();
    }
    *type = l.l_type;
    return 0;
}

// Whether an object that someone made may be used: ours or of our group, closed to others.
int CheckExisting(const struct stat& st, size_t size, gid_t group) {
    if (!S_ISREG(st.st_mode)) return EACCES;
    if (st.st_mode & 0007) return EACCES;
    const bool groupAllowed = group != SharedMemory::kNoGroup;
    if (!groupAllowed && (st.st_mode & 0070)) return EACCES;
    const bool mine = st.st_uid == ::geteuid();
    if (!mine && !(groupAllowed && st.st_gid == group)) return EACCES;
    if (static_cast<uint64_t>(st.st_size) != size) return EMSGSIZE;
    return 0;
}

}  // namespace

SharedMemory::~SharedMemory() {
    Close();
}

int SharedMemory::OpenObject(const std::string& name, size_t size, mode_t mode, gid_t group, bool* created,
                             uint32_t waitMs) {
    Close();
    *created = false;
    m_existingSize = 0;
    if (!IsValidName(name) || size == 0 || size > (1u << 30)) return EINVAL;
    // Open, else create; a creator that lost a race to another creator opens theirs, and an
    // opener that found the object being removed (by its last user, or by an opener removing
    // a leftover) opens again. Every turn either returns or saw the object appear, vanish or
    // held for removal; the whole is bounded by time, counted on the real monotonic clock (a
    // test's clock does not move while another process holds the lock).
    IClock& clock = SystemClock();
    const uint32_t start = clock.TickCount();
    const auto timeLeft = [&] { return clock.TickCount() - start < waitMs; };
    for (bool first = true;; first = false) {
        if (!first && !timeLeft()) return EAGAIN;
        int fd = DeviceSys().shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (fd >= 0) {
            // A creator sizes its object right after making it; give it a moment. One that
            // stays empty is then taken for a leftover (removing a creator's object costs the
            // creator one more turn, nothing else).
            struct stat st {};
            const uint32_t sizing = clock.TickCount();
            for (;;) {
                if (Sys().fstat(fd, &st) != 0) {
                    const int e = Err();
                    Sys().close(fd);
                    return e;
                }
                if (st.st_size != 0 || clock.TickCount() - sizing >= kSizingWaitMs) break;
                Pause();
            }
            if (const int e = CheckExisting(st, size, group)) {
                if (e != EMSGSIZE) {
                    Sys().close(fd);
                    return e;
                }
                int removed = RemoveUnused(fd, name);
                // A user holds it: in use, unless it is a creator's object that has got its
                // size meanwhile (or one no longer named): then look again.
                if (removed == EBUSY && Sys().fstat(fd, &st) == 0 &&
                    (st.st_nlink == 0 || static_cast<uint64_t>(st.st_size) == size)) {
                    removed = EAGAIN;
                }
                Sys().close(fd);
                // A leftover nobody uses: it is gone; make the object again.
                if (removed == 0) continue;
                // Another opener or a last user is removing it right now: wait for that.
                if (removed == EAGAIN) {
                    Pause();
                    continue;
                }
                if (removed != EBUSY) return removed;
                m_existingSize = static_cast<uint64_t>(st.st_size);
                return EMSGSIZE;
            }
            if (const int e = JoinUsers(fd)) {
                Sys().close(fd);
                if (e != EAGAIN) return e;
                Pause();
                continue;
            }
            m_fd = fd;
            m_size = size;
            m_name = name;
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno != ENOENT) return Err();

        fd = DeviceSys().shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0770);
        if (fd < 0) {
            if (errno == EEXIST || errno == EINTR) continue;
            return Err();
        }
        // The mode exactly as asked (umask applies to shm_open), then the group and size.
        int e = 0;
        if (DeviceSys().fchmod(fd, mode & 0770) != 0) e = Err();
        if (!e && group != kNoGroup && DeviceSys().fchown(fd, static_cast<uid_t>(-1), group) != 0) e = Err();
        if (!e && Sys().ftruncate(fd, static_cast<off_t>(size)) != 0) e = Err();
        if (e) {
            // Leave no object of the wrong size behind for the next opener to refuse.
            Sys().close(fd);
            DeviceSys().shm_unlink(name.c_str());
            return e;
        }
        // Another opener may have found the new object and closed it again as its last
        // user before we joined; then it has no name any more and we make it again.
        if ((e = JoinUsers(fd)) != 0) {
            Sys().close(fd);
            if (e != EAGAIN) return e;
            continue;
        }
        m_fd = fd;
        m_size = size;
        m_name = name;
        *created = true;
        return 0;
    }
}

int SharedMemory::RemoveUnused(int fd, const std::string& name) noexcept {
    // The users lock taken exclusively proves that no opening uses the object; holding it,
    // nobody can join until the name is gone (a joiner then finds no name and opens again).
    if (const int e = SetByteLock(fd, kUsersByte, ELock::Exclusive)) {
        if (e != EAGAIN) return e;
        // Whose lock stands in the way: a user's shared one, or the exclusive one of another
        // remover or of a last user, held only while it removes the name.
        short type = F_UNLCK;
        if (const int q = ByteLockType(fd, kUsersByte, &type)) return q;
        return type == F_RDLCK ? EBUSY : EAGAIN;
    }
    struct stat st {};
    int e = 0;
    if (Sys().fstat(fd, &st) != 0)
        e = Err();
    else if (st.st_nlink > 0 && DeviceSys().shm_unlink(name.c_str()) != 0 && errno != ENOENT)
        e = Err();
    (void)SetByteLock(fd, kUsersByte, ELock::Unlocked);
    return e;
}

int SharedMemory::IsByteLockedByOther(uint64_t byte, bool* held) const noexcept {
    *held = false;
    if (m_fd < 0) return EBADF;
    short type = F_UNLCK;
    if (const int e = ByteLockType(m_fd, byte, &type)) return e;
    *held = type != F_UNLCK;
    return 0;
}

int SharedMemory::JoinUsers(int fd) noexcept {
    if (const int e = SetByteLock(fd, kUsersByte, ELock::Shared)) return e;
    struct stat st {};
    if (Sys().fstat(fd, &st) != 0) return Err();
    return st.st_nlink == 0 ? EAGAIN : 0;
}

int SharedMemory::Map() {
    if (m_fd < 0) return EBADF;
    void* p = DeviceSys().mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    if (p == MAP_FAILED) return Err();
    m_data = p;
    return 0;
}

int SharedMemory::LockByte(uint64_t byte, ELock kind) noexcept {
    if (m_fd < 0) return EBADF;
    if (byte == kUsersByte || byte > (uint64_t{1} << 62)) return EINVAL;
    return SetByteLock(m_fd, byte, kind);
}

int SharedMemory::Close() noexcept {
    int result = 0;
    // The last user removes the name: nobody else holds the users lock, and the object
    // still has its name (so the name is not a newer object's). Two users closing at once
    // may each see the other's lock; so one that does lets go of its own and looks again:
    // whichever lets go last then finds nobody.
    bool last = m_fd >= 0 && SetByteLock(m_fd, kUsersByte, ELock::Exclusive) == 0;
    if (m_fd >= 0 && !last) {
        (void)SetByteLock(m_fd, kUsersByte, ELock::Unlocked);
        last = SetByteLock(m_fd, kUsersByte, ELock::Exclusive) == 0;
    }
    if (last) {
        struct stat st {};
        if (Sys().fstat(m_fd, &st) == 0 && st.st_nlink > 0 && DeviceSys().shm_unlink(m_name.c_str()) != 0 &&
            errno != ENOENT) {
            result = Err();
        }
    }
    if (m_data) {
        if (DeviceSys().munmap(m_data, m_size) != 0) result = Err();
        m_data = nullptr;
    }
    if (m_fd >= 0) {
        if (Sys().close(m_fd) != 0 && !result) result = Err();
        m_fd = -1;
    }
    m_size = 0;
    m_name.clear();
    return result;
}

bool SharedMemory::IsValidName(const std::string& name) noexcept {
    return name.size() >= 2 && name.size() <= 255 && name[0] == '/' && name.find('/', 1) == std::string::npos;
}

int SharedMemory::Unlink(const std::string& name) noexcept {
    if (!IsValidName(name)) return EINVAL;
    return DeviceSys().shm_unlink(name.c_str()) == 0 ? 0 : Err();
}

}  // namespace nimbrel::platform
