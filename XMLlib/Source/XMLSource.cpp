// The XML document: edit protocol, receivers, load, save and re-parse entry points, and
// the mark keeper; see XMLSource.h.
#include "XMLlib/Source/XMLSource.h"

#include <algorithm>

#include "XMLlib/Memory/XMLMemory.h"
#include "XMLlib/Output/XMLFileOutput.h"
#include "XMLlib/Parser/XMLElementizer.h"
#include "XMLlib/Text/XMLMark.h"
#include "XMLlib/Tree/TreeLocation.h"
#include "XMLlib/Tree/XMLElementBase.h"
#include "XMLlib/Vocabulary/XMLVocabulary.h"
#include "platform/text_codec.h"

RUNTIME_CLASS_IMPLEMENT_ABSTRACT(CXMLSource, CRuntimeObject)

CXMLSource::CXMLSource() = default;

CXMLSource::~CXMLSource() {
    // The tree's nodes delete their marks in the manager on the way out, so the root goes
    // first; then the manager and the parser.
    ReleaseRoot();
    m_markManager.reset();
    m_parser.reset();
}

void CXMLSource::ReleaseRoot() noexcept {
    if (!m_root) return;
    CXMLElementBase* root = m_root;
    m_root = nullptr;
    // The whole tree goes: its nodes need not delete their marks one by one (which costs a
    // block shuffle each). With the manager set aside they skip it; the manager goes whole
    // afterwards, so no node ever touches a freed manager.
    std::unique_ptr<CMarkManager> marks = std::move(m_markManager);
    try {
        CXMLMemory::Global().ReleaseElement(root);
    } catch (...) {
        delete root;
    }
    m_markManager = std::move(marks);
}

bool CXMLSource::Init(const CXMLVocabulary* vocabulary) {
    ReleaseRoot();
    m_parser = std::make_unique<CXMLElementizer>();
    m_vocabulary = vocabulary;
    m_tracking = true;
    CreateLock(kTreeLockId);
    return true;
}

void CXMLSource::ResetMarkManager() {
    // The new manager is made first: without memory for it the source keeps the old one
    // (empty once the tree is released) instead of none at all.
    auto fresh = std::make_unique<CMarkManager>(kMarkManagerName);
    m_markManager = std::move(fresh);
}

// ---- edits ----

bool CXMLSource::Insert(uint32_t position, uint32_t length, const void*, bool noTreeUpdate) {
    RaiseChangeCounter();
    if (!m_tracking) return true;
    if (!noTreeUpdate && m_root && m_parser) {
        CXMLTreeAutoLock lock(this);
        m_rawEditUnread = true;
        if (!MarkRawEdit(position, length, true)) m_afterRootEdited = true;
    }
    return NotifyChange(position, static_cast<int32_t>(length));
}

bool CXMLSource::Delete(uint32_t position, uint32_t length, bool noTreeUpdate) {
    RaiseChangeCounter();
    if (!m_tracking) return true;
    if (!noTreeUpdate && m_root && m_parser) {
        CXMLTreeAutoLock lock(this);
        m_rawEditUnread = true;
        if (!MarkRawEdit(position, length, false)) m_afterRootEdited = true;
    }
    return NotifyChange(position, -static_cast<int32_t>(length));
}

bool CXMLSource::MarkRawEdit(uint32_t position, uint32_t length, bool insert) {
    // Every SetModified the marking makes (a class's own included) counts as raw.
    m_markingRawEdit = true;
    try {
        const bool marked = m_parser->MarkEditedRange(m_root, position, length, insert);
        m_markingRawEdit = false;
        return marked;
    } catch (...) {
        m_markingRawEdit = false;
        throw;
    }
}

bool CXMLSource::RawInsert(uint32_t, uint32_t, const void*) {
    return false;
}

