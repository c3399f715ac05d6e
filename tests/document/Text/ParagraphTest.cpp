// Paragraphs on demand: the open/release/pin state machine as a table of scenarios, nested
// paragraphs, the container rule and the text:id record.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "XMLlib/Memory/XMLMemory.h"
#include "XMLlib/Output/XMLStringOutput.h"
#include "XMLlib/Source/XMLSource.h"
#include "XMLlib/Text/XMLTextHolder.h"
#include "XMLlib/Tree/Inserters.h"
#include "document/Office/OfficeText.h"
#include "document/Registry/ElementRegistry.h"
#include "document/Text/TextH.h"
#include "document/Text/TextP.h"
#include "document/Text/TextS.h"

namespace {

// A source with no bytes: Read and GetLength both return 0. Paragraph content in these tests
// therefore comes only from FakeReparse, never from the document.
class CTestSource : public CXMLSource {
public:
    CTestSource() { ResetMarkManager(); }
    uint32_t Read(uint32_t, uint32_t, void*) override { return 0; }
    uint32_t GetLength() override { return 0; }
};

// The fake re-read: counts calls and builds one text node "abc", or fails.
int g_reparses = 0;
// When set, the next FakeReparse returns false before building anything. StateMachineTable clears
// it after each kOpen step, so only one re-read fails.
bool g_reparseFails = false;
// Installed as the paragraph re-read hook in SetUp. Each call appends one text holder "abc" after
// the existing children, so a re-read of an empty paragraph leaves exactly one child, as the
// table's children column expects.
bool FakeReparse(COOTextP& p) {
    ++g_reparses;
    if (g_reparseFails) return false;
    // The holder is taken from the global element memory. If the insert fails, it is handed back
    // through ReleaseElement before returning false.
    auto* t = static_cast<CXMLTextHolder*>(CXMLMemory::Global().NewElement(RUNTIME_CLASS(CXMLTextHolder)));
    t->Construct(p.GetDocument(), CXMLTextHolder::kName, 2, 0);
    t->AppendText(3);
    t->SetText(u"abc");
    if (!p.InsertChild(static_cast<uint32_t>(p.GetChildCount()), t)) {
        CXMLMemory::Global().ReleaseElement(t);
        return false;
    }
    // EndLoad then ClearModified leave the new node looking freshly parsed. The re-read text must
    // count as clean, because the kModifyChild rows show that a child's change pins the paragraph.
    t->EndLoad(0);
    t->ClearModified();
    return true;
}

// Each test gets a registered element registry, the fake re-read hook with its counters zeroed,
// and an empty office:text container loaded under m_doc. TearDown releases the container and puts
// the earlier hook back.
class ParagraphFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(InitElementRegistry());
        // The hook that was installed before is kept so TearDown can restore it for later tests.
        m_previous = SetParagraphReparseHook(&FakeReparse);
        g_reparses = 0;
        g_reparseFails = false;
        m_text = static_cast<COOOfficeText*>(CXMLMemory::Global().NewElement(RUNTIME_CLASS(COOOfficeText)));
        ASSERT_TRUE(m_text->Construct(&m_doc, u"office:text", 211, 0));
        ASSERT_TRUE(m_text->EndLoad(0));
    }
    void TearDown() override {
        CXMLMemory::Global().ReleaseElement(m_text);
        SetParagraphReparseHook(m_previous);
    }
    // A paragraph as the parser leaves it: closed, clean, count 0.
    COOTextP* ParsedParagraph(CXMLElementBase* parent = nullptr, const SRuntimeClass* rc = RUNTIME_CLASS(COOTextP)) {
        // Without a parent the paragraph is appended to m_text, the fixture's office:text
        // container. ParagraphNeedsAContainer shows that a plain element refuses a text:p.
        if (!parent) parent = m_text;
        auto* p = static_cast<COOTextP*>(CXMLMemory::Global().NewElement(rc));
        // EXPECT rather than ASSERT, because gtest's fatal ASSERT macros can only be used in
        // functions returning void, and this helper returns the paragraph.
        EXPECT_TRUE(p->Construct(&m_doc, u"text:p", 473, 0));
        EXPECT_TRUE(parent->InsertChild(static_cast<uint32_t>(parent->GetChildCount()), p));
        // After EndLoad a fresh paragraph has count 0 and no children. Every table scenario checks
        // this before its first step.
        EXPECT_TRUE(p->EndLoad(0));
        return p;
    }

    CTestSource m_doc;
    COOOfficeText* m_text = nullptr;
    ParagraphReparseFunction m_previous = nullptr;
};

