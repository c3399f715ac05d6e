// The document model's classes, entered by name; see DocumentClasses.h.
#include "document/DocumentClasses.h"

#include "XMLlib/Runtime/RuntimeClass.h"
#include "XMLlib/Tree/TreeLocation.h"
#include "document/Office/FontFaceDecls.h"
#include "document/Office/HeaderFooter.h"
#include "document/Office/MetaElements.h"
#include "document/Office/OfficeDocument.h"
#include "document/Office/OfficeElements.h"
#include "document/Office/OfficeText.h"
#include "document/Text/ParagraphContainer.h"
#include "document/Text/TextH.h"
#include "document/Text/TextP.h"
#include "document/Text/TextS.h"
#include "document/Text/TextSpan.h"
#include "document/Vtx/Annotations.h"
#include "document/Vtx/IssueDefs.h"
#include "document/Vtx/PageLineHints.h"
#include "document/Vtx/QuickIssues.h"
#include "document/Vtx/TimestampConfiguration.h"
#include "document/Vtx/TranscriptState.h"
#include "document/Vtx/VtxSteno.h"

namespace {
// Adapters with the plain element signature that the paragraph access record takes. The
// static_cast does no check, so they are right only for elements of COOTextP or a class derived
// from it, such as COOTextH.
bool OpenParagraphElement(CXMLElementBase* e) {
    return static_cast<COOTextP*>(e)->OpenParagraph();
}
bool ReleaseParagraphElement(CXMLElementBase* e) {
    return static_cast<COOTextP*>(e)->ReleaseParagraph();
}
}  // namespace

// The paragraph access record is set again on every call, before any class is entered, so it is in
// place even when an entry below fails.
bool RegisterDocumentClasses() {
    // Tree cursors hold paragraphs (and headings, which derive from them) open as they walk.
    SetParagraphAccess({RUNTIME_CLASS(COOTextP), &OpenParagraphElement, &ReleaseParagraphElement});
    // One record per document class, each entered under its own class name. The order of the list
    // does not matter for the result: each entry is tried whatever happened to the ones before it.
    const SRuntimeClass* const classes[] = {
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
        // Annotations and issues.
        RUNTIME_CLASS(COOVtxAnnotationsDocument),
        RUNTIME_CLASS(COOVtxAnnotations),
        RUNTIME_CLASS(COOVtxAnnotation),
        RUNTIME_CLASS(COOVtxIssues),
        RUNTIME_CLASS(COOVtxIssue),
        RUNTIME_CLASS(COOVtxNote),
        RUNTIME_CLASS(COOVtxFilePosition),
        RUNTIME_CLASS(COOVtxIssueDefs),
        RUNTIME_CLASS(COOVtxIssueDef),
        // Transcript state and the other vtx: elements.
        RUNTIME_CLASS(COOVtxTranscriptState),
        RUNTIME_CLASS(COOVtxUuid),
        RUNTIME_CLASS(COOVtxRange),
        RUNTIME_CLASS(COOVtxPagelineRange),
        RUNTIME_CLASS(COOVtxQuickIssues),
        RUNTIME_CLASS(COOVtxQuickIssue),
        // Office elements.
        RUNTIME_CLASS(COOOfficeAnnotation),
        RUNTIME_CLASS(COOOfficeAutomaticStyles),
        RUNTIME_CLASS(COOOfficeBinaryData),
        RUNTIME_CLASS(COOOfficeChangeInfo),
        RUNTIME_CLASS(COOOfficeChart),
        RUNTIME_CLASS(COOOfficeDdeSource),
        RUNTIME_CLASS(COOOfficeDocumentContent),
        RUNTIME_CLASS(COOOfficeDocumentMeta),
        RUNTIME_CLASS(COOOfficeDocumentSettings),
        RUNTIME_CLASS(COOOfficeDocumentStyles),
        RUNTIME_CLASS(COOOfficeDrawing),
        RUNTIME_CLASS(COOOfficeEventListeners),
        RUNTIME_CLASS(COOOfficeForms),
        RUNTIME_CLASS(COOOfficeImage),
        RUNTIME_CLASS(COOOfficeMeta),
        RUNTIME_CLASS(COOOfficePresentation),
        RUNTIME_CLASS(COOOfficeScript),
        RUNTIME_CLASS(COOOfficeScripts),
        RUNTIME_CLASS(COOOfficeSettings),
        RUNTIME_CLASS(COOOfficeSpreadsheet),
        RUNTIME_CLASS(COOOfficeStyles),
        RUNTIME_CLASS(COOXformsModel),
        // Meta elements.
        RUNTIME_CLASS(COOMetaAutoReload),
        RUNTIME_CLASS(COOMetaCreationDate),
        RUNTIME_CLASS(COOMetaDateString),
        RUNTIME_CLASS(COOMetaDocumentStatistic),
        RUNTIME_CLASS(COOMetaEditingCycles),
        RUNTIME_CLASS(COOMetaEditingDuration),
        RUNTIME_CLASS(COOMetaGenerator),
        RUNTIME_CLASS(COOMetaHyperlinkBehaviour),
        RUNTIME_CLASS(COOMetaInitialCreator),
        RUNTIME_CLASS(COOMetaKeyword),
        RUNTIME_CLASS(COOMetaPrintDate),
        RUNTIME_CLASS(COOMetaPrintedBy),
        RUNTIME_CLASS(COOMetaTemplate),
        RUNTIME_CLASS(COOMetaUserDefined),
    };
    bool all = true;
    // RegisterRuntimeClass comes before && on purpose. Written as all && RegisterRuntimeClass(rc),
    // the first failure would short-circuit every later call. If, say, the third of the 67 classes
    // fails, all turns false here, and the remaining 64 are still entered.
    for (const SRuntimeClass* rc : classes) all = RegisterRuntimeClass(rc) && all;
    // True only when none of the 67 calls failed. A single failure makes the whole result false,
    // but it undoes none of the entries that succeeded.
    return all;
}
