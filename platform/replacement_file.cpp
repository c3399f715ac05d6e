// Replacement files and their leftovers; see replacement_file.h.
#include "platform/replacement_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/file_meta.h"

namespace nimbrel::platform {
namespace {

// As CreateUniqueFile names its files.
constexpr size_t kLetters = 8;
// Names tried before a writer gives up on cleaners that keep taking its new files.
constexpr int kClaimTries = 8;

bool IsNameLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string LastElement(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string InFolder(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The writer's claim of a file it has just created under `path`: 0 once it holds the flock
// and the name still refers to the file; EAGAIN when a cleaner took the name meanwhile.
int Claim(const File& file, const std::string& path) {
    if (const int e = file.Lock(true, false)) {
        if (e == EWOULDBLOCK) return EAGAIN;
        // A file system without flock: the file cannot be marked, but no cleaner can judge it
        // ended either (its own flock fails the same way), so the write goes on.
        if (e != ENOLCK && e != ENOSYS && e != EOPNOTSUPP && e != EINVAL) return e;
    }
    struct stat st {};
    if (const int e = file.Stat(&st)) return e;
    FileInfo now;
    const int e = GetFileInfo(path, &now, false);
    if (e == ENOENT || (e == 0 && !SameFile(now, st))) return EAGAIN;
    return e;
}

// The cleaner's half for one name: true when it removed an ended writer's file.
bool RemoveIfEnded(const std::string& path) {
    FileInfo seen;
    if (GetFileInfo(path, &seen, false) != 0 || !seen.isRegular || seen.owner != ::geteuid()) return false;
    File file;
    if (file.Open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK) != 0) return false;
    struct stat st {};
    if (file.Stat(&st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || !SameFile(seen, st)) return false;
    if (file.Lock(true, false) != 0) return false;  // a live writer (or no flock here: not judged)
    FileInfo now;
    if (GetFileInfo(path, &now, false) != 0 || !SameFile(now, st)) return false;
    return RemoveFile(path) == 0;
}

}  // namespace

int CreateReplacementFile(const std::string& target, File* file, std::string* path) {
    std::string prefix(1, '.');
    prefix += LastElement(target);
    prefix += '.';
    const std::string folder = ParentFolder(target);
    for (int attempt = 0; attempt < kClaimTries; ++attempt) {
        if (const int e = CreateUniqueFile(folder, prefix, ".tmp", file, path)) return e;
        const int c = Claim(*file, *path);
        if (c == 0) return 0;
        if (c != EAGAIN) {
            // Ours and unclaimed: nobody else uses it.
            (void)RemoveFile(*path);
            (void)file->Close();
            return c;
        }
        // A cleaner took the name before the lock: it is not ours any more.
        (void)file->Close();
    }
    return EAGAIN;
}

int CloseKeepingLock(File* file, File* lockHolder) {
    const int fd = ::fcntl(file->Fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        const int e = errno != 0 ? errno : EIO;
        (void)file->Close();
        return e;
    }
    *lockHolder = File(fd);
    if (const int e = file->Close()) {
        (void)lockHolder->Close();
        return e;
    }
    return 0;
}

bool IsReplacementFileName(std::string_view name, std::string_view* target) {
    // "." + target + "." + letters + ".tmp", with a target of one character at least.
    static constexpr std::string_view kSuffix = ".tmp";
    if (name.size() < 1 + 1 + 1 + kLetters + kSuffix.size() || name.front() != '.' ||
        name.substr(name.size() - kSuffix.size()) != kSuffix)
        return false;
    const size_t letters = name.size() - kSuffix.size() - kLetters;
    if (name[letters - 1] != '.') return false;
    for (size_t i = letters; i < letters + kLetters; ++i)
        if (!IsNameLetter(name[i])) return false;
    if (target != nullptr) *target = name.substr(1, letters - 2);
    return true;
}

int RemoveEndedReplacements(const std::string& folder, const std::function<bool(std::string_view)>& ofTarget) {
    std::vector<std::string> names;
    if (ListFolder(folder, &names) != 0) return 0;
    int removed = 0;
    for (const std::string& name : names) {
        std::string_view target;
        if (!IsReplacementFileName(name, &target) || !ofTarget(target)) continue;
        if (RemoveIfEnded(InFolder(folder, name))) ++removed;
    }
    return removed;
}

}  // namespace nimbrel::platform
