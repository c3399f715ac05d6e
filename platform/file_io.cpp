// Checked file I/O through a replaceable system-call table; see file_io.h.
#include "platform/file_io.h"

#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>

#include "platform/device_calls.h"
#include "platform/random.h"
#include "platform/replacement_file.h"

namespace nimbrel::platform {
namespace {

// open(2) is variadic, so it cannot fill the table's fixed-signature slot directly; this wrapper
// always passes the mode.
int RealOpen(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}

// The entries follow the field order of SysCalls; kInjected must keep the same order.
const SysCalls kReal = {
    RealOpen, ::pread,  ::pwrite, ::fsync, ::ftruncate, ::close,
    ::rename, ::unlink, ::flock,  ::fstat, ::mkdir,     ::getrandom,
};

std::atomic<const SysCalls*> g_table{&kReal};

// The injector in force, and the table that routes through it.
std::atomic<FaultInjector*> g_injector{nullptr};

// Reports a fault for kind K and sets errno to the injector's error. With no injector installed it
// answers false, so the routed call goes through.
template <SysCall K>
bool Inject() {
    FaultInjector* f = g_injector.load(std::memory_order_acquire);
    if (f && f->ShouldFail(K)) {
        errno = f->Error();
        return true;
    }
    return false;
}

const SysCalls kInjected = {
    [](const char* p, int fl, mode_t m) { return Inject<SysCall::Open>() ? -1 : kReal.open(p, fl, m); },
    [](int fd, void* b, size_t n, off_t o) -> ssize_t {
        return Inject<SysCall::Read>() ? -1 : kReal.pread(fd, b, n, o);
    },
    [](int fd, const void* b, size_t n, off_t o) -> ssize_t {
        return Inject<SysCall::Write>() ? -1 : kReal.pwrite(fd, b, n, o);
    },
    [](int fd) { return Inject<SysCall::Fsync>() ? -1 : kReal.fsync(fd); },
    [](int fd, off_t l) { return Inject<SysCall::Truncate>() ? -1 : kReal.ftruncate(fd, l); },
    // A failed close still releases the descriptor, as close(2) does.
    [](int fd) {
        if (Inject<SysCall::Close>()) {
            const int e = errno;
            kReal.close(fd);
            errno = e;
            return -1;
        }
        return kReal.close(fd);
    },
    [](const char* a, const char* b) { return Inject<SysCall::Rename>() ? -1 : kReal.rename(a, b); },
    [](const char* p) { return Inject<SysCall::Unlink>() ? -1 : kReal.unlink(p); },
    [](int fd, int op) { return Inject<SysCall::Flock>() ? -1 : kReal.flock(fd, op); },
    [](int fd, struct stat* st) { return Inject<SysCall::Fstat>() ? -1 : kReal.fstat(fd, st); },
    [](const char* p, mode_t m) { return Inject<SysCall::Mkdir>() ? -1 : kReal.mkdir(p, m); },
    [](void* b, size_t n, unsigned int fl) -> ssize_t {
        return Inject<SysCall::Random>() ? -1 : kReal.getrandom(b, n, fl);
    },
};

// Wrappers return errno, but a call that failed without setting it still yields a nonzero error:
// EIO.
int Err() {
    return errno ? errno : EIO;
}

}  // namespace

const SysCalls& Sys() noexcept {
    return *g_table.load(std::memory_order_acquire);
}
const SysCalls& RealSysCalls() noexcept {
    return kReal;
}
FaultInjector* ActiveFaultInjector() noexcept {
    return g_injector.load(std::memory_order_acquire);
}
// Null restores the real calls, so Sys() never sees a null table.
void SetSysCalls(const SysCalls* table) noexcept {
    g_table.store(table ? table : &kReal, std::memory_order_release);
}

// The injector is published before the routing table, so the first routed call already finds it.
FaultInjector::FaultInjector(SysCall kind, uint64_t nth, int error, bool persistent)
    : m_kind(kind), m_nth(nth), m_error(error), m_persistent(persistent) {
    g_injector.store(this, std::memory_order_release);
    SetSysCalls(&kInjected);
}

// The real table returns first; a call that still reads the injected table in between finds a null
// injector and passes through.
FaultInjector::~FaultInjector() {
    SetSysCalls(nullptr);
    g_injector.store(nullptr, std::memory_order_release);
}

// Only calls of the watched kind are counted. With nth 3, calls 1 and 2 pass and call 3 fails; if
// persistent, calls 4 and later fail too, otherwise they pass again.
bool FaultInjector::ShouldFail(SysCall kind) noexcept {
    if (kind != m_kind) return false;
    const uint64_t n = ++m_calls;
    if (n == m_nth || (m_persistent && n > m_nth)) {
        m_fired = true;
        return true;
    }
    return false;
}

File::~File() {
    Close();
}

// The self-check keeps a file from closing its own descriptor before taking it.
File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = other.Release();
    }
    return *this;
}

