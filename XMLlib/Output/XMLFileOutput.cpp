// The in-place writer and the save of a dirty subtree; see XMLFileOutput.h.
#include "XMLlib/Output/XMLFileOutput.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>

#include "XMLlib/Attributes/XMLAttributeMap.h"
#include "XMLlib/Source/XMLSource.h"
#include "XMLlib/Text/XMLTextHolder.h"
#include "XMLlib/Tree/XMLElement.h"
#include "XMLlib/Tree/XMLElementBase.h"
#include "platform/text_codec.h"

namespace {

#ifdef NDEBUG
std::atomic<bool> g_checkPositions{false};
#else
std::atomic<bool> g_checkPositions{true};
#endif
std::atomic<uint64_t> g_checkFailures{0};

constexpr uint32_t kMaxLevels = 30;
constexpr size_t kMaxNameBytes = 255;
constexpr size_t kMaxAttributeValueBytes = 1u << 20;
// Mark positions stay below 2 GiB.
constexpr uint64_t kMaxTextLength = 0x7FFFFFFFu;

bool IsNameUnit(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u':' || c == u'_' ||
           c == u'-' || c == u'.' || c >= 0x80;
}

}  // namespace

// ---- checks ----

void CXMLFileOutput::SetCheckPositions(bool on) noexcept {
    g_checkPositions = on;
}
bool CXMLFileOutput::GetCheckPositions() noexcept {
    return g_checkPositions;
}
uint64_t CXMLFileOutput::GetPositionCheckFailures() noexcept {
    return g_checkFailures;
}
void CXMLFileOutput::RunCheckPositions(CXMLElementBase* element) {
    if (g_checkPositions && element && !element->CheckPositions()) ++g_checkFailures;
}

// ---- the write buffer ----

CXMLWriteBuffer::~CXMLWriteBuffer() {
    try {
        (void)Flush();
    } catch (...) {}
}

bool CXMLWriteBuffer::Append(const char* data, size_t length) {
    while (length > 0) {
        if (m_used == kSize && !Flush()) return false;
        const size_t take = std::min<size_t>(length, kSize - m_used);
        std::memcpy(m_bytes + m_used, data, take);
        m_used += static_cast<uint32_t>(take);
        data += take;
        length -= take;
    }
    return true;
}

bool CXMLWriteBuffer::Announce() {
    if (m_used > m_announced) {
        if (!m_source->NotifyChange(m_filePosition + m_announced, static_cast<int32_t>(m_used - m_announced)))
            return false;
        m_announced = m_used;
    }
    return true;
}

bool CXMLWriteBuffer::Flush() {
    if (m_used == 0) return true;
    if (!Announce()) return false;
    if (!m_source->RawInsert(m_filePosition, m_used, m_bytes)) return false;
    m_filePosition += m_used;
    m_used = 0;
    m_announced = 0;
    return true;
}

// ---- building the new text ----

bool CXMLFileOutput::AppendName(std::u16string_view view) {
    if (view.empty()) return false;
    // What the parser refuses as a name start (a digit, '-', '.') is never written either.
    if ((view[0] >= u'0' && view[0] <= u'9') || view[0] == u'-' || view[0] == u'.') return false;
    for (const char16_t c : view)
        if (!IsNameUnit(c)) return false;
    const size_t before = m_bytes.size();
    nimbrel::platform::AppendUtf16ToUtf8(view, m_bytes);
    return m_bytes.size() - before <= kMaxNameBytes;
}

void CXMLFileOutput::AppendEscaped(const char16_t* text, int32_t count, bool attribute) {
    if (!text || count == 0) return;
    const std::u16string_view view =
        count < 0 ? std::u16string_view(text) : std::u16string_view(text, static_cast<size_t>(count));
    m_scratch.clear();
    AppendXmlEscaped(view, attribute, m_scratch);
    nimbrel::platform::AppendUtf16ToUtf8(m_scratch, m_bytes);
}

