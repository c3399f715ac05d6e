// Field texts and element kinds for the token stage: see FieldText.h.
#include "layout/Tokens/FieldText.h"

#include <algorithm>
#include <limits>

#include "XMLlib/DateTime/XMLDateTime.h"
#include "XMLlib/Text/XMLTextHolder.h"
#include "XMLlib/Tree/XMLElementBase.h"
#include "platform/locale_time.h"
#include "platform/numbers.h"

namespace {

// One row of the name table that ClassifyTokenElement scans; several names may map to the same
// kind.
struct SKindRow {
    std::u16string_view name;
    EOPTokenElement kind;
};

// Names are matched exactly and in table order, so a duplicate name would never be reached past
// its first row.
constexpr SKindRow kKinds[] = {
    {u"text:p", EOPTokenElement::kParagraph},
    {u"text:h", EOPTokenElement::kParagraph},
    {u"vtx:steno", EOPTokenElement::kSteno},
    {u"text:note", EOPTokenElement::kNote},
    {u"draw:frame", EOPTokenElement::kFrame},
    {u"table:table", EOPTokenElement::kTable},
    {u"vtx:line-hint", EOPTokenElement::kLineHint},
    {u"vtx:page-hint", EOPTokenElement::kPageHint},
    {u"text:line-break", EOPTokenElement::kLineBreak},
    {u"text:s", EOPTokenElement::kSpaces},
    {u"text:tab", EOPTokenElement::kTab},
    {u"text:date", EOPTokenElement::kDate},
    {u"text:creation-date", EOPTokenElement::kDate},
    {u"text:time", EOPTokenElement::kTime},
    {u"text:creation-time", EOPTokenElement::kTime},
    {u"text:page-number", EOPTokenElement::kPageNumber},
    {u"text:page-count", EOPTokenElement::kPageCount},
    {u"text:variable-get", EOPTokenElement::kVariableGet},
    {u"text:variable-set", EOPTokenElement::kVariableSet},
};

// Appends the element's own text first and then each child's, depth first, which gives document
// order; deeper than 64 levels nothing more is appended.
void AppendText(CXMLElementBase* element, std::u16string& out, int depth) {
    if (!element || depth > 64) return;
    if (const char16_t* text = element->GetText()) {
        const int32_t length = element->GetTextLength();
        if (length > 0) out.append(text, static_cast<size_t>(length));
    }
    const int32_t count = element->GetChildCount();
    for (int32_t i = 0; i < count; ++i) AppendText(element->GetChild(static_cast<uint32_t>(i)), out, depth + 1);
}

// Reads "PT" [n "H"] [n "M"] [n ["." digits] "S"] into hours, minutes and seconds of a day;
// false for anything else or a time of 24 hours or more.
bool ParseDuration(std::u16string_view text, int* hour, int* minute, int* second) {
    // At least three characters are required, so "PT" alone is rejected.
    if (text.size() < 3 || text.substr(0, 2) != u"PT") return false;
    int64_t total = 0;
    size_t at = 2;
    bool any = false;
    while (at < text.size()) {
        int64_t n = 0;
        size_t digits = 0;
        // At most nine digits are read per group, so a longer run leaves a digit where the unit
        // letter is expected and the switch rejects it.
        while (at < text.size() && text[at] >= u'0' && text[at] <= u'9' && digits < 9) {
            n = n * 10 + (text[at] - u'0');
            ++at;
            ++digits;
        }
        // A group needs digits and a following character; "PT5" fails here.
        if (digits == 0 || at >= text.size()) return false;
        if (text[at] == u'.') {  // a fraction of a second: dropped
            ++at;
            while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') ++at;
            // Only seconds may carry a fraction: "PT1.5S" counts 1 second, while "PT1.5M" fails.
            if (at >= text.size() || text[at] != u'S') return false;
        }
        // Units may repeat or come in any order and simply add up: "PT13H05M10S" gives 47110
        // seconds, later split into 13, 5 and 10.
        switch (text[at]) {
            case u'H': total += n * 3600; break;
            case u'M': total += n * 60; break;
            case u'S': total += n; break;
            default: return false;
        }
        ++at;
        any = true;
    }
    // The total is split after summing, so "PT90M" becomes 1:30:00, while "PT24H" (86400) is
    // rejected.
    if (!any || total >= 24 * 3600) return false;
    *hour = static_cast<int>(total / 3600);
    *minute = static_cast<int>(total / 60 % 60);
    *second = static_cast<int>(total % 60);
    return true;
}

}  // namespace

