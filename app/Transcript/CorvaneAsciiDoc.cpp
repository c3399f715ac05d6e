// The ASCII transcript writer: insertion points, paragraphs, stamps and the backward walks;
// see CorvaneAsciiDoc.h. The styles and the page layout are in AsciiDocStyles.cpp.
#include "app/Transcript/CorvaneAsciiDoc.h"

#include <mutex>

#include "XMLlib/Locks/LockableClass.h"
#include "XMLlib/Text/XMLTextHolder.h"
#include "XMLlib/Tree/Inserters.h"
#include "app/Transcript/CorvaneDoc.h"
#include "app/Transcript/TranscriptTree.h"
#include "document/Office/OfficeDocument.h"
#include "document/Registry/ElementRegistry.h"
#include "document/Text/TextP.h"
#include "document/Text/TextS.h"
#include "document/Vtx/VtxSteno.h"
#include "layout/Document/DocumentLock.h"
#include "platform/text_codec.h"
#include "styles/Registry/GlobalStyles.h"

using namespace TranscriptTree;

// Reset runs here as well, so a new writer starts with no bindings, no stamps and 25 lines per
// page, exactly as after any later reset.
CCorvaneAsciiDoc::CCorvaneAsciiDoc(CCorvaneDoc* owner) : m_owner(owner) {
    Reset();
}

CCorvaneAsciiDoc::~CCorvaneAsciiDoc() {
    ReleaseCurrentParagraph();
}

// Reset after storing the owner drops every pointer into the previous owner's tree; the writer
// must be initialized again before it writes.
void CCorvaneAsciiDoc::Attach(CCorvaneDoc* owner) {
    m_owner = owner;
    Reset();
}

// The pointer is cleared after the release, so a later call from Reset or the destructor does not
// release the same paragraph twice.
void CCorvaneAsciiDoc::ReleaseCurrentParagraph() noexcept {
    if (m_currentParagraph) {
        (void)m_currentParagraph->ReleaseParagraph();
        m_currentParagraph = nullptr;
    }
}

void CCorvaneAsciiDoc::Reset() {
    CDocAutoLock lock;
    ReleaseCurrentParagraph();
    m_root = nullptr;
    m_officeText = nullptr;
    m_firstParagraph = nullptr;
    m_currentText = nullptr;
    m_masterPage = nullptr;
    m_paragraphStyleName.clear();
    m_newPageStyleName.clear();
    m_lastStamp = -1;
    m_lastRawTime = -1;
    m_linesPerPage = kDefaultLinesPerPage;
}

CKRODFFile* CCorvaneAsciiDoc::GetXMLFile() const {
    return m_owner ? m_owner->GetXMLFile() : nullptr;
}

// The check before the lock lets an initialized writer return at once; the root must be an office
// document with an office:text child.
bool CCorvaneAsciiDoc::Initialize() {
    if (IsInitialized()) return true;
    CDocAutoLock lock;
    CKRODFFile* file = GetXMLFile();
    if (!file) return false;
    CXMLTreeAutoLock treeLock(file);
    auto* root = dynamic_cast<COOOfficeDocument*>(file->GetRoot());
    if (!root || !root->m_officeText) return false;
    m_root = root;
    m_officeText = root->m_officeText;
    (void)EnsureMasterPage();
    if (!m_currentParagraph) {
        (void)EnsureDefaultStyles();
        (void)CreateNamedStyles();
        // With no first paragraph yet and force false, NewParagraph gives this paragraph the
        // new-page style; the name passed in only matters when forced.
        if (!NewParagraph(m_newPageStyleName.c_str(), false, false)) {
            // Not initialised: the parser tries again on its next pass.
            m_root = nullptr;
            m_officeText = nullptr;
            return false;
        }
    }
    return true;
}

bool CCorvaneAsciiDoc::SetCurrentParagraph(COOTextP* paragraph) {
    // The same paragraph again returns true without reopening it, so the writer still holds
    // exactly one reference; null only releases the old one.
    if (paragraph == m_currentParagraph) return true;
    ReleaseCurrentParagraph();
    if (!paragraph) return true;
    // The reference counts even when the re-read fails; it is ours to release either way.
    const bool opened = paragraph->OpenParagraph();
    m_currentParagraph = paragraph;
    return opened;
}

