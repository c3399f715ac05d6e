// The notices window: remarks that ask nothing (a settings file that could not be read, a
// Connect refused while a Disconnect has not ended), shown beside the main window.
//
// It is not modal: the main window, its timers and the cloud session go on while it is open,
// and it stays until the user closes it with its OK button, Enter, Escape or the close box.
// Escape and the close box may count as the main window's close instead: while the program
// waits for a Disconnect's final read, the remark asks the user to close again to end it now
// (the owner decides, CWxGatewayView::ShowNotice).
// Each remark is a paragraph broken into lines no wider than the main window's client area
// (or the screen's, when that is narrower; NoticeText.h), so the window is about as wide as
// the main window at most, and as narrow as its remarks allow. A remark that repeats the last
// one adds nothing (it only shows the window again); the last kMaxRemarks are kept (each is
// printed on standard output as well).
#pragma once

#include <wx/dialog.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class wxButton;
class wxStaticText;

namespace nimbrel::app::wxview {

class CNoticesWindow final : public wxDialog {
public:
    static constexpr size_t kMaxRemarks = 4;

    // `owner`: the main window, which the notices window stands beside and whose width sets
    // the room of the text. `onClosed` runs once when the user closes it; the window is then
    // destroyed by the toolkit. `closeOwner` runs first at Escape and the close box: true when
    // it took them as the main window's close (the window then stays as it is).
    CNoticesWindow(wxWindow* owner, std::function<void()> onClosed, std::function<bool()> closeOwner);

    // Adds a remark and shows the window (Reveal), or, while the main window is not shown
    // yet, keeps it for Reveal.
    void Add(std::u16string_view text, bool front);
    // Shows the window beside the main window; `front`: in front, with the keyboard's focus
    // on its OK button (not while a modal dialog is open, whose keys would go astray).
    void Reveal(bool front);
    // What the user's OK and Enter do, and Escape and the close box unless closeOwner took
    // them: onClosed, then the window goes.
    void Dismiss();

    // Where the window draws its remarks, one item a line, in pixels ("x y width height"):
    // "window" (its client area on the screen), "room" (the widest a line may be), one
    // "remark" for each remark (its place in the client area and its number of lines), and
    // "button" (the OK button's place and label).
    [[nodiscard]] std::string Describe() const;
    // The lines of each remark as drawn (for tests and the script).
    [[nodiscard]] const std::vector<std::vector<std::u16string>>& Remarks() const { return m_lines; }

private:
    // The widest a line may be: the main window's client width, and never more than the
    // screen's work area leaves beside the window's margins.
    int Room() const;
    // Below the main window, moved up as far as the screen needs.
    void Place();
    // Escape and the close box.
    void OnClose();

    wxWindow* m_owner;
    std::function<void()> m_onClosed;
    std::function<bool()> m_closeOwner;
    wxButton* m_ok = nullptr;
    std::vector<wxStaticText*> m_texts;
    std::vector<std::vector<std::u16string>> m_lines;
    std::u16string m_last;
    bool m_placed = false;
    bool m_closing = false;
};

}  // namespace nimbrel::app::wxview
