// COOStylePropertiesElement: the inherited lookups, the getters and the table runner (see
// the header).
#include "styles/Properties/StylePropertiesElement.h"

#include <array>
#include <string>

#include "XMLlib/Values/ColorValue.h"
#include "XMLlib/Values/Keyword.h"
#include "XMLlib/Values/NumberText.h"
#include "styles/Elements/BackgroundImage.h"
#include "styles/Elements/ColumnsAndDropCap.h"
#include "styles/Elements/MasterPages.h"
#include "styles/Elements/StyleElement.h"
#include "styles/Elements/TabStops.h"
#include "styles/Resolve/LengthArithmetic.h"
#include "styles/ValueParsers/KeywordParsers.h"

// Implements the inherited attribute lookups and the getters of style property elements. WalkChain
// is the one walk up the style chain: it visits this element at depth 0, then the same-named
// property element of each parent style, and counts every style it passes against a budget.
// GetAttributeInheritedBudget, FindChildInherited, ResolveParentRelative and GetLineHeight each
// give it a visitor that stops at the first element that answers. Lookup turns the attribute walk
// into invalid, not found or found. The PROPERTY_LOOKUP getters use that result to decide whether
// to parse and write one record field. Four-sided values go through FourSided, and child records
// are filled by the child element found along the chain.
RUNTIME_CLASS_IMPLEMENT_ABSTRACT(COOStylePropertiesElement, CXMLAttributesElement)

// ---- owning style and inherited lookups ----

COOStyleElement* COOStylePropertiesElement::GetOwningStyle() const {
    CXMLElementBase* parent = GetParent();
    // Only a parent of COOStyleElement kind counts. Any other parent, or none, gives null, and
    // every lookup below then fails (kInvalid, false or nullptr) without writing.
    if (parent && parent->IsKindOf(RUNTIME_CLASS(COOStyleElement))) return static_cast<COOStyleElement*>(parent);
    return nullptr;
}

bool COOStylePropertiesElement::GetAttributeInherited(std::u16string_view name, const char16_t** out, bool inherit,
                                                      int32_t family, CXMLAttributesElement** outElement,
                                                      int32_t* outDepth, bool clearFirst) {
    // Each call starts a fresh budget of kMaxChainStyles, so separate lookups never share the
    // limit. A caller that must share one budget across nested walks calls
    // GetAttributeInheritedBudget directly.
    int32_t budget = kMaxChainStyles;
    return GetAttributeInheritedBudget(name, out, inherit, family, outElement, outDepth, clearFirst, budget);
}

// The one walk up the chain: this element at depth 0, then (with inherit, until the
// family's default style) the same-named property element of each parent style. visit
// answers true to stop.
template <typename Visit>
bool COOStylePropertiesElement::WalkChain(COOStyleElement* style, bool inherit, int32_t family, int32_t& budget,
                                          Visit&& visit) {
    CXMLAttributesElement* current = this;
    int32_t depth = 0;
    // The owning style is charged before anything is visited. With a budget of 1, this element is
    // visited and the check below then sees 0 and stops.
    --budget;  // the owning style
    while (true) {
        if (visit(current, depth)) return true;
        // Returning false here means no visit answered true. The walk ends at the family's default
        // style, when inheritance is off, or once the budget is spent.
        if (style->IsDefaultStyle() || !inherit || budget <= 0) return false;
        COOStyleElement* parent = style->GetParentStyle(true, family);
        if (!parent) return false;
        COOStyleElement* holder = nullptr;
        int32_t steps = 0;
        // The parent style may lack the property element itself, so the search runs along the
        // parent's own chain with the same budget passed by reference. It reports the style that
        // held the element in holder and the extra styles it passed in steps.
        CXMLAttributesElement* next = parent->FindChildInChainBudget(current->GetName(), family, inherit, nullptr,
                                                                     &holder, &steps, false, budget);
        if (!next) return false;
        current = next;
        // The next round's default-style check and parent lookup must start from the style that
        // actually held the element, not from a style that was skipped over.
        style = holder;
        // The depth grows by one for the parent plus the steps the search reports. For example, an
        // element found with steps 1 moves the depth from 0 to 2.
        depth += 1 + steps;
    }
}

