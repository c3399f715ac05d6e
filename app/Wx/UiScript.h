// The window view's scripting aid: a file of steps that drives the window as a user would,
// for demonstrations and the end-to-end test. The file is named by the environment variable
// NIMBREL_UI_SCRIPT; one step a line, run in order, one step per 50 ms script tick. The steps
// follow what a user does: a dialog is answered after the step that opens it, and an answer
// waits until its dialog is open:
//
//   mark PATH            writes the main window's place on the screen, "x y width height",
//                        to PATH once the window is shown (a sign to a watching program,
//                        which may take a screenshot then)
//   rows PATH            writes where the window draws the port's name (its rows with
//                        their text, and the controls around them; see
//                        CWxGatewayView::DescribePortName) to PATH once the window is shown
//   notice PATH          writes where the notices window draws its remarks and its button
//                        (CWxGatewayView::DescribeNotices) to PATH once one is shown
//   click connect        presses the Connect/Disconnect button
//   session CODE [PW]    answers the open session dialog: types CODE and the password (the
//                        rest of the line after CODE and one blank), then presses OK
//   confirm ok|cancel    answers the open disconnect question
//   answer ok|yes|no     answers the open message box
//   com on|off           ticks or clears "Input from COM Port"
//   about                presses F1, then OK in the About box once it is open
//   wait status TEXT     waits until the status line reads TEXT exactly
//   wait data TEXT       waits until the data line contains TEXT
//   wait file PATH       waits until PATH exists
//   quit                 closes the window (as its close box does)
//
// Blank lines and lines starting with '#' are skipped. A script holding a password should
// be a private file (mode 0600): it is read once at start-up.
#pragma once

#include <string>
#include <vector>

namespace nimbrel::app::wxview {

struct SUiStep {
    enum class EKind {
        Mark,
        Rows,
        Notice,
        Session,
        Confirm,
        Answer,
        ClickConnect,
        ComInput,
        About,
        WaitStatus,
        WaitData,
        WaitFile,
        Quit,
    };
    EKind kind = EKind::Quit;
    std::string arg;  // path, session code, "ok"/"cancel"/"yes"/"no", text
    std::string password;  // Session only
    bool flag = false;  // Confirm: ok; ComInput: on
};

// Parses a script; false with a message naming the line when a line is not a step.
bool ParseUiScript(const std::string& text, std::vector<SUiStep>* steps, std::string* error);

}  // namespace nimbrel::app::wxview
