// The KR2 parser's view of the shared-memory serial ring: the reader's side, which the
// gateway hands to the parser so that what the CAT software wrote reaches the transcript.
// A ring that cannot be read reports nothing waiting.
#pragma once

#include <algorithm>
#include <cstdint>

#include "app/Serial/SerialRingBuffer.h"
#include "app/Transcript/KR2ByteSource.h"

class CRingByteSource : public IKR2ByteSource {
public:
    // `ring` is the reader's open view; it must outlive this source.
    explicit CRingByteSource(CSerialRingBuffer* ring) : m_ring(ring) {}
    uint32_t GetWaiting() override {
        const int32_t n = m_ring->GetUsedBytes();
        return n > 0 ? static_cast<uint32_t>(n) : 0;
    }
    uint32_t Read(void* destination, uint32_t count) override {
        const int32_t n = m_ring->Read(static_cast<int32_t>(std::min<uint32_t>(count, 0x7FFFFFFF)), destination);
        return n > 0 ? static_cast<uint32_t>(n) : 0;
    }

private:
    CSerialRingBuffer* m_ring;
};
