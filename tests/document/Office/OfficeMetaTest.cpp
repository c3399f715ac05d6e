// The office: and meta: element classes: their attribute tables and defaults, and the
// attributes of flat documents in LibreOffice's form (tests/data/fodt) read through them,
// compared with Python's own XML parser, then saved and read back.
//
// LibreOffice is not installed where these tests were written: meta-annotations.fodt was
// written by hand in the exact form LibreOffice 7.4 writes a flat text document (its
// office:meta on one line, comments with office:name and loext:resolved, a shown comment
// with its drawing placement, office:forms at the top of the text, an embedded image as
// office:binary-data). The other fixtures are LibreOffice's own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../DocumentTestSupport.h"
#include "XMLlib/File/XMLFile.h"
#include "XMLlib/Memory/XMLMemory.h"
#include "document/Office/MetaElements.h"
#include "document/Office/OfficeDocument.h"
#include "document/Office/OfficeElements.h"
#include "document/Registry/ElementRegistry.h"
#include "document/Registry/ElementTable.h"
#include "document/Text/TextP.h"
#include "platform/text_codec.h"

namespace {

std::string U8(std::u16string_view s) {
    return nimbrel::platform::Utf16ToUtf8(std::u16string(s));
}
std::u16string U16(const std::string& s) {
    return nimbrel::platform::Utf8ToUtf16(s);
}

std::string Text(CXMLElementBase* e, const char16_t* name) {
    const char16_t* value = nullptr;
    if (!e->GetAttribute(name, &value) || !value) return "<absent>";
    return U8(value);
}

bool HaveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string t = std::string(base && *base ? base : "/tmp") + "/nimbrel-office-XXXXXX";
        if (mkdtemp(t.data())) m_path = t;
    }
    ~TempDir() {
        if (!m_path.empty()) std::filesystem::remove_all(m_path);
    }
    std::string File(const char* name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// ---- the tables, element by element ----

TEST(OfficeElements, Defaults) {
    COOOfficeForms forms;
    EXPECT_TRUE(forms.m_applyDesignMode);
    EXPECT_FALSE(forms.m_automaticFocus);
    COOOfficeDdeSource dde;
    EXPECT_TRUE(dde.m_automaticUpdate);
    COOOfficeSpreadsheet sheet;
    EXPECT_FALSE(sheet.m_structureProtected);
    COOOfficeAnnotation a;
    EXPECT_EQ(a.m_width, kUnsetLength);
    EXPECT_EQ(a.m_zIndex, 0);
    EXPECT_FALSE(a.m_display);
    COOMetaDocumentStatistic stats;
    EXPECT_EQ(stats.m_pageCount, 0);
    COOMetaTemplate tpl;
    EXPECT_EQ(tpl.m_date, CXMLDateTime());
    // Recycled elements start from the defaults again.
    ASSERT_TRUE(forms.SetAttribute(u"form:apply-design-mode", u"false"));
    ASSERT_TRUE(dde.SetAttribute(u"office:automatic-update", u"false"));
    EXPECT_FALSE(forms.m_applyDesignMode);
    forms.ClearAttributes();
    dde.ClearAttributes();
    EXPECT_TRUE(forms.m_applyDesignMode);
    EXPECT_TRUE(dde.m_automaticUpdate);
}

TEST(OfficeElements, AnnotationAttributes) {
    COOOfficeAnnotation a;
    const struct {
        const char16_t* name;
        const char16_t* value;
    } rows[] = {
        {u"svg:width", u"12pt"},
        {u"svg:height", u"wide"},
        {u"svg:x", u"1.5cm"},
        {u"svg:y", u"-2mm"},
        {u"draw:caption-point-x", u"3in"},
        {u"draw:caption-point-y", u"0.049cm"},
        {u"draw:corner-radius", u"1pc"},
        {u"draw:z-index", u"7"},
        {u"office:display", u"true"},
        {u"table:end-x", u"4cm"},
        {u"table:end-y", u"5cm"},
        {u"table:table-background", u"True"},
        {u"text:anchor-page-number", u"3"},
        {u"text:anchor-type", u"page"},
        {u"draw:style-name", u"gr1"},
        {u"office:name", u"__Annotation__1"},
    };
    for (const auto& r : rows) ASSERT_TRUE(a.SetAttribute(r.name, r.value)) << U8(r.name);
    EXPECT_EQ(a.m_width, (SLengthValue{12.0f, kLengthPt}));
    EXPECT_EQ(a.m_height, kUnsetLength);  // "wide" is no length: {0, none}, its text kept
    EXPECT_EQ(Text(&a, u"svg:height"), "wide");
    EXPECT_EQ(a.m_x, (SLengthValue{1.5f, kLengthCm}));
    EXPECT_EQ(a.m_y, (SLengthValue{-2.0f, kLengthMm}));
    EXPECT_EQ(a.m_captionPointX, (SLengthValue{3.0f, kLengthIn}));
    EXPECT_EQ(a.m_captionPointY, (SLengthValue{0.049f, kLengthCm}));
    EXPECT_EQ(a.m_cornerRadius, (SLengthValue{12.0f, kLengthPt}));  // a pica is 12 points
    EXPECT_EQ(a.m_zIndex, 7);
    EXPECT_TRUE(a.m_display);
    EXPECT_EQ(a.m_endX, (SLengthValue{4.0f, kLengthCm}));
    EXPECT_EQ(a.m_endY, (SLengthValue{5.0f, kLengthCm}));
    EXPECT_FALSE(a.m_tableBackground);  // true exactly for "true"
    EXPECT_EQ(a.m_anchorPageNumber, 3);
    EXPECT_EQ(Text(&a, u"text:anchor-type"), "page");
    EXPECT_EQ(Text(&a, u"office:name"), "__Annotation__1");  // not listed: kept by the base
    EXPECT_TRUE(a.IsModified());
    // The shared setters write the same fields.
    ASSERT_TRUE(a.SetSvgWidth(u"2in"));
    EXPECT_EQ(a.m_width, (SLengthValue{2.0f, kLengthIn}));
    ASSERT_TRUE(a.SetTableTableBackground(u"true"));
    EXPECT_TRUE(a.m_tableBackground);
}

TEST(MetaElements, Attributes) {
    COOMetaDocumentStatistic stats;
    ASSERT_TRUE(stats.SetAttribute(u"meta:page-count", u"12"));
    ASSERT_TRUE(stats.SetAttribute(u"meta:frame-count", u"3"));
    ASSERT_TRUE(stats.SetAttribute(u"meta:syllable-count", u"x"));
    EXPECT_EQ(stats.m_pageCount, 12);
    EXPECT_EQ(stats.m_frameCount, 3);
    EXPECT_EQ(stats.m_syllableCount, 0);

    COOMetaTemplate tpl;
    ASSERT_TRUE(tpl.SetAttribute(u"meta:date", u"2026-11-02T08:00:00.123456789"));
    ASSERT_TRUE(tpl.SetAttribute(u"office:target-frame-name", u"_top"));  // not listed
    EXPECT_EQ(tpl.m_date.Format(0), u"2026-11-02T08:00:00.123");
    EXPECT_EQ(Text(&tpl, u"meta:date"), "2026-11-02T08:00:00.123456789");
    EXPECT_EQ(Text(&tpl, u"office:target-frame-name"), "_top");

    COOMetaUserDefined user;
    ASSERT_TRUE(user.SetAttribute(u"meta:name", u"Case"));
    ASSERT_TRUE(user.SetText(u"24-CV-1187"));
    EXPECT_EQ(std::u16string(user.GetText()), u"24-CV-1187");
    EXPECT_TRUE(user.IsModified());
    COOMetaGenerator generator;
    ASSERT_TRUE(generator.SetText(u"LibreOffice"));
    EXPECT_EQ(generator.GetTextLength(), 11);
}

// ---- flat documents ----

// Opens every paragraph below `e` (they stay open: the file is closed at the end).
void OpenAll(CXMLElementBase* e) {
    if (auto* p = dynamic_cast<COOTextP*>(e)) {
        ASSERT_TRUE(p->OpenParagraph());
    }
    for (int32_t i = 0; i < e->GetChildCount(); ++i) OpenAll(e->GetChild(static_cast<uint32_t>(i)));
}

// The elements whose content is text (their classes hold it).
constexpr const char16_t* kTextual[] = {u"meta:creation-date",    u"meta:date-string",  u"meta:editing-cycles",
                                        u"meta:editing-duration", u"meta:generator",    u"meta:initial-creator",
                                        u"meta:keyword",          u"meta:print-date",   u"meta:printed-by",
                                        u"meta:user-defined",     u"office:binary-data"};
bool IsTextual(std::u16string_view name) {
    for (const char16_t* t : kTextual)
        if (name == t) return true;
    return false;
}

// Runs of blanks, tabs and line breaks as one blank: the parser reads character data of
// element content that way, and base64 and dates are not changed by it.
std::string Collapse(const std::string& text) {
    std::string out;
    bool blank = false;
    for (const char c : text) {
        const bool isBlank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (isBlank && blank) continue;
        out.push_back(isBlank ? ' ' : c);
        blank = isBlank;
    }
    return out;
}

bool Watched(std::u16string_view name) {
    return name.starts_with(u"office:") || name.starts_with(u"meta:");
}

// An office:document inside another (an embedded chart): its content is kept as plain
// elements by design, so neither the description nor the class check goes below it.
bool IsNestedDocument(CXMLElementBase* e) {
    const char16_t* n = e->GetName();
    return n && std::u16string_view(n) == u"office:document" && e->GetParent() != nullptr;
}

// One line per office: or meta: element in document order: the name, its attributes in
// name order (namespace declarations left out), and the text of text-holding meta
// elements and office:binary-data.
void Describe(CXMLElementBase* e, std::vector<std::string>& out) {
    const char16_t* n = e->GetName();
    const std::u16string_view name = n ? n : u"";
    if (Watched(name)) {
        std::string line = U8(name);
        if (const CXMLAttributeMap* map = e->GetAttributeMap()) {
            for (const auto& [key, value] : *map) {
                if (key.View().starts_with(u"xmlns")) continue;
                line += "|" + U8(key.View()) + "=" + U8(value);
            }
        }
        if (IsTextual(name) && e->GetTextLength() > 0)
            line += "#" + Collapse(U8(std::u16string_view(e->GetText(), static_cast<size_t>(e->GetTextLength()))));
        out.push_back(line);
    }
    if (IsNestedDocument(e)) return;
    for (int32_t i = 0; i < e->GetChildCount(); ++i) Describe(e->GetChild(static_cast<uint32_t>(i)), out);
}

constexpr const char* kPythonDescribe = R"PY(
import re, sys, xml.etree.ElementTree as ET
TEXTUAL = {"meta:creation-date", "meta:date-string", "meta:editing-cycles", "meta:editing-duration",
           "meta:generator", "meta:initial-creator", "meta:keyword", "meta:print-date", "meta:printed-by",
           "meta:user-defined", "office:binary-data"}
prefixes = {}
def qname(tag):
    if tag.startswith("{"):
        uri, local = tag[1:].split("}", 1)
        return prefixes[uri] + ":" + local
    return tag
def walk(e, out, top=True):
    name = qname(e.tag)
    if name.startswith("office:") or name.startswith("meta:"):
        line = name
        for key in sorted(qname(k) for k in e.attrib):
            raw = [v for k, v in e.attrib.items() if qname(k) == key][0]
            line += "|" + key + "=" + raw
        if name in TEXTUAL and e.text:
            line += "#" + re.sub(r"[ \t\r\n]+", " ", e.text)
        out.append(line)
    if name == "office:document" and not top:
        return
    for c in e:
        walk(c, out, False)
for path in sys.argv[1:]:
    prefixes.clear()
    for event, (prefix, uri) in ET.iterparse(path, events=("start-ns",)):
        prefixes[uri] = prefix
    out = []
    walk(ET.parse(path).getroot(), out)
    sys.stdout.write("== " + path.rsplit("/", 1)[-1] + "\n" + "\n".join(out) + "\n")
)PY";

