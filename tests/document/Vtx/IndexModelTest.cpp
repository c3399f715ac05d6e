// The issue-definition and quick-issue indexes under random sequences of insertions,
// renames, key changes, moves and removals, compared after every step with a search over
// the tree: an index lookup must find exactly what the depth-first search finds, and no
// entry may name an element that left the list. Run also in the sanitizer build.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../DocumentTestSupport.h"
#include "XMLlib/Memory/XMLMemory.h"
#include "XMLlib/Tree/Inserters.h"
#include "document/Vtx/IssueDefs.h"
#include "document/Vtx/QuickIssues.h"

namespace {

constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n";
// Names that collide without regard to case, and the empty name.
const char16_t* const kNames[] = {
    u"", u"a", u"A", u"b", u"B", u"Speaker", u"SPEAKER", u"\u00e9t\u00e9", u"\u00c9T\u00c9"};
constexpr int kNameCount = sizeof(kNames) / sizeof(kNames[0]);

template <typename List, typename Item>
class CModel {
public:
    CModel(const char16_t* listName, const char16_t* itemName, const char16_t* otherName, uint32_t seed)
        : m_doc(std::string(kDecl) + "<" + Narrow(listName) + "/>"),
          m_itemName(itemName),
          m_otherName(otherName),
          m_random(seed) {
        EXPECT_TRUE(InitElementRegistry());
        EXPECT_TRUE(m_doc.Load(listName));
        m_list = dynamic_cast<List*>(m_doc.GetRoot());
    }
    ~CModel() {
        for (CXMLElementBase* e : m_kept) CXMLMemory::Global().ReleaseElement(e);
    }

    List* ListElement() { return m_list; }
    uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(m_random); }
    uint32_t Count() { return static_cast<uint32_t>(m_list->GetChildCount()); }

    // One random step; `rename` sets an item's name, `rekey` its key (may be null).
    template <typename Rename, typename Rekey>
    void Step(Rename rename, Rekey rekey) {
        const uint32_t op = Pick(10);
        const uint32_t count = Count();
        if (op < 3 || count == 0) {  // a new item, named or not
            CXMLInsertOne ins(m_itemName, &DocumentVocabulary());
            CXMLElementBase* made = nullptr;
            ASSERT_TRUE(m_list->InsertAt(Pick(count + 1), ins, &made));
            if (Pick(4) != 0) rename(static_cast<Item*>(made), kNames[Pick(kNameCount)]);
        } else if (op == 3) {  // an element that is no item
            CXMLInsertOne ins(m_otherName, &DocumentVocabulary());
            ASSERT_TRUE(m_list->InsertAt(Pick(count + 1), ins));
        } else if (op < 6) {  // rename
            if (auto* item = dynamic_cast<Item*>(m_list->GetChild(Pick(count)))) rename(item, kNames[Pick(kNameCount)]);
        } else if (op == 6) {  // new key
            if (auto* item = dynamic_cast<Item*>(m_list->GetChild(Pick(count))))
                rekey(item, static_cast<int32_t>(Pick(4)));
        } else if (op == 7) {  // taken out, renamed while out, put back elsewhere
            const uint32_t from = Pick(count);
            CXMLElementBase* e = m_list->GetChild(from);
            ASSERT_TRUE(m_list->RemoveChild(from, true));
            if (auto* item = dynamic_cast<Item*>(e)) rename(item, kNames[Pick(kNameCount)]);
            CXMLInsertPremade ins(e);
            if (!m_list->InsertAt(Pick(Count() + 1), ins)) m_kept.push_back(e);
        } else {  // removed
            ASSERT_TRUE(m_list->DeleteChildAt(Pick(count)));
        }
    }

private:
    CDocumentOverString m_doc;
    const char16_t* m_itemName;
    const char16_t* m_otherName;
    std::mt19937 m_random;
    List* m_list = nullptr;
    std::vector<CXMLElementBase*> m_kept;
};

