// The files an insert file leaves beside a target while it writes it, who owns them, and
// the removal of those that a dead writer left behind.
//
// Three kinds of file exist beside a target P only while a writer works on it:
//   P".VLBAK", P"(n).VLBAK"   the commit copy (InsertFileCommit.cpp)
//   P".VLOLD", P"(n).VLOLD"   a second name of the old content during the swap
//   "SNP" + 8 letters + "." + P's name + ".tmp"   a snapshot being written
// A process killed at the wrong moment leaves them for ever, so Open, Commit and
// StartSnapshot remove those of dead writers of the same target, and with them the snapshot
// files of dead writers of any target in the same folder: a document is usually
// snapshotted beside itself, and its next open and commit are the next chance to clean up
// after a snapshot that was killed (the snapshot target itself may never be written again).
//
// Who is alive is told by an exclusive flock, the protocol of the owner lock files:
//   writer:  create the name (O_EXCL) -> flock(LOCK_EX|LOCK_NB) -> check that the name still
//            refers to the inode it locked (else a cleaner took it: try another name) ->
//            keep the descriptor open, and so the lock, until the name is renamed away.
//   cleaner: open the name (no symlink, no blocking) -> flock(LOCK_EX|LOCK_NB) -> busy: a
//            live writer, leave it -> granted: the writer is gone; unlink the name while
//            holding the lock, if it still refers to the inode locked.
// A ".VLOLD" has no lock of its own: it belongs to the ".VLBAK" of the same number, which
// exists from before the link until the rename. One whose ".VLBAK" is gone is either a
// dead writer's or a finishing writer's that is about to remove it itself.
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "VLLib/Source/TInsertFile/InsertFileInternal.h"
#include "platform/file_meta.h"

namespace pf = nimbrel::platform;

