// The port text and the data line (see WxTextControls.h).
#include "app/Wx/WxTextControls.h"

#include <wx/dcbuffer.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "app/Dialogs/DialogModels.h"
#include "app/Wx/WxText.h"

namespace nimbrel::app::wxview {

namespace {
// The smallest point size the port's name shrinks to before it is left to scroll.
constexpr double kSmallestNamePoints = 5.0;
}  // namespace

CPortText::CPortText(wxWindow* parent, const wxRect& place)
    : wxPanel(parent, wxID_ANY, place.GetPosition(), place.GetSize(), wxBORDER_NONE) {
    const int half = place.height / 2;
    m_caption = new wxStaticText(this, wxID_ANY, wxString(), wxPoint(0, 0), wxSize(place.width, half),
                                 wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    m_name =
        new wxTextCtrl(this, wxID_ANY, wxString(), wxPoint(0, half), wxSize(place.width, place.height - half),
                       wxTE_MULTILINE | wxTE_READONLY | wxTE_NO_VSCROLL | wxTE_CENTRE | wxTE_CHARWRAP | wxBORDER_NONE);
    // Read only, it looks like the label above it; it still takes the focus for selecting.
    m_name->SetBackgroundColour(parent->GetBackgroundColour());
    m_name->Hide();
}

void CPortText::SetText(std::u16string_view text) {
    if (text == m_text) return;
    m_text.assign(text);
    const size_t feed = text.find(u'\n');
    m_caption->SetLabelText(ToWx(text.substr(0, feed)));
    if (feed == std::u16string_view::npos) {
        m_name->Hide();
        m_name->ChangeValue(wxString());
        return;
    }
    std::u16string name(text.substr(feed + 1));
    std::replace(name.begin(), name.end(), u'\n', u' ');
    m_name->ChangeValue(ToWx(name));
    m_name->SetToolTip(ToWx(name));
    FitName();
    m_name->Show();
}

std::u16string CPortText::Name() const {
    return m_name->IsShown() ? FromWx(m_name->GetValue()) : std::u16string();
}

void CPortText::FitName() {
    // The field keeps a few pixels of margin on each side.
    const int room = m_name->GetSize().x - 12;
    wxFont font = GetFont();
    const wxString name = m_name->GetValue();
    int width = 0;
    GetTextExtent(name, &width, nullptr, nullptr, nullptr, &font);
    while (width > room && font.GetFractionalPointSize() - 0.5 >= kSmallestNamePoints) {
        font.SetFractionalPointSize(font.GetFractionalPointSize() - 0.5);
        GetTextExtent(name, &width, nullptr, nullptr, nullptr, &font);
    }
    m_name->SetFont(font);
}

CDataLine::CDataLine(wxWindow* parent, const wxRect& place)
    : wxPanel(parent, wxID_ANY, place.GetPosition(), place.GetSize(), wxBORDER_SUNKEN) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) { OnPaint(); });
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
    dc.SetBackground(wxBrush(GetParent()->GetBackgroundColour()));
    dc.Clear();
    dc.SetFont(GetFont());
    dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
    constexpr int kPad = 2;
    const wxSize client = GetClientSize();
    const int rowHeight = std::max(1, dc.GetCharHeight());
    const size_t rowsThatFit = static_cast<size_t>(std::max(1, (client.y - 2 * kPad) / rowHeight));
    const auto measure = [&dc](std::u16string_view row) { return dc.GetTextExtent(ToWx(row)).x; };
    const std::vector<std::u16string> rows = DataLineRows(m_text, client.x - 2 * kPad, rowsThatFit, measure);
    int y = kPad;
    for (const std::u16string& row : rows) {
        dc.DrawText(ToWx(row), kPad, y);
        y += rowHeight;
    }
}

}  // namespace nimbrel::app::wxview
