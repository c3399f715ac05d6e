// The inserters that create children by class; see Inserters.h.
#include "XMLlib/Tree/Inserters.h"

#include "XMLlib/Memory/XMLMemory.h"
#include "XMLlib/Text/XMLMark.h"
#include "XMLlib/Tree/XMLElementBase.h"
#include "XMLlib/Vocabulary/XMLVocabulary.h"

// ---- CXMLInsertOne ----

CXMLInsertOne::CXMLInsertOne(const char16_t* name, const CXMLVocabulary* vocabulary, const SRuntimeClass* runtimeClass)
    : m_name(name), m_class(runtimeClass) {
    // A class given directly wins; the vocabulary is asked only when there is no class and both a
    // vocabulary and a name exist. An unknown name leaves m_class null and the id 0.
    if (runtimeClass || !vocabulary || !name) return;
    if (const SElementDescriptor* d = vocabulary->Find(name)) {
        m_class = d->runtimeClass;
        m_elementId = d->elementId;
    }
}

CXMLInsertOne::CXMLInsertOne(const char16_t* name, const SRuntimeClass* runtimeClass, int32_t elementId)
    : m_name(name), m_class(runtimeClass), m_elementId(elementId) {}

bool CXMLInsertOne::InsertAtPosition(CXMLElementBase* parent, uint32_t index, uint32_t filePosition,
                                     CXMLElementBase** out) {
    if (!parent || !m_class) return false;
    CXMLMemory& memory = CXMLMemory::Global();
    CXMLElementBase* e = memory.NewElement(m_class);
    if (!e) return false;
    CXMLSource* document = parent->GetDocument();
    // InsertChild runs only after Construct succeeded; on either failure the tree does not hold e,
    // so it goes back to memory.
    if (!e->Construct(document, m_name, m_elementId, filePosition) || !parent->InsertChild(index, e)) {
        memory.ReleaseElement(e);
        return false;
    }
    if (document) {
        if (!e->EndLoad(filePosition)) {
            // Once inserted, the node is taken out through the parent with DeleteChildAt instead
            // of ReleaseElement.
            parent->DeleteChildAt(index);
            return false;
        }
        // A refusal leaves the node in the tree, with SetModified skipped and out unset.
        if (!parent->OnPostChildInsertion(index)) return false;
    }
    // Without a document EndLoad is never called, so the node stays suspended, yet it is still
    // marked modified.
    e->SetModified();
    if (out) *out = e;
    return true;
}

// ---- CXMLInsertTextElement ----

CXMLInsertTextElement::CXMLInsertTextElement(const char16_t* name, const CXMLVocabulary* vocabulary,
                                             const SRuntimeClass* runtimeClass, const char16_t* text, int32_t length)
    : CXMLInsertOne(name, vocabulary, runtimeClass), m_text(text), m_length(length) {}

CXMLInsertTextElement::CXMLInsertTextElement(const char16_t* name, const SRuntimeClass* runtimeClass, int32_t elementId,
                                             const char16_t* text, int32_t length)
    : CXMLInsertOne(name, runtimeClass, elementId), m_text(text), m_length(length) {}

bool CXMLInsertTextElement::InsertAtPosition(CXMLElementBase* parent, uint32_t index, uint32_t filePosition,
                                             CXMLElementBase** out) {
    // Null text is accepted only with length 0; then the copy loop does not run and only the NUL
    // is written.
    if (!parent || !m_class || m_length < 0 || (m_length > 0 && !m_text)) return false;
    CXMLMemory& memory = CXMLMemory::Global();
    CXMLElementBase* e = memory.NewElement(m_class);
    if (!e) return false;
    CXMLSource* document = parent->GetDocument();
    const auto giveBack = [&]() {
        memory.ReleaseElement(e);
        return false;
    };
    if (!e->Construct(document, m_name, m_elementId, filePosition)) return giveBack();
    // Room for the text and a NUL, which GetTextLength drops again.
    char16_t* room = e->AppendText(m_length + 1);
    if (!room) return giveBack();
    for (int32_t i = 0; i < m_length; ++i) room[i] = m_text[i];
    room[m_length] = u'\0';
    // EndLoad runs before the insertion, unlike in CXMLInsertOne, so a failure here can still give
    // the node back.
    if (document && !e->EndLoad(filePosition)) return giveBack();
    e->SetModified();
    if (!parent->InsertChild(index, e)) return giveBack();
    if (out) *out = e;
    // out is already set, so a refusal here leaves the node inserted and reported to the caller.
    if (document) return parent->OnPostChildInsertion(index);
    return true;
}

