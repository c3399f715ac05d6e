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
        m_run = m_request;
        m_hasRun = true;
    } else {
        if (!m_damageAtStart.empty()) m_mending = true;
        // A run of its own all the same: a port that starts later counts its end words for
        // it (it carries out this request as it starts, before it reads anything).
        if (m_control && m_control->IsOpen()) {
            m_run = m_control->RequestDrop();
            m_hasRun = true;
        }
    }
}

bool CRingByteSource::PortLoss(bool atEnd, SPortLoss* loss) const {
    if (!m_hasRun || m_control == nullptr || !m_control->IsOpen()) return false;
    // Whether a port lives, before the words: a port gone then has left them as they stay.
    loss->gone = !m_control->FeederAnswers();
    CRingControl::SEndCount count;
    if (!m_control->EndCount(m_run, &count)) return false;
    loss->said = count.said;
    loss->bytes = count.lost;
    loss->exact = !count.lostAtLeast;
    // What it still held is lost when it ended without saying (killed: a lower bound unless
    // its final read had settled), or when the final read ends without it.
    if (!count.said && (atEnd || loss->gone)) {
        loss->bytes += count.held;
        loss->exact = loss->exact && count.heldWhole;
    }
    return true;
}

void CRingByteSource::TakePortLoss() {
    if (m_portLossTaken) return;
    m_portLossTaken = true;
    SPortLoss loss;
    if (!PortLoss(true, &loss)) return;
    m_portLost = loss.bytes;
    if (!loss.exact) m_finalExact = false;
    if (!m_shortfall.empty() || (loss.bytes == 0 && loss.exact)) return;
    if (loss.gone && !loss.said) {
        m_shortfall =
            "the virtual port ended without saying what it still held (it was killed), so what it held and what its "
            "terminal held were not read";
    } else if (loss.gone) {
        m_shortfall =
            "the virtual port ended (stopped by a signal) before it could hand over everything written to it, and "
            "dropped the rest";
    } else {
        m_shortfall = "the virtual port dropped input written to it (its spill was full, or an earlier port ended)";
    }
}

void CRingByteSource::WatchPortEnd() {
    if (m_portEndSaid || !m_hasRun) return;
    // Whether the port lives is a system call (a look at its lock): made once a second, not
    // at every read, so that the reading path makes none of its own.
    const uint32_t now = m_clock->TickCount();
    if (m_portWatched && now - m_portWatchedAt < kPortWatchMs) return;
    m_portWatched = true;
    m_portWatchedAt = now;
    SPortLoss loss;
    if (!PortLoss(false, &loss) || !loss.gone || (loss.bytes == 0 && loss.exact)) return;
    m_portEndSaid = true;
    Notice("the virtual port ended with " + std::string(loss.exact ? "" : "at least ") + std::to_string(loss.bytes) +
           " bytes written to it that it never handed over" + (loss.said ? "" : " (it was killed)") +
           "; they are missing from the transcript, and the run will end \"Not read\"");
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
        const int32_t n = ReadRing(static_cast<int32_t>(wanted - after), m_front + m_frontLength);
        if (n > 0) {
            m_frontLength += static_cast<uint32_t>(n);
            after += static_cast<uint32_t>(n);
        }
    }
    EKR2Join verdict = KR2JoinCut(m_front, m_leadLength, m_front + m_leadLength, after);
    // The final read ends before the bytes that would judge it: the stream ends inside the
    // command, which is handed out as the writer left it.
    if (verdict == EKR2Join::kWaiting && FinalPointReached()) verdict = EKR2Join::kContinued;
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
    // The clean start is bounded by its own time-out: none of its time is the final read's.
    if (m_final == EFinal::kAsking && Starting()) m_finalMovedAt = m_clock->TickCount();
    StepStart();
    if (m_mending) WaitMending();
    if (m_asking || m_mending) return 0;
    if (m_final == EFinal::kDone) return 0;
    // The write offset first, then a late answer and the final answer (see the top).
    const int32_t used = m_ring->GetUsedBytes();
    if (m_final == EFinal::kNone) WatchPortEnd();
    if (m_lateWatch) WatchLateAnswer();
    WatchDamage();
    WatchWriter(used);
    StepFinal(used);
    const uint32_t n = used > 0 ? std::min(static_cast<uint32_t>(used), RingCap()) : 0;
    uint32_t waiting = 0;
    if (m_lateWatch) {
        // Still watching: all the bytes counted came before any answer.
        waiting = n;
    } else if (m_beforeCut > 0) {
        waiting = std::min(n, static_cast<uint32_t>(m_beforeCut));
    } else if (!m_joining || Join()) {
        const int32_t rest = m_ring->GetUsedBytes();
        waiting = std::min(rest > 0 ? static_cast<uint32_t>(rest) : 0u, RingCap()) + (m_frontLength - m_frontTaken);
    }
    FinishFinal();
    return waiting;
}