bool COOStylePropertiesElement::GetAttributeInheritedBudget(std::u16string_view name, const char16_t** out,
                                                            bool inherit, int32_t family,
                                                            CXMLAttributesElement** outElement, int32_t* outDepth,
                                                            bool clearFirst, int32_t& budget) {
    COOStyleElement* style = GetOwningStyle();
    // On this failure, *out, outElement and outDepth are all left exactly as the caller had them.
    if (!style || !out) return false;
    // A family of -1 means the owning style's family. A negative family after that substitution
    // fails before *out is cleared.
    if (family == -1) family = style->GetFamilyId();
    if (family < 0) return false;
    // *out is nulled only after the lookup is known to be valid. Without clearFirst, a miss leaves
    // the caller's pointer in place.
    if (clearFirst) *out = nullptr;
    CXMLAttributesElement* where = nullptr;
    int32_t depth = -1;
    const bool found = WalkChain(style, inherit, family, budget, [&](CXMLAttributesElement* element, int32_t at) {
        const char16_t* text = element->FindAttributeText(name);
        if (!text) return false;
        *out = text;
        where = element;
        depth = at;
        return true;
    });
    // These outputs are written on a miss too, as null and -1.
    if (outElement) *outElement = where;
    if (outDepth) *outDepth = depth;
    return found;
}

CXMLAttributesElement* COOStylePropertiesElement::FindChildInherited(std::u16string_view childName, bool inherit,
                                                                     int32_t family, int32_t* outIndex,
                                                                     CXMLAttributesElement** outElement,
                                                                     int32_t* outDepth) {
    COOStyleElement* style = GetOwningStyle();
    if (!style) return nullptr;
    if (family == -1) family = style->GetFamilyId();
    // The family rule is the same as for attributes: -1 takes the style's family, and a style
    // without a family finds nothing.
    if (family < 0) return nullptr;
    // This walk has its own budget, separate from any attribute lookup made by the caller.
    int32_t budget = kMaxChainStyles;
    CXMLAttributesElement* found = nullptr;
    CXMLAttributesElement* where = nullptr;
    int32_t index = -1;
    int32_t depth = -1;
    WalkChain(style, inherit, family, budget, [&](CXMLAttributesElement* element, int32_t at) {
        int32_t cursor = -1;
        CXMLElementBase* child = element->FindChildByName(childName, &cursor);
        // A same-named child that is not an attributes element does not stop the walk, so the
        // search goes on to the parent styles.
        if (!child || !child->IsKindOf(RUNTIME_CLASS(CXMLAttributesElement))) return false;
        found = static_cast<CXMLAttributesElement*>(child);
        where = element;
        // cursor is the position FindChildByName reported inside the element that held the child,
        // not inside this element.
        index = cursor;
        depth = at;
        return true;
    });
    // On a miss all three outputs are written as null, -1 and -1.
    if (outElement) *outElement = where;
    if (outIndex) *outIndex = index;
    if (outDepth) *outDepth = depth;
    return found;
}

COOStylePropertiesElement::ELookup COOStylePropertiesElement::Lookup(std::u16string_view name, bool inherit,
                                                                     int32_t family, const char16_t** text,
                                                                     int32_t* depth) {
    COOStyleElement* style = GetOwningStyle();
    if (!style) return ELookup::kInvalid;
    // GetAttributeInherited returns false both for an invalid lookup and for a miss. These checks
    // are repeated here so that callers can tell kInvalid from kNotFound.
    if (family == -1 && style->GetFamilyId() < 0) return ELookup::kInvalid;
    if (family < -1) return ELookup::kInvalid;
    *text = nullptr;
    return GetAttributeInherited(name, text, inherit, family, nullptr, depth, true) ? ELookup::kFound
                                                                                    : ELookup::kNotFound;
}

