// CCorvaneDoc: the transcript document. A render document whose working file is a private
// "~kr" temporary file edited in place through a CKRODFFile (its file class), laid out by
// the render document's paginator. The KR2 parser and the ASCII writer write into its
// tree; the sync pump learns what changed from the file's change log
// (GetXMLFile()->DrainChanges()) or copies the whole XML text (CopyXmlToBuffer).
//
// Created on Connect and started with OnNewDocument (a new working file holding the empty
// document skeleton); deleting it removes the working file (the render document's order:
// paginator, file object, then the file).
//
// It also answers the framework's document commands (the gateway's own flow never calls
// them): open, save under an auto-save name, close, and the owner lock file that marks a
// saved document as in use.
//
// Saving: the target is an explicit path, or the document's auto-save name
// "<folder>/YYYY-MM-DD-hhmmss.hlqrf" (24-hour clock) built once from the moment its working
// file was made; a name already taken moves on by one second. The new content (the whole
// XML text, or with an annotation file the combined file) is written to a temporary file
// beside the target (".<name>.<8 letters>.tmp", holding its flock until it is renamed: see
// platform/replacement_file.h) and fsynced; an existing target keeps its content under the
// backup name "<title>-hlq<extension>" (a second link) while the new file is renamed over
// it, and the backup goes only once the new file is in place. The target always holds the
// complete old or the complete new content, and a failed save says so (GetErrorNumber) and
// leaves the document modified. Every save first removes the temporary files that saves of
// this kind of file (".hlqrf", and the target's own name) into the same folder left when
// they were killed, never a live writer's.
//
// User-interface thread. CopyXmlToBuffer holds the document lock and the tree lock while
// it copies, so no parser pass changes the file during a snapshot.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "VLLib/Source/OwnerFile/VLOwnerFileMgr.h"
#include "app/Transcript/KRODFFile.h"
#include "layout/Document/RenderDocument.h"
#include "platform/clock.h"

class CCorvaneDoc : public CORRenderDocument {
    RUNTIME_CLASS_DECLARE(CCorvaneDoc)
public:
    // Every result of CopyXmlToBuffer below this means "buffer too small":
    // -(result + kTooSmallBias) is the size needed.
    static constexpr int32_t kTooSmallBias = 128;
    static constexpr int32_t kReadFailed = -5;
    static constexpr char16_t kTempFilePrefix[] = u"~krf";

    // The file class CKRODFFile; the temporary folder of this moment is noted.
    CCorvaneDoc();
    ~CCorvaneDoc() override;

    // The render document's new document: a new "~kr" working file with the empty skeleton.
    bool OnNewDocument() override;
    // Notes the moment (the auto-save name's base), then the render document's open,
    // reduced to 0 / 1.
    int OpenWorkingFile(std::u16string_view path) override;
    // The folder noted at construction.
    std::u16string GetTempFolder() override { return m_tempFolder; }
    std::u16string GetTempFilePrefix() const override { return kTempFilePrefix; }
    // Removes the empty "~kr" working files that ended gateways (killed, crashed) left in
    // the temporary folder; a running gateway's is never touched (its insert file holds it).
    // The gateway does this at its start, and every new transcript does it again.
    static int RemoveEndedTranscriptFiles();

    // The XML file, or null before OnNewDocument.
    CKRODFFile* GetXMLFile() const noexcept;
    // The working file's path (UTF-8), empty when none.
    std::string GetWorkingPath() const;
    // Why the working copy (the insert file's private working file in the temporary folder)
    // does not hold what it should: its errno (a full folder, the process's file-size limit,
    // an I/O error), 0 when it does. The transcript is then held in memory: it stays whole
    // and readable (TInsertFile32::WorkingFileError).
    int WorkingCopyError() const;

    // Copies the whole XML text into `buffer` (read through the file's own Read under the
    // document and tree locks; no owner token is taken on the working file): its length L;
    // -L - 128 when size < L (nothing copied); -5 when a read fails or comes up short; 0
    // without a file.
    int32_t CopyXmlToBuffer(void* buffer, uint32_t size);

    // Queues the last page for layout again (after a changing parser pass).
    virtual void InvalidateLastPage();

    // ---- opening, saving and closing ----
    // The owner-file attributes a save locks with.
    static constexpr uint32_t kOwnerFileAttributes = 2;
    // Suffix of the auto-save name and of the backup's title.
    static constexpr std::u16string_view kAutoSaveExtension = u".hlqrf";
    static constexpr std::u16string_view kBackupSuffix = u"-hlq";