void CRingByteSource::BeginFinalRead() {
    if (m_final != EFinal::kNone) return;
    if (!m_ring->IsOpen()) {
        m_final = EFinal::kDone;
        return;
    }
    int32_t busy = 0;
    if (m_control && m_control->IsOpen() && m_control->FeederReadsFinal()) {
        m_finalRequest = m_control->RequestFinalRead();
        m_final = EFinal::kAsking;
        m_finalAllowance = 0;
        (void)m_ring->WriterState(&busy, &m_finalWriteSeen);
        m_finalMovedAt = m_clock->TickCount();
        m_finalHandedOut = false;
        return;
    }
    // No feeder to ask: the ring's write offset now is the end. A damaged header has none,
    // and its clean start (still under way) empties the ring. A feeder that takes part in
    // clean starts but not in final reads is of an earlier make: what it still held, if
    // anything, cannot be asked for (nor whether it held anything).
    if (m_control && m_control->IsOpen() && m_control->FeederAnswers()) {
        m_finalExact = false;
        m_shortfall =
            "the virtual port is of an earlier make (it answers clean starts but not final reads), so what it may "
            "still have held was not read (whether it held anything cannot be told)";
    }
    m_final = EFinal::kCounting;
    m_finalLeft = 0;
    m_finalAtOffset = m_ring->HeaderFault().empty() && m_ring->WriterState(&busy, &m_finalOffset);
    // A port that ended before (stopped, killed) left what it did not hand over.
    TakePortLoss();
}

bool CRingByteSource::FinalReadDone() {
    if (m_final == EFinal::kNone) return false;
    // One step, as GetWaiting takes it: the answer, or the bound, may have come.
    if (m_final != EFinal::kDone) (void)GetWaiting();
    return m_final == EFinal::kDone;
}

void CRingByteSource::StepFinal(int32_t used) {
    if (m_final == EFinal::kNone || m_final == EFinal::kDone) return;
    if (used < 0) {
        // A damaged header (the ring cannot be read): nothing more can be handed out, nor
        // can what it held be counted.
        m_finalExact = false;
        EndFinalAt(0,
                   "the ring cannot be read (its header is damaged); the final read ends here, and what the ring and "
                   "the virtual port still held is not in the transcript",
                   "the ring's header was damaged during the final read, so what the ring and the virtual port still "
                   "held was not read");
        return;
    }
    if (m_final == EFinal::kCounting) {
        if (m_finalAtOffset) {
            // The clean start is over: the end lies that many bytes on, or among the bytes
            // it dropped.
            const int32_t before = m_ring->WaitingBefore(m_finalOffset);
            m_finalAtOffset = false;
            m_finalLeft = before > 0 ? static_cast<uint32_t>(before) : 0;
        }
        TakeExtension();
        // Bytes another reader took (the header rewritten under it) are not waited for.
        m_finalLeft = std::min(m_finalLeft, static_cast<uint32_t>(used));
        m_extensionLeft = std::min(m_extensionLeft, static_cast<uint32_t>(used));
        return;
    }
    // Asking: the look at the write offset (`used`) came before this look at the answer.
    int32_t offset = 0;
    if (m_control->FinalAnswered(m_finalRequest, &offset)) {
        if (offset == CRingControl::kFinalGivenUp) {
            EndFinalAt(static_cast<uint32_t>(used),
                       "the virtual port gave the final read up (a Connect came first, or it was restarted); what it "
                       "still held is not in the transcript",
                       "the virtual port answered that it gave the final read up (it was restarted, or a Connect came "
                       "first), so what it still held was not read");
            return;
        }
        const int32_t before = m_ring->WaitingBefore(offset);
        if (before < 0) {
            EndFinalAt(static_cast<uint32_t>(used),
                       "the virtual port's answer to the final read does not fit the ring; the final read ends with "
                       "what the ring held",
                       "the virtual port's answer to the final read did not fit the ring, so what it still held was "
                       "not read");
            return;
        }
        EndFinalAt(static_cast<uint32_t>(before), "", "");
        return;
    }
    if (m_finalAskedBytes > m_finalByteBound) {
        // More than any port holds at the request: it writes on without ever answering.
        EndFinalAt(0,
                   "the virtual port wrote more than it can have held at the Disconnect without answering the final "
                   "read; the final read ends here",
                   "the virtual port kept writing without answering the final read, more than it can have held at "
                   "the Disconnect, so the final read was ended there");
        return;
    }
    // Every byte counted was written before the request: the feeder writes none of its
    // newer ones before its answer, and a count that held one would have shown the answer.
    m_finalAllowance = static_cast<uint32_t>(used);
    int32_t busy = 0, write = m_finalWriteSeen;
    (void)m_ring->WriterState(&busy, &write);
    const uint32_t now = m_clock->TickCount();
    if (write != m_finalWriteSeen || m_finalHandedOut) {
        // Bytes moved: the feeder works through its spill, or the parser reads.
        m_finalWriteSeen = write;
        m_finalHandedOut = false;
        m_finalMovedAt = now;
        return;
    }
    // A port that ended dropped its hold on the control object: nothing more comes from it,
    // and it is given up at once. One that still holds it is stopped or hangs: given up once
    // nothing moved for kAnswerTimeoutMs.
    const bool ended = !m_control->FeederReadsFinal();
    if (ended || now - m_finalMovedAt >= kAnswerTimeoutMs) {
        EndFinalAt(static_cast<uint32_t>(used),
                   ended ? "the virtual port did not finish the final read (it ended before its answer); what it "
                           "still held is not in the transcript"
                         : "the virtual port did not finish the final read (no answer, and nothing moved for 2 s); "
                           "what it still held is not in the transcript",
                   ended ? "the virtual port ended before it answered the final read, so what it still held was not "
                           "read"
                         : "the virtual port stopped answering (nothing came from it for 2 s after the Disconnect), "
                           "so what it still held was not read");
        return;
    }
    // A feeder that looked at the request word just before it went to sleep missed the
    // wake (RingControl.h).
    m_control->WakeWaiters();
}

