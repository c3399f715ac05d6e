// COOStylePropertiesElement: the base of every style property element
// ("style:text-properties", "style:paragraph-properties", ...).
//
// It gives them per-attribute inheritance (an attribute the element lacks is taken from
// the same-named property element of the parent style, then its parent, up to the
// family's default style), a family of getters that read one attribute (or a fixed group)
// through that inheritance and write the parsed value into a record field, and the table
// runner: a kind describes its whole record as a table of rows, built by CPropertyTable in
// the record's field order, and ApplyPropertyTable runs it.
//
// The getters' absent values (nothing along the chain supplies the attribute and clear is
// set): keyword -> the table's value for no text, colour -> 1 (transparent), bool -> true,
// integer -> 0, text -> null, length -> unchanged. A property element whose parent is not a
// style (or whose style has no family) supplies nothing: its getters write nothing at all.
//
// Four-sided values ("fo:margin" and "fo:margin-left" ...): the nearer definition wins,
// and at equal depth the side wins over its shorthand, as the document format defines.
//
// Every inherited lookup examines at most kMaxChainStyles styles (one budget per lookup).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "styles/Elements/StyleChangeNotifier.h"
#include "styles/Resolve/StyleRecords.h"

class COOStyleElement;
class COOStylePropertiesElement;

// How a row reads its attribute.
enum class EPropertyGetter : uint8_t {
    kKeyword,
    kColor,
    kBoolean,
    kInteger,
    kString,
    kLength,
    kLengthDouble,
    kLengthUnit,
    kLineWidthTriple,
    kLineHeight,
    kLetterSpacing,
    kTextPosition,
    kTextEmphasize,
    kZeroValue,
    kTileRepeatOffset,
    kNumberFormat,
    kPrintFlags,
    kVerticalPosition,
    kHorizontalPosition,
    kTextDisplay,
    kSize,
    kSectionMargins,
    kBorders,
    kFourSideLengths,
    kBorderLineWidths,
    kBackgroundImage,
    kDropCap,
    kTabStops,
    kColumns,
    kFootnoteSeparator,
    kNotesConfiguration,
    kCustom,
};

// A getter of a kind's own (GetFontInfo, GetFirstPageNumber ...); `destination` is the
// field the row names.
using PropertyCustomGetter = bool (COOStylePropertiesElement::*)(const char16_t* name, void* destination, bool inherit,
                                                                 bool clear, int32_t family);
using KeywordParser = int32_t (*)(const char16_t* text);

struct SPropertyRow {
    EPropertyGetter getter;
    const char16_t* name;  // attribute, or a label for the fixed-group getters
    void* destination;
    KeywordParser keyword = nullptr;
    PropertyCustomGetter custom = nullptr;
    bool inherit = true;
    bool clear = true;
    int32_t family = -1;
};

// Builds a table on the stack, copying inherit, clear and family into every row. The
// typed adders fix each destination's type to its getter's.
class CPropertyTable {
public:
    static constexpr size_t kMaxRows = 160;
    CPropertyTable(bool inherit, bool clear, int32_t family) : m_inherit(inherit), m_clear(clear), m_family(family) {}

