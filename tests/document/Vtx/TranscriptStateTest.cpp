// The transcript state (text and time of the last change, driven by a manual clock), the
// identifier, the two ranges, and the quick issues with their name and key indexes.
#include <gtest/gtest.h>

#include <string>

#include "../DocumentTestSupport.h"
#include "XMLlib/Memory/XMLMemory.h"
#include "XMLlib/Tree/Inserters.h"
#include "document/Vtx/QuickIssues.h"
#include "document/Vtx/TranscriptState.h"
#include "platform/clock.h"

namespace {

// Prepended to every document string here; ReadFromAFile compares the saved bytes with a string
// that includes it.
constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n";

// Installs a manual clock for the life of a test.
class CClockScope {
public:
    // The fields begin with year, month, day, hour, minute and second, as the times formatted
    // below show; the stored change time keeps whole seconds only.
    CClockScope() {
        m_clock.local = {2026, 12, 14, 9, 8, 7, 654, 1};
        // Every object built while this scope lives takes its times from m_clock. The destructor
        // clears the pointer so that no later test reads a clock that has gone out of scope.
        nimbrel::platform::SetClock(&m_clock);
    }
    ~CClockScope() { nimbrel::platform::SetClock(nullptr); }
    // Public so that a test can move the time, as LastStateChange does before Clear.
    nimbrel::platform::ManualClock m_clock;
};

// A new state reads as draft and carries the clock's time in both the typed field and the
// attribute text, yet it is not marked modified.
TEST(TranscriptState, NewIsDraftWithTheTimeOfItsCreation) {
    CClockScope clock;
    COOVtxTranscriptState s;
    EXPECT_EQ(std::u16string(s.GetText()), u"draft");
    EXPECT_EQ(s.GetState(), COOVtxTranscriptState::kDraft);
    EXPECT_EQ(s.m_lastStateChange.Format(0), u"2026-12-14T09:08:07.000");  // to the second
    EXPECT_EQ(AttributeText(&s, u"vtx:last-state-change"), "2026-12-14T09:08:07.000");
    EXPECT_FALSE(s.IsModified());
}

// Codes 1 and 2 have names of their own. Code 0, and any other code such as 7 or -1, writes
// "draft" and reads back as 0.
TEST(TranscriptState, StatesAndTheirNames) {
    CClockScope clock;
    COOVtxTranscriptState s;
    const struct {
        int32_t set;
        const char16_t* text;
        int32_t read;
    } cases[] = {
        {1, u"final", 1}, {2, u"final-synchronized", 2}, {0, u"draft", 0}, {7, u"draft", 0}, {-1, u"draft", 0}};
    for (const auto& c : cases) {
        ASSERT_TRUE(s.SetState(c.set));
        EXPECT_EQ(std::u16string(s.GetText()), c.text) << c.set;
        EXPECT_EQ(s.GetState(), c.read) << c.set;
    }
    EXPECT_TRUE(s.IsModified());
    // Reading the text back is an exact, case-sensitive match: a different case, a trailing space
    // or empty text all read as 0, draft.
    for (const char16_t* other : {u"Final", u"final ", u"", u"FINAL-SYNCHRONIZED"}) {
        ASSERT_TRUE(s.SetText(other));
        EXPECT_EQ(s.GetState(), 0);
    }
    ASSERT_TRUE(s.ClearText());
    EXPECT_EQ(s.GetState(), 0);
}

// The attribute text is kept exactly as written while m_lastStateChange holds the parsed value, so
// the half second shows as .500 only through Format.
TEST(TranscriptState, LastStateChange) {
    CClockScope clock;
    COOVtxTranscriptState s;
    ASSERT_TRUE(s.SetAttribute(u"vtx:last-state-change", u"2025-03-04T05:06:07.5+01:00"));
    EXPECT_EQ(s.m_lastStateChange.Format(0), u"2025-03-04T05:06:07.500+01:00");
    EXPECT_EQ(AttributeText(&s, u"vtx:last-state-change"), "2025-03-04T05:06:07.5+01:00");  // kept as written
    // Text that does not parse leaves a default CXMLDateTime in the typed field but is still
    // stored as the attribute.
    ASSERT_TRUE(s.SetVtxLastStateChange(u"not a date"));
    EXPECT_EQ(s.m_lastStateChange, CXMLDateTime());
    EXPECT_EQ(AttributeText(&s, u"vtx:last-state-change"), "not a date");
    CXMLDateTime when;
    ASSERT_TRUE(when.Parse(u"2026-01-02T03:04:05"));
    // The typed setter writes the formatted value, with three fraction digits.
    ASSERT_TRUE(s.SetVtxLastStateChangeValue(when));
    EXPECT_EQ(AttributeText(&s, u"vtx:last-state-change"), "2026-01-02T03:04:05.000");
    // Cleared (as when recycled): draft again, with the clock's time, and nothing marked.
    clock.m_clock.local.hour = 23;
    // Clear reads the clock again, so the hour moved to 23 shows in the new attribute.
    s.Clear();
    EXPECT_EQ(std::u16string(s.GetText()), u"draft");
    EXPECT_EQ(AttributeText(&s, u"vtx:last-state-change"), "2026-12-14T23:08:07.000");
    EXPECT_FALSE(s.IsModified());
}

// Read from a file, the file's text and attribute replace the defaults; an element with
// empty text reads as draft without text.
TEST(TranscriptState, ReadFromAFile) {
    CClockScope clock;
    ASSERT_TRUE(InitElementRegistry());
    const std::string xml = std::string(kDecl) +
                            "<office:meta><vtx:transcript-state vtx:last-state-change=\"2020-05-06T07:08:09\">final"
                            "</vtx:transcript-state><vtx:transcript-state/><vtx:uuid>abc</vtx:uuid></office:meta>";
    CDocumentOverString doc(xml);
    ASSERT_TRUE(doc.Load(u"office:meta"));
    // The children come in file order: two states, then the identifier.
    auto* first = dynamic_cast<COOVtxTranscriptState*>(doc.GetRoot()->GetChild(0));
    auto* second = dynamic_cast<COOVtxTranscriptState*>(doc.GetRoot()->GetChild(1));
    auto* uuid = dynamic_cast<COOVtxUuid*>(doc.GetRoot()->GetChild(2));
    ASSERT_TRUE(first && second && uuid);
    EXPECT_EQ(first->GetState(), 1);
    EXPECT_EQ(first->m_lastStateChange.Format(0), u"2020-05-06T07:08:09.000");
    EXPECT_EQ(second->GetTextLength(), 0);
    EXPECT_EQ(second->GetState(), 0);
    EXPECT_EQ(std::u16string(uuid->GetText()), u"abc");
    EXPECT_FALSE(doc.GetRoot()->IsDirty());
    // Loading marked nothing dirty. In the saved bytes only the text changes, with the 7
    // characters ">final<" replaced by ">final-synchronized<", and the last-state-change attribute
    // stays as it was read.
    ASSERT_TRUE(first->SetState(2));
    ASSERT_TRUE(doc.SaveModified());
    std::string expected = xml;
    expected.replace(expected.find(">final<"), 7, ">final-synchronized<");
    EXPECT_EQ(doc.m_text, expected);
}

// Unset timestamps are -1. "00:00:01.50" parses to 100 + 50 = 150, and "1:00", one minute, parses
// to 6000.
TEST(Range, TimestampsAndPagelines) {
    COOVtxRange empty;
    EXPECT_EQ(empty.m_startTimestamp, -1);
    EXPECT_EQ(empty.m_endTimestamp, -1);
    COOVtxRange r;
    ASSERT_TRUE(r.SetAttribute(u"vtx:start-timestamp", u"00:00:01.50"));
    ASSERT_TRUE(r.SetAttribute(u"vtx:end-timestamp", u"1:00"));
    EXPECT_EQ(r.m_startTimestamp, 150);
    EXPECT_EQ(r.m_endTimestamp, 6000);
    EXPECT_EQ(AttributeText(&r, u"vtx:start-timestamp"), "00:00:01.50");
    EXPECT_TRUE(r.IsModified());
    // ClearAttributes resets the typed fields and empties the attribute map.
    r.ClearAttributes();
    EXPECT_EQ(r.m_startTimestamp, -1);
    EXPECT_EQ(r.GetAttributeMap()->size(), 0u);

    // Pagelines are checked only as text, kept as written.
    COOVtxPagelineRange p;
    ASSERT_TRUE(p.SetAttribute(u"vtx:start-pageline", u"3:12"));
    EXPECT_TRUE(p.IsModified());
    ASSERT_TRUE(p.SetVtxEndPageline(u"4:2"));
    EXPECT_EQ(AttributeText(&p, u"vtx:start-pageline"), "3:12");
    EXPECT_EQ(AttributeText(&p, u"vtx:end-pageline"), "4:2");
}

// ---- quick issues ----

struct SQuick {
    CDocumentOverString doc;
    COOVtxQuickIssues* list = nullptr;
    // Builds a quick-issues list over the given children. A constructor can only EXPECT, so each
    // test checks list for null before using it.
    explicit SQuick(const std::string& children)
        : doc(std::string(kDecl) + "<vtx:quick-issues>" + children + "</vtx:quick-issues>") {
        EXPECT_TRUE(InitElementRegistry());
        EXPECT_TRUE(doc.Load(u"vtx:quick-issues"));
        list = dynamic_cast<COOVtxQuickIssues*>(doc.GetRoot());
    }
};

// The second argument chooses between the index and the search over the children; both match names
// regardless of case.
TEST(QuickIssues, FoundByNameAndKey) {
    SQuick q(
        "<vtx:quick-issue vtx:assigned-key=\"1\" vtx:issue-name=\"Objection\"/>"
        "<vtx:quick-issue vtx:assigned-key=\"2\" vtx:issue-name=\"Speaker\"/>");
    ASSERT_NE(q.list, nullptr);
    for (bool useIndex : {true, false}) {
        COOVtxQuickIssue* o = q.list->FindQuickIssue(u"OBJECTION", useIndex);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->m_assignedKey, 1);
    }
    // Key lookup returns the child itself, or null for a key that no child has.
    EXPECT_EQ(q.list->FindQuickIssueByKey(2), q.list->GetChild(1));
    EXPECT_EQ(q.list->FindQuickIssueByKey(3), nullptr);

