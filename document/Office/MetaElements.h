// The meta: elements of a document's metadata (inside office:meta), each a class so that
// the metadata is held with typed attribute values and written back without loss.
//
//   element                   class                       id   kind  attributes (default)
//   meta:auto-reload          COOMetaAutoReload           146  0     texts meta:delay, xlink:actuate,
//                                                                    xlink:href, xlink:show, xlink:type
//   meta:creation-date        COOMetaCreationDate         147  1
//   meta:date-string          COOMetaDateString           148  1
//   meta:document-statistic   COOMetaDocumentStatistic    149  0     15 ints (0), below
//   meta:editing-cycles       COOMetaEditingCycles        150  1
//   meta:editing-duration     COOMetaEditingDuration      151  1
//   meta:generator            COOMetaGenerator            152  1
//   meta:hyperlink-behaviour  COOMetaHyperlinkBehaviour   153  0     texts office:target-frame-name,
//                                                                    xlink:show
//   meta:initial-creator      COOMetaInitialCreator       154  1
//   meta:keyword              COOMetaKeyword              155  1
//   meta:print-date           COOMetaPrintDate            156  1
//   meta:printed-by           COOMetaPrintedBy            157  1
//   meta:template             COOMetaTemplate             158  0     meta:date date-time (cleared);
//                                                                    texts xlink:actuate, xlink:href,
//                                                                    xlink:title, xlink:type
//   meta:user-defined         COOMetaUserDefined          159  1     texts meta:name, meta:value-type
//
// meta:document-statistic, in field order: meta:frame-count, meta:cell-count,
// meta:character-count, meta:draw-count, meta:image-count, meta:object-count,
// meta:ole-object-count, meta:page-count, meta:paragraph-count, meta:row-count,
// meta:table-count, meta:word-count, meta:non-whitespace-character-count,
// meta:sentence-count, meta:syllable-count.
//
// The text of the kind-1 elements (dates, durations, counts, names) is held as text;
// nothing parses it. Every attribute a class does not list is kept as text.
#pragma once

#include <cstdint>
#include <span>

#include "XMLlib/Attributes/TypedAttributes.h"
#include "XMLlib/Text/TextOnlyElement.h"

class COOMetaAutoReload : public TTypedAttributes<COOMetaAutoReload> {
    RUNTIME_CLASS_DECLARE(COOMetaAutoReload)
public:
    static constexpr int32_t kElementId = 146;
    COOMetaAutoReload() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOMetaAutoReload>> AttributeRows() noexcept;
};

class COOMetaDocumentStatistic : public TTypedAttributes<COOMetaDocumentStatistic> {
    RUNTIME_CLASS_DECLARE(COOMetaDocumentStatistic)
public:
    static constexpr int32_t kElementId = 149;
    COOMetaDocumentStatistic() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOMetaDocumentStatistic>> AttributeRows() noexcept;

    int32_t m_frameCount = 0;
    int32_t m_cellCount = 0;
    int32_t m_characterCount = 0;
    int32_t m_drawCount = 0;
    int32_t m_imageCount = 0;
    int32_t m_objectCount = 0;
    int32_t m_oleObjectCount = 0;
    int32_t m_pageCount = 0;
    int32_t m_paragraphCount = 0;
    int32_t m_rowCount = 0;
    int32_t m_tableCount = 0;
    int32_t m_wordCount = 0;
    int32_t m_nonWhitespaceCharacterCount = 0;
    int32_t m_sentenceCount = 0;
    int32_t m_syllableCount = 0;
};

class COOMetaHyperlinkBehaviour : public TTypedAttributes<COOMetaHyperlinkBehaviour> {
    RUNTIME_CLASS_DECLARE(COOMetaHyperlinkBehaviour)
public:
    static constexpr int32_t kElementId = 153;
    COOMetaHyperlinkBehaviour() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOMetaHyperlinkBehaviour>> AttributeRows() noexcept;
};

class COOMetaTemplate : public TTypedAttributes<COOMetaTemplate> {
    RUNTIME_CLASS_DECLARE(COOMetaTemplate)
public:
    static constexpr int32_t kElementId = 158;
    COOMetaTemplate() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOMetaTemplate>> AttributeRows() noexcept;

    CXMLDateTime m_date;
};

class COOMetaUserDefined : public TTextOnlyElement<TTypedAttributes<COOMetaUserDefined>> {
    RUNTIME_CLASS_DECLARE(COOMetaUserDefined)
public:
    static constexpr int32_t kElementId = 159;
    COOMetaUserDefined() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOMetaUserDefined>> AttributeRows() noexcept;
};

// The text-only elements without attributes of their own.
#define NIMBREL_META_TEXT(Class, Id)              \
    class Class : public TTextOnlyElement<> {     \
        RUNTIME_CLASS_DECLARE(Class)              \
    public:                                       \
        static constexpr int32_t kElementId = Id; \
        Class() = default;                        \
    };
NIMBREL_META_TEXT(COOMetaCreationDate, 147)
NIMBREL_META_TEXT(COOMetaDateString, 148)
NIMBREL_META_TEXT(COOMetaEditingCycles, 150)
NIMBREL_META_TEXT(COOMetaEditingDuration, 151)
NIMBREL_META_TEXT(COOMetaGenerator, 152)
NIMBREL_META_TEXT(COOMetaInitialCreator, 154)
NIMBREL_META_TEXT(COOMetaKeyword, 155)
NIMBREL_META_TEXT(COOMetaPrintDate, 156)
NIMBREL_META_TEXT(COOMetaPrintedBy, 157)
#undef NIMBREL_META_TEXT
