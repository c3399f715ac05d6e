// The secondary dialogs as windows: the session dialog, the disconnect question, the About
// box and the message box. Each shows its toolkit-free model, feeds it what the user types
// and presses, and ends with the model's answer (IDOK, IDCANCEL, IDYES or IDNO). Enter
// presses the default button; Escape and the window's close box are Cancel (No for a Yes/No
// box, OK for a box with one button).
//
// A script (the view's scripting aid) answers a dialog that is open: it types into the boxes
// and presses the button through the same handlers a user reaches.
#pragma once

#include <wx/dialog.h>

#include <string>

class wxGUIEventLoop;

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

    // Runs the dialog in front of its owner until it is answered, as ShowModal does, but in a
    // loop of its own and without the toolkit's modal state: while a modal dialog is open the
    // toolkit drops the close of every other window, so a question run this way leaves the
    // main window's close box working. The owner's controls stay enabled (one that had the
    // keys and were disabled would not get them back): the model ignores what they ask
    // meanwhile. Returns the answer.
    int RunBesideOwner();
    // Runs modally, or beside its owner, and is not answered yet.
    [[nodiscard]] bool IsOpen() const { return IsModal() || m_besideLoop != nullptr; }

protected:
    // Places a control at x, y with size w x h, all in dialog units.
    void Place(wxWindow* control, int x, int y, int w, int h);
    // Ends the run with `answer`.
    void Finish(int answer);

private:
    wxGUIEventLoop* m_besideLoop = nullptr;
    int m_besideAnswer = 0;
};

// What a script types into the session dialog.
struct SessionAnswer {
    std::string sessionCode;  // UTF-8
    std::string password;  // UTF-8
};

// Each returns a new window for ShowModal (the caller deletes it).
CModelDialog* MakeSessionCodeWindow(wxWindow* parent, SessionCodeDlg& model);
CModelDialog* MakeConfirmDisconnectWindow(wxWindow* parent, CConfirmDisconnect& model);
CModelDialog* MakeAboutWindow(wxWindow* parent, const CAboutDlg& model);
CModelDialog* MakeMessageWindow(wxWindow* parent, const SMessageBox& box);

// A script's answers to an open dialog. Each is false, and does nothing, when `window` is
// not an open dialog of its kind.
// Types the session code and the password, then presses OK.
bool AnswerSessionWindow(wxDialog* window, const SessionAnswer& answer);
// Presses OK (true) or Cancel (false) on the disconnect question.
bool AnswerConfirmWindow(wxDialog* window, bool ok);
// Presses OK on the About box.
bool AnswerAboutWindow(wxDialog* window);
// Gives a message box `answer` (IDOK, IDYES or IDNO).
bool AnswerMessageWindow(wxDialog* window, int answer);

}  // namespace nimbrel::app::wxview
