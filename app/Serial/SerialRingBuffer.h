// The shared-memory serial ring: the one road by which the CAT software's realtime bytes
// reach the gateway, whether a virtual serial port's driver (another process) or the
// gateway's own COM reader writes them.
//
// The ring is a POSIX shared-memory object of 65,560 bytes: a 24-byte header
// (`SRingHeader`, little-endian 32-bit fields, offsets counted from the start of the
// object) and 65,536 data bytes. One reader moves the read offset; writers exclude each
// other through the busy word, taken by compare-and-swap (a writer that finds it taken gives
// up at once with -7) and released on every exit. Each side moves its own offset only after
// its bytes are copied (release), and reads the other side's offset once per call
// (acquire), so a reader never sees bytes not yet written and a writer never overwrites
// bytes not yet read. One data byte always stays free, so a full ring never looks empty.
//
// The header is written by another process and is never trusted: every call checks the
// sizes and both offsets against this object's own mapping size before it touches a data
// byte, and answers -4 (header unchanged) when they do not fit; a writer also answers -4
// when the busy word holds a value no writer sets (neither 0 nor 1). Nothing reads or
// writes outside the mapping.
//
// A damaged header is made whole again only where nobody can be inside the ring: by
// MendHeader, which holds the busy word (so no writer is halfway through a write) and is
// called only by the reader itself or by a feeder the reader waits for (so no read is
// halfway either). A clean start drops everything written before it anyway, so the header
// is rewritten empty.
//
// Results: the byte count, or -1 bad arguments, -2 cannot open or create (also: the ring is
// not open), -3 cannot map (also: an existing object of the wrong size), -4 offsets out of
// range, -5 nothing to read, -6 no free space, -7 another writer busy.
//
// The object is named after the ring without its "Global\" prefix ("/VLHALQSERIAL") and is
// open to its owner only (mode 0600), or to one group when a group is set (0660). It lives
// while someone has it open: the last view to close removes it (see shared_memory.h), so
// no ring stays behind in /dev/shm after the gateway and the virtual port have ended.
//
// Claims: a view may claim the ring for its life as the ring's one reader (the gateway) or
// its one virtual port (the driver that feeds it). A second claimant is refused at once;
// the kernel drops a claim when its holder's process ends, however it ends, so a crashed
// gateway never locks out the next one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/shared_memory.h"

struct SRingHeader {
    int32_t totalSize;  // size of the whole object (65,560)
    int32_t dataStart;  // offset of the first data byte (24)
    int32_t dataEnd;  // offset one past the last data byte (65,560)
    int32_t readOffset;  // next byte the reader takes
    int32_t writeOffset;  // next byte a writer fills
    int32_t writerBusy;  // 0 free, 1 held by a writer (compare-and-swap only)
};
static_assert(sizeof(SRingHeader) == 24, "the ring header is 24 bytes");

inline constexpr int32_t kRingHeaderSize = 24;
inline constexpr int32_t kRingMappingSize = 65560;
inline constexpr const char* kRingName = "Global\\VLHALQSERIAL";
// The ring's control object (RingControl.h) is named after it with this suffix.
inline constexpr const char* kRingControlSuffix = ".ctl";

// What a view may claim for its life; one holder of each at a time.
enum class ERingClaim : uint64_t {
    Reader = 1,  // the gateway that parses the ring
    Port = 2,  // the virtual serial port that feeds it
};

enum ERingResult : int32_t {
    kRingBadArguments = -1,
    kRingCannotOpen = -2,
    kRingCannotMap = -3,
    kRingOutOfRange = -4,
    kRingEmpty = -5,
    kRingFull = -6,
    kRingBusy = -7,
};

// Where the ring lives and who may open it.
struct SRingSettings {
    std::string name = kRingName;  // a leading "Global\" is dropped
    gid_t group = nimbrel::platform::SharedMemory::kNoGroup;
};

