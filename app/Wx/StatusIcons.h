// The status icons and the application icon, drawn at run time (no image files): a grey
// disc for no connection, green for connected, red for a lost connection, amber for
// connecting; the application icon is a speech-bubble-like caption mark.
#pragma once

#include <wx/bitmap.h>

namespace nimbrel::app::wxview {

// Icon ids of the status line.
inline constexpr int kIconStatusNone = 132;
inline constexpr int kIconStatusConnected = 137;
inline constexpr int kIconStatusLost = 140;
inline constexpr int kIconStatusConnecting = 142;

// The 16 x 16 image of a status icon id; an unknown id gets the "no connection" image.
wxBitmap StatusIcon(int iconId);
// The application icon at `size` pixels.
wxBitmap ApplicationIcon(int size);

}  // namespace nimbrel::app::wxview
