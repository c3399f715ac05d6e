// CBufferFifo: the block chain, views and block recycling; see BufferFifo.h.
#include "VLLib/Source/Buffer32/BufferFifo.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "VLLib/Source/Exceptions/VLException.h"

namespace {

bool Inside(const SMemoryLink& link, const void* p) noexcept {
    const auto a = reinterpret_cast<uintptr_t>(p);
    const auto start = reinterpret_cast<uintptr_t>(link.data.get());
    return a >= start && a - start < link.capacity;
}

}  // namespace

SMemoryLink::~SMemoryLink() {
    // Each step cuts the next link off before the previous one is deleted, so no
    // destructor below this one has a chain to follow.
    std::unique_ptr<SMemoryLink> rest = std::move(next);
    while (rest) rest = std::move(rest->next);
}

CBufferFifo::CBufferFifo(uint32_t blockKB, uint32_t spareBlocks, uint32_t maxBlocks) {
    Init(blockKB, spareBlocks, maxBlocks);
}

CBufferFifo::~CBufferFifo() {
    Reset();
}

void CBufferFifo::Init(uint32_t blockKB, uint32_t spareBlocks, uint32_t maxBlocks) {
    Guard guard(m_lock);
    Reset();
    m_blockKB = (blockKB < kMinBlockKB || blockKB > kMaxBlockKB) ? kDefaultBlockKB : blockKB;
    m_spare = (spareBlocks < kMinSpare || spareBlocks > kMaxSpare) ? kMinSpare : spareBlocks;
    m_maxBlocks = maxBlocks < m_spare ? m_spare : maxBlocks;
    for (uint32_t i = 0; i < m_spare; ++i) AppendBlock(NewBlock());
    m_writeBlock = m_head.get();
    m_readOffset = m_writeOffset = 0;
}

void CBufferFifo::Reset() {
    Guard guard(m_lock);
    m_sideBuffers.clear();
    m_retired.clear();
    m_writeBlock = nullptr;
    m_head.reset();
    m_blockKB = m_spare = m_maxBlocks = m_blockCount = 0;
    m_readOffset = m_writeOffset = m_stored = 0;
}

std::unique_ptr<SMemoryLink> CBufferFifo::NewBlock() {
    std::unique_ptr<SMemoryLink> link(new (std::nothrow) SMemoryLink);
    if (!link) VL_RAISE_MEMORY(sizeof(SMemoryLink));
    const uint32_t bytes = m_blockKB * 1024;
    link->data.reset(new (std::nothrow) uint8_t[bytes]);
    if (!link->data) VL_RAISE_MEMORY(bytes);
    link->capacity = bytes;
    return link;
}

void CBufferFifo::AppendBlock(std::unique_ptr<SMemoryLink> link) {
    link->next.reset();
    ++m_blockCount;
    if (!m_head) {
        m_head = std::move(link);
        return;
    }
    // Everything behind the writer is spare and short, so start the walk there.
    SMemoryLink* tail = m_writeBlock ? m_writeBlock : m_head.get();
    while (tail->next) tail = tail->next.get();
    tail->next = std::move(link);
}

uint32_t CBufferFifo::SparesBehindWriter() const noexcept {
    uint32_t n = 0;
    for (const SMemoryLink* p = m_writeBlock ? m_writeBlock->next.get() : nullptr; p; p = p->next.get()) ++n;
    return n;
}

bool CBufferFifo::Write(const void* data, uint32_t size) {
    if (size == 0) return true;
    Guard guard(m_lock);
    if (!m_head || !data) return false;
    if (uint64_t{m_stored} + size > 0xFFFFFFFFu) return false;

    // Room from the write position to the end of the chain; add the missing blocks before
    // copying anything, so that a refused or failed write leaves the content as it was.
    uint64_t room = m_writeBlock->capacity - m_writeOffset;
    for (const SMemoryLink* p = m_writeBlock->next.get(); p; p = p->next.get()) room += p->capacity;
    if (room < size) {
        const uint64_t blockBytes = uint64_t{m_blockKB} * 1024;
        const uint64_t need = (size - room + blockBytes - 1) / blockBytes;
        if (m_maxBlocks != kNoMaximum && m_blockCount + need > m_maxBlocks) return false;
        // Blocks added here stay as spares if a later allocation fails.
        for (uint64_t i = 0; i < need; ++i) AppendBlock(NewBlock());
    }

    const auto* src = static_cast<const uint8_t*>(data);
    SMemoryLink* link = m_writeBlock;
    uint32_t offset = m_writeOffset;
    uint32_t left = size;
    while (left > 0) {
        if (offset == link->capacity) {
            link = link->next.get();
            offset = 0;
        }
        const uint32_t n = std::min(link->capacity - offset, left);
        std::memcpy(link->data.get() + offset, src, n);
        src += n;
        offset += n;
        left -= n;
    }
    m_writeBlock = link;
    m_writeOffset = offset;
    m_stored += size;
    return true;
}

uint32_t CBufferFifo::CopyOut(const SMemoryLink* link, uint32_t offset, uint8_t* out, uint32_t size) const noexcept {
    uint32_t copied = 0;
    while (link && copied < size) {
        const uint32_t end = ReadableEnd(link);
        const uint32_t n = std::min(end - offset, size - copied);
        std::memcpy(out + copied, link->data.get() + offset, n);
        copied += n;
        if (link == m_writeBlock) break;
        link = link->next.get();
        offset = 0;
    }
    return copied;
}