// One operation per scenario step. The switch in StateMachineTable maps each value to calls on the
// paragraph.
enum class EOp {
    kOpen,
    kRelease,
    kPin,
    kModify,  // the paragraph's own SetModified
    kModifyChild,  // its first child's text changes
    kInsertChild,  // a text node inserted through an inserter
    kSaveInPlace,  // BeforeWrite/AfterWrite with an enabled output
    kEndLoad,  // the paragraph's bytes re-read: EndLoad again
    // kClear calls Clear. kFailNextReparse touches no paragraph and only arms g_reparseFails.
    kClear,
    kFailNextReparse,
};

// An operation and the state expected right after it. All four state fields are checked after
// every step.
struct SStep {
    EOp op;
    int count;  // reference count after the step
    bool pinned;  // pinned after the step
    int children;  // children after the step
    // Cumulative within a scenario, since g_reparses is zeroed when each scenario starts.
    int reparses;  // re-reads so far
};

// The name goes to SCOPED_TRACE so a failing check reports which scenario it was in.
struct SScenario {
    const char* name;
    std::vector<SStep> steps;
};

// An output that reports itself as the in-place writer.
class CInPlaceOutput : public CXMLStringOutput {};

// Trace of the first scenario: open gives count 1, one "abc" child and one re-read; a second open
// gives count 2 with no re-read; a release gives 1 and keeps the content; the last release reaches
// 0 and unloads the child.
TEST_F(ParagraphFixture, StateMachineTable) {
    using enum EOp;
    // The pin holds a reference of its own. A modification raises the count 1 to 2, and a second
    // pin request leaves it at 2.
    const SScenario scenarios[] = {
        {"open twice, release once keeps the content",
         {{kOpen, 1, false, 1, 1}, {kOpen, 2, false, 1, 1}, {kRelease, 1, false, 1, 1}, {kRelease, 0, false, 0, 1}}},
        {"a release at count 0 does nothing",
         {{kRelease, 0, false, 0, 0}, {kRelease, 0, false, 0, 0}, {kOpen, 1, false, 1, 1}, {kRelease, 0, false, 0, 1}}},
        {"a modified paragraph stays loaded by its pin until saved",
         {{kOpen, 1, false, 1, 1},
          {kModifyChild, 2, true, 1, 1},
          {kRelease, 1, true, 1, 1},
          {kSaveInPlace, 0, false, 0, 1}}},
        {"its own modification pins as well",
         {{kOpen, 1, false, 1, 1}, {kModify, 2, true, 1, 1}, {kPin, 2, true, 1, 1}, {kRelease, 1, true, 1, 1}}},
        {"Clear drops every reference and the content",
         {{kOpen, 1, false, 1, 1}, {kOpen, 2, false, 1, 1}, {kModify, 3, true, 1, 1}, {kClear, 0, false, 0, 1}}},
        {"inserting into a closed paragraph pins it without a re-read",
         {{kInsertChild, 1, true, 1, 0},
          {kOpen, 2, true, 1, 0},
          {kRelease, 1, true, 1, 0},
          {kSaveInPlace, 0, false, 0, 0}}},
        {"re-reading a pinned, clean paragraph gives the pin back",
         {{kOpen, 1, false, 1, 1}, {kPin, 2, true, 1, 1}, {kEndLoad, 1, false, 1, 1}, {kRelease, 0, false, 0, 1}}},
        {"a failed re-read still counts; the release gives it back",
         {{kFailNextReparse, 0, false, 0, 0},
          {kOpen, 1, false, 0, 1},
          {kRelease, 0, false, 0, 1},
          {kOpen, 1, false, 1, 2}}},
        {"a surplus release never drops the pin's own reference",
         {{kOpen, 1, false, 1, 1},
          {kModify, 2, true, 1, 1},
          {kRelease, 1, true, 1, 1},
          {kRelease, 1, true, 1, 1},
          {kSaveInPlace, 0, false, 0, 1}}},
        {"the pin alone keeps the count at one",
         {{kPin, 1, true, 0, 0}, {kPin, 1, true, 0, 0}, {kOpen, 2, true, 0, 0}, {kClear, 0, false, 0, 0}}},
    };
    // Each scenario appends its own paragraph to m_text and removes it at the end, so no scenario
    // sees another's paragraph.
    for (const SScenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        g_reparses = 0;
        COOTextP* p = ParsedParagraph();
        EXPECT_EQ(p->GetReferenceCount(), 0);
        bool build = true;
        // A closed paragraph answers no child vocabulary and clears build.
        // OpenParagraphAnswersParagraphVocabulary checks the open case.
        EXPECT_EQ(p->GetChildVocabulary(&build), nullptr);
        EXPECT_FALSE(build);
        int index = 0;
        for (const SStep& step : s.steps) {
            // The step index is traced along with the scenario name.
            SCOPED_TRACE(index++);
            switch (step.op) {
                case kOpen: p->OpenParagraph(); break;
                case kRelease: EXPECT_TRUE(p->ReleaseParagraph()); break;
                case kPin: EXPECT_TRUE(p->PinParagraph()); break;
                case kModify: p->SetModified(); break;
                case kModifyChild: ASSERT_TRUE(p->GetChild(0)->SetText(u"xyz")); break;
                case kInsertChild: {
                    CXMLInsertTextElement ins(CXMLTextHolder::kName, RUNTIME_CLASS(CXMLTextHolder), 2, u"new", 3);
                    ASSERT_TRUE(p->InsertAt(0, ins));
                    break;
                }
                case kSaveInPlace: {
                    CInPlaceOutput out;
                    ASSERT_TRUE(p->BeforeWrite(out));
                    ASSERT_TRUE(p->AfterWrite(out));
                    break;
                }
                case kEndLoad: ASSERT_TRUE(p->EndLoad(0)); break;
                case kClear: p->Clear(); break;
                case kFailNextReparse: g_reparseFails = true; break;
            }
            // Clearing the flag after every open limits kFailNextReparse to one re-read. In the
            // failed re-read scenario, the last open then succeeds, giving two re-reads and one
            // child.
            if (step.op == kOpen) g_reparseFails = false;
            EXPECT_EQ(p->GetReferenceCount(), step.count);
            EXPECT_EQ(p->IsPinned(), step.pinned);
            EXPECT_EQ(p->GetChildCount(), step.children);
            EXPECT_EQ(g_reparses, step.reparses);
            EXPECT_GE(p->GetReferenceCount(), 0);
        }
        uint32_t i = 0;
        // FindChild locates the paragraph for removal. This call passes false, whereas
        // TextIdRecord passes true and then releases the paragraph itself.
        ASSERT_TRUE(m_text->FindChild(p, &i));
        ASSERT_TRUE(m_text->RemoveChild(i, false));
    }
}

