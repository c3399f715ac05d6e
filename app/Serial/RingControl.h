// The serial ring's control object: how the gateway asks the virtual port for a clean
// start, so that a transcript begins at Connect even though the port keeps a spill of what
// the ring could not take, and for a final read, so that it ends at Disconnect with
// everything the CAT program wrote before it.
//
// The ring's own layout stays as it is (a feeder that knows nothing of this keeps working),
// so the requests travel beside it: a small shared-memory object of 64 bytes named after
// the ring with ".ctl" appended ("/VLHALQSERIAL.ctl"), made and removed like the ring (the
// last user removes it), with the ring's mode and group. Its words, little-endian, each
// changed atomically:
//
//   offset 0  drop request   a counter the reader raises to ask for a clean start; also
//                            the word a feeder sleeps on (a futex) while nothing happens
//   offset 4  drop answer    the request the feeder last carried out
//   offset 8  drop offset    the ring's write offset at which that drop took effect
//   offset 12 seam request   the request whose cut the seam words describe (another
//                            value while they change)
//   offset 16 seam info      bits 0-7 the number of seam bytes, bit 8 set when the first
//                            of them begins an item of the stream
//   offset 20 to 35          the seam bytes: the stream just before the cut, oldest first
//                            (at most 13; a feeder of an earlier make wrote up to 44, on
//                            through offset 63)
//   offset 36 end run        the run the two end words count for: the drop request in force
//                            (another value while the feeder starts a new count)
//   offset 40 end held       bits 0-30 the bytes of that run the feeder holds outside the
//                            ring (its spill) that still count (once a final read settled:
//                            only the final read's); bit 31 set while that is all of them
//                            (no byte that counts can still wait in its terminal)
//   offset 44 end lost       bits 0-29 the bytes of that run no feeder will hand over (a
//                            full spill's, those a feeder dropped at its end, and what a
//                            feeder that ended without saying still held); bit 30 set
//                            while that is a lower bound; bit 31 set once the feeder that
//                            counts ended and said its count
//   offset 48 final request  a counter the reader raises to ask for the final read
//   offset 52 final answer   the final request the feeder last answered
//   offset 56 final offset   the ring's offset just after the last byte written before
//                            that request, or -1 (kFinalGivenUp): the feeder did not carry
//                            it out (a drop request overtook it, or it began after the
//                            request was raised), and nothing it still held is in the ring
//   offset 60 final held     bits 0-30 the bytes the feeder still holds outside the ring
//                            of those written before the final request (its spill), said
//                            once it took the request and as it moves them; bit 31 set
//                            while that is a lower bound (a move into the ring under way);
//                            0xFFFFFFFF (as the reader sets it when it raises the
//                            request): not said
//
// The seam words let the reader frame the cut (KR2Framing.h): a Connect may fall inside a
// command, whose first bytes the drop took away, and whose remaining bytes would otherwise
// be read as text. The feeder reads every byte it takes from its writer with the command
// table, whether its first bytes reached the ring or went with the spill (or never found
// room); nothing before its own first byte is known (its writer's stream may have begun
// before it), so it names the command the cut leaves open only once its readings agree
// (CKR2Framer from an unknown start): its seam bytes are that command's first bytes, from
// its code, with bit 8 set; none when the cut falls between two items or while the
// readings disagree. It writes them as it makes the cut, before the answer; the reader
// takes them only when the seam request is its own request, and frames them from their
// first byte, which gives them back whole. A feeder of an earlier make wrote its last 44
// bytes instead, with bit 8 only while they were all it had ever taken; the reader frames
// those the same way, from an unknown start where bit 8 is clear, which names a command
// only where the readings agree (KR2Framing.h); an earlier reader frames this feeder's
// bytes exactly as they are meant. A feeder that knows nothing of the seam words leaves
// them zero, which names no request: the reader goes on as without them.
//
// The drop, one request at a time (a later request overtakes an earlier one):
//
//   reader                                   feeder (the virtual port)
//   RequestDrop: request += 1, and a wake -->  wakes (WaitForRequests returns); TakeRequest
//   reads nothing from now on                  sees request != answer before it takes any
//                                              byte read after the request: drops its
//                                              spill, then, holding the ring's busy word,
//                                              reads the write offset W and
//   Answered(request) gives W   <-----------   SetSeam(request, open command), then
//   Seam(request) gives the open command       Answer(request, W): offset, then answer;
//   SkipTo(W): what came before W is gone;     only then does it write into the ring again
//   every byte written after is read in order
//
// The final read (the Disconnect's OK), after any drop the feeder has yet to carry out:
//
//   reader                                   feeder
//   RequestFinalRead: final request += 1,    TakeFinalRequest sees it: what it reads from
//   and a wake (again at each of its steps   its writer until the writer has nothing more
//   while no answer came) ----------------->   to give (CVirtualSerialPort) was written
//   reads what the ring holds: until the       before it; it moves that, behind what waits
//   answer, every byte there was written       in its spill, into the ring as room comes,
//   before the request                         and nothing newer; then, holding the busy
//   FinalAnswered(request) gives F <--------   word, AnswerFinal(request, F): offset, then
//   reads up to F, and is done                 answer; a later drop request overtakes it
//                                              (answered kFinalGivenUp)
//
// The wake is a futex wake on the drop request word: a feeder sleeps on that word and needs
// no regular look while nothing happens. A feeder's thread that looked at the final request
// just before it went to sleep misses a wake that came in between, so the reader wakes it
// again at each of its steps while it waits for the final answer. A reader that knows
// nothing of the wake only raises the counter; the feeder's sleep is bounded
// (CVirtualSerialPort::kRequestLookMs), so it still sees the request well within the
// reader's wait for an answer.
//
// A feeder announces that it carries out drop requests by holding a lock on byte 1 of the
// control object for its life, and final reads by holding byte 2 as well (the kernel drops
// them when the process ends); the reader asks only such a feeder. Without one it empties
// the ring itself at a clean start, as it always did, and ends a final read at the ring's
// write offset. A reader that gets no answer in time empties the ring itself as well, and
// still takes an answer that comes later; a final read without an answer ends once nothing
// has moved for a while (RingByteSource.h).
//
// The end words: what a feeder's end leaves behind. A feeder keeps them current as it
// takes bytes from its terminal, hands them over and drops them, so that a feeder that
// ends in any way leaves the count of the run's bytes it never handed over. At an end in
// order (a stop signal) it drops what it still holds, counts it as lost and sets the said
// bit; a feeder killed leaves the held word (a lower bound around each move into the ring,
// never a byte the ring holds too), and what its terminal held is not counted: the reader
// then counts the held word as lost too, as a lower bound unless it was whole. A feeder
// that starts for the run the words name carries the count on (adding what one that did
// not say still held), so that a restart never hides an earlier end; one that starts for
// another run, or carries out the drop of a new run, begins a new count. Bytes written
// after a final request's settle ended never count (they are not the run's); once the
// final read is answered, nothing more does. The reader reads the words at any time of a
// run and its end (EndCount), together with whether a feeder still holds its lock.
//
// Feeders of an earlier make. Their object is of the same size, so every make opens every
// other's object. Such a feeder holds no lock on byte 2, so it is asked for no final read.
// Its seam of more than 16 bytes runs over the end words, and one of more than 28 over the final words: a feeder of this make, before
// it takes the lock on byte 2, answers as given up whatever request those words hold
// (AnnounceFinalReads), so that nothing an earlier feeder (or a feeder that ended with a
// request outstanding) left there is taken for an answer; a reader asks only once that
// lock is held, and its request then counts on from what the words hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/Serial/SerialRingBuffer.h"
#include "app/Transcript/KR2Framing.h"
#include "platform/shared_memory.h"

