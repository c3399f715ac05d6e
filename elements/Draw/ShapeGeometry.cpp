// Geometry and anchor of the drawing shapes; see ShapeGeometry.h.
#include "elements/Draw/ShapeGeometry.h"

#include "elements/Draw/Scene3d.h"
#include "elements/Draw/Shapes.h"

namespace {

template <typename C>
void Fill(const C& e, SShapeGeometry* out) {
    // Built in a local copy and written to *out once at the end, so a field the class lacks keeps
    // the SShapeGeometry default (kUnsetLength, z-index 0, anchor 1) rather than whatever *out
    // held before.
    SShapeGeometry g;
    if constexpr (requires { e.m_svgX; }) g.x = e.m_svgX;
    if constexpr (requires { e.m_svgY; }) g.y = e.m_svgY;
    if constexpr (requires { e.m_svgWidth; }) g.width = e.m_svgWidth;
    if constexpr (requires { e.m_svgHeight; }) g.height = e.m_svgHeight;
    if constexpr (requires { e.m_drawZIndex; }) g.zIndex = e.m_drawZIndex;
    if constexpr (requires { e.m_textAnchorPageNumber; }) g.anchorPageNumber = e.m_textAnchorPageNumber;
    // The frame keeps the anchor as a typed keyword field; any other class has it only as
    // attribute text, which ParseAnchorType turns into the same codes.
    if constexpr (requires { e.m_textAnchorType; }) {
        g.anchorType = e.m_textAnchorType;
    } else {
        g.anchorType = ParseAnchorType(e.Attributes().FindText(u"text:anchor-type"));
    }
    *out = g;
}

// The classes that keep at least one of the four lengths.
template <typename C>
concept Placed = requires(const C& e) {
    e.m_svgX;
}
|| requires(const C& e) {
    e.m_svgY;
}
|| requires(const C& e) {
    e.m_svgWidth;
}
|| requires(const C& e) {
    e.m_svgHeight;
};

template <typename... C>
bool DispatchPlaced(const CXMLElementBase& element, SShapeGeometry* out) {
    // Expands to one immediately invoked lambda per class, run left to right by the comma fold; a
    // class that is not Placed produces no test at all, so an element of that class answers false.
    // The comparison is of the exact run-time class, so a class derived from a listed one does not
    // match, and found keeps any later match from filling *out again.
    bool found = false;
    (
        [&] {
            if constexpr (Placed<C>) {
                if (!found && element.GetRuntimeClass() == RUNTIME_CLASS(C)) {
                    Fill(static_cast<const C&>(element), out);
                    found = true;
                }
            }
        }(),
        ...);
    return found;
}

}  // namespace

bool GetShapeGeometry(const CXMLElementBase& element, SShapeGeometry* out) {
    // A null out answers false without looking at the element.
    if (!out) return false;
    return DispatchPlaced<COODrawA, COODrawApplet, COODrawAreaCircle, COODrawAreaPolygon, COODrawAreaRectangle,
                          COODrawCaption, COODrawCircle, COODrawConnector, COODrawControl, COODrawCustomShape,
                          COODrawEllipse, COODrawFloatingFrame, COODrawFrame, COODrawG, COODrawImage, COODrawImageMap,
                          COODrawLayer, COODrawLayerSet, COODrawLine, COODrawMeasure, COODrawObject, COODrawObjectOle,
                          COODrawPage, COODrawPageThumbnail, COODrawParam, COODrawPath, COODrawPlugin, COODrawPolygon,
                          COODrawPolyline, COODrawRect, COODrawRegularPolygon, COODrawTextBox, COODr3dScene>(element,
                                                                                                             out);
}
