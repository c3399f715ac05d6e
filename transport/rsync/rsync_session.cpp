// CRSyncSession: reading and building signatures, and one whole delta encode.
#include "transport/rsync/rsync_session.h"

#include "transport/rsync/buffer_append.h"
#include "transport/rsync/delta_commands.h"

using namespace nimbrel::rsync;

namespace {
// The geometry command: a command byte (not examined), u32 total length, u32 block size.
constexpr size_t kGeometrySize = 9;
// Bytes per (weak, strong) pair in a checksum list.
constexpr uint32_t kPairSize = 8;
}  // namespace

void CRSyncSession::Reset() {
    CRSyncCore::Reset();
    SetBlockSize(kDefaultBlockSize);
    m_table.Clear();
}

uint32_t CRSyncSession::GetCommandLength(const uint8_t* data, size_t available) noexcept {
    return DeltaCommandLength(data, available);
}

bool CRSyncSession::ReadSignature(const TempBuffer* stream) {
    if (stream == nullptr) {
        (void)EndEncode();
        m_table.Clear();
        return false;
    }
    return ReadSignature(stream->GetData(), size_t(stream->GetLength()));
}

bool CRSyncSession::ReadSignature(const uint8_t* stream, size_t size) {
    (void)EndEncode();
    m_table.Clear();
    if (stream == nullptr || size == 0) return false;

    size_t pos = 0;
    if (stream[0] == kCmdSigHeader) {
        if (size < 5) return false;
        pos = 5;
    }
    while (pos < size && stream[pos] == kCmdChecksums) {
        // A list that runs past the stream is a truncated stream.
        const uint32_t length = DeltaCommandLength(stream + pos, size - pos);
        if (length == 0) return false;
        const uint32_t listBytes = length - 5;
        // A partial pair would read past its list: refuse the list rather than guess.
        if (listBytes % kPairSize != 0) return false;
        const uint8_t* pair = stream + pos + 5;
        for (uint32_t i = 0; i < listBytes / kPairSize; ++i, pair += kPairSize)
            m_table.AddEntry(LoadU32(pair), LoadU32(pair + 4));
        pos += length;
    }
    // The geometry must be all there; its command byte is not examined.
    if (size - pos < kGeometrySize) return false;
    const uint32_t totalLength = LoadU32(stream + pos + 1);
    const uint32_t blockSize = LoadU32(stream + pos + 5);
    m_table.SetGeometry(blockSize, totalLength);
    // More or fewer pairs than blocks leaves the table incomplete.
    return m_table.IsComplete();
}

bool CRSyncSession::BuildSignature(const uint8_t* data, uint32_t size) {
    (void)EndEncode();
    m_table.Clear();
    if (size > 0 && data != nullptr) {
        SetBlockSize(kDefaultBlockSize);
        m_table.SetGeometry(kDefaultBlockSize, size);
        const uint32_t count = m_table.BlockCount();
        SDoubleChecksumEntry* entries = m_table.ResizeEntries(count);
        (void)ComputeBlockChecksums(data, size, entries, count, 0);
    } else {
        SetBlockSize(0);
        m_table.SetGeometry(0, 0);
    }
    return m_table.IsComplete();
}

bool CRSyncSession::EncodeDelta(const uint8_t* data, uint32_t size, TempBuffer* out) {
    if (out == nullptr) return false;
    out->Clear();
    if (!m_table.IsComplete()) return false;
    if (!BeginEncode(data, size, &m_table)) return false;
    try {
        TempBuffer step(false);
        for (;;) {
            step.Clear();
            if (!EncodeStep(&step, kStepSize)) break;
            AppendBytes(out, step.GetData(), uint32_t(step.GetLength()));
        }
        const uint32_t crc = EndEncode();
        uint8_t* p = MakeRoom(out, kTrailerSize);
        p[0] = kCmdTrailer;
        StoreU32(p + 1, crc);
        Commit(out, kTrailerSize);
    } catch (...) {
        // Out of memory: leave the engine idle and the caller without a partial stream.
        (void)EndEncode();
        out->Clear();
        throw;
    }
    return true;
}