int File::Release() noexcept {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

// The descriptor is released before close, so even a failed close leaves the object empty, and a
// second Close or the destructor does nothing.
int File::Close() noexcept {
    if (m_fd < 0) return 0;
    const int fd = Release();
    // Never retry close on EINTR: the descriptor is gone either way on Linux.
    return Sys().close(fd) == 0 ? 0 : Err();
}

// Closes any descriptor already held. O_CLOEXEC is always added, and an open interrupted by a
// signal is retried.
int File::Open(const std::string& path, int flags, mode_t mode) {
    Close();
    for (;;) {
        const int fd = Sys().open(path.c_str(), flags | O_CLOEXEC, mode);
        if (fd >= 0) {
            m_fd = fd;
            return 0;
        }
        if (errno != EINTR) return Err();
    }
}

int File::CreateNew(const std::string& path, int extraFlags, mode_t mode) {
    return Open(path, extraFlags | O_CREAT | O_EXCL, mode);
}

// On error `*got` still reports the bytes read so far. For a 10-byte file, reading 16 at offset 4
// gives got 6 and result 0.
int File::ReadAt(void* buf, size_t n, uint64_t offset, size_t* got) const noexcept {
    auto* p = static_cast<uint8_t*>(buf);
    size_t done = 0;
    while (done < n) {
        const ssize_t r = Sys().pread(m_fd, p + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            if (got) *got = done;
            return Err();
        }
        if (r == 0) break;  // end of file
        done += static_cast<size_t>(r);
    }
    if (got) *got = done;
    return 0;
}

int File::ReadExactAt(void* buf, size_t n, uint64_t offset) const noexcept {
    size_t got = 0;
    const int e = ReadAt(buf, n, offset, &got);
    if (e) return e;
    return got == n ? 0 : EIO;
}

// The limit is checked before anything is written. With offset 4 GiB − 10 and n 10, the end equals
// the limit and gives EFBIG, and nothing is written. A zero-length write is never refused. A
// pwrite that writes 0 bytes gives EIO rather than looping forever.
int File::WriteAt(const void* buf, size_t n, uint64_t offset, uint64_t limit) const noexcept {
    if (offset + n >= limit && n > 0) return EFBIG;
    const auto* p = static_cast<const uint8_t*>(buf);
    size_t done = 0;
    while (done < n) {
        const ssize_t w = Sys().pwrite(m_fd, p + done, n - done, static_cast<off_t>(offset + done));
        if (w < 0) {
            if (errno == EINTR) continue;
            return Err();
        }
        if (w == 0) return EIO;
        done += static_cast<size_t>(w);
    }
    return 0;
}

int File::Sync() const noexcept {
    for (;;) {
        if (Sys().fsync(m_fd) == 0) return 0;
        if (errno != EINTR) return Err();
    }
}

// A length equal to the limit is refused, matching WriteAt.
int File::Truncate(uint64_t length, uint64_t limit) const noexcept {
    if (length >= limit) return EFBIG;
    for (;;) {
        if (Sys().ftruncate(m_fd, static_cast<off_t>(length)) == 0) return 0;
        if (errno != EINTR) return Err();
    }
}

int File::Stat(struct stat* st) const noexcept {
    return Sys().fstat(m_fd, st) == 0 ? 0 : Err();
}

int File::Size(uint64_t* size) const noexcept {
    struct stat st {};
    if (const int e = Stat(&st)) return e;
    *size = static_cast<uint64_t>(st.st_size);
    return 0;
}

// Without `wait`, LOCK_NB makes a held lock fail at once instead of blocking.
int File::Lock(bool exclusive, bool wait) const noexcept {
    const int op = (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
    for (;;) {
        if (Sys().flock(m_fd, op) == 0) return 0;
        if (errno != EINTR) return Err();
    }
}

int File::Unlock() const noexcept {
    return Sys().flock(m_fd, LOCK_UN) == 0 ? 0 : Err();
}

// Each attempt makes 8 random characters from the 62 letters and digits. A byte of 200 gives index
// 200 % 62 = 14, which is 'O'. Only EEXIST leads to another try, up to 100 tries. When `folder` is
// empty, the name is relative.
int CreateUniqueFile(const std::string& folder, std::string_view prefix, std::string_view suffix, File* file,
                     std::string* path) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string base = folder;
    if (!base.empty() && base.back() != '/') base.push_back('/');
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint8_t rnd[8];
        if (!RandomBytes(rnd, sizeof rnd)) return EIO;
        std::string name = base;
        name.append(prefix);
        for (uint8_t b : rnd) name.push_back(kLetters[b % (sizeof kLetters - 1)]);
        name.append(suffix);
        const int e = file->CreateNew(name);
        if (e == 0) {
            *path = std::move(name);
            return 0;
        }
        if (e != EEXIST) return e;
    }
    return EEXIST;
}

