// The transcript document; see CorvaneDoc.h.
#include "app/Transcript/CorvaneDoc.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <exception>
#include <string_view>

#include <unistd.h>

#include "VLLib/Source/FilePath/FileOps.h"
#include "VLLib/Source/OwnerFile/OwnerRecord.h"
#include "XMLlib/Locks/LockableClass.h"
#include "XMLlib/Tree/XMLElementBase.h"
#include "document/Registry/ElementRegistry.h"
#include "layout/Document/DocumentLock.h"
#include "layout/Paginator/Paginator.h"
#include "platform/file_io.h"
#include "platform/replacement_file.h"
#include "platform/text_codec.h"

using nimbrel::platform::File;
using nimbrel::platform::LocalDateTime;
using nimbrel::platform::Utf16ToUtf8;
using nimbrel::platform::Utf8ToUtf16;

namespace {

// Pieces of the combined file are copied in at most this many bytes.
constexpr uint32_t kCopyPiece = 65536;
// Names tried for an auto-save file before giving up (one per second).
constexpr int kAutoSaveTries = 100000;

// `time` plus `seconds`, on the proleptic Gregorian calendar (no zone, no daylight saving:
// the name is a wall-clock label).
LocalDateTime AddSeconds(const LocalDateTime& time, int64_t seconds) {
    std::tm tm{};
    tm.tm_year = time.year - 1900;
    tm.tm_mon = time.month - 1;
    tm.tm_mday = time.day;
    tm.tm_hour = time.hour;
    tm.tm_min = time.minute;
    tm.tm_sec = time.second;
    const time_t t = timegm(&tm) + static_cast<time_t>(seconds);
    std::tm out{};
    gmtime_r(&t, &out);
    LocalDateTime result = time;
    result.year = out.tm_year + 1900;
    result.month = out.tm_mon + 1;
    result.day = out.tm_mday;
    result.hour = out.tm_hour;
    result.minute = out.tm_min;
    result.second = out.tm_sec;
    result.dayOfWeek = out.tm_wday;
    return result;
}

// "YYYY-MM-DD-hhmmss" with the hour on the 24-hour clock (00..23).
std::u16string AutoSaveStem(const LocalDateTime& time) {
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d-%02d%02d%02d", time.year, time.month, time.day, time.hour,
                  time.minute, time.second);
    return Utf8ToUtf16(text);
}

// Whether a replacement file's target (platform/replacement_file.h) is one a save of this
// document kind writes: an auto-save name's extension, or the save's own target.
bool IsOwnSaveTarget(std::string_view name, std::string_view target) {
    static const std::string extension = Utf16ToUtf8(std::u16string(CCorvaneDoc::kAutoSaveExtension));
    return name == target ||
           (name.size() > extension.size() && name.substr(name.size() - extension.size()) == extension);
}

