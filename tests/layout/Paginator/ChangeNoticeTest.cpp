// Change notices: which page an edit queues, pages a deletion swallows, edits before the
// body text, negative page indexes, and finding a page by position. The pages are laid out
// by hand, one paragraph per page, with their marks in a real document's mark manager.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "XMLlib/File/XMLFile.h"
#include "XMLlib/Tree/Inserters.h"
#include "XMLlib/Tree/TreeLocation.h"
#include "document/Office/OfficeDocument.h"
#include "document/Registry/ElementRegistry.h"
#include "layout/Model/LayoutPools.h"
#include "layout/Paginator/Paginator.h"
#include "tests/layout/Support/LayoutTestSupport.h"

using namespace layout_test;

namespace {

// Pages are laid out by hand rather than by the paginator, so each page's start and end are known
// paragraph positions and a test can name the exact page an edit falls in.
class ChangeNoticeTest : public ::testing::Test {
protected:
    using Entries = std::vector<std::pair<uint32_t, bool>>;

    // A document of `pages` paragraphs and a paginator attached to it whose page i covers
    // paragraph i (start of the paragraph to the start of the next; the last page ends at
    // the end of office:text's content).
    void Build(int pages) {
        ASSERT_TRUE(InitElementRegistry());
        path = dir.File("doc.xml");
        WriteFile(path, MakeDocument(pages));
        file = std::make_unique<CXMLFile>();
        ASSERT_TRUE(file->Init(&DocumentVocabulary()));
        ASSERT_TRUE(file->Open(U16(path), u"office:document"));
        // The root must be the office document type, for its office:text and office:styles
        // members.
        root = dynamic_cast<COOOfficeDocument*>(file->GetRoot());
        ASSERT_NE(root, nullptr);
        paginator = std::make_unique<COPPaginator>();
        ASSERT_TRUE(paginator->Attach(root));
        CXMLElementBase* text = root->m_officeText;
        // MakeDocument(pages) must give office:text one child per page for the
        // page-i-to-paragraph-i mapping to hold.
        ASSERT_EQ(text->GetChildCount(), pages);
        uint32_t textEnd = 0;
        (void)text->GetContentRange(&textEnd);
        for (int i = 0; i < pages; ++i) {
            // GetRange with nullptr gives the child's start position, which is both this page's
            // start and the previous page's end.
            const uint32_t start = text->GetChild(i)->GetRange(nullptr);
            const uint32_t end = i + 1 < pages ? text->GetChild(i + 1)->GetRange(nullptr) : textEnd;
            starts.push_back(start);
            COPPage* page = paginator->AppendPage();
            ASSERT_NE(page, nullptr);
            COPArea* area = nullptr;
            // AddArea returns the new area's index. Naming it as both first and last area makes it
            // the page's only body area, the one OnChange reads positions from.
            page->m_firstArea = page->m_lastArea = page->AddArea(&area);
            ASSERT_TRUE(area->SetStart(file.get(), start));
            ASSERT_TRUE(area->SetEnd(end));
            // The area is marked as body text so that its marks count as the page's positions.
            area->m_kind = kAreaKindBodyText;
        }
        // Attach queued the whole document. Completing through the largest position empties the
        // queue, so Queue shows only what a test's own change adds.
        paginator->GetPending().Complete(UINT32_MAX);
    }
    void TearDown() override {
        // The paginator goes first: its pages hold marks in the file's mark manager, and it is one
        // of the file's change receivers.
        paginator.reset();
        file.reset();
    }
    // The middle of page i's paragraph.
    uint32_t Middle(int i) const { return starts[i] + 20; }
    // Returns a snapshot of the pending queue as (page, following) pairs, where true covers that
    // page and every later one.
    Entries Queue() const {
        Entries out;
        const CPendingPages& q = paginator->GetPending();
        for (int32_t i = 0; i < q.GetCount(); ++i) out.emplace_back(q.GetPage(i), q.GetFollowing(i));
        return out;
    }
    TempDir dir;
    std::string path;
    std::unique_ptr<CXMLFile> file;
    COOOfficeDocument* root = nullptr;
    std::unique_ptr<COPPaginator> paginator;
    std::vector<uint32_t> starts;
};

TEST_F(ChangeNoticeTest, AttachQueuesTheWholeDocument) {
    ASSERT_TRUE(InitElementRegistry());
    CXMLFile doc;
    WriteFile(dir.File("a.xml"), MakeDocument(1));
    ASSERT_TRUE(doc.Init(&DocumentVocabulary()));
    ASSERT_TRUE(doc.Open(U16(dir.File("a.xml")), u"office:document"));
    COPPaginator p;
    // Attach adds the paginator as a change receiver of the file, and Detach takes it off again.
    const int32_t receivers = doc.GetChangeReceiverCount();
    ASSERT_TRUE(p.Attach(doc.GetRoot()));
    EXPECT_EQ(doc.GetChangeReceiverCount(), receivers + 1);
    // A queue from page 0 with following set covers the whole document.
    EXPECT_EQ(p.GetPending().Lowest(), 0);
    EXPECT_TRUE(p.GetPending().GetFollowing(0));
    p.Detach();
    EXPECT_EQ(doc.GetChangeReceiverCount(), receivers);
    // A null root is refused.
    EXPECT_FALSE(p.Attach(nullptr));
}

TEST_F(ChangeNoticeTest, InsertionInTheMiddleOfPageThreeQueuesPageTwoAndFollowing) {
    Build(6);
    // An edit queues the page before the one it falls in, together with everything after it, so
    // page 3's edit queues page 2. An insertion releases no page.
    paginator->OnChange(Middle(3), 10);
    EXPECT_EQ(Queue(), (Entries{{2, true}}));
    EXPECT_EQ(paginator->GetPageCount(), 6);
}

TEST_F(ChangeNoticeTest, InsertionInPageZeroQueuesPageZero) {
    Build(6);
    // Page 0 has no page before it, so it queues itself.
    paginator->OnChange(Middle(0), 3);
    EXPECT_EQ(Queue(), (Entries{{0, true}}));
}

TEST_F(ChangeNoticeTest, InsertionAtAPageStartBelongsToThePageBefore) {
    Build(6);
    // The flag picks the owner of a position on a boundary: false gives the page that ends there,
    // true the page that starts there. OnChange goes by the first reading, so the owner here is 3
    // and the queued page is 2.
    EXPECT_EQ(paginator->FindPageByPosition(starts[4], false), 3);
    EXPECT_EQ(paginator->FindPageByPosition(starts[4], true), 4);
    paginator->OnChange(starts[4], 5);
    EXPECT_EQ(Queue(), (Entries{{2, true}}));
}

TEST_F(ChangeNoticeTest, EditInTheStylesClearsStyleRunsAndQueuesPageZero) {
    Build(6);
    // A style run in the cache, then an edit inside office:styles.
    CODFTreeLocation cursor(root->m_officeText->GetChild(0));
    COPLayoutContext context(&cursor);
    // Fills the style cache with the first paragraph's run, so the test can see the edit clear it.
    ASSERT_TRUE(paginator->SyncTextStyle(context)) << U8(context.message);
    EXPECT_EQ(paginator->GetStyleCacheSize(), 1u);
    // This position is five bytes into office:styles, which lies before the body text.
    const uint32_t inStyles = root->m_officeStyles->GetRange(nullptr) + 5;
    ASSERT_LT(inStyles, starts[0]);
    // A change before the first page clears the style runs and queues from page 0.
    paginator->OnChange(inStyles, 12);
    EXPECT_EQ(paginator->GetStyleCacheSize(), 0u);
    EXPECT_EQ(Queue(), (Entries{{0, true}}));
}

TEST_F(ChangeNoticeTest, DeletionAcrossPagesReleasesTheSwallowedPages) {
    Build(8);
    // Page 5 is kept so the test can check that it moves down to index 3 once two pages go.
    COPPage* page5 = paginator->GetPage(5);
    // Counts the live page records before the deletion, to compare after it.
    const int64_t livePages = COPAllocatorTempl::Current()->GetPool(COPAllocatorTempl::kSlotPage)->GetLiveCount();
    // From the middle of page 2 to the middle of page 4.
    const uint32_t from = Middle(2);
    // A negative length is a deletion, here from the middle of page 2 to the middle of page 4.
    // Page 3 lies wholly inside it and page 4 goes too, so 8 pages become 6 and the pool holds two
    // fewer.
    paginator->OnChange(from, -static_cast<int32_t>(Middle(4) - from));
    EXPECT_EQ(paginator->GetPageCount(), 6);
    EXPECT_EQ(COPAllocatorTempl::Current()->GetPool(COPAllocatorTempl::kSlotPage)->GetLiveCount(), livePages - 2);
    EXPECT_EQ(paginator->GetPage(3), page5);
    // The remaining pages are renumbered with no gap.
    for (int32_t i = 0; i < paginator->GetPageCount(); ++i) EXPECT_EQ(paginator->GetPage(i)->m_index, i);
    // The deletion starts in page 2, so page 1 is queued with everything after it.
    EXPECT_EQ(Queue(), (Entries{{1, true}}));
}

TEST_F(ChangeNoticeTest, DeletionEndingInTheLastPageReleasesNothing) {
    Build(8);
    const uint32_t from = Middle(2);
    // A deletion ending in the last page releases nothing: all 8 pages stay, and only page 1 is
    // queued.
    paginator->OnChange(from, -static_cast<int32_t>(Middle(7) - from));
    EXPECT_EQ(paginator->GetPageCount(), 8);
    EXPECT_EQ(Queue(), (Entries{{1, true}}));
}

TEST_F(ChangeNoticeTest, AppendAtTheEndThroughARealEditQueuesTheLastPages) {
    Build(5);
    // A paragraph appended at the end of office:text, saved in place: the source notifies.
    CXMLElementBase* text = root->m_officeText;
    CXMLElementBase* paragraph = nullptr;
    // Appends an empty paragraph after the last child of office:text; text is then inserted into
    // it.
    CXMLInsertOne insertParagraph(u"text:p", &DocumentVocabulary());
    ASSERT_TRUE(text->InsertAt(text->GetChildCount(), insertParagraph, &paragraph));
    const std::u16string words = u"appended words";
    CXMLInsertTextElement insertText(u"text element", &ParagraphVocabulary(), nullptr, words.c_str(),
                                     static_cast<int32_t>(words.size()));
    ASSERT_TRUE(paragraph->InsertAt(0, insertText, nullptr));
    // Saving writes the change into the file, which notifies the attached paginator.
    ASSERT_TRUE(file->SaveModified());
    ASSERT_TRUE(paginator->GetPending().HasPending());
    // Only the last pages are queued, and page 2 stays current.
    EXPECT_GE(paginator->GetPending().Lowest(), 3);
    EXPECT_TRUE(paginator->GetPending().IsPageCurrent(2));
    EXPECT_EQ(paginator->GetPageCount(), 5);
}

TEST_F(ChangeNoticeTest, NegativePagesAreIgnored) {
    Build(3);
    // A negative page index is accepted, but it queues nothing.
    EXPECT_TRUE(paginator->InvalidatePage(-1, false));
    EXPECT_TRUE(paginator->InvalidatePage(-7, true));
    EXPECT_FALSE(paginator->GetPending().HasPending());
    // Without following, page 2 is queued alone.
    EXPECT_TRUE(paginator->InvalidatePage(2, false));
    EXPECT_EQ(Queue(), (Entries{{2, false}}));
}

TEST_F(ChangeNoticeTest, FindPageByPositionAtTheEdges) {
    Build(4);
    uint32_t end = 0;
    ASSERT_TRUE(paginator->GetPage(3)->GetEndPosition(&end));
    // Position 0 lies before the first page's start, in the document's head, yet it maps to page
    // 0. A position past the last page's end maps to the last page.
    EXPECT_EQ(paginator->FindPageByPosition(0, false), 0);
    EXPECT_EQ(paginator->FindPageByPosition(starts[0], true), 0);
    EXPECT_EQ(paginator->FindPageByPosition(Middle(1), false), 1);
    EXPECT_EQ(paginator->FindPageByPosition(Middle(2), true), 2);
    EXPECT_EQ(paginator->FindPageByPosition(end, false), 3);
    EXPECT_EQ(paginator->FindPageByPosition(end + 1000, true), 3);
    COPPaginator empty;
    // With no pages there is nothing to return, so the result is -1.
    EXPECT_EQ(empty.FindPageByPosition(10, true), -1);
}

TEST_F(ChangeNoticeTest, UnresolvableFirstPageQueuesEverything) {
    Build(3);
    // Page 0 without a body area.
    paginator->GetPage(0)->m_firstArea = -1;
    paginator->OnChange(Middle(2), 4);
    EXPECT_EQ(Queue(), (Entries{{0, true}}));
}

TEST_F(ChangeNoticeTest, EditWithoutPagesQueuesTheWholeDocument) {
    Build(2);
    paginator->ReleasePagesFrom(0);
    // With every page released, any change queues the whole document.
    paginator->OnChange(Middle(1), 4);
    EXPECT_EQ(Queue(), (Entries{{0, true}}));
}

}  // namespace
