// Optional diagnostics for mark managers; see MarkManagerLog.h.
//
// Lines are formatted as the system always wrote them and appended to the trace file as
// UTF-8, each line whole. Pending lines are written out by Flush (which the managers call
// after their start and end lines), when the pending text grows large, on the first error
// line, and when the file is closed.
#include "VLLib/Source/MarkManager/MarkManagerLog.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "VLLib/Source/MarkManager/MarkManager.h"
#include "platform/text_codec.h"

namespace {

// Pending text that reaches 64 KiB (65536 bytes) is written out by WriteLine without waiting for
// Flush. A line is appended whole before the test, so one write can run past the limit.
constexpr size_t kPendingLimit = 64 * 1024;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The output is built in two passes: the first vsnprintf only measures, and the second formats
// into a string of exactly that size. A negative result from the first pass gives an empty string.
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // A va_list can be walked only once, so the measuring pass works on a copy and the formatting
    // pass keeps the original.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // The size passed is one more than size(), so vsnprintf can put its terminating zero in the
    // slot that std::string keeps after its last character.
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, args);
    va_end(args);
    return out;
}

// How the system rendered a missing file name.
const char* FileText(const char* file) {
    return file ? file : "(null)";
}

// Little-endian, low byte first: 0x12345678 is stored as 78 56 34 12.
void PutU32(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
    at[2] = static_cast<uint8_t>(v >> 16);
    at[3] = static_cast<uint8_t>(v >> 24);
}

// At most field-1 UTF-16 units are converted and at most field-1 bytes are copied, so the last
// byte of the field keeps the zero from Encode's cleared array. The 16-byte name field therefore
// holds up to 15 characters.
void PutNarrow(uint8_t* at, size_t field, std::u16string_view text) {
    const std::string narrow = nimbrel::platform::Utf16ToCp1252(text.substr(0, field - 1));
    std::memcpy(at, narrow.data(), std::min(narrow.size(), field - 1));
}

}  // namespace

std::array<uint8_t, SMarkExceptionInfo::kSize> SMarkExceptionInfo::Encode() const {
    // The array is value-initialised to zeros. This leaves the padding at bytes 274..275 (16 + 258
    // = 274) and any unused text bytes at zero.
    std::array<uint8_t, kSize> out{};
    PutNarrow(out.data(), 16, managerName);
    PutNarrow(out.data() + 16, 258, sourceFile);
    PutU32(out.data() + 276, errorCode);
    PutU32(out.data() + 280, param1);
    PutU32(out.data() + 284, param2);
    PutU32(out.data() + 288, param3);
    PutU32(out.data() + 292, line);
    return out;
}

CMarkManagerLog::CMarkManagerLog() {
    // Every manager number starts free; AllocManagerNumber takes them lowest first.
    m_numberFree.fill(true);
}

CMarkManagerLog::~CMarkManagerLog() {
    CloseTraceFile();
}

// --- trace file

int CMarkManagerLog::OpenTraceFile(const std::string& path, bool append) {
    // Closing first writes out anything pending for the old file. If the new open then fails, no
    // trace file is open and the error is returned.
    CloseTraceFile();
    nimbrel::platform::File file;
    // No O_APPEND flag is used. Writes go to explicit offsets tracked in m_traceOffset, and with
    // `append` they start at the file's current size.
    int err = file.Open(path, O_WRONLY | O_CREAT | (append ? 0 : O_TRUNC), 0600);
    uint64_t size = 0;
    if (err == 0 && append) err = file.Size(&size);
    if (err != 0) return err;
    m_trace = std::move(file);
    m_traceOffset = size;
    m_traceError = 0;
    m_pending.clear();
    return 0;
}

int CMarkManagerLog::CloseTraceFile() {
    if (!m_trace.IsOpen()) return 0;
    WritePending();
    const int err = m_trace.Close();
    // An earlier write error takes precedence over an error from closing. m_traceError is cleared
    // again only by a successful OpenTraceFile.
    if (m_traceError == 0) m_traceError = err;
    return m_traceError;
}

void CMarkManagerLog::WritePending() {
    if (m_pending.empty() || !m_trace.IsOpen()) return;
    if (m_traceError == 0) {
        const int err = m_trace.WriteAt(m_pending.data(), m_pending.size(), m_traceOffset);
        // The offset advances only after a successful write. After any failure the pending text is
        // discarded rather than retried, so memory use does not grow.
        if (err == 0) {
            m_traceOffset += m_pending.size();
        } else {
            m_traceError = err;  // best effort: later lines are dropped
        }
    }
    m_pending.clear();
}

