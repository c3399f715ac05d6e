// What a name in the file system is, and the few metadata calls that file_io.h leaves out:
// hard links, permission bits, folder listings and symbolic-link resolution.
//
// These calls do not go through the fault-injection table of file_io.h; callers treat
// their failures as ordinary errno results all the same.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace nimbrel::platform {

struct FileInfo {
    bool isRegular = false;
    bool isFolder = false;
    bool isSymlink = false;  // only when asked not to follow links
    mode_t mode = 0;  // permission bits (07777)
    dev_t device = 0;
    ino_t inode = 0;
    uid_t owner = 0;
    gid_t group = 0;
};

// stat(2), or lstat(2) when `followLinks` is false. 0, ENOENT when nothing has the name,
// or another errno.
[[nodiscard]] int GetFileInfo(const std::string& path, FileInfo* info, bool followLinks = true) noexcept;

// True when `info` describes the same file (device and inode) as `st`.
inline bool SameFile(const FileInfo& info, const struct stat& st) noexcept {
    return info.device == st.st_dev && info.inode == st.st_ino;
}

// The names in a folder (without "." and ".."), sorted; 0 or errno (nothing listed then).
// Goes through the device-call table, so the fault injector reaches it.
[[nodiscard]] int ListFolder(const std::string& folder, std::vector<std::string>* names);

// `path` with symbolic links in its last element followed, as often as they chain (at
// most 40 times, else ELOOP): the name that a rename must replace so that the file the
// link points to is updated and the link itself stays. A relative link is taken relative
// to the folder of the link. A name that does not exist (or a dangling link's target) is
// returned as it is, so that it can be created. 0 or errno.
[[nodiscard]] int ResolveLinks(const std::string& path, std::string* resolved);

// link(2): a second name for an existing file. EEXIST when `newName` exists; EXDEV, EPERM
// or ENOTSUP/EOPNOTSUPP when the file system cannot link.
[[nodiscard]] int LinkFile(const std::string& existing, const std::string& newName) noexcept;

// chmod(2) and fchmod(2) of the permission bits.
[[nodiscard]] int ChangeMode(const std::string& path, mode_t mode) noexcept;
[[nodiscard]] int ChangeModeOf(int fd, mode_t mode) noexcept;
// fchown(2); changing the owner needs privilege, so callers usually ignore the result.
[[nodiscard]] int ChangeOwnerOf(int fd, uid_t owner, gid_t group) noexcept;

}  // namespace nimbrel::platform
