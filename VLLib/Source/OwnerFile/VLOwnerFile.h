// CVLOwnerFile: one owner lock file, held open and flock-ed while its document is in use.
//
// The lock is an exclusive flock on the file, not the file's existence: a process that
// ends, however it ends, lets the kernel drop its lock, and the file it leaves behind is
// reclaimed by the next Create or probe. The protocol every holder follows:
//
//   Create:  open the name (O_CREAT, no truncation, no symlink) -> flock(LOCK_EX|LOCK_NB)
//            -> busy: a live holder; close our descriptor and answer false. The holder's
//               file is neither truncated nor unlinked.
//            -> granted: check that the name still refers to the inode we locked (a holder
//               that was leaving unlinks before it closes); if not, start again. Then the
//               file is ours: truncate it (it may hold a dead holder's record).
//   Close:   unlink the name (only while it still refers to our inode), then close, which
//            drops the lock. Unlinking first means that whoever locks the old inode next
//            sees that it is no longer under the name.
//   Probe:   open the name read-only -> missing: not locked; flock busy: locked; granted:
//            a leftover of an ended holder, which is unlinked (same inode check).
//
// The record in the file (written by the document through Write) is read and written at
// offset 0 and the file is not truncated after a write, so a shorter record leaves the
// tail of a longer one: records carry their own terminator.
//
// Owner files are created with mode 0644 (less the umask): others may read who holds a
// document. A name that is a symlink, not a regular file, or has other hard links is never
// opened for writing, truncated or unlinked.
//
// Not thread-safe: one thread (the user-interface thread) uses an object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_io.h"

// The one file attribute the system passes: the owner file is hidden. Linux has no such
// attribute (the "~$" name marks the file); the value is kept and reported as given.
inline constexpr uint32_t kOwnerFileHidden = 2;

class CVLOwnerFile {
public:
    CVLOwnerFile() = default;
    // Closes (and so unlinks) an open owner file.
    virtual ~CVLOwnerFile();
    CVLOwnerFile(const CVLOwnerFile&) = delete;
    CVLOwnerFile& operator=(const CVLOwnerFile&) = delete;

    // Takes the lock of the owner file `path` (made full), creating the file or reclaiming
    // one left by an ended holder, and empties it. Keeps the full path and the attributes.
    // False when another process holds it, the file cannot be created or locked, the name
    // is not a plain file, or the full path cannot be formed. An owner file this object
    // already holds is closed first.
    [[nodiscard]] virtual bool Create(std::u16string_view path, uint32_t attributes);

    // When open: unlinks the file (if the name still refers to it) and closes it, which
    // releases the lock. Always true.
    virtual bool Close();

    // Whether the lock is still worth anything: open, and the name still refers to the
    // file we hold (someone may have deleted or replaced it). When not, Close and false.
    virtual bool IsAlive();

    // Whether the full form of `path` equals the kept path (letter case counts).
    [[nodiscard]] virtual bool IsSamePath(std::u16string_view path) const;

    // Read or write at offset 0 of the open file; `*done` receives the count. False when
    // not open or when the system call fails. Write does not truncate the file.
    [[nodiscard]] virtual bool Read(void* buffer, uint32_t size, uint32_t* done);
    [[nodiscard]] virtual bool Write(const void* data, uint32_t size, uint32_t* done);

    // With `own` given: *own = IsSamePath(path), and for the own file the answer is
    // IsAlive. Otherwise the answer is ProbeLockedByOther(path).
    [[nodiscard]] virtual bool IsLockedByOther(std::u16string_view path, bool* own);

    virtual const std::u16string& GetPath() const { return m_path; }
    virtual bool IsOpen() const { return m_file.IsOpen(); }
    uint32_t GetAttributes() const { return m_attributes; }

    // Whether some open file description holds the lock of the owner file `path` (this
    // object's own counts too: ask IsLockedByOther with `own` to tell them apart). A file
    // nobody holds is a leftover and is removed. A name that cannot be opened for reading
    // (no permission, a symlink) counts as held: it cannot be checked or reclaimed.
    [[nodiscard]] static bool ProbeLockedByOther(std::u16string_view path);

private:
    std::u16string m_path;  // full path, as given (made full)
    std::string m_nativePath;  // the same in UTF-8, for the system calls
    nimbrel::platform::File m_file;
    uint32_t m_attributes = 0;
};
