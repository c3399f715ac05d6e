// CStaticName: an attribute name with static storage, checked when the program is compiled.
//
// Typed setters store their attribute under a literal name without copying it (the map
// key points at the literal). Taking the name as CStaticName, whose constructor runs only
// at compile time, makes sure such a key can only ever be a constant of the program: a
// name computed at run time does not compile. Names that arrive at run time (from the
// parser) go through SetAttribute, which copies them.
#pragma once

#include <cstddef>
#include <string_view>

class CStaticName {
public:
    // From a string literal (or another constant with static storage).
    consteval CStaticName(const char16_t* text) : m_text(text), m_length(LengthOf(text)) {}

    constexpr const char16_t* c_str() const noexcept { return m_text; }
    constexpr std::u16string_view view() const noexcept { return {m_text, m_length}; }
    constexpr size_t size() const noexcept { return m_length; }

private:
    static consteval size_t LengthOf(const char16_t* text) {
        size_t n = 0;
        while (text[n] != u'\0') ++n;
        return n;
    }

    const char16_t* m_text;
    size_t m_length;
};
