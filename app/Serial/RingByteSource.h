// The KR2 parser's view of the shared-memory serial ring: the reader's side, which the
// gateway hands to the parser so that what the CAT software wrote reaches the transcript.
// A ring that cannot be read reports nothing waiting.
//
// A clean start. A new source (one per Connect) drops everything written before it:
//
//   Asking --the feeder answers at offset W--> Flowing (the ring skips to W)
//     |----no answer within kAnswerTimeoutMs--> Flowing (the ring is emptied up to the write
//                                               offset seen before the last look for the answer)
//   (no feeder that answers: Flowing at once; the parser's first drain empties the ring)
//
// While Asking it reports nothing waiting, so the parser takes no old byte; the parser's
// own drop at its making leaves a source that asked alone, also when the answer came
// before it (what follows the answer is new). Nothing here waits or blocks: each
// GetWaiting takes one step. See RingControl.h for the request and its answer.
//
// The cut. Whichever way the old bytes go, the stream is cut there, and the cut may fall
// inside a command: its first bytes are gone, and its remaining bytes, the first to come
// after, would be read as text (a time code's last two characters as the transcript's
// first word). So the source frames the cut (KR2Framing.h) from the stream's last bytes
// before it, and when a command is open there it hands that command's first bytes out
// ahead of the ring's, so that the parser finishes it as the CAT program wrote it (the
// first stamp comes from a whole time code). Those last bytes are the feeder's seam tail
// when it made the cut for this source's request (it keeps them whether or not they
// reached the ring: RingControl.h). When the source empties the ring itself because the
// feeder did not answer in time, or its answer did not fit, and the feeder has made no cut
// (so its spill still holds what comes next), they are the last bytes drained: the ring
// is a FIFO, so those are the stream just before the next byte it holds. A feeder that
// gives no seam tail with its answer leaves the cut unframed, as before there was one.
// Without a feeder to ask, the parser's drain empties the ring and no cut is framed: the
// ring's writers then take no part in clean starts, except the gateway's COM reader, which
// frames its own cut (ComInput.h), knowing bytes the ring never saw.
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
// A stuck writer. When the ring's busy word stays set for kStuckMs while the write offset
// stands still, a writer ended inside its write and no input can arrive; the source says so
// once through its notice sink (again only after input flowed in between).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/Serial/RingControl.h"
#include "app/Serial/SerialRingBuffer.h"
#include "app/Serial/StreamTail.h"
#include "app/Transcript/KR2ByteSource.h"
#include "platform/clock.h"

class CRingByteSource : public IKR2ByteSource {
public:
    static constexpr uint32_t kAnswerTimeoutMs = 2000;
    static constexpr uint32_t kStuckMs = 2000;

    // `ring` is the reader's open view; it must outlive this source. `control` (may be
    // null: no clean-start request, the parser's drain alone) is the ring's open control
    // object, also outliving this source. `clock` null: the clock in force.
    explicit CRingByteSource(CSerialRingBuffer* ring, CRingControl* control = nullptr,
                             nimbrel::platform::IClock* clock = nullptr);

    // Where the source's one-line notices go (the gateway's log).
    void SetNoticeSink(std::function<void(const std::string&)> sink) { m_notice = std::move(sink); }

    uint32_t GetWaiting() override;
    uint32_t Read(void* destination, uint32_t count) override;
    // The parser's drop at its making: a source that asked a feeder drops nothing more
    // (the answer, or the drain after none came, made the cut; what comes after it, and an
    // open command's first bytes, are the new transcript's). Without a feeder to ask, the
    // ring is emptied, as it always was.
    void DropWaiting() override;

    // Whether the source still waits for the feeder's answer.
    bool Asking() const noexcept { return m_asking; }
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
    // Empties the ring and frames the cut (see the top).
    void DrainAndFrame();
    // Keeps the first bytes of the command the cut after `tail` left open, to hand out first.
    void FrameCut(const CStreamTail& tail);

    void WatchWriter(int32_t used);
    void Notice(const std::string& text);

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
    // waiting up to the write offset looked at then, with whether the feeder's cut was seen
    // before that look (Unknown: look again after draining).
    int32_t m_drainMost = INT32_MAX;
    enum class ECutSeen {
        Unknown,
        None,
        Seam
    } m_cutSeen = ECutSeen::Unknown;
    CStreamTail m_seamSeen;
    CHeaderDamageWatch m_damageWatch;
    // The stuck-writer watch, and the write offset at which a stall was last said.
    CBusyWordWatch m_busyWatch;
    bool m_stuckSaid = false;
    int32_t m_stuckAt = 0;
    // The first bytes of the command the cut left open, handed out before the ring's.
    uint8_t m_lead[kKR2LongestCommand] = {};
    uint32_t m_leadLength = 0;
    uint32_t m_leadTaken = 0;
};
