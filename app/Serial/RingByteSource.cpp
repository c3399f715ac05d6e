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
    // Three looks, each before the next: the feeder's cut, the write offset (as the bytes
    // waiting up to it), the answer. The time-out below rests on their order.
    CStreamTail seam;
    const bool cut = m_control->Seam(m_request, &seam);
    const int32_t waiting = m_ring->GetUsedBytes();
    int32_t offset = 0;
    if (m_control->Answered(m_request, &offset)) {
        m_asking = false;
        // Everything before the answer's offset was written before the request.
        if (m_ring->SkipTo(offset) < 0) {
            EmptyRing("the virtual port's answer does not fit the ring; the ring is emptied instead");
            return;
        }
        if (!m_damageAtStart.empty() && m_ring->HeaderFault().empty()) {
            Notice("the ring's damaged header (" + m_damageAtStart +
                   ") was rewritten whole and empty by the virtual port for this clean start");
        }
        if (m_control->Seam(m_request, &seam)) FrameCut(seam);
        return;
    }
    if (m_clock->TickCount() - m_askedAt < kAnswerTimeoutMs) return;
    m_asking = false;
    // The feeder may answer at this very moment and write on after its answer: only the
    // bytes up to the write offset looked at are dropped. Those are all old: the feeder
    // moves the write offset after its answer only for bytes it writes after the answer,
    // and an offset that already counted such bytes would have shown the answer, looked at
    // after it. Nor does anything of the feeder's own lie after that offset and before its
    // cut when the cut was seen before it: between its cut and its answer it writes
    // nothing. So the seam seen first frames the cut; without one the feeder's next bytes
    // in the ring follow the ring's last bytes drained. A damaged header (no count) is
    // rewritten empty as before.
    m_drainMost = waiting >= 0 ? waiting : INT32_MAX;
    m_cutSeen = cut ? ECutSeen::Seam : ECutSeen::None;
    m_seamSeen = seam;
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
    if (fault.empty()) {
        DrainAndFrame();
    } else if (m_asked) {
        // What the ring held went with its damaged header, unread: only the feeder's own
        // tail, when it made the cut, can frame it.
        CStreamTail tail;
        if (m_control->Seam(m_request, &tail)) FrameCut(tail);
    }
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

void CRingByteSource::DrainAndFrame() {
    CStreamTail drained;
    (void)DrainRing(*m_ring, 65536, &drained, m_drainMost);
    if (!m_asked) return;  // no feeder took part in the cut: it is not framed
    // A feeder that made the cut dropped its spill there: its next bytes follow its own
    // tail. One that did not has its next bytes follow the ring's last ones.
    CStreamTail tail;
    bool seam = false;
    switch (m_cutSeen) {
        case ECutSeen::Unknown: seam = m_control->Seam(m_request, &tail); break;
        case ECutSeen::None: break;
        case ECutSeen::Seam:
            tail = m_seamSeen;
            seam = true;
            break;
    }
    FrameCut(seam ? tail : drained);
}

void CRingByteSource::FrameCut(const CStreamTail& tail) {
    m_leadLength = tail.OpenCommand(m_lead);
    m_leadTaken = 0;
}

uint32_t CRingByteSource::GetWaiting() {
    if (m_asking) StepAsking();
    if (m_mending) StepMending();
    if (m_asking || m_mending) return 0;
    const int32_t n = m_ring->GetUsedBytes();
    WatchDamage();
    WatchWriter(n);
    return (n > 0 ? static_cast<uint32_t>(n) : 0) + (m_leadLength - m_leadTaken);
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
    // The open command's first bytes come before anything the ring holds.
    const uint32_t lead = std::min(count, m_leadLength - m_leadTaken);
    std::memcpy(destination, m_lead + m_leadTaken, lead);
    m_leadTaken += lead;
    if (lead == count) return lead;
    const int32_t n = m_ring->Read(static_cast<int32_t>(std::min<uint32_t>(count - lead, 0x7FFFFFFF)),
                                   static_cast<uint8_t*>(destination) + lead);
    return lead + (n > 0 ? static_cast<uint32_t>(n) : 0);
}
