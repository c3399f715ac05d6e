// The KR2 parser's view of the shared-memory serial ring: the reader's side, which the
// gateway hands to the parser so that what the CAT software wrote reaches the transcript.
// A ring that cannot be read reports nothing waiting.
//
// A clean start. A new source (one per Connect) drops everything written before it:
//
//   Asking --the feeder answers at offset W--> Flowing (the ring skips to W)
//     |----no answer within kAnswerTimeoutMs--> Flowing, watching for a late answer (the
//                                               ring is emptied up to the write offset
//                                               seen before the last look for the answer)
//   Flowing, watching --the feeder answers at W--> Flowing (its cut lies at W)
//   (no feeder that answers: Flowing at once; the parser's first drain empties the ring)
//
// While Asking it reports nothing waiting, so the parser takes no old byte; the parser's
// own drop at its making leaves a source that asked alone, also when the answer came
// before it (what follows the answer is new). Nothing here waits or blocks: each
// GetWaiting takes one step. See RingControl.h for the request and its answer.
//
// The cut. The feeder's cut may fall inside a command: its first bytes are gone, and its
// remaining bytes, the first to come after, would be read as text (a time code's last two
// characters as the transcript's first word). The feeder knows that command exactly and
// names its first bytes with its answer (RingControl.h); the source hands them out ahead
// of the bytes written after the cut, so that the parser finishes the command as the CAT
// program wrote it (the first stamp comes from a whole time code). Unless the CAT program
// gave it up: a time code whose next byte after the cut is no hexadecimal character where
// a parameter should be is dropped, and the new bytes are read as written (KR2JoinCut);
// until the bytes after the cut can tell, the source hands out nothing. A feeder that
// gives no seam with its answer leaves the cut unframed, as before there was one.
//
// A late answer. A feeder that answers after the time-out (stopped for a while) makes its
// cut then, dropping its spill there, and its seam frames that cut, not the ring's last
// bytes: those were followed by the spill. So the time-out frames nothing, and the source
// keeps looking for the answer as the ring flows: the bytes written before the answer's
// offset are handed out first (the feeder writes none of its own between its look for the
// request and its cut, so they are another writer's, the COM reader's), then the seam's
// command, then what the feeder wrote after its answer. Each look at the write offset
// comes before the look at the answer, so no byte after the offset is handed out before
// the answer is seen. A feeder that never answers writes nothing more, and nothing that
// comes after the time-out needs its framing. (A feeder stopped for longer than the
// time-out in the microseconds between taking bytes and writing them into the ring writes
// those old bytes before its late answer; they are read as new.)
//
// Without a feeder to ask, the parser's drain empties the ring and no cut is framed: the
// ring's writers then take no part in clean starts, except the gateway's COM reader, which
// frames its own cut (ComInput.h), knowing every byte it read.
//
// A damaged header (CSerialRingBuffer::HeaderFault) never outlives a clean start, since the
// start drops everything before it anyway. The feeder that answers rewrites it whole and
// empty before it answers; where the source empties the ring itself (no feeder that
// answers, no answer in time, an answer that does not fit) it rewrites the header itself,
// holding the busy word (Mending: nothing waiting until a writer's hold of the word ends).
// Each clean start that meets a damaged header says so once, and who made it whole. A
// header damaged later, while input flows, is said once: no input arrives until the next
// clean start.
//
// The final read (the Disconnect's OK, BeginFinalRead): from then on the source hands out
// only what was written before it, and then nothing more (FinalReadDone):
//
//   Asking --the feeder answers at F--> Counting (up to F) --all handed out--> Done
//     |--answered as given up, an answer that does not fit, the feeder ended while nothing
//     |  moved, or no answer while nothing moved for kAnswerTimeoutMs--> Counting (the
//     |  ring's bytes counted before that look)
//   (no feeder that carries out final reads: Counting up to the ring's write offset at
//    BeginFinalRead, counted once the clean start is over)
//   (a ring that cannot be read: Counting nothing more)
//
// Asking, the source hands out what the ring holds: the feeder writes nothing newer than
// the request before its answer, so each look at the write offset, made before the look at
// the answer, counts only bytes written before the request. The answer gives the offset
// just after the last of them; bytes up to it are handed out. What the feeder still moves
// in from its spill keeps the final read going (a byte moved, or handed out, restarts the
// wait), so a large spill is never cut short; a feeder that neither answers nor moves
// anything ends it, said once: at once when it ended (its hold on the control object is
// gone), after kAnswerTimeoutMs when it is stopped or hangs. An answer that
// comes after that is not taken: the transcript has ended. A final read begun while the
// clean start is still under way waits for it (and the feeder carries out the drop first),
// so nothing before the cut is handed out and nothing after it lost. The seam's command,
// when the bytes after the cut have not judged it before the end, is handed out as the
// writer left it. Without a feeder that carries out final reads (none, one of an earlier
// make, a ring only the gateway's COM reader feeds) the end is the ring's write offset at
// BeginFinalRead: what the COM reader read before it is in the ring (ComInput.h), what a
// virtual port of an earlier make still held is not.
//
// Another writer's bytes at the end (ExtendFinalRead): the gateway's COM reader reads what its
// device held at the OK and writes it into the ring behind everything else, and what the ring
// cannot take at once only as the parser frees it, so after the end found above. The final
// read also takes the ring's bytes up to that writer's last write, and is not done while it
// still keeps bytes of the transcript for the ring; the pump's own bounds end it otherwise
// (FinalBytesLeft then counts what was not handed out). What it cannot know: bytes another
// writer (a feeder, after its answer) put into the ring between the end and the COM reader's
// last write are taken too; only a CAT program that writes to both ports at once has any.
//
// What a final read cut short did not read (FinalReadShortfall, once done; empty when it
// handed out everything written before BeginFinalRead): the port stopped answering
// (nothing moved for kAnswerTimeoutMs) or ended (its hold on the control object dropped,
// while nothing moved), answered that it gave the final read up, gave an answer that
// does not fit, wrote more than kFinalByteBound without answering, or is of an earlier make
// (it takes part in clean starts but not in final reads: what it still held, if anything,
// cannot be asked for, nor whether it held anything); the header was damaged; or a clean
// start that must rewrite a damaged header waited kAnswerTimeoutMs for a busy word a writer
// kept held. A ring without a feeder that takes part in either (the COM reader alone, a
// plain writer) ends at its write offset with nothing missing. Every state of the final
// read ends within these bounds, whatever the ring and the port do.
//
// The virtual port's end (RingControl.h's end words). Each source counts as a run of its own:
// the drop request it raised (also without a feeder to ask, so that a port that starts later
// counts for it). A port that ends during the run, in any way, leaves the count of the
// run's bytes it never handed over; the source reads it at any time (once, in the log, when
// it sees the port gone with bytes lost: it looks whether the port lives once every
// kPortWatchMs of the run, never at every read, since that look is a system call) and takes
// it when its final read ends: the bytes the port dropped, and, where the port did not say
// its end (killed), or the read ended without its answer, what it still held, a lower bound
// unless its final read had settled. A final read that was otherwise complete then ends
// "Not read" with that count (FinalReadShortfall, FinalBytesLeft); a port killed with
// nothing held makes it "may be missing" (the count is not whole: its terminal may have
// held bytes).
//
// A stuck writer. When the ring's busy word stays set for kStuckMs while the write offset
// stands still, a writer ended inside its write and no input can arrive; the source says so
// once through its notice sink (again only after input flowed in between).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/Serial/RingControl.h"
#include "app/Serial/SerialRingBuffer.h"
#include "app/Transcript/KR2ByteSource.h"
#include "platform/clock.h"