void CMarkManagerLog::WriteLine(const std::string& line) {
    // With no trace file open, lines are dropped, not buffered for a later file.
    if (!m_trace.IsOpen()) return;
    m_pending += line;
    if (m_pending.size() >= kPendingLimit) WritePending();
}

void CMarkManagerLog::Flush() {
    WritePending();
}

// --- numbers and the start and end of managers

int32_t CMarkManagerLog::AllocManagerNumber() {
    // The mutex guards only the number registry. Managers on different threads may start and end
    // at the same time, but nothing else in the log is guarded.
    std::lock_guard<std::mutex> lock(m_registryLock);
    for (int32_t n = 0; n < kMaxManagers; ++n) {
        if (m_numberFree[n]) {
            m_numberFree[n] = false;
            return n;
        }
    }
    return -1;
}

int32_t CMarkManagerLog::LogStart(const CMarkManager&, std::u16string_view name) {
    // The start line is written even for -1, so an unnumbered manager still shows up in the trace.
    // Its name and last-operation record are not kept.
    const int32_t number = AllocManagerNumber();
    if (m_trace.IsOpen()) {
        WriteLine(Format("MMSTART: Mark Manager %d start.\t\tDescr %s.\n", number,
                         nimbrel::platform::Utf16ToUtf8(name).c_str()));
    }
    // A manager beyond the numbered ones has no slot: it runs without a number.
    if (Numbered(number)) {
        m_names[number] = std::u16string(name);
        m_records[number] = SMarkLastOperation{};
    }
    return number;
}

void CMarkManagerLog::LogEnd(const CMarkManager& manager, int32_t number, std::u16string_view name) {
    if (m_trace.IsOpen()) {
        WriteLine(Format("MMEND: Mark Manager %d end.\t\tDescr. %s.\n", number,
                         nimbrel::platform::Utf16ToUtf8(name).c_str()));
    }
    // The check runs before the number is freed, while the manager's name and last-operation
    // record are still held under that number.
    if (m_settings.checkAtEnd) CheckConsistency(manager, number);
    if (Numbered(number)) {
        std::lock_guard<std::mutex> lock(m_registryLock);
        m_numberFree[number] = true;
    }
}

std::u16string CMarkManagerLog::ManagerName(int32_t number) const {
    return Numbered(number) ? m_names[number] : std::u16string();
}

SMarkLastOperation CMarkManagerLog::LastOperation(int32_t number) const {
    return Numbered(number) ? m_records[number] : SMarkLastOperation{};
}

uint32_t CMarkManagerLog::CheckManagerTag(int32_t id, int32_t number) noexcept {
    if (id == kNoMarkId) return 0;
    // A manager without a number gives untagged ids.
    const uint32_t own = number >= 0 ? static_cast<uint32_t>(number) : 0;
    // With the tag in bits 24..30: id 0x03000005 checked against number 3 gives 0, and against
    // number 2 gives 18. A manager numbered 0 and an unnumbered one both expect tag 0.
    const uint32_t tag = (static_cast<uint32_t>(id) & kMarkIdTagMask) >> kMarkIdTagShift;
    return tag == own ? 0u : static_cast<uint32_t>(kMarkErrForeignId);
}

// --- per-operation hooks

void CMarkManagerLog::OperationHook(const CMarkManager& manager, int32_t number, uint32_t kind, uint32_t p1,
                                    uint32_t p2, const std::string& traceLine) {
    // The trace line goes out before any check, so it comes before the error lines that the check
    // may write.
    if (m_trace.IsOpen() && m_settings.writeTraceLines) WriteLine(traceLine);

    // Checks run on the state before the operation, as the hook comes first.
    const uint32_t period = m_settings.checkPeriod;
    const bool afterOps = m_settings.checkAfterOperations;
    uint32_t count = 0;
    // The count is kept only for numbered managers.
    if (Numbered(number)) count = ++m_records[number].operationCount;
    // For example, with checkPeriod 3 a numbered manager is checked on its 3rd, 6th, 9th
    // operation, and so on. A checkPeriod of 0 or 1 turns periodic checks off.
    if (period >= 2 || (afterOps && (m_settings.checkMask & kind))) {
        // A manager without a number keeps no operation count, so only checkAfterOperations
        // applies to it.
        if (afterOps || (period >= 2 && Numbered(number) && count % period == 0)) CheckConsistency(manager, number);
    }

    // The record is updated only after the check. LogIntegrityError therefore reports the previous
    // operation, which matches the state that was checked.
    m_lastManager = number;
    if (Numbered(number)) {
        SMarkLastOperation& record = m_records[number];
        record.kind = kind;
        record.p1 = p1;
        record.p2 = p2;
        record.file = nullptr;
        record.line = 0;
    }
}

