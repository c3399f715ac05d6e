// The inserter base and the deep copy; see XMLInsertor.h.
#include "XMLlib/Tree/XMLInsertor.h"

#include "XMLlib/Memory/XMLMemory.h"
#include "XMLlib/Tree/XMLElementBase.h"

bool CXMLInsertorBase::Insert(CXMLElementBase* parent, uint32_t index, CXMLElementBase** out) {
    if (!parent || index > static_cast<uint32_t>(parent->GetChildCount())) return false;
    return InsertAtPosition(parent, index, 0, out);
}

// 1. A new node of the source's class, constructed with the parent's document, the source's
//    name and id, inserted at `index`.
// 2. The source's attributes copied through the copy's own SetAttribute.
// 3. The source's children copied in order (a source with text as well is refused), or its
//    own text; the source holds its content meanwhile (HoldContent), so content it reads
//    on demand is copied too.
// 4. With a document: EndLoad, SetModified, and the parent's OnPostChildInsertion decides.
// A failure in 2-4 takes the copy out again (back to CXMLMemory).
bool CXMLInsertCopy::InsertAtPosition(CXMLElementBase* parent, uint32_t index, uint32_t filePosition,
                                      CXMLElementBase** out) {
    if (!parent || !m_source || m_source->IsAncestorOf(parent)) return false;
    CXMLMemory& memory = CXMLMemory::Global();
    CXMLElementBase* copy = memory.NewElement(m_source->GetRuntimeClass());
    if (!copy) return false;
    CXMLSource* document = parent->GetDocument();
    if (!copy->Construct(document, m_source->GetName(), m_source->GetElementId(), filePosition) ||
        !parent->InsertChild(index, copy)) {
        memory.ReleaseElement(copy);
        return false;
    }
    const auto fail = [&]() {
        parent->RemoveChild(index, false);
        return false;
    };
    if (!m_source->CopyAttributesTo(copy)) return fail();
    const bool held = m_source->HoldContent();
    bool copied = held;
    const int32_t count = held ? m_source->GetChildCount() : 0;
    if (count > 0) {
        copied = m_source->GetTextLength() == 0;
        for (int32_t i = 0; i < count && copied; ++i) {
            CXMLInsertCopy child(m_source->GetChild(static_cast<uint32_t>(i)));
            copied = copy->InsertAt(static_cast<uint32_t>(i), child);
        }
    } else if (held && m_source->GetTextLength() != 0) {
        copied = copy->SetText(m_source->GetText());
    }
    m_source->ReleaseContent();
    if (!copied) return fail();
    if (document) {
        if (!copy->EndLoad(filePosition)) return fail();
        copy->SetModified();
        if (out) *out = copy;
        return parent->OnPostChildInsertion(index);
    }
    if (out) *out = copy;
    return true;
}
