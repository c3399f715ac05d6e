// CFilePath, the text-level conveniences and MakeFullPath; see FilePath.h.
#include "VLLib/Source/FilePath/FilePath.h"

#include <cerrno>
#include <cstdio>

#include "VLLib/Source/FilePath/FileOps.h"
#include "VLLib/Source/FilePath/PathText.h"
#include "platform/file_io.h"
#include "platform/paths_env.h"
#include "platform/text_codec.h"

using nimbrel::platform::Utf16ToUtf8;
using nimbrel::platform::Utf8ToUtf16;

namespace {

// The current folder as UTF-16; 0 or errno.
int CurrentFolderText(std::u16string& out) {
    std::string cwd;
    if (const int e = nimbrel::platform::CurrentFolder(&cwd)) return e;
    out = Utf8ToUtf16(cwd);
    return 0;
}

}  // namespace

int CFilePath::SetPath(std::u16string_view text) {
    // Cleared first, so that failing to read the current folder leaves the path empty rather than
    // holding the old text.
    m_path.clear();
    if (!IsRelativePath(text)) {
        CanonicalizePath(m_path, text);
        return 0;
    }
    std::u16string path;
    if (const int e = CurrentFolderText(path)) return e;
    // With an empty text this is the whole result: the current folder ending in '/'.
    AddPathBackslash(path);
    if (!text.empty()) CombinePath(path, text);
    m_path = std::move(path);
    return 0;
}

std::string CFilePath::GetNativePath() const {
    return Utf16ToUtf8(m_path);
}

bool CFilePath::CopyPath(std::u16string& out) const {
    if (m_path.empty()) return false;
    out = m_path;
    return true;
}

bool CFilePath::GetDirectory(std::u16string& out) const {
    if (m_path.empty()) return false;
    std::u16string folder = m_path;
    // A path of at least two characters that ends in '/' already names a folder and is kept whole;
    // any other path loses its last element first.
    if (!(folder.size() >= 2 && folder.back() == u'/')) RemovePathFileSpec(folder);
    // The separator is put back unless removing the last element left no text.
    if (!folder.empty()) AddPathBackslash(folder);
    out = std::move(folder);
    return true;
}

bool CFilePath::GetFileName(std::u16string& out) const {
    if (m_path.empty()) return false;
    std::u16string folder = m_path;
    RemovePathFileSpec(folder);
    size_t start = folder.size();
    // The name starts after the folder text and, unless that text already ends with '/', one
    // character further, past the separator between them.
    if (!folder.empty() && folder.back() != u'/') ++start;  // its separator
    // Nothing follows the folder, so there is no name.
    if (start >= m_path.size()) return false;
    const std::u16string_view name = std::u16string_view(m_path).substr(start);
    if (name.empty() || name.back() == u'/') return false;
    out.assign(name);
    return true;
}

bool CFilePath::GetFileTitle(std::u16string& out) const {
    if (m_path.empty() || m_path.back() == u'/') return false;
    const std::u16string_view name = std::u16string_view(m_path).substr(FindPathFileName(m_path));
    out.assign(name.substr(0, FindPathExtension(name)));
    return true;
}

int CFilePath::SetFolderText(const std::string& utf8Folder) {
    std::u16string text = Utf8ToUtf16(utf8Folder);
    AddPathBackslash(text);
    // The path is built in a separate object so that a failed SetPath leaves this path unchanged,
    // as SetSpecialFolder promises.
    CFilePath made;
    if (const int e = made.SetPath(text)) return e;
    m_path = std::move(made.m_path);
    return 0;
}

int CFilePath::SetSpecialFolder(int kind) {
    namespace pf = nimbrel::platform;
    std::string folder;
    switch (kind) {
        case kSpecialFolderClear: m_path.clear(); return 0;
        case kSpecialFolderCurrent:
            if (const int e = pf::CurrentFolder(&folder)) return e;
            return SetFolderText(folder);
        case kSpecialFolderModuleFile: {
            // The program's file is a file: it gets no trailing separator.
            if (const int e = pf::ModuleFile(&folder)) return e;
            // Built apart for the same reason as in SetFolderText, but without the trailing
            // separator that SetFolderText would add.
            CFilePath made;
            if (const int e = made.SetPath(Utf8ToUtf16(folder))) return e;
            m_path = std::move(made.m_path);
            return 0;
        }
        case kSpecialFolderModuleFolder:
            if (const int e = pf::ModuleFile(&folder)) return e;
            return SetFolderText(pf::ParentFolder(folder));
        case kSpecialFolderTemp: return SetFolderText(pf::TempFolder());
        case kSpecialFolderApplicationData: {
            if (const int e = pf::ConfigFolder(&folder)) return e;
            int error = 0;
            // The configuration folder is created if missing. A failure reported with error 0
            // becomes EIO, so the caller never gets 0 for a failure.
            if (!CreateDirectoryChain(Utf8ToUtf16(folder), 0700, &error)) return error ? error : EIO;
            return SetFolderText(folder);
        }
        case kSpecialFolderWindows:
        case kSpecialFolderSystem:
        case kSpecialFolderDesktop:
        case kSpecialFolderFavorites: return ENOTSUP;
        // An unknown kind is returned as its own code. That code is never 0, because 0 is
        // kSpecialFolderClear, so the caller still sees a failure.
        default: return kind;
    }
}

