// The records of a resolved style: the composite values the property getters write, the
// sub-records of child elements, and one record type per property kind.
//
// Every record value-initialises to "all zero": lengths {0, cm}, colours 0, flags false,
// texts absent, arrays empty; only a paragraph's line spacing starts absent (see there). Texts are owned copies (SStyleText) and arrays are owned, so
// a record stays valid however the style elements change after it was filled.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "XMLlib/Values/LengthValue.h"
#include "styles/Resolve/StyleText.h"
#include "styles/ValueParsers/CompoundValues.h"
#include "styles/ValueParsers/LengthTriple.h"

// ---- property kinds ----

enum EStylePropertyKind : uint32_t {
    kKindPageLayout = 1,
    kKindHeaderStyle = 2,
    kKindFooterStyle = 4,
    kKindText = 8,
    kKindParagraph = 16,
    kKindSection = 32,
    kKindRuby = 64,
    kKindListLevel = 128,
    kKindTable = 256,
    kKindTableColumn = 512,
    kKindTableRow = 1024,
    kKindTableCell = 2048,
    kKindGraphic = 4096,
};
inline constexpr int kPropertyKindCount = 13;

// 0..12 for one of the 13 kind bits, -1 otherwise.
int PropertyKindIndex(uint32_t kind) noexcept;

// ---- composite values ----

struct SFourSides {
    SLengthValue left, right, top, bottom;
};
struct SFourBorders {
    SStyleText left, right, top, bottom;
};
struct SBorderLineWidths {
    SLengthTriple left, right, top, bottom;
};
struct SNumberFormat {
    SStyleText prefix;
    SStyleText suffix;
    int32_t format = 0;
};
struct SLineHeight {
    bool normal = false;
    SLengthValue height;
};
struct SLetterSpacing {
    SLengthValue spacing;
    bool normal = false;
};
struct STextPosition {
    int32_t keyword = 0;
    SLengthValue position;
    bool scaled = false;
    SLengthValue scale;
};
struct SPositionAndOffset {
    int32_t keyword = 0;
    int32_t offset = 0;
};
struct STextDisplay {
    int32_t keyword = 0;
    SStyleText condition;
};
struct SLengthPair {
    SLengthValue first, second;
};
// "draw:tile-repeat-offset": reserved, never filled.
struct STileRepeatOffset {
    SLengthValue offset;
    int32_t direction = 0;
};
// Reserved, never filled (see GetNotesConfiguration).
struct SNotesConfiguration {
    int32_t reserved = 0;
};

// ---- sub-records filled by child elements ----

// "style:background-image". Position codes: left 0, center 1, right 2, top 3, bottom 4.
struct SBackgroundImage {
    SStyleText imageReference;  // "xlink:href"
    SStyleText embeddedData;  // reserved: always absent
    int32_t linkType = 0;  // reserved: always 0
    int32_t linkShow = 0;
    int32_t linkActuate = 0;
    int32_t repeat = 0;
    int32_t horizontalPosition = 0;
    int32_t verticalPosition = 0;
    SStyleText filterName;
    SLengthValue opacity;
};

// "style:drop-cap".
struct SDropCap {
    bool wholeWord = false;
    int32_t characters = 0;
    int32_t lines = 0;
    SLengthValue distance;
    SStyleText styleName;
};

// "style:columns": the separator and column parts are reserved and not filled.
struct SColumnSeparator {
    uint32_t color = 0;
    SLengthValue height;
    SLengthValue width;
};
struct SColumn {
    SLengthValue startIndent = kUnsetLength;
    SLengthValue endIndent = kUnsetLength;
    SLengthValue spaceBefore = kUnsetLength;
    SLengthValue spaceAfter = kUnsetLength;
    SLengthValue relativeWidth = kUnsetLength;
};
struct SColumns {
    // A column count from a file larger than this gets no array (the count is kept).
    static constexpr int32_t kMaxColumns = 1024;
    int32_t count = 0;
    SLengthValue gap;
    SColumnSeparator separator;
    std::unique_ptr<SColumn[]> columns;  // `count` entries, or null
    // Frees the old array; allocates `count` entries when 0 < count <= kMaxColumns.
    void AllocateColumns();
};

