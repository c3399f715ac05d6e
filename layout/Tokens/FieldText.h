// The texts of the fields the layout shows: dates and times, page numbers and page counts,
// and the values of text variables; and the element kinds the token stage tells apart.
//
// Field values are read from the element's attributes by name (GetFieldAttribute), so the
// same code serves every element class that carries them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CXMLElementBase;

// What an element is to the token stage.
enum class EOPTokenElement {
    kOther,  // stepped through (entering its children)
    kTextNode,
    kParagraph,  // text:p, text:h
    kSteno,  // vtx:steno: its stamp is taken, its content skipped
    kNote,  // text:note: skipped with its content
    kFrame,  // draw:frame
    kTable,  // table:table
    kLineHint,  // vtx:line-hint
    kPageHint,  // vtx:page-hint
    kLineBreak,  // text:line-break
    kSpaces,  // text:s
    kTab,  // text:tab
    kDate,  // text:date, text:creation-date
    kTime,  // text:time, text:creation-time
    kPageNumber,  // text:page-number
    kPageCount,  // text:page-count
    kVariableGet,  // text:variable-get
    kVariableSet,  // text:variable-set
};

EOPTokenElement ClassifyTokenElement(CXMLElementBase* element);

// The attribute's text, or null when the element does not carry it.
const char16_t* GetFieldAttribute(CXMLElementBase* element, const char16_t* name);

// The characters of the element and of every text below it, in document order.
std::u16string CollectElementText(CXMLElementBase* element);

// The number a text:page-number field shows on page `pageIndex` (0-based) of a layout of
// `pageCount` pages: text:select-page "previous" counts the page before (none on the first
// page), "next" the page after (none when the layout holds fewer than pageIndex + 2
// pages), anything else this page; then text:page-adjust is added, the sum clamped to the
// 32-bit range. False when the field shows nothing.
bool PageNumberFieldValue(CXMLElementBase* field, int32_t pageIndex, int32_t pageCount, int32_t* number);

// True unless text:select-page is "previous" or "next".
bool IsCurrentPageField(CXMLElementBase* field);

// The field's style:num-format ("1" when absent).
std::u16string_view FieldNumberFormat(CXMLElementBase* field);

// The text "Invalid DateTime", shown for a date or time value that cannot be written.
inline constexpr std::u16string_view kInvalidDateTime = u"Invalid DateTime";

// The date part of text:date-value written as the locale writes short dates ("" the
// user's default locale); "Invalid DateTime" for a value that does not parse or lies
// outside 0001..9999. A field without a value shows its own text.
std::u16string DateFieldText(CXMLElementBase* field, std::string_view locale);
// The time part of text:time-value (a time, a date-time, or a duration "PT13H05M10S")
// written as the locale writes times; likewise.
std::u16string TimeFieldText(CXMLElementBase* field, std::string_view locale);
