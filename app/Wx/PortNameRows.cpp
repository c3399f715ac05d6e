// The port name's rows (see PortNameRows.h).
#include "app/Wx/PortNameRows.h"

#include <algorithm>

namespace nimbrel::app::wxview {
namespace {

// How far the font may shrink: to keep the name on one row, and at most.
constexpr double kOneRowShare = 0.8;
constexpr double kSmallestShare = 0.6;
constexpr double kStepPoints = 0.5;

// A part of the name: offsets in UTF-16 units.
struct SSpan {
    size_t begin = 0;
    size_t end = 0;
};

class CRowBreaker {
public:
    CRowBreaker(std::u16string_view name, const PortNameMeasure& measure) : m_name(name), m_measure(measure) {}

    [[nodiscard]] int Width(size_t begin, size_t end, double points) const {
        return m_measure(m_name.substr(begin, end - begin), points);
    }
    [[nodiscard]] int WidestPiece(const std::vector<SSpan>& pieces, double points) const {
        int widest = 0;
        for (const SSpan& p : pieces) widest = std::max(widest, Width(p.begin, p.end, points));
        return widest;
    }
    // The pieces of the name: each ends after a '/' or '-' or at the name's end.
    [[nodiscard]] std::vector<SSpan> Pieces() const {
        std::vector<SSpan> pieces;
        size_t begin = 0;
        for (size_t i = 0; i < m_name.size(); ++i) {
            if (m_name[i] == u'/' || m_name[i] == u'-') {
                pieces.push_back({begin, i + 1});
                begin = i + 1;
            }
        }
        if (begin < m_name.size()) pieces.push_back({begin, m_name.size()});
        return pieces;
    }
    // A piece wider than `room` is cut into its characters, so that a row may end anywhere
    // inside it; a surrogate pair stays whole.
    [[nodiscard]] std::vector<SSpan> CutWide(const std::vector<SSpan>& pieces, int room, double points) const {
        std::vector<SSpan> parts;
        for (const SSpan& p : pieces) {
            if (Width(p.begin, p.end, points) <= room) {
                parts.push_back(p);
                continue;
            }
            for (size_t at = p.begin; at < p.end;) {
                const size_t next = NextCharacter(at);
                parts.push_back({at, next});
                at = next;
            }
        }
        return parts;
    }
    // Rows of whole pieces, each filled with as many as fit in `width` (at least one).
    [[nodiscard]] std::vector<SSpan> Fill(const std::vector<SSpan>& pieces, int width, double points) const {
        std::vector<SSpan> rows;
        for (size_t i = 0; i < pieces.size();) {
            size_t j = i + 1;
            while (j < pieces.size() && Width(pieces[i].begin, pieces[j].end, points) <= width) ++j;
            rows.push_back({pieces[i].begin, pieces[j - 1].end});
            i = j;
        }
        return rows;
    }

    // A row of the layout, with where each boundary between its characters lies.
    [[nodiscard]] SPortNameRow Row(const SSpan& span, double points) const {
        SPortNameRow row{span.begin, span.end, {}};
        for (size_t at = span.begin;; at = NextCharacter(at)) {
            row.stops.emplace_back(at, at == span.begin ? 0 : Width(span.begin, at, points));
            if (at >= span.end) break;
        }
        return row;
    }

private:
    [[nodiscard]] size_t NextCharacter(size_t at) const {
        const bool pair = at + 1 < m_name.size() && m_name[at] >= 0xD800 && m_name[at] <= 0xDBFF &&
                          m_name[at + 1] >= 0xDC00 && m_name[at + 1] <= 0xDFFF;
        return at + (pair ? 2 : 1);
    }

    std::u16string_view m_name;
    const PortNameMeasure& m_measure;
};

}  // namespace

SPortNameLayout LayOutPortName(std::u16string_view name, int room, double points, const PortNameMeasure& measure) {
    SPortNameLayout layout;
    layout.points = points;
    if (name.empty()) return layout;
    const CRowBreaker breaker(name, measure);

    // One row, in the window's font or a little smaller.
    for (double p = points; p >= points * kOneRowShare; p -= kStepPoints) {
        if (breaker.Width(0, name.size(), p) <= room) {
            layout.points = p;
            layout.rows.push_back(breaker.Row({0, name.size()}, p));
            return layout;
        }
    }

    // Rows of whole pieces, in a font small enough for the widest piece.
    std::vector<SSpan> pieces = breaker.Pieces();
    double p = points;
    while (breaker.WidestPiece(pieces, p) > room && p - kStepPoints >= points * kSmallestShare) p -= kStepPoints;
    if (breaker.WidestPiece(pieces, p) > room) pieces = breaker.CutWide(pieces, room, p);
    layout.points = p;

    // As few rows as fit in the room; then the narrowest width that keeps that many rows,
    // found by halving between the widest piece and the room.
    const size_t fewest = breaker.Fill(pieces, room, p).size();
    int narrow = std::min(room, breaker.WidestPiece(pieces, p));
    int wide = room;
    while (narrow < wide) {
        const int middle = narrow + (wide - narrow) / 2;
        if (breaker.Fill(pieces, middle, p).size() <= fewest) {
            wide = middle;
        } else {
            narrow = middle + 1;
        }
    }
    for (const SSpan& row : breaker.Fill(pieces, wide, p)) layout.rows.push_back(breaker.Row(row, p));
    return layout;
}

}  // namespace nimbrel::app::wxview
