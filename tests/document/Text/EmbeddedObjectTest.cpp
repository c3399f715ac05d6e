// A flat document as LibreOffice writes it, whose paragraph holds an embedded chart (a
// draw:object with a nested office:document) and its replacement image (office:binary-data):
// the paragraph opens, the nested document is kept as content (no skeleton), and a save
// changes no byte. A paragraph whose content fails to read stays closed, the failure is
// reported, and its bytes survive every later save. A document that binds the format's
// prefixes to other namespaces is refused instead of being misread.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "XMLlib/File/XMLFile.h"
#include "XMLlib/Memory/XMLMemory.h"
#include "XMLlib/Parser/XMLElementizer.h"
#include "XMLlib/Text/XMLTextHolder.h"
#include "XMLlib/Tree/XMLElementBase.h"
#include "document/Office/OfficeDocument.h"
#include "document/Registry/ElementRegistry.h"
#include "document/Text/TextP.h"
#include "platform/text_codec.h"

namespace {

class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string t = std::string(base && *base ? base : "/tmp") + "/nimbrel-embed-XXXXXX";
        if (mkdtemp(t.data())) m_path = t;
    }
    ~TempDir() {
        if (!m_path.empty()) std::system(("rm -rf '" + m_path + "'").c_str());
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

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

const char* const kNamespaces =
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
    " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
    " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
    " xmlns:xlink=\"http://www.w3.org/1999/xlink\""
    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\""
    " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
    " xmlns:chart=\"urn:oasis:names:tc:opendocument:xmlns:chart:1.0\""
    " xmlns:loext=\"urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0\"";

// The embedded chart, in the form a flat document carries it inside draw:object.
std::string Chart(const char* version) {
    return std::string("<office:document") + kNamespaces + " office:version=\"" + version +
           "\" office:mimetype=\"application/vnd.oasis.opendocument.chart\">"
           "<office:meta><meta:generator>LibreOffice/7.4.7.2$Linux_X86_64</meta:generator></office:meta>"
           "<office:styles/>"
           "<office:automatic-styles><style:style style:name=\"ch1\" style:family=\"chart\">"
           "<style:graphic-properties draw:stroke=\"none\"/></style:style></office:automatic-styles>"
           "<office:body><office:chart><chart:chart svg:width=\"8cm\" svg:height=\"7cm\" chart:class=\"chart:bar\""
           " chart:style-name=\"ch1\"><chart:plot-area chart:data-source-has-labels=\"both\">"
           "<chart:axis chart:dimension=\"x\" chart:name=\"primary-x\"/>"
           "<chart:series chart:values-cell-range-address=\"local-table.$B$2:.$B$5\" chart:class=\"chart:bar\">"
           "<chart:data-point chart:repeated=\"4\"/></chart:series></chart:plot-area>"
           "<table:table table:name=\"local-table\"><table:table-rows><table:table-row>"
           "<table:table-cell office:value-type=\"float\" office:value=\"10\"><text:p>10</text:p>"
           "</table:table-cell></table:table-row></table:table-rows></table:table>"
           "</chart:chart></office:chart></office:body></office:document>";
}

// A flat text document whose second paragraph holds the chart and its replacement image
// (with `textBox`, first a text box whose paragraph nests in it).
std::string FlatDocument(const char* chartVersion = "1.3", bool textBox = false) {
    const std::string box = textBox ? "<draw:frame draw:name=\"Box1\" text:anchor-type=\"as-char\" svg:width=\"3cm\">"
                                      "<draw:text-box><text:p>boxed</text:p></draw:text-box></draw:frame>"
                                    : "";
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<office:document") + kNamespaces +
           " office:version=\"1.3\" office:mimetype=\"application/vnd.oasis.opendocument.text\">\n"
           " <office:meta><meta:generator>LibreOffice/7.4.7.2$Linux_X86_64</meta:generator></office:meta>\n"
           " <office:font-face-decls>\n"
           "  <style:font-face style:name=\"Liberation Serif\" svg:font-family=\"&apos;Liberation Serif&apos;\""
           " style:font-family-generic=\"roman\" style:font-pitch=\"variable\"/>\n"
           " </office:font-face-decls>\n"
           " <office:styles>\n"
           "  <style:style style:name=\"Standard\" style:family=\"paragraph\" style:class=\"text\"/>\n"
           " </office:styles>\n"
           " <office:automatic-styles>\n"
           "  <style:style style:name=\"fr1\" style:family=\"graphic\" style:parent-style-name=\"OLE\"/>\n"
           " </office:automatic-styles>\n"
           " <office:master-styles>\n"
           "  <style:master-page style:name=\"Standard\" style:page-layout-name=\"pm1\"/>\n"
           " </office:master-styles>\n"
           " <office:body>\n"
           "  <office:text>\n"
           "   <text:p text:style-name=\"Standard\">Quarterly figures follow.</text:p>\n"
           "   <text:p text:style-name=\"Standard\">Sales by quarter: " +
           box +
           "<draw:frame draw:style-name=\"fr1\""
           " draw:name=\"Object1\" text:anchor-type=\"as-char\" svg:width=\"8cm\" svg:height=\"7cm\""
           " draw:z-index=\"0\"><draw:object>" +
           Chart(chartVersion) +
           "</draw:object><draw:image><office:binary-data>iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAA\n"
           "   DUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==\n"
           "  </office:binary-data></draw:image></draw:frame> and that is all.</text:p>\n"
           "  </office:text>\n"
           " </office:body>\n"
           "</office:document>\n";
}

struct SOpened {
    CXMLFile file;
    COOOfficeDocument* root = nullptr;
    COOTextP* chartParagraph = nullptr;
};

void OpenDocument(const std::string& path, SOpened& o) {
    ASSERT_TRUE(InitElementRegistry());
    ASSERT_TRUE(o.file.Init(&DocumentVocabulary()));
    ASSERT_TRUE(o.file.Open(nimbrel::platform::Utf8ToUtf16(path), u"office:document"))
        << nimbrel::platform::Utf16ToUtf8(o.file.GetOpenErrorText());
    o.root = dynamic_cast<COOOfficeDocument*>(o.file.GetRoot());
    ASSERT_NE(o.root, nullptr);
    ASSERT_NE(o.root->m_officeText, nullptr);
    ASSERT_EQ(o.root->m_officeText->GetChildCount(), 5);  // two paragraphs and three blank runs
    o.chartParagraph = dynamic_cast<COOTextP*>(o.root->m_officeText->GetChild(3));
    ASSERT_NE(o.chartParagraph, nullptr);
}

// The element named `name` below `e` (depth first), or null.
CXMLElementBase* FindNamed(CXMLElementBase* e, std::u16string_view name) {
    for (int32_t i = 0; i < e->GetChildCount(); ++i) {
        CXMLElementBase* c = e->GetChild(static_cast<uint32_t>(i));
        if (c->GetName() && std::u16string_view(c->GetName()) == name) return c;
        if (CXMLElementBase* below = FindNamed(c, name)) return below;
    }
    return nullptr;
}

// The bytes of office:body, from its start tag through its end tag.
std::string Body(const std::string& text) {
    const size_t from = text.find("<office:body>");
    const size_t to = text.find("</office:body>");
    if (from == std::string::npos || to == std::string::npos) return "<no body>";
    return text.substr(from, to + 14 - from);
}

// The bytes of the paragraph that holds the chart.
std::string ChartParagraph(const std::string& text) {
    const size_t from = text.find("<text:p text:style-name=\"Standard\">Sales");
    const size_t to = text.rfind("</text:p>");
    if (from == std::string::npos || to == std::string::npos || to < from) return "<no paragraph>";
    return text.substr(from, to + 9 - from);
}

std::u16string TextBelow(CXMLElementBase* e) {
    std::u16string text;
    if (e->GetTextLength() > 0) text.append(e->GetText(), static_cast<size_t>(e->GetTextLength()));
    for (int32_t i = 0; i < e->GetChildCount(); ++i) text += TextBelow(e->GetChild(static_cast<uint32_t>(i)));
    return text;
}

}  // namespace

