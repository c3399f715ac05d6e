// The document source over an insert file; see XMLFile.h.
#include "XMLlib/File/XMLFile.h"

#include <algorithm>
#include <cerrno>

#include "VLLib/Source/Exceptions/VLException.h"
#include "XMLlib/Parser/XMLElementizer.h"
#include "XMLlib/Tree/XMLElementBase.h"
#include "platform/text_codec.h"

RUNTIME_CLASS_IMPLEMENT(CXMLFile, CXMLSource)

bool RegisterXMLFileClasses() {
    return RegisterRuntimeClass(RUNTIME_CLASS(CXMLFile));
}

CXMLFile::CXMLFile() = default;

// When the insert file is not owned, releasing it here keeps the unique_ptr member from deleting a
// file that belongs to someone else.
CXMLFile::~CXMLFile() {
    // The tree deletes its marks while the manager is there (the base destructor does
    // that), the insert file commits in its own destructor.
    if (!m_ownsFile) (void)m_file.release();
}

// The new insert file replaces m_file only after its own Open succeeds, so a failed OS open leaves
// any previous insert file in place. m_openError is cleared first, so it stays empty after a
// success.
bool CXMLFile::Open(std::u16string_view path, const char16_t* rootName, SInsertFileError* error, EOpenMode mode) {
    m_path = std::u16string(path);
    m_openError.clear();
    auto file = std::make_unique<TInsertFile32>(true, false);
    file->SetGrowableCache(true);
    using namespace InsertFileFlags;
    // kOpenOrCreate gives kModeCreate | kModeNoTruncate | kModeReadWrite. kOpenExisting drops
    // kModeCreate, so a missing file fails here instead of being created. Existing bytes are never
    // truncated in either mode.
    const uint32_t flags = (mode == kOpenExisting ? 0u : kModeCreate) | kModeNoTruncate | kModeReadWrite;
    SInsertFileError local;
    // Pointing at a local when the caller passes null still gives the message below an OS error
    // code to quote.
    SInsertFileError* report = error ? error : &local;
    if (!file->Open(path, flags, report, false, 0)) {
        m_openError = u"The file cannot be opened (error " +
                      nimbrel::platform::Utf8ToUtf16(std::to_string(report->m_lOsError)) + u").";
        return false;
    }
    // An owned predecessor is deleted by the move assignment below; one that is not owned must be
    // released first.
    if (m_file && !m_ownsFile) (void)m_file.release();
    m_file = std::move(file);
    m_ownsFile = true;
    // The length is read straight from the insert file with token 0, not through GetLength, so no
    // refusal exception can come from here.
    m_cachedLength = m_file->GetLength(0);
    // Only kOpenExisting refuses an empty file; under kOpenOrCreate Load writes the declaration
    // and a new root into it.
    if (mode == kOpenExisting && m_cachedLength == 0) {
        m_openError = u"The file is empty: it is not an office document.";
        m_file->Close(0);  // nothing was changed: nothing is written
        m_file.reset();
        return false;
    }
    if (Load(rootName)) return true;
    // A root-name mismatch is reported first, then a positive parser error code, then a generic
    // message.
    if (m_root && rootName && m_root->GetName() && std::u16string_view(m_root->GetName()) != rootName) {
        m_openError = u"The file is not an office document: its root element is <" + std::u16string(m_root->GetName()) +
                      u">, not <" + rootName + u">.";
    } else if (GetParserErrorCode() > 0) {
        m_openError = u"The file is not an office document: " + GetParserErrorText();
    } else {
        m_openError = u"The document cannot be loaded.";
    }
    // Under kOpenOrCreate the insert file stays open after a failed load.
    if (mode == kOpenExisting) {
        // A file that is not the document asked for is left exactly as it was.
        m_file->Close(0);
        m_file.reset();
    }
    return false;
}

// Close is a no-op without an insert file, so calling it twice does no harm. Reopen(0) commits the
// edits before the file is dropped or released.
void CXMLFile::Close() {
    if (!m_file) return;
    m_file->Reopen(0);
    if (m_ownsFile) {
        m_file.reset();
    } else {
        (void)m_file.release();
    }
}

