// COOStyleGraphicProperties: typed attributes and the graphic record table.
#include "styles/Properties/GraphicProperties.h"

#include "styles/ValueParsers/KeywordParsers.h"

// Registers COOStyleGraphicProperties with the runtime-class system under
// COOStylePropertiesElement. This pairs with RUNTIME_CLASS_DECLARE in the class body. It is what
// an IsKindOf(RUNTIME_CLASS(...)) test compares against, the same kind of test
// COOStyleHeaderFooterBase::FillPropertyRecord makes before it casts a child.
RUNTIME_CLASS_IMPLEMENT(COOStyleGraphicProperties, COOStylePropertiesElement)

namespace {
using G = COOStyleGraphicProperties;
using R = SGraphicProperties;
using E = COOStylePropertiesElement;
using Row = TPropertyRow<G, SGraphicProperties>;
// Each row pairs an attribute name with how it is stored and read. The first 151 rows also feed
// one field of SGraphicProperties: Get names the COOStylePropertiesElement getter that reads it
// (GetColor, GetLength, GetBorders and others), and Keyword names a parse function from
// KeywordParsers.h. Color, Length, Int and Bool rows also point at the typed member that holds the
// value, while Text and Label rows point at none. The last 14 rows feed no record field. For
// example, fo:margin fills foMargin through GetFourSideLengths, but fo:margin-left maps only to
// m_foMarginLeft; the padding sides, svg:x, svg:y and the four side borders work the same way.
constexpr Row kRows[] = {
    Row::Color(u"dr3d:ambient-color", &G::m_dr3dAmbientColor).Get<&R::dr3dAmbientColor, &E::GetColor>(),
    Row::Length(u"dr3d:back-scale", &G::m_dr3dBackScale).Get<&R::dr3dBackScale, &E::GetLength>(),
    Row::Text(u"dr3d:backface-culling").Keyword<&R::dr3dBackfaceCulling, &ParseEnabled>(),
    Row::Bool(u"dr3d:close-back", &G::m_dr3dCloseBack).Get<&R::dr3dCloseBack, &E::GetBoolean>(),
    Row::Bool(u"dr3d:close-front", &G::m_dr3dCloseFront).Get<&R::dr3dCloseFront, &E::GetBoolean>(),
    Row::Length(u"dr3d:depth", &G::m_dr3dDepth).Get<&R::dr3dDepth, &E::GetLength>(),
    Row::Color(u"dr3d:diffuse-color", &G::m_dr3dDiffuseColor).Get<&R::dr3dDiffuseColor, &E::GetColor>(),
    Row::Length(u"dr3d:edge-rounding", &G::m_dr3dEdgeRounding).Get<&R::dr3dEdgeRounding, &E::GetLength>(),
    Row::Text(u"dr3d:edge-rounding-mode").Keyword<&R::dr3dEdgeRoundingMode, &ParseEdgeRoundingMode>(),
    Row::Color(u"dr3d:emissive-color", &G::m_dr3dEmissiveColor).Get<&R::dr3dEmissiveColor, &E::GetColor>(),
    Row::Int(u"dr3d:end-angle", &G::m_dr3dEndAngle).Get<&R::dr3dEndAngle, &E::GetInteger>(),
    Row::Int(u"dr3d:horizontal-segments", &G::m_dr3dHorizontalSegments)
        .Get<&R::dr3dHorizontalSegments, &E::GetInteger>(),
    Row::Text(u"dr3d:lighting-mode").Keyword<&R::dr3dLightingMode, &ParseLightingMode>(),
    Row::Text(u"dr3d:normals-direction").Keyword<&R::dr3dNormalsDirection, &ParseNormalsDirection>(),
    Row::Text(u"dr3d:normals-kind").Keyword<&R::dr3dNormalsKind, &ParseNormalsKind>(),
    Row::Text(u"dr3d:shadow").Keyword<&R::dr3dShadow, &ParseVisibility>(),
    Row::Length(u"dr3d:shininess", &G::m_dr3dShininess).Get<&R::dr3dShininess, &E::GetLength>(),
    Row::Color(u"dr3d:specular-color", &G::m_dr3dSpecularColor).Get<&R::dr3dSpecularColor, &E::GetColor>(),
    Row::Text(u"dr3d:texture-filter").Keyword<&R::dr3dTextureFilter, &ParseEnabled>(),
    Row::Text(u"dr3d:texture-generation-mode-x").Keyword<&R::dr3dTextureGenerationModeX, &ParseTextureGenerationMode>(),
    Row::Text(u"dr3d:texture-generation-mode-y").Keyword<&R::dr3dTextureGenerationModeY, &ParseTextureGenerationMode>(),
    Row::Text(u"dr3d:texture-kind").Keyword<&R::dr3dTextureKind, &ParseTextureKind>(),
    Row::Text(u"dr3d:texture-mode").Keyword<&R::dr3dTextureMode, &ParseTextureMode>(),
    Row::Int(u"dr3d:vertical-segments", &G::m_dr3dVerticalSegments).Get<&R::dr3dVerticalSegments, &E::GetInteger>(),
    Row::Bool(u"draw:auto-grow-height", &G::m_drawAutoGrowHeight).Get<&R::drawAutoGrowHeight, &E::GetBoolean>(),
    Row::Bool(u"draw:auto-grow-width", &G::m_drawAutoGrowWidth).Get<&R::drawAutoGrowWidth, &E::GetBoolean>(),
    Row::Length(u"draw:blue", &G::m_drawBlue).Get<&R::drawBlue, &E::GetLength>(),
    Row::Int(u"draw:caption-angle", &G::m_drawCaptionAngle).Get<&R::drawCaptionAngle, &E::GetInteger>(),
    Row::Text(u"draw:caption-angle-type").Keyword<&R::drawCaptionAngleType, &ParseCaptionAngleType>(),
    Row::Length(u"draw:caption-escape", &G::m_drawCaptionEscape).Get<&R::drawCaptionEscape, &E::GetLength>(),
    Row::Text(u"draw:caption-escape-direction").Keyword<&R::drawCaptionEscapeDirection, &ParseCaptionEscapeDirection>(),
    Row::Bool(u"draw:caption-fit-line-length", &G::m_drawCaptionFitLineLength)
        .Get<&R::drawCaptionFitLineLength, &E::GetBoolean>(),
    Row::Length(u"draw:caption-gap", &G::m_drawCaptionGap).Get<&R::drawCaptionGap, &E::GetLength>(),
    Row::Length(u"draw:caption-line-length", &G::m_drawCaptionLineLength)
        .Get<&R::drawCaptionLineLength, &E::GetLength>(),
    Row::Text(u"draw:caption-type").Keyword<&R::drawCaptionType, &ParseCaptionType>(),
    Row::Bool(u"draw:color-inversion", &G::m_drawColorInversion).Get<&R::drawColorInversion, &E::GetBoolean>(),
    Row::Text(u"draw:color-mode").Keyword<&R::drawColorMode, &ParseColorMode>(),
    Row::Length(u"draw:contrast", &G::m_drawContrast).Get<&R::drawContrast, &E::GetLength>(),
    Row::Int(u"draw:decimal-places", &G::m_drawDecimalPlaces).Get<&R::drawDecimalPlaces, &E::GetInteger>(),
    Row::Length(u"draw:end-guide", &G::m_drawEndGuide).Get<&R::drawEndGuide, &E::GetLength>(),
    Row::Length(u"draw:end-line-spacing-horizontal", &G::m_drawEndLineSpacingHorizontal)
        .Get<&R::drawEndLineSpacingHorizontal, &E::GetLength>(),
    Row::Length(u"draw:end-line-spacing-vertical", &G::m_drawEndLineSpacingVertical)
        .Get<&R::drawEndLineSpacingVertical, &E::GetLength>(),
    Row::Text(u"draw:fill").Get<&R::drawFill, &E::GetBoolean>(),
    Row::Color(u"draw:fill-color", &G::m_drawFillColor).Get<&R::drawFillColor, &E::GetColor>(),
    Row::Text(u"draw:fill-gradient-name").Get<&R::drawFillGradientName, &E::GetString>(),
    Row::Text(u"draw:fill-hatch-name").Get<&R::drawFillHatchName, &E::GetString>(),
    Row::Bool(u"draw:fill-hatch-solid", &G::m_drawFillHatchSolid).Get<&R::drawFillHatchSolid, &E::GetBoolean>(),
    Row::Length(u"draw:fill-image-height", &G::m_drawFillImageHeight).Get<&R::drawFillImageHeight, &E::GetLength>(),
    Row::Text(u"draw:fill-image-name").Get<&R::drawFillImageName, &E::GetString>(),
    Row::Text(u"draw:fill-image-ref-point").Keyword<&R::drawFillImageRefPoint, &ParseFillImageRefPoint>(),
    Row::Length(u"draw:fill-image-ref-point-x", &G::m_drawFillImageRefPointX)
        .Get<&R::drawFillImageRefPointX, &E::GetLength>(),
    Row::Length(u"draw:fill-image-ref-point-y", &G::m_drawFillImageRefPointY)
        .Get<&R::drawFillImageRefPointY, &E::GetLength>(),
    Row::Length(u"draw:fill-image-width", &G::m_drawFillImageWidth).Get<&R::drawFillImageWidth, &E::GetLength>(),
    Row::Bool(u"draw:fit-to-contour", &G::m_drawFitToContour).Get<&R::drawFitToContour, &E::GetBoolean>(),
    Row::Bool(u"draw:fit-to-size", &G::m_drawFitToSize).Get<&R::drawFitToSize, &E::GetBoolean>(),
    Row::Bool(u"draw:frame-display-border", &G::m_drawFrameDisplayBorder)
        .Get<&R::drawFrameDisplayBorder, &E::GetBoolean>(),
    Row::Bool(u"draw:frame-display-scrollbar", &G::m_drawFrameDisplayScrollbar)
        .Get<&R::drawFrameDisplayScrollbar, &E::GetBoolean>(),
    Row::Int(u"draw:frame-margin-horizontal", &G::m_drawFrameMarginHorizontal)
        .Get<&R::drawFrameMarginHorizontal, &E::GetLength>(),
    Row::Int(u"draw:frame-margin-vertical", &G::m_drawFrameMarginVertical)
        .Get<&R::drawFrameMarginVertical, &E::GetLength>(),
    Row::Length(u"draw:gamma", &G::m_drawGamma).Get<&R::drawGamma, &E::GetLength>(),
    Row::Int(u"draw:gradient-step-count", &G::m_drawGradientStepCount).Get<&R::drawGradientStepCount, &E::GetInteger>(),
    Row::Length(u"draw:green", &G::m_drawGreen).Get<&R::drawGreen, &E::GetLength>(),
    Row::Length(u"draw:guide-distance", &G::m_drawGuideDistance).Get<&R::drawGuideDistance, &E::GetLength>(),
    Row::Length(u"draw:guide-overhang", &G::m_drawGuideOverhang).Get<&R::drawGuideOverhang, &E::GetLength>(),
    Row::Length(u"draw:image-opacity", &G::m_drawImageOpacity).Get<&R::drawImageOpacity, &E::GetLength>(),
    Row::Length(u"draw:line-distance", &G::m_drawLineDistance).Get<&R::drawLineDistance, &E::GetLength>(),
    Row::Length(u"draw:luminance", &G::m_drawLuminance).Get<&R::drawLuminance, &E::GetLength>(),
    Row::Text(u"draw:marker-end").Get<&R::drawMarkerEnd, &E::GetString>(),
    Row::Bool(u"draw:marker-end-center", &G::m_drawMarkerEndCenter).Get<&R::drawMarkerEndCenter, &E::GetBoolean>(),
    Row::Length(u"draw:marker-end-width", &G::m_drawMarkerEndWidth).Get<&R::drawMarkerEndWidth, &E::GetLength>(),
    Row::Text(u"draw:marker-start").Get<&R::drawMarkerStart, &E::GetString>(),
    Row::Bool(u"draw:marker-start-center", &G::m_drawMarkerStartCenter)
        .Get<&R::drawMarkerStartCenter, &E::GetBoolean>(),
    Row::Length(u"draw:marker-start-width", &G::m_drawMarkerStartWidth).Get<&R::drawMarkerStartWidth, &E::GetLength>(),
    Row::Text(u"draw:measure-align").Keyword<&R::drawMeasureAlign, &ParseMeasureAlign>(),
    Row::Text(u"draw:measure-vertical-align").Keyword<&R::drawMeasureVerticalAlign, &ParseMeasureVerticalAlign>(),
    Row::Int(u"draw:ole-draw-aspect", &G::m_drawOleDrawAspect).Get<&R::drawOleDrawAspect, &E::GetInteger>(),
    Row::Length(u"draw:opacity", &G::m_drawOpacity).Get<&R::drawOpacity, &E::GetLength>(),
    Row::Text(u"draw:opacity-name").Get<&R::drawOpacityName, &E::GetString>(),
    Row::Bool(u"draw:parallel", &G::m_drawParallel).Get<&R::drawParallel, &E::GetBoolean>(),
    Row::Text(u"draw:placing").Get<&R::drawPlacing, &E::GetBoolean>(),
    Row::Length(u"draw:red", &G::m_drawRed).Get<&R::drawRed, &E::GetLength>(),
    Row::Color(u"draw:secondary-fill-color", &G::m_drawSecondaryFillColor)
        .Get<&R::drawSecondaryFillColor, &E::GetColor>(),
    Row::Text(u"draw:shadow").Keyword<&R::drawShadow, &ParseVisibility>(),
    Row::Color(u"draw:shadow-color", &G::m_drawShadowColor).Get<&R::drawShadowColor, &E::GetColor>(),
    Row::Length(u"draw:shadow-offset-x", &G::m_drawShadowOffsetX).Get<&R::drawShadowOffsetX, &E::GetLength>(),
    Row::Length(u"draw:shadow-offset-y", &G::m_drawShadowOffsetY).Get<&R::drawShadowOffsetY, &E::GetLength>(),
    Row::Length(u"draw:shadow-opacity", &G::m_drawShadowOpacity).Get<&R::drawShadowOpacity, &E::GetLength>(),
    Row::Bool(u"draw:show-unit", &G::m_drawShowUnit).Get<&R::drawShowUnit, &E::GetBoolean>(),
    Row::Length(u"draw:start-guide", &G::m_drawStartGuide).Get<&R::drawStartGuide, &E::GetLength>(),
    Row::Length(u"draw:start-line-spacing-horizontal", &G::m_drawStartLineSpacingHorizontal)
        .Get<&R::drawStartLineSpacingHorizontal, &E::GetLength>(),
    Row::Length(u"draw:start-line-spacing-vertical", &G::m_drawStartLineSpacingVertical)
        .Get<&R::drawStartLineSpacingVertical, &E::GetLength>(),
    Row::Text(u"draw:stroke").Keyword<&R::drawStroke, &ParseStroke>(),
    Row::Text(u"draw:stroke-dash").Get<&R::drawStrokeDash, &E::GetString>(),
    Row::Text(u"draw:stroke-dash-names").Get<&R::drawStrokeDashNames, &E::GetString>(),
    Row::Text(u"draw:stroke-linejoin").Keyword<&R::drawStrokeLinejoin, &ParseStrokeLinejoin>(),
    Row::Color(u"draw:symbol-color", &G::m_drawSymbolColor).Get<&R::drawSymbolColor, &E::GetColor>(),
    Row::Text(u"draw:textarea-horizontal-align")
        .Keyword<&R::drawTextareaHorizontalAlign, &ParseTextareaHorizontalAlign>(),
    Row::Text(u"draw:textarea-vertical-align").Keyword<&R::drawTextareaVerticalAlign, &ParseTextareaVerticalAlign>(),
    Row::Text(u"draw:tile-repeat-offset").Get<&R::drawTileRepeatOffset, &E::GetTileRepeatOffset>(),
    Row::Text(u"draw:unit").Get<&R::drawUnit, &E::GetLengthUnit>(),
    Row::Length(u"draw:visible-area-height", &G::m_drawVisibleAreaHeight)
        .Get<&R::drawVisibleAreaHeight, &E::GetInteger>(),
    Row::Length(u"draw:visible-area-left", &G::m_drawVisibleAreaLeft).Get<&R::drawVisibleAreaLeft, &E::GetLength>(),
    Row::Length(u"draw:visible-area-top", &G::m_drawVisibleAreaTop).Get<&R::drawVisibleAreaTop, &E::GetLength>(),
    Row::Length(u"draw:visible-area-width", &G::m_drawVisibleAreaWidth).Get<&R::drawVisibleAreaWidth, &E::GetInteger>(),
    Row::Text(u"draw:wrap-influence-on-position")
        .Keyword<&R::drawWrapInfluenceOnPosition, &ParseWrapInfluenceOnPosition>(),
    Row::Color(u"fo:background-color", &G::m_foBackgroundColor).Get<&R::foBackgroundColor, &E::GetColor>(),
    Row::Text(u"fo:border").Get<&R::foBorder, &E::GetBorders>(),
    Row::Text(u"fo:clip").Get<&R::foClip, &E::GetString>(),
    Row::Length(u"fo:margin", &G::m_foMargin).Get<&R::foMargin, &E::GetFourSideLengths>(),
    Row::Length(u"fo:max-height", &G::m_foMaxHeight).Get<&R::foMaxHeight, &E::GetLength>(),
    Row::Length(u"fo:max-width", &G::m_foMaxWidth).Get<&R::foMaxWidth, &E::GetLength>(),
    Row::Length(u"fo:min-height", &G::m_foMinHeight).Get<&R::foMinHeight, &E::GetLength>(),
    Row::Length(u"fo:min-width", &G::m_foMinWidth).Get<&R::foMinWidth, &E::GetLength>(),
    Row::Length(u"fo:padding", &G::m_foPadding).Get<&R::foPadding, &E::GetFourSideLengths>(),
    Row::Text(u"fo:wrap-option").Keyword<&R::foWrapOption, &ParseWrapOption>(),
    Row::Label(u"style:border-line-width").Get<&R::styleBorderLineWidth, &E::GetBorderLineWidths>(),
    Row::Bool(u"style:editable", &G::m_styleEditable).Get<&R::styleEditable, &E::GetBoolean>(),
    Row::Bool(u"style:flow-with-text", &G::m_styleFlowWithText).Get<&R::styleFlowWithText, &E::GetBoolean>(),
    Row::Text(u"style:horizontal-pos").Get<&R::styleHorizontalPos, &E::GetHorizontalPosition>(),
    Row::Text(u"style:horizontal-rel").Keyword<&R::styleHorizontalRel, &ParseHorizontalRel>(),
    Row::Text(u"style:mirror").Get<&R::styleMirror, &E::GetString>(),
    Row::Text(u"style:number-wrapped-paragraphs").Get<&R::styleNumberWrappedParagraphs, &E::GetInteger>(),
    Row::Text(u"style:overflow-behavior").Keyword<&R::styleOverflowBehavior, &ParseOverflowBehavior>(),
    Row::Bool(u"style:print-content", &G::m_stylePrintContent).Get<&R::stylePrintContent, &E::GetBoolean>(),
    Row::Text(u"style:protect").Get<&R::styleProtect, &E::GetBoolean>(),
    Row::Text(u"style:rel-height").Get<&R::styleRelHeight, &E::GetLength>(),
    Row::Text(u"style:rel-width").Get<&R::styleRelWidth, &E::GetLength>(),
    Row::Text(u"style:repeat").Keyword<&R::styleRepeat, &ParseRepeat>(),
    Row::Text(u"style:run-through").Keyword<&R::styleRunThrough, &ParseRunThrough>(),
    Row::Text(u"style:shadow").Get<&R::styleShadow, &E::GetString>(),
    Row::Text(u"style:vertical-pos").Get<&R::styleVerticalPos, &E::GetVerticalPosition>(),
    Row::Text(u"style:vertical-rel").Keyword<&R::styleVerticalRel, &ParseVerticalRel>(),
    Row::Text(u"style:wrap").Keyword<&R::styleWrap, &ParseWrap>(),
    Row::Bool(u"style:wrap-contour", &G::m_styleWrapContour).Get<&R::styleWrapContour, &E::GetBoolean>(),
    Row::Text(u"style:wrap-contour-mode").Keyword<&R::styleWrapContourMode, &ParseWrapContourMode>(),
    Row::Length(u"style:wrap-dynamic-treshold", &G::m_styleWrapDynamicTreshold)
        .Get<&R::styleWrapDynamicTreshold, &E::GetLength>(),
    Row::Text(u"svg:fill-rule").Keyword<&R::svgFillRule, &ParseFillRule>(),
    Row::Length(u"svg:height", &G::m_svgHeight).Get<&R::svgHeight, &E::GetLength>(),
    Row::Color(u"svg:stroke-color", &G::m_svgStrokeColor).Get<&R::svgStrokeColor, &E::GetColor>(),
    Row::Text(u"svg:stroke-opacity").Get<&R::svgStrokeOpacity, &E::GetLength>(),
    Row::Length(u"svg:stroke-width", &G::m_svgStrokeWidth).Get<&R::svgStrokeWidth, &E::GetLength>(),
    Row::Length(u"svg:width", &G::m_svgWidth).Get<&R::svgWidth, &E::GetLength>(),
    Row::Int(u"text:anchor-page-number", &G::m_textAnchorPageNumber).Get<&R::textAnchorPageNumber, &E::GetInteger>(),
    Row::Text(u"text:anchor-type").Keyword<&R::textAnchorType, &ParseAnchorType>(),
    Row::Text(u"text:animation").Keyword<&R::textAnimation, &ParseTextAnimation>(),
    Row::Text(u"text:animation-delay").Get<&R::textAnimationDelay, &E::GetInteger>(),
    Row::Text(u"text:animation-direction").Keyword<&R::textAnimationDirection, &ParseTextAnimationDirection>(),
    Row::Int(u"text:animation-repeat", &G::m_textAnimationRepeat).Get<&R::textAnimationRepeat, &E::GetInteger>(),
    Row::Bool(u"text:animation-start-inside", &G::m_textAnimationStartInside)
        .Get<&R::textAnimationStartInside, &E::GetBoolean>(),
    Row::Length(u"text:animation-steps", &G::m_textAnimationSteps).Get<&R::textAnimationSteps, &E::GetLength>(),
    Row::Bool(u"text:animation-stop-inside", &G::m_textAnimationStopInside)
        .Get<&R::textAnimationStopInside, &E::GetBoolean>(),
    Row::Length(u"fo:margin-bottom", &G::m_foMarginBottom),
    Row::Length(u"fo:margin-left", &G::m_foMarginLeft),
    Row::Length(u"fo:margin-right", &G::m_foMarginRight),
    Row::Length(u"fo:margin-top", &G::m_foMarginTop),
    Row::Length(u"fo:padding-bottom", &G::m_foPaddingBottom),
    Row::Length(u"fo:padding-left", &G::m_foPaddingLeft),
    Row::Length(u"fo:padding-right", &G::m_foPaddingRight),
    Row::Length(u"fo:padding-top", &G::m_foPaddingTop),
    Row::Length(u"svg:x", &G::m_svgX),
    Row::Length(u"svg:y", &G::m_svgY),
    Row::Text(u"fo:border-bottom"),
    Row::Text(u"fo:border-left"),
    Row::Text(u"fo:border-right"),
    Row::Text(u"fo:border-top"),
};
// RowsAreSound runs over the whole table during compilation, and a false result stops the build,
// so a row it rejects never reaches run time. Because kRows is constexpr, the check is possible at
// all, and every member pointer, record field and getter named in a row must be usable in a
// constant expression.
static_assert(RowsAreSound(kRows));
}  // namespace

// kRows sits in an unnamed namespace, so this static function is the only way other translation
// units can reach the table. It takes no instance and cannot throw, because it only wraps an array
// that already exists.
std::span<const Row> G::PropertyRows() noexcept {
    // The array converts implicitly to a span over all 165 rows. kRows has static storage
    // duration, so the span never dangles and a caller may keep it for the life of the program.
    return kRows;
}