// ---- simple getters ----

// The common shape: look the attribute up; when found or clearing, convert (a null text
// gives the conversion's absent value) and write.
#define PROPERTY_LOOKUP(name, d)                                \
    if (!(d) || !(name)) return false;                          \
    const char16_t* text = nullptr;                             \
    const ELookup found = Lookup(name, inherit, family, &text); \
    if (found == ELookup::kInvalid) return false;               \
    if (found == ELookup::kNotFound && !clear) return true;

bool COOStylePropertiesElement::GetKeyword(const char16_t* name, int32_t* d, KeywordParser parser, bool inherit,
                                           bool clear, int32_t family) {
    if (!parser) return false;
    // On a clearing miss, text is still null, and parser(null) decides the value written.
    PROPERTY_LOOKUP(name, d)
    *d = parser(text);
    return true;
}

bool COOStylePropertiesElement::GetColor(const char16_t* name, uint32_t* d, bool inherit, bool clear, int32_t family) {
    PROPERTY_LOOKUP(name, d)
    *d = ParseColor(text);
    return true;
}

bool COOStylePropertiesElement::GetBoolean(const char16_t* name, bool* d, bool inherit, bool clear, int32_t family) {
    PROPERTY_LOOKUP(name, d)
    *d = ParseBoolean(text, true);
    return true;
}

bool COOStylePropertiesElement::GetInteger(const char16_t* name, int32_t* d, bool inherit, bool clear, int32_t family) {
    PROPERTY_LOOKUP(name, d)
    *d = text ? ReadLeadingInt32(text) : 0;
    return true;
}

bool COOStylePropertiesElement::GetIntegerOrKeyword(const char16_t* name, int32_t* destination,
                                                    std::u16string_view keyword, int32_t keywordValue, bool inherit,
                                                    bool clear, int32_t family) {
    const char16_t* text = nullptr;
    const ELookup found = Lookup(name, inherit, family, &text);
    // The destination check comes before the validity check, so a null destination returns true
    // even when the lookup is invalid.
    if (!destination) return true;
    if (found == ELookup::kInvalid) return false;
    // The keyword must match the whole text. For example, with keyword "continue" and keywordValue
    // -1, "continue" gives -1 and "3" gives 3.
    if (found == ELookup::kFound)
        *destination = std::u16string_view(text) == keyword ? keywordValue : ReadLeadingInt32(text);
    else if (clear)
        *destination = keywordValue;
    return true;
}

bool COOStylePropertiesElement::GetString(const char16_t* name, SStyleText* d, bool inherit, bool clear,
                                          int32_t family) {
    PROPERTY_LOOKUP(name, d)
    d->Set(text);
    return true;
}

bool COOStylePropertiesElement::GetLength(const char16_t* name, SLengthValue* d, bool inherit, bool clear,
                                          int32_t family) {
    PROPERTY_LOOKUP(name, d)
    if (text) ParseLength(text, d);
    return true;
}

bool COOStylePropertiesElement::GetLengthDouble(const char16_t* name, SLengthDouble* d, bool inherit, bool clear,
                                                int32_t family) {
    PROPERTY_LOOKUP(name, d)
    if (text) ParseLengthDouble(text, d);
    return true;
}

bool COOStylePropertiesElement::GetLengthUnit(const char16_t* name, ELengthUnit* d, bool inherit, bool clear,
                                              int32_t family) {
    PROPERTY_LOOKUP(name, d)
    *d = ParseLengthUnit(text);
    return true;
}

bool COOStylePropertiesElement::GetLineWidthTriple(const char16_t* name, SLengthTriple* d, bool inherit, bool clear,
                                                   int32_t family) {
    PROPERTY_LOOKUP(name, d)
    return text ? ParseLengthTriple(text, d) : true;
}