class CSerialRingBuffer {
public:
    // `mappingSize` is the whole object's size (header and data); 65,560 for the gateway.
    explicit CSerialRingBuffer(int32_t mappingSize = kRingMappingSize, SRingSettings settings = {});
    ~CSerialRingBuffer();
    CSerialRingBuffer(const CSerialRingBuffer&) = delete;
    CSerialRingBuffer& operator=(const CSerialRingBuffer&) = delete;

    // Opens the ring, or creates and initialises it; an existing ring's header and bytes
    // are used as they are. 0, -1 (bad mapping size), -2 or -3. SystemError() then tells
    // the errno behind the failure: EAGAIN when another program held the ring's users lock
    // exclusively for all of `waitMs` (0: an open that must not block, tried again later).
    int32_t Open(uint32_t waitMs = nimbrel::platform::SharedMemory::kExclusiveWaitMs);
    // Copies up to `count` waiting bytes to `destination` and consumes them.
    int32_t Read(int32_t count, void* destination);
    // Appends up to the free space of `count` bytes; the result says how many were taken.
    // `writeEnd` (when given and bytes were taken) gets the write offset just after them.
    int32_t Write(int32_t count, const void* source, int32_t* writeEnd = nullptr);
    // Bytes a writer could add now (65,535 when empty), or a negative result.
    int32_t GetFreeSpace();
    // Bytes waiting for the reader, or a negative result.
    int32_t GetUsedBytes();
    // Unmaps (the last view removes the ring); 0 or the errno of the failing call.
    int32_t Close();
    // Claims the open ring until Close. 0; EAGAIN when another view, in any process,
    // holds that claim; EBADF when the ring is not open; else errno.
    [[nodiscard]] int Claim(ERingClaim claim);
    // Whether another view (in any process) holds `claim` now; false when it cannot tell.
    bool IsClaimedByOther(ERingClaim claim) const;

    // The reader's side: drops the waiting bytes up to `offset`, which must lie among them
    // (from the read offset up to the write offset, in ring order). The bytes dropped, or
    // -4 (nothing changed) when the header or `offset` does not fit.
    int32_t SkipTo(int32_t offset);
    // The reader's side: how many of the waiting bytes lie before `offset` (from the read
    // offset up to it, in ring order), or -4 when the header or `offset` does not fit them.
    int32_t WaitingBefore(int32_t offset);
    // A writer's side: the write offset, read while holding the busy word, so that no
    // other writer is halfway through a write. The offset, or -4 or -7 (busy).
    int32_t WritePoint();
    // The busy word and the write offset as they are now (for noticing a writer that ended
    // inside its write); false when the ring is closed.
    bool WriterState(int32_t* busy, int32_t* writeOffset) const;
    // A feeder that knows no live writer can hold the busy word (it holds the port claim and
    // saw the word stay set while the write offset stood still) frees it. True when it was
    // set and is now free.
    bool ClearStaleBusy();
    // At a clean start, by the reader or by a feeder the reader waits for: takes the busy
    // word (also from a value no writer sets) and, when the header is damaged (HeaderFault),
    // rewrites it whole and empty: sizes of this mapping, read = write = data start. The
    // write offset then (data start after a rewrite), -7 when a writer holds the word, -2
    // when the ring is not open. `*fault` gets the damage that was rewritten, "" when the
    // header was whole.
    int32_t MendHeader(std::string* fault);
    // What is wrong with the header now, for messages ("its read offset 70000 lies outside
    // the data, 24 to 65559"); "" when it is whole or the ring is not open.
    std::string HeaderFault() const;

    bool IsOpen() const noexcept { return m_header != nullptr; }
    // Whether the last successful Open made the ring.
    bool Created() const noexcept { return m_created; }
    int32_t GetLastError() const noexcept { return m_lastError; }
    int SystemError() const noexcept { return m_systemError; }
    // The size of a ring refused because another program uses it with another size.
    uint64_t ExistingSize() const noexcept { return m_existingSize; }
    // The header in the mapping (null while closed); for diagnostics and tests.
    SRingHeader* Header() const noexcept { return m_header; }
    int32_t MappingSize() const noexcept { return m_mappingSize; }
    const SRingSettings& Settings() const noexcept { return m_settings; }

