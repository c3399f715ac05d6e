// Geometric appends to a TempBuffer; see buffer_append.h.
#include "transport/rsync/buffer_append.h"

#include <cstring>
#include <limits>

#include "VLLib/Source/Exceptions/VLException.h"

namespace nimbrel::rsync {

uint8_t* MakeRoom(TempBuffer* out, uint32_t extra) {
    constexpr int64_t kLimit = std::numeric_limits<int32_t>::max() - TempBuffer::kStep;
    // One more byte for the zero TempBuffer keeps after its data.
    const int64_t need = int64_t(out->GetLength()) + extra + 1;
    if (need > kLimit) VL_RAISE_MEMORY(uint64_t(need));
    if (need > out->GetCapacity()) {
        int64_t grow = int64_t(out->GetCapacity()) * 2;
        if (grow < need) grow = need;
        if (grow > kLimit) grow = kLimit;
        out->GetBuffer(int32_t(grow));
    }
    return out->GetData() + out->GetLength();
}

void AppendBytes(TempBuffer* out, const void* data, uint32_t n) {
    if (n == 0) return;
    std::memcpy(MakeRoom(out, n), data, n);
    Commit(out, n);
}

}  // namespace nimbrel::rsync