bool CXMLSource::NotifyChange(uint32_t position, int32_t delta) {
    // A receiver may remove itself while it is told; walk a copy.
    const std::vector<IXMLRecieveChangeNotification*> receivers = m_receivers;
    for (IXMLRecieveChangeNotification* r : receivers)
        if (r) r->OnChange(position, delta);
    if (m_tracking && m_markManager) return m_markManager->ShiftMarks(position, delta);
    return true;
}

void CXMLSource::NotifyReset() {
    const std::vector<IXMLRecieveChangeNotification*> receivers = m_receivers;
    for (IXMLRecieveChangeNotification* r : receivers)
        if (r) r->OnReset();
}

int32_t CXMLSource::AddChangeReceiver(IXMLRecieveChangeNotification* receiver) {
    const auto it = std::find(m_receivers.begin(), m_receivers.end(), receiver);
    if (it != m_receivers.end()) return static_cast<int32_t>(it - m_receivers.begin());
    m_receivers.push_back(receiver);
    return static_cast<int32_t>(m_receivers.size() - 1);
}

void CXMLSource::RemoveChangeReceiver(IXMLRecieveChangeNotification* receiver) {
    const auto it = std::find(m_receivers.begin(), m_receivers.end(), receiver);
    if (it != m_receivers.end()) m_receivers.erase(it);
}

// ---- tree work ----

bool CXMLSource::Load(const char16_t* rootName) {
    // The old tree deletes its marks in the old manager before that manager goes.
    ReleaseRoot();
    m_afterRootEdited = false;
    m_rawEditUnread = false;
    m_outOfStep = false;
    ResetMarkManager();
    CXMLTreeAutoLock lock(this);
    if (!m_parser) m_parser = std::make_unique<CXMLElementizer>();
    if (GetLength() > 0) {
        m_root = m_parser->Parse(this, m_vocabulary);
        if (!m_root) return false;
        if (!rootName) return true;
        const char16_t* name = m_root->GetName();
        return name && std::u16string_view(name) == std::u16string_view(rootName);
    }
    if (!rootName || !*rootName || !m_vocabulary) return false;
    const SElementDescriptor* d = m_vocabulary->FindOrDefault(rootName);
    if (!d || !d->runtimeClass) return false;
    // The concrete source's Insert: bookkeeping, then the bytes.
    if (!Insert(0, kDeclarationLength, kDeclaration, true)) return false;
    CXMLElementBase* root = CXMLMemory::Global().NewElement(d->runtimeClass);
    if (!root) return false;
    m_root = root;
    const uint32_t at = GetLength();
    if (!root->Construct(this, rootName, d->elementId, at) || !root->EndLoad(at)) return false;
    root->SetModified();
    return XMLSaveElement(root);
}

bool CXMLSource::SaveModified() {
    CXMLTreeAutoLock lock(this);
    if (!m_root) return false;
    if (m_outOfStep) {
        // Writing this tree would put half-read elements over text the program never
        // edited; the text stays as it is until a re-read succeeds.
        ReportNothingSaved("the text has not been read since a re-parse refused it");
        return false;
    }
    if (m_rawEditUnread || m_afterRootEdited) {
        // Raw edits the tree has not read: they only marked the elements around them, which
        // still hold what they held before (a closed paragraph holds none of its content at
        // all), and bytes typed behind the root belong to no element. Writing the marked
        // elements from the tree would drop what the edits did and could put text a parse
        // refuses in place of text it accepts; reading them drops the tree's unwritten edits
        // in the part read again. So the tree's own edits go into the text first (where they
        // can without touching raw-edited bytes), then the raw edits are read, then what is
        // left is written.
        if (!WriteTreeEditsBeforeRead("Nothing saved")) return false;
        if (!ReadUnread()) {
            if (!m_outOfStep) {
                // A dirty tree with nothing modified: the edits were not found in the tree.
                m_parser->ReportError(CXMLElementizer::kErrorReparseSetup, CXMLElementizer::kNoOffset,
                                      "The raw edits were not found in the tree.");
                NoteRefusal();
            }
            ReportNothingSaved("a re-parse of the raw edits refused the text");
            return false;
        }
    }
    return XMLSaveElement(m_root);
}

