// The shared-memory serial ring; see SerialRingBuffer.h.
#include "app/Serial/SerialRingBuffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <vector>

#include "app/Serial/SharedWords.h"
#include "platform/clock.h"
#include "platform/text_codec.h"

namespace {

using nimbrel::platform::SharedMemory;

// How long an opener waits for the creator of a new ring to write its header.
constexpr uint32_t kHeaderWaitMs = 2000;

// Whether an offset read from the header lies among a ring's data bytes; in 64 bits, so
// that no value another process wrote can wrap.
bool InData(int32_t offset, int32_t mappingSize) {
    return static_cast<int64_t>(offset) >= kRingHeaderSize && static_cast<int64_t>(offset) < mappingSize;
}

// What is wrong with header `h` for a mapping of `mappingSize` bytes; "" when nothing is.
std::string DescribeFault(const SRingHeader& h, int32_t mappingSize) {
    std::string faults;
    const auto add = [&faults](const std::string& fault) { faults += (faults.empty() ? "" : ", and ") + fault; };
    const std::string size = std::to_string(mappingSize);
    const std::string data =
        " lies outside the data, " + std::to_string(kRingHeaderSize) + " to " + std::to_string(mappingSize - 1);
    if (h.totalSize != mappingSize) add("its total size is " + std::to_string(h.totalSize) + ", not " + size);
    if (h.dataStart != kRingHeaderSize) {
        add("its data start is " + std::to_string(h.dataStart) + ", not " + std::to_string(kRingHeaderSize));
    }
    if (h.dataEnd != mappingSize) add("its data end is " + std::to_string(h.dataEnd) + ", not " + size);
    if (!InData(h.readOffset, mappingSize)) add("its read offset " + std::to_string(h.readOffset) + data);
    if (!InData(h.writeOffset, mappingSize)) add("its write offset " + std::to_string(h.writeOffset) + data);
    if (h.writerBusy != 0 && h.writerBusy != 1) {
        add("its writer flag is " + std::to_string(h.writerBusy) + ", neither 0 nor 1");
    }
    return faults;
}

}  // namespace

CSerialRingBuffer::CSerialRingBuffer(int32_t mappingSize, SRingSettings settings)
    : m_mappingSize(mappingSize), m_settings(std::move(settings)) {}

CSerialRingBuffer::~CSerialRingBuffer() {
    Close();
}

std::string CSerialRingBuffer::ObjectName(const std::string& ringName) {
    std::string n = ringName;
    static constexpr std::string_view kGlobal = "Global\\";
    if (n.compare(0, kGlobal.size(), kGlobal) == 0) n.erase(0, kGlobal.size());
    return "/" + n;
}

int CSerialRingBuffer::Unlink(const std::string& ringName) {
    (void)SharedMemory::Unlink(ObjectName(ringName) + kRingControlSuffix);
    return SharedMemory::Unlink(ObjectName(ringName));
}

int32_t CSerialRingBuffer::Fail(int32_t result) noexcept {
    m_lastError = result;
    return result;
}