// "style:footnote-sep".
struct SFootnoteSeparator {
    SLengthValue width;
    SLengthValue relativeWidth;
    uint32_t color = 0;
    int32_t adjustment = 0;
    SLengthValue distanceBefore;
    SLengthValue distanceAfter;
    int32_t lineStyle = 0;
};

// One "style:tab-stop".
struct STabStop {
    SLengthValue position = kUnsetLength;
    int32_t type = 0;
    SStyleText character;
    int32_t leaderType = 0;
    int32_t leaderStyle = 0;
    int32_t leaderWidthKeyword = 0;
    SLengthValue leaderWidth = kUnsetLength;
    uint32_t leaderColor = 0;
    SStyleText leaderText;
    SStyleText leaderTextStyle;
};
struct STabStops {
    int32_t count = 0;
    std::unique_ptr<STabStop[]> stops;  // `count` records, or null
};

// A font description (western, asian or complex script).
struct SFontInfo {
    SStyleText fontName;
    SStyleText fontFamily;
    int32_t genericFamily = 0;
    SStyleText fontStyleName;
    int32_t pitch = 0;
    SStyleText charset;
    SLengthValue size;
    int32_t language = 0;  // always 0
    int32_t country = 0;  // always 0
    int32_t fontStyle = 0;
    int32_t fontWeight = 0;
};

// ---- per-kind records ----

struct SPropertyRecord {
    virtual ~SPropertyRecord() = default;
    // Back to all zero (arrays freed).
    virtual void Reset() = 0;
};

template <typename T>
struct TPropertyRecord : SPropertyRecord {
    void Reset() override { static_cast<T&>(*this) = T{}; }
};

// Kind 1, "style:page-layout-properties".
struct SPageLayoutProperties : TPropertyRecord<SPageLayoutProperties> {
    SLengthValue pageWidth;
    SLengthValue pageHeight;
    SNumberFormat numberFormat;
    SStyleText paperTrayName;
    int32_t printOrientation = 0;
    SFourSides margins;
    SFourBorders borders;
    SBorderLineWidths borderLineWidths;
    SFourSides padding;
    SStyleText shadow;
    uint32_t backgroundColor = 0;
    SBackgroundImage backgroundImage;
    SColumns columns;
    SStyleText registerTruthRefStyleName;
    SPrintFlags printFlags;
    int32_t printPageOrder = 0;
    int32_t firstPageNumber = 0;
    SLengthValue scaleTo;
    int32_t scaleToPages = 0;
    int32_t tableCentering = 0;
    SLengthValue footnoteMaxHeight;
    SFootnoteSeparator footnoteSeparator;
    int32_t layoutGridMode = 0;
    SLengthValue layoutGridBaseHeight;
    SLengthValue layoutGridRubyHeight;
    int32_t layoutGridLines = 0;
    uint32_t layoutGridColor = 0;
    bool layoutGridRubyBelow = false;
    bool layoutGridPrint = false;
    bool layoutGridDisplay = false;
};

// Kinds 2 and 4, "style:header-style" / "style:footer-style".
struct SHeaderFooterProperties : TPropertyRecord<SHeaderFooterProperties> {
    SLengthValue height;
    SLengthValue minHeight;
    SFourSides margins;
    SFourBorders borders;
    SBorderLineWidths borderLineWidths;
    SFourSides padding;
    uint32_t backgroundColor = 0;
    SBackgroundImage backgroundImage;
    SStyleText shadow;
    bool dynamicSpacing = false;
};

