// Annotations, issues, notes and file positions; see Annotations.h.
#include "document/Vtx/Annotations.h"

#include <string>

#include "document/Office/Guid.h"
#include "document/Vtx/ChildElements.h"
#include "document/Vtx/IssueDefs.h"
#include "document/Vtx/NoCase.h"
#include "document/Vtx/Timestamp.h"
#include "document/Vtx/TranscriptState.h"

RUNTIME_CLASS_IMPLEMENT(COOVtxIssue, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOVtxIssues, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOVtxNote, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOVtxFilePosition, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOVtxAnnotation, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOVtxAnnotations, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOVtxAnnotationsDocument, CXMLAttributesElement)

namespace {

// The issue name has no member, so GetIssueName reads it back from the stored attribute text.
constexpr TAttributeRow<COOVtxIssue> kIssueRows[] = {
    TAttributeRow<COOVtxIssue>::Text(u"vtx:issue-name"),
};

using FP = COOVtxFilePosition;
using FpRow = TAttributeRow<FP>;
// vtx:pos-nearest-timestamp is not a row: SetAttribute routes it to SetVtxPosNearestTimestamp, and
// ResetDefaults resets it by hand. vtx:pos-version defaults to 1, the other ints to 0.
constexpr FpRow kFilePositionRows[] = {
    FpRow::Int(u"vtx:pos-last-known-file-length", &FP::m_lastKnownFileLength, 0),
    FpRow::Int(u"vtx:pos-last-known-file-position", &FP::m_lastKnownFilePosition, 0),
    FpRow::Text(u"vtx:pos-nearby-text-hex"),
    FpRow::Int(u"vtx:pos-offset-from-timestamp", &FP::m_offsetFromTimestamp, 0),
    FpRow::Int(u"vtx:pos-offset-in-nearby-text", &FP::m_offsetInNearbyText, 0),
    FpRow::Int(u"vtx:pos-version", &FP::m_version, 1),
};

using AN = COOVtxAnnotation;
using AnRow = TAttributeRow<AN>;
constexpr AnRow kAnnotationRows[] = {
    AnRow::Int(u"vtx:last-known-start-line", &AN::m_startLine, 0),
    AnRow::Int(u"vtx:last-known-start-line-offset", &AN::m_startLineOffset, 0),
    AnRow::Int(u"vtx:last-known-start-page", &AN::m_startPage, 0),
    AnRow::Int(u"vtx:last-known-stop-line", &AN::m_stopLine, 0),
    AnRow::Int(u"vtx:last-known-stop-line-offset", &AN::m_stopLineOffset, 0),
    AnRow::Int(u"vtx:last-known-stop-page", &AN::m_stopPage, 0),
    AnRow::DateTime(u"vtx:last-modified", &AN::m_lastModified),
    AnRow::Bool(u"vtx:mark", &AN::m_mark, false),
};

}  // namespace

// ---- COOVtxIssue, COOVtxIssues ----

std::span<const TAttributeRow<COOVtxIssue>> COOVtxIssue::AttributeRows() noexcept {
    return kIssueRows;
}

std::u16string_view COOVtxIssue::GetIssueName() const {
    const char16_t* name = FindAttributeText(u"vtx:issue-name");
    // A missing attribute becomes an empty view, so an issue without a name matches "" in
    // HasIssueName and FindIssue.
    return name ? std::u16string_view(name) : std::u16string_view();
}

bool COOVtxIssue::HasIssueName(std::u16string_view name) const {
    return EqualsNoCase(GetIssueName(), name);
}

COOVtxIssue* COOVtxIssues::FindIssue(std::u16string_view name) const {
    const int32_t count = GetChildCount();
    for (int32_t i = 0; i < count; ++i) {
        CXMLElementBase* child = GetChild(static_cast<uint32_t>(i));
        if (!child || !child->IsKindOf(RUNTIME_CLASS(COOVtxIssue))) continue;
        auto* issue = static_cast<COOVtxIssue*>(child);
        if (issue->HasIssueName(name)) return issue;
    }
    return nullptr;
}

