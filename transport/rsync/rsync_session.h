// CRSyncSession: the delta engine as the sync pump uses it — a signature table and the
// encoder that runs against it.
//
// The table is filled either from the server's signature stream (ReadSignature) or from an
// image of our own (BuildSignature; the pump builds one of an empty image, against which
// EncodeDelta describes the whole snapshot by literal commands). EncodeDelta then writes
// the whole delta stream of a new image, closed by its F3 trailer.
//
// Signature stream (server to client; integers little-endian u32):
//   [F7 u32]                 optional header, value unused
//   (F9 u32 n, n bytes)*     n/8 (weak, strong) pairs for consecutive blocks; n % 8 == 0
//   X u32 total u32 size     geometry: the copy's total length and block size; the first
//                            byte is not examined; anything after it is ignored
//
// Matching always uses windows of the delta block size (512). The block size a received
// signature declares sets only the table's block count and last block length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "VLLib/Source/Buffer32/TempBuffer.h"
#include "transport/rsync/double_checksum_table.h"
#include "transport/rsync/rsync_core.h"

class CRSyncSession : public CRSyncCore {
public:
    // Output of EncodeDelta is produced in steps of at most this many bytes.
    static constexpr uint32_t kStepSize = 8192;

    CRSyncSession() { Reset(); }
    ~CRSyncSession() override = default;

    // The encoder back to idle, delta block size 512, table emptied.
    void Reset();

    // Refills the table from a signature stream. True when the stream framed and its
    // checksum lists hold exactly the geometry's block count. False when the stream ends
    // inside a command, a checksum list's byte count is not a multiple of 8, the geometry
    // command is shorter than its 9 bytes, or the pair count does not match the block
    // count; the table is then not complete and EncodeDelta refuses to run.
    // Ends any encode under way. Never reads outside the given bytes.
    [[nodiscard]] bool ReadSignature(const uint8_t* stream, size_t size);
    [[nodiscard]] bool ReadSignature(const TempBuffer* stream);

    // Refills the table with the block checksums of `size` bytes at `data`, blocks of 512
    // (or an empty signature with block size 0 when size is 0). The table is complete
    // afterwards; returns true. Ends any encode under way.
    bool BuildSignature(const uint8_t* data, uint32_t size);

    // Clears `out`, then writes the whole delta stream of the `size` bytes at `data`
    // against the table, closed by the F3 trailer. False, with `out` empty, when the table
    // is not complete or the image is larger than kMaxImageSize.
    [[nodiscard]] bool EncodeDelta(const uint8_t* data, uint32_t size, TempBuffer* out);

    // Length of the command at `data` (see delta_commands.h); 0 when incomplete.
    [[nodiscard]] static uint32_t GetCommandLength(const uint8_t* data, size_t available) noexcept;

    [[nodiscard]] CDoubleChecksumTable& Table() noexcept { return m_table; }
    [[nodiscard]] const CDoubleChecksumTable& Table() const noexcept { return m_table; }

private:
    CDoubleChecksumTable m_table;
};
