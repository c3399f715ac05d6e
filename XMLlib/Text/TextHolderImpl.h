// CTextHolderImpl: the growable UTF-16 text buffer of text nodes and of every text-only
// element class (an element whose whole content is text, such as a steno stamp or a
// title), where it is the second base.
//
// Growth: AppendText(count) first drops trailing NUL characters from the length; when
// length + count + 1 >= capacity the buffer grows to twice its capacity (at least 16) when
// that is more than length + count + 1, else to exactly length + count + 1. So appending
// typed text character by character costs amortised constant time. Clearing keeps the
// buffer. After every append text[length] is NUL.
//
// Every change other than an append (set, clear, cut, swap) is counted, so a holder can
// tell that the text still begins with what it was at some point (see GetRewriteCount).
//
// Buffers come from the shared small-block pools (2 x capacity bytes), larger ones from the
// heap. A failed allocation leaves the text unchanged and is reported as null or false.
#pragma once

#include <cstdint>
#include <string_view>

class CTextHolderImpl {
public:
    CTextHolderImpl() = default;
    virtual ~CTextHolderImpl();
    CTextHolderImpl(const CTextHolderImpl&) = delete;
    CTextHolderImpl& operator=(const CTextHolderImpl&) = delete;

    // Room for `count` more characters at the end of the text, which the caller fills; the
    // length already counts them. Null (nothing changed) for a negative count or when no
    // buffer can be had.
    [[nodiscard]] char16_t* AppendText(int32_t count);
    // Replaces the text by a copy of `text` (null is taken as empty); false when no room
    // could be had (the text is then empty).
    bool SetText(const char16_t* text);
    bool SetText(std::u16string_view text);
    // Empties the text (the buffer is kept); true.
    bool ClearText();
    // The length without trailing NUL characters (the stored length is shortened to it).
    int32_t GetLength();
    // The buffer (null until the first append).
    const char16_t* GetBuffer() const noexcept { return m_text; }
    int32_t GetCapacity() const noexcept { return m_capacity; }
    // The stored length, trailing NULs included.
    int32_t GetStoredLength() const noexcept { return m_length; }
    // The count of changes other than appends so far: while it stays the same, the text
    // still begins with every character it held before.
    uint32_t GetRewriteCount() const noexcept { return m_rewrites; }

protected:
    // Shortens the text to `length` (0 <= length <= the current length).
    void CutTo(int32_t length) noexcept;
    // Exchanges buffers, lengths and capacities with `other`.
    void SwapText(CTextHolderImpl& other) noexcept;

private:
    void DropTrailingNuls() noexcept;

    char16_t* m_text = nullptr;
    int32_t m_length = 0;
    int32_t m_capacity = 0;
    uint32_t m_rewrites = 0;
};