// The folder part and the last element of a path.
std::u16string FolderOf(std::u16string_view path) {
    const size_t slash = path.find_last_of(u'/');
    if (slash == std::u16string_view::npos) return u".";
    if (slash == 0) return u"/";
    return std::u16string(path.substr(0, slash));
}
std::u16string NameOf(std::u16string_view path) {
    const size_t slash = path.find_last_of(u'/');
    return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

// The backup beside `path`: its title + "-hlq" + its extension.
std::u16string BackupNameOf(std::u16string_view path) {
    const std::u16string name = NameOf(path);
    const size_t dot = name.find_last_of(u'.');
    const bool hasExtension = dot != std::u16string::npos && dot > 0;
    const std::u16string title = hasExtension ? name.substr(0, dot) : name;
    const std::u16string extension = hasExtension ? name.substr(dot) : std::u16string();
    const std::u16string folder = FolderOf(path);
    return (folder == u"/" ? folder : folder + u"/") + title + std::u16string(CCorvaneDoc::kBackupSuffix) + extension;
}

// Copies [from, to) of a source's bytes into `out` at `*at`; 0 or errno.
int CopySourceRange(CXMLSource& source, uint32_t from, uint32_t to, File& out, uint64_t* at) {
    std::string piece;
    try {
        while (from < to) {
            const uint32_t n = std::min(to - from, kCopyPiece);
            piece.resize(n);
            if (source.Read(from, n, piece.data()) != n) return EIO;
            if (const int rc = out.WriteAt(piece.data(), n, *at); rc != 0) return rc;
            *at += n;
            from += n;
        }
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    } catch (const std::exception&) {
        // The insert file reports a failed read by an exception.
        return EIO;
    }
    return 0;
}

CXMLElementBase* FindChildNamed(CXMLElementBase* parent, std::u16string_view name) {
    if (!parent) return nullptr;
    for (int32_t i = 0; i < parent->GetChildCount(); ++i) {
        CXMLElementBase* child = parent->GetChild(static_cast<uint32_t>(i));
        if (child && child->GetName() && std::u16string_view(child->GetName()) == name) return child;
    }
    return nullptr;
}

// The first vtx:annotations-document child of office:meta, or null.
CXMLElementBase* FindAnnotationsDocument(CXMLElementBase* meta) {
    return FindChildNamed(meta, u"vtx:annotations-document");
}

}  // namespace

RUNTIME_CLASS_IMPLEMENT(CCorvaneDoc, CORRenderDocument)

bool RegisterTranscriptClasses() {
    return RegisterLayoutClasses() && RegisterTranscriptFileClasses() &&
           RegisterRuntimeClass(RUNTIME_CLASS(CCorvaneDoc));
}

CCorvaneDoc::CCorvaneDoc() : m_ownerFiles(std::make_unique<CVLOwnerFileMgr>()) {
    (void)SetFileClass(RUNTIME_CLASS(CKRODFFile));
    m_tempFolder = CORRenderDocument::GetTempFolder();
    m_ownerFiles->Attach(this);
    m_ownerFiles->SetCheckInterval(5000);
    m_ownerFiles->SetPollInterval(5000);
    m_workingFileTime = nimbrel::platform::Clock().LocalTime();
}

int CCorvaneDoc::RemoveEndedTranscriptFiles() {
    return CORRenderDocument::RemoveEndedWorkingFiles(nimbrel::platform::Utf8ToUtf16(nimbrel::platform::TempFolder()),
                                                      kTempFilePrefix);
}

CCorvaneDoc::~CCorvaneDoc() {
    m_ownerFiles->Attach(nullptr);
    if (m_annotationFile) {
        const std::u16string path = m_annotationFile->GetPath();
        m_annotationFile.reset();  // the object first: its insert file commits as it goes
        if (!path.empty()) (void)nimbrel::platform::RemoveFile(Utf16ToUtf8(path));
    }
}

bool CCorvaneDoc::OnNewDocument() {
    CDocAutoLock lock;
    (void)m_ownerFiles->Unlock();
    if (!InitElementRegistry()) {
        SetErrorNumber(EIO);
        return false;
    }
    return CORRenderDocument::OnNewDocument();
}

int CCorvaneDoc::OpenWorkingFile(std::u16string_view path) {
    const LocalDateTime now = nimbrel::platform::Clock().LocalTime();
    if (!CORRenderDocument::OpenWorkingFile(path)) return 0;
    m_workingFileTime = now;
    return 1;
}

CKRODFFile* CCorvaneDoc::GetXMLFile() const noexcept {
    return dynamic_cast<CKRODFFile*>(GetWorkingFile());
}

std::string CCorvaneDoc::GetWorkingPath() const {
    return nimbrel::platform::Utf16ToUtf8(GetTempPath());
}

void CCorvaneDoc::InvalidateLastPage() {
    COPPaginator* paginator = GetPaginator();
    if (!paginator) return;
    // An empty layout has no last page (the paginator ignores -1 as well).
    const int32_t last = paginator->GetPageCount() - 1;
    if (last >= 0) (void)paginator->InvalidatePage(last, false);
}

