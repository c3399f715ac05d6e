// The element registry: the catalogue's counts per vocabulary and kind, the ids quoted for
// the transcript format, and that every name has a class of its own.
#include <gtest/gtest.h>

#include "document/Office/HeaderFooter.h"

#include <map>
#include <set>
#include <string>

#include "XMLlib/Attributes/XMLAttributesElement.h"
#include "XMLlib/Names/XMLNameTable.h"
#include "XMLlib/Text/XMLTextHolder.h"
#include "document/Registry/ElementRegistry.h"
#include "document/Registry/ElementTable.h"
#include "document/Text/TextP.h"
#include "document/Text/TextS.h"
#include "document/Text/TextSpan.h"

namespace {

// Counts descriptors per kind by visiting every name with ForEach. A kind with no names is missing
// from the map rather than 0, so the expected maps below list only kinds that occur. For example,
// the document vocabulary gives {0:152, 1:37, 2:256}, which sums to its 445 names.
std::map<int, int> KindCounts(const CXMLVocabulary& v) {
    std::map<int, int> counts;
    v.ForEach([&](std::u16string_view, const SElementDescriptor& d) { ++counts[d.kind]; });
    return counts;
}

TEST(ElementRegistry, VocabularySizesAndKinds) {
    ASSERT_TRUE(InitElementRegistry());
    const CXMLVocabulary& doc = DocumentVocabulary();
    const CXMLVocabulary& par = ParagraphVocabulary();
    EXPECT_EQ(doc.GetCount(), 445u);
    EXPECT_EQ(par.GetCount(), 259u);
    // The extra parentheses keep the commas inside the braced maps from splitting the macro
    // arguments. Each map's totals must equal GetCount: 152+37+256 = 445 and 60+83+116 = 259.
    EXPECT_EQ((KindCounts(doc)), (std::map<int, int>{{0, 152}, {1, 37}, {2, 256}}));
    EXPECT_EQ((KindCounts(par)), (std::map<int, int>{{0, 60}, {1, 83}, {2, 116}}));

    // The set holds the union of both vocabularies' names, so a name known to both is counted
    // once.
    std::set<std::u16string> all;
    int both = 0;
    doc.ForEach([&](std::u16string_view n, const SElementDescriptor& d) {
        all.emplace(n);
        if (const SElementDescriptor* p = par.Find(n)) {
            ++both;
            // A name in both vocabularies needs a separate descriptor record in each, but the same
            // kind, class and id in both.
            EXPECT_NE(p, &d) << "each vocabulary owns its record";
            EXPECT_EQ(p->kind, d.kind);
            EXPECT_EQ(p->runtimeClass, d.runtimeClass);
            EXPECT_EQ(p->elementId, d.elementId);
        }
    });
    par.ForEach([&](std::u16string_view n, const SElementDescriptor&) { all.emplace(n); });
    // The 151 shared names are the table's 149 rows found in both vocabularies (per
    // CountsByPrefix) plus the two special names with ids 1 and 2. The union is then 445 + 259 -
    // 151 = 553, two more than the table's 551 rows.
    EXPECT_EQ(both, 151);
    EXPECT_EQ(all.size(), 553u);
}

// Counts by prefix: names, D only, P only, both, kind 0, kind 1, kind 2.
TEST(ElementRegistry, CountsByPrefix) {
    ASSERT_TRUE(InitElementRegistry());
    // Per-prefix tallies in the order of the expected table. The defaulted operator== lets one
    // EXPECT_EQ compare all seven fields.
    struct Counts {
        int names, d, p, both, k0, k1, k2;
        bool operator==(const Counts&) const = default;
    };
    // The names column sums to 551, the table size. Document-only rows (294) plus both (149) give
    // 443, and with the two special names the document vocabulary reaches 445. Paragraph-only rows
    // (108) plus both (149) plus the two give 259.
    const std::map<std::string, Counts> expected = {
        {"anim", {12, 12, 0, 0, 9, 0, 3}},
        {"chart", {21, 21, 0, 0, 14, 0, 7}},
        {"config", {5, 5, 0, 0, 0, 1, 4}},
        {"dc", {6, 4, 0, 2, 0, 6, 0}},
        {"dr3d", {6, 0, 0, 6, 5, 0, 1}},
        {"draw", {44, 9, 0, 35, 15, 0, 29}},
        {"form", {30, 0, 0, 30, 3, 2, 25}},
        {"meta", {14, 13, 0, 1, 4, 10, 0}},
        {"number", {26, 26, 0, 0, 15, 3, 8}},
        {"office", {26, 21, 0, 5, 2, 1, 23}},
        {"presentation", {20, 15, 3, 2, 7, 3, 10}},
        {"script", {1, 0, 0, 1, 1, 0, 0}},
        {"style", {39, 39, 0, 0, 6, 0, 33}},
        {"svg", {9, 8, 0, 1, 4, 1, 4}},
        {"table", {94, 76, 0, 18, 44, 0, 50}},
        {"text", {178, 29, 103, 46, 37, 78, 63}},
        {"vtx", {19, 16, 2, 1, 9, 4, 6}},
        {"xforms", {1, 0, 0, 1, 0, 0, 1}},
    };
    std::map<std::string, Counts> seen;
    for (const SElementTableRow& row : ElementTableRows()) {
        const std::u16string_view name(row.name);
        // The prefix is everything before the first colon of the table name, for example "text"
        // from "text:p".
        const std::string prefix(name.begin(), name.begin() + name.find(u':'));
        Counts& c = seen[prefix];
        ++c.names;
        (row.InDocument() && row.InParagraph() ? c.both : row.InDocument() ? c.d : c.p)++;
        (row.kind == 0 ? c.k0 : row.kind == 1 ? c.k1 : c.k2)++;
    }
    // operator[] inserts a zeroed Counts for an expected prefix the table lacks, which makes that
    // comparison fail.
    for (const auto& [prefix, c] : expected) {
        EXPECT_EQ(seen[prefix], c) << prefix;
    }
    // Equal sizes mean the table holds no prefix outside the expected list.
    EXPECT_EQ(seen.size(), expected.size());
}

TEST(ElementRegistry, TableIsInOrdinalOrderWithUniqueIds) {
    ASSERT_TRUE(InitElementRegistry());
    const auto rows = ElementTableRows();
    const auto ids = ElementTableIds();
    // The arithmetic from the check below: ids 3 to 554 are 552 values, and leaving out the one
    // unused id gives 551, one per row.
    ASSERT_EQ(rows.size(), 551u);
    ASSERT_EQ(ids.size(), rows.size());
    std::set<int32_t> used;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            // Rows must be strictly ascending by UTF-16 code unit comparison, which also rules out
            // duplicate names.
            EXPECT_LT(std::u16string_view(rows[i - 1].name), std::u16string_view(rows[i].name));
        }
        // set::insert reports false for an id already seen, so any repeated id fails here and is
        // printed.
        EXPECT_TRUE(used.insert(ids[i]).second) << ids[i];
        EXPECT_GE(ids[i], 3);
        EXPECT_LE(ids[i], kLastElementId);
    }
    EXPECT_EQ(used.count(kUnusedElementId), 0u);
    // 3..554 less 145: every id taken exactly once.
    EXPECT_EQ(used.size(), static_cast<size_t>(kLastElementId - 3 + 1 - 1));
}

