// CVLCompress: the zlib compression frame of the cloud wire protocol.
//
// Every wire message travels packed into one frame; frames follow one another without
// padding, and a receiver may hold several complete frames and an incomplete last one.
// Layout (integers little-endian), fixed byte for byte by the protocol:
//
//     offset 0   1 byte    0x8E  \  magic, the 16-bit value 0xF18E
//     offset 1   1 byte    0xF1  /
//     offset 2   u32       packed length: bytes of the zlib stream that follows
//     offset 6   u32       plain length: bytes that stream inflates to
//     offset 10  packed    zlib stream (RFC 1950) as zlib's compress() writes it
//
// A frame's size is 10 + packed length. The compression itself is zlib's (compress at the
// default level, inflate through uncompress2); this file only frames it.
//
// Frames come from the network, so the header is checked before anything is sized from it:
// both lengths must be non-zero, the plain length at most kMaxPlainLength (64 MiB) and at
// most what the packed length can inflate to (deflate cannot beat 1032:1), and the packed
// length at most what Pack could produce for kMaxPlainLength bytes. A frame that fails
// these checks, or whose stream does not inflate to exactly its plain length using exactly
// its packed length, is an error with its own code (ECompressResult); it is never taken
// for "incomplete" (a reader would wait for ever) and never returned as success.
// A receiver answers any negative result other than kCompressBufferTooSmall by closing
// the connection.
//
// Pack keeps one zlib deflate stream for the object's life, reset between frames, so a frame
// costs no allocation of zlib's state (about 260 KB); its bytes are those compress() writes.
// Unpack keeps no state. One object packs on one thread at a time; Unpack, CheckFrame and the
// static functions may run on several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct z_stream_s;

// Results below 1 of Pack, Unpack and CheckFrame.
enum ECompressResult : int32_t {
    kCompressIncomplete = 0,  // not a whole frame yet (CheckFrame); nothing to unpack (Unpack)
    kCompressBadMagic = -2,  // the first two bytes are not 8E F1
    kCompressBadArgument = -3,  // a null pointer, a size of 0, or a Pack size whose frame could pass 2 GiB
    kCompressBufferTooSmall = -4,  // the output buffer cannot hold the result
    kCompressEmptyFrame = -5,  // packed length or plain length is 0
    kCompressBadLength = -6,  // plain length above the cap or the inflate bound; packed above its cap
    kCompressCorruptStream = -7,  // the stream does not inflate to exactly its plain length
    kCompressFailed = -8,  // zlib could not compress (never expected with the bound's room)
};

// The first 10 bytes of a frame, decoded.
struct SCompressFrameHeader {
    uint16_t magic = 0;  // 0xF18E
    uint32_t packedLength = 0;  // bytes of zlib stream after the header
    uint32_t plainLength = 0;  // bytes the stream inflates to
};

class CVLCompress {
public:
    static constexpr uint16_t kMagic = 0xF18E;
    static constexpr uint32_t kHeaderSize = 10;
    // No frame inflates to more than this; a larger plain length is refused unread.
    static constexpr uint32_t kMaxPlainLength = 64u * 1024 * 1024;
    // Deflate codes at most 258 bytes in 2 bits; plus slack for a few literals.
    static constexpr uint64_t kInflateRatio = 1032;
    static constexpr uint64_t kInflateSlack = 64;

    CVLCompress();
    virtual ~CVLCompress();
    CVLCompress(const CVLCompress&) = delete;
    CVLCompress& operator=(const CVLCompress&) = delete;

    // Inflates every complete frame at the start of `data`, one after the other, into one
    // output buffer. When *out is null, a buffer of GetUnpackedSize(data, size) bytes is
    // allocated with new[] (the caller delete[]s it) and *outSize set to that size; else
    // *outSize is the given buffer's capacity. Returns the input bytes used (whole frames
    // only; the output holds the sum of their plain lengths, which is what GetUnpackedSize
    // answered for the same bytes): the caller consumes exactly that many.
    //   0                        no complete frame at the start (wait for more bytes)
    //   kCompressBadArgument     null out, outSize or data, or size 0
    //   kCompressBufferTooSmall  the given buffer cannot hold the next frame's output
    //                            (earlier frames are already in it)
    //   kCompressBadMagic, kCompressEmptyFrame, kCompressBadLength
    //                            the first frame's header is bad; a bad header after good
    //                            frames ends the run: those frames are returned and the bad
    //                            one is reported by the next call, when it comes first
    //   kCompressCorruptStream   some frame of the run did not inflate to exactly its plain
    //                            length; the output holds nothing to rely on
    // One call takes at most kMaxPlainLength bytes of output in total; frames beyond that
    // stay for the next call. On any error an allocated buffer is freed and *out, *outSize
    // are left as they were.
    virtual int32_t Unpack(uint8_t** out, uint32_t* outSize, const uint8_t* data, uint32_t size);

    // Writes one frame holding `size` bytes of data. When *out is null, allocates
    // GetPackBound(size) bytes with new[] (the caller delete[]s them); when *out is given
    // and *outSize is below that bound, sets *outSize to the bound and returns
    // kCompressBufferTooSmall without writing. Returns the frame size and sets *outSize to
    // it; kCompressBadArgument for a null out, outSize or data, size 0, or a size whose
    // bound does not fit 32 bits; kCompressFailed when zlib fails (an allocated buffer is
    // then freed and *out left null). Out of memory raises CVLMemoryException.
    virtual int32_t Pack(uint8_t** out, uint32_t* outSize, const uint8_t* data, uint32_t size);

    // The size of the complete frame at `data`, or: 0 when fewer than 10 bytes are there
    // (whatever they are) or the frame is not complete yet; kCompressBadMagic;
    // kCompressEmptyFrame or kCompressBadLength for a header that no valid frame has (known
    // as soon as 10 bytes are there); kCompressBadArgument for null data or size 0. When
    // `frame` is given, it receives `data` for a complete frame.
    virtual int32_t CheckFrame(const uint8_t* data, uint32_t size, const uint8_t** frame = nullptr);

    // The sum of the plain lengths of the complete, well-formed frames at the start of
    // `data`, stopping at the first incomplete or bad one and before the sum would pass
    // kMaxPlainLength; 0 for null data or size <= 10.
    static uint32_t GetUnpackedSize(const uint8_t* data, uint32_t size);

    // The output size Pack needs for `size` plain bytes: ((size * 1.15) + 12) + 10 in double
    // precision, each step rounded to double, truncated; the low 32 bits. The cloud session
    // computes the same number itself, so it must not change by a rounding.
    static uint32_t GetPackBound(uint32_t size);

    // Decodes the 10-byte header at `data` (which must hold at least 10 bytes).
    static SCompressFrameHeader ReadHeader(const uint8_t* data) noexcept;

private:
    struct SDeflateEnd {
        void operator()(z_stream_s* z) const noexcept;
    };
    // Pack's deflate stream, made at the first Pack (null until then, and after it failed).
    std::unique_ptr<z_stream_s, SDeflateEnd> m_deflate;
};
