// COOTextP: "text:p", the paragraph, whose content is loaded from the file on demand.
//
// A paragraph is created when the file is parsed, but its children (text nodes, spans,
// spaces, line breaks, steno stamps, fields) exist only while somebody holds it open.
// Opening asks the document to re-read the paragraph's byte range; the last release
// removes the children again. A paragraph with unsaved changes holds one reference of its
// own, the pin, so it cannot be unloaded before its changes are written.
//
// States:
//
//                 OpenParagraph (re-read)        SetModified / OnChildModified /
//     closed  ----------------------------->  open  -- ReleaseParagraph when dirty -->  open+pinned
//   count 0   <-----------------------------  count>0     (PinParagraph)               count>0, pinned
//  no content   release bringing count to 0                                             content kept
//      |                                                                                    |
//      +-- SetModified / Set-, Remove-, ClearAttributes: re-read, then pin ----------------->+
//      +-- InsertChild / ReplaceChild, no content in the text: PinParagraph (no re-read) ---->+
//      <------------ AfterWrite / in-place WriteXml / EndLoad when clean: unpin + release ---+
//
//   OpenParagraph     count+1; from 0 the document re-reads the paragraph (the reference
//                     counts even when that fails: the caller releases it either way)
//   ReleaseParagraph  (unless suspended) a dirty paragraph pins first; then count-1; at 0
//                     the children are removed. At count 0 it does nothing, and it never
//                     drops the pin's own reference (only unpinning gives that back).
//   PinParagraph      when not pinned: count+1, pinned
//   Clear / destroy   flags cleared, released while the count is above 0
// While notifications are suspended (Construct to EndLoad, and during Clear) changes do
// not pin.
//
// A change through the tree to a closed paragraph whose content is in the text (its own
// attributes set, removed or cleared, a typed setter, SetModified) first reads that content, as an
// open would, and leaves the paragraph pinned with it: the save writes a changed paragraph
// whole from the tree, and whoever opens it later finds its content, not an empty
// paragraph. A child cannot be inserted into such a paragraph until it is opened (an index
// among no children says nothing about where the child goes in the content). A paragraph
// without content in the text (new, or written empty) is pinned without a read, as before.
// While a raw edit is being marked nothing is read: the bytes are about to change, and the
// read that follows the edit reads them.
//
// A paragraph of a loaded file whose content fails to be read when it is opened stays
// closed: OpenParagraph answers false (the parser's result says why), nothing of the failed
// read stays in the tree, and until every reference is given back further opens answer
// false, children cannot be inserted or replaced and the writers refuse it, so its bytes,
// the only copy of its content, are never written over.
//
// Nested paragraphs (a paragraph in a note or text box inside another): when one is
// attached, its nearest paragraph ancestor is opened once on its behalf; that reference is
// dropped only by the ancestor's Clear or destruction.
//
// A paragraph must stand below a paragraph container (COOParagraphContainer); SetParent,
// EndLoad and SetTextId answer false otherwise.
//
// Re-reading goes through the paragraph re-read hook (SetParagraphReparseHook): by default
// the document's re-parse of the element's byte range with the document vocabulary.
#pragma once

#include <cstdint>
#include <span>

#include "XMLlib/Attributes/TypedAttributes.h"
#include "document/Text/TextSpan.h"

class COOParagraphContainer;
class COOTextP;
class CXMLVocabulary;

// Re-reads a paragraph's content from its document; true on success.
using ParagraphReparseFunction = bool (*)(COOTextP& paragraph);
// Replaces the re-read function (null restores the default); returns the previous one.
// For tests and for the document source, which installs its re-parse.
ParagraphReparseFunction SetParagraphReparseHook(ParagraphReparseFunction hook) noexcept;