// When O_TMPFILE is refused, a named file is made and unlinked at once, so it lives only through
// the descriptor. If that unlink fails, the file is closed, the unlink is tried again, and the
// first error is returned.
int CreateUnnamedFile(const std::string& folder, std::string_view prefix, File* file) {
    // O_EXCL with O_TMPFILE: the file can never be given a name later either.
    const int e = file->Open(folder, O_TMPFILE | O_RDWR | O_EXCL, 0600);
    // File systems (and kernels) without O_TMPFILE answer with one of these.
    if (e != EOPNOTSUPP && e != EISDIR && e != EINVAL) return e;
    std::string path;
    if (const int c = CreateUniqueFile(folder, prefix, ".tmp", file, &path)) return c;
    if (const int u = RemoveFile(path)) {
        file->Close();
        (void)RemoveFile(path);
        return u;
    }
    return 0;
}

int RenameFile(const std::string& from, const std::string& to) noexcept {
    return Sys().rename(from.c_str(), to.c_str()) == 0 ? 0 : Err();
}

// In the fallback, the result of unlinking `from` is not checked; success means only that `to` now
// names the file.
int RenameToNewName(const std::string& from, const std::string& to) noexcept {
    if (DeviceSys().renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int e = Err();
    // A file system (or kernel) without RENAME_NOREPLACE: a second name that must not exist,
    // then the first name goes.
    if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP) return e;
    if (DeviceSys().link(from.c_str(), to.c_str()) != 0) return Err();
    (void)RemoveFile(from);
    return 0;
}

int RemoveFile(const std::string& path) noexcept {
    return Sys().unlink(path.c_str()) == 0 ? 0 : Err();
}

int MakeFolder(const std::string& path, mode_t mode) noexcept {
    return Sys().mkdir(path.c_str(), mode) == 0 ? 0 : Err();
}

// Calls rmdir directly, not through the table, so the fault injector does not reach it.
int RemoveFolder(const std::string& path) noexcept {
    return ::rmdir(path.c_str()) == 0 ? 0 : Err();
}

// "a.txt" gives ".", "/a" gives "/", and "/x/y/z" gives "/x/y".
std::string ParentFolder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

