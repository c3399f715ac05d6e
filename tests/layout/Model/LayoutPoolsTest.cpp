// The layout records and their shared pools: two paginators share the pools, a released
// record comes back fresh, areas keep their positions after their lines go, and marks go
// back to the source's mark manager.
#include <gtest/gtest.h>

#include <memory>

#include "XMLlib/File/XMLFile.h"
#include "document/Registry/ElementRegistry.h"
#include "layout/Model/LayoutPools.h"
#include "layout/Paginator/Paginator.h"
#include "tests/layout/Support/LayoutTestSupport.h"

using namespace layout_test;

namespace {

// Reads a pool's live count without creating anything: it gives 0 when no paginator holds the
// allocator or when that slot's pool has not been made by a first request, so it can still be
// called after the last paginator is gone.
int64_t Live(COPAllocatorTempl::EPoolSlot slot) {
    const COPAllocatorTempl* pools = COPAllocatorTempl::Current();
    const COPGenericPool* pool = pools ? pools->GetPool(slot) : nullptr;
    return pool ? pool->GetLiveCount() : 0;
}

// A page with `areas` areas of `lines` lines of `segments` segments.
COPPage* FillPage(COPPaginator& paginator, int areas, int lines, int segments) {
    // Builds the page by hand. Areas come through AddArea, while lines and segments are taken
    // straight from the shared pools. Any failed add returns nullptr. With (2, 3, 4) that makes 2
    // areas, 6 lines and 24 segments.
    COPPage* page = paginator.AppendPage();
    COPAllocatorTempl* pools = COPAllocatorTempl::Current();
    for (int a = 0; a < areas; ++a) {
        COPArea* area = nullptr;
        if (page->AddArea(&area) < 0) return nullptr;
        // Area a spans a to a + 100, so area 1 has right edge 101, which the first test reads back
        // after the other paginator is gone.
        area->m_rect = {a, a, a + 100, a + 100};
        for (int l = 0; l < lines; ++l) {
            COPLine* line = pools->GetLine();
            line->m_top = l * 240;
            for (int s = 0; s < segments; ++s) {
                COPSegment* segment = pools->GetSegment();
                // Segment s is s + 1 wide, so segment 3 reads 4.
                segment->m_width = s + 1;
                if (!line->m_segments.Add(segment)) return nullptr;
            }
            if (!area->m_lines.Add(line)) return nullptr;
        }
        (void)area->m_text.Add(u'x');
    }
    // This sets a non-default area range and flag, which a released page must lose: the second
    // test expects -1, -1 and false from the reused block.
    page->m_firstArea = 0;
    page->m_lastArea = areas - 1;
    page->m_hasLines = true;
    return page;
}

TEST(LayoutPools, TwoPaginatorsShareThePools) {
    // No allocator exists until a paginator is built, and the exact live counts below need that
    // empty start.
    ASSERT_EQ(COPAllocatorTempl::Current(), nullptr);
    auto first = std::make_unique<COPPaginator>();
    COPAllocatorTempl* shared = COPAllocatorTempl::Current();
    ASSERT_NE(shared, nullptr);
    // No pool before its first request.
    EXPECT_EQ(shared->GetPool(COPAllocatorTempl::kSlotSegment), nullptr);
    {
        COPPaginator second;
        EXPECT_EQ(COPAllocatorTempl::Current(), shared);
        // Both paginators share one allocator, and the reference count counts its holders.
        EXPECT_EQ(COPAllocatorTempl::GetReferenceCount(), 2);
        ASSERT_NE(FillPage(*first, 2, 3, 4), nullptr);
        ASSERT_NE(FillPage(second, 1, 2, 2), nullptr);
        // The first page has 2 areas, 6 lines and 24 segments; the second has 1 area, 2 lines and
        // 4 segments. Together that is 2 pages, 3 areas, 8 lines and 28 segments.
        EXPECT_EQ(Live(COPAllocatorTempl::kSlotPage), 2);
        EXPECT_EQ(Live(COPAllocatorTempl::kSlotArea), 3);
        EXPECT_EQ(Live(COPAllocatorTempl::kSlotLine), 8);
        EXPECT_EQ(Live(COPAllocatorTempl::kSlotSegment), 28);
    }
    // The second one's records went back; the first one's pages are intact.
    EXPECT_EQ(COPAllocatorTempl::GetReferenceCount(), 1);
    // Only the first paginator's page and its 24 segments stay live.
    EXPECT_EQ(Live(COPAllocatorTempl::kSlotPage), 1);
    EXPECT_EQ(Live(COPAllocatorTempl::kSlotSegment), 24);
    COPPage* page = first->GetPage(0);
    ASSERT_EQ(page->m_areas.GetCount(), 2);
    EXPECT_EQ(page->GetArea(1)->m_rect.right, 101);
    EXPECT_EQ(page->GetArea(1)->m_lines[2]->m_top, 480);
    EXPECT_EQ(page->GetArea(1)->m_lines[2]->m_segments[3]->m_width, 4);
    // The last paginator takes the pools with it.
    first.reset();
    // Dropping the last reference deletes the allocator, so Current goes back to null.
    EXPECT_EQ(COPAllocatorTempl::Current(), nullptr);
    EXPECT_EQ(COPAllocatorTempl::GetReferenceCount(), 0);
}

TEST(LayoutPools, ARecordTakenAgainIsFresh) {
    COPPaginator paginator;
    COPAllocatorTempl* pools = COPAllocatorTempl::Current();
    COPPage* page = FillPage(paginator, 3, 1, 1);
    // These values differ from the defaults, so the checks on the reused block show that taking it
    // again resets each one.
    page->m_index = 7;
    page->m_number = 12;
    page->m_width = 12240;
    page->SetMasterPage(u"Standard", 8);
    // Releasing from index 0 gives back every page together with its areas and lines, which brings
    // the area and line counts to 0.
    paginator.ReleasePagesFrom(0);
    EXPECT_EQ(paginator.GetPageCount(), 0);
    EXPECT_EQ(Live(COPAllocatorTempl::kSlotArea), 0);
    EXPECT_EQ(Live(COPAllocatorTempl::kSlotLine), 0);

    COPPage* again = pools->GetPage();  // the oldest freed block: the same memory
    EXPECT_EQ(again, page);
    // These are the defaults a fresh page carries: index -1, number 1, width 0, no areas, no area
    // range, an empty master-page name and no lines.
    EXPECT_EQ(again->m_index, -1);
    EXPECT_EQ(again->m_number, 1);
    EXPECT_EQ(again->m_width, 0);
    EXPECT_EQ(again->m_areas.GetCount(), 0);
    EXPECT_EQ(again->m_firstArea, -1);
    EXPECT_EQ(again->m_lastArea, -1);
    EXPECT_EQ(again->GetMasterPage()[0], 0);
    EXPECT_FALSE(again->m_hasLines);
    // Each record taken for inspection goes back at once, before the next slot is checked.
    pools->ReleasePage(again);

    COPArea* area = pools->GetArea();
    EXPECT_EQ(area->m_kind, 0);
    EXPECT_EQ(area->m_previous, -1);
    EXPECT_EQ(area->m_lineNumberArea, -1);
    EXPECT_EQ(area->m_firstStamp, -1);
    EXPECT_FALSE(area->HasStart());
    EXPECT_EQ(area->m_text.GetCount(), 0);
    pools->ReleaseArea(area);
    COPLine* line = pools->GetLine();
    EXPECT_EQ(line->m_lineHeight, -1);
    EXPECT_EQ(line->m_segments.GetCount(), 0);
    pools->ReleaseLine(line);
    COPSegment* segment = pools->GetSegment();
    EXPECT_EQ(segment->m_textStart, -1);
    EXPECT_EQ(segment->m_font, nullptr);
    EXPECT_EQ(segment->m_stamp, -1);
    pools->ReleaseSegment(segment);
}

TEST(LayoutPools, AreasKeepTheirPositionsAfterTheirLinesGo) {
    // The marks need a real document: SetStart registers them in this file's mark manager, so the
    // baseline count is read before any area exists.
    ASSERT_TRUE(InitElementRegistry());
    TempDir dir;
    WriteFile(dir.File("doc.xml"), MakeDocument(3));
    CXMLFile file;
    ASSERT_TRUE(file.Init(&DocumentVocabulary()));
    ASSERT_TRUE(file.Open(U16(dir.File("doc.xml")), u"office:document"));
    const uint32_t marksBefore = file.GetMarkManager()->LiveMarkCount();
    {
        COPPaginator paginator;
        COPPage* page = FillPage(paginator, 1, 4, 2);
        COPArea* area = page->GetArea(0);
        // The start and the end each add one mark, hence marksBefore + 2.
        ASSERT_TRUE(area->SetStart(&file, 300));
        ASSERT_TRUE(area->SetEnd(450));
        EXPECT_EQ(file.GetMarkManager()->LiveMarkCount(), marksBefore + 2);
        // ReleaseLines drops the lines and clears m_hasLines but keeps the areas, their one text
        // character and their marks.
        page->ReleaseLines();
        EXPECT_FALSE(page->m_hasLines);
        EXPECT_EQ(area->m_lines.GetCount(), 0);
        EXPECT_EQ(area->m_text.GetCount(), 1);
        uint32_t start = 0;
        uint32_t end = 0;
        // The page reads its start and end from its area's marks, which outlive the lines.
        ASSERT_TRUE(page->GetStartPosition(&start));
        ASSERT_TRUE(page->GetEndPosition(&end));
        EXPECT_EQ(start, 300u);
        EXPECT_EQ(end, 450u);
        // The marks move with an edit before them.
        ASSERT_TRUE(file.Insert(100, 5, "abcde", false));
        // Five bytes inserted at 100, before the start mark, move that mark from 300 to 305.
        ASSERT_TRUE(area->GetStartPosition(&start));
        EXPECT_EQ(start, 305u);
        // An area without an end reports its start as its end.
        COPArea* other = nullptr;
        ASSERT_GE(page->AddArea(&other), 0);
        // A fresh area has no start mark, so it cannot report an end either; once a start is set,
        // the end falls back to it.
        EXPECT_FALSE(other->GetEndPosition(&end));
        ASSERT_TRUE(other->SetStart(&file, 20));
        ASSERT_TRUE(other->GetEndPosition(&end));
        EXPECT_EQ(end, 20u);
    }
    // Releasing the pages deleted their marks.
    EXPECT_EQ(file.GetMarkManager()->LiveMarkCount(), marksBefore);
}

TEST(LayoutPools, PagesByIndexAndOutOfRange) {
    COPPaginator paginator;
    // Each appended page is numbered by its place, so page 69 has index 69.
    for (int i = 0; i < 70; ++i) ASSERT_NE(paginator.AppendPage(), nullptr);
    EXPECT_EQ(paginator.GetPageCount(), 70);
    EXPECT_EQ(paginator.GetPage(69)->m_index, 69);
    // An index outside 0..count-1 gives nullptr, on both sides.
    EXPECT_EQ(paginator.GetPage(70), nullptr);
    EXPECT_EQ(paginator.GetPage(-1), nullptr);
    // A page appended without areas has no area 0.
    EXPECT_EQ(paginator.GetPage(0)->GetArea(0), nullptr);
    // This keeps pages 0 to 29 and releases the other 40, which leaves 30 live in the pool.
    paginator.ReleasePagesFrom(30);
    EXPECT_EQ(paginator.GetPageCount(), 30);
    EXPECT_EQ(Live(COPAllocatorTempl::kSlotPage), 30);
}

}  // namespace