    void Keyword(const char16_t* name, int32_t* d, KeywordParser parser) {
        Add(EPropertyGetter::kKeyword, name, d, parser);
    }
    void Color(const char16_t* name, uint32_t* d) { Add(EPropertyGetter::kColor, name, d); }
    void Boolean(const char16_t* name, bool* d) { Add(EPropertyGetter::kBoolean, name, d); }
    void Integer(const char16_t* name, int32_t* d) { Add(EPropertyGetter::kInteger, name, d); }
    void String(const char16_t* name, SStyleText* d) { Add(EPropertyGetter::kString, name, d); }
    void Length(const char16_t* name, SLengthValue* d) { Add(EPropertyGetter::kLength, name, d); }
    void LengthDouble(const char16_t* name, SLengthDouble* d) { Add(EPropertyGetter::kLengthDouble, name, d); }
    void LengthUnit(const char16_t* name, ELengthUnit* d) { Add(EPropertyGetter::kLengthUnit, name, d); }
    void LineWidthTriple(const char16_t* name, SLengthTriple* d) { Add(EPropertyGetter::kLineWidthTriple, name, d); }
    void LineHeight(const char16_t* name, SLineHeight* d) { Add(EPropertyGetter::kLineHeight, name, d); }
    void LetterSpacing(const char16_t* name, SLetterSpacing* d) { Add(EPropertyGetter::kLetterSpacing, name, d); }
    void TextPosition(const char16_t* name, STextPosition* d) { Add(EPropertyGetter::kTextPosition, name, d); }
    void TextEmphasize(const char16_t* name, STextEmphasis* d) { Add(EPropertyGetter::kTextEmphasize, name, d); }
    void ZeroValue(const char16_t* name, int32_t* d) { Add(EPropertyGetter::kZeroValue, name, d); }
    void TileRepeatOffset(const char16_t* name, STileRepeatOffset* d) {
        Add(EPropertyGetter::kTileRepeatOffset, name, d);
    }
    void NumberFormat(const char16_t* label, SNumberFormat* d) { Add(EPropertyGetter::kNumberFormat, label, d); }
    void PrintFlags(const char16_t* label, SPrintFlags* d) { Add(EPropertyGetter::kPrintFlags, label, d); }
    void VerticalPosition(const char16_t* label, SPositionAndOffset* d) {
        Add(EPropertyGetter::kVerticalPosition, label, d);
    }
    void HorizontalPosition(const char16_t* label, SPositionAndOffset* d) {
        Add(EPropertyGetter::kHorizontalPosition, label, d);
    }
    void TextDisplay(const char16_t* label, STextDisplay* d) { Add(EPropertyGetter::kTextDisplay, label, d); }
    void Size(const char16_t* label, SLengthPair* d) { Add(EPropertyGetter::kSize, label, d); }
    void SectionMargins(const char16_t* label, SLengthPair* d) { Add(EPropertyGetter::kSectionMargins, label, d); }
    void Borders(const char16_t* shorthand, SFourBorders* d) { Add(EPropertyGetter::kBorders, shorthand, d); }
    void FourSideLengths(const char16_t* shorthand, SFourSides* d) {
        Add(EPropertyGetter::kFourSideLengths, shorthand, d);
    }
    void BorderLineWidths(const char16_t* shorthand, SBorderLineWidths* d) {
        Add(EPropertyGetter::kBorderLineWidths, shorthand, d);
    }
    void BackgroundImage(const char16_t* label, SBackgroundImage* d) {
        Add(EPropertyGetter::kBackgroundImage, label, d);
    }
    void DropCap(const char16_t* label, SDropCap* d) { Add(EPropertyGetter::kDropCap, label, d); }
    void TabStops(const char16_t* label, STabStops* d) { Add(EPropertyGetter::kTabStops, label, d); }
    void Columns(const char16_t* label, SColumns* d) { Add(EPropertyGetter::kColumns, label, d); }
    void FootnoteSeparator(const char16_t* label, SFootnoteSeparator* d) {
        Add(EPropertyGetter::kFootnoteSeparator, label, d);
    }
    void NotesConfiguration(const char16_t* label, SNotesConfiguration* d) {
        Add(EPropertyGetter::kNotesConfiguration, label, d);
    }
    template <typename Element>
    void Custom(const char16_t* name, void* d, bool (Element::*getter)(const char16_t*, void*, bool, bool, int32_t)) {
        SPropertyRow& row = Add(EPropertyGetter::kCustom, name, d);
        row.custom = static_cast<PropertyCustomGetter>(getter);
    }

    const SPropertyRow* Rows() const noexcept { return m_rows.data(); }
    size_t Count() const noexcept { return m_count; }

private:
    SPropertyRow& Add(EPropertyGetter getter, const char16_t* name, void* destination, KeywordParser parser = nullptr);

    std::array<SPropertyRow, kMaxRows> m_rows{};
    size_t m_count = 0;
    bool m_inherit;
    bool m_clear;
    int32_t m_family;
};

class COOStylePropertiesElement : public TStyleChangeNotifier<CXMLAttributesElement> {
    RUNTIME_CLASS_DECLARE(COOStylePropertiesElement)
public:
    // Fills the kind's record (its table run by ApplyPropertyTable).
    virtual bool FillPropertyRecord(SPropertyRecord* record, bool inherit, bool clear, int32_t family) = 0;
    // The kind bit; 0 for elements that ResolveStyle does not fill directly.
    virtual uint32_t GetPropertyKind() const { return 0; }
    // Runs every row; a row that fails leaves its field as the getter left it. False only
    // for null rows.
    bool ApplyPropertyTable(const SPropertyRow* rows, size_t count);
    // The style whose property element this is (the parent as a style), or null.
    virtual COOStyleElement* GetOwningStyle() const;

    // The nearest element along the chain carrying attribute `name` (see the header top).
    // outDepth counts parent steps (0: this element). Nothing is written when the element
    // has no owning style or no family.
    bool GetAttributeInherited(std::u16string_view name, const char16_t** out, bool inherit, int32_t family,
                               CXMLAttributesElement** outElement, int32_t* outDepth, bool clearFirst);
    // The nearest child named `childName` of this element or, with inherit, of the
    // same-named property elements along the chain.
    CXMLAttributesElement* FindChildInherited(std::u16string_view childName, bool inherit, int32_t family,
                                              int32_t* outIndex, CXMLAttributesElement** outElement, int32_t* outDepth);

    // Result of an inherited lookup: whether the owning style and family allowed one.
    enum class ELookup {
        kInvalid,
        kNotFound,
        kFound
    };
    ELookup Lookup(std::u16string_view name, bool inherit, int32_t family, const char16_t** text,
                   int32_t* depth = nullptr);