bool CXMLFileOutput::AppendAttributeValue(std::u16string_view value) {
    const size_t at = m_bytes.size();
    m_bytes.append("=\"");
    AppendEscaped(value.data(), static_cast<int32_t>(value.size()), true);
    if (m_bytes.size() - at - 2 <= kMaxAttributeValueBytes) {
        m_bytes.push_back('"');
        return true;
    }
    // The usual form writes '>' and both quotation marks as references, so it can pass the
    // parser's limit where the text the value was read from did not (a "]]>" or quotation
    // marks standing as they are). The shortest form fits whatever the parser read.
    m_bytes.resize(at);
    const auto doubles = std::count(value.begin(), value.end(), u'"');
    const auto singles = std::count(value.begin(), value.end(), u'\'');
    const char16_t quote = doubles <= singles ? u'"' : u'\'';
    m_bytes.push_back('=');
    m_bytes.push_back(static_cast<char>(quote));
    m_scratch.clear();
    AppendXmlAttributeCompact(value, quote, m_scratch);
    const size_t before = m_bytes.size();
    nimbrel::platform::AppendUtf16ToUtf8(m_scratch, m_bytes);
    if (m_bytes.size() - before > kMaxAttributeValueBytes) return false;
    m_bytes.push_back(static_cast<char>(quote));
    return true;
}

bool CXMLFileOutput::AppendOldBytes(uint32_t from, uint32_t to) {
    const size_t at = m_bytes.size();
    m_bytes.resize(at + (to - from));
    if (m_source->Read(from, to - from, m_bytes.data() + at) == to - from) {
        if (m_plan) m_kept.push_back({from, to, at});
        return true;
    }
    m_bytes.resize(at);
    return false;
}

// A clean element inside the rewritten range: its old bytes, and the old ranges of all its
// nodes moved to where the bytes go now.
bool CXMLFileOutput::CopyClean(CXMLElementBase* element, uint32_t oldStart, uint32_t oldEnd) {
    uint32_t end = 0;
    const uint32_t start = element->GetRange(&end);
    if (!(start < end && start >= oldStart && end <= oldEnd)) return false;
    const uint64_t base = Here();
    const size_t at = m_bytes.size();
    if (!AppendOldBytes(start, end)) return false;
    const size_t placedBefore = m_placed.size();
    std::vector<CXMLElementBase*> stack{element};
    while (!stack.empty()) {
        CXMLElementBase* n = stack.back();
        stack.pop_back();
        uint32_t e = 0, ce = 0;
        const uint32_t s = n->GetRange(&e);
        const uint32_t cs = n->GetContentRange(&ce);
        if (s < start || e > end || cs < s || ce > e || cs > ce) {
            // Ranges that do not fit: the subtree is written from the tree instead.
            m_bytes.resize(at);
            m_placed.resize(placedBefore);
            if (m_plan) m_kept.pop_back();
            return false;
        }
        m_placed.push_back(
            {n, base + (s - start), base + (e - start), base + (cs - start), base + (ce - start), false});
        for (int32_t i = n->GetChildCount() - 1; i >= 0; --i)
            if (CXMLElementBase* c = n->GetChild(static_cast<uint32_t>(i))) stack.push_back(c);
    }
    return true;
}

bool CXMLFileOutput::RecordedContent(CXMLElementBase* element, uint32_t oldStart, uint32_t oldEnd, uint32_t* from,
                                     uint32_t* to) {
    const auto* tagged = dynamic_cast<const CXMLElement*>(element);
    if (!tagged) return false;
    // The recorded tags (while modified the content range reads as the whole range).
    uint32_t end = 0;
    const uint64_t start = element->GetRange(&end);
    const uint64_t contentStart = start + tagged->GetStartTagLength();
    const uint64_t contentEnd = static_cast<uint64_t>(end) - tagged->GetEndTagLength();
    if (!(oldStart <= start && start < end && end <= oldEnd && contentStart <= contentEnd && contentEnd <= end))
        return false;
    *from = static_cast<uint32_t>(contentStart);
    *to = static_cast<uint32_t>(contentEnd);
    return true;
}

