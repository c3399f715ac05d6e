// Where the KR2 parser's bytes come from. In the gateway that is the parser's own view of
// the shared-memory serial ring; tests, benchmarks and tools feed bytes from memory. The
// parser asks how many bytes wait, then reads them; a source that cannot be read reports 0
// waiting. At the end of the transcript (the Disconnect's OK) the source is told so
// (BeginFinalRead), hands out what its writer wrote before, wherever it still waits, and
// then says it is done.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

class IKR2ByteSource {
public:
    virtual ~IKR2ByteSource() = default;
    // The number of bytes waiting (0 when none, or when the source is unusable).
    virtual uint32_t GetWaiting() = 0;
    // Copies up to `count` waiting bytes to `destination`; the number copied.
    virtual uint32_t Read(void* destination, uint32_t count) = 0;
    // The end of the transcript (the Disconnect's OK): from this call on, the source hands
    // out only what its writer wrote before the call, wherever it still waits, and then
    // nothing more. A second call changes nothing.
    virtual void BeginFinalRead() = 0;
    // Whether the final read has handed out everything it will (false before
    // BeginFinalRead).
    virtual bool FinalReadDone() = 0;
    // Once the final read is done: empty when it handed out everything written before
    // BeginFinalRead, else why it could not, in words for the log and the user (the port did
    // not answer, a companion of an earlier make held bytes it could not hand over, ...).
    [[nodiscard]] virtual std::string FinalReadShortfall() const { return {}; }
    // The parser's clean start when it is made: drops what waits now (bytes written before
    // the parser existed). A source that makes its own clean start drops nothing here
    // (RingByteSource.h).
    virtual void DropWaiting() {
        uint8_t scratch[4096];
        // Bounded: a source that never runs dry stops being drained after 256 MiB.
        for (int guard = 0; guard < 1 << 16; ++guard) {
            const uint32_t waiting = GetWaiting();
            if (waiting == 0) break;
            if (Read(scratch, std::min<uint32_t>(waiting, sizeof scratch)) == 0) break;
        }
    }
};

// Bytes queued in memory (tests, benchmarks, tools). Its final read hands out the bytes
// pushed before BeginFinalRead; later pushes are kept and never handed out.
class CKR2MemorySource : public IKR2ByteSource {
public:
    void Push(std::string_view bytes) { m_bytes.append(bytes); }
    uint32_t GetWaiting() override {
        const size_t waiting = m_final ? m_finalLeft : m_bytes.size() - m_read;
        return static_cast<uint32_t>(std::min<size_t>(waiting, UINT32_MAX));
    }
    uint32_t Read(void* destination, uint32_t count) override {
        const uint32_t n = std::min(count, GetWaiting());
        if (n > 0) std::memcpy(destination, m_bytes.data() + m_read, n);
        m_read += n;
        if (m_final) m_finalLeft -= n;
        if (m_read == m_bytes.size()) {
            m_bytes.clear();
            m_read = 0;
        }
        return n;
    }
    void BeginFinalRead() override {
        if (m_final) return;
        m_final = true;
        m_finalLeft = m_bytes.size() - m_read;
    }
    bool FinalReadDone() override { return m_final && m_finalLeft == 0; }

private:
    std::string m_bytes;
    size_t m_read = 0;
    // The final read: the bytes pushed before it that are still to hand out.
    bool m_final = false;
    size_t m_finalLeft = 0;
};
