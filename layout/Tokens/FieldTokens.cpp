// The field texts the token walk appends (dates, times, page numbers, page counts and text
// variables), and the variables the layout keeps page by page.
//
// A field is a fixed token: its characters all end at the element's end, and it never
// continues into the next element.
#include <algorithm>
#include <limits>

#include "XMLlib/Tree/XMLElementBase.h"
#include "layout/Model/LayoutItems.h"
#include "layout/Paginator/PageContext.h"
#include "layout/Paginator/Paginator.h"
#include "layout/Tokens/FieldText.h"
#include "layout/Tokens/PageNumberFormat.h"

void COPPaginator::SetVariable(std::u16string_view name, std::u16string_view value, int32_t page) {
    m_variables.Set(name, value, page);
}

std::u16string COPPaginator::GetVariable(std::u16string_view name, int32_t page) const {
    return m_variables.Get(name, page);
}

bool COPPaginator::AppendFieldText(COPLayoutContext& context, CXMLElementBase* field, int64_t byteEnd) {
    const int32_t pageIndex = context.page ? context.page->pageIndex : 0;
    COPPage* page = context.page ? context.page->page : nullptr;
    std::u16string text;
    try {
        switch (ClassifyTokenElement(field)) {
            case EOPTokenElement::kDate: text = DateFieldText(field, m_fieldLocale); break;
            case EOPTokenElement::kTime: text = TimeFieldText(field, m_fieldLocale); break;
            case EOPTokenElement::kPageNumber: {
                int32_t number = 0;
                if (PageNumberFieldValue(field, pageIndex, GetPageCount(), &number)) {
                    // A field that counts this page numbers it; one that shows the page
                    // before or after does not.
                    if (page && IsCurrentPageField(field)) page->m_number = number;
                    text = FormatPageNumber(number, FieldNumberFormat(field));
                }
                break;
            }
            case EOPTokenElement::kPageCount: {
                // The pages laid out so far; a page never shows a count below its own number.
                const int64_t count = std::max<int64_t>(GetPageCount(), static_cast<int64_t>(pageIndex) + 1);
                text = FormatPageNumber(static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX)),
                                        FieldNumberFormat(field));
                break;
            }
            case EOPTokenElement::kVariableGet: {
                const char16_t* display = GetFieldAttribute(field, u"text:display");
                if (!(display && std::u16string_view(display) == u"none")) {
                    const char16_t* name = GetFieldAttribute(field, u"text:name");
                    text = GetVariable(name ? name : u"", pageIndex);
                }
                break;
            }
            case EOPTokenElement::kVariableSet: {
                // The value holds for this page and the following ones.
                const char16_t* name = GetFieldAttribute(field, u"text:name");
                const std::u16string value = CollectElementText(field);
                SetVariable(name ? name : u"", value, pageIndex);
                const char16_t* display = GetFieldAttribute(field, u"text:display");
                if (!(display && std::u16string_view(display) == u"none")) text = value;
                break;
            }
            default: return context.Fail(u"Element is not text.");
        }
        context.text.insert(context.text.end(), text.begin(), text.end());
        context.advances.resize(context.text.size(), 0);
        context.byteEnds.resize(context.text.size(), byteEnd);
    } catch (const std::bad_alloc&) {
        context.ClearToken();
        return context.Fail(u"Unable to append field text to token.");
    }
    context.tokenFlags |= kSegmentFixedToken;
    return true;
}