// Random sequences of the operations against a small model of the count: the count never
// goes below 0, the pin is always one of the references, a closed paragraph has no
// content, and only the first open re-reads.
TEST_F(ParagraphFixture, RandomOperationsKeepTheInvariants) {
    // A fixed seed makes every run replay the same sequences. next advances a linear congruential
    // generator and takes the bits from 16 up, modulo n.
    uint32_t seed = 12345;
    const auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    // 50 rounds of 200 random steps, each round on a new parsed paragraph.
    for (int round = 0; round < 50; ++round) {
        COOTextP* p = ParsedParagraph();
        // Tracks only references taken by OpenParagraph. The pin's reference is left out of the
        // model.
        int users = 0;  // references taken by OpenParagraph and not yet given back
        for (int step = 0; step < 200; ++step) {
            const int before = p->GetReferenceCount();
            const int reparsesBefore = g_reparses;
            switch (next(6)) {
                case 0:
                    p->OpenParagraph();
                    ++users;
                    // Only an open from count 0 re-reads. Before 0 the difference must be 1;
                    // before 2 it must be 0.
                    EXPECT_EQ(g_reparses - reparsesBefore, before == 0 ? 1 : 0);
                    break;
                case 1:
                    // A matched release happens only while the model has an open outstanding. Case
                    // 5 releases without that check on purpose.
                    if (users > 0) {
                        --users;
                        p->ReleaseParagraph();
                    }
                    break;
                case 2:
                    // Edits only a loaded paragraph, since a closed one has no child 0.
                    if (p->GetChildCount() > 0) {
                        ASSERT_TRUE(p->GetChild(0)->SetText(u"edit"));
                    }
                    break;
                case 3: {
                    CInPlaceOutput out;
                    // AfterWrite follows only a successful BeforeWrite. The result is ignored,
                    // because the in-place write may be refused at some states.
                    if (p->BeforeWrite(out)) p->AfterWrite(out);
                    break;
                }
                // EndLoad is run at any count, and its result is ignored.
                case 4: p->EndLoad(0); break;
                case 5: p->ReleaseParagraph(); break;  // unmatched: may drop a user reference or the pin
            }
            const int count = p->GetReferenceCount();
            ASSERT_GE(count, 0);
            // The pin is one of the references, so a pinned paragraph has count 1 or more.
            if (p->IsPinned()) {
                ASSERT_GE(count, 1);
            }
            // At count 0 the paragraph must be unloaded and clean. Since a modification pins,
            // unsaved edits must never reach count 0.
            if (count == 0) {
                ASSERT_EQ(p->GetChildCount(), 0);
                ASSERT_FALSE(p->IsDirty());  // nothing unsaved was unloaded
            }
            // Unmatched releases or a save dropping the pin can remove references the model still
            // counted as users. For example, with users 1 and count 0 after case 5, users becomes
            // 0, so later matched releases stay within what exists.
            users = std::min(users, count);
        }
        uint32_t i = 0;
        ASSERT_TRUE(m_text->FindChild(p, &i));
        ASSERT_TRUE(m_text->RemoveChild(i, false));
    }
}

