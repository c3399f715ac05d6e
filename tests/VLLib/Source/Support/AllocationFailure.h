// Allocation-failure loops: make the Nth allocation of an operation fail, for N = 1, 2, …
// until a run sees no failure, and check after each run that the operation failed cleanly
// (or succeeded) and that nothing is corrupted; the sanitizer build's leak check sees
// whatever a failed run left behind.
//
// What counts as an allocation: the global operator new in all its plain and nothrow
// forms (this header REPLACES them for the whole test program, so include it in exactly
// one source file of a program), and the support library's own heap calls (vl_heap, the
// pools' chunks and rings, byte buffers, the insert file's cache), reached through their
// refusal hook. A failing operator new throws std::bad_alloc; a failing nothrow new or
// heap call returns null. Only allocations on the thread that armed the failure count,
// so GoogleTest's own bookkeeping and other threads are never hit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "VLLib/Source/Pools/HeapCalls.h"

namespace alloc_failure {

struct SState {
    bool armed;
    bool persistent;  // every allocation from the Nth on fails, not only the Nth
    uint64_t failAt;
    uint64_t count;
    bool fired;
};

inline thread_local SState t_state{};

// Whether this allocation is to fail (counts it while armed).
inline bool ShouldFail() noexcept {
    SState& s = t_state;
    if (!s.armed) return false;
    ++s.count;
    if (s.count == s.failAt || (s.persistent && s.count > s.failAt)) {
        s.fired = true;
        return true;
    }
    return false;
}

// Arms the failure of the nth allocation (1-based) on this thread for its lifetime.
class CFailNth {
public:
    CFailNth(uint64_t n, bool persistent) noexcept {
        t_state = SState{true, persistent, n, 0, false};
        vl_heap::SetRefusalHook(&Refuse);
    }
    ~CFailNth() { Disarm(); }
    CFailNth(const CFailNth&) = delete;
    CFailNth& operator=(const CFailNth&) = delete;

    // Stops failing (the checks after the operation allocate freely).
    void Disarm() noexcept {
        t_state.armed = false;
        vl_heap::SetRefusalHook(nullptr);
    }
    // Stops and resumes counting and failing while the hook stays installed, so that a
    // test's own work between the calls under test (a peer, buffers) is never hit.
    void Suspend() noexcept { t_state.armed = false; }
    void Resume() noexcept { t_state.armed = true; }
    // Whether an allocation was made to fail.
    [[nodiscard]] bool Fired() const noexcept { return t_state.fired; }
    // Allocations counted so far.
    [[nodiscard]] uint64_t Count() const noexcept { return t_state.count; }

private:
    static bool Refuse(size_t) noexcept { return ShouldFail(); }
};

}  // namespace alloc_failure

// ---- the replaced global allocation functions (aligned forms are left to the runtime) ----

void* operator new(std::size_t size) {
    if (alloc_failure::ShouldFail()) throw std::bad_alloc();
    void* p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size) {
    return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (alloc_failure::ShouldFail()) return nullptr;
    return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return ::operator new(size, tag);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
