// CXMLSource: the XML document: the root of the element tree, the parser that builds and
// re-reads it, the mark manager in which every node keeps its byte range, the root
// vocabulary by which element names become classes, the change receivers, the keeper of
// placeholder marks, and the edit protocol that keeps tree, marks and receivers in step
// while the bytes of the document change underneath.
//
// It does not hold the bytes: a concrete source (CXMLFile) supplies Read, GetLength and the
// byte half of Insert, Delete and RawInsert.
//
// The edit protocol: every change of the text is reported once, before the bytes change
// and before the marks move. Insert / Delete (the bookkeeping half here):
//   1. the change counter rises by one (also while tracking is off);
//   2. tracking off: nothing else;
//   3. unless noTreeUpdate: under the tree lock the parser marks the elements around the
//      edit modified (and, for a deletion, removes the children wholly inside it);
//   4. NotifyChange(position, +/-length): every receiver's OnChange, then (tracking) the
//      mark manager's ShiftMarks.
// The concrete source changes the bytes only after this returns, so inside OnChange the
// file bytes, the file length and the mark positions are still those before the edit.
// The in-place writer deletes an element's old bytes with noTreeUpdate (one negative
// OnChange) and then announces every block of new bytes with NotifyChange before it puts
// it in with RawInsert.
//
// Positions: with tracking on, a node's start and end are mark ids in GetMarkManager()
// (or 0 while the document has no mark manager yet); with tracking off they are plain byte
// positions. Positions are u32 byte offsets into the UTF-8 text; a delta is a signed
// 32-bit byte count.
//
// Mark keeper: the source hands out numbered, counted handles (CXMLMarkHandle) to
// placeholder mark nodes (CXMLMark) that outside code can hold across edits.
//
// Everything runs on the user-interface thread; tree work runs under the tree lock (lock 1).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "VLLib/Source/MarkManager/MarkManager.h"
#include "VLLib/Source/Pools/SmallBlockPools.h"
#include "XMLlib/Locks/LockableClass.h"
#include "XMLlib/Runtime/RuntimeClass.h"
#include "XMLlib/Tree/XMLMarkKeeper.h"

class CXMLElementBase;
class CXMLElementizer;
class CXMLVocabulary;
class CXMLMark;
class CXMLMarkHandle;
class CODFTreeLocation;
struct SXMLReplacement;
struct SXMLTakenNode;

// A change receiver of a document (the paginator, a change log).
class IXMLRecieveChangeNotification {
public:
    // `delta` > 0: that many bytes will appear at `position`; < 0: that many bytes starting
    // at `position` will go. Called before the marks move and the bytes change.
    virtual void OnChange(uint32_t position, int32_t delta) = 0;
    virtual void OnReset() = 0;
    virtual ~IXMLRecieveChangeNotification() = default;
};

class CXMLSource : public CLockableClass, public CXMLMarkKeeper, public CRuntimeObject {
    RUNTIME_CLASS_DECLARE(CXMLSource)
public:
    // The name of a document's mark manager.
    static constexpr char16_t kMarkManagerName[] = u"XML_MM";
    // The declaration a new document begins with (40 bytes).
    static constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n";
    static constexpr uint32_t kDeclarationLength = sizeof(kDeclaration) - 1;

    // Tracking on, change counter 1, no root, parser, mark manager or vocabulary.
    CXMLSource();
    // The root goes back to CXMLMemory, then the mark manager and the parser are deleted.
    ~CXMLSource() override;

    // A new parser, the vocabulary kept (not owned), tracking on, the tree lock created.
    virtual bool Init(const CXMLVocabulary* vocabulary);

    // ---- tracking and the change counter ----
    bool IsTracking() const noexcept { return m_tracking; }
    virtual void SetTracking(bool on) { m_tracking = on; }
    // The mark manager holding the nodes' positions; null until one is made.
    CMarkManager* GetMarkManager() const noexcept { return m_markManager.get(); }
    // Replaces the mark manager by a new, empty one named "XML_MM" without a diagnostics
    // log. Every mark id held by a node of the old tree becomes meaningless.
    void ResetMarkManager();
    // Raised by one for every byte edit and every tree insertion or deletion.
    int32_t GetChangeCounter() const noexcept { return m_changeCounter; }
    void RaiseChangeCounter() noexcept { ++m_changeCounter; }