bool CXMLFileOutput::FindContentOnlyInText(CXMLElementBase* element, uint32_t oldStart, uint32_t oldEnd, uint32_t* from,
                                           uint32_t* to) {
    if (element->GetChildCount() > 0 || element->GetTextLength() != 0) return false;
    // What a raw edit or a read marked is written from the tree (its old bytes are not its
    // content any more, or are broken).
    if (element->IsModified() && !element->IsModifiedThroughTree()) return false;
    bool build = true;
    element->GetChildVocabulary(&build);
    if (build) return false;
    return RecordedContent(element, oldStart, oldEnd, from, to) && *from < *to;
}

bool CXMLFileOutput::AppendGapTo(SLevel& level, CXMLElementBase* child) {
    uint32_t end = 0;
    const uint32_t start = child->GetRange(&end);
    // A child not in the text yet has no old bytes: it goes right after what came before.
    if (child->IsNotInFile() || !(level.gapFrom <= start && start < end && end <= level.gapTo)) return true;
    if (!AppendOldBytes(level.gapFrom, start)) return false;
    level.gapFrom = end;
    return true;
}

bool CXMLFileOutput::Build(CXMLElementBase* top, uint32_t firstChild, bool parentCase, uint32_t oldStart,
                           uint32_t oldEnd) {
    // The parser reads at most 30 levels from the root: count the top's ancestors.
    size_t outer = 0;
    for (CXMLElementBase* a = top->GetParent(); a; a = a->GetParent()) ++outer;
    if (outer >= kMaxLevels) return false;
    const size_t maxLevels = kMaxLevels - outer;
    std::vector<SLevel> levels;
    if (parentCase) {
        uint32_t ce = 0;
        const uint32_t cs = RecordedContentRange(top, &ce);
        // An element holding content the tree does not is always written whole (see the top).
        if (top->HoldsContentNotInTree()) return false;
        levels.push_back({top, static_cast<int32_t>(firstChild), top->GetRange(nullptr), cs, true});
    } else {
        levels.push_back({top, -1, 0, 0, false});
    }
    const bool canCopy = m_source->IsTracking();
    while (!levels.empty()) {
        SLevel& level = levels.back();
        CXMLElementBase* x = level.element;
        if (level.next < 0) {
            if (!x->BeforeWrite(*this)) return false;
            const bool hasText = x->GetTextLength() != 0;
            const int32_t count = x->GetChildCount();
            if (hasText && count > 0) return false;
            level.start = Here();
            if (!AppendOpenTag(x)) return false;
            uint32_t keptFrom = 0, keptTo = 0;
            const bool kept = FindContentOnlyInText(x, oldStart, oldEnd, &keptFrom, &keptTo);
            // Content the tree holds only in part: its old bytes stay around the children
            // (and stand for a text-only element's text, which cannot have changed).
            if (!kept && x->HoldsContentNotInTree()) {
                if (x->IsRawEdited() || !RecordedContent(x, oldStart, oldEnd, &level.gapFrom, &level.gapTo))
                    return false;
                level.around = true;
            }
            level.hadContent = hasText || count > 0 || kept || level.around;
            m_bytes.append(level.hadContent ? ">" : "/>");
            level.contentStart = Here();
            if (hasText && !level.around) AppendEscaped(x->GetText(), x->GetTextLength(), false);
            if (kept && !AppendOldBytes(keptFrom, keptTo)) return false;
            level.next = 0;
        }
        CXMLElementBase* child = x->GetChild(static_cast<uint32_t>(level.next));
        if (child) {
            ++level.next;
            if (level.around && !AppendGapTo(level, child)) return false;
            if (child->IsNotInFile()) {
                m_placed.push_back({child, Here(), Here(), Here(), Here(), true});
            } else if (child->IsWrittenWithParent()) {
                if (child->GetChildCount() > 0) return false;
                const uint64_t s = Here();
                AppendEscaped(child->GetText(), child->GetTextLength(), false);
                m_placed.push_back({child, s, Here(), s, Here(), true});
            } else if (canCopy && !child->IsDirty() && CopyClean(child, oldStart, oldEnd)) {
                // copied verbatim
            } else {
                if (levels.size() >= maxLevels) return false;
                levels.push_back({child, -1, 0, 0, false});
            }
            continue;
        }
        if (level.around && !AppendOldBytes(level.gapFrom, level.gapTo)) return false;
        const uint64_t contentEnd = Here();
        if (level.hadContent) {
            m_bytes.append("</");
            if (!x->GetName() || !AppendName(x->GetName())) return false;
            m_bytes.push_back('>');
        }
        m_placed.push_back({x, level.start, Here(), level.contentStart, contentEnd, true});
        levels.pop_back();
    }
    return true;
}