bool COOStylePropertiesElement::GetLetterSpacing(const char16_t* name, SLetterSpacing* d, bool inherit, bool clear,
                                                 int32_t family) {
    PROPERTY_LOOKUP(name, d)
    return ParseLetterSpacing(text, d);
}

bool COOStylePropertiesElement::GetTextPosition(const char16_t*, STextPosition* d, bool inherit, bool clear,
                                                int32_t family) {
    // The name argument is ignored, and the attribute is always "style:text-position".
    const char16_t* name = u"style:text-position";
    PROPERTY_LOOKUP(name, d)
    return ParseTextPosition(text, d);
}

bool COOStylePropertiesElement::GetTextEmphasize(const char16_t* name, STextEmphasis* d, bool inherit, bool clear,
                                                 int32_t family) {
    PROPERTY_LOOKUP(name, d)
    return ParseTextEmphasize(text, d);
}

bool COOStylePropertiesElement::GetZeroValue(const char16_t* name, int32_t* d, bool inherit, bool clear,
                                             int32_t family) {
    // The attribute's text is never used. Its presence, or clear, only decides whether 0 is
    // written; a non-clearing miss leaves d alone.
    PROPERTY_LOOKUP(name, d)
    (void)text;
    *d = 0;
    return true;
}

bool COOStylePropertiesElement::GetTileRepeatOffset(const char16_t* name, STileRepeatOffset* d, bool inherit, bool,
                                                    int32_t family) {
    // Looked up only: the field keeps what the record held.
    if (!d || !name) return false;
    const char16_t* text = nullptr;
    return Lookup(name, inherit, family, &text) != ELookup::kInvalid;
}

// ---- fixed groups ----

bool COOStylePropertiesElement::GetNumberPrefixSuffix(SNumberFormat* d, bool inherit, bool clear, int32_t family) {
    if (!d) return false;
    // Each field is resolved on its own walk and the results are ignored. The prefix and the
    // suffix may therefore come from different styles.
    GetString(u"style:num-prefix", &d->prefix, inherit, clear, family);
    GetString(u"style:num-suffix", &d->suffix, inherit, clear, family);
    return true;
}

bool COOStylePropertiesElement::GetNumberFormat(const char16_t*, SNumberFormat* d, bool inherit, bool clear,
                                                int32_t family) {
    if (!d) return false;
    // The format lookup's result is dropped, so the overall result comes from the prefix and
    // suffix lookups only.
    GetNumFormat(u"style:num-format", &d->format, inherit, clear, family);
    return GetNumberPrefixSuffix(d, inherit, clear, family);
}

bool COOStylePropertiesElement::GetPrintFlags(const char16_t*, SPrintFlags* d, bool inherit, bool clear,
                                              int32_t family) {
    // The label argument is ignored in favour of this fixed attribute name.
    const char16_t* name = u"style:print";
    PROPERTY_LOOKUP(name, d)
    return ParsePrintList(text, d);
}

bool COOStylePropertiesElement::GetVerticalPosition(const char16_t*, SPositionAndOffset* d, bool inherit, bool clear,
                                                    int32_t family) {
    if (!d) return false;
    // The keyword and the offset are looked up separately. "svg:y" is read through GetInteger, not
    // as a length.
    GetKeyword(u"style:vertical-pos", &d->keyword, &ParseVerticalPos, inherit, clear, family);
    GetInteger(u"svg:y", &d->offset, inherit, clear, family);
    return true;
}

bool COOStylePropertiesElement::GetHorizontalPosition(const char16_t*, SPositionAndOffset* d, bool inherit, bool clear,
                                                      int32_t family) {
    if (!d) return false;
    GetKeyword(u"style:horizontal-pos", &d->keyword, &ParseHorizontalPos, inherit, clear, family);
    // The horizontal position mirrors the vertical one, with "svg:x" read as an integer.
    GetInteger(u"svg:x", &d->offset, inherit, clear, family);
    return true;
}