    // Where a node's modification comes from, as the node's SetModified asks: a raw byte
    // edit being marked (Insert / Delete without noTreeUpdate), a parser run reading the
    // tree (a class completing it at EndLoad), else an edit through the tree.
    enum class EEditOrigin {
        kTree,
        kRaw,
        kRead
    };
    EEditOrigin GetEditOrigin() const noexcept {
        return m_markingRawEdit ? EEditOrigin::kRaw : m_readers > 0 ? EEditOrigin::kRead : EEditOrigin::kTree;
    }
    // A parser run over this document begins / ends (runs may nest: a paragraph opened
    // while its document is read).
    void BeginRead() noexcept { ++m_readers; }
    void EndRead() noexcept { --m_readers; }

    // ---- the bytes (concrete sources) ----
    // Copies up to `length` bytes from `position`; the count copied (0 at or past the end).
    virtual uint32_t Read(uint32_t position, uint32_t length, void* buffer) = 0;
    virtual uint32_t GetLength() = 0;

    // ---- edits (see the top) ----
    // The bookkeeping half of an insertion; true. A concrete source checks the range, calls
    // this, then changes its bytes.
    virtual bool Insert(uint32_t position, uint32_t length, const void* data, bool noTreeUpdate);
    virtual bool Delete(uint32_t position, uint32_t length, bool noTreeUpdate);
    // Puts bytes into the text without any bookkeeping (the writer, after NotifyChange).
    // False here.
    virtual bool RawInsert(uint32_t position, uint32_t length, const void* data);
    // Every receiver's OnChange in list order, then (tracking) ShiftMarks. False only when
    // the mark manager refuses the shift (an edit reaching 2 GiB).
    virtual bool NotifyChange(uint32_t position, int32_t delta);
    // Nothing here; a change log derived from this class stops logging until NotifyReset.
    virtual void BeginReset() {}
    // Every receiver's OnReset.
    virtual void NotifyReset();

    // ---- receivers ----
    // Appends a receiver (one already listed gives its index); the index.
    int32_t AddChangeReceiver(IXMLRecieveChangeNotification* receiver);
    // Removes a receiver, keeping the others in order; an unknown one changes nothing.
    void RemoveChangeReceiver(IXMLRecieveChangeNotification* receiver);
    int32_t GetChangeReceiverCount() const noexcept { return static_cast<int32_t>(m_receivers.size()); }

