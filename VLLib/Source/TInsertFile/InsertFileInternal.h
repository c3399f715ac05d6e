// Helpers shared by the insert file's source files (not part of its interface).
#pragma once

#include <sys/types.h>
#include <cerrno>
#include <string>

#include "VLLib/Source/Exceptions/VLException.h"
#include "VLLib/Source/TInsertFile/InsertFile32.h"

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

}  // namespace insertfile_detail
