// NewGuidString: a new random (version 4) GUID as 36 lowercase characters without braces,
// 8-4-4-4-12 hexadecimal digits; the empty text when no random bytes can be had (there is
// no weaker fallback). The document's identifier (vtx:uuid) is made with it.
#pragma once

#include <string>

std::u16string NewGuidString();
