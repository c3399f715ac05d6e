// File metadata calls; see file_meta.h.
#include "platform/file_meta.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/device_calls.h"
#include "platform/file_io.h"

namespace nimbrel::platform {
namespace {

// Returns errno, or EIO when a failing call left errno at 0, so that a failure never reads as
// success (0).
int Err() {
    return errno ? errno : EIO;
}

}  // namespace

int GetFileInfo(const std::string& path, FileInfo* info, bool followLinks) noexcept {
    struct stat st {};
    // lstat describes a symbolic link itself (so isSymlink can be set), while stat describes the
    // file it leads to.
    const int r = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (r != 0) return Err();
    info->isRegular = S_ISREG(st.st_mode);
    info->isFolder = S_ISDIR(st.st_mode);
    info->isSymlink = S_ISLNK(st.st_mode);
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits
    // that the S_IS* tests above have already read.
    info->mode = st.st_mode & 07777;
    info->device = st.st_dev;
    info->inode = st.st_ino;
    info->owner = st.st_uid;
    info->group = st.st_gid;
    return 0;
}

int ListFolder(const std::string& folder, std::vector<std::string>* names) {
    names->clear();
    DIR* dir = DeviceSys().opendir(folder.c_str());
    if (!dir) return Err();
    // Closed however the walk ends: a name that finds no memory must not leak the handle
    // and its descriptor.
    struct SCloseDir {
        DIR* dir;
        ~SCloseDir() { DeviceSys().closedir(dir); }
    } closer{dir};
    int result = 0;
    for (;;) {
        // readdir returns null both at the end and on error. Resetting errno before each call
        // tells them apart: null with errno still 0 ends the walk with result 0.
        errno = 0;
        const dirent* e = DeviceSys().readdir(dir);
        if (!e) {
            result = errno;
            break;
        }
        const std::string n = e->d_name;
        if (n != "." && n != "..") names->push_back(n);
    }
    // After an error, the names read so far are dropped, so the caller gets either the whole
    // listing or nothing with an errno.
    if (result) names->clear();
    std::sort(names->begin(), names->end());
    return result;
}

int ResolveLinks(const std::string& path, std::string* resolved) {
    std::string current = path;
    // Hops 0 to 40 make 41 looks, so a chain of 40 links still resolves. For example, a -> b -> c,
    // where c is a regular file: hop 0 moves to b, hop 1 to c, and hop 2 returns c.
    for (int hop = 0; hop <= 40; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            // Only ENOENT means the name (or the link's target) is free to be created. Any other
            // lstat error, such as a permission error, is returned.
            if (errno != ENOENT) return Err();
            *resolved = current;
            return 0;
        }
        if (!S_ISLNK(st.st_mode)) {
            *resolved = current;
            return 0;
        }
        std::string target(4096, '\0');
        // readlink writes no terminating zero. A result that fills the whole buffer may have been
        // cut short, so it is refused rather than followed.
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0) return Err();
        if (static_cast<size_t>(n) >= target.size()) return ENAMETOOLONG;
        target.resize(static_cast<size_t>(n));
        if (target.empty()) return ENOENT;
        if (target.front() == '/') {
            current = target;
        } else {
            // Joining "y" from the link "/etc/x" gives "/etc/y". For a link directly under "/", no
            // second slash is added, so the result is "/y".
            std::string folder = ParentFolder(current);
            if (folder != "/") folder.push_back('/');
            current = folder + target;
        }
    }
    return ELOOP;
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
