// Appending to a TempBuffer with geometric growth.
//
// TempBuffer::Append grows the store to the next multiple of 256 bytes above what it needs,
// and a shrinking buffer gives back any slack above 2048 bytes on every append. A delta
// stream of a large image built by thousands of appends would then be reallocated
// thousands of times. This helper grows the store to at least twice its capacity when it
// must grow, and writes through GetBuffer/SetLength, which never shrink.
#pragma once

#include <cstdint>

#include "VLLib/Source/Buffer32/TempBuffer.h"

namespace nimbrel::rsync {

// Makes room for `extra` more bytes after the data and returns where they go. The length
// is unchanged: write the bytes, then call Commit. Raises the support library's memory
// exception when the buffer would pass 2 GiB.
uint8_t* MakeRoom(TempBuffer* out, uint32_t extra);

// Extends the length by `extra` bytes written after a MakeRoom for at least that many.
inline void Commit(TempBuffer* out, uint32_t extra) {
    out->SetLength(out->GetLength() + int32_t(extra));
}

// Appends `n` bytes.
void AppendBytes(TempBuffer* out, const void* data, uint32_t n);

}  // namespace nimbrel::rsync