bool COOStylePropertiesElement::GetTextDisplay(const char16_t*, STextDisplay* d, bool inherit, bool clear,
                                               int32_t family) {
    if (!d) return false;
    GetKeyword(u"text:display", &d->keyword, &ParseTextDisplay, inherit, clear, family);
    // The condition is cleared on every call, even without clear, and is refilled only when the
    // parsed keyword is 2. For any other keyword it stays empty.
    d->condition.Clear();
    if (d->keyword == 2) GetString(u"text:condition", &d->condition, inherit, clear, family);
    return true;
}

bool COOStylePropertiesElement::GetSize(const char16_t*, SLengthPair* d, bool inherit, bool clear, int32_t family) {
    if (!d) return false;
    // Width and height are resolved independently, and a missing one stays unchanged like any
    // length.
    GetLength(u"fo:width", &d->first, inherit, clear, family);
    GetLength(u"fo:height", &d->second, inherit, clear, family);
    return true;
}

// ---- four-sided values ----

template <typename Write>
bool COOStylePropertiesElement::FourSided(const char16_t* shorthand, bool inherit, bool clear, int32_t family,
                                          Write&& write) {
    if (!shorthand) return false;
    const char16_t* shortText = nullptr;
    int32_t shortDepth = -1;
    const ELookup shortFound = Lookup(shorthand, inherit, family, &shortText, &shortDepth);
    if (shortFound == ELookup::kInvalid) return false;
    // A shortDepth of -1 marks "no shorthand" for the comparisons below.
    if (shortFound != ELookup::kFound) shortDepth = -1;
    // A shorthand on this element itself reaches every side even when not clearing. An inherited
    // shorthand reaches a side only through the loop, which skips sides with no definition unless
    // clearing.
    if (shortDepth == 0)
        for (int side = 0; side < 4; ++side) write(side, shortText);
    static constexpr const char16_t* kSuffixes[4] = {u"-left", u"-right", u"-top", u"-bottom"};
    const std::u16string base(shorthand);
    for (int side = 0; side < 4; ++side) {
        // For example, "fo:margin" plus "-left" gives "fo:margin-left". The suffix order left,
        // right, top, bottom is the side index the write callbacks map to record fields.
        const std::u16string sideName = base + kSuffixes[side];
        const char16_t* sideText = nullptr;
        int32_t sideDepth = -1;
        // Each side lookup is its own walk with its own budget.
        const bool sideFound = Lookup(sideName, inherit, family, &sideText, &sideDepth) == ELookup::kFound;
        if (!sideFound && !clear) continue;
        // The nearer definition wins; at equal depth the side wins over its shorthand.
        const bool useSide = sideFound && (shortDepth < 0 || sideDepth <= shortDepth);
        const bool ok = write(side, useSide ? sideText : shortText);
        // The first failed write stops the loop, and the sides after it are left untouched.
        if (!ok) return false;
    }
    return true;
}

bool COOStylePropertiesElement::GetBorders(const char16_t* shorthand, SFourBorders* d, bool inherit, bool clear,
                                           int32_t family) {
    if (!d) return false;
    SStyleText* sides[4] = {&d->left, &d->right, &d->top, &d->bottom};
    // FourSided's result is dropped, so GetBorders reports true whenever d is non-null.
    FourSided(shorthand, inherit, clear, family, [&](int side, const char16_t* text) {
        sides[side]->Set(text);
        return true;
    });
    return true;
}

bool COOStylePropertiesElement::GetFourSideLengths(const char16_t* shorthand, SFourSides* d, bool inherit, bool clear,
                                                   int32_t family) {
    if (!d) return false;
    SLengthValue* sides[4] = {&d->left, &d->right, &d->top, &d->bottom};
    return FourSided(shorthand, inherit, clear, family,
                     [&](int side, const char16_t* text) { return text ? ParseLength(text, sides[side]) : true; });
}

