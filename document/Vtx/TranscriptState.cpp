// Transcript state, identifier and ranges; see TranscriptState.h.
#include "document/Vtx/TranscriptState.h"

#include "document/Vtx/Timestamp.h"
#include "platform/clock.h"

RUNTIME_CLASS_IMPLEMENT(COOVtxTranscriptState, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOVtxUuid, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOVtxRange, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOVtxPagelineRange, CXMLAttributesElement)

namespace {
// vtx:range has no row of its own kind (timestamps); its two attributes are set by hand.
constexpr TAttributeRow<COOVtxRange> kRangeRows[] = {
    TAttributeRow<COOVtxRange>::Text(u"vtx:end-timestamp"),
    TAttributeRow<COOVtxRange>::Text(u"vtx:start-timestamp"),
};
// Both pageline bounds are Text rows with no member, so they exist only as attribute text.
constexpr TAttributeRow<COOVtxPagelineRange> kPagelineRows[] = {
    TAttributeRow<COOVtxPagelineRange>::Text(u"vtx:end-pageline"),
    TAttributeRow<COOVtxPagelineRange>::Text(u"vtx:start-pageline"),
};
}  // namespace

// ---- COOVtxTranscriptState ----

bool COOVtxTranscriptState::SetAttribute(const char16_t* name, const char16_t* value) {
    // Both name and value must be non-null to reach the date-time setter. Anything else goes to
    // the base unchanged.
    if (name && value && std::u16string_view(name) == u"vtx:last-state-change") return SetVtxLastStateChange(value);
    return TTextOnlyElement::SetAttribute(name, value);
}

void COOVtxTranscriptState::RestoreDefaults() {
    // The holder's own SetText and the map: defaults mark nothing (see the header).
    CTextHolderImpl::SetText(GetStateName(kDraft));
    // The moment of the reset becomes the default. So each new or cleared element carries the
    // local time at which it was made, not the time it was read.
    m_lastStateChange = CXMLDateTime::FromLocalTime(nimbrel::platform::Clock().LocalTime());
    // SetStatic writes the attribute map directly instead of going through
    // SetVtxLastStateChangeValue, which would mark the element modified.
    Attributes().SetStatic(u"vtx:last-state-change", m_lastStateChange.Format(CXMLDateTime::kFormatChoose));
}

// The date-time is cleared after the base defaults and before RestoreDefaults fills it, so no
// value from an earlier use survives.
void COOVtxTranscriptState::ResetDefaults() {
    TTextOnlyElement::ResetDefaults();
    m_lastStateChange.Clear();
    RestoreDefaults();
}

// Without RestoreDefaults afterwards a cleared state would have no text. GetState would still read
// that as draft, but the attribute would be missing.
void COOVtxTranscriptState::Clear() {
    TTextOnlyElement::Clear();
    RestoreDefaults();
}

// Unknown numbers are stored as "draft", so SetState(7) followed by GetState() gives 0.
bool COOVtxTranscriptState::SetState(int32_t state) {
    SetText(GetStateName(state));
    return true;
}

const char16_t* COOVtxTranscriptState::GetStateName(int32_t state) const {
    if (state == kFinal) return u"final";
    if (state == kFinalSynchronized) return u"final-synchronized";
    return u"draft";
}

// A null text reads as kDraft, as does any other spelling such as "Final" or "draft ".
int32_t COOVtxTranscriptState::GetState() const {
    const char16_t* text = GetText();
    if (!text) return kDraft;
    const std::u16string_view t(text);
    if (t == u"final") return kFinal;
    if (t == u"final-synchronized") return kFinalSynchronized;
    return kDraft;
}

bool COOVtxTranscriptState::SetVtxLastStateChangeValue(const CXMLDateTime& value) {
    return SetDateTimeAttributeValue(*this, u"vtx:last-state-change", value, m_lastStateChange);
}

// Clearing first means that a text the parser refuses leaves no stale date from before.
bool COOVtxTranscriptState::SetVtxLastStateChange(const char16_t* text) {
    m_lastStateChange.Clear();
    return SetDateTimeAttribute(*this, u"vtx:last-state-change", text, m_lastStateChange);
}

// ---- COOVtxRange, COOVtxPagelineRange ----

std::span<const TAttributeRow<COOVtxRange>> COOVtxRange::AttributeRows() noexcept {
    return kRangeRows;
}
std::span<const TAttributeRow<COOVtxPagelineRange>> COOVtxPagelineRange::AttributeRows() noexcept {
    return kPagelineRows;
}

// The two timestamp names go through setters that also keep the parsed centiseconds. A null name
// or value falls to the base.
bool COOVtxRange::SetAttribute(const char16_t* name, const char16_t* value) {
    if (name && value) {
        const std::u16string_view n(name);
        if (n == u"vtx:end-timestamp") return SetVtxEndTimestamp(value);
        if (n == u"vtx:start-timestamp") return SetVtxStartTimestamp(value);
    }
    return TTypedAttributes::SetAttribute(name, value);
}

// No row manages the two timestamps, so both go back to -1 by hand after the base defaults.
void COOVtxRange::ResetDefaults() {
    TTypedAttributes::ResetDefaults();
    m_endTimestamp = kNoTimestamp;
    m_startTimestamp = kNoTimestamp;
}

// The text is stored first, and the value is parsed only when that succeeds, so a failure leaves
// the previous number. For example, "00:00:05.00" gives 500.
bool COOVtxRange::SetVtxEndTimestamp(const char16_t* text) {
    if (!SetTextAttribute(*this, u"vtx:end-timestamp", text)) return false;
    m_endTimestamp = ParseTimestamp(text);
    return true;
}

// This works the same way as the end timestamp. The empty text parses to -1.
bool COOVtxRange::SetVtxStartTimestamp(const char16_t* text) {
    if (!SetTextAttribute(*this, u"vtx:start-timestamp", text)) return false;
    m_startTimestamp = ParseTimestamp(text);
    return true;
}
