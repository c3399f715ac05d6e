// The remaining vtx: elements of a transcript: its state, its identifier and two ranges.
//
// COOVtxTranscriptState ("vtx:transcript-state", id 20, text): the state is the element's
// text, "draft" (0), "final" (1) or "final-synchronized" (2); any other text reads as
// draft. vtx:last-state-change (date-time) records when it last changed. A new or cleared
// element is "draft" with the current local time (from the platform clock, to the second,
// no zone); the file's text and attribute replace both when it is read. Restoring those
// defaults marks nothing, so recycling an element never touches the tree it left.
//
// COOVtxUuid ("vtx:uuid", id 19, text): the document's identifier is its text (a GUID).
//
// COOVtxRange ("vtx:range", id 18, empty): vtx:end-timestamp and vtx:start-timestamp,
// centiseconds read with ParseTimestamp, -1 when absent.
//
// COOVtxPagelineRange ("vtx:pageline-range", id 15, empty): vtx:end-pageline and
// vtx:start-pageline, kept as text.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "XMLlib/Attributes/TypedAttributes.h"
#include "XMLlib/Text/TextOnlyElement.h"

class COOVtxTranscriptState : public TTextOnlyElement<> {
    RUNTIME_CLASS_DECLARE(COOVtxTranscriptState)
public:
    static constexpr int32_t kElementId = 20;
    static constexpr int32_t kDraft = 0;
    static constexpr int32_t kFinal = 1;
    static constexpr int32_t kFinalSynchronized = 2;

    COOVtxTranscriptState() { ResetDefaults(); }

    // vtx:last-state-change through SetVtxLastStateChange; others to the base.
    bool SetAttribute(const char16_t* name, const char16_t* value) override;
    // The date-time cleared, the text "draft", the attribute the current local time.
    void ResetDefaults() override;
    // The base Clear, then the defaults again (Clear empties the text after them).
    void Clear() override;

    // Sets the text (marking the element modified) to GetStateName(state); true.
    virtual bool SetState(int32_t state);
    // 1 "final", 2 "final-synchronized", any other number "draft".
    virtual const char16_t* GetStateName(int32_t state) const;
    // The text compared exactly: "draft" 0, "final" 1, "final-synchronized" 2; else 0.
    virtual int32_t GetState() const;
    // Marks modified, takes the value, stores its text (mode 0 of CXMLDateTime::Format).
    virtual bool SetVtxLastStateChangeValue(const CXMLDateTime& value);
    // Marks modified, parses the text (a refused text leaves the value cleared), stores it.
    virtual bool SetVtxLastStateChange(const char16_t* text);

    CXMLDateTime m_lastStateChange;

private:
    void RestoreDefaults();
};

class COOVtxUuid : public TTextOnlyElement<> {
    RUNTIME_CLASS_DECLARE(COOVtxUuid)
public:
    static constexpr int32_t kElementId = 19;
    COOVtxUuid() = default;
};

class COOVtxRange : public TTypedAttributes<COOVtxRange> {
    RUNTIME_CLASS_DECLARE(COOVtxRange)
public:
    static constexpr int32_t kElementId = 18;
    COOVtxRange() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOVtxRange>> AttributeRows() noexcept;

    // vtx:end-timestamp and vtx:start-timestamp; others to the base.
    bool SetAttribute(const char16_t* name, const char16_t* value) override;
    void ResetDefaults() override;

    bool SetVtxEndTimestamp(const char16_t* text);
    bool SetVtxStartTimestamp(const char16_t* text);

    int32_t m_endTimestamp = -1;
    int32_t m_startTimestamp = -1;
};

class COOVtxPagelineRange : public TTypedAttributes<COOVtxPagelineRange> {
    RUNTIME_CLASS_DECLARE(COOVtxPagelineRange)
public:
    static constexpr int32_t kElementId = 15;
    COOVtxPagelineRange() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOVtxPagelineRange>> AttributeRows() noexcept;

    bool SetVtxEndPageline(const char16_t* t) { return SetTextAttribute(*this, u"vtx:end-pageline", t); }
    bool SetVtxStartPageline(const char16_t* t) { return SetTextAttribute(*this, u"vtx:start-pageline", t); }
};
