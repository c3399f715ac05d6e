// The element catalogue's class pattern, through classes of every group: typed values and
// stored texts of a spread of attribute kinds, the modified flag while loading and after,
// defaults and default texts, clearing, recycling and the text holder.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "XMLlib/Memory/XMLMemory.h"
#include "XMLlib/Source/XMLSource.h"
#include "elements/Anim/Animation.h"
#include "elements/Catalogue/CatalogueClasses.h"
#include "elements/Chart/Charts.h"
#include "elements/Draw/Geometry.h"
#include "elements/Draw/Scene3d.h"
#include "elements/Draw/Shapes.h"
#include "elements/Form/Forms.h"
#include "elements/Meta/MetaSettings.h"
#include "elements/Number/NumberStyles.h"
#include "elements/Presentation/Presentation.h"
#include "elements/Table/TableData.h"
#include "elements/Table/TableStructure.h"
#include "elements/Text/ComputedFields.h"
#include "elements/Text/Declarations.h"
#include "elements/Text/DocumentFields.h"
#include "elements/Text/Indexes.h"
#include "elements/Text/ParagraphElements.h"

namespace {

// A document without bytes: what an element needs to be built (Construct) and live (EndLoad).
class CEmptyDocument : public CXMLSource {
public:
    // Tracking is switched off in the constructor, so it is already off before any element is
    // constructed against this document.
    CEmptyDocument() { SetTracking(false); }
    // Every read yields zero bytes whatever the offset and size, so a caller that reads from this
    // source finds it empty.
    uint32_t Read(uint32_t, uint32_t, void*) override { return 0; }
    uint32_t GetLength() override { return 0; }
};
// A function-local static, so it is built on the first call and every test in the binary
// constructs its elements against this one instance, which outlives them all.
CEmptyDocument& Doc() {
    static CEmptyDocument doc;
    return doc;
}

std::string U8(std::u16string_view s) {
    std::string out;
    for (const char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// Linear scan of the catalogue with an exact, case-sensitive name comparison; the first matching
// entry wins and nullptr means the element is not listed.
const SCatalogueEntry* EntryOf(std::u16string_view element) {
    for (const SCatalogueEntry& e : CatalogueEntries())
        if (element == e.element) return &e;
    return nullptr;
}

// A new element of the class the catalogue lists for `element` (owned by the caller).
CXMLAttributesElement* Make(std::u16string_view element) {
    // Returns nullptr when the element is not in the catalogue or when the created object is not a
    // CXMLAttributesElement; the tests free the result with delete.
    const SCatalogueEntry* entry = EntryOf(element);
    if (!entry) return nullptr;
    return dynamic_cast<CXMLAttributesElement*>(entry->runtimeClass->CreateObject());
}

// Every attribute of the map, name -> text.
std::map<std::u16string, std::u16string> MapOf(const CXMLAttributesElement& e) {
    // The std::map sorts by name, so comparing with an expected map does not depend on the order
    // the attributes were stored in; emplace keeps the first text if a name came twice.
    std::map<std::u16string, std::u16string> out;
    for (const auto& [name, value] : e.Attributes())
        out.emplace(std::u16string(name.View()), std::u16string(value.begin(), value.end()));
    return out;
}

std::u16string Stored(const CXMLAttributesElement& e, std::u16string_view name) {
    // An absent attribute yields the marker "<absent>", so it compares unequal to an attribute
    // stored with an empty text, such as text:page-adjust set to "".
    const char16_t* t = e.Attributes().FindText(name);
    return t ? std::u16string(t) : std::u16string(u"<absent>");
}

// Date fields are compared through their formatted text, for example "2006-01-02T00:00:00.000".
std::u16string DateText(const CXMLDateTime& d) {
    return d.Format(CXMLDateTime::kFormatDateTime);
}
// The text of a default-built date-time, expected whenever a date text fails to parse ("tomorrow",
// "not a date") and for a new element's date fields; the DATE_IS predicates read it when they are
// called.
const std::u16string kCleared = CXMLDateTime().Format(CXMLDateTime::kFormatDateTime);

template <typename C>
const C& As(const CXMLElementBase& e) {
    return static_cast<const C&>(e);
}

struct STypedCase {
    // Both the catalogue key passed to Make and the qualified name given to Construct.
    const char16_t* element;
    const char16_t* attribute;
    const char16_t* text;
    // Called on the element after the text is set; it returns whether the typed field holds what
    // that text should parse to.
    std::function<bool(const CXMLElementBase&)> holds;  // the typed value expected
};

// Builds a captureless predicate comparing one field with ==; an expected value like
// (SLengthValue{50.0f, kLengthPercent}) needs its outer parentheses, otherwise the comma inside
// the braces would split the macro arguments.
#define FIELD_IS(Class, field, expected) [](const CXMLElementBase& e) { return As<Class>(e).field == (expected); }
// Same as FIELD_IS but compares the formatted date text, so a failed parse is checked as equality
// with kCleared.
#define DATE_IS(Class, field, expected) \
    [](const CXMLElementBase& e) { return DateText(As<Class>(e).field) == std::u16string(expected); }
// For rows that only check the stored text and the modified flag, the predicate accepts any
// element.
#define TEXT_ONLY [](const CXMLElementBase&) { return true; }

// Each row runs through the three TypedValues tests. The rows fix the parsing rules: "4 digits"
// gives 4 from its leading digits, and only the exact text "true" sets a boolean, so "yes",
// "TRUE", "True", "1" and "true " all give false. "99999999999" clamps to INT32_MAX, "#ff0000" is
// stored as 0x0000FF with red in the low byte, and "" and "transparent" give colour 1. "2.7"
// repeats give 2 and "45.5deg" gives 45. Anchor type "char" gives 3, while "Char" is not matched
// and leaves 1.
const STypedCase kTypedCases[] = {
    // number styles
    {u"number:number", u"number:display-factor", u"2.5", FIELD_IS(COONumberNumber, m_numberDisplayFactor, 2.5)},
    {u"number:number", u"number:decimal-places", u"3", FIELD_IS(COONumberNumber, m_numberDecimalPlaces, 3)},
    {u"number:number", u"number:decimal-places", u"4 digits", FIELD_IS(COONumberNumber, m_numberDecimalPlaces, 4)},
    {u"number:time-style", u"number:truncate-on-overflow", u"false",
     FIELD_IS(COONumberTimeStyle, m_numberTruncateOnOverflow, false)},
    {u"number:time-style", u"number:truncate-on-overflow", u"yes",
     FIELD_IS(COONumberTimeStyle, m_numberTruncateOnOverflow, false)},
    {u"number:fraction", u"number:grouping", u"TRUE", FIELD_IS(COONumberFraction, m_numberGrouping, false)},
    {u"number:fraction", u"number:grouping", u"true", FIELD_IS(COONumberFraction, m_numberGrouping, true)},
    {u"number:embedded-text", u"number:position", u"-7", FIELD_IS(COONumberEmbeddedText, m_numberPosition, -7)},
    {u"number:number-style", u"number:transliteration-format", u"A", TEXT_ONLY},
    // fields
    {u"text:date", u"text:date-value", u"2006-01-02",
     DATE_IS(COOTextDate, m_textDateValue, u"2006-01-02T00:00:00.000")},
    {u"text:date", u"text:date-value", u"tomorrow", DATE_IS(COOTextDate, m_textDateValue, kCleared)},
    {u"text:print-time", u"text:time-value", u"13:45:10",
     DATE_IS(COOTextPrintTime, m_textTimeValue, u"0001-01-01T13:45:10.000")},
    {u"text:sender-city", u"text:fixed", u"1", FIELD_IS(COOTextSenderCity, m_textFixed, false)},
    {u"text:sender-city", u"text:fixed", u"true", FIELD_IS(COOTextSenderCity, m_textFixed, true)},
    {u"text:chapter", u"text:outline-level", u"99999999999", FIELD_IS(COOTextChapter, m_textOutlineLevel, INT32_MAX)},
    {u"text:page-number", u"text:page-adjust", u"-2", FIELD_IS(COOTextPageNumber, m_textPageAdjust, -2)},
    {u"text:page-number", u"text:page-adjust", u"+3", FIELD_IS(COOTextPageNumber, m_textPageAdjust, 3)},
    {u"text:page-number", u"text:page-adjust", u"", FIELD_IS(COOTextPageNumber, m_textPageAdjust, 0)},
    {u"text:page-variable-set", u"text:active", u"true", FIELD_IS(COOTextPageVariableSet, m_textActive, true)},
    {u"text:variable-set", u"office:value", u"3.5", FIELD_IS(COOTextVariableSet, m_officeValue, 3.5)},
    {u"text:variable-set", u"office:value", u"1e300", FIELD_IS(COOTextVariableSet, m_officeValue, 1e300)},
    {u"text:user-defined", u"office:date-value", u"2020-02-29T10:11:12",
     DATE_IS(COOTextUserDefined, m_officeDateValue, u"2020-02-29T10:11:12.000")},
    {u"text:conditional-text", u"text:current-value", u"true",
     FIELD_IS(COOTextConditionalText, m_textCurrentValue, true)},
    {u"text:user-index-mark-end", u"text:outline-level", u"2",
     FIELD_IS(COOTextUserIndexMarkEnd, m_textOutlineLevel, 2)},
    {u"text:alphabetical-index-mark", u"text:main-entry", u"true ",
     FIELD_IS(COOTextAlphabeticalIndexMark, m_textMainEntry, false)},
    {u"text:tab", u"text:tab-ref", u"4", FIELD_IS(COOTextTab, m_textTabRef, 4)},
    {u"text:a", u"xlink:href", u"http://example.org/a?b=c&d", TEXT_ONLY},
    // declarations, lists, indexes
    {u"text:list-level-style-bullet", u"text:bullet-relative-size", u"50%",
     FIELD_IS(COOTextListLevelStyleBullet, m_textBulletRelativeSize, (SLengthValue{50.0f, kLengthPercent}))},
    {u"text:list-level-style-bullet", u"text:bullet-relative-size", u"abc",
     FIELD_IS(COOTextListLevelStyleBullet, m_textBulletRelativeSize, kUnsetLength)},
    {u"text:linenumbering-separator", u"text:increment", u"5",
     FIELD_IS(COOTextLinenumberingSeparator, m_textIncrement, 5)},
    {u"text:user-field-decl", u"office:date-value", u"not a date",
     DATE_IS(COOTextUserFieldDecl, m_officeDateValue, kCleared)},
    {u"text:index-entry-tab-stop", u"style:position", u"1.194in",
     FIELD_IS(COOTextIndexEntryTabStop, m_stylePosition, (SLengthValue{1.194f, kLengthIn}))},
    {u"text:sort-key", u"text:sort-ascending", u"no", FIELD_IS(COOTextSortKey, m_textSortAscending, false)},
    {u"text:sort-key", u"text:sort-ascending", u"false", FIELD_IS(COOTextSortKey, m_textSortAscending, false)},
    {u"text:user-index-entry-template", u"text:outline-level", u"3",
     FIELD_IS(COOTextUserIndexEntryTemplate, m_textOutlineLevel, 3)},
    {u"text:alphabetical-index-entry-template", u"text:outline-level", u"3", TEXT_ONLY},
    // tables
    {u"table:table-cell", u"table:number-columns-spanned", u"3",
     FIELD_IS(COOTableTableCell, m_tableNumberColumnsSpanned, 3)},
    {u"table:table-cell", u"table:number-columns-spanned", u"abc",
     FIELD_IS(COOTableTableCell, m_tableNumberColumnsSpanned, 0)},
    {u"table:table-cell", u"office:value", u"3.5", FIELD_IS(COOTableTableCell, m_officeValue, 3.5)},
    {u"table:covered-table-cell", u"office:boolean-value", u"true",
     FIELD_IS(COOTableCoveredTableCell, m_officeBooleanValue, true)},
    {u"table:scenario", u"table:border-color", u"#ff0000", FIELD_IS(COOTableScenario, m_tableBorderColor, 0x0000FFu)},
    {u"table:scenario", u"table:border-color", u"", FIELD_IS(COOTableScenario, m_tableBorderColor, 1u)},
    {u"table:scenario", u"table:border-color", u"transparent", FIELD_IS(COOTableScenario, m_tableBorderColor, 1u)},
    {u"table:iteration", u"table:maximum-difference", u"0.5",
     FIELD_IS(COOTableIteration, m_tableMaximumDifference, 0.5)},
    {u"table:null-date", u"table:date-value-type", u"1904-01-01",
     DATE_IS(COOTableNullDate, m_tableDateValueType, u"1904-01-01T00:00:00.000")},
    {u"table:database-range", u"table:refresh-delay", u"PT5S",
     FIELD_IS(COOTableDatabaseRange, m_tableRefreshDelay, false)},
    {u"table:database-range", u"table:refresh-delay", u"true",
     FIELD_IS(COOTableDatabaseRange, m_tableRefreshDelay, true)},
    {u"table:data-pilot-groups", u"table:step", u"0.25", FIELD_IS(COOTableDataPilotGroups, m_tableStep, 0.25)},
    {u"table:filter-condition", u"table:case-sensitive", u"true", TEXT_ONLY},
    // presentation, forms, charts, animation
    {u"presentation:show-shape", u"presentation:start-scale", u"50%",
     FIELD_IS(COOPresentationShowShape, m_presentationStartScale, (SLengthValue{50.0f, kLengthPercent}))},
    {u"presentation:show-shape", u"presentation:start-scale", u"abc",
     FIELD_IS(COOPresentationShowShape, m_presentationStartScale, kUnsetLength)},
    {u"presentation:dim", u"draw:color", u"#00ff00", FIELD_IS(COOPresentationDim, m_drawColor, 0x00FF00u)},
    {u"form:date", u"form:value", u"2020-05-06", DATE_IS(COOFormDate, m_formValue, u"2020-05-06T00:00:00.000")},
    {u"form:date", u"form:value", u"someday", DATE_IS(COOFormDate, m_formValue, kCleared)},
    {u"form:number", u"form:value", u"12.25", FIELD_IS(COOFormNumber, m_formValue, 12.25)},
    {u"form:text", u"form:max-length", u"many", FIELD_IS(COOFormText, m_formMaxLength, 0)},
    {u"chart:data-point", u"chart:repeated", u"x", FIELD_IS(COOChartDataPoint, m_chartRepeated, 0)},
    {u"chart:legend", u"style:legend-expansion-aspect-ratio", u"1.5",
     FIELD_IS(COOChartLegend, m_styleLegendExpansionAspectRatio, 1.5)},
    {u"anim:par", u"smil:repeatCount", u"2.7", FIELD_IS(COOAnimPar, m_smilRepeatCount, 2)},
    {u"anim:par", u"smil:autoReverse", u"True", FIELD_IS(COOAnimPar, m_smilAutoReverse, false)},
    {u"anim:audio", u"anim:audio-level", u"0.75", FIELD_IS(COOAnimAudio, m_animAudioLevel, 0.75)},
    // drawing, geometry, 3-D, settings
    {u"draw:frame", u"text:anchor-type", u"char", FIELD_IS(COODrawFrame, m_textAnchorType, 3)},
    {u"draw:frame", u"text:anchor-type", u"Char", FIELD_IS(COODrawFrame, m_textAnchorType, 1)},
    {u"draw:frame", u"svg:width", u"2.5cm", FIELD_IS(COODrawFrame, m_svgWidth, (SLengthValue{2.5f, kLengthCm}))},
    {u"draw:rect", u"text:anchor-type", u"char", TEXT_ONLY},
    {u"draw:regular-polygon", u"draw:corners", u"5abc", FIELD_IS(COODrawRegularPolygon, m_drawCorners, 5)},
    {u"draw:regular-polygon", u"draw:corners", u"abc", FIELD_IS(COODrawRegularPolygon, m_drawCorners, 0)},
    {u"draw:hatch", u"draw:color", u"transparent", FIELD_IS(COODrawHatch, m_drawColor, 1u)},
    {u"draw:hatch", u"draw:color", u"#010203", FIELD_IS(COODrawHatch, m_drawColor, 0x030201u)},
    {u"draw:gradient", u"draw:angle", u"45.5deg", FIELD_IS(COODrawGradient, m_drawAngle, 45)},
    {u"draw:glue-point", u"draw:id", u"12", FIELD_IS(COODrawGluePoint, m_drawId, 12)},
    {u"draw:enhanced-geometry", u"draw:extrusion-metal", u"True",
     FIELD_IS(COODrawEnhancedGeometry, m_drawExtrusionMetal, false)},
    {u"dr3d:scene", u"dr3d:shadow-slant", u"7pt", FIELD_IS(COODr3dScene, m_dr3dShadowSlant, 7)},
    {u"dr3d:scene", u"dr3d:ambient-color", u"transparent", FIELD_IS(COODr3dScene, m_dr3dAmbientColor, 1u)},
    {u"dr3d:light", u"dr3d:enabled", u"true", FIELD_IS(COODr3dLight, m_dr3dEnabled, true)},
    {u"config:config-item-set", u"config:name", u"view-settings", TEXT_ONLY},
    {u"config:config-item", u"config:type", u"int", TEXT_ONLY},
};

// No shared setup: each test makes, constructs and deletes its own element from the row.
class TypedValues : public ::testing::TestWithParam<STypedCase> {};

// After loading: the setter marks the element, parses into the field and stores the text.
TEST_P(TypedValues, AfterLoad) {
    const STypedCase& c = GetParam();
    CXMLAttributesElement* e = Make(c.element);
    ASSERT_NE(e, nullptr) << U8(c.element);
    // Constructing against the shared empty document puts the element into its loading state,
    // which lasts until EndLoad.
    ASSERT_TRUE(e->Construct(&Doc(), c.element, 0, 0));
    // Ending the load first makes the later SetAttribute count as an edit rather than as loaded
    // data.
    ASSERT_TRUE(e->EndLoad(0));
    EXPECT_FALSE(e->IsModified());
    // SetAttribute reports success even when the text does not parse; rows such as "abc" for a
    // span then expect the field left at 0.
    EXPECT_TRUE(e->SetAttribute(c.attribute, c.text));
    EXPECT_TRUE(c.holds(*e)) << U8(c.element) << " " << U8(c.attribute) << "=" << U8(c.text);
    // The stored text is exactly the given text even when the parse failed or clamped, so
    // "99999999999" is kept as written.
    EXPECT_EQ(Stored(*e, c.attribute), c.text);
    EXPECT_TRUE(e->IsModified());
    // Make hands over ownership, so the test frees the element itself.
    delete e;
}

// While loading (suspended): the same value and text, and nothing marked.
TEST_P(TypedValues, WhileLoading) {
    const STypedCase& c = GetParam();
    CXMLAttributesElement* e = Make(c.element);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(e->Construct(&Doc(), c.element, 0, 0));
    // Set between Construct and EndLoad, as the parser does: the field and the stored text must
    // come out the same as after loading.
    EXPECT_TRUE(e->SetAttribute(c.attribute, c.text));
    EXPECT_TRUE(c.holds(*e));
    EXPECT_EQ(Stored(*e, c.attribute), c.text);
    // While loading, the setter does not mark the element.
    EXPECT_FALSE(e->IsModified());
    ASSERT_TRUE(e->EndLoad(0));
    // EndLoad does not mark the element either, so loaded attributes never count as edits.
    EXPECT_FALSE(e->IsModified());
    delete e;
}

// A name that differs only in letter case is not the attribute: the base keeps it as text,
// nothing is marked and the element's fields equal a fresh element's (checked by the same
// predicate failing or holding exactly as on a fresh element).
TEST_P(TypedValues, OtherCaseIsNotTheAttribute) {
    const STypedCase& c = GetParam();
    // Upper-cases only ASCII letters, so "text:date-value" becomes "TEXT:DATE-VALUE"; the colon
    // and hyphen stay.
    std::u16string upper(c.attribute);
    for (char16_t& ch : upper)
        if (ch >= u'a' && ch <= u'z') ch = static_cast<char16_t>(ch - u'a' + u'A');
    // Never constructed or loaded, so it shows the class's untouched defaults to compare against.
    CXMLAttributesElement* fresh = Make(c.element);
    CXMLAttributesElement* e = Make(c.element);
    ASSERT_TRUE(e->Construct(&Doc(), c.element, 0, 0));
    ASSERT_TRUE(e->EndLoad(0));
    // The upper-case name must miss every typed setter, so the element is not marked even though
    // loading has ended.
    EXPECT_TRUE(e->SetAttribute(upper.c_str(), c.text));
    EXPECT_FALSE(e->IsModified());
    EXPECT_EQ(Stored(*e, upper), c.text);
    // The real attribute keeps whatever a fresh element has, either a default text or "<absent>".
    EXPECT_EQ(Stored(*e, c.attribute), Stored(*fresh, c.attribute));
    // Predicates are compared rather than expected false, because in some rows the parsed value
    // equals the default (for example "yes" giving false).
    EXPECT_EQ(c.holds(*e), c.holds(*fresh));
    delete e;
    delete fresh;
}

// Each row of kTypedCases yields the three tests above under the Catalogue prefix.
INSTANTIATE_TEST_SUITE_P(Catalogue, TypedValues, ::testing::ValuesIn(kTypedCases));

// ---- defaults, default texts, clearing and recycling ----

struct SDefaultCase {
    const char16_t* element;
    // Compared for exact equality, so a new element stores these texts and no others; a default
    // such as transliteration-format "1" lives only as text.
    std::map<std::u16string, std::u16string> defaultTexts;  // the map of a new element
    std::function<bool(const CXMLElementBase&)> defaults;  // the fields of a new element
    // Its new text must differ from the default, so the clear and recycle steps have something to
    // undo.
    const char16_t* attribute;  // one attribute to change before clearing or recycling
    const char16_t* text;
};

// Each row is checked on a new element, after clearing and after recycling. The expected defaults
// include a null date of 1899-12-30, 100 iteration steps, a data-pilot hierarchy of -1 and
// percentage extrusion lights.
const SDefaultCase kDefaultCases[] = {
    {u"number:number-style",
     {{u"number:transliteration-format", u"1"}},
     FIELD_IS(COONumberNumberStyle, m_styleVolatile, false),
     u"number:transliteration-format",
     u"2"},
    {u"number:time-style",
     {{u"number:transliteration-format", u"1"}},
     FIELD_IS(COONumberTimeStyle, m_numberTruncateOnOverflow, true),
     u"number:truncate-on-overflow",
     u"false"},
    {u"number:number", {}, FIELD_IS(COONumberNumber, m_numberDisplayFactor, 1.0), u"number:display-factor", u"4"},
    {u"text:date", {}, DATE_IS(COOTextDate, m_textDateValue, kCleared), u"text:date-value", u"2001-02-03"},
    {u"text:list-level-style-number",
     {},
     [](const CXMLElementBase& b) {
         // Display levels 1, level 0, start value 1 and no letter sync; the row sets start value
         // 9, which must fall back to 1.
         const auto& e = As<COOTextListLevelStyleNumber>(b);
         return e.m_textDisplayLevels == 1 && e.m_textLevel == 0 && e.m_textStartValue == 1 && !e.m_styleNumLetterSync;
     },
     u"text:start-value",
     u"9"},
    {u"text:numbered-paragraph", {}, FIELD_IS(COOTextNumberedParagraph, m_textLevel, 1), u"text:level", u"4"},
    {u"text:tracked-changes",
     {},
     FIELD_IS(COOTextTrackedChanges, m_textTrackChanges, true),
     u"text:track-changes",
     u"false"},
    {u"text:alphabetical-index-source",
     {},
     [](const CXMLElementBase& b) {
         // Nine booleans of the index source, where only the combine-entries flags and the
         // relative tab stop position start true.
         const auto& e = As<COOTextAlphabeticalIndexSource>(b);
         // in field order: false, false, true, false, true, false, false, true, false
         return !e.m_textAlphabeticalSeparators && !e.m_textCapitalizeEntries && e.m_textCombineEntries &&
                !e.m_textCombineEntriesWithDash && e.m_textCombineEntriesWithPp && !e.m_textCommaSeparated &&
                !e.m_textIgnoreCase && e.m_textRelativeTabStopPosition && !e.m_textUseKeysAsEntries;
     },
     u"text:ignore-case",
     u"true"},
    {u"table:table-cell",
     {},
     [](const CXMLElementBase& b) {
         // The date starts at kCleared; the plain spans and the column repeat start at 1 but the
         // matrix spans at 0, so setting rows spanned to 5 must return to 1.
         const auto& e = As<COOTableTableCell>(b);
         return !e.m_officeBooleanValue && DateText(e.m_officeDateValue) == kCleared && e.m_officeValue == 0.0 &&
                e.m_tableNumberColumnsRepeated == 1 && e.m_tableNumberColumnsSpanned == 1 &&
                e.m_tableNumberMatrixColumnsSpanned == 0 && e.m_tableNumberMatrixRowsSpanned == 0 &&
                e.m_tableNumberRowsSpanned == 1 && !e.m_tableProtect;
     },
     u"table:number-rows-spanned",
     u"5"},
    {u"table:null-date",
     {},
     DATE_IS(COOTableNullDate, m_tableDateValueType, u"1899-12-30T00:00:00.000"),
     u"table:date-value-type",
     u"1904-01-01"},
    {u"table:iteration",
     {},
     [](const CXMLElementBase& b) {
         // Both doubles are compared exactly, so the default must be the very double the literal
         // 0.001 produces.
         const auto& e = As<COOTableIteration>(b);
         return e.m_tableSteps == 100 && e.m_tableMaximumDifference == 0.001;
     },
     u"table:steps",
     u"7"},
    {u"table:filter-condition",
     {{u"table:case-sensitive", u"false"}},
     FIELD_IS(COOTableFilterCondition, m_tableFieldNumber, 0),
     u"table:case-sensitive",
     u"true"},
    {u"table:data-pilot-field",
     {{u"table:is-data-layout-field", u"false"}},
     FIELD_IS(COOTableDataPilotField, m_tableUsedHierarchy, -1),
     u"table:used-hierarchy",
     u"3"},
    {u"table:database-range",
     {},
     [](const CXMLElementBase& b) {
         // Of the seven flags only contains-header, has-persistent-data and keep-size start true;
         // the row turns contains-header off.
         const auto& e = As<COOTableDatabaseRange>(b);
         return e.m_tableContainsHeader && !e.m_tableDisplayFilterButtons && e.m_tableHasPersistentData &&
                !e.m_tableIsSelection && e.m_tableOnUpdateKeepSize && !e.m_tableOnUpdateKeepStyles &&
                !e.m_tableRefreshDelay;
     },
     u"table:contains-header",
     u"false"},
    {u"table:insertion",
     {},
     [](const CXMLElementBase& b) {
         // Count 1 and position and table 0, so a count of 3 must reset to 1.
         const auto& e = As<COOTableInsertion>(b);
         return e.m_tableCount == 1 && e.m_tablePosition == 0 && e.m_tableTable == 0;
     },
     u"table:count",
     u"3"},
    {u"presentation:hide-text",
     {},
     FIELD_IS(COOPresentationHideText, m_presentationStartScale, (SLengthValue{100.0f, kLengthPercent})),
     u"presentation:start-scale",
     u"20%"},
    {u"presentation:settings",
     {},
     [](const CXMLElementBase& b) {
         // Only full-screen and mouse-visible start true among the eight presentation settings.
         const auto& e = As<COOPresentationSettings>(b);
         return e.m_presentationFullScreen && e.m_presentationMouseVisible && !e.m_presentationEndless &&
                !e.m_presentationForceManual && !e.m_presentationMouseAsPen && !e.m_presentationShowLogo &&
                !e.m_presentationStartWithNavigator && !e.m_presentationStayOnTop;
     },
     u"presentation:full-screen",
     u"false"},
    {u"form:form",
     {{u"form:enctype", u"application/x-www-form-urlencoded"}, {u"office:target-frame", u"_blank"}},
     [](const CXMLElementBase& b) {
         // The three allow flags and escape processing start true; the two texts of this row's
         // defaultTexts must also come back after clearing.
         const auto& e = As<COOFormForm>(b);
         return e.m_formAllowDeletes && e.m_formAllowInserts && e.m_formAllowUpdates && e.m_formEscapeProcessing &&
                !e.m_formApplyFilter && !e.m_formIgnoreResult;
     },
     u"form:enctype",
     u"multipart/form-data"},
    {u"form:password",
     {{u"form:echo-char", u"*"}},
     FIELD_IS(COOFormPassword, m_formTabStop, true),
     u"form:echo-char",
     u"#"},
    {u"chart:plot-area",
     {},
     [](const CXMLElementBase& b) {
         // Ambient colour 0, unset lengths and a shadow slant of 0, so the slant of 3 set by the
         // row must be reset.
         const auto& e = As<COOChartPlotArea>(b);
         return e.m_dr3dAmbientColor == 0u && e.m_dr3dDistance == kUnsetLength && e.m_svgX == kUnsetLength &&
                !e.m_dr3dLightingMode && e.m_dr3dShadowSlant == 0;
     },
     u"dr3d:shadow-slant",
     u"3"},
    {u"anim:iterate",
     {},
     [](const CXMLElementBase& b) {
         // Timing values 0.0 and a repeat count of 0, with auto-reverse off.
         const auto& e = As<COOAnimIterate>(b);
         return e.m_smilAccelerate == 0.0 && !e.m_smilAutoReverse && e.m_smilDecelerate == 0.0 &&
                e.m_smilRepeatCount == 0;
     },
     u"smil:accelerate",
     u"0.5"},
    // The frame's anchor type starts at "frame" (1), and a recycled frame never keeps an old one.
    {u"draw:frame",
     {},
     [](const CXMLElementBase& b) {
         // Anchor type 1, so the "page" set by the row must not survive a clear or a recycle.
         const auto& e = As<COODrawFrame>(b);
         return e.m_textAnchorType == 1 && e.m_svgWidth == kUnsetLength && e.m_drawZIndex == 0;
     },
     u"text:anchor-type",
     u"page"},
    {u"draw:enhanced-geometry",
     {},
     [](const CXMLElementBase& b) {
         // Percentages are SLengthValue pairs with kLengthPercent, for example brightness 33% and
         // both light levels 66%; a brightness of 10% set by the row must return to 33%.
         const auto& e = As<COODrawEnhancedGeometry>(b);
         return e.m_drawExtrusionBrightness == SLengthValue{33.0f, kLengthPercent} &&
                e.m_drawExtrusionDiffusion == SLengthValue{0.0f, kLengthPercent} &&
                e.m_drawExtrusionFirstLightLevel == SLengthValue{66.0f, kLengthPercent} &&
                e.m_drawExtrusionSecondLightLevel == SLengthValue{66.0f, kLengthPercent} &&
                e.m_drawExtrusionShininess == SLengthValue{50.0f, kLengthPercent} &&
                e.m_drawExtrusionSpecularity == SLengthValue{0.0f, kLengthPercent} &&
                e.m_drawExtrusionNumberOfLineSegments == 30 && e.m_drawExtrusionLightFace &&
                e.m_drawExtrusionFirstLightHarsh && e.m_drawExtrusionSecondLightHarsh && !e.m_drawExtrusionMetal;
     },
     u"draw:extrusion-brightness",
     u"10%"},
    {u"dr3d:light",
     {},
     [](const CXMLElementBase& b) {
         // The diffuse colour starts at 0, while the row's "#ffffff" would leave it nonzero.
         const auto& e = As<COODr3dLight>(b);
         return !e.m_dr3dEnabled && !e.m_dr3dSpecular && e.m_dr3dDiffuseColor == 0u;
     },
     u"dr3d:diffuse-color",
     u"#ffffff"},
};

// Parameterized over SDefaultCase, with no setup of its own.
class Defaults : public ::testing::TestWithParam<SDefaultCase> {};

TEST_P(Defaults, NewClearedAndRecycledElementsStartAlike) {
    const SDefaultCase& c = GetParam();
    const SCatalogueEntry* entry = EntryOf(c.element);
    ASSERT_NE(entry, nullptr) << U8(c.element);

    // New: the default fields and exactly the default texts.
    auto* e = dynamic_cast<CXMLAttributesElement*>(CXMLMemory::Global().NewElement(entry->runtimeClass));
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(c.defaults(*e)) << U8(c.element);
    EXPECT_EQ(MapOf(*e), c.defaultTexts) << U8(c.element);

    // Changed, then cleared: back to the defaults.
    ASSERT_TRUE(e->SetAttribute(c.attribute, c.text));
    // An attribute no class knows is added as well, so the exact map check after clearing shows
    // ClearAttributes removes unknown texts too.
    ASSERT_TRUE(e->SetAttribute(u"x:unknown", u"kept"));
    EXPECT_EQ(Stored(*e, c.attribute), c.text);
    ASSERT_TRUE(e->ClearAttributes());
    // After clearing, both the typed fields and the stored texts must match a new element's.
    EXPECT_TRUE(c.defaults(*e)) << U8(c.element);
    EXPECT_EQ(MapOf(*e), c.defaultTexts);

    // Changed, released to the recycler and taken again: the same object, with its defaults.
    ASSERT_TRUE(e->SetAttribute(c.attribute, c.text));
    // The element goes back to the manager, after which its pointer must not be used by the test.
    CXMLMemory::Global().ReleaseElement(e);
    auto* again = dynamic_cast<CXMLAttributesElement*>(CXMLMemory::Global().NewElement(entry->runtimeClass));
    ASSERT_NE(again, nullptr);
    // After a release and a new, the class has a ring of its own in the manager.
    EXPECT_TRUE(CXMLMemory::Global().HasRing(entry->runtimeClass));
    EXPECT_TRUE(c.defaults(*again)) << U8(c.element);
    EXPECT_EQ(MapOf(*again), c.defaultTexts);
    // Released rather than deleted, so the element stays with the manager's ring for later tests.
    CXMLMemory::Global().ReleaseElement(again);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, Defaults, ::testing::ValuesIn(kDefaultCases));

// Every class: created by its record, it is of that class, holds text exactly when the
// catalogue says so, and recycles through a ring of its own.
TEST(Catalogue, EveryClassCreatesAndRecycles) {
    // Each set detects a duplicate: insert().second is false when the class record or the element
    // name appeared before.
    std::set<const SRuntimeClass*> classes;
    std::set<std::u16string_view> elements;
    for (const SCatalogueEntry& entry : CatalogueEntries()) {
        const std::string name = U8(entry.element);
        EXPECT_TRUE(classes.insert(entry.runtimeClass).second) << name;
        EXPECT_TRUE(elements.insert(entry.element).second) << name;
        EXPECT_TRUE(entry.runtimeClass->IsDerivedFrom(RUNTIME_CLASS(CXMLAttributesElement))) << name;
        // holdsText follows the content kind, with text:page-variable-set as the one named
        // exception, which TextHolder shows has kind 2.
        EXPECT_EQ(entry.holdsText, entry.kind == 1 || std::u16string_view(entry.element) == u"text:page-variable-set")
            << name;
        CXMLElementBase* e = CXMLMemory::Global().NewElement(entry.runtimeClass);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(e->GetRuntimeClass(), entry.runtimeClass) << name;
        // Both must hold for a text holder and SetText must fail for others, so "abc" giving
        // length 3 must match holdsText.
        EXPECT_EQ(e->SetText(u"abc") && e->GetTextLength() == 3, entry.holdsText) << name;
        CXMLMemory::Global().ReleaseElement(e);
        CXMLElementBase* again = CXMLMemory::Global().NewElement(entry.runtimeClass);
        // A new request for the class right after a release must return that same pointer,
        // whatever else the ring already holds.
        EXPECT_EQ(again, e) << name;  // the class's own ring gave it back
        if (entry.holdsText) {
            // The "abc" set before the release must not come back with the recycled element.
            EXPECT_EQ(again->GetTextLength(), 0) << name;
        }
        CXMLMemory::Global().ReleaseElement(again);
    }
    // Each entry adds one class, since a duplicate already fails at the insert, so the catalogue
    // has 438 classes.
    EXPECT_EQ(classes.size(), 438u);
}

// ---- the text holder ----

TEST(Catalogue, TextHolder) {
    // Built on the stack without the memory manager; Construct still starts its loading state.
    COONumberEmbeddedText e;
    ASSERT_TRUE(e.Construct(&Doc(), u"number:embedded-text", 0, 0));
    // Returns writable room for four code units inside the element's text, as the parser uses
    // while loading.
    char16_t* room = e.AppendText(4);  // the parser fills this while loading
    ASSERT_NE(room, nullptr);
    room[0] = u'a';
    room[1] = u'b';
    // Two trailing NULs, so EndLoad has padding to drop: four units become a length of 2.
    room[2] = 0;
    room[3] = 0;
    ASSERT_TRUE(e.EndLoad(0));
    EXPECT_FALSE(e.IsModified());
    EXPECT_EQ(e.GetTextLength(), 2);  // trailing NULs are dropped
    // A typed setter after EndLoad, which marks the element and sets the field to 3.
    ASSERT_TRUE(e.SetNumberPosition(u"3"));
    EXPECT_EQ(e.m_numberPosition, 3);
    EXPECT_EQ(std::u16string(e.GetText(), 2), u"ab");  // the field never touches the text
    // The mark is cleared so that the next check shows ClearText alone leaves it unmarked.
    e.ClearModified();
    ASSERT_TRUE(e.ClearText());
    EXPECT_FALSE(e.IsModified());  // ClearText does not mark
    EXPECT_EQ(e.GetTextLength(), 0);
    // Clearing the text leaves the typed fields alone.
    EXPECT_EQ(e.m_numberPosition, 3);
    ASSERT_TRUE(e.SetText(u"xyz"));
    EXPECT_TRUE(e.IsModified());  // SetText does

    // text:page-variable-set holds text although its content is elements.
    COOTextPageVariableSet pv;
    // Kind 2 means element content, yet the next lines show it still stores text.
    EXPECT_EQ(COOTextPageVariableSet::kContentKind, 2);
    ASSERT_TRUE(pv.SetText(u"7"));
    EXPECT_EQ(pv.GetTextLength(), 1);
    // The database fields of element content have no holder.
    COOTextDatabaseDisplay db;
    // A class of element content with no text holder rejects SetText.
    EXPECT_FALSE(db.SetText(u"x"));
}

// The named setters are the same operation as SetAttribute with the name.
TEST(Catalogue, NamedSetters) {
    COODrawFrame frame;
    // A length text keeps its unit: "1in" is {1.0, kLengthIn}.
    ASSERT_TRUE(frame.SetSvgX(u"1in"));
    // "as-char" is anchor type 4.
    ASSERT_TRUE(frame.SetTextAnchorType(u"as-char"));
    ASSERT_TRUE(frame.SetDrawName(u"Image1"));
    EXPECT_EQ(frame.m_svgX, (SLengthValue{1.0f, kLengthIn}));
    EXPECT_EQ(frame.m_textAnchorType, 4);
    EXPECT_EQ(Stored(frame, u"draw:name"), u"Image1");
    // The setter returns false on a null text, and the stored "1in" checked next is unchanged.
    EXPECT_FALSE(frame.SetSvgX(nullptr));  // a null text changes nothing
    EXPECT_EQ(Stored(frame, u"svg:x"), u"1in");
    EXPECT_FALSE(frame.SetAttribute(u"svg:x", nullptr));
    // A null name is rejected just like a null value.
    EXPECT_FALSE(frame.SetAttribute(nullptr, u"1cm"));

    // The same text stored twice stays one entry; an integer given an empty text writes it empty.
    COOTextPageNumber page;
    ASSERT_TRUE(page.SetTextPageAdjust(u"5"));
    // The second set replaces the first, so the map holds one entry whose text is empty and the
    // integer falls back to 0.
    ASSERT_TRUE(page.SetTextPageAdjust(u""));
    EXPECT_EQ(page.m_textPageAdjust, 0);
    EXPECT_EQ(MapOf(page), (std::map<std::u16string, std::u16string>{{u"text:page-adjust", u""}}));

    // A bare class keeps every attribute as text and never marks itself for it.
    COOTextLineBreak br;
    // Loaded and ended like a parsed element, so any later mark could only come from the set
    // itself.
    ASSERT_TRUE(br.Construct(&Doc(), u"text:line-break", 0, 0));
    ASSERT_TRUE(br.EndLoad(0));
    // A class with no typed attributes starts with no default texts.
    EXPECT_TRUE(MapOf(br).empty());
    ASSERT_TRUE(br.SetAttribute(u"text:style-name", u"x"));
    // Unlike a typed setter after EndLoad, storing an attribute here does not mark the element.
    EXPECT_FALSE(br.IsModified());
    EXPECT_EQ(Stored(br, u"text:style-name"), u"x");
}

}  // namespace
