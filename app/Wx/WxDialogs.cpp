// The session dialog, the disconnect question, the About box and the message box as
// wxDialogs laid out in dialog units.
#include "app/Wx/WxDialogs.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/Dialogs/CorvaneToCloudDlg.h"
#include "app/Dialogs/DialogModels.h"
#include "app/Dialogs/GatewayView.h"
#include "app/Wx/StatusIcons.h"
#include "app/Wx/WxText.h"
#include "platform/text_codec.h"

namespace nimbrel::app::wxview {

CModelDialog::CModelDialog(wxWindow* parent, const wxString& caption, int widthDlu, int heightDlu)
    : wxDialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, wxCAPTION | wxCLOSE_BOX) {
    SetClientSize(ConvertDialogToPixels(wxSize(widthDlu, heightDlu)));
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Cancel(); });
    // Escape goes to the model like the Cancel button, never to the toolkit's own handling.
    SetEscapeId(wxID_NONE);
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE) {
            Cancel();
        } else {
            event.Skip();
        }
    });
}

void CModelDialog::Place(wxWindow* control, int x, int y, int w, int h) {
    control->SetSize(DialogRect(this, x, y, w, h));
}

void CModelDialog::Finish(int answer) {
    if (IsModal()) {
        EndModal(answer);
    } else if (m_besideLoop != nullptr) {
        m_besideAnswer = answer;
        m_besideLoop->ScheduleExit(answer);
    }
}

int CModelDialog::RunBesideOwner() {
    wxGUIEventLoop loop;
    m_besideLoop = &loop;
    m_besideAnswer = 0;
    CentreOnParent();
    Show();
    // It takes the keyboard as a modal dialog does (a display without a window manager gives a
    // new window none), and gives it back to the owner when it ends.
    Raise();
    (void)loop.Run();
    m_besideLoop = nullptr;
    Hide();
    // The owner takes the keyboard again, as it does when a modal dialog over it closes (on a
    // display without a window manager nobody else would give it back).
    if (GetParent() != nullptr) GetParent()->Raise();
    return m_besideAnswer;
}

namespace {

wxStaticText* Label(wxWindow* parent, std::u16string_view text, long style = 0) {
    auto* label =
        new wxStaticText(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, style | wxST_NO_AUTORESIZE);
    label->SetLabelText(ToWx(text));  // as it stands: '&' is no mnemonic
    return label;
}

class SessionWindow final : public CModelDialog {
public:
    SessionWindow(wxWindow* parent, SessionCodeDlg& model)
        : CModelDialog(parent, wxString(), 152, 160), m_model(model) {
        // Created in the tab order: the OK button takes the focus when the dialog opens.
        m_ok = new wxButton(this, wxID_OK, ToWx(SessionCodeDlg::kOkText));
        Place(m_ok, 7, 139, 67, 14);
        m_ok->SetDefault();
        auto* cancel = new wxButton(this, wxID_CANCEL, ToWx(SessionCodeDlg::kCancelText));
        Place(cancel, 75, 139, 70, 14);
        m_session = new wxTextCtrl(this, wxID_ANY);
        Place(m_session, 23, 37, 95, 17);
        m_password = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
        Place(m_password, 22, 94, 95, 18);
        Place(Label(this, SessionCodeDlg::kSessionCodeLabel), 22, 22, 50, 8);
        Place(Label(this, SessionCodeDlg::kPasswordLabel), 23, 79, 93, 8);

        // The caller ran the model's OnInitDialog: its boxes hold the starting strings.
        m_session->ChangeValue(ToWx(m_model.SessionCodeBox()));
        m_password->ChangeValue(ToWx(m_model.m_strPassword));
        m_session->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { UpperCaseAsTyped(); });
        m_ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Ok(); });
        cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Cancel(); });
        m_ok->SetFocus();
    }
    ~SessionWindow() override {
        // The toolkit keeps the typed password in buffers of its own; empty them.
        m_password->ChangeValue(wxString());
    }

    void Type(const SessionAnswer& answer) {
        m_session->SetValue(wxString::FromUTF8(answer.sessionCode));  // the text event runs, as when typing
        m_password->ChangeValue(wxString::FromUTF8(answer.password));
    }
    void Ok() {
        m_model.SetSessionCodeBox(FromWx(m_session->GetValue()));
        m_model.SetPasswordBox(FromWx(m_password->GetValue()));
        Finish(m_model.OnOK());
    }
    void Cancel() override { Finish(m_model.OnCancel()); }

private:
    void UpperCaseAsTyped() {
        const std::u16string typed = FromWx(m_session->GetValue());
        m_model.SetSessionCodeBox(typed);
        if (m_model.SessionCodeBox() != typed) {
            const long at = m_session->GetInsertionPoint();
            m_session->ChangeValue(ToWx(m_model.SessionCodeBox()));
            m_session->SetInsertionPoint(at);
        }
    }

    SessionCodeDlg& m_model;
    wxButton* m_ok = nullptr;
    wxTextCtrl* m_session = nullptr;
    wxTextCtrl* m_password = nullptr;
};

class ConfirmWindow final : public CModelDialog {
public:
    ConfirmWindow(wxWindow* parent, CConfirmDisconnect& model)
        : CModelDialog(parent, ToWx(CConfirmDisconnect::kCaption), 176, 105), m_model(model) {
        auto* ok = new wxButton(this, wxID_OK, ToWx(CConfirmDisconnect::kOkText));
        Place(ok, 7, 80, 81, 18);
        ok->SetDefault();
        auto* cancel = new wxButton(this, wxID_CANCEL, ToWx(CConfirmDisconnect::kCancelText));
        Place(cancel, 88, 80, 81, 18);
        Place(Label(this, CConfirmDisconnect::kText, wxALIGN_CENTRE_HORIZONTAL), 7, 22, 162, 51);
        ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Ok(); });
        cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Cancel(); });
        ok->SetFocus();
    }
    void Ok() { Finish(m_model.OnBnClickedOk()); }
    void Cancel() override { Finish(m_model.OnBnClickedCancel()); }

