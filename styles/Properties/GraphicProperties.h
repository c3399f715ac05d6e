// "style:graphic-properties" (kind 4096): the drawing, 3-D, frame, caption, fill, stroke,
// wrap and text-animation attributes of graphic styles (169 names; 105 with a typed
// member), and the 151-row table of the graphic record.
//
// The graphic kind is never inherited as a whole: a style gets a graphic record only from
// a "style:graphic-properties" child of its own; inside the record each attribute is still
// looked up along the parent chain.
#pragma once

#include <span>

#include "styles/Properties/PropertyKit.h"
#include "styles/Resolve/GraphicRecord.h"

// TPropertyElement is given this class and SGraphicProperties, the same pair that parameterizes
// TPropertyRow in kRows. As a result, the compiler checks every row's member pointer against this
// class and every record field against SGraphicProperties.
class COOStyleGraphicProperties : public TPropertyElement<COOStyleGraphicProperties, SGraphicProperties> {
    RUNTIME_CLASS_DECLARE(COOStyleGraphicProperties)
public:
    // The in-class initializers below set each typed member first; ResetDefaults then runs in the
    // constructor body.
    COOStyleGraphicProperties() { ResetDefaults(); }
    // Returns kRows from GraphicProperties.cpp as a span of constant rows. It is static, so it can
    // be called without an element.
    static std::span<const TPropertyRow<COOStyleGraphicProperties, SGraphicProperties>> PropertyRows() noexcept;
    uint32_t GetPropertyKind() const override { return kKindGraphic; }
    // Each of these three setters passes its string to SetTextAttribute under a fixed attribute
    // name and returns that call's result. None of the three names has a typed member in this
    // class. In kRows, style:rel-height and style:rel-width are read with GetLength, and
    // text:anchor-type is read with ParseAnchorType.
    bool SetRelHeight(const char16_t* t) { return SetTextAttribute(*this, u"style:rel-height", t); }
    bool SetRelWidth(const char16_t* t) { return SetTextAttribute(*this, u"style:rel-width", t); }
    bool SetAnchorType(const char16_t* t) { return SetTextAttribute(*this, u"text:anchor-type", t); }

