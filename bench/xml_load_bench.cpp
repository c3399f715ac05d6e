// XML document timings: loading a 10 MB document with our parser, with libxml2's tree
// parse (xmlReadMemory) and with expat (a callback parser that builds nothing), in one run;
// and saving in place after one small edit at the end of 100 KB, 1 MB and 10 MB documents,
// beside a full serialisation of the same tree.
//
// Our parser loads the document twice over: as the document engine does (the transcript
// format's vocabulary, paragraphs built when opened), and with a plain vocabulary that
// builds every paragraph's content, where every word, space run and reference is a text
// node with two marks (about 1.6 million text nodes here, against libxml2's one text node
// per run of text) — once with the marks and once with positions kept as plain numbers.
//
// Goals: our load at least as fast as libxml2's tree parse; at 10 MB the save in place
// costs under 5% of the full serialisation.
#include <benchmark/benchmark.h>

#include <expat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "XMLlib/Attributes/XMLAttributesElement.h"
#include "XMLlib/File/XMLFile.h"
#include "XMLlib/Output/XMLStringOutput.h"
#include "XMLlib/Parser/XMLElementizer.h"
#include "XMLlib/Source/XMLSource.h"
#include "XMLlib/Text/XMLTextHolder.h"
#include "XMLlib/Vocabulary/XMLVocabulary.h"
#include "bench/bench_temp_folder.h"
#include "document/Registry/ElementRegistry.h"
#include "document/Text/TextP.h"
#include "platform/text_codec.h"

// libxml2's tree parse, declared here (its headers live outside the default include path
// and this program is built by the plain benchmark rules, which add only libraries).
extern "C" {
struct _xmlDoc;
_xmlDoc* xmlReadMemory(const char* buffer, int size, const char* url, const char* encoding, int options);
void xmlFreeDoc(_xmlDoc* doc);
}