// Once open, a paragraph answers ParagraphVocabulary and sets build. Its container answers
// ParagraphContainerVocabulary.
TEST_F(ParagraphFixture, OpenParagraphAnswersParagraphVocabulary) {
    COOTextP* p = ParsedParagraph();
    ASSERT_TRUE(p->OpenParagraph());
    bool build = false;
    EXPECT_EQ(p->GetChildVocabulary(&build), &ParagraphVocabulary());
    EXPECT_TRUE(build);
    EXPECT_EQ(m_text->GetChildVocabulary(&build), &ParagraphContainerVocabulary());
    // Balances the open before TearDown.
    p->ReleaseParagraph();
}

// Writing a closed paragraph through an output that is not the in-place writer opens it
// for the write and closes it again.
TEST_F(ParagraphFixture, WriteClosedParagraph) {
    // An output's IsEnabled decides the path. CInPlaceOutput keeps the default of
    // CXMLStringOutput, while CCopyOutput answers false.
    COOTextP* p = ParsedParagraph();
    CInPlaceOutput inPlace;
    // The in-place write of a closed paragraph fails and takes no reference.
    EXPECT_FALSE(p->WriteXml(inPlace));  // a closed paragraph is never written in place
    EXPECT_EQ(p->GetReferenceCount(), 0);
    class CCopyOutput : public CXMLStringOutput {
    public:
        bool IsEnabled() const override { return false; }
    } copy;
    // The copy path re-reads the paragraph ("abc" from FakeReparse), writes it, and closes it
    // again, so count and children return to 0.
    ASSERT_TRUE(p->WriteXml(copy));
    EXPECT_EQ(copy.Utf8(), "<text:p>abc</text:p>");
    EXPECT_EQ(p->GetReferenceCount(), 0);
    EXPECT_EQ(p->GetChildCount(), 0);
}