void CXMLSource::ReportNothingSaved(const char* why) {
    if (!m_parser) return;
    const std::string reason = nimbrel::platform::Utf16ToUtf8(m_refusalText);
    m_parser->ReportError(static_cast<CXMLElementizer::EError>(m_refusalStatus), m_refusalOffset,
                          "Nothing saved: %s (%.900s)", why, reason.c_str());
}

bool CXMLSource::ReparseElement(CXMLElementBase* element, const CXMLVocabulary* vocabulary) {
    if (!m_parser || !element) return false;
    return m_parser->ReparseElement(element, this, vocabulary);
}

void CXMLSource::NoteRefusal() {
    m_outOfStep = true;
    m_refusalStatus = m_parser->GetLastErrorCode();
    m_refusalOffset = m_parser->GetLastErrorOffset();
    m_refusalText = m_parser->GetLastErrorText();
}

bool CXMLSource::ReparseDirty() {
    if (!m_root || !m_parser) return false;
    CXMLTreeAutoLock lock(this);
    if (!m_outOfStep && (m_rawEditUnread || m_afterRootEdited) && !WriteTreeEditsBeforeRead("Nothing read"))
        return false;
    return ReadUnread();
}

bool CXMLSource::WriteTreeEditsBeforeRead(const char* refusal) {
    const SXMLTreeEditCheck check = XMLCheckTreeEdits(m_root);
    if (!check.anything) return true;
    if (check.conflict) {
        m_parser->ReportError(CXMLElementizer::kErrorRefused, check.conflict->GetRange(nullptr),
                              "%s: the tree's unwritten edits meet the raw edits (%s)", refusal, check.why);
        return false;
    }
    // Once the tree's edits are written the read must not refuse the text: a scratch parse
    // judges it first (the read accepts exactly what a full parse accepts, and the bytes the
    // writer puts in are well-formed elements in place of well-formed elements).
    CXMLElementBase* scratch = m_parser->Parse(this, m_vocabulary);
    if (!scratch) {
        const std::string why = nimbrel::platform::Utf16ToUtf8(m_parser->GetLastErrorText());
        m_parser->ReportError(static_cast<CXMLElementizer::EError>(m_parser->GetLastErrorCode()),
                              m_parser->GetLastErrorOffset(), "%s: the raw edits leave text a parse refuses (%.900s)",
                              refusal, why.c_str());
        return false;
    }
    const char16_t* was = m_root->GetName();
    const char16_t* now = scratch->GetName();
    const uint32_t at = scratch->GetRange(nullptr);
    const bool sameRoot = was && now && std::u16string_view(was) == std::u16string_view(now);
    CXMLMemory::Global().ReleaseElement(scratch);
    if (!sameRoot) {
        m_parser->ReportError(CXMLElementizer::kErrorReparseSetup, at,
                              "%s: the raw edits give the root element another name", refusal);
        return false;
    }
    if (!XMLSaveTreeEdits(m_root)) {
        // The writer failed part-way (its hooks or the file refused): what it wrote stays.
        m_parser->ReportError(CXMLElementizer::kErrorRefused, CXMLElementizer::kNoOffset,
                              "The tree's edits could not all be written before the raw edits were read.");
        return false;
    }
    return true;
}

