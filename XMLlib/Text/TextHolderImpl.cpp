// The growable text buffer; see TextHolderImpl.h.
#include "XMLlib/Text/TextHolderImpl.h"

#include <cstring>
#include <string>
#include <utility>

#include "XMLlib/Memory/XMLPoolAlloc.h"

namespace {
// Capacities are counted in UTF-16 units, while the pool deals in bytes.
size_t BufferBytes(int32_t capacity) {
    return static_cast<size_t>(capacity) * sizeof(char16_t);
}
}  // namespace

CTextHolderImpl::~CTextHolderImpl() {
    XMLPoolGiveBack(m_text, BufferBytes(m_capacity));
}

void CTextHolderImpl::DropTrailingNuls() noexcept {
    while (m_length > 0 && m_text[m_length - 1] == u'\0') --m_length;
}

char16_t* CTextHolderImpl::AppendText(int32_t count) {
    if (count < 0) return nullptr;
    DropTrailingNuls();
    // The extra one reserves the terminating NUL written below; the 64-bit sum cannot overflow
    // before the INT32_MAX check.
    const int64_t need = static_cast<int64_t>(m_length) + count + 1;
    if (need > INT32_MAX) return nullptr;
    // Example: capacity 16, length 10 and count 6 give need 17, so the capacity doubles to 32; an
    // empty holder with count 3 gets the minimum of 16. When doubling would pass INT32_MAX,
    // exactly need is taken.
    if (need >= m_capacity) {
        int64_t capacity = 2 * static_cast<int64_t>(m_capacity);
        if (capacity < 16) capacity = 16;
        if (capacity <= need) capacity = need;
        if (capacity > INT32_MAX) capacity = need;
        auto* text = static_cast<char16_t*>(XMLPoolTryTake(BufferBytes(static_cast<int32_t>(capacity))));
        if (!text) return nullptr;
        // The old units are copied before the old block is returned; when the take above fails,
        // the old buffer and capacity stay in place.
        if (m_length > 0) std::memcpy(text, m_text, BufferBytes(m_length));
        XMLPoolGiveBack(m_text, BufferBytes(m_capacity));
        m_text = text;
        m_capacity = static_cast<int32_t>(capacity);
    }
    char16_t* room = m_text + m_length;
    m_length += count;
    // Index length + count is below the capacity in both branches, because need exceeds it by one.
    m_text[m_length] = u'\0';
    return room;
}

bool CTextHolderImpl::SetText(std::u16string_view text) {
    // ClearText writes into the buffer and AppendText may give it back, so a view into the buffer
    // would be overwritten or freed.
    if (m_text && text.data() >= m_text && text.data() < m_text + m_capacity) {
        // A piece of this very buffer: copy it out before the buffer is reused.
        const std::u16string copy(text);
        return SetText(std::u16string_view(copy));
    }
    ClearText();
    // Keeps the int32_t cast and the + 1 for the NUL within range.
    if (text.size() > static_cast<size_t>(INT32_MAX - 1)) return false;
    char16_t* room = AppendText(static_cast<int32_t>(text.size()));
    if (!room) return false;
    if (!text.empty()) std::memcpy(room, text.data(), BufferBytes(static_cast<int32_t>(text.size())));
    return true;
}

bool CTextHolderImpl::SetText(const char16_t* text) {
    return SetText(text ? std::u16string_view(text) : std::u16string_view());
}

bool CTextHolderImpl::ClearText() {
    if (m_text) m_text[0] = u'\0';
    m_length = 0;
    ++m_rewrites;
    return true;
}

int32_t CTextHolderImpl::GetLength() {
    DropTrailingNuls();
    return m_length;
}

void CTextHolderImpl::CutTo(int32_t length) noexcept {
    // An out-of-range length is ignored and no rewrite is counted.
    if (length < 0 || length > m_length) return;
    m_length = length;
    ++m_rewrites;
    if (m_text) m_text[length] = u'\0';
}

void CTextHolderImpl::SwapText(CTextHolderImpl& other) noexcept {
    std::swap(m_text, other.m_text);
    std::swap(m_length, other.m_length);
    std::swap(m_capacity, other.m_capacity);
    // The counters are not exchanged: each object counts the swap as its own rewrite.
    ++m_rewrites;
    ++other.m_rewrites;
}