TEST_F(ParagraphFixture, NestedParagraphsOpenTheOuterOnce) {
    // Nested paragraphs raise the outer paragraph's count by exactly one, not once per nested
    // paragraph.
    COOTextP* outer = ParsedParagraph();
    ASSERT_TRUE(outer->OpenParagraph());
    // The note body is a CXMLAttributesElement, the class ParagraphNeedsAContainer shows refusing
    // a paragraph. Here, inside the open outer paragraph, it accepts three.
    CXMLInsertOne note(u"text:note-body", &DocumentVocabulary(), RUNTIME_CLASS(CXMLAttributesElement));
    CXMLElementBase* body = nullptr;
    ASSERT_TRUE(outer->InsertAt(0, note, &body));
    // Measured after the note body's insert, so only the nested paragraphs' effect is compared.
    const int before = outer->GetReferenceCount();
    for (int i = 0; i < 3; ++i) {
        CXMLInsertOne para(u"text:p", &DocumentVocabulary());
        ASSERT_TRUE(body->InsertAt(static_cast<uint32_t>(i), para));
    }
    EXPECT_TRUE(outer->IsOpenedByNested());
    EXPECT_EQ(outer->GetReferenceCount(), before + 1);
    // Clear drops the nested reference together with the open, leaving 0 and no children.
    outer->Clear();
    EXPECT_EQ(outer->GetReferenceCount(), 0);
    EXPECT_EQ(outer->GetChildCount(), 0);
}

TEST_F(ParagraphFixture, ParagraphNeedsAContainer) {
    // A bare office:annotation, not under office:text, refuses a text:p insert and stays empty.
    auto* plain =
        static_cast<CXMLAttributesElement*>(CXMLMemory::Global().NewElement(RUNTIME_CLASS(CXMLAttributesElement)));
    ASSERT_TRUE(plain->Construct(&m_doc, u"office:annotation", 205, 0));
    ASSERT_TRUE(plain->EndLoad(0));
    CXMLInsertOne para(u"text:p", &DocumentVocabulary());
    EXPECT_FALSE(plain->InsertAt(0, para));
    EXPECT_EQ(plain->GetChildCount(), 0);
    CXMLMemory::Global().ReleaseElement(plain);
}

TEST_F(ParagraphFixture, SpacesAndHeadings) {
    // text:c is parsed into m_textC, SetTextCValue writes the attribute text back, and
    // ClearAttributes returns the value to 0.
    COOTextS s;
    EXPECT_EQ(s.m_textC, 0);
    EXPECT_TRUE(s.SetAttribute(u"text:c", u"12"));
    EXPECT_EQ(s.m_textC, 12);
    EXPECT_TRUE(s.SetTextCValue(4));
    EXPECT_EQ(std::u16string(s.FindAttributeText(u"text:c")), u"4");
    s.ClearAttributes();
    EXPECT_EQ(s.m_textC, 0);

    // Built with COOTextH's runtime class, so the heading starts parsed, closed and at count 0,
    // like any paragraph here.
    COOTextP* h = ParsedParagraph(nullptr, RUNTIME_CLASS(COOTextH));
    auto* heading = static_cast<COOTextH*>(h);
    EXPECT_EQ(heading->m_outlineLevel, 0);
    EXPECT_TRUE(h->SetAttribute(u"text:outline-level", u"2"));
    EXPECT_TRUE(h->SetAttribute(u"text:is-list-header", u"true"));
    EXPECT_TRUE(h->SetAttribute(u"text:style-name", u"Heading"));
    EXPECT_TRUE(h->SetAttribute(u"text:id", u"h1"));
    EXPECT_EQ(heading->m_outlineLevel, 2);
    EXPECT_TRUE(heading->m_isListHeader);
    EXPECT_EQ(std::u16string(h->GetStyleName()), u"Heading");
    // Setting text:id registers the heading with m_text, its container.
    EXPECT_EQ(m_text->FindTextId(u"h1"), h);
    // Headings are paragraphs: the same state machine (the typed setters pinned it).
    EXPECT_TRUE(h->IsPinned());
    // The pin alone accounts for count 1, with no open taken yet.
    EXPECT_EQ(h->GetReferenceCount(), 1);
    EXPECT_TRUE(h->OpenParagraph());
    EXPECT_EQ(h->GetReferenceCount(), 2);
    EXPECT_TRUE(h->ReleaseParagraph());
    EXPECT_EQ(h->GetReferenceCount(), 1);
}

