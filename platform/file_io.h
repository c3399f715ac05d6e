// Checked file I/O: the only place that calls the kernel's file functions.
//
// Every call goes through one replaceable table of system calls (`SysCalls`), so that a
// test can make, say, the third pwrite fail with ENOSPC (`FaultInjector`). The wrappers
// loop on EINTR and short counts; results are 0 for success or an errno value (never -1
// with errno left to chance). Files open with O_CLOEXEC; temporary and working files are
// created with O_CREAT|O_EXCL and mode 0600 and used through their descriptor.
//
// Replacing a file is atomic: the new content is written beside the target, fsynced, given
// the target's mode (and owner, where allowed), renamed over the target, and the folder is
// fsynced, so that at every moment the target holds the complete old or the complete new
// content.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace nimbrel::platform {

// Files of this size or more are refused with EFBIG.
inline constexpr uint64_t kMaxFileSize = 0x100000000ull;  // 4 GiB

// The system calls behind every wrapper, by kind (for fault injection).
// The kinds after Mkdir are the device calls of platform/device_calls.h (streams, shared
// memory, terminals, folders and links), which the same injector reaches.
enum class SysCall : int {
    Open,
    Read,
    Write,
    Fsync,
    Truncate,
    Close,
    Rename,
    Unlink,
    Flock,
    Fstat,
    Mkdir,
    Random,
    StreamRead,
    StreamWrite,
    ShmOpen,
    ShmUnlink,
    Mmap,
    Munmap,
    Chmod,
    Chown,
    TermGet,
    TermSet,
    TermFlush,
    ModemLines,
    OpenPty,
    OpenDir,
    ReadDir,
    ReadLink,
    Lstat,
    Stat,
    Symlink,
    Poll,
    Link,  // renameat2 with RENAME_NOREPLACE, and link(2): a new name that must not exist
    Count
};

struct SysCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*pread)(int fd, void* buf, size_t n, off_t offset);
    ssize_t (*pwrite)(int fd, const void* buf, size_t n, off_t offset);
    int (*fsync)(int fd);
    int (*ftruncate)(int fd, off_t length);
    int (*close)(int fd);
    int (*rename)(const char* from, const char* to);
    int (*unlink)(const char* path);
    int (*flock)(int fd, int operation);
    int (*fstat)(int fd, struct stat* st);
    int (*mkdir)(const char* path, mode_t mode);
    ssize_t (*getrandom)(void* buf, size_t n, unsigned int flags);
};

// The table in force (the real calls unless a test installed another).
const SysCalls& Sys() noexcept;
// The real calls.
const SysCalls& RealSysCalls() noexcept;
// Installs `table` (null restores the real calls). Tests only; not while other threads
// are inside a call.
void SetSysCalls(const SysCalls* table) noexcept;

// The injector in force, or null (used by the device-call table to route through it).
class FaultInjector;
FaultInjector* ActiveFaultInjector() noexcept;

// Makes the Nth call (1-based) of one kind fail with a given errno; once, or that call and
// every later one ("persistent"). Installs itself for its lifetime. Counting is thread-safe.
class FaultInjector {
public:
    FaultInjector(SysCall kind, uint64_t nth, int error, bool persistent = false);
    ~FaultInjector();
    FaultInjector(const FaultInjector&) = delete;
    FaultInjector& operator=(const FaultInjector&) = delete;

    // How many calls of the watched kind were made, and whether a fault was delivered.
    uint64_t Calls() const noexcept { return m_calls.load(); }
    bool Fired() const noexcept { return m_fired.load(); }

    // Used by the injected table.
    bool ShouldFail(SysCall kind) noexcept;
    int Error() const noexcept { return m_error; }

private:
    SysCall m_kind;
    uint64_t m_nth;
    int m_error;
    bool m_persistent;
    std::atomic<uint64_t> m_calls{0};
    std::atomic<bool> m_fired{false};
};

// An open file descriptor, closed on destruction.
class File {
public:
    File() = default;
    explicit File(int fd) noexcept : m_fd(fd) {}
    ~File();
    File(File&& other) noexcept : m_fd(other.Release()) {}
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // open(2) with O_CLOEXEC added; 0 or errno.
    [[nodiscard]] int Open(const std::string& path, int flags, mode_t mode = 0600);
    // Creates a new file that must not exist yet (O_CREAT|O_EXCL, mode 0600 unless given).
    [[nodiscard]] int CreateNew(const std::string& path, int extraFlags = O_RDWR, mode_t mode = 0600);

    bool IsOpen() const noexcept { return m_fd >= 0; }
    int Fd() const noexcept { return m_fd; }
    int Release() noexcept;
    // Closes; 0 or errno (a failed close of a written file is a failed write).
    int Close() noexcept;

