// File operations on paths: a move that gives the moved file its new folder's permissions,
// a replace with retries that never loses the old content, and a creator of folder chains.
//
// They report failure by result (and, when asked, an errno through `error`); they never
// raise. Paths are UTF-16 texts, converted to UTF-8 for the file system.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string_view>

// The replace flag the insert file passes; merge errors mean nothing on Linux, so every
// flag is accepted and has no effect.
inline constexpr uint32_t kReplaceFileIgnoreMergeErrors = 0x00000002;

// Moves a file or folder to a destination that must not exist yet (checked just before the
// move; a name that appears in between is replaced, as rename(2) does). On one file system this
// is one rename(2); across file systems (EXDEV) a regular file is copied into a temporary
// file beside the destination, fsynced, renamed to the destination name, and the source
// is then deleted (folders are not copied). Either way the moved file gets the mode a new
// file created in the destination folder would get (0666 less the process's umask), so
// that a moved file is as accessible as one made there.
// Returns true when the content is under the destination name; false leaves the source as
// it was and creates no destination. A source that cannot be deleted after a copy still
// gives true (its error reported through `error`), as does a failed folder fsync after the
// move.
bool MoveFileKeepingDacl(std::u16string_view source, std::u16string_view destination, int* error = nullptr);

// Puts `replacement` in place of `file` (which must exist) and keeps the old content under
// `backup` (none when empty). Each attempt:
//   1. gives the replacement the file's mode (and owner, where allowed) and fsyncs it;
//   2. makes the backup: any old backup is removed and the backup becomes a second name of
//      the file's content (a hard link; a fsynced copy where the file system has none);
//   3. renames the replacement over the file, in one atomic step (a fsynced copy when the
//      replacement lies on another file system), and fsyncs the folder.
// At every moment `file` holds the complete old or the complete new content. A failed
// attempt is tried again, `tries` attempts in all, with pauses of totalMs / tries (at
// least 1 ms) between them. Returns 1 when the replacement is in place under the file's
// name, else 0 with the old content still under the file's name and the replacement
// still under its own; 0 at once (EINVAL) for an empty name, tries <= 0, or two of the
// three names that are the same entry. `flags` has no effect.
[[nodiscard]] int SafeReplaceFile(std::u16string_view file, std::u16string_view replacement, std::u16string_view backup,
                                  uint32_t flags, int32_t tries, uint32_t totalMs, int* error = nullptr);

// Creates every missing folder of `path`, from the left, each with `mode` (less the umask;
// the settings folder passes 0700); existing folders are left as they are. True when the
// path is a folder at the end (at once when it already was); false when something on the
// way is not a folder or cannot be made.
bool CreateDirectoryChain(std::u16string_view path, mode_t mode, int* error = nullptr);
