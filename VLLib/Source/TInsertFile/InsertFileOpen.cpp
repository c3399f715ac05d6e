// The insert file's life: construction, owner tokens, names, Open, Close, Abort, Reopen
// and the destructor.
//
// The share modes become flock(2) on the target: an exclusive lock for every mode that
// denies others something, a shared one for a reader that only denies writing, none for
// "deny none". The lock is taken without waiting; a file locked elsewhere fails Open with
// EWOULDBLOCK (cause "sharing violation").
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "VLLib/Source/TInsertFile/InsertFile32.h"
#include "VLLib/Source/TInsertFile/InsertFileInternal.h"
#include "platform/file_meta.h"
#include "platform/paths_env.h"
#include "platform/random.h"
#include "platform/text_codec.h"

using nimbrel::platform::File;

namespace insertfile_detail {

int AbsolutePath(const std::string& path, std::string* out) {
    if (path.empty()) return ENOENT;
    if (path.front() == '/') {
        *out = path;
        return 0;
    }
    std::string cwd;
    if (const int e = nimbrel::platform::CurrentFolder(&cwd)) return e;
    if (cwd.empty() || cwd.back() != '/') cwd.push_back('/');
    *out = cwd + path;
    return 0;
}

mode_t NewFileMode() noexcept {
    return 0666 & ~nimbrel::platform::ProcessUmask();
}

}  // namespace insertfile_detail

int32_t InsertFileCauseFromErrno(int error) noexcept {
    switch (error) {
        case 0: return kCauseNone;
        case ENOENT: return kCauseFileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
        case EINVAL: return kCauseBadPath;
        case EMFILE:
        case ENFILE: return kCauseTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR: return kCauseAccessDenied;
        case EBADF: return kCauseInvalidFile;
        case EIO: return kCauseHardIO;
        case EWOULDBLOCK: return kCauseSharingViolation;
        // Another program has put its own file under the target's name.
        case ESTALE: return kCauseSharingViolation;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return kCauseDiskFull;
        default: return kCauseGeneric;
    }
}

void TInsertFile32::BufferFree::operator()(uint8_t* p) const noexcept {
    std::free(p);
}

TInsertFile32::TInsertFile32(bool noOwnerToken, bool buffered) : m_ioUnit(buffered ? 1 : 4096) {
    // Tokens only tell callers apart; they come from a generator of this object's own,
    // seeded from the kernel, so that nothing process-wide is seeded or shared.
    uint32_t seed[8];
    if (!nimbrel::platform::RandomBytes(seed, sizeof seed)) VL_RAISE();
    std::seed_seq seq(std::begin(seed), std::end(seed));
    m_tokenGenerator.seed(seq);
    m_baseToken = noOwnerToken ? 0 : DrawToken();
    m_currentToken.store(m_baseToken);
    m_slots.resize(4);
}

TInsertFile32::~TInsertFile32() {
    // Nothing may leave a destructor: a commit that fails here leaves the target's old
    // content in place and drops the edits.
    try {
        WaitUntilIdle();
    } catch (...) {}
    if (!m_snapTempPath.empty()) (void)nimbrel::platform::RemoveFile(m_snapTempPath);
    if (IsOpen()) {
        try {
            Close(m_currentToken.load());
        } catch (...) {}
    }
    ReleaseAll();
}

uint32_t TInsertFile32::DrawToken() {
    uint32_t t = 0;
    while (t == 0) t = static_cast<uint32_t>(m_tokenGenerator());
    return t;
}

uint32_t TInsertFile32::AcquireOwnerToken() {
    if (!m_ownerMutex.try_lock()) return 0;
    if (m_currentToken.load() == m_baseToken) {
        const uint32_t t = DrawToken();
        m_ownerThread.store(std::this_thread::get_id());
        m_currentToken.store(t);
        return t;  // the mutex stays held until ReleaseOwnerToken
    }
    // This thread already holds the exclusive token (the mutex is recursive).
    m_ownerMutex.unlock();
    return 0;
}

