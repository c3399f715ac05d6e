// Kept transcripts and the reports of runs; see KeptTranscripts.h.
#include "app/Main/KeptTranscripts.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <tuple>

#include "platform/file_meta.h"
#include "platform/replacement_file.h"

namespace nimbrel::app {
namespace {

namespace pf = nimbrel::platform;

constexpr std::string_view kTranscriptSuffix = ".hlqrf";
constexpr std::string_view kReportSuffix = ".report";
// A report is one line of a few hundred bytes; a longer file was not written by a run.
constexpr size_t kReportMost = 4096;
// The names of one second tried before a keep gives up: STEM, then STEM-2 ... STEM-999.
constexpr int kNamesPerStem = 999;

enum class EKeptKind {
    Transcript,  // STEM.hlqrf
    TranscriptReport,  // STEM.hlqrf.report
    LoneReport,  // STEM.report
};

std::string InFolder(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(name);
    return path;
}

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The name's stem ("YYYY-MM-DD-hhmmss" with its "-N", N from 2 to kNamesPerStem) and
// number (1 without "-N"), and its kind; false for any other shape.
bool ParseKeptName(std::string_view name, std::string_view* stem, int* number, EKeptKind* kind) {
    if (EndsWith(name, std::string(kTranscriptSuffix) + std::string(kReportSuffix))) {
        *kind = EKeptKind::TranscriptReport;
        name.remove_suffix(kTranscriptSuffix.size() + kReportSuffix.size());
    } else if (EndsWith(name, kTranscriptSuffix)) {
        *kind = EKeptKind::Transcript;
        name.remove_suffix(kTranscriptSuffix.size());
    } else if (EndsWith(name, kReportSuffix)) {
        *kind = EKeptKind::LoneReport;
        name.remove_suffix(kReportSuffix.size());
    } else {
        return false;
    }
    static constexpr std::string_view kShape = "dddd-dd-dd-dddddd";
    if (name.size() < kShape.size()) return false;
    for (size_t i = 0; i < kShape.size(); ++i) {
        const bool digit = name[i] >= '0' && name[i] <= '9';
        if (kShape[i] == 'd' ? !digit : name[i] != kShape[i]) return false;
    }
    *stem = name;
    *number = 1;
    std::string_view rest = name.substr(kShape.size());
    if (rest.empty()) return true;
    // "-N": digits, no leading zero, within the names a keep tries.
    if (rest.size() < 2 || rest.size() > 4 || rest[0] != '-' || rest[1] == '0') return false;
    int n = 0;
    for (const char c : rest.substr(1)) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n < 2 || n > kNamesPerStem) return false;
    *number = n;
    return true;
}

bool IsKeptName(std::string_view name) {
    std::string_view stem;
    int number = 0;
    EKeptKind kind = EKeptKind::Transcript;
    return ParseKeptName(name, &stem, &number, &kind);
}

// The `index`th name of `stem` (0: the stem itself, then "-2", "-3" ...) with `suffix`.
std::string NameOfStem(const std::string& stem, int index, std::string_view suffix) {
    std::string name = stem;
    if (index > 0) name += "-" + std::to_string(index + 1);
    name.append(suffix);
    return name;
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

// What writers killed on the way left beside the kept files goes first (never a live one's).
void RemoveEndedWrites(const std::string& folder) {
    (void)pf::RemoveEndedReplacements(folder, [](std::string_view target) { return IsKeptName(target); });
}

// One line, ended by a line feed.
std::string ReportLine(const std::string& report) {
    std::string line = report;
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    line.push_back('\n');
    return line;
}

int WriteLine(pf::File& file, const std::string& line) {
    return file.WriteAt(line.data(), line.size(), 0);
}

}  // namespace

std::string KeptStem(const platform::LocalDateTime& time) {
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d-%02d%02d%02d", time.year, time.month, time.day, time.hour,
                  time.minute, time.second);
    return text;
}

std::string KeptReportPath(const std::string& keptPath) {
    return keptPath + std::string(kReportSuffix);
}

int KeepNewTranscript(const std::string& folder, const std::string& stem,
                      const std::function<int(platform::File&)>& write, std::string* path) {
    RemoveEndedWrites(folder);
    // The names in turn; one whose report is there (its transcript was removed before a start
    // named it) is passed over, so that the report beside the new file is its own.
    int next = 0;
    const auto names = [&](int) -> std::string {
        for (; next < kNamesPerStem; ++next) {
            const std::string name = InFolder(folder, NameOfStem(stem, next, kTranscriptSuffix));
            pf::FileInfo info;
            if (pf::GetFileInfo(KeptReportPath(name), &info, false) == ENOENT) {
                ++next;
                return name;
            }
        }
        return {};
    };
    return pf::WriteNewFile(names, write, 0600, path);
}

int WriteKeptReport(const std::string& keptPath, const std::string& report) {
    const std::string line = ReportLine(report);
    RemoveEndedWrites(pf::ParentFolder(keptPath));
    const std::string path = KeptReportPath(keptPath);
    std::string written;
    return pf::WriteNewFile([&](int index) { return index == 0 ? path : std::string(); },
                            [&](pf::File& f) { return WriteLine(f, line); }, 0600, &written);
}

int WriteLoneReport(const std::string& folder, const std::string& stem, const std::string& report, std::string* path) {
    const std::string line = ReportLine(report);
    RemoveEndedWrites(folder);
    return pf::WriteNewFile(
        [&](int index) {
            return index < kNamesPerStem ? InFolder(folder, NameOfStem(stem, index, kReportSuffix)) : std::string();
        },
        [&](pf::File& f) { return WriteLine(f, line); }, 0600, path);
}

std::vector<SKeptTranscript> TakeUnnamedKeptTranscripts(const std::string& folder) {
    std::vector<SKeptTranscript> named;
    std::vector<std::string> names;
    if (folder.empty() || pf::ListFolder(folder, &names) != 0) return named;
    // Oldest first: by the moment in the name, then its number.
    struct SFound {
        std::string stem;  // without "-N"
        int number;
        std::string name;
        EKeptKind kind;
    };
    std::vector<SFound> reports;
    for (const std::string& name : names) {
        std::string_view stem;
        int number = 0;
        EKeptKind kind = EKeptKind::Transcript;
        if (!ParseKeptName(name, &stem, &number, &kind) || kind == EKeptKind::Transcript) continue;
        reports.push_back({std::string(stem.substr(0, 17)), number, name, kind});
    }
    std::sort(reports.begin(), reports.end(), [](const SFound& a, const SFound& b) {
        return std::tie(a.stem, a.number, a.name) < std::tie(b.stem, b.number, b.name);
    });
    for (const SFound& found : reports) {
        const std::string reportPath = InFolder(folder, found.name);
        std::string transcript;
        if (found.kind == EKeptKind::TranscriptReport) {
            transcript = reportPath.substr(0, reportPath.size() - kReportSuffix.size());
            pf::FileInfo info;
            if (!IsOwnPlainFile(transcript, &info)) continue;
        }
        std::string report;
        if (!ReadReport(reportPath, &report)) continue;
        // Removed before it is named: of two starts at once, only the one whose removal finds
        // it names it. One that cannot be removed (a folder made read-only) is named again at
        // the next start rather than never.
        if (pf::RemoveFile(reportPath) == ENOENT) continue;
        std::string stem = found.name.substr(0, found.name.size() - kReportSuffix.size());
        if (found.kind == EKeptKind::TranscriptReport) stem.resize(stem.size() - kTranscriptSuffix.size());
        named.push_back({transcript, report, stem});
    }
    return named;
}

}  // namespace nimbrel::app
