// The main window and the view that forwards between it and the dialog model.
#include "app/Wx/WxGatewayView.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/evtloop.h>
#include <wx/icon.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/Dialogs/CorvaneToCloudDlg.h"
#include "app/Main/NonBlockingOutput.h"
#include "app/Wx/StatusIcons.h"
#include "app/Wx/WxNotices.h"
#include "app/Wx/WxText.h"
#include "app/Wx/WxTextControls.h"
#include "platform/text_codec.h"

namespace nimbrel::app::wxview {

// The main dialog's window. Controls are created in the dialog's tab order, the group box
// first so that it lies under the port text.
//
// Its frame: a caption with the system menu, a minimise box and a close box, and neither a
// maximise box nor a resize border. The toolkit then gives the window a fixed size (its
// size hints' smallest and largest size are its size) and tells the window manager that it
// can be moved, minimised and closed but neither resized nor maximised. Some window managers
// still draw the maximise button, disabled: openbox does so only where its title layout keeps
// that button's slot (the minimise button to the left of the maximise button's place). In
// some themes a disabled button looks like a live one, but it does nothing.
class MainWindow final : public wxDialog {
public:
    explicit MainWindow(CWxGatewayView* view)
        : wxDialog(nullptr, wxID_ANY, ToWx(CCorvaneToCloudDlg::kCaption), wxDefaultPosition, wxDefaultSize,
                   wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX),
          m_view(view) {
        m_clientSize = ConvertDialogToPixels(wxSize(193, 180));
        SetClientSize(m_clientSize);
        wxIcon icon;
        icon.CopyFromBitmap(ApplicationIcon(32));
        SetIcon(icon);

        m_box = new wxStaticBox(this, wxID_ANY, wxString());
        m_boxRect = DialogRect(this, 7, 16, 180, 33);
        m_box->SetSize(m_boxRect);
        Place(Label(CCorvaneToCloudDlg::kOutputStatusLabel, wxALIGN_CENTRE_HORIZONTAL), 7, 59, 180, 16);
        m_connect = new wxButton(this, IDC_CONNECT, ToWx(CCorvaneToCloudDlg::kConnectText));
        Place(m_connect, 71, 113, 50, 14);
        m_port = new CPortText(this, DialogRect(this, 17, 24, 154, 20));
        m_portHeight = m_port->GetSize().y;
        m_labels[IDC_STATUS_CAPTION] = Label(CCorvaneToCloudDlg::kStatusCaption, wxALIGN_CENTRE_HORIZONTAL);
        Place(m_labels[IDC_STATUS_CAPTION], 43, 139, 107, 11);
        m_labels[IDC_STATUS_TEXT] =
            Sunken(u"No Connection", wxALIGN_CENTRE_HORIZONTAL, 16, 154, 162, 11, wxST_ELLIPSIZE_END);
        m_data = new CDataLine(this, DialogRect(this, 7, 73, 180, 29));
        m_data->SetText(CCorvaneToCloudDlg::kNoDataText);
        m_icon = new wxStaticBitmap(this, IDC_STATUS_ICON, StatusIcon(IDI_STATUS_NONE));
        m_icon->Move(DialogRect(this, 151, 139, 21, 20).GetPosition());
        m_combo = new wxComboBox(this, IDC_COM_COMBO, wxString(), wxDefaultPosition, wxDefaultSize, 0, nullptr,
                                 wxCB_READONLY | wxCB_SORT);
        const wxRect comboRect = DialogRect(this, 119, 27, 48, 14);
        m_combo->SetSize(comboRect.x, comboRect.y, comboRect.width, -1);
        m_combo->Hide();
        m_labels[IDC_COM_LABEL] = Label(CCorvaneToCloudDlg::kComLabel, wxALIGN_RIGHT);
        Place(m_labels[IDC_COM_LABEL], 26, 30, 88, 8);
        m_labels[IDC_COM_LABEL]->Hide();
        m_comInput = new wxCheckBox(this, IDC_COM_INPUT, wxString());
        m_comInput->SetLabelText(ToWx(CCorvaneToCloudDlg::kComInputText));
        Place(m_comInput, 14, 7, 165, 10);

        // What lies below the group box moves down when the port text grows.
        for (wxWindow* child : GetChildren()) {
            if (child->GetPosition().y > m_boxRect.GetBottom()) m_below.emplace_back(child, child->GetPosition());
        }
        SetPortText(u"Connect your CAT software to serial port:\nCOM00");

        m_connect->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_view->PressConnect(); });
        m_comInput->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) { m_view->SetComInput(e.IsChecked()); });
        m_combo->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) { OnComPick(); });
        Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) { OnClose(e); });
        // Enter and Escape go to the model, never to the toolkit's default handling.
        SetEscapeId(wxID_NONE);
        SetAffirmativeId(wxID_NONE);
        Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) { OnKey(e); });
        Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent&) { OnContextMenu(); });
        Bind(
            wxEVT_MENU, [this](wxCommandEvent&) { About(); }, kAboutMenuId);
        m_connect->SetFocus();
    }

    // Shows the port text; a name of several rows makes the group box, and the window, taller
    // by what the text grows, and moves everything below the box down by as much.
    void SetPortText(std::u16string_view text) {
        m_port->SetText(text);
        const int extra = m_port->GetSize().y - m_portHeight;
        if (extra == m_extra) return;
        m_extra = extra;
        m_box->SetSize(m_boxRect.x, m_boxRect.y, m_boxRect.width, m_boxRect.height + extra);
        for (const auto& [control, at] : m_below) control->Move(at.x, at.y + extra);
        SetClientSize(m_clientSize.x, m_clientSize.y + extra);
    }
    // Where the port's name is drawn, in the window's client area: its rows and the part of
    // the name's control its parents let be seen, and the other controls shown.
    std::string DescribePortName() const {
        const auto line = [](const std::string& what, const wxRect& r) {
            return what + " " + std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.width) + " " +
                   std::to_string(r.height);
        };
        const CPortName* name = m_port->NameControl();
        std::string out = line("client", wxRect(ClientToScreen(wxPoint(0, 0)), GetClientSize())) + "\n";
        out += "font " + std::to_string(name->WindowPoints()) + " " + std::to_string(name->Points()) + "\n";
        wxRect seen = name->GetRect();
        wxPoint origin = name->GetPosition();
        for (const wxWindow* parent = name->GetParent(); parent != this; parent = parent->GetParent()) {
            seen.Intersect(wxRect(parent->GetClientSize()));
            const wxPoint offset = parent->GetPosition() + parent->GetClientAreaOrigin();
            seen.Offset(offset);
            origin += offset;
        }
        seen.Intersect(wxRect(GetClientSize()));
        out += line("seen", seen) + "\n";
        out += line("box", m_box->GetRect()) + "\n";
        for (const wxWindow* child : GetChildren()) {
            if (child->IsShown() && child != m_box && child != m_port) {
                out += line("control " + std::to_string(child->GetId()), child->GetRect()) + "\n";
            }
        }
        for (const CPortName::SRow& row : name->Rows()) {
            out += line("row", wxRect(row.bounds.GetPosition() + origin, row.bounds.GetSize())) + " " +
                   platform::Utf16ToUtf8(row.text) + "\n";
        }
        return out;
    }

    wxStaticText* LabelOf(int control) const {
        auto it = m_labels.find(control);
        return it == m_labels.end() ? nullptr : it->second;
    }
    wxButton* m_connect = nullptr;
    CPortText* m_port = nullptr;
    CDataLine* m_data = nullptr;
    wxStaticBitmap* m_icon = nullptr;
    wxComboBox* m_combo = nullptr;
    wxCheckBox* m_comInput = nullptr;

