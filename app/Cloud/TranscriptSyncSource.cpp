// The transcript as the sync pump reads it; see TranscriptSyncSource.h.
#include "app/Cloud/TranscriptSyncSource.h"

#include "app/Transcript/CorvaneDoc.h"
#include "app/Transcript/KRProtocol.h"
#include "layout/Document/DocumentLock.h"

#include <mutex>

namespace nimbrel::cloud {

// A null parser means there is no input: ParsePass, BeginFinalRead and EndFinalRead then do
// nothing, FinalReadDone reports the read as done at once, and FinalReadShortfall gives an empty
// string.
void CTranscriptSyncSource::ParsePass() {
    if (m_parser == nullptr) return;
    (void)m_parser->Parse();
    // The parser's flag says that a pass took input or changed the tree; it is counted here.
    if (m_parser->IsNewData()) {
        ++m_progress;
        // Clearing the flag after counting it means a later pass adds to m_progress only if it
        // brings data of its own.
        m_parser->SetNewData(false);
    }
}

void CTranscriptSyncSource::BeginFinalRead() {
    if (m_parser != nullptr) m_parser->BeginFinalRead();
}

bool CTranscriptSyncSource::FinalReadDone() {
    return m_parser == nullptr || m_parser->FinalReadDone();
}

void CTranscriptSyncSource::EndFinalRead() {
    if (m_parser == nullptr) return;
    m_parser->EndFinalRead();
    // A pass that changed the transcript is progress, as ParsePass counts it.
    if (m_parser->IsNewData()) {
        ++m_progress;
        m_parser->SetNewData(false);
    }
}

std::string CTranscriptSyncSource::FinalReadShortfall() {
    return m_parser != nullptr ? m_parser->FinalReadShortfall() : std::string();
}

SSourceWindow CTranscriptSyncSource::DrainChanges() {
    SSourceWindow w;
    // With no document or XML file the window goes back as default-constructed. Otherwise each
    // change kind maps onto the source kind of the same name, with offset and lengths copied as
    // they are.
    CKRODFFile* file = m_document != nullptr ? m_document->GetXMLFile() : nullptr;
    if (file == nullptr) return w;
    // The document lock is held to the end of the function, across the drain and the reads of its
    // result.
    CDocAutoLock lock;
    const SChangeWindow c = file->DrainChanges();
    switch (c.kind) {
        case SChangeWindow::Kind::Nothing: w.kind = SSourceWindow::Kind::Nothing; break;
        case SChangeWindow::Kind::Window: w.kind = SSourceWindow::Kind::Window; break;
        case SChangeWindow::Kind::Resync: w.kind = SSourceWindow::Kind::Resync; break;
    }
    w.offset = c.offset;
    w.oldLength = c.oldLength;
    w.newLength = c.newLength;
    return w;
}

uint32_t CTranscriptSyncSource::GetLength() {
    CKRODFFile* file = m_document != nullptr ? m_document->GetXMLFile() : nullptr;
    // A missing document or file reads as length 0.
    return file != nullptr ? file->GetLength() : 0;
}

bool CTranscriptSyncSource::Read(uint32_t offset, uint8_t* out, uint32_t n) {
    CKRODFFile* file = m_document != nullptr ? m_document->GetXMLFile() : nullptr;
    if (file == nullptr) return false;
    CDocAutoLock lock;
    // Only a read that returns all n bytes counts. With 100 asked and 40 read, the result is
    // false, so a partial buffer is never taken as success.
    return file->Read(offset, n, out) == n;
}

}  // namespace nimbrel::cloud
