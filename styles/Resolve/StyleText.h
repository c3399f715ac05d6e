// SStyleText: a text held by a resolved style record, owned by the record.
//
// Resolved records copy the attribute texts they take (names, font names, borders ...),
// so a record never points into an element that may change or die after resolution.
// "Absent" (null) and "present but empty" are different states.
#pragma once

#include <string>
#include <string_view>

struct SStyleText {
    SStyleText() = default;

    // Null clears; anything else is copied.
    void Set(const char16_t* text) {
        if (text) {
            m_text.assign(text);
            m_present = true;
        } else {
            Clear();
        }
    }
    void Clear() noexcept {
        m_text.clear();
        m_present = false;
    }
    bool IsNull() const noexcept { return !m_present; }
    // The text, or null when absent. Valid until the record changes.
    const char16_t* Get() const noexcept { return m_present ? m_text.c_str() : nullptr; }
    std::u16string_view View() const noexcept { return m_text; }
    // True when present and equal to `text`.
    bool Equals(std::u16string_view text) const noexcept { return m_present && m_text == text; }

private:
    std::u16string m_text;
    bool m_present = false;
};