void CMarkManagerLog::LogCreateMark(const CMarkManager& manager, int32_t number, int64_t position, uint32_t flags,
                                    int32_t id) {
    // With no option of 0x4F7 set, the hook returns at once. Nothing is traced, checked or
    // recorded, and LogDeleteMark then neither reports nor untags the id.
    if ((m_options & kOperationOptions) == 0) return;
    // The manager calls this only after its own range check, so the position fits in int32. The
    // trace line holds the number, op code 1, position, flags, id and two zeros.
    const int32_t pos = static_cast<int32_t>(position);
    OperationHook(manager, number, kMarkOpCreate, static_cast<uint32_t>(pos), flags,
                  Format("%d %d %d %d %d %d %d\n", number, 1, pos, static_cast<int32_t>(flags), id, 0, 0));
}

void CMarkManagerLog::LogShiftMarks(const CMarkManager& manager, int32_t number, uint32_t position, int32_t delta) {
    if ((m_options & kOperationOptions) == 0) return;
    OperationHook(manager, number, kMarkOpShift, position, static_cast<uint32_t>(delta),
                  Format("%d %d %d %d %d %d\n", number, 4, static_cast<int32_t>(position), delta, 0, 0));
}

void CMarkManagerLog::LogDeleteMark(const CMarkManager& manager, int32_t number, uint32_t highWater, int32_t& id) {
    if ((m_options & kOperationOptions) == 0) return;
    // The id is kept as passed, tag included, for the error line; `id` itself is untagged below
    // for the caller.
    const int32_t given = id;
    bool foreign = false;
    if (m_options & kOptionTagIds) {
        foreign = CheckManagerTag(id, number) != 0;
        if (id != kNoMarkId) id = static_cast<int32_t>(static_cast<uint32_t>(id) & kMarkIdIndexMask);
    }
    uint32_t code = 0;
    // -1 (and any negative id) counts as above the high-water id.
    if (id == 0 || (!foreign && static_cast<uint32_t>(id) >= highWater)) {
        code = kMarkErrOutOfBounds;
    } else if (foreign) {
        code = kMarkErrForeignId;
    }
    if (code != 0) {
        m_lastError = code;
        ReportError(number, code, 2, static_cast<uint32_t>(id), 0, 0,
                    Format("ERRDEL: Mark Manager %d an out of bounds Mark %d was passed to DeleteMark, error %u, "
                           "file %s, line %d.\n",
                           number, given, code, FileText(nullptr), 0));
    }
    // The hook runs after any error report. Its trace line carries the untagged id.
    OperationHook(manager, number, kMarkOpDelete, static_cast<uint32_t>(id), 0,
                  Format("%d %d %d %d %d\n", number, 2, id, 0, 0));
}

// --- errors

void CMarkManagerLog::LogBadGetMarkAddress(const CMarkManager&, int32_t number, uint32_t highWater, int32_t id,
                                           const uint32_t* place, uint32_t code) {
    // With an output place the code is 2 whatever `code` is. Without one, the code passed is kept,
    // or becomes 17 when it is 0. For example, a foreign id from GetMarkAddress arrives with a
    // null place and code 18, and reports 18.
    const uint32_t reported = place == nullptr ? (code == 0 ? kMarkErrNoOutputPlace : code) : kMarkErrOutOfBounds;
    m_lastError = reported;
    ReportError(number, reported, 0, static_cast<uint32_t>(id), highWater, 0,
                Format("ERRGMA: Mark Manager %d LogBadGetMarkAddress() on a mark %u out of bounds (high bound %u) or "
                       "with a null pointer %" PRIxPTR ", optional code %u, file %s, line %d.\n",
                       number, static_cast<uint32_t>(id), highWater, reinterpret_cast<uintptr_t>(place), code,
                       FileText(nullptr), 0));
}

void CMarkManagerLog::LogIntegrityError(int32_t number, uint32_t code) {
    m_lastError = code;
    // The record is the manager's last recorded operation; an unnumbered manager gets an all-zero
    // record.
    const SMarkLastOperation record = LastOperation(number);
    ReportError(
        number, code, record.kind, record.p1, record.p2, record.line,
        Format("ERRIC: Mark Manager %d has IC err %d:\tlast tran %d\tparam1 %d\tparam2 %d\tfile %s\tline %d.\n", number,
               static_cast<int32_t>(code), static_cast<int32_t>(record.kind), static_cast<int32_t>(record.p1),
               static_cast<int32_t>(record.p2), FileText(record.file), static_cast<int32_t>(record.line)));
}