bool CXMLFileOutput::AppendOpenTag(CXMLElementBase* x) {
    m_bytes.push_back('<');
    if (!x->GetName() || !AppendName(x->GetName())) return false;
    for (auto it = x->AttributesBegin(), end = x->AttributesEnd(); it != end; ++it) {
        m_bytes.push_back(' ');
        if (!AppendName(it->first.View())) return false;
        if (!AppendAttributeValue(std::u16string_view(it->second.data(), it->second.size()))) return false;
    }
    return true;
}

// ---- WriteStartTag ----

bool CXMLFileOutput::WriteStartTag(CXMLElementBase* element) {
    auto* tagged = dynamic_cast<CXMLElement*>(element);
    if (!m_enabled || !tagged || element->IsNotInFile() || element->IsWrittenWithParent()) return false;
    m_source = element->GetDocument();
    if (!m_source) return false;
    uint32_t end = 0;
    const uint32_t start = element->GetRange(&end);
    const uint32_t endTag = tagged->GetEndTagLength();
    const uint64_t oldContentStart = static_cast<uint64_t>(start) + tagged->GetStartTagLength();
    if (start == CXMLElementBase::kNoPosition || endTag == 0 || oldContentStart + endTag > end ||
        end > m_source->GetLength())
        return false;
    if (!element->BeforeWrite(*this)) return false;
    m_base = start;
    m_bytes.clear();
    m_kept.clear();
    if (!AppendOpenTag(element)) return false;
    m_bytes.push_back('>');
    const uint32_t oldStartTag = static_cast<uint32_t>(oldContentStart - start);
    if (static_cast<uint64_t>(m_source->GetLength()) - oldStartTag + m_bytes.size() > kMaxTextLength) return false;
    if (m_plan) {
        m_plan->push_back({start, static_cast<uint32_t>(oldContentStart), std::move(m_bytes), {}});
        m_bytes.clear();
        return true;
    }
    try {
        if (!m_source->Delete(start, oldStartTag, true)) return false;
        CXMLWriteBuffer buffer(m_source, start);
        if (!buffer.Append(m_bytes.data(), m_bytes.size()) || !buffer.Flush()) return false;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
    // The element's start mark moved behind the new bytes with the children's: it goes back.
    element->GetRange(&end);
    const uint32_t contentStart = start + static_cast<uint32_t>(m_bytes.size());
    m_writePosition = contentStart;
    return element->SetPositions(start, end, contentStart, end - endTag);
}

// ---- WriteElement ----

bool CXMLFileOutput::WriteElement(CXMLElementBase* element) {
    if (!m_enabled || !element || element->IsNotInFile()) return false;
    m_source = element->GetDocument();
    if (!m_source) return false;
    CXMLElementBase* top = element;
    uint32_t firstChild = 0;
    const bool parentCase = element->IsWrittenWithParent();
    if (parentCase) {
        top = element->GetParent();
        if (!top || !top->FindChild(element, &firstChild)) return false;
    }
    uint32_t oldStart = element->GetRange(nullptr);
    uint32_t oldEnd = 0;
    top->GetRange(&oldEnd);
    if (m_plannedAt != kNoWritePosition && !parentCase) oldStart = oldEnd = m_plannedAt;
    const uint32_t length = m_source->GetLength();
    if (oldStart == CXMLElementBase::kNoPosition || oldEnd < oldStart || oldEnd > length) return false;

    // 1. The new text and ranges, in memory; nothing in the document changes here.
    m_base = oldStart;
    m_bytes.clear();
    m_placed.clear();
    m_kept.clear();
    if (!Build(top, firstChild, parentCase, oldStart, oldEnd)) return false;
    if (static_cast<uint64_t>(length) - (oldEnd - oldStart) + m_bytes.size() > kMaxTextLength) return false;
    if (m_plan) {
        m_plan->push_back({oldStart, oldEnd, std::move(m_bytes), std::move(m_kept)});
        m_bytes.clear();
        m_kept.clear();
        return true;
    }

    // 2. The swap: the old bytes go (one announcement), the new ones come block by block.
    try {
        if (oldEnd > oldStart && !m_source->Delete(oldStart, oldEnd - oldStart, true)) return false;
        CXMLWriteBuffer buffer(m_source, oldStart);
        if (!buffer.Append(m_bytes.data(), m_bytes.size()) || !buffer.Flush()) return false;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // The insert file refuses further edits after a failed one, so the half-made
        // change never reaches the file on disk.
        return false;
    }

    // 3. Every node gets its new range (all bytes are announced by now), then the written
    // ones are left clean, children before their parents.
    bool ok = true;
    for (const SPlaced& p : m_placed) {
        if (!p.node->SetPositions(static_cast<uint32_t>(p.start), static_cast<uint32_t>(p.end),
                                  static_cast<uint32_t>(p.contentStart), static_cast<uint32_t>(p.contentEnd)))
            ok = false;
    }
    for (const SPlaced& p : m_placed) {
        if (!p.written) continue;
        if (p.node->IsWrittenWithParent()) {
            if (auto* text = dynamic_cast<CXMLTextHolder*>(p.node))
                text->SetWritten(text->GetTextLength(), static_cast<uint32_t>(p.end - p.start));
            p.node->ClearModified();
        } else if (!p.node->AfterWrite(*this)) {
            ok = false;
        }
    }
    m_writePosition = static_cast<uint32_t>(Here());
    return ok;
}

// ---- WriteAppendedText ----

CXMLFileOutput::EAppend CXMLFileOutput::WriteAppendedText(CXMLElementBase* element, uint32_t index) {
    auto* holder = dynamic_cast<CXMLTextHolder*>(element);
    if (!m_enabled || m_plan || !holder || !element->IsModifiedThroughTree() || element->IsRawEdited())
        return EAppend::kWhole;
    CXMLElementBase* parent = element->GetParent();
    m_source = element->GetDocument();
    // (Without marks, the bytes behind the new ones would keep their old positions.)
    if (!m_source || !m_source->IsTracking() || !parent || parent->GetChild(index) != element ||
        parent->HoldsContentNotInTree())
        return EAppend::kWhole;
    const int32_t written = holder->GetWrittenPrefix();
    const int32_t length = element->GetTextLength();
    const char16_t* text = element->GetText();
    if (written < 0 || written > length) return EAppend::kWhole;
    // A high surrogate written alone stands as U+FFFD, where the whole text pairs it.
    if (written > 0 && text[written - 1] >= 0xD800 && text[written - 1] <= 0xDBFF) return EAppend::kWhole;
    uint32_t end = 0;
    const uint32_t start = element->GetRange(&end);
    m_base = end;
    m_bytes.clear();
    m_kept.clear();
    AppendEscaped(text + written, length - written, false);
    if (static_cast<uint64_t>(m_source->GetLength()) + m_bytes.size() > kMaxTextLength) return EAppend::kWhole;
    // The nodes without bytes at the end (mark nodes, empty text nodes) keep their place
    // before the new bytes; a whole write puts them behind: so do they go.
    std::vector<CXMLElementBase*> behind;
    for (uint32_t i = index + 1;; ++i) {
        CXMLElementBase* next = parent->GetChild(i);
        uint32_t nextEnd = 0;
        if (!next || next->GetRange(&nextEnd) != end || nextEnd != end) break;
        behind.push_back(next);
    }
    try {
        CXMLWriteBuffer buffer(m_source, end);
        if (!buffer.Append(m_bytes.data(), m_bytes.size()) || !buffer.Flush()) return EAppend::kFailed;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return EAppend::kFailed;
    }
    const uint32_t newEnd = end + static_cast<uint32_t>(m_bytes.size());
    bool ok = element->SetPositions(start, newEnd, start, newEnd);
    for (CXMLElementBase* node : behind) ok = node->SetPositions(newEnd, newEnd, newEnd, newEnd) && ok;
    if (!ok) return EAppend::kFailed;
    holder->SetWritten(length, newEnd - start);
    element->ClearModified();
    m_writePosition = newEnd;
    return EAppend::kWritten;
}

bool CXMLFileOutput::WriteRaw(const void* data, size_t length) {
    if (!m_enabled || !m_source || m_writePosition == kNoWritePosition) return false;
    if (length == 0) return true;
    if (!data || length > 0xFFFFFFFFu - 1 || static_cast<uint64_t>(m_writePosition) + length > 0xFFFFFFFFu - 1)
        return false;
    if (!m_source->Insert(m_writePosition, static_cast<uint32_t>(length), data, true)) return false;
    m_writePosition += static_cast<uint32_t>(length);
    return true;
}

bool CXMLFileOutput::WriteChildren(CXMLElementBase*) {
    return false;
}
bool CXMLFileOutput::WriteChars(const char16_t*, size_t) {
    return false;
}

// ---- the save of a subtree ----

uint32_t RecordedContentRange(CXMLElementBase* element, uint32_t* contentEnd) {
    const auto* tagged = dynamic_cast<const CXMLElement*>(element);
    if (!tagged) return element->GetContentRange(contentEnd);
    uint32_t end = 0;
    const uint32_t start = element->GetRange(&end);
    *contentEnd = end - tagged->GetEndTagLength();
    return start + tagged->GetStartTagLength();
}

namespace {

// Whether a save rewrites E whole (see the top). `treeOnly`: the save before a read of raw
// edits, where only a modification made through the tree counts (a class's at a read waits
// for the read).
bool IsWrittenWhole(CXMLElementBase* element, bool treeOnly) {
    uint32_t end = 0, contentEnd = 0;
    const uint32_t start = element->GetRange(&end);
    RecordedContentRange(element, &contentEnd);
    const bool hasContent = element->GetChildCount() > 0 || element->GetTextLength() != 0;
    const bool modified = treeOnly ? element->IsModifiedThroughTree() : element->IsModified();
    // The walk below deletes the bytes between the children it visits; content the tree
    // does not hold lies there, and the whole write keeps it.
    return modified || start == end || (end == contentEnd && hasContent) || (end != contentEnd && !hasContent) ||
           element->HoldsContentNotInTree();
}

// Whether E, changed itself through the tree, can be brought up to date before a read by
// its start tag alone: an element with an end tag whose children stand in the text (so its
// content was not replaced wholesale) and that holds no text of its own.
bool KeepsContentOnTagChange(CXMLElementBase* element) {
    const auto* tagged = dynamic_cast<const CXMLElement*>(element);
    if (!tagged || tagged->GetEndTagLength() == 0 || element->GetTextLength() != 0) return false;
    uint32_t end = 0;
    const uint32_t start = element->GetRange(&end);
    if (start >= end) return false;
    for (int32_t i = 0; i < element->GetChildCount(); ++i) {
        uint32_t childEnd = 0;
        const CXMLElementBase* child = element->GetChild(static_cast<uint32_t>(i));
        if (child && !child->IsNotInFile() && child->GetRange(&childEnd) < childEnd) return true;
    }
    return false;
}

// The save of E (see the top); `treeOnly` as for XMLSaveTreeEdits. With a plan nothing
// changes: what would be replaced is added to it, every position read being the present one
// (so the plan is in the present positions, which is where the walk would find each place
// once what it wrote before is accounted for).
bool SaveElement(CXMLElementBase* element, bool treeOnly, SXMLWritePlan* plan, const uint32_t* placedAt = nullptr) {
    if (!element || element->IsWrittenWithParent() || element->IsNotInFile()) return false;
    CXMLSource* source = element->GetDocument();
    if (!source) return false;
    uint32_t contentEnd = 0;
    uint32_t contentStart = RecordedContentRange(element, &contentEnd);
    bool startTagWritten = false;
    if (placedAt && !IsWrittenWhole(element, treeOnly)) {
        // Its recorded ranges are not where the walk stands: a plan cannot follow it.
        return false;
    }
    if (treeOnly && IsWrittenWhole(element, treeOnly) && KeepsContentOnTagChange(element) && !placedAt) {
        // Before a read only the start tag is written: the content's bytes, which may hold
        // raw edits, stay where they are, and the walk below writes what changed in them.
        CXMLFileOutput output;
        output.SetPlan(plan);
        if (!output.WriteStartTag(element)) return false;
        if (!plan) contentStart = RecordedContentRange(element, &contentEnd);
        startTagWritten = true;
    } else if (IsWrittenWhole(element, treeOnly)) {
        CXMLFileOutput output;
        output.SetPlan(plan);
        // (Planned, an element the walk would first move to an empty range is written there.)
        if (placedAt) output.SetPlannedRange(*placedAt);
        if (!output.WriteElement(element)) return false;
        if (!plan) CXMLFileOutput::RunCheckPositions(element);
        return true;
    }
    uint32_t p = contentStart;
    // One child that needs a visit, at p: a gap before it goes, then it is saved. Answers
    // kNext (p is then its end), or the save's result when a text node's rewrite ended it.
    enum class EVisit {
        kNext,
        kDone,
        kFailed
    };
    const auto visit = [&](CXMLElementBase* child, uint32_t index) {
        uint32_t childEnd = 0;
        uint32_t childStart = child->GetRange(&childEnd);
        const uint32_t recordedStart = childStart;
        if (treeOnly && !element->IsChildrenChanged()) {
            // Before a read the bytes between children stay (white space, or raw bytes): only
            // bytes of children deleted through the tree go. A child not in the text yet goes
            // right behind the child before it.
            if (childStart < childEnd) {
                p = std::max(p, childStart);
            } else if (childStart != p || childEnd != p) {
                if (!plan && !child->SetPositions(p, p, p, p)) return EVisit::kFailed;
                childStart = childEnd = p;
            }
        }
        if (childStart > p) {
            if (plan) {
                plan->push_back({p, childStart, {}, {}});
            } else {
                if (!source->Delete(p, childStart - p, true)) return EVisit::kFailed;
                childStart = child->GetRange(&childEnd);
                if (childStart != p) {
                    if (!child->SetPositions(p, p, p, p)) return EVisit::kFailed;
                    childStart = childEnd = p;
                }
            }
        } else if (childStart < p) {
            if (!plan && !child->SetPositions(p, p, p, p)) return EVisit::kFailed;
            childStart = childEnd = p;
        }
        const bool emptyInFile = childEnd == childStart && !child->IsNotInFile();
        // Placed at p by the walk rather than found there (its range emptied).
        const bool moved = childStart == p && childEnd == p && recordedStart != p;
        // Before a read, what is dirty only for the read (raw-edited, or a class's at a read)
        // keeps its bytes and flags.
        const bool save = treeOnly ? child->HoldsTreeEdit() : child->IsDirty() || emptyInFile;
        if (save) {
            if (child->IsNotInFile()) {
                if (!plan) {
                    if (!child->SetPositions(p, p, p, p)) return EVisit::kFailed;
                    child->ClearModified();
                }
            } else if (child->IsWrittenWithParent()) {
                if (emptyInFile && !child->IsDirty() && child->GetTextLength() == 0) {
                    // An empty clean text node: nothing to write.
                } else {
                    CXMLFileOutput output;
                    output.SetPlan(plan);
                    // Text only appended since the writer wrote it: its new bytes alone (before
                    // a read the rule below stands: raw bytes may lie around it).
                    const CXMLFileOutput::EAppend appended =
                        treeOnly ? CXMLFileOutput::EAppend::kWhole : output.WriteAppendedText(child, index);
                    if (appended == CXMLFileOutput::EAppend::kFailed) return EVisit::kFailed;
                    if (appended == CXMLFileOutput::EAppend::kWhole) {
                        const bool ok = output.WriteElement(child);
                        if (!plan) CXMLFileOutput::RunCheckPositions(element);
                        return ok ? EVisit::kDone : EVisit::kFailed;
                    }
                }
            } else if (!SaveElement(child, treeOnly, plan, plan && moved ? &p : nullptr)) {
                return EVisit::kFailed;
            }
        }
        if (plan) {
            p = std::max(p, childEnd);
        } else {
            child->GetRange(&p);
        }
        return EVisit::kNext;
    };
    if (!element->IsChildrenChanged()) {
        // Without removed children there are no gaps between the children's bytes: only the
        // dirty children are visited (found through the element's list of them, not by a
        // walk), each at the end of the child before it, and clean ones are stepped over.
        std::vector<std::pair<uint32_t, CXMLElementBase*>> dirty;
        element->GetDirtyChildren(dirty);
        // (Planned, the recorded range of a child just visited is not where it would end:
        // the walk's own place is.)
        const CXMLElementBase* visited = nullptr;
        for (const auto& [index, child] : dirty) {
            // Before a read, a child dirty only for the read is not visited: its bytes and
            // the bytes beside it stay as they are.
            if (treeOnly && !child->HoldsTreeEdit()) continue;
            if (index > 0) {
                CXMLElementBase* before = element->GetChild(index - 1);
                if (!(plan && before == visited)) before->GetRange(&p);
            } else {
                p = contentStart;
            }
            const EVisit v = visit(child, index);
            if (v != EVisit::kNext) return v == EVisit::kDone;
            visited = child;
        }
        const int32_t count = element->GetChildCount();
        if (count > 0) {
            CXMLElementBase* last = element->GetChild(static_cast<uint32_t>(count - 1));
            if (!(plan && last == visited)) last->GetRange(&p);
        }
    } else {
        for (int32_t i = 0; i < element->GetChildCount(); ++i) {
            CXMLElementBase* child = element->GetChild(static_cast<uint32_t>(i));
            if (!child) return false;
            const EVisit v = visit(child, static_cast<uint32_t>(i));
            if (v != EVisit::kNext) return v == EVisit::kDone;
        }
    }
    RecordedContentRange(element, &contentEnd);
    // Before a read, the bytes after the last child stay unless children were deleted.
    const bool keepTail = treeOnly && !element->IsChildrenChanged();
    if (plan) {
        if (p < contentEnd && !keepTail) plan->push_back({p, contentEnd, {}, {}});
        return true;
    }
    if (p < contentEnd && !keepTail) {
        if (!source->Delete(p, contentEnd - p, true)) return false;
    } else if (p > contentEnd) {
        if (!element->MoveContentEnd(p)) return false;
    }
    if (treeOnly && element->IsModified() && !startTagWritten) {
        // Modified by a class at a read, or marked by a raw edit: that waits for the read;
        // the gaps are done.
        element->ClearChildrenChanged();
    } else {
        element->ClearModified();
    }
    // A child-modified flag left by a child that is gone (or now clean).
    if (element->IsChildModified()) element->OnChildCleared(nullptr);
    CXMLFileOutput::RunCheckPositions(element);
    if (treeOnly && element->IsDirty()) return true;
    // Its bytes are up to date, as after a whole write: it is told so the same way (a
    // paragraph pinned by a deleted child gives back its pin and may unload).
    CXMLFileOutput written;
    return element->AfterWrite(written);
}

}  // namespace

bool XMLSaveElement(CXMLElementBase* element) {
    return SaveElement(element, false, nullptr);
}

bool XMLPlanSave(CXMLElementBase* root, bool treeOnly, SXMLWritePlan& plan) {
    plan.clear();
    if (!root) return false;
    if (treeOnly ? !root->HoldsTreeEdit() : !root->IsDirty()) return true;
    return SaveElement(root, treeOnly, &plan);
}

bool XMLSaveTreeEdits(CXMLElementBase* root) {
    if (!root || !root->HoldsTreeEdit()) return true;
    return SaveElement(root, true, nullptr);
}