bool COOStylePropertiesElement::GetBorderLineWidths(const char16_t* shorthand, SBorderLineWidths* d, bool inherit,
                                                    bool clear, int32_t family) {
    if (!d) return false;
    SLengthTriple* sides[4] = {&d->left, &d->right, &d->top, &d->bottom};
    return FourSided(shorthand, inherit, clear, family, [&](int side, const char16_t* text) {
        return text ? ParseLengthTriple(text, sides[side]) : true;
    });
}

bool COOStylePropertiesElement::GetSectionMargins(const char16_t*, SLengthPair* d, bool inherit, bool clear,
                                                  int32_t family) {
    if (!d) return false;
    // Only left and right carry over, and they are seeded from d so that an unchanged side keeps
    // d's old value. Top and bottom are scratch values and are discarded. The label is ignored in
    // favour of "fo:margin".
    SFourSides sides;
    sides.left = d->first;
    sides.right = d->second;
    const bool ok = GetFourSideLengths(u"fo:margin", &sides, inherit, clear, family);
    d->first = sides.left;
    d->second = sides.right;
    return ok;
}

// ---- lengths relative to the parent style ----

COOStylePropertiesElement::ELookup COOStylePropertiesElement::ResolveParentRelative(std::u16string_view name,
                                                                                    std::u16string_view shorthand,
                                                                                    bool inherit, int32_t family,
                                                                                    SLengthValue* out) {
    COOStyleElement* style = GetOwningStyle();
    // A family below -1 is rejected before -1 is replaced by the style's family.
    if (!style || family < -1) return ELookup::kInvalid;
    if (family == -1) family = style->GetFamilyId();
    if (family < 0) return ELookup::kInvalid;
    // The definitions that combine, nearest first: percentages up to the first length.
    std::array<SLengthValue, kMaxChainStyles> percentages{};
    size_t count = 0;
    bool found = false;
    // This is the base when no absolute length is found, so a chain made only of percentages
    // scales zero.
    SLengthValue base{0.0f, kLengthCm};
    int32_t budget = kMaxChainStyles;
    // The walk always inherits, because a percentage found here must still be resolved against the
    // parent styles.
    WalkChain(style, true, family, budget, [&](CXMLAttributesElement* element, int32_t depth) {
        // Without inherit, a miss on this element stops at the first parent. Once something has
        // been found here, the parents are still consulted to resolve it.
        if (!found && !inherit && depth > 0) return true;
        const char16_t* text = element->FindAttributeText(name);
        // The side attribute is checked first, and the shorthand is used only in the same element
        // when the side is missing. At equal depth, the side therefore wins.
        if (!text && !shorthand.empty()) text = element->FindAttributeText(shorthand);
        if (!text) return false;
        found = true;
        SLengthValue value{0.0f, kLengthCm};
        ParseLength(text, &value);
        // The first absolute length ends the walk and becomes the base that the percentages below
        // it scale.
        if (value.unit != kLengthPercent) {
            base = value;
            return true;
        }
        // Percentages beyond the array's capacity are dropped rather than stored.
        if (count < percentages.size()) percentages[count++] = value;
        return false;
    });
    // Nothing along the chain means out stays untouched.
    if (!found) return ELookup::kNotFound;
    // Percentages are applied farthest first. For example, this element 50%, parent 200% and
    // grandparent 2cm give 2cm, then 4cm, then 2cm.
    for (size_t i = count; i-- > 0;) ScaleLength(base, percentages[i]);
    *out = base;
    return ELookup::kFound;
}

bool COOStylePropertiesElement::GetParentRelativeLength(const char16_t* name, SLengthValue* d, bool inherit, bool,
                                                        int32_t family) {
    if (!d || !name) return false;
    // clear is ignored. A miss leaves d unchanged, and only an invalid lookup fails.
    return ResolveParentRelative(name, {}, inherit, family, d) != ELookup::kInvalid;
}

