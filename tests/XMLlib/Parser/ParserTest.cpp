// The parser: edge cases of the format and its limits, refusals of hostile input, the
// 16 KiB window, a differential comparison with libxml2 on real and generated
// documents, and loads whose allocations fail one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "VLLib/Source/Exceptions/VLException.h"
#include "XMLlib/Memory/XMLMemory.h"
#include "XMLlib/Parser/XMLElementizer.h"
#include "XMLlib/Tree/Inserters.h"
#include "tests/VLLib/Source/Support/AllocationFailure.h"
#include "tests/XMLlib/Support/XMLDocumentSupport.h"
#include "tests/XMLlib/Support/XMLTestSupport.h"

using namespace xmldoc;

namespace {

struct SParsed {
    int32_t code = 0;
    std::string serial;  // the serializer's form of the root
    std::string canon;  // canonical form
    CXMLElementBase* root = nullptr;
};

// Parses `text` with the test vocabulary in a string source.
SParsed ParseText(const std::string& text, CStringSource* keep = nullptr) {
    SParsed r;
    CStringSource local(text);
    CStringSource& src = keep ? *keep : local;
    if (keep) src.m_text = text;
    src.GetParser()->SetQuiet(true);
    r.code = src.Load(nullptr) ? 0 : src.GetParserErrorCode();
    if (r.code == 0) {
        r.root = src.GetRoot();
        CanonOurs(r.root, r.canon);
        r.serial = Serialize(r.root);
    }
    if (!keep) r.root = nullptr;
    return r;
}

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

}  // namespace

// ---- what is built ----

TEST(Parser, TextRunsBecomeTextNodes) {
    CStringSource src;
    SParsed r = ParseText("<text:p>a b</text:p>", &src);
    ASSERT_EQ(r.code, 0);
    CXMLElementBase* p = r.root;
    ASSERT_EQ(p->GetChildCount(), 3);
    for (int i = 0; i < 3; ++i) {
        uint32_t e = 0;
        const uint32_t s = p->GetChild(i)->GetRange(&e);
        EXPECT_EQ(e - s, 1u);
    }
    r = ParseText("<text:p>a\n\t  b</text:p>", &src);
    ASSERT_EQ(r.code, 0);
    ASSERT_EQ(src.GetRoot()->GetChildCount(), 3);
    uint32_t e = 0;
    const uint32_t s = src.GetRoot()->GetChild(1)->GetRange(&e);
    EXPECT_EQ(e - s, 4u);
    EXPECT_EQ(std::u16string(src.GetRoot()->GetChild(1)->GetText()), u" ");
}

TEST(Parser, ReferencesAndContentKinds) {
    struct Case {
        const char* in;
        const char* serial;
    } cases[] = {
        {"<text:p>&lt;x&gt;</text:p>", "<text:p>&lt;x&gt;</text:p>"},
        {"<text:p>&#x41;&#65;&#x1F600;</text:p>", "<text:p>AA\xF0\x9F\x98\x80</text:p>"},
        {"<text:p a=\"x&amp;y\" b='q\"'/>", "<text:p a=\"x&amp;y\" b=\"q&quot;\"/>"},
        {"<text:p a=\"1&#9;2&#10;3&#13;4\"/>", "<text:p a=\"1&#9;2&#10;3&#13;4\"/>"},
        {"<text:p a=\"1\t2\n3\r\n4\"/>", "<text:p a=\"1 2 3 4\"/>"},
        {"<text:p><![CDATA[a<b&c]]></text:p>", "<text:p>a&lt;b&amp;c</text:p>"},
        {"<text:p><dc:title>The  title</dc:title></text:p>", "<text:p><dc:title>The title</dc:title></text:p>"},
        {"<text:p><text:s>ignored</text:s></text:p>", "<text:p><text:s/></text:p>"},
        {"<?xml version='1.0'?><!doctype x [<!ENTITY a 'b>'>]><!-- c --><text:p/><!-- after -->", "<text:p/>"},
        {"<x:unknown q=\"1\"><y/></x:unknown>", "<x:unknown q=\"1\"><y/></x:unknown>"},
    };
    for (const Case& c : cases) {
        SParsed r = ParseText(c.in);
        EXPECT_EQ(r.code, 0) << c.in;
        EXPECT_EQ(r.serial, c.serial) << c.in;
    }
}

TEST(Parser, UnknownNamesUseTheDefaultElement) {
    CStringSource src;
    ASSERT_EQ(ParseText("<x:unknown/>", &src).code, 0);
    EXPECT_TRUE(src.GetRoot()->IsKindOf(RUNTIME_CLASS(CXMLAttributesElement)));
    EXPECT_EQ(src.GetRoot()->GetElementId(), 1);
    EXPECT_EQ(std::u16string(src.GetRoot()->GetName()), u"x:unknown");
    ASSERT_EQ(ParseText("<dc:title>t</dc:title>", &src).code, 0);
    EXPECT_TRUE(src.GetRoot()->IsKindOf(RUNTIME_CLASS(CTestTextOnly)));
}

// ---- refusals: each gives its code, never a crash ----

TEST(Parser, ErrorCodes) {
    const std::string name255(255, 'n'), name256(256, 'n');
    std::string deep;
    for (int i = 0; i < 30; ++i) deep += "<a>";
    for (int i = 0; i < 30; ++i) deep += "</a>";
    std::string tooDeep;
    for (int i = 0; i < 31; ++i) tooDeep += "<a>";
    for (int i = 0; i < 31; ++i) tooDeep += "</a>";
    struct Case {
        std::string in;
        int32_t code;
        uint32_t offset = CXMLElementizer::kNoOffset;  // where the fault is reported
    } cases[] = {
        {"<" + name255 + "/>", 0},
        {"<" + name256 + "/>", 6, 256},
        {"<a " + name255 + "=\"1\"/>", 0},
        {"<a " + name256 + "=\"1\"/>", 6, 258},
        {deep, 0},
        {tooDeep, 1, 91},
        {"<a></b>", 7, 5},
        {"<a/><b/>", 3, 5},
        {"<a>", 3, 3},
        {"<a", 3, 2},
        {"<a b=\"1", 3, 7},
        {"<a b", 3, 4},
        {"<a><", 3, 3},
        {"<a></a", 3, 6},
        {"< a/>", 7, 1},
        {"<>", 7, 1},
        {"<a b=1/>", 7, 5},
        {"<a b/>", 7, 4},
        {"<a $/>", 7, 3},
        {"<a>&nbsp;</a>", 8, 3},
        {"<a>&#0;</a>", 8, 3},
        {"<a>&#xD800;</a>", 8, 3},
        {"<a>&#x110000;</a>", 8, 3},
        {"<a>&#1;</a>", 8, 3},
        {"<a>&#99999999999999999999999999;</a>", 8, 3},
        {"<a>&#65</a>", 7, 3},
        {"<a>&" + std::string(100, '1') + ";</a>", 7, 3},
        {"<a b=\"&#0;\"/>", 8, 3},
        {"<a b=\"x<y\"/>", 7, 3},
        {"<a>\xC3</a>", 7, 3},
        {"<a>\xC0\x80</a>", 7, 3},
        {"<a>\xED\xA0\x80</a>", 7, 3},
        {"<a>\xEF\xBF\xBE</a>", 7, 3},
        {std::string("<a>x\0y</a>", 10), 7, 3},
        {std::string("<a b=\"\0\"/>", 10), 7, 3},
        {"<a><![CDATA[x</a>", 3, 17},
        {"<a><!-- x</a>", 3, 13},
        {"<?pi x?><a/>", 0},  // a processing instruction is skipped
        {"<?pi?><a/>", 0},
        {"<a>\xE0\x80\xBC</a>", 7, 3},  // an overlong '<' in text
        {"<a b=\"\xE0\x80\xBC\"/>", 7, 3},  // ... and in an attribute value
        {"<a>\xF0\x80\x80\xBC</a>", 7, 3},  // a four-byte overlong '<'
        {"<a>\xE0\x9F\xBF</a>", 7, 3},  // U+07FF in three bytes
        {"<!DOCTYPE a [<!ENTITY l0 'x'><!ENTITY l1 '&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;'>]><a>&l1;</a>", 8, 81},
        {"   ", 3, 3},
        {"x<a/>", 3, 0},
        {"<a/>x", 3, 4},
        {"\xEF\xBB\xBF<a/>", 0},
    };
    CStringSource src;
    for (const Case& c : cases) {
        src.m_text = c.in;
        const bool ok = src.Load(nullptr);
        EXPECT_EQ(ok ? 0 : src.GetParserErrorCode(), c.code) << c.in.substr(0, 80);
        if (c.offset != CXMLElementizer::kNoOffset) {
            EXPECT_EQ(src.GetParserErrorOffset(), c.offset) << c.in.substr(0, 80);
        }
    }
}

TEST(Parser, AttributeValueLimitIsOneMebibyte) {
    const std::string big(CXMLElementizer::kMaxAttributeValueBytes, 'v');
    SParsed r = ParseText("<a d=\"" + big + "\"/>");
    EXPECT_EQ(r.code, 0);
    r = ParseText("<a d=\"" + big + "v\"/>");
    EXPECT_EQ(r.code, 6);
}

TEST(Parser, ErrorIsClearedByTheNextRun) {
    CStringSource src;
    src.GetParser()->SetQuiet(true);
    src.m_text = "<a>";
    EXPECT_FALSE(src.Load(nullptr));
    EXPECT_EQ(src.GetParserErrorCode(), 3);
    EXPECT_EQ(src.GetParserErrorText(), u"File truncated early, missing close tags.");
    src.m_text = "<a/>";
    EXPECT_TRUE(src.Load(nullptr));
    EXPECT_EQ(src.GetParserErrorCode(), 0);
    EXPECT_TRUE(src.GetParserErrorText().empty());
}

TEST(Parser, HostileMutationsNeverCrash) {
    const std::string base =
        kDecl +
        "<office:document a=\"1\"><office:body><text:p>H\xC3\xA9llo &amp; <text:span b='2'>w&#x20AC;rld"
        "</text:span><![CDATA[<c>]]><!-- n --></text:p><dc:title>T</dc:title></office:body></office:document>";
    std::mt19937 rng(12345);
    CStringSource src;
    src.GetParser()->SetQuiet(true);
    for (int iteration = 0; iteration < 3000; ++iteration) {
        std::string text = base;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < edits; ++k) {
            const size_t at = rng() % (text.size() + 1);
            switch (rng() % 4) {
                case 0: text.insert(at, 1, static_cast<char>(rng() % 256)); break;
                case 1:
                    if (at < text.size()) text.erase(at, 1 + rng() % 8);
                    break;
                case 2:
                    if (at < text.size()) text[at] = static_cast<char>(rng() % 256);
                    break;
                default: text = text.substr(0, at); break;
            }
        }
        if (text.empty()) continue;  // an empty text is a new document, not a parse
        src.m_text = text;
        const bool ok = src.Load(nullptr);
        if (!ok) {
            const int32_t code = src.GetParserErrorCode();
            EXPECT_TRUE(code == 1 || code == 2 || code == 3 || code == 6 || code == 7 || code == 8) << code;
            // Every refusal names a place inside the text (or its very end).
            EXPECT_LE(src.GetParserErrorOffset(), text.size()) << code;
        } else {
            // Whatever we accept, libxml2 reads the same way when it accepts it too.
            const std::string theirs = LibxmlCanon(text);
            if (!theirs.empty()) {
                std::string ours;
                CanonOurs(src.GetRoot(), ours);
                EXPECT_EQ(ours, theirs) << text.size();
            }
        }
    }
}

// ---- the window ----

// Multi-byte characters, a comment end, a reference and tags placed across the 16 KiB
// window boundary at every offset near it.
TEST(Parser, WindowBoundarySweep) {
    const std::vector<std::string> probes = {"\xE2\x82\xAC",
                                             "\xF0\x9F\x98\x80",
                                             "<!-- x -->",
                                             "&amp;",
                                             "<text:span/>",
                                             "</text:span><text:span>",
                                             "<dc:title>\xC3\xA9</dc:title>",
                                             "<![CDATA[<&>]]>"};
    CStringSource src;
    src.GetParser()->SetQuiet(true);
    for (const std::string& probe : probes) {
        for (int shift = -12; shift <= 12; ++shift) {
            std::string head = "<office:document><text:p><text:span>";
            const size_t target = CXMLElementizer::kWindowSize + shift;
            std::string filler;
            while (head.size() + filler.size() + 1 < target) filler += (filler.size() % 7 == 6) ? ' ' : 'f';
            while (head.size() + filler.size() < target) filler += 'g';
            const std::string text = head + filler + probe + "z</text:span></text:p></office:document>";
            src.m_text = text;
            ASSERT_TRUE(src.Load(nullptr)) << probe << " " << shift << " code " << src.GetParserErrorCode();
            std::string ours;
            CanonOurs(src.GetRoot(), ours);
            EXPECT_TRUE(ours == LibxmlCanon(text)) << probe << " " << shift;
        }
    }
}

// ---- differential: real documents ----

TEST(Parser, MatchesLibxml2OnFlatOpenDocuments) {
    const std::filesystem::path folder = std::filesystem::path(NIMBREL_TEST_DATA) / "fodt";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".fodt") continue;
        ++files;
        const std::string text = ReadFile(entry.path().string());
        const std::string theirs = LibxmlCanon(text);
        ASSERT_FALSE(theirs.empty()) << entry.path();
        CStringSource src(text);
        ASSERT_TRUE(src.Load(u"office:document")) << entry.path() << " " << src.GetParserErrorCode();
        std::string ours;
        CanonOurs(src.GetRoot(), ours);
        EXPECT_TRUE(ours == theirs) << entry.path() << "\n" << ours.substr(0, 3000) << "\n" << theirs.substr(0, 3000);
        // Every element's range holds a start tag of its own name.
        std::vector<CXMLElementBase*> stack{src.GetRoot()};
        while (!stack.empty()) {
            CXMLElementBase* e = stack.back();
            stack.pop_back();
            uint32_t end = 0;
            const uint32_t start = e->GetRange(&end);
            ASSERT_LE(end, text.size());
            if (e->IsWrittenWithParent()) continue;
            const std::string name = nimbrel::platform::Utf16ToUtf8(e->GetName());
            EXPECT_EQ(text.compare(start, name.size() + 1, "<" + name), 0) << name;
            EXPECT_EQ(text[end - 1], '>');
            for (int32_t i = 0; i < e->GetChildCount(); ++i) stack.push_back(e->GetChild(i));
        }
    }
    EXPECT_GE(files, 2);
}

// ---- differential: the re-parse against a full parse of the same bytes ----
//
// Byte edits announced to the tree (deletions, insertions, replacements), each followed by
// ReparseDirty: the re-parse accepts exactly what a full parse of the edited bytes (as the
// document was opened: its root named office:document) accepts, and when both accept, the
// trees are the same. A save follows each round and changes no byte (after a refusal it
// answers false). The random edits run in the office suite's documents, once with the
// test vocabulary and once with paragraphs that stay closed (their content only judged);
// half of them fall inside a start tag, where a name, a quotation mark or an attribute's
// "=value" is easily lost, and some reach the root's end tag and what follows it. Fixed
// seeds keep the run short and repeatable.

namespace {

// A vocabulary in which the office suite's paragraphs and headings are closed paragraphs.
const CXMLVocabulary& ClosedParagraphVocabulary() {
    static CXMLVocabulary* v = [] {
        auto* voc = new CXMLVocabulary;
        const SRuntimeClass* el = RUNTIME_CLASS(CXMLAttributesElement);
        voc->Add(CXMLVocabulary::kDefaultElementName, ContentElements, el, 1);
        voc->Add(CXMLVocabulary::kTextElementName, ContentElements, RUNTIME_CLASS(CXMLTextHolder), 2);
        voc->Add(u"office:document", ContentElements, el, 21);
        voc->Add(u"text:p", ContentElements, RUNTIME_CLASS(CTestParagraph), 22);
        voc->Add(u"text:h", ContentElements, RUNTIME_CLASS(CTestParagraph), 23);
        voc->Add(u"dc:title", ContentText, RUNTIME_CLASS(CTestTextOnly), 24);
        voc->Add(u"style:text-properties", ContentEmpty, el, 25);
        return voc;
    }();
    return *v;
}

// Paragraphs of CTestParagraph closed for a scope.
class CClosedParagraphs {
public:
    CClosedParagraphs() : m_was(CTestParagraph::s_open) { CTestParagraph::s_open = false; }
    ~CClosedParagraphs() { CTestParagraph::s_open = m_was; }
    CClosedParagraphs(const CClosedParagraphs&) = delete;
    CClosedParagraphs& operator=(const CClosedParagraphs&) = delete;

private:
    bool m_was;
};

// A byte edit: where, how many bytes go, what comes in.
struct SByteEdit {
    uint32_t at = 0;
    uint32_t remove = 0;
    std::string insert;
};

SByteEdit DrawEdit(std::mt19937& rng, const std::string& text, CXMLElementBase* root) {
    static const std::string kBytes = "<>/=\"'&;: \n!-?[]#xa1\xC3\xA9";
    SByteEdit edit;
    const uint32_t length = static_cast<uint32_t>(text.size());
    edit.at = static_cast<uint32_t>(rng() % (length + 1));
    const uint32_t where = rng() % 8;
    if (where == 0) {
        // Around the root's end tag and after it, or in the prolog and the root's start tag.
        const uint32_t near = std::min<uint32_t>(length, static_cast<uint32_t>(rng() % 60));
        edit.at = rng() % 2 ? length - near : near;
    } else if (where < 5) {
        // Inside the start tag of an element of the tree.
        std::vector<CXMLElementBase*> elements;
        std::vector<CXMLElementBase*> stack{root};
        while (!stack.empty()) {
            CXMLElementBase* e = stack.back();
            stack.pop_back();
            if (e->IsWrittenWithParent()) continue;
            elements.push_back(e);
            for (int32_t i = 0; i < e->GetChildCount(); ++i) stack.push_back(e->GetChild(static_cast<uint32_t>(i)));
        }
        CXMLElementBase* e = elements[rng() % elements.size()];
        const uint32_t start = e->GetRange(nullptr);
        const uint32_t contentStart = e->GetContentRange(nullptr);
        if (contentStart > start && contentStart <= length)
            edit.at = start + static_cast<uint32_t>(rng() % (contentStart - start));
    }
    const uint32_t kind = rng() % 3;  // 0 delete, 1 insert, 2 replace
    if (kind != 1) {
        // Mostly a few bytes; now and then enough to cut through several elements.
        const uint32_t roll = rng() % 8;
        const uint32_t most = roll == 0 ? 400 : roll < 3 ? 40 : 8;
        edit.remove = std::min<uint32_t>(1 + static_cast<uint32_t>(rng() % most), length - std::min(edit.at, length));
    }
    if (kind != 0) {
        if (rng() % 3 == 0 && length > 0) {
            // A piece of the document itself: markup that fits somewhere else.
            edit.insert = text.substr(rng() % length, 1 + rng() % 40);
        } else {
            const size_t count = 1 + rng() % 4;
            for (size_t i = 0; i < count; ++i) edit.insert.push_back(kBytes[rng() % kBytes.size()]);
        }
    }
    return edit;
}

// Applies the edit through the tree's edit protocol, re-parses, and compares with a full
// parse of the same bytes; false when the re-parse refused (both did).
bool EditAndCompare(CStringSourceBase& src, const SByteEdit& edit, const CXMLVocabulary& vocabulary) {
    if (edit.remove > 0) {
        EXPECT_TRUE(src.Delete(edit.at, edit.remove, false));
    }
    if (!edit.insert.empty()) {
        EXPECT_TRUE(src.Insert(edit.at, static_cast<uint32_t>(edit.insert.size()), edit.insert.data(), false));
    }
    const bool ok = src.ReparseDirty();
    CStringSourceBase fresh(src.Text(), &vocabulary);
    fresh.GetParser()->SetQuiet(true);
    const bool freshOk = fresh.Load(u"office:document");
    const uint32_t from = edit.at > 120 ? edit.at - 120 : 0;
    EXPECT_EQ(ok, freshOk) << "re-parse: status " << src.GetParserErrorCode() << " at " << src.GetParserErrorOffset()
                           << "; full parse: status " << fresh.GetParserErrorCode() << " at "
                           << fresh.GetParserErrorOffset() << "\n[" << src.Text().substr(from, 240) << "]";
    // A save after the round: nothing to write after an accepted re-parse, and nothing
    // written (false) after a refused one.
    const std::string before = src.Text();
    EXPECT_EQ(src.SaveModified(), ok);
    EXPECT_TRUE(src.Text() == before) << "the save changed the text";
    if (!ok || !freshOk) return false;
    EXPECT_FALSE(src.GetRoot()->IsDirty());
    std::string ours, theirs;
    CanonOurs(src.GetRoot(), ours);
    CanonOurs(fresh.GetRoot(), theirs);
    EXPECT_TRUE(ours == theirs) << "the trees differ";
    return true;
}

}  // namespace