private:
    static constexpr int kAboutMenuId = wxID_HIGHEST + CCorvaneToCloudDlg::kAboutCommand;

    void Place(wxWindow* control, int x, int y, int w, int h) { control->SetSize(DialogRect(this, x, y, w, h)); }
    // A text too long for its place is cut in the middle by default.
    wxStaticText* Label(std::u16string_view text, long align, wxWindow* parent = nullptr,
                        long ellipsize = wxST_ELLIPSIZE_MIDDLE) {
        auto* label = new wxStaticText(parent != nullptr ? parent : this, wxID_ANY, wxString(), wxDefaultPosition,
                                       wxDefaultSize, align | wxST_NO_AUTORESIZE | ellipsize);
        label->SetLabelText(ToWx(text));  // as it stands: '&' in a transcript is no mnemonic
        return label;
    }
    // A static with a sunken edge: the text in a bordered panel.
    wxStaticText* Sunken(std::u16string_view text, long align, int x, int y, int w, int h, long ellipsize) {
        auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_SUNKEN);
        Place(panel, x, y, w, h);
        wxStaticText* label = Label(text, align, panel, ellipsize);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(label, 1, wxEXPAND | wxLEFT | wxRIGHT, 2);
        panel->SetSizer(sizer);
        panel->Layout();
        return label;
    }

    void OnKey(wxKeyEvent& e) {
        const int key = e.GetKeyCode();
        IWindowActs* acts = m_view->m_acts;
        if (key == WXK_ESCAPE) {
            if (acts != nullptr) acts->OnCancel();
        } else if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && !IsButton(FindFocus())) {
            if (acts != nullptr) acts->OnOk();
        } else if (key == WXK_F1) {
            About();
        } else {
            e.Skip();  // a focused button takes Enter and presses itself
        }
    }
    static bool IsButton(wxWindow* window) { return dynamic_cast<wxButton*>(window) != nullptr; }
    void OnClose(wxCloseEvent& e) {
        IWindowActs* acts = m_view->m_acts;
        if (acts != nullptr && e.CanVeto()) {
            e.Veto();  // the model decides, and ends the dialog through the view
            acts->OnCancel();
        } else {
            m_view->EndDialog(IDCANCEL);
        }
    }
    void OnContextMenu() {
        wxMenu menu;
        menu.Append(kAboutMenuId, ToWx(CCorvaneToCloudDlg::kAboutMenuText) + "\tF1");
        PopupMenu(&menu);
    }
    void About() {
        if (m_view->m_acts != nullptr) m_view->m_acts->OnAbout();
    }
    void OnComPick() {
        const int at = m_combo->GetSelection();
        int index = -1;
        if (at != wxNOT_FOUND) index = static_cast<int>(reinterpret_cast<intptr_t>(m_combo->GetClientData(at)));
        if (m_view->m_acts != nullptr) m_view->m_acts->OnComPick(index);
    }

    CWxGatewayView* m_view;
    std::map<int, wxStaticText*> m_labels;
    wxStaticBox* m_box = nullptr;
    wxRect m_boxRect;
    wxSize m_clientSize;
    int m_portHeight = 0;
    int m_extra = 0;
    std::vector<std::pair<wxWindow*, wxPoint>> m_below;
};

