// The office: elements that have no behaviour of their own, each a class so that a
// document is held with typed attribute values and written back without loss. (The root,
// body, office:text and the font-face declarations have behaviour: Office/OfficeDocument.h,
// Office/OfficeText.h, Office/FontFaceDecls.h.)
//
//   element                    class                       id   kind  attributes (default)
//   office:annotation          COOOfficeAnnotation        186  2     below
//   office:automatic-styles    COOOfficeAutomaticStyles   187  2
//   office:binary-data         COOOfficeBinaryData        188  1     (its text is the data)
//   office:change-info         COOOfficeChangeInfo        190  2
//   office:chart               COOOfficeChart             191  2
//   office:dde-source          COOOfficeDdeSource         192  0     office:automatic-update bool (true);
//                                                                    texts office:conversion-mode,
//                                                                    office:dde-application, office:dde-item,
//                                                                    office:dde-topic, office:name
//   office:document-content    COOOfficeDocumentContent   194  2
//   office:document-meta       COOOfficeDocumentMeta      195  2
//   office:document-settings   COOOfficeDocumentSettings  196  2
//   office:document-styles     COOOfficeDocumentStyles    197  2     text office:version
//   office:drawing             COOOfficeDrawing           198  2
//   office:event-listeners     COOOfficeEventListeners    199  2
//   office:forms               COOOfficeForms             201  2     form:apply-design-mode bool (true),
//                                                                    form:automatic-focus bool (false)
//   office:image               COOOfficeImage             202  2
//   office:meta                COOOfficeMeta              204  2
//   office:presentation        COOOfficePresentation      205  2
//   office:script              COOOfficeScript            206  2     text script:language
//   office:scripts             COOOfficeScripts           207  2
//   office:settings            COOOfficeSettings          208  2
//   office:spreadsheet         COOOfficeSpreadsheet       209  2     table:structure-protected bool (false);
//                                                                    text table:protection-key
//   office:styles              COOOfficeStyles            210  2
//   xforms:model               COOXformsModel             554  2
//
// office:annotation (a comment in running text, or a comment shape in a drawing or sheet)
// carries the placement attributes of a drawing shape. Typed, in field order:
//   draw:caption-point-x, draw:caption-point-y, draw:corner-radius (lengths),
//   draw:z-index (int, 0), office:display (bool, false), svg:height, svg:width, svg:x,
//   svg:y, table:end-x, table:end-y (lengths), table:table-background (bool, false),
//   text:anchor-page-number (int, 0)
// and as text: draw:class-names, draw:id, draw:layer, draw:name, draw:style-name,
// draw:text-style-name, draw:transform, presentation:class-names, presentation:style-name,
// table:end-cell-address, text:anchor-type. Lengths start as {0, unit none}, and a length
// that cannot be read is {0, unit none} with its text kept.
//
// Every attribute a class does not list is kept as text by the attributes element.
#pragma once

#include <cstdint>
#include <span>

#include "XMLlib/Attributes/TypedAttributes.h"
#include "XMLlib/Text/TextOnlyElement.h"

class COOOfficeAnnotation : public TTypedAttributes<COOOfficeAnnotation> {
    RUNTIME_CLASS_DECLARE(COOOfficeAnnotation)
public:
    static constexpr int32_t kElementId = 186;
    COOOfficeAnnotation() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOOfficeAnnotation>> AttributeRows() noexcept;

    // The setters the caption and 3-D scene shapes share.
    bool SetDrawCaptionPointX(const char16_t* t) {
        return SetLengthAttribute(*this, u"draw:caption-point-x", t, m_captionPointX);
    }
    bool SetDrawCaptionPointY(const char16_t* t) {
        return SetLengthAttribute(*this, u"draw:caption-point-y", t, m_captionPointY);
    }
    bool SetDrawCornerRadius(const char16_t* t) {
        return SetLengthAttribute(*this, u"draw:corner-radius", t, m_cornerRadius);
    }
    bool SetDrawZIndex(const char16_t* t) { return SetIntAttribute(*this, u"draw:z-index", t, m_zIndex); }
    bool SetSvgHeight(const char16_t* t) { return SetLengthAttribute(*this, u"svg:height", t, m_height); }
    bool SetSvgWidth(const char16_t* t) { return SetLengthAttribute(*this, u"svg:width", t, m_width); }
    bool SetSvgX(const char16_t* t) { return SetLengthAttribute(*this, u"svg:x", t, m_x); }
    bool SetSvgY(const char16_t* t) { return SetLengthAttribute(*this, u"svg:y", t, m_y); }
    bool SetTableEndX(const char16_t* t) { return SetLengthAttribute(*this, u"table:end-x", t, m_endX); }
    bool SetTableEndY(const char16_t* t) { return SetLengthAttribute(*this, u"table:end-y", t, m_endY); }
    bool SetTableTableBackground(const char16_t* t) {
        return SetBoolAttribute(*this, u"table:table-background", t, m_tableBackground);
    }
    bool SetTextAnchorPageNumber(const char16_t* t) {
        return SetIntAttribute(*this, u"text:anchor-page-number", t, m_anchorPageNumber);
    }

