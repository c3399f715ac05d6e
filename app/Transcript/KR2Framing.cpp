// The KR2 stream's framing; see KR2Framing.h.
#include "app/Transcript/KR2Framing.h"

#include <algorithm>
#include <cstring>

void CKR2Framer::Restart(bool knownStart) noexcept {
    m_count = 0;
    m_lastLength = 0;
    m_seen = 0;
    m_knownStart = knownStart;
}

void CKR2Framer::Step(SReading* r, uint8_t b) noexcept {
    if (r->open > 0) {
        // A time code's parameter that is no hexadecimal character: the writer gave the
        // time code up, and this byte begins an item of its own (below).
        if (r->code != KR2_TIME || KR2HexValue(b) >= 0) {
            if (++r->open == KR2CommandLength(r->code)) r->open = 0;
            return;
        }
    }
    const uint32_t length = KR2CommandLength(b);
    r->code = b;
    r->open = length > 1 ? 1 : 0;
}

void CKR2Framer::AddStart() noexcept {
    for (uint32_t i = 0; i < m_count; ++i) {
        // A reading at a boundary here already: this start reads the same from now on.
        if (m_readings[i].open == 0) return;
    }
    m_readings[m_count++] = SReading{0, 0};
}

void CKR2Framer::Merge() noexcept {
    for (uint32_t i = 0; i < m_count; ++i) {
        for (uint32_t j = i + 1; j < m_count;) {
            const SReading& a = m_readings[i];
            const SReading& b = m_readings[j];
            const bool same = a.open == b.open && (a.open == 0 || a.code == b.code);
            if (same)
                m_readings[j] = m_readings[--m_count];
            else
                ++j;
        }
    }
}

void CKR2Framer::Take(const uint8_t* data, size_t n) noexcept {
    // A known start has one reading; an unknown one a reading from each of its first bytes.
    const uint64_t starts = m_knownStart ? 1 : kKR2LongestCommand;
    for (size_t i = 0; i < n; ++i) {
        if (m_seen < starts) AddStart();
        for (uint32_t r = 0; r < m_count; ++r) Step(&m_readings[r], data[i]);
        if (m_count > 1) Merge();
        ++m_seen;
    }
    // Keep the last bytes: an open command is shorter than the longest one.
    const size_t take = std::min<size_t>(n, kKR2LongestCommand);
    const uint32_t keep = static_cast<uint32_t>(std::min<size_t>(m_lastLength, kKR2LongestCommand - take));
    std::memmove(m_last, m_last + (m_lastLength - keep), keep);
    std::memcpy(m_last + keep, data + (n - take), take);
    m_lastLength = static_cast<uint32_t>(keep + take);
}

uint32_t CKR2Framer::OpenLength() const noexcept {
    if (m_count == 0 || !Certain()) return 0;
    return std::min<uint32_t>(m_readings[0].open, m_lastLength);
}

uint32_t CKR2Framer::OpenCommand(uint8_t* lead) const noexcept {
    const uint32_t open = OpenLength();
    std::memcpy(lead, m_last + (m_lastLength - open), open);
    return open;
}

bool CKR2Framer::Certain() const noexcept {
    if (m_knownStart) return true;
    // Every start a boundary may lie at was read, and the readings are one.
    return m_seen >= kKR2LongestCommand && m_count == 1;
}

SKR2Cut KR2OpenCommand(const uint8_t* tail, size_t length, bool fromStart) noexcept {
    CKR2Framer framer(fromStart);
    framer.Take(tail, length);
    return SKR2Cut{framer.OpenLength(), framer.Certain()};
}

EKR2Join KR2JoinCut(const uint8_t* lead, uint32_t leadLength, const uint8_t* after, size_t afterLength) noexcept {
    if (leadLength == 0) return EKR2Join::kContinued;
    const uint32_t length = KR2CommandLength(lead[0]);
    if (leadLength >= length) return EKR2Join::kContinued;
    // Free parameter bytes: finished, whatever follows (see the header).
    if (lead[0] != KR2_TIME) return EKR2Join::kContinued;
    const size_t wanted = length - leadLength;
    for (size_t i = 0; i < std::min(wanted, afterLength); ++i) {
        if (KR2HexValue(after[i]) < 0) return EKR2Join::kAbandoned;
    }
    return afterLength >= wanted ? EKR2Join::kContinued : EKR2Join::kWaiting;
}