namespace {
// The LibreOffice-written flat documents of the test data, in name order.
std::vector<std::filesystem::path> OfficeDocumentFiles() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(NIMBREL_TEST_DATA) / "fodt"))
        if (entry.path().extension() == ".fodt") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}
}  // namespace

TEST(ReparseDifferential, RandomEditsInOfficeDocumentsAgreeWithAFullParse) {
    const std::vector<std::filesystem::path> files = OfficeDocumentFiles();
    ASSERT_GE(files.size(), 2u);
    for (const bool closed : {false, true}) {
        const CXMLVocabulary& vocabulary = closed ? ClosedParagraphVocabulary() : TestVocabulary();
        std::unique_ptr<CClosedParagraphs> closing;
        if (closed) closing = std::make_unique<CClosedParagraphs>();
        int accepted = 0, refused = 0;
        for (const std::filesystem::path& path : files) {
            const std::string original = ReadFile(path.string());
            for (uint32_t seed = 1; seed <= 30; ++seed) {
                std::mt19937 rng(seed * 7919u + static_cast<uint32_t>(original.size()) + (closed ? 1u : 0u));
                CStringSourceBase src(original, &vocabulary);
                src.GetParser()->SetQuiet(true);
                ASSERT_TRUE(src.Load(u"office:document")) << path;
                for (int step = 0; step < 3; ++step) {
                    const SByteEdit edit = DrawEdit(rng, src.Text(), src.GetRoot());
                    SCOPED_TRACE(testing::Message() << path.filename() << (closed ? " closed" : " open") << " seed "
                                                    << seed << " step " << step << ": at " << edit.at << " remove "
                                                    << edit.remove << " insert [" << edit.insert << "]");
                    const bool ok = EditAndCompare(src, edit, vocabulary);
                    if (HasFailure()) return;
                    if (!ok) {
                        ++refused;
                        break;
                    }
                    ++accepted;
                }
            }
        }
        // Both verdicts occur often enough for the comparison to mean something.
        EXPECT_GT(accepted, 50) << closed;
        EXPECT_GT(refused, 100) << closed;
    }
}

// Edits that once divided the two: a deletion from inside one element's start tag into the
// next element's start tag (an attribute left without "=value"), a start tag renamed, text
// and a second root behind the root's end, and bytes that are no name in a closed paragraph.
TEST(ReparseDifferential, EditsThatOnceDividedTheVerdicts) {
    const std::string doc = ReadFile((std::filesystem::path(NIMBREL_TEST_DATA) / "fodt" / "exhibits.fodt").string());
    const auto at = [&](const std::string& needle, size_t offset) {
        const size_t i = doc.find(needle);
        EXPECT_NE(i, std::string::npos) << needle;
        return static_cast<uint32_t>(i + offset);
    };
    const uint32_t cutFrom = at("fo:font-style=\"italic\" style:font-size-asian", 6);
    struct SCase {
        const char* what;
        SByteEdit edit;
        bool accepted;
    } cases[] = {
        {"cut into the next style", {cutFrom, at("tyle style:name=\"Index\"", 0) - cutFrom, ""}, false},
        {"an empty element renamed", {at("<text:s/>", 5), 0, "x"}, true},
        {"an element with content renamed", {at("<text:span text:style-name=\"T1\">", 9), 0, "x"}, false},
        {"text behind the root", {static_cast<uint32_t>(doc.size()), 0, "x"}, false},
        {"a second root", {static_cast<uint32_t>(doc.size()), 0, "<a/>"}, false},
        {"a comment behind the root", {static_cast<uint32_t>(doc.size()), 0, "<!-- c -->"}, true},
        {"a bad byte in an attribute name", {at("<text:span text:style-name=\"T1\">", 15), 0, "\xC3"}, false},
    };
    for (const bool closed : {false, true}) {
        const CXMLVocabulary& vocabulary = closed ? ClosedParagraphVocabulary() : TestVocabulary();
        std::unique_ptr<CClosedParagraphs> closing;
        if (closed) closing = std::make_unique<CClosedParagraphs>();
        for (const SCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (closed ? " (closed paragraphs)" : ""));
            CStringSourceBase src(doc, &vocabulary);
            src.GetParser()->SetQuiet(true);
            ASSERT_TRUE(src.Load(u"office:document"));
            EXPECT_EQ(EditAndCompare(src, c.edit, vocabulary), c.accepted);
        }
    }
}

// ---- differential: rounds that follow a refusal ----
//
// Sequences of rounds in the office suite's documents, each round an edit (or an undo),
// ReparseDirty and SaveModified. A refused re-parse does not end the sequence: more edits
// follow, or an undo of the last edit, or of every edit since the last accepted round. Every
// round's verdict is compared with a full parse of the same text; when both accept, the
// trees agree, a save succeeds (after an attribute changed through the tree now and then)
// and the saved text loads again into the same tree. A refused round's save answers false
// and changes no byte. Undoing every edit since the last accepted round must be accepted.

namespace {

struct SAppliedEdit {
    uint32_t at = 0;
    std::string removed;
    std::string inserted;
};

SAppliedEdit ApplyEdit(CStringSourceBase& src, const SByteEdit& edit) {
    SAppliedEdit applied{edit.at, src.Text().substr(edit.at, edit.remove), edit.insert};
    if (edit.remove > 0) {
        EXPECT_TRUE(src.Delete(edit.at, edit.remove, false));
    }
    if (!edit.insert.empty()) {
        EXPECT_TRUE(src.Insert(edit.at, static_cast<uint32_t>(edit.insert.size()), edit.insert.data(), false));
    }
    return applied;
}

void UndoEdit(CStringSourceBase& src, const SAppliedEdit& applied) {
    if (!applied.inserted.empty()) {
        EXPECT_TRUE(src.Delete(applied.at, static_cast<uint32_t>(applied.inserted.size()), false));
    }
    if (!applied.removed.empty()) {
        EXPECT_TRUE(
            src.Insert(applied.at, static_cast<uint32_t>(applied.removed.size()), applied.removed.data(), false));
    }
}

// What PickEditableElement picks.
enum class EPick {
    kContainer,  // an element that may be given a child: no paragraph of the closed kind
    kAttributes,  // an element whose attributes may change; half the time a closed paragraph
    kParagraph,  // a closed paragraph (its content is in the text only), else as kAttributes
};

// An element a test may change through the tree and save: never a text node or a text-only
// element; a paragraph of the closed kind (the save must keep its content, which is in the
// text only) as `pick` says, when there is one.
CXMLElementBase* PickEditableElement(std::mt19937& rng, CXMLElementBase* root, EPick pick) {
    std::vector<CXMLElementBase*> elements, paragraphs;
    std::vector<CXMLElementBase*> stack{root};
    while (!stack.empty()) {
        CXMLElementBase* e = stack.back();
        stack.pop_back();
        if (e->IsWrittenWithParent() || e->IsKindOf(RUNTIME_CLASS(CTestTextOnly))) continue;
        if (e->IsKindOf(RUNTIME_CLASS(CTestParagraph))) {
            if (pick != EPick::kContainer) paragraphs.push_back(e);
            continue;
        }
        elements.push_back(e);
        for (int32_t i = 0; i < e->GetChildCount(); ++i) stack.push_back(e->GetChild(static_cast<uint32_t>(i)));
    }
    if (!paragraphs.empty() && (pick == EPick::kParagraph || rng() % 2 == 0))
        return paragraphs[rng() % paragraphs.size()];
    return elements[rng() % elements.size()];
}

std::string Canon(CXMLElementBase* root) {
    std::string canon;
    CanonOurs(root, canon);
    return canon;
}

// What a full parse with paragraphs open reads inside each paragraph of the closed kind, in
// document order: the content a tree of closed paragraphs does not hold. The tree's edits in
// these runs never reach into a closed paragraph (their attributes change, nothing inside),
// so a true save keeps every entry. Empty when the text does not parse.
std::vector<std::string> ParagraphContents(const std::string& text, const CXMLVocabulary& vocabulary) {
    std::vector<std::string> contents;
    const bool was = CTestParagraph::s_open;
    CTestParagraph::s_open = true;
    CStringSourceBase full(text, &vocabulary);
    full.GetParser()->SetQuiet(true);
    const bool loaded = full.Load(u"office:document");
    CTestParagraph::s_open = was;
    if (!loaded) return contents;
    std::vector<CXMLElementBase*> stack{full.GetRoot()};
    while (!stack.empty()) {
        CXMLElementBase* e = stack.back();
        stack.pop_back();
        if (e->IsKindOf(RUNTIME_CLASS(CTestParagraph))) {
            std::string content;
            for (int32_t i = 0; i < e->GetChildCount(); ++i) CanonOurs(e->GetChild(static_cast<uint32_t>(i)), content);
            contents.push_back(content);
            continue;
        }
        for (int32_t i = e->GetChildCount(); i-- > 0;) stack.push_back(e->GetChild(static_cast<uint32_t>(i)));
    }
    return contents;
}

// One round after its edit: the re-parse against a full parse of the same bytes, then the
// save. True when the re-parse accepted.
bool ReparseSaveAndCompare(CStringSourceBase& src, const CXMLVocabulary& vocabulary, std::mt19937& rng, uint32_t near,
                           int& paragraphEdits) {
    const bool ok = src.ReparseDirty();
    CStringSourceBase fresh(src.Text(), &vocabulary);
    fresh.GetParser()->SetQuiet(true);
    const bool freshOk = fresh.Load(u"office:document");
    const uint32_t from = near > 120 ? near - 120 : 0;
    EXPECT_EQ(ok, freshOk) << "re-parse: status " << src.GetParserErrorCode() << " at " << src.GetParserErrorOffset()
                           << "; full parse: status " << fresh.GetParserErrorCode() << " at "
                           << fresh.GetParserErrorOffset() << "\n[" << src.Text().substr(from, 240) << "]";
    // A refused read reads nothing: the tree stays in step.
    EXPECT_FALSE(src.IsOutOfStep());
    std::string ours;
    if (ok && freshOk) {
        EXPECT_FALSE(src.GetRoot()->IsDirty());
        ours = Canon(src.GetRoot());
        EXPECT_TRUE(ours == Canon(fresh.GetRoot())) << "the trees differ";
    }
    const std::string before = src.Text();
    bool edited = false;
    if (ok && rng() % 2 == 0) {
        // A change through the tree, so that the save writes into the text that was read.
        CXMLElementBase* e = PickEditableElement(rng, src.GetRoot(), EPick::kAttributes);
        if (e->IsKindOf(RUNTIME_CLASS(CTestParagraph))) ++paragraphEdits;
        EXPECT_TRUE(e->SetAttribute(u"test:round", u"a \"<&>\" ]]> b"));
        e->SetModified();
        ours = Canon(src.GetRoot());
        edited = true;
    }
    const bool saved = src.SaveModified();
    if (!ok) {
        EXPECT_FALSE(saved) << "a save after a refused re-parse reported success";
        EXPECT_TRUE(src.Text() == before) << "a refused save changed the text";
        EXPECT_EQ(src.GetParserErrorText().rfind(u"Nothing saved", 0), 0u);
        return false;
    }
    EXPECT_TRUE(saved) << "status " << src.GetParserErrorCode();
    EXPECT_FALSE(src.GetRoot()->IsDirty());
    if (!edited) {
        // Nothing to write after a whole read: the text is the one the full parse read.
        EXPECT_TRUE(src.Text() == before) << "the save of a clean tree changed the text";
        return true;
    }
    CStringSourceBase again(src.Text(), &vocabulary);
    again.GetParser()->SetQuiet(true);
    EXPECT_TRUE(again.Load(u"office:document")) << "the saved text does not load: status " << again.GetParserErrorCode()
                                                << " at " << again.GetParserErrorOffset();
    if (again.GetRoot()) {
        EXPECT_TRUE(ours == Canon(again.GetRoot())) << "the saved text loads into another tree";
    }
    EXPECT_TRUE(ParagraphContents(src.Text(), vocabulary) == ParagraphContents(before, vocabulary))
        << "a paragraph's content changed in the save";
    return true;
}

}  // namespace

TEST(ReparseDifferential, RoundsAfterARefusalAgreeWithAFullParseAndTheSavedText) {
    const std::vector<std::filesystem::path> files = OfficeDocumentFiles();
    ASSERT_GE(files.size(), 2u);
    int afterRefusal = 0, acceptedAfterRefusal = 0, paragraphEdits = 0;
    for (const bool closed : {false, true}) {
        const CXMLVocabulary& vocabulary = closed ? ClosedParagraphVocabulary() : TestVocabulary();
        std::unique_ptr<CClosedParagraphs> closing;
        if (closed) closing = std::make_unique<CClosedParagraphs>();
        for (const std::filesystem::path& path : files) {
            const std::string original = ReadFile(path.string());
            for (uint32_t seed = 1; seed <= 8; ++seed) {
                std::mt19937 rng(seed * 104729u + static_cast<uint32_t>(original.size()) + (closed ? 1u : 0u));
                CStringSourceBase src(original, &vocabulary);
                src.GetParser()->SetQuiet(true);
                ASSERT_TRUE(src.Load(u"office:document")) << path;
                // The edits since the last accepted round, oldest first.
                std::vector<SAppliedEdit> pending;
                for (int round = 0; round < 8; ++round) {
                    const bool refusedBefore = !pending.empty();
                    const uint32_t action = refusedBefore ? rng() % 4 : 0;
                    std::ostringstream what;
                    uint32_t near = 0;
                    if (action == 1 || action == 3) {
                        // Every edit since the last accepted round undone: that text was read.
                        what << "undo all " << pending.size() << "; ";
                        near = pending.back().at;
                        while (!pending.empty()) {
                            UndoEdit(src, pending.back());
                            pending.pop_back();
                        }
                    } else if (action == 2) {
                        what << "undo the last; ";
                        near = pending.back().at;
                        UndoEdit(src, pending.back());
                        pending.pop_back();
                    }
                    if (action == 0 || action == 3) {
                        const SByteEdit edit = DrawEdit(rng, src.Text(), src.GetRoot());
                        what << "at " << edit.at << " remove " << edit.remove << " insert [" << edit.insert << "]";
                        near = edit.at;
                        pending.push_back(ApplyEdit(src, edit));
                    }
                    SCOPED_TRACE(testing::Message() << path.filename() << (closed ? " closed" : " open") << " seed "
                                                    << seed << " round " << round << ": " << what.str());
                    const bool ok = ReparseSaveAndCompare(src, vocabulary, rng, near, paragraphEdits);
                    if (action == 1) {
                        EXPECT_TRUE(ok) << "the text of the last accepted round was refused";
                    }
                    if (HasFailure()) return;
                    if (refusedBefore) {
                        ++afterRefusal;
                        if (ok) ++acceptedAfterRefusal;
                    }
                    if (ok) pending.clear();
                }
            }
        }
    }
    // Rounds after a refusal were run, and some of them were read.
    EXPECT_GT(afterRefusal, 0);
    EXPECT_GT(acceptedAfterRefusal, 0);
    // Closed paragraphs' attributes were changed through the tree and saved.
    EXPECT_GT(paragraphEdits, 5);
}

// Sequences that once went wrong after a refusal, in the suite's documents. Each step is an
// edit (or an undo of the edits since the last accepted round, then maybe an edit), then
// ReparseDirty and SaveModified, judged as above; the verdict of each step is in the row.
TEST(ReparseDifferential, SequencesThatOnceWentWrongAfterARefusal) {
    struct SStep {
        bool undo;  // undo every edit since the last accepted round first
        const char* needle;  // the edit is at the first match after `after` (null: no edit)
        const char* after;  // null: from the start
        int32_t offset;  // from the match
        uint32_t remove;
        const char* insert;
        bool accepted;
    };
    struct SCase {
        const char* what;
        const char* file;
        std::vector<SStep> steps;
    };
    const std::vector<SCase> cases = {
        {"a '<' in the body's start tag, then undone with a '<' put into a style's attribute value",
         "exhibits.fodt",
         {{false, "<office:body", nullptr, 8, 0, "<", false},
          {true, "=\"", "<office:styles", 2, 0, "<", false},
          {true, nullptr, nullptr, 0, 0, "", true}}},
        {"a cut from a font face into the styles, then undone with an attribute renamed",
         "exhibits.fodt",
         {{false, "ymbol\" style:font-charset=\"x-symbol\"/>", nullptr, 0, 338, "", false},
          {true, "font-family-generic=\"roman\"", "DejaVu Serif", 0, 0, "ont-n", true}}},
        {"the body's start tag broken, then undone with an attribute deleted in the styles",
         "lo-tables.fodt",
         {{false, "<office:body", nullptr, 1, 1, "", false},
          {true, " style:family=", "<office:styles", 0, 14, "", false},
          {true, nullptr, nullptr, 0, 0, "", true},
          {false, " table:align=\"margins\"", "<office:automatic-styles", 0, 22, "", true}}},
        {"a colour changed after a refused round and an undo",
         "lo-fields-lists-notes.fodt",
         {{false, "</office:styles>", nullptr, 3, 0, "<", false}, {true, "=\"#", "<office:styles", 3, 1, "7", true}}},
    };
    for (const bool closed : {false, true}) {
        const CXMLVocabulary& vocabulary = closed ? ClosedParagraphVocabulary() : TestVocabulary();
        std::unique_ptr<CClosedParagraphs> closing;
        if (closed) closing = std::make_unique<CClosedParagraphs>();
        for (const SCase& c : cases) {
            const std::string doc = ReadFile((std::filesystem::path(NIMBREL_TEST_DATA) / "fodt" / c.file).string());
            CStringSourceBase src(doc, &vocabulary);
            src.GetParser()->SetQuiet(true);
            ASSERT_TRUE(src.Load(u"office:document"));
            std::mt19937 rng(5);
            std::vector<SAppliedEdit> pending;
            for (size_t k = 0; k < c.steps.size(); ++k) {
                const SStep& step = c.steps[k];
                SCOPED_TRACE(testing::Message() << c.what << (closed ? " (closed paragraphs)" : "") << ", step " << k);
                if (step.undo) {
                    while (!pending.empty()) {
                        UndoEdit(src, pending.back());
                        pending.pop_back();
                    }
                }
                uint32_t near = 0;
                if (step.needle) {
                    const size_t from = step.after ? src.Text().find(step.after) : 0;
                    ASSERT_NE(from, std::string::npos) << step.after;
                    const size_t at = src.Text().find(step.needle, from);
                    ASSERT_NE(at, std::string::npos) << step.needle;
                    near = static_cast<uint32_t>(at + step.offset);
                    pending.push_back(ApplyEdit(src, {near, step.remove, step.insert}));
                }
                int paragraphEdits = 0;
                EXPECT_EQ(ReparseSaveAndCompare(src, vocabulary, rng, near, paragraphEdits), step.accepted);
                if (step.accepted) pending.clear();
            }
        }
    }
}

// ---- differential: saves with raw edits unread ----
//
// Sequences in which a save may come while raw edits are unread: raw edits (into closed
// paragraphs' text, inside embedded objects, at the root's end tag and behind it, anywhere),
// marks typed raw into text, undos of earlier edits, paragraphs opened and released, edits
// through the tree (a text node's text, an attribute, an element appended, an element
// deleted), ReparseDirty, Synchronize and SaveModified in any order. After every read the
// verdict and the tree are those of a full parse of the text (when no tree edit waits); a
// save answers true when the text it finds parses (and the tree is not out of step) unless
// a tree edit and a raw edit meet, which it says; a true save keeps every edit (each tree
// edit's mark is in the saved text, or gone for a deletion, and every raw mark still
// standing before it stands after it), keeps every byte when the tree was not edited, and
// its text loads again into the tree it leaves, which is clean; a refused save changes no
// byte.

