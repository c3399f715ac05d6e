// Serial-device discovery over sysfs, the udev database and published links; see
// device_scan.h.
#include "platform/device_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/device_calls.h"
#include "platform/file_io.h"
#include "platform/file_meta.h"
#include "platform/random.h"

namespace nimbrel::platform {
namespace {

int Err() {
    return errno ? errno : EIO;
}

// The first line of a small file, without its line break; empty when it cannot be read.
std::string FirstLine(const std::string& path) {
    std::string text;
    if (ReadWholeFile(path, &text) != 0) return {};
    const size_t end = text.find('\n');
    if (end != std::string::npos) text.resize(end);
    return text;
}

// The last element of a path.
std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// udev writes "E:KEY=value" lines; values of the *_ENC keys escape bytes as \xHH, others
// replace blanks with "_". Only the plain keys are read.
std::string UdevValue(const std::string& db, const std::string& key) {
    const std::string prefix = "E:" + key + "=";
    size_t pos = 0;
    while (pos < db.size()) {
        size_t end = db.find('\n', pos);
        if (end == std::string::npos) end = db.size();
        if (db.compare(pos, prefix.size(), prefix) == 0)
            return db.substr(pos + prefix.size(), end - pos - prefix.size());
        pos = end + 1;
    }
    return {};
}

std::string Blanks(std::string s) {
    std::replace(s.begin(), s.end(), '_', ' ');
    return s;
}

// "Vendor Model (ttyUSB0)" from the udev database, empty when udev has nothing.
std::string UdevFriendlyName(const SDeviceRoots& roots, const std::string& name, const std::string& sysDir) {
    const std::string dev = FirstLine(sysDir + "/dev");  // "188:0"
    if (dev.empty() || dev.find_first_not_of("0123456789:") != std::string::npos) return {};
    std::string db;
    if (ReadWholeFile(roots.udev + "/data/c" + dev, &db) != 0) return {};
    std::string vendor = UdevValue(db, "ID_VENDOR_FROM_DATABASE");
    if (vendor.empty()) vendor = Blanks(UdevValue(db, "ID_VENDOR"));
    std::string model = UdevValue(db, "ID_MODEL_FROM_DATABASE");
    if (model.empty()) model = Blanks(UdevValue(db, "ID_MODEL"));
    std::string friendly = vendor;
    if (!model.empty()) friendly += (friendly.empty() ? "" : " ") + model;
    if (friendly.empty()) return {};
    return friendly + " (" + name + ")";
}

// The by-id link that leads to /dev/<name>, as "link-name (name)"; empty when none does.
std::string ByIdFriendlyName(const SDeviceRoots& roots, const std::string& name) {
    const std::string folder = roots.dev + "/serial/by-id";
    std::vector<std::string> links;
    if (ListFolder(folder, &links) != 0) return {};
    for (const std::string& link : links) {
        std::string target;
        if (ReadLinkTarget(folder + "/" + link, &target) == 0 && BaseName(target) == name) {
            return link + " (" + name + ")";
        }
    }
    return {};
}

}  // namespace

int ReadLinkTarget(const std::string& path, std::string* target) {
    std::string buf(256, '\0');
    for (;;) {
        const ssize_t n = DeviceSys().readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) return Err();
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            *target = std::move(buf);
            return 0;
        }
        if (buf.size() >= 65536) return ENAMETOOLONG;
        buf.resize(buf.size() * 2);
    }
}

int LinkStatus(const std::string& path, struct stat* st) {
    return DeviceSys().lstat(path.c_str(), st) == 0 ? 0 : Err();
}

int PathStatus(const std::string& path, struct stat* st) {
    return DeviceSys().stat(path.c_str(), st) == 0 ? 0 : Err();
}

int MakeLink(const std::string& target, const std::string& link) {
    return DeviceSys().symlink(target.c_str(), link.c_str()) == 0 ? 0 : Err();
}

int ProcessBoundPath(File* file, std::string* path) {
    path->clear();
    if (!file->IsOpen()) return EBADF;
    // Where the descriptor goes: at random in [256, 1024), or in the upper half of a lower
    // descriptor limit. Where that fails (limit reached) it stays where it is; the name
    // still goes with the process.
    rlimit limit{};
    rlim_t top = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < top) top = limit.rlim_cur;
    const rlim_t bottom = top > 512 ? 256 : top / 2;
    uint32_t pick = 0;
    if (top > bottom + 1 && RandomBytes(&pick, sizeof pick)) {
        const int want = static_cast<int>(bottom + pick % (top - bottom));
        const int moved = ::fcntl(file->Fd(), F_DUPFD_CLOEXEC, want);
        if (moved >= 0) *file = File(moved);
    }
    struct stat held {};
    if (const int e = file->Stat(&held)) return e;
    const std::string name = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(file->Fd());
    // /proc of another process-id namespace, or none at all, would name something else.
    struct stat named {};
    if (const int e = PathStatus(name, &named)) return e == ENOENT ? EXDEV : e;
    if (named.st_dev != held.st_dev || named.st_ino != held.st_ino || named.st_rdev != held.st_rdev) return EXDEV;
    *path = name;
    return 0;
}

int ListSerialDevices(const SDeviceRoots& roots, std::vector<SSerialDevice>* out) {
    out->clear();
    const std::string classDir = roots.sysfs + "/class/tty";
    std::vector<std::string> names;
    if (const int e = ListFolder(classDir, &names)) return e;
    for (const std::string& name : names) {
        const std::string sysDir = classDir + "/" + name;
        struct stat st {};
        // Lines on hardware have a device; consoles and pseudo-terminals do not.
        if (LinkStatus(sysDir + "/device", &st) != 0) continue;
        // Serial-core ports tell their UART type; 0 (unknown) is a placeholder the 8250
        // driver registers with no port behind it.
        if (FirstLine(sysDir + "/type") == "0") continue;
        SSerialDevice d;
        d.name = name;
        d.devicePath = roots.dev + "/" + name;
        d.friendlyName = UdevFriendlyName(roots, name, sysDir);
        if (d.friendlyName.empty()) d.friendlyName = ByIdFriendlyName(roots, name);
        if (d.friendlyName.empty()) d.friendlyName = name;
        out->push_back(std::move(d));
    }
    return 0;
}

int ListPublishedPorts(const std::string& folder, std::vector<SSerialDevice>* out) {
    out->clear();
    struct stat st {};
    if (const int e = LinkStatus(folder, &st)) return e == ENOENT ? 0 : e;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0022)) return EACCES;
    std::vector<std::string> names;
    if (const int e = ListFolder(folder, &names)) return e;
    for (const std::string& name : names) {
        if (name.empty() || name[0] == '.') continue;  // links being made
        const std::string path = folder + "/" + name;
        struct stat link {};
        struct stat target {};
        if (LinkStatus(path, &link) != 0 || !S_ISLNK(link.st_mode) || link.st_uid != ::geteuid()) continue;
        if (PathStatus(path, &target) != 0 || !S_ISCHR(target.st_mode)) continue;  // stale or not a terminal
        out->push_back({name, path, name});
    }
    return 0;
}

std::string DefaultPublishedPortFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return std::string(runtime) + "/nimbrel";
    return TempFolder() + "/nimbrel-" + std::to_string(::geteuid());
}

}  // namespace nimbrel::platform