void CMarkManagerLog::ReportError(int32_t number, uint32_t code, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t line,
                                  const std::string& text) {
    // A detail record goes out only with a sink. Its sourceFile is left empty, and the sink's
    // handle is kept in m_handles.
    if (m_settings.recordErrorDetails && m_sink != nullptr) {
        SMarkExceptionInfo info;
        info.managerName = ManagerName(number);
        info.errorCode = code;
        info.param1 = p1;
        info.param2 = p2;
        info.param3 = p3;
        info.line = line;
        const auto bytes = info.Encode();
        m_handles.push_back(
            m_sink->AddRecord(SMarkExceptionInfo::kRecordName, 0, bytes.data(), static_cast<uint32_t>(bytes.size())));
    }
    if (m_trace.IsOpen() && m_settings.writeErrorLines) {
        WriteLine(text);
        // Only the first error line forces a write-out, so it reaches the file at once. Later
        // error lines wait for Flush, the size limit or the close.
        if (!m_errorLineWritten) WritePending();
    }
    // This line is written to standard error on every error while showErrorBox is set.
    if (m_settings.showErrorBox) {
        // No message box here: the message goes to standard error as one whole line.
        const std::string message = std::string(kErrorBoxTitle) + ": " + kErrorBoxText + "\n";
        std::fputs(message.c_str(), stderr);
        std::fflush(stderr);
    }
    m_errorLineWritten = true;
}

// --- consistency

uint32_t CMarkManagerLog::CheckConsistency(const CMarkManager& manager, int32_t number) {
    uint32_t failures = 0;
    // Each failure is counted and reported at once, and the checks go on, so one call can report
    // many failures.
    auto fail = [&](uint32_t code) {
        ++failures;
        LogIntegrityError(number, code);
    };
    // Ids outside the table read as flags 0, so the gravity tests never fire for them.
    auto flagsOf = [&](int32_t id) {
        return id >= 0 && static_cast<uint32_t>(id) < manager.TableCapacity() ? manager.TableEntry(id).flags : 0u;
    };
    const size_t blocks = manager.BlockCount();
    if (blocks == 0) return 0;
    const CMarkBase& first = manager.Block(0);
    // The first entry must be the built-in mark 0 at position 0, with offset 0 from a base of 0.
    if (first.Count() > 0) {
        if (first.EntryPosition(0) != 0) fail(kMarkErrFirstNotAtZero);
        if (first.Entry(0).offset != 0) fail(kMarkErrFirstOffset);
    }
    for (size_t k = 0; k < blocks; ++k) {
        const CMarkBase& block = manager.Block(k);
        if (block.Count() == 0) {
            fail(kMarkErrEmptyBlock);
        } else {
            if (block.Entry(0).offset != 0) fail(kMarkErrBlockOffset);
            // Offsets are unsigned, so this catches values of 0x80000000 and up. It can fire only
            // together with the previous test.
            if (static_cast<int32_t>(block.Entry(0).offset) < 0) fail(kMarkErrNegativeOffset);
        }
        if (k > 0) {
            const CMarkBase& prev = manager.Block(k - 1);
            const uint32_t prevLast = prev.LastPosition();
            if (block.Base() < prevLast) fail(kMarkErrBaseBelowPrevLast);
            if (block.Base() < prev.Base()) fail(kMarkErrBaseBelowPrevBase);
            // Marks at one position must run left gravity before right gravity, across a block
            // boundary too. For example, a previous block ending at 40 with a right-gravity mark,
            // followed by a block starting at 40 with a left-gravity mark, gives 14.
            if (block.Count() > 0 && prev.Count() > 0 && block.EntryPosition(0) == prevLast &&
                (flagsOf(block.Entry(0).id) & kMarkLeftGravity) &&
                (flagsOf(prev.Entry(prev.Count() - 1).id) & kMarkRightGravity))
                fail(kMarkErrGravityAcross);
        }
        // Within a block, offsets must not decrease, and equal offsets keep the same
        // left-before-right order.
        for (uint32_t i = 1; i < block.Count(); ++i) {
            const uint32_t off = block.Entry(i).offset;
            const uint32_t before = block.Entry(i - 1).offset;
            if (off < before) fail(kMarkErrOffsetOrder);
            if (off == before && (flagsOf(block.Entry(i).id) & kMarkLeftGravity) &&
                (flagsOf(block.Entry(i - 1).id) & kMarkRightGravity))
                fail(kMarkErrGravityOrder);
        }
    }
    return failures;
}
