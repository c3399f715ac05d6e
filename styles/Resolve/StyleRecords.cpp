// Record allocation and the helpers of SResolvedStyle.
#include "styles/Resolve/StyleRecords.h"

#include "styles/Resolve/GraphicRecord.h"

#include <bit>
#include <new>

// Maps a single kind bit to its slot by counting trailing zeros: kKindParagraph (16) gives 4,
// kKindGraphic (4096) gives 12. Zero, a mix such as 24 (text and paragraph) and a lone bit above
// 4096 such as 8192 (index 13) all give -1.
int PropertyKindIndex(uint32_t kind) noexcept {
    if (kind == 0 || !std::has_single_bit(kind)) return -1;
    const int index = std::countr_zero(kind);
    return index < kPropertyKindCount ? index : -1;
}

void SColumns::AllocateColumns() {
    // The old array is freed first, so a count of 0 or above kMaxColumns leaves columns null
    // instead of sized for an earlier count; with nothrow a failed allocation also leaves null, so
    // a valid count alone does not promise an array.
    columns.reset();
    if (count > 0 && count <= kMaxColumns) columns.reset(new (std::nothrow) SColumn[static_cast<size_t>(count)]);
}

// Header and footer share one record type. A combination of kind bits or an unknown value falls to
// default and gives null.
std::unique_ptr<SPropertyRecord> NewPropertyRecord(uint32_t kind) {
    switch (kind) {
        case kKindPageLayout: return std::make_unique<SPageLayoutProperties>();
        case kKindHeaderStyle:
        case kKindFooterStyle: return std::make_unique<SHeaderFooterProperties>();
        case kKindText: return std::make_unique<STextProperties>();
        case kKindParagraph: return std::make_unique<SParagraphProperties>();
        case kKindSection: return std::make_unique<SSectionProperties>();
        case kKindRuby: return std::make_unique<SRubyProperties>();
        case kKindListLevel: return std::make_unique<SListLevelProperties>();
        case kKindTable: return std::make_unique<STableProperties>();
        case kKindTableColumn: return std::make_unique<STableColumnProperties>();
        case kKindTableRow: return std::make_unique<STableRowProperties>();
        case kKindTableCell: return std::make_unique<STableCellProperties>();
        case kKindGraphic: return std::make_unique<SGraphicProperties>();
        default: return nullptr;
    }
}

// Goes through PropertyKindIndex, so a mask with several bits gives null rather than one of its
// records.
SPropertyRecord* SResolvedStyle::Record(uint32_t kind) const noexcept {
    const int index = PropertyKindIndex(kind);
    return index < 0 ? nullptr : records[static_cast<size_t>(index)].get();
}

// Hands out the slot itself, so a caller can fill it with NewPropertyRecord(kind); Record and the
// typed getters then find that record.
std::unique_ptr<SPropertyRecord>* GetRecordSlot(SResolvedStyle& record, uint32_t kind) noexcept {
    const int index = PropertyKindIndex(kind);
    return index < 0 ? nullptr : &record.records[static_cast<size_t>(index)];
}

// Each typed getter casts without checking: it relies on the slot holding the type
// NewPropertyRecord makes for that kind.
const SPageLayoutProperties* SResolvedStyle::PageLayout() const noexcept {
    return static_cast<const SPageLayoutProperties*>(Record(kKindPageLayout));
}
const SHeaderFooterProperties* SResolvedStyle::HeaderStyle() const noexcept {
    return static_cast<const SHeaderFooterProperties*>(Record(kKindHeaderStyle));
}
const SHeaderFooterProperties* SResolvedStyle::FooterStyle() const noexcept {
    return static_cast<const SHeaderFooterProperties*>(Record(kKindFooterStyle));
}
const STextProperties* SResolvedStyle::Text() const noexcept {
    return static_cast<const STextProperties*>(Record(kKindText));
}
const SParagraphProperties* SResolvedStyle::Paragraph() const noexcept {
    return static_cast<const SParagraphProperties*>(Record(kKindParagraph));
}

const SSectionProperties* SResolvedStyle::Section() const noexcept {
    return static_cast<const SSectionProperties*>(Record(kKindSection));
}
const SRubyProperties* SResolvedStyle::Ruby() const noexcept {
    return static_cast<const SRubyProperties*>(Record(kKindRuby));
}
const SListLevelProperties* SResolvedStyle::ListLevel() const noexcept {
    return static_cast<const SListLevelProperties*>(Record(kKindListLevel));
}
const STableProperties* SResolvedStyle::Table() const noexcept {
    return static_cast<const STableProperties*>(Record(kKindTable));
}
const STableColumnProperties* SResolvedStyle::TableColumn() const noexcept {
    return static_cast<const STableColumnProperties*>(Record(kKindTableColumn));
}
const STableRowProperties* SResolvedStyle::TableRow() const noexcept {
    return static_cast<const STableRowProperties*>(Record(kKindTableRow));
}
const STableCellProperties* SResolvedStyle::TableCell() const noexcept {
    return static_cast<const STableCellProperties*>(Record(kKindTableCell));
}

const SGraphicProperties* SResolvedStyle::Graphic() const noexcept {
    return static_cast<const SGraphicProperties*>(Record(kKindGraphic));
}

void SResolvedStyle::FreePropertyRecords() noexcept {
    // Only the slots are emptied; the kinds mask is left as it was.
    for (auto& record : records) record.reset();
}

// Move-assigns a value-initialised record: the old records are freed by their unique_ptrs, and
// family returns to -1.
void SResolvedStyle::Reset() noexcept {
    *this = SResolvedStyle{};
}