CWxGatewayView::CWxGatewayView() : m_window(new MainWindow(this)) {}

CWxGatewayView::~CWxGatewayView() {
    if (m_notices != nullptr) m_notices->Destroy();
    m_window->Destroy();
}

void CWxGatewayView::Attach(IWindowActs* acts) {
    m_acts = acts;
}

wxWindow* CWxGatewayView::Window() const {
    return m_window;
}

std::string CWxGatewayView::DescribePortName() const {
    return m_window->DescribePortName();
}

int CWxGatewayView::Run() {
    if (m_ending) return m_result;
    m_window->Centre();
    // Shown, not modal: a modal window takes every key and click the program gets (the
    // toolkit's grab), so the notices window beside it could not be answered. The dialogs
    // it opens are modal as before.
    m_window->Show();
    if (m_notices != nullptr) m_notices->Reveal(true);  // remarks made before the window showed
    if (!m_ending) {
        wxGUIEventLoop loop;
        m_loop = &loop;
        loop.Run();
        m_loop = nullptr;
    }
    // The windows go from the screen now, not when the process ends: what follows (the run's
    // end: the transcript kept in a file) can take a moment.
    m_window->Hide();
    if (m_notices != nullptr) m_notices->Hide();
    if (wxTheApp != nullptr) (void)wxTheApp->SafeYieldFor(nullptr, wxEVT_CATEGORY_UI);
    return m_result;
}

void CWxGatewayView::ExitLoop() {
    // m_loop is set only while Run's loop runs, and events reach the view only from inside
    // it; also from a loop nested in it (a context menu's), which it then outlives.
    if (m_loop != nullptr) m_loop->ScheduleExit(m_result);
}

