// COOStyleGraphicProperties: typed attributes and the graphic record table.
#include "styles/Properties/GraphicProperties.h"

#include "styles/ValueParsers/KeywordParsers.h"

RUNTIME_CLASS_IMPLEMENT(COOStyleGraphicProperties, COOStylePropertiesElement)

namespace {
using G = COOStyleGraphicProperties;
using Row = TAttributeRow<G>;
constexpr Row kRows[] = {
    Row::Color(u"dr3d:ambient-color", &G::m_dr3dAmbientColor),
    Row::Length(u"dr3d:back-scale", &G::m_dr3dBackScale),
    Row::Bool(u"dr3d:close-back", &G::m_dr3dCloseBack),
    Row::Bool(u"dr3d:close-front", &G::m_dr3dCloseFront),
    Row::Length(u"dr3d:depth", &G::m_dr3dDepth),
    Row::Color(u"dr3d:diffuse-color", &G::m_dr3dDiffuseColor),
    Row::Length(u"dr3d:edge-rounding", &G::m_dr3dEdgeRounding),
    Row::Color(u"dr3d:emissive-color", &G::m_dr3dEmissiveColor),
    Row::Int(u"dr3d:end-angle", &G::m_dr3dEndAngle),
    Row::Int(u"dr3d:horizontal-segments", &G::m_dr3dHorizontalSegments),
    Row::Length(u"dr3d:shininess", &G::m_dr3dShininess),
    Row::Color(u"dr3d:specular-color", &G::m_dr3dSpecularColor),
    Row::Int(u"dr3d:vertical-segments", &G::m_dr3dVerticalSegments),
    Row::Bool(u"draw:auto-grow-height", &G::m_drawAutoGrowHeight),
    Row::Bool(u"draw:auto-grow-width", &G::m_drawAutoGrowWidth),
    Row::Length(u"draw:blue", &G::m_drawBlue),
    Row::Int(u"draw:caption-angle", &G::m_drawCaptionAngle),
    Row::Length(u"draw:caption-escape", &G::m_drawCaptionEscape),
    Row::Bool(u"draw:caption-fit-line-length", &G::m_drawCaptionFitLineLength),
    Row::Length(u"draw:caption-gap", &G::m_drawCaptionGap),
    Row::Length(u"draw:caption-line-length", &G::m_drawCaptionLineLength),
    Row::Bool(u"draw:color-inversion", &G::m_drawColorInversion),
    Row::Length(u"draw:contrast", &G::m_drawContrast),
    Row::Int(u"draw:decimal-places", &G::m_drawDecimalPlaces),
    Row::Length(u"draw:end-guide", &G::m_drawEndGuide),
    Row::Length(u"draw:end-line-spacing-horizontal", &G::m_drawEndLineSpacingHorizontal),
    Row::Length(u"draw:end-line-spacing-vertical", &G::m_drawEndLineSpacingVertical),
    Row::Color(u"draw:fill-color", &G::m_drawFillColor),
    Row::Bool(u"draw:fill-hatch-solid", &G::m_drawFillHatchSolid),
    Row::Length(u"draw:fill-image-height", &G::m_drawFillImageHeight),
    Row::Length(u"draw:fill-image-ref-point-x", &G::m_drawFillImageRefPointX),
    Row::Length(u"draw:fill-image-ref-point-y", &G::m_drawFillImageRefPointY),
    Row::Length(u"draw:fill-image-width", &G::m_drawFillImageWidth),
    Row::Bool(u"draw:fit-to-contour", &G::m_drawFitToContour),
    Row::Bool(u"draw:fit-to-size", &G::m_drawFitToSize),
    Row::Bool(u"draw:frame-display-border", &G::m_drawFrameDisplayBorder),
    Row::Bool(u"draw:frame-display-scrollbar", &G::m_drawFrameDisplayScrollbar),
    Row::Int(u"draw:frame-margin-horizontal", &G::m_drawFrameMarginHorizontal),
    Row::Int(u"draw:frame-margin-vertical", &G::m_drawFrameMarginVertical),
    Row::Length(u"draw:gamma", &G::m_drawGamma),
    Row::Int(u"draw:gradient-step-count", &G::m_drawGradientStepCount),
    Row::Length(u"draw:green", &G::m_drawGreen),
    Row::Length(u"draw:guide-distance", &G::m_drawGuideDistance),
    Row::Length(u"draw:guide-overhang", &G::m_drawGuideOverhang),
    Row::Length(u"draw:image-opacity", &G::m_drawImageOpacity),
    Row::Length(u"draw:line-distance", &G::m_drawLineDistance),
    Row::Length(u"draw:luminance", &G::m_drawLuminance),
    Row::Bool(u"draw:marker-end-center", &G::m_drawMarkerEndCenter),
    Row::Length(u"draw:marker-end-width", &G::m_drawMarkerEndWidth),
    Row::Bool(u"draw:marker-start-center", &G::m_drawMarkerStartCenter),
    Row::Length(u"draw:marker-start-width", &G::m_drawMarkerStartWidth),
    Row::Int(u"draw:ole-draw-aspect", &G::m_drawOleDrawAspect),
    Row::Length(u"draw:opacity", &G::m_drawOpacity),
    Row::Bool(u"draw:parallel", &G::m_drawParallel),
    Row::Length(u"draw:red", &G::m_drawRed),
    Row::Color(u"draw:secondary-fill-color", &G::m_drawSecondaryFillColor),
    Row::Color(u"draw:shadow-color", &G::m_drawShadowColor),
    Row::Length(u"draw:shadow-offset-x", &G::m_drawShadowOffsetX),
    Row::Length(u"draw:shadow-offset-y", &G::m_drawShadowOffsetY),
    Row::Length(u"draw:shadow-opacity", &G::m_drawShadowOpacity),
    Row::Bool(u"draw:show-unit", &G::m_drawShowUnit),
    Row::Length(u"draw:start-guide", &G::m_drawStartGuide),
    Row::Length(u"draw:start-line-spacing-horizontal", &G::m_drawStartLineSpacingHorizontal),
    Row::Length(u"draw:start-line-spacing-vertical", &G::m_drawStartLineSpacingVertical),
    Row::Color(u"draw:symbol-color", &G::m_drawSymbolColor),
    Row::Length(u"draw:visible-area-height", &G::m_drawVisibleAreaHeight),
    Row::Length(u"draw:visible-area-left", &G::m_drawVisibleAreaLeft),
    Row::Length(u"draw:visible-area-top", &G::m_drawVisibleAreaTop),
    Row::Length(u"draw:visible-area-width", &G::m_drawVisibleAreaWidth),
    Row::Color(u"fo:background-color", &G::m_foBackgroundColor),
    Row::Length(u"fo:margin", &G::m_foMargin),
    Row::Length(u"fo:margin-bottom", &G::m_foMarginBottom),
    Row::Length(u"fo:margin-left", &G::m_foMarginLeft),
    Row::Length(u"fo:margin-right", &G::m_foMarginRight),
    Row::Length(u"fo:margin-top", &G::m_foMarginTop),
    Row::Length(u"fo:max-height", &G::m_foMaxHeight),
    Row::Length(u"fo:max-width", &G::m_foMaxWidth),
    Row::Length(u"fo:min-height", &G::m_foMinHeight),
    Row::Length(u"fo:min-width", &G::m_foMinWidth),
    Row::Length(u"fo:padding", &G::m_foPadding),
    Row::Length(u"fo:padding-bottom", &G::m_foPaddingBottom),
    Row::Length(u"fo:padding-left", &G::m_foPaddingLeft),
    Row::Length(u"fo:padding-right", &G::m_foPaddingRight),
    Row::Length(u"fo:padding-top", &G::m_foPaddingTop),
    Row::Bool(u"style:editable", &G::m_styleEditable),
    Row::Bool(u"style:flow-with-text", &G::m_styleFlowWithText),
    Row::Bool(u"style:print-content", &G::m_stylePrintContent),
    Row::Bool(u"style:wrap-contour", &G::m_styleWrapContour),
    Row::Length(u"style:wrap-dynamic-treshold", &G::m_styleWrapDynamicTreshold),
    Row::Length(u"svg:height", &G::m_svgHeight),
    Row::Color(u"svg:stroke-color", &G::m_svgStrokeColor),
    Row::Length(u"svg:stroke-width", &G::m_svgStrokeWidth),
    Row::Length(u"svg:width", &G::m_svgWidth),
    Row::Length(u"svg:x", &G::m_svgX),
    Row::Length(u"svg:y", &G::m_svgY),
    Row::Int(u"text:anchor-page-number", &G::m_textAnchorPageNumber),
    Row::Int(u"text:animation-repeat", &G::m_textAnimationRepeat),
    Row::Bool(u"text:animation-start-inside", &G::m_textAnimationStartInside),
    Row::Length(u"text:animation-steps", &G::m_textAnimationSteps),
    Row::Bool(u"text:animation-stop-inside", &G::m_textAnimationStopInside),
    Row::Text(u"dr3d:backface-culling"),
    Row::Text(u"dr3d:edge-rounding-mode"),
    Row::Text(u"dr3d:lighting-mode"),
    Row::Text(u"dr3d:normals-direction"),
    Row::Text(u"dr3d:normals-kind"),
    Row::Text(u"dr3d:shadow"),
    Row::Text(u"dr3d:texture-filter"),
    Row::Text(u"dr3d:texture-generation-mode-x"),
    Row::Text(u"dr3d:texture-generation-mode-y"),
    Row::Text(u"dr3d:texture-kind"),
    Row::Text(u"dr3d:texture-mode"),
    Row::Text(u"draw:caption-angle-type"),
    Row::Text(u"draw:caption-escape-direction"),
    Row::Text(u"draw:caption-type"),
    Row::Text(u"draw:color-mode"),
    Row::Text(u"draw:fill"),
    Row::Text(u"draw:fill-gradient-name"),
    Row::Text(u"draw:fill-hatch-name"),
    Row::Text(u"draw:fill-image-name"),
    Row::Text(u"draw:fill-image-ref-point"),
    Row::Text(u"draw:marker-end"),
    Row::Text(u"draw:marker-start"),
    Row::Text(u"draw:measure-align"),
    Row::Text(u"draw:measure-vertical-align"),
    Row::Text(u"draw:opacity-name"),
    Row::Text(u"draw:placing"),
    Row::Text(u"draw:shadow"),
    Row::Text(u"draw:stroke"),
    Row::Text(u"draw:stroke-dash"),
    Row::Text(u"draw:stroke-dash-names"),
    Row::Text(u"draw:stroke-linejoin"),
    Row::Text(u"draw:textarea-horizontal-align"),
    Row::Text(u"draw:textarea-vertical-align"),
    Row::Text(u"draw:tile-repeat-offset"),
    Row::Text(u"draw:unit"),
    Row::Text(u"draw:wrap-influence-on-position"),
    Row::Text(u"fo:border"),
    Row::Text(u"fo:border-bottom"),
    Row::Text(u"fo:border-left"),
    Row::Text(u"fo:border-right"),
    Row::Text(u"fo:border-top"),
    Row::Text(u"fo:clip"),
    Row::Text(u"fo:wrap-option"),
    Row::Text(u"style:horizontal-pos"),
    Row::Text(u"style:horizontal-rel"),
    Row::Text(u"style:mirror"),
    Row::Text(u"style:number-wrapped-paragraphs"),
    Row::Text(u"style:overflow-behavior"),
    Row::Text(u"style:protect"),
    Row::Text(u"style:rel-height"),
    Row::Text(u"style:rel-width"),
    Row::Text(u"style:repeat"),
    Row::Text(u"style:run-through"),
    Row::Text(u"style:shadow"),
    Row::Text(u"style:vertical-pos"),
    Row::Text(u"style:vertical-rel"),
    Row::Text(u"style:wrap"),
    Row::Text(u"style:wrap-contour-mode"),
    Row::Text(u"svg:fill-rule"),
    Row::Text(u"svg:stroke-opacity"),
    Row::Text(u"text:anchor-type"),
    Row::Text(u"text:animation"),
    Row::Text(u"text:animation-delay"),
    Row::Text(u"text:animation-direction"),
};
static_assert(sizeof kRows / sizeof kRows[0] == 164, "100 typed members and 64 text-only names");
constexpr STripleRow<G> kTriples[] = {
    {u"style:border-line-width", &G::m_styleBorderLineWidth},
    {u"style:border-line-width-bottom", &G::m_styleBorderLineWidthBottom},
    {u"style:border-line-width-left", &G::m_styleBorderLineWidthLeft},
    {u"style:border-line-width-right", &G::m_styleBorderLineWidthRight},
    {u"style:border-line-width-top", &G::m_styleBorderLineWidthTop},
};
}  // namespace

