// The COM reader; see ComInput.h.
#include "app/Serial/ComInput.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/clock.h"
#include "platform/terminal.h"
#include "platform/text_codec.h"

namespace pf = nimbrel::platform;

// While a cut's command is judged, the buffer holds fewer bytes than a command; a read and
// the command's first bytes go behind and ahead of them.
static_assert(CComInput::kBufferSize >= 2 * kKR2LongestCommand + CComInput::kReadPiece);

CComInput::~CComInput() {
    ClosePort();
}

void CComInput::SelectPort(const std::string& devicePath) {
    if (devicePath.empty()) return;
    m_selectedPath = devicePath;
    if (m_status == EComStatus::Lost) m_status = EComStatus::Selected;
    if (!m_port.IsOpen() && m_status == EComStatus::Idle) m_status = EComStatus::Selected;
}

void CComInput::ClosePort() noexcept {
    if (!m_port.IsOpen()) return;
    // Bytes of a transcript's end that never reached the ring are counted, never dropped
    // unsaid (the polls keep the port while the end's bytes are kept, so only the program's
    // end comes here with any).
    if (m_ended && !m_endOver) {
        CountEndLost(m_pending + (m_endGoing ? DeviceWaiting() : 0), !m_endGoing,
                     "the COM port was closed while it still kept bytes written before the Disconnect's OK");
        m_endGoing = false;
    }
    // Drop what waits and signal the device that we are gone (DTR and RTS low); the line
    // also drops DTR on close. A device without modem lines refuses; that is fine.
    (void)pf::PurgeTerminal(m_port.Fd());
    (void)pf::SetModemLines(m_port.Fd(), false);
    m_port.Close();
    m_pending = 0;
    m_joining = false;
}

void CComInput::SayDroppedAfterEnd() noexcept {
    if (m_droppedAfterEnd == 0) return;
    Notice(std::to_string(m_droppedAfterEnd) +
           " bytes that the COM port received after the last Disconnect's OK were dropped (they came after the end of "
           "that transcript)");
    m_droppedAfterEnd = 0;
}

void CComInput::CountEndLost(uint64_t bytes, bool exact, const std::string& why) noexcept {
    if (bytes == 0) return;
    m_endLost += bytes;
    m_endLostExact = m_endLostExact && exact;
    if (m_endLostWhy.empty()) m_endLostWhy = why;
}

uint64_t CComInput::TakeEndLost(bool* exact, std::string* why) noexcept {
    const uint64_t lost = m_endLost;
    if (exact != nullptr) *exact = m_endLostExact;
    if (why != nullptr) *why = m_endLostWhy;
    m_endLost = 0;
    m_endLostExact = true;
    m_endLostWhy.clear();
    return lost;
}

void CComInput::CountAfterEnd(uint64_t got) noexcept {
    const uint64_t before = std::min(got, m_lostInDevice);
    m_lostInDevice -= before;
    if (m_lateWatch && got > before) {
        // The device was full at the OK: its writer, held up by it, may have written these
        // before the OK and been let run only now (see the top).
        CountEndLost(got - before, true,
                     "the COM port's device was full at the Disconnect's OK, and bytes still arrived after its read "
                     "had ended (a writer held up by the full device may not have been let run in time): they may "
                     "have been written before the OK, and were not read");
        return;
    }
    m_droppedAfterEnd += got - before;
}

void CComInput::BeginLateWatch() noexcept {
    if (!m_endFull || m_lateWatchBegun) return;
    m_lateWatchBegun = true;
    m_lateWatch = true;
    m_lateLook = pf::Clock().TickCount();
}

uint64_t CComInput::DeviceWaiting() const noexcept {
    size_t waiting = 0;
    if (!m_port.IsOpen() || pf::BytesWaiting(m_port.Fd(), &waiting) != 0) return 0;
    return waiting;
}

uint64_t CComInput::EndBytesKept() const noexcept {
    if (!m_ended || m_endOver) return 0;
    return m_pending + (m_endGoing ? DeviceWaiting() : 0);
}

int32_t CComInput::TakeEndWrittenTo() noexcept {
    const int32_t writeEnd = m_ended && !m_endOver ? m_endWriteEnd : -1;
    m_endWriteEnd = -1;
    return writeEnd;
}

void CComInput::FinalReadOver(bool counted) noexcept {
    if (!m_ended || m_endOver) return;
    m_endOver = true;
    const uint64_t kept = m_pending + (m_endGoing ? DeviceWaiting() : 0);
    if (kept > 0 && !counted) {
        Notice(std::to_string(kept) +
               " bytes that the COM port still kept for the ring, read before the Disconnect's OK, came after the "
               "stream's end code and were dropped (bytes after it that were already in the ring are not among "
               "them)");
    }
    // What the device still held of the end is read by the polls from now on and dropped; it
    // is not counted again with what came after the OK.
    if (m_endGoing) m_lostInDevice = DeviceWaiting();
    m_endGoing = false;
    m_pending = 0;
    BeginLateWatch();
}

