// TInsertFile32: a random-access file that takes inserts and deletes in the middle
// without rewriting what follows, commits its content back through a backup name, and can
// copy itself into a snapshot file on a writer thread while editing goes on.
//
// The file the caller opens (the target) is never written while it is open. The logical
// content lives in a chain of segments of at most 65,536 bytes; each segment lies in a fixed
// 64 KB area, at (record index) × 65,536, either of the target file as it was at Open or of
// a private working file that never has a name (O_TMPFILE, or created O_EXCL, mode 0600,
// and unlinked at once where the file system lacks it), so that a crash leaves nothing
// behind. It lies in the temp folder, or in the target's own folder in in-place mode. A
// cache of 64 KB buffers holds the segments being worked on: 4 slots that evict the one
// farthest from the position, or, in growable mode, slots that are never evicted. A victim
// whose write-back fails (a full temp folder) stays cached and dirty, and a fifth slot is
// taken instead, so that an edit never fails half-way for want of space and a later commit
// writes it. Likewise, a working file that cannot grow for new records (a full folder, the
// process's file-size limit) leaves them without an area on disk until a write-back finds
// room; their segments stay cached meanwhile (WorkingFileError says so). Only Commit (Close, Abort, Reopen) turns the chain back into an ordinary file
// and puts it in place of the target.
//
// In-place mode gives the same results through the same crash-safe commit, rather than
// using the target itself as the working file: writing the segment layout into the
// user's file would leave it neither old nor new until the commit.
//
// Commit, the states on disk (P = the target's path, B = P + ".VLBAK", O = P + ".VLOLD",
// or both with "(n)" before the extension, n the smallest number for which neither exists):
//
//     P(old)                       nothing written yet
//     P(old) + B(partial)          Commit writes the copy beside the target   (WriteCopy)
//     P(old) + B(new, fsynced)     the copy's length checked, mode/owner set
//     P(old) + B(new) + O(old)     O: a second name for the old content      (link)
//     P(new) + O(old)              B renamed over P, the folder fsynced      (rename)
//     P(new)                       O removed
//
// O is made only where the file system has hard links; elsewhere the step is skipped. At
// every moment P holds the complete old or the complete new content. A failure before
// the rename removes B and leaves P old; the object then stays open with its content, so
// the caller can try again or Abort. When P's name no longer refers to the file opened
// (another program renamed a file of its own over it), the commit refuses with ESTALE
// before anything is written: the other file is kept. A failed fsync of the folder after
// the rename raises with cause kCauseSavedDurabilityUnknown: the content is saved (the
// object is clean), but a power loss may still bring the old one back. B holds an
// exclusive flock while its writer lives; Open and Commit remove the B and O files of dead
// writers of the same target and the snapshot files of dead writers in its folder
// (InsertFileLeftovers.cpp).
//
// Snapshot (see InsertFileSnapshot.cpp): idle → StartSnapshot → running (the writer copies
// every segment of the chain as it was at the start, a segment the editing thread is about
// to change first) → the file is fsynced and renamed over the snapshot target (symbolic
// links followed, as Commit does) → idle. Open, Commit, Reopen and the destructor wait until
// no snapshot runs.
//
// Threads: every operation runs on one editing thread; the snapshot writer is the only
// other thread. The segment table, cache and position belong to the editing thread; the
// hand-off with the writer (requested segment, copied flags, idle state) is under one
// mutex with a condition variable.
//
// Failure: a failed read, write or flush raises CVLFileException (a failed flush leaves its
// slot dirty); out of memory raises CVLMemoryException. An edit that fails part-way leaves
// the object failed: reads still work, but further edits and Commit raise, so a half-made
// edit can never reach the target; Abort (or the destructor) then closes it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "VLLib/Source/TInsertFile/InsertSegmentTable.h"
#include "platform/file_io.h"

// The open flags callers pass to Open, as fixed bit values.
namespace InsertFileFlags {
inline constexpr uint32_t kModeRead = 0x0000;
inline constexpr uint32_t kModeWrite = 0x0001;
inline constexpr uint32_t kModeReadWrite = 0x0002;
inline constexpr uint32_t kAccessMask = 0x0003;
inline constexpr uint32_t kShareCompat = 0x0000;  // exclusive flock
inline constexpr uint32_t kShareExclusive = 0x0010;  // exclusive flock
inline constexpr uint32_t kShareDenyWrite = 0x0020;  // shared flock for readers, else exclusive
inline constexpr uint32_t kShareDenyRead = 0x0030;  // exclusive flock (no counterpart of its own)
inline constexpr uint32_t kShareDenyNone = 0x0040;  // no lock
inline constexpr uint32_t kShareMask = 0x0070;
inline constexpr uint32_t kModeNoInherit = 0x0080;  // always the case: files open O_CLOEXEC
inline constexpr uint32_t kModeCreate = 0x1000;
inline constexpr uint32_t kModeNoTruncate = 0x2000;
}  // namespace InsertFileFlags

