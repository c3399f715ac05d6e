// The secondary dialogs as windows: the session dialog, the disconnect question, the About
// box and the message box. Each shows its toolkit-free model, feeds it what the user types
// and presses, and ends with the model's answer (IDOK, IDCANCEL, IDYES or IDNO). Enter
// presses the default button; Escape and the window's close box are Cancel (No for a Yes/No
// box, OK for a box with one button).
//
// A script (the view's scripting aid) may answer a dialog: the window opens as usual, and
// once it runs the answer is typed into its boxes and its button pressed, through the same
// handlers a user reaches.
#pragma once

#include <wx/dialog.h>

#include <optional>
#include <string>

namespace nimbrel::app {
class SessionCodeDlg;
class CConfirmDisconnect;
class CAboutDlg;
struct SMessageBox;
}  // namespace nimbrel::app

namespace nimbrel::app::wxview {

// A modal dialog whose client area is given in dialog units and whose answer comes from
// its model.
class CModelDialog : public wxDialog {
public:
    CModelDialog(wxWindow* parent, const wxString& caption, int widthDlu, int heightDlu);
    // What Escape and the close box do.
    virtual void Cancel() = 0;

protected:
    // Places a control at x, y with size w x h, all in dialog units.
    void Place(wxWindow* control, int x, int y, int w, int h);
    // Ends the modal run with `answer`.
    void Finish(int answer);
};

// What a script types into the session dialog.
struct SessionAnswer {
    std::string sessionCode;  // UTF-8
    std::string password;  // UTF-8
};

// Each returns a new window for ShowModal (the caller deletes it).
CModelDialog* MakeSessionCodeWindow(wxWindow* parent, SessionCodeDlg& model,
                                    const std::optional<SessionAnswer>& scripted);
// `scripted`: true presses OK, false Cancel.
CModelDialog* MakeConfirmDisconnectWindow(wxWindow* parent, CConfirmDisconnect& model, std::optional<bool> scripted);
CModelDialog* MakeAboutWindow(wxWindow* parent, const CAboutDlg& model, bool scripted);
// `scripted`: the answer to give (IDOK, IDYES or IDNO).
CModelDialog* MakeMessageWindow(wxWindow* parent, const SMessageBox& box, std::optional<int> scripted);
// Answers `window` when it is an open message box (a script's answer that came after the box
// opened); false when it is not one.
bool AnswerMessageWindow(wxDialog* window, int answer);

}  // namespace nimbrel::app::wxview