void CComInput::DropPending() noexcept {
    m_pending = 0;
    m_joining = false;
    const bool ended = m_ended;
    m_ended = false;
    m_endOver = false;
    m_endGoing = false;
    m_endLooking = false;
    m_endWriteEnd = -1;
    m_endFull = false;
    m_lateWatch = false;
    m_lateWatchBegun = false;
    m_lateWatched = 0;
    // What the end kept beyond the usual buffer is no longer needed.
    if (m_buffer.size() > kBufferSize) {
        m_buffer.resize(kBufferSize);
        m_buffer.shrink_to_fit();
    }
    uint64_t drained = 0;
    const bool dry = !m_port.IsOpen() || DrainDevice(&drained);
    // Bytes that arrived after the last transcript's end, read away now or by the polls
    // since, are counted (never shown).
    if (ended) CountAfterEnd(drained);
    m_lostInDevice = 0;
    SayDroppedAfterEnd();
    if (!m_port.IsOpen()) return;
    if (!dry) {
        (void)pf::PurgeTerminal(m_port.Fd());
        m_read.Restart(false);  // bytes went unseen: nothing is known of the cut
    }
    // Nothing is read between the cut and the next poll, which writes these first.
    m_leadLength = m_read.OpenCommand(m_lead);
    m_joining = m_leadLength > 0;
    JoinCut();
}

void CComInput::JoinCut(bool streamEnds) noexcept {
    if (!m_joining) return;
    EKR2Join verdict = KR2JoinCut(m_lead, m_leadLength, m_buffer.data(), m_pending);
    if (verdict == EKR2Join::kWaiting && streamEnds) verdict = EKR2Join::kContinued;
    if (verdict == EKR2Join::kWaiting) return;
    m_joining = false;
    if (verdict == EKR2Join::kAbandoned) return;
    // Fits: while joining the buffer holds fewer bytes than a command and one read.
    std::memmove(m_buffer.data() + m_leadLength, m_buffer.data(), m_pending);
    std::memcpy(m_buffer.data(), m_lead, m_leadLength);
    m_pending += m_leadLength;
}

bool CComInput::DrainDevice(uint64_t* drained) noexcept {
    // At 2400 baud the device's buffer holds a few KiB at most; bounded all the same.
    for (int turn = 0; turn < 64; ++turn) {
        size_t got = 0;
        if (pf::ReadAvailable(m_port.Fd(), m_buffer.data(), kReadPiece, &got) != 0) return false;
        if (got == 0) return true;
        *drained += got;
        m_read.Take(m_buffer.data(), got);
    }
    return false;
}

bool CComInput::OpenComPort() {
    ClosePort();
    m_error = 0;
    m_delivered = 0;
    m_openedPath = m_selectedPath;  // also when the open fails: the next poll retries it
    pf::File port;
    int e = pf::OpenTerminal(m_selectedPath, &port);
    if (!e) e = pf::ConfigureSerialLine(port.Fd(), kBaudRate);
    if (!e) {
        const int lines = pf::SetModemLines(port.Fd(), true);
        if (lines && !pf::IsNoModemLines(lines)) e = lines;
    }
    // Bytes that arrived before the line was set are noise at the wrong speed.
    if (!e) e = pf::PurgeTerminal(port.Fd());
    if (e) {
        m_error = e;
        m_status = EComStatus::OpenFailed;
        return false;
    }
    m_port = std::move(port);
    m_read.Restart(false);  // a new stream, joined wherever it stands
    m_status = EComStatus::Open;
    return true;
}

bool CComInput::FlushPending(CSerialRingBuffer& ring) {
    if (m_pending == 0) return true;
    int32_t writeEnd = -1;
    const int32_t n =
        ring.Write(static_cast<int32_t>(std::min<size_t>(m_pending, INT32_MAX)), m_buffer.data(), &writeEnd);
    if (n <= 0) return false;  // full, busy or broken: keep everything for the next poll
    if (m_ended) m_endWriteEnd = writeEnd;
    std::memmove(m_buffer.data(), m_buffer.data() + n, m_pending - static_cast<size_t>(n));
    m_pending -= static_cast<size_t>(n);
    m_delivered += static_cast<uint64_t>(n);
    return m_pending == 0;
}