    // The shared-memory name of a ring name: "Global\VLHALQSERIAL" -> "/VLHALQSERIAL".
    static std::string ObjectName(const std::string& ringName);
    // Removes the ring's object and its control object (RingControl.h), which otherwise
    // outlive every process. 0 or errno (of the ring's object).
    static int Unlink(const std::string& ringName);

private:
    struct SOffsets {
        int32_t start, end, read, write;
    };
    // Loads and checks the header; false (with -4 kept) when it does not fit this mapping.
    bool LoadOffsets(SOffsets* o);
    // Takes the busy word for a write: 0, -7 when a writer holds it, -4 when it holds a
    // value no writer sets.
    int32_t TakeBusy();
    // The six header words as they are now.
    SRingHeader Snapshot() const;
    int32_t Fail(int32_t result) noexcept;

    SRingHeader* m_header = nullptr;
    int32_t m_mappingSize;
    nimbrel::platform::SharedMemory m_mapping;
    uint8_t* m_view = nullptr;
    int32_t m_lastError = 0;
    int m_systemError = 0;
    uint64_t m_existingSize = 0;
    bool m_created = false;
    SRingSettings m_settings;
};

// What the gateway tells the user when its ring could not be opened and it runs without
// serial input: "No serial input: cannot open the shared-memory ring /VLHALQSERIAL
// (Permission denied)." Empty when the ring is open.
std::u16string RingFailureText(const CSerialRingBuffer& ring);
// Why a ring of another size that another program has open was refused (for messages).
std::string RingSizeText(const CSerialRingBuffer& ring);
// Why a ring whose users lock another program held exclusively for the whole wait could not
// be opened (SystemError() EAGAIN), and what to do (for messages).
std::string RingHeldText(const CSerialRingBuffer& ring);
// Whether the ring's last open failed because another program held its users lock
// exclusively for the whole wait (what RingHeldText says).
bool RingWasHeld(const CSerialRingBuffer& ring);

// Follows a ring's busy word from one look to the next, to notice a writer that ended
// inside its write: a live writer holds the word only for the time of one copy, so a word
// that stays set while the write offset stands still has no live holder.
class CBusyWordWatch {
public:
    // One look at `ring` at `now` (milliseconds): how long its busy word has stayed set (1)
    // with the write offset where it was; 0 when the word is not 1, newly seen set, or the offset
    // moved (the watch starts again), or when the ring is closed. `*writeOffset` (when given)
    // gets the write offset seen.
    uint32_t Look(const CSerialRingBuffer& ring, uint32_t now, int32_t* writeOffset = nullptr);
    void Reset() noexcept { m_seen = false; }
    // Whether the last look saw the word set (the watch runs).
    bool Watching() const noexcept { return m_seen; }

private:
    bool m_seen = false;
    uint32_t m_since = 0;
    int32_t m_write = 0;
};

// Says once that a ring's header is damaged: Look gives what is wrong when the header is
// damaged now and was whole (or not yet looked at) the last time, else "".
class CHeaderDamageWatch {
public:
    std::string Look(const CSerialRingBuffer& ring);
    // The header was made whole: a later damage is said again.
    void Reset() noexcept { m_said = false; }

private:
    bool m_said = false;
};

// Empties the ring, reading at most `piece` bytes at a time into a scratch buffer; bytes
// that arrive meanwhile are dropped too. The number dropped, or a negative result (a ring
// that is not open drops nothing and gives 0). Bounded: it stops after one ring's worth
// of pieces more than were waiting at the start. `most` bounds the bytes dropped: a reader
// that counted the bytes waiting up to a write offset drops those and keeps what was
// written after it.
int32_t DrainRing(CSerialRingBuffer& ring, int32_t piece, int32_t most = INT32_MAX);
