// Style family codes: the "style:family" texts and the numbers the registry files them
// under.
//
// The table has 16 rows scanned in order; code 0 is the empty family name (a style whose
// "style:family" is present but empty); -1 means no family. Valid codes are 0..15.
#pragma once

#include <cstdint>
#include <string_view>

enum EStyleFamily : int32_t {
    kFamilyNone = -1,
    kFamilyEmpty = 0,
    kFamilyParagraph = 1,
    kFamilyText = 2,
    kFamilySection = 3,
    kFamilyTable = 4,
    kFamilyTableColumn = 5,
    kFamilyTableRow = 6,
    kFamilyTableCell = 7,
    kFamilyTablePage = 8,
    kFamilyChart = 9,
    kFamilyDrawingPage = 10,
    kFamilyGraphic = 11,
    kFamilyPresentation = 12,
    kFamilyControl = 13,
    kFamilyRuby = 14,
    kFamilyPageLayout = 15,
};
inline constexpr int32_t kStyleFamilyCount = 16;

// True for 0..15 (the code taken as unsigned, so every negative code is out of range).
constexpr bool IsStyleFamilyInRange(int32_t family) noexcept {
    return static_cast<uint32_t>(family) < static_cast<uint32_t>(kStyleFamilyCount);
}

// The code of a family name, exact and case-sensitive; the empty text gives 0; null or an
// unknown name gives -1.
int32_t StyleFamilyFromName(const char16_t* name) noexcept;
int32_t StyleFamilyFromName(std::u16string_view name) noexcept;
// The family's name (a static, NUL-terminated text; code 0 gives the empty text), or null
// for a code outside the table.
const char16_t* StyleFamilyName(int32_t family) noexcept;