// The record owns its copies and drops entries by paragraph identity: recycling or
// re-registering a paragraph leaves nothing dangling (checked under ASan).
TEST_F(ParagraphFixture, TextIdRecord) {
    // Two paragraphs are registered under the same id. Both entries are kept (count 2), and lookup
    // answers the first one registered.
    COOTextP* a = ParsedParagraph();
    COOTextP* b = ParsedParagraph();
    std::u16string id = u"para-1";
    EXPECT_TRUE(a->SetAttribute(u"text:id", id.c_str()));
    EXPECT_TRUE(b->SetTextId(id.c_str()));
    // Overwriting the caller's string shows the record holds its own copy.
    id.assign(100, u'x');  // the caller's text is not kept
    EXPECT_EQ(m_text->GetTextIdCount(), 2u);
    EXPECT_EQ(m_text->FindTextId(u"para-1"), a);
    ASSERT_NE(a->GetTextIdKey(), nullptr);
    EXPECT_EQ(std::u16string(a->GetTextIdKey()), u"para-1");

    EXPECT_TRUE(a->SetTextId(u"para-2"));  // re-registering drops the old entry
    EXPECT_EQ(m_text->GetTextIdCount(), 2u);
    // Once a leaves "para-1", b answers that id.
    EXPECT_EQ(m_text->FindTextId(u"para-1"), b);
    EXPECT_EQ(m_text->FindTextId(u"para-2"), a);

    // Deleting a drops its entry, so the count goes from 2 to 1.
    ASSERT_TRUE(m_text->DeleteChild(a));  // recycled: its entry goes
    EXPECT_EQ(m_text->GetTextIdCount(), 1u);
    EXPECT_EQ(m_text->FindTextId(u"para-2"), nullptr);

    // b is unregistered through its own stored key.
    EXPECT_TRUE(m_text->UnregisterTextId(b->GetTextIdKey()));
    EXPECT_EQ(m_text->FindTextId(u"para-1"), nullptr);

    // A container cleared under a registered paragraph that was moved out leaves the
    // paragraph's key null, not dangling.
    COOTextP* c = ParsedParagraph();
    ASSERT_TRUE(c->SetTextId(u"moved"));
    uint32_t at = 0;
    ASSERT_TRUE(m_text->FindChild(c, &at));
    // Passing true keeps c alive outside the container. The test releases it itself after the
    // checks.
    ASSERT_TRUE(m_text->RemoveChild(at, true));
    // Clearing the container while c is registered but outside it must null c's key.
    m_text->Clear();
    EXPECT_EQ(c->GetTextIdKey(), nullptr);
    CXMLMemory::Global().ReleaseElement(c);
    // m_text is constructed and loaded again after Clear, so TearDown finds it as SetUp left it.
    ASSERT_TRUE(m_text->Construct(&m_doc, u"office:text", 211, 0));
    ASSERT_TRUE(m_text->EndLoad(0));
}

}  // namespace
