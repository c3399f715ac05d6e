// The incremental re-parse: marking the elements around a raw byte edit, re-reading one
// element's range (a paragraph opened on demand), and re-reading from the first modified
// element to the end of the text; see XMLElementizer.h.
#include <cstring>
#include <memory>
#include <vector>

#include "VLLib/Source/Exceptions/VLException.h"
#include "XMLlib/Parser/XMLElementizer.h"
#include "XMLlib/Parser/XMLParseRun.h"
#include "XMLlib/Source/XMLSource.h"
#include "XMLlib/Text/XMLTextHolder.h"
#include "XMLlib/Tree/XMLElementBase.h"
#include "platform/text_codec.h"

namespace {

// Brings the child-modified flags of a subtree up to date after a run that reconstructed
// its elements (Construct clears them): every element with a dirty child is told so.
void RefreshChildModified(CXMLElementBase* element) {
    std::vector<CXMLElementBase*> stack{element};
    while (!stack.empty()) {
        CXMLElementBase* e = stack.back();
        stack.pop_back();
        const int32_t count = e->GetChildCount();
        for (int32_t i = 0; i < count; ++i) {
            CXMLElementBase* c = e->GetChild(static_cast<uint32_t>(i));
            if (!c) continue;
            if (c->IsDirty()) {
                e->OnChildModified(c);
                stack.push_back(c);
            }
        }
    }
}

// Tells the parent of `element` whether it is dirty now (the flags climb from there).
void TellParent(CXMLElementBase* element) {
    CXMLElementBase* parent = element->GetParent();
    if (!parent) return;
    if (element->IsDirty()) {
        parent->OnChildModified(element);
    } else {
        parent->OnChildCleared(element);
    }
}

// Marks modified `element` and every element below it whose range reaches into the bytes
// [p, reach) that a deletion removes. ReparseDirty jumps over a clean element along its
// recorded range, which is right only while none of its bytes changed: an element cut by
// the deletion (its start tag or end tag partly gone) must be read again.
void MarkCutByDeletion(CXMLElementBase* element, uint32_t p, uint64_t reach) {
    std::vector<CXMLElementBase*> stack{element};
    while (!stack.empty()) {
        CXMLElementBase* e = stack.back();
        stack.pop_back();
        e->SetModified();
        const int32_t count = e->GetChildCount();
        // From the first child that ends after p.
        for (int32_t i = FirstChildEndingFrom(e, uint64_t{p} + 1); i < count; ++i) {
            CXMLElementBase* c = e->GetChild(static_cast<uint32_t>(i));
            if (c->GetRange(nullptr) >= reach) break;
            stack.push_back(c);
        }
    }
}

}  // namespace

bool NotInText(CXMLElementBase* e) {
    if (e->IsNotInFile()) return true;
    uint32_t end = 0;
    return e->GetRange(&end) == end;
}