// Kind 8, "style:text-properties".
struct STextProperties : TPropertyRecord<STextProperties> {
    int32_t fontVariant = 0;
    int32_t textTransform = 0;
    uint32_t color = 0;
    bool useWindowFontColor = false;
    bool textOutline = false;
    int32_t lineThroughType = 0;
    int32_t lineThroughStyle = 0;
    int32_t lineThroughWidth = 0;
    SLengthValue lineThroughWidthLength;  // reserved, not filled
    uint32_t lineThroughColor = 0;
    SStyleText lineThroughText;
    SStyleText lineThroughTextStyle;
    STextPosition textPosition;
    int32_t scriptType = 0;
    SFontInfo westernFont;
    SFontInfo asianFont;
    SFontInfo complexFont;
    SLetterSpacing letterSpacing;
    SLetterSpacing fixedCharacterSize;
    int32_t fontRelief = 0;
    SStyleText shadow;
    int32_t underlineType = 0;
    int32_t underlineStyle = 0;
    int32_t underlineWidth = 0;
    SLengthValue underlineWidthLength;  // reserved, not filled
    uint32_t underlineColor = 0;
    int32_t underlineMode = 0;
    int32_t lineThroughMode = 0;
    bool letterKerning = false;
    bool textBlinking = false;
    uint32_t backgroundColor = 0;
    int32_t textCombine = 0;
    SStyleText combineStartChar;
    SStyleText combineEndChar;
    STextEmphasis emphasis;
    SLengthValue textScale;
    int32_t textRotationAngle = 0;
    int32_t textRotationScale = 0;
    bool hyphenate = false;
    int32_t hyphenationRemainCharCount = 0;
    int32_t hyphenationPushCharCount = 0;
    STextDisplay display;
};

// Kind 16, "style:paragraph-properties".
// The three line-spacing fields come from the nearest style that sets any of them; one it
// does not set is absent (lineHeight normal with kUnsetLength, the lengths kUnsetLength, unit
// none), which a zero length ("0cm") is not. Margins and the text indent are lengths: a
// percentage in the document is already applied to the parent style's value.
struct SParagraphProperties : TPropertyRecord<SParagraphProperties> {
    SLineHeight lineHeight{true, kUnsetLength};
    SLengthValue lineHeightAtLeast = kUnsetLength;
    SLengthValue lineSpacing = kUnsetLength;
    bool fontIndependentLineSpacing = false;
    int32_t textAlign = 0;
    int32_t textAlignLast = 0;
    bool justifySingleWord = false;
    int32_t keepTogether = 0;
    int32_t widows = 0;
    int32_t orphans = 0;
    STabStops tabStops;
    SLengthValue tabStopDistance;
    int32_t hyphenationKeep = 0;
    int32_t hyphenationLadderCount = 0;
    SDropCap dropCap;
    bool registerTrue = false;
    SFourSides margins;
    SLengthValue textIndent;
    bool autoTextIndent = false;
    int32_t breakBefore = 0;
    int32_t breakAfter = 0;
    uint32_t backgroundColor = 0;
    SBackgroundImage backgroundImage;
    SFourBorders borders;
    SBorderLineWidths borderLineWidths;
    SFourSides padding;
    SStyleText shadow;
    int32_t keepWithNext = 0;
    bool numberLines = false;
    int32_t lineNumber = 0;
    int32_t textAutospace = 0;
    int32_t punctuationWrap = 0;
    int32_t lineBreak = 0;
    int32_t verticalAlign = 0;
    int32_t writingMode = 0;
    bool writingModeAutomatic = false;
    bool snapToLayoutGrid = false;
    int32_t pageNumber = 0;
    SLengthValue backgroundTransparency;
};

// Kind 32, "style:section-properties".
struct SSectionProperties : TPropertyRecord<SSectionProperties> {
    uint32_t backgroundColor = 0;
    SBackgroundImage backgroundImage;
    SLengthPair margins;  // left, right
    SColumns columns;
    bool protect = false;
    int32_t writingMode = 0;
    SNotesConfiguration notesConfiguration;
};

// Kind 64, "style:ruby-properties".
struct SRubyProperties : TPropertyRecord<SRubyProperties> {
    int32_t rubyPosition = 0;
    int32_t rubyAlign = 0;
};

// Kind 128, "style:list-level-properties".
struct SListLevelProperties : TPropertyRecord<SListLevelProperties> {
    int32_t textAlign = 0;
    SLengthValue spaceBefore;
    SLengthValue minLabelWidth;
    SLengthValue minLabelDistance;
    SStyleText fontName;
    SLengthPair size;  // width, height
    SPositionAndOffset verticalPosition;
    int32_t verticalRelation = 0;
};

// Kind 256, "style:table-properties".
struct STableProperties : TPropertyRecord<STableProperties> {
    SLengthValue width;
    SLengthValue relativeWidth;
    int32_t align = 0;
    SFourSides margins;
    int32_t pageNumber = 0;
    int32_t breakBefore = 0;
    int32_t breakAfter = 0;
    uint32_t backgroundColor = 0;
    SBackgroundImage backgroundImage;
    SStyleText shadow;
    int32_t keepWithNext = 0;
    bool mayBreakBetweenRows = false;
    int32_t borderModel = 0;
    int32_t writingMode = 0;
    bool display = false;
};