// The paragraph with the chart opens; the nested document is content (no skeleton); saving
// after the paragraph was opened and released writes nothing.
TEST(EmbeddedObject, ParagraphWithEmbeddedChartOpensAndSavesUnchanged) {
    TempDir dir;
    const std::string path = dir.File("chart.fodt");
    const std::string original = FlatDocument();
    WriteFile(path, original);
    {
        SOpened o;
        OpenDocument(path, o);
        if (HasFatalFailure()) return;
        // The skeleton pieces the file lacks (settings, scripts, vtx:uuid) are added to the
        // document's own root only.
        ASSERT_TRUE(o.chartParagraph->OpenParagraph())
            << o.file.GetParserErrorCode() << " " << nimbrel::platform::Utf16ToUtf8(o.file.GetParserErrorText());
        CXMLElementBase* object = FindNamed(o.chartParagraph, u"draw:object");
        ASSERT_NE(object, nullptr);
        ASSERT_EQ(object->GetChildCount(), 1);
        CXMLElementBase* nested = object->GetChild(0);
        EXPECT_EQ(std::u16string(nested->GetName()), u"office:document");
        // Exactly the file's four children: no settings, font faces, master styles or uuid.
        ASSERT_EQ(nested->GetChildCount(), 4);
        EXPECT_EQ(std::u16string(nested->GetChild(0)->GetName()), u"office:meta");
        EXPECT_EQ(FindNamed(nested, u"vtx:uuid"), nullptr);
        EXPECT_EQ(FindNamed(nested, u"office:settings"), nullptr);
        EXPECT_FALSE(nested->IsDirty());
        // Its content is kept as plain elements, not as the transcript's classes.
        CXMLElementBase* innerP = FindNamed(nested, u"text:p");
        ASSERT_NE(innerP, nullptr);
        EXPECT_FALSE(innerP->IsKindOf(RUNTIME_CLASS(COOTextP)));
        CXMLElementBase* data = FindNamed(o.chartParagraph, u"office:binary-data");
        ASSERT_NE(data, nullptr);
        EXPECT_NE(TextBelow(data).find(u"RU5ErkJggg=="), std::u16string::npos);
        EXPECT_NE(TextBelow(o.chartParagraph).find(u"that is all."), std::u16string::npos);
        EXPECT_FALSE(o.chartParagraph->IsDirty());
        ASSERT_TRUE(o.chartParagraph->ReleaseParagraph());
        EXPECT_EQ(o.chartParagraph->GetChildCount(), 0);
        ASSERT_TRUE(o.file.SaveModified());
        const std::string after = o.file.ReadAll();
        // The paragraph's bytes are untouched; only the root's missing skeleton is added.
        EXPECT_NE(after.find(Body(original)), std::string::npos);
        o.file.Close();
    }
    const std::string saved = ReadFile(path);
    EXPECT_NE(saved.find(Chart("1.3")), std::string::npos);
    EXPECT_NE(saved.find("DUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==\n"), std::string::npos);
}