int32_t CSerialRingBuffer::Open(uint32_t waitMs) {
    Close();
    m_systemError = 0;
    m_existingSize = 0;
    // A ring needs its header and at least two data bytes (one always stays free).
    if (m_mappingSize < kRingHeaderSize + 2 || m_mappingSize > (16 << 20)) return Fail(kRingBadArguments);
    const bool grouped = m_settings.group != SharedMemory::kNoGroup;
    bool created = false;
    int e = m_mapping.OpenObject(ObjectName(m_settings.name), static_cast<size_t>(m_mappingSize), grouped ? 0660 : 0600,
                                 m_settings.group, &created, waitMs);
    if (e) {
        m_systemError = e;
        m_existingSize = m_mapping.ExistingSize();
        return Fail(e == EMSGSIZE ? kRingCannotMap : kRingCannotOpen);
    }
    if ((e = m_mapping.Map()) != 0) {
        m_systemError = e;
        // A ring we made but cannot initialise would show every later opener a header of
        // zeros; closing it as its only user takes it away again.
        m_mapping.Close();
        return Fail(kRingCannotMap);
    }
    m_view = static_cast<uint8_t*>(m_mapping.Data());
    m_header = reinterpret_cast<SRingHeader*>(m_view);
    m_created = created;
    if (created) {
        // The sizes last, so that an opener racing with us sees either zeros (-4) or a
        // whole header.
        StoreShared(m_header->writerBusy, 0, std::memory_order_relaxed);
        StoreShared(m_header->readOffset, kRingHeaderSize, std::memory_order_relaxed);
        StoreShared(m_header->writeOffset, kRingHeaderSize, std::memory_order_relaxed);
        StoreShared(m_header->dataStart, kRingHeaderSize, std::memory_order_relaxed);
        StoreShared(m_header->dataEnd, m_mappingSize, std::memory_order_relaxed);
        StoreShared(m_header->totalSize, m_mappingSize, std::memory_order_release);
    } else {
        // A creator that has just made the ring writes its header a moment later: give it
        // that moment rather than answer -4 to this opener's first calls. A loaded machine
        // may stop the creator in between for a while, so the wait is bounded by time (on
        // the real clock: nothing here moves a test's clock), not by a count of looks. An
        // open that must not block does not wait: its calls answer -4 until the header is
        // there (the new ring is empty, so nothing is missed meanwhile).
        nimbrel::platform::IClock& clock = nimbrel::platform::SystemClock();
        const uint32_t start = clock.TickCount();
        const uint32_t headerWaitMs = std::min(kHeaderWaitMs, waitMs);
        while (LoadShared(m_header->totalSize, std::memory_order_acquire) == 0 &&
               clock.TickCount() - start < headerWaitMs) {
            const timespec pause{0, 1000000};
            ::nanosleep(&pause, nullptr);
        }
    }
    return 0;
}

int32_t CSerialRingBuffer::Close() {
    m_header = nullptr;
    m_view = nullptr;
    m_created = false;
    return m_mapping.Close();
}

int CSerialRingBuffer::Claim(ERingClaim claim) {
    if (!m_header) return EBADF;
    return m_mapping.LockByte(static_cast<uint64_t>(claim), SharedMemory::ELock::Exclusive);
}

bool CSerialRingBuffer::IsClaimedByOther(ERingClaim claim) const {
    bool held = false;
    return m_header && m_mapping.IsByteLockedByOther(static_cast<uint64_t>(claim), &held) == 0 && held;
}

bool CSerialRingBuffer::WriterState(int32_t* busy, int32_t* writeOffset) const {
    if (!m_header) return false;
    *busy = LoadShared(m_header->writerBusy, std::memory_order_acquire);
    *writeOffset = LoadShared(m_header->writeOffset, std::memory_order_acquire);
    return true;
}

bool CSerialRingBuffer::ClearStaleBusy() {
    if (!m_header) return false;
    int32_t expected = 1;
    return std::atomic_ref<int32_t>(m_header->writerBusy)
        .compare_exchange_strong(expected, 0, std::memory_order_release, std::memory_order_relaxed);
}

bool CSerialRingBuffer::LoadOffsets(SOffsets* o) {
    SRingHeader& h = *m_header;
    const int32_t total = LoadShared(h.totalSize, std::memory_order_acquire);
    o->start = LoadShared(h.dataStart, std::memory_order_relaxed);
    o->end = LoadShared(h.dataEnd, std::memory_order_relaxed);
    o->read = LoadShared(h.readOffset, std::memory_order_acquire);
    o->write = LoadShared(h.writeOffset, std::memory_order_acquire);
    // Only our own geometry is trusted; a header that disagrees with it is corrupt.
    const bool ok = total == m_mappingSize && o->start == kRingHeaderSize && o->end == m_mappingSize &&
                    InData(o->read, m_mappingSize) && InData(o->write, m_mappingSize);
    if (!ok) m_lastError = kRingOutOfRange;
    return ok;
}