    // ---- tree work ----
    // Builds the root: the whole text parsed (its root must be named `rootName` unless
    // that is null), or, for an empty text, the declaration and a new root of that name
    // written at position 40. The old tree is released before the mark manager is
    // replaced. False on a parse error, a different root name or no descriptor.
    virtual bool Load(const char16_t* rootName);
    // Rewrites the dirty subtrees in place; false without a root or when a save fails.
    // Raw edits not yet read are read first, and no edit is lost on the way:
    //   1. A raw edit undone byte for byte (the source logs each one since the last read)
    //      leaves no raw byte behind for the tree's edits to meet, also when edits made
    //      after it elsewhere stay; all of them undone leave the text as it was read (an
    //      element both changed and raw-marked has its content read, its changed attributes
    //      kept). A raw deletion that took whole elements out of the tree is undone by its
    //      bytes put back at its place in one piece, as the last raw edit: the elements go
    //      back with their tree edits, and every node at its place, the tree's edits among
    //      their parent's children since kept (a parent deleted through the tree since takes
    //      nothing back). Bytes put back in several pieces, or other bytes, are no undo:
    //      taking them out again, last first, leaves the deletion last, and its bytes put
    //      back in one piece then undo it. Raw edits an element's read took in
    //      (ReparseElement) are in the tree: they are not undone, and do not hold the others.
    //   2. The edits made through the tree since the last save are written first, so that
    //      the read finds them in the text (see XMLSaveTreeEdits), unless a byte that write
    //      would replace is a raw-edited one (the source keeps where raw bytes lie), a place
    //      where it puts bytes in touches bytes a raw edit put in, or a raw deletion took out
    //      an element holding such an edit: the two edits meet, and the save refuses.
    //   3. The text as it would stand after that write is parsed (a scratch parse) before
    //      anything is written; where the parse refuses, the save refuses.
    //   4. The tree's edits are written, the raw edits read (as ReparseDirty reads them),
    //      then the rest is written. Should that read stop part-way, the text holds every
    //      edit already: the whole text is read into a new tree (see ReparseDirty), and the
    //      save goes on with it.
    // A true save keeps every edit made since the last save, through the tree or by raw
    // bytes. A false save writes nothing: the text stays byte for byte as it was, the parser's
    // last error begins "Nothing saved: " with the reason, the tree keeps its edits and its
    // raw marks, and stays in step. The way out that keeps every tree edit: mend the text
    // (a refused parse) or undo the raw edits that meet a tree edit, byte for byte; the
    // next save then succeeds. (Loading the text again gives the tree's edits up.) A
    // document out of step (no tree) is read whole first; a save that cannot read it
    // writes nothing and answers false, or lets the memory exception out.
    // Callers that edit only through the tree (the transcript writer, the render document)
    // never read: their save costs one flag check more than the write.
    virtual bool SaveModified();
    // Re-reads an element's byte range with `vocabulary` as root vocabulary.
    // With raw edits unread, those inside the element are read with it (see SaveModified):
    // the tree holds their bytes from then on. Out of memory, an element whose content only
    // the text held (a closed paragraph being opened) is left so, with its old range and its
    // marks; the exception goes on.
    virtual bool ReparseElement(CXMLElementBase* element, const CXMLVocabulary* vocabulary);
    // Re-reads from the first modified element on, skipping clean elements, to the end of
    // the text; with a clean tree after an edit behind the root, only the text behind it.
    // Accepts exactly what a full parse of the text accepts. It goes as SaveModified's steps
    // 1 to 4 go (raw edits undone are not read; the tree's edits are written first; the text
    // they would leave is judged by a scratch parse before anything is written or read), and
    // where those refuse it reads nothing, writes nothing and answers false with "Nothing
    // read: " and the reason as the parser's last error; the tree stays in step, so a read
    // after the text is mended succeeds. With no raw edit unread it reads nothing (the
    // tree's edits wait for the save). Should the read still stop part-way (out of memory,
    // or a refusal the scratch parse did not foresee), the half-read tree holds nothing the
    // text does not (the tree's edits were written first): it is released at once and the
    // whole text read into a new tree (its root must keep its name) before this returns, so
    // the caller never holds a half-read tree. As with Load, every node is then new
    // (pointers to the old ones, mark nodes among them, are gone; ask GetRoot again); the
    // mark manager stays, so marks held outside the tree keep their places. Where that whole
    // read fails too (the memory exception goes on; a refusal answers false), the document
    // is out of step (below) and has no tree, so no edit can be made through one; the next
    // ReparseDirty, Synchronize or save reads the whole text.
    virtual bool ReparseDirty();
    // True when nothing was edited since the last read (and the tree is in step) or
    // ReparseDirty succeeds; false without a root (unless out of step: the whole read).
    virtual bool Synchronize();
    // A re-read stopped part-way and the whole read that follows it failed too, and no read
    // has succeeded since (nor a Load): the half-read tree was released, so the document has
    // no root (GetRoot is null); byte edits meanwhile only change the text. The next
    // ReparseDirty, Synchronize or SaveModified reads the whole text into a new tree.
    bool IsOutOfStep() const noexcept { return m_outOfStep; }
    // Raw edits (Insert or Delete without noTreeUpdate) made since the last read that no read
    // has followed, as far as they are not undone.
    bool HasUnreadRawEdits() const noexcept { return m_rawEditUnread || m_afterRootEdited; }
    // A node of this document is released (or, with `childrenOnly`, has its children replaced
    // through the tree): the raw log forgets it, so that an undo never puts a node back into
    // a parent that went, nor moves a node that went. Called by the node itself.
    void ForgetNode(const CXMLElementBase* node, bool childrenOnly) noexcept;
    // The root's FindElementAt; null without a root.
    CXMLElementBase* FindElementAt(uint32_t position, int32_t* childIndex);
    // -1 / "No parser error." without a parser.
    virtual int32_t GetParserErrorCode() const;
    virtual std::u16string GetParserErrorText() const;
    // The byte offset in the text where the last parser error was found; all bits set when
    // there is none (or no parser).
    uint32_t GetParserErrorOffset() const;

