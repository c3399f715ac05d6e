// Finding and creating the fixed children that the vtx: containers keep (an annotation's
// issues, note and file positions; an annotations document's identifier and issue
// definitions).
#pragma once

#include <cstdint>
#include <string_view>

#include "XMLlib/Runtime/RuntimeClass.h"

class CXMLElementBase;

// The first child at or after `from` named `name` whose class is or derives from `rc`;
// its index in `index` (may be null). Null when there is none.
CXMLElementBase* FindChildElement(const CXMLElementBase* parent, std::u16string_view name, const SRuntimeClass* rc,
                                  uint32_t* index = nullptr, uint32_t from = 0);

// A new element of `name` (class and id from the document vocabulary) inserted at `at`
// through an inserter (a change of the document); null when the insertion fails.
CXMLElementBase* InsertNewChild(CXMLElementBase* parent, const char16_t* name, uint32_t at);
