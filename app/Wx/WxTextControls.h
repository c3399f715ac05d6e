// Two controls of the main window that show more than a static text can:
//
// CPortText, the port text: its first line ("Connect your CAT software to serial port:") as
//   a centred label in the upper half of its place, and the rest, the port's name that the
//   user copies into the CAT software, in the lower half as a read-only text that can be
//   selected and copied. A name too wide for the place is drawn in a smaller font, down to a
//   floor, so that it is seen whole; its tooltip holds it too. A text without a line feed
//   (the error when no virtual port exists) is the label alone.
//
// CDataLine, the data line: a sunken box that shows the transcript's last two lines as rows
//   (DataLineRows): carriage returns are not shown, long lines are broken at blanks, and when
//   the rows do not all fit, the newest ones are kept, so the newest text is the bottom row.
#pragma once

#include <wx/panel.h>

#include <string>
#include <string_view>

class wxStaticText;
class wxTextCtrl;

namespace nimbrel::app::wxview {

class CPortText final : public wxPanel {
public:
    // `place`: the control's rectangle in `parent`, in pixels.
    CPortText(wxWindow* parent, const wxRect& place);
    void SetText(std::u16string_view text);
    [[nodiscard]] const std::u16string& Text() const { return m_text; }
    // The port's name as the field holds it (empty when the text has no second line).
    [[nodiscard]] std::u16string Name() const;

private:
    void FitName();

    std::u16string m_text;
    wxStaticText* m_caption = nullptr;
    wxTextCtrl* m_name = nullptr;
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