private:
    CConfirmDisconnect& m_model;
};

class AboutWindow final : public CModelDialog {
public:
    AboutWindow(wxWindow* parent, const CAboutDlg&) : CModelDialog(parent, ToWx(CAboutDlg::kCaption), 224, 76) {
        auto* ok = new wxButton(this, wxID_OK, ToWx(CAboutDlg::kOkText));
        Place(ok, 167, 55, 50, 14);
        ok->SetDefault();
        auto* icon = new wxStaticBitmap(this, wxID_ANY, ApplicationIcon(32));
        icon->Move(DialogRect(this, 14, 14, 0, 0).GetPosition());
        Place(Label(this, CAboutDlg::kVersionText), 47, 14, 170, 8);
        // The second line may take two lines of its place's width, so that it is read whole.
        wxStaticText* second = Label(this, CAboutDlg::kSecondLine);
        Place(second, 47, 26, 170, 16);
        second->Wrap(second->GetSize().x);
        ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(m_answer); });
        ok->SetFocus();
    }
    void Cancel() override { Finish(IDCANCEL); }
    void Ok() { Finish(m_answer); }

private:
    int m_answer = IDOK;
};

class MessageWindow final : public CModelDialog {
public:
    static constexpr int kTextWidthDlu = 220;
    MessageWindow(wxWindow* parent, const SMessageBox& box)
        : CModelDialog(parent, ToWx(box.caption), 10, 10), m_yesNo(box.buttons == SMessageBox::EButtons::YesNo) {
        const wxArtID art = m_yesNo ? wxART_QUESTION : (box.caption == u"ERROR" ? wxART_ERROR : wxART_INFORMATION);
        auto* top = new wxBoxSizer(wxHORIZONTAL);
        top->Add(new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap(art, wxART_MESSAGE_BOX)), 0, wxALL, 12);
        auto* text = new wxStaticText(this, wxID_ANY, wxString());
        text->SetLabelText(ToWx(box.text));
        // A long question is broken into lines of a readable width rather than one line
        // wider than the screen.
        text->Wrap(ConvertDialogToPixels(wxSize(kTextWidthDlu, 0)).x);
        top->Add(text, 1, wxALL | wxALIGN_CENTER_VERTICAL, 12);
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        buttons->AddStretchSpacer();
        if (m_yesNo) {
            auto* yes = new wxButton(this, wxID_YES, "&Yes");
            auto* no = new wxButton(this, wxID_NO, "&No");
            yes->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(IDYES); });
            no->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(IDNO); });
            buttons->Add(yes, 0, wxALL, 6);
            buttons->Add(no, 0, wxALL, 6);
            yes->SetDefault();
            yes->SetFocus();
        } else {
            auto* ok = new wxButton(this, wxID_OK, "OK");
            ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(IDOK); });
            buttons->Add(ok, 0, wxALL, 6);
            ok->SetDefault();
            ok->SetFocus();
        }
        auto* all = new wxBoxSizer(wxVERTICAL);
        all->Add(top, 1, wxEXPAND);
        all->Add(buttons, 0, wxEXPAND | wxALL, 6);
        SetSizerAndFit(all);
        CentreOnParent();
    }
    void Cancel() override { Finish(m_yesNo ? IDNO : IDOK); }
    void Answer(int answer) { Finish(answer); }

private:
    bool m_yesNo;
};

}  // namespace

CModelDialog* MakeSessionCodeWindow(wxWindow* parent, SessionCodeDlg& model) {
    return new SessionWindow(parent, model);
}

CModelDialog* MakeConfirmDisconnectWindow(wxWindow* parent, CConfirmDisconnect& model) {
    return new ConfirmWindow(parent, model);
}

CModelDialog* MakeAboutWindow(wxWindow* parent, const CAboutDlg& model) {
    return new AboutWindow(parent, model);
}

CModelDialog* MakeMessageWindow(wxWindow* parent, const SMessageBox& box) {
    return new MessageWindow(parent, box);
}

namespace {
// `window` as an open dialog of kind T, else null.
template <class T>
T* Open(wxDialog* window) {
    auto* dialog = dynamic_cast<T*>(window);
    return dialog != nullptr && dialog->IsOpen() ? dialog : nullptr;
}
}  // namespace

bool AnswerSessionWindow(wxDialog* window, const SessionAnswer& answer) {
    auto* dialog = Open<SessionWindow>(window);
    if (dialog == nullptr) return false;
    dialog->Type(answer);
    dialog->Ok();
    return true;
}

bool AnswerConfirmWindow(wxDialog* window, bool ok) {
    auto* dialog = Open<ConfirmWindow>(window);
    if (dialog == nullptr) return false;
    if (ok) {
        dialog->Ok();
    } else {
        dialog->Cancel();
    }
    return true;
}

bool AnswerAboutWindow(wxDialog* window) {
    auto* dialog = Open<AboutWindow>(window);
    if (dialog == nullptr) return false;
    dialog->Ok();
    return true;
}

bool AnswerMessageWindow(wxDialog* window, int answer) {
    auto* dialog = Open<MessageWindow>(window);
    if (dialog == nullptr) return false;
    dialog->Answer(answer);
    return true;
}

}  // namespace nimbrel::app::wxview
