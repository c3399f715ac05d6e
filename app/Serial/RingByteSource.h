// The KR2 parser's view of the shared-memory serial ring: the reader's side, which the
// gateway hands to the parser so that what the CAT software wrote reaches the transcript.
// A ring that cannot be read reports nothing waiting.
//
// A clean start. A new source (one per Connect) drops everything written before it:
//
//   Asking --the feeder answers at offset W--> Flowing (the ring skips to W)
//     |----no answer within kAnswerTimeoutMs--> Flowing (the ring is emptied)
//   (no feeder that answers: Flowing at once; the parser's first drain empties the ring)
//
// While Asking it reports nothing waiting, so the parser takes no old byte and its own
// drain at construction finds nothing; nothing here waits or blocks: each GetWaiting takes
// one step. See RingControl.h for the request and its answer.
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

    // `ring` is the reader's open view; it must outlive this source. `control` (may be
    // null: no clean-start request, the parser's drain alone) is the ring's open control
    // object, also outliving this source. `clock` null: the clock in force.
    explicit CRingByteSource(CSerialRingBuffer* ring, CRingControl* control = nullptr,
                             nimbrel::platform::IClock* clock = nullptr);

    // Where the source's one-line notices go (the gateway's log).
    void SetNoticeSink(std::function<void(const std::string&)> sink) { m_notice = std::move(sink); }

    uint32_t GetWaiting() override;
    uint32_t Read(void* destination, uint32_t count) override;

    // Whether the source still waits for the feeder's answer.
    bool Asking() const noexcept { return m_asking; }

private:
    void StepAsking();
    void WatchWriter(int32_t used);
    void Notice(const std::string& text);

    CSerialRingBuffer* m_ring;
    CRingControl* m_control;
    nimbrel::platform::IClock* m_clock;
    std::function<void(const std::string&)> m_notice;
    bool m_asking = false;
    uint32_t m_request = 0;
    uint32_t m_askedAt = 0;
    // The stuck-writer watch, and the write offset at which a stall was last said.
    CBusyWordWatch m_busyWatch;
    bool m_stuckSaid = false;
    int32_t m_stuckAt = 0;
};
