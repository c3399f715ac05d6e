// CORRenderDocument: a document that never edits the file the user chose. It copies that
// file to a private working file (created O_EXCL, mode 0600, in the temporary folder),
// opens the copy as an XML document edited in place (a CXMLFile, or the subclass a
// derived document sets), owns the paginator that lays the document out, and saves by
// writing a snapshot of the working file to the target path.
//
// States of the working file:
//
//     none --OnNewDocument------> new empty working file "<prefix><unique>.tmp" (untitled)
//     none --OnOpenDocument(p)--> copy of p (path p, opened from file)
//     open --OnOpenDocument / ReloadDocument / OnNewDocument--> a fresh working file;
//          only once it is open does it replace the old one, in this order:
//            1. the paginator detaches (pages, queue and style runs released while the
//               old file and its marks still live),
//            2. the old file object is destroyed (its insert file commits as it goes),
//            3. the old working file is deleted from disk,
//            4. the paginator attaches to the new root.
//          A failure leaves the document as it was and removes whatever it made.
//     open --OnSaveDocument(t)--> t receives a snapshot of the working file's bytes; the
//          working file stays.
//     open --destroyed----------> paginator detached and destroyed, file object
//          destroyed, then the working file deleted.
//
// The insert file commits when destroyed: deleting a working file before its object
// would put the file back on disk, so objects always go before their files.
//
// The save and WriteStyledCopy hold the global document lock (g_docLock), so a parser
// pass never changes the tree while they run. Everything else runs on the user-interface
// thread; the only other thread is the insert file's snapshot writer, which the save
// waits for.
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "XMLlib/Runtime/RuntimeClass.h"
#include "platform/document_base.h"
#include "platform/file_io.h"

class CXMLFile;
class COPPaginator;

class CORRenderDocument : public nimbrel::platform::CDocumentBase, public CRuntimeObject {
    RUNTIME_CLASS_DECLARE(CORRenderDocument)
public:
    // File class CXMLFile, no working file, untitled, not loaded; creates the paginator.
    CORRenderDocument();
    // Paginator detached and destroyed, then the working-file object, then its file.
    ~CORRenderDocument() override;

    // ---- file class ----
    // Refuses (false, nothing changed) a class that is not CXMLFile or derived from it.
    bool SetFileClass(const SRuntimeClass* fileClass);
    const SRuntimeClass* GetFileClass() const noexcept { return m_fileClass; }

    // ---- what the document holds ----
    // The working file (null until one is open).
    CXMLFile* GetWorkingFile() const noexcept { return m_workingFile.get(); }
    COPPaginator* GetPaginator() const noexcept { return m_paginator.get(); }
    // The working file's path (empty when none).
    const std::u16string& GetTempPath() const noexcept { return m_tempPath; }
    // Why the last OnNewDocument, OnOpenDocument or OpenWorkingFile failed, as an errno
    // value: the system's own error where one caused it, ENOMEM when memory ran out, EIO
    // for anything else. 0 after a success.
    int GetErrorNumber() const noexcept { return m_errorNumber; }

    // ---- operations of its own (overridable) ----
    // Writes a new document at `target` that has this document's styles (root attributes,
    // meta, scripts, styles, automatic styles, master styles) and one paragraph holding
    // `text`. Under the document lock. The new document is built beside the target and
    // renamed over it (keeping the target's permissions), so the target is always wholly
    // old or new. On success the modified flag is cleared and the document counts as
    // titled. False when any step fails (the target then unchanged).
    virtual bool WriteStyledCopy(std::u16string_view target, std::u16string_view text);
    virtual int IsUntitled() const { return m_untitled; }
    virtual int IsLoaded() const { return m_loaded; }
    virtual int IsOpenedFromFile() const { return m_openedFromFile; }
    // OnOpenDocument with the document's current path (false without one).
    virtual bool ReloadDocument();
    // 0 here.
    virtual int QueryOwnerState() { return 0; }
    // Opens `path` as the working file (see the top for the replacement order): 1 on
    // success; 0 (the document unchanged) when there is no file class, the object cannot
    // be made, Init or Open fails, the document has no root, or no paginator can be made.
    virtual int OpenWorkingFile(std::u16string_view path);
    // Creates a new, empty, unique file (O_EXCL, mode 0600) in GetTempFolder() named by the
    // first three characters of GetTempFilePrefix(), random characters and ".tmp". 1 with
    // `path` set (and the creating descriptor in `created`, when given); 0 on failure.
    virtual int MakeTempFileName(std::u16string* path, nimbrel::platform::File* created = nullptr);
    // The system's temporary folder ($TMPDIR, else /tmp).
    virtual std::u16string GetTempFolder();
    // "~odf".
    virtual std::u16string GetTempFilePrefix() const;

