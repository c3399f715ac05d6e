// Documents written by LibreOffice (tests/data/fodt, made by tools/catalogue_docs/make.sh)
// through the whole element catalogue: each loads through the document file with every
// paragraph opened, every element is built by the class the registry names for it, the
// whole tree written out again equals the original after canonicalisation by xmllint, and
// an attribute set after loading is saved in place with nothing else changed (checked
// against Python's own DOM applying the same change to the original).
//
// Differences from the original that are expected, and removed before comparing:
// - a run of blanks and line breaks between two tags (LibreOffice's indentation) is read,
//   and so written, as one blank: whitespace-only texts match each other;
// - an element class keeps the default text of each attribute it knows in its attribute
//   map, so an attribute the original left out is written with its default value;
// - office:meta gains the document's identifier (vtx:uuid), which every document the
//   program touches carries, and the root start tag the declaration of its namespace
//   (xmlns:vtx), so the saved file stays namespace-well-formed.
// Elements an office:document nested in another (an embedded chart) holds are kept as
// plain elements by design; they are counted apart and only their bytes are compared.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "XMLlib/Attributes/XMLAttributeMap.h"
#include "XMLlib/File/XMLFile.h"
#include "XMLlib/Memory/XMLMemory.h"
#include "XMLlib/Output/XMLStringOutput.h"
#include "document/Registry/ElementRegistry.h"
#include "document/Registry/ElementTable.h"
#include "document/Text/TextP.h"
#include "elements/Draw/Shapes.h"
#include "elements/Table/TableStructure.h"
#include "platform/text_codec.h"

