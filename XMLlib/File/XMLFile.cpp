// The document source over an insert file; see XMLFile.h.
#include "XMLlib/File/XMLFile.h"

#include <algorithm>

RUNTIME_CLASS_IMPLEMENT(CXMLFile, CXMLSource)

bool RegisterXMLFileClasses() {
    return RegisterRuntimeClass(RUNTIME_CLASS(CXMLFile));
}

CXMLFile::CXMLFile() = default;

CXMLFile::~CXMLFile() {
    // The tree deletes its marks while the manager is there (the base destructor does
    // that), the insert file commits in its own destructor.
    if (!m_ownsFile) (void)m_file.release();
}

bool CXMLFile::Open(std::u16string_view path, const char16_t* rootName, SInsertFileError* error) {
    m_path = std::u16string(path);
    auto file = std::make_unique<TInsertFile32>(true, false);
    file->SetGrowableCache(true);
    using namespace InsertFileFlags;
    if (!file->Open(path, kModeCreate | kModeNoTruncate | kModeReadWrite, error, false, 0)) return false;
    if (m_file && !m_ownsFile) (void)m_file.release();
    m_file = std::move(file);
    m_ownsFile = true;
    m_cachedLength = m_file->GetLength(0);
    return Load(rootName);
}

void CXMLFile::Close() {
    if (!m_file) return;
    m_file->Reopen(0);
    if (m_ownsFile) {
        m_file.reset();
    } else {
        (void)m_file.release();
    }
}

uint32_t CXMLFile::GetLength() {
    return m_file ? m_file->GetLength(0) : 0;
}

uint32_t CXMLFile::Read(uint32_t position, uint32_t length, void* buffer) {
    if (!m_file || !buffer) return 0;
    const uint32_t total = m_file->GetLength(0);
    if (position >= total) return 0;
    const uint32_t n = std::min<uint32_t>(length, total - position);
    m_file->Seek(position, 0, 0, true);
    return m_file->Read(buffer, n, 0);
}

bool CXMLFile::Insert(uint32_t position, uint32_t length, const void* data, bool noTreeUpdate) {
    if (!m_file || position > m_file->GetLength(0)) return false;
    if (static_cast<uint64_t>(m_file->GetLength(0)) + length > TInsertFile32::kMaxLength) return false;
    // Marks hold positions below 2 GiB: a text that would pass it cannot be followed.
    if (IsTracking() && GetMarkManager() && static_cast<uint64_t>(m_file->GetLength(0)) + length > 0x7FFFFFFFu)
        return false;
    if (!CXMLSource::Insert(position, length, data, noTreeUpdate)) return false;
    m_file->Seek(position, 0, 0, true);
    m_file->Insert(data, length, 0);
    return true;
}

bool CXMLFile::Delete(uint32_t position, uint32_t length, bool noTreeUpdate) {
    if (!m_file) return false;
    const uint32_t total = m_file->GetLength(0);
    if (position > total || static_cast<uint64_t>(position) + length > total) return false;
    if (!CXMLSource::Delete(position, length, noTreeUpdate)) return false;
    m_file->Seek(position, 0, 0, true);
    m_file->Delete(length, 0);
    return true;
}

bool CXMLFile::RawInsert(uint32_t position, uint32_t length, const void* data) {
    if (!m_file || position > m_file->GetLength(0)) return false;
    const uint32_t token = m_file->AcquireOwnerToken();
    try {
        m_file->Seek(position, 0, token, true);
        m_file->Insert(data, length, token);
    } catch (...) {
        if (token) m_file->ReleaseOwnerToken(token);
        throw;
    }
    if (token) m_file->ReleaseOwnerToken(token);
    return true;
}

TInsertFile32* CXMLFile::GetInsertFile() {
    m_cachedLength = GetLength();
    return m_file.get();
}

std::string CXMLFile::ReadAll() {
    std::string out(GetLength(), '\0');
    if (!out.empty()) out.resize(Read(0, static_cast<uint32_t>(out.size()), out.data()));
    return out;
}
