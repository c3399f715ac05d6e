// The notices window (see WxNotices.h).
#include "app/Wx/WxNotices.h"

#include <wx/button.h>
#include <wx/display.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

#include "app/Dialogs/CorvaneToCloudDlg.h"
#include "app/Wx/NoticeText.h"
#include "app/Wx/WxText.h"
#include "platform/text_codec.h"

namespace nimbrel::app::wxview {

namespace {

// The margin around the remarks and between them, in dialog units.
constexpr int kMarginDlu = 7;

// One line of Describe(): what, then its rectangle.
std::string Line(const std::string& what, const wxRect& r) {
    return what + " " + std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.width) + " " +
           std::to_string(r.height);
}

}  // namespace

CNoticesWindow::CNoticesWindow(wxWindow* owner, std::function<void()> onClosed, std::function<bool()> closeOwner)
    : wxDialog(owner, wxID_ANY, ToWx(CCorvaneToCloudDlg::kCaption), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxCLOSE_BOX),
      m_owner(owner),
      m_onClosed(std::move(onClosed)),
      m_closeOwner(std::move(closeOwner)) {
    const int margin = ConvertDialogToPixels(wxSize(kMarginDlu, 0)).x;
    auto* all = new wxBoxSizer(wxVERTICAL);
    all->Add(new wxBoxSizer(wxVERTICAL), 0, wxLEFT | wxRIGHT | wxTOP, margin);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    m_ok = new wxButton(this, wxID_OK, "OK");
    buttons->Add(m_ok, 0);
    all->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, margin);
    SetSizer(all);
    m_ok->SetDefault();
    m_ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Dismiss(); });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnClose(); });
    // Enter and Escape close it wherever the focus is; no other key does anything here.
    SetEscapeId(wxID_NONE);
    SetAffirmativeId(wxID_NONE);
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
        const int key = e.GetKeyCode();
        if (key == WXK_ESCAPE) {
            OnClose();
        } else if (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) {
            Dismiss();
        } else {
            e.Skip();
        }
    });
}

int CNoticesWindow::Room() const {
    const int margin = ConvertDialogToPixels(wxSize(kMarginDlu, 0)).x;
    int room = m_owner->GetClientSize().x - 2 * margin;
    const int display = wxDisplay::GetFromWindow(m_owner);
    const wxRect area = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
    // The window's own frame takes a few pixels beside the margins.
    room = std::min(room, area.width - 4 * margin);
    return std::max(room, margin);
}

void CNoticesWindow::Add(std::u16string_view text, bool front) {
    if (!m_texts.empty() && text == m_last) {
        if (m_owner->IsShown()) Reveal(front);
        return;
    }
    m_last.assign(text);
    std::vector<std::u16string> lines =
        WrapNoticeText(text, Room(), [this](std::u16string_view piece) { return GetTextExtent(ToWx(piece)).x; });
    std::u16string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) joined += u'\n';
        joined += lines[i];
    }

    auto* label = new wxStaticText(this, wxID_ANY, wxString());
    label->SetLabelText(ToWx(joined));  // as it stands: '&' is no mnemonic
    const int margin = ConvertDialogToPixels(wxSize(kMarginDlu, 0)).x;
    wxSizer* remarks = GetSizer()->GetItem(size_t{0})->GetSizer();
    remarks->Add(label, 0, wxBOTTOM, margin);
    m_texts.push_back(label);
    m_lines.push_back(std::move(lines));
    if (m_texts.size() > kMaxRemarks) {
        remarks->Detach(m_texts.front());
        m_texts.front()->Destroy();
        m_texts.erase(m_texts.begin());
        m_lines.erase(m_lines.begin());
    }
    GetSizer()->SetSizeHints(this);
    Layout();
    if (m_owner->IsShown()) Reveal(front);
}

void CNoticesWindow::Reveal(bool front) {
    Place();
    if (!front) {
        ShowWithoutActivating();
        return;
    }
    // Shown as a new window is: the window manager (or, without one, the toolkit) gives it
    // the keyboard, and takes it back to the main window when it closes. Raising it by hand
    // would fight that, and the main window could lose its keys for good.
    Show();
    m_ok->SetFocus();
}

