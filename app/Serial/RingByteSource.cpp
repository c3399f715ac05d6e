// The parser's view of the serial ring; see RingByteSource.h.
#include "app/Serial/RingByteSource.h"

#include <algorithm>
#include <cstring>

CRingByteSource::CRingByteSource(CSerialRingBuffer* ring, CRingControl* control, nimbrel::platform::IClock* clock)
    : m_ring(ring), m_control(control), m_clock(clock ? clock : &nimbrel::platform::Clock()) {
    m_damageAtStart = m_ring->HeaderFault();
    // Only a live feeder that carries out requests is asked; otherwise the parser's drain
    // at its construction empties the ring, as it always did, and a damaged header is
    // rewritten at the first step (after the caller has set its notice sink).
    if (m_control && m_control->IsOpen() && m_ring->IsOpen() && m_control->FeederAnswers()) {
        m_request = m_control->RequestDrop();
        m_askedAt = m_clock->TickCount();
        m_asking = true;
        m_asked = true;
    } else if (!m_damageAtStart.empty()) {
        m_mending = true;
    }
}

void CRingByteSource::Notice(const std::string& text) {
    if (m_notice) m_notice(text);
}

void CRingByteSource::StepAsking() {
    // Two looks, the write offset (as the bytes waiting up to it) before the answer: the
    // time-out below rests on their order.
    const int32_t waiting = m_ring->GetUsedBytes();
    int32_t offset = 0;
    if (m_control->Answered(m_request, &offset)) {
        m_asking = false;
        // Everything before the answer's offset was written before the request.
        if (m_ring->SkipTo(offset) < 0) {
            m_seamAfterEmptying = true;
            EmptyRing("the virtual port's answer does not fit the ring; the ring is emptied instead");
            return;
        }
        if (!m_damageAtStart.empty() && m_ring->HeaderFault().empty()) {
            Notice("the ring's damaged header (" + m_damageAtStart +
                   ") was rewritten whole and empty by the virtual port for this clean start");
        }
        TakeSeam();
        return;
    }
    if (m_clock->TickCount() - m_askedAt < kAnswerTimeoutMs) return;
    m_asking = false;
    // The feeder may answer at this very moment and write on after its answer: only the
    // bytes up to the write offset looked at are dropped. Those are all old: the feeder
    // moves the write offset after its answer only for bytes it writes after the answer,
    // and an offset that already counted such bytes would have shown the answer, looked at
    // after it. A damaged header (no count) is rewritten empty as before. The cut is not
    // framed here: the feeder's own cut, when it comes, is (WatchLateAnswer).
    m_drainMost = waiting >= 0 ? waiting : INT32_MAX;
    m_lateWatch = true;
    EmptyRing("the virtual port did not answer the request to drop old input; only the ring is emptied");
}

void CRingByteSource::EmptyRing(std::string said) {
    m_mendSaid = std::move(said);
    m_mending = true;
    StepMending();
}

void CRingByteSource::StepMending() {
    std::string fault;
    // Only a damaged header needs the busy word; a whole one is emptied by reading.
    if (!m_ring->HeaderFault().empty() && m_ring->MendHeader(&fault) == kRingBusy) {
        WatchWriter(0);
        return;
    }
    m_mending = false;
    if (fault.empty()) (void)DrainRing(*m_ring, 65536, m_drainMost);
    // The feeder made its cut, answered, and wrote nothing since that could lie before
    // the bytes that follow its cut.
    if (m_seamAfterEmptying) TakeSeam();
    std::string text = m_mendSaid;
    if (!fault.empty()) {
        text += text.empty()
                    ? "the ring's damaged header (" + fault + ") is rewritten whole and empty for this clean start"
                    : ", and its damaged header (" + fault + ") is rewritten whole and empty";
    }
    if (!text.empty()) Notice(text);
}

void CRingByteSource::WatchDamage() {
    const std::string fault = m_damageWatch.Look(*m_ring);
    if (!fault.empty()) {
        Notice("the ring's header is damaged (" + fault +
               "); no input arrives until the next Connect, which repairs it");
    }
}

void CRingByteSource::DropWaiting() {
    if (!m_asked) (void)DrainRing(*m_ring, 65536);
}

void CRingByteSource::WatchLateAnswer() {
    int32_t offset = 0;
    if (!m_control->Answered(m_request, &offset)) return;
    m_lateWatch = false;
    // What waits before the offset was written before the feeder's cut and after the
    // time-out's: handed out first, in order.
    const int32_t before = m_ring->WaitingBefore(offset);
    if (before < 0) {
        Notice(
            "the virtual port answered the request to drop old input late, at a point outside the waiting input; "
            "its cut is not framed");
        return;
    }
    m_beforeCut = before;
    Notice(
        "the virtual port answered the request to drop old input late; what it wrote after its answer follows its "
        "cut");
    TakeSeam();
}

