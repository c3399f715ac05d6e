// The port text and the data line (see WxTextControls.h).
#include "app/Wx/WxTextControls.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/dcbuffer.h>
#include <wx/menu.h>
#include <wx/renderer.h>
#include <wx/settings.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cstdlib>

#include "app/Dialogs/DialogModels.h"
#include "app/Wx/PortNameRows.h"
#include "app/Wx/WxText.h"

namespace nimbrel::app::wxview {

namespace {

// Pixels kept free around the rows: room for the focus frame.
constexpr int kNamePad = 2;

void PutOnClipboard(const std::u16string& text, bool primary) {
    if (text.empty()) return;
    wxTheClipboard->UsePrimarySelection(primary);
    if (wxTheClipboard->Open()) {
        wxTheClipboard->SetData(new wxTextDataObject(ToWx(text)));
        wxTheClipboard->Close();
    }
    wxTheClipboard->UsePrimarySelection(false);
}

}  // namespace

// Starts one pixel tall with the window's font. SetName gives the control its real height and the
// rows' font.
CPortName::CPortName(wxWindow* parent, const wxPoint& at, int width)
    : wxWindow(parent, wxID_ANY, at, wxSize(width, 1), wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE), m_font(GetFont()) {
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) { OnPaint(); });
    const auto mouse = [this](wxMouseEvent& e) { OnMouse(e); };
    Bind(wxEVT_LEFT_DOWN, mouse);
    Bind(wxEVT_LEFT_UP, mouse);
    Bind(wxEVT_LEFT_DCLICK, mouse);
    Bind(wxEVT_MOTION, mouse);
    // When the capture is lost, the drag ends, so later motion without the button can no longer
    // move the caret.
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { m_dragging = false; });
    Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) { OnKey(e); });
    Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent&) { OnContextMenu(); });
    // These commands come from the context menu built in OnContextMenu.
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { Copy(false); }, wxID_COPY);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { Select(0, m_name.size()); }, wxID_SELECTALL);
    // A change of focus repaints to draw or remove the focus frame. Skip lets the toolkit's own
    // focus handling go on.
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
        Refresh();
        e.Skip();
    });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
        Refresh();
        e.Skip();
    });
}

// Line feeds are replaced one for one by blanks, so the name keeps its length and offsets into
// m_name still match the drawn characters. A new name also resets the selection and ends any drag.
void CPortName::SetName(std::u16string_view name) {
    m_name.assign(name);
    std::replace(m_name.begin(), m_name.end(), u'\n', u' ');
    m_anchor = m_caret = 0;
    m_dragging = false;
    const wxFont windowFont = GetFont();
    // Measures text in a copy of the window's font at any point size, so that LayOutPortName can
    // try smaller sizes until the rows fit.
    const auto measure = [this, &windowFont](std::u16string_view text, double points) {
        wxFont font = windowFont;
        font.SetFractionalPointSize(points);
        int width = 0;
        GetTextExtent(ToWx(text), &width, nullptr, nullptr, nullptr, &font);
        return width;
    };
    // The rows get the width minus the padding on both sides: a control 200 pixels wide lays out
    // in 196.
    const int width = GetSize().x;
    const SPortNameLayout layout =
        LayOutPortName(m_name, width - 2 * kNamePad, windowFont.GetFractionalPointSize(), measure);
    m_font = windowFont;
    m_font.SetFractionalPointSize(layout.points);

    // Every row is as tall as the tallest (a character from a fallback font may be taller).
    int rowHeight = 1;
    // Each row is measured in the chosen font, and the tallest gives the common row height, which
    // is never below 1.
    for (const SPortNameRow& r : layout.rows) {
        int height = 0;
        GetTextExtent(ToWx(std::u16string_view(m_name).substr(r.begin, r.end - r.begin)), nullptr, &height, nullptr,
                      nullptr, &m_font);
        rowHeight = std::max(rowHeight, height);
    }
    m_rows.clear();
    int y = kNamePad;
    for (const SPortNameRow& r : layout.rows) {
        // The last stop's x is the row's width. The row is centred but never starts left of the
        // padding: with width 200, a 150-pixel row starts at 25, and a 198-pixel row at 2 rather
        // than 1.
        const int rowWidth = r.stops.back().second;
        const int left = std::max(kNamePad, (width - rowWidth) / 2);
        SRowPlace row{r.begin, r.end, wxRect(left, y, rowWidth, rowHeight), r.stops};
        // Stops are moved into control coordinates, so XOf and OffsetAt compare them with mouse
        // and paint positions directly.
        for (auto& stop : row.stops) stop.second += left;
        m_rows.push_back(std::move(row));
        y += rowHeight;
    }
    // With two 16-pixel rows, y ends at 34 and the height is 36. An empty name shrinks the control
    // to one pixel.
    SetSize(width, m_rows.empty() ? 1 : y + kNamePad);
    SetToolTip(ToWx(m_name));
    Refresh();
}