std::span<const TAttributeRow<G>> G::AttributeRows() noexcept {
    return kRows;
}

std::span<const STripleRow<G>> G::TripleRows() noexcept {
    return kTriples;
}

bool G::FillPropertyRecord(SPropertyRecord* record, bool inherit, bool clear, int32_t family) {
    if (!record) return false;
    auto& r = static_cast<SGraphicProperties&>(*record);
    CPropertyTable t(inherit, clear, family);
    t.Color(u"dr3d:ambient-color", &r.dr3dAmbientColor);
    t.Length(u"dr3d:back-scale", &r.dr3dBackScale);
    t.Keyword(u"dr3d:backface-culling", &r.dr3dBackfaceCulling, &ParseEnabled);
    t.Boolean(u"dr3d:close-back", &r.dr3dCloseBack);
    t.Boolean(u"dr3d:close-front", &r.dr3dCloseFront);
    t.Length(u"dr3d:depth", &r.dr3dDepth);
    t.Color(u"dr3d:diffuse-color", &r.dr3dDiffuseColor);
    t.Length(u"dr3d:edge-rounding", &r.dr3dEdgeRounding);
    t.Keyword(u"dr3d:edge-rounding-mode", &r.dr3dEdgeRoundingMode, &ParseEdgeRoundingMode);
    t.Color(u"dr3d:emissive-color", &r.dr3dEmissiveColor);
    t.Integer(u"dr3d:end-angle", &r.dr3dEndAngle);
    t.Integer(u"dr3d:horizontal-segments", &r.dr3dHorizontalSegments);
    t.Keyword(u"dr3d:lighting-mode", &r.dr3dLightingMode, &ParseLightingMode);
    t.Keyword(u"dr3d:normals-direction", &r.dr3dNormalsDirection, &ParseNormalsDirection);
    t.Keyword(u"dr3d:normals-kind", &r.dr3dNormalsKind, &ParseNormalsKind);
    t.Keyword(u"dr3d:shadow", &r.dr3dShadow, &ParseVisibility);
    t.Length(u"dr3d:shininess", &r.dr3dShininess);
    t.Color(u"dr3d:specular-color", &r.dr3dSpecularColor);
    t.Keyword(u"dr3d:texture-filter", &r.dr3dTextureFilter, &ParseEnabled);
    t.Keyword(u"dr3d:texture-generation-mode-x", &r.dr3dTextureGenerationModeX, &ParseTextureGenerationMode);
    t.Keyword(u"dr3d:texture-generation-mode-y", &r.dr3dTextureGenerationModeY, &ParseTextureGenerationMode);
    t.Keyword(u"dr3d:texture-kind", &r.dr3dTextureKind, &ParseTextureKind);
    t.Keyword(u"dr3d:texture-mode", &r.dr3dTextureMode, &ParseTextureMode);
    t.Integer(u"dr3d:vertical-segments", &r.dr3dVerticalSegments);
    t.Boolean(u"draw:auto-grow-height", &r.drawAutoGrowHeight);
    t.Boolean(u"draw:auto-grow-width", &r.drawAutoGrowWidth);
    t.Length(u"draw:blue", &r.drawBlue);
    t.Integer(u"draw:caption-angle", &r.drawCaptionAngle);
    t.Keyword(u"draw:caption-angle-type", &r.drawCaptionAngleType, &ParseCaptionAngleType);
    t.Length(u"draw:caption-escape", &r.drawCaptionEscape);
    t.Keyword(u"draw:caption-escape-direction", &r.drawCaptionEscapeDirection, &ParseCaptionEscapeDirection);
    t.Boolean(u"draw:caption-fit-line-length", &r.drawCaptionFitLineLength);
    t.Length(u"draw:caption-gap", &r.drawCaptionGap);
    t.Length(u"draw:caption-line-length", &r.drawCaptionLineLength);
    t.Keyword(u"draw:caption-type", &r.drawCaptionType, &ParseCaptionType);
    t.Boolean(u"draw:color-inversion", &r.drawColorInversion);
    t.Keyword(u"draw:color-mode", &r.drawColorMode, &ParseColorMode);
    t.Length(u"draw:contrast", &r.drawContrast);
    t.Integer(u"draw:decimal-places", &r.drawDecimalPlaces);
    t.Length(u"draw:end-guide", &r.drawEndGuide);
    t.Length(u"draw:end-line-spacing-horizontal", &r.drawEndLineSpacingHorizontal);
    t.Length(u"draw:end-line-spacing-vertical", &r.drawEndLineSpacingVertical);
    t.Boolean(u"draw:fill", &r.drawFill);
    t.Color(u"draw:fill-color", &r.drawFillColor);
    t.String(u"draw:fill-gradient-name", &r.drawFillGradientName);
    t.String(u"draw:fill-hatch-name", &r.drawFillHatchName);
    t.Boolean(u"draw:fill-hatch-solid", &r.drawFillHatchSolid);
    t.Length(u"draw:fill-image-height", &r.drawFillImageHeight);
    t.String(u"draw:fill-image-name", &r.drawFillImageName);
    t.Keyword(u"draw:fill-image-ref-point", &r.drawFillImageRefPoint, &ParseFillImageRefPoint);
    t.Length(u"draw:fill-image-ref-point-x", &r.drawFillImageRefPointX);
    t.Length(u"draw:fill-image-ref-point-y", &r.drawFillImageRefPointY);
    t.Length(u"draw:fill-image-width", &r.drawFillImageWidth);
    t.Boolean(u"draw:fit-to-contour", &r.drawFitToContour);
    t.Boolean(u"draw:fit-to-size", &r.drawFitToSize);
    t.Boolean(u"draw:frame-display-border", &r.drawFrameDisplayBorder);
    t.Boolean(u"draw:frame-display-scrollbar", &r.drawFrameDisplayScrollbar);
    t.Length(u"draw:frame-margin-horizontal", &r.drawFrameMarginHorizontal);
    t.Length(u"draw:frame-margin-vertical", &r.drawFrameMarginVertical);
    t.Length(u"draw:gamma", &r.drawGamma);
    t.Integer(u"draw:gradient-step-count", &r.drawGradientStepCount);
    t.Length(u"draw:green", &r.drawGreen);
    t.Length(u"draw:guide-distance", &r.drawGuideDistance);
    t.Length(u"draw:guide-overhang", &r.drawGuideOverhang);
    t.Length(u"draw:image-opacity", &r.drawImageOpacity);
    t.Length(u"draw:line-distance", &r.drawLineDistance);
    t.Length(u"draw:luminance", &r.drawLuminance);
    t.String(u"draw:marker-end", &r.drawMarkerEnd);
    t.Boolean(u"draw:marker-end-center", &r.drawMarkerEndCenter);
    t.Length(u"draw:marker-end-width", &r.drawMarkerEndWidth);
    t.String(u"draw:marker-start", &r.drawMarkerStart);
    t.Boolean(u"draw:marker-start-center", &r.drawMarkerStartCenter);
    t.Length(u"draw:marker-start-width", &r.drawMarkerStartWidth);
    t.Keyword(u"draw:measure-align", &r.drawMeasureAlign, &ParseMeasureAlign);
    t.Keyword(u"draw:measure-vertical-align", &r.drawMeasureVerticalAlign, &ParseMeasureVerticalAlign);
    t.Integer(u"draw:ole-draw-aspect", &r.drawOleDrawAspect);
    t.Length(u"draw:opacity", &r.drawOpacity);
    t.String(u"draw:opacity-name", &r.drawOpacityName);
    t.Boolean(u"draw:parallel", &r.drawParallel);
    t.Boolean(u"draw:placing", &r.drawPlacing);
    t.Length(u"draw:red", &r.drawRed);
    t.Color(u"draw:secondary-fill-color", &r.drawSecondaryFillColor);
    t.Keyword(u"draw:shadow", &r.drawShadow, &ParseVisibility);
    t.Color(u"draw:shadow-color", &r.drawShadowColor);
    t.Length(u"draw:shadow-offset-x", &r.drawShadowOffsetX);
    t.Length(u"draw:shadow-offset-y", &r.drawShadowOffsetY);
    t.Length(u"draw:shadow-opacity", &r.drawShadowOpacity);
    t.Boolean(u"draw:show-unit", &r.drawShowUnit);
    t.Length(u"draw:start-guide", &r.drawStartGuide);
    t.Length(u"draw:start-line-spacing-horizontal", &r.drawStartLineSpacingHorizontal);
    t.Length(u"draw:start-line-spacing-vertical", &r.drawStartLineSpacingVertical);
    t.Keyword(u"draw:stroke", &r.drawStroke, &ParseStroke);
    t.String(u"draw:stroke-dash", &r.drawStrokeDash);
    t.String(u"draw:stroke-dash-names", &r.drawStrokeDashNames);
    t.Keyword(u"draw:stroke-linejoin", &r.drawStrokeLinejoin, &ParseStrokeLinejoin);
    t.Color(u"draw:symbol-color", &r.drawSymbolColor);
    t.Keyword(u"draw:textarea-horizontal-align", &r.drawTextareaHorizontalAlign, &ParseTextareaHorizontalAlign);
    t.Keyword(u"draw:textarea-vertical-align", &r.drawTextareaVerticalAlign, &ParseTextareaVerticalAlign);
    t.TileRepeatOffset(u"draw:tile-repeat-offset", &r.drawTileRepeatOffset);
    t.LengthUnit(u"draw:unit", &r.drawUnit);
    t.Integer(u"draw:visible-area-height", &r.drawVisibleAreaHeight);
    t.Length(u"draw:visible-area-left", &r.drawVisibleAreaLeft);
    t.Length(u"draw:visible-area-top", &r.drawVisibleAreaTop);
    t.Integer(u"draw:visible-area-width", &r.drawVisibleAreaWidth);
    t.Keyword(u"draw:wrap-influence-on-position", &r.drawWrapInfluenceOnPosition, &ParseWrapInfluenceOnPosition);
    t.Color(u"fo:background-color", &r.foBackgroundColor);
    t.Borders(u"fo:border", &r.foBorder);
    t.String(u"fo:clip", &r.foClip);
    t.FourSideLengths(u"fo:margin", &r.foMargin);
    t.Length(u"fo:max-height", &r.foMaxHeight);
    t.Length(u"fo:max-width", &r.foMaxWidth);
    t.Length(u"fo:min-height", &r.foMinHeight);
    t.Length(u"fo:min-width", &r.foMinWidth);
    t.FourSideLengths(u"fo:padding", &r.foPadding);
    t.Keyword(u"fo:wrap-option", &r.foWrapOption, &ParseWrapOption);
    t.BorderLineWidths(u"style:border-line-width", &r.styleBorderLineWidth);
    t.Boolean(u"style:editable", &r.styleEditable);
    t.Boolean(u"style:flow-with-text", &r.styleFlowWithText);
    t.HorizontalPosition(u"style:horizontal-pos", &r.styleHorizontalPos);
    t.Keyword(u"style:horizontal-rel", &r.styleHorizontalRel, &ParseHorizontalRel);
    t.String(u"style:mirror", &r.styleMirror);
    t.Integer(u"style:number-wrapped-paragraphs", &r.styleNumberWrappedParagraphs);
    t.Keyword(u"style:overflow-behavior", &r.styleOverflowBehavior, &ParseOverflowBehavior);
    t.Boolean(u"style:print-content", &r.stylePrintContent);
    t.Boolean(u"style:protect", &r.styleProtect);
    t.Length(u"style:rel-height", &r.styleRelHeight);
    t.Length(u"style:rel-width", &r.styleRelWidth);
    t.Keyword(u"style:repeat", &r.styleRepeat, &ParseRepeat);
    t.Keyword(u"style:run-through", &r.styleRunThrough, &ParseRunThrough);
    t.String(u"style:shadow", &r.styleShadow);
    t.VerticalPosition(u"style:vertical-pos", &r.styleVerticalPos);
    t.Keyword(u"style:vertical-rel", &r.styleVerticalRel, &ParseVerticalRel);
    t.Keyword(u"style:wrap", &r.styleWrap, &ParseWrap);
    t.Boolean(u"style:wrap-contour", &r.styleWrapContour);
    t.Keyword(u"style:wrap-contour-mode", &r.styleWrapContourMode, &ParseWrapContourMode);
    t.Length(u"style:wrap-dynamic-treshold", &r.styleWrapDynamicTreshold);
    t.Keyword(u"svg:fill-rule", &r.svgFillRule, &ParseFillRule);
    t.Length(u"svg:height", &r.svgHeight);
    t.Color(u"svg:stroke-color", &r.svgStrokeColor);
    t.Length(u"svg:stroke-opacity", &r.svgStrokeOpacity);
    t.Length(u"svg:stroke-width", &r.svgStrokeWidth);
    t.Length(u"svg:width", &r.svgWidth);
    t.Integer(u"text:anchor-page-number", &r.textAnchorPageNumber);
    t.Keyword(u"text:anchor-type", &r.textAnchorType, &ParseAnchorType);
    t.Keyword(u"text:animation", &r.textAnimation, &ParseTextAnimation);
    t.Integer(u"text:animation-delay", &r.textAnimationDelay);
    t.Keyword(u"text:animation-direction", &r.textAnimationDirection, &ParseTextAnimationDirection);
    t.Integer(u"text:animation-repeat", &r.textAnimationRepeat);
    t.Boolean(u"text:animation-start-inside", &r.textAnimationStartInside);
    t.Length(u"text:animation-steps", &r.textAnimationSteps);
    t.Boolean(u"text:animation-stop-inside", &r.textAnimationStopInside);
    return ApplyPropertyTable(t.Rows(), t.Count());
}