void CRingByteSource::ExtendFinalRead(int32_t writeEnd, uint64_t kept, bool more, bool atLeast) noexcept {
    m_extensionKept = kept;
    m_extensionMore = more;
    m_extensionAtLeast = atLeast;
    // Counted now, while the bytes up to it are all still waiting: the caller says it right
    // after its write, before the next pass reads.
    if (writeEnd >= 0) {
        const int32_t before = m_ring->WaitingBefore(writeEnd);
        if (before >= 0) m_extensionLeft = static_cast<uint32_t>(before);
    }
    TakeExtension();
}

void CRingByteSource::TakeExtension() noexcept {
    if (m_final == EFinal::kCounting && !m_finalAtOffset) m_finalLeft = std::max(m_finalLeft, m_extensionLeft);
}

uint64_t CRingByteSource::FinalBytesLeft() {
    // Another writer that reads its end from a device that was full may have had more than it
    // kept and the device held: what it said is then a lower bound.
    if (m_final != EFinal::kDone && m_extensionAtLeast) m_finalExact = false;
    uint64_t left = m_extensionKept + m_feederLeft + m_portLost;
    switch (m_final) {
        case EFinal::kNone:
        case EFinal::kDone: break;
        case EFinal::kAsking: {
            SPortLoss before, after;
            if (PortLoss(true, &before)) {
                // The port's end words count what it still holds; read before and after the
                // ring's, as below.
                const int32_t used = m_ring->GetUsedBytes();
                if (!PortLoss(true, &after) || !after.exact || after.bytes != before.bytes) m_finalExact = false;
                left += std::max<uint64_t>(used > 0 ? static_cast<uint32_t>(used) : 0, m_extensionLeft) + after.bytes;
                break;
            }
            // Cut while asking: every byte the ring holds was written before the request, and
            // the feeder says what it still holds. Its count is read before and after the
            // ring's: a piece it moved in between is in neither the ring read before it nor
            // the count after it, so the sum is then only a lower bound.
            uint64_t heldBefore = 0, held = 0;
            bool wholeBefore = true, whole = true;
            const bool saidBefore = m_control != nullptr && m_control->FinalHeld(&heldBefore, &wholeBefore);
            const int32_t used = m_ring->GetUsedBytes();
            const bool said = m_control != nullptr && m_control->FinalHeld(&held, &whole);
            if (!said || !whole || !saidBefore || !wholeBefore || heldBefore != held) m_finalExact = false;
            left += std::max<uint64_t>(used > 0 ? static_cast<uint32_t>(used) : 0, m_extensionLeft) + held;
            break;
        }
        case EFinal::kCounting: left += std::max(m_finalAtOffset ? 0u : m_finalLeft, m_extensionLeft); break;
    }
    return left;
}