// ---- COOVtxFilePosition ----

std::span<const TAttributeRow<COOVtxFilePosition>> COOVtxFilePosition::AttributeRows() noexcept {
    return kFilePositionRows;
}

bool COOVtxFilePosition::SetAttribute(const char16_t* name, const char16_t* value) {
    // Checked before the rows because the timestamp has no row; a null name or value goes straight
    // to the base.
    if (name && value && std::u16string_view(name) == u"vtx:pos-nearest-timestamp")
        return SetVtxPosNearestTimestamp(value);
    return TTypedAttributes::SetAttribute(name, value);
}

void COOVtxFilePosition::ResetDefaults() {
    TTypedAttributes::ResetDefaults();
    // The timestamp is not among the rows, so it is set back to kNoTimestamp here, after the base
    // reset.
    m_nearestTimestamp = kNoTimestamp;
}

bool COOVtxFilePosition::SetVtxPosNearestTimestamp(const char16_t* text) {
    if (!text) return false;
    // Marked modified before anything changes; the member gets the parsed value and the attribute
    // list the text exactly as given, whatever ParseTimestamp makes of it.
    SetModified();
    m_nearestTimestamp = ParseTimestamp(text);
    Attributes().SetStatic(u"vtx:pos-nearest-timestamp", text);
    return true;
}

// ---- COOVtxAnnotation ----

std::span<const TAttributeRow<COOVtxAnnotation>> COOVtxAnnotation::AttributeRows() noexcept {
    return kAnnotationRows;
}

void COOVtxAnnotation::ResetDefaults() {
    TTypedAttributes::ResetDefaults();
    m_issues = nullptr;
    m_note = nullptr;
    m_start = m_stop = nullptr;
}

// Any cached pointer to the child about to go is nulled first, so none outlives its element; the
// base's answer is returned unchanged.
bool COOVtxAnnotation::OnPreChildRemoval(uint32_t index) {
    const CXMLElementBase* child = GetChild(index);
    if (child == m_issues) m_issues = nullptr;
    if (child == m_note) m_note = nullptr;
    if (child == m_start) m_start = nullptr;
    if (child == m_stop) m_stop = nullptr;
    return TTypedAttributes::OnPreChildRemoval(index);
}

bool COOVtxAnnotation::EndLoad(uint32_t endPosition) {
    // The caches are emptied first: GetIssues returns a cached pointer without searching, so a
    // stale one from an earlier load would skip the search and the creation below.
    m_issues = nullptr;
    m_note = nullptr;
    m_start = m_stop = nullptr;
    if (!TTypedAttributes::EndLoad(endPosition)) return false;
    // 1. The issues, appended when missing.
    if (!GetIssues(true)) return false;
    // 2. The note, right after the issues when missing.
    uint32_t at = 0;
    m_note = static_cast<COOVtxNote*>(FindChildElement(this, u"vtx:note", RUNTIME_CLASS(COOVtxNote)));
    if (!m_note) {
        // FindChild sets `at` to the issues' index and the note goes right after, e.g. issues at
        // index 2 put a new note at 3.
        if (!FindChild(m_issues, &at)) return false;
        CXMLElementBase* note = InsertNewChild(this, u"vtx:note", at + 1);
        if (!note || !note->IsKindOf(RUNTIME_CLASS(COOVtxNote))) return false;
        m_note = static_cast<COOVtxNote*>(note);
    }
    // 3. The start and the stop position: the first file position and the next one after it.
    const SRuntimeClass* fp = RUNTIME_CLASS(COOVtxFilePosition);
    // `at` receives the first file position's index and the stop is searched from the next one.
    // Example: positions at 1 and 4 give start 1, stop 4; a lone one at 1 becomes the start.
    m_start = static_cast<COOVtxFilePosition*>(FindChildElement(this, u"vtx:file-position", fp, &at));
    if (m_start)
        m_stop = static_cast<COOVtxFilePosition*>(FindChildElement(this, u"vtx:file-position", fp, nullptr, at + 1));
    // Each slot still empty gets a position appended; start is filled before stop, so with none
    // present they end up as the last two children, start first.
    for (COOVtxFilePosition** slot : {&m_start, &m_stop}) {
        if (*slot) continue;
        CXMLElementBase* made = InsertNewChild(this, u"vtx:file-position", static_cast<uint32_t>(GetChildCount()));
        if (!made || !made->IsKindOf(fp)) return false;
        *slot = static_cast<COOVtxFilePosition*>(made);
    }
    return true;
}

