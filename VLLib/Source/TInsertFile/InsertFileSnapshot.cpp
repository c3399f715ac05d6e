// The insert file's snapshot writer: a thread that copies the content, frozen at one
// moment, into an ordinary file while the editing thread goes on changing the insert file.
//
//   idle ──StartSnapshot──▶ running ──every segment copied──▶ finishing ──▶ idle
//     ▲         │ (a failed start returns to idle at once)          │
//     └─────────┴─────────── EndSnapshot ◀──────────────────────────┘
//
// StartSnapshot (editing thread) writes every dirty slot back, so that each segment's
// bytes lie in the target or the working file, and copies the segment table as it stands:
// one record per segment with its start, length and file, marked "not copied". The writer
// walks that copy in chain order, reading each area and writing it at the segment's start
// in a temporary "SNP" file beside the target, sized to its final length first. A target
// that is a symbolic link is followed first, as Commit follows it: the file it points to
// gets the new content and the link stays a link. The temporary file holds an exclusive
// flock from its creation to the rename (its writer is alive), and the start removes the
// temporary files of dead writers of the same target (InsertFileLeftovers.cpp).
//
// The editing thread never changes or frees a segment the writer has not copied yet: it
// asks for it (WaitForSnapshotCopy), the writer takes that one next, and the editing thread
// waits on the condition variable until it is marked copied or the snapshot stops. The
// requested segment, the copied flags, the stop flag, the idle state and the result are
// all under one mutex, so no wake-up is missed and nothing is read unlocked.
//
// FinishSnapshot (writer) gives the file the target's mode and owner, checks its size,
// fsyncs it and renames it over the target (never deleting the target first), then
// fsyncs the folder. Any failure before the rename deletes the temporary file, leaves the
// target untouched and ends with the errno as the result; a failed fsync of the folder
// after it ends with kSnapshotResultSavedUnsynced (saved, durability unknown). Nothing
// escapes the thread.
//
// Positional reads and writes (pread/pwrite) share no file pointer, so the two threads
// need no lock around their I/O: the writer only reads areas that the editing thread has
// promised not to write until they are copied.
#include <cerrno>
#include <cstdlib>
#include <new>
#include <system_error>

#include "VLLib/Source/Pools/HeapCalls.h"
#include "VLLib/Source/TInsertFile/InsertFile32.h"
#include "VLLib/Source/TInsertFile/InsertFileInternal.h"
#include "platform/file_meta.h"
#include "platform/text_codec.h"

namespace pf = nimbrel::platform;

void TInsertFile32::WaitUntilIdle() {
    {
        std::unique_lock<std::mutex> lock(m_snapMutex);
        m_snapCv.wait(lock, [this] { return m_snapIdle; });
    }
    // The writer has signalled its end; let its thread return.
    if (m_snapThread.joinable()) m_snapThread.join();
}

int TInsertFile32::RemoveDeadLeftovers(std::u16string_view target) {
    std::string given;
    std::string resolved;
    if (insertfile_detail::AbsolutePath(pf::Utf16ToUtf8(target), &given) != 0 ||
        pf::ResolveLinks(given, &resolved) != 0)
        return 0;
    return insertfile_detail::RemoveDeadLeftovers(resolved);
}

int TInsertFile32::RemoveEndedEmptyFiles(std::u16string_view folder, std::u16string_view prefix,
                                         std::u16string_view suffix) {
    return insertfile_detail::RemoveEndedEmptyFiles(pf::Utf16ToUtf8(folder), pf::Utf16ToUtf8(prefix),
                                                    pf::Utf16ToUtf8(suffix));
}

int32_t TInsertFile32::WaitForSnapshot() {
    WaitUntilIdle();
    return GetSnapshotResult();
}

int32_t TInsertFile32::GetSnapshotResult() const {
    std::lock_guard<std::mutex> lock(m_snapMutex);
    return m_snapResult;
}

int32_t TInsertFile32::GetSnapshotSyncError() const {
    std::lock_guard<std::mutex> lock(m_snapMutex);
    return m_snapSyncError;
}

ESnapshotResult TInsertFile32::FailStart(ESnapshotResult result, int error) noexcept {
    if (!m_snapTempPath.empty()) {
        const int e = pf::RemoveFile(m_snapTempPath);
        // When it cannot be removed now, the next start or the destructor tries again.
        if (e == 0 || e == ENOENT) m_snapTempPath.clear();
    }
    (void)m_snapFile.Close();
    std::vector<SSnapshotSegment>().swap(m_snapRecords);
    std::vector<int32_t>().swap(m_snapChain);
    std::lock_guard<std::mutex> lock(m_snapMutex);
    m_snapResult = error;
    m_snapIdle = true;
    m_snapCv.notify_all();
    return result;
}

