// The file a replacement is written into beside its target, and the removal of those that
// writers killed on the way left behind.
//
// A replacement of P (ReplaceFileAtomically, the transcript's save) is written into
// "." + P's name + "." + 8 letters or digits + ".tmp" in P's folder and renamed over P at
// the end. A writer killed before the rename leaves that hidden file for ever, so a later
// save into the folder removes those of writers that have ended, told from live ones by an
// exclusive flock, the protocol of the owner lock files and the insert file's leftovers:
//   writer:  create the name (O_EXCL, 0600) -> flock(LOCK_EX|LOCK_NB) -> check that the name
//            still refers to the inode it locked (else a cleaner took it: make another) ->
//            keep the descriptor open, and so the lock, until the name is renamed away or
//            removed.
//   cleaner: the name's shape, then lstat: a plain file of this account, not a link -> open
//            it (no link followed, no blocking) -> flock(LOCK_EX|LOCK_NB) -> busy: a live
//            writer, left alone -> granted: its writer has ended; the name is unlinked while
//            the lock is held, if it still refers to the inode locked.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/file_io.h"

namespace nimbrel::platform {

// Creates the file a replacement of `target` is written into (above), open for reading and
// writing and holding its flock; `*path` is its name. 0 or errno.
[[nodiscard]] int CreateReplacementFile(const std::string& target, File* file, std::string* path);

// Closes a replacement file after its content is written and fsynced, as a written file must
// be closed (checked: a failed close is a failed write), while `*lockHolder` takes a second
// descriptor of the same open file that keeps its flock until the rename is done (it is closed
// then, or when it goes). 0 or errno; on failure neither stays open.
[[nodiscard]] int CloseKeepingLock(File* file, File* lockHolder);

// Whether `name` (a name in a folder, no slash) has the shape of a replacement file, and of
// which target: `*target` is the target's name.
bool IsReplacementFileName(std::string_view name, std::string_view* target);

// Removes from `folder` the replacement files of writers that have ended whose target's name
// `ofTarget` accepts (above): plain files of this account, never a link, another account's
// file or a live writer's. The number removed.
int RemoveEndedReplacements(const std::string& folder, const std::function<bool(std::string_view)>& ofTarget);

}  // namespace nimbrel::platform