int32_t FirstChildEndingFrom(CXMLElementBase* element, uint64_t position) {
    int32_t lo = 0, hi = element->GetChildCount();
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        uint32_t end = 0;
        element->GetChild(static_cast<uint32_t>(mid))->GetRange(&end);
        if (end < position) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

void TellParentClean(CXMLElementBase* element) {
    TellParent(element);
}

// ---- marking a raw edit ----

bool CXMLElementizer::MarkEditedRange(CXMLElementBase* root, uint32_t p, uint32_t n, bool insert,
                                      std::vector<SXMLTakenNode>* taken) {
    if (!root) return false;
    CXMLSource* document = root->GetDocument();
    CXMLTreeAutoLock lock(document);
    const uint64_t reach = insert ? p : static_cast<uint64_t>(p) + n;
    CXMLElementBase* e = root;
    for (;;) {
        uint32_t end = 0;
        const uint32_t start = e->GetRange(&end);
        if (end < p) return false;
        if (p <= start && !e->GetParent()) {
            e->SetModified();
            return true;
        }
        if (start > static_cast<uint64_t>(p) + n) return false;
        const int32_t count = e->GetChildCount();
        if (count <= 0) {
            e->SetModified();
            return true;
        }
        // The first child that starts after p.
        int32_t lo = 0, hi = count;
        while (lo < hi) {
            const int32_t mid = lo + (hi - lo) / 2;
            if (e->GetChild(static_cast<uint32_t>(mid))->GetRange(nullptr) <= p) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        int32_t j = count - 1;
        CXMLElementBase* inside = nullptr;
        for (int32_t i = lo >= 2 ? lo - 2 : 0; i < count; ++i) {
            CXMLElementBase* c = e->GetChild(static_cast<uint32_t>(i));
            uint32_t cEnd = 0;
            const uint32_t cStart = c->GetRange(&cEnd);
            if (cStart < p && cEnd > reach) {
                inside = c;
                break;
            }
            if (cStart >= p) {
                j = i - 1;
                break;
            }
        }
        if (inside) {
            e = inside;
            continue;
        }
        if (!insert) {
            int32_t k = j < 0 ? 0 : j;
            while (k < e->GetChildCount()) {
                CXMLElementBase* c = e->GetChild(static_cast<uint32_t>(k));
                uint32_t cEnd = 0;
                const uint32_t cStart = c->GetRange(&cEnd);
                if (cStart > reach) break;
                if (cStart >= p && cEnd <= reach) {
                    if (taken) taken->reserve(taken->size() + 1);
                    if (!e->RemoveChild(static_cast<uint32_t>(k), taken != nullptr)) {
                        ++k;
                        continue;
                    }
                    if (taken) taken->push_back({e, static_cast<uint32_t>(k), c});
                    ++m_removedByMarking;
                    continue;
                }
                ++k;
            }
        }
        // A neighbour with no bytes in the text has nothing a re-read could find: the edit is
        // then marked on e itself, so that the re-read takes in e's whole content.
        const auto mark = [e](CXMLElementBase* c) {
            if (c) (NotInText(c) ? e : c)->SetModified();
        };
        if (j >= 0) {
            mark(e->GetChild(static_cast<uint32_t>(j)));
        } else {
            e->SetModified();
        }
        mark(e->GetChild(static_cast<uint32_t>(j + 1)));
        if (!insert && n > 0) {
            // The children on either side may be cut by the deletion, and so may their own
            // descendants along the cut.
            for (int32_t k = j < 0 ? 0 : j; k <= j + 1 && k < e->GetChildCount(); ++k) {
                CXMLElementBase* c = e->GetChild(static_cast<uint32_t>(k));
                uint32_t cEnd = 0;
                const uint32_t cStart = c->GetRange(&cEnd);
                if (cEnd > p && cStart < reach) MarkCutByDeletion(c, p, reach);
            }
        }
        // An edit that reaches into e's own tags changes e itself.
        uint32_t contentEnd = 0;
        const uint32_t contentStart = e->GetContentRange(&contentEnd);
        if ((p > start && p < contentStart) || p > contentEnd || reach > contentEnd ||
            (!insert && n > 0 && p == contentEnd))
            e->SetModified();
        return true;
    }
}

// ---- set-up of a re-parse ----

bool SXMLParseState::SetUpLevels(CXMLElementBase* element) {
    std::vector<CXMLElementBase*> path;
    for (CXMLElementBase* e = element; e; e = e->GetParent()) path.push_back(e);
    if (path.size() > static_cast<size_t>(CXMLElementizer::kMaxLevels)) return Fail(kErrorNesting, position, nullptr);
    level = -1;
    for (size_t k = path.size(); k-- > 0;) {
        CXMLElementBase* e = path[k];
        ++level;
        SXMLParseFrame& frame = levels[level];
        frame = SXMLParseFrame();
        frame.element = e;
        if (k > 0) {
            uint32_t index = 0;
            if (!e->FindChild(path[k - 1], &index)) return Fail(kErrorTree, position, nullptr);
            frame.childIndex = static_cast<int32_t>(index);
        }
        const std::string name = nimbrel::platform::Utf16ToUtf8(e->GetName() ? e->GetName() : u"");
        if (name.size() > CXMLElementizer::kMaxNameBytes) return Fail(kErrorTooLong, position, nullptr);
        std::memcpy(frame.name, name.c_str(), name.size() + 1);
        frame.nameLength = static_cast<uint32_t>(name.size());
        frame.buildChildren = true;
        frame.setUp = k == 0;
    }
    position = element->GetRange(nullptr);
    EmptyWindow();
    // The tree's root stands in the text: a start tag behind its end is a second root.
    rootSeen = true;
    return true;
}

bool SXMLParseState::FindFirstModified() {
    while (level >= 0) {
        SXMLParseFrame& frame = levels[level];
        if (frame.element->IsModified()) {
            frame.setUp = true;
            frame.stop = false;
            return true;
        }
        bool pushed = false;
        while (frame.childIndex < frame.element->GetChildCount()) {
            CXMLElementBase* c = frame.element->GetChild(static_cast<uint32_t>(frame.childIndex));
            if (c && c->IsDirty() && NotInText(c)) {
                // A node the tree gained that no save has written yet (a mark node, an
                // element a class added when it was read): there is nothing of it to read.
                unwrittenPassed = true;
            } else if (c && c->IsDirty() && level + 1 < CXMLElementizer::kMaxLevels) {
                const std::string name = nimbrel::platform::Utf16ToUtf8(c->GetName() ? c->GetName() : u"");
                if (name.size() <= CXMLElementizer::kMaxNameBytes) {
                    ++level;
                    SXMLParseFrame& next = levels[level];
                    next = SXMLParseFrame();
                    next.element = c;
                    std::memcpy(next.name, name.c_str(), name.size() + 1);
                    next.nameLength = static_cast<uint32_t>(name.size());
                    next.setUp = true;
                    next.buildChildren = true;
                    next.textCleared = true;
                    pushed = true;
                    break;
                }
            }
            ++frame.childIndex;
        }
        if (pushed) continue;
        --level;
        if (level >= 0) ++levels[level].childIndex;
    }
    return false;
}

bool SXMLParseState::Resynchronise(bool stopFlag, bool constructAncestors) {
    const int32_t top = level;
    for (int32_t i = 0; i <= top; ++i) {
        SXMLParseFrame& frame = levels[i];
        frame.stop = i < top ? stopFlag : false;
        CXMLElementBase* e = frame.element;
        if (!e) return Fail(kErrorTree, position, nullptr);
        const bool rebuild = i == top || constructAncestors;
        const uint32_t start = e->GetRange(nullptr);
        if (rebuild) {
            position = start;
            if (!e->Construct(source, e->GetName(), e->GetElementId(), start))
                return Fail(kErrorRefused, position, "Internal error calling construct on an element.");
            rebuilt.push_back(e);
        }
        if (i == top && e->IsWrittenWithParent()) {
            // A text node: its parent reads the text again from its start.
            --level;
            EmptyWindow();
            if (level >= 0 && MarkupKind() == kText) {
                token = kText;
                levels[level].stop = false;
                return true;
            }
            if (level >= 0 && constructAncestors) return ReadOnFromParent(e, start);
            return Fail(kErrorReparseSetup, position, "Expected text next, but found something else.");
        }
        // Content kind and child vocabulary from the vocabularies below this level.
        const SElementDescriptor* d = nullptr;
        if (const char16_t* name = e->GetName()) d = FindDescriptor(name, true, i);
        if (d) {
            frame.kind = d->kind;
            frame.buildChildren = d->enabled;
        } else {
            frame.kind = ContentElements;
            frame.buildChildren = true;
        }
        frame.textCleared = i != top;
        frame.childVocabulary = e->GetChildVocabulary(&frame.buildChildren);
    }
    SXMLParseFrame& frame = levels[top];
    EmptyWindow();
    if (top == 0 && !frame.element->GetParent()) {
        // The root: read from the start, past the prolog, to its start tag.
        level = -1;
        position = 0;
        EmptyWindow();
        // Every step either moves on or fails: a failure ends the re-parse (it must never
        // be retried at the same place).
        for (;;) {
            const int32_t kind = MarkupKind();
            if (kind == kStartTag) break;
            bool ok = false;
            if (kind == kComment) {
                ok = Comment();
            } else if (kind == kDeclaration) {
                ok = ProcessingInstruction();
            } else if (kind == kDocType) {
                ok = !docTypeSeen && SkipDocType();
                docTypeSeen = true;
                if (ok) SkipWhite();
            } else if (kind == kCData) {
                ok = CData();
            } else if (kind == kText) {
                const uint32_t before = position;
                ok = Text() && position != before;
            }
            if (!ok) {
                if (parser.GetLastErrorCode() == 0)
                    return Fail(kErrorReparseSetup, position, "Unable to find root element.");
                return false;
            }
        }
        frame.element->GetRange(&rootOldEnd);
        rootMoved = true;
        if (!frame.element->SetPositions(tokenStart, tokenStart, tokenStart, tokenStart))
            return Fail(kErrorRefused, position, "Unable to set root element location.");
        level = 0;
        rootSeen = true;
    } else if (MarkupKind() != kStartTag) {
        if (constructAncestors) return ReadOnFromParent(frame.element, frame.element->GetRange(nullptr));
        return Fail(kErrorReparseSetup, position, nullptr);
    }
    char name[CXMLElementizer::kMaxNameBytes + 1];
    uint32_t nameLength = 0;
    const bool named = ReadName(name, &nameLength) && nameLength > 0;
    // The tag at the element's start must still be the element's own.
    if (!named || nameLength != frame.nameLength || std::memcmp(name, frame.name, nameLength) != 0) {
        if (constructAncestors && top > 0) return ReadOnFromParent(frame.element, frame.element->GetRange(nullptr));
        if (!named) return Fail(kErrorReparseSetup, position, nullptr);
        return Fail(kErrorReparseSetup, position, "The element's start tag has another name.");
    }
    // Its attributes are read again: those the file no longer has go.
    frame.element->ClearAttributes();
    SkipWhite();
    token = kAttributes;
    return true;
}

bool SXMLParseState::ReadOnFromParent(CXMLElementBase* dropped, uint32_t start) {
    // The dropped element leaves the run: the parent's reading replaces or removes it when
    // it meets (or passes) its start.
    if (level >= 0 && levels[level].element == dropped) --level;
    if (level < 0) return Fail(kErrorReparseSetup, start, "Unable to find root element.");
    if (!rebuilt.empty() && rebuilt.back() == dropped) rebuilt.pop_back();
    parser.ClearError();
    levels[level].stop = false;
    position = start;
    EmptyWindow();
    token = kNext;
    return true;
}

void SXMLParseState::EndSuspendedAfterFailure() {
    // The outermost element built again by this run: everything it holds may be half read.
    CXMLElementBase* outermost = rebuilt.empty() ? nullptr : rebuilt.front();
    for (int32_t i = level; i >= 0 && !outermost; --i) {
        CXMLElementBase* e = levels[i].element;
        if (e && e->IsSuspended()) outermost = e;
    }
    if (!outermost) return;
    if (rootMoved && !outermost->GetParent()) {
        // The root's range was reset to its start tag: give it back its whole old extent,
        // so that rewriting it replaces every byte it had.
        const uint32_t start = outermost->GetRange(nullptr);
        const uint32_t end = rootOldEnd > start ? rootOldEnd : start;
        (void)outermost->SetPositions(start, end, start, end);
    }
    // Every element still suspended is ended where its marks stand now and marked modified,
    // so the next save writes it from the tree instead of keeping (or copying) its bytes.
    std::vector<CXMLElementBase*> ended;
    std::vector<CXMLElementBase*> stack{outermost};
    while (!stack.empty()) {
        CXMLElementBase* e = stack.back();
        stack.pop_back();
        if (e->IsSuspended()) {
            uint32_t end = 0;
            const uint32_t start = e->GetRange(&end);
            (void)e->EndLoad(end < start || end == CXMLElementBase::kNoPosition ? start : end);
            ended.push_back(e);
        }
        for (int32_t i = 0; i < e->GetChildCount(); ++i)
            if (CXMLElementBase* c = e->GetChild(static_cast<uint32_t>(i))) stack.push_back(c);
    }
    for (CXMLElementBase* e : ended) e->SetModified();
    outermost->SetModified();
}

void SXMLParseState::RestoreUnread(CXMLElementBase* element, const SSavedRange& saved) {
    // What the failed run built inside goes; the element keeps its old range and is clean,
    // so a save copies its bytes as they stand.
    while (element->GetChildCount() > 0)
        if (!element->RemoveChild(static_cast<uint32_t>(element->GetChildCount() - 1), false)) break;
    (void)element->ClearText();
    (void)element->SetPositions(saved.start, saved.end, saved.contentStart, saved.contentEnd);
    if (element->IsSuspended()) (void)element->EndLoad(saved.end);
    element->ClearModified();
    element->OnChildCleared(nullptr);
    TellParentClean(element);
}

// ---- the two re-parses ----

bool CXMLElementizer::ReparseElement(CXMLElementBase* element, CXMLSource* source, const CXMLVocabulary* vocabulary) {
    ClearError();
    if (!element || !source) return ReportError(kErrorReparseSetup, kNoOffset, "Nothing to re-read.");
    CXMLTreeAutoLock lock(source);
    auto run = std::make_unique<SXMLParseState>(*this, source, vocabulary);
    // When the tree holds none of the element's content while its bytes do (a closed
    // paragraph being opened) and nothing in it is edited, a failure must leave it exactly
    // so: the bytes are the only copy of that content.
    SXMLParseState::SSavedRange saved;
    saved.start = element->GetRange(&saved.end);
    saved.contentStart = element->GetContentRange(&saved.contentEnd);
    const bool contentOnlyInText = element->GetChildCount() == 0 && element->GetTextLength() == 0 &&
                                   saved.start != CXMLElementBase::kNoPosition && saved.contentEnd > saved.contentStart;
    const bool keepBytes = contentOnlyInText && !element->IsDirty();
    const CXMLElementBase::SModification modification = element->GetModification();
    const auto fail = [&] {
        if (keepBytes) {
            run->RestoreUnread(element, saved);
        } else {
            run->EndSuspendedAfterFailure();
        }
    };
    // Out of memory, the bytes being sound: an element whose content only the text held is
    // left so again, also when it is dirty, with its own modification put back (a raw mark
    // is read by the next read, a change through the tree written by the next save), so
    // that no half-read content is ever written over its bytes.
    const auto outOfMemory = [&] {
        if (!contentOnlyInText) {
            fail();
            return;
        }
        run->RestoreUnread(element, saved);
        element->RestoreModification(modification);
    };
    bool ok = false;
    try {
        // Only the element itself is built again: its ancestors keep their pending changes.
        ok = run->SetUpLevels(element) && run->Resynchronise(true, false) && run->Run();
    } catch (const std::bad_alloc&) {
        outOfMemory();
        throw;
    } catch (const CVLMemoryException&) {
        outOfMemory();
        throw;
    } catch (const std::exception& e) {
        ok = ReportError(kErrorTruncated, run->position, "Read error: %s", e.what());
    }
    if (!ok) {
        fail();
        return false;
    }
    if (element->IsSuspended()) {
        uint32_t end = 0;
        element->GetRange(&end);
        element->EndLoad(end);
    }
    TellParent(element);
    return true;
}

bool CXMLElementizer::ReparseDirty(CXMLElementBase* root, const CXMLVocabulary* vocabulary, bool readAll) {
    ClearError();
    if (!root) return false;
    if (!root->IsDirty()) return true;
    CXMLSource* source = root->GetDocument();
    if (!source) return ReportError(kErrorReparseSetup, kNoOffset, "Nothing to re-read.");
    CXMLTreeAutoLock lock(source);
    auto run = std::make_unique<SXMLParseState>(*this, source, vocabulary);
    run->skipClean = !readAll;
    bool ok = false;
    try {
        if (!run->SetUpLevels(root)) return false;
        // Nothing modified in the text: with only unwritten nodes dirty there is nothing to
        // read (they wait for the save), and the text stands as it was read.
        if (!run->FindFirstModified()) return run->unwrittenPassed;
        ok = run->Resynchronise(false, true) && run->Run();
    } catch (const std::bad_alloc&) {
        run->EndSuspendedAfterFailure();
        throw;
    } catch (const std::exception& e) {
        ok = ReportError(kErrorTruncated, run->position, "Read error: %s", e.what());
    }
    if (!ok) {
        run->EndSuspendedAfterFailure();
        return false;
    }
    RefreshChildModified(root);
    return true;
}

bool CXMLElementizer::CheckAfterRoot(CXMLElementBase* root, CXMLSource* source) {
    ClearError();
    if (!root || !source) return ReportError(kErrorReparseSetup, kNoOffset, "Nothing to re-read.");
    CXMLTreeAutoLock lock(source);
    auto run = std::make_unique<SXMLParseState>(*this, source, nullptr);
    uint32_t end = 0;
    root->GetRange(&end);
    // No level is open and the root was seen: a start tag here is a second root.
    run->rootSeen = true;
    run->position = end;
    run->EmptyWindow();
    try {
        return run->Run();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        return ReportError(kErrorTruncated, run->position, "Read error: %s", e.what());
    }
}
