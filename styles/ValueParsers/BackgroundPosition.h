// "style:position" of a background image: one or two words naming the horizontal and the
// vertical place of the picture, in either order ("top left", "left top", "center").
#pragma once

#include <cstdint>

// Position codes shared by both outputs: left 0, center 1, right 2, top 3, bottom 4.
// The text is split at its first blank (without writing to it). A first word beginning
// with 'b', 'c' or 't' is the vertical word and the second the horizontal one; otherwise
// the first is horizontal and the second vertical. Each word goes through
// ParseBackgroundVerticalPos / ParseBackgroundHorizontalPos; an absent word (or a null
// text) gives 1, center. False only when an output is null.
bool ParseBackgroundPosition(const char16_t* text, int32_t* outHorizontal, int32_t* outVertical);