// An edit of the paragraph that holds the chart rewrites it from a tree that holds all of
// it: the chart, the image and the text survive.
TEST(EmbeddedObject, EditedParagraphKeepsTheEmbeddedObject) {
    TempDir dir;
    const std::string path = dir.File("chart.fodt");
    WriteFile(path, FlatDocument());
    {
        SOpened o;
        OpenDocument(path, o);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(o.chartParagraph->OpenParagraph());
        CXMLElementBase* last =
            o.chartParagraph->GetChild(static_cast<uint32_t>(o.chartParagraph->GetChildCount() - 1));
        ASSERT_TRUE(last->SetText(u"all, edited."));
        ASSERT_TRUE(o.chartParagraph->ReleaseParagraph());
        ASSERT_TRUE(o.file.SaveModified());
        o.file.Close();
    }
    const std::string saved = ReadFile(path);
    EXPECT_NE(saved.find("all, edited.</text:p>"), std::string::npos);
    EXPECT_NE(saved.find("chart:class=\"chart:bar\""), std::string::npos);
    EXPECT_NE(saved.find("RU5ErkJggg=="), std::string::npos);
    EXPECT_NE(saved.find("Sales by quarter: <draw:frame"), std::string::npos);
    SOpened again;
    OpenDocument(path, again);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(again.chartParagraph->OpenParagraph());
    CXMLElementBase* nested = FindNamed(again.chartParagraph, u"office:document");
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->GetChildCount(), 4);
    ASSERT_TRUE(again.chartParagraph->ReleaseParagraph());
}