bool COOStylePropertiesElement::GetParentRelativeMargins(const char16_t* shorthand, SFourSides* d, bool inherit, bool,
                                                         int32_t family) {
    if (!d || !shorthand) return false;
    static constexpr const char16_t* kSuffixes[4] = {u"-left", u"-right", u"-top", u"-bottom"};
    SLengthValue* sides[4] = {&d->left, &d->right, &d->top, &d->bottom};
    const std::u16string base(shorthand);
    for (int side = 0; side < 4; ++side) {
        const std::u16string name = base + kSuffixes[side];
        // Each side runs its own walk, with the side name first and the shorthand as the fallback
        // in each element. One invalid side fails the whole call, leaving the earlier sides
        // already written.
        if (ResolveParentRelative(name, base, inherit, family, sides[side]) == ELookup::kInvalid) return false;
    }
    return true;
}

// ---- line spacing ----

bool COOStylePropertiesElement::GetLineHeight(const char16_t*, SParagraphProperties* d, bool inherit, bool clear,
                                              int32_t family) {
    if (!d) return false;
    COOStyleElement* style = GetOwningStyle();
    if (!style || family < -1) return false;
    if (family == -1) family = style->GetFamilyId();
    if (family < 0) return false;
    static constexpr std::u16string_view kLineHeight = u"fo:line-height";
    static constexpr std::u16string_view kAtLeast = u"style:line-height-at-least";
    static constexpr std::u16string_view kSpacing = u"style:line-spacing";
    CXMLAttributesElement* holder = nullptr;
    int32_t budget = kMaxChainStyles;
    // The first element defining any of the three attributes becomes the holder, and all three
    // values are then read from it alone.
    WalkChain(style, inherit, family, budget, [&](CXMLAttributesElement* element, int32_t) {
        if (!element->FindAttributeText(kLineHeight) && !element->FindAttributeText(kAtLeast) &&
            !element->FindAttributeText(kSpacing))
            return false;
        holder = element;
        return true;
    });
    // When nothing is found and clear is not set, the record is untouched.
    if (!holder && !clear) return true;
    // The reset comes before reading, so whatever the holder lacks becomes absent. For example, a
    // child with only "style:line-spacing" hides the parent's "fo:line-height".
    d->lineHeight = SLineHeight{true, kUnsetLength};
    d->lineHeightAtLeast = kUnsetLength;
    d->lineSpacing = kUnsetLength;
    if (!holder) return true;
    // ParseLineHeight turns "normal" into the normal flag with an unset height.
    if (const char16_t* text = holder->FindAttributeText(kLineHeight)) ParseLineHeight(text, &d->lineHeight);
    if (const char16_t* text = holder->FindAttributeText(kAtLeast)) ParseLength(text, &d->lineHeightAtLeast);
    if (const char16_t* text = holder->FindAttributeText(kSpacing)) ParseLength(text, &d->lineSpacing);
    return true;
}

// ---- child records ----

bool COOStylePropertiesElement::GetBackgroundImage(const char16_t*, SBackgroundImage* d, bool inherit, bool clear,
                                                   int32_t family) {
    if (!d) return false;
    CXMLAttributesElement* child =
        FindChildInherited(u"style:background-image", inherit, family, nullptr, nullptr, nullptr);
    if (child && child->IsKindOf(RUNTIME_CLASS(COOStyleBackgroundImage)))
        return static_cast<COOStyleBackgroundImage*>(child)->FillAll(d, clear);
    // With no suitable child, only clear resets the record to its default.
    if (clear) *d = SBackgroundImage{};
    return true;
}

bool COOStylePropertiesElement::GetDropCap(const char16_t*, SDropCap* d, bool inherit, bool clear, int32_t family) {
    if (!d) return false;
    CXMLAttributesElement* child = FindChildInherited(u"style:drop-cap", inherit, family, nullptr, nullptr, nullptr);
    if (child && child->IsKindOf(RUNTIME_CLASS(COOStyleDropCap)))
        return static_cast<COOStyleDropCap*>(child)->FillRecord(d, clear);
    if (clear) *d = SDropCap{};
    return true;
}

