// Move, safe replace and folder chains; see FileOps.h.
#include "VLLib/Source/FilePath/FileOps.h"

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "platform/file_meta.h"
#include "platform/paths_env.h"
#include "platform/text_codec.h"

namespace pf = nimbrel::platform;

namespace {

bool Report(int* error, int value, bool result) {
    if (error) *error = value;
    return result;
}

std::string LastElement(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Copies the whole content of `from` into `to` (open for writing at offset 0).
int CopyContent(const pf::File& from, const pf::File& to) {
    std::vector<unsigned char> buf(64 * 1024);
    uint64_t offset = 0;
    for (;;) {
        size_t got = 0;
        if (const int e = from.ReadAt(buf.data(), buf.size(), offset, &got)) return e;
        if (got == 0) return 0;
        if (const int e = to.WriteAt(buf.data(), got, offset)) return e;
        offset += got;
    }
}

// Fills a new temporary file beside `target` with `source`'s content, gives it `mode`,
// fsyncs it and renames it to `target`. On failure nothing is left behind and `target` is
// as it was. Once the copy is in place, the result is 0 and a failed fsync of the folder
// is reported through `syncError` instead.
int CopyIntoPlace(const std::string& source, const std::string& target, mode_t mode, int* syncError) {
    pf::File in;
    if (const int e = in.Open(source, O_RDONLY)) return e;
    pf::File tmp;
    std::string tmpPath;
    std::string prefix(1, '.');
    prefix += LastElement(target);
    prefix += '.';
    if (const int e = pf::CreateUniqueFile(pf::ParentFolder(target), prefix, ".tmp", &tmp, &tmpPath)) {
        return e;
    }
    auto fail = [&](int e) {
        tmp.Close();
        (void)pf::RemoveFile(tmpPath);
        return e;
    };
    if (const int e = CopyContent(in, tmp)) return fail(e);
    if (const int e = pf::ChangeModeOf(tmp.Fd(), mode)) return fail(e);
    if (const int e = tmp.Sync()) return fail(e);
    if (const int e = tmp.Close()) return fail(e);
    if (const int e = pf::RenameFile(tmpPath, target)) return fail(e);
    *syncError = pf::SyncParentFolder(target);
    return 0;
}

// Errors of link(2) that mean "this file system has no hard links here".
bool LinkUnsupported(int e) {
    return e == EXDEV || e == EPERM || e == ENOTSUP || e == EOPNOTSUPP || e == EMLINK || e == ENOSYS;
}

// True when two names are the same directory entry (same folder, same last element),
// however they are spelled; a hard link of a file is not the same entry.
bool SameEntry(const std::string& a, const std::string& b) {
    if (a == b) return true;
    if (LastElement(a) != LastElement(b)) return false;
    pf::FileInfo fa;
    pf::FileInfo fb;
    return pf::GetFileInfo(pf::ParentFolder(a), &fa) == 0 && pf::GetFileInfo(pf::ParentFolder(b), &fb) == 0 &&
           fa.device == fb.device && fa.inode == fb.inode;
}

struct AttemptResult {
    bool placed;  // the replacement is under the file's name
    int error;  // 0, or what went wrong (also after placing: a failed folder fsync)
};

AttemptResult ReplaceOnce(const std::string& file, const std::string& replacement, const std::string& backup) {
    pf::FileInfo target;
    if (const int e = pf::GetFileInfo(file, &target)) return {false, e};
    if (!target.isRegular) return {false, target.isFolder ? EISDIR : EINVAL};
    pf::FileInfo repl;
    if (const int e = pf::GetFileInfo(replacement, &repl)) return {false, e};
    if (!repl.isRegular) return {false, repl.isFolder ? EISDIR : EINVAL};

    // 1. The replacement takes the file's mode (and owner, where we may) and reaches disk.
    {
        pf::File r;
        if (const int e = r.Open(replacement, O_RDONLY)) return {false, e};
        if (const int e = pf::ChangeModeOf(r.Fd(), target.mode)) return {false, e};
        if (repl.owner != target.owner || repl.group != target.group) {
            (void)pf::ChangeOwnerOf(r.Fd(), target.owner, target.group);
        }
        if (const int e = r.Sync()) return {false, e};
        if (const int e = r.Close()) return {false, e};
    }

    // 2. The old content gets its second name before the file's name moves on.
    if (!backup.empty()) {
        if (const int e = pf::RemoveFile(backup); e != 0 && e != ENOENT) return {false, e};
        int e = pf::LinkFile(file, backup);
        int syncError = 0;
        if (LinkUnsupported(e)) e = CopyIntoPlace(file, backup, target.mode, &syncError);
        if (e) return {false, e};
        if (const int s = syncError ? syncError : pf::SyncParentFolder(backup)) return {false, s};
    }

    // 3. One atomic step puts the new content under the file's name.
    int e = pf::RenameFile(replacement, file);
    if (e == EXDEV) {
        // The replacement lies on another file system: a fsynced copy beside the file takes
        // its place in one rename.
        int syncError = 0;
        if (const int c = CopyIntoPlace(replacement, file, target.mode, &syncError)) return {false, c};
        // The content is in place; a replacement name that cannot be removed is left over.
        const int r = pf::RemoveFile(replacement);
        return {true, syncError ? syncError : r};
    }
    if (e) return {false, e};
    return {true, pf::SyncParentFolder(file)};
}

}  // namespace

bool MoveFileKeepingDacl(std::u16string_view source, std::u16string_view destination, int* error) {
    const std::string src = pf::Utf16ToUtf8(source);
    const std::string dst = pf::Utf16ToUtf8(destination);
    if (src.empty() || dst.empty()) return Report(error, EINVAL, false);

    pf::FileInfo from;
    if (const int e = pf::GetFileInfo(src, &from, false)) return Report(error, e, false);
    pf::FileInfo existing;
    if (const int e = pf::GetFileInfo(dst, &existing, false); e != ENOENT) {
        return Report(error, e == 0 ? EEXIST : e, false);
    }
    // What a file created in the destination folder would get.
    const mode_t folderMode = 0666 & ~pf::ProcessUmask();

    int e = pf::RenameFile(src, dst);
    if (e == 0) {
        // Change the mode only of the very file we moved (not of something that replaced it
        // since) and never through a link.
        pf::FileInfo moved;
        if (from.isRegular && pf::GetFileInfo(dst, &moved, false) == 0 && moved.isRegular &&
            moved.inode == from.inode && moved.device == from.device) {
            (void)pf::ChangeMode(dst, folderMode);
        }
        int s = pf::SyncParentFolder(dst);
        if (pf::ParentFolder(src) != pf::ParentFolder(dst)) {
            if (const int s2 = pf::SyncParentFolder(src); s == 0) s = s2;
        }
        return Report(error, s, true);
    }
    if (e != EXDEV) return Report(error, e, false);
    if (!from.isRegular) return Report(error, EXDEV, false);

    // Another file system: copy, then delete the source.
    int syncError = 0;
    if (const int c = CopyIntoPlace(src, dst, folderMode, &syncError)) return Report(error, c, false);
    e = pf::RemoveFile(src);
    if (e == 0) e = pf::SyncParentFolder(src);
    return Report(error, syncError ? syncError : e, true);
}

int SafeReplaceFile(std::u16string_view file, std::u16string_view replacement, std::u16string_view backup,
                    uint32_t /*flags*/, int32_t tries, uint32_t totalMs, int* error) {
    if (error) *error = EINVAL;
    if (file.empty() || replacement.empty() || tries <= 0) return 0;
    const std::string target = pf::Utf16ToUtf8(file);
    const std::string repl = pf::Utf16ToUtf8(replacement);
    const std::string back = pf::Utf16ToUtf8(backup);
    // The three names must be three entries: removing an old backup must never remove the
    // file or the replacement.
    if (SameEntry(target, repl) || (!back.empty() && (SameEntry(back, target) || SameEntry(back, repl)))) return 0;
    const uint32_t pause = totalMs > static_cast<uint32_t>(tries) ? totalMs / static_cast<uint32_t>(tries) : 1;

    int last = 0;
    for (int32_t attempt = 1; attempt <= tries; ++attempt) {
        const AttemptResult r = ReplaceOnce(target, repl, back);
        if (r.placed) {
            if (error) *error = r.error;
            return 1;
        }
        last = r.error;
        if (attempt < tries) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
    if (error) *error = last;
    return 0;
}

bool CreateDirectoryChain(std::u16string_view path, mode_t mode, int* error) {
    const std::string p = pf::Utf16ToUtf8(path);
    if (p.empty()) return Report(error, EINVAL, false);
    if (pf::IsFolder(p)) return Report(error, 0, true);
    if (pf::PathExists(p)) return Report(error, ENOTDIR, false);

    int last = 0;
    auto make = [&](const std::string& prefix) {
        if (prefix.empty() || pf::PathExists(prefix)) return;
        const int e = pf::MakeFolder(prefix, mode);
        // Someone else making it at the same moment is as good as making it.
        last = (e == EEXIST && pf::IsFolder(prefix)) ? 0 : e;
    };
    // Each prefix that ends just after a separator, from the left, then the whole path.
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] == '/') make(p.substr(0, i + 1));
    }
    if (p.back() != '/') make(p);
    if (pf::IsFolder(p)) return Report(error, 0, true);
    return Report(error, last ? last : ENOTDIR, false);
}