// The cause codes of a failed file operation, fixed numbers reported by Open's error
// record and by CVLFileException's cause.
enum EInsertFileCause : int32_t {
    kCauseNone = 0,
    kCauseGeneric = 1,
    kCauseFileNotFound = 2,
    kCauseBadPath = 3,
    kCauseTooManyOpenFiles = 4,
    kCauseAccessDenied = 5,
    kCauseInvalidFile = 6,
    kCauseRemoveCurrentDir = 7,
    kCauseDirectoryFull = 8,
    kCauseBadSeek = 9,
    kCauseHardIO = 10,
    kCauseSharingViolation = 11,
    kCauseLockViolation = 12,
    kCauseDiskFull = 13,
    kCauseEndOfFile = 14,
    // Ours: the new content replaced the target, but the folder could not be synced, so
    // whether it survives a power loss is unknown (the OS error says why).
    kCauseSavedDurabilityUnknown = 15,
};

// The cause that stands for an errno value.
int32_t InsertFileCauseFromErrno(int error) noexcept;

// What a failed Open reports.
struct SInsertFileError {
    int32_t m_cause = kCauseNone;
    int32_t m_lOsError = 0;  // the errno value
    std::u16string m_strFileName;  // the path as given to Open
};

// The result of StartSnapshot.
enum ESnapshotResult : int32_t {
    kSnapshotStarted = 0,
    kSnapshotWrongToken = 1,
    kSnapshotRunning = 2,  // another snapshot is running; nothing changed
    kSnapshotOutOfMemory = 3,
    kSnapshotBadChain = 4,
    kSnapshotFileError = 5,  // GetSnapshotResult() gives the errno
    kSnapshotNoThread = 6,
};

class TInsertFile32 {
public:
    static constexpr uint32_t kSegmentSize = 65536;
    // Segments shorter than this are merged with or evened out against a neighbour.
    static constexpr uint32_t kBalanceBelow = 0x4000;
    static constexpr uint32_t kSeekFailed = 0xFFFFFFFF;
    static constexpr uint32_t kMaxLength = 0xFFFFFFFF;  // a file is at most 4 GiB - 1
    // The snapshot result while the writer runs.
    static constexpr int32_t kSnapshotResultRunning = -1;
    // The snapshot result when the target was replaced but the folder's fsync failed: saved,
    // durability unknown (GetSnapshotSyncError gives the errno).
    static constexpr int32_t kSnapshotResultSavedUnsynced = -2;

    // A closed file. noOwnerToken: the base token is 0 (the XML file's choice); else a
    // random non-zero value that every caller must present. buffered: segment areas are
    // read and written in whole bytes; else in whole 4096-byte units.
    TInsertFile32(bool noOwnerToken, bool buffered);
    // Waits for a running snapshot, then closes (commits) an open file. Never throws: when
    // the commit fails the target keeps its old content and the edits are dropped.
    virtual ~TInsertFile32();
    TInsertFile32(const TInsertFile32&) = delete;
    TInsertFile32& operator=(const TInsertFile32&) = delete;

    // Growable cache: slots are added instead of evicted. Set before Open.
    void SetGrowableCache(bool on) noexcept { m_growableCache = on; }
    // The folder of the working file; empty (the default) means $TMPDIR or /tmp.
    void SetTempFolder(std::string folder) { m_tempFolder = std::move(folder); }

