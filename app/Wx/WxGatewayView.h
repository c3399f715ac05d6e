// The main dialog in a real window: the gateway's IGatewayView on wxWidgets.
//
// The window holds the controls of the main dialog at their places in dialog units (the
// toolkit's font sets the unit's size): the "Input from COM Port" box, the port text in its
// group box, the output status label, the data line, the Connect button, the cloud status
// caption, line and icon, and the hidden COM list with its label. Every user action goes to
// the model through IWindowActs (in the window process, over its channel to the gateway: see
// WindowGateway.h), which decides: Enter (unless a button has the focus, which it then
// presses) is the model's OnBnClickedOk, Escape and the close box its OnCancel. The
// About box is on the window's context menu (right click) and F1: a toolkit window cannot
// add an item to the window manager's own menu.
//
// Modal dialogs (session, disconnect question, About, message boxes) run in the toolkit's
// nested loop, so the model's timers keep ticking. When the model ends the dialog while one
// of them is open (the exit countdown), the open ones are cancelled first.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/Dialogs/DialogModels.h"
#include "app/Dialogs/GatewayView.h"
#include "app/Wx/UiScript.h"
#include "app/Wx/WxDialogs.h"

class wxDialog;
class wxGUIEventLoop;
class wxWindow;

namespace nimbrel::app {
class CCorvaneToCloudDlg;
class CNonBlockingOutput;
}  // namespace nimbrel::app

namespace nimbrel::app::wxview {

class MainWindow;
class CNoticesWindow;

// What the user does in the window, for the dialog model to decide.
class IWindowActs {
public:
    virtual ~IWindowActs() = default;
    virtual void OnCancel() = 0;  // Escape, the close box
    virtual void OnOk() = 0;  // Enter
    virtual void OnAbout() = 0;  // F1, the context menu
    virtual void OnComPick(int index) = 0;  // a pick in the COM list (-1: none)
    virtual void OnConnect() = 0;  // the Connect/Disconnect button
    virtual void OnComInput(bool on) = 0;  // "Input from COM Port"
    // A first close waits for the run's end: Escape in the notices window is the second one.
    [[nodiscard]] virtual bool ClosePending() const = 0;
};

class CWxGatewayView final : public IGatewayView {
public:
    CWxGatewayView();
    ~CWxGatewayView() override;
    CWxGatewayView(const CWxGatewayView&) = delete;
    CWxGatewayView& operator=(const CWxGatewayView&) = delete;

    // What receives the window's actions (null: none).
    void Attach(IWindowActs* acts);
    // Shows the window and runs the event loop until EndDialog; returns its result. Returns
    // at once when the dialog was ended before (during OnInitDialog). The window itself is
    // not modal (the notices window beside it takes input too); its dialogs are.
    int Run();

    // IGatewayView
    void SetText(int control, std::u16string_view text) override;
    void SetIcon(int control, int iconId) override;
    void ShowControl(int control, bool show) override;
    void SetComList(const std::vector<std::u16string>& entries) override;
    int RunSessionCodeDialog(SessionCodeDlg& dialog) override;
    int RunConfirmDisconnect(CConfirmDisconnect& dialog) override;
    void CancelQuestion() override;
    void RunAboutBox(const CAboutDlg& dialog) override;
    int MessageBox(const SMessageBox& box) override;
    void ShowNotice(std::u16string_view text) override;
    void EndDialog(int result) override;

    // What the window shows (for the script and tests).
    [[nodiscard]] std::u16string Text(int control) const;
    [[nodiscard]] int IconId() const { return m_iconId; }
    [[nodiscard]] bool Ended() const { return m_ending; }
    [[nodiscard]] wxWindow* Window() const;
    // Where the window draws the port's name, one item a line, in pixels of the window's
    // client area ("x y width height"): "client" (its place on the screen and its size),
    // "font" (the window's font size and the name's, in points), "seen" (the part of the
    // name's control that its parents show), "box" (the group box around the port text),
    // "control" with the control's id before its place (each other control shown: the
    // Connect button is IDC_CONNECT), then "row" for each row, followed by a blank and the
    // row's text as drawn.
    [[nodiscard]] std::string DescribePortName() const;

    // Where the notices window draws its remarks and its button (CNoticesWindow::Describe);
    // empty while none is shown.
    [[nodiscard]] std::string DescribeNotices() const;

    // The open dialog on top (null: none).
    [[nodiscard]] wxDialog* TopDialog() const { return m_nested.empty() ? nullptr : m_nested.back(); }
    // A script's answers to the dialog that is open on top: each is false (and does nothing)
    // while no dialog of its kind is open there.
    bool AnswerSession(const SessionAnswer& answer);
    bool AnswerConfirm(bool ok);
    bool AnswerMessage(int answer);
    bool AnswerAbout();
    // The user's actions, queued as the window's controls and keys deliver them: the
    // handler runs from the event loop, so a dialog it opens never blocks the caller.
    void PostConnectClick();
    void PostAboutKey();
    // Closes the dialog open on top as its Cancel (nothing when none is open).
    void CancelTop();
    // The user's actions, as the window's controls deliver them.
    void PressConnect();
    void SetComInput(bool on);

private:
    friend class MainWindow;
    // Runs a modal dialog (and deletes it), keeping the stack of open ones for EndDialog;
    // once the dialog is ending, answers `cancelAnswer` without opening it. `besideMain`:
    // run beside the main window (CModelDialog::RunBesideOwner), whose close box stays live.
    int RunNested(wxDialog* window, int cancelAnswer, bool besideMain = false);
    void OnNestedClosed();
    // Ends Run's event loop with m_result (nothing while it does not run).
    void ExitLoop();

    MainWindow* m_window = nullptr;
    IWindowActs* m_acts = nullptr;
    std::vector<wxDialog*> m_nested;
    // The Disconnect question while it is open.
    wxDialog* m_question = nullptr;
    bool m_ending = false;
    int m_result = IDCANCEL;
    int m_iconId = 0;
    std::vector<std::u16string> m_comEntries;
    CNoticesWindow* m_notices = nullptr;
    wxGUIEventLoop* m_loop = nullptr;
};

}  // namespace nimbrel::app::wxview
