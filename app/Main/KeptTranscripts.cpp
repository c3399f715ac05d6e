// Kept transcripts and their reports; see KeptTranscripts.h.
#include "app/Main/KeptTranscripts.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/file_io.h"
#include "platform/file_meta.h"
#include "platform/replacement_file.h"

namespace nimbrel::app {
namespace {

namespace pf = nimbrel::platform;

constexpr std::string_view kTranscriptSuffix = ".hlqrf";
constexpr std::string_view kReportSuffix = ".report";
// A report is one line of a few hundred bytes; a longer file was not written by a run.
constexpr size_t kReportMost = 4096;

std::string InFolder(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(name);
    return path;
}

// "YYYY-MM-DD-hhmmss.hlqrf".
bool IsKeptTranscriptName(std::string_view name) {
    static constexpr std::string_view kShape = "dddd-dd-dd-dddddd";
    if (name.size() != kShape.size() + kTranscriptSuffix.size() || name.substr(kShape.size()) != kTranscriptSuffix)
        return false;
    for (size_t i = 0; i < kShape.size(); ++i) {
        const bool digit = name[i] >= '0' && name[i] <= '9';
        if (kShape[i] == 'd' ? !digit : name[i] != kShape[i]) return false;
    }
    return true;
}

// A plain file of this account under `path`, not followed through a link.
bool IsOwnPlainFile(const std::string& path, pf::FileInfo* info) {
    return pf::GetFileInfo(path, info, false) == 0 && info->isRegular && info->owner == ::geteuid();
}

// Reads a report file: its one line, or false when it is not a report this scheme wrote.
bool ReadReport(const std::string& path, std::string* line) {
    pf::FileInfo seen;
    if (!IsOwnPlainFile(path, &seen)) return false;
    pf::File file;
    if (file.Open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK) != 0) return false;
    struct stat st {};
    if (file.Stat(&st) != 0 || !S_ISREG(st.st_mode) || !pf::SameFile(seen, st) ||
        static_cast<uint64_t>(st.st_size) > kReportMost)
        return false;
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    if (file.ReadAt(text.data(), text.size(), 0, &got) != 0) return false;
    text.resize(got);
    const size_t end = text.find('\n');
    if (end != std::string::npos) text.resize(end);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    *line = text;
    return true;
}

}  // namespace

std::string KeptReportPath(const std::string& keptPath) {
    return keptPath + std::string(kReportSuffix);
}

int WriteKeptReport(const std::string& keptPath, const std::string& report) {
    std::string line = report;
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    line.push_back('\n');
    const std::string path = KeptReportPath(keptPath);
    // What a writer killed on the way left beside the reports goes first (never a live one's).
    (void)pf::RemoveEndedReplacements(pf::ParentFolder(path), [](std::string_view target) {
        return target.size() > kReportSuffix.size() &&
               IsKeptTranscriptName(target.substr(0, target.size() - kReportSuffix.size())) &&
               target.substr(target.size() - kReportSuffix.size()) == kReportSuffix;
    });
    return pf::WriteFileAtomically(path, line, 0600);
}

std::vector<SKeptTranscript> TakeUnnamedKeptTranscripts(const std::string& folder) {
    std::vector<SKeptTranscript> named;
    std::vector<std::string> names;
    if (folder.empty() || pf::ListFolder(folder, &names) != 0) return named;
    // The listing is sorted, and the names begin with the time they were made.
    for (const std::string& name : names) {
        if (!IsKeptTranscriptName(name)) continue;
        const std::string transcript = InFolder(folder, name);
        const std::string reportPath = KeptReportPath(transcript);
        pf::FileInfo info;
        if (!IsOwnPlainFile(transcript, &info)) continue;
        std::string report;
        if (!ReadReport(reportPath, &report)) continue;
        // Removed before it is named: of two starts at once, only the one whose removal finds
        // it names it. One that cannot be removed (a folder made read-only) is named again at
        // the next start rather than never.
        if (pf::RemoveFile(reportPath) == ENOENT) continue;
        named.push_back({transcript, report});
    }
    return named;
}

}  // namespace nimbrel::app
