// The transcript's XML file with its change log; see KRODFFile.h.
#include "app/Transcript/KRODFFile.h"

#include <exception>

RUNTIME_CLASS_IMPLEMENT(CKRODFFile, CXMLFile)

bool RegisterTranscriptFileClasses() {
    return RegisterXMLFileClasses() && RegisterRuntimeClass(RUNTIME_CLASS(CKRODFFile));
}

bool CKRODFFile::NotifyChange(uint32_t position, int32_t delta) {
    ++m_notices;
    m_log.Record(GetChangeCounter(), position, delta);
    // The in-place writer announces its blocks here and puts them in with RawInsert.
    if (m_inByteEdit == 0 && delta > 0) m_unplaced += static_cast<uint64_t>(delta);
    const bool ok = CXMLSource::NotifyChange(position, delta);
    // A refused notice means the edit stops here: the bytes the log expects never come.
    if (!ok) m_log.Invalidate(kResyncFailedEdit);
    return ok;
}

void CKRODFFile::BeginReset() {
    m_log.Suspend();
}

void CKRODFFile::NotifyReset() {
    m_log.Reset();
    m_unplaced = 0;
    CXMLSource::NotifyReset();
}

template <typename Edit>
bool CKRODFFile::WatchEdit(Edit&& edit) {
    // Bytes that change without a notice cannot be followed.
    if (!IsTracking()) m_log.Invalidate(kResyncUntracked);
    const uint64_t noticesBefore = m_notices;
    ++m_inByteEdit;
    bool ok = false;
    try {
        ok = edit();
    } catch (...) {
        --m_inByteEdit;
        m_log.Invalidate(kResyncFailedEdit);
        throw;
    }
    --m_inByteEdit;
    if (!ok && m_notices != noticesBefore) m_log.Invalidate(kResyncFailedEdit);
    return ok;
}

bool CKRODFFile::Insert(uint32_t position, uint32_t length, const void* data, bool noTreeUpdate) {
    return WatchEdit([&] { return CXMLFile::Insert(position, length, data, noTreeUpdate); });
}

bool CKRODFFile::Delete(uint32_t position, uint32_t length, bool noTreeUpdate) {
    return WatchEdit([&] { return CXMLFile::Delete(position, length, noTreeUpdate); });
}

bool CKRODFFile::RawInsert(uint32_t position, uint32_t length, const void* data) {
    // RawInsert has no bookkeeping of its own: its bytes must have been announced.
    if (length > m_unplaced) {
        m_log.Invalidate(kResyncUntracked);
        m_unplaced = 0;
    } else {
        m_unplaced -= length;
    }
    bool ok = false;
    try {
        ok = CXMLFile::RawInsert(position, length, data);
    } catch (...) {
        m_log.Invalidate(kResyncFailedEdit);
        throw;
    }
    if (!ok) m_log.Invalidate(kResyncFailedEdit);
    return ok;
}

bool CKRODFFile::Load(const char16_t* rootName) {
    // A reload replaces the whole text as far as a reader is concerned.
    m_log.Invalidate(kResyncReset);
    const bool ok = CXMLFile::Load(rootName);
    m_log.Invalidate(kResyncReset);
    return ok;
}

void CKRODFFile::SetTracking(bool on) {
    if (!on) m_log.Invalidate(kResyncUntracked);
    CXMLFile::SetTracking(on);
}

SChangeWindow CKRODFFile::DrainChanges() {
    // Announced bytes that never arrived: the log's window is wrong.
    if (m_unplaced != 0) {
        m_log.Invalidate(kResyncFailedEdit);
        m_unplaced = 0;
    }
    return m_log.Drain(GetLength());
}