    // A path is set and the owner-file manager holds no owner file.
    int QueryOwnerState() override;
    // Only while the manager holds an owner file and the user's name can be read: writes
    // "<user>\t<time>" (see OwnerRecord.h) at offset 0 of the owner file.
    virtual bool WriteOwnerFileText(CVLOwnerFileMgr& manager);
    // The text before the first tab is the user, the text after it the time; without a
    // tab the whole text is the user and `time` is left as it was. False for a null text.
    static bool SplitOwnerFileText(const char16_t* text, std::u16string* user, std::u16string* time);
    virtual CVLOwnerFileMgr& GetOwnerFileMgr() noexcept { return *m_ownerFiles; }

    // False for a hidden file (a name beginning with "."); otherwise the file is copied into
    // a new working file and opened (the render document's open), then, under the
    // document lock, the queued pages are laid out.
    bool OnOpenDocument(std::u16string_view path) override;
    // Under the document lock: SafeSave to `path`, or to the auto-save name when `path` is
    // empty. The modified flag is cleared on success and kept on failure. The result.
    bool OnSaveDocument(std::u16string_view path) override;
    // OnSaveDocument; on success, with `replace`, the document takes the path it was saved
    // under and locks its owner file (unless it holds it already) with the owner record;
    // a noted superseded file is deleted. False when the save failed.
    bool DoSave(const std::u16string* path, bool replace) override;
    // DoSave to the auto-save name when the current path is missing, read-only, or its
    // owner file is not held; else to the current path.
    bool DoFileSave() override;
    // False at once unless the document is embedded or in its own save mode; then a
    // document with a path and no superseded file goes on (true), any other is saved with
    // DoFileSave when modified, and the result is true unless that save failed.
    bool SaveModified() override;
    // DoSave to the auto-save name without taking it as the path; the modified flag is
    // restored to what it was.
    virtual bool SaveKeepingModified();
    // Marks the document closing, deletes a noted superseded file and an auto-save file
    // that is not the document's own path (a recovery copy), detaches the owner files and
    // closes the render document.
    void OnCloseDocument() override;

    // The auto-save name (made once; later calls keep it): see the top.
    virtual std::u16string MakeAutoSaveName();
    const std::u16string& GetAutoSavePath() const noexcept { return m_autoSavePath; }
    // The folder auto-save files go to ("." the process's current folder, the default). Set
    // before the first save.
    void SetAutoSaveFolder(std::u16string folder) { m_autoSaveFolder = std::move(folder); }
    const std::u16string& GetAutoSaveFolder() const noexcept { return m_autoSaveFolder; }
    // The local time the working file was made at (the auto-save name's base).
    const nimbrel::platform::LocalDateTime& GetWorkingFileTime() const noexcept { return m_workingFileTime; }
    // Writes the document to its auto-save name (see the top). The result; on failure
    // GetErrorNumber() says why.
    virtual bool SafeSave();
    // The same to `target`.
    virtual bool SafeSave(std::u16string_view target);
    // Writes the combined file to `path`, replacing it atomically: the whole XML text, or,
    // with an annotation file, the main text with the annotation file's root element in
    // place of office:meta's first vtx:annotations-document (or at the end of office:meta's
    // content). False without an XML file or when any write fails (`path` then unchanged).
    virtual bool WriteCombinedFile(std::u16string_view path);

    // The optional annotation file (a document holding a vtx:annotations-document); the
    // gateway never makes one. The document owns it and deletes its file when destroyed.
    void SetAnnotationFile(std::unique_ptr<CXMLFile> file) { m_annotationFile = std::move(file); }
    CXMLFile* GetAnnotationFile() const noexcept { return m_annotationFile.get(); }
    // A file to delete after the next save (a temporary the document was saved from).
    void SetSupersededPath(std::u16string path) { m_supersededPath = std::move(path); }
    const std::u16string& GetSupersededPath() const noexcept { return m_supersededPath; }
    // The framework's embedded flag and the document's own save mode (both clear unless
    // set here; nothing in the gateway sets them).
    void SetEmbedded(bool embedded) noexcept { m_embedded = embedded; }
    void SetSaveMode(bool on) noexcept { m_saveMode = on; }
    bool IsClosing() const noexcept { return m_closing; }

    // Writes the combined content (the whole XML text, or with an annotation file the combined
    // file) into `out` (open for writing at offset 0); 0 or errno. A kept transcript is written
    // with it into a file of its own (app/Main/KeptTranscripts.h).
    int WriteCombinedTo(nimbrel::platform::File& out);

private:
    std::u16string m_tempFolder;
    std::unique_ptr<CVLOwnerFileMgr> m_ownerFiles;
    std::unique_ptr<CXMLFile> m_annotationFile;
    std::u16string m_autoSavePath;
    std::u16string m_supersededPath;
    std::u16string m_autoSaveFolder = u".";
    nimbrel::platform::LocalDateTime m_workingFileTime;
    bool m_embedded = false;
    bool m_saveMode = false;
    bool m_closing = false;
};

// Enters CCorvaneDoc and CKRODFFile in the class registry; calling it again does no harm.
bool RegisterTranscriptClasses();
