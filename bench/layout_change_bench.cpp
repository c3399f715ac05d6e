// The cost of a change notice and the realtime parser's page invalidation for an append at
// the end of the document (OnChange + InvalidatePage), with a layout of 4 pages and of 400
// pages. The goal: the cost does not grow with the document, so Append/400 should be at
// most 1.5 times Append/4.
//
// The pages are laid out by hand over a generated document, ten paragraphs a page, with
// their marks in the document's mark manager, as the page layout leaves them.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "XMLlib/File/XMLFile.h"
#include "document/Office/OfficeDocument.h"
#include "document/Registry/ElementRegistry.h"
#include "layout/Paginator/Paginator.h"
#include "platform/text_codec.h"

namespace {

constexpr int kParagraphsPerPage = 10;

std::string MakeDocument(int paragraphs) {
    std::string doc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n"
        "<office:document office:version=\"1.0\""
        " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
        " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
        " xmlns:vtx=\"urn:vellory:names:tc:opendocument:xmlns:vtx:draft\">"
        "<office:meta><vtx:uuid>0f8fad5b-d9cb-469f-a165-70867728950e</vtx:uuid></office:meta>"
        "<office:settings/><office:font-face-decls/><office:styles/><office:automatic-styles/>"
        "<office:master-styles><style:master-page/></office:master-styles><office:body><office:text>";
    for (int p = 0; p < paragraphs; ++p)
        doc += "<text:p>Q. And what did you see when you came into the room that evening, sir? " + std::to_string(p) +
               "</text:p>";
    return doc + "</office:text></office:body><office:scripts/></office:document>";
}

struct SLayout {
    std::string path;
    std::unique_ptr<CXMLFile> file;
    std::unique_ptr<COPPaginator> paginator;
    uint32_t end = 0;  // where the realtime parser appends
};

std::map<int, SLayout>& Layouts() {
    static std::map<int, SLayout> layouts;
    return layouts;
}

SLayout& LayoutOf(int pages) {
    SLayout& l = Layouts()[pages];
    if (l.file) return l;
    if (!InitElementRegistry()) std::abort();
    const char* tmp = std::getenv("TMPDIR");
    l.path = std::string(tmp && *tmp ? tmp : "/tmp") + "/nimbrel-bench-" + std::to_string(getpid()) + "-" +
             std::to_string(pages) + ".xml";
    std::ofstream(l.path, std::ios::binary) << MakeDocument(pages * kParagraphsPerPage);
    l.file = std::make_unique<CXMLFile>();
    if (!l.file->Init(&DocumentVocabulary()) ||
        !l.file->Open(nimbrel::platform::Utf8ToUtf16(l.path), u"office:document"))
        std::abort();
    auto* root = dynamic_cast<COOOfficeDocument*>(l.file->GetRoot());
    l.paginator = std::make_unique<COPPaginator>();
    l.paginator->Attach(root);
    CXMLElementBase* text = root->m_officeText;
    (void)text->GetContentRange(&l.end);
    for (int i = 0; i < pages; ++i) {
        COPPage* page = l.paginator->AppendPage();
        COPArea* area = nullptr;
        page->m_firstArea = page->m_lastArea = page->AddArea(&area);
        const uint32_t start = text->GetChild(static_cast<uint32_t>(i * kParagraphsPerPage))->GetRange(nullptr);
        const uint32_t stop =
            i + 1 < pages ? text->GetChild(static_cast<uint32_t>((i + 1) * kParagraphsPerPage))->GetRange(nullptr)
                          : l.end;
        if (!area->SetStart(l.file.get(), start) || !area->SetEnd(stop)) std::abort();
    }
    l.paginator->GetPending().Complete(UINT32_MAX);
    return l;
}

void BM_AppendAtEnd(benchmark::State& state) {
    SLayout& l = LayoutOf(static_cast<int>(state.range(0)));
    COPPaginator& p = *l.paginator;
    const int32_t last = p.GetPageCount() - 1;
    for (auto _ : state) {
        p.OnChange(l.end, 42);  // the notice of the appended bytes
        p.InvalidatePage(last, false);  // the parser's own call after its pass
        // The layout would now lay the queued pages out; emptying the queue keeps every
        // iteration the same.
        p.GetPending().Complete(UINT32_MAX);
    }
    state.counters["pages"] = p.GetPageCount();
}
BENCHMARK(BM_AppendAtEnd)->Arg(4)->Arg(400);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Paginators before their files, files before their names.
    for (auto& [pages, l] : Layouts()) {
        l.paginator.reset();
        l.file.reset();
        std::remove(l.path.c_str());
    }
    return 0;
}