    // Operations that take a token do nothing (or return 0, false) for a wrong token.
    virtual uint32_t GetPosition(uint32_t token) const;
    // The target's name with extension, its name without extension and its whole path;
    // empty when closed.
    virtual std::u16string GetFileName() const;
    virtual std::u16string GetFileTitle() const;
    virtual std::u16string GetFilePath() const;
    // Opens `path` (flags: InsertFileFlags). False, with `error` filled when given, when the
    // target cannot be opened or locked, is 4 GiB or more, or the working file cannot be
    // made; the object then stays closed. An open file is closed (committed) first. Open
    // removes the leftovers of dead writers of the target. inPlace: the working file is made
    // in the target's folder instead of the temp folder (so a full temp folder does not
    // matter); the target itself is still only read until the commit, which stays
    // crash-safe. Reopen keeps the mode.
    virtual bool Open(std::u16string_view path, uint32_t flags, SInsertFileError* error, bool inPlace, uint32_t token);
    // origin 0 from the start, 1 from the position, 2 from the end; forward adds the
    // offset, else subtracts it. kSeekFailed for a backward seek from the start, a
    // subtraction below 0, or a closed file (the position stays); CVLFileException for a
    // position beyond the length (the position stays).
    virtual uint32_t Seek(uint32_t offset, int origin, uint32_t token, bool forward = true);
    // Cuts the end, or appends zero bytes; the position ends at the new length when longer.
    virtual void SetLength(uint32_t newLength, uint32_t token);
    virtual uint32_t GetLength(uint32_t token) const;
    // Copies up to count bytes from the position, which moves past them; the rest of the
    // buffer is zero-filled. Returns the bytes copied.
    virtual uint32_t Read(void* buffer, uint32_t count, uint32_t token);
    // Overwrites from the position and inserts what passes the end.
    virtual void Write(const void* data, uint32_t count, uint32_t token);
    // Inserts at the position, which moves behind the new bytes.
    virtual void Insert(const void* data, uint32_t count, uint32_t token);
    // Removes up to count bytes at the position, which stays.
    virtual void Delete(uint32_t count, uint32_t token);
    // Replaces oldCount bytes at the position by newCount bytes.
    virtual void Replace(uint32_t oldCount, const void* data, uint32_t newCount, uint32_t token);
    // Commits and closes, then opens the same path again with the stored flags (never
    // truncating); 4 attempts 125 ms apart, then CVLFileException.
    virtual void Reopen(uint32_t token);
    // Commits, then closes. When the commit raises the file stays open and unchanged: with
    // ESTALE when another file has taken the target's name since Open (that file is kept),
    // with cause kCauseSavedDurabilityUnknown when the content was saved but the folder could
    // not be synced (the file is then clean, and a second Close only closes).
    virtual void Close(uint32_t token);
    // Tries to commit, swallowing the library's exceptions, and always ends closed.
    virtual void Abort(uint32_t token);

    // The exclusive-token protocol: a non-zero token that every operation must present
    // until ReleaseOwnerToken, or 0 when another caller (or this thread) holds one.
    [[nodiscard]] uint32_t AcquireOwnerToken();
    void ReleaseOwnerToken(uint32_t token);

    // Removes what killed writers left beside `target`: its ".VLBAK" and ".VLOLD" files and
    // the "SNP" snapshot files in its folder, never a live writer's (Open, Commit and
    // StartSnapshot do this themselves). For a caller that snapshots into a file it never
    // opens as an insert file. Returns how many were removed.
    static int RemoveDeadLeftovers(std::u16string_view target);
    // Removes the working files that ended processes left in `folder`: the empty files of
    // this account named `prefix`, 8 letters or digits and `suffix` (the names
    // platform::CreateUniqueFile makes) whose flock nobody holds. An insert file holds its
    // target's flock while it is open (in every share mode but kShareDenyNone), so a live
    // one's file is never removed; nor is a file with content, another account's, or one
    // that is not a regular file. The one who makes such a file checks, once its insert
    // file holds it, that the name still leads to the file it made (a cleaner may have
    // taken it in between). Returns how many were removed.
    static int RemoveEndedEmptyFiles(std::u16string_view folder, std::u16string_view prefix,
                                     std::u16string_view suffix);

    // Starts copying the content as it is now into `target` (written beside it under a
    // temporary "SNP" name, fsynced and renamed over it at the end) on a writer thread.
    [[nodiscard]] ESnapshotResult StartSnapshot(std::u16string_view target, uint32_t token);
    // Waits until no snapshot runs; returns the last snapshot's result: 0 when the target
    // was replaced, kSnapshotResultSavedUnsynced when it was replaced but the folder could
    // not be synced, else the errno that stopped it (the target is then untouched). A
    // target that is a symbolic link is updated through the link, which stays.
    [[nodiscard]] int32_t WaitForSnapshot();
    // The last snapshot's result (kSnapshotResultRunning while one runs).
    int32_t GetSnapshotResult() const;
    // The errno of the failed folder fsync behind kSnapshotResultSavedUnsynced, else 0.
    int32_t GetSnapshotSyncError() const;
    // Called before segment record `seg` is changed or freed: when a running snapshot has
    // not copied it yet, asks the writer for it and waits.
    void WaitForSnapshotCopy(int32_t seg);

