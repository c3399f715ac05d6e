// The process-wide style change counter (see the header). Atomic so that a test or a
// worker touching it from another thread is not a data race; style work itself runs on
// the document's thread.
#include "styles/Registry/StyleGeneration.h"

#include <atomic>

namespace {
std::atomic<uint64_t> g_styleGeneration{1};
}

uint64_t CurrentStyleGeneration() noexcept {
    return g_styleGeneration.load(std::memory_order_acquire);
}

void AdvanceStyleGeneration() noexcept {
    g_styleGeneration.fetch_add(1, std::memory_order_acq_rel);
}