// One expected registry entry: the name, its id and kind, and whether each vocabulary holds it.
struct SIdCase {
    const char16_t* name;
    int32_t id;
    int kind;
    bool inDocument;
    bool inParagraph;
};

TEST(ElementRegistry, QuotedIds) {
    ASSERT_TRUE(InitElementRegistry());
    // Ids 1 and 2 belong to the engine's default element and text element, which sit in both
    // vocabularies. Table ids start at 3.
    const SIdCase cases[] = {
        {u"default element", 1, 2, true, true},
        {u"text element", 2, 2, true, true},
        {u"vtx:steno", 3, 1, true, true},
        {u"vtx:annotation", 4, 2, true, false},
        {u"vtx:file-position", 7, 0, true, false},
        {u"vtx:line-hint", 8, 0, false, true},
        {u"vtx:page-hint", 9, 0, false, true},
        {u"vtx:uuid", 19, 1, true, false},
        {u"vtx:transcript-state", 20, 1, true, false},
        {u"anim:animate", 21, 0, true, false},
        {u"draw:frame", 88, 2, true, true},
        {u"draw:text-box", 114, 2, true, true},
        {u"form:value-range", 144, 2, true, true},
        {u"meta:auto-reload", 146, 0, true, false},
        {u"office:body", 189, 0, true, false},
        {u"office:document", 193, 2, true, false},
        {u"office:text", 211, 2, true, false},
        {u"style:font-face", 241, 2, true, false},
        {u"style:header", 248, 2, true, false},
        {u"style:header-left", 250, 2, true, false},
        {u"table:table", 361, 2, true, true},
        {u"text:creation-date", 401, 1, false, true},
        {u"text:creation-time", 402, 1, false, true},
        {u"text:date", 409, 1, false, true},
        {u"text:h", 421, 2, true, true},
        {u"text:line-break", 444, 0, false, true},
        {u"text:linenumbering-configuration", 445, 2, true, false},
        {u"vtx:timestamp-configuration", 446, 0, true, false},
        {u"text:linenumbering-separator", 447, 1, true, false},
        {u"text:note", 458, 2, false, true},
        {u"text:p", 473, 2, true, true},
        {u"text:page-count", 476, 1, false, true},
        {u"text:page-number", 477, 1, false, true},
        {u"text:s", 493, 0, false, true},
        {u"text:span", 518, 2, false, true},
        {u"text:tab", 520, 0, false, true},
        {u"text:time", 531, 1, false, true},
        {u"text:variable-get", 550, 1, false, true},
        {u"text:variable-set", 552, 1, false, true},
        {u"xforms:model", 554, 2, true, true},
    };
    // The element name table maps an id back to its stored name, so each case also checks the
    // reverse lookup.
    CXMLNameTable* names = GetElementNameTable();
    ASSERT_NE(names, nullptr);
    for (const SIdCase& c : cases) {
        const std::u16string_view name(c.name);
        const SElementDescriptor* d = DocumentVocabulary().Find(name);
        const SElementDescriptor* p = ParagraphVocabulary().Find(name);
        EXPECT_EQ(d != nullptr, c.inDocument) << std::string(name.begin(), name.end());
        EXPECT_EQ(p != nullptr, c.inParagraph) << std::string(name.begin(), name.end());
        // The document descriptor is preferred. For names in both vocabularies,
        // VocabularySizesAndKinds already requires equal ids and kinds.
        const SElementDescriptor* any = d ? d : p;
        ASSERT_NE(any, nullptr);
        EXPECT_EQ(any->elementId, c.id) << std::string(name.begin(), name.end());
        EXPECT_EQ(any->kind, c.kind) << std::string(name.begin(), name.end());
        EXPECT_TRUE(any->enabled);
        const char16_t* stored = names->GetName(c.id);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(std::u16string_view(stored), name);
    }
    // The unused id has no name, which matches its absence from the table.
    EXPECT_EQ(names->GetName(kUnusedElementId), nullptr);
}

