// Typed attributes: how element classes declare the attributes they understand, as data.
//
// An element class keeps every attribute as text in its map (CXMLAttributesElement) and,
// for the attributes it understands, a typed field. The typed setter of an attribute
//   (a) marks the element modified (SetModified; no effect while it is being built),
//   (b) parses the text into the field, by kind:
//         text      no field (the map only)
//         bool      true exactly for "true" (ordinal, case-sensitive), else false
//         int       the leading decimal integer (blanks, sign, digits; none -> 0),
//                   saturating at the 32-bit limits
//         float     the leading decimal number (none -> 0)
//         double    the same in double precision (the "number" attributes of values)
//         length    ParseLength (Values/LengthValue.h)
//         color     ParseColor (Values/ColorValue.h)
//         keyword   the keyword table's value, or its fallback for an unknown text
//         date-time CXMLDateTime::Parse (a refused text leaves the cleared value)
//   (c) stores the text unchanged in the map under the attribute's static name (an
//       existing entry keeps its key and takes the new text),
//   (d) answers true. A null text is refused with false before anything changes.
// A value setter (Set...Value) takes the typed value instead: it marks the element
// modified, sets the field and stores the value's text form (bool "true"/"false", decimal
// digits, FormatLength, FormatColor, the keyword, the date-time's mode-0 text).
//
// The generic setters below are those bodies, one per kind, shared by every class: a
// class's named setter is one line, e.g.
//     bool SetTextStyleName(const char16_t* t) { return SetTextAttribute(*this, u"text:style-name", t); }
//
// Declaring a class's attributes as a table (the usual way): derive through
// TTypedAttributes, list the rows in the .cpp, and reset the defaults in the constructor.
//
//     class COOStyleTabStop : public TTypedAttributes<COOStyleTabStop> {
//         RUNTIME_CLASS_DECLARE(COOStyleTabStop)
//     public:
//         COOStyleTabStop() { ResetDefaults(); }      // fields start at their defaults
//         static std::span<const TAttributeRow<COOStyleTabStop>> AttributeRows() noexcept;
//         uint32_t m_leaderColor;
//         SLengthValue m_position;
//         int32_t m_type;
//     };
//
//     // .cpp
//     RUNTIME_CLASS_IMPLEMENT(COOStyleTabStop, CXMLAttributesElement)
//     namespace {
//     using Row = TAttributeRow<COOStyleTabStop>;
//     constexpr Row kRows[] = {
//         Row::Color(u"style:leader-color", &COOStyleTabStop::m_leaderColor),
//         Row::Length(u"style:position", &COOStyleTabStop::m_position),
//         Row::Keyword(u"style:type", &COOStyleTabStop::m_type, kTabTypeKeywords),
//         Row::Text(u"style:char"),
//         Row::Text(u"table:case-sensitive", u"false"),   // a default text, stored by ResetDefaults
//     };
//     }
//     std::span<const TAttributeRow<COOStyleTabStop>> COOStyleTabStop::AttributeRows() noexcept { return kRows; }
//
// What TTypedAttributes gives the class:
//   SetAttribute   the name compared exactly with the rows in order; a match runs the
//                  row's typed setter; no match goes to the base class's SetAttribute
//                  (ultimately CXMLAttributesElement's, which stores the text only).
//   ResetDefaults  the base class's defaults, then every row's field set to the row's
//                  default and every default text stored. ClearAttributes ends with it,
//                  so cleared and recycled elements start with their defaults.
// Rows are type-checked when compiled: a row's field must be a member of the class (or of
// a base class) of exactly the kind's type, and its name a literal (CStaticName).
// Class hierarchies nest: TTypedAttributes<COOTextH, COOTextP> handles COOTextH's rows and
// hands every other name to COOTextP's SetAttribute.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "XMLlib/Attributes/StaticName.h"
#include "XMLlib/Attributes/XMLAttributesElement.h"
#include "XMLlib/DateTime/XMLDateTime.h"
#include "XMLlib/Values/ColorValue.h"
#include "XMLlib/Values/Keyword.h"
#include "XMLlib/Values/LengthValue.h"

// ---- the generic setters (see the top) ----

bool SetTextAttribute(CXMLAttributesElement& element, CStaticName name, const char16_t* text);
bool SetBoolAttribute(CXMLAttributesElement& element, CStaticName name, const char16_t* text, bool& field);
bool SetIntAttribute(CXMLAttributesElement& element, CStaticName name, const char16_t* text, int32_t& field);
bool SetFloatAttribute(CXMLAttributesElement& element, CStaticName name, const char16_t* text, float& field);
bool SetDoubleAttribute(CXMLAttributesElement& element, CStaticName name, const char16_t* text, double& field);
bool SetLengthAttribute(CXMLAttributesElement& element, CStaticName name, const char16_t* text, SLengthValue& field);
bool SetColorAttribute(CXMLAttributesElement& element, CStaticName name, const char16_t* text, uint32_t& field);
bool SetKeywordAttribute(CXMLAttributesElement& element, CStaticName name, const char16_t* text, int32_t& field,
                         const SKeywordTable& table);