ESnapshotResult TInsertFile32::StartSnapshot(std::u16string_view target, uint32_t token) {
    if (!TokenOk(token)) return kSnapshotWrongToken;
    {
        std::lock_guard<std::mutex> lock(m_snapMutex);
        if (!m_snapIdle) return kSnapshotRunning;
        m_snapIdle = false;
        m_snapStop = false;
        m_snapRequested = -1;
        m_snapResult = kSnapshotResultRunning;
        m_snapSyncError = 0;
    }
    try {
        if (m_snapThread.joinable()) m_snapThread.join();
    } catch (const std::system_error&) {
        return FailStart(kSnapshotNoThread, EDEADLK);
    }
    // A closed or failed file has no content worth putting over a target.
    if (!IsOpen()) return FailStart(kSnapshotFileError, EBADF);
    if (m_failed) return FailStart(kSnapshotFileError, EIO);
    try {
        FlushCache();
    } catch (const CVLFileException& e) {
        return FailStart(kSnapshotFileError, e.FileOsError());
    } catch (const CVLMemoryException&) {
        return FailStart(kSnapshotOutOfMemory, ENOMEM);
    }

    std::string given;
    if (const int e = insertfile_detail::AbsolutePath(pf::Utf16ToUtf8(target), &given))
        return FailStart(kSnapshotFileError, e);
    std::string target8;
    if (const int e = pf::ResolveLinks(given, &target8)) return FailStart(kSnapshotFileError, e);
    try {
        m_snapTarget = target8;
        m_snapRecords.assign(static_cast<size_t>(m_table.RecordCount()), SSnapshotSegment{});
        m_snapChain.assign(static_cast<size_t>(m_table.SegmentCount()), -1);
    } catch (const std::bad_alloc&) {
        return FailStart(kSnapshotOutOfMemory, ENOMEM);
    }
    uint64_t start = 0;
    for (int32_t k = 0; k < m_table.SegmentCount(); ++k) {
        const int32_t rec = m_table.ChainAt(k);
        // A record outside the table or met twice means a broken chain.
        if (rec < 0 || rec >= m_table.RecordCount() || !m_snapRecords[rec].copied)
            return FailStart(kSnapshotBadChain, EIO);
        SSnapshotSegment& s = m_snapRecords[rec];
        s.inTarget = m_table.InTarget(rec);
        s.start = static_cast<uint32_t>(start);
        s.length = m_table.Length(rec);
        s.copied = false;
        m_snapChain[k] = rec;
        start += s.length;
    }
    m_snapLength = m_table.TotalLength();

    if (!m_snapTempPath.empty()) {
        const int e = pf::RemoveFile(m_snapTempPath);
        if (e == 0 || e == ENOENT) m_snapTempPath.clear();
    }
    (void)insertfile_detail::RemoveDeadLeftovers(target8);
    const std::string suffix = insertfile_detail::SnapshotTempSuffix(target8);
    for (int attempt = 0;; ++attempt) {
        std::string tempPath;
        if (const int e = pf::CreateUniqueFile(pf::ParentFolder(target8), "SNP", suffix, &m_snapFile, &tempPath))
            return FailStart(kSnapshotFileError, e);
        const int c = insertfile_detail::ClaimNewFile(m_snapFile, tempPath);
        if (c == 0) {
            m_snapTempPath = tempPath;
            break;
        }
        if (c != EAGAIN) {
            m_snapTempPath = tempPath;  // ours: removed by FailStart
            return FailStart(kSnapshotFileError, c);
        }
        // Another process took the name away meanwhile: make another.
        (void)m_snapFile.Close();
        if (attempt == 10) return FailStart(kSnapshotFileError, EEXIST);
    }
    // Sized first, so that segments can be written at their offsets in any order.
    if (const int e = m_snapFile.Truncate(m_snapLength)) return FailStart(kSnapshotFileError, e);

    m_snapNext = 0;
    m_snapActive.store(true, std::memory_order_release);
    try {
        m_snapThread = std::thread([this] { SnapshotThreadMain(); });
    } catch (const std::system_error&) {
        m_snapActive.store(false, std::memory_order_release);
        return FailStart(kSnapshotNoThread, EAGAIN);
    }
    return kSnapshotStarted;
}