TEST(ElementRegistry, ClassesByName) {
    ASSERT_TRUE(InitElementRegistry());
    // The examples show the rule: "COO" plus the capitalised prefix and the hyphen-split local
    // name, so "text:linenumbering-configuration" becomes "COOTextLinenumberingConfiguration". The
    // -left variants of header and footer take the class of the plain name.
    EXPECT_EQ(ElementClassName(u"text:p"), "COOTextP");
    EXPECT_EQ(ElementClassName(u"anim:animateColor"), "COOAnimAnimateColor");
    EXPECT_EQ(ElementClassName(u"dr3d:cube"), "COODr3dCube");
    EXPECT_EQ(ElementClassName(u"text:linenumbering-configuration"), "COOTextLinenumberingConfiguration");
    EXPECT_EQ(ElementClassName(u"vtx:steno"), "COOVtxSteno");
    EXPECT_EQ(ElementClassName(u"style:header-left"), "COOStyleHeader");
    EXPECT_EQ(ElementClassName(u"style:footer-left"), "COOStyleFooter");

    EXPECT_EQ(DocumentVocabulary().Find(u"text:p")->runtimeClass, RUNTIME_CLASS(COOTextP));
    EXPECT_EQ(ParagraphVocabulary().Find(u"text:span")->runtimeClass, RUNTIME_CLASS(COOTextSpan));
    EXPECT_EQ(ParagraphVocabulary().Find(u"text:s")->runtimeClass, RUNTIME_CLASS(COOTextS));
    EXPECT_EQ(DocumentVocabulary().Find(u"default element")->runtimeClass, RUNTIME_CLASS(CXMLAttributesElement));
    EXPECT_EQ(ParagraphVocabulary().Find(u"text element")->runtimeClass, RUNTIME_CLASS(CXMLTextHolder));
    // text:span is a paragraph-only name, so the document vocabulary has no descriptor for it.
    EXPECT_EQ(DocumentVocabulary().Find(u"text:span"), nullptr);
    EXPECT_EQ(DocumentVocabulary().Find(u"style:header")->runtimeClass,
              DocumentVocabulary().Find(u"style:header-left")->runtimeClass);
    EXPECT_EQ(DocumentVocabulary().Find(u"style:header")->runtimeClass, RUNTIME_CLASS(COOStyleHeader));
    EXPECT_EQ(DocumentVocabulary().Find(u"style:footer-left")->runtimeClass, RUNTIME_CLASS(COOStyleFooter));

    // Every kind-1 name's class holds text; so
    // does text:page-variable-set's.
    const auto holdsText = [](const SRuntimeClass* rc) {
        // Builds an instance from the runtime class and tests whether it accepts one character of
        // text and reports length 1. A non-element object counts as not holding text, and the
        // object is deleted in every case.
        CRuntimeObject* o = rc->CreateObject();
        auto* e = dynamic_cast<CXMLElementBase*>(o);
        const bool text = e && e->SetText(u"x") && e->GetTextLength() == 1;
        delete o;
        return text;
    };
    int checked = 0;
    ParagraphVocabulary().ForEach([&](std::u16string_view n, const SElementDescriptor& d) {
        // text:page-variable-set is not of the text kind, yet its class must hold text as well.
        if (d.kind == ContentText || n == u"text:page-variable-set") {
            EXPECT_TRUE(holdsText(d.runtimeClass)) << std::string(n.begin(), n.end());
            ++checked;
        }
    });
    // 84 is the paragraph vocabulary's 83 kind-1 names plus text:page-variable-set. The 37 below
    // equals the document's kind-1 count.
    EXPECT_EQ(checked, 84);
    checked = 0;
    DocumentVocabulary().ForEach([&](std::u16string_view n, const SElementDescriptor& d) {
        if (d.kind == ContentText) {
            EXPECT_TRUE(holdsText(d.runtimeClass)) << std::string(n.begin(), n.end());
            ++checked;
        }
    });
    EXPECT_EQ(checked, 37);
}

