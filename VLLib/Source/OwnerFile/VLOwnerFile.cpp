// CVLOwnerFile: the flock protocol of owner lock files; see VLOwnerFile.h.
#include "VLLib/Source/OwnerFile/VLOwnerFile.h"

#include <sys/stat.h>

#include <cerrno>

#include "VLLib/Source/OwnerFile/OwnerFileName.h"
#include "platform/text_codec.h"

namespace {

using nimbrel::platform::File;

// How often Create starts again after finding that the inode it locked has left the name
// (each time another holder released and unlinked it in between).
constexpr int kCreateAttempts = 16;

// What the name refers to now, compared with an open file.
struct SNameCheck {
    bool same = false;  // the name refers to the open file's inode
    bool regular = false;  // and that is a regular file
    nlink_t links = 0;  // with this many names
};

SNameCheck CheckName(const File& file, const std::string& path) {
    SNameCheck check;
    struct stat open {};
    if (file.Stat(&open) != 0) return check;
    File named;
    // O_PATH|O_NOFOLLOW looks at the name itself, without following a symlink or opening
    // a device.
    if (named.Open(path, O_PATH | O_NOFOLLOW) != 0) return check;
    struct stat now {};
    if (named.Stat(&now) != 0) return check;
    check.same = open.st_dev == now.st_dev && open.st_ino == now.st_ino;
    check.regular = S_ISREG(open.st_mode);
    check.links = open.st_nlink;
    return check;
}

// Removes a file nobody holds. `file` is open on it and holds its lock, so no holder that
// follows the protocol can be using it; the name is only removed while it still refers to
// that inode.
void RemoveLeftover(const File& file, const std::string& path) {
    const SNameCheck check = CheckName(file, path);
    if (check.same && check.regular) (void)nimbrel::platform::RemoveFile(path);
}

// Opens the owner file for looking only, and tries its lock. 0 when the lock was granted,
// ENOENT when there is no file, another errno when it is held or cannot be checked.
int OpenAndTryLock(const std::string& path, File* file) {
    if (const int e = file->Open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK)) return e;
    return file->Lock(/*exclusive=*/true, /*wait=*/false);
}

}  // namespace

CVLOwnerFile::~CVLOwnerFile() {
    Close();
}

bool CVLOwnerFile::Create(std::u16string_view path, uint32_t attributes) {
    Close();
    std::u16string full;
    if (!MakeFullOwnerPath(path, &full)) return false;
    const std::string native = nimbrel::platform::Utf16ToUtf8(full);

    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        File file;
        int e = file.Open(native, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0644);
        if (e == EACCES || e == EPERM) {
            // A file we may not write: only a leftover of an ended holder can be replaced,
            // by removing it and creating our own.
            File probe;
            if (OpenAndTryLock(native, &probe) != 0) return false;
            const SNameCheck check = CheckName(probe, native);
            if (!check.same || !check.regular) return false;
            if (nimbrel::platform::RemoveFile(native) != 0) return false;
            continue;
        }
        if (e) return false;
        // Busy: a live holder. Our descriptor closes; its file is left exactly as it is.
        if (file.Lock(/*exclusive=*/true, /*wait=*/false) != 0) return false;

        const SNameCheck check = CheckName(file, native);
        if (!check.same) continue;  // the holder we waited behind unlinked it: try the new name
        if (!check.regular || check.links != 1) return false;

        // The file is ours now; a dead holder's record goes.
        if (file.Truncate(0) != 0) {
            RemoveLeftover(file, native);
            return false;
        }
        m_file = std::move(file);
        m_path = std::move(full);
        m_nativePath = native;
        m_attributes = attributes;
        return true;
    }
    return false;
}

bool CVLOwnerFile::Close() {
    if (!m_file.IsOpen()) return true;
    // Unlink while the lock is still held, then drop the lock by closing.
    RemoveLeftover(m_file, m_nativePath);
    (void)m_file.Close();
    return true;
}

bool CVLOwnerFile::IsAlive() {
    if (!m_file.IsOpen()) return false;
    if (CheckName(m_file, m_nativePath).same) return true;
    Close();
    return false;
}

bool CVLOwnerFile::IsSamePath(std::u16string_view path) const {
    std::u16string full;
    return !m_path.empty() && MakeFullOwnerPath(path, &full) && full == m_path;
}

bool CVLOwnerFile::Read(void* buffer, uint32_t size, uint32_t* done) {
    if (done) *done = 0;
    if (!m_file.IsOpen() || (!buffer && size)) return false;
    size_t got = 0;
    if (m_file.ReadAt(buffer, size, 0, &got) != 0) return false;
    if (done) *done = static_cast<uint32_t>(got);
    return true;
}

bool CVLOwnerFile::Write(const void* data, uint32_t size, uint32_t* done) {
    if (done) *done = 0;
    if (!m_file.IsOpen() || (!data && size)) return false;
    if (m_file.WriteAt(data, size, 0) != 0) return false;
    if (done) *done = size;
    return true;
}

bool CVLOwnerFile::IsLockedByOther(std::u16string_view path, bool* own) {
    if (own) {
        *own = IsSamePath(path);
        if (*own) return IsAlive();
    }
    return ProbeLockedByOther(path);
}

bool CVLOwnerFile::ProbeLockedByOther(std::u16string_view path) {
    std::u16string full;
    if (!MakeFullOwnerPath(path, &full)) return false;
    const std::string native = nimbrel::platform::Utf16ToUtf8(full);
    File file;
    const int e = OpenAndTryLock(native, &file);
    if (e == ENOENT) return false;
    if (e) return true;
    RemoveLeftover(file, native);
    return false;
}