void CWxGatewayView::SetText(int control, std::u16string_view text) {
    if (control == IDC_CONNECT) {
        m_window->m_connect->SetLabel(ToWx(text));
    } else if (control == IDC_COM_INPUT) {
        m_window->m_comInput->SetLabelText(ToWx(text));
    } else if (control == IDC_PORT_TEXT) {
        m_window->SetPortText(text);
    } else if (control == IDC_DATA_TEXT) {
        m_window->m_data->SetText(text);
    } else if (wxStaticText* label = m_window->LabelOf(control)) {
        const wxString value = ToWx(text);
        if (label->GetLabelText() != value) {
            label->SetLabelText(value);
            // The status line is one row cut at its end: a long status is read whole here.
            if (control == IDC_STATUS_TEXT) label->SetToolTip(value);
        }
    }
}

std::u16string CWxGatewayView::Text(int control) const {
    if (control == IDC_CONNECT) return FromWx(m_window->m_connect->GetLabel());
    if (control == IDC_COM_INPUT) return FromWx(m_window->m_comInput->GetLabelText());
    if (control == IDC_PORT_TEXT) return m_window->m_port->Text();
    if (control == IDC_DATA_TEXT) return m_window->m_data->Text();
    if (wxStaticText* label = m_window->LabelOf(control)) return FromWx(label->GetLabelText());
    return {};
}

void CWxGatewayView::SetIcon(int control, int iconId) {
    if (control != IDC_STATUS_ICON || iconId == m_iconId) return;
    m_iconId = iconId;
    m_window->m_icon->SetBitmap(StatusIcon(iconId));
}

void CWxGatewayView::ShowControl(int control, bool show) {
    wxWindow* window = nullptr;
    if (control == IDC_COM_COMBO) {
        window = m_window->m_combo;
    } else if (control == IDC_CONNECT) {
        window = m_window->m_connect;
    } else if (control == IDC_COM_INPUT) {
        window = m_window->m_comInput;
    } else if (control == IDC_STATUS_ICON) {
        window = m_window->m_icon;
    } else if (control == IDC_PORT_TEXT) {
        window = m_window->m_port;
    } else if (control == IDC_DATA_TEXT) {
        window = m_window->m_data;
    } else {
        window = m_window->LabelOf(control);
        // A sunken static is shown and hidden with its edge.
        if (window != nullptr && window->GetParent() != m_window) window = window->GetParent();
    }
    if (window != nullptr) window->Show(show);
}

void CWxGatewayView::SetComList(const std::vector<std::u16string>& entries) {
    m_comEntries = entries;
    m_window->m_combo->Clear();
    for (size_t i = 0; i < entries.size(); ++i) {
        // The list sorts by text; each entry remembers its index in the model's list.
        m_window->m_combo->Append(ToWx(entries[i]), reinterpret_cast<void*>(static_cast<intptr_t>(i)));
    }
}

int CWxGatewayView::RunNested(wxDialog* window, int cancelAnswer, bool besideMain) {
    if (m_ending) {
        // The dialog is closing: nothing new opens, and the question counts as cancelled.
        delete window;
        return cancelAnswer;
    }
    m_nested.push_back(window);
    auto* model = dynamic_cast<CModelDialog*>(window);
    const int answer = besideMain && model != nullptr ? model->RunBesideOwner() : window->ShowModal();
    m_nested.pop_back();
    delete window;
    OnNestedClosed();
    return answer;
}

void CWxGatewayView::OnNestedClosed() {
    if (!m_ending) return;
    // The dialog was ended while this one was open: close the next one out, or the window.
    if (!m_nested.empty()) {
        auto* next = dynamic_cast<CModelDialog*>(m_nested.back());
        if (next != nullptr) next->Cancel();
    } else {
        ExitLoop();
    }
}

int CWxGatewayView::RunSessionCodeDialog(SessionCodeDlg& dialog) {
    return RunNested(MakeSessionCodeWindow(m_window, dialog), IDCANCEL);
}