    // The start of the names MakeTempFileName gives for `prefix` (a GetTempFilePrefix()): its
    // first three characters, made safe for a file name.
    static std::u16string TempNameStart(std::u16string_view prefix);
    // Removes the empty working files that ended processes left in `folder` under names
    // made for `prefix`, never one that a live document holds open
    // (TInsertFile32::RemoveEndedEmptyFiles). How many were removed.
    static int RemoveEndedWorkingFiles(std::u16string_view folder, std::u16string_view prefix);

    // ---- the framework's steps ----
    // The base step, then untitled = 0 when the path is not empty.
    void SetPathName(std::u16string_view path, bool addToRecentFiles = true) override;
    // A new temporary working file opened as a new document (root "office:document").
    // True with opened-from-file 0, untitled 1, loaded 1; false (document unchanged, the
    // new file removed) when the working file cannot be made or opened.
    bool OnNewDocument() override;
    // Copies `path` into a new working file through the descriptor that created it and
    // opens the copy; the chosen file is only ever read. True with loaded 1, opened from
    // file 1, untitled 0 and the document's path set; false (document unchanged, the copy
    // removed) when the copy or the open fails.
    bool OnOpenDocument(std::u16string_view path) override;
    // Under the document lock: the working file writes its modified elements, then its
    // insert file writes a snapshot to `target` (token 0) and the call waits for it. True,
    // with the modified flag cleared, only when both succeeded; false without a working
    // file, for the working file's own path, or when the snapshot did not start (nothing
    // waited for) or failed.
    bool OnSaveDocument(std::u16string_view target) override;
    // An explicit path is used as given; otherwise an untitled document asks the path
    // prompt (false without one) and a titled one saves under its path.
    bool DoSave(const std::u16string* path, bool replace) override;
    // The framework's close.
    void OnCloseDocument() override;

private:
    // Detaches the paginator, destroys the working-file object, then deletes its file
    // (when it is the document's own temporary file).
    void ReleaseWorkingFile() noexcept;
    // Removes the empty working files of this document's kind that ended processes left in
    // GetTempFolder().
    void RemoveEndedWorkingFiles();
    // Makes a new working file, lets `fill` write its content through the creating
    // descriptor (0 or errno), and opens it; true with the file as the document's own
    // temporary file. A cleaner of another process may take an empty new file's name
    // before the working file holds it: then a new one is made, a few times.
    template <class Fill>
    bool OpenNewWorkingFile(const Fill& fill);

    const SRuntimeClass* m_fileClass;
    std::unique_ptr<CXMLFile> m_workingFile;
    std::unique_ptr<COPPaginator> m_paginator;
    int m_openedFromFile = 0;
    int m_untitled = 1;
    int m_loaded = 0;
    std::u16string m_tempPath;
    int m_errorNumber = 0;

protected:
    // Records why a step failed (0 becomes EIO: a failure always has a number).
    void SetErrorNumber(int e) noexcept { m_errorNumber = e != 0 ? e : EIO; }
    void ClearErrorNumber() noexcept { m_errorNumber = 0; }
};

// Enters CORRenderDocument in the class registry so that it can be created by name.
// Calling it again does no harm.
bool RegisterLayoutClasses();