int32_t CCorvaneDoc::CopyXmlToBuffer(void* buffer, uint32_t size) {
    CKRODFFile* file = GetXMLFile();
    if (!file) return 0;
    CDocAutoLock lock;
    CXMLTreeAutoLock treeLock(file);
    const uint32_t length = file->GetLength();
    if (size < length) {
        const int64_t result = -static_cast<int64_t>(length) - kTooSmallBias;
        return result < INT32_MIN ? INT32_MIN : static_cast<int32_t>(result);
    }
    if (length > static_cast<uint32_t>(INT32_MAX)) return kReadFailed;
    auto* out = static_cast<char*>(buffer);
    uint32_t done = 0;
    try {
        while (done < length) {
            const uint32_t piece = std::min<uint32_t>(length - done, 65536);
            const uint32_t got = file->Read(done, piece, out + done);
            if (got != piece) return kReadFailed;
            done += got;
        }
    } catch (const std::exception&) {
        // The insert file reports a failed read by an exception.
        return kReadFailed;
    }
    return static_cast<int32_t>(length);
}

// ---- owner file ----

int CCorvaneDoc::QueryOwnerState() {
    return !GetPathName().empty() && !m_ownerFiles->IsLocked() ? 1 : 0;
}

bool CCorvaneDoc::WriteOwnerFileText(CVLOwnerFileMgr& manager) {
    if (!manager.IsLocked()) return false;
    std::string record;
    if (!MakeOwnerRecord(&record)) return false;
    uint32_t written = 0;
    return manager.WriteOwnerInfo(record.data(), static_cast<uint32_t>(record.size()), &written) &&
           written == record.size();
}

bool CCorvaneDoc::SplitOwnerFileText(const char16_t* text, std::u16string* user, std::u16string* time) {
    if (!text) return false;
    const std::u16string_view view(text);
    const size_t tab = view.find(u'\t');
    if (tab == std::u16string_view::npos) {
        if (user) user->assign(view);
        return true;
    }
    if (user) user->assign(view.substr(0, tab));
    if (time) time->assign(view.substr(tab + 1));
    return true;
}

// ---- open ----

bool CCorvaneDoc::OnOpenDocument(std::u16string_view path) {
    // A hidden file (the owner files, backups in progress) is never opened as a document.
    const std::u16string name = NameOf(path);
    if (name.empty() || name[0] == u'.') return false;
    if (!CORRenderDocument::OnOpenDocument(path)) return false;
    CDocAutoLock lock;
    // The paginator queued the whole new document when it attached: lay it out. A page that
    // fails stays queued; the document is open either way.
    if (COPPaginator* paginator = GetPaginator()) (void)paginator->PaginatePending(-1);
    return true;
}

// ---- save ----

