// CVLCompress: packing one frame and unpacking a run of frames; see VLCompress.h.
//
// This file is compiled with -ffp-contract=off (VLLib/Source/CMakeLists.txt): GetPackBound
// must round after the multiplication exactly as the peer's computation does, and a fused
// multiply-add would skip that rounding (1460 would give 1701 instead of 1700).
#include "VLLib/Source/Compress/VLCompress.h"

#include <zlib.h>

#include <memory>
#include <new>

#include "VLLib/Source/Exceptions/VLException.h"

namespace {

constexpr uint32_t kMaxResult = 0x7FFFFFFFu;  // results are i32

uint32_t ReadU32(const uint8_t* p) noexcept {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void WriteU32(uint8_t* p, uint32_t v) noexcept {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// The longest zlib stream a frame may announce: what Pack could write for the largest
// plain length. A longer one is refused at once rather than waited for.
uint32_t MaxPackedLength() noexcept {
    return CVLCompress::GetPackBound(CVLCompress::kMaxPlainLength) - CVLCompress::kHeaderSize;
}

// CheckFrame without the virtual call; data is not null and size > 0.
int32_t CheckFrameAt(const uint8_t* data, uint32_t size) noexcept {
    if (size < CVLCompress::kHeaderSize) return kCompressIncomplete;
    const SCompressFrameHeader h = CVLCompress::ReadHeader(data);
    if (h.magic != CVLCompress::kMagic) return kCompressBadMagic;
    if (h.packedLength == 0 || h.plainLength == 0) return kCompressEmptyFrame;
    if (h.plainLength > CVLCompress::kMaxPlainLength || h.packedLength > MaxPackedLength() ||
        h.plainLength > uint64_t{h.packedLength} * CVLCompress::kInflateRatio + CVLCompress::kInflateSlack)
        return kCompressBadLength;
    const uint64_t frameSize = uint64_t{CVLCompress::kHeaderSize} + h.packedLength;
    if (size < frameSize) return kCompressIncomplete;
    return static_cast<int32_t>(frameSize);
}

// The run of complete, well-formed frames at the start of data that one call takes.
struct SFrameRun {
    uint32_t inputUsed = 0;  // bytes of the frames taken
    uint32_t plainTotal = 0;  // sum of their plain lengths (at most kMaxPlainLength)
    int32_t stop = 0;  // CheckFrame's answer where the run ended (0 when it ended for another reason)
};

SFrameRun ScanFrames(const uint8_t* data, uint32_t size) noexcept {
    SFrameRun run;
    while (run.inputUsed < size) {
        const int32_t r = CheckFrameAt(data + run.inputUsed, size - run.inputUsed);
        if (r <= 0) {
            run.stop = r;
            break;
        }
        const uint32_t plain = CVLCompress::ReadHeader(data + run.inputUsed).plainLength;
        // Sums in 64 bits; the caps leave later frames for the next call.
        if (uint64_t{run.plainTotal} + plain > CVLCompress::kMaxPlainLength) break;
        if (uint64_t{run.inputUsed} + static_cast<uint32_t>(r) > kMaxResult) break;
        run.plainTotal += plain;
        run.inputUsed += static_cast<uint32_t>(r);
    }
    return run;
}

}  // namespace

CVLCompress::CVLCompress() = default;
CVLCompress::~CVLCompress() = default;

void CVLCompress::SDeflateEnd::operator()(z_stream_s* z) const noexcept {
    deflateEnd(z);
    delete z;
}

SCompressFrameHeader CVLCompress::ReadHeader(const uint8_t* data) noexcept {
    SCompressFrameHeader h;
    h.magic = static_cast<uint16_t>(data[0] | data[1] << 8);
    h.packedLength = ReadU32(data + 2);
    h.plainLength = ReadU32(data + 6);
    return h;
}

uint32_t CVLCompress::GetPackBound(uint32_t size) {
    // Three separately rounded double operations, then truncation toward zero.
    const double scaled = static_cast<double>(size) * 1.15;
    const double withSlack = scaled + 12.0;
    const double total = withSlack + 10.0;
    return static_cast<uint32_t>(static_cast<uint64_t>(total));
}

int32_t CVLCompress::CheckFrame(const uint8_t* data, uint32_t size, const uint8_t** frame) {
    if (!data || size == 0) return kCompressBadArgument;
    const int32_t r = CheckFrameAt(data, size);
    if (r > 0 && frame) *frame = data;
    return r;
}

uint32_t CVLCompress::GetUnpackedSize(const uint8_t* data, uint32_t size) {
    if (!data || size <= kHeaderSize) return 0;
    return ScanFrames(data, size).plainTotal;
}

int32_t CVLCompress::Pack(uint8_t** out, uint32_t* outSize, const uint8_t* data, uint32_t size) {
    if (!out || !outSize || !data || size == 0) return kCompressBadArgument;
    // GetPackBound keeps only the low 32 bits; a size whose bound is larger (or whose frame
    // size would not fit the result) cannot be framed.
    const double fullBound = (static_cast<double>(size) * 1.15 + 12.0) + 10.0;
    if (fullBound > static_cast<double>(kMaxResult)) return kCompressBadArgument;
    const uint32_t bound = GetPackBound(size);

    uint8_t* buffer = *out;
    uint32_t capacity = *outSize;
    std::unique_ptr<uint8_t[]> owned;
    if (!buffer) {
        owned.reset(new (std::nothrow) uint8_t[bound]);
        if (!owned) VL_RAISE_MEMORY(bound);
        buffer = owned.get();
        capacity = bound;
    } else if (capacity < bound) {
        *outSize = bound;
        return kCompressBufferTooSmall;
    }

    // One stream for every frame: made once at the default level (as compress() makes its own),
    // and reset to its first state before each frame, so the bytes are compress()'s.
    if (!m_deflate) {
        std::unique_ptr<z_stream_s, SDeflateEnd> z(new (std::nothrow) z_stream_s{});
        if (!z) VL_RAISE_MEMORY(sizeof(z_stream_s));
        const int init = deflateInit(z.get(), Z_DEFAULT_COMPRESSION);
        if (init != Z_OK) {
            // Nothing to end: deflateInit failed before the stream existed.
            delete z.release();
            if (init == Z_MEM_ERROR) VL_RAISE_MEMORY(size);
            return kCompressFailed;
        }
        m_deflate = std::move(z);
    } else if (deflateReset(m_deflate.get()) != Z_OK) {
        m_deflate.reset();
        return kCompressFailed;
    }
    z_stream_s* z = m_deflate.get();
    z->next_in = const_cast<Bytef*>(data);
    z->avail_in = size;
    z->next_out = buffer + kHeaderSize;
    z->avail_out = capacity - kHeaderSize;
    const int rc = deflate(z, Z_FINISH);
    if (rc != Z_STREAM_END) {
        // The stream is reset before the next frame; a failed one is made again.
        if (rc != Z_OK && rc != Z_BUF_ERROR) m_deflate.reset();
        return kCompressFailed;
    }
    const uLong streamLength = z->total_out;

    const uint32_t frameSize = static_cast<uint32_t>(streamLength) + kHeaderSize;
    buffer[0] = static_cast<uint8_t>(kMagic & 0xFF);
    buffer[1] = static_cast<uint8_t>(kMagic >> 8);
    WriteU32(buffer + 2, static_cast<uint32_t>(streamLength));
    WriteU32(buffer + 6, size);
    if (owned) *out = owned.release();
    *outSize = frameSize;
    return static_cast<int32_t>(frameSize);
}

int32_t CVLCompress::Unpack(uint8_t** out, uint32_t* outSize, const uint8_t* data, uint32_t size) {
    if (!out || !outSize || !data || size == 0) return kCompressBadArgument;

    const SFrameRun run = ScanFrames(data, size);
    if (run.inputUsed == 0) return run.stop < 0 ? run.stop : kCompressIncomplete;

    uint8_t* buffer = *out;
    uint32_t capacity = *outSize;
    std::unique_ptr<uint8_t[]> owned;
    if (!buffer) {
        owned.reset(new (std::nothrow) uint8_t[run.plainTotal]);
        if (!owned) VL_RAISE_MEMORY(run.plainTotal);
        buffer = owned.get();
        capacity = run.plainTotal;
    }

    uint32_t written = 0;
    uint32_t used = 0;
    while (used < run.inputUsed) {
        const SCompressFrameHeader h = ReadHeader(data + used);
        if (uint64_t{written} + h.plainLength > capacity) return kCompressBufferTooSmall;
        // Room for exactly the announced length: a stream that inflates to more fails with
        // Z_BUF_ERROR, one that inflates to less shows in destLength, and trailing bytes
        // inside the frame show in sourceLength.
        uLongf destLength = h.plainLength;
        uLong sourceLength = h.packedLength;
        const int rc = uncompress2(buffer + written, &destLength, data + used + kHeaderSize, &sourceLength);
        if (rc == Z_MEM_ERROR) VL_RAISE_MEMORY(h.plainLength);
        if (rc != Z_OK || destLength != h.plainLength || sourceLength != h.packedLength) return kCompressCorruptStream;
        written += h.plainLength;
        used += kHeaderSize + h.packedLength;
    }
    if (owned) {
        *out = owned.release();
        *outSize = capacity;
    }
    return static_cast<int32_t>(used);
}