std::vector<CPortName::SRow> CPortName::Rows() const {
    std::vector<SRow> rows;
    for (const SRowPlace& r : m_rows) rows.push_back({m_name.substr(r.begin, r.end - r.begin), r.bounds});
    return rows;
}

std::u16string CPortName::Selected() const {
    // The anchor lies after the caret when the drag went left, so the two are ordered first.
    const auto [from, to] = std::minmax(m_anchor, m_caret);
    return m_name.substr(from, to - from);
}

// Returns the x of the first stop at or after `offset`. An offset past the row's last stop gives
// the row's right edge.
int CPortName::XOf(const SRowPlace& row, size_t offset) const {
    for (const auto& [at, x] : row.stops) {
        if (at >= offset) return x;
    }
    return row.stops.back().second;
}

size_t CPortName::OffsetAt(const wxPoint& at) const {
    if (m_rows.empty()) return 0;
    // Above the first row is its start, below the last row its end.
    if (at.y < m_rows.front().bounds.y) return 0;
    if (at.y >= m_rows.back().bounds.GetBottom() + 1) return m_name.size();
    const SRowPlace* row = &m_rows.back();
    // The row is the first one whose bottom lies below the point.
    for (const SRowPlace& r : m_rows) {
        if (at.y < r.bounds.GetBottom() + 1) {
            row = &r;
            break;
        }
    }
    // The nearest boundary between two characters.
    size_t best = row->begin;
    int bestDistance = -1;
    // Takes the stop nearest in x, and on a tie the earlier one. With stops at x 10, 18 and 26, a
    // click at 21 gives the stop at 18.
    for (const auto& [offset, x] : row->stops) {
        const int distance = std::abs(at.x - x);
        if (bestDistance < 0 || distance < bestDistance) {
            best = offset;
            bestDistance = distance;
        }
    }
    return best;
}

void CPortName::Select(size_t anchor, size_t caret) {
    m_anchor = anchor;
    m_caret = caret;
    Refresh();
    // During a drag the primary selection is left alone. The button's release clears m_dragging
    // before its own Select, so the finished selection is copied once.
    if (!m_dragging) Copy(true);
}

void CPortName::Copy(bool primary) const {
    PutOnClipboard(Selected(), primary);
}

void CPortName::OnMouse(wxMouseEvent& e) {
    const wxEventType type = e.GetEventType();
    if (type == wxEVT_LEFT_DOWN) {
        SetFocus();
        m_dragging = true;
        // The capture keeps the drag going when the mouse leaves the control.
        if (!HasCapture()) CaptureMouse();
        const size_t at = OffsetAt(e.GetPosition());
        // Shift extends from the old anchor; a plain press collapses the selection at the press.
        Select(e.ShiftDown() ? m_anchor : at, at);
    } else if (type == wxEVT_MOTION) {
        if (m_dragging && e.LeftIsDown()) {
            const size_t at = OffsetAt(e.GetPosition());
            // Only a change of caret repaints.
            if (at != m_caret) Select(m_anchor, at);
        }
    } else if (type == wxEVT_LEFT_DCLICK) {
        // The whole name: the second press of a double click ends any drag it began.
        m_dragging = false;
        if (HasCapture()) ReleaseMouse();
        Select(0, m_name.size());
    } else if (type == wxEVT_LEFT_UP && m_dragging) {
        // The selection ends where the button is let go (the toolkit may have merged the
        // movements before it into this event).
        if (HasCapture()) ReleaseMouse();
        m_dragging = false;
        Select(m_anchor, OffsetAt(e.GetPosition()));
    }
    e.Skip();
}

void CPortName::OnKey(wxKeyEvent& e) {
    const int key = e.GetKeyCode();
    // The modifiers must be exactly Ctrl, so Ctrl+Shift+C falls through to Skip.
    if (e.GetModifiers() == wxMOD_CONTROL && (key == 'C' || key == WXK_INSERT)) {
        Copy(false);
    } else if (e.GetModifiers() == wxMOD_CONTROL && key == 'A') {
        Select(0, m_name.size());
    } else {
        e.Skip();
    }
}

void CPortName::OnContextMenu() {
    wxMenu menu;
    menu.Append(wxID_COPY);
    menu.Append(wxID_SELECTALL);
    // Copy is greyed for an empty selection; Select All is always available.
    menu.Enable(wxID_COPY, m_anchor != m_caret);
    PopupMenu(&menu);
}

