// Helpers of the document, parser and save tests: a small vocabulary, a document source
// over a string, a recording change receiver, canonical forms of trees (ours and libxml2's)
// and temp folders. Each test program includes this header from exactly one .cpp (it
// defines a run-time class).
#pragma once

#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "XMLlib/Attributes/XMLAttributesElement.h"
#include "XMLlib/Output/XMLStringOutput.h"
#include "XMLlib/Source/XMLSource.h"
#include "XMLlib/Text/TextOnlyElement.h"
#include "XMLlib/Text/XMLTextHolder.h"
#include "XMLlib/Vocabulary/XMLVocabulary.h"
#include "platform/text_codec.h"
#include "tests/XMLlib/Support/StringSource.h"

namespace xmldoc {

// A text-only element class (content kind 1) for the test vocabulary.
class CTestTextOnly : public TTextOnlyElement<> {
    RUNTIME_CLASS_DECLARE(CTestTextOnly)
};
RUNTIME_CLASS_IMPLEMENT(CTestTextOnly, CXMLAttributesElement)

// A span class known only inside paragraphs.
class CTestSpan : public CXMLAttributesElement {
    RUNTIME_CLASS_DECLARE(CTestSpan)
};
RUNTIME_CLASS_IMPLEMENT(CTestSpan, CXMLAttributesElement)

// The vocabulary in force inside an open paragraph.
inline const CXMLVocabulary& ParagraphVocabulary() {
    static CXMLVocabulary* v = [] {
        auto* voc = new CXMLVocabulary;
        voc->Add(u"text:span", ContentElements, RUNTIME_CLASS(CTestSpan), 30);
        voc->Add(u"test:note", ContentText, RUNTIME_CLASS(CTestTextOnly), 60);
        return voc;
    }();
    return *v;
}

// A paragraph whose content is built only while paragraphs are "open" (s_open).
class CTestParagraph : public CXMLAttributesElement {
    RUNTIME_CLASS_DECLARE(CTestParagraph)
public:
    static inline bool s_open = true;
    const CXMLVocabulary* GetChildVocabulary(bool* open) override {
        if (open) *open = s_open;
        return &ParagraphVocabulary();
    }
};
RUNTIME_CLASS_IMPLEMENT(CTestParagraph, CXMLAttributesElement)

// A small vocabulary: the two reserved names, a few ODF names of each kind.
inline const CXMLVocabulary& TestVocabulary() {
    static CXMLVocabulary* v = [] {
        auto* voc = new CXMLVocabulary;
        const SRuntimeClass* el = RUNTIME_CLASS(CXMLAttributesElement);
        voc->Add(CXMLVocabulary::kDefaultElementName, ContentElements, el, 1);
        voc->Add(CXMLVocabulary::kTextElementName, ContentElements, RUNTIME_CLASS(CXMLTextHolder), 2);
        int32_t id = 21;
        for (const char16_t* n : {u"office:document", u"office:body", u"office:text", u"office:styles",
                                  u"office:automatic-styles", u"style:style", u"text:p", u"text:h", u"text:span",
                                  u"text:a", u"table:table", u"table:table-row", u"table:table-cell"})
            voc->Add(n, ContentElements, el, id++);
        for (const char16_t* n : {u"dc:title", u"dc:creator", u"meta:generator"})
            voc->Add(n, ContentText, RUNTIME_CLASS(CTestTextOnly), id++);
        voc->Add(u"test:para", ContentElements, RUNTIME_CLASS(CTestParagraph), id++);
        for (const char16_t* n : {u"text:s", u"text:tab", u"text:line-break", u"style:text-properties"})
            voc->Add(n, ContentEmpty, el, id++);
        return voc;
    }();
    return *v;
}

// A document source over a string: the byte half of the edit protocol on std::string.
class CStringSource : public CStringSourceBase {
public:
    explicit CStringSource(std::string text = {}) : CStringSourceBase(std::move(text), &TestVocabulary()) {}
};

// Records every announcement with the text length seen during OnChange.
class CRecordingReceiver : public IXMLRecieveChangeNotification {
public:
    explicit CRecordingReceiver(CXMLSource* source) : m_source(source) {}
    struct SCall {
        uint32_t position;
        int32_t delta;
        uint32_t lengthDuring;
    };
    void OnChange(uint32_t position, int32_t delta) override {
        m_calls.push_back({position, delta, m_source->GetLength()});
    }
    void OnReset() override { ++m_resets; }
    std::vector<SCall> m_calls;
    int m_resets = 0;

private:
    CXMLSource* m_source;
};

// The serializer's form of a subtree (UTF-8).
inline std::string Serialize(CXMLElementBase* e) {
    CXMLStringOutput out;
    if (!out.WriteElement(e)) return "<serialize failed>";
    return out.Utf8();
}

// A canonical form for comparing trees: elements with sorted attributes, adjacent text
// merged and white-space runs folded to one space.
inline void FoldText(std::string& canon, std::string& pending) {
    std::string folded;
    bool white = false;
    for (char c : pending) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!white) folded.push_back(' ');
            white = true;
        } else {
            folded.push_back(c);
            white = false;
        }
    }
    if (!folded.empty()) canon += "T(" + folded + ")";
    pending.clear();
}