// ---- CXMLInsertPremade ----

bool CXMLInsertPremade::OnAttachElement(CXMLElementBase*) {
    // The default hook accepts every element; a subclass can refuse one and stop the attachment.
    return true;
}

bool CXMLInsertPremade::AttachTree(CXMLElementBase* element, CXMLElementBase* parent, uint32_t filePosition) {
    if (!element || !parent) return false;
    CXMLSource* document = parent->GetDocument();
    // The element keeps its own name and id and takes the document of the parent it was inserted
    // under.
    if (!element->Construct(document, element->GetName(), element->GetElementId(), filePosition)) return false;
    if (!OnAttachElement(element)) return false;
    const int32_t count = element->GetChildCount();
    for (int32_t i = 0; i < count; ++i) {
        // Each child is attached with this element as its parent, so its Construct gets the
        // document this element has just taken; a failure deep in the subtree stops every level
        // above.
        if (!AttachTree(element->GetChild(static_cast<uint32_t>(i)), element, filePosition)) return false;
        if (element->GetDocument() && !element->OnPostChildInsertion(static_cast<uint32_t>(i))) return false;
    }
    // EndLoad comes only after all children are bound, at the same file position as they were.
    if (!element->EndLoad(filePosition)) return false;
    element->SetModified();
    return true;
}

bool CXMLInsertPremade::InsertAtPosition(CXMLElementBase* parent, uint32_t index, uint32_t filePosition,
                                         CXMLElementBase** out) {
    // A parent inside the element's own subtree is refused, since the insertion would make the
    // element its own ancestor.
    if (!parent || !m_element || m_element->IsAncestorOf(parent)) return false;
    if (!parent->InsertChild(index, m_element)) return false;
    if (parent->GetDocument()) {
        if (!AttachTree(m_element, parent, filePosition)) {
            parent->RemoveChild(index, true);  // the caller keeps the element
            return false;
        }
        m_element->SetModified();
        if (out) *out = m_element;
        return parent->OnPostChildInsertion(index);
    }
    // Without a document the subtree is inserted as it is: no Construct, EndLoad or SetModified.
    if (out) *out = m_element;
    return true;
}

// ---- CXMLInsertMark ----

CXMLInsertMark::CXMLInsertMark(CXMLMarkKeeper* keeper, const char16_t* name, const SRuntimeClass* runtimeClass,
                               int32_t elementId)
    : m_keeper(keeper),
      m_name(name ? name : CXMLMark::kName),
      m_class(runtimeClass ? runtimeClass : RUNTIME_CLASS(CXMLMark)),
      m_elementId(elementId) {}

bool CXMLInsertMark::InsertAtPosition(CXMLElementBase* parent, uint32_t index, uint32_t filePosition,
                                      CXMLElementBase** out) {
    // m_class is never null (the constructor defaults it), and it must derive from CXMLMark
    // because the static_cast below depends on it.
    if (!parent || !m_class->IsDerivedFrom(RUNTIME_CLASS(CXMLMark))) return false;
    CXMLMemory& memory = CXMLMemory::Global();
    CXMLElementBase* e = memory.NewElement(m_class);
    if (!e) return false;
    // The keeper is set before Construct because the mark node registers with its keeper while
    // being constructed in a document.
    static_cast<CXMLMark*>(e)->SetKeeper(m_keeper);
    CXMLSource* document = parent->GetDocument();
    if (!e->Construct(document, m_name, m_elementId, filePosition) || (document && !e->EndLoad(filePosition))) {
        memory.ReleaseElement(e);
        return false;
    }
    e->SetModified();
    // Unlike the other inserters, no OnPostChildInsertion follows a successful insertion here.
    if (!parent->InsertChild(index, e)) {
        memory.ReleaseElement(e);
        return false;
    }
    if (out) *out = e;
    return true;
}
