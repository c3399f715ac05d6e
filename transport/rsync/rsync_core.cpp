// CRSyncCore: matching, command collection and command writing of the delta encoder.
//
// States and transitions:
//
//     idle --BeginEncode--> encoding --EncodeStep--> encoding (repeatedly)
//      ^                       |
//      +------EndEncode--------+      (Reset also returns to idle)
//
// While encoding, the bytes before the position are turned into commands, except those
// still collected: an open literal run (the m_staged bytes just before the position) or a
// pending block run (m_runFirst..m_runLast). At most one of the two is open at a time.
//
// Delta stream commands written here (integers little-endian u32):
//   FC offset n bytes   literal run of n bytes at `offset` in the new image
//   FD block            one block of the holder's copy
//   FE first last       blocks first..last of the holder's copy
//   FF text             the encoder lost track of a literal run (34-byte text follows)
#include "transport/rsync/rsync_core.h"

#include <cstring>
#include <limits>

#include "transport/rsync/buffer_append.h"
#include "transport/rsync/delta_commands.h"

using namespace nimbrel::rsync;

namespace {
constexpr uint32_t kUnlimited = std::numeric_limits<uint32_t>::max();
}

void CRSyncCore::Reset() noexcept {
    m_table = nullptr;
    m_blockSize = 0;
    m_image.Free();
    m_length = 0;
    m_position = 0;
    m_crcPosition = 0;
    m_windowSize = 0;
    m_recompute = true;
    m_literalOpen = false;
    m_staged = 0;
    m_runPending = false;
}

bool CRSyncCore::BeginEncode(const uint8_t* data, uint32_t size, CDoubleChecksumTable* table) {
    (void)EndEncode();
    if (table == nullptr || size > kMaxImageSize || (data == nullptr && size != 0)) return false;
    m_image.Clear();
    if (size > 0) m_image.Append(data, int32_t(size));
    m_length = size;
    m_position = 0;
    m_crcPosition = 0;
    m_imageCrc.Init();
    m_literalOpen = false;
    m_staged = 0;
    m_runPending = false;
    m_recompute = true;
    m_lastOut = 0;
    m_windowSize = size < m_blockSize ? table->LastBlockLength() : m_blockSize;
    m_table = table;
    return true;
}

uint32_t CRSyncCore::EndEncode() noexcept {
    if (m_table == nullptr) return CCrc32::kInitial;
    CatchUpImageCrc();
    m_table = nullptr;
    m_image.Free();
    m_literalOpen = false;
    m_staged = 0;
    m_runPending = false;
    return m_imageCrc.GetValue();
}

void CRSyncCore::CatchUpImageCrc() noexcept {
    // Every byte before the position has been consumed, in order; feeding them in one
    // piece gives the same register as feeding each byte or window as it is consumed.
    if (m_position > m_crcPosition) {
        m_imageCrc.Update(m_image.GetData() + m_crcPosition, m_position - m_crcPosition);
        m_crcPosition = m_position;
    }
}

bool CRSyncCore::EncodeStep(TempBuffer* out, uint32_t maxOut) {
    if (m_table == nullptr || out == nullptr) return false;
    CDoubleChecksumTable& table = *m_table;
    const uint8_t* const image = m_image.GetData();
    const uint32_t lastLength = table.LastBlockLength();
    const bool tableHasBlocks = table.EntryCount() > 0;
    const int32_t startLength = out->GetLength();

    while (m_position < m_length) {
        // 1. Near the end the window shrinks, once, to the holder's last block length.
        const uint32_t avail = m_length - m_position;
        if (avail < m_windowSize && m_windowSize > lastLength) {
            m_windowSize = lastLength;
            m_recompute = true;
        }

        // 2. Look the window up. (Against a table without blocks nothing can match, and the
        // sums are never needed.)
        int32_t match = -1;
        if (tableHasBlocks && m_windowSize != 0 && avail >= m_windowSize) {
            const uint8_t* window = image + m_position;
            const uint32_t weak = m_recompute ? m_weak.Compute(window, m_windowSize)
                                              : m_weak.Roll(m_lastOut, m_windowSize, true, window[m_windowSize - 1]);
            // The block after the pending run is tried first, so consecutive blocks merge.
            const int64_t next = int64_t(m_runLast) + 1;
            const int32_t hint = m_runPending && next <= std::numeric_limits<int32_t>::max() ? int32_t(next) : -1;
            int32_t index = table.FindWeak(weak, hint);
            if (index >= 0) {
                const uint32_t strong = CCrc32::Compute(window, m_windowSize);
                if (!table.StrongEquals(index, strong)) index = table.Find(weak, strong);
                // A block stands for its own length in the holder's copy: a window of any
                // other length that happens to share both sums with it is no match.
                if (index >= 0 && table.BlockLength(uint32_t(index)) != m_windowSize) index = -1;
            }
            match = index;
        }

        // 3. Take the match, or one literal byte.
        uint32_t pending;
        if (match >= 0) {
            pending = AddMatch(uint32_t(match), out);
            m_position += m_windowSize;
            m_recompute = true;
        } else {
            m_lastOut = image[m_position];
            pending = AddLiteralByte(out);
            m_position += 1;
            m_recompute = false;
        }

        // 4. End the step before the output would pass the limit. A literal run is written
        // up to the limit; a pending block run stays pending into the next step.
        const uint32_t length = uint32_t(out->GetLength());
        if (uint64_t(length) + pending > maxOut) {
            if (m_literalOpen) FlushLiteral(out, length < maxOut ? maxOut - length : 0);
            CatchUpImageCrc();
            return true;
        }
    }

    if (m_literalOpen) FlushLiteral(out, kUnlimited);
    if (m_runPending) WritePendingRun(out);
    CatchUpImageCrc();
    return out->GetLength() > startLength;
}