struct SRingControlWords {
    uint32_t dropRequest;
    uint32_t dropAnswer;
    int32_t dropOffset;
    uint32_t seamRequest;
    uint32_t seamInfo;
    uint8_t seamBytes[16];
    uint32_t endRun;
    uint32_t endHeld;
    uint32_t endLost;
    uint32_t finalRequest;
    uint32_t finalAnswer;
    int32_t finalOffset;
    uint32_t finalHeld;
};
static_assert(sizeof(SRingControlWords) == 64, "the control object is 64 bytes");
// A feeder of an earlier make wrote up to 44 seam bytes, to the object's end.
inline constexpr uint32_t kEarlierSeamMost = 44;
static_assert(offsetof(SRingControlWords, seamBytes) + kEarlierSeamMost == sizeof(SRingControlWords));

class CRingControl {
public:
    // The lock byte a feeder that carries out drop requests holds for its life.
    static constexpr uint64_t kFeederByte = 1;
    // The lock byte a feeder that also carries out final reads holds for its life.
    static constexpr uint64_t kFinalReaderByte = 2;
    // The final offset of a final read the feeder did not carry out.
    static constexpr int32_t kFinalGivenUp = -1;

    explicit CRingControl(SRingSettings settings) : m_settings(std::move(settings)) {}
    CRingControl(const CRingControl&) = delete;
    CRingControl& operator=(const CRingControl&) = delete;

