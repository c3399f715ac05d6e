// The document skeleton: a new document's bytes against a golden text, accepted by xmllint
// and (when installed) opened by LibreOffice; loaded skeletons left alone; office:version;
// GUIDs; the font-face index under insert, rename and remove.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "XMLlib/Memory/XMLMemory.h"
#include "XMLlib/Output/XMLStringOutput.h"
#include "XMLlib/Source/XMLSource.h"
#include "XMLlib/Tree/Inserters.h"
#include "document/Office/FontFaceDecls.h"
#include "document/Office/Guid.h"
#include "document/Office/OfficeDocument.h"
#include "document/Office/OfficeText.h"
#include "document/Registry/ElementRegistry.h"
#include "styles/Elements/StyleElement.h"

namespace {

class CTestSource : public CXMLSource {
public:
    CTestSource() { ResetMarkManager(); }
    uint32_t Read(uint32_t, uint32_t, void*) override { return 0; }
    uint32_t GetLength() override { return 0; }
};

struct SRoot {
    CTestSource doc;
    COOOfficeDocument* root = nullptr;
    SRoot() {
        EXPECT_TRUE(InitElementRegistry());
        root = static_cast<COOOfficeDocument*>(CXMLMemory::Global().NewElement(RUNTIME_CLASS(COOOfficeDocument)));
        EXPECT_TRUE(root->Construct(&doc, u"office:document", 193, 0));
    }
    ~SRoot() { CXMLMemory::Global().ReleaseElement(root); }
    // The root's children by name, in order.
    std::string ChildNames() const {
        std::string s;
        for (int32_t i = 0; i < root->GetChildCount(); ++i) {
            const std::u16string_view n(root->GetChild(static_cast<uint32_t>(i))->GetName());
            if (!s.empty()) s += ' ';
            s += std::string(n.begin(), n.end());
        }
        return s;
    }
    std::string Xml() const {
        CXMLStringOutput out;
        EXPECT_TRUE(root->WriteXml(out));
        return out.Utf8();
    }
};

constexpr const char* kSkeletonOrder =
    "office:meta office:settings office:scripts office:font-face-decls office:styles office:automatic-styles "
    "office:master-styles office:body";

// The new document, with the identifier replaced by a fixed text.
constexpr const char* kGolden =
    "<office:document office:mimetype=\"application/vnd.oasis.opendocument.text\" office:version=\"1.0\""
    " xmlns:chart=\"urn:oasis:names:tc:opendocument:xmlns:chart:1.0\""
    " xmlns:config=\"urn:oasis:names:tc:opendocument:xmlns:config:1.0\""
    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " xmlns:dom=\"http://www.w3.org/2001/xml-events\""
    " xmlns:dr3d=\"urn:oasis:names:tc:opendocument:xmlns:dr3d:1.0\""
    " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
    " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
    " xmlns:form=\"urn:oasis:names:tc:opendocument:xmlns:form:1.0\""
    " xmlns:math=\"http://www.w3.org/1998/Math/MathML\""
    " xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\""
    " xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\""
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:ooo=\"http://openoffice.org/2004/office\""
    " xmlns:oooc=\"http://openoffice.org/2004/calc\""
    " xmlns:ooow=\"http://openoffice.org/2004/writer\""
    " xmlns:script=\"urn:oasis:names:tc:opendocument:xmlns:script:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:vtx=\"urn:vellory:names:tc:opendocument:xmlns:vtx:draft\""
    " xmlns:xforms=\"http://www.w3.org/2002/xforms\""
    " xmlns:xlink=\"http://www.w3.org/1999/xlink\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
    "<office:meta><vtx:uuid>UUID</vtx:uuid></office:meta>"
    "<office:settings/><office:scripts/><office:font-face-decls/><office:styles/><office:automatic-styles/>"
    "<office:master-styles><style:master-page/></office:master-styles>"
    "<office:body><office:text/></office:body>"
    "</office:document>";

// 8-4-4-4-12 lowercase hexadecimal digits, version 4, RFC 4122 variant.
bool IsGuid(const std::string& g) {
    if (g.size() != 36) return false;
    for (size_t i = 0; i < g.size(); ++i) {
        const char c = g[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return g[14] == '4' && std::string("89ab").find(g[19]) != std::string::npos;
}

// A private folder for one test, removed with everything in it when the test ends, also
// when it fails.
class CSkeletonFolder {
public:
    CSkeletonFolder() {
        const char* dir = std::getenv("TMPDIR");
        std::string path = std::string(dir && *dir ? dir : "/tmp") + "/nimbrel-skeleton-XXXXXX";
        if (mkdtemp(path.data()) != nullptr) m_path = path;
        EXPECT_FALSE(m_path.empty());
    }
    ~CSkeletonFolder() {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    CSkeletonFolder(const CSkeletonFolder&) = delete;
    CSkeletonFolder& operator=(const CSkeletonFolder&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

bool HaveTool(const char* name) {
    const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

TEST(OfficeSkeleton, NewDocumentGoldenBytes) {
    SRoot r;
    ASSERT_TRUE(r.root->EndLoad(0));
    EXPECT_EQ(r.ChildNames(), kSkeletonOrder);
    EXPECT_EQ(r.root->Attributes().size(), 27u);
    ASSERT_NE(r.root->m_officeText, nullptr);
    EXPECT_EQ(r.root->m_officeText, r.root->m_body->GetChild(0));
    EXPECT_TRUE(r.root->m_officeText->IsKindOf(RUNTIME_CLASS(COOOfficeText)));
    ASSERT_NE(r.root->m_uuid, nullptr);
    ASSERT_EQ(r.root->m_meta->GetChildCount(), 1);
    const std::u16string_view uuid(r.root->m_uuid->GetText(), static_cast<size_t>(r.root->m_uuid->GetTextLength()));
    const std::string uuid8(uuid.begin(), uuid.end());
    EXPECT_TRUE(IsGuid(uuid8)) << uuid8;
    EXPECT_TRUE(r.root->IsDirty());
    EXPECT_NE(r.root->GetGlobalStyles(), nullptr);
    EXPECT_FLOAT_EQ(r.root->GetOfficeVersion(), 1.0f);

    std::string xml = r.Xml();
    const size_t at = xml.find(uuid8);
    ASSERT_NE(at, std::string::npos);
    std::string masked = xml;
    masked.replace(at, uuid8.size(), "UUID");
    EXPECT_EQ(masked, kGolden);

    // The whole file as a new document begins: the declaration, then the root.
    const CSkeletonFolder folder;
    const std::string path = folder.Path() + "/new.fodt";
    {
        std::ofstream f(path, std::ios::binary);
        f << CXMLSource::kDeclaration << xml;
    }
    if (!HaveTool("xmllint")) {
        GTEST_SKIP() << "xmllint is not installed: the new document is not checked by an XML reader";
    }
    EXPECT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0);
}

// LibreOffice opens the new document (a flat text document) and converts it to text.
TEST(OfficeSkeleton, OpenedByLibreOffice) {
    if (!HaveTool("soffice")) GTEST_SKIP() << "soffice not installed";
    SRoot r;
    ASSERT_TRUE(r.root->EndLoad(0));
    // A paragraph so that the text conversion has something to show.
    CXMLElementBase* p = nullptr;
    CXMLInsertOne pIns(u"text:p", &DocumentVocabulary());
    ASSERT_TRUE(r.root->m_officeText->InsertAt(0, pIns, &p));
    CXMLInsertTextElement text(u"text element", &DocumentVocabulary(), nullptr, u"Nimbrel", 7);
    ASSERT_TRUE(p->InsertAt(0, text));
    const CSkeletonFolder folder;
    const std::string& dir = folder.Path();
    const std::string path = dir + "/new.fodt";
    {
        std::ofstream f(path, std::ios::binary);
        f << CXMLSource::kDeclaration << r.Xml();
    }
    // Waited for to its end however busy the machine: the bound is on the CPU time the conversion
    // spends, which load does not stretch; the wall-clock bound, an hour, only ends one that hangs
    // without working (the test runner's own limit comes first).
    const std::string cmd = "cd '" + dir + "' && ulimit -t 600 && HOME='" + dir +
                            "' timeout 3600 soffice --headless --norestore" + " -env:UserInstallation=file://" + dir +
                            "/profile --convert-to txt --outdir '" + dir + "' '" + path + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream out(dir + "/new.txt", std::ios::binary);
    ASSERT_TRUE(out.good());
    std::string text8((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    EXPECT_NE(text8.find("Nimbrel"), std::string::npos) << text8;
}

TEST(OfficeSkeleton, LoadedSkeletonIsLeftAlone) {
    SRoot first;
    ASSERT_TRUE(first.root->EndLoad(0));
    const std::string before = first.Xml();
    ASSERT_TRUE(first.root->EndLoad(0));  // a second load finds everything
    EXPECT_EQ(first.Xml(), before);
    EXPECT_EQ(first.ChildNames(), kSkeletonOrder);
}

TEST(OfficeSkeleton, MissingSettingsGoRightAfterMeta) {
    SRoot r;
    // A loaded document with meta and body only, and an attribute already.
    ASSERT_TRUE(r.root->SetAttribute(u"office:version", u"1.2"));
    CXMLInsertOne meta(u"office:meta", &DocumentVocabulary());
    CXMLInsertOne body(u"office:body", &DocumentVocabulary());
    ASSERT_TRUE(r.root->InsertAt(0, meta));
    ASSERT_TRUE(r.root->InsertAt(1, body));
    ASSERT_TRUE(r.root->EndLoad(0));
    EXPECT_EQ(r.ChildNames(), kSkeletonOrder);
    // Attributes present: none of the new document's are added, only the declaration of
    // the vtx: namespace that the new vtx:uuid needs.
    EXPECT_EQ(r.root->Attributes().size(), 2u);
    EXPECT_EQ(r.root->FindAttributeText(u"office:mimetype"), nullptr);
    ASSERT_NE(r.root->FindAttributeText(u"xmlns:vtx"), nullptr);
    EXPECT_EQ(std::u16string_view(r.root->FindAttributeText(u"xmlns:vtx")),
              u"urn:vellory:names:tc:opendocument:xmlns:vtx:draft");
    EXPECT_FLOAT_EQ(r.root->GetOfficeVersion(), 1.2f);
}

TEST(OfficeSkeleton, OfficeVersion) {
    const struct {
        const char16_t* text;
        bool accepted;
    } cases[] = {{u"0.9", false}, {u"abc", false}, {u"", false}, {u"1.0", true}, {u"1.2", true}, {u"2", true}};
    for (const auto& c : cases) {
        SRoot r;
        EXPECT_EQ(r.root->SetAttribute(u"office:version", c.text), c.accepted);
        EXPECT_EQ(r.root->FindAttributeText(u"office:version") != nullptr, c.accepted);
    }
}

TEST(OfficeSkeleton, BodyRefusesOtherContent) {
    SRoot r;
    ASSERT_TRUE(r.root->EndLoad(0));
    auto* body = static_cast<COOOfficeBody*>(r.root->m_body);
    CXMLInsertOne sheet(u"office:spreadsheet", &DocumentVocabulary());
    ASSERT_TRUE(body->InsertAt(0, sheet));
    EXPECT_FALSE(body->EndLoad(0));
    EXPECT_EQ(body->GetOfficeText(), nullptr);
}

// Clearing the root (for reuse) forgets the skeleton and empties the style registry.
TEST(OfficeSkeleton, ClearEmptiesTheStyleRegistry) {
    SRoot r;
    ASSERT_TRUE(r.root->EndLoad(0));
    COOGlobalStyles* styles = r.root->GetGlobalStyles();
    ASSERT_NE(styles, nullptr);
    CXMLElementBase* style = CXMLMemory::Global().NewElement(RUNTIME_CLASS(COOStyleStyle));
    ASSERT_NE(style, nullptr);
    ASSERT_TRUE(styles->Add(1, u"Body", static_cast<COOStyleElement*>(style)));
    EXPECT_EQ(styles->Count(1), 1u);
    r.root->Clear();
    EXPECT_EQ(styles->Count(1), 0u);
    EXPECT_EQ(r.root->m_officeText, nullptr);
    EXPECT_EQ(r.root->GetGlobalStyles(), styles);  // the registry lives as long as the root
    CXMLMemory::Global().ReleaseElement(style);
}

TEST(OfficeSkeleton, GuidsAreVersion4AndDistinct) {
    std::set<std::u16string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::u16string g = NewGuidString();
        ASSERT_EQ(g.size(), 36u);
        EXPECT_TRUE(IsGuid(std::string(g.begin(), g.end())));
        EXPECT_TRUE(seen.insert(g).second);
    }
}

// ---- the font-face index ----

class FontFaces : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(InitElementRegistry());
        m_decls = static_cast<COOOfficeFontFaceDecls*>(
            CXMLMemory::Global().NewElement(RUNTIME_CLASS(COOOfficeFontFaceDecls)));
        ASSERT_TRUE(m_decls->Construct(&m_doc, u"office:font-face-decls", 196, 0));
        ASSERT_TRUE(m_decls->EndLoad(0));
    }
    void TearDown() override { CXMLMemory::Global().ReleaseElement(m_decls); }

    // A new font face appended through an inserter (which sends the insertion notice).
    CXMLElementBase* Add(const char16_t* name) {
        CXMLInsertOne ins(u"style:font-face", &DocumentVocabulary());
        CXMLElementBase* f = nullptr;
        EXPECT_TRUE(m_decls->InsertAt(static_cast<uint32_t>(m_decls->GetChildCount()), ins, &f));
        if (f && name) {
            EXPECT_TRUE(f->SetAttribute(u"style:name", name));
            EXPECT_TRUE(m_decls->OnPostChildInsertion(static_cast<uint32_t>(m_decls->GetChildCount() - 1)));
        }
        return f;
    }

    CTestSource m_doc;
    COOOfficeFontFaceDecls* m_decls = nullptr;
};

TEST_F(FontFaces, InsertRenameRemove) {
    CXMLElementBase* arial = Add(u"Arial");
    CXMLElementBase* unnamed = Add(nullptr);
    EXPECT_EQ(m_decls->FindFontFace(u"Arial"), arial);
    EXPECT_EQ(m_decls->FindFontFace(u""), unnamed);

    // Named later: after the second insertion notice it is found under its name, and no
    // longer under the empty one.
    ASSERT_TRUE(unnamed->SetAttribute(u"style:name", u"Courier"));
    ASSERT_TRUE(m_decls->OnPostChildInsertion(1));
    EXPECT_EQ(m_decls->FindFontFace(u"Courier"), unnamed);
    EXPECT_EQ(m_decls->FindFontFace(u""), nullptr);
    EXPECT_EQ(m_decls->GetIndexSize(), 2u);

    // Renamed without a notice: the old name no longer finds it, the new one does.
    ASSERT_TRUE(arial->SetAttribute(u"style:name", u"Helvetica"));
    EXPECT_EQ(m_decls->FindFontFace(u"Arial"), nullptr);
    EXPECT_EQ(m_decls->FindFontFace(u"Helvetica"), arial);

    // Removed: its entries go (no pointer to a recycled element stays behind).
    ASSERT_TRUE(m_decls->DeleteChild(arial));
    EXPECT_EQ(m_decls->FindFontFace(u"Helvetica"), nullptr);
    EXPECT_EQ(m_decls->FindFontFace(u"Courier"), unnamed);
    ASSERT_TRUE(m_decls->RemoveAllChildren());
    EXPECT_EQ(m_decls->GetIndexSize(), 0u);
    EXPECT_EQ(m_decls->FindFontFace(u"Courier"), nullptr);
}

TEST_F(FontFaces, DuplicateNames) {
    CXMLElementBase* first = Add(u"Times");
    CXMLElementBase* second = Add(u"Times");
    EXPECT_EQ(m_decls->FindFontFace(u"Times"), first);
    // Removing the second leaves the first indexed.
    ASSERT_TRUE(m_decls->DeleteChild(second));
    EXPECT_EQ(m_decls->FindFontFace(u"Times"), first);
    CXMLElementBase* third = Add(u"Times");
    // Removing the indexed one hands the name to the remaining font face of that name.
    ASSERT_TRUE(m_decls->DeleteChild(first));
    EXPECT_EQ(m_decls->FindFontFace(u"Times"), third);
    // Clearing the container empties the index before the children go.
    m_decls->Clear();
    EXPECT_EQ(m_decls->GetIndexSize(), 0u);
    ASSERT_TRUE(m_decls->Construct(&m_doc, u"office:font-face-decls", 196, 0));
    ASSERT_TRUE(m_decls->EndLoad(0));
}

}  // namespace