bool CCorvaneAsciiDoc::NewParagraph(const char16_t* styleName, bool force, bool pageHint) {
    CDocAutoLock lock;
    if (!m_officeText) return false;
    COOTextP* p = m_currentParagraph;
    // A paragraph with no children, or with one text node of length 0, is reused, so repeated
    // calls do not pile up empty paragraphs; its text node stays current.
    const bool reuse = p && (p->GetChildCount() == 0 || (p->GetChildCount() == 1 && IsTextNode(p->GetChild(0)) &&
                                                         p->GetChild(0)->GetTextLength() == 0));
    if (!reuse) {
        ReleaseCurrentParagraph();
        m_currentText = nullptr;
        // The page hint goes in before the paragraph so that it precedes it in office:text; if the
        // hint fails, no paragraph is made and the old current one is already released.
        if (pageHint && !AppendChild(m_officeText, u"vtx:page-hint", ParagraphContainerVocabulary())) return false;
        CXMLElementBase* made = AppendChild(m_officeText, u"text:p", DocumentVocabulary());
        p = dynamic_cast<COOTextP*>(made);
        if (!p) return false;
        if (!SetCurrentParagraph(p)) return false;
    }
    // Trace: first paragraph and not forced gives the new-page style; later, a null name and not
    // forced gives the paragraph style; forced with a null name sets no style attribute.
    const char16_t* style = styleName;
    if (!m_firstParagraph && !force) {
        style = m_newPageStyleName.c_str();
    } else if (!style && !force) {
        style = m_paragraphStyleName.c_str();
    }
    if (style) (void)p->SetAttribute(u"text:style-name", style);
    if (!m_firstParagraph) m_firstParagraph = p;
    return true;
}

bool CCorvaneAsciiDoc::EnsureTextElement() {
    if (m_currentText) return true;
    if (!m_currentParagraph) return false;
    CXMLInsertTextElement node(CXMLVocabulary::kTextElementName, &ParagraphVocabulary(), nullptr, u"", 0);
    CXMLElementBase* made = nullptr;
    // The index equal to the child count appends the text node after every existing child.
    if (!m_currentParagraph->InsertAt(static_cast<uint32_t>(m_currentParagraph->GetChildCount()), node, &made))
        return false;
    m_currentText = dynamic_cast<CXMLTextHolder*>(made);
    return m_currentText != nullptr;
}

bool CCorvaneAsciiDoc::AddStenoStamp(int32_t t, bool keepIncreasing) {
    CDocAutoLock lock;
    if (!m_currentParagraph) return false;
    int32_t s = t;
    // Trace: last stamp 500, previous t 480, t = 490 gives 501. t = 100 after a previous t of
    // 40000 fails 30100 > 40000 and keeps 100. The sum is computed in 64 bits so t near INT32_MAX
    // cannot overflow.
    if (m_lastStamp >= t && m_lastStamp != -1 && keepIncreasing && static_cast<int64_t>(t) + 30000 > m_lastRawTime)
        s = m_lastStamp + 1;
    m_lastRawTime = t;
    auto* steno = dynamic_cast<COOVtxSteno*>(AppendChild(m_currentParagraph, u"vtx:steno", DocumentVocabulary()));
    if (!steno) return false;
    (void)steno->SetVtxTsValue(s);
    // Clearing the text node makes the next text start a new node after the stamp instead of
    // joining the one before it.
    m_currentText = nullptr;
    m_lastStamp = s;
    return true;
}

int32_t CCorvaneAsciiDoc::GetLastStenoTime() {
    CDocAutoLock lock;
    if (!m_officeText) return -1;
    int32_t found = -1;
    // The walk runs from the end, so the first stamp it meets is the last in document order;
    // returning false stops it there.
    WalkBackward(m_officeText, [&](CXMLElementBase* e, EWalkPlace place) {
        if (place == EWalkPlace::kElement && e->IsKindOf(RUNTIME_CLASS(COOVtxSteno))) {
            found = static_cast<COOVtxSteno*>(e)->m_ts;
            return false;
        }
        return true;
    });
    return found;
}

bool CCorvaneAsciiDoc::ReplaceTrailingLineBreak() {
    CDocAutoLock lock;
    if (!m_officeText) return false;
    bool ok = true;
    WalkBackward(m_officeText, [&](CXMLElementBase* e, EWalkPlace place) {
        // A paragraph start stops the walk only at the first paragraph; the starts of later
        // paragraphs are passed over.
        if (place == EWalkPlace::kParagraphStart) return e != m_firstParagraph;
        if (place != EWalkPlace::kElement) return true;
        if (IsTextNode(e)) return e->GetTextLength() == 0;
        if (!IsLineBreak(e)) return true;
        // The page never ends with a line break: the last one becomes a space.
        CXMLElementBase* paragraph = e->GetParent();
        uint32_t index = 0;
        if (!paragraph || !paragraph->FindChild(e, &index)) {
            ok = false;
            return false;
        }
        // The space is inserted at index + 1 before the break at index is deleted, so the indexes
        // stay valid and the space takes the break's place. When no break is found, ok stays true.
        auto* space = dynamic_cast<COOTextS*>(InsertChildAt(paragraph, index + 1, u"text:s", ParagraphVocabulary()));
        if (!space || !space->SetTextCValue(1) || !DeleteAtLocation(paragraph, index)) ok = false;
        return false;
    });
    return ok;
}

void CCorvaneAsciiDoc::MakeUniqueStyleName(std::u16string& out, const char16_t* base, int32_t family,
                                           const COOGlobalStyles& styles) {
    // The numbering starts at 0 and has no upper bound: with X0 and X1 already present in the
    // family, the result is X2.
    for (uint32_t i = 0;; ++i) {
        out = std::u16string(base) + nimbrel::platform::AsciiToUtf16(std::to_string(i));
        if (!styles.Contains(family, out)) return;
    }
}