void TInsertFile32::SnapshotThreadMain() noexcept {
    int result = 0;
    try {
        result = CopySnapshotSegments();
    } catch (const std::bad_alloc&) {
        result = ENOMEM;
    } catch (...) {
        result = EIO;
    }
    EndSnapshot(FinishSnapshot(result));
}

int TInsertFile32::CopySnapshotSegments() {
    CacheBuffer buffer(static_cast<uint8_t*>(vl_heap::AlignedAlloc(4096, kSegmentSize)));
    std::unique_lock<std::mutex> lock(m_snapMutex);
    if (!buffer) {
        m_snapStop = true;
        m_snapCv.notify_all();
        return ENOMEM;
    }
    for (;;) {
        // The segment the editing thread waits for comes first, then the chain in order.
        int32_t seg;
        if (m_snapRequested >= 0) {
            seg = m_snapRequested;
            m_snapRequested = -1;
        } else if (m_snapNext < m_snapChain.size()) {
            seg = m_snapChain[m_snapNext++];
        } else {
            return 0;
        }
        if (m_snapRecords[seg].copied) continue;
        const SSnapshotSegment rec = m_snapRecords[seg];
        lock.unlock();
        int e = 0;
        if (rec.length > 0) {
            const pf::File& file = rec.inTarget ? m_targetFile : m_workFile;
            size_t got = 0;
            e = file.ReadAt(buffer.get(), IoSize(rec.length), static_cast<uint64_t>(seg) * kSegmentSize, &got);
            if (e == 0 && got < rec.length) e = EIO;
            if (e == 0) e = m_snapFile.WriteAt(buffer.get(), rec.length, rec.start);
        }
        lock.lock();
        if (e != 0) {
            // Stop at once: nobody may wait for a copy that will not come.
            m_snapStop = true;
            m_snapCv.notify_all();
            return e;
        }
        m_snapRecords[seg].copied = true;
        m_snapCv.notify_all();
    }
}

int TInsertFile32::FinishSnapshot(int result) noexcept {
    if (result == 0) {
        int e = 0;
        pf::FileInfo info;
        mode_t mode = 0;
        if (const int s = pf::GetFileInfo(m_snapTarget, &info, true); s == 0) {
            (void)pf::ChangeOwnerOf(m_snapFile.Fd(), info.owner, info.group);  // needs privilege; else ours
            mode = info.mode;
        } else if (s == ENOENT) {
            mode = insertfile_detail::NewFileMode();
        } else {
            e = s;
        }
        if (e == 0) e = pf::ChangeModeOf(m_snapFile.Fd(), mode);
        uint64_t size = 0;
        if (e == 0) e = m_snapFile.Size(&size);
        if (e == 0 && size != m_snapLength) e = EIO;
        if (e == 0) e = m_snapFile.Sync();
        // The file stays open, and so claimed, until it has the target's name.
        if (e == 0) e = pf::RenameFile(m_snapTempPath, m_snapTarget);
        if (e == 0) {
            m_snapTempPath.clear();
            // Synced before the rename: closing has nothing left to report.
            (void)m_snapFile.Close();
            if (const int s = pf::SyncParentFolder(m_snapTarget)) {
                std::lock_guard<std::mutex> lock(m_snapMutex);
                m_snapSyncError = s;
                return kSnapshotResultSavedUnsynced;
            }
            return 0;
        }
        result = e;
    }
    // Unlinked before the close drops the claim, so no cleaner can mistake it for a dead
    // writer's while it still has the name.
    const int r = pf::RemoveFile(m_snapTempPath);
    if (r == 0 || r == ENOENT) m_snapTempPath.clear();
    (void)m_snapFile.Close();
    return result;
}

void TInsertFile32::EndSnapshot(int32_t result) noexcept {
    std::vector<SSnapshotSegment> records;
    std::vector<int32_t> chain;
    std::lock_guard<std::mutex> lock(m_snapMutex);
    m_snapStop = true;
    m_snapResult = result;
    records.swap(m_snapRecords);
    chain.swap(m_snapChain);
    m_snapIdle = true;
    m_snapActive.store(false, std::memory_order_release);
    m_snapCv.notify_all();
}

void TInsertFile32::WaitForSnapshotCopy(int32_t seg) {
    if (!m_snapActive.load(std::memory_order_acquire)) return;
    std::unique_lock<std::mutex> lock(m_snapMutex);
    while (!m_snapIdle && !m_snapStop && seg >= 0 && static_cast<size_t>(seg) < m_snapRecords.size() &&
           !m_snapRecords[seg].copied) {
        m_snapRequested = seg;
        m_snapCv.wait(lock);
    }
}