// A paragraph of a loaded file whose content fails to read (here the embedded document's
// version is refused) stays closed: the failure is reported, nothing of the half-read
// content stays, edits and writes of it are refused, and its bytes survive every save.
TEST(EmbeddedObject, ParagraphThatFailsToOpenKeepsItsBytes) {
    TempDir dir;
    const std::string path = dir.File("bad-chart.fodt");
    // The text box's paragraph takes a reference on the outer one while it is read.
    const std::string original = FlatDocument("0.9", true);
    WriteFile(path, original);
    {
        SOpened o;
        OpenDocument(path, o);
        if (HasFatalFailure()) return;
        EXPECT_FALSE(o.chartParagraph->OpenParagraph());
        EXPECT_EQ(o.file.GetParserErrorCode(), CXMLElementizer::kErrorRefused);
        EXPECT_EQ(o.file.GetParser()->GetLastResult().status, CXMLElementizer::kErrorRefused);
        const uint32_t nestedAt = static_cast<uint32_t>(original.find("<office:document", 100));
        EXPECT_GT(o.file.GetParserErrorOffset(), nestedAt);
        EXPECT_LT(o.file.GetParserErrorOffset(), nestedAt + 1200);
        EXPECT_TRUE(o.chartParagraph->IsOpenFailed());
        EXPECT_EQ(o.chartParagraph->GetChildCount(), 0);
        EXPECT_FALSE(o.chartParagraph->IsDirty());
        EXPECT_FALSE(o.chartParagraph->IsSuspended());
        // Opening again while the failed reference is held still fails; no content can be
        // put into it.
        EXPECT_FALSE(o.chartParagraph->OpenParagraph());
        ASSERT_TRUE(o.chartParagraph->ReleaseParagraph());
        CXMLElementHolder text(CXMLMemory::Global().NewElement(RUNTIME_CLASS(CXMLTextHolder)));
        if (o.chartParagraph->InsertChild(0, text.get())) {
            (void)text.release();  // the paragraph owns it now
            ADD_FAILURE() << "a child was inserted into a paragraph whose content is not loaded";
        }
        ASSERT_TRUE(o.chartParagraph->ReleaseParagraph());
        EXPECT_FALSE(o.chartParagraph->IsOpenFailed());
        EXPECT_EQ(o.chartParagraph->GetReferenceCount(), 0);
        ASSERT_TRUE(o.file.SaveModified());
        const std::string after = o.file.ReadAll();
        EXPECT_NE(after.find(Body(original)), std::string::npos);
        // An attribute change of the closed paragraph needs its content: the save refuses
        // rather than write the paragraph without it.
        ASSERT_FALSE(o.chartParagraph->OpenParagraph());
        ASSERT_TRUE(o.chartParagraph->SetAttribute(u"text:style-name", u"Other"));
        EXPECT_FALSE(o.file.SaveModified());
        EXPECT_NE(o.file.ReadAll().find(ChartParagraph(original)), std::string::npos);
        o.file.Close();
    }
    EXPECT_NE(ReadFile(path).find(ChartParagraph(original)), std::string::npos);
}

// Elements are matched by their prefixed names: a document that binds the format's prefixes
// to other namespaces, or its namespaces to other prefixes, is refused with a clear error.
TEST(EmbeddedObject, ForeignNamespaceBindingsAreRefused) {
    ASSERT_TRUE(InitElementRegistry());
    const std::string textNs = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
    const std::string officeNs = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
    struct SCase {
        std::string rootAttributes;
        std::string inner;  // inside office:text
        bool loads;
    } cases[] = {
        {" xmlns:office=\"" + officeNs + "\" xmlns:text=\"" + textNs + "\"", "<text:p>x</text:p>", true},
        // text:p bound to a foreign namespace would be taken for a paragraph.
        {" xmlns:office=\"" + officeNs + "\" xmlns:text=\"http://example.com/not-odf\"", "<text:p>x</text:p>", false},
        // A paragraph under another prefix for the text namespace would be missed.
        {" xmlns:office=\"" + officeNs + "\" xmlns:t=\"" + textNs + "\"", "<t:p>x</t:p>", false},
        // The text namespace as the default namespace.
        {" xmlns:office=\"" + officeNs + "\"", "<p xmlns=\"" + textNs + "\">x</p>", false},
        // A rebinding deeper in the tree.
        {" xmlns:office=\"" + officeNs + "\"", "<text:p xmlns:text=\"urn:other\">x</text:p>", false},
        // Unknown prefixes and namespaces are not the format's business.
        {" xmlns:office=\"" + officeNs + "\" xmlns:loext=\"urn:org:documentfoundation:names:experimental\"",
         "<text:p>x</text:p>", true},
    };
    for (const SCase& c : cases) {
        const std::string doc = "<office:document" + c.rootAttributes + "><office:body><office:text>" + c.inner +
                                "</office:text></office:body></office:document>";
        SCOPED_TRACE(doc);
        TempDir dir;
        const std::string path = dir.File("ns.xml");
        WriteFile(path, doc);
        CXMLFile file;
        ASSERT_TRUE(file.Init(&DocumentVocabulary()));
        const bool loaded =
            file.Open(nimbrel::platform::Utf8ToUtf16(path), u"office:document", nullptr, CXMLFile::kOpenExisting);
        EXPECT_EQ(loaded, c.loads);
        if (!c.loads) {
            EXPECT_EQ(file.GetParserErrorCode(), CXMLElementizer::kErrorNamespace);
            const uint32_t at = file.GetParserErrorOffset();
            ASSERT_LT(at, doc.size());
            EXPECT_EQ(doc.compare(at, 5, "xmlns"), 0) << at;
            EXPECT_NE(file.GetOpenErrorText().find(u"not an office document"), std::u16string::npos);
        }
        file.Close();
        EXPECT_EQ(ReadFile(path), doc);
    }
}
