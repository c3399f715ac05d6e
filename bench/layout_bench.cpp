// Page layout: a full layout of a 450-page document, and the cost of laying out again after
// one word is typed on the last page, at 5 and at 450 pages (the goal: TypeWord/450 at most
// 1.5 times TypeWord/5; the incremental layout must not grow with the document).
//
// The peer: LibreOffice's headless PDF export of the same document (LibreOfficePdfExport),
// timed in the same run where soffice is installed, skipped otherwise. It is a generous peer:
// it also starts up, draws and writes the PDF.
//
// The documents are Letter pages with 1 in margins in Liberation Serif 12 pt, 46 lines a
// page, of paragraphs of 3 to 90 words, measured with the real fonts.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "XMLlib/File/XMLFile.h"
#include "XMLlib/Tree/Inserters.h"
#include "XMLlib/Tree/TreeLocation.h"
#include "bench/bench_temp_folder.h"
#include "document/Office/OfficeDocument.h"
#include "document/Registry/ElementRegistry.h"
#include "layout/Paginator/Paginator.h"
#include "platform/text_codec.h"

namespace {

// About 16 paragraphs fill a page.
constexpr int kParagraphsPerPage = 16;

std::string MakeDocument(int pages) {
    static const char* const kWords[] = {"court",   "reporter", "transcript", "witness", "counsel",  "objection",
                                         "exhibit", "record",   "question",   "answer",  "the",      "of",
                                         "and",     "to",       "in",         "was",     "realtime", "steno"};
    std::mt19937 rng(7);
    std::string body;
    const int sizes[] = {3, 8, 15, 25, 40, 60, 90};
    for (int p = 0; p < pages * kParagraphsPerPage; ++p) {
        body += "<text:p text:style-name=\"Body\">";
        const int n = sizes[rng() % 7];
        for (int w = 0; w < n; ++w) {
            if (w) body += ' ';
            body += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
        }
        body += ".</text:p>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<office:document office:version=\"1.2\" office:mimetype=\"application/vnd.oasis.opendocument.text\""
           " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
           " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
           " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
           " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
           " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\">"
           "<office:font-face-decls><style:font-face style:name=\"Liberation Serif\""
           " svg:font-family=\"&apos;Liberation Serif&apos;\" style:font-family-generic=\"roman\""
           " style:font-pitch=\"variable\"/></office:font-face-decls>"
           "<office:styles><style:default-style style:family=\"paragraph\">"
           "<style:paragraph-properties fo:widows=\"0\" fo:orphans=\"0\"/>"
           "<style:text-properties style:font-name=\"Liberation Serif\" fo:font-size=\"12pt\" fo:hyphenate=\"false\"/>"
           "</style:default-style><style:style style:name=\"Body\" style:family=\"paragraph\"/></office:styles>"
           "<office:automatic-styles><style:page-layout style:name=\"pm1\"><style:page-layout-properties"
           " fo:page-width=\"8.5in\" fo:page-height=\"11in\" fo:margin-top=\"1in\" fo:margin-bottom=\"1in\""
           " fo:margin-left=\"1in\" fo:margin-right=\"1in\"/></style:page-layout></office:automatic-styles>"
           "<office:master-styles><style:master-page style:name=\"Standard\" style:page-layout-name=\"pm1\"/>"
           "</office:master-styles><office:body><office:text>" +
           body + "</office:text></office:body></office:document>";
}

std::string DocumentFile(int pages) {
    const std::string path = BenchTempFolder() + "/doc" + std::to_string(pages) + ".fodt";
    if (!std::filesystem::exists(path)) std::ofstream(path, std::ios::binary) << MakeDocument(pages);
    return path;
}

struct SLayout {
    std::unique_ptr<CXMLFile> file;
    std::unique_ptr<COPPaginator> paginator;
};

std::unique_ptr<SLayout> Open(int pages) {
    if (!InitElementRegistry()) std::abort();
    auto l = std::make_unique<SLayout>();
    l->file = std::make_unique<CXMLFile>();
    if (!l->file->Init(&DocumentVocabulary()) ||
        !l->file->Open(nimbrel::platform::Utf8ToUtf16(DocumentFile(pages)), u"office:document"))
        std::abort();
    l->paginator = std::make_unique<COPPaginator>();
    if (!l->paginator->Attach(l->file->GetRoot())) std::abort();
    return l;
}

void BM_FullLayout(benchmark::State& state) {
    auto l = Open(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        l->paginator->Detach();
        if (!l->paginator->Attach(l->file->GetRoot())) std::abort();
        if (!l->paginator->PaginatePending(-1)) std::abort();
    }
    state.counters["pages"] = l->paginator->GetPageCount();
    l->paginator->Detach();
}
BENCHMARK(BM_FullLayout)->Arg(450)->Unit(benchmark::kMillisecond);

// One word typed at the end of the last paragraph, saved in place; the realtime parser
// then asks for the last page; the queue is laid out.
void BM_TypeWord(benchmark::State& state) {
    auto l = Open(static_cast<int>(state.range(0)));
    if (!l->paginator->PaginatePending(-1)) std::abort();
    auto* root = dynamic_cast<COOOfficeDocument*>(l->file->GetRoot());
    auto typeWord = [&] {
        CXMLElementBase* text = root->m_officeText;
        CXMLElementBase* paragraph = text->GetChild(static_cast<uint32_t>(text->GetChildCount() - 1));
        CODFTreeLocation open(paragraph);  // a paragraph's content exists while it is open
        const std::u16string word = u" word";
        CXMLInsertTextElement insert(u"text element", &ParagraphVocabulary(), nullptr, word.c_str(),
                                     static_cast<int32_t>(word.size()));
        if (!paragraph->InsertAt(static_cast<uint32_t>(paragraph->GetChildCount()), insert, nullptr)) std::abort();
        if (!l->file->SaveModified()) std::abort();
        (void)l->paginator->InvalidatePage(l->paginator->GetPageCount() - 1, false);
        if (!l->paginator->PaginatePending(-1)) std::abort();
    };
    // The first save of a freshly opened document also writes an edit before the body text
    // (the document's own declarations), which lays out every page again: it is not part of
    // typing a word.
    typeWord();
    for (auto _ : state) typeWord();
    state.counters["pages"] = l->paginator->GetPageCount();
    l->paginator->Detach();
}
BENCHMARK(BM_TypeWord)->Arg(5)->Arg(450)->Unit(benchmark::kMicrosecond);

// The peer: LibreOffice converting the same 450-page document to PDF (start-up included).
void BM_LibreOfficePdfExport(benchmark::State& state) {
    if (std::system("command -v soffice >/dev/null 2>&1") != 0) {
        state.SkipWithError("soffice is not installed");
        return;
    }
    const std::string path = DocumentFile(static_cast<int>(state.range(0)));
    const std::string out = BenchTempFolder() + "/pdf";
    const std::string command = "soffice --headless -env:UserInstallation=file://" + BenchTempFolder() +
                                "/profile --convert-to pdf --outdir " + out + " " + path + " >/dev/null 2>&1";
    // A first run makes LibreOffice's profile, which is not part of an export.
    (void)std::system(command.c_str());
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("soffice failed");
            return;
        }
    }
}
BENCHMARK(BM_LibreOfficePdfExport)->Arg(450)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
