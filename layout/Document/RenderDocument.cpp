// The render document: see RenderDocument.h.
#include "layout/Document/RenderDocument.h"

#include <exception>
#include <new>
#include <vector>

#include "VLLib/Source/Exceptions/VLException.h"
#include "VLLib/Source/TInsertFile/InsertFile32.h"
#include "XMLlib/File/XMLFile.h"
#include "XMLlib/Tree/Inserters.h"
#include "XMLlib/Tree/XMLElementBase.h"
#include "document/Office/OfficeDocument.h"
#include "document/Registry/ElementRegistry.h"
#include "layout/Document/DocumentLock.h"
#include "layout/Paginator/Paginator.h"
#include "platform/file_meta.h"
#include "platform/text_codec.h"

using nimbrel::platform::File;
using nimbrel::platform::Utf16ToUtf8;
using nimbrel::platform::Utf8ToUtf16;

RUNTIME_CLASS_IMPLEMENT(CORRenderDocument, CRuntimeObject)

bool RegisterLayoutClasses() {
    return RegisterRuntimeClass(RUNTIME_CLASS(CORRenderDocument));
}

namespace {

constexpr char16_t kRootName[] = u"office:document";
constexpr size_t kCopyChunk = 65536;

// How many new working files are tried when other processes' cleaners take their names.
constexpr int kWorkingFileAttempts = 8;

// Whether `path` still leads to the file `made` is open on (the open descriptor keeps its
// inode from being reused): 0 when it does, ESTALE when the name is gone or leads to another
// file, else the errno that kept it from being known.
int CheckStillNames(const std::u16string& path, const File& made) {
    struct stat st {};
    if (const int e = made.Stat(&st)) return e;
    nimbrel::platform::FileInfo now;
    const int e = nimbrel::platform::GetFileInfo(Utf16ToUtf8(path), &now, false);
    if (e == ENOENT) return ESTALE;
    if (e != 0) return e;
    return nimbrel::platform::SameFile(now, st) ? 0 : ESTALE;
}

// Removes a file we made; a failure leaves it for the temporary folder's own cleaning.
void RemoveOwnFile(const std::u16string& path) noexcept {
    if (!path.empty()) (void)nimbrel::platform::RemoveFile(Utf16ToUtf8(path));
}

// Copies the whole of `from` into `to` (both open); 0 or errno. Files of 4 GiB or more are
// refused by the write limit.
int CopyFileContent(const File& from, const File& to) {
    std::vector<unsigned char> buffer(kCopyChunk);
    uint64_t offset = 0;
    for (;;) {
        size_t got = 0;
        if (int e = from.ReadAt(buffer.data(), buffer.size(), offset, &got)) return e;
        if (got == 0) return 0;
        if (int e = to.WriteAt(buffer.data(), got, offset)) return e;
        offset += got;
    }
}

}  // namespace

CORRenderDocument::CORRenderDocument() : m_fileClass(RUNTIME_CLASS(CXMLFile)) {
    try {
        m_paginator = std::make_unique<COPPaginator>();
    } catch (const std::exception&) {
        // The paginator is made again when a working file opens.
    }
}

CORRenderDocument::~CORRenderDocument() {
    ReleaseWorkingFile();
    m_paginator.reset();
}

void CORRenderDocument::ReleaseWorkingFile() noexcept {
    if (m_paginator) m_paginator->Detach();
    if (m_workingFile) {
        const std::u16string path = m_workingFile->GetPath();
        m_workingFile.reset();  // the insert file commits here, before the file goes
        if (!path.empty() && path == m_tempPath) RemoveOwnFile(path);
    }
    m_tempPath.clear();
}

bool CORRenderDocument::SetFileClass(const SRuntimeClass* fileClass) {
    if (!fileClass || !fileClass->IsDerivedFrom(RUNTIME_CLASS(CXMLFile))) return false;
    m_fileClass = fileClass;
    return true;
}

std::u16string CORRenderDocument::GetTempFolder() {
    return Utf8ToUtf16(nimbrel::platform::TempFolder());
}

