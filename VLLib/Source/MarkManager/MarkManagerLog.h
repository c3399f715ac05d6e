// Optional diagnostics for mark managers.
//
// A CMarkManagerLog can be shared by any number of managers. A manager given a log at
// construction is numbered by it (0..127; a manager beyond those runs without a number, -1),
// and the log can then:
//  - tag the manager's ids with its number (option 0x400, ids carry it in bits 24..30), so
//    that an id passed to the wrong manager is caught;
//  - write start, end, error and trace lines to a trace file;
//  - keep the last operation of every numbered manager;
//  - check the consistency of a manager's blocks (after operations, periodically, at end);
//  - hand error-detail records (SMarkExceptionInfo) to an outside collector;
//  - announce a mark error as a line on standard error.
// Everything is off in a new log; its owner switches on what it wants. A manager made without
// a log (as the document source makes its manager) does none of this.
//
// Every report is best effort: nothing is reported back to the manager, whose operation goes
// on regardless.
//
// Threads: the registry of manager numbers is guarded, so managers on different threads may
// start and end at any time; everything else is unguarded: managers that share a log must not
// report to it at the same time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_io.h"

class CMarkManager;

// Operation kinds, in last-operation records and in the check mask.
enum EMarkOperation : uint32_t {
    kMarkOpCreate = 1,
    kMarkOpDelete = 2,
    kMarkOpShift = 4,
};

// Error codes of the log.
enum EMarkErrorCode : uint32_t {
    kMarkErrOutOfBounds = 2,  // id 0, or at or above the manager's high-water id
    kMarkErrFirstNotAtZero = 5,  // the first block's first entry is not at position 0
    kMarkErrFirstOffset = 6,  // ... its offset is not 0
    kMarkErrBlockOffset = 7,  // a block's first offset is not 0 (every base sits on its first entry)
    kMarkErrEmptyBlock = 8,  // a block is empty
    kMarkErrNegativeOffset = 9,  // a block's first offset is negative as a signed value
    kMarkErrOffsetOrder = 10,  // an entry's offset is below the previous entry's
    kMarkErrGravityOrder = 11,  // equal offsets: left-gravity mark after a right one
    kMarkErrBaseBelowPrevLast = 12,  // a block's base lies below the previous block's last position
    kMarkErrBaseBelowPrevBase = 13,  // a block's base lies below the previous block's base
    kMarkErrGravityAcross = 14,  // gravity order broken across a block boundary
    kMarkErrNoOutputPlace = 17,  // GetMarkAddress without an output place
    kMarkErrForeignId = 18,  // an id tagged with another manager's number
    kMarkErrForeignIdTest = 21,  // the same, found while testing an id's flags
    kMarkErrForeignIdFlags = 22,  // the same, found while reading an id's flags
};

// The error-detail record, handed to the sink as 296 little-endian bytes.
struct SMarkExceptionInfo {
    static constexpr size_t kSize = 296;
    static constexpr const char* kRecordName = "Mark Exception Info";

    std::u16string managerName;  // written in Windows-1252, cut to 15 characters
    std::u16string sourceFile;  // written in Windows-1252, cut to 257 characters
    uint32_t errorCode = 0;
    uint32_t param1 = 0;
    uint32_t param2 = 0;
    uint32_t param3 = 0;
    uint32_t line = 0;

    // Layout: name[16] at 0, source file[258] at 16, 2 bytes padding, then error code,
    // parameters 1..3 and line as u32 at 276, 280, 284, 288 and 292.
    std::array<uint8_t, kSize> Encode() const;
};

// An outside collector of error-detail records (an error-report component).
class IMarkErrorDetailSink {
public:
    virtual ~IMarkErrorDetailSink() = default;
    // Takes a copy of one record; returns a handle the log keeps.
    virtual uintptr_t AddRecord(const char* recordName, uint32_t reserved, const uint8_t* bytes, uint32_t size) = 0;
};

// The last operation a numbered manager reported.
struct SMarkLastOperation {
    uint32_t kind = 0;  // EMarkOperation, 0 for none
    uint32_t p1 = 0;  // create: position; shift: position; delete: id
    uint32_t p2 = 0;  // create: flags; shift: delta; delete: 0
    const char* file = nullptr;
    uint32_t line = 0;
    uint32_t operationCount = 0;
};

// What the log does; all off in a new log.
struct SMarkLogSettings {
    bool writeErrorLines = false;  // error lines to the trace file
    bool writeTraceLines = false;  // one trace line per operation to the trace file
    bool recordErrorDetails = false;  // error-detail records to the sink
    bool checkAtEnd = false;  // CheckConsistency when a manager ends
    bool checkAfterOperations = false;  // CheckConsistency after operations of checkMask
    bool showErrorBox = false;  // announce mark errors on standard error
    uint32_t checkPeriod = 0;  // 2 or more: check after every period-th operation
    uint32_t checkMask = 0;  // EMarkOperation bits for checkAfterOperations
};