    // Opens (or makes) the ring's control object. 0 or errno (ENAMETOOLONG when the ring's
    // name leaves no room for the suffix; EAGAIN when another program held its users lock
    // exclusively for all of `waitMs`, see SharedMemory::OpenObject).
    [[nodiscard]] int Open(uint32_t waitMs = nimbrel::platform::SharedMemory::kExclusiveWaitMs);
    void Close() {
        m_words = nullptr;
        (void)m_memory.Close();
    }
    bool IsOpen() const noexcept { return m_words != nullptr; }

    // Feeder: announces that this process carries out drop requests (until Close). 0,
    // EAGAIN when another feeder does, or errno.
    [[nodiscard]] int AnnounceFeeder();
    // Feeder: the request to carry out, when one is outstanding.
    bool TakeRequest(uint32_t* request) const;
    // Feeder: the drop of `request` took effect at the ring's write offset `offset`.
    void Answer(uint32_t request, int32_t offset);
    // Feeder: the first `length` bytes (fewer than kKR2LongestCommand, from the code on) of
    // the command the cut made for `request` leaves open; none when the cut falls between
    // two items or the feeder does not know the command (its readings disagree). Written as
    // the cut is made, before the answer.
    void SetSeam(uint32_t request, const uint8_t* open, uint32_t length);
    // Feeder, after AnnounceFeeder: announces that this process also carries out final
    // reads (until Close). It first answers as given up whatever final request the words
    // hold (see the top). 0, EAGAIN when another feeder does, or errno.
    [[nodiscard]] int AnnounceFinalReads();
    // Feeder: the final request to carry out, when one is outstanding.
    bool TakeFinalRequest(uint32_t* request) const;
    // Feeder: the final read of `request` ends at the ring's offset `offset` (just after
    // the last byte written before the request), or was not carried out (kFinalGivenUp).
    void AnswerFinal(uint32_t request, int32_t offset);
    // Feeder: it still holds `bytes` (outside the ring) of those written before the final
    // request it carries out; said when it took the request and around each move of them into
    // the ring (before it, the count after it with `whole` false: a feeder that ends inside the
    // move leaves a lower bound, never more than it held), so that a feeder that ends, or
    // gives the read up, leaves the count behind.
    void SetFinalHeld(uint64_t bytes, bool whole = true);
    // Reader: what the feeder last said it still holds of the final request, and whether that
    // is the whole count (false: at least that many); false when nothing was said since the
    // request was raised.
    bool FinalHeld(uint64_t* bytes, bool* whole = nullptr) const;
    static constexpr uint32_t kFinalHeldUnknown = 0xFFFFFFFFu;
    static constexpr uint32_t kFinalHeldAtLeast = 0x80000000u;
    static constexpr uint32_t kFinalHeldMost = 0x7FFFFFFEu;
    // Feeder: begins counting the end words for `run` (the drop request in force): carries
    // on the count the words hold when they name `run` (a feeder that started or dropped for
    // it before), else starts from nothing. The held word is then 0.
    void JoinEndCount(uint32_t run);
    // Feeder: it holds `bytes` of the run that still count; `whole`: no byte that counts
    // waits elsewhere (in its terminal), and none is on its way into the ring.
    void SetEndHeld(uint64_t bytes, bool whole);
    // Feeder: `bytes` of the run are dropped for good (a full spill).
    void AddEndLost(uint64_t bytes);
    // Feeder, at its end in order: it holds nothing more, `dropped` bytes that counted are
    // lost, and the count is said; `whole` false: its terminal may have held more (a lower
    // bound).
    void SayEnd(uint64_t dropped, bool whole = true);
    // Reader: what the end words say of `run`; false when they count for another run (or a
    // feeder that knows nothing of them, or one that is starting a count).
    struct SEndCount {
        uint64_t held = 0;
        bool heldWhole = false;
        uint64_t lost = 0;
        bool lostAtLeast = false;
        bool said = false;
    };
    bool EndCount(uint32_t run, SEndCount* count) const;
    static constexpr uint32_t kEndLostMost = 0x3FFFFFFFu;
    static constexpr uint32_t kEndLostAtLeast = 0x40000000u;
    static constexpr uint32_t kEndSaid = 0x80000000u;
    static constexpr uint32_t kEndHeldWhole = 0x80000000u;
    // Feeder: sleeps while both request counters (RequestCounts) still stand at `seen`,
    // until a reader's wake, WakeWaiters or `timeoutMs`; the counters then. Returns at once
    // when closed.
    uint64_t WaitForRequests(uint64_t seen, uint32_t timeoutMs) const;
    // Feeder: the drop request counter as it stands (0 when closed).
    uint32_t RequestCount() const;
    // Feeder: both request counters as they stand, the final request's in the high half
    // (0 when closed).
    uint64_t RequestCounts() const;
    // Wakes whoever sleeps in WaitForRequests (a feeder stopping its own waiting thread).
    void WakeWaiters() const;

