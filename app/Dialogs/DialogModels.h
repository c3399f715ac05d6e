// Toolkit-free models of the two small modal dialogs behind the Connect button: the session
// dialog that asks for the session code and password, and the question before a
// disconnect. A window view (or the text view) shows the texts, feeds what the user types
// and presses, and reads back the answer; the tests drive the models directly.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::app {

// The answer of a modal dialog.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Asks for the session code and the password. The session-code box turns every letter into
// upper case as it is typed; neither box has a length limit. The OK button has the focus
// when the dialog opens.
class SessionCodeDlg {
public:
    static constexpr const char16_t* kSessionCodeLabel = u"Session Code:";
    static constexpr const char16_t* kPasswordLabel = u"Password:";
    static constexpr const char16_t* kOkText = u"OK";
    static constexpr const char16_t* kCancelText = u"Cancel";

    SessionCodeDlg() = default;
    SessionCodeDlg(const SessionCodeDlg&) = delete;
    SessionCodeDlg& operator=(const SessionCodeDlg&) = delete;
    ~SessionCodeDlg();  // wipes the password

    // The strings the dialog starts with (from the settings file; the password only from
    // the secret store, when there is one).
    std::u16string m_strSessionCode;
    std::u16string m_strPassword;

    // Puts the strings into the boxes.
    void OnInitDialog();
    // What the user typed: the whole text of each box.
    void SetSessionCodeBox(std::u16string_view text);
    void SetPasswordBox(std::u16string_view text);
    [[nodiscard]] const std::u16string& SessionCodeBox() const { return m_sessionBox; }
    [[nodiscard]] size_t PasswordBoxLength() const { return m_passwordBox.size(); }  // shown as dots only

    // OK: the boxes into the strings; returns IDOK. Cancel: the strings stay; returns IDCANCEL.
    int OnOK();
    int OnCancel();

    // Upper case as the session-code box applies it (ASCII and Latin-1 letters).
    static std::u16string ToUpperCase(std::u16string_view text);

private:
    std::u16string m_sessionBox;
    std::u16string m_passwordBox;
};

// "Are you sure?" before the link is ended.
class CConfirmDisconnect {
public:
    static constexpr const char16_t* kCaption = u"Disconnect?";
    static constexpr const char16_t* kText = u"Disconnect from Halvora Cloud Server.\n\nAre you sure?";
    static constexpr const char16_t* kOkText = u"OK";
    static constexpr const char16_t* kCancelText = u"Cancel";

    int OnBnClickedOk() { return IDOK; }
    int OnBnClickedCancel() { return IDCANCEL; }
};

// The rows a window shows for the data line's text (the transcript's last two lines as the
// main dialog gives them): a line feed ends a line, a carriage return (the mark a time code
// leaves) is not shown, and line feeds at the end are passed over. Each line is broken into
// rows no wider than `maxWidth` as `measure` measures them, at a blank where it can, else
// inside a word. When there are more rows than `maxRows`, the first ones are dropped, so the
// newest text is always the last row.
std::vector<std::u16string> DataLineRows(std::u16string_view text, int maxWidth, size_t maxRows,
                                         const std::function<int(std::u16string_view)>& measure);

}  // namespace nimbrel::app
