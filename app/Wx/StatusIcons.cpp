// Drawing the status discs and the application icon on memory bitmaps with alpha.
#include "app/Wx/StatusIcons.h"

#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/image.h>

#include <memory>

namespace nimbrel::app::wxview {
namespace {

wxColour DiscColour(int iconId) {
    switch (iconId) {
        case kIconStatusConnected: return wxColour(0x2E, 0xA0, 0x43);
        case kIconStatusLost: return wxColour(0xD0, 0x2B, 0x2B);
        case kIconStatusConnecting: return wxColour(0xE8, 0xA3, 0x17);
        default: return wxColour(0x9A, 0x9A, 0x9A);
    }
}

// A transparent bitmap drawn by `draw` on a graphics context.
template <typename Draw>
wxBitmap Drawn(int size, Draw draw) {
    wxImage image(size, size);
    image.InitAlpha();
    unsigned char* alpha = image.GetAlpha();
    for (int i = 0; i < size * size; ++i) alpha[i] = 0;
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(image));
    if (gc) draw(*gc, static_cast<double>(size));
    gc.reset();  // the drawing reaches the image when the context goes
    return wxBitmap(image);
}

}  // namespace

wxBitmap StatusIcon(int iconId) {
    const wxColour fill = DiscColour(iconId);
    return Drawn(16, [&](wxGraphicsContext& gc, double s) {
        gc.SetPen(wxPen(fill.ChangeLightness(60), 1));
        gc.SetBrush(wxBrush(fill));
        gc.DrawEllipse(1.5, 1.5, s - 3, s - 3);
        // A small highlight, so the disc reads as a lamp.
        gc.SetPen(*wxTRANSPARENT_PEN);
        gc.SetBrush(wxBrush(wxColour(255, 255, 255, 110)));
        gc.DrawEllipse(4.5, 3.5, s / 3, s / 4);
    });
}

wxBitmap ApplicationIcon(int size) {
    return Drawn(size, [](wxGraphicsContext& gc, double s) {
        gc.SetPen(wxPen(wxColour(0x1F, 0x4E, 0x8C), 1));
        gc.SetBrush(wxBrush(wxColour(0x35, 0x7A, 0xC8)));
        gc.DrawRoundedRectangle(1, 1, s - 2, s * 0.72, s / 6);
        gc.SetPen(wxPen(*wxWHITE, s >= 24 ? 2 : 1));
        for (int line = 0; line < 3; ++line) {
            const double y = s * (0.2 + 0.16 * line);
            gc.StrokeLine(s * 0.18, y, s * (line == 2 ? 0.55 : 0.82), y);
        }
        gc.SetPen(*wxTRANSPARENT_PEN);
        gc.SetBrush(wxBrush(wxColour(0x35, 0x7A, 0xC8)));
        wxGraphicsPath tail = gc.CreatePath();
        tail.MoveToPoint(s * 0.25, s * 0.7);
        tail.AddLineToPoint(s * 0.25, s - 1);
        tail.AddLineToPoint(s * 0.5, s * 0.7);
        tail.CloseSubpath();
        gc.FillPath(tail);
    });
}

}  // namespace nimbrel::app::wxview