bool CComInput::ReadDevice(size_t most, size_t* got) noexcept {
    *got = 0;
    const int e = pf::ReadAvailable(m_port.Fd(), m_buffer.data() + m_pending, most, got);
    if (e) {
        // The device went away (unplugged, hung up): end the input, keep no descriptor. What
        // was read from it before still goes into the ring (the stream ends there, inside a
        // cut's command if it was still judged).
        m_port.Close();
        JoinCut(true);
        m_error = e;
        m_status = EComStatus::Lost;
        // The end's reading of the device is over: nothing more comes from it.
        m_endGoing = false;
        Notice(pf::Utf16ToUtf8(StatusText()));
        return false;
    }
    m_read.Take(m_buffer.data() + m_pending, *got);
    return true;
}

bool CComInput::MakeRoom(size_t most) noexcept {
    if (m_buffer.size() >= m_pending + most) return true;
    try {
        m_buffer.resize(std::max(m_buffer.size() * 2, m_pending + most));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void CComInput::EndInput(CSerialRingBuffer* ring, bool hold) noexcept {
    if (m_ended) return;
    m_ended = true;
    if (!m_port.IsOpen() || m_selectedPath != m_openedPath) return;
    // The looks go on while the end goes on (EndGoing), so that the final read waits for them.
    m_endGoing = true;
    m_endLooking = true;
    m_endFull = false;
    m_lateWatch = false;
    m_lateWatchBegun = false;
    m_lateWatched = 0;
    m_endTaken = 0;
    m_endQuietLooks = 0;
    m_endWatched = 0;
    m_endLook = pf::Clock().TickCount();
    // What the device holds at the OK; the quiet looks (EndLook) follow.
    TakeEndLook(ring, hold, false);
}

void CComInput::EndLook(CSerialRingBuffer* ring, bool hold) noexcept {
    if (EndLooking()) TakeEndLook(ring, hold, true);
}

void CComInput::TakeEndLook(CSerialRingBuffer* ring, bool hold, bool quiet) noexcept {
    const bool write = ring && ring->IsOpen() && !hold;
    uint64_t got = 0;
    bool noRoom = false;
    bool empty = false;
    for (;;) {
        // Room first: what the ring takes leaves the buffer.
        if (write && !m_joining) (void)FlushPending(*ring);
        if (m_endTaken >= kEndStepBytes) break;
        // What the ring cannot take now is kept, however much the device held. While a
        // cut's command is judged the buffer holds fewer bytes than a command, so its first
        // bytes still find room ahead of a read.
        const size_t most = static_cast<size_t>(std::min<uint64_t>(kReadPiece, kEndStepBytes - m_endTaken));
        if (!MakeRoomForEnd(most)) {
            noRoom = true;
            break;
        }
        size_t n = 0;
        if (!ReadDevice(most, &n)) return;  // gone: the end is over (ReadDevice)
        // Time watched, as the final read counts it: a gap between two reads (the reader not
        // let run) counts at most kEndGapMs.
        const uint32_t now = pf::Clock().TickCount();
        m_endWatched += std::min(now - m_endLook, kEndGapMs);
        m_endLook = now;
        if (n == 0) {
            empty = true;
            break;
        }
        m_pending += n;
        m_endTaken += n;
        got += n;
        JoinCut();
    }
    // Empty for now: the device hands bytes that already arrived over a moment later (and a
    // writer held up by the device's full buffer writes on once it is read). It counts as
    // empty once kEndQuietLooks looks in a row found nothing (see the top).
    if (got > 0) {
        m_endQuietLooks = 0;
    } else if (quiet && empty) {
        ++m_endQuietLooks;
    }
    const bool cutInTime = empty && m_endWatched >= kEndMostMs;
    if (cutInTime) {
        // The device was empty at the last look: what comes from now on counts as written
        // after the OK.
        Notice("the COM port was still receiving at the Disconnect's OK: the end took the " +
               std::to_string(m_endTaken) + " bytes it read in the first " + std::to_string(kEndMostMs) +
               " ms it watched, and what the port receives from now on counts as written after the OK");
    }
    if (noRoom || cutInTime || m_endTaken >= kEndStepBytes || m_endQuietLooks >= kEndQuietLooks) {
        // A device that was full (its writer may be held up by it), or more than one step's
        // bytes: the polls go on reading the end (EndStep).
        m_endLooking = false;
        m_endFull = m_endTaken >= kEndFullBytes;
        m_endGoing = !noRoom && !cutInTime && (m_endTaken >= kEndStepBytes || m_endFull);
        m_endEmptyPolls = 0;
        // Nothing after these bytes belongs to the transcript.
        if (!m_endGoing) JoinCut(true);
    }
    // While a cut's command is still judged, the bytes after the cut wait behind it.
    if (write && !m_joining) (void)FlushPending(*ring);
}

bool CComInput::MakeRoomForEnd(size_t most) noexcept {
    if (MakeRoom(most)) return true;
    CountEndLost(DeviceWaiting(), false,
                 "the COM port had no memory left to keep the bytes its device still held at the Disconnect's OK");
    return false;
}

void CComInput::EndStep() noexcept {
    // At most one step ahead of the ring: while more is kept, the device holds the rest (its
    // writer waits), and the poll does not look.
    uint64_t taken = 0;
    bool looked = false;
    while (taken < kEndStepBytes && m_pending < kEndStepBytes) {
        looked = true;
        const size_t most =
            static_cast<size_t>(std::min<uint64_t>({kReadPiece, kEndStepBytes - taken, kEndStepBytes - m_pending}));
        if (!MakeRoomForEnd(most)) {
            m_endGoing = false;
            break;
        }
        size_t got = 0;
        if (!ReadDevice(most, &got)) return;  // gone: the end is over (ReadDevice)
        if (got == 0) break;
        m_pending += got;
        taken += got;
        JoinCut();
    }
    if (looked) m_endEmptyPolls = taken == 0 ? m_endEmptyPolls + 1 : 0;
    // Empty at every poll since the last bytes, two ticks and more: the writer held up by the
    // full device has written on, as far as a busy machine lets it (the late watch takes what
    // it brings later). A writer that never lets the device run empty is read on until the
    // final read's own bounds end it (FinalReadOver).
    if (m_endEmptyPolls >= kEndEmptyPolls) m_endGoing = false;
    if (!m_endGoing) {
        JoinCut(true);
        BeginLateWatch();
    }
}

void CComInput::PollComPort(CSerialRingBuffer* ring, bool hold) {
    // While the final read still waits for the end's bytes, the port stays the one they
    // come from: another port picked takes over once the read is over (nothing it kept or
    // its device held of the end is dropped by the change).
    const bool endUnderWay = m_ended && !m_endOver;
    if (m_port.IsOpen() && (m_selectedPath == m_openedPath || endUnderWay)) {
        if (!ring || !ring->IsOpen()) return;  // no ring: leave the bytes with the device
        size_t got = 0;
        if (m_ended) {
            // The end's bytes still kept go in (until the final read is over); what arrives
            // now came after the end: read, so that the framing stays in step, dropped and
            // counted. While a cut's command is still judged, the bytes after the cut wait.
            if (!hold && !m_joining) (void)FlushPending(*ring);
            if (m_endGoing && !m_endOver) {
                // During the quiet looks only they read the device.
                if (!m_endLooking) EndStep();
                if (!hold && !m_joining) (void)FlushPending(*ring);
                return;
            }
            if (m_lateWatch) {
                // Watched for kEndLateWatchMs of polls (a gap counts at most kEndPollGapMs).
                const uint32_t now = pf::Clock().TickCount();
                m_lateWatched += std::min(now - m_lateLook, kEndPollGapMs);
                m_lateLook = now;
                if (m_lateWatched >= kEndLateWatchMs) m_lateWatch = false;
            }
            if (m_pending + kReadPiece <= m_buffer.size() && ReadDevice(kReadPiece, &got)) CountAfterEnd(got);
            return;
        }
        // While the cut's command is judged, the bytes after the cut are kept and more are
        // read behind them.
        if (!m_joining && (hold ? m_pending != 0 : !FlushPending(*ring))) return;
        if (!ReadDevice(kReadPiece, &got)) return;
        m_pending += got;
        JoinCut();
        if (!hold && !m_joining) FlushPending(*ring);
        return;
    }
    // A device that went away leaves what was read from it for the ring.
    if (!m_port.IsOpen() && m_pending > 0 && !hold && ring && ring->IsOpen()) (void)FlushPending(*ring);
    // Another port is opened only once the end's kept bytes are in the ring.
    if (endUnderWay && m_pending > 0) return;
    if (m_status == EComStatus::Lost || m_selectedPath.empty()) return;
    OpenComPort();
}

void CComInput::Notice(const std::string& text) {
    if (m_notice) m_notice(text);
}

std::u16string CComInput::StatusText() const {
    const std::u16string path = pf::Utf8ToUtf16(m_selectedPath);
    const char* why = m_error ? ::strerrordesc_np(m_error) : nullptr;
    const std::u16string reason = pf::Utf8ToUtf16(why ? why : "unknown error");
    switch (m_status) {
        case EComStatus::Idle: return u"No COM port selected.";
        case EComStatus::Selected: return u"Opening " + path + u"...";
        case EComStatus::Open: return u"Reading " + path + u" at 2400 baud.";
        case EComStatus::OpenFailed: return u"Cannot open " + path + u": " + reason + u".";
        case EComStatus::Lost: return u"Serial device " + path + u" is gone (" + reason + u"); COM input ended.";
    }
    return {};
}
