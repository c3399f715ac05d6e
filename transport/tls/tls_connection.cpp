// CTlsConnection: buffers and the byte-pipe calls around the engine (see tls_connection.h).
#include "transport/tls/tls_connection.h"

#include <cstring>

#include <new>

#include "VLLib/Source/Exceptions/VLException.h"

namespace {

// Runs one step of the engine; memory that runs out in the middle fails the engine for
// good instead of leaving it half-way through a message. False when it failed so.
template <class Step>
bool Guarded(CTlsEngine& engine, Step&& step) {
    // Only the two out-of-memory exception types are caught. Any other exception leaves this
    // function without failing the engine.
    try {
        step();
        return true;
    } catch (const std::bad_alloc&) {
    } catch (const CVLMemoryException&) {}
    engine.FailOutOfMemory();
    return false;
}
// The first capacity is cast to size_t, so the whole sum is computed in size_t.
constexpr size_t kBlockSize = static_cast<size_t>(CTlsConnection::kReceivedCapacity) + CTlsConnection::kOutputCapacity +
                              CTlsConnection::kWorkCapacity + CTlsConnection::kHandshakeCapacity;
}  // namespace

CTlsConnection::CTlsConnection(bool usePinnedKey, CRandomSource* random) : m_engine(usePinnedKey, random) {
    // A nothrow allocation followed by VL_RAISE_MEMORY means a failure raises the library's memory
    // exception with the size instead of std::bad_alloc.
    m_block.reset(new (std::nothrow) uint8_t[kBlockSize]);
    if (!m_block) VL_RAISE_MEMORY(kBlockSize);
    memset(m_block.get(), 0, kBlockSize);
    // The block is split, in order, into the received, output, work and handshake buffers, each
    // starting where the previous one ends.
    m_buffers.received = m_block.get();
    m_buffers.receivedCapacity = kReceivedCapacity;
    m_buffers.output = m_buffers.received + kReceivedCapacity;
    m_buffers.outputCapacity = kOutputCapacity;
    m_buffers.work = m_buffers.output + kOutputCapacity;
    m_buffers.workCapacity = kWorkCapacity;
    m_buffers.handshake = m_buffers.work + kWorkCapacity;
    m_buffers.handshakeCapacity = kHandshakeCapacity;
}

CTlsConnection::~CTlsConnection() {
    // Detach (and wipe) before the block goes.
    m_engine.Reset();
    // The engine is reset first so that it holds no pointer into the block while the block is
    // wiped.
    explicit_bzero(m_block.get(), kBlockSize);
}

bool CTlsConnection::StartHandshake() {
    m_engine.AttachBuffers(&m_buffers);  // resets the engine and wipes the buffers first
    bool sent = false;
    // This is true only when no memory failure occurred and SendHello itself returned true.
    return Guarded(m_engine, [&] { sent = m_engine.SendHello(); }) && sent;
}

bool CTlsConnection::SendData(const uint8_t* data, uint32_t size, uint32_t* offset) {
    if (offset == nullptr || *offset > size || !m_engine.HasBuffers() || m_engine.IsClosed()) return false;
    const uint32_t left = size - *offset;
    // Example: with size 0x5000, the first call seals 0x3000 bytes and returns true. The second
    // call seals 0x2000 bytes, sets the offset to 0x5000 and returns false.
    const uint32_t count = left < kSendChunk ? left : kSendChunk;
    // A null data pointer is allowed only for an empty record.
    if (count != 0 && data == nullptr) return false;
    bool sealed = false;
    if (!Guarded(m_engine,
                 [&] { sealed = m_engine.SealApplicationData(count != 0 ? data + *offset : nullptr, count); }) ||
        !sealed)
        return false;
    *offset += count;
    // This is also false after the last chunk is sealed, so an offset equal to size tells that
    // case apart from a failure.
    return *offset < size;
}

bool CTlsConnection::ReceiveData(const uint8_t* data, uint32_t size, uint32_t* offset) {
    if (offset == nullptr || data == nullptr || !m_engine.HasBuffers() || m_engine.IsClosed() || *offset >= size) {
        return false;
    }
    const uint32_t left = size - *offset;
    const uint32_t count = left < kReceiveChunk ? left : kReceiveChunk;
    uint32_t used = 0;
    // used counts only whole records taken. A partial record at the end stays in the caller's
    // queue.
    if (!Guarded(m_engine, [&] { used = m_engine.ProcessRecords(data + *offset, count); })) return false;
    *offset += used;
    // When used is 0, no whole record remained, so the loop stops.
    return used != 0 && *offset < size && !m_engine.IsClosed();
}

void CTlsConnection::ClearReceived() {
    // Only the bytes in use are wiped, not the whole capacity.
    explicit_bzero(m_buffers.received, m_buffers.receivedLength);
    m_buffers.receivedLength = 0;
}

bool CTlsConnection::IsEstablished() const {
    const uint32_t state = m_engine.GetState();
    // The state != 0 test excludes a state word with no bits set.
    return m_engine.HasBuffers() && state != 0 && (state & kTlsStateHandshakeSteps) == 0;
}