COOVtxIssues* COOVtxAnnotation::GetIssues(bool create) {
    // A cached pointer returns at once; otherwise the first vtx:issues child is taken, and only
    // when there is none and `create` is set is one appended.
    if (m_issues) return m_issues;
    m_issues = static_cast<COOVtxIssues*>(FindChildElement(this, u"vtx:issues", RUNTIME_CLASS(COOVtxIssues)));
    if (m_issues || !create) return m_issues;
    CXMLElementBase* made = InsertNewChild(this, u"vtx:issues", static_cast<uint32_t>(GetChildCount()));
    // A created element of another class leaves the cache null, so the call answers null.
    if (made && made->IsKindOf(RUNTIME_CLASS(COOVtxIssues))) m_issues = static_cast<COOVtxIssues*>(made);
    return m_issues;
}

COOVtxIssueDefs* COOVtxAnnotation::FindIssueDefs() const {
    // Walks up from the parent; the first annotations document met answers, even when its
    // GetIssueDefs is null, and the walk stops there.
    for (CXMLElementBase* up = GetParent(); up; up = up->GetParent()) {
        if (up->IsKindOf(RUNTIME_CLASS(COOVtxAnnotationsDocument)))
            return static_cast<COOVtxAnnotationsDocument*>(up)->GetIssueDefs();
    }
    return nullptr;
}

void COOVtxAnnotation::Colors(uint32_t* text, uint32_t* background) {
    *text = kDefaultTextColor;
    *background = kDefaultBackgroundColor;
    // The defaults are set first so every early return leaves them. GetIssues runs with create
    // set, so asking for a colour can add a vtx:issues child.
    COOVtxIssues* issues = GetIssues(true);
    if (!issues) return;
    const int32_t n = issues->GetChildCount();
    if (n == 0) return;
    // Two issues count as one when either has no name. Example: issues "A" and "" give n == 2 and
    // FindIssue("") succeeds, so child 0 decides; three issues, or two named ones, give cyan.
    if (n > 1 && !(n == 2 && issues->FindIssue(u""))) {
        *background = kSeveralIssuesBackground;
        return;
    }
    CXMLElementBase* first = issues->GetChild(0);
    // A first child that is not an issue is looked up as an issue without a name.
    const std::u16string_view name = first && first->IsKindOf(RUNTIME_CLASS(COOVtxIssue))
                                         ? static_cast<COOVtxIssue*>(first)->GetIssueName()
                                         : std::u16string_view();
    COOVtxIssueDefs* defs = FindIssueDefs();
    COOVtxIssueDef* def = defs ? defs->FindIssueDef(name, true) : nullptr;
    // With no definitions reachable, or none of this name, the defaults stand; otherwise a
    // transparent definition background is shown as the default background.
    if (!def) return;
    *text = def->m_textColor;
    *background = def->m_backgroundColor == kColorTransparent ? kDefaultBackgroundColor : def->m_backgroundColor;
}

uint32_t COOVtxAnnotation::GetTextColor() {
    uint32_t text = 0, background = 0;
    Colors(&text, &background);
    return text;
}

uint32_t COOVtxAnnotation::GetBackgroundColor() {
    uint32_t text = 0, background = 0;
    Colors(&text, &background);
    return background;
}

// ---- COOVtxAnnotations ----

