// TWideNamePtrMap: a map from a UTF-16 name to a pointer (owning or not), the shape of the
// element vocabularies, the style registry's families and the font-face index.
//
// Names are in ordinal order of their 16-bit units (std::u16string compares them
// unsigned; equal names are not less), and the comparison is transparent, so a lookup
// takes a std::u16string_view without building a key. The map owns copies of its names.
#pragma once

#include <functional>
#include <map>
#include <string>

template <typename Pointer>
using TWideNamePtrMap = std::map<std::u16string, Pointer, std::less<>>;
