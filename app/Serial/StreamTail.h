// The last bytes of the serial byte stream, kept as it passes: enough of what came just
// before a clean start's cut to tell whether the cut fell inside a command (KR2Framing.h),
// and if so to hand that command's first bytes on ahead of the bytes after the cut.
//
// Whoever keeps one appends every byte of its stream in order, whatever then happens to the
// byte (into the ring, into a spill, dropped): the tail is the stream as its writer wrote
// it, not what reached the reader. A tail that has seen no more bytes than it holds holds
// the whole stream; whether that begins at an item boundary is for its keeper to say.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "app/Transcript/KR2Framing.h"

class CStreamTail {
public:
    // As many bytes as a command is long, several times over: readings of the tail from
    // different starts fall into step within it (KR2Framing.h).
    static constexpr uint32_t kCapacity = 44;

    // `knownStart`: the stream's first byte begins an item (a port that took its writer's
    // bytes from the first on).
    explicit CStreamTail(bool knownStart = false) noexcept : m_knownStart(knownStart) {}

    void Append(const uint8_t* data, size_t n) noexcept {
        m_seen += n;
        if (n >= kCapacity) {
            std::memcpy(m_bytes, data + (n - kCapacity), kCapacity);
            m_length = kCapacity;
            return;
        }
        const size_t keep = std::min<size_t>(m_length, kCapacity - n);
        std::memmove(m_bytes, m_bytes + (m_length - keep), keep);
        std::memcpy(m_bytes + keep, data, n);
        m_length = static_cast<uint32_t>(keep + n);
    }
    // Forgets the stream: what follows is a new one, whose start is known or not.
    void Restart(bool knownStart) noexcept {
        m_length = 0;
        m_seen = 0;
        m_knownStart = knownStart;
    }
    // Takes `n` bytes (at most kCapacity are kept) as a whole tail, whose first byte is
    // the stream's first when `fromStart`.
    void Assign(const uint8_t* data, size_t n, bool fromStart) noexcept {
        Restart(fromStart);
        Append(data, n);
        if (n > kCapacity) m_knownStart = false;
    }

    // The first bytes of the command that a cut right after this tail leaves open
    // (KR2Framing.h), copied to `lead` (room for kKR2LongestCommand bytes); their number, 0
    // when the cut lies between two items.
    uint32_t OpenCommand(uint8_t* lead) const noexcept {
        const uint32_t open = KR2OpenCommand(m_bytes, m_length, FromStart()).open;
        std::memcpy(lead, m_bytes + (m_length - open), open);
        return open;
    }

    const uint8_t* Data() const noexcept { return m_bytes; }
    uint32_t Length() const noexcept { return m_length; }
    // Whether the tail begins at the stream's first byte, an item boundary.
    bool FromStart() const noexcept { return m_knownStart && m_seen == m_length; }

private:
    uint8_t m_bytes[kCapacity] = {};
    uint32_t m_length = 0;
    uint64_t m_seen = 0;
    bool m_knownStart;
};