EOPTokenElement ClassifyTokenElement(CXMLElementBase* element) {
    if (!element) return EOPTokenElement::kOther;
    // Text holders are recognised by class before any name lookup.
    if (element->IsKindOf(RUNTIME_CLASS(CXMLTextHolder))) return EOPTokenElement::kTextNode;
    const char16_t* name = element->GetName();
    if (!name) return EOPTokenElement::kOther;
    const std::u16string_view view(name);
    for (const SKindRow& row : kKinds)
        if (row.name == view) return row.kind;
    return EOPTokenElement::kOther;
}

const char16_t* GetFieldAttribute(CXMLElementBase* element, const char16_t* name) {
    // Starts null so that a failed lookup never returns an unset pointer.
    const char16_t* value = nullptr;
    if (!element || !element->GetAttribute(name, &value)) return nullptr;
    return value;
}

std::u16string CollectElementText(CXMLElementBase* element) {
    std::u16string out;
    AppendText(element, out, 0);
    return out;
}

bool PageNumberFieldValue(CXMLElementBase* field, int32_t pageIndex, int32_t pageCount, int32_t* number) {
    const char16_t* select = GetFieldAttribute(field, u"text:select-page");
    // A missing attribute becomes an empty view, which falls to the current-page case.
    const std::u16string_view which = select ? std::u16string_view(select) : std::u16string_view();
    int64_t base = 0;
    // The page before is numbered pageIndex itself: on the fourth page (index 3) this gives 3.
    if (which == u"previous") {
        if (pageIndex <= 0) return false;
        base = pageIndex;
    } else if (which == u"next") {
        // Compared in 64 bits; on the only page (index 0, count 1) "next" needs 2 pages and shows
        // nothing.
        if (static_cast<int64_t>(pageCount) < static_cast<int64_t>(pageIndex) + 2) return false;
        base = static_cast<int64_t>(pageIndex) + 2;
    } else {
        base = static_cast<int64_t>(pageIndex) + 1;
    }
    int32_t adjust = 0;
    if (const char16_t* text = GetFieldAttribute(field, u"text:page-adjust"))
        (void)nimbrel::platform::ScanInt32(text, &adjust);
    // The sum is taken in 64 bits so that the clamp below sees the true value before narrowing.
    const int64_t sum = base + adjust;
    *number = static_cast<int32_t>(
        std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    return true;
}

bool IsCurrentPageField(CXMLElementBase* field) {
    const char16_t* select = GetFieldAttribute(field, u"text:select-page");
    if (!select) return true;
    const std::u16string_view which(select);
    return which != u"previous" && which != u"next";
}

std::u16string_view FieldNumberFormat(CXMLElementBase* field) {
    const char16_t* format = GetFieldAttribute(field, u"style:num-format");
    return format ? std::u16string_view(format) : std::u16string_view(u"1");
}

std::u16string DateFieldText(CXMLElementBase* field, std::string_view locale) {
    const char16_t* value = GetFieldAttribute(field, u"text:date-value");
    // Without a value attribute the field shows the characters stored inside it.
    if (!value) return CollectElementText(field);
    CXMLDateTime date;
    if (!date.Parse(value)) return std::u16string(kInvalidDateTime);
    auto text = nimbrel::platform::FormatLocaleDate(date.year, date.month, date.day, locale);
    return text ? *text : std::u16string(kInvalidDateTime);
}

std::u16string TimeFieldText(CXMLElementBase* field, std::string_view locale) {
    const char16_t* value = GetFieldAttribute(field, u"text:time-value");
    if (!value) return CollectElementText(field);
    int hour = 0;
    int minute = 0;
    int second = 0;
    CXMLDateTime time;
    // A date or date-time value is tried first; only when that fails is the value read as a
    // duration.
    if (time.Parse(value)) {
        hour = time.hour;
        minute = time.minute;
        second = time.second;
    } else if (!ParseDuration(value, &hour, &minute, &second)) {
        return std::u16string(kInvalidDateTime);
    }
    auto text = nimbrel::platform::FormatLocaleTime(hour, minute, second, locale);
    return text ? *text : std::u16string(kInvalidDateTime);
}
