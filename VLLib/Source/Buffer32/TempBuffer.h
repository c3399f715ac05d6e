// TempBuffer: a growable byte array with a length and a capacity.
//
// The store grows in steps of 256 bytes (always to the next multiple of 256 strictly above
// the size asked for), may shrink again when more than 2048 bytes of it lie idle, and keeps
// a zero byte right after the data so that the content also reads as a narrow C string.
// Wire messages, document snapshots and delta command streams are built in such buffers;
// their users read GetData() and GetLength() directly.
//
// Invariants: 0 <= length < capacity whenever a store exists; capacity is a multiple of
// 256; after every operation that changes the content, data[length] == 0. Newly grown
// store is zeroed, so bytes exposed by SetLength or GetBuffer never leak old heap content.
//
// Failures: out of memory raises CVLMemoryException; an insert or delete position outside
// 0..length raises CVLStringException "TempBuffer: Invalid Buffer Access" and leaves the
// buffer unchanged. Not thread-safe: a buffer belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

class TempBuffer {
public:
    static constexpr int32_t kStep = 256;
    static constexpr int32_t kShrinkSlack = 2048;

    explicit TempBuffer(bool shrink = true) noexcept : m_shrink(shrink) {}
    ~TempBuffer() { Free(); }
    TempBuffer(const TempBuffer& other);
    TempBuffer& operator=(const TempBuffer& other);

    // Makes room for n bytes (n < 1 counts as 1); shrinks a shrinking buffer with more than
    // 2048 bytes to spare; cuts the length to n when n is smaller.
    void Reserve(int32_t n);
    // Length 0; the store stays.
    void Clear() noexcept;

    bool AppendByte(uint8_t b);
    // Appends a zero-terminated narrow string without its zero; returns its length.
    int32_t AppendString(const char* text);
    // Appends count bytes; returns count, or 0 with nothing done when count < 1 or data is null.
    int32_t Append(const void* data, int32_t count);

    void InsertByte(int32_t position, uint8_t b);
    void Insert(int32_t position, const void* data, int32_t count);
    void Delete(int32_t position, int32_t count);

    // Grows the store to at least n bytes (length unchanged); the caller writes into it and
    // then sets the length.
    uint8_t* GetBuffer(int32_t n);
    // n >= 0: the length becomes n, the store growing to hold n + 1 bytes when needed.
    void SetLength(int32_t n);
    // n >= 0: the length becomes n but at most the current capacity; when it reaches the
    // capacity the store grows one step so that the zero after the data fits.
    void SetLengthClamped(int32_t n);

    uint8_t* GetData() noexcept { return m_data; }
    const uint8_t* GetData() const noexcept { return m_data; }
    int32_t GetLength() const noexcept { return m_length; }
    int32_t GetCapacity() const noexcept { return m_capacity; }
    bool IsShrinking() const noexcept { return m_shrink; }

    // Releases the store: no store, length 0, capacity 0.
    void Free() noexcept;

private:
    void Terminate() noexcept {
        if (m_data) m_data[m_length] = 0;
    }
    void CheckPosition(int32_t position) const;

    bool m_shrink;
    uint8_t* m_data = nullptr;
    int32_t m_length = 0;
    int32_t m_capacity = 0;
};
