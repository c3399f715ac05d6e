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

int32_t CComInput::TakeEndWrittenTo() noexcept {
    const int32_t writeEnd = m_ended && !m_endOver ? m_endWriteEnd : -1;
    m_endWriteEnd = -1;
    return writeEnd;
}

void CComInput::FinalReadOver(bool counted) noexcept {
    if (!m_ended || m_endOver) return;
    m_endOver = true;
    if (m_pending > 0 && !counted) {
        Notice(std::to_string(m_pending) +
               " bytes that the COM port read before the Disconnect's OK came after the stream's end code and were "
               "dropped");
    }
    m_pending = 0;
}

void CComInput::DropPending() noexcept {
    m_pending = 0;
    m_joining = false;
    const bool ended = m_ended;
    m_ended = false;
    m_endOver = false;
    m_endWriteEnd = -1;
    // What the end kept beyond the usual buffer is no longer needed.
    if (m_buffer.size() > kBufferSize) {
        m_buffer.resize(kBufferSize);
        m_buffer.shrink_to_fit();
    }
    uint64_t drained = 0;
    const bool dry = !m_port.IsOpen() || DrainDevice(&drained);
    // Bytes that arrived after the last transcript's end, read away now or by the polls
    // since, are counted (never shown).
    if (ended) m_droppedAfterEnd += drained;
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
        return false;
    }
    m_read.Take(m_buffer.data() + m_pending, *got);
    return true;
}

void CComInput::EndInput(CSerialRingBuffer* ring, bool hold) noexcept {
    if (m_ended) return;
    m_ended = true;
    if (!m_port.IsOpen() || m_selectedPath != m_openedPath) return;
    const bool write = ring && ring->IsOpen() && !hold;
    const uint32_t start = pf::Clock().TickCount();
    uint64_t taken = 0;
    bool cut = false;
    uint32_t quietLooks = 0;
    for (;;) {
        // Room first: what the ring takes leaves the buffer.
        if (write && !m_joining) (void)FlushPending(*ring);
        if (taken >= kEndMostBytes) {
            cut = true;
            break;
        }
        // What the ring cannot take now is kept, however much the device held. While a
        // cut's command is judged the buffer holds fewer bytes than a command, so its first
        // bytes still find room ahead of a read.
        const size_t most = static_cast<size_t>(std::min<uint64_t>(kReadPiece, kEndMostBytes - taken));
        if (m_buffer.size() < m_pending + most) {
            try {
                m_buffer.resize(std::max(m_buffer.size() * 2, m_pending + most));
            } catch (const std::bad_alloc&) {
                cut = true;
                break;
            }
        }
        size_t got = 0;
        if (!ReadDevice(most, &got)) break;
        if (got > 0) {
            m_pending += got;
            taken += got;
            quietLooks = 0;
            JoinCut();
            continue;
        }
        // Empty for now: the device hands bytes that already arrived over a moment later
        // (and a writer held up by the device's full buffer writes on once it is read).
        // It counts as empty once kEndQuietLooks looks in a row found nothing (see the top).
        if (pf::Clock().TickCount() - start >= kEndMostMs) {
            cut = true;
            break;
        }
        if (quietLooks == kEndQuietLooks) break;
        quietLooks = pf::WaitReadable(m_port.Fd(), kEndQuietMs / kEndQuietLooks) ? 0 : quietLooks + 1;
    }
    if (!m_port.IsOpen()) return;
    if (cut) {
        // Whether these bytes reach the transcript is the final read's to say.
        Notice("the COM port was still receiving at the Disconnect's OK: the end took the first " +
               std::to_string(taken) +
               " bytes it read then, and what it received after them counts as written after "
               "the OK (dropped)");
    }
    // Nothing after these bytes belongs to the transcript.
    JoinCut(true);
    if (write) (void)FlushPending(*ring);
}

void CComInput::PollComPort(CSerialRingBuffer* ring, bool hold) {
    if (m_port.IsOpen() && m_selectedPath == m_openedPath) {
        if (!ring || !ring->IsOpen()) return;  // no ring: leave the bytes with the device
        size_t got = 0;
        if (m_ended) {
            // The end's bytes still kept go in (until the final read is over); what arrives
            // now came after the end: read, so that the framing stays in step, dropped and
            // counted.
            if (!hold) (void)FlushPending(*ring);
            if (m_pending + kReadPiece <= m_buffer.size() && ReadDevice(kReadPiece, &got)) m_droppedAfterEnd += got;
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