namespace {

std::string U8(std::u16string_view s) {
    return nimbrel::platform::Utf16ToUtf8(std::u16string(s));
}
std::u16string U16(const std::string& s) {
    return nimbrel::platform::Utf8ToUtf16(s);
}

bool HaveTool(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

class CTempFolder {
public:
    CTempFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string t = std::string(base && *base ? base : "/tmp") + "/nimbrel-lodocs-XXXXXX";
        if (mkdtemp(t.data())) m_path = t;
    }
    ~CTempFolder() {
        if (!m_path.empty()) std::filesystem::remove_all(m_path);
    }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void Spill(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

// The canonical form xmllint gives `bytes` (empty when it refuses them).
std::string Canonical(const CTempFolder& dir, const std::string& bytes, const std::string& name) {
    const std::string in = dir.File(name + ".xml"), out = dir.File(name + ".c14n");
    Spill(in, bytes);
    if (std::system(("xmllint --c14n '" + in + "' > '" + out + "' 2>/dev/null").c_str()) != 0) return {};
    return Slurp(out);
}

// What the program adds to every document it saves (see the top): taken out again.
std::string WithoutIdentifier(std::string bytes) {
    bytes = std::regex_replace(bytes, std::regex("<vtx:uuid>[^<]*</vtx:uuid>"), "");
    const std::string decl = " xmlns:vtx=\"urn:vellory:names:tc:opendocument:xmlns:vtx:draft\"";
    const size_t at = bytes.find(decl);
    if (at != std::string::npos) bytes.erase(at, decl.size());
    return bytes;
}

// Compares pairs of canonical forms (xmllint's) element by element, with Python's own
// parser: names, attributes, text and children must agree, except that runs of blanks and
// line breaks in a text count as one blank (and none at its ends), and an attribute the
// original does not have is accepted on our side when it holds its class's default (the
// defaults file: one "element<TAB>attribute<TAB>value" line each). Arguments: groups of
// label, original, ours, defaults; prints "== label" and the first difference, if any.
constexpr const char* kPythonCompare = R"PY(
import re, sys, xml.etree.ElementTree as ET
class Differs(Exception):
    pass
def compare(label, theirs, ours, defaults_path):
    defaults = {}
    for line in open(defaults_path, encoding="utf-8"):
        parts = line.rstrip("\n").split("\t")
        if len(parts) == 3:
            defaults.setdefault(parts[0], {})[parts[1]] = parts[2]
    global prefixes
    prefixes = {}
    for path in (theirs, ours):
        for event, (prefix, uri) in ET.iterparse(path, events=("start-ns",)):
            prefixes.setdefault(uri, prefix)
    try:
        walk(ET.parse(theirs).getroot(), ET.parse(ours).getroot(), "", defaults)
        print("== " + label + "\n")
    except Differs as e:
        print("== " + label + "\n" + str(e))
def q(tag):
    if tag.startswith("{"):
        uri, local = tag[1:].split("}", 1)
        return prefixes.get(uri, uri) + ":" + local
    return tag
def collapse(t):
    return re.sub(r"[ \t\r\n]+", " ", t or "").strip(" ")
def same_text(a, b):
    return collapse(a) == collapse(b)
def fail(where, what):
    raise Differs(where + ": " + what)
def walk(a, b, where, defaults):
    name = q(a.tag)
    where = where + "/" + name
    if name != q(b.tag):
        fail(where, "element " + q(b.tag) + " in ours")
    at = {q(k): v for k, v in a.attrib.items()}
    bt = {q(k): v for k, v in b.attrib.items()}
    for k in sorted(set(at) | set(bt)):
        if k in at and k in bt:
            if at[k] != bt[k]:
                fail(where, "@" + k + "=" + repr(at[k]) + ", ours " + repr(bt[k]))
        elif k in at:
            fail(where, "@" + k + " missing in ours")
        elif defaults.get(name, {}).get(k) != bt[k]:
            fail(where, "@" + k + "=" + repr(bt[k]) + " only in ours, not a default")
    if not same_text(a.text, b.text):
        fail(where, "text " + repr(a.text) + ", ours " + repr(b.text))
    ac, bc = list(a), list(b)
    if len(ac) != len(bc):
        fail(where, str(len(ac)) + " children, ours " + str(len(bc)))
    for i, (x, y) in enumerate(zip(ac, bc)):
        walk(x, y, where + "[" + str(i) + "]", defaults)
        if not same_text(x.tail, y.tail):
            fail(where + "[" + str(i) + "]", "tail " + repr(x.tail) + ", ours " + repr(y.tail))
args = sys.argv[1:]
for i in range(0, len(args), 4):
    compare(*args[i:i + 4])
)PY";

// The attribute texts a fresh element of each class below `e` holds (its defaults), as
// lines for kPythonCompare.
void CollectDefaults(CXMLElementBase* e, std::set<std::string>& lines, std::set<const SRuntimeClass*>& seen) {
    const SRuntimeClass* rc = e->GetRuntimeClass();
    if (e->GetName() && seen.insert(rc).second) {
        CXMLElementBase* fresh = CXMLMemory::Global().NewElement(rc);
        if (fresh) {
            if (const CXMLAttributeMap* map = fresh->GetAttributeMap())
                for (const auto& [key, value] : *map)
                    lines.insert(U8(e->GetName()) + "\t" + U8(key.View()) + "\t" + U8(value));
            CXMLMemory::Global().ReleaseElement(fresh);
        }
    }
    for (int32_t i = 0; i < e->GetChildCount(); ++i)
        CollectDefaults(e->GetChild(static_cast<uint32_t>(i)), lines, seen);
}

std::string DefaultsOf(CXMLElementBase* root) {
    std::set<std::string> lines;
    std::set<const SRuntimeClass*> seen;
    CollectDefaults(root, lines, seen);
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Pairs of documents canonicalised by xmllint and, where the canonical forms are not
// identical, compared by kPythonCompare in one run (the interpreter starts slowly).
class CComparisons {
public:
    explicit CComparisons(const CTempFolder& dir) : m_dir(dir) {}

    void Add(const std::string& label, const std::string& original, const std::string& ours,
             const std::string& defaults) {
        const std::string stem = "cmp" + std::to_string(m_count++);
        const std::string theirsC14n = Canonical(m_dir, original, stem + ".theirs");
        const std::string oursC14n = Canonical(m_dir, WithoutIdentifier(ours), stem + ".ours");
        if (theirsC14n.empty()) {
            m_results[label] = "xmllint refuses the original";
        } else if (oursC14n.empty()) {
            m_results[label] = "xmllint refuses what we wrote";
        } else if (theirsC14n == oursC14n) {
            m_results[label] = "";
        } else {
            Spill(m_dir.File(stem + ".defaults"), defaults);
            m_arguments += " '" + label + "' '" + m_dir.File(stem + ".theirs.c14n") + "' '" +
                           m_dir.File(stem + ".ours.c14n") + "' '" + m_dir.File(stem + ".defaults") + "'";
            m_results[label] = "not compared";
        }
    }

    // Label -> first difference ("" when the pair agrees).
    std::map<std::string, std::string> Run() {
        if (!m_arguments.empty()) {
            Spill(m_dir.File("compare.py"), kPythonCompare);
            const std::string report = m_dir.File("compare.txt");
            std::system(
                ("python3 '" + m_dir.File("compare.py") + "'" + m_arguments + " > '" + report + "' 2>&1").c_str());
            std::istringstream in(Slurp(report));
            std::string line, label;
            while (std::getline(in, line)) {
                if (line.starts_with("== ")) {
                    label = line.substr(3);
                    m_results[label] = "";
                } else if (!label.empty()) {
                    m_results[label] += line;
                }
            }
        }
        return m_results;
    }

private:
    const CTempFolder& m_dir;
    int m_count = 0;
    std::string m_arguments;
    std::map<std::string, std::string> m_results;
};

std::vector<std::filesystem::path> LibreOfficeDocuments() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(NIMBREL_TEST_DATA) / "fodt"))
        if (entry.path().extension() == ".fodt") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

bool IsNestedDocument(CXMLElementBase* e) {
    const char16_t* n = e->GetName();
    return n && std::u16string_view(n) == u"office:document" && e->GetParent() != nullptr;
}

// Opens every paragraph (and the paragraphs inside opened ones: notes, frames, cells).
void OpenAll(CXMLElementBase* e) {
    if (auto* p = dynamic_cast<COOTextP*>(e)) {
        ASSERT_TRUE(p->OpenParagraph()) << U8(e->GetName());
    }
    for (int32_t i = 0; i < e->GetChildCount(); ++i) {
        OpenAll(e->GetChild(static_cast<uint32_t>(i)));
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// The names LibreOffice writes in these documents that the catalogue does not hold: they
// load as default elements (attributes as text, written back unchanged).
const std::set<std::string> kOutsideTheCatalogue = {
    "meta:creator-initials",
    "office:annotation-end",
    "ooo:libraries",
    "style:list-level-label-alignment",
    "svg:title",
    "text:drop-down",
    "text:label",
};

struct SCensus {
    size_t elements = 0;  // named elements of the document itself
    size_t embedded = 0;  // elements below a nested office:document
    std::map<std::string, size_t> outside;  // names the catalogue does not hold (default element)
    std::vector<std::string> wrongClass;  // built by another class than the registry names
};

size_t CountBelow(CXMLElementBase* e) {
    size_t n = 0;
    for (int32_t i = 0; i < e->GetChildCount(); ++i) n += 1 + CountBelow(e->GetChild(static_cast<uint32_t>(i)));
    return n;
}

void Take(CXMLElementBase* e, const CXMLVocabulary* vocabulary, SCensus& census) {
    const char16_t* n = e->GetName();
    const std::u16string_view name = n ? n : u"";
    const bool isText = name == CXMLVocabulary::kTextElementName;
    if (!isText) {
        ++census.elements;
        const SElementDescriptor* d = vocabulary->Find(name);
        if (!d && vocabulary != &DocumentVocabulary()) d = DocumentVocabulary().Find(name);
        if (!d) {
            ++census.outside[U8(name)];
            if (e->GetRuntimeClass() != RUNTIME_CLASS(CXMLAttributesElement) &&
                !e->IsKindOf(RUNTIME_CLASS(CXMLAttributesElement)))
                census.wrongClass.push_back(U8(name) + " (outside the catalogue) as " + e->GetRuntimeClass()->name);
        } else {
            if (e->GetRuntimeClass() != d->runtimeClass)
                census.wrongClass.push_back(U8(name) + " as " + e->GetRuntimeClass()->name + ", registered " +
                                            d->runtimeClass->name);
            if (ElementClassName(name) != e->GetRuntimeClass()->name)
                census.wrongClass.push_back(U8(name) + " as " + e->GetRuntimeClass()->name);
        }
    }
    if (IsNestedDocument(e)) {
        census.embedded += CountBelow(e);
        return;
    }
    // Inside an opened paragraph the paragraph vocabulary is in force.
    const CXMLVocabulary* inner = e->IsKindOf(RUNTIME_CLASS(COOTextP)) ? &ParagraphVocabulary() : vocabulary;
    if (vocabulary == &ParagraphVocabulary()) inner = vocabulary;
    for (int32_t i = 0; i < e->GetChildCount(); ++i) Take(e->GetChild(static_cast<uint32_t>(i)), inner, census);
}

std::string Join(const std::map<std::string, size_t>& names) {
    std::string s;
    for (const auto& [name, count] : names) s += (s.empty() ? "" : ", ") + name + " x" + std::to_string(count);
    return s;
}

// Every element built by its registered class; the whole tree written out equals the
// original after canonicalisation.
TEST(LibreOfficeDocuments, LoadEveryElementAndWriteBackWhole) {
    ASSERT_TRUE(InitElementRegistry());
    const bool xmllint = HaveTool("xmllint");
    CTempFolder dir;
    const auto files = LibreOfficeDocuments();
    ASSERT_GE(files.size(), 5u);
    CComparisons comparisons(dir);
    for (const auto& source : files) {
        const std::string name = source.filename().string();
        SCOPED_TRACE(name);
        const std::string path = dir.File(name);
        std::filesystem::copy_file(source, path);
        const std::string original = Slurp(path);
        CXMLFile file;
        ASSERT_TRUE(file.Init(&DocumentVocabulary()));
        ASSERT_TRUE(file.Open(U16(path), u"office:document")) << U8(file.GetParserErrorText());
        OpenAll(file.GetRoot());
        if (HasFatalFailure()) return;

        SCensus census;
        Take(file.GetRoot(), &DocumentVocabulary(), census);
        EXPECT_TRUE(census.wrongClass.empty())
            << census.wrongClass.size() << " elements, first " << census.wrongClass.front();
        std::cout << "[ census   ] " << name << ": " << census.elements << " elements, " << census.embedded
                  << " in embedded documents; outside the catalogue: " << Join(census.outside) << "\n";
        EXPECT_GT(census.elements, 100u);
        for (const auto& [outside, count] : census.outside)
            EXPECT_TRUE(kOutsideTheCatalogue.contains(outside)) << outside << " is built as a default element";

        // The whole tree, every element writing itself.
        CXMLStringOutput out;
        ASSERT_TRUE(out.WriteElement(file.GetRoot()));
        const std::string written = std::string(CXMLSource::kDeclaration) + "\n" + out.Utf8();
        const std::string defaults = DefaultsOf(file.GetRoot());
        file.Close();
        if (xmllint) comparisons.Add(name, original, written, defaults);
    }
    if (xmllint && HaveTool("python3")) {
        for (const auto& [name, difference] : comparisons.Run()) EXPECT_EQ(difference, "") << name;
    }
    if (!HaveTool("python3")) GTEST_SKIP() << "python3 is not installed: the documents were not compared";
    if (!xmllint) GTEST_SKIP() << "xmllint is not installed: the documents were loaded but not compared";
}

// Python's DOM applies the same attribute changes to the originals as a reference. Each
// line of the job file: original, output, then element|index|attribute|value changes, all
// separated by tabs.
constexpr const char* kPythonSetAttributes = R"PY(
import sys, xml.dom.minidom
for line in open(sys.argv[1], encoding="utf-8"):
    fields = line.rstrip("\n").split("\t")
    doc = xml.dom.minidom.parse(fields[0])
    for change in fields[2:]:
        tag, index, name, value = change.split("|")
        doc.getElementsByTagName(tag)[int(index)].setAttribute(name, value)
    with open(fields[1], "wb") as f:
        f.write(doc.toxml(encoding="UTF-8"))
)PY";

// The element of `name` at `index` in document order (after the paragraphs are opened).
CXMLElementBase* FindNth(CXMLElementBase* e, std::u16string_view name, int& index) {
    if (e->GetName() && name == e->GetName() && index-- == 0) return e;
    if (IsNestedDocument(e)) return nullptr;
    for (int32_t i = 0; i < e->GetChildCount(); ++i)
        if (CXMLElementBase* f = FindNth(e->GetChild(static_cast<uint32_t>(i)), name, index)) return f;
    return nullptr;
}

// Attributes set after loading (a changed value, a new one, text that needs escaping) are
// saved in place; nothing else of the document changes.
TEST(LibreOfficeDocuments, ModifiedAttributesSaveInPlace) {
    if (!HaveTool("xmllint")) GTEST_SKIP() << "xmllint is not installed";
    if (!HaveTool("python3")) GTEST_SKIP() << "python3 is not installed";
    ASSERT_TRUE(InitElementRegistry());
    CTempFolder dir;
    Spill(dir.File("set.py"), kPythonSetAttributes);
    struct SChange {
        const char* element;
        int index;
        const char* attribute;
        const char* value;
    };
    struct SCase {
        const char* file;
        std::vector<SChange> changes;
    } cases[] = {
        {"lo-fields-lists-notes.fodt",
         {{"text:h", 0, "text:outline-level", "3"},
          {"text:date", 0, "text:date-value", "2027-01-02T03:04:05"},
          {"text:a", 0, "xlink:href", "https://example.org/?a=1&b=\"2\"<3>"},
          {"text:section", 1, "text:display", "none"}}},
        {"lo-tables.fodt",
         {{"table:table-cell", 2, "office:value", "99.5"}, {"table:table", 1, "table:name", "Renamed"}}},
        {"lo-drawing.fodt",
         {{"draw:frame", 0, "svg:width", "5.5cm"},
          {"draw:custom-shape", 0, "draw:name", "Star \u00e9"},
          {"dr3d:cube", 0, "dr3d:max-edge", "(1000 1000 1000)"}}},
        {"lo-indexes-changes.fodt", {{"text:table-of-content", 0, "text:protected", "false"}}},
        {"lo-forms.fodt", {{"form:text", 0, "form:value", "John Roe"}}},
    };
    std::string jobs;
    std::map<std::string, std::string> defaults;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.File(c.file);
        const std::filesystem::path source = std::filesystem::path(NIMBREL_TEST_DATA) / "fodt" / c.file;
        std::filesystem::copy_file(source, path);
        jobs += source.string() + "\t" + path + ".expected";
        CXMLFile file;
        ASSERT_TRUE(file.Init(&DocumentVocabulary()));
        ASSERT_TRUE(file.Open(U16(path), u"office:document")) << U8(file.GetParserErrorText());
        OpenAll(file.GetRoot());
        if (HasFatalFailure()) return;
        for (const SChange& change : c.changes) {
            int index = change.index;
            CXMLElementBase* e = FindNth(file.GetRoot(), U16(change.element), index);
            ASSERT_NE(e, nullptr) << change.element;
            ASSERT_TRUE(e->SetAttribute(U16(change.attribute).c_str(), U16(change.value).c_str()))
                << change.element << " " << change.attribute;
            // A catalogue element marks itself: the save finds the edit without help.
            EXPECT_TRUE(e->IsModified()) << change.element << " " << change.attribute;
            const char16_t* now = nullptr;
            ASSERT_TRUE(e->GetAttribute(U16(change.attribute).c_str(), &now));
            ASSERT_NE(now, nullptr);
            EXPECT_EQ(U8(now), change.value);
            jobs += std::string("\t") + change.element + "|" + std::to_string(change.index) + "|" + change.attribute +
                    "|" + change.value;
        }
        jobs += "\n";
        ASSERT_TRUE(file.SaveModified());
        defaults[c.file] = DefaultsOf(file.GetRoot());
        file.Close();
    }
    Spill(dir.File("jobs.txt"), jobs);
    ASSERT_EQ(std::system(("python3 '" + dir.File("set.py") + "' '" + dir.File("jobs.txt") + "'").c_str()), 0);
    CComparisons comparisons(dir);
    for (const SCase& c : cases) {
        const std::string path = dir.File(c.file);
        comparisons.Add(c.file, Slurp(path + ".expected"), Slurp(path), defaults[c.file]);
    }
    for (const auto& [name, difference] : comparisons.Run()) EXPECT_EQ(difference, "") << name;
}

// Python reads the numbers LibreOffice wrote: for every table cell (value, spans, boolean)
// and every frame (z-index, width and height as single-precision number and unit) of the
// document itself, in document order, one line each.
constexpr const char* kPythonNumbers = R"PY(
import re, struct, sys, xml.etree.ElementTree as ET
OFFICE = "urn:oasis:names:tc:opendocument:xmlns:office:1.0"
TABLE = "urn:oasis:names:tc:opendocument:xmlns:table:1.0"
DRAW = "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
SVG = "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
UNITS = {"cm": 0, "m": 1, "mm": 2, "km": 3, "in": 4, "pt": 5, "ft": 6, "mi": 7, "%": 8, "*": 9, "px": 10, "": 11}
def a(e, ns, name, default):
    return e.get("{%s}%s" % (ns, name), default)
def f32(text):
    return repr(struct.unpack("f", struct.pack("f", float(text)))[0])
def length(text):
    if text is None:
        return "0.0 11"
    m = re.fullmatch(r"([-+0-9.]+)([a-z%*]*)", text)
    return f32(m.group(1)) + " " + str(UNITS[m.group(2)])
def walk(e, top):
    if e.tag == "{%s}document" % OFFICE and not top:
        return
    if e.tag == "{%s}table-cell" % TABLE:
        print("cell %r %d %d %d" % (float(a(e, OFFICE, "value", "0")), int(a(e, TABLE, "number-columns-spanned", "1")),
              int(a(e, TABLE, "number-rows-spanned", "1")), a(e, OFFICE, "boolean-value", "false") == "true"))
    if e.tag == "{%s}frame" % DRAW:
        print("frame %d %s %s" % (int(a(e, DRAW, "z-index", "0")), length(a(e, SVG, "width", None)),
              length(a(e, SVG, "height", None))))
    for c in e:
        walk(c, False)
for path in sys.argv[1:]:
    walk(ET.parse(path).getroot(), True)
)PY";

