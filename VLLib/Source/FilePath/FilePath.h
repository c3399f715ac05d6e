// CFilePath: one absolute path and the usual questions about it.
//
// The path is a UTF-16 text of any length (POSIX rules, see PathText.h); an empty path is
// one with no text. SetPath makes relative texts absolute against the current folder;
// SetSpecialFolder fills the path from a place named by its kind (the current folder, the
// program, the temporary and configuration folders); SetTempFileName names (and usually creates) a new temporary
// file. Copying the object copies the text. Not thread-safe, like any value.
//
// Also here: the text-level conveniences GetPathDirectory, GetPathFileTitle and
// GetPathExtension, and MakeFullPath (the full path that names an insert file's target).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nimbrel::platform {
class File;
}

// The special folders of SetSpecialFolder, by the fixed numbers callers pass.
enum ESpecialFolder : int {
    kSpecialFolderClear = 0,  // empties the path
    kSpecialFolderCurrent = 1,  // the current folder
    kSpecialFolderModuleFile = 2,  // the running program's file
    kSpecialFolderModuleFolder = 3,  // the folder that holds it
    kSpecialFolderWindows = 4,  // no meaning on Linux: error
    kSpecialFolderSystem = 5,  // no meaning on Linux: error
    kSpecialFolderTemp = 6,  // $TMPDIR, else /tmp
    kSpecialFolderDesktop = 7,  // no fixed place on Linux: error
    kSpecialFolderFavorites = 8,  // likewise: error
    kSpecialFolderApplicationData = 9,  // $XDG_CONFIG_HOME, else ~/.config; created 0700
};

class CFilePath {
public:
    CFilePath() = default;
    explicit CFilePath(std::u16string_view text) { (void)SetPath(text); }
    virtual ~CFilePath() = default;
    CFilePath(const CFilePath&) = default;
    CFilePath& operator=(const CFilePath&) = default;

    // A relative text is joined to the current folder ("a/../b.txt" in /work gives
    // /work/b.txt), and every text is put in canonical form by text alone (see
    // CanonicalizePath: "//server/share/x/../y" gives /server/share/y); an empty text gives
    // the current folder with a trailing '/'. Blanks are kept (they are legal in Linux
    // names). Returns 0, or the errno of reading the current folder (the path is then
    // empty).
    int SetPath(std::u16string_view text);
    CFilePath& operator=(std::u16string_view text) {
        (void)SetPath(text);
        return *this;
    }

    // The text (empty when the path is empty), and the same in UTF-8 for the file system.
    const std::u16string& GetPath() const noexcept { return m_path; }
    std::string GetNativePath() const;
    bool IsEmpty() const noexcept { return m_path.empty(); }

    // Copies the text; false when the path is empty.
    bool CopyPath(std::u16string& out) const;
    // The folder with a trailing '/' ("/a/b.txt" -> "/a/", "/a/" -> "/a/", "/" -> "/");
    // false when the path is empty.
    bool GetDirectory(std::u16string& out) const;
    // The last element with its extension; false when the path is empty, ends with '/' or
    // has no element after its folder.
    bool GetFileName(std::u16string& out) const;
    // The last element without its extension ("/a/b.c.txt" -> "b.c"); false when the path
    // is empty or ends with '/'.
    bool GetFileTitle(std::u16string& out) const;

    // Fills the path from a special folder, with a trailing '/' for folders (the module
    // file is a file and gets none). Returns 0 on success; an errno when the folder cannot
    // be found or made; ENOTSUP for kinds that mean nothing on Linux (the Windows and
    // system folders, the desktop and favourites); for an unknown kind the kind itself.
    // The path is unchanged on failure.
    int SetSpecialFolder(int kind);
    // Linux has no registry of shell folders: always ENOTSUP.
    int SetShellFolder(std::u16string_view valueName);

    // A new temporary file name in `folder`: `prefix`, random letters and ".tmp". With
    // `unique` 0 the file is created empty (O_EXCL, mode 0600) and, when `file` is given,
    // handed back open for reading and writing, so that it need not be opened again by
    // name; otherwise `unique` names the file (prefix + 4 hex digits + ".tmp") and nothing
    // is created. Returns 0 on failure (the path unchanged), else non-zero (`unique`, or 1).
    uint32_t SetTempFileName(std::u16string_view folder, std::u16string_view prefix, uint32_t unique,
                             nimbrel::platform::File* file = nullptr);
    // SetTempFileName in the folder this path names (longer than one character and ending
    // with '/'); 0 when it names none.
    uint32_t MakeTempFileInFolder(std::u16string_view prefix, uint32_t unique, nimbrel::platform::File* file = nullptr);

    // True when the text is not empty and names something that exists (links followed).
    static bool FileExists(std::u16string_view text);

private:
    int SetFolderText(const std::string& utf8Folder);

    std::u16string m_path;
};

// The folder (with '/') and the file title of a text made absolute, into `out` (emptied
// first); false for an empty text or when the path has none.
bool GetPathDirectory(std::u16string_view text, std::u16string& out);
bool GetPathFileTitle(std::u16string_view text, std::u16string& out);
// The extension of the text made absolute, with its dot (empty when there is none); false
// for an empty text.
bool GetPathExtension(std::u16string_view text, std::u16string& out);

// The full path of a text: absolute (joined to the current folder when relative) and in
// canonical form, resolved by text alone (links are not followed, so the result names a
// link itself and does not change when the link does). Linux file systems keep case and store names as given, so
// nothing is upper-cased or renamed. When the current folder cannot be read, `out` is the
// text itself and the result false.
bool MakeFullPath(std::u16string& out, std::u16string_view text);