namespace {

// The size of the seeded sequences: every document, paragraphs open and closed.
constexpr uint32_t kSequenceSeeds = 6;
constexpr int kSequenceSteps = 14;

// One step of a sequence.
enum class EStep {
    kEdit,
    kUndo,
    kReparse,
    kSynchronize,
    kSave,
    kOpenRelease,
    kTreeEdit,
    kRawMark
};

const char* StepName(EStep s) {
    switch (s) {
        case EStep::kEdit: return "edit";
        case EStep::kUndo: return "undo";
        case EStep::kReparse: return "ReparseDirty";
        case EStep::kSynchronize: return "Synchronize";
        case EStep::kSave: return "SaveModified";
        case EStep::kOpenRelease: return "open and release";
        case EStep::kTreeEdit: return "tree edit";
        case EStep::kRawMark: return "raw mark";
    }
    return "?";
}

struct SFullParse {
    bool ok = false;
    int32_t status = 0;
    uint32_t offset = 0;
    std::string canon;
};

SFullParse FullParse(const std::string& text, const CXMLVocabulary& vocabulary) {
    CStringSourceBase fresh(text, &vocabulary);
    fresh.GetParser()->SetQuiet(true);
    SFullParse r;
    r.ok = fresh.Load(u"office:document");
    r.status = fresh.GetParserErrorCode();
    r.offset = fresh.GetParserErrorOffset();
    if (r.ok) r.canon = Canon(fresh.GetRoot());
    return r;
}

// The paragraph (of the closed-paragraph vocabulary) holding `position`, or null.
CXMLElementBase* ParagraphAt(CStringSourceBase& src, uint32_t position) {
    for (CXMLElementBase* e = src.FindElementAt(position, nullptr); e; e = e->GetParent())
        if (e->IsKindOf(RUNTIME_CLASS(CTestParagraph))) return e;
    return nullptr;
}

SByteEdit DrawSequenceEdit(std::mt19937& rng, CStringSourceBase& src);

// A document under a sequence of steps, with the checks after each.
class CSequenceRun {
public:
    CSequenceRun(const std::string& text, const CXMLVocabulary& vocabulary)
        : m_src(text, &vocabulary), m_vocabulary(vocabulary) {
        m_src.GetParser()->SetQuiet(true);
        m_loaded = m_src.Load(u"office:document");
        m_lastGood = text;
    }
    bool Loaded() const { return m_loaded; }
    CStringSourceBase& Source() { return m_src; }
    bool CanUndo() const { return !m_applied.empty(); }
    bool Saved() const { return m_saves > 0; }

    void Edit(const SByteEdit& edit) {
        SAppliedEdit applied = ApplyEdit(m_src, edit);
        NoteRaw(applied.at, static_cast<uint32_t>(applied.removed.size()),
                static_cast<uint32_t>(applied.inserted.size()));
        m_applied.push_back(std::move(applied));
        m_unread = true;
    }
    void Undo() {
        const SAppliedEdit applied = m_applied.back();
        m_applied.pop_back();
        // An edit the text was read with: its undo is a raw edit of its own, unread.
        const bool wasRead = m_applied.size() < m_readApplied;
        UndoEdit(m_src, applied);
        const uint32_t at = applied.at;
        NoteRaw(at, static_cast<uint32_t>(applied.inserted.size()), static_cast<uint32_t>(applied.removed.size()));
        if (wasRead) {
            m_readApplied = std::min(m_readApplied, m_applied.size());
            m_applied.push_back({at, applied.inserted, applied.removed});
        }
        m_unread = true;
    }
    // Every raw edit made since the text was last read undone, last first: the way out of a
    // refusal that keeps the tree's edits.
    void UndoUnread() {
        while (m_applied.size() > m_readApplied) Undo();
        const std::string& text = m_src.Text();
        std::erase_if(m_rawMarks, [&](const std::string& m) { return text.find(m) == std::string::npos; });
    }
    // Opens the paragraph at `position` (its content read) and releases it (its content
    // given up), as an editor does to show it; nothing when no clean paragraph stands there.
    void OpenRelease(uint32_t position) {
        CXMLElementBase* p = ParagraphAt(m_src, position);
        if (!p || p->IsDirty() || m_src.IsOutOfStep()) return;
        const bool was = CTestParagraph::s_open;
        CTestParagraph::s_open = true;
        const bool opened = m_src.ReparseElement(p, &m_vocabulary);
        CTestParagraph::s_open = was;
        if (!opened) return;
        EXPECT_TRUE(p->RemoveAllChildren());
        EXPECT_FALSE(p->IsDirty()) << "opening a clean paragraph made it dirty";
    }
    // A change through the tree, of one of four kinds: a text node's text, an attribute (of a
    // closed paragraph, whose content is in the text only, two times in five), an element
    // appended to a container, an element deleted (one an earlier save wrote). Each leaves a
    // mark that the saved text must hold (or, for a deletion, no longer hold).
    void TreeEdit(std::mt19937& rng) {
        if (m_src.IsOutOfStep()) return;
        CXMLElementBase* root = m_src.GetRoot();
        const std::string n = std::to_string(++m_marks);
        const uint32_t kind = rng() % 5;
        switch (kind) {
            case 0: {
                std::vector<CXMLElementBase*> nodes, stack{root};
                while (!stack.empty()) {
                    CXMLElementBase* e = stack.back();
                    stack.pop_back();
                    if (e->IsWrittenWithParent() && e->GetTextLength() > 0) nodes.push_back(e);
                    for (int32_t i = 0; i < e->GetChildCount(); ++i)
                        stack.push_back(e->GetChild(static_cast<uint32_t>(i)));
                }
                if (nodes.empty()) break;
                SetTextWith(nodes[rng() % nodes.size()], n);
                return;
            }
            case 1:
            case 4: {
                // Case 4: a closed paragraph's, when the tree has one.
                CXMLElementBase* e = PickEditableElement(rng, root, kind == 4 ? EPick::kParagraph : EPick::kAttributes);
                MarkWith(e, n);
                return;
            }
            case 2: {
                // A saved element appended earlier goes, when there is one.
                std::vector<CXMLElementBase*> added, stack{root};
                while (!stack.empty()) {
                    CXMLElementBase* e = stack.back();
                    stack.pop_back();
                    const char16_t* name = e->GetName();
                    uint32_t end = 0;
                    if (name && std::u16string_view(name) == u"test:added" && e->GetRange(&end) < end)
                        added.push_back(e);
                    for (int32_t i = 0; i < e->GetChildCount(); ++i)
                        stack.push_back(e->GetChild(static_cast<uint32_t>(i)));
                }
                if (added.empty()) break;
                CXMLElementBase* gone = added[rng() % added.size()];
                const char16_t* mark = nullptr;
                if (!gone->GetAttribute(u"test:n", &mark)) break;
                m_absent.push_back("test:n=\"" + nimbrel::platform::Utf16ToUtf8(mark) + "\"");
                std::erase(m_present, m_absent.back());
                std::erase_if(m_treeRecords, [&](const STreeRecord& r) { return gone->IsAncestorOf(r.node); });
                m_treeRecords.push_back({ETreeEdit::kDelete, gone->GetParent()});
                EXPECT_TRUE(gone->GetParent()->DeleteChild(gone));
                m_treeEdited = true;
                return;
            }
            default: break;
        }
        // An element appended to a container, as the transcript writer appends a paragraph.
        CXMLElementBase* container = PickEditableElement(rng, root, EPick::kContainer);
        if (container->GetTextLength() != 0) return;
        InsertWith(container, static_cast<uint32_t>(container->GetChildCount()), n);
    }
    // The tree edits above, each on a given element: a mark set as an attribute of `e`, a text
    // node's text replaced by a mark, a new element inserted at `index` in `container`, an
    // element deleted (every mark in it then absent from the saved text, and every raw mark
    // typed into its bytes given up).
    void Mark(CXMLElementBase* e) { MarkWith(e, std::to_string(++m_marks)); }
    void SetText(CXMLElementBase* node) { SetTextWith(node, std::to_string(++m_marks)); }
    CXMLElementBase* Insert(CXMLElementBase* container, uint32_t index) {
        return InsertWith(container, index, std::to_string(++m_marks));
    }
    void Delete(CXMLElementBase* gone) {
        CXMLElementBase* parent = gone->GetParent();
        uint32_t end = 0;
        const uint32_t start = gone->GetRange(&end);
        if (start < end && end <= m_src.Text().size()) {
            const std::string bytes = m_src.Text().substr(start, end - start);
            std::erase_if(m_rawMarks, [&](const std::string& m) { return bytes.find(m) != std::string::npos; });
        }
        std::vector<CXMLElementBase*> stack{gone};
        while (!stack.empty()) {
            CXMLElementBase* e = stack.back();
            stack.pop_back();
            for (const auto& [name, shown] : {std::pair{u"test:round", "test:round"}, std::pair{u"test:n", "test:n"}}) {
                const char16_t* value = nullptr;
                if (!e->GetAttribute(name, &value) || !value) continue;
                std::string mark = nimbrel::platform::Utf16ToUtf8(value);
                std::string escaped;
                for (const char c : mark) escaped += c == '"' ? std::string("&quot;") : std::string(1, c);
                m_absent.push_back(std::string(shown) + "=\"" + escaped + "\"");
                std::erase(m_present, m_absent.back());
            }
            if (e->IsWrittenWithParent() && e->GetTextLength() > 0) {
                // A text node's mark, set through the tree.
                const std::string escaped = Escaped(nimbrel::platform::Utf16ToUtf8(e->GetText()));
                if (std::find(m_present.begin(), m_present.end(), escaped) != m_present.end()) {
                    std::erase(m_present, escaped);
                    m_absent.push_back(escaped);
                }
            }
            for (int32_t i = 0; i < e->GetChildCount(); ++i) stack.push_back(e->GetChild(static_cast<uint32_t>(i)));
        }
        std::erase_if(m_treeRecords, [&](const STreeRecord& r) { return gone->IsAncestorOf(r.node); });
        m_treeRecords.push_back({ETreeEdit::kDelete, parent});
        EXPECT_TRUE(parent->DeleteChild(gone));
        m_treeEdited = true;
    }
    size_t AppliedCount() const { return m_applied.size(); }
    bool Attached(const CXMLElementBase* e) const { return InTree(e); }
    // A save, or a read, where nothing may be refused for the tree's edits: every raw edit
    // since the text was last read is undone. A refusal is a failure.
    bool SaveAfterUndo() {
        m_wayOut = true;
        const bool saved = Save();
        m_wayOut = false;
        return saved;
    }
    void ReadAfterUndo(bool synchronize) {
        m_wayOut = true;
        Read(synchronize);
        m_wayOut = false;
    }
    // A mark typed raw into a paragraph's text (kept until a later raw edit cuts it).
    void RawMark(std::mt19937& rng) {
        SByteEdit edit = DrawSequenceEdit(rng, m_src);
        const std::string mark = "r" + std::to_string(++m_marks) + "r";
        edit.remove = 0;
        edit.insert = mark;
        Edit(edit);
        m_rawMarks.push_back(mark);
    }
    // A refusal because a tree edit and a raw edit meet, or because a whole read would drop
    // tree edits: both stay pending, and a load gives them up to go on.
    bool RefusedToKeepEdits() const {
        const std::u16string why = m_src.GetParserErrorText();
        return why.find(u"meet the raw edits") != std::u16string::npos ||
               why.find(u"would drop") != std::u16string::npos;
    }
    // Whether a tree edit made since the last save and a raw edit made since the last read
    // meet: the raw edit lies where the tree's edit is
    // written before the read. A tree edit writes an element changed itself whole (its
    // start tag alone when its children stand in the text), a text node from itself to its
    // parent's end tag, a new element at its place (its container whole when that was an
    // empty element), and, in a container whose child was deleted, the container's content
    // between its remaining children.
    bool EditsMeet() const {
        const auto meets = [](uint32_t from, uint32_t to, const SRawPlace& raw) {
            // (A place where the tree puts bytes in meets raw bytes put in beside it: they may
            // hold tags.)
            if (from == to) return raw.start < raw.end && raw.start <= from && from <= raw.end;
            return raw.start < raw.end ? from < raw.end && raw.start < to : from < raw.start && raw.start < to;
        };
        const auto tagged = [](CXMLElementBase* e) { return dynamic_cast<CXMLElement*>(e); };
        for (const STreeRecord& r : m_treeRecords) {
            // A raw deletion took out the element that holds the tree's edit.
            if (!m_rawPlaces.empty() && !InTree(r.node)) return true;
            for (const SRawPlace& raw : m_rawPlaces) {
                uint32_t end = 0;
                const uint32_t start = r.node->GetRange(&end);
                switch (r.kind) {
                    case ETreeEdit::kAttribute: {
                        bool childInText = false;
                        for (int32_t i = 0; i < r.node->GetChildCount(); ++i) {
                            uint32_t ce = 0;
                            CXMLElementBase* c = r.node->GetChild(static_cast<uint32_t>(i));
                            if (!c->IsNotInFile() && c->GetRange(&ce) < ce) childInText = true;
                        }
                        CXMLElement* e = tagged(r.node);
                        const bool tagOnly = e && e->GetEndTagLength() > 0 && childInText;
                        if (meets(start, tagOnly ? start + e->GetStartTagLength() : end, raw)) return true;
                        break;
                    }
                    case ETreeEdit::kText: {
                        uint32_t parentEnd = 0;
                        r.node->GetParent()->GetRange(&parentEnd);
                        if (meets(start, parentEnd, raw)) return true;
                        break;
                    }
                    case ETreeEdit::kAppend: {
                        // Behind the child before it (or at the content's start).
                        CXMLElementBase* c = r.node->GetParent();
                        uint32_t cEnd = 0;
                        const uint32_t cStart = c->GetRange(&cEnd);
                        CXMLElement* ce = tagged(c);
                        if (!ce || ce->GetEndTagLength() == 0) {
                            if (meets(cStart, cEnd, raw)) return true;
                            break;
                        }
                        uint32_t at = cStart + ce->GetStartTagLength();
                        CXMLElementBase* before = r.node->GetPreviousSibling();
                        if (before) before->GetRange(&at);
                        if (meets(at, at, raw)) return true;
                        break;
                    }
                    case ETreeEdit::kDelete: {
                        // Not strictly inside a remaining child, strictly inside the content.
                        CXMLElement* e = tagged(r.node);
                        if (!e) return true;
                        const uint32_t cs = start + e->GetStartTagLength(), ce = end - e->GetEndTagLength();
                        uint32_t from = cs;
                        for (int32_t i = 0; i <= r.node->GetChildCount(); ++i) {
                            uint32_t to = ce, next = ce;
                            if (i < r.node->GetChildCount()) {
                                to = r.node->GetChild(static_cast<uint32_t>(i))->GetRange(&next);
                            }
                            if (to > from && meets(from, to, raw)) return true;
                            from = std::max(from, next);
                        }
                        break;
                    }
                }
            }
        }
        return false;
    }
    void LoadAgain() {
        ++m_reloads;
        if (!m_src.Load(u"office:document")) {
            // The raw edits left text no parse accepts: back to the text last read or saved.
            m_src.m_text = m_lastGood;
            ASSERT_TRUE(m_src.Load(u"office:document"));
        }
        m_applied.clear();
        m_present.clear();
        m_absent.clear();
        m_unread = false;
        m_treeEdited = false;
        m_paragraphChanged = false;
        NoteRead();
        m_treeRecords.clear();
    }
    // ReparseDirty or Synchronize: the verdict of a full parse, and its tree when both accept
    // and no tree edit waits to be saved; the tree's edits stay. A refused read reads and
    // writes nothing and leaves the tree in step; where it refused a tree edit and a raw edit
    // together, they meet, and undoing the raw edits lets the next save keep the tree's.
    void Read(bool synchronize) {
        const std::string before = m_src.Text();
        const bool ok = synchronize ? m_src.Synchronize() : m_src.ReparseDirty();
        const SFullParse full = FullParse(m_src.Text(), m_vocabulary);
        EXPECT_FALSE(m_src.IsOutOfStep()) << "a read left the tree out of step";
        if (!ok) {
            EXPECT_TRUE(m_src.Text() == before) << "a refused read changed the text";
            if (m_wayOut) {
                ADD_FAILURE() << "the read after the raw edits were undone was refused: " << Why();
                return;
            }
            EXPECT_EQ(m_src.GetParserErrorText().rfind(u"Nothing read: ", 0), 0u) << Why();
            if (RefusedToKeepEdits()) {
                EXPECT_TRUE(EditsMeet()) << "a read refused edits that do not meet: " << Why();
                ++m_conflicts;
                WayOut();
                return;
            }
            if (full.ok) {
                // The tree's edits, written, would leave text a parse refuses.
                EXPECT_TRUE(m_treeEdited) << "a read of text that parses was refused: " << Verdicts(full);
                WayOut();
            }
            return;
        }
        EXPECT_TRUE(full.ok) << Verdicts(full);
        m_unread = false;
        m_lastGood = m_src.Text();
        NoteRead();
        if (!full.ok || m_treeEdited) return;
        EXPECT_FALSE(m_src.GetRoot()->IsDirty()) << "a read left the tree dirty";
        EXPECT_TRUE(Canon(m_src.GetRoot()) == full.canon) << "the tree differs from a full parse";
    }
    // SaveModified: true when the text it finds parses, unless a tree edit and a raw edit
    // meet, or the tree's edits written would leave text a parse refuses (each said so); a
    // false save writes nothing, and undoing the raw edits since the last read is a way out
    // that keeps every tree edit. A true save keeps every edit: the tree's marks are in the
    // saved text, the raw marks still are, and the text loads into the tree.
    bool Save() {
        const bool outOfStep = m_src.IsOutOfStep();
        const std::string before = m_src.Text();
        const SFullParse full = FullParse(before, m_vocabulary);
        const bool saved = m_src.SaveModified();
        if (!saved) {
            EXPECT_TRUE(m_src.Text() == before) << "a refused save changed the text";
            EXPECT_EQ(m_src.GetParserErrorText().rfind(u"Nothing saved", 0), 0u);
            EXPECT_NE(m_src.GetParserErrorCode(), 0);
            EXPECT_FALSE(m_src.IsOutOfStep()) << "a refused save left the tree out of step";
            if (m_wayOut) {
                ADD_FAILURE() << "the save after the raw edits were undone was refused: " << Why();
                return false;
            }
            if (RefusedToKeepEdits()) {
                EXPECT_TRUE(EditsMeet()) << "a save refused edits that do not meet: " << Why();
                ++m_conflicts;
                WayOut();
                return false;
            }
            if (full.ok) {
                EXPECT_TRUE(m_treeEdited) << "a save of text that parses was refused: " << Verdicts(full);
                ++m_wouldNotParse;
                WayOut();
            }
            return false;
        }
        EXPECT_TRUE(full.ok && !outOfStep) << (outOfStep ? "out of step; " : "") << Verdicts(full);
        ++m_saves;
        if (m_treeEdited && m_unread) ++m_bothKept;
        if (m_paragraphChanged) ++m_paragraphSaves;
        m_paragraphChanged = false;
        EXPECT_FALSE(m_src.GetRoot()->IsDirty()) << "a save left the tree dirty";
        const std::string& after = m_src.Text();
        for (const std::string& mark : m_present)
            EXPECT_NE(after.find(mark), std::string::npos) << "a tree edit is not in the saved text: " << mark;
        for (const std::string& mark : m_absent)
            EXPECT_EQ(after.find(mark), std::string::npos) << "a deleted element is still in the saved text: " << mark;
        std::erase_if(m_rawMarks, [&](const std::string& m) { return before.find(m) == std::string::npos; });
        for (const std::string& mark : m_rawMarks)
            EXPECT_NE(after.find(mark), std::string::npos) << "a raw edit is not in the saved text: " << mark;
        if (!m_treeEdited) {
            EXPECT_TRUE(after == before) << "a save of edits that were all raw changed the text";
        } else if (after != before) {
            m_applied.clear();  // the earlier edits' places are gone
        }
        m_present.clear();
        m_absent.clear();
        m_unread = false;
        m_treeEdited = false;
        m_treeRecords.clear();
        m_lastGood = after;
        NoteRead();
        // The saved file loads again, into the tree the save left.
        const SFullParse again = FullParse(after, m_vocabulary);
        EXPECT_TRUE(again.ok) << "the saved text does not load: " << Verdicts(again);
        if (again.ok) {
            EXPECT_TRUE(Canon(m_src.GetRoot()) == again.canon) << "the saved text loads into another tree";
        }
        // With nothing edited since, the tree is in step: a Synchronize has nothing to read
        // and a ReparseDirty agrees with the full parse.
        EXPECT_TRUE(m_src.Synchronize());
        EXPECT_TRUE(m_src.ReparseDirty());
        EXPECT_TRUE(Canon(m_src.GetRoot()) == again.canon) << "a read after the save changed the tree";
        EXPECT_TRUE(ParagraphContents(after, m_vocabulary) == ParagraphContents(before, m_vocabulary))
            << "a paragraph's content changed in the save";
        return true;
    }
    int Conflicts() const { return m_conflicts; }
    int WouldNotParse() const { return m_wouldNotParse; }
    int WaysOut() const { return m_waysOut; }
    // True saves that wrote a closed paragraph changed through the tree.
    int ParagraphSaves() const { return m_paragraphSaves; }
    int BothKept() const { return m_bothKept; }

private:
    // Where a raw edit made since the last read lies: bytes it put in [start, end), or an
    // empty range where it took bytes out. Later raw edits move it as they move the text.
    struct SRawPlace {
        uint32_t start, end;
    };
    enum class ETreeEdit {
        kText,
        kAttribute,
        kAppend,
        kDelete  // node: the deleted element's parent
    };
    struct STreeRecord {
        ETreeEdit kind;
        CXMLElementBase* node;
    };
    void SetTextWith(CXMLElementBase* node, const std::string& n) {
        // Raw marks typed into this text are replaced with it.
        const std::string old = nimbrel::platform::Utf16ToUtf8(node->GetText());
        std::erase_if(m_rawMarks, [&](const std::string& m) { return old.find(m) != std::string::npos; });
        std::erase(m_present, Escaped(old));  // a mark set before in this text
        const std::u16string text = u"t<&>" + nimbrel::platform::Utf8ToUtf16(n) + u"t";
        EXPECT_TRUE(node->SetText(text.c_str()));
        m_treeRecords.push_back({ETreeEdit::kText, node});
        m_present.push_back("t&lt;&amp;&gt;" + n + "t");
        m_treeEdited = true;
    }
    void MarkWith(CXMLElementBase* e, const std::string& n) {
        if (e->IsKindOf(RUNTIME_CLASS(CTestParagraph))) m_paragraphChanged = true;
        // A mark set before on this element is replaced.
        const char16_t* was = nullptr;
        if (e->GetAttribute(u"test:round", &was) && was) {
            std::string escaped;
            for (const char c : nimbrel::platform::Utf16ToUtf8(was)) escaped += c == '"' ? "&quot;" : std::string(1, c);
            std::erase(m_present, "test:round=\"" + escaped + "\"");
        }
        const std::u16string value = u"a\"" + nimbrel::platform::Utf8ToUtf16(n) + u"\"";
        EXPECT_TRUE(e->SetAttribute(u"test:round", value.c_str()));
        e->SetModified();
        m_treeRecords.push_back({ETreeEdit::kAttribute, e});
        m_present.push_back("test:round=\"a&quot;" + n + "&quot;\"");
        m_treeEdited = true;
    }
    CXMLElementBase* InsertWith(CXMLElementBase* container, uint32_t index, const std::string& n) {
        CXMLInsertOne inserter(u"test:added", RUNTIME_CLASS(CXMLAttributesElement), 1);
        CXMLElementBase* made = nullptr;
        EXPECT_TRUE(container->InsertAt(index, inserter, &made));
        if (!made) return nullptr;
        EXPECT_TRUE(made->SetAttribute(u"test:n", nimbrel::platform::Utf8ToUtf16(n).c_str()));
        m_treeRecords.push_back({ETreeEdit::kAppend, made});
        m_present.push_back("test:n=\"" + n + "\"");
        m_treeEdited = true;
        return made;
    }
    // Text as the writer writes it: '<', '>' and '&' escaped.
    static std::string Escaped(const std::string& text) {
        std::string escaped;
        for (const char c : text)
            escaped += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
        return escaped;
    }
    // Whether `e` still stands in the tree: a raw deletion takes elements out without
    // touching their parent pointers.
    bool InTree(const CXMLElementBase* e) const {
        for (; e && e != m_src.GetRoot(); e = e->GetParent()) {
            const CXMLElementBase* parent = e->GetParent();
            if (!parent) return false;
            bool found = false;
            for (int32_t i = 0; i < parent->GetChildCount() && !found; ++i)
                found = parent->GetChild(static_cast<uint32_t>(i)) == e;
            if (!found) return false;
        }
        return e != nullptr;
    }
    void NoteRaw(uint32_t at, uint32_t removed, uint32_t inserted) {
        if (removed > 0) {
            const uint64_t to = static_cast<uint64_t>(at) + removed;
            const auto map = [&](uint32_t x) {
                return x <= at ? x : x >= to ? static_cast<uint32_t>(x - removed) : at;
            };
            for (SRawPlace& p : m_rawPlaces) p = {map(p.start), map(p.end)};
            m_rawPlaces.push_back({at, at});
        }
        if (inserted > 0) {
            for (SRawPlace& p : m_rawPlaces) {
                if (at <= p.start) {
                    p.start += inserted;
                    p.end += inserted;
                } else if (at < p.end) {
                    p.end += inserted;
                }
            }
            m_rawPlaces.push_back({at, at + inserted});
        }
    }
    // The text was read (or saved): what is unread starts here.
    void NoteRead() {
        m_rawPlaces.clear();
        m_readApplied = m_applied.size();
    }
    // The way out of a refusal: the raw edits since the last read undone, then a save that
    // must keep every tree edit.
    void WayOut() {
        ++m_waysOut;
        UndoUnread();
        m_wayOut = true;
        Save();
        m_wayOut = false;
    }
    std::string Why() const { return nimbrel::platform::Utf16ToUtf8(m_src.GetParserErrorText()); }
    std::string Verdicts(const SFullParse& full) const {
        std::ostringstream s;
        s << "ours: status " << m_src.GetParserErrorCode() << " at " << m_src.GetParserErrorOffset()
          << "; full parse: status " << full.status << " at " << full.offset;
        return s.str();
    }

