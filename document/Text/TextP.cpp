// The paragraph and its open/release/pin state machine; see TextP.h.
#include "document/Text/TextP.h"

#include "XMLlib/Output/XMLOutputBase.h"
#include "XMLlib/Source/XMLSource.h"
#include "document/Registry/ElementRegistry.h"
#include "document/Text/ParagraphContainer.h"

RUNTIME_CLASS_IMPLEMENT(COOTextP, COOTextSpan)

namespace {

using Row = TAttributeRow<COOTextP>;
constexpr Row kRows[] = {
    Row::Text(u"text:class-names"),
    Row::Text(u"text:cond-style-name"),
    Row::Text(u"text:style-name"),
};

ParagraphReparseFunction g_reparseHook = nullptr;

}  // namespace

ParagraphReparseFunction SetParagraphReparseHook(ParagraphReparseFunction hook) noexcept {
    const ParagraphReparseFunction previous = g_reparseHook;
    g_reparseHook = hook;
    return previous;
}

namespace {

// The document re-reads the paragraph's byte range, with the document vocabulary as the
// root vocabulary (the paragraph itself puts the paragraph vocabulary in force). A
// paragraph outside any document has nothing in a file to read: its content is what it
// holds.
bool ReparseParagraph(COOTextP& paragraph) {
    if (g_reparseHook) return g_reparseHook(paragraph);
    CXMLSource* document = paragraph.GetDocument();
    if (!document) return true;
    return document->ReparseElement(&paragraph, &DocumentVocabulary());
}

// Makes `change` to a paragraph through the tree with its content in the tree: a paragraph
// whose content is in the text only reads it first (see TextP.h) and, when the change is
// made, keeps it under its pin, also while the change waits for its caller to mark it (a
// name no row knows, a removal): a read then would take the start tag from the text again.
// False, with nothing changed, when the content cannot be read.
template <typename Change>
bool ChangeWithContent(COOTextP& paragraph, Change change) {
    if (!paragraph.IsContentOnlyInText()) return change();
    if (!paragraph.OpenParagraph()) {
        paragraph.ReleaseParagraph();
        return false;
    }
    const bool changed = change();
    if (changed) paragraph.PinParagraph();
    paragraph.ReleaseParagraph();
    return changed;
}

}  // namespace

std::span<const TAttributeRow<COOTextP>> COOTextP::AttributeRows() noexcept {
    return kRows;
}

COOTextP::COOTextP() {
    ResetDefaults();
}

COOTextP::~COOTextP() {
    try {
        ReleaseAll();
    } catch (...) {}
    DropTextIdRegistration();
}

// ---- references ----

bool COOTextP::OpenParagraph() {
    const bool first = m_references == 0;
    ++m_references;
    if (!first) return !m_openFailed;
    // A paragraph whose content could not be read stays closed until every reference is
    // given back: its bytes are the only copy of that content (see TextP.h).
    const bool openedByNested = m_openedByNested;
    m_openFailed = !ReparseParagraph(*this);
    if (m_openFailed && !openedByNested && m_openedByNested) {
        // A paragraph nested in the failed content took a reference on this one; what the
        // failed read built is gone, so is that reference (the caller's own stays).
        m_openedByNested = false;
        --m_references;
    }
    return !m_openFailed;
}

bool COOTextP::ReleaseParagraph() {
    // Nothing to give back: a release without a reference must not drive the count below 0.
    if (m_references <= 0) return true;
    if (!m_suspended && IsDirty()) PinParagraph();
    // The pin's own reference is given back only by unpinning (a write, a clean re-read,
    // Clear): a surplus release must not unload unsaved changes or leave a pin on a
    // closed paragraph.
    if (m_pinned && m_references <= 1) return true;
    --m_references;
    if (m_references == 0) {
        RemoveAllChildren();
        m_openFailed = false;
    }
    return true;
}

bool COOTextP::PinParagraph() {
    if (!m_pinned) {
        ++m_references;
        m_pinned = true;
    }
    return true;
}

