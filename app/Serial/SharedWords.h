// Words of memory that another process reads and writes (the serial ring's header, its
// control object): every access is atomic, so that the compiler reads and writes each
// exactly once, with the ordering the caller names.
#pragma once

#include <atomic>

template <typename T>
T LoadShared(T& word, std::memory_order order) {
    return std::atomic_ref<T>(word).load(order);
}

template <typename T>
void StoreShared(T& word, T value, std::memory_order order) {
    std::atomic_ref<T>(word).store(value, order);
}
