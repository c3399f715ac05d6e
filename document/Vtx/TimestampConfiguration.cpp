// The margin configurations; see TimestampConfiguration.h.
#include "document/Vtx/TimestampConfiguration.h"

RUNTIME_CLASS_IMPLEMENT(COOVtxTimestampConfiguration, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOTextLinenumberingConfiguration, CXMLAttributesElement)

namespace {

using TsRow = TAttributeRow<COOVtxTimestampConfiguration>;
// Each Bool or Length row ties a name to its member and default. Text rows name no member, so
// those attributes are kept only as their text.
constexpr TsRow kTimestampRows[] = {
    TsRow::Bool(u"vtx:display-timestamps", &COOVtxTimestampConfiguration::m_displayTimestamps, true),
    TsRow::Length(u"text:offset", &COOVtxTimestampConfiguration::m_offset),
    TsRow::Text(u"text:style-name"),
    TsRow::Text(u"text:timestamp-position"),
};

using LnRow = TAttributeRow<COOTextLinenumberingConfiguration>;
using LN = COOTextLinenumberingConfiguration;
// The rows stand in the header's comparison order, which is alphabetical by name. Three of them
// are text only, with no member.
constexpr LnRow kLineRows[] = {
    LnRow::Text(u"style:num-format"),
    LnRow::Bool(u"style:num-letter-sync", &LN::m_numLetterSync, false),
    LnRow::Bool(u"text:count-empty-lines", &LN::m_countEmptyLines, true),
    LnRow::Bool(u"text:count-in-text-boxes", &LN::m_countInTextBoxes, false),
    LnRow::Int(u"text:increment", &LN::m_increment, 0),
    LnRow::Bool(u"text:number-lines", &LN::m_numberLines, true),
    LnRow::Text(u"text:number-position"),
    LnRow::Length(u"text:offset", &LN::m_offset),
    LnRow::Bool(u"text:restart-on-page", &LN::m_restartOnPage, false),
    LnRow::Text(u"text:style-name"),
};

}  // namespace

// The span views a static array, so it stays valid for the program's whole life.
std::span<const TAttributeRow<COOVtxTimestampConfiguration>> COOVtxTimestampConfiguration::AttributeRows() noexcept {
    return kTimestampRows;
}
std::span<const TAttributeRow<COOTextLinenumberingConfiguration>>
COOTextLinenumberingConfiguration::AttributeRows() noexcept {
    return kLineRows;
}