void COOTextP::ReleaseAll() {
    m_openFailed = false;
    m_pinned = false;
    m_openedByNested = false;
    const bool suspended = m_suspended;
    m_suspended = true;  // dropping references must not pin again
    while (m_references > 0) ReleaseParagraph();
    m_suspended = suspended;
}

bool COOTextP::IsContentOnlyInText() const {
    // Closed and changed through the tree: the parser sets attributes while the paragraph is
    // suspended, a raw edit marks it before its bytes change (the read after it reads them).
    if (m_references > 0 || m_suspended) return false;
    CXMLSource* document = GetDocument();
    if (!document || document->GetEditOrigin() != CXMLSource::EEditOrigin::kTree) return false;
    // A paragraph not in the text yet has an empty range (and, recycled, may still carry the
    // tag lengths of its last use): only a range that holds both tags and content counts.
    uint32_t end = 0, contentEnd = 0;
    const uint32_t start = GetRange(&end);
    const uint32_t contentStart = GetContentRange(&contentEnd);
    return start != kNoPosition && start < end && start <= contentStart && contentStart < contentEnd &&
           contentEnd <= end;
}

// ---- element hierarchy ----

void COOTextP::Clear() {
    ReleaseAll();
    m_suspended = true;
    TTypedAttributes::Clear();
}

COOParagraphContainer* COOTextP::GetParagraphContainer() const {
    for (CXMLElementBase* e = GetParent(); e; e = e->GetParent())
        if (e->IsKindOf(RUNTIME_CLASS(COOParagraphContainer))) return static_cast<COOParagraphContainer*>(e);
    return nullptr;
}

bool COOTextP::SetParent(CXMLElementBase* parent) {
    TTypedAttributes::SetParent(parent);
    if (!parent) return true;
    if (!GetParagraphContainer()) return false;
    // The nearest paragraph above is opened once on behalf of the paragraphs nested in it.
    for (CXMLElementBase* e = parent; e; e = e->GetParent()) {
        if (e->IsKindOf(RUNTIME_CLASS(COOTextP))) {
            auto* outer = static_cast<COOTextP*>(e);
            if (!outer->m_openedByNested) {
                outer->m_openedByNested = true;
                outer->OpenParagraph();
            }
            break;
        }
    }
    return true;
}

bool COOTextP::InsertChild(uint32_t index, CXMLElementBase* child) {
    if (m_openFailed) return false;
    // A child put beside content that is in the text only would be written without it.
    if (IsContentOnlyInText()) return false;
    if (m_references == 0 && !PinParagraph()) return false;
    return TTypedAttributes::InsertChild(index, child);
}

bool COOTextP::ReplaceChild(uint32_t index, CXMLElementBase* child) {
    if (m_openFailed) return false;
    if (IsContentOnlyInText()) return false;
    if (m_references == 0 && !PinParagraph()) return false;
    return TTypedAttributes::ReplaceChild(index, child);
}

bool COOTextP::EndLoad(uint32_t endPosition) {
    if (!TTypedAttributes::EndLoad(endPosition)) return false;
    if (!GetParagraphContainer()) return false;
    if (m_pinned && !IsDirty()) {
        bool childDirty = false;
        for (int32_t i = 0; i < GetChildCount() && !childDirty; ++i) {
            const CXMLElementBase* child = GetChild(static_cast<uint32_t>(i));
            childDirty = child && child->IsDirty();
        }
        if (childDirty) {
            m_childModified = true;  // keeps the pin until the dirty child is written
        } else {
            m_pinned = false;
            ReleaseParagraph();
        }
    }
    return true;
}

bool COOTextP::SetAttribute(const char16_t* name, const char16_t* value) {
    return ChangeWithContent(*this, [&] {
        if (name && value && std::u16string_view(name) == u"text:id") return SetTextId(value);
        return TTypedAttributes::SetAttribute(name, value);
    });
}

bool COOTextP::RemoveAttribute(const char16_t* name) {
    return ChangeWithContent(*this, [&] { return TTypedAttributes::RemoveAttribute(name); });
}

