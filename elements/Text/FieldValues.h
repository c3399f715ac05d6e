// What the page layout reads from the text fields: the date or time a date or time field
// holds, the page adjustment of a page number or page variable, and the variable a variable
// field names. Each accessor answers for the classes named and null/false for any other
// element, so a caller can hand it whatever element it meets in a paragraph.
#pragma once

#include <cstdint>

#include "XMLlib/DateTime/XMLDateTime.h"
#include "XMLlib/Tree/XMLElementBase.h"

// text:date-value of text:date, text:creation-date, text:modification-date, text:print-date
// (the cleared value when the attribute was never set or is no date); else null.
const CXMLDateTime* FieldDateValue(const CXMLElementBase& element);
// text:time-value of text:time, text:creation-time, text:modification-time, text:print-time;
// else null.
const CXMLDateTime* FieldTimeValue(const CXMLElementBase& element);
// text:page-adjust of text:page-number and text:page-variable-set (0 until set); false for
// other elements.
bool FieldPageAdjust(const CXMLElementBase& element, int32_t* adjust);
// The text of text:name of text:variable-get, text:variable-set, text:variable-input,
// text:user-field-get and text:user-field-input; null when the element is none of them or
// has no name. Valid until that attribute changes.
const char16_t* FieldVariableName(const CXMLElementBase& element);
