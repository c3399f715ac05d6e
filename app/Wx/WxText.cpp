// UTF-16 ⇄ wxString through UTF-8, and dialog units to pixels.
#include "app/Wx/WxText.h"

#include <wx/window.h>

#include "platform/text_codec.h"

namespace nimbrel::app::wxview {

// Converts text between UTF-16 and wxString by way of UTF-8, and turns a rectangle given in dialog
// units into pixels by the given window's font.
wxString ToWx(std::u16string_view text) {
    const std::string utf8 = platform::Utf16ToUtf8(text);
    return wxString::FromUTF8(utf8.data(), utf8.size());
}

std::u16string FromWx(const wxString& text) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return platform::Utf8ToUtf16(std::string_view(utf8.data(), utf8.length()));
}

wxRect DialogRect(wxWindow* window, int x, int y, int w, int h) {
    // Position and size convert as a point and as a size, so the rectangle scales with the
    // window's font.
    const wxPoint origin = window->ConvertDialogToPixels(wxPoint(x, y));
    const wxSize size = window->ConvertDialogToPixels(wxSize(w, h));
    return wxRect(origin, size);
}

}  // namespace nimbrel::app::wxview