// The method probes by trying to take the token. A nonzero token means nobody held it, so it is
// given back at once. Token 0 means someone else holds it. Callers must ensure m_file is set,
// since it is dereferenced unchecked.
bool CXMLFile::OwnerTokenHeld() {
    const uint32_t token = m_file->AcquireOwnerToken();
    if (token == 0) return true;
    m_file->ReleaseOwnerToken(token);
    return false;
}

void CXMLFile::RaiseTokenRefusal() {
    errno = EBUSY;
    VL_RAISE_FILE(m_path, kCauseLockViolation, EBUSY);
}

uint32_t CXMLFile::GetLength() {
    if (!m_file) return 0;
    const uint32_t length = m_file->GetLength(0);
    // A refused call answers 0 too: tell the two apart.
    if (length == 0 && m_file->IsOpen() && OwnerTokenHeld()) RaiseTokenRefusal();
    return length;
}

uint32_t CXMLFile::Read(uint32_t position, uint32_t length, void* buffer) {
    if (!m_file || !buffer) return 0;
    const uint32_t total = GetLength();
    // Clamp example: total 100, position 90, length 50 gives n = 10. A position at or past the end
    // returns 0 without seeking.
    if (position >= total) return 0;
    const uint32_t n = std::min<uint32_t>(length, total - position);
    m_file->Seek(position, 0, 0, true);
    const uint32_t got = m_file->Read(buffer, n, 0);
    // A short read is turned into an exception only when the token is held; otherwise the short
    // count is returned.
    if (got < n && OwnerTokenHeld()) RaiseTokenRefusal();
    return got;
}

bool CXMLFile::Insert(uint32_t position, uint32_t length, const void* data, bool noTreeUpdate) {
    // Every refusal is checked before CXMLSource::Insert, so no change count, receiver call or
    // mark shift happens for an edit the file would reject. A position equal to the length
    // appends.
    if (!m_file || OwnerTokenHeld() || position > m_file->GetLength(0)) return false;
    // The sum is taken in 64 bits so that a large length cannot wrap past kMaxLength in 32-bit
    // arithmetic.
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
    if (!m_file || OwnerTokenHeld()) return false;
    const uint32_t total = m_file->GetLength(0);
    // In 32 bits, position 10 with length 0xFFFFFFF0 would wrap to 0 and pass; the 64-bit sum
    // keeps it out of range.
    if (position > total || static_cast<uint64_t>(position) + length > total) return false;
    if (!CXMLSource::Delete(position, length, noTreeUpdate)) return false;
    m_file->Seek(position, 0, 0, true);
    m_file->Delete(length, 0);
    return true;
}

// RawInsert bypasses CXMLSource bookkeeping entirely and touches only the file's bytes.
bool CXMLFile::RawInsert(uint32_t position, uint32_t length, const void* data) {
    if (!m_file) return false;
    // Without the token nothing would be inserted: refuse instead of pretending.
    const uint32_t token = m_file->AcquireOwnerToken();
    if (token == 0) return false;
    try {
        // While this object holds the exclusive token, token-0 calls would be refused. Every call
        // here therefore passes the token, and it is given back on every path, including a
        // rethrown exception.
        if (position > m_file->GetLength(token)) {
            m_file->ReleaseOwnerToken(token);
            return false;
        }
        m_file->Seek(position, 0, token, true);
        m_file->Insert(data, length, token);
    } catch (...) {
        m_file->ReleaseOwnerToken(token);
        throw;
    }
    m_file->ReleaseOwnerToken(token);
    return true;
}

TInsertFile32* CXMLFile::GetInsertFile() {
    // Going through GetLength means a refused call raises here instead of caching 0.
    m_cachedLength = GetLength();
    return m_file.get();
}

std::string CXMLFile::ReadAll() {
    std::string out(GetLength(), '\0');
    // The string is shrunk to the count Read actually returned; an empty text skips the read.
    if (!out.empty()) out.resize(Read(0, static_cast<uint32_t>(out.size()), out.data()));
    return out;
}
