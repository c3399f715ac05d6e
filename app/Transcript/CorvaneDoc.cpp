// The transcript document; see CorvaneDoc.h.
#include "app/Transcript/CorvaneDoc.h"

#include <algorithm>
#include <climits>
#include <exception>

#include "XMLlib/Locks/LockableClass.h"
#include "app/Transcript/DocLock.h"
#include "document/Registry/ElementRegistry.h"
#include "platform/file_io.h"
#include "platform/text_codec.h"

namespace fio = nimbrel::platform;

CCorvaneDoc::CCorvaneDoc() : m_tempFolder(fio::TempFolder()) {}

CCorvaneDoc::~CCorvaneDoc() {
    DropWorkingFile();
}

void CCorvaneDoc::DropWorkingFile() noexcept {
    // The file object commits when it goes, so it goes before its file is deleted.
    try {
        m_file.reset();
    } catch (...) {}
    if (!m_workingPath.empty()) {
        (void)fio::RemoveFile(m_workingPath);
        m_workingPath.clear();
    }
}

bool CCorvaneDoc::OnNewDocument() {
    std::lock_guard<std::recursive_mutex> lock(g_docLock);
    DropWorkingFile();
    if (!InitElementRegistry() || !RegisterTranscriptFileClasses()) return false;
    fio::File made;
    std::string path;
    if (fio::CreateUniqueFile(m_tempFolder, fio::Utf16ToUtf8(GetTempFilePrefix()), "", &made, &path) != 0) return false;
    (void)made.Close();
    m_workingPath = path;
    auto file = std::make_unique<CKRODFFile>();
    if (!file->Init(&DocumentVocabulary()) || !file->Open(fio::Utf8ToUtf16(path), u"office:document") ||
        !file->SaveModified()) {
        file.reset();
        DropWorkingFile();
        return false;
    }
    m_file = std::move(file);
    return true;
}

int32_t CCorvaneDoc::CopyXmlToBuffer(void* buffer, uint32_t size) {
    if (!m_file) return 0;
    std::lock_guard<std::recursive_mutex> lock(g_docLock);
    CXMLTreeAutoLock treeLock(m_file.get());
    const uint32_t length = m_file->GetLength();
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
            const uint32_t got = m_file->Read(done, piece, out + done);
            if (got != piece) return kReadFailed;
            done += got;
        }
    } catch (const std::exception&) {
        // The insert file reports a failed read by an exception.
        return kReadFailed;
    }
    return static_cast<int32_t>(length);
}
