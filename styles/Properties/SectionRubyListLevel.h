// "style:section-properties" (kind 32), "style:ruby-properties" (kind 64) and
// "style:list-level-properties" (kind 128), with the header/footer regions, the
// presentation page layout and "style:map", which only hold their attributes.
#pragma once

#include <span>

#include "styles/Properties/PropertyKit.h"

// The class passes itself and SSectionProperties to TPropertyElement, so the shared code reaches
// the fields below through kSectionRows and fills an SSectionProperties record.
class COOStyleSectionProperties : public TPropertyElement<COOStyleSectionProperties, SSectionProperties> {
    RUNTIME_CLASS_DECLARE(COOStyleSectionProperties)
public:
    // The constructor starts each typed field of the section rows from its reset state.
    COOStyleSectionProperties() { ResetDefaults(); }
    static std::span<const TPropertyRow<COOStyleSectionProperties, SSectionProperties>> PropertyRows() noexcept;
    uint32_t GetPropertyKind() const override { return kKindSection; }
    bool SetWritingMode(const char16_t* t) { return SetTextAttribute(*this, u"style:writing-mode", t); }

    // These are the element sides of the section rows; fo:margin has none, because here it is a
    // Label.
    uint32_t m_backgroundColor = 0;
    SLengthValue m_marginLeft = kUnsetLength;
    SLengthValue m_marginRight = kUnsetLength;
    bool m_protect = false;
    bool m_dontBalanceTextColumns = false;
};

// There is no constructor and there are no fields: both ruby rows are Text rows, so there is no
// typed field to reset.
class COOStyleRubyProperties : public TPropertyElement<COOStyleRubyProperties, SRubyProperties> {
    RUNTIME_CLASS_DECLARE(COOStyleRubyProperties)
public:
    static std::span<const TPropertyRow<COOStyleRubyProperties, SRubyProperties>> PropertyRows() noexcept;
    uint32_t GetPropertyKind() const override { return kKindRuby; }
};

class COOStyleListLevelProperties : public TPropertyElement<COOStyleListLevelProperties, SListLevelProperties> {
    RUNTIME_CLASS_DECLARE(COOStyleListLevelProperties)
public:
    COOStyleListLevelProperties() { ResetDefaults(); }
    static std::span<const TPropertyRow<COOStyleListLevelProperties, SListLevelProperties>> PropertyRows() noexcept;
    uint32_t GetPropertyKind() const override { return kKindListLevel; }
    bool SetFontName(const char16_t* t) { return SetTextAttribute(*this, u"style:font-name", t); }

    // These are element-side only. fo:height, fo:width and svg:y have no record side, while the
    // record's size comes from the "Size" Label row.
    SLengthValue m_height = kUnsetLength;
    SLengthValue m_width = kUnsetLength;
    SLengthValue m_y = kUnsetLength;
    SLengthValue m_minLabelDistance = kUnsetLength;
    SLengthValue m_minLabelWidth = kUnsetLength;
    SLengthValue m_spaceBefore = kUnsetLength;
};

// The three regions of a header or footer; the paginator tells them apart by class.
class COOStyleRegionLeft : public CXMLAttributesElement {
    RUNTIME_CLASS_DECLARE(COOStyleRegionLeft)
};
class COOStyleRegionCenter : public CXMLAttributesElement {
    RUNTIME_CLASS_DECLARE(COOStyleRegionCenter)
};
class COOStyleRegionRight : public CXMLAttributesElement {
    RUNTIME_CLASS_DECLARE(COOStyleRegionRight)
};

// This holds "style:display-name" and "style:name" through the typed-attribute kit, with no
// property kind and no record.
class COOStylePresentationPageLayout : public TTypedAttributes<COOStylePresentationPageLayout> {
    RUNTIME_CLASS_DECLARE(COOStylePresentationPageLayout)
public:
    static std::span<const TAttributeRow<COOStylePresentationPageLayout>> AttributeRows() noexcept;
};

// This keeps "style:apply-style-name", "style:base-cell-address" and "style:condition" as text,
// with no record.
class COOStyleMap : public TTypedAttributes<COOStyleMap> {
    RUNTIME_CLASS_DECLARE(COOStyleMap)
public:
    static std::span<const TAttributeRow<COOStyleMap>> AttributeRows() noexcept;
};
