// Font faces and SVG elements: their attribute rows (see the header).
#include "styles/Elements/FontFace.h"

#include "XMLlib/Values/NumberText.h"

// COOSvgDefinitionSrc is registered under COOSvgFontFaceUri, matching its C++ base. Every other
// class here is registered under CXMLAttributesElement.
RUNTIME_CLASS_IMPLEMENT(COOStyleFontFace, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOSvgStop, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOSvgRadialGradient, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOSvgLinearGradient, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOSvgFontFaceUri, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOSvgDefinitionSrc, COOSvgFontFaceUri)
RUNTIME_CLASS_IMPLEMENT(COOSvgFontFaceName, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOSvgFontFaceFormat, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOSvgFontFaceSrc, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOSvgDesc, CXMLAttributesElement)

namespace {
using F = COOStyleFontFace;
using FRow = TAttributeRow<F>;
// The first 14 rows are text only and live only in the attribute map. The remaining 24 fill typed
// members: every one is an Int except "svg:font-size", a Length. No row gives a default, so the
// header initializers (0 and kUnsetLength) apply until an attribute arrives.
constexpr FRow kFontFaceRows[] = {
    FRow::Text(u"style:font-adornments"),
    FRow::Text(u"style:font-charset"),
    FRow::Text(u"style:font-family-generic"),
    FRow::Text(u"style:font-pitch"),
    FRow::Text(u"style:name"),
    FRow::Text(u"svg:bbox"),
    FRow::Text(u"svg:font-family"),
    FRow::Text(u"svg:font-stretch"),
    FRow::Text(u"svg:font-style"),
    FRow::Text(u"svg:font-variant"),
    FRow::Text(u"svg:font-weight"),
    FRow::Text(u"svg:panose-1"),
    FRow::Text(u"svg:unicode-range"),
    FRow::Text(u"svg:widths"),
    FRow::Int(u"svg:accent-height", &F::m_accentHeight),
    FRow::Int(u"svg:alphabetic", &F::m_alphabetic),
    FRow::Int(u"svg:ascent", &F::m_ascent),
    FRow::Int(u"svg:cap-height", &F::m_capHeight),
    FRow::Int(u"svg:descent", &F::m_descent),
    FRow::Length(u"svg:font-size", &F::m_fontSize),
    FRow::Int(u"svg:hanging", &F::m_hanging),
    FRow::Int(u"svg:ideographic", &F::m_ideographic),
    FRow::Int(u"svg:mathematical", &F::m_mathematical),
    FRow::Int(u"svg:overline-position", &F::m_overlinePosition),
    FRow::Int(u"svg:overline-thickness", &F::m_overlineThickness),
    FRow::Int(u"svg:slope", &F::m_slope),
    FRow::Int(u"svg:stemh", &F::m_stemh),
    FRow::Int(u"svg:stemv", &F::m_stemv),
    FRow::Int(u"svg:strikethrough-position", &F::m_strikethroughPosition),
    FRow::Int(u"svg:strikethrough-thickness", &F::m_strikethroughThickness),
    FRow::Int(u"svg:underline-position", &F::m_underlinePosition),
    FRow::Int(u"svg:underline-thickness", &F::m_underlineThickness),
    FRow::Int(u"svg:units-per-em", &F::m_unitsPerEm),
    FRow::Int(u"svg:v-alphabetic", &F::m_vAlphabetic),
    FRow::Int(u"svg:v-hanging", &F::m_vHanging),
    FRow::Int(u"svg:v-ideographic", &F::m_vIdeographic),
    FRow::Int(u"svg:v-mathematical", &F::m_vMathematical),
    FRow::Int(u"svg:x-height", &F::m_xHeight),
};
// Pins the table at 38 rows (14 text plus 24 typed). Adding or dropping a row stops the build
// until this count is updated with it.
static_assert(sizeof kFontFaceRows / sizeof kFontFaceRows[0] == 38);

using StopRow = TAttributeRow<COOSvgStop>;
// There is no row for "svg:stop-opacity": COOSvgStop::SetAttribute parses it itself into a double.
constexpr StopRow kStopRows[] = {
    StopRow::Length(u"svg:offset", &COOSvgStop::m_offset),
    StopRow::Color(u"svg:stop-color", &COOSvgStop::m_stopColor),
};

using RadialRow = TAttributeRow<COOSvgRadialGradient>;
// The centre and radius default to 50 percent. The focus "svg:fx" and "svg:fy" have no default.
constexpr RadialRow kRadialRows[] = {
    RadialRow::Length(u"svg:cx", &COOSvgRadialGradient::m_cx, SLengthValue{50.0f, kLengthPercent}),
    RadialRow::Length(u"svg:cy", &COOSvgRadialGradient::m_cy, SLengthValue{50.0f, kLengthPercent}),
    RadialRow::Length(u"svg:fx", &COOSvgRadialGradient::m_fx),
    RadialRow::Length(u"svg:fy", &COOSvgRadialGradient::m_fy),
    RadialRow::Length(u"svg:r", &COOSvgRadialGradient::m_r, SLengthValue{50.0f, kLengthPercent}),
    RadialRow::Text(u"draw:display-name"),
    RadialRow::Text(u"draw:name"),
    RadialRow::Text(u"svg:gradientTransform"),
    RadialRow::Text(u"svg:gradientUnits"),
    RadialRow::Text(u"svg:spreadMethod"),
};

using LinearRow = TAttributeRow<COOSvgLinearGradient>;
// The gradient vector defaults to run from 0 to 100 percent on both axes.
constexpr LinearRow kLinearRows[] = {
    LinearRow::Length(u"svg:x1", &COOSvgLinearGradient::m_x1, SLengthValue{0.0f, kLengthPercent}),
    LinearRow::Length(u"svg:x2", &COOSvgLinearGradient::m_x2, SLengthValue{100.0f, kLengthPercent}),
    LinearRow::Length(u"svg:y1", &COOSvgLinearGradient::m_y1, SLengthValue{0.0f, kLengthPercent}),
    LinearRow::Length(u"svg:y2", &COOSvgLinearGradient::m_y2, SLengthValue{100.0f, kLengthPercent}),
    LinearRow::Text(u"draw:display-name"),
    LinearRow::Text(u"draw:name"),
    LinearRow::Text(u"svg:gradientTransform"),
    LinearRow::Text(u"svg:gradientUnits"),
    LinearRow::Text(u"svg:spreadMethod"),
};

using UriRow = TAttributeRow<COOSvgFontFaceUri>;
// COOSvgDefinitionSrc gets these rows too, since it inherits AttributeRows from COOSvgFontFaceUri.
constexpr UriRow kUriRows[] = {UriRow::Text(u"xlink:actuate"), UriRow::Text(u"xlink:href"),
                               UriRow::Text(u"xlink:type")};
using NameRow = TAttributeRow<COOSvgFontFaceName>;
// The attribute is matched as the bare "name", with no namespace prefix.
constexpr NameRow kNameRows[] = {NameRow::Text(u"name")};
using FormatRow = TAttributeRow<COOSvgFontFaceFormat>;
constexpr FormatRow kFormatRows[] = {FormatRow::Text(u"svg:string")};
}  // namespace

