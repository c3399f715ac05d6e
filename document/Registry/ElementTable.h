// The element catalogue as data (ElementTable.cpp) and the rules that turn a row into a
// registration: the element id and the run-time class name.
//
// Element ids: 1 "default element", 2 "text element", 3 to 20 and 446 the vtx: names
// (fixed in the table); every other name is numbered upward from 21 in the ordinal order of
// the names (code-unit order), skipping 145 (never used) and 446. So "anim:animate" is 21,
// "text:p" 473 and "xforms:model" 554. The table being in that order, one walk numbers it.
//
// Class names: "COO" + the prefix with its first letter raised + the local name with the
// first letter of each hyphen-separated word raised ("text:linenumbering-configuration" ->
// "COOTextLinenumberingConfiguration", "dr3d:cube" -> "COODr3dCube"); the left header and
// footer share the classes of the plain ones ("style:header-left" -> "COOStyleHeader").
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

enum class EElementVocabularies : uint8_t {
    kDocument = 1,
    kParagraph = 2,
    kBoth = 3,
};

struct SElementTableRow {
    const char16_t* name;
    EElementVocabularies vocabularies;
    int8_t kind;  // 0 empty, 1 text only, 2 elements
    int16_t fixedId;  // 0: numbered by the ordinal rule

    bool InDocument() const noexcept { return (static_cast<uint8_t>(vocabularies) & 1) != 0; }
    bool InParagraph() const noexcept { return (static_cast<uint8_t>(vocabularies) & 2) != 0; }
};

// The 551 rows (every registered name but the two engine names), in ordinal name order.
std::span<const SElementTableRow> ElementTableRows() noexcept;

// Ids of the registry (see the top).
inline constexpr int32_t kFirstOrdinalElementId = 21;
inline constexpr int32_t kUnusedElementId = 145;
inline constexpr int32_t kTimestampConfigurationId = 446;
inline constexpr int32_t kLastElementId = 554;

// The element id of every row, in row order (computed once).
std::span<const int32_t> ElementTableIds();

// The run-time class name of an element name by the rule above (ASCII).
std::string ElementClassName(std::u16string_view elementName);