void TInsertFile32::ReleaseOwnerToken(uint32_t token) {
    if (token == 0 || token != m_currentToken.load()) return;
    // Only the holder can release the mutex; anyone else's release fails and the token
    // stays current.
    if (m_ownerThread.load() != std::this_thread::get_id()) return;
    m_currentToken.store(m_baseToken);
    m_ownerThread.store(std::thread::id{});
    m_ownerMutex.unlock();
}

uint32_t TInsertFile32::GetPosition(uint32_t token) const {
    return TokenOk(token) ? m_position : 0;
}

uint32_t TInsertFile32::GetLength(uint32_t token) const {
    return TokenOk(token) ? m_table.TotalLength() : 0;
}

std::u16string TInsertFile32::GetFilePath() const {
    return m_targetPath;
}

std::u16string TInsertFile32::GetFileName() const {
    const size_t slash = m_targetPath.find_last_of(u'/');
    return slash == std::u16string::npos ? m_targetPath : m_targetPath.substr(slash + 1);
}

std::u16string TInsertFile32::GetFileTitle() const {
    std::u16string name = GetFileName();
    // The extension starts at the last dot that follows the last blank.
    const size_t dot = name.find_last_of(u'.');
    const size_t blank = name.find_last_of(u' ');
    if (dot != std::u16string::npos && (blank == std::u16string::npos || blank < dot)) name.resize(dot);
    return name;
}

bool TInsertFile32::FailOpen(SInsertFileError* error, std::u16string_view path, int e) {
    if (error) {
        error->m_cause = InsertFileCauseFromErrno(e);
        error->m_lOsError = e;
        error->m_strFileName.assign(path);
    }
    ReleaseAll();
    return false;
}

uint64_t TInsertFile32::WorkingFileLimit() const noexcept {
    // The working file is private scratch: it may pass 4 GiB when many records exist.
    return ~uint64_t{0} >> 1;
}

bool TInsertFile32::Open(std::u16string_view path, uint32_t flags, SInsertFileError* error, bool inPlace,
                         uint32_t token) {
    using namespace InsertFileFlags;
    namespace pf = nimbrel::platform;
    if (!TokenOk(token)) return false;
    WaitUntilIdle();
    m_openFlags = flags & ~kModeCreate;  // a reopen never truncates
    if (IsOpen()) Close(token);
    ReleaseAll();
    m_inPlace = inPlace;
    // Whatever stops the opening half-way (memory, most of all) leaves the object closed:
    // the target neither held open nor locked, no working file, no half-set names.
    try {
        return OpenTarget(path, flags, error);
    } catch (const std::bad_alloc&) {
        ReleaseAll();
        VL_RAISE_MEMORY(sizeof(SInsertCacheSlot));
    } catch (...) {
        ReleaseAll();
        throw;
    }
}