    SLengthValue m_captionPointX = kUnsetLength;
    SLengthValue m_captionPointY = kUnsetLength;
    SLengthValue m_cornerRadius = kUnsetLength;
    int32_t m_zIndex = 0;
    bool m_display = false;
    SLengthValue m_height = kUnsetLength;
    SLengthValue m_width = kUnsetLength;
    SLengthValue m_x = kUnsetLength;
    SLengthValue m_y = kUnsetLength;
    SLengthValue m_endX = kUnsetLength;
    SLengthValue m_endY = kUnsetLength;
    bool m_tableBackground = false;
    int32_t m_anchorPageNumber = 0;
};

class COOOfficeDdeSource : public TTypedAttributes<COOOfficeDdeSource> {
    RUNTIME_CLASS_DECLARE(COOOfficeDdeSource)
public:
    static constexpr int32_t kElementId = 192;
    COOOfficeDdeSource() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOOfficeDdeSource>> AttributeRows() noexcept;

    bool m_automaticUpdate = true;
};

class COOOfficeDocumentStyles : public TTypedAttributes<COOOfficeDocumentStyles> {
    RUNTIME_CLASS_DECLARE(COOOfficeDocumentStyles)
public:
    static constexpr int32_t kElementId = 197;
    COOOfficeDocumentStyles() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOOfficeDocumentStyles>> AttributeRows() noexcept;
};

class COOOfficeForms : public TTypedAttributes<COOOfficeForms> {
    RUNTIME_CLASS_DECLARE(COOOfficeForms)
public:
    static constexpr int32_t kElementId = 201;
    COOOfficeForms() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOOfficeForms>> AttributeRows() noexcept;

    bool m_applyDesignMode = true;
    bool m_automaticFocus = false;
};

class COOOfficeScript : public TTypedAttributes<COOOfficeScript> {
    RUNTIME_CLASS_DECLARE(COOOfficeScript)
public:
    static constexpr int32_t kElementId = 206;
    COOOfficeScript() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOOfficeScript>> AttributeRows() noexcept;
};

class COOOfficeSpreadsheet : public TTypedAttributes<COOOfficeSpreadsheet> {
    RUNTIME_CLASS_DECLARE(COOOfficeSpreadsheet)
public:
    static constexpr int32_t kElementId = 209;
    COOOfficeSpreadsheet() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOOfficeSpreadsheet>> AttributeRows() noexcept;

    bool m_structureProtected = false;
};

class COOOfficeBinaryData : public TTextOnlyElement<> {
    RUNTIME_CLASS_DECLARE(COOOfficeBinaryData)
public:
    static constexpr int32_t kElementId = 188;
    COOOfficeBinaryData() = default;
};

// The containers without attributes of their own.
#define NIMBREL_OFFICE_CONTAINER(Class, Id)       \
    class Class : public CXMLAttributesElement {  \
        RUNTIME_CLASS_DECLARE(Class)              \
    public:                                       \
        static constexpr int32_t kElementId = Id; \
        Class() = default;                        \
    };
NIMBREL_OFFICE_CONTAINER(COOOfficeAutomaticStyles, 187)
NIMBREL_OFFICE_CONTAINER(COOOfficeChangeInfo, 190)
NIMBREL_OFFICE_CONTAINER(COOOfficeChart, 191)
NIMBREL_OFFICE_CONTAINER(COOOfficeDocumentContent, 194)
NIMBREL_OFFICE_CONTAINER(COOOfficeDocumentMeta, 195)
NIMBREL_OFFICE_CONTAINER(COOOfficeDocumentSettings, 196)
NIMBREL_OFFICE_CONTAINER(COOOfficeDrawing, 198)
NIMBREL_OFFICE_CONTAINER(COOOfficeEventListeners, 199)
NIMBREL_OFFICE_CONTAINER(COOOfficeImage, 202)
NIMBREL_OFFICE_CONTAINER(COOOfficeMeta, 204)
NIMBREL_OFFICE_CONTAINER(COOOfficePresentation, 205)
NIMBREL_OFFICE_CONTAINER(COOOfficeScripts, 207)
NIMBREL_OFFICE_CONTAINER(COOOfficeSettings, 208)
NIMBREL_OFFICE_CONTAINER(COOOfficeStyles, 210)
NIMBREL_OFFICE_CONTAINER(COOXformsModel, 554)
#undef NIMBREL_OFFICE_CONTAINER