CVLHighlight* COOVtxAnnotations::GetHighlight(int32_t index) {
    // Out-of-range indexes give null. dynamic_cast crosses from the element base to the
    // CVLHighlight base; a child that is not a highlight also gives null, though GetHighlightCount
    // counts it.
    if (index < 0 || index >= GetChildCount()) return nullptr;
    CXMLElementBase* child = GetChild(static_cast<uint32_t>(index));
    return dynamic_cast<CVLHighlight*>(child);
}

// ---- COOVtxAnnotationsDocument ----

void COOVtxAnnotationsDocument::Clear() {
    // The pointers are nulled before the base Clear so none is left pointing at a child it
    // removes.
    m_uuid = nullptr;
    m_issueDefs = nullptr;
    CXMLAttributesElement::Clear();
}

void COOVtxAnnotationsDocument::ResetDefaults() {
    CXMLAttributesElement::ResetDefaults();
    m_uuid = nullptr;
    m_issueDefs = nullptr;
}

bool COOVtxAnnotationsDocument::OnPreChildRemoval(uint32_t index) {
    const CXMLElementBase* child = GetChild(index);
    if (child == m_uuid) m_uuid = nullptr;
    if (child == m_issueDefs) m_issueDefs = nullptr;
    return CXMLAttributesElement::OnPreChildRemoval(index);
}

COOVtxIssueDefs* COOVtxAnnotationsDocument::GetIssueDefs() {
    if (!m_issueDefs)
        m_issueDefs =
            static_cast<COOVtxIssueDefs*>(FindChildElement(this, u"vtx:issue-defs", RUNTIME_CLASS(COOVtxIssueDefs)));
    return m_issueDefs;
}

bool COOVtxAnnotationsDocument::EndLoad(uint32_t endPosition) {
    m_uuid = nullptr;
    m_issueDefs = nullptr;
    if (!CXMLAttributesElement::EndLoad(endPosition)) return false;
    // 1. The identifier: the first one, else a new one at the front with a new GUID.
    uint32_t uuidIndex = 0;
    // uuidIndex receives the first identifier's index so the definitions can follow it; a new
    // identifier goes to index 0, hence uuidIndex 0.
    m_uuid = static_cast<COOVtxUuid*>(FindChildElement(this, u"vtx:uuid", RUNTIME_CLASS(COOVtxUuid), &uuidIndex));
    if (!m_uuid) {
        CXMLElementBase* made = InsertNewChild(this, u"vtx:uuid", 0);
        if (!made || !made->IsKindOf(RUNTIME_CLASS(COOVtxUuid))) return false;
        m_uuid = static_cast<COOVtxUuid*>(made);
        uuidIndex = 0;
        const std::u16string guid = NewGuidString();
        if (!m_uuid->SetText(guid.c_str())) return false;
    }
    // 2. The issue definitions: the first one found is kept as it is.
    if (GetIssueDefs()) return true;
    // An existing vtx:issue-defs returned early, untouched even if it holds no definitions; a new
    // one goes right after the identifier, e.g. identifier at 3 puts it at 4.
    CXMLElementBase* made = InsertNewChild(this, u"vtx:issue-defs", uuidIndex + 1);
    if (!made || !made->IsKindOf(RUNTIME_CLASS(COOVtxIssueDefs))) return false;
    m_issueDefs = static_cast<COOVtxIssueDefs*>(made);
    // 3. A new list gets the default definition: no name, red text, no background.
    if (!FindChildElement(m_issueDefs, u"vtx:issue-def", RUNTIME_CLASS(COOVtxIssueDef))) {
        // Only a list without any vtx:issue-def gets the default one, at index 0: a transparent
        // background, which Colors shows as the default background, and kDefaultIssueTextColor as
        // its text.
        CXMLElementBase* def = InsertNewChild(m_issueDefs, u"vtx:issue-def", 0);
        if (!def || !def->IsKindOf(RUNTIME_CLASS(COOVtxIssueDef))) return false;
        auto* issueDef = static_cast<COOVtxIssueDef*>(def);
        if (!issueDef->SetFoBackgroundColorValue(kColorTransparent) ||
            !issueDef->SetVtxTextColorValue(kDefaultIssueTextColor))
            return false;
    }
    return true;
}
