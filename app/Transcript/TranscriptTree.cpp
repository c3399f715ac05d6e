// Tree helpers of the transcript writer and parser; see TranscriptTree.h.
#include "app/Transcript/TranscriptTree.h"

#include <string_view>

#include "XMLlib/Text/XMLTextHolder.h"
#include "XMLlib/Tree/Inserters.h"
#include "XMLlib/Tree/XMLElementBase.h"
#include "document/Text/TextP.h"
#include "document/Text/TextS.h"
#include "document/Vtx/PageLineHints.h"
#include "document/Vtx/VtxSteno.h"

namespace TranscriptTree {

namespace {
// False for a null element or one with no name; otherwise an exact comparison of the full name.
bool NameIs(const CXMLElementBase* e, std::u16string_view name) {
    const char16_t* n = e ? e->GetName() : nullptr;
    return n && std::u16string_view(n) == name;
}
}  // namespace

bool IsTextNode(const CXMLElementBase* e) {
    return e && e->IsKindOf(RUNTIME_CLASS(CXMLTextHolder));
}
bool IsParagraph(const CXMLElementBase* e) {
    return e && e->IsKindOf(RUNTIME_CLASS(COOTextP));
}
// Recognised by element name rather than by runtime class, unlike the other kind checks.
bool IsLineBreak(const CXMLElementBase* e) {
    return NameIs(e, u"text:line-break");
}
bool IsPageHint(const CXMLElementBase* e) {
    return e && e->IsKindOf(RUNTIME_CLASS(COOVtxPageHint));
}
bool IsSpaces(const CXMLElementBase* e) {
    return e && e->IsKindOf(RUNTIME_CLASS(COOTextS));
}
bool IsSteno(const CXMLElementBase* e) {
    return e && e->IsKindOf(RUNTIME_CLASS(COOVtxSteno));
}

CXMLElementBase* InsertChildAt(CXMLElementBase* parent, uint32_t index, const char16_t* name,
                               const CXMLVocabulary& vocabulary) {
    if (!parent) return nullptr;
    CXMLInsertOne inserter(name, &vocabulary);
    CXMLElementBase* made = nullptr;
    // The inserter builds the child from `name` through `vocabulary`; `made` receives it only when
    // InsertAt succeeds, so a failed insert yields null.
    if (!parent->InsertAt(index, inserter, &made)) return nullptr;
    return made;
}

CXMLElementBase* AppendChild(CXMLElementBase* parent, const char16_t* name, const CXMLVocabulary& vocabulary) {
    if (!parent) return nullptr;
    // An index equal to the child count places the new child after the last one.
    return InsertChildAt(parent, static_cast<uint32_t>(parent->GetChildCount()), name, vocabulary);
}

bool DeleteAtLocation(CXMLElementBase* parent, uint32_t index) {
    return parent && parent->DeleteChildAt(index);
}

void WalkBackward(CXMLElementBase* container, const std::function<bool(CXMLElementBase*, EWalkPlace)>& visit) {
    if (!container) return;
    // A signed index, so an empty container starts at -1 and the loop visits nothing.
    for (int32_t i = container->GetChildCount() - 1; i >= 0; --i) {
        CXMLElementBase* child = container->GetChild(static_cast<uint32_t>(i));
        if (!IsParagraph(child)) {
            if (!visit(child, EWalkPlace::kElement)) return;
            continue;
        }
        auto* p = static_cast<COOTextP*>(child);
        // Reported before the paragraph is opened, so the visitor can stop without the paragraph
        // ever being opened.
        if (!visit(p, EWalkPlace::kParagraphEnd)) return;
        // Paragraph content exists only while the paragraph is open.
        (void)p->OpenParagraph();
        bool go = true;
        for (int32_t j = p->GetChildCount() - 1; go && j >= 0; --j)
            go = visit(p->GetChild(static_cast<uint32_t>(j)), EWalkPlace::kElement);
        // Reached only when every child was visited and none stopped the walk.
        if (go) go = visit(p, EWalkPlace::kParagraphStart);
        (void)p->ReleaseParagraph();
        if (!go) return;
    }
    (void)visit(container, EWalkPlace::kContainerStart);
}

}  // namespace TranscriptTree
