// The meta: element classes and their attribute tables; see MetaElements.h.
#include "document/Office/MetaElements.h"

// Each class is registered under the runtime class named beside it, which RUNTIME_CLASS and
// IsKindOf checks rely on, as when the document root accepts a child by class in FindChildOfClass.
RUNTIME_CLASS_IMPLEMENT(COOMetaAutoReload, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOMetaCreationDate, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOMetaDateString, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOMetaDocumentStatistic, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOMetaEditingCycles, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOMetaEditingDuration, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOMetaGenerator, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOMetaHyperlinkBehaviour, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOMetaInitialCreator, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOMetaKeyword, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOMetaPrintDate, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOMetaPrintedBy, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOMetaTemplate, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOMetaUserDefined, CXMLAttributesElement)

namespace {

using ReloadRow = TAttributeRow<COOMetaAutoReload>;
// Only text rows, with no member pointers, so each of these five attributes is kept as its text;
// the rows are in name order.
constexpr ReloadRow kAutoReloadRows[] = {
    ReloadRow::Text(u"meta:delay"), ReloadRow::Text(u"xlink:actuate"), ReloadRow::Text(u"xlink:href"),
    ReloadRow::Text(u"xlink:show"), ReloadRow::Text(u"xlink:type"),
};

using DS = COOMetaDocumentStatistic;
using DsRow = TAttributeRow<DS>;
// Each Int row binds an attribute name to the field it fills, in the order the fields are declared
// rather than in name order like the other tables here; no row passes a default, unlike the Int
// rows of office:annotation, and every field is initialised to 0.
constexpr DsRow kStatisticRows[] = {
    DsRow::Int(u"meta:frame-count", &DS::m_frameCount),
    DsRow::Int(u"meta:cell-count", &DS::m_cellCount),
    DsRow::Int(u"meta:character-count", &DS::m_characterCount),
    DsRow::Int(u"meta:draw-count", &DS::m_drawCount),
    DsRow::Int(u"meta:image-count", &DS::m_imageCount),
    DsRow::Int(u"meta:object-count", &DS::m_objectCount),
    DsRow::Int(u"meta:ole-object-count", &DS::m_oleObjectCount),
    DsRow::Int(u"meta:page-count", &DS::m_pageCount),
    DsRow::Int(u"meta:paragraph-count", &DS::m_paragraphCount),
    DsRow::Int(u"meta:row-count", &DS::m_rowCount),
    DsRow::Int(u"meta:table-count", &DS::m_tableCount),
    DsRow::Int(u"meta:word-count", &DS::m_wordCount),
    DsRow::Int(u"meta:non-whitespace-character-count", &DS::m_nonWhitespaceCharacterCount),
    DsRow::Int(u"meta:sentence-count", &DS::m_sentenceCount),
    DsRow::Int(u"meta:syllable-count", &DS::m_syllableCount),
};

using LinkRow = TAttributeRow<COOMetaHyperlinkBehaviour>;
// Both attributes stay text; the rows are in name order, office: before xlink:.
constexpr LinkRow kHyperlinkRows[] = {
    LinkRow::Text(u"office:target-frame-name"),
    LinkRow::Text(u"xlink:show"),
};

using TplRow = TAttributeRow<COOMetaTemplate>;
// meta:date is the one typed row, read into m_date; the four xlink: attributes stay text.
constexpr TplRow kTemplateRows[] = {
    TplRow::DateTime(u"meta:date", &COOMetaTemplate::m_date),
    TplRow::Text(u"xlink:actuate"),
    TplRow::Text(u"xlink:href"),
    TplRow::Text(u"xlink:title"),
    TplRow::Text(u"xlink:type"),
};

using UserRow = TAttributeRow<COOMetaUserDefined>;
// Only these two attributes are listed; meta:value-type is stored as text, and nothing here uses
// it to read the element's text content.
constexpr UserRow kUserDefinedRows[] = {
    UserRow::Text(u"meta:name"),
    UserRow::Text(u"meta:value-type"),
};

}  // namespace

// Each AttributeRows returns a span over its namespace-scope constexpr table, which has static
// storage, so the span stays valid for the whole run; the span's length comes from the array, so
// adding a row needs no count changed elsewhere.
std::span<const TAttributeRow<COOMetaAutoReload>> COOMetaAutoReload::AttributeRows() noexcept {
    return kAutoReloadRows;
}
std::span<const TAttributeRow<COOMetaDocumentStatistic>> COOMetaDocumentStatistic::AttributeRows() noexcept {
    return kStatisticRows;
}
std::span<const TAttributeRow<COOMetaHyperlinkBehaviour>> COOMetaHyperlinkBehaviour::AttributeRows() noexcept {
    return kHyperlinkRows;
}
std::span<const TAttributeRow<COOMetaTemplate>> COOMetaTemplate::AttributeRows() noexcept {
    return kTemplateRows;
}
std::span<const TAttributeRow<COOMetaUserDefined>> COOMetaUserDefined::AttributeRows() noexcept {
    return kUserDefinedRows;
}