namespace {

constexpr int kXmlParseNoNet = 1 << 11;  // XML_PARSE_NONET

const CXMLVocabulary& Vocabulary() {
    static CXMLVocabulary* v = [] {
        auto* voc = new CXMLVocabulary;
        const SRuntimeClass* el = RUNTIME_CLASS(CXMLAttributesElement);
        voc->Add(CXMLVocabulary::kDefaultElementName, ContentElements, el, 1);
        voc->Add(CXMLVocabulary::kTextElementName, ContentElements, RUNTIME_CLASS(CXMLTextHolder), 2);
        int32_t id = 21;
        for (const char16_t* n : {u"office:document", u"office:body", u"office:text", u"text:p", u"text:span"})
            voc->Add(n, ContentElements, el, id++);
        return voc;
    }();
    return *v;
}

// A transcript-like document of about `bytes` bytes.
std::string MakeDocument(size_t bytes) {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<office:document "
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "office:version=\"1.3\"><office:body><office:text>";
    static const char* words[] = {"the",       "witness",   "stated", "that", "counsel",
                                  "objection", "sustained", "Q.",     "A.",   "r\xC3\xA9sum\xC3\xA9",
                                  "&amp;",     "record"};
    size_t n = 0;
    while (s.size() < bytes) {
        s += "<text:p text:style-name=\"P";
        s += std::to_string(n % 7);
        s += "\">";
        for (int w = 0; w < 12; ++w) {
            if (w) s += ' ';
            s += words[(n * 7 + w) % 12];
        }
        s += " <text:span text:style-name=\"T1\">";
        s += std::to_string(n);
        s += "</text:span></text:p>";
        ++n;
    }
    s += "</office:text></office:body></office:document>";
    return s;
}

class CMemorySource : public CXMLMemorySource {
public:
    explicit CMemorySource(const std::string& text, const CXMLVocabulary& vocabulary = Vocabulary()) : m_text(text) {
        Init(&vocabulary);
    }

private:
    std::string_view Bytes() const override { return m_text; }
    const std::string& m_text;
};

const std::string& Document10MB() {
    static const std::string doc = MakeDocument(10u << 20);
    return doc;
}

// Every paragraph's content built, each node's range kept as marks.
void BM_LoadOurs(benchmark::State& state) {
    const std::string& doc = Document10MB();
    for (auto _ : state) {
        CMemorySource source(doc);
        if (!source.Load(u"office:document")) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(source.GetRoot());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_LoadOurs)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same parse with tracking off: positions kept as plain numbers instead of marks, to
// show what the mark manager costs.
void BM_LoadOursPlainPositions(benchmark::State& state) {
    const std::string& doc = Document10MB();
    for (auto _ : state) {
        CMemorySource source(doc);
        source.SetTracking(false);
        if (!source.Load(u"office:document")) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(source.GetRoot());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_LoadOursPlainPositions)->Unit(benchmark::kMillisecond)->Iterations(5);

// The load as the document engine does it: the transcript format's own vocabulary, in which
// a paragraph's content is built only while somebody holds the paragraph open.
void BM_LoadOursDocument(benchmark::State& state) {
    const std::string& doc = Document10MB();
    const CXMLVocabulary& vocabulary = DocumentVocabulary();
    for (auto _ : state) {
        CMemorySource source(doc, vocabulary);
        if (!source.Load(u"office:document")) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(source.GetRoot());
        // Every paragraph is there, closed, with its range: opening the last one builds it.
        state.PauseTiming();
        CXMLElementBase* officeText = source.GetRoot()->FindChildByName(u"office:body", nullptr);
        officeText = officeText ? officeText->FindChildByName(u"office:text", nullptr) : nullptr;
        auto* last =
            officeText ? dynamic_cast<COOTextP*>(officeText->GetChild(officeText->GetChildCount() - 1)) : nullptr;
        if (!last || officeText->GetChildCount() < 60000 || last->GetChildCount() != 0 || !last->OpenParagraph() ||
            last->GetChildCount() != 25 || !last->ReleaseParagraph())
            state.SkipWithError("the document was not read whole");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_LoadOursDocument)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LoadLibxml2(benchmark::State& state) {
    const std::string& doc = Document10MB();
    for (auto _ : state) {
        _xmlDoc* d = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "doc.xml", nullptr, kXmlParseNoNet);
        if (!d) state.SkipWithError("parse failed");
        xmlFreeDoc(d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_LoadLibxml2)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LoadExpat(benchmark::State& state) {
    const std::string& doc = Document10MB();
    for (auto _ : state) {
        XML_Parser p = XML_ParserCreate("UTF-8");
        size_t elements = 0;
        XML_SetUserData(p, &elements);
        XML_SetStartElementHandler(
            p, [](void* data, const XML_Char*, const XML_Char**) { ++*static_cast<size_t*>(data); });
        XML_SetCharacterDataHandler(p, [](void*, const XML_Char*, int) {});
        if (XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1) != XML_STATUS_OK)
            state.SkipWithError("parse failed");
        XML_ParserFree(p);
        benchmark::DoNotOptimize(elements);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_LoadExpat)->Unit(benchmark::kMillisecond);

// One document file per size, loaded once.
CXMLFile& FileOfSize(int64_t bytes) {
    const std::string& folder = BenchTempFolder();  // made first, so that it goes after the files
    static std::map<int64_t, std::unique_ptr<CXMLFile>> files;
    auto& slot = files[bytes];
    if (!slot) {
        const std::string path = folder + "/doc" + std::to_string(bytes) + ".fodt";
        std::ofstream(path, std::ios::binary) << MakeDocument(static_cast<size_t>(bytes));
        slot = std::make_unique<CXMLFile>();
        slot->Init(&Vocabulary());
        if (!slot->Open(nimbrel::platform::Utf8ToUtf16(path), u"office:document")) std::abort();
        std::filesystem::remove(path);
    }
    return *slot;
}

// The last text node of the last paragraph.
CXMLElementBase* LastText(CXMLFile& file) {
    CXMLElementBase* officeText = file.GetRoot()->GetChild(0)->GetChild(0);
    CXMLElementBase* p = officeText->GetChild(static_cast<uint32_t>(officeText->GetChildCount() - 1));
    return p->GetChild(0);
}

void BM_SaveInPlaceAfterEditAtEnd(benchmark::State& state) {
    CXMLFile& file = FileOfSize(state.range(0));
    CXMLElementBase* text = LastText(file);
    bool flip = false;
    for (auto _ : state) {
        text->SetText(flip ? u"witness" : u"witnesses");
        flip = !flip;
        if (!file.SaveModified()) state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_SaveInPlaceAfterEditAtEnd)->Arg(100 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMicrosecond);

void BM_FullSerialisation(benchmark::State& state) {
    CXMLFile& file = FileOfSize(state.range(0));
    for (auto _ : state) {
        CXMLStringOutput out;
        if (!out.WriteElement(file.GetRoot())) state.SkipWithError("write failed");
        std::string utf8 = out.Utf8();
        benchmark::DoNotOptimize(utf8.data());
    }
}
BENCHMARK(BM_FullSerialisation)->Arg(100 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
