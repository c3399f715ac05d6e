// The XML document: edit protocol, receivers, load, save and re-parse entry points, and
// the mark keeper; see XMLSource.h.
#include "XMLlib/Source/XMLSource.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "XMLlib/Memory/XMLMemory.h"
#include "XMLlib/Output/XMLFileOutput.h"
#include "XMLlib/Parser/XMLElementizer.h"
#include "XMLlib/Parser/XMLParseRun.h"
#include "XMLlib/Text/XMLMark.h"
#include "XMLlib/Tree/TreeLocation.h"
#include "XMLlib/Tree/XMLElement.h"
#include "XMLlib/Tree/XMLElementBase.h"
#include "XMLlib/Vocabulary/XMLVocabulary.h"
#include "platform/text_codec.h"

RUNTIME_CLASS_IMPLEMENT_ABSTRACT(CXMLSource, CRuntimeObject)

CXMLSource::CXMLSource() = default;

CXMLSource::~CXMLSource() {
    // The tree's nodes delete their marks in the manager on the way out, so the root (and
    // the nodes a raw deletion took out) go first; then the manager and the parser.
    ClearRawRecord();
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
    // Nodes held out of the tree delete their marks in the manager they were made in.
    ClearRawRecord();
    m_markManager = std::move(fresh);
}

// ---- edits ----

bool CXMLSource::Insert(uint32_t position, uint32_t length, const void* data, bool noTreeUpdate) {
    RaiseChangeCounter();
    if (!m_tracking) return true;
    const bool raw = !noTreeUpdate && m_root && m_parser;
    ELogged logged = ELogged::kNot;
    if (raw) {
        CXMLTreeAutoLock lock(this);
        logged = LogRawEdit(position, length, data, true);
        m_rawEditUnread = true;
        if (!MarkRawEdit(position, length, true)) m_afterRootEdited = true;
    } else if (HasUnreadRawEdits()) {
        // Bytes that are not a raw edit: the log no longer says how the text differs from
        // the text last read.
        m_rawLogKnown = false;
    }
    const bool moved = NotifyChange(position, static_cast<int32_t>(length));
    if (m_restoringPending) {
        // The exact undo of a deletion that took nodes out: with the bytes' marks moved, the
        // nodes go back and every node the deletion moved goes to its place.
        m_restoringPending = false;
        CXMLTreeAutoLock lock(this);
        if (moved) {
            RestoreTakenNodes(m_restoring);
        } else {
            m_rawLogKnown = false;
        }
        ReleaseTaken(m_restoring);
        m_restoring = SRawLogEntry{};
    }
    if (!moved) return false;
    // (An exact undo leaves no raw byte behind.)
    if (raw && logged != ELogged::kUndone) m_rawSpans.push_back({position, position + length, SpanId(logged)});
    return true;
}

bool CXMLSource::Delete(uint32_t position, uint32_t length, bool noTreeUpdate) {
    RaiseChangeCounter();
    if (!m_tracking) return true;
    const bool raw = !noTreeUpdate && m_root && m_parser;
    ELogged logged = ELogged::kNot;
    if (raw) {
        CXMLTreeAutoLock lock(this);
        // A new entry keeps what the deletion takes out of the tree, for its exact undo.
        logged = LogRawEdit(position, length, nullptr, false);
        SRawLogEntry* entry = logged == ELogged::kNew ? &m_rawLog.back() : nullptr;
        m_rawEditUnread = true;
        const uint64_t removedBefore = m_parser->GetNodesRemovedByMarking();
        std::vector<SXMLTakenNode> taken;
        if (entry) {
            entry->placesAt = position;
            RecordPlaces(position, length, entry->places);
        }
        if (!MarkRawEdit(position, length, false, entry ? &taken : nullptr)) m_afterRootEdited = true;
        if (entry && !taken.empty()) {
            // Every node leaves from the one element holding the whole deletion, each at an
            // index no smaller than the last: the children before that index are then the
            // ones that stood before it as it left.
            CXMLElementBase* parent = taken.front().parent;
            entry->parent = parent;
            entry->taken.reserve(taken.size());
            m_logged.insert(parent);
            for (const SXMLTakenNode& t : taken) {
                const CXMLElementBase* before = t.index > 0 ? parent->GetChild(t.index - 1) : nullptr;
                entry->taken.push_back({t.node, t.index, before, t.index == 0});
                if (before) m_logged.insert(before);
                if (t.parent != parent) m_rawLogKnown = false;
            }
            for (const SNodePlace& place : entry->places) m_logged.insert(place.node);
        } else if (m_parser->GetNodesRemovedByMarking() != removedBefore) {
            m_rawRemovedNodes = true;
        }
    } else if (HasUnreadRawEdits()) {
        m_rawLogKnown = false;
    }
    if (!NotifyChange(position, -static_cast<int32_t>(length))) return false;
    if (raw && logged != ELogged::kUndone) m_rawSpans.push_back({position, position, SpanId(logged)});
    return true;
}

