// Names of owner lock files, and the full paths they are compared by.
//
// A document saved as /docs/Report.odt is marked in use by the hidden owner file
// /docs/~$Report.odt. Titles longer than 7 characters lose their first two, so
// /docs/Deposition.odt gives /docs/~$position.odt (the same name the system has always used,
// so that two copies of the program agree on it).
#pragma once

#include <string>
#include <string_view>

// The full form of `path`: made absolute against the current folder, with repeated
// separators, "." elements and ".." elements resolved lexically (".." at the root stays at
// the root). Paths compare by this form, letter case included (Linux names are
// case-sensitive). False for an empty path, one holding a NUL, or when the current
// folder cannot be read.
[[nodiscard]] bool MakeFullOwnerPath(std::u16string_view path, std::u16string* full);

// The owner file's full path for a document path: the document's folder + "~$" + its
// title (without the first two characters when the title is longer than 7) + its
// extension with the dot. The extension starts at the last dot of the file name that
// follows its last blank. False for an empty path or one without a file name (ending in
// '/', ".", "..").
[[nodiscard]] bool MakeOwnerFileName(std::u16string_view documentPath, std::u16string* ownerPath);
