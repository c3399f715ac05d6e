// The registry and the element catalogue: every catalogue class stands in the registry under
// its element name, in the vocabularies the name belongs to, with its own class, the
// catalogue's content kind and the name's id; and every name of the registry has a class of
// its own.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "XMLlib/Attributes/XMLAttributesElement.h"
#include "XMLlib/Names/XMLNameTable.h"
#include "XMLlib/Text/XMLTextHolder.h"
#include "document/Registry/ElementRegistry.h"
#include "document/Registry/ElementTable.h"
#include "elements/Catalogue/CatalogueClasses.h"

namespace {

std::string U8(std::u16string_view s) {
    return std::string(s.begin(), s.end());
}

TEST(CatalogueRegistry, EveryCatalogueClassIsRegisteredUnderItsName) {
    ASSERT_TRUE(InitElementRegistry());
    const auto rows = ElementTableRows();
    const auto ids = ElementTableIds();
    CXMLNameTable& names = AcquireElementNameTable();
    size_t found = 0;
    for (const SCatalogueEntry& entry : CatalogueEntries()) {
        const std::u16string_view element(entry.element);
        const std::string name8 = U8(element);
        size_t i = 0;
        while (i < rows.size() && element != rows[i].name) ++i;
        ASSERT_LT(i, rows.size()) << name8 << " is no name of the registry";
        ++found;
        EXPECT_EQ(entry.runtimeClass->name, ElementClassName(element)) << name8;
        EXPECT_EQ(entry.kind, rows[i].kind) << name8;
        int vocabularies = 0;
        for (const CXMLVocabulary* v : {&DocumentVocabulary(), &ParagraphVocabulary()}) {
            const bool expected = v == &DocumentVocabulary() ? rows[i].InDocument() : rows[i].InParagraph();
            const SElementDescriptor* d = v->Find(element);
            EXPECT_EQ(d != nullptr, expected) << name8;
            if (!d) continue;
            ++vocabularies;
            EXPECT_EQ(d->runtimeClass, entry.runtimeClass) << name8;
            EXPECT_EQ(static_cast<int>(d->kind), entry.kind) << name8;
            EXPECT_EQ(d->elementId, ids[i]) << name8;
            const char16_t* back = names.GetName(d->elementId);
            ASSERT_NE(back, nullptr) << name8;
            EXPECT_EQ(std::u16string_view(back), element) << name8;
        }
        EXPECT_GE(vocabularies, 1) << name8;
    }
    ReleaseElementNameTable();
    EXPECT_EQ(found, 438u);
}

// No name is left to a stand-in: each resolves to the class named by the class-name rule,
// which is never the engine's default element or text element.
TEST(CatalogueRegistry, EveryRegistryNameHasItsOwnClass) {
    ASSERT_TRUE(InitElementRegistry());
    std::set<std::u16string_view> catalogue;
    for (const SCatalogueEntry& entry : CatalogueEntries()) catalogue.insert(entry.element);
    size_t inCatalogue = 0;
    for (const SElementTableRow& row : ElementTableRows()) {
        const std::string name8 = U8(row.name);
        const CXMLVocabulary& v = row.InDocument() ? DocumentVocabulary() : ParagraphVocabulary();
        const SElementDescriptor* d = v.Find(row.name);
        if (!d) {
            // The page and line hints stand in the container vocabulary only.
            d = ParagraphContainerVocabulary().Find(row.name);
        }
        ASSERT_NE(d, nullptr) << name8;
        EXPECT_NE(d->runtimeClass, RUNTIME_CLASS(CXMLAttributesElement)) << name8;
        EXPECT_NE(d->runtimeClass, RUNTIME_CLASS(CXMLTextHolder)) << name8;
        EXPECT_EQ(d->runtimeClass->name, ElementClassName(row.name)) << name8;
        if (catalogue.count(row.name)) ++inCatalogue;
    }
    EXPECT_EQ(inCatalogue, 438u);
}

}  // namespace