bool SetDateTimeAttribute(CXMLAttributesElement& element, CStaticName name, const char16_t* text, CXMLDateTime& field);

bool SetBoolAttributeValue(CXMLAttributesElement& element, CStaticName name, bool value, bool& field);
bool SetIntAttributeValue(CXMLAttributesElement& element, CStaticName name, int32_t value, int32_t& field);
bool SetFloatAttributeValue(CXMLAttributesElement& element, CStaticName name, float value, float& field);
bool SetLengthAttributeValue(CXMLAttributesElement& element, CStaticName name, SLengthValue value, SLengthValue& field);
bool SetColorAttributeValue(CXMLAttributesElement& element, CStaticName name, uint32_t value, uint32_t& field);
// False (nothing changed) when no keyword of the table has `value`.
bool SetKeywordAttributeValue(CXMLAttributesElement& element, CStaticName name, int32_t value, int32_t& field,
                              const SKeywordTable& table);
bool SetDateTimeAttributeValue(CXMLAttributesElement& element, CStaticName name, const CXMLDateTime& value,
                               CXMLDateTime& field);

// ---- rows ----

enum class EAttributeKind : uint8_t {
    kText,
    kBool,
    kInt,
    kFloat,
    kLength,
    kColor,
    kKeyword,
    kDateTime,
    kDouble
};

// One typed attribute of class T: its name, kind, field, keyword table and default. Built
// only through the named constructors, which fix the field's type to the kind's.
template <typename T>
class TAttributeRow {
public:
    static constexpr TAttributeRow Text(CStaticName name, const char16_t* defaultText = nullptr) {
        TAttributeRow row(name, EAttributeKind::kText);
        row.m_defaultText = defaultText;
        return row;
    }
    static constexpr TAttributeRow Bool(CStaticName name, bool T::*field, bool fallback = false) {
        TAttributeRow row(name, EAttributeKind::kBool);
        row.m_field.boolField = field;
        row.m_default.boolValue = fallback;
        return row;
    }
    static constexpr TAttributeRow Int(CStaticName name, int32_t T::*field, int32_t fallback = 0) {
        TAttributeRow row(name, EAttributeKind::kInt);
        row.m_field.intField = field;
        row.m_default.intValue = fallback;
        return row;
    }
    static constexpr TAttributeRow Float(CStaticName name, float T::*field, float fallback = 0.0f) {
        TAttributeRow row(name, EAttributeKind::kFloat);
        row.m_field.floatField = field;
        row.m_default.floatValue = fallback;
        return row;
    }
    static constexpr TAttributeRow Length(CStaticName name, SLengthValue T::*field,
                                          SLengthValue fallback = kUnsetLength) {
        TAttributeRow row(name, EAttributeKind::kLength);
        row.m_field.lengthField = field;
        row.m_default.lengthValue = fallback;
        return row;
    }
    static constexpr TAttributeRow Color(CStaticName name, uint32_t T::*field, uint32_t fallback = 0) {
        TAttributeRow row(name, EAttributeKind::kColor);
        row.m_field.colorField = field;
        row.m_default.colorValue = fallback;
        return row;
    }
    // The default is the table's fallback.
    static constexpr TAttributeRow Keyword(CStaticName name, int32_t T::*field, const SKeywordTable& table) {
        TAttributeRow row(name, EAttributeKind::kKeyword);
        row.m_field.intField = field;
        row.m_keywords = &table;
        row.m_default.intValue = table.fallback;
        return row;
    }
    static constexpr TAttributeRow Double(CStaticName name, double T::*field, double fallback = 0.0) {
        TAttributeRow row(name, EAttributeKind::kDouble);
        row.m_field.doubleField = field;
        row.m_default.doubleValue = fallback;
        return row;
    }
    // The default is the cleared date-time, or what CXMLDateTime::Parse reads from
    // `defaultDate` when one is given (the field only: nothing enters the map).
    static constexpr TAttributeRow DateTime(CStaticName name, CXMLDateTime T::*field,
                                            const char16_t* defaultDate = nullptr) {
        TAttributeRow row(name, EAttributeKind::kDateTime);
        row.m_field.dateField = field;
        row.m_default.dateText = defaultDate;
        return row;
    }

