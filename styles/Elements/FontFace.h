// "style:font-face" and the SVG elements of font-face sources and gradients: classes that
// hold their attributes (texts plus typed members) and nothing more. A font face keeps its
// "style:name", by which "office:font-face-decls" indexes it.
#pragma once

#include <span>

#include "XMLlib/Attributes/TypedAttributes.h"
#include "XMLlib/Text/TextOnlyElement.h"

// Font metrics are held as plain integers in the units the attributes give. Only the rows in
// FontFace.cpp fill them, so a member stays 0 when its attribute is absent.
class COOStyleFontFace : public TTypedAttributes<COOStyleFontFace> {
    RUNTIME_CLASS_DECLARE(COOStyleFontFace)
public:
    // Calling ResetDefaults at construction starts the typed members from the row defaults.
    COOStyleFontFace() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOStyleFontFace>> AttributeRows() noexcept;
    // "style:name", or null when absent.
    const char16_t* GetStyleName() const { return FindAttributeText(u"style:name"); }
    // Writes the "style:name" text that GetStyleName reads back.
    bool SetStyleName(const char16_t* text) { return SetTextAttribute(*this, u"style:name", text); }

    int32_t m_accentHeight = 0, m_alphabetic = 0, m_ascent = 0, m_capHeight = 0, m_descent = 0;
    // The only length among the metrics; it stays kUnsetLength until "svg:font-size" is set.
    SLengthValue m_fontSize = kUnsetLength;
    int32_t m_hanging = 0, m_ideographic = 0, m_mathematical = 0, m_overlinePosition = 0, m_overlineThickness = 0,
            m_slope = 0, m_stemh = 0, m_stemv = 0, m_strikethroughPosition = 0, m_strikethroughThickness = 0,
            m_underlinePosition = 0, m_underlineThickness = 0, m_unitsPerEm = 0, m_vAlphabetic = 0, m_vHanging = 0,
            m_vIdeographic = 0, m_vMathematical = 0, m_xHeight = 0;
};

class COOSvgStop : public TTypedAttributes<COOSvgStop> {
    RUNTIME_CLASS_DECLARE(COOSvgStop)
public:
    COOSvgStop() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOSvgStop>> AttributeRows() noexcept;
    // "svg:stop-opacity" is a double, which the row kit has no kind for.
    bool SetAttribute(const char16_t* name, const char16_t* value) override;
    void ResetDefaults() override;

    SLengthValue m_offset = kUnsetLength;
    uint32_t m_stopColor = 0;
    // Has no attribute row. Only the SetAttribute override writes it, and ResetDefaults puts it
    // back to 0.0.
    double m_stopOpacity = 0.0;
};

class COOSvgRadialGradient : public TTypedAttributes<COOSvgRadialGradient> {
    RUNTIME_CLASS_DECLARE(COOSvgRadialGradient)
public:
    COOSvgRadialGradient() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOSvgRadialGradient>> AttributeRows() noexcept;
    // Parses the text into m_cx and stores the attribute text. SetCy does the same for m_cy.
    bool SetCx(const char16_t* text) { return SetLengthAttribute(*this, u"svg:cx", text, m_cx); }
    bool SetCy(const char16_t* text) { return SetLengthAttribute(*this, u"svg:cy", text, m_cy); }

    // The 50 percent defaults here equal those in the row table, so a reset and a fresh
    // construction agree.
    SLengthValue m_cx{50.0f, kLengthPercent};
    SLengthValue m_cy{50.0f, kLengthPercent};
    SLengthValue m_fx = kUnsetLength;
    SLengthValue m_fy = kUnsetLength;
    SLengthValue m_r{50.0f, kLengthPercent};
};

class COOSvgLinearGradient : public TTypedAttributes<COOSvgLinearGradient> {
    RUNTIME_CLASS_DECLARE(COOSvgLinearGradient)
public:
    COOSvgLinearGradient() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOSvgLinearGradient>> AttributeRows() noexcept;

    SLengthValue m_x1{0.0f, kLengthPercent};
    SLengthValue m_x2{100.0f, kLengthPercent};
    SLengthValue m_y1{0.0f, kLengthPercent};
    SLengthValue m_y2{100.0f, kLengthPercent};
};

// "svg:font-face-uri" and "svg:definition-src" share their attributes.
class COOSvgFontFaceUri : public TTypedAttributes<COOSvgFontFaceUri> {
    RUNTIME_CLASS_DECLARE(COOSvgFontFaceUri)
public:
    // Has only text rows and no typed members, so there is no constructor calling ResetDefaults.
    static std::span<const TAttributeRow<COOSvgFontFaceUri>> AttributeRows() noexcept;
};
// Adds nothing, so it reads and writes the same xlink attributes as its base.
class COOSvgDefinitionSrc : public COOSvgFontFaceUri {
    RUNTIME_CLASS_DECLARE(COOSvgDefinitionSrc)
};

class COOSvgFontFaceName : public TTypedAttributes<COOSvgFontFaceName> {
    RUNTIME_CLASS_DECLARE(COOSvgFontFaceName)
public:
    static std::span<const TAttributeRow<COOSvgFontFaceName>> AttributeRows() noexcept;
};

class COOSvgFontFaceFormat : public TTypedAttributes<COOSvgFontFaceFormat> {
    RUNTIME_CLASS_DECLARE(COOSvgFontFaceFormat)
public:
    static std::span<const TAttributeRow<COOSvgFontFaceFormat>> AttributeRows() noexcept;
};

// Holds no attribute rows of its own; only its children carry data.
class COOSvgFontFaceSrc : public CXMLAttributesElement {
    RUNTIME_CLASS_DECLARE(COOSvgFontFaceSrc)
};

// Holds character content as a text-only element, with no attributes of its own.
class COOSvgDesc : public TTextOnlyElement<> {
    RUNTIME_CLASS_DECLARE(COOSvgDesc)
};
