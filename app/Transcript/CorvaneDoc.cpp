// The transcript document; see CorvaneDoc.h.
#include "app/Transcript/CorvaneDoc.h"

#include <algorithm>
#include <climits>
#include <exception>

#include "XMLlib/Locks/LockableClass.h"
#include "document/Registry/ElementRegistry.h"
#include "layout/Document/DocumentLock.h"
#include "layout/Paginator/Paginator.h"
#include "platform/text_codec.h"

RUNTIME_CLASS_IMPLEMENT(CCorvaneDoc, CORRenderDocument)

bool RegisterTranscriptClasses() {
    return RegisterLayoutClasses() && RegisterTranscriptFileClasses() &&
           RegisterRuntimeClass(RUNTIME_CLASS(CCorvaneDoc));
}

CCorvaneDoc::CCorvaneDoc() {
    (void)SetFileClass(RUNTIME_CLASS(CKRODFFile));
    m_tempFolder = CORRenderDocument::GetTempFolder();
}

CCorvaneDoc::~CCorvaneDoc() = default;

bool CCorvaneDoc::OnNewDocument() {
    CDocAutoLock lock;
    if (!InitElementRegistry()) return false;
    return CORRenderDocument::OnNewDocument();
}

int CCorvaneDoc::OpenWorkingFile(std::u16string_view path) {
    return CORRenderDocument::OpenWorkingFile(path) ? 1 : 0;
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
