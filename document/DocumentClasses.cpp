// The document model's classes, entered by name; see DocumentClasses.h.
#include "document/DocumentClasses.h"

#include "XMLlib/Runtime/RuntimeClass.h"
#include "XMLlib/Tree/TreeLocation.h"
#include "document/Office/FontFaceDecls.h"
#include "document/Office/HeaderFooter.h"
#include "document/Office/OfficeDocument.h"
#include "document/Office/OfficeText.h"
#include "document/Registry/PlaceholderElements.h"
#include "document/Text/ParagraphContainer.h"
#include "document/Text/TextH.h"
#include "document/Text/TextP.h"
#include "document/Text/TextS.h"
#include "document/Text/TextSpan.h"
#include "document/Vtx/PageLineHints.h"
#include "document/Vtx/TimestampConfiguration.h"
#include "document/Vtx/VtxSteno.h"

namespace {
bool OpenParagraphElement(CXMLElementBase* e) {
    return static_cast<COOTextP*>(e)->OpenParagraph();
}
bool ReleaseParagraphElement(CXMLElementBase* e) {
    return static_cast<COOTextP*>(e)->ReleaseParagraph();
}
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