namespace {

int32_t Used(int32_t start, int32_t end, int32_t read, int32_t write) {
    return write >= read ? write - read : (end - read) + (write - start);
}

}  // namespace

int32_t CSerialRingBuffer::GetUsedBytes() {
    if (!m_header) return kRingCannotOpen;
    SOffsets o{};
    if (!LoadOffsets(&o)) return kRingOutOfRange;
    return Used(o.start, o.end, o.read, o.write);
}

int32_t CSerialRingBuffer::GetFreeSpace() {
    if (!m_header) return kRingCannotOpen;
    SOffsets o{};
    if (!LoadOffsets(&o)) return kRingOutOfRange;
    return m_mappingSize - Used(o.start, o.end, o.read, o.write) - (kRingHeaderSize + 1);
}

int32_t CSerialRingBuffer::Read(int32_t count, void* destination) {
    if (count == 0) return 0;
    if (!destination || count < 0) return kRingBadArguments;
    if (!m_header) return Fail(kRingCannotOpen);
    SOffsets o{};
    if (!LoadOffsets(&o)) return kRingOutOfRange;
    const int32_t used = Used(o.start, o.end, o.read, o.write);
    if (used == 0) return Fail(kRingEmpty);
    const int32_t n = std::min(count, used);
    auto* dst = static_cast<uint8_t*>(destination);
    int32_t next;
    if (o.read + n <= o.end) {
        std::memcpy(dst, m_view + o.read, static_cast<size_t>(n));
        next = o.read + n;
        if (next == o.end) next = o.start;
    } else {
        const int32_t first = o.end - o.read;
        std::memcpy(dst, m_view + o.read, static_cast<size_t>(first));
        std::memcpy(dst + first, m_view + o.start, static_cast<size_t>(n - first));
        next = o.start + (n - first);
    }
    // Hand the consumed bytes back to the writers only after they were copied out.
    StoreShared(m_header->readOffset, next, std::memory_order_release);
    return n;
}

int32_t CSerialRingBuffer::WaitingBefore(int32_t offset) {
    if (!m_header) return Fail(kRingCannotOpen);
    SOffsets o{};
    if (!LoadOffsets(&o)) return kRingOutOfRange;
    if (offset < o.start || offset >= o.end) return Fail(kRingOutOfRange);
    // The bytes from the read offset to `offset` must all be waiting ones: a point outside
    // them would hand the reader bytes no writer wrote.
    const int32_t before = Used(o.start, o.end, o.read, offset);
    if (before > Used(o.start, o.end, o.read, o.write)) return Fail(kRingOutOfRange);
    return before;
}

int32_t CSerialRingBuffer::SkipTo(int32_t offset) {
    const int32_t skip = WaitingBefore(offset);
    if (skip < 0) return skip;
    StoreShared(m_header->readOffset, offset, std::memory_order_release);
    return skip;
}

int32_t CSerialRingBuffer::TakeBusy() {
    int32_t expected = 0;
    if (std::atomic_ref<int32_t>(m_header->writerBusy)
            .compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        return 0;
    }
    // 1 is a writer's hold; any other value is no writer's, and waiting would not end it.
    return Fail(expected == 1 ? kRingBusy : kRingOutOfRange);
}

int32_t CSerialRingBuffer::WritePoint() {
    if (!m_header) return Fail(kRingCannotOpen);
    if (const int32_t taken = TakeBusy()) return taken;
    SOffsets o{};
    const bool ok = LoadOffsets(&o);
    StoreShared(m_header->writerBusy, 0, std::memory_order_release);
    return ok ? o.write : kRingOutOfRange;
}