void CNoticesWindow::Place() {
    const int display = wxDisplay::GetFromWindow(m_owner);
    const wxRect area = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
    const wxRect mine = GetScreenRect();
    // Once placed, it moves only when it grew out of the screen.
    if (m_placed && area.Contains(mine)) return;
    m_placed = true;
    // Where it covers nothing of the main window (whose status line and light say how the run
    // ends): below it, its left edges in line; else beside it, right or left, its tops in
    // line; else above it; else the main window moves to make room (below). Only on a screen
    // too small for the two side by side or one below the other does it lie over the main
    // window, as low as the screen allows (over its foot rather than its port text).
    const wxRect owner = m_owner->GetScreenRect();
    const int gap = ConvertDialogToPixels(wxSize(0, kMarginDlu)).y;
    const auto clampX = [&](int x) {
        return std::clamp(x, area.x, std::max(area.x, area.GetRight() + 1 - mine.width));
    };
    const auto clampY = [&](int y) {
        return std::clamp(y, area.y, std::max(area.y, area.GetBottom() + 1 - mine.height));
    };
    const wxRect candidates[] = {
        wxRect(clampX(owner.x), owner.GetBottom() + 1 + gap, mine.width, mine.height),
        wxRect(owner.GetRight() + 1 + gap, clampY(owner.y), mine.width, mine.height),
        wxRect(owner.x - gap - mine.width, clampY(owner.y), mine.width, mine.height),
        wxRect(clampX(owner.x), owner.y - gap - mine.height, mine.width, mine.height),
    };
    for (const wxRect& place : candidates) {
        if (area.Contains(place)) {
            Move(place.GetPosition());
            return;
        }
    }
    // Else the main window moves, as little as it must, so that the two stand side by side or
    // one below the other: its status line stays in sight (a 1024 x 768 screen has room for
    // that, not for the notice beside the main window centred).
    const auto moveOwner = [&](int x, int y) {
        m_owner->Move(m_owner->GetPosition() + wxPoint(x - owner.x, y - owner.y));
    };
    const int pairWidth = owner.width + gap + mine.width;
    const int pairHeight = owner.height + gap + mine.height;
    if (pairWidth <= area.width && std::max(owner.height, mine.height) <= area.height) {
        const int x = std::clamp(owner.x, area.x, area.GetRight() + 1 - pairWidth);
        const int y = std::clamp(owner.y, area.y, area.GetBottom() + 1 - std::max(owner.height, mine.height));
        moveOwner(x, y);
        Move(x + owner.width + gap, y);
        return;
    }
    if (pairHeight <= area.height && std::max(owner.width, mine.width) <= area.width) {
        const int x = std::clamp(owner.x, area.x, area.GetRight() + 1 - std::max(owner.width, mine.width));
        const int y = std::clamp(owner.y, area.y, area.GetBottom() + 1 - pairHeight);
        moveOwner(x, y);
        Move(x, y + owner.height + gap);
        return;
    }
    Move(clampX(owner.x), std::max(area.y, std::min(owner.GetBottom() + 1 + gap, area.GetBottom() + 1 - mine.height)));
}

void CNoticesWindow::OnClose() {
    if (m_closing || (m_closeOwner && m_closeOwner())) return;
    Dismiss();
}

void CNoticesWindow::Dismiss() {
    if (m_closing) return;
    m_closing = true;
    if (m_onClosed) m_onClosed();
    Destroy();
}

std::string CNoticesWindow::Describe() const {
    std::string out = Line("window", wxRect(ClientToScreen(wxPoint(0, 0)), GetClientSize())) + "\n";
    out += "room " + std::to_string(Room()) + "\n";
    for (size_t i = 0; i < m_texts.size(); ++i) {
        out += Line("remark", m_texts[i]->GetRect()) + " " + std::to_string(m_lines[i].size()) + "\n";
    }
    out += Line("button", m_ok->GetRect()) + " " + m_ok->GetLabel().ToStdString(wxConvUTF8) + "\n";
    return out;
}

}  // namespace nimbrel::app::wxview