    CStringSourceBase m_src;
    const CXMLVocabulary& m_vocabulary;
    bool m_loaded = false;
    std::vector<SAppliedEdit> m_applied;  // oldest first; undone last first
    bool m_unread = false;
    bool m_treeEdited = false;
    int m_saves = 0;
    int m_marks = 0;
    // What the next true save's text must hold, and must no longer hold.
    std::vector<std::string> m_present, m_absent;
    // Marks typed raw, which every true save keeps while they stand in the text.
    std::vector<std::string> m_rawMarks;
    int m_conflicts = 0, m_bothKept = 0, m_reloads = 0, m_wouldNotParse = 0, m_waysOut = 0;
    std::vector<SRawPlace> m_rawPlaces;
    std::vector<STreeRecord> m_treeRecords;  // the tree's edits not written yet
    size_t m_readApplied = 0;  // m_applied's edits before this one were read
    bool m_wayOut = false;
    bool m_paragraphChanged = false;  // a closed paragraph's attribute changed since the last save
    int m_paragraphSaves = 0;
    std::string m_lastGood;  // the text last read or saved
};

// A raw edit aimed at the places a save with unread edits once got wrong: the text of a
// (closed) paragraph, an attribute inside an embedded object, the root's end tag and the
// bytes just behind it; else anywhere, as DrawEdit draws.
SByteEdit DrawSequenceEdit(std::mt19937& rng, CStringSourceBase& src) {
    const std::string& text = src.Text();
    const uint32_t length = static_cast<uint32_t>(text.size());
    CXMLElementBase* root = src.GetRoot();
    uint32_t rootEnd = 0;
    root->GetRange(&rootEnd);
    uint32_t rootContentEnd = 0;
    root->GetContentRange(&rootContentEnd);
    const auto elements = [&](auto&& keep) {
        std::vector<CXMLElementBase*> found, stack{root};
        while (!stack.empty()) {
            CXMLElementBase* e = stack.back();
            stack.pop_back();
            if (keep(e)) found.push_back(e);
            for (int32_t i = 0; i < e->GetChildCount(); ++i) stack.push_back(e->GetChild(static_cast<uint32_t>(i)));
        }
        return found;
    };
    const auto named = [](CXMLElementBase* e, std::u16string_view prefix) {
        const char16_t* n = e->GetName();
        return n && std::u16string_view(n).substr(0, prefix.size()) == prefix;
    };
    SByteEdit edit;
    switch (rng() % 8) {
        case 0: {
            // A character typed into a paragraph's text, or one deleted there.
            const auto paragraphs = elements([&](CXMLElementBase* e) {
                uint32_t end = 0;
                return (named(e, u"text:p") || named(e, u"text:h")) && e->GetContentRange(&end) < end;
            });
            if (paragraphs.empty()) break;
            uint32_t end = 0;
            const uint32_t start = paragraphs[rng() % paragraphs.size()]->GetContentRange(&end);
            edit.at = start + static_cast<uint32_t>(rng() % (end - start));
            if (rng() % 3 == 0) {
                edit.remove = 1;
            } else {
                edit.insert = rng() % 2 ? "x" : "\xC3\xA9";
            }
            return edit;
        }
        case 1: {
            // An attribute deleted from an element inside an embedded object (or any element).
            auto inside = elements([&](CXMLElementBase* e) {
                return !e->IsWrittenWithParent() && (named(e, u"chart:") || named(e, u"table:") || named(e, u"draw:"));
            });
            if (inside.empty()) inside = elements([](CXMLElementBase* e) { return !e->IsWrittenWithParent(); });
            CXMLElementBase* e = inside[rng() % inside.size()];
            const uint32_t start = e->GetRange(nullptr);
            const uint32_t contentStart = e->GetContentRange(nullptr);
            if (contentStart <= start || contentStart > length) break;
            const std::string tag = text.substr(start, contentStart - start);
            std::vector<size_t> spaces;
            for (size_t i = 0; i < tag.size(); ++i)
                if (tag[i] == ' ') spaces.push_back(i);
            if (spaces.empty()) break;
            const size_t from = spaces[rng() % spaces.size()];
            const size_t open = tag.find('"', from);
            const size_t close = open == std::string::npos ? open : tag.find('"', open + 1);
            if (close == std::string::npos) break;
            edit.at = start + static_cast<uint32_t>(from);
            edit.remove = static_cast<uint32_t>(close + 1 - from);
            return edit;
        }
        case 2: {
            // The root's end tag: bytes of it deleted (an undo may type them back) or one typed.
            if (rootContentEnd >= rootEnd || rootEnd > length) break;
            edit.at = rootContentEnd + static_cast<uint32_t>(rng() % (rootEnd - rootContentEnd));
            if (rng() % 4 == 0) {
                edit.insert = "x";
            } else {
                edit.remove = std::min<uint32_t>(1 + static_cast<uint32_t>(rng() % 3), rootEnd - edit.at);
            }
            return edit;
        }
        case 3: {
            // Just behind the root's end tag: a character, a comment or white space.
            if (rootEnd > length) break;
            edit.at = rng() % 2 ? rootEnd : length;
            static const char* const kBehind[] = {"x", " ", "<!--c-->", "\n", "<a/>", "&amp;"};
            edit.insert = kBehind[rng() % std::size(kBehind)];
            return edit;
        }
        default: break;
    }
    return DrawEdit(rng, text, root);
}

}  // namespace

TEST(ReparseDifferential, SavesWithUnreadEditsAgreeWithAFullParse) {
    const std::vector<std::filesystem::path> files = OfficeDocumentFiles();
    ASSERT_GE(files.size(), 2u);
    int saves = 0, refusedSaves = 0, unreadSaves = 0, bothKept = 0, conflicts = 0, paragraphSaves = 0, waysOut = 0;
    for (const bool closed : {false, true}) {
        const CXMLVocabulary& vocabulary = closed ? ClosedParagraphVocabulary() : TestVocabulary();
        std::unique_ptr<CClosedParagraphs> closing;
        if (closed) closing = std::make_unique<CClosedParagraphs>();
        for (const std::filesystem::path& path : files) {
            const std::string original = ReadFile(path.string());
            for (uint32_t seed = 1; seed <= kSequenceSeeds; ++seed) {
                std::mt19937 rng(seed * 15485863u + static_cast<uint32_t>(original.size()) + (closed ? 1u : 0u));
                CSequenceRun run(original, vocabulary);
                ASSERT_TRUE(run.Loaded()) << path;
                bool unread = false;
                for (int step = 0; step < kSequenceSteps; ++step) {
                    const uint32_t roll = rng() % 16;
                    EStep kind = roll < 4    ? EStep::kEdit
                                 : roll < 6  ? EStep::kRawMark
                                 : roll < 7  ? EStep::kUndo
                                 : roll < 8  ? EStep::kReparse
                                 : roll < 9  ? EStep::kSynchronize
                                 : roll < 12 ? EStep::kSave
                                 : roll < 13 ? EStep::kOpenRelease
                                             : EStep::kTreeEdit;
                    if (kind == EStep::kUndo && !run.CanUndo()) kind = EStep::kEdit;
                    std::ostringstream what;
                    what << StepName(kind);
                    SByteEdit edit;
                    if (kind == EStep::kEdit) {
                        edit = DrawSequenceEdit(rng, run.Source());
                        what << " at " << edit.at << " remove " << edit.remove << " insert [" << edit.insert << "]";
                    }
                    const uint32_t position = static_cast<uint32_t>(rng() % (run.Source().Text().size() + 1));
                    SCOPED_TRACE(testing::Message() << path.filename() << (closed ? " closed" : " open") << " seed "
                                                    << seed << " step " << step << ": " << what.str());
                    switch (kind) {
                        case EStep::kEdit: run.Edit(edit); break;
                        case EStep::kUndo: run.Undo(); break;
                        case EStep::kReparse: run.Read(false); break;
                        case EStep::kSynchronize: run.Read(true); break;
                        case EStep::kSave: {
                            if (unread) ++unreadSaves;
                            if (!run.Save()) ++refusedSaves;
                            ++saves;
                            break;
                        }
                        case EStep::kOpenRelease: run.OpenRelease(position); break;
                        case EStep::kTreeEdit: run.TreeEdit(rng); break;
                        case EStep::kRawMark: run.RawMark(rng); break;
                    }
                    if (kind == EStep::kEdit || kind == EStep::kUndo || kind == EStep::kRawMark) unread = true;
                    if (kind == EStep::kReparse || kind == EStep::kSynchronize || kind == EStep::kSave) unread = false;
                    if (HasFailure()) return;
                }
                bothKept += run.BothKept();
                conflicts += run.Conflicts();
                paragraphSaves += run.ParagraphSaves();
                waysOut += run.WaysOut();
            }
        }
    }
    // Saves came with edits unread, and some of them found text no parse accepts; saves with
    // tree edits and raw edits both waiting kept both, some where they met were refused, and
    // after each refusal of tree edits undoing the raw edits let the next save keep them.
    EXPECT_GT(unreadSaves, 50);
    EXPECT_GT(refusedSaves, 10);
    EXPECT_GT(bothKept, 5) << conflicts << " refused where they met";
    EXPECT_GT(conflicts, 0) << bothKept << " kept both";
    EXPECT_GT(waysOut, 2);
    // Saves wrote closed paragraphs whose attributes changed through the tree.
    EXPECT_GT(paragraphSaves, 2) << "saves of a changed closed paragraph";
    EXPECT_GT(saves, refusedSaves);
}

// ---- differential: raw deletions of whole elements, undone ----
//
// Sequences around one raw deletion that takes a run of whole sibling elements out of the
// tree (paragraphs, table rows, list items, styles...), beginning at an element's start,
// inside the text at the end of the sibling before it (whose end tag goes too) or in the
// white space behind that sibling, and ending at an element's end or at the next sibling's
// start; each sibling carries a mark an earlier save wrote. Before the deletion: tree edits
// inside the elements it takes out and on their neighbours. Between it and its undo: tree
// edits on the neighbours and elsewhere, elements inserted and deleted through the tree
// among the same parent's children (next to the deleted run and away from it), other raw
// edits, undone. Then the deletion undone exactly (its bytes at its place in one piece, as
// the last raw edit), or first not exactly (other bytes, or its bytes in two pieces) and
// then by the way out (those taken out again, last first, and the deleted bytes put back in
// one piece), or by a save's refusal and the way out it takes. After the undo the source's
// log is empty, the elements are back in the tree, and no read or save is refused; judged
// step by step as above.

namespace {

constexpr uint32_t kUndoSeeds = 4;

// The element whose test:round attribute is `value`, or null.
CXMLElementBase* FindMarked(CXMLElementBase* root, const std::u16string& value) {
    std::vector<CXMLElementBase*> stack{root};
    while (!stack.empty()) {
        CXMLElementBase* e = stack.back();
        stack.pop_back();
        const char16_t* v = nullptr;
        if (!e->IsWrittenWithParent() && e->GetAttribute(u"test:round", &v) && v && value == v) return e;
        for (int32_t i = 0; i < e->GetChildCount(); ++i) stack.push_back(e->GetChild(static_cast<uint32_t>(i)));
    }
    return nullptr;
}

// The children of `parent` with tags and bytes in the text, in order.
std::vector<CXMLElementBase*> TaggedChildren(CXMLElementBase* parent) {
    std::vector<CXMLElementBase*> found;
    for (int32_t i = 0; i < parent->GetChildCount(); ++i) {
        CXMLElementBase* c = parent->GetChild(static_cast<uint32_t>(i));
        uint32_t end = 0;
        const uint32_t start = c->GetRange(&end);
        if (!c->IsWrittenWithParent() && !c->IsKindOf(RUNTIME_CLASS(CTestTextOnly)) && dynamic_cast<CXMLElement*>(c) &&
            start < end)
            found.push_back(c);
    }
    return found;
}

// The text nodes with text in `e`'s subtree.
std::vector<CXMLElementBase*> TextNodes(CXMLElementBase* e) {
    std::vector<CXMLElementBase*> nodes, stack{e};
    while (!stack.empty()) {
        CXMLElementBase* x = stack.back();
        stack.pop_back();
        if (x->IsWrittenWithParent() && x->GetTextLength() > 0) nodes.push_back(x);
        for (int32_t i = 0; i < x->GetChildCount(); ++i) stack.push_back(x->GetChild(static_cast<uint32_t>(i)));
    }
    return nodes;
}

// A paragraph of the closed kind in `e`'s subtree (its content is in the text only: a
// deletion through the tree would take content the tree does not hold).
bool HoldsClosedParagraph(CXMLElementBase* e) {
    std::vector<CXMLElementBase*> stack{e};
    while (!stack.empty()) {
        CXMLElementBase* x = stack.back();
        stack.pop_back();
        if (x->IsKindOf(RUNTIME_CLASS(CTestParagraph))) return true;
        for (int32_t i = 0; i < x->GetChildCount(); ++i) stack.push_back(x->GetChild(static_cast<uint32_t>(i)));
    }
    return false;
}

int32_t IndexIn(CXMLElementBase* parent, const CXMLElementBase* child) {
    for (int32_t i = 0; i < parent->GetChildCount(); ++i)
        if (parent->GetChild(static_cast<uint32_t>(i)) == child) return i;
    return -1;
}

// A parent of at least three tagged children: two times in three one of the runs a document
// edits (its body text, a table, a list, a table row), when the document has one.
CXMLElementBase* PickRunParent(std::mt19937& rng, CXMLElementBase* root) {
    std::vector<CXMLElementBase*> any, runs, stack{root};
    while (!stack.empty()) {
        CXMLElementBase* e = stack.back();
        stack.pop_back();
        if (e->IsWrittenWithParent()) continue;
        if (e->GetTextLength() == 0 && TaggedChildren(e).size() >= 3) {
            any.push_back(e);
            const char16_t* n = e->GetName();
            const std::u16string_view name = n ? n : u"";
            if (name == u"office:text" || name == u"table:table" || name == u"text:list" ||
                name == u"table:table-row" || name == u"text:list-item")
                runs.push_back(e);
        }
        for (int32_t i = 0; i < e->GetChildCount(); ++i) stack.push_back(e->GetChild(static_cast<uint32_t>(i)));
    }
    if (!runs.empty() && rng() % 3 != 0) return runs[rng() % runs.size()];
    return any.empty() ? nullptr : any[rng() % any.size()];
}

}  // namespace