uint32_t CRSyncCore::AddMatch(uint32_t block, TempBuffer* out) {
    if (m_literalOpen) FlushLiteral(out, kUnlimited);
    if (m_runPending && block == m_runLast + 1) {
        m_runLast = block;
        return m_runFirst == m_runLast ? kCopyBlockSize : kCopyRangeSize;
    }
    if (m_runPending) WritePendingRun(out);
    m_runPending = true;
    m_runFirst = m_runLast = block;
    return kCopyBlockSize;
}

uint32_t CRSyncCore::AddLiteralByte(TempBuffer* out) {
    if (m_runPending) WritePendingRun(out);
    if (!m_literalOpen) {
        m_literalOpen = true;
        m_staged = 0;
    }
    // The staged byte is the one at the position, which the caller steps over next.
    ++m_staged;
    return m_staged + kLiteralHeaderSize;
}

void CRSyncCore::WritePendingRun(TempBuffer* out) {
    if (m_runFirst == m_runLast)
        EmitCopyBlock(out, m_runFirst);
    else
        EmitCopyRange(out, m_runFirst, m_runLast);
    m_runPending = false;
}

void CRSyncCore::EmitCopyBlock(TempBuffer* out, uint32_t block) {
    uint8_t* p = MakeRoom(out, kCopyBlockSize);
    p[0] = kCmdCopyBlock;
    StoreU32(p + 1, block);
    Commit(out, kCopyBlockSize);
}

void CRSyncCore::EmitCopyRange(TempBuffer* out, uint32_t first, uint32_t last) {
    uint8_t* p = MakeRoom(out, kCopyRangeSize);
    p[0] = kCmdCopyRange;
    StoreU32(p + 1, first);
    StoreU32(p + 5, last);
    Commit(out, kCopyRangeSize);
}

void CRSyncCore::EmitError(TempBuffer* out, const char* text, uint32_t n) {
    // A pending block run is written first so that no copied block is lost; the literal
    // run is dropped, which the trailer's CRC will reveal to the holder.
    if (m_runPending) WritePendingRun(out);
    m_literalOpen = false;
    m_staged = 0;
    uint8_t* p = MakeRoom(out, 1 + n);
    p[0] = kCmdError;
    std::memcpy(p + 1, text, n);
    Commit(out, 1 + n);
}

void CRSyncCore::FlushLiteral(TempBuffer* out, uint32_t maxLen) {
    // Room for less than the header and one byte: leave the run for the next step.
    if (maxLen < kLiteralHeaderSize + 1) return;
    const uint32_t staged = m_staged;
    uint32_t count = staged;
    if (uint64_t(staged) + kLiteralHeaderSize > maxLen) count = maxLen - kLiteralHeaderSize;
    if (count == 0 || staged > m_position) {
        EmitError(out, kDeltaErrorText, kDeltaErrorTextLength);
        return;
    }
    const uint32_t offset = m_position - staged;
    uint8_t* p = MakeRoom(out, kLiteralHeaderSize + count);
    p[0] = kCmdLiteral;
    StoreU32(p + 1, offset);
    StoreU32(p + 5, count);
    std::memcpy(p + kLiteralHeaderSize, m_image.GetData() + offset, count);
    Commit(out, kLiteralHeaderSize + count);
    // What did not fit stays staged: the run re-opens with it, at its own offset.
    m_staged = staged - count;
    m_literalOpen = m_staged > 0;
}

uint32_t CRSyncCore::ComputeBlockChecksums(const uint8_t* data, uint32_t size, SDoubleChecksumEntry* entries,
                                           uint32_t maxCount, uint32_t firstBlock) const {
    const uint32_t blockSize = m_blockSize;
    if (blockSize == 0 || uint64_t(firstBlock) * blockSize >= size) return 0;
    CRollingSum weak;
    uint32_t stored = 0;
    for (uint64_t start = uint64_t(firstBlock) * blockSize; start < size && stored < maxCount; start += blockSize) {
        const uint32_t n = uint32_t(size - start < blockSize ? size - start : blockSize);
        entries[stored].weak = weak.Compute(data + start, n);
        entries[stored].strong = CCrc32::Compute(data + start, n);
        entries[stored].next = -1;
        ++stored;
    }
    return stored;
}