    // These members are reached through the pointer-to-member in their kRows row, so renaming or
    // retyping one also means changing that row. Here each row kind goes with one member type:
    // Color with uint32_t, Length with SLengthValue, Int with int32_t, Bool with bool. Colors and
    // integers start at 0, flags at false, and lengths at kUnsetLength.
    uint32_t m_dr3dAmbientColor = 0;
    SLengthValue m_dr3dBackScale = kUnsetLength;
    bool m_dr3dCloseBack = false;
    bool m_dr3dCloseFront = false;
    SLengthValue m_dr3dDepth = kUnsetLength;
    uint32_t m_dr3dDiffuseColor = 0;
    SLengthValue m_dr3dEdgeRounding = kUnsetLength;
    uint32_t m_dr3dEmissiveColor = 0;
    int32_t m_dr3dEndAngle = 0;
    int32_t m_dr3dHorizontalSegments = 0;
    SLengthValue m_dr3dShininess = kUnsetLength;
    uint32_t m_dr3dSpecularColor = 0;
    int32_t m_dr3dVerticalSegments = 0;
    bool m_drawAutoGrowHeight = false;
    bool m_drawAutoGrowWidth = false;
    SLengthValue m_drawBlue = kUnsetLength;
    int32_t m_drawCaptionAngle = 0;
    SLengthValue m_drawCaptionEscape = kUnsetLength;
    bool m_drawCaptionFitLineLength = false;
    SLengthValue m_drawCaptionGap = kUnsetLength;
    SLengthValue m_drawCaptionLineLength = kUnsetLength;
    bool m_drawColorInversion = false;
    SLengthValue m_drawContrast = kUnsetLength;
    int32_t m_drawDecimalPlaces = 0;
    SLengthValue m_drawEndGuide = kUnsetLength;
    SLengthValue m_drawEndLineSpacingHorizontal = kUnsetLength;
    SLengthValue m_drawEndLineSpacingVertical = kUnsetLength;
    uint32_t m_drawFillColor = 0;
    bool m_drawFillHatchSolid = false;
    SLengthValue m_drawFillImageHeight = kUnsetLength;
    SLengthValue m_drawFillImageRefPointX = kUnsetLength;
    SLengthValue m_drawFillImageRefPointY = kUnsetLength;
    SLengthValue m_drawFillImageWidth = kUnsetLength;
    bool m_drawFitToContour = false;
    bool m_drawFitToSize = false;
    bool m_drawFrameDisplayBorder = false;
    bool m_drawFrameDisplayScrollbar = false;
    int32_t m_drawFrameMarginHorizontal = 0;
    int32_t m_drawFrameMarginVertical = 0;
    SLengthValue m_drawGamma = kUnsetLength;
    int32_t m_drawGradientStepCount = 0;
    SLengthValue m_drawGreen = kUnsetLength;
    SLengthValue m_drawGuideDistance = kUnsetLength;
    SLengthValue m_drawGuideOverhang = kUnsetLength;
    SLengthValue m_drawImageOpacity = kUnsetLength;
    SLengthValue m_drawLineDistance = kUnsetLength;
    SLengthValue m_drawLuminance = kUnsetLength;
    bool m_drawMarkerEndCenter = false;
    SLengthValue m_drawMarkerEndWidth = kUnsetLength;
    bool m_drawMarkerStartCenter = false;
    SLengthValue m_drawMarkerStartWidth = kUnsetLength;
    int32_t m_drawOleDrawAspect = 0;
    SLengthValue m_drawOpacity = kUnsetLength;
    bool m_drawParallel = false;
    SLengthValue m_drawRed = kUnsetLength;
    uint32_t m_drawSecondaryFillColor = 0;
    uint32_t m_drawShadowColor = 0;
    SLengthValue m_drawShadowOffsetX = kUnsetLength;
    SLengthValue m_drawShadowOffsetY = kUnsetLength;
    SLengthValue m_drawShadowOpacity = kUnsetLength;
    bool m_drawShowUnit = false;
    SLengthValue m_drawStartGuide = kUnsetLength;
    SLengthValue m_drawStartLineSpacingHorizontal = kUnsetLength;
    SLengthValue m_drawStartLineSpacingVertical = kUnsetLength;
    uint32_t m_drawSymbolColor = 0;
    SLengthValue m_drawVisibleAreaHeight = kUnsetLength;
    SLengthValue m_drawVisibleAreaLeft = kUnsetLength;
    SLengthValue m_drawVisibleAreaTop = kUnsetLength;
    SLengthValue m_drawVisibleAreaWidth = kUnsetLength;
    uint32_t m_foBackgroundColor = 0;
    // The fo:margin row reads this shorthand into the record with GetFourSideLengths. The four
    // side members that follow have rows of their own with no record getter. m_foPadding and its
    // sides follow the same split.
    SLengthValue m_foMargin = kUnsetLength;
    SLengthValue m_foMarginBottom = kUnsetLength;
    SLengthValue m_foMarginLeft = kUnsetLength;
    SLengthValue m_foMarginRight = kUnsetLength;
    SLengthValue m_foMarginTop = kUnsetLength;
    SLengthValue m_foMaxHeight = kUnsetLength;
    SLengthValue m_foMaxWidth = kUnsetLength;
    SLengthValue m_foMinHeight = kUnsetLength;
    SLengthValue m_foMinWidth = kUnsetLength;
    SLengthValue m_foPadding = kUnsetLength;
    SLengthValue m_foPaddingBottom = kUnsetLength;
    SLengthValue m_foPaddingLeft = kUnsetLength;
    SLengthValue m_foPaddingRight = kUnsetLength;
    SLengthValue m_foPaddingTop = kUnsetLength;
    SBorderLineWidthAttributes m_borderLineWidths;
    bool m_styleEditable = false;
    bool m_styleFlowWithText = false;
    bool m_stylePrintContent = false;
    bool m_styleWrapContour = false;
    SLengthValue m_styleWrapDynamicTreshold = kUnsetLength;
    SLengthValue m_svgHeight = kUnsetLength;
    uint32_t m_svgStrokeColor = 0;
    SLengthValue m_svgStrokeWidth = kUnsetLength;
    SLengthValue m_svgWidth = kUnsetLength;
    // The svg:x and svg:y rows carry no record getter, so these two members stay on the element
    // and feed no SGraphicProperties field through kRows.
    SLengthValue m_svgX = kUnsetLength;
    SLengthValue m_svgY = kUnsetLength;
    int32_t m_textAnchorPageNumber = 0;
    int32_t m_textAnimationRepeat = 0;
    bool m_textAnimationStartInside = false;
    SLengthValue m_textAnimationSteps = kUnsetLength;
    bool m_textAnimationStopInside = false;
};
