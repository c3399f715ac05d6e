// The frames between the gateway and its window process (see WindowChannel.h).
#include "app/Wx/WindowChannel.h"

#include <algorithm>
#include <cstring>

#include "platform/text_codec.h"

namespace nimbrel::app::wxview {

// Resizing to capacity reaches bytes left over from longer earlier contents. The volatile writes
// keep the zeroing from being dropped as dead stores before clear(), which keeps the capacity.
void WipeBytes(std::string& bytes) noexcept {
    bytes.resize(bytes.capacity());
    volatile char* p = bytes.data();
    for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
    bytes.clear();
}

namespace {

void PutU32(std::string& out, uint32_t value) {
    // Low byte first: 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint32_t GetU32(const char* p) {
    uint32_t value = 0;
    // The cast through unsigned char keeps bytes of 0x80 and above from sign-extending into the
    // high bits.
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return value;
}

}  // namespace

CFrameWriter::CFrameWriter(EWindowMsg type) {
    // This is a length placeholder that Take fills in.
    PutU32(m_bytes, 0);
    m_bytes.push_back(static_cast<char>(type));
}

CFrameWriter::~CFrameWriter() {
    // This wipes a frame that was built but never taken.
    WipeBytes(m_bytes);
}

CFrameWriter& CFrameWriter::Int(int32_t value) {
    PutU32(m_bytes, static_cast<uint32_t>(value));
    return *this;
}

CFrameWriter& CFrameWriter::Text(std::string_view text) {
    PutU32(m_bytes, static_cast<uint32_t>(text.size()));
    m_bytes.append(text);
    return *this;
}

CFrameWriter& CFrameWriter::Text(std::u16string_view text) {
    std::string utf8 = platform::Utf16ToUtf8(text);
    Text(utf8);
    WipeBytes(utf8);
    return *this;
}

std::string CFrameWriter::Take() {
    // The length counts the type byte and the payload but not its own 4 bytes. A Ping with one Int
    // is 9 bytes, so its length is 5.
    const uint32_t length = static_cast<uint32_t>(m_bytes.size() - 4);
    for (int i = 0; i < 4; ++i) m_bytes[static_cast<size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
    std::string out;
    out.swap(m_bytes);
    return out;
}

int32_t CFrameReader::Int() {
    // Subtracting avoids overflowing m_at + 4. Once m_ok is false, every later read gives 0 or
    // empty.
    if (!m_ok || m_payload.size() - m_at < 4) {
        m_ok = false;
        return 0;
    }
    const uint32_t value = GetU32(m_payload.data() + m_at);
    m_at += 4;
    return static_cast<int32_t>(value);
}

std::string CFrameReader::Text() {
    const uint32_t size = static_cast<uint32_t>(Int());
    // A declared length longer than what remains fails the reader rather than reading past the
    // payload.
    if (!m_ok || m_payload.size() - m_at < size) {
        m_ok = false;
        return {};
    }
    std::string text(m_payload.substr(m_at, size));
    m_at += size;
    return text;
}

std::u16string CFrameReader::Text16() {
    std::string utf8 = Text();
    std::u16string text = platform::Utf8ToUtf16(utf8);
    WipeBytes(utf8);
    return text;
}

void CFrameInbox::Add(const char* data, size_t size) {
    // Growing by hand lets the old buffer be wiped before it is freed, which a reallocating append
    // would not do. The new capacity is double the old or exactly what is needed, whichever is
    // larger.
    if (m_bytes.size() + size > m_bytes.capacity()) {
        std::string grown;
        grown.reserve(std::max(2 * m_bytes.capacity(), m_bytes.size() + size));
        grown.append(m_bytes);
        WipeBytes(m_bytes);
        m_bytes.swap(grown);
    }
    m_bytes.append(data, size);
}

bool CFrameInbox::Next(EWindowMsg* type, std::string* payload, bool* broken) {
    *broken = false;
    const size_t have = m_bytes.size() - m_at;
    if (have < 4) return false;
    const uint32_t length = GetU32(m_bytes.data() + m_at);
    // A length of 0 cannot hold the type byte. Nothing is consumed here, so every later call
    // reports the same broken frame.
    if (length < 1 || length > kMaxFrame) {
        *broken = true;
        return false;
    }
    if (have - 4 < length) return false;
    *type = static_cast<EWindowMsg>(static_cast<unsigned char>(m_bytes[m_at + 4]));
    // The caller's earlier payload is wiped before its buffer is reused.
    WipeBytes(*payload);
    payload->assign(m_bytes, m_at + 5, length - 1);
    std::memset(m_bytes.data() + m_at, 0, 4 + static_cast<size_t>(length));
    m_at += 4 + length;
    // An inbox that has been read to its end resets for free. Otherwise the consumed front is
    // compacted only once more than 64 KiB has built up.
    if (m_at == m_bytes.size()) {
        m_bytes.clear();
        m_at = 0;
    } else if (m_at > 64 * 1024) {
        // What stays moves to the front; its old place beyond the new end is wiped.
        const size_t left = m_bytes.size() - m_at;
        std::memmove(m_bytes.data(), m_bytes.data() + m_at, left);
        std::memset(m_bytes.data() + left, 0, m_at);
        m_bytes.resize(left);
        m_at = 0;
    }
    return true;
}

}  // namespace nimbrel::app::wxview
