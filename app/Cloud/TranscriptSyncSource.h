// The transcript as the sync pump reads it: the KR2 parser's pass, and the transcript
// XML file's change log and bytes.
#pragma once

#include "app/Cloud/SyncPump.h"

class CCorvaneDoc;
class CKRProtocolKR2;

namespace nimbrel::cloud {

class CTranscriptSyncSource : public ISyncSource {
public:
    // Neither is owned; the parser may be null (no input).
    CTranscriptSyncSource(CCorvaneDoc* document, CKRProtocolKR2* parser) : m_document(document), m_parser(parser) {}

    void ParsePass() override;
    SSourceWindow DrainChanges() override;
    uint32_t GetLength() override;
    bool Read(uint32_t offset, uint8_t* out, uint32_t n) override;
    void BeginFinalRead() override;
    bool FinalReadDone() override;
    std::string FinalReadShortfall() override;
    void EndFinalRead() override;
    uint64_t Progress() override { return m_progress; }

private:
    CCorvaneDoc* m_document;
    CKRProtocolKR2* m_parser;
    uint64_t m_progress = 0;
};

}  // namespace nimbrel::cloud