    // Reader: whether a live feeder carries out drop requests.
    bool FeederAnswers() const;
    // Reader: whether a live feeder carries out final reads.
    bool FeederReadsFinal() const;
    // Reader: asks for the final read, and wakes a feeder that sleeps; the request's number.
    uint32_t RequestFinalRead();
    // Reader: whether the feeder answered `request` (or a later one); `*offset` then tells
    // where the final read ends, or kFinalGivenUp.
    bool FinalAnswered(uint32_t request, int32_t* offset) const;
    // Reader: asks for a clean start, and wakes a feeder that sleeps; the request's number.
    uint32_t RequestDrop();
    // Reader: whether `request` (or a later one) was carried out; `*offset` then tells
    // where the drop took effect.
    bool Answered(uint32_t request, int32_t* offset) const;
    // Reader: the first bytes of the command the feeder's cut for `request` left open,
    // framed from its seam bytes (see above), copied to `lead` (room for kKR2LongestCommand
    // bytes), their number to `*length` (0: the cut fell between two items, or the command
    // is not known). False when it
    // made no cut for that request (not yet, a later one overtook it, or a feeder that
    // knows nothing of the seam words) or the words changed while they were read.
    bool Seam(uint32_t request, uint8_t* lead, uint32_t* length) const;

    // The control object's name for a ring name ("Global\X" -> "/X.ctl").
    static std::string ObjectName(const std::string& ringName);

private:
    // Reader: raises a request counter of the object, and wakes a feeder that sleeps; the
    // request's number.
    uint32_t Raise(uint32_t& counter);
    // Reader: whether the answer word names `request` (or a later one); `*offset` then from
    // the offset word.
    bool AnswerOf(const uint32_t& answerWord, const int32_t& offsetWord, uint32_t request, int32_t* offset) const;

    SRingSettings m_settings;
    nimbrel::platform::SharedMemory m_memory;
    SRingControlWords* m_words = nullptr;
};
