// CXMLIter: depth-first order, no look below a yielded element, Descend, the 30-level
// limit, DeleteCurrentParent, and the tree lock held for the iterator's life.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../DocumentTestSupport.h"
#include "XMLlib/Tree/Inserters.h"
#include "document/Vtx/Annotations.h"
#include "document/Vtx/IssueDefs.h"
#include "document/Vtx/XMLIter.h"

namespace {

constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n";

// Issues named in document order, some nested in default elements, one inside another
// issue's subtree (which the walk does not enter unless told to).
constexpr const char* kTree =
    "<vtx:issues>"
    "<vtx:issue vtx:issue-name=\"1\"/>"
    "<x:box><x:box><vtx:issue vtx:issue-name=\"2\"/></x:box><vtx:issue vtx:issue-name=\"3\"/></x:box>"
    "<x:empty/>"
    "<vtx:issue vtx:issue-name=\"4\"><x:inner><vtx:issue vtx:issue-name=\"4a\"/></x:inner></vtx:issue>"
    "<x:box><vtx:issue vtx:issue-name=\"5\"/></x:box>"
    "</vtx:issues>";

struct STree {
    CDocumentOverString doc;
    explicit STree(const std::string& xml) : doc(std::string(kDecl) + xml) {
        EXPECT_TRUE(InitElementRegistry());
        EXPECT_TRUE(doc.Load(nullptr)) << Narrow(doc.GetParserErrorText());
    }
};

std::string Names(CXMLIter<COOVtxIssue>& it, bool descend = false) {
    std::string out;
    while (COOVtxIssue* issue = it.Next()) {
        if (!out.empty()) out += ' ';
        out += Narrow(issue->GetIssueName());
        if (descend) it.Descend();
    }
    return out;
}

TEST(XMLIter, DepthFirstWithoutLookingBelowAMatch) {
    STree t(kTree);
    CXMLIter<COOVtxIssue> it(t.doc.GetRoot());
    EXPECT_EQ(Names(it), "1 2 3 4 5");
    EXPECT_EQ(it.Next(), nullptr);  // stays ended
    CXMLIter<COOVtxIssue> down(t.doc.GetRoot());
    EXPECT_EQ(Names(down, true), "1 2 3 4 4a 5");
    // Derived classes count; unrelated classes are never yielded.
    CXMLIter<CXMLAttributesElement> all(t.doc.GetRoot());
    int count = 0;
    while (all.Next()) ++count;
    EXPECT_EQ(count, 5);  // the top-level children
    CXMLIter<COOVtxIssueDefs> none(t.doc.GetRoot());
    EXPECT_EQ(none.Next(), nullptr);
}

TEST(XMLIter, HoldsTheTreeLock) {
    STree t(kTree);
    CCriticalSection* lock = t.doc.FindLock(CLockableClass::kTreeLockId);
    ASSERT_NE(lock, nullptr);
    lock->Lock();
    EXPECT_EQ(lock->GetDepth(), 1);
    {
        CXMLIter<COOVtxIssue> it(t.doc.GetRoot());
        EXPECT_EQ(lock->GetDepth(), 2);
        while (it.Next()) {}
        EXPECT_EQ(lock->GetDepth(), 2);
    }
    EXPECT_EQ(lock->GetDepth(), 1);
    lock->Unlock();
    // Without a document nothing is locked and the walk still works.
    COOVtxIssues loose;
    CXMLIter<COOVtxIssue> it(&loose);
    EXPECT_EQ(it.Next(), nullptr);
    CXMLIter<COOVtxIssue> null(nullptr);
    EXPECT_EQ(null.Next(), nullptr);
}

TEST(XMLIter, ThirtyLevelsAtMost) {
    // An issue at depth d below the start element is a child of the walk's level d - 1
    // (deeper than a file may nest, so the chain is built by inserters).
    for (int depth : {28, 29, 30, 31, 40}) {
        STree t("<vtx:issues/>");
        CXMLElementBase* parent = t.doc.GetRoot();
        for (int i = 1; i < depth; ++i) {
            CXMLInsertOne box(u"vtx:issues", &DocumentVocabulary());
            CXMLElementBase* made = nullptr;
            ASSERT_TRUE(parent->InsertAt(0, box, &made));
            parent = made;
        }
        CXMLInsertOne deep(u"vtx:issue", &DocumentVocabulary());
        CXMLElementBase* issue = nullptr;
        ASSERT_TRUE(parent->InsertAt(0, deep, &issue));
        ASSERT_TRUE(static_cast<COOVtxIssue*>(issue)->SetVtxIssueName(u"deep"));
        CXMLInsertOne after(u"vtx:issue", &DocumentVocabulary());
        ASSERT_TRUE(t.doc.GetRoot()->InsertAt(1, after, &issue));
        ASSERT_TRUE(static_cast<COOVtxIssue*>(issue)->SetVtxIssueName(u"after"));
        CXMLIter<COOVtxIssue> it(t.doc.GetRoot());
        // Levels 0..29 (the start element and 29 below it): an element at depth 30 is the
        // deepest reached; a deeper one would need a 31st level, and the walk ends there
        // instead of skipping it.
        EXPECT_EQ(Names(it), depth <= 30 ? "deep after" : "") << depth;
    }
}

TEST(XMLIter, DeleteCurrentParent) {
    STree t(kTree);
    CXMLElementBase* root = t.doc.GetRoot();
    CXMLIter<COOVtxIssue> it(root);
    ASSERT_NE(it.Next(), nullptr);  // 1, at level 0
    EXPECT_FALSE(it.DeleteCurrentParent());
    COOVtxIssue* two = it.Next();  // inside box > box
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->GetIssueName(), u"2");
    // The inner box goes; the walk goes on with the element after it (issue 3), and
    // nothing is yielded twice.
    ASSERT_TRUE(it.DeleteCurrentParent());
    EXPECT_EQ(Names(it), "3 4 5");
    EXPECT_EQ(root->GetChild(1)->GetChildCount(), 1);
    EXPECT_TRUE(root->IsChildModified());
}

}  // namespace