CXMLSource::ELogged CXMLSource::LogRawEdit(uint32_t position, uint32_t length, const void* inserted, bool insert) {
    if (!HasUnreadRawEdits()) {
        // The first raw edit since the text was read (or last saved).
        ClearRawRecord();
    }
    if (!m_rawLogKnown) return ELogged::kNot;
    // The latest edit not read yet that this one undoes: while nothing else changed its
    // bytes, the bytes at its place are the ones it put there. Edits made after it elsewhere
    // (and edits a paragraph's read took in, which are never undone) stay in the text: its
    // place is looked for as it was before them, and this edit must not touch their bytes.
    // A deletion that took nodes out of the tree is undone only while their parent stands in
    // the tree (or went through the tree); else these bytes are a raw edit of their own.
    uint64_t x = position;
    const uint64_t span = insert ? 0 : length;
    // The edit's place before each later edit, from the last back (for ForgetLogEntry).
    std::vector<uint64_t> placeBefore;
    for (size_t k = m_rawLog.size(); k > 0; --k) {
        SRawLogEntry& e = m_rawLog[k - 1];
        if (!e.absorbed && e.position == x) {
            const bool undoesDeletion =
                insert && e.inserted.empty() &&
                std::string_view(e.removed) == std::string_view(static_cast<const char*>(inserted), length);
            const bool undoesInsertion = !insert && e.removed.empty() && e.inserted.size() == length;
            const bool restores = undoesDeletion && !e.taken.empty();
            if ((undoesDeletion && !restores) || undoesInsertion || (restores && CanRestoreTakenNodes(e))) {
                // (Insert puts a deletion's nodes back once the marks have moved.)
                std::reverse(placeBefore.begin(), placeBefore.end());
                ForgetLogEntry(k - 1, placeBefore, restores ? position : kNoRestore);
                return ELogged::kUndone;
            }
        }
        // The place as it stood before e; a place e's bytes make ambiguous (a point where e
        // put bytes in or took them out) or that meets them ends the search.
        const uint64_t q = e.position;
        if (!e.inserted.empty()) {
            const uint64_t n = e.inserted.size();
            if (span == 0 ? x >= q && x < q + n : x < q + n && x + span > q) break;
            if (x >= q + n) x -= n;
        } else {
            if (span == 0 ? x == q : x < q && x + span > q) break;
            if (x > q || (span > 0 && x == q)) x += e.removed.size();
        }
        placeBefore.push_back(x);
    }
    SRawLogEntry entry;
    entry.position = position;
    entry.id = ++m_lastRawId;
    if (insert) {
        entry.inserted.assign(static_cast<const char*>(inserted), length);
    } else {
        entry.removed.resize(length);
        if (Read(position, length, entry.removed.data()) != length) {
            m_rawLogKnown = false;
            return ELogged::kNot;
        }
    }
    m_rawLog.push_back(std::move(entry));
    return ELogged::kNew;
}

void CXMLSource::ForgetLogEntry(size_t index, const std::vector<uint64_t>& placeBefore, uint32_t restoreAt) {
    SRawLogEntry& undone = m_rawLog[index];
    std::erase_if(m_rawSpans, [id = undone.id](const SRawSpan& span) { return span.id == id; });
    // The edits after it were made on texts that held its change: each one's place as if it
    // had never been made, from where the undone edit stood before that one.
    for (size_t i = index + 1; i < m_rawLog.size(); ++i) {
        SRawLogEntry& a = m_rawLog[i];
        const uint64_t at = placeBefore[i - index - 1];
        if (!undone.inserted.empty()) {
            const uint64_t n = undone.inserted.size();
            if (a.position >= at + n) a.position -= static_cast<uint32_t>(n);
        } else if (a.position > at) {
            a.position += static_cast<uint32_t>(undone.removed.size());
        }
    }
    if (restoreAt != kNoRestore) {
        undone.position = restoreAt;
        m_restoring = std::move(undone);
        m_restoringPending = true;
    } else {
        ReleaseTaken(undone);
    }
    m_rawLog.erase(m_rawLog.begin() + static_cast<std::ptrdiff_t>(index));
}

