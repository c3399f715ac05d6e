// File metadata calls; see file_meta.h.
#include "platform/file_meta.h"

#include <unistd.h>

#include <cerrno>

namespace nimbrel::platform {
namespace {

int Err() {
    return errno ? errno : EIO;
}

}  // namespace

int GetFileInfo(const std::string& path, FileInfo* info, bool followLinks) noexcept {
    struct stat st {};
    const int r = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (r != 0) return Err();
    info->isRegular = S_ISREG(st.st_mode);
    info->isFolder = S_ISDIR(st.st_mode);
    info->isSymlink = S_ISLNK(st.st_mode);
    info->mode = st.st_mode & 07777;
    info->device = st.st_dev;
    info->inode = st.st_ino;
    info->owner = st.st_uid;
    info->group = st.st_gid;
    return 0;
}

int LinkFile(const std::string& existing, const std::string& newName) noexcept {
    return ::link(existing.c_str(), newName.c_str()) == 0 ? 0 : Err();
}

int ChangeMode(const std::string& path, mode_t mode) noexcept {
    return ::chmod(path.c_str(), mode & 07777) == 0 ? 0 : Err();
}

int ChangeModeOf(int fd, mode_t mode) noexcept {
    return ::fchmod(fd, mode & 07777) == 0 ? 0 : Err();
}

int ChangeOwnerOf(int fd, uid_t owner, gid_t group) noexcept {
    return ::fchown(fd, owner, group) == 0 ? 0 : Err();
}

}  // namespace nimbrel::platform