class CRingByteSource : public IKR2ByteSource {
public:
    static constexpr uint32_t kAnswerTimeoutMs = 2000;
    static constexpr uint32_t kStuckMs = 2000;
    // How often the run looks whether the virtual port still lives (see The virtual port's
    // end): a port that ended with bytes lost is said within this long.
    static constexpr uint32_t kPortWatchMs = 1000;
    // What a port can have held at a final request and still move before its answer: its
    // largest spill (2 GiB) and the ring's worth, with as much again for what the terminal
    // hands over while it settles. A port that writes more without answering never will.
    static constexpr uint64_t kFinalByteBound = uint64_t{4} << 30;

    // `ring` is the reader's open view; it must outlive this source. `control` (may be
    // null: no clean-start request, the parser's drain alone) is the ring's open control
    // object, also outliving this source. `clock` null: the clock in force.
    explicit CRingByteSource(CSerialRingBuffer* ring, CRingControl* control = nullptr,
                             nimbrel::platform::IClock* clock = nullptr);

    // Where the source's one-line notices go (the gateway's log).
    void SetNoticeSink(std::function<void(const std::string&)> sink) { m_notice = std::move(sink); }

    uint32_t GetWaiting() override;
    // One step of the clean start, handing nothing out (GetWaiting takes it too): for a
    // user that only makes the start, as the gateway does when it starts.
    void StepStart();
    uint32_t Read(void* destination, uint32_t count) override;
    // The parser's drop at its making: a source that asked a feeder drops nothing more
    // (the answer, or the drain after none came, made the cut; what comes after it, and an
    // open command's first bytes, are the new transcript's). Without a feeder to ask, the
    // ring is emptied, as it always was.
    void DropWaiting() override;