// The reference's lines of each file, by file name ("== name" lines separate them).
std::map<std::string, std::vector<std::string>> LinesByFile(const std::string& text) {
    std::map<std::string, std::vector<std::string>> files;
    std::istringstream in(text);
    std::string line;
    std::vector<std::string>* current = nullptr;
    while (std::getline(in, line)) {
        if (line.starts_with("== "))
            current = &files[line.substr(3)];
        else if (current)
            current->push_back(line);
    }
    return files;
}

std::vector<std::filesystem::path> Fixtures() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(NIMBREL_TEST_DATA) / "fodt"))
        if (entry.path().extension() == ".fodt") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Every office: and meta: element of every fixture is read with its own class, holds the
// attributes (and text) Python's parser sees, and the unchanged file saves to the same bytes.
TEST(FlatDocuments, AttributesMatchAnIndependentParser) {
    if (!HaveTool("python3")) GTEST_SKIP() << "python3 not installed";
    ASSERT_TRUE(InitElementRegistry());
    TempDir dir;
    const std::string script = dir.File("describe.py");
    {
        std::ofstream f(script, std::ios::binary);
        f << kPythonDescribe;
    }
    const auto files = Fixtures();
    ASSERT_GE(files.size(), 4u);
    // The reference, for all files in one run (the interpreter starts slowly).
    std::string command = "python3 '" + script + "'";
    for (const auto& source : files) command += " '" + source.string() + "'";
    const std::string out = dir.File("python.txt");
    ASSERT_EQ(std::system((command + " > '" + out + "'").c_str()), 0);
    const auto reference = LinesByFile(ReadFile(out));
    for (const auto& source : files) {
        SCOPED_TRACE(source.filename().string());
        const std::string original = ReadFile(source.string());
        const auto found = reference.find(source.filename().string());
        ASSERT_NE(found, reference.end());
        const std::vector<std::string>& expected = found->second;
        // Ours.
        CDocumentOverString file(original);
        ASSERT_TRUE(file.Load(u"office:document")) << U8(file.GetParserErrorText());
        CXMLElementBase* root = file.GetRoot();
        ASSERT_NE(root, nullptr);
        OpenAll(root);
        if (HasFatalFailure()) return;
        std::vector<std::string> ours;
        Describe(root, ours);
        EXPECT_EQ(ours.size(), expected.size());
        for (size_t i = 0; i < ours.size() && i < expected.size(); ++i) EXPECT_EQ(ours[i], expected[i]) << i;
        // No watched element is a placeholder.
        std::vector<CXMLElementBase*> stack{root};
        while (!stack.empty()) {
            CXMLElementBase* e = stack.back();
            stack.pop_back();
            const std::u16string_view name(e->GetName() ? e->GetName() : u"");
            if (IsNestedDocument(e)) continue;
            if (Watched(name)) {
                const SElementDescriptor* d = DocumentVocabulary().Find(name);
                if (!d) d = ParagraphVocabulary().Find(name);
                if (d) {
                    EXPECT_EQ(std::string(e->GetRuntimeClass()->name), ElementClassName(name)) << U8(name);
                }
            }
            for (int32_t i = 0; i < e->GetChildCount(); ++i) stack.push_back(e->GetChild(static_cast<uint32_t>(i)));
        }
        // Saved: the bytes are the file's own, but for the identifier the skeleton adds to
        // office:meta (a LibreOffice document has none) and the declaration of its namespace
        // on the root (whose start tag is written anew).
        auto* document = dynamic_cast<COOOfficeDocument*>(root);
        ASSERT_NE(document, nullptr);
        ASSERT_NE(document->m_uuid, nullptr);
        std::string expectedBytes = original;
        const size_t meta = expectedBytes.find("<office:meta>");
        ASSERT_NE(meta, std::string::npos);
        expectedBytes.insert(meta + 13, "<vtx:uuid>" + U8(document->m_uuid->GetText()) + "</vtx:uuid>");
        ASSERT_TRUE(file.SaveModified());
        const std::string& saved = file.m_text;
        const size_t rootEnd = saved.find('>', saved.find("<office:document"));
        const size_t originalRootEnd = expectedBytes.find('>', expectedBytes.find("<office:document"));
        ASSERT_NE(rootEnd, std::string::npos);
        EXPECT_NE(saved.substr(0, rootEnd).find(" xmlns:vtx=\"urn:vellory:names:tc:opendocument:xmlns:vtx:draft\""),
                  std::string::npos);
        // The root itself is written anew, its blank runs between children as one blank
        // each; every child subtree is copied byte for byte.
        EXPECT_EQ(Collapse(saved.substr(rootEnd)), Collapse(expectedBytes.substr(originalRootEnd)));
        for (const char* tag : {"office:meta", "office:settings", "office:styles", "office:body", "office:scripts"}) {
            const std::string open = std::string("<") + tag + ">", close = std::string("</") + tag + ">";
            const auto part = [&](const std::string& text) {
                const size_t from = text.find(open), to = text.find(close);
                return from == std::string::npos || to == std::string::npos ? std::string()
                                                                            : text.substr(from, to - from);
            };
            EXPECT_TRUE(part(saved) == part(expectedBytes)) << tag;
        }
        // Namespace-well-formed for an independent reader (xmllint, when installed; the
        // typed-values test below says so when it is not).
        if (HaveTool("xmllint")) {
            {
                std::ofstream f(dir.File("saved.fodt"), std::ios::binary | std::ios::trunc);
                f << saved;
            }
            const std::string errors = dir.File("xmllint.txt");
            EXPECT_EQ(std::system(("xmllint --noout '" + dir.File("saved.fodt") + "' 2> '" + errors + "'").c_str()), 0);
            EXPECT_EQ(ReadFile(errors), "");
        }
    }
}