TEST(ReparseDifferential, UndoneRawDeletionsOfWholeElementsKeepEveryTreeEdit) {
    const std::vector<std::filesystem::path> files = OfficeDocumentFiles();
    ASSERT_GE(files.size(), 2u);
    int exactUndos = 0, undosAfterParentEdits = 0, undosOfTreeEdited = 0, explicitWaysOut = 0, refusedWaysOut = 0;
    for (const bool closed : {false, true}) {
        const CXMLVocabulary& vocabulary = closed ? ClosedParagraphVocabulary() : TestVocabulary();
        std::unique_ptr<CClosedParagraphs> closing;
        if (closed) closing = std::make_unique<CClosedParagraphs>();
        for (const std::filesystem::path& path : files) {
            const std::string original = ReadFile(path.string());
            for (uint32_t seed = 1; seed <= kUndoSeeds; ++seed) {
                std::mt19937 rng(seed * 2654435761u + static_cast<uint32_t>(original.size()) + (closed ? 7u : 0u));
                CSequenceRun run(original, vocabulary);
                ASSERT_TRUE(run.Loaded()) << path;
                CStringSourceBase& src = run.Source();
                std::ostringstream steps;  // what a failure prints: the sequence so far
                SCOPED_TRACE(testing::Message()
                             << path.filename() << (closed ? " closed" : " open") << " seed " << seed);
                const auto stop = [&] {
                    if (!testing::Test::HasFailure()) return false;
                    ADD_FAILURE() << "steps:\n" << steps.str();
                    return true;
                };
                // Every sibling in a window of the parent's children marked; a few raw marks
                // and tree edits elsewhere; all saved.
                CXMLElementBase* parent = PickRunParent(rng, src.GetRoot());
                if (!parent) continue;
                {
                    std::vector<CXMLElementBase*> children = TaggedChildren(parent);
                    const size_t width = std::min<size_t>(children.size(), 8);
                    const size_t first = rng() % (children.size() - width + 1);
                    for (size_t k = first; k < first + width; ++k) run.Mark(children[k]);
                    steps << "marked " << width << " children of " << nimbrel::platform::Utf16ToUtf8(parent->GetName())
                          << "\n";
                }
                for (uint32_t k = rng() % 3; k > 0; --k) {
                    if (rng() % 2) {
                        run.RawMark(rng);
                        steps << "raw mark\n";
                    } else {
                        run.TreeEdit(rng);
                        steps << "tree edit\n";
                    }
                }
                run.Save();
                steps << "save\n";
                if (stop()) return;
                // The marked window found again (a random tree edit may have changed a mark).
                std::vector<CXMLElementBase*> marked;
                {
                    const std::string& text = src.Text();
                    for (size_t at = text.find("test:round=\""); at != std::string::npos;
                         at = text.find("test:round=\"", at + 1)) {
                        const size_t close = text.find('"', at + 12);
                        std::string value = text.substr(at + 12, close - at - 12);
                        for (size_t q; (q = value.find("&quot;")) != std::string::npos;) value.replace(q, 6, "\"");
                        if (CXMLElementBase* e = FindMarked(src.GetRoot(), nimbrel::platform::Utf8ToUtf16(value)))
                            marked.push_back(e);
                    }
                }
                parent = nullptr;
                for (CXMLElementBase* e : marked)
                    if (e->GetParent() && TaggedChildren(e->GetParent()).size() >= 2) parent = e->GetParent();
                if (!parent) continue;
                const std::vector<CXMLElementBase*> t = TaggedChildren(parent);
                const size_t count = t.size();
                const size_t i = rng() % count;
                const size_t j = i + rng() % std::min<size_t>(3, count - i);
                const std::string& text = src.Text();
                uint32_t from = t[i]->GetRange(nullptr), to = 0;
                t[j]->GetRange(&to);
                CXMLElementBase* before = i > 0 ? t[i - 1] : nullptr;
                CXMLElementBase* after = j + 1 < count ? t[j + 1] : nullptr;
                switch (rng() % 3) {
                    case 1: {
                        // Inside the text at the end of the sibling before.
                        if (!before) break;
                        uint32_t contentEnd = 0;
                        const uint32_t contentStart = before->GetContentRange(&contentEnd);
                        std::vector<uint32_t> places;
                        for (uint32_t k = 1; k <= 8 && contentEnd >= contentStart + k; ++k) {
                            const char c = text[contentEnd - k];
                            if (c == '<' || c == '>' || c == ';') break;
                            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) places.push_back(contentEnd - k);
                        }
                        if (!places.empty()) from = places[rng() % places.size()];
                        break;
                    }
                    case 2:
                        // From the end of the sibling before: the white space between goes too.
                        if (before) before->GetRange(&from);
                        break;
                    default: break;
                }
                if (after && rng() % 4 == 0) to = after->GetRange(nullptr);
                // Tree edits inside the elements the deletion takes out, and on a neighbour.
                bool treeEditedInside = false;
                if (rng() % 2) {
                    const size_t k = i + rng() % (j - i + 1);
                    const std::vector<CXMLElementBase*> nodes = TextNodes(t[k]);
                    if (!closed && !nodes.empty() && rng() % 2) {
                        run.SetText(nodes[rng() % nodes.size()]);
                        steps << "text of a node in child " << k << " set\n";
                    } else {
                        run.Mark(t[k]);
                        steps << "child " << k << " marked\n";
                    }
                    treeEditedInside = true;
                }
                if (before && rng() % 3 == 0) {
                    run.Mark(before);
                    steps << "child " << i - 1 << " marked\n";
                }
                const size_t deletion = run.AppliedCount();
                const std::string removed = text.substr(from, to - from);
                steps << "raw deletion at " << from << " of " << to - from << " bytes: children " << i << " to " << j
                      << " of " << count << " [" << text.substr(from, std::min<uint32_t>(to - from, 60)) << "...]\n";
                run.Edit({from, to - from, ""});
                if (stop()) return;
                // Between the deletion and its undo.
                std::set<const CXMLElementBase*> gone;
                std::vector<CXMLElementBase*> made;
                bool parentEdited = false;
                const auto usable = [&](CXMLElementBase* e) { return e && !gone.count(e) && run.Attached(e); };
                const auto named = [&](CXMLElementBase* e) {
                    const auto k = std::find(t.begin(), t.end(), e);
                    return k == t.end() ? std::string("an inserted element") : "child " + std::to_string(k - t.begin());
                };
                const auto neighbour = [&]() -> CXMLElementBase* {
                    // The sibling before or after the run, or one away from it.
                    const uint32_t pick = rng() % 3;
                    if (pick == 0) return before;
                    if (pick == 1) return after;
                    const size_t k = rng() % count;
                    return k >= i && k <= j ? nullptr : t[k];
                };
                for (uint32_t step = 1 + rng() % 4; step > 0; --step) {
                    switch (rng() % 6) {
                        case 0: {
                            CXMLElementBase* e = PickEditableElement(rng, src.GetRoot(), EPick::kAttributes);
                            steps << "the element at " << e->GetRange(nullptr) << " marked\n";
                            run.Mark(e);
                            break;
                        }
                        case 1: {
                            CXMLElementBase* e = neighbour();
                            if (!usable(e)) break;
                            run.Mark(e);
                            steps << named(e) << " now marked\n";
                            break;
                        }
                        case 2: {
                            CXMLElementBase* e = neighbour();
                            if (closed || !usable(e)) break;
                            const std::vector<CXMLElementBase*> nodes = TextNodes(e);
                            if (nodes.empty()) break;
                            run.SetText(nodes[rng() % nodes.size()]);
                            steps << "text of a node in " << named(e) << " now set\n";
                            break;
                        }
                        case 3: {
                            // Next to the deleted run, or at either end of the parent.
                            int32_t index = usable(before)  ? IndexIn(parent, before) + 1
                                            : usable(after) ? IndexIn(parent, after)
                                                            : 0;
                            switch (rng() % 4) {
                                case 1: index = std::max(index - 1, 0); break;
                                case 2: index = 0; break;
                                case 3: index = parent->GetChildCount(); break;
                                default: break;
                            }
                            CXMLElementBase* e = run.Insert(parent, static_cast<uint32_t>(index));
                            if (e) made.push_back(e);
                            parentEdited = true;
                            steps << "element inserted at index " << index << " of the parent\n";
                            break;
                        }
                        case 4: {
                            CXMLElementBase* e =
                                !made.empty() && rng() % 3 == 0 ? made[rng() % made.size()] : neighbour();
                            if (!usable(e) || (closed && HoldsClosedParagraph(e))) break;
                            steps << named(e) << " deleted through the tree\n";
                            gone.insert(e);
                            std::erase(made, e);
                            run.Delete(e);
                            parentEdited = true;
                            break;
                        }
                        default: {
                            if (rng() % 2) {
                                run.RawMark(rng);
                                steps << "raw mark\n";
                            } else {
                                const SByteEdit edit = DrawSequenceEdit(rng, src);
                                steps << "raw edit at " << edit.at << " remove " << edit.remove << " insert ["
                                      << edit.insert << "]\n";
                                run.Edit(edit);
                            }
                            if (rng() % 2) {
                                run.Undo();
                                steps << "undo\n";
                            }
                            break;
                        }
                    }
                    if (stop()) return;
                }
                // The undo.
                const auto undoDownTo = [&](size_t applied) {
                    while (run.AppliedCount() > applied) {
                        run.Undo();
                        steps << "undo\n";
                    }
                };
                if (rng() % 3 == 0) {
                    // Not exactly: other bytes (a letter changed), or the deleted bytes in two
                    // pieces, at the deletion's place as the last raw edits.
                    if (rng() % 2) undoDownTo(deletion + 1);
                    std::vector<size_t> letters;
                    for (size_t k = 0; k < removed.size(); ++k)
                        if (removed[k] >= 'a' && removed[k] <= 'z') letters.push_back(k);
                    if (!letters.empty() && (removed.size() < 2 || rng() % 2)) {
                        std::string other = removed;
                        const size_t changed = letters[rng() % letters.size()];
                        other[changed] = 'Q';
                        run.Edit({from, 0, other});
                        steps << "other bytes put back: byte " << changed << " of them a Q ["
                              << removed.substr(changed > 20 ? changed - 20 : 0, 40) << "]\n";
                    } else if (removed.size() >= 2) {
                        const size_t cut = 1 + rng() % (removed.size() - 1);
                        run.Edit({from, 0, removed.substr(0, cut)});
                        run.Edit({static_cast<uint32_t>(from + cut), 0, removed.substr(cut)});
                        steps << "the deleted bytes put back in two pieces, cut at " << cut << "\n";
                    }
                    if (stop()) return;
                    if (rng() % 2) {
                        // A save: true (the edits are read, the deletion with them: nothing
                        // left to undo), or refused, and then the way out it takes.
                        const int waysOut = run.WaysOut();
                        steps << "save\n";
                        run.Save();
                        if (run.WaysOut() > waysOut) ++refusedWaysOut;
                        if (stop()) return;
                        continue;
                    }
                    // The way out: the bytes put back taken out again, last first, then the
                    // deleted bytes put back in one piece.
                    undoDownTo(deletion);
                    EXPECT_TRUE(src.RawEditsAllUndone()) << "the way out did not cancel the deletion";
                    ++explicitWaysOut;
                } else {
                    undoDownTo(deletion);
                    EXPECT_TRUE(src.RawEditsAllUndone()) << "the deletion's exact undo did not cancel it";
                    ++exactUndos;
                    if (parentEdited) ++undosAfterParentEdits;
                    if (treeEditedInside) ++undosOfTreeEdited;
                }
                for (size_t k = i; k <= j; ++k)
                    EXPECT_TRUE(run.Attached(t[k])) << "child " << k << " is not back in the tree";
                if (stop()) return;
                // A tree edit on an element put back, then a read or not, and the save: none
                // refused, every edit kept.
                if (rng() % 2) {
                    const size_t k = i + rng() % (j - i + 1);
                    run.Mark(t[k]);
                    steps << "child " << k << ", put back, marked\n";
                }
                switch (rng() % 3) {
                    case 0:
                        steps << "ReparseDirty\n";
                        run.ReadAfterUndo(false);
                        break;
                    case 1:
                        steps << "Synchronize\n";
                        run.ReadAfterUndo(true);
                        break;
                    default: break;
                }
                steps << "save\n";
                run.SaveAfterUndo();
                if (stop()) return;
            }
        }
    }
    // Exact undos ran, some after the parent's children changed through the tree, some of
    // elements holding the tree's edits; so did the way out after bytes put back that were
    // no undo, taken by hand and by a refused save.
    const std::string counts = "exact undos " + std::to_string(exactUndos) + ", after the parent's children changed " +
                               std::to_string(undosAfterParentEdits) + ", of elements the tree changed " +
                               std::to_string(undosOfTreeEdited) + ", ways out " + std::to_string(explicitWaysOut) +
                               ", by a refused save " + std::to_string(refusedWaysOut);
    EXPECT_GT(exactUndos, 20) << counts;
    EXPECT_GT(undosAfterParentEdits, 8) << counts;
    EXPECT_GT(undosOfTreeEdited, 8) << counts;
    EXPECT_GT(explicitWaysOut, 3) << counts;
    EXPECT_GT(refusedWaysOut, 0) << counts;
}

// Sequences that once lost text or wrote text no parse accepts, each a save with raw edits
// unread, in the suite's documents (with paragraphs open and closed); judged step by step
// as above.
TEST(ReparseDifferential, SavesThatOnceLostTextOrWroteBrokenText) {
    struct SStep {
        EStep kind;
        const char* needle = nullptr;  // edits and paragraphs: at the first match
        int32_t offset = 0;  // from the match
        uint32_t remove = 0;
        const char* insert = "";
    };
    struct SCase {
        const char* what;
        const char* file;
        std::vector<SStep> steps;
    };
    const char* const kRootEnd = "</office:document>";
    const char* const kSequenceDecl = "<text:sequence-decl text:display-outline-level=\"0\" text:name=\"Table\"/>";
    const std::vector<SCase> cases = {
        {"a character typed into a paragraph's text",
         "lo-forms.fodt",
         {{EStep::kOpenRelease, "Witness "}, {EStep::kEdit, "Witness ", 3, 0, "x"}, {EStep::kSave}}},
        {"an attribute deleted inside an embedded chart",
         "lo-drawing.fodt",
         {{EStep::kOpenRelease, "<chart:data-point"}, {EStep::kEdit, " chart:repeated=\"2\"", 0, 19}, {EStep::kSave}}},
        {"the last bytes of the root's end tag deleted and typed back",
         "plain-text.fodt",
         {{EStep::kEdit, kRootEnd, 15, 3}, {EStep::kUndo}, {EStep::kSave}}},
        {"an element deleted and typed back",
         "exhibits.fodt",
         {{EStep::kEdit, kSequenceDecl, 0, static_cast<uint32_t>(std::strlen(kSequenceDecl))},
          {EStep::kUndo},
          {EStep::kSave},
          {EStep::kSynchronize}}},
        {"a character typed behind the root's end tag, then a save and reads",
         "transcript.fodt",
         {{EStep::kEdit, kRootEnd, 18, 0, "x"},
          {EStep::kSave},
          {EStep::kReparse},
          {EStep::kSynchronize},
          {EStep::kUndo},
          {EStep::kSave},
          {EStep::kSynchronize},
          {EStep::kSave}}},
        {"a second root typed behind a comment behind the root while a paragraph's text is edited",
         "plain-text.fodt",
         {{EStep::kEdit, kRootEnd, 18, 0, "<!--c-->"},
          {EStep::kReparse},
          {EStep::kEdit, "A paragraph after", 2, 0, "x"},
          {EStep::kEdit, kRootEnd, 26, 0, "<a/>"},
          {EStep::kReparse},
          {EStep::kSave},
          {EStep::kUndo},
          {EStep::kSynchronize},
          {EStep::kEdit, "paragraph after", 4, 0, "y"},
          {EStep::kEdit, kRootEnd, 26, 0, "<a/>"},
          {EStep::kSave},
          {EStep::kUndo},
          {EStep::kSave}}},
        {"a save between a raw edit and its undo",
         "lo-tables.fodt",
         {{EStep::kEdit, "Expression is faulty", 0, 11}, {EStep::kSave}, {EStep::kUndo}, {EStep::kSave}}},
    };
    for (const bool closed : {false, true}) {
        const CXMLVocabulary& vocabulary = closed ? ClosedParagraphVocabulary() : TestVocabulary();
        std::unique_ptr<CClosedParagraphs> closing;
        if (closed) closing = std::make_unique<CClosedParagraphs>();
        for (const SCase& c : cases) {
            const std::string doc = ReadFile((std::filesystem::path(NIMBREL_TEST_DATA) / "fodt" / c.file).string());
            CSequenceRun run(doc, vocabulary);
            ASSERT_TRUE(run.Loaded()) << c.file;
            for (size_t k = 0; k < c.steps.size(); ++k) {
                const SStep& step = c.steps[k];
                SCOPED_TRACE(testing::Message() << c.what << (closed ? " (closed paragraphs)" : "") << ", step " << k
                                                << " " << StepName(step.kind));
                uint32_t at = 0;
                if (step.needle) {
                    const size_t found = run.Source().Text().find(step.needle);
                    ASSERT_NE(found, std::string::npos) << step.needle;
                    at = static_cast<uint32_t>(static_cast<int64_t>(found) + step.offset);
                }
                switch (step.kind) {
                    case EStep::kEdit: run.Edit({at, step.remove, step.insert}); break;
                    case EStep::kUndo: run.Undo(); break;
                    case EStep::kReparse: run.Read(false); break;
                    case EStep::kSynchronize: run.Read(true); break;
                    case EStep::kSave: run.Save(); break;
                    case EStep::kOpenRelease: run.OpenRelease(at); break;
                    case EStep::kTreeEdit: break;
                    case EStep::kRawMark: break;
                }
            }
        }
    }
}

// ---- raw deletions of whole elements undone: fixed sequences ----