    // ---- getters (see the header top for absent values) ----
    bool GetKeyword(const char16_t* name, int32_t* d, KeywordParser parser, bool inherit, bool clear, int32_t family);
    bool GetColor(const char16_t* name, uint32_t* d, bool inherit, bool clear, int32_t family);
    bool GetBoolean(const char16_t* name, bool* d, bool inherit, bool clear, int32_t family);
    bool GetInteger(const char16_t* name, int32_t* d, bool inherit, bool clear, int32_t family);
    // For a kind's own getter of an integer that one keyword stands for ("continue",
    // "no-limit"): the keyword gives `keywordValue`, any other text its leading integer, an
    // absent value with `clear` also `keywordValue`. A null destination only looks the
    // value up (true).
    bool GetIntegerOrKeyword(const char16_t* name, void* destination, std::u16string_view keyword, int32_t keywordValue,
                             bool inherit, bool clear, int32_t family);
    bool GetString(const char16_t* name, SStyleText* d, bool inherit, bool clear, int32_t family);
    bool GetLength(const char16_t* name, SLengthValue* d, bool inherit, bool clear, int32_t family);
    bool GetLengthDouble(const char16_t* name, SLengthDouble* d, bool inherit, bool clear, int32_t family);
    bool GetLengthUnit(const char16_t* name, ELengthUnit* d, bool inherit, bool clear, int32_t family);
    bool GetLineWidthTriple(const char16_t* name, SLengthTriple* d, bool inherit, bool clear, int32_t family);
    bool GetLineHeight(const char16_t* name, SLineHeight* d, bool inherit, bool clear, int32_t family);
    bool GetLetterSpacing(const char16_t* name, SLetterSpacing* d, bool inherit, bool clear, int32_t family);
    bool GetTextPosition(const char16_t* name, STextPosition* d, bool inherit, bool clear, int32_t family);
    bool GetTextEmphasize(const char16_t* name, STextEmphasis* d, bool inherit, bool clear, int32_t family);
    bool GetZeroValue(const char16_t* name, int32_t* d, bool inherit, bool clear, int32_t family);
    bool GetTileRepeatOffset(const char16_t* name, STileRepeatOffset* d, bool inherit, bool clear, int32_t family);
    bool GetNumberPrefixSuffix(SNumberFormat* d, bool inherit, bool clear, int32_t family);
    bool GetNumberFormat(const char16_t* label, SNumberFormat* d, bool inherit, bool clear, int32_t family);
    bool GetPrintFlags(const char16_t* label, SPrintFlags* d, bool inherit, bool clear, int32_t family);
    bool GetVerticalPosition(const char16_t* label, SPositionAndOffset* d, bool inherit, bool clear, int32_t family);
    bool GetHorizontalPosition(const char16_t* label, SPositionAndOffset* d, bool inherit, bool clear, int32_t family);
    bool GetTextDisplay(const char16_t* label, STextDisplay* d, bool inherit, bool clear, int32_t family);
    bool GetSize(const char16_t* label, SLengthPair* d, bool inherit, bool clear, int32_t family);
    bool GetSectionMargins(const char16_t* label, SLengthPair* d, bool inherit, bool clear, int32_t family);
    bool GetBorders(const char16_t* shorthand, SFourBorders* d, bool inherit, bool clear, int32_t family);
    bool GetFourSideLengths(const char16_t* shorthand, SFourSides* d, bool inherit, bool clear, int32_t family);
    bool GetBorderLineWidths(const char16_t* shorthand, SBorderLineWidths* d, bool inherit, bool clear, int32_t family);
    bool GetBackgroundImage(const char16_t* label, SBackgroundImage* d, bool inherit, bool clear, int32_t family);
    bool GetDropCap(const char16_t* label, SDropCap* d, bool inherit, bool clear, int32_t family);
    bool GetTabStops(const char16_t* label, STabStops* d, bool inherit, bool clear, int32_t family);
    bool GetColumns(const char16_t* label, SColumns* d, bool inherit, bool clear, int32_t family);
    bool GetFootnoteSeparator(const char16_t* label, SFootnoteSeparator* d, bool inherit, bool clear, int32_t family);
    bool GetNotesConfiguration(const char16_t* label, SNotesConfiguration* d, bool inherit, bool clear, int32_t family);

    // "fo:line-height" / "fo:letter-spacing" / "style:text-position" texts.
    static bool ParseLineHeight(const char16_t* text, SLineHeight* out);
    static bool ParseLetterSpacing(const char16_t* text, SLetterSpacing* out);
    static bool ParseTextPosition(const char16_t* text, STextPosition* out);

    // The walks with an explicit budget (styles still to examine).
    bool GetAttributeInheritedBudget(std::u16string_view name, const char16_t** out, bool inherit, int32_t family,
                                     CXMLAttributesElement** outElement, int32_t* outDepth, bool clearFirst,
                                     int32_t& budget);

private:
    // Shared body of the four-sided getters: calls write(side index 0..3, text) for each
    // side that gets a value (text may be null when clearing).
    template <typename Write>
    bool FourSided(const char16_t* shorthand, bool inherit, bool clear, int32_t family, Write&& write);
};
