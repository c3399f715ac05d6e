// The parser's source in front of the ring's: it can take the ring's bytes ahead of the parser
// and hold them (TakeAhead), so that the ring keeps flowing while nothing may reach the
// transcript or the server (the Disconnect question is open): the virtual port then goes on
// handing its spill over, also when it ends meanwhile, and nothing it hands over waits in it.
// What is held goes to the parser first, in order, before anything the ring still holds; until
// it has all gone, every pass takes the ring's bytes behind it as well, so that the ring's
// source sees its bytes taken at the pace it would without the hold (its final read's waits
// count from what moves). At most kMostHeld bytes are held; past it the ring waits, as it does
// without the hold. Everything else (the clean start, the final read and its count) is the
// ring's source's: the held bytes were handed out before anything that comes after them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "app/Transcript/KR2ByteSource.h"

class CHeldByteSource : public IKR2ByteSource {
public:
    // The ring source's default spill: what a virtual port may hold by itself.
    static constexpr uint64_t kMostHeld = uint64_t{64} << 20;

    // `source` must outlive this one.
    explicit CHeldByteSource(IKR2ByteSource* source) : m_source(source) {}

    // Takes what the ring's source hands out now into the hold (up to kMostHeld).
    void TakeAhead() {
        uint8_t piece[65536];
        // Bounded: every turn takes bytes, and the hold is bounded.
        while (Held() < kMostHeld) {
            const uint32_t waiting = m_source->GetWaiting();
            if (waiting == 0) return;
            const uint64_t room = kMostHeld - Held();
            const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>({waiting, sizeof piece, room}));
            const uint32_t n = m_source->Read(piece, want);
            if (n == 0) return;
            Compact();
            m_bytes.append(reinterpret_cast<const char*>(piece), n);
        }
    }
    // The bytes held that the parser has not taken yet.
    uint64_t Held() const noexcept { return m_bytes.size() - m_read; }

    uint32_t GetWaiting() override {
        if (Held() == 0) return m_source->GetWaiting();
        TakeAhead();
        return static_cast<uint32_t>(std::min<uint64_t>(Held(), UINT32_MAX));
    }
    uint32_t Read(void* destination, uint32_t count) override {
        if (Held() == 0) return m_source->Read(destination, count);
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, Held()));
        std::copy_n(m_bytes.data() + m_read, n, static_cast<char*>(destination));
        m_read += n;
        if (m_read == m_bytes.size()) {
            m_bytes.clear();
            m_read = 0;
        }
        return n;
    }
    void BeginFinalRead() override { m_source->BeginFinalRead(); }
    bool FinalReadDone() override { return Held() == 0 && m_source->FinalReadDone(); }
    [[nodiscard]] std::string FinalReadShortfall() const override { return m_source->FinalReadShortfall(); }
    void DropWaiting() override {
        m_bytes.clear();
        m_read = 0;
        m_source->DropWaiting();
    }

private:
    void Compact() {
        if (m_read < m_bytes.size() / 2) return;
        m_bytes.erase(0, m_read);
        m_read = 0;
    }

    IKR2ByteSource* m_source;
    std::string m_bytes;
    size_t m_read = 0;
};