std::span<const TAttributeRow<COOStyleFontFace>> COOStyleFontFace::AttributeRows() noexcept {
    return kFontFaceRows;
}
std::span<const TAttributeRow<COOSvgStop>> COOSvgStop::AttributeRows() noexcept {
    return kStopRows;
}
std::span<const TAttributeRow<COOSvgRadialGradient>> COOSvgRadialGradient::AttributeRows() noexcept {
    return kRadialRows;
}
std::span<const TAttributeRow<COOSvgLinearGradient>> COOSvgLinearGradient::AttributeRows() noexcept {
    return kLinearRows;
}
std::span<const TAttributeRow<COOSvgFontFaceUri>> COOSvgFontFaceUri::AttributeRows() noexcept {
    return kUriRows;
}
std::span<const TAttributeRow<COOSvgFontFaceName>> COOSvgFontFaceName::AttributeRows() noexcept {
    return kNameRows;
}
std::span<const TAttributeRow<COOSvgFontFaceFormat>> COOSvgFontFaceFormat::AttributeRows() noexcept {
    return kFormatRows;
}

// Intercepts only "svg:stop-opacity", and only when name and value are both given. It marks the
// element modified, stores the leading number of the text (for example "0.5" gives 0.5) and also
// keeps the raw text in the attribute map so it reads back unchanged. Every other name, and a null
// name or value, goes to the row-driven base.
bool COOSvgStop::SetAttribute(const char16_t* name, const char16_t* value) {
    if (name && value && std::u16string_view(name) == u"svg:stop-opacity") {
        SetModified();
        m_stopOpacity = ReadLeadingDouble(value);
        Attributes().SetStatic(u"svg:stop-opacity", value);
        return true;
    }
    return TTypedAttributes::SetAttribute(name, value);
}

// The base resets the row-backed members. Opacity has no row, so it is reset here, after the base,
// to 0.0.
void COOSvgStop::ResetDefaults() {
    TTypedAttributes::ResetDefaults();
    m_stopOpacity = 0.0;
}
