// The serial ring's control object; see RingControl.h.
#include "app/Serial/RingControl.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>

#include "app/Serial/SharedWords.h"
#include "platform/shared_wait.h"

namespace {

using nimbrel::platform::SharedMemory;

}  // namespace

std::string CRingControl::ObjectName(const std::string& ringName) {
    return CSerialRingBuffer::ObjectName(ringName) + kRingControlSuffix;
}

int CRingControl::Open(uint32_t waitMs) {
    Close();
    const std::string name = ObjectName(m_settings.name);
    if (!SharedMemory::IsValidName(name)) return ENAMETOOLONG;
    const bool grouped = m_settings.group != SharedMemory::kNoGroup;
    bool created = false;
    if (const int e = m_memory.OpenObject(name, sizeof(SRingControlWords), grouped ? 0660 : 0600, m_settings.group,
                                          &created, waitMs)) {
        return e;
    }
    if (const int e = m_memory.Map()) {
        (void)m_memory.Close();
        return e;
    }
    // A new object is all zeros: no request, no answer.
    m_words = static_cast<SRingControlWords*>(m_memory.Data());
    return 0;
}

int CRingControl::AnnounceFeeder() {
    if (!m_words) return EBADF;
    return m_memory.LockByte(kFeederByte, SharedMemory::ELock::Exclusive);
}

int CRingControl::AnnounceFinalReads() {
    if (!m_words) return EBADF;
    // Whatever the final words hold now was raised of no feeder that will answer it (this
    // one holds the drop lock, so no other feeder runs), or an earlier feeder's seam bytes
    // ran over them: answered as given up, before a reader can see the lock and ask.
    const uint32_t request = LoadShared(m_words->finalRequest, std::memory_order_acquire);
    AnswerFinal(request, kFinalGivenUp);
    return m_memory.LockByte(kFinalReaderByte, SharedMemory::ELock::Exclusive);
}

bool CRingControl::TakeFinalRequest(uint32_t* request) const {
    if (!m_words) return false;
    *request = LoadShared(m_words->finalRequest, std::memory_order_acquire);
    return *request != LoadShared(m_words->finalAnswer, std::memory_order_relaxed);
}

void CRingControl::AnswerFinal(uint32_t request, int32_t offset) {
    if (!m_words) return;
    // The offset first: a reader that sees the answer sees the offset that goes with it.
    StoreShared(m_words->finalOffset, offset, std::memory_order_relaxed);
    StoreShared(m_words->finalAnswer, request, std::memory_order_release);
}

bool CRingControl::TakeRequest(uint32_t* request) const {
    if (!m_words) return false;
    *request = LoadShared(m_words->dropRequest, std::memory_order_acquire);
    return *request != LoadShared(m_words->dropAnswer, std::memory_order_relaxed);
}

void CRingControl::Answer(uint32_t request, int32_t offset) {
    if (!m_words) return;
    // The offset first: a reader that sees the answer sees the offset that goes with it.
    StoreShared(m_words->dropOffset, offset, std::memory_order_relaxed);
    StoreShared(m_words->dropAnswer, request, std::memory_order_release);
}

namespace {

// The seam info word: the number of seam bytes, and whether the first begins an item.
constexpr uint32_t kSeamLengthMask = 0xFF;
constexpr uint32_t kSeamFromStart = 0x100;

}  // namespace

