// The device-call table and its fault-injecting twin; see device_calls.h.
#include "platform/device_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/file_io.h"

namespace nimbrel::platform {
namespace {

// The real calls, in the order of DeviceCalls' fields. ioctl is wrapped in a lambda because the C
// function is variadic and cannot be stored in the fixed three-argument pointer that modem_lines
// declares.
const DeviceCalls kReal = {
    ::read,         ::write,    ::shm_open,
    ::shm_unlink,   ::mmap,     ::munmap,
    ::fchmod,       ::fchown,   ::tcgetattr,
    ::tcsetattr,    ::tcflush,  [](int fd, unsigned long request, int* bits) { return ::ioctl(fd, request, bits); },
    ::posix_openpt, ::grantpt,  ::unlockpt,
    ::ptsname_r,    ::opendir,  ::readdir,
    ::closedir,     ::readlink, ::lstat,
    ::stat,         ::symlink,  ::ppoll,
    ::renameat2,    ::link,
};

// The installed table, which starts as the real calls. The release store in SetDeviceCalls pairs
// with the acquire load in Base, so a reader sees the whole table that was installed.
std::atomic<const DeviceCalls*> g_table{&kReal};

// True (with errno set) when the injector in force fails this call.
template <SysCall K>
bool Inject() {
    // Asks the live injector whether this kind of call fails now. When it does, errno is set from
    // the injector's error, so the caller can return its call's usual failure value.
    FaultInjector* f = ActiveFaultInjector();
    if (f && f->ShouldFail(K)) {
        errno = f->Error();
        return true;
    }
    return false;
}

// The installed table, ignoring any injector. The kInjected entries forward here after the fault
// check, so a fault injector and a table a test installed work together.
const DeviceCalls& Base() noexcept {
    return *g_table.load(std::memory_order_acquire);
}

// Each entry checks its SysCall kind first and, when failed, returns that call's own failure value
// without calling through. Some kinds cover several calls: OpenPty covers posix_openpt, grantpt,
// unlockpt and ptsname_r, and Link covers renameat2 and link.
const DeviceCalls kInjected = {
    [](int fd, void* b, size_t n) -> ssize_t { return Inject<SysCall::StreamRead>() ? -1 : Base().read(fd, b, n); },
    [](int fd, const void* b, size_t n) -> ssize_t {
        return Inject<SysCall::StreamWrite>() ? -1 : Base().write(fd, b, n);
    },
    [](const char* n, int f, mode_t m) { return Inject<SysCall::ShmOpen>() ? -1 : Base().shm_open(n, f, m); },
    [](const char* n) { return Inject<SysCall::ShmUnlink>() ? -1 : Base().shm_unlink(n); },
    [](void* a, size_t n, int p, int f, int fd, off_t o) {
        // mmap fails with MAP_FAILED, not null, so callers test against that value.
        return Inject<SysCall::Mmap>() ? MAP_FAILED : Base().mmap(a, n, p, f, fd, o);
    },
    [](void* a, size_t n) { return Inject<SysCall::Munmap>() ? -1 : Base().munmap(a, n); },
    [](int fd, mode_t m) { return Inject<SysCall::Chmod>() ? -1 : Base().fchmod(fd, m); },
    [](int fd, uid_t u, gid_t g) { return Inject<SysCall::Chown>() ? -1 : Base().fchown(fd, u, g); },
    [](int fd, termios* t) { return Inject<SysCall::TermGet>() ? -1 : Base().tcgetattr(fd, t); },
    [](int fd, int w, const termios* t) { return Inject<SysCall::TermSet>() ? -1 : Base().tcsetattr(fd, w, t); },
    [](int fd, int q) { return Inject<SysCall::TermFlush>() ? -1 : Base().tcflush(fd, q); },
    [](int fd, unsigned long r, int* b) { return Inject<SysCall::ModemLines>() ? -1 : Base().modem_lines(fd, r, b); },
    [](int f) { return Inject<SysCall::OpenPty>() ? -1 : Base().posix_openpt(f); },
    [](int fd) { return Inject<SysCall::OpenPty>() ? -1 : Base().grantpt(fd); },
    [](int fd) { return Inject<SysCall::OpenPty>() ? -1 : Base().unlockpt(fd); },
    [](int fd, char* b, size_t n) {
        // ptsname_r reports failure by returning the errno value, not -1, so the injected error is
        // returned directly.
        if (Inject<SysCall::OpenPty>()) return errno;
        return Base().ptsname_r(fd, b, n);
    },
    [](const char* p) -> DIR* { return Inject<SysCall::OpenDir>() ? nullptr : Base().opendir(p); },
    [](DIR* d) -> dirent* { return Inject<SysCall::ReadDir>() ? nullptr : Base().readdir(d); },
    // Closing a folder cannot be failed without leaking it; it is not a fault point.
    [](DIR* d) { return Base().closedir(d); },
    [](const char* p, char* b, size_t n) -> ssize_t {
        return Inject<SysCall::ReadLink>() ? -1 : Base().readlink(p, b, n);
    },
    [](const char* p, struct stat* st) { return Inject<SysCall::Lstat>() ? -1 : Base().lstat(p, st); },
    [](const char* p, struct stat* st) { return Inject<SysCall::Stat>() ? -1 : Base().stat(p, st); },
    [](const char* t, const char* l) { return Inject<SysCall::Symlink>() ? -1 : Base().symlink(t, l); },
    [](pollfd* f, nfds_t n, const timespec* t, const sigset_t* m) {
        return Inject<SysCall::Poll>() ? -1 : Base().ppoll(f, n, t, m);
    },
    [](int ff, const char* f, int tf, const char* t, unsigned int fl) {
        // renameat2 shares the Link fault kind with link, so one injected failure point covers
        // both ways of giving a file a new name.
        return Inject<SysCall::Link>() ? -1 : Base().renameat2(ff, f, tf, t, fl);
    },
    [](const char* f, const char* t) { return Inject<SysCall::Link>() ? -1 : Base().link(f, t); },
};

}  // namespace

// The injector is checked on each call, so the injecting table is in force only while an injector
// lives.
const DeviceCalls& DeviceSys() noexcept {
    return ActiveFaultInjector() ? kInjected : Base();
}
const DeviceCalls& RealDeviceCalls() noexcept {
    return kReal;
}
void SetDeviceCalls(const DeviceCalls* table) noexcept {
    // A null table restores the real calls.
    g_table.store(table ? table : &kReal, std::memory_order_release);
}

}  // namespace nimbrel::platform
