// The office: element classes and their attribute tables; see OfficeElements.h.
#include "document/Office/OfficeElements.h"

// Registers each class under the runtime class named beside it; the document root's
// FindChildOfClass uses these through IsKindOf to accept a child by its class.
RUNTIME_CLASS_IMPLEMENT(COOOfficeAnnotation, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOOfficeAutomaticStyles, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOOfficeBinaryData, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOOfficeChangeInfo, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOOfficeChart, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOOfficeDdeSource, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOOfficeDocumentContent, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOOfficeDocumentMeta, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOOfficeDocumentSettings, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOOfficeDocumentStyles, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOOfficeDrawing, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOOfficeEventListeners, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOOfficeForms, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOOfficeImage, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOOfficeMeta, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOOfficePresentation, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOOfficeScript, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOOfficeScripts, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOOfficeSettings, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOOfficeSpreadsheet, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOOfficeStyles, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOXformsModel, CXMLAttributesElement)

namespace {

// The 24 names of office:annotation, in alphabetical order.
using OA = COOOfficeAnnotation;
using OaRow = TAttributeRow<OA>;
// Length rows pass no default, and those fields are initialised to kUnsetLength in the class;
// every Int and Bool row passes the same default as its field's initializer (0 or false), which
// keeps the row and the field in step.
constexpr OaRow kAnnotationRows[] = {
    OaRow::Length(u"draw:caption-point-x", &OA::m_captionPointX),
    OaRow::Length(u"draw:caption-point-y", &OA::m_captionPointY),
    OaRow::Text(u"draw:class-names"),
    OaRow::Length(u"draw:corner-radius", &OA::m_cornerRadius),
    OaRow::Text(u"draw:id"),
    OaRow::Text(u"draw:layer"),
    OaRow::Text(u"draw:name"),
    OaRow::Text(u"draw:style-name"),
    OaRow::Text(u"draw:text-style-name"),
    OaRow::Text(u"draw:transform"),
    OaRow::Int(u"draw:z-index", &OA::m_zIndex, 0),
    OaRow::Bool(u"office:display", &OA::m_display, false),
    OaRow::Text(u"presentation:class-names"),
    OaRow::Text(u"presentation:style-name"),
    OaRow::Length(u"svg:height", &OA::m_height),
    OaRow::Length(u"svg:width", &OA::m_width),
    OaRow::Length(u"svg:x", &OA::m_x),
    OaRow::Length(u"svg:y", &OA::m_y),
    OaRow::Text(u"table:end-cell-address"),
    OaRow::Length(u"table:end-x", &OA::m_endX),
    OaRow::Length(u"table:end-y", &OA::m_endY),
    OaRow::Bool(u"table:table-background", &OA::m_tableBackground, false),
    OaRow::Int(u"text:anchor-page-number", &OA::m_anchorPageNumber, 0),
    OaRow::Text(u"text:anchor-type"),
};

using DdeRow = TAttributeRow<COOOfficeDdeSource>;
// office:automatic-update is the only typed row, defaulting to true as m_automaticUpdate does; the
// five other attributes stay text, in name order.
constexpr DdeRow kDdeRows[] = {
    DdeRow::Bool(u"office:automatic-update", &COOOfficeDdeSource::m_automaticUpdate, true),
    DdeRow::Text(u"office:conversion-mode"),
    DdeRow::Text(u"office:dde-application"),
    DdeRow::Text(u"office:dde-item"),
    DdeRow::Text(u"office:dde-topic"),
    DdeRow::Text(u"office:name"),
};

// office:version is kept as text here, so unlike the root's SetAttribute it is not read as a
// number and no 1.0 minimum applies.
constexpr TAttributeRow<COOOfficeDocumentStyles> kDocumentStylesRows[] = {
    TAttributeRow<COOOfficeDocumentStyles>::Text(u"office:version"),
};

using FormsRow = TAttributeRow<COOOfficeForms>;
// Both rows are Bool, with defaults that match the fields' initializers: true for
// apply-design-mode, false for automatic-focus.
constexpr FormsRow kFormsRows[] = {
    FormsRow::Bool(u"form:apply-design-mode", &COOOfficeForms::m_applyDesignMode, true),
    FormsRow::Bool(u"form:automatic-focus", &COOOfficeForms::m_automaticFocus, false),
};

// script:language is the single row and stays text.
constexpr TAttributeRow<COOOfficeScript> kScriptRows[] = {
    TAttributeRow<COOOfficeScript>::Text(u"script:language"),
};

using SheetRow = TAttributeRow<COOOfficeSpreadsheet>;
// table:protection-key stays text; only table:structure-protected is typed, as a bool defaulting
// to false.
constexpr SheetRow kSpreadsheetRows[] = {
    SheetRow::Text(u"table:protection-key"),
    SheetRow::Bool(u"table:structure-protected", &COOOfficeSpreadsheet::m_structureProtected, false),
};

}  // namespace

// As with the meta: elements, each AttributeRows hands out a span over a static constexpr table,
// so the span never outlives its data and its size follows the array.
std::span<const TAttributeRow<COOOfficeAnnotation>> COOOfficeAnnotation::AttributeRows() noexcept {
    return kAnnotationRows;
}
std::span<const TAttributeRow<COOOfficeDdeSource>> COOOfficeDdeSource::AttributeRows() noexcept {
    return kDdeRows;
}
std::span<const TAttributeRow<COOOfficeDocumentStyles>> COOOfficeDocumentStyles::AttributeRows() noexcept {
    return kDocumentStylesRows;
}
std::span<const TAttributeRow<COOOfficeForms>> COOOfficeForms::AttributeRows() noexcept {
    return kFormsRows;
}
std::span<const TAttributeRow<COOOfficeScript>> COOOfficeScript::AttributeRows() noexcept {
    return kScriptRows;
}
std::span<const TAttributeRow<COOOfficeSpreadsheet>> COOOfficeSpreadsheet::AttributeRows() noexcept {
    return kSpreadsheetRows;
}