    CXMLElementBase* GetRoot() const noexcept { return m_root; }
    CXMLElementizer* GetParser() const noexcept { return m_parser.get(); }
    const CXMLVocabulary* GetVocabulary() const noexcept { return m_vocabulary; }

    // ---- mark keeper ----
    // Inserts a new mark node: place 1 before `element`, 2 after it (both need a parent), 3
    // as its first child, 4 as its last. On success `handle` holds the new id (one
    // reference).
    bool InsertMark(CXMLElementBase* element, int32_t place, CXMLMarkHandle* handle);
    bool GetMarkElement(int32_t id, CXMLMark** element) const;
    bool IsMarkValid(int32_t id) const;
    // Sets the cursor on the mark node of `id`; false for an unknown id or a gone node.
    bool GetMarkLocation(int32_t id, CODFTreeLocation& location) const;
    bool ReleaseHandle(CXMLMarkHandle& handle);
    bool AddRef(int32_t id);
    // At 0 references a live mark node is deleted from its parent and the id erased.
    bool Release(int32_t id);
    void RegisterMark(CXMLMark* mark, int32_t* id) override;
    void UnregisterMark(CXMLMark* mark) override;

protected:
    bool m_tracking = true;
    int32_t m_changeCounter = 1;
    std::unique_ptr<CMarkManager> m_markManager;
    CXMLElementBase* m_root = nullptr;  // owned (given back to CXMLMemory)
    std::unique_ptr<CXMLElementizer> m_parser;
    const CXMLVocabulary* m_vocabulary = nullptr;
    std::vector<IXMLRecieveChangeNotification*> m_receivers;  // not owned
    // An edit fell behind the root's end (no element marks it): the next ReparseDirty reads
    // the text there.
    bool m_afterRootEdited = false;
    // A raw edit (Insert or Delete without noTreeUpdate) marked the tree and no read has
    // followed: the next save reads the text first.
    bool m_rawEditUnread = false;
    // MarkEditedRange is marking a raw edit; parser runs under way (see GetEditOrigin).
    bool m_markingRawEdit = false;
    int32_t m_readers = 0;
    // Where the unread raw edits lie, in the text's present positions: [start, end) of bytes
    // they put in, or an empty range where they took bytes out. Every byte edit moves them.
    // `id`: the log entry of the edit (0: not logged).
    struct SRawSpan {
        uint32_t start, end;
        uint64_t id;
    };
    std::vector<SRawSpan> m_rawSpans;
    // The unread raw edits in the order they were made, each undone by the next that
    // restores it byte for byte (then both go): empty means the text is as it was read. Known
    // while no other byte edit came between. A raw deletion keeps the nodes it took out of
    // the tree (owned here until the entry goes) and the places, relative to the deletion,
    // of every node that had a position inside the deleted bytes: its exact undo puts every
    // such node at its place and the nodes back among their parent's children, so the tree
    // again stands for the text as it was before the deletion, with the tree's edits made
    // since. A deletion whose nodes could not be kept (the log not known) keeps the raw edits
    // from counting as undone.
    // A place: the node's range when the deletion was made, and its tags' lengths.
    struct SNodePlace {
        CXMLElementBase* node;
        uint32_t start, end, startTag, endTag;
    };
    // An edit that a paragraph's read (ReparseElement) took in is `absorbed`: the tree holds
    // its bytes, so no undo takes it off, and the edits before it are undone as if it were
    // not there (it must not touch their bytes).
    struct SRawLogEntry {
        uint32_t position = 0;
        // Where a deletion stood when its places were taken (`position` moves as edits
        // before it are undone).
        uint32_t placesAt = 0;
        uint64_t id = 0;
        bool absorbed = false;
        std::string removed, inserted;
        std::vector<SNodePlace> places;
        // The nodes taken out, in the order they left (see CXMLElementizer::MarkEditedRange),
        // all children of `parent`, each with the child that stood before it as it left
        // (`first`: none did). Tree edits among the parent's children since are kept: a node
        // goes back right behind that child while it is there (unwritten children put in
        // behind it since follow the node back), else behind the last child whose bytes
        // begin before its own.
        struct STaken {
            CXMLElementBase* node;
            uint32_t index;
            const CXMLElementBase* before;
            bool first;
        };
        std::vector<STaken> taken;
        CXMLElementBase* parent = nullptr;
        // The parent went, or its children were replaced through the tree (CopyFrom): the
        // taken nodes have no place to go back to, and the tree's edit decides those bytes.
        bool parentGone = false;
    };
    std::vector<SRawLogEntry> m_rawLog;
    bool m_rawLogKnown = true;
    bool m_rawRemovedNodes = false;
    // See IsOutOfStep; the refusal that set it (parser status, offset and text).
    bool m_outOfStep = false;
    int32_t m_refusalStatus = 0;
    uint32_t m_refusalOffset = 0;
    std::u16string m_refusalText;