bool TInsertFile32::OpenTarget(std::u16string_view path, uint32_t flags, SInsertFileError* error) {
    using namespace InsertFileFlags;
    namespace pf = nimbrel::platform;
    const uint32_t access = flags & kAccessMask;
    if (access == 3) return FailOpen(error, path, EINVAL);

    std::string full;
    if (const int e = insertfile_detail::AbsolutePath(pf::Utf16ToUtf8(path), &full)) return FailOpen(error, path, e);
    m_readOnly = access == kModeRead;
    int oflags = m_readOnly ? O_RDONLY : O_RDWR;
    if (flags & kModeCreate) oflags |= O_CREAT;
    if (const int e = m_targetFile.Open(full, oflags, 0666)) return FailOpen(error, path, e);
    struct stat st {};
    if (const int e = m_targetFile.Stat(&st)) return FailOpen(error, path, e);
    if (!S_ISREG(st.st_mode)) return FailOpen(error, path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    const uint32_t share = flags & kShareMask;
    if (share != kShareDenyNone) {
        const bool exclusive = !(share == kShareDenyWrite && m_readOnly);
        if (const int e = m_targetFile.Lock(exclusive, false)) return FailOpen(error, path, e);
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size >= pf::kMaxFileSize) return FailOpen(error, path, EFBIG);

    // "Create, truncating": the old content is not cut here but replaced by the commit, so
    // that the user's file stays whole until then.
    const bool truncate = (flags & kModeCreate) && !(flags & kModeNoTruncate);
    const uint32_t length = truncate ? 0 : static_cast<uint32_t>(size);

    // Where Commit puts the content: the name the path leads to through symbolic links.
    std::string commitPath;
    if (const int e = pf::ResolveLinks(full, &commitPath)) return FailOpen(error, path, e);
    (void)insertfile_detail::RemoveDeadLeftovers(commitPath);

    // The working file has no name: nothing of it outlives the process. In place it lies
    // beside the target, on the target's own file system, as the target itself would have.
    const std::string folder =
        m_inPlace ? pf::ParentFolder(commitPath) : (m_tempFolder.empty() ? pf::TempFolder() : m_tempFolder);
    if (const int e = pf::CreateUnnamedFile(folder, "INS", &m_workFile)) return FailOpen(error, path, e);

    const int32_t n = length == 0 ? 1 : static_cast<int32_t>(((length - 1) >> 16) + 1);
    try {
        m_table.InitContiguous(n, length, !truncate);
        m_slotOfRecord.assign(static_cast<size_t>(n), -1);
    } catch (const std::bad_alloc&) {
        ReleaseAll();
        VL_RAISE_MEMORY(static_cast<uint64_t>(n) * 16);
    }
    if (const int e = m_workFile.Truncate(static_cast<uint64_t>(n) * kSegmentSize, WorkingFileLimit()))
        return FailOpen(error, path, e);

    m_commitPath = commitPath;
    m_targetDevice = st.st_dev;
    m_targetInode = st.st_ino;
    m_targetPath = pf::Utf8ToUtf16(full);
    m_position = 0;
    m_modified = truncate && size > 0;
    m_failed = false;
    return true;
}

void TInsertFile32::ReleaseAll() noexcept {
    // The working file is unlinked scratch and the target was only read: closing either
    // cannot lose data, so their close results carry nothing to report.
    (void)m_workFile.Close();
    (void)m_targetFile.Close();
    m_targetPath.clear();
    m_commitPath.clear();
    // A fixed cache that took extra slots while the temp folder was full gives them back.
    if (!m_growableCache && m_slots.size() > 4) m_slots.resize(4);
    for (SInsertCacheSlot& slot : m_slots) {
        slot.segment = -1;
        slot.dirty = false;
        slot.inUse = false;
        slot.buffer.reset();
    }
    m_slotOfRecord.clear();
    m_table.Clear();
    m_position = 0;
    m_modified = false;
    m_failed = false;
    m_roomError = 0;
    m_writeBackError = 0;
    m_readOnly = false;
    m_targetDevice = 0;
    m_targetInode = 0;
    m_inPlace = false;
}

void TInsertFile32::Close(uint32_t token) {
    if (!TokenOk(token)) return;
    WaitUntilIdle();
    if (!IsOpen()) return;
    Commit();
    ReleaseAll();
}

void TInsertFile32::Abort(uint32_t token) {
    if (!TokenOk(token)) return;
    WaitUntilIdle();
    if (!IsOpen()) return;
    try {
        Commit();
    } catch (const CVLException&) {
        // The target keeps its old content; the edits are dropped.
    }
    ReleaseAll();
}

void TInsertFile32::Reopen(uint32_t token) {
    if (!TokenOk(token)) return;
    WaitUntilIdle();
    if (!IsOpen()) return;
    const std::u16string path = m_targetPath;
    const bool inPlace = m_inPlace;
    Close(token);
    SInsertFileError error;
    error.m_lOsError = -1;
    for (int attempt = 1; attempt <= 4; ++attempt) {
        if (Open(path, m_openFlags, &error, inPlace, token)) return;
        if (attempt < 4) std::this_thread::sleep_for(std::chrono::milliseconds(125));
    }
    errno = error.m_lOsError > 0 ? error.m_lOsError : 0;
    VL_RAISE_FILE(path, error.m_cause, error.m_lOsError);
}

void TInsertFile32::RequireEditable() const {
    if (!IsOpen()) INSERTFILE_RAISE_IO(EBADF);
    if (m_failed) INSERTFILE_RAISE_IO(EIO);
    if (m_readOnly) INSERTFILE_RAISE_IO(EACCES);
}

std::vector<uint32_t> TInsertFile32::GetSegmentLengths() const {
    std::vector<uint32_t> lengths;
    for (int32_t k = 0; k < m_table.SegmentCount(); ++k) lengths.push_back(m_table.Length(m_table.ChainAt(k)));
    return lengths;
}

std::vector<int32_t> TInsertFile32::GetChain() const {
    std::vector<int32_t> chain;
    for (int32_t k = 0; k < m_table.SegmentCount(); ++k) chain.push_back(m_table.ChainAt(k));
    return chain;
}

std::string TInsertFile32::CheckInvariants() const {
    if (!IsOpen()) return m_table.RecordCount() == 0 ? std::string() : "a closed file keeps segment records";
    if (std::string t = m_table.Check(); !t.empty()) return t;
    if (m_position > m_table.TotalLength()) return "the position lies beyond the length";
    if (m_slotOfRecord.size() != static_cast<size_t>(m_table.RecordCount())) return "the slot map has a wrong size";
    for (size_t i = 0; i < m_slots.size(); ++i) {
        const SInsertCacheSlot& s = m_slots[i];
        if (s.inUse) return "slot " + std::to_string(i) + " is still pinned";
        if (s.segment < 0) {
            if (s.dirty) return "empty slot " + std::to_string(i) + " is dirty";
            continue;
        }
        if (!m_table.IsUsed(s.segment)) return "slot " + std::to_string(i) + " holds a free record";
        if (m_slotOfRecord[s.segment] != static_cast<int32_t>(i))
            return "the slot map disagrees with slot " + std::to_string(i);
    }
    for (int32_t r = 0; r < m_table.RecordCount(); ++r) {
        const int32_t s = m_slotOfRecord[r];
        if (s >= 0 && (static_cast<size_t>(s) >= m_slots.size() || m_slots[s].segment != r))
            return "the slot map names a wrong slot for record " + std::to_string(r);
    }
    uint64_t size = 0;
    if (m_workFile.Size(&size) != 0) return "the working file cannot be measured";
    const uint64_t areas = static_cast<uint64_t>(m_table.RecordCount()) * kSegmentSize;
    if (size > areas) return "the working file is longer than (records) x 65,536 bytes";
    // A file that could not grow for its newest records: the segments whose areas lie beyond
    // its end, and were never written there, are held in the cache.
    if (size < areas) {
        if (m_roomError == 0) return "the working file is shorter than (records) x 65,536 bytes, though it grew";
        for (int32_t r = static_cast<int32_t>(size / kSegmentSize); r < m_table.RecordCount(); ++r) {
            if (!m_table.IsUsed(r) || m_table.Length(r) == 0 || m_table.InTarget(r)) continue;
            const uint64_t end = static_cast<uint64_t>(r) * kSegmentSize + IoSize(m_table.Length(r));
            if (end > size && m_slotOfRecord[r] < 0)
                return "record " + std::to_string(r) + " lies beyond the working file's end and is not cached";
        }
    }
    // More than 4 only while victims that could not be written back are kept.
    if (!m_growableCache && m_slots.size() < 4) return "a fixed cache has fewer than 4 slots";
    return {};
}