int CFilePath::SetShellFolder(std::u16string_view) {
    return ENOTSUP;
}

uint32_t CFilePath::SetTempFileName(std::u16string_view folder, std::u16string_view prefix, uint32_t unique,
                                    nimbrel::platform::File* file) {
    namespace pf = nimbrel::platform;
    if (folder.empty()) return 0;
    std::u16string base;
    // A folder that cannot be made absolute gives 0 and leaves the path unchanged.
    if (!MakeFullPath(base, folder)) return 0;
    if (unique != 0) {
        char digits[8];
        // Only the low 16 bits are used, as four upper-case hex digits: unique 0x1A gives "001A"
        // and 0x12345 gives "2345". The full `unique` is still returned.
        std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(unique & 0xFFFF));
        std::u16string name = base;
        AddPathBackslash(name);
        name.append(prefix);
        name.append(pf::AsciiToUtf16(digits));
        name.append(u".tmp");
        CanonicalizePath(m_path, name);
        return unique;
    }
    pf::File created;
    std::string made;
    // The file is created; it is handed back only when the caller passed `file`.
    if (pf::CreateUniqueFile(Utf16ToUtf8(base), Utf16ToUtf8(prefix), ".tmp", &created, &made) != 0) return 0;
    if (file) *file = std::move(created);
    CanonicalizePath(m_path, Utf8ToUtf16(made));
    return 1;
}

uint32_t CFilePath::MakeTempFileInFolder(std::u16string_view prefix, uint32_t unique, nimbrel::platform::File* file) {
    // The root "/" and any path not ending in '/' name no folder here.
    if (m_path.size() <= 1 || m_path.back() != u'/') return 0;
    // A copy is passed so that `folder` does not refer to m_path, which SetTempFileName
    // overwrites.
    const std::u16string folder = m_path;
    return SetTempFileName(folder, prefix, unique, file);
}

bool CFilePath::FileExists(std::u16string_view text) {
    return !text.empty() && nimbrel::platform::PathExists(Utf16ToUtf8(text));
}

bool GetPathDirectory(std::u16string_view text, std::u16string& out) {
    out.clear();
    if (text.empty()) return false;
    // When the current folder cannot be read, this path is empty and GetDirectory returns false.
    const CFilePath path(text);
    return path.GetDirectory(out);
}

bool GetPathFileTitle(std::u16string_view text, std::u16string& out) {
    out.clear();
    if (text.empty()) return false;
    const CFilePath path(text);
    return path.GetFileTitle(out);
}

bool GetPathExtension(std::u16string_view text, std::u16string& out) {
    out.clear();
    if (text.empty()) return false;
    const CFilePath path(text);
    // The path is empty only when a relative text met an unreadable current folder.
    if (path.IsEmpty()) return false;
    const std::u16string& full = path.GetPath();
    // Everything from the extension's position on, dot included; empty when there is no extension.
    out.assign(full, FindPathExtension(full));
    return true;
}

bool MakeFullPath(std::u16string& out, std::u16string_view text) {
    if (!IsRelativePath(text)) {
        CanonicalizePath(out, text);
        return true;
    }
    std::u16string path;
    // Unlike SetPath, an empty text does not become the current folder: `out` stays empty and the
    // result is false.
    if (text.empty() || CurrentFolderText(path) != 0) {
        out.assign(text);
        return false;
    }
    AddPathBackslash(path);
    // The texts are simply joined and canonicalization resolves the rest: "a/../b.txt" in /work
    // becomes "/work/a/../b.txt", then /work/b.txt.
    path.append(text);
    CanonicalizePath(out, path);
    return true;
}