void CRingControl::SetSeam(uint32_t request, const uint8_t* open, uint32_t length) {
    if (!m_words) return;
    // An open command is shorter than the longest; the seam bytes end where the final
    // words begin.
    static_assert(kKR2LongestCommand - 1 <= sizeof(SRingControlWords::seamBytes));
    length = std::min(length, kKR2LongestCommand - 1);
    // Seqlock-style: while the bytes change the request word names no cut, and it names
    // this one only once they are whole; a reader that read the words of an earlier cut
    // meanwhile finds the word changed when it looks again (Seam).
    StoreShared(m_words->seamRequest, ~request, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    StoreShared(m_words->seamInfo, length | kSeamFromStart, std::memory_order_relaxed);
    for (uint32_t i = 0; i < length; ++i) StoreShared(m_words->seamBytes[i], open[i], std::memory_order_relaxed);
    StoreShared(m_words->seamRequest, request, std::memory_order_release);
}

bool CRingControl::Seam(uint32_t request, uint8_t* lead, uint32_t* length) const {
    if (!m_words) return false;
    // A feeder without seam words never names a cut (the word stays 0, and requests count
    // from 1).
    if (LoadShared(m_words->seamRequest, std::memory_order_acquire) != request) return false;
    const uint32_t info = LoadShared(m_words->seamInfo, std::memory_order_relaxed);
    // Another process's memory: the number is clamped to the bytes there are. An earlier
    // feeder's seam runs on over the final words, to the object's end.
    const uint32_t count = std::min<uint32_t>(info & kSeamLengthMask, kEarlierSeamMost);
    uint8_t* const seam = reinterpret_cast<uint8_t*>(m_words) + offsetof(SRingControlWords, seamBytes);
    uint8_t bytes[kEarlierSeamMost];
    for (uint32_t i = 0; i < count; ++i) bytes[i] = LoadShared(seam[i], std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (LoadShared(m_words->seamRequest, std::memory_order_relaxed) != request) return false;
    // This feeder's open command, framed from its code, comes back whole; an earlier
    // feeder's last bytes, from an unknown start, name a command only where the readings
    // agree (KR2Framing.h).
    CKR2Framer framer((info & kSeamFromStart) != 0);
    framer.Take(bytes, count);
    *length = framer.OpenCommand(lead);
    return true;
}

uint64_t CRingControl::WaitForRequests(uint64_t seen, uint32_t timeoutMs) const {
    if (!m_words) return seen;
    // The futex is the drop request word's; a final request raised between the look and the
    // sleep is seen at the reader's next wake (see the top).
    if (RequestCounts() == seen) {
        (void)nimbrel::platform::WaitSharedWord(&m_words->dropRequest, static_cast<uint32_t>(seen), timeoutMs);
    }
    return RequestCounts();
}

uint32_t CRingControl::RequestCount() const {
    return m_words ? LoadShared(m_words->dropRequest, std::memory_order_acquire) : 0;
}

uint64_t CRingControl::RequestCounts() const {
    if (!m_words) return 0;
    const uint64_t final = LoadShared(m_words->finalRequest, std::memory_order_acquire);
    return final << 32 | RequestCount();
}

void CRingControl::WakeWaiters() const {
    if (m_words) (void)nimbrel::platform::WakeSharedWord(&m_words->dropRequest);
}

bool CRingControl::FeederAnswers() const {
    bool held = false;
    return m_words && m_memory.IsByteLockedByOther(kFeederByte, &held) == 0 && held;
}

bool CRingControl::FeederReadsFinal() const {
    bool held = false;
    return m_words && m_memory.IsByteLockedByOther(kFinalReaderByte, &held) == 0 && held;
}

uint32_t CRingControl::Raise(uint32_t& counter) {
    if (!m_words) return 0;
    const uint32_t request = std::atomic_ref<uint32_t>(counter).fetch_add(1, std::memory_order_acq_rel) + 1;
    // The feeder sleeps on the drop counter: without the wake it would see the request only
    // at the end of its bounded sleep.
    WakeWaiters();
    return request;
}

bool CRingControl::AnswerOf(const uint32_t& answerWord, const int32_t& offsetWord, uint32_t request,
                            int32_t* offset) const {
    if (!m_words) return false;
    const uint32_t answer = LoadShared(answerWord, std::memory_order_acquire);
    // Counters wrap: "this request or a later one" is a signed distance.
    if (static_cast<int32_t>(answer - request) < 0) return false;
    *offset = LoadShared(offsetWord, std::memory_order_relaxed);
    return true;
}

uint32_t CRingControl::RequestFinalRead() {
    if (!m_words) return 0;
    // Not yet said for this request: a feeder says it after it takes the request.
    StoreShared(m_words->finalHeld, kFinalHeldUnknown, std::memory_order_relaxed);
    return Raise(m_words->finalRequest);
}

void CRingControl::SetFinalHeld(uint64_t bytes, bool whole) {
    if (!m_words) return;
    const uint32_t held = static_cast<uint32_t>(std::min<uint64_t>(bytes, kFinalHeldMost));
    const bool bound = !whole || bytes > kFinalHeldMost;
    StoreShared(m_words->finalHeld, held | (bound ? kFinalHeldAtLeast : 0u), std::memory_order_release);
}

bool CRingControl::FinalHeld(uint64_t* bytes, bool* whole) const {
    if (!m_words) return false;
    const uint32_t held = LoadShared(m_words->finalHeld, std::memory_order_acquire);
    if (held == kFinalHeldUnknown) return false;
    *bytes = held & ~kFinalHeldAtLeast;
    if (whole != nullptr) *whole = (held & kFinalHeldAtLeast) == 0;
    return true;
}

bool CRingControl::FinalAnswered(uint32_t request, int32_t* offset) const {
    return m_words && AnswerOf(m_words->finalAnswer, m_words->finalOffset, request, offset);
}

uint32_t CRingControl::RequestDrop() {
    return m_words ? Raise(m_words->dropRequest) : 0;
}

bool CRingControl::Answered(uint32_t request, int32_t* offset) const {
    return m_words && AnswerOf(m_words->dropAnswer, m_words->dropOffset, request, offset);
}

void CRingControl::JoinEndCount(uint32_t run) {
    if (!m_words) return;
    uint32_t lost = 0;
    if (LoadShared(m_words->endRun, std::memory_order_relaxed) == run) {
        // Carried on: a feeder that ended without saying (killed) still held what its held
        // word says, which is lost now; a lower bound unless that word was whole.
        lost = LoadShared(m_words->endLost, std::memory_order_relaxed);
        if ((lost & kEndSaid) == 0) {
            const uint32_t held = LoadShared(m_words->endHeld, std::memory_order_relaxed);
            const uint64_t sum = uint64_t{lost & kEndLostMost} + (held & ~kEndHeldWhole);
            lost = static_cast<uint32_t>(std::min<uint64_t>(sum, kEndLostMost)) | (lost & kEndLostAtLeast);
            if ((held & kEndHeldWhole) == 0 || sum > kEndLostMost) lost |= kEndLostAtLeast;
        }
        lost &= ~kEndSaid;
    }
    // While the words change they name no run (seqlock-style, as the seam's).
    StoreShared(m_words->endRun, ~run, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    StoreShared(m_words->endHeld, kEndHeldWhole, std::memory_order_relaxed);
    StoreShared(m_words->endLost, lost, std::memory_order_relaxed);
    StoreShared(m_words->endRun, run, std::memory_order_release);
}

void CRingControl::SetEndHeld(uint64_t bytes, bool whole) {
    if (!m_words) return;
    const uint32_t held = static_cast<uint32_t>(std::min<uint64_t>(bytes, ~kEndHeldWhole));
    StoreShared(m_words->endHeld, held | (whole && bytes <= ~kEndHeldWhole ? kEndHeldWhole : 0u),
                std::memory_order_release);
}

void CRingControl::AddEndLost(uint64_t bytes) {
    if (!m_words || bytes == 0) return;
    // Only the feeder writes the word: a plain read, then the store.
    const uint32_t lost = LoadShared(m_words->endLost, std::memory_order_relaxed);
    const uint64_t sum = uint64_t{lost & kEndLostMost} + bytes;
    uint32_t next = static_cast<uint32_t>(std::min<uint64_t>(sum, kEndLostMost)) | (lost & ~kEndLostMost);
    if (sum > kEndLostMost) next |= kEndLostAtLeast;
    StoreShared(m_words->endLost, next, std::memory_order_release);
}

void CRingControl::SayEnd(uint64_t dropped, bool whole) {
    if (!m_words) return;
    // Held first: a feeder killed between the two stores leaves a count that holds these
    // bytes in neither word, a lower bound, never one that counts them twice.
    StoreShared(m_words->endHeld, kEndHeldWhole, std::memory_order_release);
    AddEndLost(dropped);
    const uint32_t lost = LoadShared(m_words->endLost, std::memory_order_relaxed);
    StoreShared(m_words->endLost, lost | kEndSaid | (whole ? 0u : kEndLostAtLeast), std::memory_order_release);
}

bool CRingControl::EndCount(uint32_t run, SEndCount* count) const {
    if (!m_words) return false;
    if (LoadShared(m_words->endRun, std::memory_order_acquire) != run) return false;
    const uint32_t held = LoadShared(m_words->endHeld, std::memory_order_acquire);
    const uint32_t lost = LoadShared(m_words->endLost, std::memory_order_acquire);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (LoadShared(m_words->endRun, std::memory_order_relaxed) != run) return false;
    count->held = held & ~kEndHeldWhole;
    count->heldWhole = (held & kEndHeldWhole) != 0;
    count->lost = lost & kEndLostMost;
    count->lostAtLeast = (lost & kEndLostAtLeast) != 0;
    count->said = (lost & kEndSaid) != 0;
    return true;
}
