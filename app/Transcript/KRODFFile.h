// CKRODFFile: the XML file of the transcript document. It behaves as a CXMLFile and, in
// addition, keeps the change log (ChangeLog.h) of every byte edit announced through it, so
// that the sync pump learns which bytes changed since it last asked without copying and
// rescanning the whole file.
//
// What reaches the log, and what makes its next drain answer Resync:
//   NotifyChange        every announcement (insertions and removals, the in-place
//                       writer's blocks included) is recorded unless the log is
//                       suspended; a notice the mark manager refuses (the bytes will not
//                       change) invalidates the window
//   Insert / Delete     an edit that fails or throws after its notice went out, or that
//                       changes bytes while tracking is off, invalidates the window
//   RawInsert           bytes put in without an announcement, or a failed put after one,
//                       invalidate it
//   BeginReset          suspends the log until NotifyReset
//   NotifyReset         ends the suspension, empties the log, then tells the receivers
//   Load (and Open)     a reload: the whole text is new
//   SetTracking(false)  edits are no longer announced
// and, at the drain itself, announcements that do not add up to the file's length.
//
// Edits made on the insert file directly (GetInsertFile) bypass the file object and are
// seen only through the length check; the transcript's code never makes them.
//
// Created by name ("CKRODFFile") through the class registry, as the render document
// creates its working-file object from the class it is given.
#pragma once

#include <cstdint>

#include "XMLlib/File/XMLFile.h"
#include "app/Transcript/ChangeLog.h"

class CKRODFFile : public CXMLFile {
    RUNTIME_CLASS_DECLARE(CKRODFFile)
public:
    CKRODFFile() = default;
    ~CKRODFFile() override = default;

    // ---- the source's change notifications ----
    // Records {change counter, position, delta} unless the log is suspended, then does
    // what CXMLSource::NotifyChange does (receivers, then the marks); its result.
    bool NotifyChange(uint32_t position, int32_t delta) override;
    // Suspends the log.
    void BeginReset() override;
    // Ends the suspension, empties the log, then every receiver's OnReset.
    void NotifyReset() override;

    // ---- the byte edits, watched for failures after their notice ----
    bool Insert(uint32_t position, uint32_t length, const void* data, bool noTreeUpdate) override;
    bool Delete(uint32_t position, uint32_t length, bool noTreeUpdate) override;
    bool RawInsert(uint32_t position, uint32_t length, const void* data) override;
    bool Load(const char16_t* rootName) override;
    void SetTracking(bool on) override;

    // ---- the reader's side ----
    // One window of the current file covering every change since the previous drain, or
    // Resync, or Nothing (see ChangeLog.h). The window's bytes are then read with Read.
    [[nodiscard]] SChangeWindow DrainChanges();
    const CChangeLog& GetChangeLog() const noexcept { return m_log; }
    bool IsLogSuspended() const noexcept { return m_log.IsSuspended(); }

private:
    // Runs a byte edit, invalidating the window when it fails after a notice went out.
    template <typename Edit>
    bool WatchEdit(Edit&& edit);

    CChangeLog m_log;
    uint64_t m_notices = 0;  // announcements so far
    uint64_t m_unplaced = 0;  // bytes announced outside Insert and not yet put in
    int32_t m_inByteEdit = 0;  // inside Insert or Delete (their own notices)
};

// Enters CKRODFFile in the class registry; calling it again does no harm.
bool RegisterTranscriptFileClasses();