namespace {

enum class EUndoStep {
    kMark,  // a mark set through the tree on the element starting at the needle
    kText,  // the text of its text node `at` (in document order) set through the tree
    kCut,  // raw deletion from the needle to the end of the element starting at `to`
    kInsert,  // an element inserted through the tree `at` children after the element at the needle
    kAppend,  // an element appended through the tree to the parent of the element at the needle
    kDelete,  // the element at the needle deleted through the tree
    kType,  // `to` typed raw at the needle
    kOther,  // the bytes the last cut took put back with the first letter of `to` in them a Q
    kPieces,  // the bytes the last cut took put back in two pieces, the first `at` bytes long
    kUndo,  // the last raw edit undone
    kUndone,  // the last raw edit undone, the log then empty
    kSynchronize,  // a read that must keep every edit
    kSave,  // a save that must keep every edit
    kTrySave  // a save that may be refused (and then takes the way out)
};
struct SUndoStep {
    EUndoStep kind;
    const char* needle = nullptr;
    int32_t offset = 0;
    const char* to = nullptr;  // kCut: searched from the needle on
    size_t at = 0;  // kText
};
struct SUndoCase {
    const char* what;
    const char* file;
    std::vector<SUndoStep> steps;
};

// Each case in the suite's documents (paragraphs open and closed), judged step by step as
// above.
void RunUndoCases(const std::vector<SUndoCase>& cases) {
    // The element whose bytes begin at `at`.
    const auto startingAt = [](CXMLElementBase* root, uint32_t at) -> CXMLElementBase* {
        std::vector<CXMLElementBase*> stack{root};
        while (!stack.empty()) {
            CXMLElementBase* e = stack.back();
            stack.pop_back();
            if (!e->IsWrittenWithParent() && e->GetRange(nullptr) == at) return e;
            for (int32_t i = 0; i < e->GetChildCount(); ++i) stack.push_back(e->GetChild(static_cast<uint32_t>(i)));
        }
        return nullptr;
    };
    for (const bool closed : {false, true}) {
        const CXMLVocabulary& vocabulary = closed ? ClosedParagraphVocabulary() : TestVocabulary();
        std::unique_ptr<CClosedParagraphs> closing;
        if (closed) closing = std::make_unique<CClosedParagraphs>();
        for (const SUndoCase& c : cases) {
            const std::string doc = ReadFile((std::filesystem::path(NIMBREL_TEST_DATA) / "fodt" / c.file).string());
            CSequenceRun run(doc, vocabulary);
            ASSERT_TRUE(run.Loaded()) << c.file;
            CStringSourceBase& src = run.Source();
            std::string removed;
            uint32_t cutAt = 0;
            for (size_t k = 0; k < c.steps.size(); ++k) {
                const SUndoStep& step = c.steps[k];
                SCOPED_TRACE(testing::Message() << c.what << (closed ? " (closed paragraphs)" : "") << ", step " << k);
                uint32_t at = 0;
                CXMLElementBase* e = nullptr;
                if (step.kind == EUndoStep::kPieces) {
                    run.Edit({cutAt, 0, removed.substr(0, step.at)});
                    run.Edit({static_cast<uint32_t>(cutAt + step.at), 0, removed.substr(step.at)});
                    continue;
                }
                if (step.kind == EUndoStep::kOther) {
                    std::string other = removed;
                    const size_t q = other.find(step.to);
                    ASSERT_NE(q, std::string::npos) << step.to;
                    other[q] = 'Q';
                    run.Edit({cutAt, 0, other});
                    continue;
                }
                if (step.needle) {
                    const size_t found = src.Text().find(step.needle);
                    ASSERT_NE(found, std::string::npos) << step.needle;
                    at = static_cast<uint32_t>(static_cast<int64_t>(found) + step.offset);
                    e = startingAt(src.GetRoot(), at);
                }
                switch (step.kind) {
                    case EUndoStep::kMark:
                        ASSERT_NE(e, nullptr);
                        run.Mark(e);
                        break;
                    case EUndoStep::kCut: {
                        const size_t found = src.Text().find(step.to, at);
                        ASSERT_NE(found, std::string::npos) << step.to;
                        CXMLElementBase* last = startingAt(src.GetRoot(), static_cast<uint32_t>(found));
                        uint32_t end = static_cast<uint32_t>(found + std::strlen(step.to));
                        if (last) last->GetRange(&end);
                        cutAt = at;
                        removed = src.Text().substr(at, end - at);
                        run.Edit({at, end - at, ""});
                        break;
                    }
                    case EUndoStep::kInsert:
                        ASSERT_NE(e, nullptr);
                        EXPECT_NE(
                            run.Insert(e->GetParent(), static_cast<uint32_t>(IndexIn(e->GetParent(), e) + step.at)),
                            nullptr);
                        break;
                    case EUndoStep::kAppend:
                        ASSERT_NE(e, nullptr);
                        EXPECT_NE(run.Insert(e->GetParent(), static_cast<uint32_t>(e->GetParent()->GetChildCount())),
                                  nullptr);
                        break;
                    case EUndoStep::kDelete:
                        // A closed paragraph's content is in the text only: the checks of the
                        // save cannot follow its deletion.
                        ASSERT_NE(e, nullptr);
                        if (!closed || !HoldsClosedParagraph(e)) run.Delete(e);
                        break;
                    case EUndoStep::kUndo: run.Undo(); break;
                    case EUndoStep::kUndone:
                        run.Undo();
                        EXPECT_TRUE(src.RawEditsAllUndone());
                        break;
                    case EUndoStep::kOther:
                    case EUndoStep::kPieces: break;
                    case EUndoStep::kTrySave: run.Save(); break;
                    case EUndoStep::kType: run.Edit({at, 0, step.to}); break;
                    case EUndoStep::kText: {
                        ASSERT_NE(e, nullptr);
                        const std::vector<CXMLElementBase*> nodes = TextNodes(e);
                        ASSERT_LT(step.at, nodes.size());
                        run.SetText(nodes[nodes.size() - 1 - step.at]);
                        break;
                    }
                    case EUndoStep::kSynchronize: run.ReadAfterUndo(true); break;
                    case EUndoStep::kSave: EXPECT_TRUE(run.SaveAfterUndo()); break;
                }
            }
        }
    }
}

}  // namespace

// Raw deletions of whole elements undone that once went wrong; after each undo the source's
// log is empty and the next save keeps every edit.
TEST(ReparseDifferential, UndoneRawDeletionsThatOnceWentWrong) {
    const char* const kAfter = "<text:p text:style-name=\"Preformatted_20_Text\">A paragraph after";
    const char* const kTab = "<text:p text:style-name=\"Preformatted_20_Text\"><text:tab/>";
    const char* const kBlank = "<text:p text:style-name=\"Preformatted_20_Text\"/>";
    const char* const kRow = "<table:table-row>";
    const std::vector<SUndoCase> cases = {
        // The element's content range was kept as a changed element reports it (its whole
        // range): put back, it had no tags, and the save wrote it inside itself.
        {"a paragraph changed through the tree, deleted raw whole and put back",
         "plain-text.fodt",
         {{EUndoStep::kMark, kAfter}, {EUndoStep::kCut, kAfter, 0, kAfter}, {EUndoStep::kUndone}, {EUndoStep::kSave}}},
        {"a paragraph changed through the tree, the paragraphs behind it deleted raw from inside its text",
         "plain-text.fodt",
         {{EUndoStep::kMark, "<text:p"},
          {EUndoStep::kCut, "transcript.</text:p>", 3, kBlank},
          {EUndoStep::kUndone},
          {EUndoStep::kSave}}},
        {"table rows, the first changed through the tree, deleted raw and put back",
         "lo-tables.fodt",
         {{EUndoStep::kMark, kRow},
          {EUndoStep::kCut, kRow, 0, "</table:table-row>"},
          {EUndoStep::kUndone},
          {EUndoStep::kSave}}},
        {"other bytes put back where paragraphs were deleted raw, taken out again, and the deleted bytes put back",
         "meta-annotations.fodt",
         {{EUndoStep::kMark, "<text:sequence-decls>"},
          {EUndoStep::kCut, "</text:sequence-decls>", 22,
           "<text:p text:style-name=\"Preformatted_20_Text\"><draw:frame"},
          {EUndoStep::kOther, nullptr, 0, "ggg=="},
          {EUndoStep::kUndo},
          {EUndoStep::kUndone},
          {EUndoStep::kMark, "<text:p text:style-name=\"Preformatted_20_Text\"><draw:frame"},
          {EUndoStep::kSynchronize},
          {EUndoStep::kSave}}},
        // An element changed through the tree whose text node changed too, written by a save
        // before a read of raw edits all undone: its start tag's length was taken as its
        // content range gives it (0, the element being changed), and a later write of its
        // start tag alone put a second start tag in front of the first.
        {"an element and its text node changed through the tree, saved, then the element changed again",
         "meta-annotations.fodt",
         {{EUndoStep::kMark, "<text:sequence-decls>"},
          {EUndoStep::kText, "<text:sequence-decls>", 0, nullptr, 4},
          {EUndoStep::kType, "Q. Did", 1, "x"},
          {EUndoStep::kUndone},
          {EUndoStep::kSave},
          {EUndoStep::kMark, "<text:sequence-decls"},
          {EUndoStep::kType, "Q. Did", 1, "x"},
          {EUndoStep::kUndone},
          {EUndoStep::kSave}}},
        // The parent's children changed through the tree while the elements were out.
        {"an element inserted through the tree where deleted paragraphs stood, before they are put back",
         "plain-text.fodt",
         {{EUndoStep::kCut, kTab, 0, kBlank}, {EUndoStep::kInsert, kAfter}, {EUndoStep::kUndone}, {EUndoStep::kSave}}},
        {"the element before deleted paragraphs deleted through the tree, before they are put back",
         "plain-text.fodt",
         {{EUndoStep::kMark, "<text:p text:style-name=\"Preformatted_20_Text\">Line one"},
          {EUndoStep::kCut, "<text:p text:style-name=\"Preformatted_20_Text\">Line one", 0, kTab},
          {EUndoStep::kDelete, "<text:sequence-decls>"},
          {EUndoStep::kUndone},
          {EUndoStep::kSave}}},
        {"the paragraph behind deleted paragraphs deleted through the tree, before they are put back",
         "plain-text.fodt",
         {{EUndoStep::kMark, kTab},
          {EUndoStep::kCut, kTab, 0, kBlank},
          {EUndoStep::kDelete, kAfter},
          {EUndoStep::kUndone},
          {EUndoStep::kSave}}},
        {"paragraphs deleted raw from the white space behind a changed neighbour, put back, one then changed",
         "meta-annotations.fodt",
         {{EUndoStep::kMark, "<text:sequence-decls>"},
          {EUndoStep::kCut, "</text:sequence-decls>", 22,
           "<text:p text:style-name=\"Preformatted_20_Text\"><draw:frame"},
          {EUndoStep::kUndone},
          {EUndoStep::kMark, "<text:p text:style-name=\"Preformatted_20_Text\"><draw:frame"},
          {EUndoStep::kSynchronize},
          {EUndoStep::kSave}}},
    };
    RunUndoCases(cases);
}

// A save that once wrote the tree's edits, then found the read refuse although the scratch
// parse accepted the text: the save answered false having changed the text, and left the
// tree out of step. Reached by a raw deletion from the last byte of a list's content
// through the list's end tag and the elements behind it, an element inserted through the
// tree right behind the list, the list changed through the tree, and the deleted bytes put
// back in two pieces (no undo): the new element's place is where the bytes put back begin,
// which hold the list's end tag, so the edits meet and the save refuses before it writes;
// the way out then keeps both.
TEST(ReparseDifferential, UndoneRawDeletionsThatOnceWroteBeforeARefusal) {
    const std::vector<SUndoCase> cases = {
        {"a list cut through its end tag, an element inserted behind it, the list changed, the bytes put back in "
         "two pieces",
         "transcript.fodt",
         {{EUndoStep::kCut, "</text:list>", -1, "<text:p text:style-name=\"Text_20_body\">\xE6\x97\xA5"},
          {EUndoStep::kInsert, "<text:list text:style-name=\"L1\">", 0, nullptr, 1},
          {EUndoStep::kMark, "<text:list text:style-name=\"L1\">"},
          {EUndoStep::kPieces, nullptr, 0, nullptr, 38},
          {EUndoStep::kTrySave}}},
    };
    RunUndoCases(cases);
}

// ---- paragraphs on demand: a child vocabulary, content not built while closed ----

TEST(Parser, ChildVocabularyAndClosedParagraphs) {
    const std::string text =
        "<office:document><test:para>a <text:span>b</text:span><test:note>n  n</test:note></test:para>"
        "<text:span>outside</text:span></office:document>";
    CStringSource src(text);
    CTestParagraph::s_open = true;
    ASSERT_TRUE(src.Load(nullptr));
    CXMLElementBase* para = src.GetRoot()->GetChild(0);
    ASSERT_EQ(para->GetChildCount(), 4);
    EXPECT_TRUE(para->GetChild(2)->IsKindOf(RUNTIME_CLASS(CTestSpan)));
    EXPECT_TRUE(para->GetChild(3)->IsKindOf(RUNTIME_CLASS(CTestTextOnly)));
    EXPECT_EQ(std::u16string(para->GetChild(3)->GetText()), u"n n");
    EXPECT_FALSE(src.GetRoot()->GetChild(1)->IsKindOf(RUNTIME_CLASS(CTestSpan)));  // not in a paragraph

    CTestParagraph::s_open = false;
    ASSERT_TRUE(src.Load(nullptr));
    para = src.GetRoot()->GetChild(0);
    EXPECT_EQ(para->GetChildCount(), 0);
    EXPECT_EQ(src.GetRoot()->GetChildCount(), 2);
    uint32_t end = 0;
    const uint32_t start = para->GetRange(&end);
    EXPECT_EQ(text.substr(start, end - start),
              "<test:para>a <text:span>b</text:span><test:note>n  n</test:note></test:para>");

    // Opening it reads its content as a full parse would.
    CTestParagraph::s_open = true;
    ASSERT_TRUE(src.ReparseElement(para, &TestVocabulary()));
    EXPECT_EQ(Serialize(para), "<test:para>a <text:span>b</text:span><test:note>n n</test:note></test:para>");
    EXPECT_TRUE(para->GetChild(2)->IsKindOf(RUNTIME_CLASS(CTestSpan)));
    EXPECT_FALSE(src.GetRoot()->IsDirty());
    // Reading it again reuses every child found at its old place.
    std::vector<CXMLElementBase*> before;
    for (int32_t i = 0; i < para->GetChildCount(); ++i) before.push_back(para->GetChild(i));
    ASSERT_TRUE(src.ReparseElement(para, &TestVocabulary()));
    ASSERT_EQ(para->GetChildCount(), static_cast<int32_t>(before.size()));
    for (int32_t i = 0; i < para->GetChildCount(); ++i) EXPECT_EQ(para->GetChild(i), before[i]);

    // Closed and changed through the tree: the save writes its new start tag and keeps its
    // content, which only the text holds.
    CTestParagraph::s_open = false;
    ASSERT_TRUE(src.Load(nullptr));
    para = src.GetRoot()->GetChild(0);
    ASSERT_EQ(para->GetChildCount(), 0);
    ASSERT_TRUE(para->SetAttribute(u"test:x", u"1"));
    para->SetModified();
    const bool saved = src.SaveModified();
    CTestParagraph::s_open = true;
    ASSERT_TRUE(saved);
    std::string expected = text;
    expected.replace(expected.find("<test:para>"), 11, "<test:para test:x=\"1\">");
    EXPECT_EQ(src.Text(), expected);
}

// ---- well-formedness: each verdict next to libxml2's ----

// What XML 1.0 forbids is refused (with the status and the offset of the fault), what it
// allows is read; libxml2's verdict on the same text is part of every row. Where the two
// differ, the row says why.
TEST(Parser, WellFormednessAgreesWithLibxml2) {
    struct SCase {
        std::string in;
        int32_t code;  // ours: 0 accepted
        uint32_t offset;  // ours: where the fault is reported
        bool libxml2;  // libxml2 accepts
    } cases[] = {
        {"<a b=\"1\" b=\"2\"/>", 7, 9, false},  // duplicate attribute
        {"<a b=\"x & y\"/>", 7, 3, false},  // bare '&' in a value
        {"<a b=\"x&y\"/>", 7, 3, false},
        {"<a b=\"1\"c=\"2\"/>", 7, 8, false},  // no white space between attributes
        {"<a b='1'c='2'/>", 7, 8, false},
        {"<a><!-- x -- y --></a>", 7, 10, false},  // "--" inside a comment
        {"<a><!-- x ---></a>", 7, 10, false},
        {"<a><!-- x - y --></a>", 0, 0, true},
        {"<a><![cdata[x]]></a>", 3, 3, false},  // the CDATA keyword in lower case
        {"<a><![CDATA[x]]></a>", 0, 0, true},
        {"<?XML version=\"1.0\"?><a/>", 7, 0, false},  // the declaration in another case
        {"<?Xml version=\"1.0\"?><a/>", 7, 0, false},
        {" <?xml version=\"1.0\"?><a/>", 7, 1, false},  // not at the very start
        {"<a><?xml version=\"1.0\"?></a>", 7, 3, false},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?><a/>", 0, 0, true},  // after a byte-order mark
        {"<?xml version=\"1.0\" standalone=\"yes\"?><a/>", 0, 0, true},
        {"<?xml version='1.0' encoding='utf-8' standalone='no'?><a/>", 0, 0, true},
        {"<?xml version=\"1.0\" standalone=\"maybe\"?><a/>", 7, 0, false},  // unknown standalone
        {"<?xml version=\"1.0\" encoding=\"no-such-encoding\"?><a/>", 7, 0, false},  // unknown encoding
        {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>", 7, 0, false},
        // libxml2 converts Latin-1; this reader reads UTF-8 only and refuses rather than
        // misread the text.
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", 7, 0, true},
        {"<?xml encoding=\"UTF-8\"?><a/>", 7, 0, false},  // no version
        {"<?xml version=\"1.0\" foo=\"bar\"?><a/>", 7, 0, false},
        {"<?xml standalone=\"yes\" version=\"1.0\"?><a/>", 7, 0, false},  // out of order
        {"<?xml version=\"1.0\"?><!DOCTYPE a><a/>", 0, 0, true},
        {"<a/><!DOCTYPE a>", 7, 4, false},  // a document type after the root
        {"<!DOCTYPE a><!DOCTYPE a><a/>", 7, 12, false},
        {"<![CDATA[x]]><a/>", 7, 0, false},  // CDATA outside the root
        {"<a/><![CDATA[x]]>", 7, 4, false},
        {"<1a/>", 7, 1, false},  // names starting with a digit, '-' or '.'
        {"<-a/>", 7, 1, false},
        {"<.a/>", 7, 1, false},
        {"<a 1b=\"x\"/>", 7, 3, false},
        {"<a -b=\"x\"/>", 7, 3, false},
        {"<a></1a>", 7, 5, false},
        {"<a1 b.c-d=\"x\"/>", 0, 0, true},
        {"<?pi x?><a/>", 0, 0, true},  // processing instructions in the prolog ...
        {"<a/><?pi x?>", 0, 0, true},  // ... after the root ...
        {"<a>x<?pi y?>z</a>", 0, 0, true},  // ... and in content
        {"<?xml-stylesheet href=\"s.css\"?><a/>", 0, 0, true},
        {"<?1pi x?><a/>", 7, 2, false},
        {"<?  x?><a/>", 7, 2, false},  // no target
        {"<?pi\x01?><a/>", 7, 4, false},  // no white space after the target
    };
    CStringSource src;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(!LibxmlCanon(c.in).empty(), c.libxml2) << "libxml2's verdict";
        src.m_text = c.in;
        const bool ok = src.Load(nullptr);
        EXPECT_EQ(ok ? 0 : src.GetParserErrorCode(), c.code);
        if (!ok) {
            EXPECT_EQ(src.GetParserErrorOffset(), c.offset);
            EXPECT_EQ(src.GetParser()->GetLastResult().status, static_cast<CXMLElementizer::EError>(c.code));
            EXPECT_FALSE(src.GetParserErrorText().empty());
        }
        if (ok && c.libxml2) {
            std::string ours;
            CanonOurs(src.GetRoot(), ours);
            EXPECT_EQ(ours, LibxmlCanon(c.in));
        }
    }
}

// A processing instruction in content is skipped, its bytes kept: the text around it reads
// as two runs, and a save of the clean tree changes nothing.
TEST(Parser, ProcessingInstructionsKeepTheirBytes) {
    const std::string text = "<?pi prolog?><office:document><text:p>x<?pi y?>z</text:p></office:document><?pi end?>";
    CStringSource src(text);
    ASSERT_TRUE(src.Load(nullptr)) << src.GetParserErrorCode();
    CXMLElementBase* p = src.GetRoot()->GetChild(0);
    ASSERT_EQ(p->GetChildCount(), 2);
    EXPECT_EQ(std::u16string(p->GetChild(1)->GetText()), u"z");
    ASSERT_TRUE(src.SaveModified());
    EXPECT_EQ(src.Text(), text);
}

// The status names and the numeric codes stay what callers rely on.
TEST(Parser, StatusesKeepTheirCodes) {
    EXPECT_EQ(CXMLElementizer::kErrorNesting, 1);
    EXPECT_EQ(CXMLElementizer::kErrorTruncated, 3);
    EXPECT_EQ(CXMLElementizer::kErrorSyntax, 7);
    EXPECT_EQ(CXMLElementizer::kErrorRefused, 8);
    EXPECT_STREQ(CXMLElementizer::StatusName(CXMLElementizer::kErrorSyntax), "syntax");
    CStringSource src("<a></b>");
    EXPECT_FALSE(src.Load(nullptr));
    const CXMLElementizer::SXMLParseResult& r = src.GetParser()->GetLastResult();
    EXPECT_EQ(r.status, CXMLElementizer::kErrorSyntax);
    EXPECT_EQ(r.Code(), 7);
    EXPECT_EQ(r.offset, 5u);
    EXPECT_EQ(r.text, u"Wrong close element tag at location 0x00000005");
    src.m_text = "<a/>";
    EXPECT_TRUE(src.Load(nullptr));
    EXPECT_TRUE(src.GetParser()->GetLastResult().Ok());
    EXPECT_EQ(src.GetParserErrorOffset(), CXMLElementizer::kNoOffset);
}

// ---- the re-parse ends at its first failure, silently ----