std::string Repr(double v) {
    // Python's repr: the shortest text that reads back the same, with ".0" for integers.
    char text[64];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, v);
        if (std::strtod(text, nullptr) == v) break;
    }
    std::string s = text;
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

void DescribeNumbers(CXMLElementBase* e, std::string& out) {
    if (IsNestedDocument(e)) return;
    if (auto* cell = dynamic_cast<COOTableTableCell*>(e)) {
        out += "cell " + Repr(cell->m_officeValue) + " " + std::to_string(cell->m_tableNumberColumnsSpanned) + " " +
               std::to_string(cell->m_tableNumberRowsSpanned) + " " + (cell->m_officeBooleanValue ? "1" : "0") + "\n";
    }
    if (auto* frame = dynamic_cast<COODrawFrame*>(e)) {
        out += "frame " + std::to_string(frame->m_drawZIndex) + " " + Repr(frame->m_svgWidth.value) + " " +
               std::to_string(frame->m_svgWidth.unit) + " " + Repr(frame->m_svgHeight.value) + " " +
               std::to_string(frame->m_svgHeight.unit) + "\n";
    }
    for (int32_t i = 0; i < e->GetChildCount(); ++i) DescribeNumbers(e->GetChild(static_cast<uint32_t>(i)), out);
}

// The typed fields of table cells and frames hold the numbers LibreOffice wrote, as Python
// reads them.
TEST(LibreOfficeDocuments, TypedValuesMatchPythonsReading) {
    if (!HaveTool("python3")) GTEST_SKIP() << "python3 is not installed";
    ASSERT_TRUE(InitElementRegistry());
    CTempFolder dir;
    Spill(dir.File("numbers.py"), kPythonNumbers);
    const auto files = LibreOfficeDocuments();
    std::string command = "python3 '" + dir.File("numbers.py") + "'";
    std::string ours;
    for (const auto& source : files) {
        SCOPED_TRACE(source.filename().string());
        command += " '" + source.string() + "'";
        const std::string path = dir.File(source.filename().string());
        std::filesystem::copy_file(source, path);
        CXMLFile file;
        ASSERT_TRUE(file.Init(&DocumentVocabulary()));
        ASSERT_TRUE(file.Open(U16(path), u"office:document")) << U8(file.GetParserErrorText());
        OpenAll(file.GetRoot());
        if (HasFatalFailure()) return;
        DescribeNumbers(file.GetRoot(), ours);
        file.Close();
    }
    ASSERT_EQ(std::system((command + " > '" + dir.File("numbers.txt") + "'").c_str()), 0);
    const std::string theirs = Slurp(dir.File("numbers.txt"));
    EXPECT_GE(std::count(theirs.begin(), theirs.end(), '\n'), 20);
    EXPECT_EQ(ours, theirs);
}

}  // namespace
