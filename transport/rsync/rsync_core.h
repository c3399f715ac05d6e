// CRSyncCore: the delta encoder.
//
// Turns a new image of the transcript into a command stream from which the holder of an
// older copy rebuilds the new image: runs of the holder's blocks (named by block number in
// a signature table) are sent as FD/FE copy commands, everything else as FC literal runs.
// The caller closes the stream with an F3 trailer carrying the image CRC (see
// CRSyncSession::EncodeDelta, which runs one whole encode).
//
// Matching is greedy: at each position the window of the delta block size is looked up
// (weak sum rolled byte by byte, strong CRC only when the weak sum is in the table); a hit
// is taken at once, a miss yields one literal byte. Near the end of the image the window
// shrinks once to the length of the holder's last block, so that block can match too.
//
// Output comes in steps: EncodeStep appends commands until the step's output plus the
// command being collected would pass the step limit, splitting a literal run at the limit.
// The stream therefore depends on the step limit (8192 for the wire).
//
// The engine does no I/O and takes no locks; one encode at a time per object.
#pragma once

#include <cstdint>

#include "VLLib/Source/Buffer32/TempBuffer.h"
#include "VLLib/Source/Crc32/Crc32.h"
#include "transport/rsync/double_checksum_table.h"
#include "transport/rsync/rolling_sum.h"

class CRSyncCore {
public:
    // The delta block size after CRSyncSession's construction and Reset.
    static constexpr uint32_t kDefaultBlockSize = 512;
    // Largest image an encode accepts: its literal stream, headers included, must fit a
    // TempBuffer (below 2 GiB).
    static constexpr uint32_t kMaxImageSize = 0x7F000000;

    CRSyncCore() = default;
    virtual ~CRSyncCore() = default;
    CRSyncCore(const CRSyncCore&) = delete;
    CRSyncCore& operator=(const CRSyncCore&) = delete;

    // Idle: no table, no encode under way, block size 0, image copy freed, runs closed.
    void Reset() noexcept;

    // The delta block size: the window the encoder matches with and the block size of
    // signatures built here.
    [[nodiscard]] uint32_t BlockSize() const noexcept { return m_blockSize; }
    void SetBlockSize(uint32_t blockSize) noexcept { m_blockSize = blockSize; }

    // Starts an encode of the `size` bytes at `data` (copied; the caller may free them)
    // against `table`, which must stay alive and unchanged until EndEncode. Ends any encode
    // under way first. False, with nothing started, when `table` is null or the image is
    // larger than kMaxImageSize.
    [[nodiscard]] bool BeginEncode(const uint8_t* data, uint32_t size, CDoubleChecksumTable* table);

    // Appends commands to `out` until the step limit `maxOut` (counted on out's whole
    // length) or the end of the image. True when there is output of this step to take:
    // the limit was reached, or the end was reached and the step appended something.
    // False once the image is all turned into commands, or when no encode is under way.
    [[nodiscard]] bool EncodeStep(TempBuffer* out, uint32_t maxOut);

    // Ends the encode, frees the image copy and returns the image CRC: the CCrc32
    // register (from 0xFFFFFFFF, not complemented) over every byte turned into commands.
    // 0xFFFFFFFF when no encode is under way.
    uint32_t EndEncode() noexcept;

    [[nodiscard]] bool IsEncoding() const noexcept { return m_table != nullptr; }

    // Block checksums of `data` with the delta block size: for each block from
    // `firstBlock` on (all full-sized but the last), the rolling sum and the CRC register of
    // the block go into the next of `entries`, at most `maxCount` of them. Returns the
    // number stored; 0 when the block size is 0 or firstBlock starts at or past the end.
    uint32_t ComputeBlockChecksums(const uint8_t* data, uint32_t size, SDoubleChecksumEntry* entries, uint32_t maxCount,
                                   uint32_t firstBlock) const;

private:
    // Collectors: each returns the size the command now being collected would have when
    // written (5 or 9 for a block run, staged count + 9 for a literal run).
    uint32_t AddMatch(uint32_t block, TempBuffer* out);
    uint32_t AddLiteralByte(TempBuffer* out);

    // Command writers.
    void EmitCopyBlock(TempBuffer* out, uint32_t block);
    void EmitCopyRange(TempBuffer* out, uint32_t first, uint32_t last);
    void EmitError(TempBuffer* out, const char* text, uint32_t n);
    void FlushLiteral(TempBuffer* out, uint32_t maxLen);
    void WritePendingRun(TempBuffer* out);

    // Brings the image CRC up to the position.
    void CatchUpImageCrc() noexcept;

    // Encode state; m_table is non-null exactly while an encode is under way.
    CDoubleChecksumTable* m_table = nullptr;
    uint32_t m_blockSize = 0;
    TempBuffer m_image{false};  // private copy of the new image
    uint32_t m_length = 0;  // image length
    uint32_t m_position = 0;  // bytes already turned into commands (= window start)
    uint32_t m_windowSize = 0;
    bool m_recompute = true;  // next weak sum computed afresh instead of rolled
    uint8_t m_lastOut = 0;  // byte that last left the window as a literal
    CRollingSum m_weak;
    CCrc32 m_imageCrc;
    uint32_t m_crcPosition = 0;  // the image CRC covers the bytes before this

    // The literal run: its bytes are always the m_staged bytes just before the position,
    // so the run is kept as a count into the image copy rather than as copied bytes.
    bool m_literalOpen = false;
    uint32_t m_staged = 0;

    // The pending block run.
    bool m_runPending = false;
    uint32_t m_runFirst = 0;
    uint32_t m_runLast = 0;
};