// Text put before the root's start tag: the re-read of the root fails (once, with the
// offset of the text) instead of retrying the same place for ever, and nothing is printed.
TEST(Parser, ReparseOfTheRootEndsAtAFailureInTheProlog) {
    struct SCase {
        const char* insert;
        int32_t code;
        uint32_t offset;  // from the insertion point
    } cases[] = {
        {"junk", 3, 0}, {"<!-- c -- d -->", 7, 7},           {"<![CDATA[x]]>", 7, 0}, {"<?xml version=\"1.0\"?>", 7, 0},
        {"<!x>", 3, 0}, {" <?pi ok?> <!-- fine --> ", 0, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.insert);
        CStringSource src(kDecl + "\n<office:document><text:p>a</text:p></office:document>");
        ASSERT_TRUE(src.Load(nullptr));
        const uint32_t at = static_cast<uint32_t>(kDecl.size() + 1);
        ASSERT_TRUE(src.Insert(at, static_cast<uint32_t>(std::strlen(c.insert)), c.insert, false));
        ASSERT_TRUE(src.GetRoot()->IsModified());
        testing::internal::CaptureStderr();
        const bool ok = src.ReparseDirty();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(ok, c.code == 0);
        if (ok) continue;
        // The refusal is the full parse's, which judges the text before anything is read.
        CStringSource fresh(src.Text());
        fresh.GetParser()->SetQuiet(true);
        EXPECT_FALSE(fresh.Load(nullptr));
        EXPECT_EQ(src.GetParserErrorCode(), fresh.GetParserErrorCode());
        EXPECT_EQ(src.GetParserErrorOffset(), fresh.GetParserErrorOffset());
        EXPECT_EQ(src.GetParserErrorOffset(), at + c.offset);
        // Nothing is left suspended.
        EXPECT_FALSE(src.GetRoot()->IsSuspended());
    }
}

