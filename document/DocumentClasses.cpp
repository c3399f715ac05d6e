// The document model's classes, entered by name; see DocumentClasses.h.
#include "DocumentClasses.h"

#include "Office/FontFaceDecls.h"
#include "Office/HeaderFooter.h"
#include "Office/OfficeDocument.h"
#include "Office/OfficeText.h"
#include "Registry/PlaceholderElements.h"
#include "Runtime/RuntimeClass.h"
#include "Text/ParagraphContainer.h"
#include "Text/TextH.h"
#include "Text/TextP.h"
#include "Text/TextS.h"
#include "Text/TextSpan.h"
#include "Tree/TreeLocation.h"
#include "Vtx/PageLineHints.h"
#include "Vtx/TimestampConfiguration.h"
#include "Vtx/VtxSteno.h"

namespace {
bool OpenParagraphElement(CXMLElementBase* e) { return static_cast<COOTextP*>(e)->OpenParagraph(); }
bool ReleaseParagraphElement(CXMLElementBase* e) { return static_cast<COOTextP*>(e)->ReleaseParagraph(); }
}  // namespace

bool RegisterDocumentClasses() {
    // Tree cursors hold paragraphs (and headings, which derive from them) open as they walk.
    SetParagraphAccess({RUNTIME_CLASS(COOTextP), &OpenParagraphElement, &ReleaseParagraphElement});
    const SRuntimeClass* const classes[] = {
        RUNTIME_CLASS(COOPlaceholderElement),
        RUNTIME_CLASS(COOPlaceholderTextElement),
        RUNTIME_CLASS(COOPlaceholderParagraphContainer),
        RUNTIME_CLASS(COOParagraphContainer),
        RUNTIME_CLASS(COOTextSpan),
        RUNTIME_CLASS(COOTextP),
        RUNTIME_CLASS(COOTextH),
        RUNTIME_CLASS(COOTextS),
        RUNTIME_CLASS(COOOfficeDocument),
        RUNTIME_CLASS(COOOfficeBody),
        RUNTIME_CLASS(COOOfficeText),
        RUNTIME_CLASS(COOOfficeFontFaceDecls),
        RUNTIME_CLASS(COOStyleHeader),
        RUNTIME_CLASS(COOStyleFooter),
        RUNTIME_CLASS(COOVtxSteno),
        RUNTIME_CLASS(COOVtxTimestampConfiguration),
        RUNTIME_CLASS(COOTextLinenumberingConfiguration),
        RUNTIME_CLASS(COOVtxPageHint),
        RUNTIME_CLASS(COOVtxLineHint),
    };
    bool all = true;
    for (const SRuntimeClass* rc : classes) all = RegisterRuntimeClass(rc) && all;
    return all;
}