void CRingByteSource::TakeSeam() {
    uint32_t length = 0;
    if (!m_control->Seam(m_request, m_front, &length) || length == 0) return;
    m_leadLength = length;
    m_frontLength = length;
    m_frontTaken = 0;
    m_joining = true;
}

bool CRingByteSource::Join() {
    const uint32_t wanted = KR2CommandLength(m_front[0]) - m_leadLength;
    uint32_t after = m_frontLength - m_leadLength;
    if (after < wanted) {
        const int32_t n = m_ring->Read(static_cast<int32_t>(wanted - after), m_front + m_frontLength);
        if (n > 0) {
            m_frontLength += static_cast<uint32_t>(n);
            after += static_cast<uint32_t>(n);
        }
    }
    const EKR2Join verdict = KR2JoinCut(m_front, m_leadLength, m_front + m_leadLength, after);
    if (verdict == EKR2Join::kWaiting) return false;
    m_joining = false;
    // Abandoned: the command's first bytes are dropped, what came after is read as written.
    m_frontTaken = verdict == EKR2Join::kAbandoned ? m_leadLength : 0;
    return true;
}

void CRingByteSource::StepStart() {
    if (m_asking) StepAsking();
    if (m_mending) StepMending();
}

uint32_t CRingByteSource::GetWaiting() {
    StepStart();
    if (m_asking || m_mending) return 0;
    // The write offset first, then a late answer (see the top).
    const int32_t used = m_ring->GetUsedBytes();
    if (m_lateWatch) WatchLateAnswer();
    WatchDamage();
    WatchWriter(used);
    const uint32_t n = used > 0 ? static_cast<uint32_t>(used) : 0;
    // Still watching: all the bytes counted came before any answer.
    if (m_lateWatch) return n;
    if (m_beforeCut > 0) return std::min(n, static_cast<uint32_t>(m_beforeCut));
    if (m_joining && !Join()) return 0;
    const int32_t rest = m_ring->GetUsedBytes();
    return (rest > 0 ? static_cast<uint32_t>(rest) : 0) + (m_frontLength - m_frontTaken);
}

void CRingByteSource::WatchWriter(int32_t used) {
    if (used < 0) return;
    int32_t write = m_stuckAt;
    const uint32_t stuckFor = m_busyWatch.Look(*m_ring, m_clock->TickCount(), &write);
    // Once input has flowed past the stall that was said, a later one is said again.
    if (m_stuckSaid && write != m_stuckAt) m_stuckSaid = false;
    if (m_stuckSaid || stuckFor < kStuckMs) return;
    m_stuckSaid = true;
    m_stuckAt = write;
    const std::string ring = CSerialRingBuffer::ObjectName(m_ring->Settings().name);
    if (m_ring->IsClaimedByOther(ERingClaim::Port)) {
        Notice("the ring " + ring +
               "'s writer flag has been held for 2 s without progress: its virtual port may hang inside a write; "
               "no input arrives until it is restarted");
    } else {
        Notice("the ring " + ring +
               "'s writer flag is held, but no virtual port is running: a writer ended inside a write; no input "
               "arrives until nimbrel-virtual-port is started again (it frees the flag)");
    }
}

uint32_t CRingByteSource::Read(void* destination, uint32_t count) {
    if (m_asking || m_mending) return 0;
    auto* out = static_cast<uint8_t*>(destination);
    if (m_beforeCut > 0) {
        const int32_t n = m_ring->Read(static_cast<int32_t>(std::min<uint32_t>(count, m_beforeCut)), out);
        if (n <= 0) return 0;
        m_beforeCut -= n;
        return static_cast<uint32_t>(n);
    }
    // The cut's command is still judged (GetWaiting said nothing waits).
    if (m_joining) return 0;
    // The cut's front comes before anything the ring holds.
    const uint32_t front = std::min(count, m_frontLength - m_frontTaken);
    std::memcpy(out, m_front + m_frontTaken, front);
    m_frontTaken += front;
    if (front == count) return front;
    const int32_t n = m_ring->Read(static_cast<int32_t>(std::min<uint32_t>(count - front, 0x7FFFFFFF)), out + front);
    return front + (n > 0 ? static_cast<uint32_t>(n) : 0);
}