    // Called just before an incremental read of raw edits starts (nothing here): a seam for
    // tests that make the read run out of memory.
    virtual void OnIncrementalRead() {}

private:
    // Releases the root to CXMLMemory.
    void ReleaseRoot() noexcept;
    // Marks the tree out of step with the parser's last result as the reason.
    void NoteRefusal();
    // ReparseDirty's work, under the tree lock.
    bool ReadUnread();
    // Before a read of unread raw edits (SaveModified's steps 1 to 4 before the read): true
    // when the read may go on (or there is nothing left to read); false, with nothing
    // written and the parser's last error "<refusal>: <why>", where the tree's edits meet
    // raw-edited bytes or the text would not parse. Under the tree lock.
    bool PrepareRead(const char* refusal);
    // The text with `plan` applied (or as it stands, for an empty plan) parsed and thrown
    // away: true when a parse accepts it with the root's name unchanged.
    bool JudgeText(const std::vector<SXMLReplacement>& plan, const char* refusal);
    // An element the tree changed and a raw edit marked whose bytes are as read again (with
    // `all`, every unread raw edit is undone: the text is as it was read; else no raw byte
    // is left in or at the element) has its content read, so that the tree's change is
    // written with it (see below); with `all` it loses its raw mark too. False when a read
    // fails.
    bool ResolveUndoneRawEdits(bool all);
    // PrepareRead's write of the tree's edits as planned, and the raw edits' places marked
    // again after it.
    bool WriteBeforeRead(const std::vector<SXMLReplacement>& plan);
    // An element changed through the tree and marked by a raw edit that holds neither
    // children nor text while its bytes hold content: the content read, its attributes kept.
    bool ReadContentKeepingAttributes(CXMLElementBase* element);
    // Logs a raw edit (see m_rawLog): a new entry, an exact undo taking its edit (and its
    // raw bytes' place) off, or nothing (the log is not known).
    enum class ELogged {
        kNew,
        kUndone,
        kNot
    };
    ELogged LogRawEdit(uint32_t position, uint32_t length, const void* inserted, bool insert);
    // The span id of an edit logged so.
    uint64_t SpanId(ELogged logged) const noexcept {
        return logged == ELogged::kNew && !m_rawLog.empty() ? m_rawLog.back().id : 0;
    }
    // The entry at `index` undone: it goes with its raw bytes' place, and the entries after it
    // are moved as if it had never been made (`placeBefore`: where it stood before each). A
    // deletion whose nodes go back becomes m_restoring, its bytes back at `restoreAt`.
    static constexpr uint32_t kNoRestore = 0xFFFFFFFFu;
    void ForgetLogEntry(size_t index, const std::vector<uint64_t>& placeBefore, uint32_t restoreAt);
    uint64_t m_lastRawId = 0;
    // The raw spans moved by a byte edit.
    void ShiftRawSpans(uint32_t position, int32_t delta);
    // The places of the nodes with a position inside the `length` bytes at `position` that
    // a deletion is about to remove (see SRawLogEntry).
    void RecordPlaces(uint32_t position, uint32_t length, std::vector<SNodePlace>& places);
    // The nodes a raw deletion took out put back where they were, and every node it moved
    // put at its place again (the deletion's exact undo has just put its bytes back).
    void RestoreTakenNodes(SRawLogEntry& entry);
    // True when the entry's taken nodes can go back (their parent is in the tree) or have no
    // place to go back to (the parent went through the tree).
    bool CanRestoreTakenNodes(const SRawLogEntry& entry) const;
    // The index in the entry's parent at which a taken node goes back (see SRawLogEntry).
    static uint32_t RestoreSlot(CXMLElementBase* parent, const SRawLogEntry::STaken& taken);
    // The nodes an entry holds out of the tree given to CXMLMemory.
    static void ReleaseTaken(SRawLogEntry& entry) noexcept;
    // The nodes the raw log refers to (taken nodes' parents, the children before them, the
    // nodes with places): a node released through the tree is looked for only when it is
    // here, so that no entry refers to a node after it went (its memory is reused).
    std::unordered_set<const CXMLElementBase*> m_logged;
    // A deletion's entry whose exact undo is under way (Insert puts its nodes back after
    // the marks have moved).
    SRawLogEntry m_restoring{};
    bool m_restoringPending = false;
    // The raw log and spans emptied (the raw edits are read, or given up).
    void ClearRawRecord();
    // MarkEditedRange of a raw edit, with the marks' origin set to raw.
    bool MarkRawEdit(uint32_t position, uint32_t length, bool insert, std::vector<SXMLTakenNode>* taken = nullptr);
    // The parser's last result becomes "Nothing saved: <why> (<the refusal's text>)" with
    // the refusal's status and offset.
    void ReportNothingSaved(const char* why);
    // A read stopped part-way: the half-read tree released (the document has no root until
    // a whole read succeeds), its root's name kept for that read, the raw record emptied, and
    // the document out of step. Under the tree lock.
    void GiveUpTree() noexcept;
    // Marks the document out of step with running out of memory as the reason.
    void NoteOutOfMemory() noexcept;
    // The whole text parsed into the tree of a document out of step (it has no tree then);
    // installed when the parse succeeds and its root has the given-up root's name. Under
    // the tree lock.
    bool ReadWholeText();
    // The name of the root GiveUpTree released (no allocation where memory ran short).
    char16_t m_givenUpRootName[256] = {};
    uint32_t m_givenUpRootNameLength = 0;