// The parser prints nothing unless asked to.
TEST(Parser, PrintsOnlyWhenVerbose) {
    CStringSource src("<a>");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(src.Load(nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    src.GetParser()->SetVerbose(true);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(src.Load(nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error 3: File truncated early, missing close tags.\n\n");
}

// ---- namespaces: the bindings of the vocabulary ----

TEST(Parser, NamespaceBindingsOfTheVocabularyAreEnforced) {
    static CXMLVocabulary* v = [] {
        auto* voc = new CXMLVocabulary;
        voc->Add(CXMLVocabulary::kDefaultElementName, ContentElements, RUNTIME_CLASS(CXMLAttributesElement), 1);
        voc->Add(CXMLVocabulary::kTextElementName, ContentElements, RUNTIME_CLASS(CXMLTextHolder), 2);
        voc->Add(u"text:p", ContentElements, RUNTIME_CLASS(CTestParagraph), 40);
        EXPECT_TRUE(voc->AddNamespace("text", "urn:text"));
        EXPECT_FALSE(voc->AddNamespace("text", "urn:other"));
        EXPECT_FALSE(voc->AddNamespace("t", "urn:text"));
        return voc;
    }();
    struct SCase {
        const char* in;
        int32_t code;
        uint32_t offset;
    } cases[] = {
        {"<r xmlns:text=\"urn:text\"><text:p/></r>", 0, 0},
        {"<r><text:p/></r>", 0, 0},  // undeclared: read by its prefix as before
        {"<r xmlns:text=\"urn:foreign\"><text:p/></r>", 9, 3},
        {"<r xmlns:t=\"urn:text\"><t:p/></r>", 9, 3},
        {"<r><t:p xmlns=\"urn:text\"/></r>", 9, 8},
        {"<r><x xmlns:text=\"\"/></r>", 9, 6},
        {"<r xmlns:other=\"urn:other\" xmlns=\"urn:mine\"/>", 0, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.in);
        CStringSource src(c.in);
        ASSERT_TRUE(src.Init(v));
        const bool ok = src.Load(nullptr);
        EXPECT_EQ(ok ? 0 : src.GetParserErrorCode(), c.code);
        if (!ok) {
            EXPECT_EQ(src.GetParserErrorOffset(), c.offset);
        }
    }
}

// The reserved prefixes of Namespaces in XML, in any document (no vocabulary bindings
// needed): "xml" is bound to its own namespace only and that namespace to "xml" only;
// "xmlns" is never declared and its namespace never bound. libxml2's namespace verdict on
// the same text is part of every row.
TEST(Parser, ReservedNamespacePrefixesKeepTheirNamespaces) {
    const auto libxml2Accepts = [](const std::string& text) {
        xmlParserCtxtPtr context = xmlNewParserCtxt();
        xmlDocPtr doc = xmlCtxtReadMemory(context, text.data(), static_cast<int>(text.size()), "doc.xml", nullptr,
                                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        // libxml2 reads on after a namespace error; the context keeps the verdict.
        const bool ok = doc && context->wellFormed && context->nsWellFormed;
        xmlFreeDoc(doc);
        xmlFreeParserCtxt(context);
        return ok;
    };
    const std::string xmlNs = "http://www.w3.org/XML/1998/namespace";
    const std::string xmlnsNs = "http://www.w3.org/2000/xmlns/";
    struct SCase {
        std::string in;
        int32_t code;  // ours: 0 accepted
        uint32_t offset;  // ours: the declaration's offset
    } cases[] = {
        {"<x xmlns:xml=\"urn:other\"/>", 9, 3},
        {"<r><x xmlns:xml=\"\"/></r>", 9, 6},
        {"<x xmlns:xml=\"" + xmlNs + "\"/>", 0, 0},  // its own namespace: may be declared
        {"<x xmlns:xml=\"" + xmlNs + "\" xml:lang=\"en\"/>", 0, 0},
        {"<x a=\"1\" xmlns:p=\"" + xmlNs + "\"/>", 9, 9},  // another prefix for the XML namespace
        {"<x xmlns=\"" + xmlNs + "\"/>", 9, 3},  // ... or the default namespace
        {"<x xmlns:xmlns=\"urn:other\"/>", 9, 3},  // "xmlns" declared
        {"<x xmlns:xmlns=\"" + xmlnsNs + "\"/>", 9, 3},
        {"<x xmlns:p=\"" + xmlnsNs + "\"/>", 9, 3},  // its namespace bound
        {"<x xmlns=\"" + xmlnsNs + "\"/>", 9, 3},
        {"<x xmlns:xmlx=\"urn:other\" xmlns:p=\"urn:other\" xmlns=\"urn:mine\"/>", 0, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(libxml2Accepts(c.in), c.code == 0) << "libxml2's verdict";
        CStringSource src(c.in);
        const bool ok = src.Load(nullptr);
        EXPECT_EQ(ok ? 0 : src.GetParserErrorCode(), c.code);
        if (!ok) {
            EXPECT_EQ(src.GetParserErrorOffset(), c.offset);
        }
        // A re-read of the element finds the same.
        if (ok) {
            EXPECT_TRUE(src.ReparseElement(src.GetRoot(), &TestVocabulary()));
        }
    }
}

// ---- out of memory ----
//
// Every allocation of a load (elements, text nodes, attributes, names, the tree's
// positions) is made to fail in turn, once and for good. Each load ends with its result
// (success or a failure status) or with std::bad_alloc or the memory exception, never a
// crash or another exception; a failed load leaves nothing behind (the sanitizer build's leak check), and
// the next load of the same bytes, with memory again, into the same source or a new one,
// builds the same tree as a load that never failed.

namespace {

// Every kind of markup the parser builds something for, in a few hundred bytes.
const std::string kDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">"
    "<office:body><office:text>"
    "<text:p style=\"P1\" a=\"x&amp;y\">first <text:span k=\"v\">span&lt;</text:span> after<text:s/></text:p>"
    "<!-- a comment --><?pi keep?>"
    "<text:h level=\"2\">Heading &#x1F600;<![CDATA[<raw>]]></text:h>"
    "<test:para><text:span>inside</text:span><test:note>note text</test:note></test:para>"
    "<unknown:thing u=\"1\"><text:p>nested</text:p></unknown:thing>"
    "</office:text></office:body></office:document>";

// Loads kDocument into a new source; the tree's serial form, or empty when the load failed.
std::string LoadAndSerialize(CStringSource& source, bool* loaded) {
    *loaded = source.Load(nullptr);
    return *loaded ? Serialize(source.GetRoot()) : std::string();
}

class ParserOutOfMemory : public ::testing::TestWithParam<bool> {};

TEST_P(ParserOutOfMemory, EveryAllocationFailingGivesAResultAndLeavesNothing) {
    const bool persistent = GetParam();
    std::string reference;
    {
        CStringSource source(kDocument);
        source.GetParser()->SetQuiet(true);
        bool loaded = false;
        reference = LoadAndSerialize(source, &loaded);
        ASSERT_TRUE(loaded) << source.GetParserErrorCode();
    }

    bool fired = true;
    uint64_t n = 1;
    for (; fired && n < 50000; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n << (persistent ? " and later" : " only"));
        bool loaded = false;
        bool outOfMemory = false;  // std::bad_alloc or the memory exception
        bool raised = false;
        std::string serial;
        {
            CStringSource source(kDocument);
            source.GetParser()->SetQuiet(true);
            {
                alloc_failure::CFailNth fail(n, persistent);
                try {
                    loaded = source.Load(nullptr);
                } catch (const std::bad_alloc&) {
                    outOfMemory = true;
                } catch (const CVLMemoryException&) {
                    outOfMemory = true;
                } catch (...) {
                    raised = true;
                }
                fired = fail.Fired();
            }
            if (loaded) serial = Serialize(source.GetRoot());
            if (!loaded && !outOfMemory && !raised) {
                EXPECT_NE(source.GetParserErrorCode(), 0);
            }
            if (!loaded) {
                // The same source loads again once there is memory.
                bool reloaded = false;
                EXPECT_EQ(LoadAndSerialize(source, &reloaded), reference);
                EXPECT_TRUE(reloaded);
            }
        }
        EXPECT_FALSE(raised) << "the load let another exception out";
        if (loaded) {
            EXPECT_EQ(serial, reference);
        }
        if (!fired) {
            EXPECT_TRUE(loaded);
        }

        // Whatever failed, the shared state (names, pools) serves the next load whole.
        CStringSource again(kDocument);
        again.GetParser()->SetQuiet(true);
        bool reloaded = false;
        EXPECT_EQ(LoadAndSerialize(again, &reloaded), reference);
        EXPECT_TRUE(reloaded);
        if (HasFailure()) break;
    }
    EXPECT_FALSE(fired) << "no run without a failure within " << n << " allocations";
    // The hook really counts: the operation makes more than a handful of allocations.
    EXPECT_GT(n, 10u);
}

// Every allocation of a ReparseDirty failing in turn: after a raw edit, and after a refused
// read (which read nothing). A run that ends with the memory exception in the judging parse
// leaves the tree as it was; in the read itself, the whole text is read at once instead, or,
// where memory stays short, the document is left with no tree (out of step) and the next
// save reads the whole text; either way the tree then reads the text as a fresh load does
// and the text stays.
TEST_P(ParserOutOfMemory, ReparseDirtyOutOfMemoryLeavesNoHalfReadTreeToSave) {
    const bool persistent = GetParam();
    const uint32_t word = static_cast<uint32_t>(kDocument.find("first ") + 2);
    const uint32_t tag = static_cast<uint32_t>(kDocument.find("<text:h") + 3);
    for (const bool afterRefusal : {false, true}) {
        bool fired = true;
        uint64_t n = 1;
        for (; fired && n < 50000; ++n) {
            SCOPED_TRACE(testing::Message() << (afterRefusal ? "whole read, " : "incremental read, ") << "allocation "
                                            << n << (persistent ? " and later" : " only"));
            CStringSource source(kDocument);
            source.GetParser()->SetQuiet(true);
            ASSERT_TRUE(source.Load(nullptr));
            if (afterRefusal) {
                ASSERT_TRUE(source.Insert(tag, 1, "<", false));
                ASSERT_FALSE(source.ReparseDirty());
                ASSERT_TRUE(source.Delete(tag, 1, false));
            }
            ASSERT_TRUE(source.Insert(word, 3, "new", false));
            const std::string text = source.Text();
            bool ok = false;
            bool raised = false;
            {
                alloc_failure::CFailNth fail(n, persistent);
                try {
                    ok = source.ReparseDirty();
                } catch (const std::bad_alloc&) {
                } catch (const CVLMemoryException&) {
                } catch (...) {
                    raised = true;
                }
                fired = fail.Fired();
            }
            EXPECT_FALSE(raised) << "the re-parse let another exception out";
            if (!ok) {
                // Out of memory in the judging parse leaves the tree as it was (in step, the
                // raw edit unread); in the read itself, the half-read tree is given up and
                // the whole text read at once; where memory stays short for that too, the
                // document is out of step with no tree to edit, and the next save, with
                // memory again, reads the whole text and writes nothing.
                if (source.IsOutOfStep()) {
                    EXPECT_EQ(source.GetRoot(), nullptr);
                    EXPECT_TRUE(source.SaveModified()) << source.GetParserErrorCode();
                    EXPECT_EQ(source.Text(), text);
                }
                ASSERT_TRUE(source.ReparseDirty()) << source.GetParserErrorCode();
            }
            EXPECT_FALSE(source.IsOutOfStep());
            CStringSource fresh(text);
            bool loaded = false;
            EXPECT_EQ(Serialize(source.GetRoot()), LoadAndSerialize(fresh, &loaded));
            EXPECT_TRUE(source.SaveModified());
            EXPECT_EQ(source.Text(), text);
            if (!fired) {
                EXPECT_TRUE(ok);
            }
            if (HasFailure()) return;
        }
        EXPECT_FALSE(fired) << "no run without a failure within " << n << " allocations";
        EXPECT_GT(n, 10u);
    }
}

// A read of raw edits in a real document runs out of memory at its Nth allocation (once, or
// from then on), the caller goes on with tree edits, then saves. The half-read tree never
// reaches the caller: the save keeps every raw edit, every tree edit made before the read and
// every tree edit made after it, as a run without a failure does (byte for byte, and as
// libxml2 reads it); where memory stayed short, the document has no tree until the next
// save, with memory again, reads the whole text.

// A string source whose incremental read starts with the Nth allocation armed to fail.
class CFailingReadSource : public CStringSource {
public:
    explicit CFailingReadSource(std::string text) : CStringSource(std::move(text)) {}
    void Arm(uint64_t n, bool persistent) {
        m_failAt = n;
        m_persistent = persistent;
    }
    // Stops the failing; whether an allocation was made to fail.
    bool Disarm() {
        const bool fired = m_fail.has_value() && m_fail->Fired();
        m_fail.reset();
        m_failAt = 0;
        return fired;
    }

protected:
    void OnIncrementalRead() override {
        if (m_failAt > 0 && !m_fail) m_fail.emplace(m_failAt, m_persistent);
    }

private:
    uint64_t m_failAt = 0;
    bool m_persistent = false;
    std::optional<alloc_failure::CFailNth> m_fail;
};

// The elements named `name` in document order.
std::vector<CXMLElementBase*> ElementsNamed(CXMLElementBase* root, std::u16string_view name) {
    std::vector<CXMLElementBase*> found;
    std::vector<CXMLElementBase*> stack{root};
    while (!stack.empty()) {
        CXMLElementBase* e = stack.back();
        stack.pop_back();
        if (e->GetName() && e->GetName() == name) found.push_back(e);
        for (int32_t i = e->GetChildCount(); i-- > 0;) stack.push_back(e->GetChild(static_cast<uint32_t>(i)));
    }
    return found;
}

// The edits of one run. Before the read: an attribute of the first "office:styles" changed
// through the tree (PrepareRead writes it), then two raw edits: text put at the start of the
// first paragraph that begins with text, and the first three bytes of the last such
// paragraph's text taken out. After the read (on whatever tree the document has then): an attribute of
// the last paragraph changed and a text node appended to the first.
struct SReadEdits {
    static bool HasText(const std::string& text, size_t open) {
        const size_t close = text.find('>', open);
        if (close == std::string::npos || text[close - 1] == '/' || close + 4 >= text.size()) return false;
        // Three plain ASCII characters: taking them out leaves well-formed text.
        return std::all_of(text.begin() + static_cast<ptrdiff_t>(close) + 1,
                           text.begin() + static_cast<ptrdiff_t>(close) + 4,
                           [](char c) { return std::isprint(static_cast<unsigned char>(c)) && c != '<' && c != '&'; });
    }
    static void Before(CStringSource& source) {
        const std::vector<CXMLElementBase*> styles = ElementsNamed(source.GetRoot(), u"office:styles");
        ASSERT_FALSE(styles.empty());
        ASSERT_TRUE(styles.front()->SetAttribute(u"test:before", u"tree edit before the read"));
        styles.front()->SetModified();
        const std::string& text = source.Text();
        std::vector<size_t> paragraphs;
        for (size_t at = text.find("<text:p"); at != std::string::npos; at = text.find("<text:p", at + 1))
            if (HasText(text, at)) paragraphs.push_back(at);
        ASSERT_GE(paragraphs.size(), 2u);
        const uint32_t last = static_cast<uint32_t>(text.find('>', paragraphs.back()) + 1);
        ASSERT_TRUE(source.Delete(last, 3, false));
        const uint32_t first = static_cast<uint32_t>(text.find('>', paragraphs.front()) + 1);
        ASSERT_TRUE(source.Insert(first, 12, "raw-inserted", false));
    }
    static void After(CStringSource& source) {
        const std::vector<CXMLElementBase*> paragraphs = ElementsNamed(source.GetRoot(), u"text:p");
        ASSERT_GE(paragraphs.size(), 2u);
        ASSERT_TRUE(paragraphs.back()->SetAttribute(u"test:after", u"tree edit after the read"));
        paragraphs.back()->SetModified();
        CXMLElementBase* t = xmltest::NewText(&source, u"tree-appended");
        xmltest::CPreparedInsertor ins(t);
        ASSERT_TRUE(paragraphs.front()->InsertAt(static_cast<uint32_t>(paragraphs.front()->GetChildCount()), ins));
    }
};

TEST_P(ParserOutOfMemory, ReadOfRawEditsOutOfMemoryKeepsEveryEditForTheSave) {
    const bool persistent = GetParam();
    for (const char* file : {"lo-tables.fodt", "plain-text.fodt"}) {
        const std::string original = ReadFile((std::filesystem::path(NIMBREL_TEST_DATA) / "fodt" / file).string());
        for (const bool readBySave : {true, false}) {
            // The run without a failure: every edit in the saved text, which libxml2 reads as
            // the tree stands.
            std::string expected;
            {
                CFailingReadSource source(original);
                source.GetParser()->SetQuiet(true);
                ASSERT_TRUE(source.Load(u"office:document")) << file;
                SReadEdits::Before(source);
                ASSERT_TRUE(readBySave ? source.SaveModified() : source.ReparseDirty()) << source.GetParserErrorCode();
                SReadEdits::After(source);
                ASSERT_TRUE(source.SaveModified()) << source.GetParserErrorCode();
                expected = source.Text();
                for (const char* kept : {"test:before=", "raw-inserted", "test:after=", "tree-appended"})
                    ASSERT_NE(expected.find(kept), std::string::npos) << kept;
                std::string ours;
                CanonOurs(source.GetRoot(), ours);
                ASSERT_EQ(ours, LibxmlCanon(expected)) << file;
            }
            bool fired = true;
            uint64_t n = 1;
            for (; fired && n < 20000; ++n) {
                SCOPED_TRACE(testing::Message() << file << (readBySave ? ", read by the save" : ", ReparseDirty")
                                                << ", allocation " << n << (persistent ? " and later" : " only"));
                CFailingReadSource source(original);
                source.GetParser()->SetQuiet(true);
                ASSERT_TRUE(source.Load(u"office:document"));
                SReadEdits::Before(source);
                bool raised = false;
                source.Arm(n, persistent);
                try {
                    (void)(readBySave ? source.SaveModified() : source.ReparseDirty());
                } catch (const std::bad_alloc&) {
                } catch (const CVLMemoryException&) {
                } catch (...) {
                    raised = true;
                }
                fired = source.Disarm();
                EXPECT_FALSE(raised) << "the read let another exception out";
                if (!source.GetRoot()) {
                    // Memory stayed short for the whole read too: no tree to edit; the next
                    // save reads the whole text.
                    EXPECT_TRUE(source.IsOutOfStep());
                    ASSERT_TRUE(source.SaveModified()) << source.GetParserErrorCode();
                }
                ASSERT_NE(source.GetRoot(), nullptr);
                SReadEdits::After(source);
                ASSERT_TRUE(source.SaveModified()) << source.GetParserErrorCode();
                EXPECT_FALSE(source.IsOutOfStep());
                ASSERT_EQ(source.Text(), expected);
                std::string ours;
                CanonOurs(source.GetRoot(), ours);
                ASSERT_EQ(ours, LibxmlCanon(source.Text()));
            }
            EXPECT_FALSE(fired) << "no run without a failure within " << n << " allocations";
            EXPECT_GT(n, 10u);
        }
    }
}

// A paragraph opened on demand (its content only in the text) runs out of memory while it is
// read: it is left closed again, with its marks, never half read, so that the next save
// keeps its bytes and every edit. Rows: the paragraph raw-edited and then opened; and the
// paragraph raw-edited, changed through the tree while closed, the raw edit undone byte for
// byte, then saved (the save reads its content to write the tree's change; the tree's
// attributes are put back after that read, which needs memory: that row fails one
// allocation at a time only).
TEST_P(ParserOutOfMemory, ParagraphOpenedOnDemandOutOfMemoryIsNeverHalfRead) {
    const bool persistent = GetParam();
    const bool wasOpen = CTestParagraph::s_open;
    const std::string text =
        std::string(kDecl) +
        "<office:document><text:p>before</text:p><test:para a=\"1\">one <text:span>two</text:span> "
        "three<test:note>four</test:note> five</test:para><text:p>after</text:p></office:document>";
    const uint32_t inside = static_cast<uint32_t>(text.find("three"));
    struct SRow {
        const char* name;
        bool saveAfterUndo;
    };
    for (const SRow& row : {SRow{"opened after a raw edit", false}, SRow{"saved after the raw edit's undo", true}}) {
        if (row.saveAfterUndo && persistent) continue;
        // Runs the row; with n > 0 the nth allocation of the read (and later ones when
        // persistent) fails. The text after the save with memory again.
        const auto run = [&](uint64_t n, bool* fired) -> std::string {
            CTestParagraph::s_open = false;
            CStringSource source(text);
            source.GetParser()->SetQuiet(true);
            EXPECT_TRUE(source.Load(u"office:document"));
            CTestParagraph::s_open = true;
            CXMLElementBase* para = source.GetRoot()->GetChild(1);
            EXPECT_EQ(para->GetChildCount(), 0);
            EXPECT_TRUE(source.Insert(inside, 4, "RAW ", false));
            if (row.saveAfterUndo) {
                EXPECT_TRUE(para->SetAttribute(u"b", u"tree edit"));
                para->SetModified();
                EXPECT_TRUE(source.Delete(inside, 4, false));
            }
            bool raised = false;
            {
                alloc_failure::CFailNth fail(n > 0 ? n : ~uint64_t{0}, persistent);
                try {
                    (void)(row.saveAfterUndo ? source.SaveModified() : source.ReparseElement(para, &TestVocabulary()));
                } catch (const std::bad_alloc&) {
                } catch (const CVLMemoryException&) {
                } catch (...) {
                    raised = true;
                }
                *fired = fail.Fired();
            }
            EXPECT_FALSE(raised) << "the read let another exception out";
            if (*fired) {
                // Never half read: its content is all in the tree (a read that got through)
                // or none of it.
                std::string canon;
                CanonOurs(para, canon);
                EXPECT_TRUE(para->GetChildCount() == 0 || canon.find("five") != std::string::npos) << canon;
            }
            EXPECT_TRUE(source.SaveModified()) << source.GetParserErrorCode();
            EXPECT_FALSE(source.IsOutOfStep());
            return source.Text();
        };
        bool fired = false;
        const std::string expected = run(0, &fired);
        ASSERT_EQ(LibxmlCanon(expected).empty(), false);
        ASSERT_NE(expected.find(row.saveAfterUndo ? "b=\"tree edit\"" : "RAW three"), std::string::npos) << expected;
        fired = true;
        uint64_t n = 1;
        for (; fired && n < 5000; ++n) {
            SCOPED_TRACE(testing::Message()
                         << row.name << ", allocation " << n << (persistent ? " and later" : " only"));
            EXPECT_EQ(run(n, &fired), expected);
            if (HasFailure()) break;
        }
        EXPECT_FALSE(fired) << "no run without a failure within " << n << " allocations";
        EXPECT_GT(n, 10u);
    }
    CTestParagraph::s_open = wasOpen;
}

INSTANTIATE_TEST_SUITE_P(Modes, ParserOutOfMemory, ::testing::Values(false, true));

}  // namespace

// Distinct element names enter the process-wide name table; past its cap a document is
// refused instead of growing it without bound. A name once entered is never removed, so
// the test fills the table of a child process: the tests after it in this process keep a
// table with room for their own names.
TEST(Parser, DistinctNamesAreCapped) {
    const auto fillTable = [] {
        int32_t code = 0;
        bool known = false;
        {
            CStringSource src;
            src.GetParser()->SetQuiet(true);
            for (int batch = 0; batch < 20 && code == 0; ++batch) {
                std::string text = "<r>";
                for (int i = 0; i < 12000; ++i) text += "<n" + std::to_string(batch) + "x" + std::to_string(i) + "/>";
                text += "</r>";
                src.m_text = text;
                code = src.Load(nullptr) ? 0 : src.GetParserErrorCode();
            }
            // Names already entered are still read once the table is full.
            src.m_text = "<r><n0x1/></r>";
            known = src.Load(nullptr);
        }
        std::exit(code == 6 && known ? 0 : 1);
    };
    EXPECT_EXIT(fillTable(), ::testing::ExitedWithCode(0), "");
}

// A paragraph read with raw edits in it (opened on demand, ReparseElement) takes them in:
// the tree holds their bytes. The edits before and after them can still be undone: a start
// tag changed through the tree and a byte typed into its attribute value (they meet), a byte
// typed into another paragraph, before or after, which that paragraph's read takes in; the
// typed value byte taken out again lets the save keep the tree's edit and the byte taken in.
// The other side: taking the byte taken in out again is no undo of it (the tree holds it),
// and the save keeps that too. Judged against the expected text and a full parse.
TEST(ReparseDifferential, RawEditsAParagraphReadTookInKeepTheOthersUndoable) {
    const std::string original =
        "<office:document><text:p x=\"a\">one two</text:p><text:p>three</text:p>"
        "<text:p x=\"b\">four five</text:p></office:document>";
    for (const bool readFirst : {false, true}) {
        for (const bool takeOut : {false, true}) {
            SCOPED_TRACE(testing::Message() << "typed into the first paragraph first: " << readFirst
                                            << ", taken out after its read: " << takeOut);
            CClosedParagraphs closing;
            CStringSourceBase src(original, &ClosedParagraphVocabulary());
            ASSERT_TRUE(src.Load(u"office:document"));
            CXMLElementBase* root = src.GetRoot();
            CXMLElementBase* first = root->GetChild(0);
            CXMLElementBase* third = root->GetChild(2);
            ASSERT_TRUE(third->SetAttribute(u"x", u"tree"));
            third->SetModified();
            const auto typeAt = [&](const char* needle, int offset) {
                const uint32_t at = static_cast<uint32_t>(src.Text().find(needle) + offset);
                EXPECT_TRUE(src.Insert(at, 1, "#", false));
                return at;
            };
            uint32_t inFirst = 0, inValue = 0;
            if (readFirst) {
                inFirst = typeAt("one", 1);
                inValue = typeAt("x=\"b\"", 4);
            } else {
                inValue = typeAt("x=\"b\"", 4);
                inFirst = typeAt("one", 1);
                ++inValue;
            }
            EXPECT_FALSE(src.SaveModified());
            EXPECT_NE(src.GetParserErrorText().find(u"meet the raw edits"), std::u16string::npos);
            // The first paragraph opened and closed again, as an editor shows it.
            CTestParagraph::s_open = true;
            ASSERT_TRUE(src.ReparseElement(first, &ClosedParagraphVocabulary()));
            CTestParagraph::s_open = false;
            ASSERT_TRUE(first->RemoveAllChildren());
            std::string expected =
                "<office:document><text:p x=\"a\">o#ne two</text:p><text:p>three</text:p>"
                "<text:p x=\"tree\">four five</text:p></office:document>";
            if (takeOut) {
                ASSERT_TRUE(src.Delete(inFirst, 1, false));
                expected.erase(expected.find('#'), 1);
            }
            ASSERT_EQ(src.Text().substr(inValue - (takeOut ? 1 : 0), 1), "#");
            ASSERT_TRUE(src.Delete(inValue - (takeOut ? 1 : 0), 1, false));
            ASSERT_TRUE(src.SaveModified()) << nimbrel::platform::Utf16ToUtf8(src.GetParserErrorText());
            EXPECT_EQ(src.Text(), expected);
            const SFullParse full = FullParse(src.Text(), ClosedParagraphVocabulary());
            ASSERT_TRUE(full.ok);
            EXPECT_TRUE(Canon(root) == full.canon);
        }
    }
}

// Raw edits undone in any order, not only last first: words of paragraphs (each unique, so
// the text itself says where an edit stood) deleted, or marks typed beside them, and later
// put back or taken out again, found by searching the text; now and then a change through
// the tree (a word's text node set, or, with paragraphs closed, an attribute) and a save.
// A true save keeps every raw edit still standing and every tree edit, and the tree is then
// what a full parse of the text reads; a refused one has a raw edit standing in the changed
// paragraph, and undoing those (in any order) lets the next save succeed; at the end, with
// the edits undone, a change in every paragraph is saved. Random sequences with fixed
// seeds, with paragraphs open and closed.
TEST(ReparseDifferential, RawEditsUndoneInAnyOrderAgreeWithAFullParse) {
    std::string original = "<office:document>";
    for (int p = 0; p < 6; ++p) {
        original += "<text:p x=\"0\">";
        for (int w = 0; w < 8; ++w) original += (w ? " w" : "w") + std::to_string(10 * p + w + 10);
        original += "</text:p>";
    }
    original += "</office:document>";
    int saves = 0, refused = 0, undoneOutOfOrder = 0;
    for (const bool closed : {false, true}) {
        const CXMLVocabulary& vocabulary = closed ? ClosedParagraphVocabulary() : TestVocabulary();
        std::unique_ptr<CClosedParagraphs> closing;
        if (closed) closing = std::make_unique<CClosedParagraphs>();
        for (uint32_t seed = 1; seed <= 60; ++seed) {
            std::mt19937 rng(seed);
            CStringSourceBase src(original, &vocabulary);
            src.GetParser()->SetQuiet(true);
            ASSERT_TRUE(src.Load(u"office:document"));
            // Edits standing in the text: a word taken out (`word`, after `before`), or a mark
            // typed after a word.
            struct SEdit {
                bool deleted;
                std::string word, before, mark;
                int paragraph;
            };
            std::vector<SEdit> standing;
            std::vector<std::string> treeMarks;
            int marks = 0;
            // The paragraph (from 0) a place in the text stands in.
            const auto paragraphAt = [&](size_t at) {
                const std::string& t = src.Text();
                int n = -1;
                for (size_t k = t.find("<text:p"); k != std::string::npos && k < at; k = t.find("<text:p", k + 1)) ++n;
                return n;
            };
            const auto paragraphOf = [](const SEdit& e) { return e.paragraph; };
            // One standing edit undone, found in the text; false when its anchor is gone.
            const auto undo = [&](size_t i) {
                const std::string text = src.Text();
                const SEdit e = standing[i];
                if (e.deleted) {
                    const size_t anchor = text.find(e.before + " ");
                    if (anchor == std::string::npos) return false;
                    if (i + 1 < standing.size()) ++undoneOutOfOrder;
                    standing.erase(standing.begin() + static_cast<std::ptrdiff_t>(i));
                    EXPECT_TRUE(src.Insert(static_cast<uint32_t>(anchor + e.before.size()),
                                           static_cast<uint32_t>(e.word.size()), e.word.data(), false));
                    return true;
                }
                const size_t at = text.find(e.mark + " ");
                if (at == std::string::npos) {
                    ADD_FAILURE() << e.mark;
                    return false;
                }
                if (i + 1 < standing.size()) ++undoneOutOfOrder;
                standing.erase(standing.begin() + static_cast<std::ptrdiff_t>(i));
                EXPECT_TRUE(src.Delete(static_cast<uint32_t>(at), static_cast<uint32_t>(e.mark.size()), false));
                return true;
            };
            // A save that succeeds keeps everything.
            const auto checkSaved = [&]() {
                ++saves;
                const std::string& t = src.Text();
                for (const std::string& m : treeMarks) EXPECT_NE(t.find(m), std::string::npos) << m;
                for (const SEdit& e : standing) {
                    if (e.deleted) {
                        EXPECT_EQ(t.find(e.word + " "), std::string::npos) << e.word << " is back";
                        EXPECT_EQ(t.find(e.word + "<"), std::string::npos) << e.word << " is back";
                    } else {
                        EXPECT_NE(t.find(e.mark), std::string::npos) << e.mark << " is gone";
                    }
                }
                treeMarks.clear();
                standing.clear();  // read: what stands is the text's now
                const SFullParse full = FullParse(t, vocabulary);
                ASSERT_TRUE(full.ok);
                EXPECT_TRUE(Canon(src.GetRoot()) == full.canon) << t;
            };
            for (int step = 0; step < 40; ++step) {
                SCOPED_TRACE(testing::Message()
                             << (closed ? "closed" : "open") << " seed " << seed << " step " << step);
                const std::string text = src.Text();
                const uint32_t roll = rng() % 12;
                if (roll < 6) {
                    // A word taken out (not the first of its paragraph), or a mark typed after it.
                    const int n = static_cast<int>(rng() % 48) + 10;
                    if (n % 8 == 2) continue;
                    const std::string word = " w" + std::to_string(n);
                    const size_t at = text.find(word);
                    if (at == std::string::npos || text.compare(at + word.size(), 1, " ") != 0) continue;
                    const size_t wordStart = text.rfind(' ', at - 1);
                    const std::string before = text.substr(wordStart, at - wordStart);
                    if (rng() % 2) {
                        ASSERT_TRUE(src.Delete(static_cast<uint32_t>(at), static_cast<uint32_t>(word.size()), false));
                        standing.push_back({true, word, before, {}, paragraphAt(at)});
                    } else {
                        const std::string mark = "#" + std::to_string(++marks);
                        ASSERT_TRUE(src.Insert(static_cast<uint32_t>(at + word.size()),
                                               static_cast<uint32_t>(mark.size()), mark.data(), false));
                        standing.push_back({false, word, {}, mark, paragraphAt(at)});
                    }
                } else if (roll < 10 && !standing.empty()) {
                    undo(rng() % standing.size());
                } else {
                    // A change through the tree, and a save.
                    CXMLElementBase* root = src.GetRoot();
                    const int p = static_cast<int>(rng() % static_cast<uint32_t>(root->GetChildCount()));
                    CXMLElementBase* paragraph = root->GetChild(static_cast<uint32_t>(p));
                    const std::string value = "T" + std::to_string(++marks);
                    std::vector<CXMLElementBase*> words;
                    for (int32_t c = 0; c < paragraph->GetChildCount(); ++c) {
                        CXMLElementBase* node = paragraph->GetChild(static_cast<uint32_t>(c));
                        if (node->GetTextLength() > 1 && node->GetText()[0] == u'w') words.push_back(node);
                    }
                    if (!words.empty()) {
                        ASSERT_TRUE(
                            words[rng() % words.size()]->SetText(nimbrel::platform::Utf8ToUtf16(value).c_str()));
                        treeMarks.push_back(value);
                    } else {
                        ASSERT_TRUE(paragraph->SetAttribute(u"x", nimbrel::platform::Utf8ToUtf16(value).c_str()));
                        paragraph->SetModified();
                        treeMarks.push_back("x=\"" + value + "\"");
                    }
                    if (!src.SaveModified()) {
                        ++refused;
                        EXPECT_EQ(src.Text(), text) << "a refused save changed the text";
                        bool inParagraph = false;
                        for (const SEdit& e : standing) inParagraph |= paragraphOf(e) == p;
                        EXPECT_TRUE(inParagraph)
                            << "refused: " << nimbrel::platform::Utf16ToUtf8(src.GetParserErrorText());
                        // The way out: the raw edits in that paragraph undone, in any order.
                        for (int tries = 0; tries < 64; ++tries) {
                            std::vector<size_t> there;
                            for (size_t i = 0; i < standing.size(); ++i)
                                if (paragraphOf(standing[i]) == p) there.push_back(i);
                            if (there.empty()) break;
                            undo(there[rng() % there.size()]);
                        }
                        ASSERT_TRUE(src.SaveModified())
                            << "after the way out: " << nimbrel::platform::Utf16ToUtf8(src.GetParserErrorText());
                    }
                    checkSaved();
                }
                if (HasFailure()) return;
            }
            // Everything standing undone, in any order: no raw byte is left, so a change in
            // every paragraph is saved (where an edit could not be undone, since the word
            // before it is gone, but in its paragraph).
            SCOPED_TRACE(testing::Message() << (closed ? "closed" : "open") << " seed " << seed << " at the end");
            for (int tries = 0; tries < 256 && !standing.empty(); ++tries) undo(rng() % standing.size());
            CXMLElementBase* root = src.GetRoot();
            for (int32_t p = 0; p < root->GetChildCount(); ++p) {
                // (A word whose neighbour was deleted and changed through the tree stays.)
                if (std::any_of(standing.begin(), standing.end(), [&](const SEdit& e) { return paragraphOf(e) == p; }))
                    continue;
                CXMLElementBase* paragraph = root->GetChild(static_cast<uint32_t>(p));
                const std::string value = "E" + std::to_string(++marks);
                CXMLElementBase* word = paragraph->GetChildCount() > 0 ? paragraph->GetChild(0) : nullptr;
                if (word && word->GetTextLength() > 0) {
                    ASSERT_TRUE(word->SetText(nimbrel::platform::Utf8ToUtf16(value).c_str()));
                    treeMarks.push_back(value);
                } else {
                    ASSERT_TRUE(paragraph->SetAttribute(u"x", nimbrel::platform::Utf8ToUtf16(value).c_str()));
                    paragraph->SetModified();
                    treeMarks.push_back("x=\"" + value + "\"");
                }
            }
            ASSERT_TRUE(src.SaveModified()) << nimbrel::platform::Utf16ToUtf8(src.GetParserErrorText());
            checkSaved();
        }
    }
    EXPECT_GT(saves, 100);
    EXPECT_GT(refused, 10);
    EXPECT_GT(undoneOutOfOrder, 100);
}

// Bytes put back where a later edit put bytes in at the same place are no undo of the edit
// before it (which side of the later bytes they belonged to is not known): a word deleted,
// a mark typed where it was, the word typed back in front of the mark, then two bytes
// taken out where the mark was typed. Nothing there may count as undone: a change through
// the tree in the paragraph is refused, or saved with every raw byte as it stands.
TEST(ReparseDifferential, BytesPutBackBesideALaterEditAreNoUndo) {
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed" : "open");
        const CXMLVocabulary& vocabulary = closed ? ClosedParagraphVocabulary() : TestVocabulary();
        std::unique_ptr<CClosedParagraphs> closing;
        if (closed) closing = std::make_unique<CClosedParagraphs>();
        CStringSourceBase src("<office:document><text:p x=\"0\">w10 w11 w12</text:p></office:document>", &vocabulary);
        ASSERT_TRUE(src.Load(u"office:document"));
        const uint32_t q = static_cast<uint32_t>(src.Text().find(" w12"));
        ASSERT_TRUE(src.Delete(q, 4, false));
        ASSERT_TRUE(src.Insert(q, 2, "#1", false));
        ASSERT_TRUE(src.Insert(q, 4, " w12", false));
        ASSERT_TRUE(src.Delete(q, 2, false));
        std::string expected = src.Text();
        CXMLElementBase* paragraph = src.GetRoot()->GetChild(0);
        if (closed) {
            ASSERT_TRUE(paragraph->SetAttribute(u"x", u"T"));
            paragraph->SetModified();
            expected.replace(expected.find("x=\"0\""), 5, "x=\"T\"");
        } else {
            ASSERT_TRUE(paragraph->GetChild(0)->SetText(u"T"));
            expected.replace(expected.find("w10"), 3, "T");
        }
        const std::string before = src.Text();
        if (src.SaveModified()) {
            EXPECT_EQ(src.Text(), expected);
        } else {
            EXPECT_EQ(src.Text(), before);
        }
    }
}
