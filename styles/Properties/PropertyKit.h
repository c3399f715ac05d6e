// The property kit: how a property kind ("style:paragraph-properties", ...) declares in one
// constexpr table every attribute it knows, and what it does with each.
//
// A row names its attribute once (or, for a record field filled from a group of attributes
// or from a child element, a label) and has up to two sides:
//   element side  the typed field SetAttribute keeps on the element, of the kinds of the
//                 typed-attribute kit (XMLlib/Attributes/TypedAttributes.h) or a length
//                 triple; a Text row keeps the text only, a Label row has no element side
//   record side   a typed getter that FillPropertyRecord runs, in table order, to fill one
//                 field of the kind's record. It is made by a template from the record
//                 field and a getter of COOStylePropertiesElement (or of the kind itself),
//                 so a getter whose destination type is not the field's does not compile.
//
//     using Row = TPropertyRow<COOStyleParagraphProperties, SParagraphProperties>;
//     constexpr Row kRows[] = {
//         Row::Int(u"fo:widows", &P::m_widows).Get<&R::widows, &E::GetInteger>(),
//         Row::Text(u"fo:text-align").Get<&R::textAlign, &E::GetTextAlign>(),
//         Row::Label(u"TabStops").Get<&R::tabStops, &E::GetTabStops>(),
//         Row::Length(u"fo:margin-left", &P::m_marginLeft),          // element side only
//     };
//     static_assert(RowsAreSound(kRows));
//
// The border-line-width group ("style:border-line-width" and its four sides) is one table
// shared by every kind that carries it: such a kind has a member
// `SBorderLineWidthAttributes m_borderLineWidths` and no rows of its own for those names.
//
// Tables are constexpr arrays whose length the compiler counts: there is no capacity to
// overflow. RowsAreSound, checked by static_assert next to each table, refuses a table in
// which two rows give the same name an element side, or a row repeats a group name.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "XMLlib/Attributes/StaticName.h"
#include "XMLlib/Attributes/TypedAttributes.h"
#include "styles/Properties/StylePropertiesElement.h"
#include "styles/ValueParsers/LengthTriple.h"

inline constexpr SLengthTriple kUnsetTriple{kUnsetLength, kUnsetLength, kUnsetLength};

// The typed values of "style:border-line-width" and its sides, as the element keeps them.
struct SBorderLineWidthAttributes {
    SLengthTriple all = kUnsetTriple;
    SLengthTriple bottom = kUnsetTriple;
    SLengthTriple left = kUnsetTriple;
    SLengthTriple right = kUnsetTriple;
    SLengthTriple top = kUnsetTriple;
};

struct SBorderLineWidthRow {
    CStaticName name;
    SLengthTriple SBorderLineWidthAttributes::*field;
};
inline constexpr SBorderLineWidthRow kBorderLineWidthRows[] = {
    {u"style:border-line-width", &SBorderLineWidthAttributes::all},
    {u"style:border-line-width-bottom", &SBorderLineWidthAttributes::bottom},
    {u"style:border-line-width-left", &SBorderLineWidthAttributes::left},
    {u"style:border-line-width-right", &SBorderLineWidthAttributes::right},
    {u"style:border-line-width-top", &SBorderLineWidthAttributes::top},
};

// The lookup settings every getter of one FillPropertyRecord call shares.
struct SFillArgs {
    bool inherit;
    bool clear;
    int32_t family;
};

template <typename Element, typename Record>
class TPropertyRow {
public:
    using Fill = bool (*)(Element& element, const char16_t* name, Record& record, const SFillArgs& args);
    enum class ESide : uint8_t {
        kNone,
        kTyped,
        kTriple
    };

    // ---- element sides ----
    static constexpr TPropertyRow Label(CStaticName name) { return TPropertyRow(name, ESide::kNone); }
    static constexpr TPropertyRow Text(CStaticName name) {
        return TPropertyRow(name, TAttributeRow<Element>::Text(name));
    }
    static constexpr TPropertyRow Bool(CStaticName name, bool Element::*field) {
        return TPropertyRow(name, TAttributeRow<Element>::Bool(name, field));
    }
    static constexpr TPropertyRow Int(CStaticName name, int32_t Element::*field) {
        return TPropertyRow(name, TAttributeRow<Element>::Int(name, field));
    }
    static constexpr TPropertyRow Length(CStaticName name, SLengthValue Element::*field) {
        return TPropertyRow(name, TAttributeRow<Element>::Length(name, field));
    }
    static constexpr TPropertyRow Color(CStaticName name, uint32_t Element::*field) {
        return TPropertyRow(name, TAttributeRow<Element>::Color(name, field));
    }
    static constexpr TPropertyRow Triple(CStaticName name, SLengthTriple Element::*field) {
        TPropertyRow row(name, ESide::kTriple);
        row.m_triple = field;
        return row;
    }

    // ---- record sides ----
    // Field: a member of Record; Getter: bool (X::*)(const char16_t* name, FieldType*,
    // bool inherit, bool clear, int32_t family) with X Element or one of its bases.
    template <auto Field, auto Getter>
    constexpr TPropertyRow Get() const {
        TPropertyRow row = *this;
        row.m_fill = &CallGetter<Field, Getter>;
        return row;
    }
    // For a getter that fills several fields that depend on each other: Getter is
    // bool (X::*)(const char16_t* name, Record*, bool inherit, bool clear, int32_t family).
    template <auto Getter>
    constexpr TPropertyRow GetRecord() const {
        TPropertyRow row = *this;
        row.m_fill = &CallRecordGetter<Getter>;
        return row;
    }