    bool IsOpen() const noexcept { return m_workFile.IsOpen(); }
    bool IsModified() const noexcept { return m_modified; }
    // True when opened in in-place mode.
    bool IsInPlace() const noexcept { return m_inPlace; }
    // True after an edit failed part-way (see the top of this file).
    bool IsFailed() const noexcept { return m_failed; }
    // Why the working file does not hold what it should, or 0: the errno (ENOSPC, EFBIG,
    // EIO ...) of its latest growth for new records when that failed (until a later growth
    // succeeds), else of the latest write-back of a cached segment when that failed (until
    // one succeeds). While it is not 0, what the file could not take is held in the cache
    // (see the top): nothing is lost, but the content lives in memory only, and a snapshot
    // or commit into the same folder may meet the same error.
    int WorkingFileError() const noexcept { return m_roomError != 0 ? m_roomError : m_writeBackError; }

    // Diagnostics and tests.
    // The segment lengths in chain order, and the record indices in chain order.
    std::vector<uint32_t> GetSegmentLengths() const;
    std::vector<int32_t> GetChain() const;
    int32_t GetCacheSlotCount() const noexcept { return static_cast<int32_t>(m_slots.size()); }
    // The first broken invariant of the table, cache and working file, or empty.
    std::string CheckInvariants() const;

private:
    struct BufferFree {
        void operator()(uint8_t* p) const noexcept;
    };
    using CacheBuffer = std::unique_ptr<uint8_t, BufferFree>;

    struct SInsertCacheSlot {
        int32_t segment = -1;  // record held, -1 for none
        bool dirty = false;
        bool inUse = false;  // pinned by the running operation; never a victim
        CacheBuffer buffer;  // 64 KB, page-aligned; kept until Close
    };

    struct SSnapshotSegment {
        bool inTarget = false;
        uint32_t start = 0;  // the segment's offset in the snapshot file
        uint32_t length = 0;
        bool copied = true;  // needs no copy (any more)
    };

    class SlotPin;
    class EditGuard;

    bool TokenOk(uint32_t token) const noexcept { return token == m_currentToken.load(std::memory_order_relaxed); }
    uint32_t DrawToken();
    // Raises unless the file is open, sound and writable.
    void RequireEditable() const;

    // Open and close (InsertFileOpen.cpp).
    // Open's work once the object is closed: the target opened, checked and locked, the
    // working file made and the table set up. Raises when memory runs out; Open then
    // closes everything again.
    bool OpenTarget(std::u16string_view path, uint32_t flags, SInsertFileError* error);
    bool FailOpen(SInsertFileError* error, std::u16string_view path, int e);
    void ReleaseAll() noexcept;
    uint64_t WorkingFileLimit() const noexcept;

    // Cache and segment table (InsertFileCache.cpp).
    int32_t LoadSegment(int32_t seg, int32_t preferred);
    int32_t GetCacheSlot(int32_t preferred);
    void FlushCacheSlot(int32_t slot);
    // Makes sure that `count` free records exist, so that an edit can take them without
    // growing the table (and the working file) half-way.
    void ReserveFreeRecords(int32_t count);
    void FlushCache();
    void SwapSlots(int32_t a, int32_t b) noexcept;
    void EmptySlot(int32_t slot) noexcept;
    uint8_t* SlotData(int32_t slot) noexcept { return m_slots[slot].buffer.get(); }
    // Every change of content goes through these two, so that a failed edit can tell
    // whether it changed anything before it failed.
    void Grow(int32_t seg, int64_t delta) noexcept {
        m_table.AddLength(seg, delta);
        ++m_changeCount;
    }
    void MarkDirty(int32_t slot) noexcept {
        m_slots[slot].dirty = true;
        m_modified = true;
        ++m_changeCount;
    }
    void SetSegmentCount(int32_t count);
    int32_t AllocSegment();
    void FreeSegment(int32_t seg);
    uint32_t IoSize(uint32_t length) const noexcept { return (length + m_ioUnit - 1) / m_ioUnit * m_ioUnit; }