    // Renamed: found under the new name only.
    auto* o = q.list->FindQuickIssue(u"objection", true);
    ASSERT_TRUE(o->SetVtxIssueName(u"Form"));
    for (bool useIndex : {true, false}) {
        EXPECT_EQ(q.list->FindQuickIssue(u"form", useIndex), o);
        EXPECT_EQ(q.list->FindQuickIssue(u"Objection", useIndex), nullptr);
    }
    // A new key moves the key entry.
    ASSERT_TRUE(o->SetAttribute(u"vtx:assigned-key", u"9"));
    EXPECT_EQ(q.list->FindQuickIssueByKey(9), o);
    EXPECT_EQ(q.list->FindQuickIssueByKey(1), nullptr);
    EXPECT_TRUE(q.list->IndexesMatchChildren());

    // Removed: neither entry stays.
    ASSERT_TRUE(q.list->DeleteChild(o));
    EXPECT_EQ(q.list->FindQuickIssue(u"Form", true), nullptr);
    EXPECT_EQ(q.list->FindQuickIssueByKey(9), nullptr);
    // The other child's two entries remain, one in each index.
    EXPECT_EQ(q.list->GetNameIndexSize(), 1u);
    EXPECT_EQ(q.list->GetKeyIndexSize(), 1u);
    q.list->Clear();
    EXPECT_EQ(q.list->GetNameIndexSize(), 0u);
    EXPECT_EQ(q.list->GetKeyIndexSize(), 0u);
}