bool CXMLSource::ReadUnread() {
    // No raw edit since the last read: the text stands as it was read, and what the tree
    // holds beyond it waits for the save (a read would drop it).
    if (!m_outOfStep && !m_rawEditUnread && !m_afterRootEdited) return true;
    if (m_outOfStep) {
        if (m_root->HoldsTreeEdit()) {
            // The whole read replaces the tree: the edits made on it since would be gone.
            m_parser->ReportError(CXMLElementizer::kErrorRefused, CXMLElementizer::kNoOffset,
                                  "Nothing read: the tree is out of step since a re-parse refused the text, and a "
                                  "whole read would drop the edits made through the tree since (load the text "
                                  "again to give them up).");
            return false;
        }
        return ReadWholeText();
    }
    bool ok = false;
    try {
        // A re-read of a dirty tree goes on to the end of the text, past the root; a clean
        // tree edited only behind its root has just that part read.
        ok = m_root->IsDirty() || !m_afterRootEdited ? m_parser->ReparseDirty(m_root, m_vocabulary, false)
                                                     : m_parser->CheckAfterRoot(m_root, this);
    } catch (...) {
        // Out of memory part-way: the tree is as half-read as after a refusal.
        m_outOfStep = true;
        m_refusalStatus = CXMLElementizer::kErrorRefused;
        m_refusalOffset = CXMLElementizer::kNoOffset;
        try {
            m_refusalText = u"The re-parse ran out of memory.";
        } catch (...) {
            m_refusalText.clear();
        }
        throw;
    }
    if (ok) {
        m_afterRootEdited = false;
        m_rawEditUnread = false;
    } else if (m_parser->GetLastErrorCode() != 0) {
        // The run stopped part-way (without an error it stopped before reading anything).
        NoteRefusal();
    }
    return ok;
}

bool CXMLSource::ReadWholeText() {
    // The tree was partly read again before the refusal, and edits since may lie anywhere
    // in it: its marks say nothing reliable about which bytes changed. Only a whole read
    // agrees with a full parse for certain.
    CXMLElementBase* fresh = m_parser->Parse(this, m_vocabulary);
    if (!fresh) {
        NoteRefusal();
        return false;
    }
    const char16_t* was = m_root->GetName();
    const char16_t* now = fresh->GetName();
    if (!was || !now || std::u16string_view(was) != std::u16string_view(now)) {
        // The incremental re-read refuses a renamed root too.
        const uint32_t at = fresh->GetRange(nullptr);
        CXMLMemory::Global().ReleaseElement(fresh);
        m_parser->ReportError(CXMLElementizer::kErrorReparseSetup, at, "The root element has another name.");
        NoteRefusal();
        return false;
    }
    // The old tree goes with the mark manager in place: each node deletes its own marks,
    // and marks held outside the tree (receivers') stay valid.
    CXMLElementBase* old = m_root;
    m_root = fresh;
    CXMLMemory::Global().ReleaseElement(old);
    m_outOfStep = false;
    m_afterRootEdited = false;
    m_rawEditUnread = false;
    return true;
}

bool CXMLSource::Synchronize() {
    if (!m_root) return false;
    return (!m_outOfStep && !m_root->IsDirty() && !m_afterRootEdited && !m_rawEditUnread) || ReparseDirty();
}

CXMLElementBase* CXMLSource::FindElementAt(uint32_t position, int32_t* childIndex) {
    if (childIndex) *childIndex = -1;
    if (!m_root) return nullptr;
    return m_root->FindElementAt(position, childIndex);
}

int32_t CXMLSource::GetParserErrorCode() const {
    return m_parser ? m_parser->GetLastErrorCode() : -1;
}

uint32_t CXMLSource::GetParserErrorOffset() const {
    return m_parser ? m_parser->GetLastErrorOffset() : CXMLElementizer::kNoOffset;
}

std::u16string CXMLSource::GetParserErrorText() const {
    return m_parser ? m_parser->GetLastErrorText() : std::u16string(u"No parser error.");
}

// ---- mark keeper ----