void CXMLSource::RecordPlaces(uint32_t position, uint32_t length, std::vector<SNodePlace>& places) {
    // A start mark inside [position, position + length) or an end mark inside
    // (position, position + length] lands on the wrong side of the bytes when they come back.
    const uint64_t reach = static_cast<uint64_t>(position) + length;
    if (!m_root || length == 0) return;
    std::vector<CXMLElementBase*> stack{m_root};
    while (!stack.empty()) {
        CXMLElementBase* e = stack.back();
        stack.pop_back();
        uint32_t end = 0;
        const uint32_t start = e->GetRange(&end);
        if ((start >= position && start < reach) || (end > position && end <= reach)) {
            // The tags' lengths as read (a modified element answers its whole range as its
            // content).
            uint32_t contentEnd = 0;
            const uint32_t contentStart = RecordedContentRange(e, &contentEnd);
            places.push_back({e, start, end, contentStart - start, end - contentEnd});
        }
        const int32_t count = e->GetChildCount();
        // From the first child that ends at or after the deletion.
        for (int32_t i = FirstChildEndingFrom(e, position); i < count; ++i) {
            CXMLElementBase* c = e->GetChild(static_cast<uint32_t>(i));
            if (c->GetRange(nullptr) >= reach) break;
            stack.push_back(c);
        }
    }
}

bool CXMLSource::CanRestoreTakenNodes(const SRawLogEntry& entry) const {
    if (entry.parentGone) return true;
    // The parent must still stand in the tree (a node taken out by a later raw deletion, not
    // undone, does not).
    for (const CXMLElementBase* e = entry.parent; e != m_root; e = e->GetParent()) {
        const CXMLElementBase* up = e ? e->GetParent() : nullptr;
        if (!up || !up->FindChild(e, nullptr)) return false;
    }
    return true;
}

uint32_t CXMLSource::RestoreSlot(CXMLElementBase* parent, const SRawLogEntry::STaken& taken) {
    if (taken.first) return 0;
    uint32_t index = 0;
    if (taken.before && parent->FindChild(taken.before, &index)) return index + 1;
    // The child before it went through the tree: behind the last child whose bytes begin
    // before its own (the node's place is back already).
    const uint32_t start = taken.node->GetRange(nullptr);
    uint32_t slot = 0;
    for (int32_t i = 0, count = parent->GetChildCount(); i < count; ++i) {
        CXMLElementBase* c = parent->GetChild(static_cast<uint32_t>(i));
        if (!NotInText(c) && c->GetRange(nullptr) < start) slot = static_cast<uint32_t>(i) + 1;
    }
    return slot;
}

void CXMLSource::RestoreTakenNodes(SRawLogEntry& entry) {
    bool ok = true;
    // Every node the deletion moved back at its place first: the nodes still in the tree,
    // found from the root (a node gone since is no longer in the entry), then the nodes it
    // took out.
    std::unordered_map<const CXMLElementBase*, const SNodePlace*> placeOf;
    for (const SNodePlace& place : entry.places) placeOf.emplace(place.node, &place);
    const uint64_t reach = static_cast<uint64_t>(entry.position) + entry.removed.size();
    // A mark that stood among the deleted bytes goes to the same place among them, where
    // they stand now; one outside them stands right already.
    const uint64_t from = entry.placesAt;
    const uint64_t to = from + entry.removed.size();
    const auto map = [&](uint32_t recorded, uint32_t now) {
        return recorded >= from && recorded <= to ? static_cast<uint32_t>(entry.position + (recorded - from)) : now;
    };
    const auto place = [&](CXMLElementBase* e) {
        if (const auto it = placeOf.find(e); it != placeOf.end()) {
            const SNodePlace& p = *it->second;
            uint32_t end = 0;
            const uint32_t start = e->GetRange(&end);
            const uint32_t newStart = map(p.start, start);
            const uint32_t newEnd = map(p.end, end);
            if (!e->SetPositions(newStart, newEnd, newStart + p.startTag, newEnd - p.endTag)) ok = false;
            placeOf.erase(it);
        }
    };
    std::vector<CXMLElementBase*> stack{m_root};
    while (!stack.empty() && !placeOf.empty()) {
        CXMLElementBase* e = stack.back();
        stack.pop_back();
        place(e);
        for (int32_t i = 0, count = e->GetChildCount(); i < count; ++i) {
            CXMLElementBase* c = e->GetChild(static_cast<uint32_t>(i));
            uint32_t cEnd = 0;
            const uint32_t cStart = c->GetRange(&cEnd);
            if (cStart <= reach && cEnd >= entry.position) stack.push_back(c);
        }
    }
    for (const SRawLogEntry::STaken& t : entry.taken) {
        stack.assign(1, t.node);
        while (!stack.empty()) {
            CXMLElementBase* e = stack.back();
            stack.pop_back();
            place(e);
            for (int32_t i = 0, count = e->GetChildCount(); i < count; ++i)
                stack.push_back(e->GetChild(static_cast<uint32_t>(i)));
        }
    }
    if (entry.parentGone) {
        // The parent went (or its children were replaced) through the tree: that edit
        // decides the bytes put back, and the nodes have nowhere to go.
        ReleaseTaken(entry);
    }
    // Back in the reverse order of their leaving, each behind the child that stood before
    // it (found once for a run of nodes that left from one place).
    const CXMLElementBase* lastBefore = nullptr;
    uint32_t lastSlot = 0;
    while (ok && !entry.taken.empty()) {
        const SRawLogEntry::STaken t = entry.taken.back();
        CXMLElementBase* parent = entry.parent;
        const bool same = t.before && t.before == lastBefore && lastSlot > 0 &&
                          lastSlot <= static_cast<uint32_t>(parent->GetChildCount()) &&
                          parent->GetChild(lastSlot - 1) == t.before;
        const uint32_t slot = same ? lastSlot : RestoreSlot(parent, t);
        if (!parent->InsertChild(slot, t.node)) {
            ok = false;
            break;
        }
        lastBefore = t.before;
        lastSlot = slot;
        entry.taken.pop_back();
    }
    // A node not put back, or not at its place: the tree does not stand for the text. (A
    // node with a place that the walk did not meet is out of the tree: a later deletion,
    // not undone, holds it, and puts it at its place when it is undone.)
    if (!ok) m_rawLogKnown = false;
}