// vtx:page-hint stands between paragraphs: a paragraph container's children are read with
// a vocabulary that knows it (and line hints), under the same class and id.
TEST(ElementRegistry, ContainerVocabularyKnowsPageHints) {
    ASSERT_TRUE(InitElementRegistry());
    const CXMLVocabulary& c = ParagraphContainerVocabulary();
    // The container vocabulary is the document vocabulary plus exactly the two hints, which
    // otherwise live only in the paragraph vocabulary.
    EXPECT_EQ(c.GetCount(), DocumentVocabulary().GetCount() + 2);
    for (const char16_t* name : {u"vtx:page-hint", u"vtx:line-hint"}) {
        const SElementDescriptor* d = c.Find(name);
        const SElementDescriptor* p = ParagraphVocabulary().Find(name);
        ASSERT_NE(d, nullptr);
        // p is dereferenced without a check because QuotedIds already requires both hints in the
        // paragraph vocabulary.
        EXPECT_EQ(d->elementId, p->elementId);
        EXPECT_EQ(d->runtimeClass, p->runtimeClass);
    }
    // Paragraph-only inline names such as text:span stay unknown to the container, while shared
    // names keep their ids, for example text:p at 473.
    EXPECT_EQ(c.Find(u"text:span"), nullptr);
    EXPECT_EQ(c.Find(u"text:p")->elementId, 473);
}

TEST(ElementRegistry, UnknownNameFallsBackToDefaultElement) {
    ASSERT_TRUE(InitElementRegistry());
    // Unlike Find, FindElementDescriptor resolves a name missing from the vocabulary to the
    // default element's descriptor: id 1, kind ContentElements, class CXMLAttributesElement.
    const SElementDescriptor* d = FindElementDescriptor(DocumentVocabulary(), u"loext:unknown");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->elementId, 1);
    EXPECT_EQ(d->kind, ContentElements);
    EXPECT_EQ(d->runtimeClass, RUNTIME_CLASS(CXMLAttributesElement));
}

}  // namespace