    constexpr CStaticName Name() const noexcept { return m_name; }
    constexpr ESide Side() const noexcept { return m_side; }
    constexpr const TAttributeRow<Element>& Typed() const noexcept { return m_typed; }
    constexpr SLengthTriple Element::*TripleField() const noexcept { return m_triple; }
    constexpr Fill Filler() const noexcept { return m_fill; }

private:
    constexpr TPropertyRow(CStaticName name, ESide side)
        : m_name(name), m_side(side), m_typed(TAttributeRow<Element>::Text(name)) {}
    constexpr TPropertyRow(CStaticName name, TAttributeRow<Element> typed)
        : m_name(name), m_side(ESide::kTyped), m_typed(typed) {}

    template <auto Field, auto Getter>
    static bool CallGetter(Element& element, const char16_t* name, Record& record, const SFillArgs& args) {
        return (element.*Getter)(name, &(record.*Field), args.inherit, args.clear, args.family);
    }
    template <auto Getter>
    static bool CallRecordGetter(Element& element, const char16_t* name, Record& record, const SFillArgs& args) {
        return (element.*Getter)(name, &record, args.inherit, args.clear, args.family);
    }

    CStaticName m_name;
    ESide m_side;
    TAttributeRow<Element> m_typed;
    SLengthTriple Element::*m_triple = nullptr;
    Fill m_fill = nullptr;
};

// Whether Element keeps the shared border-line-width group.
template <typename Element>
concept HasBorderLineWidths = requires(Element& e) {
    { e.m_borderLineWidths } -> std::same_as<SBorderLineWidthAttributes&>;
};

// See the top: no name with two element sides, no row for a group name.
template <typename Element, typename Record, size_t N>
consteval bool RowsAreSound(const TPropertyRow<Element, Record> (&rows)[N]) {
    using Row = TPropertyRow<Element, Record>;
    for (size_t i = 0; i < N; ++i) {
        if (rows[i].Side() == Row::ESide::kNone) continue;
        for (const SBorderLineWidthRow& group : kBorderLineWidthRows)
            if (rows[i].Name().view() == group.name.view()) return false;
        for (size_t j = i + 1; j < N; ++j)
            if (rows[j].Side() != Row::ESide::kNone && rows[j].Name().view() == rows[i].Name().view()) return false;
    }
    return true;
}

// The SetAttribute, ResetDefaults and FillPropertyRecord of a kind whose rows are
// Derived::PropertyRows() and whose record is Record.
template <typename Derived, typename Record>
class TPropertyElement : public COOStylePropertiesElement {
public:
    using Row = TPropertyRow<Derived, Record>;

    // A row with an element side runs its typed setter (see TypedAttributes.h; a triple is
    // parsed with ParseLengthTriple, missing parts unset); other names store their text.
    bool SetAttribute(const char16_t* name, const char16_t* value) override {
        if (name && value) {
            const std::u16string_view key(name);
            if constexpr (HasBorderLineWidths<Derived>) {
                for (const SBorderLineWidthRow& row : kBorderLineWidthRows)
                    if (row.name.view() == key) return SetTriple(row.name, value, Self().m_borderLineWidths.*row.field);
            }
            for (const Row& row : Derived::PropertyRows()) {
                if (row.Side() == Row::ESide::kNone || row.Name().view() != key) continue;
                if (row.Side() == Row::ESide::kTriple) return SetTriple(row.Name(), value, Self().*row.TripleField());
                return row.Typed().Apply(Self(), value);
            }
        }
        return COOStylePropertiesElement::SetAttribute(name, value);
    }

    void ResetDefaults() override {
        COOStylePropertiesElement::ResetDefaults();
        for (const Row& row : Derived::PropertyRows()) {
            if (row.Side() == Row::ESide::kTyped) row.Typed().Reset(Self());
            if (row.Side() == Row::ESide::kTriple) Self().*row.TripleField() = kUnsetTriple;
        }
        if constexpr (HasBorderLineWidths<Derived>) Self().m_borderLineWidths = SBorderLineWidthAttributes{};
    }

    // The kind's rows, applied to its record. False only for a null record.
    bool FillPropertyRecord(SPropertyRecord* record, bool inherit, bool clear, int32_t family) override {
        if (!record) return false;
        return ApplyPropertyTable(Derived::PropertyRows(), static_cast<Record&>(*record),
                                  SFillArgs{inherit, clear, family});
    }

    // Runs the record side of every row in table order. The getters' results are not looked
    // at: a getter that fails leaves its field as it left it and the next row runs.
    bool ApplyPropertyTable(std::span<const Row> rows, Record& record, const SFillArgs& args) {
        for (const Row& row : rows)
            if (const typename Row::Fill fill = row.Filler()) fill(Self(), row.Name().c_str(), record, args);
        return true;
    }

private:
    Derived& Self() { return static_cast<Derived&>(*this); }

    bool SetTriple(CStaticName name, const char16_t* value, SLengthTriple& field) {
        SetModified();
        field = kUnsetTriple;
        ParseLengthTriple(value, &field);
        Attributes().SetStatic(name, value);
        return true;
    }
};
