// COPPaginator: lays a document out in pages and keeps its list of laid-out pages in step
// with a document that is edited in place.
//
// It never lays out the whole document in one pass on its own. Every change of the
// document's XML source reaches it as a change notice (OnChange, before the bytes change
// and before the marks move), from which it works out the first page that may have
// changed and queues that page with all pages after it (CPendingPages). Laying out the
// queued pages, lowest first, is the page layout's work.
//
// Life of a paginator:
//
//     constructed (no root, no pages, empty queue)
//        | Attach (root)              queues (0, following); becomes a change receiver
//        v                            of the root's source
//     attached  <-- OnChange / InvalidatePage add queue entries; the layout adds pages
//        | Detach                     pages released through the still-live source,
//        v                            queue emptied, style runs cleared, receiver removed
//     detached (as constructed)       ... Attach again, or destroyed
//
// The render document detaches before it destroys a working file, so no page ever
// releases its marks through a destroyed source.
//
// Pages, areas, lines and segments come from the process-wide pools (LayoutPools.h), of
// which every paginator holds one reference.
//
// Threads: the user-interface thread only; callers hold the global document lock while
// they change the document.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VLLib/Source/Containers/PoolArray.h"
#include "XMLlib/Source/XMLSource.h"
#include "layout/Fonts/FontCache.h"
#include "layout/Model/LayoutItems.h"
#include "layout/Paginator/LayoutContext.h"
#include "layout/Paginator/PageContext.h"
#include "layout/Paginator/PendingPages.h"
#include "layout/Tokens/PageVariables.h"
#include "styles/Resolve/StyleRecords.h"

class CXMLElementBase;
class COPAllocatorTempl;
struct SLengthValue;

class COPPaginator : public IXMLRecieveChangeNotification {
public:
    // Growth of the page array.
    static constexpr int32_t kPageGrowth = 64;
    // The most spaces one text:s shows (its text:c is cut to this).
    static constexpr int32_t kMaxSpaceRun = 4096;

    // Takes a reference on the shared pools; builds the queue, the font cache and the
    // style-run cache. `measurer` (not owned; null: the FreeType measurer of the process)
    // measures the text.
    explicit COPPaginator(IOPTextMeasurer* measurer = nullptr);
    // Detaches (see the top), frees the caches, drops the pool reference (the last one
    // destroys the pools).
    ~COPPaginator() override;
    COPPaginator(const COPPaginator&) = delete;
    COPPaginator& operator=(const COPPaginator&) = delete;

    // ---- attachment ----
    // Detaches from any previous root, keeps `root`, queues page 0 with the following
    // pages and registers as change receiver of the root's source. True; false for a null
    // root or a root without a document.
    bool Attach(CXMLElementBase* root);
    // Releases every page (their marks deleted through the source, which must still be
    // alive), empties the queue, clears the style-run cache and removes the receiver.
    void Detach() noexcept;
    CXMLElementBase* GetRoot() const noexcept { return m_root; }
    CXMLSource* GetSource() const noexcept { return m_source; }

    // ---- change notices and the queue ----
    // Queues a page (with the following ones). A negative page (the index of the last page
    // of an empty layout) is ignored: nothing ever indexes page -1. True.
    bool InvalidatePage(int32_t page, bool following);
    // A change notice: delta > 0 bytes are about to be inserted at `position`, delta < 0
    // bytes deleted from it. Works out the first page that may have changed, releases the
    // pages that a deletion swallowed whole, and queues the page before the changed one with
    // all following pages.
    void OnChange(uint32_t position, int32_t delta) override;
    // Nothing.
    void OnReset() override {}
    // The page holding `position`: with `startBelongs` a page holds start <= p < end,
    // otherwise start < p < end (an edit at a page's start belongs to the page before).
    // -1 when there are no pages.
    int32_t FindPageByPosition(uint32_t position, bool startBelongs) const;
    CPendingPages& GetPending() noexcept { return m_pending; }
    const CPendingPages& GetPending() const noexcept { return m_pending; }

    // ---- pages ----
    int32_t GetPageCount() const noexcept { return m_pages.GetCount(); }
    // Page by index; null when out of range.
    COPPage* GetPage(int32_t index) const noexcept;
    // A new page from the pool appended with its index set; null when the array cannot
    // grow.
    COPPage* AppendPage();
    // Releases the pages from `index` on (the layout cut behind the end of the document).
    void ReleasePagesFrom(int32_t index) noexcept;

    // ---- fonts and style runs ----
    COPFontCache& GetFontCache() noexcept { return m_fontCache; }
    // Sets the context's resolved style and font for the run under its cursor. False with
    // the context's message set on failure.
    bool SyncTextStyle(COPLayoutContext& context);
    // Frees every cached resolved style.
    void ClearStyleCache() noexcept;
    // Resolved styles held (tests).
    size_t GetStyleCacheSize() const noexcept;

    // ---- laying out queued pages ----
    // Lays out queued pages, lowest first, until the queue is empty or the lowest queued
    // page lies above `limit` (-1: no limit). False when a page fails (it stays queued).
    bool PaginatePending(int32_t limit);
    // Lays out page `index` (at most the page count: that many appends a page). False when
    // the page cannot be laid out; nothing is then changed. Memory running out fails the
    // page, not the program.
    bool PaginatePage(int32_t index);
    // Called with each page after its layout, while it still holds its lines (a view that
    // draws, or a test); null: none.
    using PageObserver = void (*)(void* user, const COPPage& page);
    void SetPageObserver(PageObserver observer, void* user) noexcept {
        m_pageObserver = observer;
        m_pageObserverUser = user;
    }
    // The message of the flow that failed the last page (empty when none).
    const std::u16string& GetLastMessage() const noexcept { return m_lastMessage; }