    // The end of the transcript (see the top); FinalReadDone takes a step, as GetWaiting
    // does, and tells whether everything the final read hands out was handed out.
    void BeginFinalRead() override;
    bool FinalReadDone() override;
    // Once done: empty when everything written before BeginFinalRead was handed out, else
    // why not (see the top).
    [[nodiscard]] std::string FinalReadShortfall() const override;
    // The final read also hands out the ring's bytes up to `writeEnd` (the write offset just
    // after another writer's last bytes of this transcript, said right after that write, before
    // the next pass; negative: no new write), and while that writer still keeps `kept` bytes
    // of it for the ring, it is not done (see the top).
    // `more`: the writer still reads its end from its device, so more may come. `atLeast`: what
    // it keeps and its device holds may not be all it has (a writer held up by a full device).
    void ExtendFinalRead(int32_t writeEnd, uint64_t kept, bool more = false, bool atLeast = false) noexcept;
    // Bytes written before BeginFinalRead, as far as the source can tell, that the final read
    // has not handed out: the ring's, what ExtendFinalRead said is still kept, and what the
    // feeder said it still held when the read ended without its answer (RingControl's final
    // held word). Once done, only the last two.
    [[nodiscard]] uint64_t FinalBytesLeft();
    // Whether FinalBytesLeft is the whole count, not a lower bound: false when the feeder
    // ended the read before it said what it held, or the ring's header was damaged, or the
    // feeder is of an earlier make, or another writer said that what it keeps may not be all
    // (ExtendFinalRead's `atLeast`) when FinalBytesLeft counted.
    [[nodiscard]] bool FinalBytesExact() const noexcept { return m_finalExact; }
    // The most bytes the final read hands out before the port's answer (kFinalByteBound;
    // tests lower it).
    void SetFinalByteBound(uint64_t bytes) noexcept { m_finalByteBound = bytes; }

    // Whether the source still waits for the feeder's answer.
    bool Asking() const noexcept { return m_asking; }
    // Whether the time-out passed and a late answer is still looked for.
    bool WatchingForLateAnswer() const noexcept { return m_lateWatch; }
    // Whether the clean start is still under way: asking, or a damaged header waits for the
    // busy word to be rewritten.
    bool Starting() const noexcept { return m_asking || m_mending; }

private:
    void StepAsking();
    // Empties the ring without the feeder: a damaged header is rewritten (now, or at a later
    // step while a writer holds the busy word), a whole one drained. `said`: the notice
    // that goes with it ("" for none unless the header was damaged).
    void EmptyRing(std::string said);
    void StepMending();
    // Says once that the header turned damaged while input flows.
    void WatchDamage();
    // After the time-out: takes an answer that comes now (see the top).
    void WatchLateAnswer();
    // Takes the first bytes of the command the feeder's cut left open, from its seam.
    void TakeSeam();
    // Judges the open command by the bytes after the cut, read from the ring as they come;
    // true once it is decided (the bytes to hand out first are then in m_front).
    bool Join();

    // What the port's end words say of this run now (see The virtual port's end): the bytes
    // lost, and whether that is the whole count; `atEnd`: the final read ends, so what the
    // port still holds is lost too. False when they say nothing of this run.
    struct SPortLoss {
        uint64_t bytes = 0;
        bool exact = true;
        bool gone = false;  // no port holds the ring's feeder lock
        bool said = false;  // the port that counts ended and said its count
    };
    bool PortLoss(bool atEnd, SPortLoss* loss) const;
    // The final read ends: what the port's end words say is taken (once), and named as its
    // shortfall when nothing else is.
    void TakePortLoss();
    // During the run: says once in the log that the port ended with bytes of the run lost.
    void WatchPortEnd();

    void WatchWriter(int32_t used);
    void Notice(const std::string& text);