namespace insertfile_detail {
namespace {

// A file name stays within NAME_MAX (255) with room for "SNP", the letters and ".tmp".
constexpr size_t kMaxNameInSnapshotName = 200;

std::string LastElement(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string InFolder(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

bool IsTempLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// "SNP" + 8 letters + "." + a name + ".tmp": the name of a snapshot being written (of any
// target), as StartSnapshot makes it.
bool IsSnapshotTempName(const std::string& name) {
    static constexpr size_t kHead = 3 + 8;  // "SNP" and the letters
    if (name.size() < kHead + 1 + 1 + 4 || name.compare(0, 3, "SNP") != 0 || name[kHead] != '.' ||
        name.compare(name.size() - 4, 4, ".tmp") != 0)
        return false;
    for (size_t i = 3; i < kHead; ++i)
        if (!IsTempLetter(name[i])) return false;
    return name.size() - (kHead + 1 + 4) <= kMaxNameInSnapshotName;
}

// The backup number of `rest` (what follows the target's name), when it is ".VLBAK" or
// ".VLOLD" with an optional "(n)" before it; -1 otherwise. `*isOld` tells which.
int64_t BackupNumber(const std::string& rest, bool* isOld) {
    auto kind = [&](const std::string& ext) {
        if (ext == ".VLBAK") {
            *isOld = false;
            return true;
        }
        if (ext == ".VLOLD") {
            *isOld = true;
            return true;
        }
        return false;
    };
    if (kind(rest)) return 0;
    if (rest.size() < 9 || rest[0] != '(') return -1;
    const size_t close = rest.find(')');
    if (close == std::string::npos || close < 2 || close > 7 || !kind(rest.substr(close + 1))) return -1;
    if (rest[1] == '0') return -1;
    int64_t n = 0;
    for (size_t i = 1; i < close; ++i) {
        if (rest[i] < '0' || rest[i] > '9') return -1;
        n = n * 10 + (rest[i] - '0');
    }
    return n >= 1 && n <= kMaxBackupNumber ? n : -1;
}

enum class Probe {
    Removed,
    Alive,
    Gone
};

// The cleaner's half of the protocol for one name. emptyOwnOnly: only a file that is empty
// and this account's, as seen while holding its lock, counts as dead.
Probe RemoveIfDead(const std::string& path, bool emptyOwnOnly = false) {
    pf::File file;
    if (const int e = file.Open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK))
        return e == ENOENT ? Probe::Gone : Probe::Alive;
    struct stat st {};
    if (file.Stat(&st) != 0 || !S_ISREG(st.st_mode)) return Probe::Alive;  // not ours to judge
    if (file.Lock(true, false) != 0) return Probe::Alive;
    if (emptyOwnOnly) {
        if (file.Stat(&st) != 0 || st.st_size != 0 || st.st_uid != ::geteuid()) return Probe::Alive;
    }
    pf::FileInfo now;
    if (pf::GetFileInfo(path, &now, false) != 0 || !pf::SameFile(now, st)) return Probe::Gone;
    return pf::RemoveFile(path) == 0 ? Probe::Removed : Probe::Alive;
}

}  // namespace

std::string SnapshotTempSuffix(const std::string& target) {
    std::string name = LastElement(target);
    if (name.size() > kMaxNameInSnapshotName) name.resize(kMaxNameInSnapshotName);
    return "." + name + ".tmp";
}

int ClaimNewFile(const pf::File& file, const std::string& path) {
    if (const int e = file.Lock(true, false)) {
        if (e == EWOULDBLOCK) return EAGAIN;
        // A file system without flock: the file cannot be marked, but no cleaner can judge
        // it dead either (its own flock fails the same way), so the write goes on.
        if (e != ENOLCK && e != ENOSYS && e != EOPNOTSUPP && e != EINVAL) return e;
    }
    struct stat st {};
    if (const int e = file.Stat(&st)) return e;
    pf::FileInfo now;
    const int e = pf::GetFileInfo(path, &now, false);
    if (e == ENOENT || (e == 0 && !pf::SameFile(now, st))) return EAGAIN;
    return e;
}

int RemoveEndedEmptyFiles(const std::string& folder, const std::string& prefix, const std::string& suffix) {
    static constexpr size_t kLetters = 8;  // as CreateUniqueFile names its files
    std::vector<std::string> names;
    if (prefix.empty() || pf::ListFolder(folder, &names) != 0) return 0;
    int removed = 0;
    for (const std::string& name : names) {
        if (name.size() != prefix.size() + kLetters + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        bool letters = true;
        for (size_t i = prefix.size(); i < prefix.size() + kLetters; ++i) letters = letters && IsTempLetter(name[i]);
        if (letters && RemoveIfDead(InFolder(folder, name), true) == Probe::Removed) ++removed;
    }
    return removed;
}

int RemoveDeadLeftovers(const std::string& target) {
    const std::string folder = pf::ParentFolder(target);
    const std::string base = LastElement(target);
    if (base.empty()) return 0;
    std::vector<std::string> names;
    if (pf::ListFolder(folder, &names) != 0) return 0;

    int removed = 0;
    std::vector<std::pair<int64_t, std::string>> olds;
    std::vector<int64_t> liveBackups;
    for (const std::string& name : names) {
        if (IsSnapshotTempName(name)) {
            if (RemoveIfDead(InFolder(folder, name)) == Probe::Removed) ++removed;
            continue;
        }
        if (name.size() <= base.size() || name.compare(0, base.size(), base) != 0) continue;
        bool isOld = false;
        const int64_t n = BackupNumber(name.substr(base.size()), &isOld);
        if (n < 0) continue;
        if (isOld) {
            olds.emplace_back(n, name);
            continue;
        }
        switch (RemoveIfDead(InFolder(folder, name))) {
            case Probe::Removed: ++removed; break;
            case Probe::Alive: liveBackups.push_back(n); break;
            case Probe::Gone: break;
        }
    }
    // Olds last: whether their copy is alive is known only now.
    for (const auto& [n, name] : olds) {
        bool alive = false;
        for (int64_t live : liveBackups) alive = alive || live == n;
        if (alive) continue;
        // A copy that appeared since the listing belongs to a writer that has just begun.
        pf::FileInfo info;
        std::string backup = target;
        if (n > 0) {
            backup += '(';
            backup += std::to_string(n);
            backup += ')';
        }
        backup += ".VLBAK";
        if (pf::GetFileInfo(backup, &info, false) != ENOENT) continue;
        if (pf::RemoveFile(InFolder(folder, name)) == 0) ++removed;
    }
    return removed;
}

}  // namespace insertfile_detail
