// Rules on path texts: extension, file name, folder, root, relative, canonical form.
//
// Paths are UTF-16 texts of any length (no fixed 260-character field) and follow POSIX:
//   - the separator is '/', and there are no drive letters (':' is an ordinary character);
//   - a path is absolute when it starts with '/', and the only root is "/" (a text of
//     slashes alone, such as "//", names the same folder and counts as a root too);
//   - comparison is case-sensitive (nothing here changes case);
//   - a path that starts with two slashes is an ordinary absolute path: Linux has no
//     network-share syntax ("//server/share" is the folder /server/share), so IsUNCPath is
//     always false and canonical forms collapse repeated slashes;
//   - blanks are ordinary characters of Linux file names; only TrimPathBlanks removes them.
// The functions only look at text; none touches the file system.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The position of the extension's dot: the last '.' that comes after the last blank and
// the last '/'; the text's length when there is none ("/a/my dir.x/file" has none,
// "file.tar.gz" gives the position of ".gz", "b c.d e" has none).
size_t FindPathExtension(std::u16string_view text) noexcept;

// The position just after the last '/' that is followed by something other than another
// '/' and the end; 0 when there is none ("/a/b" -> 3, "/a/b/" -> 3, "/" -> 0).
size_t FindPathFileName(std::u16string_view text) noexcept;

// Cuts the last element and the '/' before it, keeping the '/' of the root: "/a/b" -> "/a",
// "/a" -> "/", "a/b/" -> "a/b", "a" -> "". False (nothing changed) when there is nothing to
// cut ("/", "").
bool RemovePathFileSpec(std::u16string& text);

// Appends '/' unless the text is empty or already ends with one; returns the new length.
size_t AddPathBackslash(std::u16string& text);

// Always false: Linux paths have no network-share form (see the top).
constexpr bool IsUNCPath(std::u16string_view) noexcept {
    return false;
}

// True for an empty text and for one that does not start with '/'.
bool IsRelativePath(std::u16string_view text) noexcept;

// True for "/" (and for texts of slashes only, which name the same folder).
bool IsRootPath(std::u16string_view text) noexcept;

// Removes all leading and all trailing blanks in place.
void TrimPathBlanks(std::u16string& text);

// The canonical form of `text` into `out` (out may not alias text):
//   - "." elements and empty elements (repeated slashes) are dropped;
//   - ".." removes the last element written; at the root it is dropped ("/.." -> "/"), and
//     in a relative text with nothing left to remove it is kept ("a/../../b" -> "../b");
//   - the result keeps a trailing '/' when the text ended with one ("/a/b/../" -> "/a/");
//   - an empty result is "/" for an absolute text and "." for a relative one.
// Always true (kept as a result for callers written against the checked form).
bool CanonicalizePath(std::u16string& out, std::u16string_view text);

// `path` becomes the canonical form of path + '/' + text. False (nothing changed) when the
// text is absolute; true and nothing changed when the text is empty.
bool CombinePath(std::u16string& path, std::u16string_view text);

// The root of a path: "/" for an absolute path, empty for a relative one.
void GetPathRoot(std::u16string_view path, std::u16string& out);