    // The final read's step, from the bytes waiting at this look (`used`, before the look
    // at the answer).
    void StepFinal(int32_t used);
    // The final read ends once `ringBytes` more of the ring's bytes were handed out; `said`
    // goes to the notice sink (none when empty).
    // `shortfall`: what the final read did not read (FinalReadShortfall; empty for none).
    void EndFinalAt(uint32_t ringBytes, const std::string& said, std::string shortfall);
    // A final read under way while the clean start waits to rewrite a damaged header: ends
    // it once that wait has lasted kAnswerTimeoutMs.
    void WaitMending();
    // Moves the end of the final read out to another writer's last bytes (ExtendFinalRead),
    // once the end counts bytes.
    void TakeExtension() noexcept;
    // Whether the final read's end in the ring is known and reached.
    bool FinalPointReached() const noexcept;
    // Done, once nothing before the end is left to hand out.
    void FinishFinal();
    // How many of the ring's bytes may be handed out now.
    uint32_t RingCap() const noexcept;
    // Reads from the ring, within RingCap; the bytes read or a negative result.
    int32_t ReadRing(int32_t count, uint8_t* out);

    CSerialRingBuffer* m_ring;
    CRingControl* m_control;
    nimbrel::platform::IClock* m_clock;
    std::function<void(const std::string&)> m_notice;
    bool m_asking = false;
    bool m_asked = false;  // a feeder was asked (the answer or its time-out makes the cut)
    uint32_t m_request = 0;
    uint32_t m_askedAt = 0;
    // The damage seen when the clean start began; the ring is emptied without the feeder
    // (m_mending) with the notice m_mendSaid.
    std::string m_damageAtStart;
    bool m_mending = false;
    std::string m_mendSaid;
    // What the ring's emptying drops: all it holds, or (at the answer's time-out) the bytes
    // waiting up to the write offset looked at then.
    int32_t m_drainMost = INT32_MAX;
    // The answer did not fit the ring: its seam frames the cut once the ring is emptied.
    bool m_seamAfterEmptying = false;
    // The time-out passed: an answer may still come.
    bool m_lateWatch = false;
    // The ring's bytes to hand out before the late answer's cut.
    int32_t m_beforeCut = 0;
    CHeaderDamageWatch m_damageWatch;
    // The stuck-writer watch, and the write offset at which a stall was last said.
    CBusyWordWatch m_busyWatch;
    bool m_stuckSaid = false;
    int32_t m_stuckAt = 0;
    // What is handed out before the ring's bytes: the open command's first bytes (the
    // lead, while m_joining waits for the bytes after the cut to judge it) and the bytes
    // after the cut read to judge it; from m_frontTaken on (the lead skipped when dropped).
    bool m_joining = false;
    uint8_t m_front[2 * kKR2LongestCommand] = {};
    uint32_t m_leadLength = 0;
    uint32_t m_frontLength = 0;
    uint32_t m_frontTaken = 0;
    // The final read (see the top). Asking: the request, the bytes counted at the last look
    // (all written before it), the write offset then and when something last moved.
    // Counting: the ring's bytes still to hand out, or (m_finalAtOffset) the write offset
    // they end at, counted once the clean start is over.
    enum class EFinal {
        kNone,
        kAsking,
        kCounting,
        kDone,
    };
    EFinal m_final = EFinal::kNone;
    uint32_t m_finalRequest = 0;
    uint32_t m_finalAllowance = 0;
    int32_t m_finalWriteSeen = 0;
    uint32_t m_finalMovedAt = 0;
    bool m_finalHandedOut = false;
    uint32_t m_finalLeft = 0;
    bool m_finalAtOffset = false;
    int32_t m_finalOffset = 0;
    // What the final read did not read (FinalReadShortfall), once done.
    std::string m_shortfall;
    // The bytes handed out before the port's answer, and their bound.
    uint64_t m_finalAskedBytes = 0;
    uint64_t m_finalByteBound = kFinalByteBound;
    // Another writer's end (ExtendFinalRead): the ring's bytes up to its last write, counted
    // when it was said (a count, not an offset, so that reads past it cannot make it stale)
    // and lowered by every read, and the bytes it still keeps.
    uint32_t m_extensionLeft = 0;
    uint64_t m_extensionKept = 0;
    bool m_extensionMore = false;
    bool m_extensionAtLeast = false;
    // What the feeder said it still held when the read ended without its answer, and
    // whether the count of what was not read is whole.
    uint64_t m_feederLeft = 0;
    bool m_finalExact = true;
    // The run the port's end words count for (the drop request this source raised), and what
    // they said when the final read ended (m_portLossTaken).
    uint32_t m_run = 0;
    bool m_hasRun = false;
    bool m_portLossTaken = false;
    uint64_t m_portLost = 0;
    bool m_portEndSaid = false;
    // When the run last looked whether the port lives (m_portWatched: it has looked).
    bool m_portWatched = false;
    uint32_t m_portWatchedAt = 0;
    // Since when the final read waits for the clean start's rewrite of a damaged header.
    bool m_finalMendWaiting = false;
    uint32_t m_finalMendSince = 0;
};