void CXMLSource::ForgetNode(const CXMLElementBase* node, bool childrenOnly) noexcept {
    if (m_logged.empty() || m_logged.find(node) == m_logged.end()) return;
    if (!childrenOnly) m_logged.erase(node);
    const auto forget = [&](SRawLogEntry& entry) {
        if (entry.parent == node) {
            entry.parentGone = true;
            if (!childrenOnly) entry.parent = nullptr;
        }
        if (childrenOnly) return;
        for (SRawLogEntry::STaken& t : entry.taken) {
            if (t.before == node) t.before = nullptr;
        }
        std::erase_if(entry.places, [node](const SNodePlace& place) { return place.node == node; });
    };
    for (SRawLogEntry& entry : m_rawLog) forget(entry);
    if (m_restoringPending) forget(m_restoring);
}

void CXMLSource::ReleaseTaken(SRawLogEntry& entry) noexcept {
    for (const SRawLogEntry::STaken& t : entry.taken) CXMLMemory::Global().ReleaseElement(t.node);
    entry.taken.clear();
}

void CXMLSource::ShiftRawSpans(uint32_t position, int32_t delta) {
    if (delta > 0) {
        const uint32_t n = static_cast<uint32_t>(delta);
        for (SRawSpan& s : m_rawSpans) {
            // Bytes put in before a span (or at its start) move it; inside it they widen it.
            if (position <= s.start) {
                s.start += n;
                s.end += n;
            } else if (position < s.end) {
                s.end += n;
            }
        }
        return;
    }
    const uint64_t from = position;
    const uint64_t to = from + static_cast<uint32_t>(-static_cast<int64_t>(delta));
    const auto map = [&](uint32_t x) -> uint32_t {
        if (x <= from) return x;
        if (x >= to) return static_cast<uint32_t>(x - (to - from));
        return position;
    };
    for (SRawSpan& s : m_rawSpans) {
        s.start = map(s.start);
        s.end = map(s.end);
    }
}

void CXMLSource::ClearRawRecord() {
    // (The taken nodes go without looking for themselves in the log.)
    m_logged.clear();
    m_rawSpans.clear();
    for (SRawLogEntry& entry : m_rawLog) ReleaseTaken(entry);
    m_rawLog.clear();
    m_rawLogKnown = true;
    m_rawRemovedNodes = false;
}