// The vtx:, office: and meta: names that have their own classes: each resolves to its
// class (never a placeholder), with its id, kind and vocabularies.
TEST(ElementRegistry, VtxOfficeAndMetaNamesHaveTheirOwnClasses) {
    ASSERT_TRUE(InitElementRegistry());
    // Every case is expected in the document vocabulary, so only paragraph membership varies.
    const struct {
        const char16_t* name;
        int32_t id;
        int kind;
        bool inParagraph;
    } cases[] = {
        {u"vtx:annotation", 4, 2, false},
        {u"vtx:annotations", 5, 2, false},
        {u"vtx:annotations-document", 6, 2, false},
        {u"vtx:file-position", 7, 0, false},
        {u"vtx:issue", 10, 0, false},
        {u"vtx:issue-def", 11, 0, false},
        {u"vtx:issue-defs", 12, 2, false},
        {u"vtx:issues", 13, 2, false},
        {u"vtx:note", 14, 1, false},
        {u"vtx:pageline-range", 15, 0, false},
        {u"vtx:quick-issue", 16, 0, false},
        {u"vtx:quick-issues", 17, 2, false},
        {u"vtx:range", 18, 0, false},
        {u"vtx:uuid", 19, 1, false},
        {u"vtx:transcript-state", 20, 1, false},
        {u"meta:auto-reload", 146, 0, false},
        {u"meta:creation-date", 147, 1, false},
        {u"meta:date-string", 148, 1, true},
        {u"meta:document-statistic", 149, 0, false},
        {u"meta:editing-cycles", 150, 1, false},
        {u"meta:editing-duration", 151, 1, false},
        {u"meta:generator", 152, 1, false},
        {u"meta:hyperlink-behaviour", 153, 0, false},
        {u"meta:initial-creator", 154, 1, false},
        {u"meta:keyword", 155, 1, false},
        {u"meta:print-date", 156, 1, false},
        {u"meta:printed-by", 157, 1, false},
        {u"meta:template", 158, 0, false},
        {u"meta:user-defined", 159, 1, false},
        {u"office:annotation", 186, 2, true},
        {u"office:automatic-styles", 187, 2, false},
        {u"office:binary-data", 188, 1, true},
        {u"office:change-info", 190, 2, false},
        {u"office:chart", 191, 2, false},
        {u"office:dde-source", 192, 0, true},
        {u"office:document-content", 194, 2, false},
        {u"office:document-meta", 195, 2, false},
        {u"office:document-settings", 196, 2, false},
        {u"office:document-styles", 197, 2, false},
        {u"office:drawing", 198, 2, false},
        {u"office:event-listeners", 199, 2, true},
        {u"office:forms", 201, 2, true},
        {u"office:image", 202, 2, false},
        {u"office:meta", 204, 2, false},
        {u"office:presentation", 205, 2, false},
        {u"office:script", 206, 2, false},
        {u"office:scripts", 207, 2, false},
        {u"office:settings", 208, 2, false},
        {u"office:spreadsheet", 209, 2, false},
        {u"office:styles", 210, 2, false},
        {u"xforms:model", 554, 2, true},
    };
    // Guards the list length, so a dropped or duplicated line shows up as a wrong count.
    EXPECT_EQ(std::size(cases), 51u);
    for (const auto& c : cases) {
        // Narrows each UTF-16 code unit to a char, which is enough for these ASCII names in
        // failure messages.
        const std::string name8(std::u16string_view(c.name).begin(), std::u16string_view(c.name).end());
        const SElementDescriptor* d = DocumentVocabulary().Find(c.name);
        ASSERT_NE(d, nullptr) << name8;
        EXPECT_EQ(d->elementId, c.id) << name8;
        EXPECT_EQ(static_cast<int>(d->kind), c.kind) << name8;
        EXPECT_EQ(std::string(d->runtimeClass->name), ElementClassName(c.name)) << name8;
        EXPECT_NE(d->runtimeClass, RUNTIME_CLASS(CXMLAttributesElement)) << name8;
        EXPECT_NE(d->runtimeClass, RUNTIME_CLASS(CXMLTextHolder)) << name8;
        // A name that also stands in the paragraph vocabulary must resolve to the same class
        // there.
        const SElementDescriptor* p = ParagraphVocabulary().Find(c.name);
        EXPECT_EQ(p != nullptr, c.inParagraph) << name8;
        if (p) {
            EXPECT_EQ(p->runtimeClass, d->runtimeClass) << name8;
        }
        // Created by class: an element that holds text exactly when its kind is text.
        CRuntimeObject* o = d->runtimeClass->CreateObject();
        auto* e = dynamic_cast<CXMLElementBase*>(o);
        ASSERT_NE(e, nullptr) << name8;
        // Holding text must match kind 1 exactly: kind-0 and kind-2 classes must refuse the text
        // or not report length 1.
        EXPECT_EQ(e->SetText(u"x") && e->GetTextLength() == 1, c.kind == 1) << name8;
        delete o;
    }
}