void CPortName::OnPaint() {
    // The window's own background is under it, as under a label.
    wxPaintDC dc(this);
    dc.SetFont(m_font);
    // The text takes the static text's colour.
    const wxColour ink = wxStaticText::GetClassDefaultAttributes().colFg;  // as the caption above
    const auto [from, to] = std::minmax(m_anchor, m_caret);
    wxRect all;
    for (const SRowPlace& row : m_rows) {
        const wxString text = ToWx(std::u16string_view(m_name).substr(row.begin, row.end - row.begin));
        dc.SetTextForeground(ink);
        dc.DrawText(text, row.bounds.x, row.bounds.y);
        // The rows' union, grown by one pixel, is where the focus frame goes; that stays inside
        // kNamePad.
        all.Union(row.bounds);
        if (from >= row.end || to <= row.begin || from == to) continue;
        // The selected part: the same text drawn again over the highlight, clipped to it, so
        // that every glyph stays where it was.
        const int x0 = XOf(row, std::max(from, row.begin));
        const int x1 = XOf(row, std::min(to, row.end));
        // The highlight is at least one pixel wide.
        const wxRect marked(x0, row.bounds.y, std::max(1, x1 - x0), row.bounds.height);
        // The clipper limits the highlight and the second, highlight-coloured drawing to `marked`;
        // outside it the first drawing stays.
        wxDCClipper clip(dc, marked);
        dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT)));
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.DrawRectangle(marked);
        dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT));
        dc.DrawText(text, row.bounds.x, row.bounds.y);
    }
    if (HasFocus() && !m_rows.empty()) wxRendererNative::Get().DrawFocusRect(this, dc, all.Inflate(1));
}

// The caption fills the upper half and the name starts at the half. The name stays hidden until a
// text with a line feed arrives.
CPortText::CPortText(wxWindow* parent, const wxRect& place)
    : wxPanel(parent, wxID_ANY, place.GetPosition(), place.GetSize(), wxBORDER_NONE), m_placeHeight(place.height) {
    const int half = place.height / 2;
    m_caption = new wxStaticText(this, wxID_ANY, wxString(), wxPoint(0, 0), wxSize(place.width, half),
                                 wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    m_name = new CPortName(this, wxPoint(0, half), place.width);
    m_name->Hide();
}

void CPortText::SetText(std::u16string_view text) {
    // An unchanged text returns at once, so a repeated SetText keeps the user's selection in the
    // name.
    if (text == m_text) return;
    m_text.assign(text);
    // Only the first line feed splits the text. Later ones go to SetName, which shows them as
    // blanks: "A\nB\nC" gives caption "A" and name "B C".
    const size_t feed = text.find(u'\n');
    m_caption->SetLabelText(ToWx(text.substr(0, feed)));
    m_name->SetName(feed == std::u16string_view::npos ? std::u16string_view() : text.substr(feed + 1));
    m_name->Show(feed != std::u16string_view::npos);
    const int needed = m_name->IsShown() ? m_name->GetPosition().y + m_name->GetSize().y : 0;
    // The height is never below the place's height, even for a short name or a caption alone.
    SetSize(GetSize().x, std::max(m_placeHeight, needed));
}

CDataLine::CDataLine(wxWindow* parent, const wxRect& place)
    : wxPanel(parent, wxID_ANY, place.GetPosition(), place.GetSize(), wxBORDER_SUNKEN) {
    // The paint background style lets wxAutoBufferedPaintDC draw the whole area itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) { OnPaint(); });
    // The rows depend on the size, so every resize repaints.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        Refresh();
        e.Skip();
    });
}

void CDataLine::SetText(std::u16string_view text) {
    if (text == m_text) return;
    m_text.assign(text);
    Refresh();
}

void CDataLine::OnPaint() {
    wxAutoBufferedPaintDC dc(this);
    // The box's inside is cleared in the parent's background colour.
    dc.SetBackground(wxBrush(GetParent()->GetBackgroundColour()));
    dc.Clear();
    dc.SetFont(GetFont());
    dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
    constexpr int kPad = 2;
    const wxSize client = GetClientSize();
    const int rowHeight = std::max(1, dc.GetCharHeight());
    // At least one row is drawn. A client height of 40 with 16-pixel characters gives (40 - 4) /
    // 16 = 2 rows.
    const size_t rowsThatFit = static_cast<size_t>(std::max(1, (client.y - 2 * kPad) / rowHeight));
    const auto measure = [&dc](std::u16string_view row) { return dc.GetTextExtent(ToWx(row)).x; };
    // DataLineRows gets the width inside the padding and the row count, and returns the rows to
    // draw from the top down.
    const std::vector<std::u16string> rows = DataLineRows(m_text, client.x - 2 * kPad, rowsThatFit, measure);
    int y = kPad;
    for (const std::u16string& row : rows) {
        dc.DrawText(ToWx(row), kPad, y);
        y += rowHeight;
    }
}

}  // namespace nimbrel::app::wxview