    constexpr CStaticName Name() const noexcept { return m_name; }
    constexpr EAttributeKind Kind() const noexcept { return m_kind; }
    constexpr const SKeywordTable* Keywords() const noexcept { return m_keywords; }
    constexpr const char16_t* DefaultText() const noexcept { return m_defaultText; }

    // Runs the row's typed setter on `element` (see the top).
    bool Apply(T& element, const char16_t* text) const {
        switch (m_kind) {
            case EAttributeKind::kText: return SetTextAttribute(element, m_name, text);
            case EAttributeKind::kBool: return SetBoolAttribute(element, m_name, text, element.*m_field.boolField);
            case EAttributeKind::kInt: return SetIntAttribute(element, m_name, text, element.*m_field.intField);
            case EAttributeKind::kFloat: return SetFloatAttribute(element, m_name, text, element.*m_field.floatField);
            case EAttributeKind::kDouble:
                return SetDoubleAttribute(element, m_name, text, element.*m_field.doubleField);
            case EAttributeKind::kLength:
                return SetLengthAttribute(element, m_name, text, element.*m_field.lengthField);
            case EAttributeKind::kColor: return SetColorAttribute(element, m_name, text, element.*m_field.colorField);
            case EAttributeKind::kKeyword:
                return SetKeywordAttribute(element, m_name, text, element.*m_field.intField, *m_keywords);
            case EAttributeKind::kDateTime:
                return SetDateTimeAttribute(element, m_name, text, element.*m_field.dateField);
        }
        return false;
    }

    // Puts the row's field back to its default and stores its default text, if any.
    void Reset(T& element) const {
        switch (m_kind) {
            case EAttributeKind::kText: break;
            case EAttributeKind::kBool: element.*m_field.boolField = m_default.boolValue; break;
            case EAttributeKind::kInt:
            case EAttributeKind::kKeyword: element.*m_field.intField = m_default.intValue; break;
            case EAttributeKind::kFloat: element.*m_field.floatField = m_default.floatValue; break;
            case EAttributeKind::kLength: element.*m_field.lengthField = m_default.lengthValue; break;
            case EAttributeKind::kColor: element.*m_field.colorField = m_default.colorValue; break;
            case EAttributeKind::kDouble: element.*m_field.doubleField = m_default.doubleValue; break;
            case EAttributeKind::kDateTime:
                (element.*m_field.dateField).Clear();
                if (m_default.dateText) (void)(element.*m_field.dateField).Parse(m_default.dateText);
                break;
        }
        if (m_defaultText) element.Attributes().SetStatic(m_name, m_defaultText);
    }

private:
    constexpr TAttributeRow(CStaticName name, EAttributeKind kind) : m_name(name), m_kind(kind) {}

    union UField {
        std::nullptr_t none;
        bool T::*boolField;
        int32_t T::*intField;
        float T::*floatField;
        SLengthValue T::*lengthField;
        uint32_t T::*colorField;
        CXMLDateTime T::*dateField;
        double T::*doubleField;
    };
    union UDefault {
        bool boolValue;
        int32_t intValue;
        float floatValue;
        SLengthValue lengthValue;
        uint32_t colorValue;
        double doubleValue;
        const char16_t* dateText;
    };

    CStaticName m_name;
    EAttributeKind m_kind;
    UField m_field{.none = nullptr};
    UDefault m_default{.intValue = 0};
    const SKeywordTable* m_keywords = nullptr;
    const char16_t* m_defaultText = nullptr;
};

// The row named `name` (exact, ordinal), or null.
template <typename T>
const TAttributeRow<T>* FindAttributeRow(std::span<const TAttributeRow<T>> rows, std::u16string_view name) {
    for (const TAttributeRow<T>& row : rows)
        if (row.Name().view() == name) return &row;
    return nullptr;
}

// The SetAttribute and ResetDefaults of a class whose typed attributes are the rows of
// Derived::AttributeRows() (see the top).
template <typename Derived, typename Base = CXMLAttributesElement>
class TTypedAttributes : public Base {
    static_assert(std::is_base_of_v<CXMLAttributesElement, Base>, "typed attributes live on an attributes element");

public:
    using Row = TAttributeRow<Derived>;

    bool SetAttribute(const char16_t* name, const char16_t* value) override {
        if (name && value) {
            if (const Row* row = FindAttributeRow<Derived>(Derived::AttributeRows(), name))
                return row->Apply(static_cast<Derived&>(*this), value);
        }
        return Base::SetAttribute(name, value);
    }

    void ResetDefaults() override {
        Base::ResetDefaults();
        for (const Row& row : Derived::AttributeRows()) row.Reset(static_cast<Derived&>(*this));
    }
};
