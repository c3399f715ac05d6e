// Where the process stands: its current folder, the user's home and configuration folders,
// the program file, and the file-creation mask.
//
// These are the Linux sources of the "special folders" that path code asks for. Each
// answer is a UTF-8 path of any length (no fixed buffer); a folder that cannot be found is
// an error (an errno value), never a guess.
#pragma once

#include <sys/types.h>

#include <string>

namespace nimbrel::platform {

// getcwd, grown until the whole path fits. ENOENT when the folder was removed.
[[nodiscard]] int CurrentFolder(std::string* out);

// $HOME when it is set to an absolute path, else the password database's home of the
// real user. ENOENT when neither gives one.
[[nodiscard]] int HomeFolder(std::string* out);

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path (a relative
// one is ignored, as the XDG base-directory rules ask), else HomeFolder() + "/.config".
// Nothing is created here.
[[nodiscard]] int ConfigFolder(std::string* out);

// The running program's file (/proc/self/exe).
[[nodiscard]] int ModuleFile(std::string* out);

// The process's file-creation mask, read without changing it where the kernel tells it
// (/proc/self/status); elsewhere it is read by setting and restoring it.
mode_t ProcessUmask() noexcept;

}  // namespace nimbrel::platform