    struct SMarkEntry {
        CXMLMark* element = nullptr;
        int32_t references = 0;
    };
    int32_t m_nextMarkId = 1;
    std::unordered_map<int32_t, SMarkEntry> m_markEntries;
    CSmallBlockPoolsUser m_pools;
};

// A document whose bytes are held in memory (Bytes): Read and GetLength over them. The text
// a scratch parse judges, and the sources of tests and benchmarks.
class CXMLMemorySource : public CXMLSource {
public:
    uint32_t GetLength() override { return static_cast<uint32_t>(Bytes().size()); }
    uint32_t Read(uint32_t position, uint32_t length, void* buffer) override;

protected:
    virtual std::string_view Bytes() const = 0;
};

// A counted handle to a placeholder mark node of a document. Copying takes a reference,
// destruction releases it.
class CXMLMarkHandle {
public:
    CXMLMarkHandle() = default;
    CXMLMarkHandle(CXMLSource* keeper, int32_t id);  // takes a reference
    CXMLMarkHandle(const CXMLMarkHandle& other);
    CXMLMarkHandle& operator=(const CXMLMarkHandle& other);
    ~CXMLMarkHandle();

    CXMLSource* GetKeeper() const noexcept { return m_keeper; }
    int32_t GetId() const noexcept { return m_id; }
    // Releases the id held; the handle then holds none.
    void Reset();

private:
    friend class CXMLSource;
    CXMLSource* m_keeper = nullptr;
    int32_t m_id = -1;
};