    // Edits (InsertFileEdit.cpp).
    void InsertAt(const uint8_t* data, uint32_t count);
    // The steps of InsertAt: into the one segment when everything fits; else the segment is
    // split over n segments: its tail set aside, its own part filled, new segments linked
    // behind it for the rest of the new bytes and then the tail.
    struct SSpread;
    void InsertInSegment(int32_t seg, uint32_t off, const uint8_t* data, uint32_t count);
    void InsertSplitting(int32_t seg, uint32_t off, const uint8_t* data, uint32_t count, uint32_t n);
    // Fills the split segment (its bytes at b0, its tail already set aside) with its part.
    void FillSplitSegment(int32_t seg, uint8_t* b0, uint32_t off, uint32_t n, SSpread& spread);
    int32_t AppendSpreadSegments(int32_t seg, SSpread& spread);
    void DeleteAt(uint32_t count);
    void BalanceSegment(int32_t seg);

    // Commit (InsertFileCommit.cpp).
    void Commit();
    // 0 when `name` refers to the file opened as the target (or to nothing), ESTALE when it
    // refers to another file, or the errno of looking.
    int CheckTargetIdentity(const std::string& name) const noexcept;
    void WriteCopy(const nimbrel::platform::File& copy, const std::string& copyPath);
    // Puts the written copy (fsynced, under the backup name `copyPath`) in place of the
    // target, keeping the old content under `oldPath` until the folder is on disk; raises
    // on failure, the copy removed and the target untouched unless the rename was done.
    void CommitSavedCopy(nimbrel::platform::File& copy, const std::string& copyPath, const std::string& oldPath);

    // Snapshot (InsertFileSnapshot.cpp).
    void WaitUntilIdle();
    void SnapshotThreadMain() noexcept;
    int CopySnapshotSegments();
    int FinishSnapshot(int copyResult) noexcept;
    void EndSnapshot(int32_t result) noexcept;
    ESnapshotResult FailStart(ESnapshotResult result, int error) noexcept;

    // Owner tokens. The holder must release its token before the file is destroyed.
    std::recursive_mutex m_ownerMutex;
    std::atomic<std::thread::id> m_ownerThread{};
    std::atomic<uint32_t> m_currentToken{0};
    uint32_t m_baseToken = 0;
    std::mt19937 m_tokenGenerator;  // private to this object, seeded from getrandom

    // Files and paths.
    // Segment areas are read and written in multiples of this: 1 when buffered, 4096 when
    // not (the page cache is used either way; the unit keeps whole-page transfers).
    uint32_t m_ioUnit;
    bool m_readOnly = false;
    uint32_t m_openFlags = 0;
    std::u16string m_targetPath;  // absolute
    // Where Commit puts the content: the target with symbolic links resolved at Open, so
    // that a linked document is updated, not replaced by a file of its own (UTF-8).
    std::string m_commitPath;
    // The file opened as the target (device and inode): the name must still refer to it
    // when Commit replaces it; after a commit, the file that replaced it.
    dev_t m_targetDevice = 0;
    ino_t m_targetInode = 0;
    bool m_inPlace = false;
    std::string m_tempFolder;
    nimbrel::platform::File m_targetFile;
    nimbrel::platform::File m_workFile;

    // Cache.
    std::vector<SInsertCacheSlot> m_slots;
    std::vector<int32_t> m_slotOfRecord;  // slot holding each record, -1 for none
    bool m_growableCache = false;

    // Content.
    CInsertSegmentTable m_table;
    uint32_t m_position = 0;
    bool m_modified = false;
    bool m_failed = false;
    uint64_t m_changeCount = 0;
    // The errno of the latest growth of the working file and of the latest write-back into
    // it, each 0 when it succeeded (WorkingFileError).
    int m_roomError = 0;
    int m_writeBackError = 0;

    // Snapshot: set by the editing thread before the writer starts, then used by the writer
    // alone until it signals idle (thread start and the idle hand-off order the two).
    std::string m_snapTarget;
    std::string m_snapTempPath;  // a temp file left to delete, or the one being written
    nimbrel::platform::File m_snapFile;
    uint32_t m_snapLength = 0;
    std::vector<int32_t> m_snapChain;  // records in chain order as at the start
    size_t m_snapNext = 0;  // writer only: next chain index to copy
    std::thread m_snapThread;
    // Under m_snapMutex: the hand-off between the editing thread and the writer.
    mutable std::mutex m_snapMutex;
    std::condition_variable m_snapCv;  // a segment was copied, or the snapshot ended
    bool m_snapIdle = true;
    bool m_snapStop = false;
    int32_t m_snapRequested = -1;
    int32_t m_snapResult = 0;
    int32_t m_snapSyncError = 0;
    std::vector<SSnapshotSegment> m_snapRecords;  // by record index
    // Set by the editing thread at the start, cleared by the writer at the end: lets an edit
    // skip the mutex when no snapshot runs.
    std::atomic<bool> m_snapActive{false};
};