int CWxGatewayView::RunConfirmDisconnect(CConfirmDisconnect& dialog) {
    wxDialog* window = MakeConfirmDisconnectWindow(m_window, dialog);
    m_question = window;
    // Beside the main window, not modal: its close box closes the program as always (the
    // question ends as Cancel), which a modal dialog's toolkit state would swallow.
    const int answer = RunNested(window, IDCANCEL, true);
    m_question = nullptr;
    return answer;
}

void CWxGatewayView::CancelTop() {
    if (m_nested.empty()) return;
    if (auto* top = dynamic_cast<CModelDialog*>(m_nested.back())) top->Cancel();
}

void CWxGatewayView::CancelQuestion() {
    // Only the question itself: a box opened over it closes first as its own.
    if (m_question == nullptr || m_nested.empty() || m_nested.back() != m_question) return;
    if (auto* question = dynamic_cast<CModelDialog*>(m_question)) question->Cancel();
}

void CWxGatewayView::RunAboutBox(const CAboutDlg& dialog) {
    (void)RunNested(MakeAboutWindow(m_window, dialog), IDCANCEL);
}

int CWxGatewayView::MessageBox(const SMessageBox& box) {
    const int cancelAnswer = box.buttons == SMessageBox::EButtons::YesNo ? IDNO : IDOK;
    return RunNested(MakeMessageWindow(m_window, box), cancelAnswer);
}

bool CWxGatewayView::AnswerSession(const SessionAnswer& answer) {
    return !m_ending && AnswerSessionWindow(TopDialog(), answer);
}

bool CWxGatewayView::AnswerConfirm(bool ok) {
    return !m_ending && AnswerConfirmWindow(TopDialog(), ok);
}

bool CWxGatewayView::AnswerMessage(int answer) {
    return !m_ending && AnswerMessageWindow(TopDialog(), answer);
}

bool CWxGatewayView::AnswerAbout() {
    return !m_ending && AnswerAboutWindow(TopDialog());
}

void CWxGatewayView::PostConnectClick() {
    wxCommandEvent click(wxEVT_BUTTON, IDC_CONNECT);
    click.SetEventObject(m_window->m_connect);
    m_window->m_connect->GetEventHandler()->AddPendingEvent(click);
}

void CWxGatewayView::PostAboutKey() {
    wxKeyEvent f1(wxEVT_CHAR_HOOK);
    f1.m_keyCode = WXK_F1;
    f1.SetEventObject(m_window);
    m_window->GetEventHandler()->AddPendingEvent(f1);
}

void CWxGatewayView::ShowNotice(std::u16string_view text) {
    // A remark that asks nothing: shown in the notices window beside the main window, which
    // blocks nothing (WxNotices.h). Later remarks are added to the same window.
    if (m_notices == nullptr) {
        const auto onClosed = [this] { m_notices = nullptr; };
        // While the program waits for a Disconnect's final read before it ends, the remark
        // asks the user to close again to end it now: Escape and the close box here are that
        // second close, as in the main window, since this window has the keyboard once it
        // shows.
        const auto closeOwner = [this] {
            if (m_acts == nullptr || m_ending || !m_acts->ClosePending()) return false;
            m_acts->OnCancel();
            return true;
        };
        m_notices = new CNoticesWindow(m_window, onClosed, closeOwner);
    }
    // While a dialog of the main window is open, the remark does not take its keys.
    m_notices->Add(text, m_nested.empty());
}

std::string CWxGatewayView::DescribeNotices() const {
    return m_notices != nullptr && m_notices->IsShownOnScreen() ? m_notices->Describe() : std::string();
}

void CWxGatewayView::EndDialog(int result) {
    if (m_ending) return;
    m_ending = true;
    m_result = result;
    if (!m_nested.empty()) {
        auto* top = dynamic_cast<CModelDialog*>(m_nested.back());
        if (top != nullptr) top->Cancel();  // the rest follows as each one closes
    } else {
        ExitLoop();
    }
}

void CWxGatewayView::PressConnect() {
    if (m_acts != nullptr && !m_ending) m_acts->OnConnect();
}

void CWxGatewayView::SetComInput(bool on) {
    m_window->m_comInput->SetValue(on);
    if (m_acts != nullptr && !m_ending) m_acts->OnComInput(on);
}

}  // namespace nimbrel::app::wxview