// Kind 512, "style:table-column-properties".
struct STableColumnProperties : TPropertyRecord<STableColumnProperties> {
    SLengthValue columnWidth;
    SLengthValue relativeColumnWidth;
    bool useOptimalColumnWidth = false;
    int32_t breakBefore = 0;
    int32_t breakAfter = 0;
};

// Kind 1024, "style:table-row-properties".
struct STableRowProperties : TPropertyRecord<STableRowProperties> {
    SLengthValue rowHeight;
    SLengthValue minRowHeight;
    bool useOptimalRowHeight = false;
    uint32_t backgroundColor = 0;
    SBackgroundImage backgroundImage;
    int32_t breakBefore = 0;
    int32_t breakAfter = 0;
    int32_t keepTogether = 0;
};

// Kind 2048, "style:table-cell-properties".
struct STableCellProperties : TPropertyRecord<STableCellProperties> {
    int32_t verticalAlign = 0;
    int32_t textAlignSource = 0;
    int32_t textAlign = 0;
    int32_t direction = 0;
    int32_t glyphOrientationVertical = 0;
    SStyleText shadow;
    uint32_t backgroundColor = 0;
    SBackgroundImage backgroundImage;
    SFourBorders borders;
    SStyleText diagonalTlBr;
    SLengthTriple diagonalTlBrWidths;
    SStyleText diagonalBlTr;
    SLengthTriple diagonalBlTrWidths;
    SBorderLineWidths borderLineWidths;
    SFourSides padding;
    int32_t wrapOption = 0;
    int32_t rotationAngle = 0;
    int32_t rotationAlign = 0;
    int32_t cellProtect = 0;
    bool printContent = false;
    int32_t decimalPlaces = 0;
    bool repeatContent = false;
    bool shrinkToFit = false;
};

// A new, all-zero record of a kind whose property element exists; null otherwise.
std::unique_ptr<SPropertyRecord> NewPropertyRecord(uint32_t kind);

// A resolved style: naming texts (owned copies), the mask of kinds present, one record
// per kind bit.
struct SResolvedStyle {
    int32_t family = -1;
    SStyleText familyText;
    SStyleText name;
    SStyleText displayName;
    SStyleText parentStyleName;
    SStyleText nextStyleName;
    SStyleText listStyleName;
    SStyleText masterPageName;
    SStyleText dataStyleName;
    SStyleText styleClass;
    int32_t defaultOutlineLevel = 0;
    bool autoUpdate = false;
    uint32_t kinds = 0;
    std::array<std::unique_ptr<SPropertyRecord>, kPropertyKindCount> records;

    // The record of a kind (null when absent or not a kind bit).
    SPropertyRecord* Record(uint32_t kind) const noexcept;
    const SPageLayoutProperties* PageLayout() const noexcept;
    const SHeaderFooterProperties* HeaderStyle() const noexcept;
    const SHeaderFooterProperties* FooterStyle() const noexcept;
    const STextProperties* Text() const noexcept;
    const SParagraphProperties* Paragraph() const noexcept;
    const SSectionProperties* Section() const noexcept;
    const SRubyProperties* Ruby() const noexcept;
    const SListLevelProperties* ListLevel() const noexcept;
    const STableProperties* Table() const noexcept;
    const STableColumnProperties* TableColumn() const noexcept;
    const STableRowProperties* TableRow() const noexcept;
    const STableCellProperties* TableCell() const noexcept;
    // Declared in Resolve/GraphicRecord.h.
    const struct SGraphicProperties* Graphic() const noexcept;

    // Frees every record (with its arrays); the naming fields stay.
    void FreePropertyRecords() noexcept;
    // Back to a new record: family -1, everything else zero, no records.
    void Reset() noexcept;
    // The same, under the name the paginator uses for a record it allocates itself.
    void Init() noexcept { Reset(); }
};

// The field of `record` that holds `kind`'s record (empty until one is made); null when
// `kind` is not one kind bit.
std::unique_ptr<SPropertyRecord>* GetRecordSlot(SResolvedStyle& record, uint32_t kind) noexcept;
