// The insert file's commit: the one step that writes the target.
//
// The target is the file the caller's path named at Open, symbolic links in its last
// element followed. The whole logical content is written, in chain order and in pieces of
// 65,536 bytes (the last one shorter), into the backup name B directly beside the target,
// so that the final rename stays within one folder. Its length is checked against the
// logical length, it gets the target's mode and owner, and it is fsynced. The old content
// then gets a second name O (a hard link, where the file system has them), B is renamed
// over the target and the folder fsynced, and O is removed. The table of states is at the
// top of InsertFile32.h.
//
// B and O are P + ".VLBAK" and P + ".VLOLD", or P + "(n).VLBAK" and P + "(n).VLOLD" with
// the smallest n >= 1 for which neither name exists: a live writer's pair is never
// overwritten. The copy holds an exclusive flock from its creation to the rename, which
// tells other processes that its writer is alive (InsertFileLeftovers.cpp); the pairs of
// dead writers are removed first.
//
// The rename replaces whatever has the target's name. Another program may have put a file
// of its own there since Open (an editor saving by rename, a sync tool); that file is not
// ours to destroy, so the name is checked against the file opened (device and inode)
// before the copy is made and again around the link, and a foreign file makes the commit
// fail with ESTALE, the object open with its edits.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "VLLib/Source/TInsertFile/InsertFile32.h"
#include "VLLib/Source/TInsertFile/InsertFileInternal.h"
#include "platform/file_meta.h"
#include "platform/text_codec.h"

namespace pf = nimbrel::platform;

namespace {

std::string BackupName(const std::string& target, uint32_t n, const char* extension) {
    std::string name = target;
    if (n > 0) {
        name += '(';
        name += std::to_string(n);
        name += ')';
    }
    name += extension;
    return name;
}

// True when anything (a dangling link included) has the name, or when the name cannot
// be examined: such a name is not taken.
bool NameTaken(const std::string& path) {
    pf::FileInfo info;
    return pf::GetFileInfo(path, &info, false) != ENOENT;
}

// link(2) errors that only say this file system (or this file) cannot have a second name.
bool CannotLink(int e) {
    return e == EPERM || e == EXDEV || e == ENOTSUP || e == EOPNOTSUPP || e == EMLINK || e == ENOENT;
}

// Removes the copy a commit gave up (still ours under `path`) and closes it.
void DropCopy(pf::File& copy, const std::string& path) {
    (void)pf::RemoveFile(path);
    (void)copy.Close();
}

}  // namespace

int TInsertFile32::CheckTargetIdentity(const std::string& name) const noexcept {
    pf::FileInfo info;
    const int e = pf::GetFileInfo(name, &info, false);
    // A target removed meanwhile is made again, as a new file would be.
    if (e == ENOENT) return 0;
    if (e) return e;
    return info.device == m_targetDevice && info.inode == m_targetInode ? 0 : ESTALE;
}

void TInsertFile32::Commit() {
    WaitUntilIdle();
    if (!IsOpen()) return;
    // A half-made edit is never written over the user's file.
    if (m_failed) INSERTFILE_RAISE_IO(EIO);
    if (!m_modified) return;
    const std::string& target = m_commitPath;
    (void)insertfile_detail::RemoveDeadLeftovers(target);
    if (const int e = CheckTargetIdentity(target)) INSERTFILE_RAISE_IO(e);

    // The copy is created under the backup name, O_EXCL and mode 0600, and claimed.
    pf::File copy;
    std::string backup;
    std::string old;
    for (uint32_t n = 0;; ++n) {
        if (n > insertfile_detail::kMaxBackupNumber) INSERTFILE_RAISE_IO(EEXIST);
        backup = BackupName(target, n, ".VLBAK");
        old = BackupName(target, n, ".VLOLD");
        if (NameTaken(backup) || NameTaken(old)) continue;
        const int e = copy.CreateNew(backup, O_WRONLY, 0600);
        if (e == EEXIST) continue;
        if (e) INSERTFILE_RAISE_IO_AT(pf::Utf8ToUtf16(backup), e);
        const int c = insertfile_detail::ClaimNewFile(copy, backup);
        if (c == 0) break;
        if (c != EAGAIN) {
            // Ours and unclaimed: nobody else uses it.
            (void)pf::RemoveFile(backup);
            (void)copy.Close();
            INSERTFILE_RAISE_IO_AT(pf::Utf8ToUtf16(backup), c);
        }
        // Another process took the name away meanwhile: try the next one.
        (void)copy.Close();
    }
    // From here until the rename the copy is ours under the name `backup`.
    try {
        WriteCopy(copy, backup);
    } catch (...) {
        DropCopy(copy, backup);
        throw;
    }
    CommitSavedCopy(copy, backup, old);
}