    // Reads up to n bytes at offset, looping on EINTR and short reads; stops early only at
    // end of file. `*got` receives the count. 0 or errno.
    [[nodiscard]] int ReadAt(void* buf, size_t n, uint64_t offset, size_t* got) const noexcept;
    // Reads exactly n bytes; EIO ("short file") when the file ends first.
    [[nodiscard]] int ReadExactAt(void* buf, size_t n, uint64_t offset) const noexcept;
    // Writes all n bytes at offset; 0 or errno. Refuses to reach `limit` (EFBIG): 4 GiB for
    // every user file; a private scratch file (the insert file's working file) may pass a
    // larger one.
    [[nodiscard]] int WriteAt(const void* buf, size_t n, uint64_t offset, uint64_t limit = kMaxFileSize) const noexcept;
    [[nodiscard]] int Sync() const noexcept;
    // Sets the size; refuses `limit` or more (EFBIG), as WriteAt does.
    [[nodiscard]] int Truncate(uint64_t length, uint64_t limit = kMaxFileSize) const noexcept;
    [[nodiscard]] int Size(uint64_t* size) const noexcept;
    [[nodiscard]] int Stat(struct stat* st) const noexcept;
    // flock: exclusive or shared, waiting or not (EWOULDBLOCK when held elsewhere).
    [[nodiscard]] int Lock(bool exclusive, bool wait) const noexcept;
    [[nodiscard]] int Unlock() const noexcept;

private:
    int m_fd = -1;
};

// Creates a new, empty file in `folder` named `prefix` + random letters + `suffix`, with
// O_EXCL and mode 0600, retrying on name collisions. On success `*path` is its name.
[[nodiscard]] int CreateUniqueFile(const std::string& folder, std::string_view prefix, std::string_view suffix,
                                   File* file, std::string* path);

// Creates a working file that has no name in `folder`: O_TMPFILE (never linkable, so a
// crash cannot leave it behind) where the file system offers it; elsewhere a new
// `prefix`-named file (CreateUniqueFile) that is unlinked at once. Mode 0600.
[[nodiscard]] int CreateUnnamedFile(const std::string& folder, std::string_view prefix, File* file);

// Gives the file `from` the name `to`, which must not exist: renameat2 with RENAME_NOREPLACE,
// or, on a file system without it, link(2) and then the unlink of `from`. A name that exists
// is never replaced (EEXIST). 0 or errno; on failure `from` keeps its name.
[[nodiscard]] int RenameToNewName(const std::string& from, const std::string& to) noexcept;
// rename(2) and unlink(2) through the table; 0 or errno.
[[nodiscard]] int RenameFile(const std::string& from, const std::string& to) noexcept;
[[nodiscard]] int RemoveFile(const std::string& path) noexcept;
// fsync of the folder that holds `path` (so that a rename in it is durable).
[[nodiscard]] int SyncParentFolder(const std::string& path) noexcept;
// mkdir(2); EEXIST is returned as such.
[[nodiscard]] int MakeFolder(const std::string& path, mode_t mode) noexcept;
// rmdir(2): removes an empty folder; ENOTEMPTY (or EEXIST) when it holds anything.
[[nodiscard]] int RemoveFolder(const std::string& path) noexcept;

bool PathExists(const std::string& path) noexcept;
bool IsFolder(const std::string& path) noexcept;

// Atomically replaces (or creates) `target` with what `write` puts into the new file
// (the File is open for writing at offset 0; return 0 or an errno). The new file is made
// beside the target, fsynced, given the target's mode and owner when the target exists
// (else `mode`), renamed over it, and the folder fsynced. On a failure before the rename
// the target is untouched, the new file removed, and the errno returned; a failed fsync of
// the folder after the rename is returned too, with the new content already in place.
[[nodiscard]] int ReplaceFileAtomically(const std::string& target, const std::function<int(File&)>& write,
                                        mode_t mode = 0600);
// Writes a new file that takes the first free name of `names(0)`, `names(1)`, ... (called
// in that order until it returns ""), never over a file that exists, also one another process
// makes at the same moment: the content (`write`, as above) goes into a replacement file beside
// the first name (replacement_file.h), is given `mode` and fsynced, and then takes a name with
// RenameToNewName; a name that is taken passes to the next. The folder is fsynced after.
// `*path`: the name the file took, set whenever it took one (a failed fsync of the folder is
// returned with the file in place). EEXIST when every name was taken; on a failure before a
// name was taken nothing is left behind.
[[nodiscard]] int WriteNewFile(const std::function<std::string(int)>& names, const std::function<int(File&)>& write,
                               mode_t mode, std::string* path);
// The same for a byte string.
[[nodiscard]] int WriteFileAtomically(const std::string& target, std::string_view content, mode_t mode = 0600);
// Reads a whole file (refusing 4 GiB or more); 0 or errno.
[[nodiscard]] int ReadWholeFile(const std::string& path, std::string* content);

// The folder part of a path ("." when it has none) and the last element.
std::string ParentFolder(const std::string& path);

// The temporary folder: $TMPDIR, else /tmp.
std::string TempFolder();

}  // namespace nimbrel::platform