uint32_t CBufferFifo::Read(void* buffer, uint32_t size, bool consume) {
    Guard guard(m_lock);
    if (size == 0 || m_stored == 0 || !m_head || !buffer) return 0;
    const uint32_t n = CopyOut(m_head.get(), m_readOffset, static_cast<uint8_t*>(buffer), std::min(size, m_stored));
    if (consume) Consume(n);
    return n;
}

const uint8_t* CBufferFifo::GetView(uint32_t size, uint32_t offset) {
    Guard guard(m_lock);
    if (size == 0 || m_stored == 0 || !m_head) return nullptr;
    if (uint64_t{offset} + size > m_stored) return nullptr;

    // Skip `offset` bytes; a block with nothing readable left is skipped even for offset 0.
    SMemoryLink* link = m_head.get();
    uint32_t pos = m_readOffset;
    uint32_t skip = offset;
    for (;;) {
        const uint32_t avail = ReadableEnd(link) - pos;
        if (skip < avail) break;
        if (link == m_writeBlock || !link->next) return nullptr;  // cannot happen: counted above
        skip -= avail;
        link = link->next.get();
        pos = 0;
    }
    pos += skip;

    if (ReadableEnd(link) - pos >= size) {
        ++link->pins;
        return link->data.get() + pos;
    }
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[size]);
    if (!copy) VL_RAISE_MEMORY(size);
    if (CopyOut(link, pos, copy.get(), size) != size) return nullptr;  // cannot happen: counted above
    m_sideBuffers.push_back(std::move(copy));
    return m_sideBuffers.back().get();
}

void CBufferFifo::ReleaseView(const void* view) {
    if (!view) return;
    Guard guard(m_lock);
    for (auto it = m_sideBuffers.begin(); it != m_sideBuffers.end(); ++it) {
        if (it->get() == view) {
            m_sideBuffers.erase(it);
            return;
        }
    }
    for (auto it = m_retired.begin(); it != m_retired.end(); ++it) {
        SMemoryLink& link = **it;
        if (link.pins > 0 && Inside(link, view)) {
            if (--link.pins == 0) {
                std::unique_ptr<SMemoryLink> drained = std::move(*it);
                m_retired.erase(it);
                Recycle(std::move(drained));
            }
            return;
        }
    }
    for (SMemoryLink* p = m_head.get(); p; p = p->next.get()) {
        if (p->pins > 0 && Inside(*p, view)) {
            --p->pins;
            return;
        }
    }
}

void CBufferFifo::LeaveReadBlock() {
    // Make room on the retired list first: once cut from the chain, a pinned block must not
    // be lost to a failed allocation while a view still points into it.
    if (m_head->pins > 0) m_retired.reserve(m_retired.size() + 1);
    std::unique_ptr<SMemoryLink> drained = std::move(m_head);
    m_head = std::move(drained->next);
    m_readOffset = 0;
    if (drained->pins > 0) {
        m_retired.push_back(std::move(drained));
    } else {
        Recycle(std::move(drained));
    }
}

void CBufferFifo::Recycle(std::unique_ptr<SMemoryLink> link) {
    // `link` is cut from the chain and on no list, but still counted in m_blockCount.
    link->next.reset();
    const uint64_t others = uint64_t{m_blockCount} - 1 - m_retired.size();
    if (m_head.get() == m_writeBlock && others >= m_spare) {
        // The reader has caught up: the chain already holds its resting size.
        --m_blockCount;
        return;
    }
    if (SparesBehindWriter() < m_spare) {
        --m_blockCount;  // AppendBlock counts it again
        AppendBlock(std::move(link));
        return;
    }
    --m_blockCount;
}

void CBufferFifo::Consume(uint32_t size) {
    Guard guard(m_lock);
    if (size == 0 || m_stored == 0 || !m_head) return;
    uint32_t left = std::min(size, m_stored);
    uint32_t dropped = 0;
    while (left > 0) {
        const uint32_t avail = ReadableEnd(m_head.get()) - m_readOffset;
        if (avail == 0) {
            if (m_head.get() == m_writeBlock || !m_head->next) break;
            LeaveReadBlock();
            continue;
        }
        const uint32_t n = std::min(avail, left);
        m_readOffset += n;
        left -= n;
        dropped += n;
    }
    m_stored -= std::min(dropped, m_stored);
    // Hand a drained read block back at once rather than on the next call.
    while (m_head.get() != m_writeBlock && m_readOffset == m_head->capacity) LeaveReadBlock();
}

uint32_t CBufferFifo::GetStoredBytes() const {
    Guard guard(m_lock);
    return m_stored;
}

uint32_t CBufferFifo::GetBlockSize() const {
    Guard guard(m_lock);
    return m_blockKB * 1024;
}

uint32_t CBufferFifo::GetSpareBlocks() const {
    Guard guard(m_lock);
    return m_spare;
}

uint32_t CBufferFifo::GetMaxBlocks() const {
    Guard guard(m_lock);
    return m_maxBlocks;
}

uint32_t CBufferFifo::GetBlockCount() const {
    Guard guard(m_lock);
    return m_blockCount;
}

uint32_t CBufferFifo::GetRetiredCount() const {
    Guard guard(m_lock);
    return static_cast<uint32_t>(m_retired.size());
}

uint32_t CBufferFifo::GetSideBufferCount() const {
    Guard guard(m_lock);
    return static_cast<uint32_t>(m_sideBuffers.size());
}
