// Comparing names without regard to letter case, as the issue definitions and quick issues
// are looked up ("Objection" is found as "OBJECTION").
//
// Each UTF-16 unit is folded to lower case before it is compared: ASCII, Latin-1,
// Latin Extended-A, Greek and Cyrillic capitals map to their small letters; every other
// unit stands for itself. The order is that of the folded units (code-unit order), so it
// is the same on every machine and in every locale; surrogate pairs compare by their
// units.
#pragma once

#include <string_view>

// The lower-case form of one unit (see the top).
char16_t FoldCase(char16_t c) noexcept;
// <0, 0 or >0 as `a` sorts before, with or after `b` once both are folded.
int CompareNoCase(std::u16string_view a, std::u16string_view b) noexcept;
inline bool EqualsNoCase(std::u16string_view a, std::u16string_view b) noexcept {
    return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

// The ordering of the name indexes; transparent, so a lookup takes a view.
struct SNoCaseLess {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const noexcept { return CompareNoCase(a, b) < 0; }
};