bool CXMLSource::MarkRawEdit(uint32_t position, uint32_t length, bool insert, std::vector<SXMLTakenNode>* taken) {
    // Every SetModified the marking makes (a class's own included) counts as raw.
    m_markingRawEdit = true;
    try {
        const bool marked = m_parser->MarkEditedRange(m_root, position, length, insert, taken);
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
    if (!m_rawSpans.empty()) ShiftRawSpans(position, delta);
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
    ClearRawRecord();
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
    if (m_outOfStep && m_parser && !ReadWholeText()) {
        // The tree was given up when a read stopped part-way; the text holds every edit.
        ReportNothingSaved("the whole text could not be read since a re-parse stopped part-way");
        return false;
    }
    if (!m_root) return false;
    if (HasUnreadRawEdits()) {
        // Raw edits the tree has not read: they only marked the elements around them, which
        // still hold what they held before (a closed paragraph holds none of its content at
        // all), and bytes typed behind the root belong to no element. Writing the marked
        // elements from the tree would drop what the edits did and could put text a parse
        // refuses in place of text it accepts; reading them drops the tree's unwritten edits
        // in the part read again. So the tree's own edits go into the text first (where they
        // replace no raw-edited byte, and only once the text they leave is known to parse),
        // then the raw edits are read, then what is left is written.
        if (!PrepareRead("Nothing saved")) return false;
        if (HasUnreadRawEdits() && !ReadUnread()) {
            ReportNothingSaved("a re-parse of the raw edits stopped part-way and the whole text could not be read");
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
    // Out of step the document has no tree, so no element of it to read.
    if (!m_parser || !element || m_outOfStep) return false;
    if (!m_parser->ReparseElement(element, this, vocabulary)) return false;
    if (!m_rawSpans.empty()) {
        // The element now holds what its bytes hold, raw edits in them included: those are
        // read (absorbed), and a write of the element from the tree keeps them. They stay in
        // the log, as edits no undo takes off, so that the edits before them can still be
        // undone.
        uint32_t end = 0;
        const uint32_t start = element->GetRange(&end);
        for (const SRawSpan& s : m_rawSpans) {
            if (!(start < s.start && s.end < end)) continue;
            const auto it = std::find_if(m_rawLog.begin(), m_rawLog.end(),
                                         [&](const SRawLogEntry& entry) { return s.id != 0 && entry.id == s.id; });
            if (it == m_rawLog.end()) {
                m_rawLogKnown = false;
                continue;
            }
            it->absorbed = true;
            ReleaseTaken(*it);
        }
        std::erase_if(m_rawSpans, [&](const SRawSpan& s) { return start < s.start && s.end < end; });
    }
    return true;
}

void CXMLSource::NoteRefusal() {
    m_outOfStep = true;
    m_refusalStatus = m_parser->GetLastErrorCode();
    m_refusalOffset = m_parser->GetLastErrorOffset();
    m_refusalText = m_parser->GetLastErrorText();
}

bool CXMLSource::ReparseDirty() {
    if ((!m_root && !m_outOfStep) || !m_parser) return false;
    CXMLTreeAutoLock lock(this);
    if (!m_outOfStep && HasUnreadRawEdits() && !PrepareRead("Nothing read")) return false;
    return ReadUnread();
}

bool CXMLSource::PrepareRead(const char* refusal) {
    // Every raw edit undone, last first: the text is the text read, so no raw byte is left
    // for the tree's edits to meet. What the raw edits marked is read again as usual (a
    // class may hold such an element without its content until it is read).
    bool undone = m_rawLogKnown && !m_rawRemovedNodes &&
                  std::all_of(m_rawLog.begin(), m_rawLog.end(), [](const SRawLogEntry& e) { return e.absorbed; });
    if (undone) {
        if (ResolveUndoneRawEdits(true)) {
            m_rawSpans.clear();
            m_afterRootEdited = false;
        } else {
            undone = false;
            m_rawLogKnown = false;
        }
    } else if (!ResolveUndoneRawEdits(false)) {
        m_parser->ReportError(CXMLElementizer::kErrorRefused, CXMLElementizer::kNoOffset,
                              "%s: the content of an element changed through the tree could not be read", refusal);
        return false;
    }
    // A raw deletion that took out an element holding the tree's unwritten edits: the two
    // edits meet (its exact undo puts the element back).
    for (const SRawLogEntry& entry : m_rawLog) {
        for (const SRawLogEntry::STaken& t : entry.taken) {
            if (!t.node->HoldsTreeEdit()) continue;
            m_parser->ReportError(CXMLElementizer::kErrorRefused, entry.position,
                                  "%s: the tree's unwritten edits meet the raw edits (a raw deletion at %u took "
                                  "out an element the tree changed; put the deleted bytes back, in one piece, to "
                                  "save the tree's)",
                                  refusal, entry.position);
            return false;
        }
    }
    SXMLWritePlan plan;
    if (m_root->HoldsTreeEdit()) {
        if (!XMLPlanSave(m_root, true, plan)) {
            m_parser->ReportError(CXMLElementizer::kErrorRefused, CXMLElementizer::kNoOffset,
                                  "%s: the tree's edits cannot be written", refusal);
            return false;
        }
        // A byte the write would replace (or a place it would put bytes at) that a raw edit
        // put in, or where a raw edit took bytes out: the two edits meet, unless the write
        // keeps those bytes as they stand (a closed element's content between its new tags).
        for (const SXMLReplacement& r : plan) {
            for (const SRawSpan& s : m_rawSpans) {
                // (Bytes put in beside a place where the write puts bytes in meet it too: they
                // may hold tags, and which side of them the new bytes belong to is not known.)
                const bool meets = s.start < s.end ? (r.start < r.end ? r.start < s.end && s.start < r.end
                                                                      : s.start <= r.start && r.start <= s.end)
                                                   : r.start < s.start && s.start < r.end;
                const bool kept = std::any_of(r.kept.begin(), r.kept.end(), [&](const SXMLReplacement::SKept& k) {
                    return k.from <= s.start && s.end <= k.to;
                });
                if (!meets || kept) continue;
                m_parser->ReportError(CXMLElementizer::kErrorRefused, r.start,
                                      "%s: the tree's unwritten edits meet the raw edits (the tree rewrites bytes "
                                      "%u to %u, where a raw edit changed the text at %u; undo the raw edits "
                                      "there, or mend them, to save the tree's)",
                                      refusal, r.start, r.end, s.start);
                return false;
            }
        }
    }
    // The read that follows accepts exactly what a full parse accepts; judging the text first
    // keeps a refusal from leaving the tree half read (and the tree's edits unwritten).
    if (!JudgeText(plan, refusal)) return false;
    if (!plan.empty() && !WriteBeforeRead(plan)) return false;
    if (undone && !m_root->HoldsRawEdit()) {
        // Nothing the raw edits marked is left to read.
        m_rawEditUnread = false;
        ClearRawRecord();
    }
    return true;
}

bool CXMLSource::WriteBeforeRead(const SXMLWritePlan& plan) {
    int64_t grows = 0;
    for (const SXMLReplacement& r : plan)
        grows += static_cast<int64_t>(r.bytes.size()) - static_cast<int64_t>(r.end - r.start);
    const int64_t expected = static_cast<int64_t>(GetLength()) + grows;
    if (!XMLSaveTreeEdits(m_root) || static_cast<int64_t>(GetLength()) != expected) {
        // The writer failed part-way (its hooks or the file refused): what it wrote stays.
        m_parser->ReportError(CXMLElementizer::kErrorRefused, CXMLElementizer::kNoOffset,
                              "The tree's edits could not all be written before the raw edits were read.");
        return false;
    }
    // The write cleared the marks of what it wrote, some of them set by raw edits beside it:
    // the places of the raw edits are marked again, so that the read finds every one.
    const std::vector<SRawSpan> spans = m_rawSpans;
    for (const SRawSpan& s : spans) {
        if (!MarkRawEdit(s.start, 0, true)) m_afterRootEdited = true;
        if (s.end > s.start && !MarkRawEdit(s.end, 0, true)) m_afterRootEdited = true;
    }
    return true;
}

namespace {

// A text held in memory, for a scratch parse of what a text would become.
class CXMLScratchText final : public CXMLMemorySource {
public:
    CXMLScratchText(std::string text, const CXMLVocabulary* vocabulary) : m_text(std::move(text)) {
        Init(vocabulary);
        // Its nodes go with the verdict: they keep plain positions, no marks.
        SetTracking(false);
    }

private:
    std::string_view Bytes() const override { return m_text; }
    std::string m_text;
};

}  // namespace

bool CXMLSource::JudgeText(const SXMLWritePlan& plan, const char* refusal) {
    std::unique_ptr<CXMLScratchText> scratchText;
    {
        // The text as the write would leave it, built beside the document (the document's
        // own marks stay out of the scratch parse).
        const uint32_t length = GetLength();
        std::string text;
        uint32_t at = 0;
        const auto copy = [&](uint32_t to) {
            const size_t was = text.size();
            text.resize(was + (to - at));
            const bool ok = Read(at, to - at, text.data() + was) == to - at;
            at = to;
            return ok;
        };
        bool ok = true;
        for (const SXMLReplacement& r : plan) {
            if (r.start < at || r.end < r.start || r.end > length || !copy(r.start)) {
                ok = false;
                break;
            }
            text += r.bytes;
            at = r.end;
        }
        if (!ok || !copy(length)) {
            m_parser->ReportError(CXMLElementizer::kErrorRefused, at,
                                  "%s: the places of the tree's edits in the text are not in order", refusal);
            return false;
        }
        scratchText = std::make_unique<CXMLScratchText>(std::move(text), m_vocabulary);
    }
    CXMLElementBase* scratch = m_parser->Parse(scratchText.get(), m_vocabulary);
    if (!scratch) {
        const std::string why = nimbrel::platform::Utf16ToUtf8(m_parser->GetLastErrorText());
        m_parser->ReportError(static_cast<CXMLElementizer::EError>(m_parser->GetLastErrorCode()),
                              m_parser->GetLastErrorOffset(), "%s: %s leave text a parse refuses (%.900s)", refusal,
                              plan.empty() ? "the raw edits" : "the raw edits with the tree's edits written",
                              why.c_str());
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
    return true;
}

bool CXMLSource::ResolveUndoneRawEdits(bool all) {
    std::vector<CXMLElementBase*> both;
    std::vector<CXMLElementBase*> stack{m_root};
    while (!stack.empty()) {
        CXMLElementBase* node = stack.back();
        stack.pop_back();
        if (!node->IsDirty()) continue;
        if (node->IsRawEdited() && node->IsModifiedThroughTree()) both.push_back(node);
        std::vector<std::pair<uint32_t, CXMLElementBase*>> dirty;
        node->GetDirtyChildren(dirty);
        for (const auto& entry : dirty) stack.push_back(entry.second);
    }
    for (CXMLElementBase* node : both) {
        if (!all) {
            // Raw bytes left in or at the element: its bytes are not as read (and the plan
            // finds the meet).
            uint32_t end = 0;
            const uint32_t start = node->GetRange(&end);
            if (std::any_of(m_rawSpans.begin(), m_rawSpans.end(),
                            [&](const SRawSpan& s) { return s.start <= end && s.end >= start; }))
                continue;
        }
        if (!ReadContentKeepingAttributes(node)) return false;
        // (A raw edit beside it, not undone, may have marked it too: the read after the
        // write takes it in again.)
        if (all) node->ForgetRawEdit();
    }
    return true;
}

bool CXMLSource::ReadContentKeepingAttributes(CXMLElementBase* element) {
    // A raw edit may have left the element without its content (a class that keeps content
    // on demand holds on to the element as it is when a raw edit marks it): the tree would
    // write it empty. Its bytes are again the ones read, so its content is read from them,
    // and its attributes, which the tree changed, are put back.
    const auto* tagged = dynamic_cast<const CXMLElement*>(element);
    if (!tagged || element->GetChildCount() > 0 || element->GetTextLength() != 0) return true;
    uint32_t end = 0;
    const uint64_t start = element->GetRange(&end);
    if (start + tagged->GetStartTagLength() + tagged->GetEndTagLength() >= end) return true;
    std::vector<std::pair<std::u16string, std::u16string>> attributes;
    for (auto it = element->AttributesBegin(), last = element->AttributesEnd(); it != last; ++it)
        attributes.emplace_back(std::u16string(it->first.View()), std::u16string(it->second.data(), it->second.size()));
    // The read takes the attributes from the start tag: the tree's go back after it, also
    // when memory runs out (the read then leaves the element as it was, content only in the
    // text, with its marks; or the put-back itself stopped, and is made again). Where memory
    // stays short for that too, the tree's attribute changes are lost.
    const auto putBack = [&] {
        // One attribute at a time (a class may close the element again after the read and
        // read its content again before each change).
        std::vector<std::u16string> read;
        for (auto it = element->AttributesBegin(), last = element->AttributesEnd(); it != last; ++it)
            read.emplace_back(it->first.View());
        for (const std::u16string& name : read) {
            const bool kept = std::any_of(attributes.begin(), attributes.end(),
                                          [&](const auto& attribute) { return attribute.first == name; });
            if (!kept && !element->RemoveAttribute(name.c_str())) return false;
        }
        for (const auto& [name, value] : attributes)
            if (!element->SetAttribute(name.c_str(), value.c_str())) return false;
        element->SetModified();
        return true;
    };
    try {
        return m_parser->ReparseElement(element, this, m_vocabulary) && putBack();
    } catch (...) {
        (void)putBack();
        throw;
    }
}

bool CXMLSource::ReadUnread() {
    // No raw edit since the last read: the text stands as it was read, and what the tree
    // holds beyond it waits for the save (a read would drop it).
    if (!m_outOfStep && !m_rawEditUnread && !m_afterRootEdited) return true;
    if (m_outOfStep) return ReadWholeText();
    bool ok = false;
    bool outOfMemory = false;
    try {
        OnIncrementalRead();
        // A re-read of a dirty tree goes on to the end of the text, past the root; a clean
        // tree edited only behind its root has just that part read.
        ok = m_root->IsDirty() || !m_afterRootEdited ? m_parser->ReparseDirty(m_root, m_vocabulary, false)
                                                     : m_parser->CheckAfterRoot(m_root, this);
    } catch (...) {
        outOfMemory = true;
    }
    if (ok) {
        m_afterRootEdited = false;
        m_rawEditUnread = false;
        ClearRawRecord();
        return true;
    }
    // The run stopped part-way: out of memory, a verdict the scratch parse did not foresee,
    // or (without an error) a dirty tree in which it found nothing modified. Parts of the
    // tree may be read again, others not. PrepareRead wrote every edit made through the tree
    // into the text before the run began, so the tree holds nothing the text does not: it is
    // given up (its nodes, recycled, serve the whole read that replaces it) and the whole
    // text read at once, before the caller can edit a half-read tree.
    // The tree goes first: noting the reason may itself run out of memory.
    GiveUpTree();
    if (outOfMemory) {
        NoteOutOfMemory();
    } else {
        try {
            if (m_parser->GetLastErrorCode() == 0)
                m_parser->ReportError(CXMLElementizer::kErrorReparseSetup, CXMLElementizer::kNoOffset,
                                      "The raw edits were not found in the tree.");
            NoteRefusal();
        } catch (...) {
            NoteOutOfMemory();
        }
    }
    return ReadWholeText();
}

void CXMLSource::GiveUpTree() noexcept {
    // The root's name, for the whole read's check, in a buffer that needs no allocation. A
    // name longer than it never comes from a parse (the parser refuses it), so the whole
    // read refuses such a text before the check.
    const char16_t* name = m_root->GetName();
    const std::u16string_view view = name ? std::u16string_view(name) : std::u16string_view();
    m_givenUpRootNameLength = static_cast<uint32_t>(std::min(view.size(), std::size(m_givenUpRootName)));
    std::copy_n(view.data(), m_givenUpRootNameLength, m_givenUpRootName);
    m_outOfStep = true;
    m_afterRootEdited = false;
    m_rawEditUnread = false;
    // The nodes a raw deletion took out name parents in the tree that goes.
    ClearRawRecord();
    // The tree goes with the mark manager in place: each node deletes its own marks, and
    // marks held outside the tree (receivers') stay valid.
    CXMLElementBase* old = m_root;
    m_root = nullptr;
    CXMLMemory::Global().ReleaseElement(old);
}

void CXMLSource::NoteOutOfMemory() noexcept {
    m_outOfStep = true;
    m_refusalStatus = CXMLElementizer::kErrorRefused;
    m_refusalOffset = CXMLElementizer::kNoOffset;
    try {
        m_refusalText = u"The re-parse ran out of memory.";
    } catch (...) {
        m_refusalText.clear();
    }
}

bool CXMLSource::ReadWholeText() {
    // The tree was given up when a read stopped part-way (see ReadUnread): only a whole read
    // agrees with a full parse for certain.
    CXMLElementBase* fresh = nullptr;
    try {
        fresh = m_parser->Parse(this, m_vocabulary);
    } catch (...) {
        NoteOutOfMemory();
        throw;
    }
    if (!fresh) {
        NoteRefusal();
        return false;
    }
    const char16_t* now = fresh->GetName();
    if (!now || std::u16string_view(now) != std::u16string_view(m_givenUpRootName, m_givenUpRootNameLength)) {
        // The incremental re-read refuses a renamed root too.
        const uint32_t at = fresh->GetRange(nullptr);
        CXMLMemory::Global().ReleaseElement(fresh);
        m_parser->ReportError(CXMLElementizer::kErrorReparseSetup, at, "The root element has another name.");
        NoteRefusal();
        return false;
    }
    m_root = fresh;
    m_outOfStep = false;
    m_afterRootEdited = false;
    m_rawEditUnread = false;
    ClearRawRecord();
    return true;
}

bool CXMLSource::Synchronize() {
    if (m_outOfStep) return ReparseDirty();
    if (!m_root) return false;
    return (!m_root->IsDirty() && !HasUnreadRawEdits()) || ReparseDirty();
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

// ---- a document in memory ----

uint32_t CXMLMemorySource::Read(uint32_t position, uint32_t length, void* buffer) {
    const std::string_view bytes = Bytes();
    if (position >= bytes.size()) return 0;
    const size_t n = std::min<size_t>(length, bytes.size() - position);
    std::memcpy(buffer, bytes.data() + position, n);
    return static_cast<uint32_t>(n);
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