bool CXMLSource::InsertMark(CXMLElementBase* element, int32_t place, CXMLMarkHandle* handle) {
    if (!element || !handle || place < 1 || place > 4) return false;
    CXMLElementBase* parent = place <= 2 ? element->GetParent() : element;
    if (!parent) return false;
    uint32_t index = 0;
    if (place <= 2) {
        if (!parent->FindChild(element, &index)) return false;
        if (place == 2) ++index;
    } else if (place == 4) {
        index = static_cast<uint32_t>(parent->GetChildCount());
    }
    CXMLMemory& memory = CXMLMemory::Global();
    auto* mark = static_cast<CXMLMark*>(memory.NewElement(RUNTIME_CLASS(CXMLMark)));
    if (!mark) return false;
    mark->SetKeeper(this);
    CXMLSource* document = parent->GetDocument();
    // Where the mark stands: at the end of the element before it, else the parent's
    // content start.
    uint32_t position = 0;
    if (document) {
        if (index > 0) {
            parent->GetChild(index - 1)->GetRange(&position);
        } else {
            position = parent->GetContentRange(nullptr);
        }
    }
    if (!mark->Construct(document, CXMLMark::kName, 0, position) || (document && !mark->EndLoad(position))) {
        memory.ReleaseElement(mark);
        return false;
    }
    RaiseChangeCounter();
    if (!parent->InsertChild(index, mark)) {
        memory.ReleaseElement(mark);
        return false;
    }
    mark->SetModified();
    *handle = CXMLMarkHandle(this, mark->GetKeeperId());
    return true;
}

void CXMLSource::RegisterMark(CXMLMark* mark, int32_t* id) {
    const int32_t newId = m_nextMarkId++;
    m_markEntries[newId] = SMarkEntry{mark, 0};
    if (id) *id = newId;
}

void CXMLSource::UnregisterMark(CXMLMark* mark) {
    if (!mark) return;
    const auto it = m_markEntries.find(mark->GetKeeperId());
    if (it == m_markEntries.end() || it->second.element != mark) return;
    it->second.element = nullptr;
    if (it->second.references <= 0) m_markEntries.erase(it);
}

bool CXMLSource::GetMarkElement(int32_t id, CXMLMark** element) const {
    const auto it = m_markEntries.find(id);
    if (it == m_markEntries.end() || !it->second.element) return false;
    if (element) *element = it->second.element;
    return true;
}

bool CXMLSource::IsMarkValid(int32_t id) const {
    return GetMarkElement(id, nullptr);
}

bool CXMLSource::GetMarkLocation(int32_t id, CODFTreeLocation& location) const {
    CXMLMark* mark = nullptr;
    if (!GetMarkElement(id, &mark)) return false;
    return location.SetElement(mark);
}

bool CXMLSource::AddRef(int32_t id) {
    const auto it = m_markEntries.find(id);
    if (it == m_markEntries.end()) return false;
    ++it->second.references;
    return true;
}

bool CXMLSource::Release(int32_t id) {
    const auto it = m_markEntries.find(id);
    if (it == m_markEntries.end()) return false;
    if (--it->second.references > 0) return true;
    CXMLMark* mark = it->second.element;
    m_markEntries.erase(it);
    if (mark) {
        // The node forgets its id first, so its unregistering finds nothing to do.
        if (CXMLElementBase* parent = mark->GetParent()) parent->DeleteChild(mark);
    }
    return true;
}

bool CXMLSource::ReleaseHandle(CXMLMarkHandle& handle) {
    handle.Reset();
    return true;
}

// ---- handles ----

CXMLMarkHandle::CXMLMarkHandle(CXMLSource* keeper, int32_t id) : m_keeper(keeper), m_id(id) {
    if (m_keeper && m_id >= 0 && !m_keeper->AddRef(m_id)) m_id = -1;
}

CXMLMarkHandle::CXMLMarkHandle(const CXMLMarkHandle& other) : CXMLMarkHandle(other.m_keeper, other.m_id) {}

CXMLMarkHandle& CXMLMarkHandle::operator=(const CXMLMarkHandle& other) {
    if (this == &other) return *this;
    if (other.m_keeper && other.m_id >= 0) other.m_keeper->AddRef(other.m_id);
    Reset();
    m_keeper = other.m_keeper;
    m_id = other.m_id;
    return *this;
}

CXMLMarkHandle::~CXMLMarkHandle() {
    try {
        Reset();
    } catch (...) {}
}

void CXMLMarkHandle::Reset() {
    if (m_keeper && m_id >= 0) m_keeper->Release(m_id);
    m_keeper = nullptr;
    m_id = -1;
}