// Two children share key 1, and "A" and "a" count as the same name, so each lookup answers with
// the earliest child in list order. Once that child goes, the next one in order takes over the
// entry.
TEST(QuickIssues, SharedNamesAndKeys) {
    SQuick q(
        "<vtx:quick-issue vtx:assigned-key=\"1\" vtx:issue-name=\"A\"/>"
        "<vtx:quick-issue vtx:assigned-key=\"1\" vtx:issue-name=\"B\"/>"
        "<vtx:quick-issue vtx:assigned-key=\"2\" vtx:issue-name=\"a\"/>");
    ASSERT_NE(q.list, nullptr);
    CXMLElementBase* first = q.list->GetChild(0);
    CXMLElementBase* second = q.list->GetChild(1);
    CXMLElementBase* third = q.list->GetChild(2);
    EXPECT_EQ(q.list->FindQuickIssue(u"a", true), first);
    EXPECT_EQ(q.list->FindQuickIssueByKey(1), first);
    // The first goes: the second takes key 1, the third the name.
    ASSERT_TRUE(q.list->DeleteChild(first));
    EXPECT_EQ(q.list->FindQuickIssueByKey(1), second);
    EXPECT_EQ(q.list->FindQuickIssue(u"A", true), third);
    EXPECT_TRUE(q.list->IndexesMatchChildren());
}

// A fresh quick issue has key 0 and an empty name. The key text "7x" reads as 7, and a null name
// is refused.
TEST(QuickIssue, Defaults) {
    COOVtxQuickIssue q;
    EXPECT_EQ(q.m_assignedKey, 0);
    EXPECT_EQ(q.GetIssueName(), u"");
    ASSERT_TRUE(q.SetVtxAssignedKeyValue(12));
    EXPECT_EQ(AttributeText(&q, u"vtx:assigned-key"), "12");
    ASSERT_TRUE(q.SetAttribute(u"vtx:assigned-key", u"7x"));
    EXPECT_EQ(q.m_assignedKey, 7);
    EXPECT_FALSE(q.SetVtxIssueName(nullptr));
}

}  // namespace