SRingHeader CSerialRingBuffer::Snapshot() const {
    SRingHeader h{};
    h.totalSize = LoadShared(m_header->totalSize, std::memory_order_acquire);
    h.dataStart = LoadShared(m_header->dataStart, std::memory_order_relaxed);
    h.dataEnd = LoadShared(m_header->dataEnd, std::memory_order_relaxed);
    h.readOffset = LoadShared(m_header->readOffset, std::memory_order_acquire);
    h.writeOffset = LoadShared(m_header->writeOffset, std::memory_order_acquire);
    h.writerBusy = LoadShared(m_header->writerBusy, std::memory_order_acquire);
    return h;
}

std::string CSerialRingBuffer::HeaderFault() const {
    return m_header ? DescribeFault(Snapshot(), m_mappingSize) : std::string();
}

int32_t CSerialRingBuffer::MendHeader(std::string* fault) {
    fault->clear();
    if (!m_header) return Fail(kRingCannotOpen);
    std::atomic_ref<int32_t> busy(m_header->writerBusy);
    // A writer's hold (1) ends when its copy does; any other value is taken over, since no
    // writer sets it and none can be inside a write behind it.
    int32_t seen = busy.load(std::memory_order_acquire);
    if (seen == 1 || !busy.compare_exchange_strong(seen, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        return Fail(kRingBusy);
    }
    SRingHeader h = Snapshot();
    h.writerBusy = seen;
    *fault = DescribeFault(h, m_mappingSize);
    int32_t point = h.writeOffset;
    if (!fault->empty()) {
        // Whole and empty. The read offset is the reader's: it is the caller, or it waits for
        // the caller's answer and reads nothing meanwhile.
        StoreShared(m_header->dataStart, kRingHeaderSize, std::memory_order_relaxed);
        StoreShared(m_header->dataEnd, m_mappingSize, std::memory_order_relaxed);
        StoreShared(m_header->writeOffset, kRingHeaderSize, std::memory_order_relaxed);
        StoreShared(m_header->readOffset, kRingHeaderSize, std::memory_order_relaxed);
        StoreShared(m_header->totalSize, m_mappingSize, std::memory_order_release);
        point = kRingHeaderSize;
    }
    busy.store(0, std::memory_order_release);
    return point;
}

int32_t CSerialRingBuffer::Write(int32_t count, const void* source, int32_t* writeEnd) {
    if (count == 0) return 0;
    if (!source || count < 0) return kRingBadArguments;
    if (!m_header) return Fail(kRingCannotOpen);
    if (const int32_t taken = TakeBusy()) return taken;
    std::atomic_ref<int32_t> busy(m_header->writerBusy);
    // From here every exit releases the flag, whatever the result.
    struct Release {
        std::atomic_ref<int32_t>& flag;
        ~Release() { flag.store(0, std::memory_order_release); }
    } release{busy};

    SOffsets o{};
    if (!LoadOffsets(&o)) return kRingOutOfRange;
    const int32_t free = m_mappingSize - Used(o.start, o.end, o.read, o.write) - (kRingHeaderSize + 1);
    if (free <= 0) return Fail(kRingFull);
    const int32_t n = std::min(count, free);
    const auto* src = static_cast<const uint8_t*>(source);
    int32_t next;
    if (o.write + n <= o.end) {
        std::memcpy(m_view + o.write, src, static_cast<size_t>(n));
        next = o.write + n;
        if (next == o.end) next = o.start;
    } else {
        const int32_t first = o.end - o.write;
        std::memcpy(m_view + o.write, src, static_cast<size_t>(first));
        std::memcpy(m_view + o.start, src + first, static_cast<size_t>(n - first));
        next = o.start + (n - first);
    }
    // Publish the bytes: the reader sees the new offset only after they are in place.
    StoreShared(m_header->writeOffset, next, std::memory_order_release);
    if (writeEnd != nullptr) *writeEnd = next;
    return n;
}

int32_t DrainRing(CSerialRingBuffer& ring, int32_t piece, int32_t most) {
    if (!ring.IsOpen()) return 0;
    if (piece <= 0 || most < 0) return kRingBadArguments;
    std::vector<uint8_t> scratch(static_cast<size_t>(piece));
    int32_t dropped = 0;
    int32_t used = ring.GetUsedBytes();
    if (used < 0) return used;
    // A writer may keep adding; stop after what was there plus one ring's worth.
    const int64_t limit = static_cast<int64_t>(used) / piece + ring.MappingSize() / piece + 2;
    for (int64_t turn = 0; used > 0 && dropped < most && turn < limit; ++turn) {
        const int32_t got = ring.Read(std::min({used, piece, most - dropped}), scratch.data());
        if (got < 0) return got == kRingEmpty ? dropped : got;
        dropped += got;
        used = ring.GetUsedBytes();
        if (used < 0) return used;
    }
    return dropped;
}

uint32_t CBusyWordWatch::Look(const CSerialRingBuffer& ring, uint32_t now, int32_t* writeOffset) {
    int32_t busy = 0, write = 0;
    if (!ring.WriterState(&busy, &write)) {
        m_seen = false;
        return 0;
    }
    if (writeOffset) *writeOffset = write;
    // Only 1 is a writer's hold; another value is a damaged header, not a writer to wait for.
    if (busy != 1 || !m_seen || write != m_write) {
        m_seen = busy == 1;
        m_since = now;
        m_write = write;
        return 0;
    }
    return now - m_since;
}

std::string CHeaderDamageWatch::Look(const CSerialRingBuffer& ring) {
    std::string fault = ring.HeaderFault();
    const bool said = m_said;
    m_said = !fault.empty();
    return said ? std::string() : fault;
}

std::string RingSizeText(const CSerialRingBuffer& ring) {
    return "the shared-memory ring " + CSerialRingBuffer::ObjectName(ring.Settings().name) + " has " +
           std::to_string(ring.ExistingSize()) + " bytes, not " + std::to_string(ring.MappingSize()) +
           ", and another program has it open; end that program (or give this one another ring name)";
}

std::string RingHeldText(const CSerialRingBuffer& ring) {
    using nimbrel::platform::SharedMemory;
    static_assert(SharedMemory::kExclusiveWaitMs % 1000 == 0, "the wait is said in whole seconds");
    return "another program has held the users lock of the shared-memory ring " +
           CSerialRingBuffer::ObjectName(ring.Settings().name) + " for more than " +
           std::to_string(SharedMemory::kExclusiveWaitMs / 1000) + " s; end that program and try again";
}

bool RingWasHeld(const CSerialRingBuffer& ring) {
    return !ring.IsOpen() && ring.SystemError() == EAGAIN && ring.GetLastError() == kRingCannotOpen;
}

std::u16string RingFailureText(const CSerialRingBuffer& ring) {
    if (ring.IsOpen()) return {};
    const int e = ring.SystemError();
    if (e == EMSGSIZE && ring.ExistingSize() != 0) {
        return nimbrel::platform::Utf8ToUtf16("No serial input: " + RingSizeText(ring) + ".");
    }
    if (RingWasHeld(ring)) {
        return nimbrel::platform::Utf8ToUtf16("No serial input: " + RingHeldText(ring) + ".");
    }
    const char* why = e ? ::strerrordesc_np(e) : nullptr;
    std::string text = "No serial input: cannot ";
    text += ring.GetLastError() == kRingCannotMap ? "map" : "open";
    text += " the shared-memory ring " + CSerialRingBuffer::ObjectName(ring.Settings().name);
    if (why)
        text += std::string(" (") + why + ")";
    else
        text += " (" + std::to_string(ring.GetLastError()) + ")";
    text += ".";
    return nimbrel::platform::Utf8ToUtf16(text);
}