int SyncParentFolder(const std::string& path) noexcept {
    // The folder's name is a new string: without memory for it the sync fails with ENOMEM
    // rather than ending the process from inside a noexcept call.
    std::string folder;
    try {
        folder = ParentFolder(path);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    File dir;
    if (const int e = dir.Open(folder, O_RDONLY | O_DIRECTORY)) return e;
    return dir.Sync();
}

// Both use ::stat directly, so symbolic links are followed and the table is bypassed.
bool PathExists(const std::string& path) noexcept {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path) noexcept {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The target's mode is taken before the new file exists. The mask 07777 keeps the permission,
// setuid, setgid and sticky bits. Until the checked close, any failure removes the new file and
// leaves the target untouched.
int ReplaceFileAtomically(const std::string& target, const std::function<int(File&)>& write, mode_t mode) {
    // Carry over the target's mode and owner when it exists.
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;

    // The new file holds its flock until it is renamed (replacement_file.h), so that a later
    // save removes it only when this writer was killed on the way.
    File tmp;
    std::string tmpPath;
    if (const int e = CreateReplacementFile(target, &tmp, &tmpPath)) return e;
    File lockHolder;
    auto fail = [&](int e) {
        (void)RemoveFile(tmpPath);
        tmp.Close();
        return e;
    };
    if (const int e = write(tmp)) return fail(e);
    if (exists) {
        if (::fchmod(tmp.Fd(), old.st_mode & 07777) != 0) return fail(Err());
        // Keeping the owner needs privilege; when we cannot, the file stays ours.
        (void)!::fchown(tmp.Fd(), old.st_uid, old.st_gid);
    } else if (::fchmod(tmp.Fd(), mode) != 0) {
        return fail(Err());
    }
    if (const int e = tmp.Sync()) return fail(e);
    // The lock stays from the checked close to the rename.
    if (const int e = CloseKeepingLock(&tmp, &lockHolder)) {
        (void)RemoveFile(tmpPath);
        return e;
    }
    // The lock holder is closed only after the rename, so the new file stays locked for its whole
    // life under its temporary name.
    if (const int e = RenameFile(tmpPath, target)) {
        (void)RemoveFile(tmpPath);
        return e;
    }
    (void)lockHolder.Close();
    return SyncParentFolder(target);
}

// With names "a.txt", "a (2).txt" and then "": if both names are taken, the loop calls names(1)
// and then names(2), stops at "", removes the new file and returns EEXIST. An empty first name is
// EINVAL, before anything is created.
int WriteNewFile(const std::function<std::string(int)>& names, const std::function<int(File&)>& write, mode_t mode,
                 std::string* path) {
    std::string name = names(0);
    if (name.empty()) return EINVAL;
    // Written whole beside the names first, so that a name is only ever given to a complete
    // file; it holds its flock until it has a name (replacement_file.h).
    File tmp;
    std::string tmpPath;
    if (const int e = CreateReplacementFile(name, &tmp, &tmpPath)) return e;
    auto fail = [&](int e) {
        (void)RemoveFile(tmpPath);
        tmp.Close();
        return e;
    };
    if (const int e = write(tmp)) return fail(e);
    if (::fchmod(tmp.Fd(), mode) != 0) return fail(Err());
    if (const int e = tmp.Sync()) return fail(e);
    File lockHolder;
    if (const int e = CloseKeepingLock(&tmp, &lockHolder)) {
        (void)RemoveFile(tmpPath);
        return e;
    }
    // The loop starts from the first name, already fetched; `i` then asks for names(1), names(2)
    // and so on.
    for (int i = 1; !name.empty(); name = names(i++)) {
        const int e = RenameToNewName(tmpPath, name);
        if (e == EEXIST) continue;
        if (e != 0) {
            (void)RemoveFile(tmpPath);
            return e;
        }
        *path = name;
        (void)lockHolder.Close();
        return SyncParentFolder(name);
    }
    (void)RemoveFile(tmpPath);
    return EEXIST;
}

int WriteFileAtomically(const std::string& target, std::string_view content, mode_t mode) {
    return ReplaceFileAtomically(
        target, [&](File& f) { return f.WriteAt(content.data(), content.size(), 0); }, mode);
}

// The buffer is sized from fstat and then cut to the bytes actually read. A file that shrank in
// between gives shorter content, and one that grew is read only up to its earlier size.
int ReadWholeFile(const std::string& path, std::string* content) {
    File f;
    if (const int e = f.Open(path, O_RDONLY)) return e;
    uint64_t size = 0;
    if (const int e = f.Size(&size)) return e;
    if (size >= kMaxFileSize) return EFBIG;
    content->assign(static_cast<size_t>(size), '\0');
    size_t got = 0;
    if (const int e = f.ReadAt(content->data(), content->size(), 0, &got)) return e;
    content->resize(got);
    return 0;
}

// An empty TMPDIR counts as unset.
std::string TempFolder() {
    const char* t = std::getenv("TMPDIR");
    return t && *t ? std::string(t) : std::string("/tmp");
}

}  // namespace nimbrel::platform