std::u16string CORRenderDocument::GetTempFilePrefix() const {
    return u"~odf";
}

std::u16string CORRenderDocument::TempNameStart(std::u16string_view prefix) {
    // The platform's temporary names use the first three characters of the prefix; a
    // folder separator in it would leave the temporary folder.
    std::u16string start(prefix.substr(0, 3));
    for (char16_t& c : start)
        if (c == u'/' || c == 0) c = u'_';
    return start;
}

int CORRenderDocument::RemoveEndedWorkingFiles(std::u16string_view folder, std::u16string_view prefix) {
    return TInsertFile32::RemoveEndedEmptyFiles(folder, TempNameStart(prefix), u".tmp");
}

void CORRenderDocument::RemoveEndedWorkingFiles() {
    (void)RemoveEndedWorkingFiles(GetTempFolder(), GetTempFilePrefix());
}

template <class Fill>
bool CORRenderDocument::OpenNewWorkingFile(const Fill& fill) {
    for (int attempt = 1;; ++attempt) {
        std::u16string path;
        File made;
        if (!MakeTempFileName(&path, &made)) return false;
        // The content is written through the descriptor that created the file, and the
        // file opened as the working file while that descriptor still holds its inode.
        if (const int e = fill(made)) {
            SetErrorNumber(e);
            RemoveOwnFile(path);
            return false;
        }
        if (!OpenWorkingFile(path)) {
            // EWOULDBLOCK: a cleaner held the new file's flock while it looked at it.
            const bool looked = GetErrorNumber() == EWOULDBLOCK;
            RemoveOwnFile(path);
            if (looked && attempt < kWorkingFileAttempts) continue;
            return false;
        }
        m_tempPath = path;
        const int e = CheckStillNames(path, made);
        if (e == 0) return true;
        // A cleaner removed the name before the working file held it: the working file is
        // on a file that has no name (or on one its own open made again), and goes.
        ReleaseWorkingFile();
        if (e != ESTALE || attempt >= kWorkingFileAttempts) {
            SetErrorNumber(e);
            return false;
        }
    }
}

int CORRenderDocument::MakeTempFileName(std::u16string* path, File* created) {
    if (!path) {
        SetErrorNumber(EINVAL);
        return 0;
    }
    File file;
    std::string made;
    if (const int e = nimbrel::platform::CreateUniqueFile(
            Utf16ToUtf8(GetTempFolder()), Utf16ToUtf8(TempNameStart(GetTempFilePrefix())), ".tmp", &file, &made)) {
        SetErrorNumber(e);
        return 0;
    }
    *path = Utf8ToUtf16(made);
    if (created) *created = std::move(file);
    return 1;
}

int CORRenderDocument::OpenWorkingFile(std::u16string_view path) {
    if (!m_fileClass) {
        SetErrorNumber(EINVAL);
        return 0;
    }
    std::unique_ptr<CXMLFile> file;
    try {
        std::unique_ptr<CRuntimeObject> object(m_fileClass->CreateObject());
        auto* xml = dynamic_cast<CXMLFile*>(object.get());
        if (!xml) {
            SetErrorNumber(object ? EINVAL : ENOMEM);
            return 0;
        }
        (void)object.release();
        file.reset(xml);
        if (!InitElementRegistry() || !file->Init(&DocumentVocabulary())) {
            SetErrorNumber(EIO);
            return 0;
        }
        SInsertFileError error;
        if (!file->Open(path, kRootName, &error)) {
            SetErrorNumber(error.m_lOsError);
            return 0;
        }
        if (!m_paginator) m_paginator = std::make_unique<COPPaginator>();
    } catch (const std::bad_alloc&) {
        SetErrorNumber(ENOMEM);
        return 0;
    } catch (const CVLMemoryException&) {
        SetErrorNumber(ENOMEM);
        return 0;
    } catch (const CVLFileException& e) {
        SetErrorNumber(e.FileOsError() != 0 ? e.FileOsError() : static_cast<int>(e.OsError()));
        return 0;
    } catch (const CVLException& e) {
        SetErrorNumber(static_cast<int>(e.OsError()));
        return 0;
    } catch (const std::exception&) {
        SetErrorNumber(EIO);
        return 0;  // the new object (if any) goes here, the document keeps what it had
    }

    CDocAutoLock documentLock;
    CXMLTreeAutoLock treeLock(file.get());
    CXMLElementBase* root = file->GetRoot();
    if (!root) {
        SetErrorNumber(EIO);
        return 0;
    }
    // The old working file goes only now that the new one is open. Pages, queue and style
    // runs of the old file are released while its marks still exist.
    m_paginator->Detach();
    const std::u16string oldPath = m_workingFile ? m_workingFile->GetPath() : std::u16string();
    m_workingFile = std::move(file);  // the old object is destroyed (and commits) here
    if (!oldPath.empty() && oldPath == m_tempPath && oldPath != path) {
        RemoveOwnFile(oldPath);
        m_tempPath.clear();
    }
    m_paginator->Attach(root);
    ClearErrorNumber();
    return 1;
}

