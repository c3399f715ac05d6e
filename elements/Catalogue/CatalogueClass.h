// The catalogue's class pattern: how one row group of a .def table becomes a real element
// class with its own run-time class record (and so its own recycling ring in CXMLMemory).
//
// A .def file lists classes as X-macro rows (see any elements/<Folder>/<Group>.def):
//
//     NIMBREL_CLASS(COONumberNumber, u"number:number", 2, 0)        class, element, content
//                                                                   kind, holds text (0/1)
//     NIMBREL_INT(COONumberNumber, m_numberDecimalPlaces, SetNumberDecimalPlaces,
//                 u"number:decimal-places", 0)                      field, setter, name, default
//     NIMBREL_TEXT(COONumberNumber, SetNumberDecimalReplacement,
//                  u"number:decimal-replacement", nullptr)          text only; default text or null
//     ...
//     NIMBREL_END(COONumberNumber)
//     NIMBREL_BARE_CLASS(COONumberAmPm, u"number:am-pm", 0, 0)     a class that knows no attribute
//
// Row kinds: NIMBREL_TEXT, NIMBREL_BOOL, NIMBREL_INT (32-bit), NIMBREL_DOUBLE (64-bit
// "number"), NIMBREL_LENGTH (value, unit), NIMBREL_COLOR (0x00BBGGRR), NIMBREL_DATETIME
// (default: null for the cleared value, or a text the date-time parser reads),
// NIMBREL_ANCHOR_TYPE (the anchor-type keyword, ParseAnchorType's codes; default its
// fallback, "frame" 1).
//
// A group's header includes CatalogueDeclare.inc, its .def and CatalogueUndef.inc; its .cpp
// includes CatalogueDefine.inc, the .def, CatalogueUndef.inc, then CatalogueEntries.inc
// around the .def once more to list the group's classes (SCatalogueEntry). What a class gets:
//   - a public typed field per typed attribute, initialised to its default; other subsystems
//     read these directly (frame->m_svgWidth, date->m_textDateValue);
//   - a named setter per attribute (SetSvgWidth(text)): marks the element modified, parses
//     into the field, stores the text in the attribute map; always true for a non-null text;
//   - SetAttribute: the name compared exactly (UTF-16 code units) with the rows in ordinal
//     order; the first match runs the row's setter; any other name goes to the base
//     (CXMLAttributesElement), which stores it as text without marking the element;
//   - ResetDefaults: every field back to its default and every default text into the map;
//     the constructor runs it, and ClearAttributes ends with it, so new, cleared and
//     recycled elements all start from the same defaults;
//   - for classes that hold text: the text holder and its five text operations
//     (TTextOnlyElement);
//   - kElementName and kContentKind.
// A bare class keeps the base's SetAttribute (everything stored as text) and its empty
// ResetDefaults.
//
// Why compile time: the run-time class records, rows and fields are constant data checked
// by the compiler (a row's field must be a member of exactly the kind's type), each class is
// a distinct C++ type with its own record and ring, and an element costs only its fields
// and map entries; a run-time-generic class would need per-instance class records and a
// side table for its values.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "XMLlib/Attributes/TypedAttributes.h"
#include "XMLlib/Runtime/RuntimeClass.h"
#include "XMLlib/Text/TextOnlyElement.h"

// The base of a catalogue class with typed attributes: the typed-attribute kit, with the
// text holder in front of it for the classes that hold text.
template <typename Derived, int kHoldsText>
using TCatalogueTyped =
    std::conditional_t<kHoldsText != 0, TTextOnlyElement<TTypedAttributes<Derived>>, TTypedAttributes<Derived>>;

// The base of a catalogue class that knows no attribute of its own.
template <int kHoldsText>
using TCatalogueBare = std::conditional_t<kHoldsText != 0, TTextOnlyElement<>, CXMLAttributesElement>;

// One class of the catalogue, as its group lists it.
struct SCatalogueEntry {
    const SRuntimeClass* runtimeClass;
    const char16_t* element;  // qualified element name
    int8_t kind;  // content kind: 0 empty, 1 text only, 2 elements
    bool holdsText;  // has the text holder (kind 1, and text:page-variable-set)
};
