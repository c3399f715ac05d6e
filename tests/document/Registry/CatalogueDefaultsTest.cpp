// The element catalogue's attribute defaults, pinned by one table typed from the format's
// own statement of each default, not from the catalogue's rows (a fault in a row would
// otherwise be restated by its own test). Every default that is not zero, false, unset or
// absent is listed. For each, the element is made by name through the registry, as the
// parser makes it, and with the attribute absent:
//   - a typed attribute's field holds the default, the attribute map does not hold the
//     name, and writing the element back does not add the attribute;
//   - a default text is in the map from the start and is written with the element.
// After the attribute is given and the attributes cleared, the default is back.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "XMLlib/Attributes/XMLAttributesElement.h"
#include "XMLlib/Output/XMLStringOutput.h"
#include "XMLlib/Source/XMLSource.h"
#include "XMLlib/Values/LengthValue.h"
#include "document/Registry/ElementRegistry.h"
#include "elements/Draw/Geometry.h"
#include "elements/Form/Forms.h"
#include "elements/Number/NumberStyles.h"
#include "elements/Presentation/Presentation.h"
#include "elements/Table/TableData.h"
#include "elements/Table/TableStructure.h"
#include "elements/Text/Declarations.h"
#include "elements/Text/Indexes.h"

namespace catalogue_defaults {

// A document without bytes: what an element needs to be built (Construct) and live (EndLoad).
class CNoBytes : public CXMLSource {
public:
    // Tracking is set off once, at construction, and the one document made from this class serves
    // every row of the test.
    CNoBytes() { SetTracking(false); }
    // Each read returns 0 bytes whatever offset and size it is given, and the length is 0, so an
    // element built against this document finds no bytes at all.
    uint32_t Read(uint32_t, uint32_t, void*) override { return 0; }
    uint32_t GetLength() override { return 0; }
};

std::string Ascii(std::u16string_view s) {
    std::string out;
    for (const char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// A value in a form that prints and compares exactly.
std::string Shown(bool v) {
    // Prints "true" or "false" rather than 1 or 0, so a failed boolean row reads plainly in the
    // test output.
    return v ? "true" : "false";
}
std::string Shown(int32_t v) {
    // Prints in decimal with its sign, so the used-hierarchy default of -1 is compared as the text
    // "-1".
    return std::to_string(v);
}
std::string Shown(double v) {
    // Forty bytes hold any "%.17g" result: sign, 17 digits, point and exponent.
    char text[40];
    // Seventeen significant digits print a double so that two different values never print alike,
    // and trailing zeros are dropped, so 0.001 prints "0.001" but a value one step away prints a
    // longer string and fails the match.
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}
std::string Shown(const SLengthValue& v) {
    char text[48];
    // Nine significant digits tell apart any two float values (Percent passes floats); the unit is
    // printed as its enum number, so Percent(33.0f) prints "33 unit " followed by kLengthPercent's
    // value, and a right number with a wrong unit still fails.
    std::snprintf(text, sizeof text, "%.9g unit %d", static_cast<double>(v.value), static_cast<int>(v.unit));
    return text;
}
std::string Shown(const CXMLDateTime& v) {
    // The date is printed with the date-and-time format and narrowed, so the expected text in a
    // DEFAULT_DATE row must be spelled exactly as this format prints it.
    return Ascii(v.Format(CXMLDateTime::kFormatDateTime));
}

// A length given in percent.
SLengthValue Percent(float value) {
    // Built by aggregate initialization, so the value and kLengthPercent fill the first two
    // members of SLengthValue in order.
    return SLengthValue{value, kLengthPercent};
}

// One row of the table: an element and one of its attributes, with either a typed check (class,
// expected text, reader) or a default text, never both; which half is in use is chosen by whether
// text is null.
struct SDefault {
    // Qualified element name, used both to look up the registry record and as the name passed to
    // Construct.
    const char16_t* element;
    const char16_t* attribute;
    // A typed attribute: its class, the default as Shown prints it, and the field read.
    const SRuntimeClass* runtimeClass;
    // Compared as text, not as a value, so the row's default and the field must agree in type and
    // unit as well as in number.
    std::string expected;
    // Called only after the registry's class has been checked equal to runtimeClass, which is what
    // makes the static_cast inside it valid.
    std::function<std::string(const CXMLElementBase&)> read;
    // A default text (no field): the text.
    const char16_t* text;
};

// Fills the last four members in order: runtimeClass, expected, read and a null text. The
// literal's type picks the Shown overload, so 1 picks int32_t, 1.0 picks double and true picks
// bool, and the reader prints the field with the overload its own type picks.
#define DEFAULT_FIELD(Class, field, value) \
    RUNTIME_CLASS(Class), Shown(value),    \
        [](const CXMLElementBase& e) { return Shown(static_cast<const Class&>(e).field); }, nullptr
// Like DEFAULT_FIELD, but the expected string is the row's text narrowed as it stands, not parsed,
// so the check is that the field's Format output equals this text.
#define DEFAULT_DATE(Class, field, text) \
    RUNTIME_CLASS(Class), Ascii(text),   \
        [](const CXMLElementBase& e) { return Shown(static_cast<const Class&>(e).field); }, nullptr
// A null class skips the class check, and the empty expected string and empty reader are never
// used, because a non-null text sends the row down the text branch.
#define DEFAULT_TEXT(text) nullptr, std::string(), nullptr, text

// clang-format off
const SDefault kDefaults[] = {
    // number styles
    {u"number:boolean-style", u"number:transliteration-format", DEFAULT_TEXT(u"1")},
    {u"number:currency-style", u"number:transliteration-format", DEFAULT_TEXT(u"1")},
    {u"number:date-style", u"number:transliteration-format", DEFAULT_TEXT(u"1")},
    {u"number:number", u"number:display-factor", DEFAULT_FIELD(COONumberNumber, m_numberDisplayFactor, 1.0)},
    {u"number:number-style", u"number:transliteration-format", DEFAULT_TEXT(u"1")},
    {u"number:percentage-style", u"number:transliteration-format", DEFAULT_TEXT(u"1")},
    {u"number:text-style", u"number:transliteration-format", DEFAULT_TEXT(u"1")},
    {u"number:time-style", u"number:transliteration-format", DEFAULT_TEXT(u"1")},
    {u"number:time-style", u"number:truncate-on-overflow", DEFAULT_FIELD(COONumberTimeStyle, m_numberTruncateOnOverflow, true)},
    // text declarations, lists and tracked changes
    {u"text:dde-connection-decl", u"office:automatic-update", DEFAULT_FIELD(COOTextDdeConnectionDecl, m_officeAutomaticUpdate, true)},
    {u"text:list-level-style-number", u"text:display-levels", DEFAULT_FIELD(COOTextListLevelStyleNumber, m_textDisplayLevels, 1)},
    {u"text:list-level-style-number", u"text:start-value", DEFAULT_FIELD(COOTextListLevelStyleNumber, m_textStartValue, 1)},
    {u"text:numbered-paragraph", u"text:level", DEFAULT_FIELD(COOTextNumberedParagraph, m_textLevel, 1)},
    {u"text:outline-level-style", u"text:display-levels", DEFAULT_FIELD(COOTextOutlineLevelStyle, m_textDisplayLevels, 1)},
    {u"text:outline-level-style", u"text:start-value", DEFAULT_FIELD(COOTextOutlineLevelStyle, m_textStartValue, 1)},
    {u"text:tracked-changes", u"text:track-changes", DEFAULT_FIELD(COOTextTrackedChanges, m_textTrackChanges, true)},
    // text indexes and bibliography
    {u"text:alphabetical-index-source", u"text:combine-entries", DEFAULT_FIELD(COOTextAlphabeticalIndexSource, m_textCombineEntries, true)},
    {u"text:alphabetical-index-source", u"text:combine-entries-with-pp", DEFAULT_FIELD(COOTextAlphabeticalIndexSource, m_textCombineEntriesWithPp, true)},
    {u"text:alphabetical-index-source", u"text:relative-tab-stop-position", DEFAULT_FIELD(COOTextAlphabeticalIndexSource, m_textRelativeTabStopPosition, true)},
    {u"text:bibliography-configuration", u"text:sort-by-position", DEFAULT_FIELD(COOTextBibliographyConfiguration, m_textSortByPosition, true)},
    {u"text:illustration-index-source", u"text:relative-tab-stop-position", DEFAULT_FIELD(COOTextIllustrationIndexSource, m_textRelativeTabStopPosition, true)},
    {u"text:illustration-index-source", u"text:use-caption", DEFAULT_FIELD(COOTextIllustrationIndexSource, m_textUseCaption, true)},
    {u"text:object-index-source", u"text:relative-tab-stop-position", DEFAULT_FIELD(COOTextObjectIndexSource, m_textRelativeTabStopPosition, true)},
    {u"text:sort-key", u"text:sort-ascending", DEFAULT_FIELD(COOTextSortKey, m_textSortAscending, true)},
    {u"text:table-index-source", u"text:relative-tab-stop-position", DEFAULT_FIELD(COOTextTableIndexSource, m_textRelativeTabStopPosition, true)},
    {u"text:table-index-source", u"text:use-caption", DEFAULT_FIELD(COOTextTableIndexSource, m_textUseCaption, true)},
    {u"text:table-of-content-source", u"text:use-outline-level", DEFAULT_FIELD(COOTextTableOfContentSource, m_textUseOutlineLevel, true)},
    {u"text:user-index-source", u"text:relative-tab-stop-position", DEFAULT_FIELD(COOTextUserIndexSource, m_textRelativeTabStopPosition, true)},
    // table structure, validation and settings
    {u"table:calculation-settings", u"table:automatic-find-labels", DEFAULT_FIELD(COOTableCalculationSettings, m_tableAutomaticFindLabels, true)},
    {u"table:calculation-settings", u"table:case-sensitive", DEFAULT_FIELD(COOTableCalculationSettings, m_tableCaseSensitive, true)},
    {u"table:calculation-settings", u"table:null-year", DEFAULT_FIELD(COOTableCalculationSettings, m_tableNullYear, 1930)},
    {u"table:calculation-settings", u"table:search-criteria-must-apply-to-whole-cell", DEFAULT_FIELD(COOTableCalculationSettings, m_tableSearchCriteriaMustApplyToWholeCell, true)},
    {u"table:calculation-settings", u"table:use-regular-expressions", DEFAULT_FIELD(COOTableCalculationSettings, m_tableUseRegularExpressions, true)},
    {u"table:content-validation", u"table:allow-empty-cell", DEFAULT_FIELD(COOTableContentValidation, m_tableAllowEmptyCell, true)},
    {u"table:covered-table-cell", u"table:number-columns-repeated", DEFAULT_FIELD(COOTableCoveredTableCell, m_tableNumberColumnsRepeated, 1)},
    {u"table:error-macro", u"table:execute", DEFAULT_FIELD(COOTableErrorMacro, m_tableExecute, true)},
    {u"table:iteration", u"table:maximum-difference", DEFAULT_FIELD(COOTableIteration, m_tableMaximumDifference, 0.001)},
    {u"table:iteration", u"table:steps", DEFAULT_FIELD(COOTableIteration, m_tableSteps, 100)},
    {u"table:null-date", u"table:date-value-type", DEFAULT_DATE(COOTableNullDate, m_tableDateValueType, u"1899-12-30T00:00:00.000")},
    {u"table:scenario", u"table:copy-back", DEFAULT_FIELD(COOTableScenario, m_tableCopyBack, true)},
    {u"table:scenario", u"table:copy-formulas", DEFAULT_FIELD(COOTableScenario, m_tableCopyFormulas, true)},
    {u"table:scenario", u"table:copy-styles", DEFAULT_FIELD(COOTableScenario, m_tableCopyStyles, true)},
    {u"table:scenario", u"table:display-border", DEFAULT_FIELD(COOTableScenario, m_tableDisplayBorder, true)},
    {u"table:table", u"table:print", DEFAULT_FIELD(COOTableTable, m_tablePrint, true)},
    {u"table:table-cell", u"table:number-columns-repeated", DEFAULT_FIELD(COOTableTableCell, m_tableNumberColumnsRepeated, 1)},
    {u"table:table-cell", u"table:number-columns-spanned", DEFAULT_FIELD(COOTableTableCell, m_tableNumberColumnsSpanned, 1)},
    {u"table:table-cell", u"table:number-rows-spanned", DEFAULT_FIELD(COOTableTableCell, m_tableNumberRowsSpanned, 1)},
    {u"table:table-column", u"table:number-columns-repeated", DEFAULT_FIELD(COOTableTableColumn, m_tableNumberColumnsRepeated, 1)},
    {u"table:table-column-group", u"table:display", DEFAULT_FIELD(COOTableTableColumnGroup, m_tableDisplay, true)},
    {u"table:table-row", u"table:number-rows-repeated", DEFAULT_FIELD(COOTableTableRow, m_tableNumberRowsRepeated, 1)},
    {u"table:table-row-group", u"table:display", DEFAULT_FIELD(COOTableTableRowGroup, m_tableDisplay, true)},
    // database ranges, data pilot and table tracked changes
    {u"table:data-pilot-field", u"table:is-data-layout-field", DEFAULT_TEXT(u"false")},
    {u"table:data-pilot-field", u"table:used-hierarchy", DEFAULT_FIELD(COOTableDataPilotField, m_tableUsedHierarchy, -1)},
    {u"table:data-pilot-table", u"table:drill-down-on-double-click", DEFAULT_FIELD(COOTableDataPilotTable, m_tableDrillDownOnDoubleClick, true)},
    {u"table:data-pilot-table", u"table:show-filter-button", DEFAULT_FIELD(COOTableDataPilotTable, m_tableShowFilterButton, true)},
    {u"table:database-range", u"table:contains-header", DEFAULT_FIELD(COOTableDatabaseRange, m_tableContainsHeader, true)},
    {u"table:database-range", u"table:has-persistent-data", DEFAULT_FIELD(COOTableDatabaseRange, m_tableHasPersistentData, true)},
    {u"table:database-range", u"table:on-update-keep-size", DEFAULT_FIELD(COOTableDatabaseRange, m_tableOnUpdateKeepSize, true)},
    {u"table:filter", u"table:display-duplicates", DEFAULT_FIELD(COOTableFilter, m_tableDisplayDuplicates, true)},
    {u"table:filter-condition", u"table:case-sensitive", DEFAULT_TEXT(u"false")},
    {u"table:insertion", u"table:count", DEFAULT_FIELD(COOTableInsertion, m_tableCount, 1)},
    {u"table:sort", u"table:bind-styles-to-content", DEFAULT_FIELD(COOTableSort, m_tableBindStylesToContent, true)},
    {u"table:subtotal-rules", u"table:bind-styles-to-content", DEFAULT_FIELD(COOTableSubtotalRules, m_tableBindStylesToContent, true)},
    // presentation
    {u"presentation:event-listener", u"presentation:start-scale", DEFAULT_FIELD(COOPresentationEventListener, m_presentationStartScale, Percent(100.0f))},
    {u"presentation:hide-shape", u"presentation:start-scale", DEFAULT_FIELD(COOPresentationHideShape, m_presentationStartScale, Percent(100.0f))},
    {u"presentation:hide-text", u"presentation:start-scale", DEFAULT_FIELD(COOPresentationHideText, m_presentationStartScale, Percent(100.0f))},
    {u"presentation:settings", u"presentation:full-screen", DEFAULT_FIELD(COOPresentationSettings, m_presentationFullScreen, true)},
    {u"presentation:settings", u"presentation:mouse-visible", DEFAULT_FIELD(COOPresentationSettings, m_presentationMouseVisible, true)},
    {u"presentation:show-shape", u"presentation:start-scale", DEFAULT_FIELD(COOPresentationShowShape, m_presentationStartScale, Percent(100.0f))},
    {u"presentation:show-text", u"presentation:start-scale", DEFAULT_FIELD(COOPresentationShowText, m_presentationStartScale, Percent(100.0f))},
    // forms
    {u"form:button", u"form:printable", DEFAULT_FIELD(COOFormButton, m_formPrintable, true)},
    {u"form:button", u"form:tab-stop", DEFAULT_FIELD(COOFormButton, m_formTabStop, true)},
    {u"form:button", u"office:target-frame", DEFAULT_TEXT(u"_blank")},
    {u"form:checkbox", u"form:printable", DEFAULT_FIELD(COOFormCheckbox, m_formPrintable, true)},
    {u"form:checkbox", u"form:tab-stop", DEFAULT_FIELD(COOFormCheckbox, m_formTabStop, true)},
    {u"form:combobox", u"form:printable", DEFAULT_FIELD(COOFormCombobox, m_formPrintable, true)},
    {u"form:combobox", u"form:tab-stop", DEFAULT_FIELD(COOFormCombobox, m_formTabStop, true)},
    {u"form:date", u"form:printable", DEFAULT_FIELD(COOFormDate, m_formPrintable, true)},
    {u"form:date", u"form:tab-stop", DEFAULT_FIELD(COOFormDate, m_formTabStop, true)},
    {u"form:file", u"form:printable", DEFAULT_FIELD(COOFormFile, m_formPrintable, true)},
    {u"form:file", u"form:tab-stop", DEFAULT_FIELD(COOFormFile, m_formTabStop, true)},
    {u"form:fixed-text", u"form:printable", DEFAULT_FIELD(COOFormFixedText, m_formPrintable, true)},
    {u"form:form", u"form:allow-deletes", DEFAULT_FIELD(COOFormForm, m_formAllowDeletes, true)},
    {u"form:form", u"form:allow-inserts", DEFAULT_FIELD(COOFormForm, m_formAllowInserts, true)},
    {u"form:form", u"form:allow-updates", DEFAULT_FIELD(COOFormForm, m_formAllowUpdates, true)},
    {u"form:form", u"form:enctype", DEFAULT_TEXT(u"application/x-www-form-urlencoded")},
    {u"form:form", u"form:escape-processing", DEFAULT_FIELD(COOFormForm, m_formEscapeProcessing, true)},
    {u"form:form", u"office:target-frame", DEFAULT_TEXT(u"_blank")},
    {u"form:formatted-text", u"form:printable", DEFAULT_FIELD(COOFormFormattedText, m_formPrintable, true)},
    {u"form:formatted-text", u"form:tab-stop", DEFAULT_FIELD(COOFormFormattedText, m_formTabStop, true)},
    {u"form:frame", u"form:printable", DEFAULT_FIELD(COOFormFrame, m_formPrintable, true)},
    {u"form:grid", u"form:printable", DEFAULT_FIELD(COOFormGrid, m_formPrintable, true)},
    {u"form:grid", u"form:tab-stop", DEFAULT_FIELD(COOFormGrid, m_formTabStop, true)},
    {u"form:image", u"form:printable", DEFAULT_FIELD(COOFormImage, m_formPrintable, true)},
    {u"form:image", u"form:tab-stop", DEFAULT_FIELD(COOFormImage, m_formTabStop, true)},
    {u"form:image", u"office:target-frame", DEFAULT_TEXT(u"_blank")},
    {u"form:image-frame", u"form:printable", DEFAULT_FIELD(COOFormImageFrame, m_formPrintable, true)},
    {u"form:listbox", u"form:printable", DEFAULT_FIELD(COOFormListbox, m_formPrintable, true)},
    {u"form:listbox", u"form:tab-stop", DEFAULT_FIELD(COOFormListbox, m_formTabStop, true)},
    {u"form:number", u"form:printable", DEFAULT_FIELD(COOFormNumber, m_formPrintable, true)},
    {u"form:number", u"form:tab-stop", DEFAULT_FIELD(COOFormNumber, m_formTabStop, true)},
    {u"form:password", u"form:echo-char", DEFAULT_TEXT(u"*")},
    {u"form:password", u"form:printable", DEFAULT_FIELD(COOFormPassword, m_formPrintable, true)},
    {u"form:password", u"form:tab-stop", DEFAULT_FIELD(COOFormPassword, m_formTabStop, true)},
    {u"form:radio", u"form:printable", DEFAULT_FIELD(COOFormRadio, m_formPrintable, true)},
    {u"form:radio", u"form:tab-stop", DEFAULT_FIELD(COOFormRadio, m_formTabStop, true)},
    {u"form:text", u"form:printable", DEFAULT_FIELD(COOFormText, m_formPrintable, true)},
    {u"form:text", u"form:tab-stop", DEFAULT_FIELD(COOFormText, m_formTabStop, true)},
    {u"form:textarea", u"form:printable", DEFAULT_FIELD(COOFormTextarea, m_formPrintable, true)},
    {u"form:textarea", u"form:tab-stop", DEFAULT_FIELD(COOFormTextarea, m_formTabStop, true)},
    {u"form:time", u"form:printable", DEFAULT_FIELD(COOFormTime, m_formPrintable, true)},
    {u"form:time", u"form:tab-stop", DEFAULT_FIELD(COOFormTime, m_formTabStop, true)},
    {u"form:value-range", u"form:printable", DEFAULT_FIELD(COOFormValueRange, m_formPrintable, true)},
    {u"form:value-range", u"form:tab-stop", DEFAULT_FIELD(COOFormValueRange, m_formTabStop, true)},
    // custom-shape geometry
    {u"draw:enhanced-geometry", u"draw:extrusion-brightness", DEFAULT_FIELD(COODrawEnhancedGeometry, m_drawExtrusionBrightness, Percent(33.0f))},
    {u"draw:enhanced-geometry", u"draw:extrusion-diffusion", DEFAULT_FIELD(COODrawEnhancedGeometry, m_drawExtrusionDiffusion, Percent(0.0f))},
    {u"draw:enhanced-geometry", u"draw:extrusion-first-light-harsh", DEFAULT_FIELD(COODrawEnhancedGeometry, m_drawExtrusionFirstLightHarsh, true)},
    {u"draw:enhanced-geometry", u"draw:extrusion-first-light-level", DEFAULT_FIELD(COODrawEnhancedGeometry, m_drawExtrusionFirstLightLevel, Percent(66.0f))},
    {u"draw:enhanced-geometry", u"draw:extrusion-light-face", DEFAULT_FIELD(COODrawEnhancedGeometry, m_drawExtrusionLightFace, true)},
    {u"draw:enhanced-geometry", u"draw:extrusion-number-of-line-segments", DEFAULT_FIELD(COODrawEnhancedGeometry, m_drawExtrusionNumberOfLineSegments, 30)},
    {u"draw:enhanced-geometry", u"draw:extrusion-second-light-harsh", DEFAULT_FIELD(COODrawEnhancedGeometry, m_drawExtrusionSecondLightHarsh, true)},
    {u"draw:enhanced-geometry", u"draw:extrusion-second-light-level", DEFAULT_FIELD(COODrawEnhancedGeometry, m_drawExtrusionSecondLightLevel, Percent(66.0f))},
    {u"draw:enhanced-geometry", u"draw:extrusion-shininess", DEFAULT_FIELD(COODrawEnhancedGeometry, m_drawExtrusionShininess, Percent(50.0f))},
    {u"draw:enhanced-geometry", u"draw:extrusion-specularity", DEFAULT_FIELD(COODrawEnhancedGeometry, m_drawExtrusionSpecularity, Percent(0.0f))},
};
// clang-format on

#undef DEFAULT_FIELD
#undef DEFAULT_DATE
#undef DEFAULT_TEXT

// The registry's record for an element name, in whichever vocabulary holds it.
const SElementDescriptor* RecordOf(const char16_t* element) {
    // Looks in the document vocabulary first and then the paragraph vocabulary; the first match
    // wins, so a name held by both resolves to the document record.
    for (const CXMLVocabulary* v : {&DocumentVocabulary(), &ParagraphVocabulary()})
        if (const SElementDescriptor* d = v->Find(element)) return d;
    // Neither vocabulary knows the name; the test fails that row on the null.
    return nullptr;
}

// Serializes the element into a string and returns the text.
std::u16string Written(CXMLElementBase& e) {
    CXMLStringOutput out;
    // EXPECT rather than ASSERT: a failed write is recorded but the text is still returned, so the
    // row's other checks still run.
    EXPECT_TRUE(e.WriteXml(out));
    return out.Text();
}

// Every row is checked in one test; an ASSERT failure returns from the test body, so rows after
// the first failing ASSERT go unchecked, while EXPECT failures let the loop go on.
TEST(CatalogueDefaults, EveryDefaultHoldsWithTheAttributeAbsent) {
    // The registry must be filled before RecordOf can find any element name.
    ASSERT_TRUE(InitElementRegistry());
    // One empty document is shared by all rows; each element is built against it and freed at the
    // end of its own iteration.
    CNoBytes doc;
    for (const SDefault& row : kDefaults) {
        // SCOPED_TRACE tags every failure inside this iteration with the element and attribute,
        // e.g. "table:iteration table:steps".
        const std::string where = Ascii(row.element) + " " + Ascii(row.attribute);
        SCOPED_TRACE(where);
        const SElementDescriptor* d = RecordOf(row.element);
        ASSERT_NE(d, nullptr);
        // A record without a class cannot make an element, so the row stops here.
        ASSERT_NE(d->runtimeClass, nullptr);
        if (row.runtimeClass != nullptr) {
            // Only typed rows name a class; on a mismatch the registry's class name is printed,
            // and the row stops before read would cast to the wrong type.
            ASSERT_EQ(d->runtimeClass, row.runtimeClass) << d->runtimeClass->name;
        }
        // CreateObject's result is owned by the unique_ptr and deleted at the end of the
        // iteration, on every exit path.
        std::unique_ptr<CRuntimeObject> object(d->runtimeClass->CreateObject());
        // The attribute map, SetAttribute and ClearAttributes are reached through
        // CXMLAttributesElement; a class that does not derive from it gives null and stops the
        // row.
        auto* e = dynamic_cast<CXMLAttributesElement*>(object.get());
        ASSERT_NE(e, nullptr);
        // The element is built by name through the record's element id, in the same way the parser
        // makes it, then EndLoad finishes it; the attribute is never given, so only the
        // catalogue's defaults are in force.
        ASSERT_TRUE(e->Construct(&doc, row.element, d->elementId, 0));
        ASSERT_TRUE(e->EndLoad(0));
        // The trailing '=' keeps a name from matching a longer one that begins with it:
        // "text:combine-entries=" is not found inside "text:combine-entries-with-pp=".
        const std::u16string attribute = std::u16string(row.attribute) + u"=";
        // Null when the attribute map does not hold the name.
        const char16_t* stored = e->Attributes().FindText(row.attribute);
        // Captured before any attribute is set, so it shows what the element writes with only its
        // defaults.
        const std::u16string written = Written(*e);
        // Typed row: the default lives in the field alone.
        if (row.text == nullptr) {
            EXPECT_EQ(row.read(*e), row.expected);
            // A typed default must not be in the attribute map; if it is, the message shows the
            // text found there.
            EXPECT_EQ(stored, nullptr) << Ascii(stored != nullptr ? stored : u"");
            // Writing the element must not add the typed attribute, so a default is never written
            // back as if the document had given it.
            EXPECT_EQ(written.find(attribute), std::u16string::npos) << Ascii(written);
        } else {
            // A default text must be in the map from the start, without being given.
            ASSERT_NE(stored, nullptr);
            EXPECT_EQ(std::u16string_view(stored), row.text);
            // The whole pair must appear with double quotes, e.g. form:echo-char="*", so both the
            // name and the exact default text are written.
            const std::u16string pair = attribute + u"\"" + row.text + u"\"";
            EXPECT_NE(written.find(pair), std::u16string::npos) << Ascii(written);
        }
        // Given, then cleared: the default is back.
        EXPECT_TRUE(e->SetAttribute(row.attribute, u"7"));
        // Clearing must put back every default: the typed field's value and the default text in
        // the map.
        EXPECT_TRUE(e->ClearAttributes());
        if (row.text == nullptr) {
            // The field holds its default again whatever "7" did to it when it was set.
            EXPECT_EQ(row.read(*e), row.expected) << "after ClearAttributes";
            // After the clear the typed attribute is absent from the map again, just as it was
            // after EndLoad.
            EXPECT_EQ(e->Attributes().FindText(row.attribute), nullptr) << "after ClearAttributes";
        } else {
            // The default text returns to the map, replacing the "7" given above.
            const char16_t* again = e->Attributes().FindText(row.attribute);
            ASSERT_NE(again, nullptr);
            EXPECT_EQ(std::u16string_view(again), row.text) << "after ClearAttributes";
        }
    }
    // Pins the table at 124 rows, so a row added or dropped must be matched by changing this
    // count.
    EXPECT_EQ(std::size(kDefaults), 124u);
}

}  // namespace catalogue_defaults
