// Text between the models (UTF-16) and the toolkit (wxString), and dialog units.
#pragma once

#include <wx/gdicmn.h>
#include <wx/string.h>

#include <string>
#include <string_view>

class wxWindow;

namespace nimbrel::app::wxview {

wxString ToWx(std::u16string_view text);
std::u16string FromWx(const wxString& text);

// A rectangle given in dialog units (x, y, width, height), in pixels of `window`'s font.
wxRect DialogRect(wxWindow* window, int x, int y, int w, int h);

}  // namespace nimbrel::app::wxview
