// TPoolArray: a growable array of small plain items whose storage comes from the
// small-block pools.
//
// Used for a document's change receivers and by the paginator (pages, areas, lines,
// segments, characters, advances). The fields are {fixed storage, items, count,
// capacity}. Storage is either fixed (an outside buffer the
// array does not own, given at construction; it never grows) or a block of
// capacity * sizeof(T) bytes from the process-wide small-block pools (the heap above 1024
// bytes). While the array holds a pool block it also holds one user of the process-wide
// table, so the table cannot go away under it.
//
// Growth: Reserve(n) makes the capacity the largest of n, twice the count and 32 items;
// items are copied over and the old block goes back to the pools.
//
// T must be trivially copyable (items are moved with memcpy). Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace pool_array_detail {
// A block of `bytes` from the process-wide pools, taking one user of the table for it;
// null when no memory can be had (nothing held then).
void* TakeStorage(size_t bytes) noexcept;
// Gives such a block back and drops the user it held.
void GiveBackStorage(void* block, size_t bytes) noexcept;
}  // namespace pool_array_detail

template <typename T>
class TPoolArray {
    static_assert(std::is_trivially_copyable_v<T>, "TPoolArray moves its items with memcpy");

public:
    // Smallest capacity a growing array takes.
    static constexpr int32_t kMinCapacity = 32;

    TPoolArray() noexcept = default;
    // An array over fixed storage of `capacity` items that the caller owns and keeps alive;
    // it never grows beyond it.
    TPoolArray(T* fixedStorage, int32_t capacity) noexcept
        : m_fixed(true), m_items(fixedStorage), m_capacity(fixedStorage && capacity > 0 ? capacity : 0) {}
    ~TPoolArray() { FreeStorage(); }

    TPoolArray(const TPoolArray&) = delete;
    TPoolArray& operator=(const TPoolArray&) = delete;
    TPoolArray(TPoolArray&& other) noexcept { Steal(other); }
    TPoolArray& operator=(TPoolArray&& other) noexcept {
        if (this != &other) {
            FreeStorage();
            Steal(other);
        }
        return *this;
    }

    // True at once when n <= capacity; false for fixed storage; otherwise grows (see the
    // top) and returns true, or returns false with nothing changed when no block can be had.
    [[nodiscard]] bool Reserve(int32_t n) noexcept {
        if (n <= m_capacity) return true;
        if (m_fixed) return false;
        int64_t capacity = n;
        if (2 * static_cast<int64_t>(m_count) > capacity) capacity = 2 * static_cast<int64_t>(m_count);
        if (capacity < kMinCapacity) capacity = kMinCapacity;
        if (capacity > INT32_MAX) capacity = INT32_MAX;
        const size_t bytes = static_cast<size_t>(capacity) * sizeof(T);
        T* items = static_cast<T*>(pool_array_detail::TakeStorage(bytes));
        if (!items) return false;
        if (m_count > 0) std::memcpy(static_cast<void*>(items), m_items, static_cast<size_t>(m_count) * sizeof(T));
        GiveBackBlock();
        m_items = items;
        m_capacity = static_cast<int32_t>(capacity);
        return true;
    }

    // Appends an item; false (nothing changed) when the array cannot grow.
    [[nodiscard]] bool Add(const T& item) noexcept {
        if (m_count == INT32_MAX || !Reserve(m_count + 1)) return false;
        m_items[m_count++] = item;
        return true;
    }

    // Inserts at `index` (0..count); false when the index is out of range or no room.
    [[nodiscard]] bool InsertAt(int32_t index, const T& item) noexcept {
        if (index < 0 || index > m_count || m_count == INT32_MAX || !Reserve(m_count + 1)) return false;
        std::memmove(static_cast<void*>(m_items + index + 1), m_items + index,
                     static_cast<size_t>(m_count - index) * sizeof(T));
        m_items[index] = item;
        ++m_count;
        return true;
    }

    // Removes `n` items from `index`; false (nothing changed) when the range is not inside.
    bool RemoveAt(int32_t index, int32_t n = 1) noexcept {
        if (index < 0 || n < 0 || index > m_count || n > m_count - index) return false;
        std::memmove(static_cast<void*>(m_items + index), m_items + index + n,
                     static_cast<size_t>(m_count - index - n) * sizeof(T));
        m_count -= n;
        return true;
    }

    // Forgets the items but keeps the storage.
    void Clear() noexcept { m_count = 0; }

    // Gives the storage (capacity * sizeof(T) bytes) back to the pools, unless it is fixed
    // or absent, and leaves the array empty without storage (so nothing can reach the
    // freed block through it). Fixed storage is left as it is.
    void FreeStorage() noexcept {
        if (m_fixed || !m_items) return;
        GiveBackBlock();
        m_items = nullptr;
        m_count = 0;
        m_capacity = 0;
    }

    int32_t GetCount() const noexcept { return m_count; }
    int32_t GetCapacity() const noexcept { return m_capacity; }
    bool IsFixed() const noexcept { return m_fixed; }
    bool IsEmpty() const noexcept { return m_count == 0; }
    T* GetData() noexcept { return m_items; }
    const T* GetData() const noexcept { return m_items; }
    std::span<T> Items() noexcept { return {m_items, static_cast<size_t>(m_count)}; }
    std::span<const T> Items() const noexcept { return {m_items, static_cast<size_t>(m_count)}; }
    // Unchecked access; index must be in 0..count-1.
    T& operator[](int32_t index) noexcept { return m_items[index]; }
    const T& operator[](int32_t index) const noexcept { return m_items[index]; }
    T* begin() noexcept { return m_items; }
    T* end() noexcept { return m_items + m_count; }
    const T* begin() const noexcept { return m_items; }
    const T* end() const noexcept { return m_items + m_count; }

private:
    // The pool block (never fixed storage) goes back; the fields are the caller's to set.
    void GiveBackBlock() noexcept {
        if (m_items) pool_array_detail::GiveBackStorage(m_items, static_cast<size_t>(m_capacity) * sizeof(T));
    }

    void Steal(TPoolArray& other) noexcept {
        m_fixed = other.m_fixed;
        m_items = other.m_items;
        m_count = other.m_count;
        m_capacity = other.m_capacity;
        other.m_fixed = false;
        other.m_items = nullptr;
        other.m_count = 0;
        other.m_capacity = 0;
    }

    bool m_fixed = false;
    T* m_items = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0;
};