void CRingByteSource::EndFinalAt(uint32_t ringBytes, const std::string& said, std::string shortfall) {
    // The port's end words, when it keeps them, count what it still held; else its final held
    // word does.
    SPortLoss loss;
    const bool counted = PortLoss(true, &loss);
    // Ended without the feeder's answer: what it still held of the request is not read.
    if (m_final == EFinal::kAsking && !shortfall.empty() && !counted) {
        uint64_t held = 0;
        bool whole = true;
        const bool said = m_control != nullptr && m_control->FinalHeld(&held, &whole);
        m_feederLeft = said ? held : 0;
        if (!said || !whole) m_finalExact = false;
    }
    m_final = EFinal::kCounting;
    m_finalAtOffset = false;
    m_finalLeft = ringBytes;
    TakeExtension();
    m_shortfall = std::move(shortfall);
    TakePortLoss();
    if (!said.empty()) Notice(said);
}

void CRingByteSource::WaitMending() {
    if (m_final == EFinal::kNone || m_final == EFinal::kDone) return;
    // The clean start waits for a writer's hold of the busy word to end so that it can
    // rewrite the damaged header; until then nothing can be read. A final read waits for
    // it as long as for a port's answer, then ends without it.
    const uint32_t now = m_clock->TickCount();
    if (!m_finalMendWaiting) {
        m_finalMendWaiting = true;
        m_finalMendSince = now;
        return;
    }
    if (now - m_finalMendSince < kAnswerTimeoutMs) return;
    m_final = EFinal::kDone;
    m_finalExact = false;
    m_shortfall =
        "the ring's header was damaged and a writer kept its busy word held, so nothing written since the Connect "
        "could be read";
    TakePortLoss();
    Notice(
        "the final read ends without input: the ring's damaged header could not be rewritten (its busy word "
        "stayed held for 2 s)");
}

std::string CRingByteSource::FinalReadShortfall() const {
    return m_final == EFinal::kDone ? m_shortfall : std::string();
}

bool CRingByteSource::FinalPointReached() const noexcept {
    return m_final == EFinal::kDone || (m_final == EFinal::kCounting && !m_finalAtOffset && m_finalLeft == 0 &&
                                        m_extensionKept == 0 && !m_extensionMore);
}

void CRingByteSource::FinishFinal() {
    if (m_final == EFinal::kCounting && FinalPointReached() && !m_joining && m_frontTaken == m_frontLength) {
        m_final = EFinal::kDone;
    }
}

uint32_t CRingByteSource::RingCap() const noexcept {
    switch (m_final) {
        case EFinal::kNone: return UINT32_MAX;
        case EFinal::kAsking: return m_finalAllowance;
        case EFinal::kCounting: return m_finalAtOffset ? 0 : m_finalLeft;
        case EFinal::kDone: return 0;
    }
    return 0;
}

int32_t CRingByteSource::ReadRing(int32_t count, uint8_t* out) {
    count = static_cast<int32_t>(std::min<uint32_t>(static_cast<uint32_t>(count), RingCap()));
    if (count <= 0) return 0;
    const int32_t n = m_ring->Read(count, out);
    if (n <= 0) return n;
    m_extensionLeft -= std::min(m_extensionLeft, static_cast<uint32_t>(n));
    if (m_final == EFinal::kAsking) {
        m_finalAllowance -= static_cast<uint32_t>(n);
        m_finalHandedOut = true;
        m_finalAskedBytes += static_cast<uint64_t>(n);
    } else if (m_final == EFinal::kCounting) {
        m_finalLeft -= static_cast<uint32_t>(n);
    }
    return n;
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
    if (m_asking || m_mending || m_final == EFinal::kDone) return 0;
    auto* out = static_cast<uint8_t*>(destination);
    if (m_beforeCut > 0) {
        const int32_t n = ReadRing(static_cast<int32_t>(std::min<uint32_t>(count, m_beforeCut)), out);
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
    uint32_t n = front;
    if (front < count) {
        const int32_t r = ReadRing(static_cast<int32_t>(std::min<uint32_t>(count - front, 0x7FFFFFFF)), out + front);
        n += r > 0 ? static_cast<uint32_t>(r) : 0;
    }
    FinishFinal();
    return n;
}
