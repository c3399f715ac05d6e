// Where the port's name breaks into rows, and in which font size, so that what a person reads
// in the window is the name itself: the user types or copies it into the CAT software.
//
// The name is a path. It is cut into pieces after each '/' and '-' it holds; a row is one or
// more whole pieces, so a row ends only where the name has a '/' or '-', and nothing is added
// at a break (no hyphen). In order of preference:
//   1. the whole name on one row in the window's font;
//   2. one row in a font at most a fifth smaller;
//   3. as few rows as possible in the window's font, their breaks chosen so that the widest
//      row is as narrow as it can be (rows of even length rather than a long row and a short
//      tail);
//   4. when a piece is wider than a row, the font shrinks until every piece fits, down to
//      60 % of the window's font;
//   5. a piece still too wide at that size is broken between characters (never inside a
//      character), again adding nothing.
// Toolkit-free: the window measures texts through the callback.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrel::app::wxview {

// The width in pixels of `text` drawn in the window's font at `points`.
using PortNameMeasure = std::function<int(std::u16string_view text, double points)>;

struct SPortNameRow {
    size_t begin = 0;  // offsets into the name, in UTF-16 units
    size_t end = 0;
    // Each boundary between the row's characters (its start and end too): the offset into
    // the name and its x in pixels from the row's start. The last one's x is the row's width.
    std::vector<std::pair<size_t, int>> stops;
};

struct SPortNameLayout {
    double points = 0;
    std::vector<SPortNameRow> rows;  // in order; together they hold the name exactly once
};

// Lays `name` out in rows no wider than `room` pixels (each row at least one character);
// `points` is the window's font size. An empty name has no rows.
SPortNameLayout LayOutPortName(std::u16string_view name, int room, double points, const PortNameMeasure& measure);

}  // namespace nimbrel::app::wxview
