// An independent check of resolved values against LibreOffice: one small document is
// written as flat ODF text and also built as our element tree from the same table of
// styles; LibreOffice (headless) converts the text to .docx, where font sizes appear in
// half-points, indents and page geometry in twips, and Python's standard library reads
// them out. Our resolved records must give the same numbers. Skipped when soffice is not
// installed.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "styles/Properties/PageLayoutProperties.h"
#include "styles/Properties/ParagraphProperties.h"
#include "styles/Properties/TextProperties.h"
#include "styles/ValueParsers/Twips.h"
#include "tests/styles/Support/StyleTestSupport.h"

using namespace styletest;

namespace {

// One paragraph style, written both into the flat ODF text and built as elements. `text` and
// `paragraph` are attribute name/value pairs, and an empty list means that properties element is
// left out.
struct SStyleRow {
    const char* name;
    const char* parent;  // "" for none
    std::vector<std::pair<const char*, const char*>> text;
    std::vector<std::pair<const char*, const char*>> paragraph;
};

// Function-local static, so both builders read the same rows. Our expected values: Big is 120% of
// 10pt = 12pt, with left margin 2cm and right margin 1cm (the side beats the shorthand). Rel is
// 10pt + 3pt = 13pt. Half is 50% of Big's 12pt = 6pt.
const std::vector<SStyleRow>& Styles() {
    static const std::vector<SStyleRow> rows = {
        {"Base", "", {{"fo:font-size", "10pt"}}, {}},
        {"Big", "Base", {{"fo:font-size", "120%"}}, {{"fo:margin", "1cm"}, {"fo:margin-left", "2cm"}}},
        {"Rel", "Base", {{"style:font-size-rel", "3pt"}}, {{"fo:margin-right", "0.5in"}}},
        {"Half", "Big", {{"fo:font-size", "50%"}}, {}},
    };
    return rows;
}

// Page layout pm1, compared in twips. At 1440 twips per inch, the width is 12240, the height is
// 15840, and the margins are 1440, 1080, 1800 and 720.
const std::vector<std::pair<const char*, const char*>> kPage = {
    {"fo:page-width", "8.5in"},     {"fo:page-height", "11in"},   {"fo:margin-top", "1in"},
    {"fo:margin-bottom", "0.75in"}, {"fo:margin-left", "1.25in"}, {"fo:margin-right", "0.5in"}};

// Builds the text ` name="value"` for each pair, in order. Values are written as they stand,
// without escaping.
std::string Attributes(const std::vector<std::pair<const char*, const char*>>& list) {
    std::string out;
    for (const auto& [n, v] : list) out += std::string(" ") + n + "=\"" + v + "\"";
    return out;
}

// One office:document holding the styles, the automatic page layout pm1 (used by the master page
// Standard), and one paragraph per style, each holding the text "x".
std::string FlatDocument() {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document "
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" office:version=\"1.2\" "
        "office:mimetype=\"application/vnd.oasis.opendocument.text\"><office:styles>";
    for (const SStyleRow& row : Styles()) {
        s += std::string("<style:style style:name=\"") + row.name + "\" style:family=\"paragraph\"";
        // The parent attribute is written only when the row names one.
        if (*row.parent) s += std::string(" style:parent-style-name=\"") + row.parent + "\"";
        s += ">";
        // Text properties are written before paragraph properties, and each only when its list is
        // non-empty.
        if (!row.text.empty()) s += "<style:text-properties" + Attributes(row.text) + "/>";
        if (!row.paragraph.empty()) s += "<style:paragraph-properties" + Attributes(row.paragraph) + "/>";
        s += "</style:style>";
    }
    s += "</office:styles><office:automatic-styles><style:page-layout style:name=\"pm1\">"
         "<style:page-layout-properties" +
         Attributes(kPage) +
         "/></style:page-layout></office:automatic-styles><office:master-styles>"
         "<style:master-page style:name=\"Standard\" style:page-layout-name=\"pm1\"/></office:master-styles>"
         "<office:body><office:text>";
    for (const SStyleRow& row : Styles()) s += std::string("<text:p text:style-name=\"") + row.name + "\">x</text:p>";
    s += "</office:text></office:body></office:document>\n";
    return s;
}

// Widens each byte to a char16_t, which is only correct for ASCII; the style table is ASCII.
std::u16string U16(const char* s) {
    return std::u16string(s, s + std::char_traits<char>::length(s));
}

// Reads "key value" lines that the Python script prints.
std::map<std::string, long> RunLibreOffice(const std::filesystem::path& dir) {
    std::map<std::string, long> values;
    {
        // Each ofstream is a temporary, closed at the end of its statement, so both files are
        // complete before soffice runs.
        std::ofstream(dir / "t.fodt") << FlatDocument();
        std::ofstream(dir / "read.py") << R"PY(
import re, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
doc = z.read('word/document.xml').decode()
for key in ('w', 'h'):
    print('page.' + key, re.search(r'<w:pgSz[^>]* w:%s="(\d+)"' % key, doc).group(1))
for key in ('top', 'bottom', 'left', 'right'):
    print('margin.' + key, re.search(r'<w:pgMar[^>]* w:%s="(\d+)"' % key, doc).group(1))
styles = z.read('word/styles.xml').decode()
for m in re.finditer(r'<w:style [^>]*w:styleId="([^"]+)".*?</w:style>', styles, re.S):
    body = m.group(0)
    sz = re.search(r'<w:sz w:val="(\d+)"', body)
    if sz: print('sz.' + m.group(1), sz.group(1))
    ind = re.search(r'<w:ind [^>]*>', body)
    if ind:
        # Newer writers say start/end, LibreOffice 7 says left/right.
        for key, alias in (('start', 'left'), ('end', 'right')):
            v = re.search(r' w:(?:%s|%s)="(-?\d+)"' % (key, alias), ind.group(0))
            if v: print('ind.%s.%s' % (key, m.group(1)), v.group(1))
)PY";
    }
    // The conversion is waited for to its end, however busy the machine: its bound is on the CPU
    // time it spends, which a busy machine does not stretch, and only a conversion that hangs
    // without working meets the wall-clock bound, an hour (the test runner's own limit comes
    // first).
    const std::string command = "cd '" + dir.string() +
                                "' && ulimit -t 600 && timeout 3600 soffice -env:UserInstallation=file://" +
                                (dir / "profile").string() +
                                " --headless --convert-to docx --outdir out t.fodt >/dev/null 2>&1 && "
                                "python3 read.py out/t.docx > values.txt";
    // Any non-zero exit leaves the map empty, and the caller asserts that it is not. That covers a
    // missing tool, the CPU-time or wall-clock limit, a failed conversion, or the script raising
    // because a page element is absent.
    if (std::system(command.c_str()) != 0) return values;
    // Reads "key value" pairs until one fails to parse. A repeated key keeps its last value.
    std::ifstream in(dir / "values.txt");
    std::string key;
    long value = 0;
    while (in >> key >> value) values[key] = value;
    return values;
}