    // ---- page setup and page layout ----
    // Finds the page's start, master page and page layout, makes its areas and flows them.
    bool ReadPageStyle(COPPageContext& context);
    // Shrinks `rect` by four lengths (each side's percentage against that side's own
    // coordinate).
    bool InsetRect(COPPageContext& context, const SLengthValue& left, const SLengthValue& right,
                   const SLengthValue& top, const SLengthValue& bottom, SOPRect& rect);
    // The areas of a header or footer: one per region, or one for the whole element.
    bool AddHeaderFooterRegions(COPPageContext& context, const SOPRect& rect, CXMLElementBase* element);
    // Appends an area (slot -1) or fills an empty slot; `first` (may be null) gives the
    // start mark. Its index in `index`.
    bool NewArea(COPPageContext& context, const SOPRect& rect, CXMLElementBase* first, CXMLElementBase* element,
                 int32_t kind, int32_t* index, int32_t slot);
    // The margin areas and the body area of the page.
    bool PlaceMarginNumbers(COPPageContext& context, CXMLElementBase* first, CXMLElementBase* officeText);
    // Flows the page's areas in order; splits at tables and adds frames' text boxes.
    bool LayoutPage(COPPageContext& context, CXMLElementBase* first, CXMLElementBase* officeText);
    bool SplitAreaAtTable(COPPageContext& context, int32_t areaIndex);
    bool AddFrameAreas(COPPageContext& context, int32_t areaIndex);
    // Centres or right-aligns lines; shrinks areas that ask for it to their content.
    void AlignLines(COPPageContext& context);

    // ---- line assembly and breaking ----
    // Flows one area; the result (0 page break, 1 end of text, 2 full, 3 table, 4 frame,
    // negative: error with the message in `message`).
    int32_t FlowArea(COPPageContext& context, int32_t areaIndex, std::u16string* message = nullptr);
    bool BeginArea(COPLayoutContext& context, int32_t areaIndex);
    bool FillArea(COPLayoutContext& context);
    bool InitLine(COPLayoutContext& context);
    // Ends the working line after character `breakAt` of the token buffer (-1: after the
    // last character of its segments).
    bool EndLine(COPLayoutContext& context, int32_t breakAt = -1);
    bool AddLine(COPLayoutContext& context);
    // Where the working line must break for width: the index of the last character kept on
    // the line, or -1 when it fits or no break is possible.
    int32_t FindWidthBreak(const COPLayoutContext& context) const;

    // ---- tokens and field texts (layout/Tokens) ----
    // Walks the cursor to the next content: paragraph starts and ends (a paragraph end is
    // added to the working line as a token of the character 10), steno stamps, notes,
    // tables (result 3) and frames (result 4), page breaks asked for by a paragraph. Only
    // when the token is empty. False with the context's message set on failure.
    bool AdvanceToContent(COPLayoutContext& context);
    // Gathers the next token from the element under the cursor on: a run of characters of
    // one kind whose bytes follow one another. False with the message set on failure.
    bool ReadToken(COPLayoutContext& context);
    // Appends the text of the element under the cursor to the token (fields get their
    // text). False with the message set on failure.
    bool AppendElementText(COPLayoutContext& context);
    // The advances and width of the pending token (a fixed-width token keeps its advance).
    void MeasureToken(COPLayoutContext& context);
    // Appends the pending token to the working line: it extends the last segment when bytes,
    // characters, flags and font continue it, else a new segment. The token is consumed.
    // False with the message set when no segment can be had.
    bool AddToken(COPLayoutContext& context);
    // Text variables per page: the value set for `name` on `page` (an equal value stays, a
    // different one replaces it); the value of the entry on the highest page not above
    // `page`, empty when none.
    void SetVariable(std::u16string_view name, std::u16string_view value, int32_t page);
    std::u16string GetVariable(std::u16string_view name, int32_t page) const;
    COPPageVariables& GetVariables() noexcept { return m_variables; }
    // The locale date and time fields are written in: empty for the user's default locale
    // (LC_ALL, LC_TIME, LANG), "C" for the POSIX one.
    void SetFieldLocale(std::string name) { m_fieldLocale = std::move(name); }
    const std::string& GetFieldLocale() const noexcept { return m_fieldLocale; }

private:
    // One cached style run: the full chain it was resolved from (compared on every hit,
    // the hash alone is not trusted) and the style engine's generation it was resolved at.
    struct SStyleRun {
        std::vector<SOPStyleChainEntry> chain;
        uint64_t generation = 0;
        std::unique_ptr<SResolvedStyle> style;
    };
    // Resolves the chain into a new record; false with the message set.
    bool ResolveChain(COPLayoutContext& context, SResolvedStyle& record);

    COPAllocatorTempl* m_pools;
    CXMLElementBase* m_root = nullptr;
    CXMLSource* m_source = nullptr;  // the root's document, while registered with it
    TPoolArray<COPPage*> m_pages;
    CPendingPages m_pending;
    COPFontCache m_fontCache;
    std::multimap<uint32_t, SStyleRun> m_styleRuns;
    std::u16string m_lastMessage;
    PageObserver m_pageObserver = nullptr;
    void* m_pageObserverUser = nullptr;
    COPPageVariables m_variables;
    std::string m_fieldLocale;
};