class COOTextP : public TTypedAttributes<COOTextP, COOTextSpan> {
    RUNTIME_CLASS_DECLARE(COOTextP)
public:
    COOTextP();
    // Clears both flags and drops every remaining reference (the last unloads the
    // children); erases its text:id entry.
    ~COOTextP() override;

    static std::span<const TAttributeRow<COOTextP>> AttributeRows() noexcept;

    // ---- element hierarchy overrides ----
    void Clear() override;
    bool SetParent(CXMLElementBase* parent) override;
    bool ReplaceChild(uint32_t index, CXMLElementBase* child) override;
    bool InsertChild(uint32_t index, CXMLElementBase* child) override;
    bool EndLoad(uint32_t endPosition) override;
    // text:id through SetTextId; the rows (class-names, cond-style-name, style-name);
    // other names to the span. A closed paragraph reads its content first (see the top);
    // false, nothing changed, when that fails.
    bool SetAttribute(const char16_t* name, const char16_t* value) override;
    // As SetAttribute: a closed paragraph reads its content first.
    bool RemoveAttribute(const char16_t* name) override;
    // As SetAttribute: a closed paragraph reads its content first (read after, it would
    // bring the cleared attributes back from the text).
    bool ClearAttributes() override;
    // OpenParagraph (its result) / ReleaseParagraph: a copy reads a closed paragraph's
    // content, and the paragraph copied onto reads its own before it is replaced.
    bool HoldContent() override;
    void ReleaseContent() override;
    void SetModified() override;
    void OnChildModified(CXMLElementBase* child) override;
    // While open: build = true and the paragraph vocabulary; closed: build = false, null.
    const CXMLVocabulary* GetChildVocabulary(bool* build) override;
    bool WriteXml(CXMLOutputBase& output) override;
    bool BeforeWrite(CXMLOutputBase& output) override;
    bool AfterWrite(CXMLOutputBase& output) override;
    // Erases its text:id entry; key = null.
    void ResetDefaults() override;

    // ---- paragraph operations ----
    // The nearest ancestor (from the parent up) that is a paragraph container, or null.
    virtual COOParagraphContainer* GetParagraphContainer() const;
    // Takes one reference; from 0 the content is re-read (its result); else true.
    virtual bool OpenParagraph();
    // See the top; true.
    virtual bool ReleaseParagraph();
    // Takes the pin when not pinned; true.
    virtual bool PinParagraph();

    // ---- attributes ----
    // False without a paragraph container, or when it refuses; else text:id is stored.
    // The paragraph is marked modified first in any case.
    bool SetTextId(const char16_t* idText);
    bool SetTextCondStyleName(const char16_t* text) { return SetTextAttribute(*this, u"text:cond-style-name", text); }

    // ---- state ----
    int32_t GetReferenceCount() const noexcept { return m_references; }
    bool IsPinned() const noexcept { return m_pinned; }
    bool IsOpenedByNested() const noexcept { return m_openedByNested; }
    bool IsOpen() const noexcept { return m_references > 0; }
    // Closed while the text holds content of it, and being changed through the tree: a
    // change must read the content first (see the top).
    bool IsContentOnlyInText() const;
    // The last open failed to read the content (see the top); cleared at count 0.
    bool IsOpenFailed() const noexcept { return m_openFailed; }
    // The container's copy of the registered text:id, or null.
    const char16_t* GetTextIdKey() const noexcept { return m_textIdKey; }

    // Called by a container that goes away while this paragraph is registered with it.
    void ForgetTextIdRegistration(const COOParagraphContainer* container) noexcept;

private:
    void DropTextIdRegistration() noexcept;
    // Drops every reference without pinning (Clear and destruction).
    void ReleaseAll();

    const char16_t* m_textIdKey = nullptr;  // owned by m_textIdContainer
    COOParagraphContainer* m_textIdContainer = nullptr;  // where the key lives; not owned
    int32_t m_references = 0;
    bool m_pinned = false;
    bool m_openedByNested = false;
    bool m_openFailed = false;
};