// The typed values of the hand-written fixture, then a change saved and read back.
TEST(FlatDocuments, TypedValuesOfMetaAndAnnotations) {
    ASSERT_TRUE(InitElementRegistry());
    TempDir dir;
    const std::string path = dir.File("doc.fodt");
    std::filesystem::copy_file(std::filesystem::path(NIMBREL_TEST_DATA) / "fodt" / "meta-annotations.fodt", path);
    std::string saved;
    {
        CXMLFile file;
        ASSERT_TRUE(file.Init(&DocumentVocabulary()));
        ASSERT_TRUE(file.Open(U16(path), u"office:document")) << U8(file.GetParserErrorText());
        auto* root = dynamic_cast<COOOfficeDocument*>(file.GetRoot());
        ASSERT_NE(root, nullptr);
        ASSERT_NE(root->m_meta, nullptr);
        EXPECT_TRUE(root->m_meta->IsKindOf(RUNTIME_CLASS(COOOfficeMeta)));
        EXPECT_TRUE(root->m_settings->IsKindOf(RUNTIME_CLASS(COOOfficeSettings)));
        EXPECT_TRUE(root->m_officeStyles->IsKindOf(RUNTIME_CLASS(COOOfficeStyles)));
        EXPECT_TRUE(root->m_automaticStyles->IsKindOf(RUNTIME_CLASS(COOOfficeAutomaticStyles)));
        EXPECT_TRUE(root->m_scripts->IsKindOf(RUNTIME_CLASS(COOOfficeScripts)));
        COOMetaDocumentStatistic* stats = nullptr;
        COOMetaTemplate* tpl = nullptr;
        for (int32_t i = 0; i < root->m_meta->GetChildCount(); ++i) {
            CXMLElementBase* c = root->m_meta->GetChild(static_cast<uint32_t>(i));
            if (!stats) stats = dynamic_cast<COOMetaDocumentStatistic*>(c);
            if (!tpl) tpl = dynamic_cast<COOMetaTemplate*>(c);
        }
        ASSERT_TRUE(stats && tpl);
        EXPECT_EQ(stats->m_pageCount, 2);
        EXPECT_EQ(stats->m_imageCount, 1);
        EXPECT_EQ(stats->m_paragraphCount, 6);
        EXPECT_EQ(stats->m_wordCount, 41);
        EXPECT_EQ(stats->m_characterCount, 233);
        EXPECT_EQ(stats->m_nonWhitespaceCharacterCount, 196);
        EXPECT_EQ(tpl->m_date.Format(0), u"2026-11-02T08:00:00.123");
        // The office:forms at the top of the text, and the shown comment's placement.
        CXMLElementBase* text = root->m_officeText;
        COOOfficeForms* forms = nullptr;
        for (int32_t i = 0; i < text->GetChildCount() && !forms; ++i)
            forms = dynamic_cast<COOOfficeForms*>(text->GetChild(static_cast<uint32_t>(i)));
        ASSERT_NE(forms, nullptr);
        EXPECT_FALSE(forms->m_applyDesignMode);
        EXPECT_FALSE(forms->m_automaticFocus);
        COOOfficeAnnotation* shown = nullptr;
        for (int32_t i = 0; i < text->GetChildCount() && !shown; ++i) {
            auto* p = dynamic_cast<COOTextP*>(text->GetChild(static_cast<uint32_t>(i)));
            if (!p) continue;
            ASSERT_TRUE(p->OpenParagraph());
            for (int32_t k = 0; k < p->GetChildCount(); ++k) {
                auto* a = dynamic_cast<COOOfficeAnnotation*>(p->GetChild(static_cast<uint32_t>(k)));
                if (a && a->m_display) shown = a;
            }
            if (!shown) {
                ASSERT_TRUE(p->ReleaseParagraph());
            }
        }
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->m_width, (SLengthValue{2.899f, kLengthCm}));
        EXPECT_EQ(shown->m_captionPointX, (SLengthValue{-0.61f, kLengthCm}));
        EXPECT_EQ(shown->m_zIndex, 2);
        // A change through a typed setter is written back.
        ASSERT_TRUE(shown->SetSvgWidth(u"3.5cm"));
        ASSERT_TRUE(stats->SetAttribute(u"meta:page-count", u"3"));
        stats->SetModified();  // the parser's entry marks nothing; an editor marks it
        ASSERT_TRUE(file.SaveModified());
        file.Close();
    }
    saved = ReadFile(path);
    EXPECT_NE(saved.find("svg:width=\"3.5cm\""), std::string::npos);
    if (HaveTool("xmllint")) {
        const std::string errors = dir.File("xmllint.txt");
        EXPECT_EQ(std::system(("xmllint --noout '" + path + "' 2> '" + errors + "'").c_str()), 0);
        EXPECT_EQ(ReadFile(errors), "");
    }
    CXMLFile again;
    ASSERT_TRUE(again.Init(&DocumentVocabulary()));
    ASSERT_TRUE(again.Open(U16(path), u"office:document")) << U8(again.GetParserErrorText());
    auto* root = dynamic_cast<COOOfficeDocument*>(again.GetRoot());
    ASSERT_NE(root, nullptr);
    bool found = false;
    for (int32_t i = 0; i < root->m_meta->GetChildCount(); ++i) {
        if (auto* s = dynamic_cast<COOMetaDocumentStatistic*>(root->m_meta->GetChild(static_cast<uint32_t>(i)))) {
            EXPECT_EQ(s->m_pageCount, 3);
            found = true;
        }
    }
    EXPECT_TRUE(found);
    again.Close();
    if (!HaveTool("xmllint")) GTEST_SKIP() << "xmllint not installed: the file was not checked by it (all else was)";
}

}  // namespace
