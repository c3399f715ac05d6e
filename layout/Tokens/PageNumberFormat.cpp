// Page numbers in decimal, roman and letter styles: see PageNumberFormat.h.
#include "layout/Tokens/PageNumberFormat.h"

#include <cstdio>

namespace {

// Appends characters to a NUL-terminated buffer, dropping what does not fit.
class CBufferWriter {
public:
    CBufferWriter(char16_t* buffer, size_t size) : m_buffer(buffer), m_size(buffer ? size : 0) {
        if (m_size > 0) m_buffer[0] = 0;
    }
    void Put(char16_t c) {
        if (m_size == 0 || m_count + 1 >= m_size) return;
        m_buffer[m_count++] = c;
        m_buffer[m_count] = 0;
    }
    bool Full() const noexcept { return m_size == 0 || m_count + 1 >= m_size; }
    size_t Count() const noexcept { return m_count; }

private:
    char16_t* m_buffer;
    size_t m_size;
    size_t m_count = 0;
};

size_t FormatDecimal(int32_t number, char16_t* buffer, size_t size) {
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%d", number);
    CBufferWriter out(buffer, size);
    for (int i = 0; i < n; ++i) out.Put(static_cast<char16_t>(text[i]));
    return out.Count();
}

// Upper-cases the ASCII letters of the first `count` characters.
void UpperCase(char16_t* buffer, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (buffer[i] >= u'a' && buffer[i] <= u'z') buffer[i] = static_cast<char16_t>(buffer[i] - u'a' + u'A');
}

}  // namespace

size_t FormatRomanNumber(int32_t number, char16_t* buffer, size_t size) {
    CBufferWriter out(buffer, size);
    if (number <= 0) return 0;
    // Every thousand is one "m"; stop once the buffer is full (2147483 of them would not fit).
    for (int32_t thousands = number / 1000; thousands > 0 && !out.Full(); --thousands) out.Put(u'm');
    static constexpr char16_t kTriples[3][3] = {{u'c', u'd', u'm'}, {u'x', u'l', u'c'}, {u'i', u'v', u'x'}};
    // The pattern of each digit over (one, five, ten): 0 one, 1 five, 2 ten.
    static constexpr const char* kDigitPatterns[10] = {"", "0", "00", "000", "01", "1", "10", "100", "1000", "02"};
    const int32_t digits[3] = {number / 100 % 10, number / 10 % 10, number % 10};
    for (int place = 0; place < 3; ++place)
        for (const char* p = kDigitPatterns[digits[place]]; *p; ++p) out.Put(kTriples[place][*p - '0']);
    return out.Count();
}

size_t FormatAlphabeticNumber(int32_t number, char16_t* buffer, size_t size) {
    CBufferWriter out(buffer, size);
    if (number <= 0) return 0;
    // Bijective base 26, gathered right to left (at most 7 letters for a 32-bit number).
    char16_t letters[8];
    size_t count = 0;
    uint32_t n = static_cast<uint32_t>(number);
    while (n > 0 && count < sizeof letters / sizeof letters[0]) {
        letters[count++] = static_cast<char16_t>(u'a' + (n - 1) % 26);
        n = (n - 1) / 26;
    }
    while (count > 0) out.Put(letters[--count]);
    return out.Count();
}

size_t FormatPageNumber(char16_t* buffer, size_t size, int32_t number, std::u16string_view format) {
    if (format == u"I" || format == u"i") {
        const size_t n = FormatRomanNumber(number, buffer, size);
        if (format == u"I") UpperCase(buffer, n);
        return n;
    }
    if (format == u"A" || format == u"a") {
        const size_t n = FormatAlphabeticNumber(number, buffer, size);
        if (format == u"A") UpperCase(buffer, n);
        return n;
    }
    return FormatDecimal(number, buffer, size);
}

std::u16string FormatPageNumber(int32_t number, std::u16string_view format) {
    char16_t buffer[kPageNumberBufferChars];
    const size_t n = FormatPageNumber(buffer, kPageNumberBufferChars, number, format);
    return std::u16string(buffer, n);
}
