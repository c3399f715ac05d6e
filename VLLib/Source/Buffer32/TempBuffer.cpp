// TempBuffer: growable byte buffer; see TempBuffer.h.
#include "VLLib/Source/Buffer32/TempBuffer.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "VLLib/Source/Exceptions/VLException.h"
#include "VLLib/Source/Pools/HeapCalls.h"

// The copy takes the other buffer's shrink setting but not its capacity; copying an empty buffer
// leaves this one with no store, because Append does nothing for a count below 1.
TempBuffer::TempBuffer(const TempBuffer& other) : m_shrink(other.m_shrink) {
    Append(other.m_data, other.m_length);
}

TempBuffer& TempBuffer::operator=(const TempBuffer& other) {
    // Assigning a buffer to itself keeps its data.
    if (this == &other) return *this;
    // Clear keeps the old store, so Append below reuses it; Reserve may still shrink it when the
    // old capacity exceeds the need by more than 2048.
    Clear();
    Append(other.m_data, other.m_length);
    m_shrink = other.m_shrink;
    return *this;
}

void TempBuffer::Reserve(int32_t n) {
    if (n < 1) n = 1;
    // The next multiple of 256 strictly above n, in 64 bits so that n near INT32_MAX is
    // refused as out of memory rather than wrapping.
    const int64_t needed = (static_cast<int64_t>(n) + kStep) & ~static_cast<int64_t>(kStep - 1);
    // For example, n = 300 gives (300 + 256) & ~255 = 512, and n = 256 also gives 512, which
    // leaves room for the zero after the data; a shrinking buffer of 4096 asked for 300 drops to
    // 512.
    if (m_capacity < needed || (m_shrink && m_capacity - needed > kShrinkSlack)) {
        if (needed > std::numeric_limits<int32_t>::max()) VL_RAISE_MEMORY(static_cast<uint64_t>(needed));
        auto* grown = static_cast<uint8_t*>(vl_heap::Realloc(m_data, static_cast<size_t>(needed)));
        if (grown == nullptr) VL_RAISE_MEMORY(static_cast<uint64_t>(needed));
        // Only newly grown bytes are zeroed; a shrink zeroes nothing.
        if (needed > m_capacity) std::memset(grown + m_capacity, 0, static_cast<size_t>(needed - m_capacity));
        m_data = grown;
        m_capacity = static_cast<int32_t>(needed);
    }
    // Only an explicit smaller n cuts the length; Append, Insert and Delete always pass at least
    // the length.
    if (n < m_length) {
        m_length = n;
        m_data[n] = 0;
    }
}

void TempBuffer::Clear() noexcept {
    m_length = 0;
    Terminate();
}

bool TempBuffer::AppendByte(uint8_t b) {
    Append(&b, 1);
    return true;
}

int32_t TempBuffer::AppendString(const char* text) {
    if (text == nullptr) return 0;
    const size_t n = std::strlen(text);
    if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max())) VL_RAISE_MEMORY(n);
    return Append(text, static_cast<int32_t>(n));
}

int32_t TempBuffer::Append(const void* data, int32_t count) {
    if (count < 1 || data == nullptr) return 0;
    // This keeps length + count + 1 within int32, so the terminating zero still has an index.
    if (count > std::numeric_limits<int32_t>::max() - m_length - 1)
        VL_RAISE_MEMORY(static_cast<uint64_t>(m_length) + static_cast<uint64_t>(count));
    // `data` may point into our own store; remember where, since Reserve may move it.
    const auto* src = static_cast<const uint8_t*>(data);
    // The source may lie in our own store, and Reserve may move that store, so the source is kept
    // as an offset and rebuilt afterwards.
    const bool inside = m_data && src >= m_data && src < m_data + m_capacity;
    const ptrdiff_t offset = inside ? src - m_data : 0;
    Reserve(m_length + count);
    if (inside) src = m_data + offset;
    std::memmove(m_data + m_length, src, static_cast<size_t>(count));
    m_length += count;
    Terminate();
    return count;
}

void TempBuffer::CheckPosition(int32_t position) const {
    if (position < 0 || position > m_length) VL_RAISE_STRING(u"TempBuffer: Invalid Buffer Access");
}

void TempBuffer::InsertByte(int32_t position, uint8_t b) {
    CheckPosition(position);
    Insert(position, &b, 1);
}

void TempBuffer::Insert(int32_t position, const void* data, int32_t count) {
    CheckPosition(position);
    if (count < 1 || data == nullptr) return;
    if (count > std::numeric_limits<int32_t>::max() - m_length - 1)
        VL_RAISE_MEMORY(static_cast<uint64_t>(m_length) + static_cast<uint64_t>(count));
    // Copy the new bytes aside first when they live inside our own store.
    const auto* src = static_cast<const uint8_t*>(data);
    uint8_t* aside = nullptr;
    // Even when the store stays put, the memmove of the tail below could overwrite source bytes
    // that lie in our own store, so they are copied aside first.
    if (m_data && src >= m_data && src < m_data + m_capacity) {
        aside = static_cast<uint8_t*>(vl_heap::Alloc(static_cast<size_t>(count)));
        if (aside == nullptr) VL_RAISE_MEMORY(static_cast<uint64_t>(count));
        std::memcpy(aside, src, static_cast<size_t>(count));
        src = aside;
    }
    try {
        Reserve(m_length + count);
    } catch (...) {
        // The aside copy is freed before the exception goes on, and the buffer is unchanged.
        std::free(aside);
        throw;
    }
    std::memmove(m_data + position + count, m_data + position, static_cast<size_t>(m_length - position));
    std::memcpy(m_data + position, src, static_cast<size_t>(count));
    std::free(aside);
    m_length += count;
    Terminate();
}

void TempBuffer::Delete(int32_t position, int32_t count) {
    CheckPosition(position);
    if (count < 1) return;
    // The count is clamped to the bytes after position; for example, length 10, position 8 and
    // count 5 delete 2.
    if (count > m_length - position) count = m_length - position;
    std::memmove(m_data + position, m_data + position + count, static_cast<size_t>(m_length - position - count));
    m_length -= count;
    // After a large delete, a shrinking buffer may give memory back here.
    Reserve(m_length);
    Terminate();
}

uint8_t* TempBuffer::GetBuffer(int32_t n) {
    if (n > m_capacity || m_data == nullptr) {
        // Reserve keeps at least the length, so a grow never cuts the data.
        const int32_t keep = m_length;
        Reserve(n > keep ? n : keep);
    }
    return m_data;
}

void TempBuffer::SetLength(int32_t n) {
    if (n < 0) return;
    // n + 1 would overflow int32, so this length is refused as out of memory.
    if (n == std::numeric_limits<int32_t>::max()) VL_RAISE_MEMORY(static_cast<uint64_t>(n) + 1);
    if (m_data == nullptr || n + 1 > m_capacity) Reserve(n + 1 > m_length ? n + 1 : m_length);
    m_length = n;
    Terminate();
}

void TempBuffer::SetLengthClamped(int32_t n) {
    if (n < 0) return;
    // For example, with capacity 512 and n = 600, n becomes 512; Reserve(512) then grows the store
    // to 768 so that the zero at data[512] fits.
    if (n > m_capacity) n = m_capacity;
    if (m_data == nullptr || n >= m_capacity) Reserve(n);
    m_length = n;
    Terminate();
}

void TempBuffer::Free() noexcept {
    std::free(m_data);
    m_data = nullptr;
    m_length = 0;
    m_capacity = 0;
}
