// Chart and drawing-page properties: their attribute rows (see the header).
#include "styles/Elements/ChartAndDrawingPage.h"

#include <string_view>

#include "XMLlib/Values/NumberText.h"

// Registers both element classes with the runtime class system, each under CXMLAttributesElement.
RUNTIME_CLASS_IMPLEMENT(COOStyleChartProperties, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOStyleDrawingPageProperties, CXMLAttributesElement)

namespace {
using C = COOStyleChartProperties;
using CRow = TAttributeRow<C>;
// Only scale-text, spline-order and spline-resolution pass a default (true, 2, 20), matching their
// member initializers in the header; the Text rows name no member, so their value lives only in
// the attribute store.
constexpr CRow kChartRows[] = {
    CRow::Bool(u"chart:connect-bars", &C::m_connectBars),
    CRow::Bool(u"chart:data-label-symbol", &C::m_dataLabelSymbol),
    CRow::Bool(u"chart:data-label-text", &C::m_dataLabelText),
    CRow::Bool(u"chart:deep", &C::m_deep),
    CRow::Bool(u"chart:display-label", &C::m_displayLabel),
    CRow::Bool(u"chart:error-lower-indicator", &C::m_errorLowerIndicator),
    CRow::Bool(u"chart:error-upper-indicator", &C::m_errorUpperIndicator),
    CRow::Bool(u"chart:japanese-candle-stick", &C::m_japaneseCandleStick),
    CRow::Bool(u"chart:lines", &C::m_lines),
    CRow::Bool(u"chart:link-data-style-to-source", &C::m_linkDataStyleToSource),
    CRow::Bool(u"chart:logarithmic", &C::m_logarithmic),
    CRow::Bool(u"chart:mean-value", &C::m_meanValue),
    CRow::Bool(u"chart:percentage", &C::m_percentage),
    CRow::Bool(u"chart:scale-text", &C::m_scaleText, true),
    CRow::Bool(u"chart:stacked", &C::m_stacked),
    CRow::Bool(u"chart:text-overlap", &C::m_textOverlap),
    CRow::Bool(u"chart:three-dimensional", &C::m_threeDimensional),
    CRow::Bool(u"chart:tick-marks-major-inner", &C::m_tickMarksMajorInner),
    CRow::Bool(u"chart:tick-marks-major-outer", &C::m_tickMarksMajorOuter),
    CRow::Bool(u"chart:tick-marks-minor-inner", &C::m_tickMarksMinorInner),
    CRow::Bool(u"chart:tick-marks-minor-outer", &C::m_tickMarksMinorOuter),
    CRow::Bool(u"chart:vertical", &C::m_vertical),
    CRow::Bool(u"chart:visible", &C::m_visible),
    CRow::Bool(u"text:line-break", &C::m_lineBreak),
    CRow::Int(u"chart:gap-width", &C::m_gapWidth),
    CRow::Int(u"chart:interval-minor", &C::m_intervalMinor),
    CRow::Int(u"chart:overlap", &C::m_overlap),
    CRow::Int(u"chart:pie-offset", &C::m_pieOffset),
    CRow::Int(u"style:rotation-angle", &C::m_rotationAngle),
    CRow::Int(u"chart:spline-order", &C::m_splineOrder, 2),
    CRow::Int(u"chart:spline-resolution", &C::m_splineResolution, 20),
    CRow::Length(u"chart:symbol-height", &C::m_symbolHeight),
    CRow::Length(u"chart:symbol-width", &C::m_symbolWidth),
    CRow::Text(u"chart:data-label-number"),
    CRow::Text(u"chart:error-category"),
    CRow::Text(u"chart:interpolation"),
    CRow::Text(u"chart:label-arrangement"),
    CRow::Text(u"chart:regression-type"),
    CRow::Text(u"chart:series-source"),
    CRow::Text(u"chart:solid-type"),
    CRow::Text(u"chart:symbol-name"),
    CRow::Text(u"chart:symbol-type"),
    CRow::Text(u"style:direction"),
};

// Pairs of attribute name and pointer to a double member, walked by hand in SetAttribute and
// ResetDefaults, outside kChartRows.
struct SDoubleRow {
    CStaticName name;
    double C::*field;
};
// None of these names appears in kChartRows, so each chart attribute is handled by exactly one
// table.
constexpr SDoubleRow kChartDoubles[] = {
    {u"chart:error-lower-limit", &C::m_errorLowerLimit},
    {u"chart:error-margin", &C::m_errorMargin},
    {u"chart:error-percentage", &C::m_errorPercentage},
    {u"chart:error-upper-limit", &C::m_errorUpperLimit},
    {u"chart:interval-major", &C::m_intervalMajor},
    {u"chart:maximum", &C::m_maximum},
    {u"chart:minimum", &C::m_minimum},
    {u"chart:origin", &C::m_origin},
};

using D = COOStyleDrawingPageProperties;
using DRow = TAttributeRow<D>;
// Color rows fill uint32_t members; the Text rows have no member and keep only the attribute text.
constexpr DRow kDrawingPageRows[] = {
    DRow::Color(u"draw:fill-color", &D::m_fillColor),
    DRow::Bool(u"draw:fill-hatch-solid", &D::m_fillHatchSolid),
    DRow::Length(u"draw:fill-image-height", &D::m_fillImageHeight),
    DRow::Length(u"draw:fill-image-ref-point-x", &D::m_fillImageRefPointX),
    DRow::Length(u"draw:fill-image-ref-point-y", &D::m_fillImageRefPointY),
    DRow::Length(u"draw:fill-image-width", &D::m_fillImageWidth),
    DRow::Int(u"draw:gradient-step-count", &D::m_gradientStepCount),
    DRow::Length(u"draw:opacity", &D::m_opacity),
    DRow::Color(u"draw:secondary-fill-color", &D::m_secondaryFillColor),
    DRow::Bool(u"presentation:background-objects-visible", &D::m_backgroundObjectsVisible),
    DRow::Bool(u"presentation:background-visible", &D::m_backgroundVisible),
    DRow::Bool(u"presentation:display-date-time", &D::m_displayDateTime),
    DRow::Bool(u"presentation:display-footer", &D::m_displayFooter),
    DRow::Bool(u"presentation:display-header", &D::m_displayHeader),
    DRow::Bool(u"presentation:display-page-number", &D::m_displayPageNumber),
    DRow::Text(u"draw:background-size"),
    DRow::Text(u"draw:fill"),
    DRow::Text(u"draw:fill-gradient-name"),
    DRow::Text(u"draw:fill-hatch-name"),
    DRow::Text(u"draw:fill-image-name"),
    DRow::Text(u"draw:fill-image-ref-point"),
    DRow::Text(u"draw:opacity-name"),
    DRow::Text(u"draw:tile-repeat-offset"),
    DRow::Text(u"presentation:duration"),
    DRow::Text(u"presentation:transition-speed"),
    DRow::Text(u"presentation:transition-style"),
    DRow::Text(u"presentation:transition-type"),
    DRow::Text(u"presentation:visibility"),
    DRow::Text(u"smil:direction"),
    DRow::Text(u"smil:fadeColor"),
    DRow::Text(u"smil:subtype"),
    DRow::Text(u"style:repeat"),
    DRow::Text(u"svg:fill-rule"),
};
// Guards the row count at compile time: adding or removing a row without changing 33 stops the
// build.
static_assert(sizeof kDrawingPageRows / sizeof kDrawingPageRows[0] == 33);
}  // namespace

// The array converts to a span of its full length, so the row count follows the table.
std::span<const TAttributeRow<C>> C::AttributeRows() noexcept {
    return kChartRows;
}
std::span<const TAttributeRow<D>> D::AttributeRows() noexcept {
    return kDrawingPageRows;
}

// Names are compared as views, so a double-valued name must match exactly. A match marks the
// element modified, stores the number read from the text, keeps the raw text in the attribute
// store under the table's static name and returns true without reaching the base. A null name or
// value skips the scan and goes straight to the base.
bool C::SetAttribute(const char16_t* name, const char16_t* value) {
    if (name && value) {
        for (const SDoubleRow& row : kChartDoubles) {
            if (row.name.view() != name) continue;
            SetModified();
            this->*row.field = ReadLeadingDouble(value);
            Attributes().SetStatic(row.name, value);
            return true;
        }
    }
    return TTypedAttributes::SetAttribute(name, value);
}

// The base resets the row members; the doubles belong to no row, so without this loop they would
// keep their values across a reset.
void C::ResetDefaults() {
    TTypedAttributes::ResetDefaults();
    for (const SDoubleRow& row : kChartDoubles) this->*row.field = 0.0;
}
