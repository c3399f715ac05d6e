// Typed border-line-width attributes ("style:border-line-width" and its sides), which the
// typed-attribute kit has no kind for: a table of {name, triple field} rows and the setter
// and reset shared by the property elements that carry them.
#pragma once

#include <span>
#include <string_view>

#include "XMLlib/Attributes/StaticName.h"
#include "XMLlib/Attributes/TypedAttributes.h"
#include "XMLlib/Attributes/XMLAttributesElement.h"
#include "styles/ValueParsers/LengthTriple.h"

inline constexpr SLengthTriple kUnsetTriple{kUnsetLength, kUnsetLength, kUnsetLength};

template <typename T>
struct STripleRow {
    CStaticName name;
    SLengthTriple T::*field;
};

// When `name` is one of the rows: marks the element modified, parses the text into the
// field (parts that are missing stay unset), stores the text and answers true in
// `handled`. The result is the setter's (true).
template <typename T>
bool ApplyTripleRow(T& element, std::span<const STripleRow<T>> rows, const char16_t* name, const char16_t* value,
                    bool& handled) {
    handled = false;
    if (!name || !value) return false;
    for (const STripleRow<T>& row : rows) {
        if (row.name.view() != name) continue;
        handled = true;
        element.SetModified();
        element.*row.field = kUnsetTriple;
        ParseLengthTriple(value, &(element.*row.field));
        element.Attributes().SetStatic(row.name, value);
        return true;
    }
    return false;
}

template <typename T>
void ResetTripleRows(T& element, std::span<const STripleRow<T>> rows) {
    for (const STripleRow<T>& row : rows) element.*row.field = kUnsetTriple;
}

// The typed-attribute kit plus triple rows: a class that carries border-line widths derives
// from this instead of TTypedAttributes and lists its rows in a static TripleRows().
template <typename Derived, typename Base>
class TTripleAttributes : public TTypedAttributes<Derived, Base> {
public:
    bool SetAttribute(const char16_t* name, const char16_t* value) override {
        bool handled = false;
        const bool result =
            ApplyTripleRow<Derived>(static_cast<Derived&>(*this), Derived::TripleRows(), name, value, handled);
        return handled ? result : TTypedAttributes<Derived, Base>::SetAttribute(name, value);
    }
    void ResetDefaults() override {
        TTypedAttributes<Derived, Base>::ResetDefaults();
        ResetTripleRows<Derived>(static_cast<Derived&>(*this), Derived::TripleRows());
    }
};