// Skipped rather than failed when either tool is absent.
TEST(StyleLibreOfficeCrossCheck, ResolvedSizesIndentsAndPageMatch) {
    if (std::system("command -v soffice >/dev/null 2>&1") != 0 ||
        std::system("command -v python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "soffice or python3 not installed";
    // mkdtemp replaces the trailing XXXXXX in place, which is why a writable string is passed.
    std::string pattern = (std::filesystem::temp_directory_path() / "nimbrel-styles-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir(pattern);
    const std::map<std::string, long> lo = RunLibreOffice(dir);
    // The directory, with the profile soffice used, is removed before any check, so a failing
    // expectation leaves nothing behind.
    std::filesystem::remove_all(dir);
    ASSERT_FALSE(lo.empty()) << "LibreOffice conversion failed";

    // The same styles as our elements.
    CStyleTree tree;
    std::map<std::string, COOStyleStyle*> built;
    for (const SStyleRow& row : Styles()) {
        const std::u16string name = U16(row.name), parent = U16(row.parent);
        // Built in the table's order, with the same names and parents as the flat document.
        COOStyleStyle* s = tree.AddStyle(u"paragraph", name.c_str(), *row.parent ? parent.c_str() : nullptr);
        if (!row.text.empty()) {
            auto* tp = tree.AddProperties<COOStyleTextProperties>(s, u"style:text-properties");
            for (const auto& [n, v] : row.text) tp->SetAttribute(U16(n).c_str(), U16(v).c_str());
        }
        if (!row.paragraph.empty()) {
            auto* pp = tree.AddProperties<COOStyleParagraphProperties>(s, u"style:paragraph-properties");
            for (const auto& [n, v] : row.paragraph) pp->SetAttribute(U16(n).c_str(), U16(v).c_str());
        }
        built[row.name] = s;
    }
    // Named pm1, like the layout in the document.
    COOStylePageLayout* layout = tree.AddPageLayout(u"pm1");
    auto* page = tree.AddProperties<COOStylePageLayoutProperties>(layout, u"style:page-layout-properties");
    for (const auto& [n, v] : kPage) page->SetAttribute(U16(n).c_str(), U16(v).c_str());

    for (const SStyleRow& row : Styles()) {
        const SResolvedStyle* r = built[row.name]->GetResolvedStyle();
        ASSERT_NE(r, nullptr) << row.name;
        const std::string key = std::string("sz.") + row.name;
        if (lo.count(key)) {
            // LengthToTwips gives twips, and one point is 20 twips, so dividing by 10 gives
            // half-points. For example, Big's 12pt is 240 twips, which rounds to 24.
            const long halfPoints = std::lround(LengthToTwips(r->Text()->westernFont.size) / 10.0);
            EXPECT_EQ(halfPoints, lo.at(key)) << row.name;
        }
        // LibreOffice's start and end indents are compared with our left and right margins,
        // allowing one twip for rounding.
        for (const char* side : {"start", "end"}) {
            const std::string indKey = std::string("ind.") + side + "." + row.name;
            // Skipped when LibreOffice wrote no indent for this side and style, or when the style
            // has no paragraph record.
            if (!lo.count(indKey) || !r->Paragraph()) continue;
            const SFourSides& m = r->Paragraph()->margins;
            const int32_t ours = LengthToTwips(std::string(side) == "start" ? m.left : m.right);
            EXPECT_NEAR(ours, lo.at(indKey), 1) << indKey;
        }
    }
    // The page geometry must match exactly, in twips.
    const SPageLayoutProperties& p = *layout->GetResolvedStyle()->PageLayout();
    EXPECT_EQ(LengthToTwips(p.pageWidth), lo.at("page.w"));
    EXPECT_EQ(LengthToTwips(p.pageHeight), lo.at("page.h"));
    EXPECT_EQ(LengthToTwips(p.margins.top), lo.at("margin.top"));
    EXPECT_EQ(LengthToTwips(p.margins.bottom), lo.at("margin.bottom"));
    EXPECT_EQ(LengthToTwips(p.margins.left), lo.at("margin.left"));
    EXPECT_EQ(LengthToTwips(p.margins.right), lo.at("margin.right"));
    // The checks above ran on real numbers: the styles and indents were all there.
    EXPECT_EQ(lo.count("sz.Big") + lo.count("sz.Rel") + lo.count("sz.Half"), 3u);
    EXPECT_EQ(lo.count("ind.start.Big"), 1u);
}

}  // namespace
