// Helpers shared by the insert file's source files (not part of its interface).
#pragma once

#include <sys/types.h>
#include <cerrno>
#include <cstdint>
#include <string>

#include "VLLib/Source/Exceptions/VLException.h"
#include "VLLib/Source/TInsertFile/InsertFile32.h"
#include "platform/file_io.h"

// Raises CVLFileException for the target path with the cause that stands for `error`, at
// the line that uses it (so that each raise site reports its own line).
#define INSERTFILE_RAISE_IO(error)                                                                 \
    do {                                                                                           \
        const int insertFileError_ = (error);                                                      \
        errno = insertFileError_;                                                                  \
        VL_RAISE_FILE(m_targetPath, InsertFileCauseFromErrno(insertFileError_), insertFileError_); \
    } while (0)

// The same for another path (UTF-16).
#define INSERTFILE_RAISE_IO_AT(path16, error)                                                  \
    do {                                                                                       \
        const int insertFileError_ = (error);                                                  \
        errno = insertFileError_;                                                              \
        VL_RAISE_FILE((path16), InsertFileCauseFromErrno(insertFileError_), insertFileError_); \
    } while (0)

namespace insertfile_detail {

// `path` made absolute against the current folder (kept as it is when it already is);
// 0 or an errno value.
int AbsolutePath(const std::string& path, std::string* out);

// The permission bits of a new user file: 0666 without the process's umask.
mode_t NewFileMode() noexcept;

// Commit gives up on finding a free backup number after this many.
inline constexpr int64_t kMaxBackupNumber = 100000;

// The leftovers of writers beside a target, and who owns them (InsertFileLeftovers.cpp).
// What follows "SNP" and 8 letters in the name of a snapshot of `target` being written.
std::string SnapshotTempSuffix(const std::string& target);
// Takes the exclusive flock that marks a file just created under `path` as a live
// writer's, and checks that the name still refers to it. 0; EAGAIN when another process
// holds or removed the name meanwhile (try another name); or an errno. A file
// system without flock gives 0: nothing there is ever judged dead.
int ClaimNewFile(const nimbrel::platform::File& file, const std::string& path);
// Removes the ".VLBAK" and ".VLOLD" files that dead writers of `target` left beside it, and
// the "SNP" files of dead writers of any target in its folder; a live writer's files are
// never touched. Returns how many were removed.
int RemoveDeadLeftovers(const std::string& target);
// Removes the empty files of this account in `folder` named `prefix`, 8 letters or digits
// and `suffix` that nobody holds the flock of (see TInsertFile32::RemoveEndedEmptyFiles).
int RemoveEndedEmptyFiles(const std::string& folder, const std::string& prefix, const std::string& suffix);

}  // namespace insertfile_detail