class CMarkManagerLog {
public:
    static constexpr int32_t kMaxManagers = 128;
    static constexpr uint32_t kOperationOptions = 0x4F7;  // any of these: per-operation hooks run
    static constexpr uint32_t kOptionTagIds = 0x400;

    static constexpr const char* kErrorBoxTitle = "Mark Error";
    static constexpr const char* kErrorBoxText =
        "A mark error has occurred.  Do you wish to debug? Click Cancel if you do not want to see this message again";

    CMarkManagerLog();
    ~CMarkManagerLog();  // writes out and closes the trace file
    CMarkManagerLog(const CMarkManagerLog&) = delete;
    CMarkManagerLog& operator=(const CMarkManagerLog&) = delete;

    // --- configuration, by the owner
    void SetOptions(uint32_t options) noexcept { m_options = options; }
    uint32_t Options() const noexcept { return m_options; }
    SMarkLogSettings& Settings() noexcept { return m_settings; }
    const SMarkLogSettings& Settings() const noexcept { return m_settings; }
    // Opens (creating with mode 0600 when missing) the trace file; lines are appended after
    // what it holds, or replace it when `append` is false. 0 or an errno value.
    [[nodiscard]] int OpenTraceFile(const std::string& path, bool append = true);
    // Writes out what is pending and closes the trace file; 0 or the first write error.
    int CloseTraceFile();
    bool TraceFileOpen() const noexcept { return m_trace.IsOpen(); }
    // The first error writing the trace file (0 when none); lines are then dropped.
    int TraceWriteError() const noexcept { return m_traceError; }
    void SetErrorDetailSink(IMarkErrorDetailSink* sink) noexcept { m_sink = sink; }
    const std::vector<uintptr_t>& ErrorDetailHandles() const noexcept { return m_handles; }

    // --- state
    uint32_t LastErrorCode() const noexcept { return m_lastError; }
    int32_t LastManager() const noexcept { return m_lastManager; }
    bool ErrorLineWritten() const noexcept { return m_errorLineWritten; }
    // Name and last operation under a number (empty / zero for -1 or out of range).
    std::u16string ManagerName(int32_t number) const;
    SMarkLastOperation LastOperation(int32_t number) const;

    // --- used by the managers
    // The lowest free manager number, now taken; -1 when all 128 are taken.
    [[nodiscard]] int32_t AllocManagerNumber();
    // Takes a number for a starting manager and writes its start line; -1 when none is left.
    [[nodiscard]] int32_t LogStart(const CMarkManager& manager, std::u16string_view name);
    // End line, optional check, and the number freed (nothing to free for -1).
    void LogEnd(const CMarkManager& manager, int32_t number, std::u16string_view name);
    // Writes out pending trace lines.
    void Flush();
    // 0 when the id is -1 or carries the number's tag (no tag for -1); else 18.
    static uint32_t CheckManagerTag(int32_t id, int32_t number) noexcept;

    // Per-operation hooks; they do nothing unless an option of kOperationOptions is set.
    void LogCreateMark(const CMarkManager& manager, int32_t number, int64_t position, uint32_t flags, int32_t id);
    void LogShiftMarks(const CMarkManager& manager, int32_t number, uint32_t position, int32_t delta);
    // With id tagging, strips the tag from `id` (in/out); reports an id out of range or
    // foreign.
    void LogDeleteMark(const CMarkManager& manager, int32_t number, uint32_t highWater, int32_t& id);

    // A refused GetMarkAddress (code 0; with no output place the code becomes 17, else 2), or
    // a foreign id (code 18, 21 or 22 with no output place).
    void LogBadGetMarkAddress(const CMarkManager& manager, int32_t number, uint32_t highWater, int32_t id,
                              const uint32_t* place, uint32_t code);
    // One consistency failure of manager `number`.
    void LogIntegrityError(int32_t number, uint32_t code);
    // Checks the manager's blocks; each failure goes to LogIntegrityError. Returns the count
    // of failures.
    uint32_t CheckConsistency(const CMarkManager& manager, int32_t number);

private:
    bool Numbered(int32_t number) const noexcept { return number >= 0 && number < kMaxManagers; }
    void OperationHook(const CMarkManager& manager, int32_t number, uint32_t kind, uint32_t p1, uint32_t p2,
                       const std::string& traceLine);
    void ReportError(int32_t number, uint32_t code, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t line,
                     const std::string& text);
    void WriteLine(const std::string& line);
    void WritePending();

    uint32_t m_options = 0;
    SMarkLogSettings m_settings;
    bool m_errorLineWritten = false;
    uint32_t m_lastError = 0;
    int32_t m_lastManager = -1;

    std::mutex m_registryLock;
    std::array<bool, kMaxManagers> m_numberFree;
    std::array<std::u16string, kMaxManagers> m_names;
    std::array<SMarkLastOperation, kMaxManagers> m_records;

    nimbrel::platform::File m_trace;
    uint64_t m_traceOffset = 0;
    std::string m_pending;
    int m_traceError = 0;

    IMarkErrorDetailSink* m_sink = nullptr;
    std::vector<uintptr_t> m_handles;
};
