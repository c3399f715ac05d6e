// Two controls of the main window that show more than a static text can:
//
// CPortText, the port text: its first line ("Connect your CAT software to serial port:") as
//   a centred label in the upper half of its place, and under it the rest, the port's name
//   that the user types or copies into the CAT software (CPortName). A text without a line
//   feed (the error when no virtual port exists) is the label alone. The control is as tall
//   as the name's rows need, never less than its place; the window makes room below it.
//
// CPortName, the port's name: drawn by the control itself in rows (LayOutPortName: breaks
//   only after a '/' or '-' of the name, nothing added at a break, a smaller font where it
//   must), centred, every row whole. It is selected as text in a field is: with the mouse
//   (a drag, a double click for the whole name) or Ctrl+A, and copied with Ctrl+C,
//   Ctrl+Insert or its context menu; a selection is also the X primary selection. What is
//   copied is the name's own text: the breaks between rows are not in it. Its tooltip
//   holds the name.
//
// CDataLine, the data line: a sunken box that shows the transcript's last two lines as rows
//   (DataLineRows): carriage returns are not shown, long lines are broken at blanks, and when
//   the rows do not all fit, the newest ones are kept, so the newest text is the bottom row.
#pragma once

#include <wx/font.h>
#include <wx/panel.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

class wxStaticText;

namespace nimbrel::app::wxview {

class CPortName final : public wxWindow {
public:
    // A row as the control draws it: its text and its place in the control.
    struct SRow {
        std::u16string text;
        wxRect bounds;
    };

    // `at`, `width`: the control's place in `parent`, in pixels; its height follows its rows.
    CPortName(wxWindow* parent, const wxPoint& at, int width);
    // Shows `name` (a line feed in it is shown as a blank) and takes the height its rows need.
    void SetName(std::u16string_view name);
    [[nodiscard]] const std::u16string& Name() const { return m_name; }
    [[nodiscard]] std::vector<SRow> Rows() const;
    // The font size the rows are drawn in, and the window's own.
    [[nodiscard]] double Points() const { return m_font.GetFractionalPointSize(); }
    [[nodiscard]] double WindowPoints() const { return GetFont().GetFractionalPointSize(); }
    [[nodiscard]] std::u16string Selected() const;

private:
    // A row's place and, for each boundary between its characters, the offset into the name
    // and the x at which it lies.
    struct SRowPlace {
        size_t begin = 0;
        size_t end = 0;
        wxRect bounds;
        std::vector<std::pair<size_t, int>> stops;
    };

    void OnPaint();
    void OnMouse(wxMouseEvent& e);
    void OnKey(wxKeyEvent& e);
    void OnContextMenu();
    [[nodiscard]] size_t OffsetAt(const wxPoint& at) const;
    [[nodiscard]] int XOf(const SRowPlace& row, size_t offset) const;
    void Select(size_t anchor, size_t caret);
    // Puts the selection on the clipboard, or on the primary selection.
    void Copy(bool primary) const;

    std::u16string m_name;
    wxFont m_font;
    std::vector<SRowPlace> m_rows;
    size_t m_anchor = 0;
    size_t m_caret = 0;
    bool m_dragging = false;
};

class CPortText final : public wxPanel {
public:
    // `place`: the control's rectangle in `parent`, in pixels; it grows downwards for a name
    // of several rows.
    CPortText(wxWindow* parent, const wxRect& place);
    void SetText(std::u16string_view text);
    [[nodiscard]] const std::u16string& Text() const { return m_text; }
    [[nodiscard]] const CPortName* NameControl() const { return m_name; }

private:
    std::u16string m_text;
    int m_placeHeight = 0;
    wxStaticText* m_caption = nullptr;
    CPortName* m_name = nullptr;
};

class CDataLine final : public wxPanel {
public:
    CDataLine(wxWindow* parent, const wxRect& place);
    void SetText(std::u16string_view text);
    [[nodiscard]] const std::u16string& Text() const { return m_text; }

private:
    void OnPaint();

    std::u16string m_text;
};

}  // namespace nimbrel::app::wxview
