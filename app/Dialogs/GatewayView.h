// What the gateway's dialog models need from whatever shows them: a window toolkit's view or
// the text view of a terminal. The models hold every text, state and timer; a view only puts
// texts and icons into its controls, shows or hides them, runs the small modal dialogs and
// message boxes and hands back their answers, and ends the program when asked.
//
// Everything here is called on the user-interface thread. A modal call (RunSessionCodeDialog,
// RunConfirmDisconnect, RunAboutBox, MessageBox) returns only once the user answered; while
// it waits the view keeps the event loop turning, so the timers the dialog started go on
// firing (the toolkit's nested modal loop, or the text view's nested run of its loop), as
// they do under a modal dialog box. A view never calls back into the main dialog from
// inside a modal call except through those timers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class ITimerHost;

namespace nimbrel::app {

class SessionCodeDlg;
class CConfirmDisconnect;
class CAboutDlg;

// Controls of the main dialog.
enum EGatewayControl : int {
    IDC_CONNECT = 1000,  // push button "Connect" / "Disconnect"
    IDC_PORT_TEXT = 1002,  // which serial port the CAT software must use
    IDC_STATUS_CAPTION = 1004,  // "Halvora Cloud Status:"
    IDC_STATUS_TEXT = 1005,  // the link's status
    IDC_STATUS_ICON = 1006,  // the link's status icon
    IDC_DATA_TEXT = 1007,  // bytes waiting, or the transcript's last two lines
    IDC_COM_COMBO = 1011,  // the list of other serial ports (hidden until COM input)
    IDC_COM_INPUT = 1012,  // check box "Input from COM Port"
    IDC_COM_LABEL = 1013,  // "Input COM Port: " (hidden until COM input)
};

// Status icons (a view draws them or takes them from its toolkit's stock art).
enum EStatusIconId : int {
    IDI_STATUS_NONE = 132,
    IDI_STATUS_CONNECTED = 137,
    IDI_STATUS_LOST = 140,
    IDI_STATUS_CONNECTING = 142,
};

// Answers of a Yes/No message box (IDOK and IDCANCEL are in DialogModels.h).
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// A message box: a caption, a text, and either one OK button or Yes and No.
struct SMessageBox {
    enum class EButtons {
        Ok,
        YesNo
    };
    std::u16string caption;
    std::u16string text;
    EButtons buttons = EButtons::Ok;
};

class IGatewayView {
public:
    virtual ~IGatewayView() = default;

    // The text of a static control, the button or the check box.
    virtual void SetText(int control, std::u16string_view text) = 0;
    // The image of IDC_STATUS_ICON (one of EStatusIconId).
    virtual void SetIcon(int control, int iconId) = 0;
    virtual void ShowControl(int control, bool show) = 0;
    // The entries of IDC_COM_COMBO, in the order given; the view keeps them sorted by text
    // when its list does so, and reports a pick by index into this vector.
    virtual void SetComList(const std::vector<std::u16string>& entries) = 0;

    // Modal dialogs: each returns IDOK or IDCANCEL (closing the dialog is IDCANCEL). The
    // session dialog's model is filled by the caller (OnInitDialog already run); the view
    // feeds what the user typed through SetSessionCodeBox / SetPasswordBox and ends it with
    // the model's OnOK or OnCancel, whose result it returns.
    virtual int RunSessionCodeDialog(SessionCodeDlg& dialog) = 0;
    virtual int RunConfirmDisconnect(CConfirmDisconnect& dialog) = 0;
    // Closes an open RunConfirmDisconnect as if Cancel was chosen (a close of the program came
    // while it was open, from a signal or the main window); nothing when none is open.
    virtual void CancelQuestion() {}
    virtual void RunAboutBox(const CAboutDlg& dialog) = 0;
    // IDOK for an OK box; IDYES or IDNO for a Yes/No box (closing it is IDNO).
    virtual int MessageBox(const SMessageBox& box) = 0;

    // A one-line remark that asks nothing (a settings file that could not be read, a
    // password that could not be kept); the view shows it where the user will see it.
    virtual void ShowNotice(std::u16string_view text) = 0;

    // Ends the main dialog and with it the program's event loop.
    virtual void EndDialog(int result) = 0;

    // What the user does here to end the program at once while it waits for the end of a run
    // after a first close, as the start of a sentence that goes on " to end it now" (the notice that
    // says the program waits names it). A window: a second close.
    [[nodiscard]] virtual std::u16string EndNowText() const { return u"Close again, by Escape or the close box,"; }
};

}  // namespace nimbrel::app