inline void CanonOurs(CXMLElementBase* e, std::string& canon) {
    canon += "E(" + nimbrel::platform::Utf16ToUtf8(e->GetName() ? e->GetName() : u"");
    if (const CXMLAttributeMap* map = e->GetAttributeMap()) {
        std::vector<std::pair<std::string, std::string>> attrs;
        for (auto it = map->begin(); it != map->end(); ++it)
            attrs.emplace_back(
                nimbrel::platform::Utf16ToUtf8(it->first.View()),
                nimbrel::platform::Utf16ToUtf8(std::u16string_view(it->second.data(), it->second.size())));
        std::sort(attrs.begin(), attrs.end());
        for (auto& [n, v] : attrs) canon += " " + n + "=[" + v + "]";
    }
    canon += ")";
    std::string pending;
    if (e->GetTextLength() > 0)
        pending +=
            nimbrel::platform::Utf16ToUtf8(std::u16string_view(e->GetText(), static_cast<size_t>(e->GetTextLength())));
    for (int32_t i = 0; i < e->GetChildCount(); ++i) {
        CXMLElementBase* c = e->GetChild(static_cast<uint32_t>(i));
        if (c->IsWrittenWithParent()) {
            if (c->GetTextLength() > 0)
                pending += nimbrel::platform::Utf16ToUtf8(
                    std::u16string_view(c->GetText(), static_cast<size_t>(c->GetTextLength())));
            continue;
        }
        FoldText(canon, pending);
        CanonOurs(c, canon);
    }
    FoldText(canon, pending);
    canon += "/";
}

inline std::string QName(const xmlChar* prefix, const xmlChar* name) {
    std::string s;
    if (prefix) s = std::string(reinterpret_cast<const char*>(prefix)) + ":";
    return s + reinterpret_cast<const char*>(name);
}

inline void CanonLibxml(xmlNode* e, std::string& canon) {
    canon += "E(" + QName(e->ns ? e->ns->prefix : nullptr, e->name);
    std::vector<std::pair<std::string, std::string>> attrs;
    for (xmlNs* ns = e->nsDef; ns; ns = ns->next)
        attrs.emplace_back(ns->prefix ? "xmlns:" + std::string(reinterpret_cast<const char*>(ns->prefix)) : "xmlns",
                           reinterpret_cast<const char*>(ns->href));
    for (xmlAttr* a = e->properties; a; a = a->next) {
        xmlChar* v = xmlNodeListGetString(e->doc, a->children, 1);
        attrs.emplace_back(QName(a->ns ? a->ns->prefix : nullptr, a->name), v ? reinterpret_cast<const char*>(v) : "");
        xmlFree(v);
    }
    std::sort(attrs.begin(), attrs.end());
    for (auto& [n, v] : attrs) canon += " " + n + "=[" + v + "]";
    canon += ")";
    std::string pending;
    for (xmlNode* c = e->children; c; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
            if (c->content) pending += reinterpret_cast<const char*>(c->content);
        } else if (c->type == XML_ELEMENT_NODE) {
            FoldText(canon, pending);
            CanonLibxml(c, canon);
        }
    }
    FoldText(canon, pending);
    canon += "/";
}

// libxml2's canonical form of a document, or empty when it refuses it.
inline std::string LibxmlCanon(const std::string& text) {
    xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "doc.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return {};
    std::string canon;
    if (xmlNode* root = xmlDocGetRootElement(doc)) CanonLibxml(root, canon);
    xmlFreeDoc(doc);
    return canon;
}

// A fresh temporary folder, removed with the object.
class CTempDir {
public:
    CTempDir() {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/xmldoc-XXXXXX";
        m_path = mkdtemp(tmpl.data()) ? tmpl : "";
    }
    ~CTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string Path(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whether xmllint is installed. A test that could not ask it says so at its end with
// GTEST_SKIP (its other checks still count): its absence is never taken for acceptance.
inline bool XmllintAvailable() {
    static const bool available = std::system("command -v xmllint > /dev/null 2>&1") == 0;
    return available;
}

// xmllint --noout on a file: true only when xmllint is installed and accepts it.
inline bool XmllintAccepts(const std::string& path) {
    if (!XmllintAvailable()) return false;
    return std::system(("xmllint --noout '" + path + "' > /dev/null 2>&1").c_str()) == 0;
}

inline constexpr const char* kXmllintMissing =
    "xmllint (libxml2-utils) is not installed: the files written were not checked by an independent reader";

}  // namespace xmldoc