TEST(IndexModel, IssueDefinitions) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        CModel<COOVtxIssueDefs, COOVtxIssueDef> model(u"vtx:issue-defs", u"vtx:issue-def", u"vtx:issue", seed);
        COOVtxIssueDefs* defs = model.ListElement();
        ASSERT_NE(defs, nullptr);
        const auto rename = [](COOVtxIssueDef* d, const char16_t* name) { ASSERT_TRUE(d->SetVtxName(name)); };
        const auto rekey = [](COOVtxIssueDef* d, int32_t n) {
            ASSERT_TRUE(d->SetAttribute(u"vtx:times-used", n ? u"1" : u"0"));
        };
        for (int step = 0; step < 300; ++step) {
            model.Step(rename, rekey);
            if (HasFatalFailure()) return;
            ASSERT_TRUE(defs->IndexMatchesChildren()) << "step " << step;
            for (const char16_t* name : kNames) {
                COOVtxIssueDef* indexed = defs->FindLocalIssueDef(name, true);
                ASSERT_EQ(indexed, defs->FindLocalIssueDef(name, false)) << "step " << step << " " << Narrow(name);
                if (indexed) {
                    uint32_t at = 0;
                    ASSERT_TRUE(defs->FindChild(indexed, &at));
                }
            }
        }
        // Emptied: nothing is left in the index.
        ASSERT_TRUE(defs->RemoveAllChildren());
        EXPECT_EQ(defs->GetIndexSize(), 0u);
    }
}

TEST(IndexModel, QuickIssues) {
    for (uint32_t seed = 11; seed <= 16; ++seed) {
        SCOPED_TRACE(seed);
        CModel<COOVtxQuickIssues, COOVtxQuickIssue> model(u"vtx:quick-issues", u"vtx:quick-issue", u"vtx:note", seed);
        COOVtxQuickIssues* list = model.ListElement();
        ASSERT_NE(list, nullptr);
        const auto rename = [](COOVtxQuickIssue* q, const char16_t* name) { ASSERT_TRUE(q->SetVtxIssueName(name)); };
        const auto rekey = [](COOVtxQuickIssue* q, int32_t key) { ASSERT_TRUE(q->SetVtxAssignedKeyValue(key)); };
        for (int step = 0; step < 300; ++step) {
            model.Step(rename, rekey);
            if (HasFatalFailure()) return;
            ASSERT_TRUE(list->IndexesMatchChildren()) << "step " << step;
            for (const char16_t* name : kNames)
                ASSERT_EQ(list->FindQuickIssue(name, true), list->FindQuickIssue(name, false)) << "step " << step;
            for (int32_t key = 0; key < 4; ++key) {
                COOVtxQuickIssue* expected = nullptr;
                for (int32_t i = 0; i < list->GetChildCount() && !expected; ++i) {
                    auto* q = dynamic_cast<COOVtxQuickIssue*>(list->GetChild(static_cast<uint32_t>(i)));
                    if (q && q->m_assignedKey == key) expected = q;
                }
                ASSERT_EQ(list->FindQuickIssueByKey(key), expected) << "step " << step << " key " << key;
            }
        }
        list->Clear();
        EXPECT_EQ(list->GetNameIndexSize(), 0u);
        EXPECT_EQ(list->GetKeyIndexSize(), 0u);
    }
}

// The indexes follow the file when it is read again: a list saved, changed on disk and
// re-read keeps finding what the search finds.
TEST(IndexModel, ReadAgainAfterTheBytesChanged) {
    ASSERT_TRUE(InitElementRegistry());
    CDocumentOverString doc(
        std::string(kDecl) +
        "<vtx:issue-defs><vtx:issue-def vtx:name=\"A\"/><vtx:issue-def vtx:name=\"B\"/></vtx:issue-defs>");
    ASSERT_TRUE(doc.Load(u"vtx:issue-defs"));
    auto* defs = dynamic_cast<COOVtxIssueDefs*>(doc.GetRoot());
    ASSERT_NE(defs, nullptr);
    CXMLElementBase* a = defs->FindLocalIssueDef(u"a", true);
    ASSERT_NE(a, nullptr);
    // Rename "A" to "C" in the bytes (same length) and read the whole document again.
    const size_t at = doc.m_text.find("\"A\"");
    ASSERT_NE(at, std::string::npos);
    doc.m_text[at + 1] = 'C';
    ASSERT_TRUE(doc.ReparseElement(defs, &DocumentVocabulary())) << Narrow(doc.GetParserErrorText());
    defs = dynamic_cast<COOVtxIssueDefs*>(doc.GetRoot());
    ASSERT_NE(defs, nullptr);
    for (const char16_t* name : {u"a", u"b", u"c"})
        EXPECT_EQ(defs->FindLocalIssueDef(name, true), defs->FindLocalIssueDef(name, false)) << Narrow(name);
    EXPECT_EQ(defs->FindLocalIssueDef(u"a", true), nullptr);
    EXPECT_NE(defs->FindLocalIssueDef(u"c", true), nullptr);
    EXPECT_TRUE(defs->IndexMatchesChildren());
}

}  // namespace