bool COOStylePropertiesElement::GetTabStops(const char16_t*, STabStops* d, bool inherit, bool clear, int32_t family) {
    if (!d) return false;
    CXMLAttributesElement* child = FindChildInherited(u"style:tab-stops", inherit, family, nullptr, nullptr, nullptr);
    if (child && child->IsKindOf(RUNTIME_CLASS(COOStyleTabStops)))
        return static_cast<COOStyleTabStops*>(child)->FillTabStops(d, clear);
    if (clear) *d = STabStops{};
    return true;
}

bool COOStylePropertiesElement::GetColumns(const char16_t*, SColumns* d, bool inherit, bool clear, int32_t family) {
    if (!d) return false;
    CXMLAttributesElement* child = FindChildInherited(u"style:columns", inherit, family, nullptr, nullptr, nullptr);
    if (child && child->IsKindOf(RUNTIME_CLASS(COOStyleColumns)))
        return static_cast<COOStyleColumns*>(child)->FillRecord(d, clear);
    if (clear) *d = SColumns{};
    return true;
}

bool COOStylePropertiesElement::GetFootnoteSeparator(const char16_t*, SFootnoteSeparator* d, bool inherit, bool clear,
                                                     int32_t family) {
    if (!d) return false;
    CXMLAttributesElement* child =
        FindChildInherited(u"style:footnote-sep", inherit, family, nullptr, nullptr, nullptr);
    if (child && child->IsKindOf(RUNTIME_CLASS(COOStyleFootnoteSep)))
        return static_cast<COOStyleFootnoteSep*>(child)->FillRecord(d, clear);
    *d = SFootnoteSeparator{};
    return true;
}

bool COOStylePropertiesElement::GetNotesConfiguration(const char16_t*, SNotesConfiguration* d, bool, bool, int32_t) {
    if (!d) return false;
    *d = SNotesConfiguration{};
    return true;
}

// ---- value parsers ----

bool COOStylePropertiesElement::ParseLineHeight(const char16_t* text, SLineHeight* out) {
    if (!out) return false;
    // The comparison is exact, so only "normal" or a null text is treated as normal.
    out->normal = !text || std::u16string_view(text) == u"normal";
    if (out->normal) {
        out->height = kUnsetLength;
        return true;
    }
    // The height is parsed as a length, and the parser's result is returned.
    return ParseLength(text, &out->height);
}

bool COOStylePropertiesElement::ParseLetterSpacing(const char16_t* text, SLetterSpacing* out) {
    if (!out) return false;
    out->normal = !text || std::u16string_view(text) == u"normal";
    // The spacing field keeps its old value when normal.
    if (out->normal) return true;
    return ParseLength(text, &out->spacing);
}

bool COOStylePropertiesElement::ParseTextPosition(const char16_t* text, STextPosition* out) {
    if (!out) return false;
    // scaled is reset on every call, so text without a blank leaves it false.
    out->scaled = false;
    if (!text) return true;
    const std::u16string_view all(text);
    const size_t blank = all.find(u' ');
    if (blank == std::u16string_view::npos) return true;  // one token alone is not taken
    // The first token is copied so that c_str gives the keyword parser a terminated string. The
    // second token is everything after the first blank.
    const std::u16string first(all.substr(0, blank));
    const std::u16string_view second = all.substr(blank + 1);
    // The first token is stored as the position only when the keyword parser classes it as 2.
    // Otherwise the position is left as it was.
    if (ParseTextPositionKeyword(first.c_str()) == 2) ParseLength(first, &out->position);
    ParseLength(second, &out->scale);
    // scaled becomes true whatever the two ParseLength calls report.
    out->scaled = true;
    return true;
}