bool CORRenderDocument::OnNewDocument() {
    if (!CDocumentBase::OnNewDocument()) {
        SetErrorNumber(EIO);
        return false;
    }
    // What ended processes left empty goes first: a killed program never removes its own.
    RemoveEndedWorkingFiles();
    if (!OpenNewWorkingFile([](const File&) { return 0; })) return false;
    m_openedFromFile = 0;
    m_untitled = 1;
    m_loaded = 1;
    return true;
}

bool CORRenderDocument::OnOpenDocument(std::u16string_view path) {
    // Saves snapshot the working copy into `path`, which is never opened as an insert file:
    // what a killed save left beside it goes now.
    (void)TInsertFile32::RemoveDeadLeftovers(path);
    File source;
    if (const int e = source.Open(Utf16ToUtf8(path), O_RDONLY)) {
        SetErrorNumber(e);
        return false;
    }
    RemoveEndedWorkingFiles();
    // The copy is fsynced (a failed sync of a written file is a failed write) before the
    // working file opens it.
    const auto copy = [&source](const File& made) {
        const int e = CopyFileContent(source, made);
        return e != 0 ? e : made.Sync();
    };
    if (!OpenNewWorkingFile(copy)) return false;
    (void)CDocumentBase::OnOpenDocument(path);
    m_loaded = 1;
    m_openedFromFile = 1;
    m_untitled = 0;
    SetPathName(path, true);
    return true;
}

bool CORRenderDocument::OnSaveDocument(std::u16string_view target) {
    CDocAutoLock documentLock;
    if (!m_workingFile || target.empty() || target == m_tempPath) return false;
    // A snapshot without the edits still in the tree would save old content as success.
    if (!m_workingFile->SaveModified()) return false;
    TInsertFile32* insertFile = m_workingFile->GetInsertFile();
    if (!insertFile) return false;
    if (insertFile->StartSnapshot(target, 0) != kSnapshotStarted) return false;
    if (insertFile->WaitForSnapshot() != 0) return false;
    SetModifiedFlag(false);
    return true;
}

bool CORRenderDocument::DoSave(const std::u16string* path, bool replace) {
    if (path && !path->empty()) return CDocumentBase::DoSave(path, replace);
    if (m_untitled || GetPathName().empty()) return CDocumentBase::DoSave(nullptr, replace);
    const std::u16string current = GetPathName();
    return CDocumentBase::DoSave(&current, replace);
}

void CORRenderDocument::SetPathName(std::u16string_view path, bool addToRecentFiles) {
    CDocumentBase::SetPathName(path, addToRecentFiles);
    if (!GetPathName().empty()) m_untitled = 0;
}

void CORRenderDocument::OnCloseDocument() {
    CDocumentBase::OnCloseDocument();
}

