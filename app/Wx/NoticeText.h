// Where a notice's text breaks into lines, so that the notices window is no wider than the
// room it is given (about the main window's width) whatever the text holds.
//
// Lines given in the text ('\n') stay lines. Within one, words (separated by blanks) fill a
// line while they fit; the blanks at a break are dropped, blanks inside a line are kept as
// written. A word wider than the room by itself (a long path) is broken: after its last '/'
// or '-' that leaves a piece that fits, else between characters (never inside a surrogate
// pair), at least one character a line. Nothing is added at a break, so the lines joined
// again, with the dropped blanks, are the text.
//
// Toolkit-free: the window measures texts through the callback.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::app::wxview {

// The width in pixels of `text` drawn in the window's font.
using NoticeMeasure = std::function<int(std::u16string_view text)>;

// The lines of `text`, each no wider than `room` pixels (a single character wider than the
// room is a line of its own). An empty text is one empty line.
std::vector<std::u16string> WrapNoticeText(std::u16string_view text, int room, const NoticeMeasure& measure);

}  // namespace nimbrel::app::wxview