std::u16string CCorvaneDoc::MakeAutoSaveName() {
    if (!m_autoSavePath.empty()) return m_autoSavePath;
    std::u16string folder = m_autoSaveFolder.empty() ? std::u16string(u".") : m_autoSaveFolder;
    if (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
    const std::u16string prefix = folder == u"/" ? folder : folder + u"/";
    LocalDateTime time = m_workingFileTime;
    for (int i = 0; i < kAutoSaveTries; ++i, time = AddSeconds(time, 1)) {
        std::u16string name = prefix + AutoSaveStem(time) + std::u16string(kAutoSaveExtension);
        if (!nimbrel::platform::PathExists(Utf16ToUtf8(name))) {
            m_autoSavePath = std::move(name);
            break;
        }
    }
    return m_autoSavePath;
}

int CCorvaneDoc::WriteCombinedTo(File& out) {
    CKRODFFile* main = GetXMLFile();
    if (!main) return EINVAL;
    CDocAutoLock documentLock;
    CXMLTreeAutoLock mainLock(main);
    // The tree's edits go into the file first, so the bytes copied are the document's.
    if (!main->SaveModified()) return EIO;
    uint32_t length = 0;
    try {
        length = main->GetLength();
    } catch (const std::exception&) {
        return EIO;
    }
    uint64_t at = 0;
    if (!m_annotationFile) return CopySourceRange(*main, 0, length, out, &at);

    CXMLTreeAutoLock annotationLock(m_annotationFile.get());
    if (!m_annotationFile->SaveModified()) return EIO;
    CXMLElementBase* annotationRoot = m_annotationFile->GetRoot();
    CXMLElementBase* meta = FindChildNamed(main->GetRoot(), u"office:meta");
    if (!annotationRoot || !meta) return EINVAL;
    // The main file's bytes around its own annotations element (or the end of office:meta's
    // content), with the annotation file's root element between them.
    uint32_t cutStart = 0;
    uint32_t cutEnd = 0;
    if (CXMLElementBase* own = FindAnnotationsDocument(meta)) {
        cutStart = own->GetRange(&cutEnd);
    } else {
        meta->GetContentRange(&cutStart);
        if (meta->GetChildCount() == 0) {
            // <office:meta/> has no content to insert into.
            return EINVAL;
        }
        cutEnd = cutStart;
    }
    uint32_t rootEnd = 0;
    const uint32_t rootStart = annotationRoot->GetRange(&rootEnd);
    if (cutStart > cutEnd || cutEnd > length || rootStart > rootEnd) return EINVAL;
    if (const int rc = CopySourceRange(*main, 0, cutStart, out, &at); rc != 0) return rc;
    if (const int rc = CopySourceRange(*m_annotationFile, rootStart, rootEnd, out, &at); rc != 0) return rc;
    return CopySourceRange(*main, cutEnd, length, out, &at);
}

bool CCorvaneDoc::WriteCombinedFile(std::u16string_view path) {
    if (!GetXMLFile() || path.empty()) return false;
    const int rc =
        nimbrel::platform::ReplaceFileAtomically(Utf16ToUtf8(path), [this](File& out) { return WriteCombinedTo(out); });
    if (rc != 0) SetErrorNumber(rc);
    return rc == 0;
}

bool CCorvaneDoc::SafeSave() {
    const std::u16string target = MakeAutoSaveName();
    if (target.empty()) {
        SetErrorNumber(EEXIST);
        return false;
    }
    return SafeSave(target);
}

bool CCorvaneDoc::SafeSave(std::u16string_view target) {
    if (target.empty() || !GetXMLFile() || target == GetTempPath()) {
        SetErrorNumber(EINVAL);
        return false;
    }
    ClearErrorNumber();
    const std::string targetPath = Utf16ToUtf8(target);
    // What saves into this folder that were killed on the way left behind goes first (never
    // a live writer's).
    const std::string targetName = Utf16ToUtf8(NameOf(target));
    (void)nimbrel::platform::RemoveEndedReplacements(
        nimbrel::platform::ParentFolder(targetPath),
        [&targetName](std::string_view name) { return IsOwnSaveTarget(name, targetName); });
    // A new file: written beside, fsynced and renamed into place.
    if (!nimbrel::platform::PathExists(targetPath)) return WriteCombinedFile(target);

    // An existing file: the new content is written and fsynced beside it, then swapped in
    // while the old content stays under the backup name; the backup goes only once the new
    // file is in place. The new file holds its flock until then (a second descriptor keeps
    // it past the checked close), so that only a writer killed on the way leaves it to the
    // cleaning above.
    File replacement;
    std::string replacementPath;
    if (const int e = nimbrel::platform::CreateReplacementFile(targetPath, &replacement, &replacementPath)) {
        SetErrorNumber(e);
        return false;
    }
    int rc = WriteCombinedTo(replacement);
    if (rc == 0) rc = replacement.Sync();
    File lockHolder;
    if (rc == 0) rc = nimbrel::platform::CloseKeepingLock(&replacement, &lockHolder);
    if (rc != 0) {
        (void)nimbrel::platform::RemoveFile(replacementPath);
        SetErrorNumber(rc);
        return false;
    }
    const std::u16string backup = BackupNameOf(target);
    const std::string backupPath = Utf16ToUtf8(backup);
    int replaceError = 0;
    if (!SafeReplaceFile(target, Utf8ToUtf16(replacementPath), backup, 0, 1, 0, &replaceError)) {
        // The old content is still under the target's name: the replacement and any second
        // name of the old content go.
        SetErrorNumber(replaceError);
        (void)nimbrel::platform::RemoveFile(replacementPath);
        if (nimbrel::platform::PathExists(targetPath)) (void)nimbrel::platform::RemoveFile(backupPath);
        return false;
    }
    (void)nimbrel::platform::RemoveFile(backupPath);
    return true;
}

int CCorvaneDoc::WorkingCopyError() const {
    CKRODFFile* file = GetXMLFile();
    const TInsertFile32* insert = file != nullptr ? file->GetInsertFile() : nullptr;
    return insert != nullptr ? insert->WorkingFileError() : 0;
}

bool CCorvaneDoc::OnSaveDocument(std::u16string_view path) {
    CDocAutoLock lock;
    const bool wasModified = IsModified();
    SetModifiedFlag(false);
    const bool saved = path.empty() ? SafeSave() : SafeSave(path);
    if (!saved) SetModifiedFlag(wasModified);
    return saved;
}

bool CCorvaneDoc::DoSave(const std::u16string* path, bool replace) {
    const std::u16string target = path && !path->empty() ? *path : MakeAutoSaveName();
    if (target.empty() || !OnSaveDocument(target)) return false;
    if (replace) {
        SetPathName(target, true);
        if (!m_ownerFiles->IsOwnLock(target)) {
            (void)m_ownerFiles->Unlock();
            if (m_ownerFiles->Lock(target, kOwnerFileAttributes)) (void)WriteOwnerFileText(*m_ownerFiles);
        }
    }
    if (!m_supersededPath.empty()) {
        (void)nimbrel::platform::RemoveFile(Utf16ToUtf8(m_supersededPath));
        m_supersededPath.clear();
    }
    return true;
}

bool CCorvaneDoc::DoFileSave() {
    const std::u16string current = GetPathName();
    const std::string path = Utf16ToUtf8(current);
    const bool usable = !current.empty() && nimbrel::platform::PathExists(path) && access(path.c_str(), W_OK) == 0 &&
                        m_ownerFiles->IsLocked();
    if (!usable) return DoSave(nullptr, true);
    return DoSave(&current, true);
}

bool CCorvaneDoc::SaveModified() {
    if (!m_embedded && !m_saveMode) return false;
    if (!GetPathName().empty() && m_supersededPath.empty()) return CORRenderDocument::SaveModified();
    if (IsModified() && !DoFileSave()) return false;
    return true;
}

bool CCorvaneDoc::SaveKeepingModified() {
    const bool wasModified = IsModified();
    const bool saved = DoSave(nullptr, false);
    SetModifiedFlag(wasModified);
    return saved;
}

void CCorvaneDoc::OnCloseDocument() {
    m_closing = true;
    if (!m_supersededPath.empty()) {
        (void)nimbrel::platform::RemoveFile(Utf16ToUtf8(m_supersededPath));
        m_supersededPath.clear();
    }
    // An auto-save file the document took as its path is the user's saved document and
    // stays; one that only served as a recovery copy goes.
    if (!m_autoSavePath.empty() && m_autoSavePath != GetPathName())
        (void)nimbrel::platform::RemoveFile(Utf16ToUtf8(m_autoSavePath));
    m_ownerFiles->Attach(nullptr);
    CORRenderDocument::OnCloseDocument();
}