bool COOTextP::ClearAttributes() {
    return ChangeWithContent(*this, [&] { return TTypedAttributes::ClearAttributes(); });
}

bool COOTextP::HoldContent() {
    return OpenParagraph();
}

void COOTextP::ReleaseContent() {
    ReleaseParagraph();
}

void COOTextP::SetModified() {
    // The typed setters mark before they store: the content is read here, before the
    // change. A failed read keeps its reference (the paragraph stays open-failed), so no
    // writer writes the paragraph over its bytes, the only copy of its content.
    const bool readFirst = IsContentOnlyInText();
    if (readFirst) OpenParagraph();
    TTypedAttributes::SetModified();
    if (!m_suspended) PinParagraph();
    if (readFirst) ReleaseParagraph();
}

void COOTextP::OnChildModified(CXMLElementBase* child) {
    TTypedAttributes::OnChildModified(child);
    if (m_suspended) return;
    // Pinned, so the changed content stays until it is written. The paragraph itself is not
    // marked: the save then writes the changed children alone (a paragraph growing at its
    // end costs a save what was added), not the whole paragraph.
    PinParagraph();
}

const CXMLVocabulary* COOTextP::GetChildVocabulary(bool* build) {
    if (m_references > 0) {
        if (build) *build = true;
        return &ParagraphVocabulary();
    }
    if (build) *build = false;
    return nullptr;
}

bool COOTextP::WriteXml(CXMLOutputBase& output) {
    if (m_openFailed) return false;
    if (m_references > 0) {
        const bool written = TTypedAttributes::WriteXml(output);
        if (written && output.IsEnabled() && m_pinned) {
            m_pinned = false;
            ReleaseParagraph();
        }
        return written;
    }
    // A closed paragraph has no unsaved changes: the in-place writer never needs it.
    if (output.IsEnabled()) return false;
    if (!OpenParagraph()) {
        ReleaseParagraph();
        return false;
    }
    const bool written = TTypedAttributes::WriteXml(output);
    if (!ReleaseParagraph()) return false;
    return written;
}

bool COOTextP::BeforeWrite(CXMLOutputBase& output) {
    // Its content is not in the tree: writing it from the tree would lose it.
    if (m_openFailed) return false;
    if (m_references > 0) return true;
    if (output.IsEnabled() || m_pinned) return false;
    if (!OpenParagraph()) {
        ReleaseParagraph();
        return false;
    }
    m_pinned = true;  // the reference just taken is the pin until AfterWrite
    return true;
}

bool COOTextP::AfterWrite(CXMLOutputBase& output) {
    m_childModified = false;
    ClearModified();
    if (output.IsEnabled() && m_pinned) {
        m_pinned = false;
        ReleaseParagraph();
    }
    return true;
}

void COOTextP::ResetDefaults() {
    TTypedAttributes::ResetDefaults();
    DropTextIdRegistration();
}

// ---- text:id ----

bool COOTextP::SetTextId(const char16_t* idText) {
    if (!idText) return false;
    COOParagraphContainer* container = GetParagraphContainer();
    if (!container) return false;
    SetModified();
    const char16_t* key = nullptr;
    if (!container->RegisterTextId(idText, this, &key)) return false;
    // The new entry is in; the paragraph's earlier one (if any) goes.
    COOParagraphContainer* const oldContainer = m_textIdContainer;
    const char16_t* const oldKey = m_textIdKey;
    if (oldContainer && oldKey) oldContainer->EraseTextIdEntry(oldKey, this);
    m_textIdKey = key;
    m_textIdContainer = container;
    Attributes().SetStatic(u"text:id", idText);
    return true;
}

void COOTextP::DropTextIdRegistration() noexcept {
    if (m_textIdContainer) m_textIdContainer->UnregisterParagraph(this);
    m_textIdContainer = nullptr;
    m_textIdKey = nullptr;
}

void COOTextP::ForgetTextIdRegistration(const COOParagraphContainer* container) noexcept {
    if (container != m_textIdContainer) return;
    m_textIdContainer = nullptr;
    m_textIdKey = nullptr;
}
