// "style:chart-properties" and "style:drawing-page-properties": elements that hold their
// options as typed attributes and take no part in resolution (the chart and drawing-page
// families resolve through the graphic, paragraph and text kinds).
#pragma once

#include <span>

#include "XMLlib/Attributes/TypedAttributes.h"
#include "styles/Elements/StyleChangeNotifier.h"

class COOStyleChartProperties
    : public TTypedAttributes<COOStyleChartProperties, TStyleChangeNotifier<CXMLAttributesElement>> {
    RUNTIME_CLASS_DECLARE(COOStyleChartProperties)
public:
    // A virtual call made while this constructor runs reaches this class's own ResetDefaults, so
    // the doubles start at 0.0 along with the row members.
    COOStyleChartProperties() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOStyleChartProperties>> AttributeRows() noexcept;
    // The eight double-valued attributes, which the row kit has no kind for, then the rows.
    bool SetAttribute(const char16_t* name, const char16_t* value) override;
    // Runs the base reset and then zeroes the eight double members.
    void ResetDefaults() override;

    // m_scaleText is the one bool starting true, matching the true given in its row.
    bool m_connectBars = false, m_dataLabelSymbol = false, m_dataLabelText = false, m_deep = false,
         m_displayLabel = false, m_errorLowerIndicator = false, m_errorUpperIndicator = false,
         m_japaneseCandleStick = false, m_lines = false, m_linkDataStyleToSource = false, m_logarithmic = false,
         m_meanValue = false, m_percentage = false, m_scaleText = true, m_stacked = false, m_textOverlap = false,
         m_threeDimensional = false, m_tickMarksMajorInner = false, m_tickMarksMajorOuter = false,
         m_tickMarksMinorInner = false, m_tickMarksMinorOuter = false, m_vertical = false, m_visible = false,
         m_lineBreak = false;
    // Written only through SetAttribute's double table and zeroed by ResetDefaults.
    double m_errorLowerLimit = 0, m_errorMargin = 0, m_errorPercentage = 0, m_errorUpperLimit = 0, m_intervalMajor = 0,
           m_maximum = 0, m_minimum = 0, m_origin = 0;
    // m_splineOrder 2 and m_splineResolution 20 mirror the defaults given in their rows.
    int32_t m_gapWidth = 0, m_intervalMinor = 0, m_overlap = 0, m_pieOffset = 0, m_rotationAngle = 0, m_splineOrder = 2,
            m_splineResolution = 20;
    // Filled by the Length rows for chart:symbol-height and chart:symbol-width.
    SLengthValue m_symbolHeight = kUnsetLength, m_symbolWidth = kUnsetLength;
};

class COOStyleDrawingPageProperties
    : public TTypedAttributes<COOStyleDrawingPageProperties, TStyleChangeNotifier<CXMLAttributesElement>> {
    RUNTIME_CLASS_DECLARE(COOStyleDrawingPageProperties)
public:
    // This class does not override ResetDefaults, so the constructor runs the base's reset.
    COOStyleDrawingPageProperties() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOStyleDrawingPageProperties>> AttributeRows() noexcept;
    // Each of these three setters stores text under its attribute name; all three names have Text
    // rows, so no member changes.
    bool SetDirection(const char16_t* t) { return SetTextAttribute(*this, u"smil:direction", t); }
    bool SetFadeColor(const char16_t* t) { return SetTextAttribute(*this, u"smil:fadeColor", t); }
    bool SetSubtype(const char16_t* t) { return SetTextAttribute(*this, u"smil:subtype", t); }

    // Filled by the Color row for draw:fill-color; m_secondaryFillColor is filled the same way
    // from draw:secondary-fill-color.
    uint32_t m_fillColor = 0;
    SLengthValue m_fillImageHeight = kUnsetLength;
    SLengthValue m_fillImageRefPointX = kUnsetLength;
    SLengthValue m_fillImageRefPointY = kUnsetLength;
    SLengthValue m_fillImageWidth = kUnsetLength;
    bool m_fillHatchSolid = false;
    // Filled by the Int row for draw:gradient-step-count.
    int32_t m_gradientStepCount = 0;
    SLengthValue m_opacity = kUnsetLength;
    uint32_t m_secondaryFillColor = 0;
    bool m_backgroundObjectsVisible = false;
    bool m_backgroundVisible = false;
    bool m_displayDateTime = false;
    bool m_displayFooter = false;
    bool m_displayHeader = false;
    bool m_displayPageNumber = false;
};
