// The kernel calls behind serial input: byte streams, POSIX shared memory, terminals and
// pseudo-terminals, folders and links (for device discovery), waiting on descriptors, and
// the new names a file is given without replacing another (file_io.h).
//
// They sit in one replaceable table beside the file calls of file_io.h, with fault kinds
// in the same `SysCall` enumeration: while a `FaultInjector` is alive every call here goes
// through it, so a test can say "fail the first mmap with ENOMEM" exactly as it says "fail
// the third pwrite with ENOSPC". Each entry keeps the C convention of the call it stands
// for (-1, MAP_FAILED or null with errno set); the wrappers in shared_memory.h,
// terminal.h and device_scan.h turn that into errno results.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

struct termios;

namespace nimbrel::platform {

struct DeviceCalls {
    ssize_t (*read)(int fd, void* buf, size_t n);
    ssize_t (*write)(int fd, const void* buf, size_t n);
    int (*shm_open)(const char* name, int flags, mode_t mode);
    int (*shm_unlink)(const char* name);
    void* (*mmap)(void* addr, size_t n, int prot, int flags, int fd, off_t offset);
    int (*munmap)(void* addr, size_t n);
    int (*fchmod)(int fd, mode_t mode);
    int (*fchown)(int fd, uid_t uid, gid_t gid);
    int (*tcgetattr)(int fd, struct termios* t);
    int (*tcsetattr)(int fd, int when, const struct termios* t);
    int (*tcflush)(int fd, int queue);
    // ioctl(fd, request, bits) for a terminal's requests that take an int: TIOCMGET,
    // TIOCMBIS and TIOCMBIC (the modem lines), and FIONREAD (the bytes waiting).
    int (*modem_lines)(int fd, unsigned long request, int* bits);
    int (*posix_openpt)(int flags);
    int (*grantpt)(int fd);
    int (*unlockpt)(int fd);
    // ptsname_r: 0 or an errno value (as the C library returns it).
    int (*ptsname_r)(int fd, char* buf, size_t n);
    DIR* (*opendir)(const char* path);
    dirent* (*readdir)(DIR* dir);
    int (*closedir)(DIR* dir);
    ssize_t (*readlink)(const char* path, char* buf, size_t n);
    int (*lstat)(const char* path, struct stat* st);
    int (*stat)(const char* path, struct stat* st);
    int (*symlink)(const char* target, const char* link);
    int (*ppoll)(pollfd* fds, nfds_t n, const timespec* timeout, const sigset_t* mask);
    // A new name for a file, never over one that exists (file_io.h, RenameToNewName).
    int (*renameat2)(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags);
    int (*link)(const char* from, const char* to);
};

// The table in force: the injecting one while a FaultInjector lives, else the installed
// one (the real calls unless a test installed another).
const DeviceCalls& DeviceSys() noexcept;
// The real calls.
const DeviceCalls& RealDeviceCalls() noexcept;
// Installs `table` (null restores the real calls). Tests only; not while other threads are
// inside a call.
void SetDeviceCalls(const DeviceCalls* table) noexcept;

}  // namespace nimbrel::platform