void TInsertFile32::CommitSavedCopy(pf::File& copy, const std::string& backup, const std::string& old) {
    const std::string& target = m_commitPath;
    const auto dropCopy = [&]() { DropCopy(copy, backup); };
    // The last look before the swap; what can still slip in between is a rename that lands
    // within the next few system calls.
    if (const int e = CheckTargetIdentity(target)) {
        dropCopy();
        INSERTFILE_RAISE_IO(e);
    }
    bool haveOld = false;
    if (const int e = pf::LinkFile(target, old); e == 0) {
        haveOld = true;
        // O must be a name of the file opened, not of one that arrived since the check.
        if (const int c = CheckTargetIdentity(old)) {
            (void)pf::RemoveFile(old);
            dropCopy();
            INSERTFILE_RAISE_IO(c);
        }
    } else if (!CannotLink(e)) {
        dropCopy();
        INSERTFILE_RAISE_IO_AT(pf::Utf8ToUtf16(old), e);
    }
    if (const int e = pf::RenameFile(backup, target)) {
        if (haveOld) (void)pf::RemoveFile(old);
        dropCopy();
        INSERTFILE_RAISE_IO(e);
    }
    // The copy is now the target: later commits compare the name with it. Its content was
    // fsynced before the rename, so closing it has nothing left to report.
    struct stat st {};
    if (copy.Stat(&st) == 0) {
        m_targetDevice = st.st_dev;
        m_targetInode = st.st_ino;
    }
    (void)copy.Close();
    m_modified = false;
    // The new content is in place; until the folder is on disk, O keeps the old one. A
    // failure here is not "target untouched": the content is saved, only its durability is
    // unknown, and the caller is told so by its own cause.
    if (const int e = pf::SyncParentFolder(target)) {
        errno = e;
        VL_RAISE_FILE(m_targetPath, kCauseSavedDurabilityUnknown, e);
    }
    if (haveOld) (void)pf::RemoveFile(old);
}

void TInsertFile32::WriteCopy(const pf::File& copy, const std::string& copyPath) {
    const std::u16string copyName = pf::Utf8ToUtf16(copyPath);
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[kSegmentSize]);
    if (!out) VL_RAISE_MEMORY(kSegmentSize);
    uint64_t written = 0;
    uint32_t fill = 0;
    auto flush = [&]() {
        const int e = copy.WriteAt(out.get(), fill, written);
        written += fill;
        fill = 0;
        return e;
    };
    for (int32_t k = 0; k < m_table.SegmentCount(); ++k) {
        const int32_t seg = m_table.ChainAt(k);
        uint32_t left = m_table.Length(seg);
        if (left == 0) continue;
        const uint8_t* p = SlotData(LoadSegment(seg, -1));
        while (left > 0) {
            const uint32_t take = std::min(left, kSegmentSize - fill);
            std::memcpy(out.get() + fill, p, take);
            fill += take;
            p += take;
            left -= take;
            if (fill == kSegmentSize) {
                if (const int e = flush()) INSERTFILE_RAISE_IO_AT(copyName, e);
            }
        }
    }
    if (fill > 0) {
        if (const int e = flush()) INSERTFILE_RAISE_IO_AT(copyName, e);
    }
    // Nothing replaces the target unless the copy holds exactly the logical length.
    uint64_t size = 0;
    if (const int e = copy.Size(&size)) INSERTFILE_RAISE_IO_AT(copyName, e);
    if (written != m_table.TotalLength() || size != written) INSERTFILE_RAISE_IO_AT(copyName, EIO);

    // The target's owner (where we may set it) and mode; a target that vanished meanwhile
    // is recreated as a new file would be.
    mode_t mode = 0;
    pf::FileInfo info;
    if (const int e = pf::GetFileInfo(m_commitPath, &info, true); e == 0) {
        // Changing the owner needs privilege; without it the file stays ours. It comes
        // before the mode, which a change of owner may strip of its set-id bits.
        (void)pf::ChangeOwnerOf(copy.Fd(), info.owner, info.group);
        mode = info.mode;
    } else if (e == ENOENT) {
        mode = insertfile_detail::NewFileMode();
    } else {
        INSERTFILE_RAISE_IO(e);
    }
    if (const int e = pf::ChangeModeOf(copy.Fd(), mode)) INSERTFILE_RAISE_IO_AT(copyName, e);
    if (const int e = copy.Sync()) INSERTFILE_RAISE_IO_AT(copyName, e);
}