bool CORRenderDocument::ReloadDocument() {
    if (GetPathName().empty()) return false;
    const std::u16string path = GetPathName();
    return OnOpenDocument(path);
}

bool CORRenderDocument::WriteStyledCopy(std::u16string_view target, std::u16string_view text) {
    CDocAutoLock documentLock;
    if (!m_workingFile || target.empty() || target == m_tempPath) return false;
    auto* ownRoot = dynamic_cast<COOOfficeDocument*>(m_workingFile->GetRoot());
    if (!ownRoot) return false;
    if (text.size() > static_cast<size_t>(INT32_MAX)) return false;

    // The new document is built in a file of its own beside the target and renamed over it
    // only when complete, so the target holds its old or its new content at every moment.
    const std::string targetUtf8 = Utf16ToUtf8(target);
    std::string buildPath;
    {
        File made;
        if (nimbrel::platform::CreateUniqueFile(nimbrel::platform::ParentFolder(targetUtf8), ".~sc", ".tmp", &made,
                                                &buildPath) != 0)
            return false;
        if (made.Close() != 0) {
            RemoveOwnFile(Utf8ToUtf16(buildPath));
            return false;
        }
    }
    bool ok = false;
    try {
        CXMLFile copy;
        if (copy.Init(&DocumentVocabulary()) && copy.Open(Utf8ToUtf16(buildPath), kRootName)) {
            {
                CXMLTreeAutoLock copyLock(&copy);
                CXMLTreeAutoLock ownLock(m_workingFile.get());  // released first
                auto* newRoot = dynamic_cast<COOOfficeDocument*>(copy.GetRoot());
                ok = newRoot && ownRoot->CopyAttributesTo(newRoot);
                const std::pair<CXMLElementBase*, CXMLElementBase*> parts[] = {
                    {newRoot ? newRoot->m_meta : nullptr, ownRoot->m_meta},
                    {newRoot ? newRoot->m_scripts : nullptr, ownRoot->m_scripts},
                    {newRoot ? newRoot->m_officeStyles : nullptr, ownRoot->m_officeStyles},
                    {newRoot ? newRoot->m_automaticStyles : nullptr, ownRoot->m_automaticStyles},
                    {newRoot ? newRoot->m_masterStyles : nullptr, ownRoot->m_masterStyles},
                };
                for (const auto& [to, from] : parts) ok = ok && to && from && to->CopyFrom(from);
                CXMLElementBase* officeText = ok ? newRoot->m_officeText : nullptr;
                ok = ok && officeText && officeText->RemoveAllChildren();
                CXMLElementBase* paragraph = nullptr;
                if (ok) {
                    CXMLInsertOne insertParagraph(u"text:p", &DocumentVocabulary());
                    ok = officeText->InsertAt(0, insertParagraph, &paragraph) && paragraph;
                }
                if (ok) {
                    const std::u16string owned(text);
                    CXMLInsertTextElement insertText(u"text element", &ParagraphVocabulary(), nullptr, owned.c_str(),
                                                     static_cast<int32_t>(owned.size()));
                    ok = paragraph->InsertAt(0, insertText, nullptr);
                }
                ok = ok && copy.SaveModified();
            }
            // The edits reach the file only through the commit; a failed commit raises.
            if (ok) copy.Close();
        }
    } catch (const std::exception&) {
        ok = false;
    }
    if (ok) {
        // A replaced target keeps its permissions.
        nimbrel::platform::FileInfo info;
        if (nimbrel::platform::GetFileInfo(targetUtf8, &info) == 0 && info.isRegular)
            ok = nimbrel::platform::ChangeMode(buildPath, info.mode & 07777) == 0;
        ok = ok && nimbrel::platform::RenameFile(buildPath, targetUtf8) == 0;
        if (ok) (void)nimbrel::platform::SyncParentFolder(targetUtf8);
    }
    if (!ok) {
        RemoveOwnFile(Utf8ToUtf16(buildPath));
        return false;
    }
    SetModifiedFlag(false);
    m_untitled = 0;
    return true;
}
