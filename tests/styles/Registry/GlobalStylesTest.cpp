// The style registry: the family table, lookups with the default-style fallback, ranges,
// and the registration of style elements under insert, rename, family change and removal
// (keys are the registry's own copies; removal goes by element identity).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "styles/Registry/StyleFamily.h"
#include "tests/styles/Support/StyleTestSupport.h"

using namespace styletest;

namespace {

// Family names map to codes in both directions; the cases pin that the table's row order puts
// page-layout (15) before ruby (14), so codes are not in row order, and the empty name maps to
// code 0 and back.
TEST(StyleFamily, TableLookupsBothWays) {
    struct SCase {
        const char16_t* name;
        int32_t code;
    };
    // Written out from the family table, in its row order.
    const SCase cases[] = {{u"paragraph", 1},    {u"text", 2},          {u"section", 3},    {u"table", 4},
                           {u"table-column", 5}, {u"table-row", 6},     {u"table-cell", 7}, {u"table-page", 8},
                           {u"chart", 9},        {u"drawing-page", 10}, {u"graphic", 11},   {u"presentation", 12},
                           {u"control", 13},     {u"page-layout", 15},  {u"ruby", 14},      {u"", 0}};
    COOGlobalStyles registry;
    for (const SCase& c : cases) {
        EXPECT_EQ(registry.GetFamilyId(c.name), c.code) << Utf8(c.name);
        ASSERT_NE(registry.GetFamilyName(c.code), nullptr);
        EXPECT_EQ(std::u16string(registry.GetFamilyName(c.code)), c.name);
    }
    // Name lookup is exact: a capital letter, a trailing space or a null name all give -1 rather
    // than a near match.
    EXPECT_EQ(registry.GetFamilyId(u"Paragraph"), -1);
    EXPECT_EQ(registry.GetFamilyId(u"paragraph "), -1);
    EXPECT_EQ(registry.GetFamilyId(nullptr), -1);
    // 16 is one past the highest code in the table (15), so both ends of the range are checked for
    // GetFamilyName.
    EXPECT_EQ(registry.GetFamilyName(16), nullptr);
    EXPECT_EQ(registry.GetFamilyName(-1), nullptr);
}

// Find's third argument selects the fallback: when the name is absent and it is true, the entry
// registered under the empty name in the same family (the family default) is returned.
TEST(StyleGlobalStyles, FindFallsBackToTheFamilyDefaultOnlyWhenAsked) {
    COOGlobalStyles registry;
    COOStyleStyle frame, graphicDefault, paragraph;
    EXPECT_EQ(registry.Find(11, u"Frame", false), nullptr);
    EXPECT_EQ(registry.Find(11, u"Frame", true), nullptr);
    // The family default is just an entry whose key is the empty string, so Add registers it like
    // any other name.
    ASSERT_TRUE(registry.Add(11, u"", &graphicDefault));
    EXPECT_EQ(registry.Find(11, u"Frame", false), nullptr);
    // Trace: family 11 has only the "" entry, so the exact lookup fails and the fallback returns
    // graphicDefault; once "Frame" is added, the exact entry wins.
    EXPECT_EQ(registry.Find(11, u"Frame", true), &graphicDefault);
    ASSERT_TRUE(registry.Add(11, u"Frame", &frame));
    EXPECT_EQ(registry.Find(11, u"Frame", true), &frame);
    // Another family's default does not answer.
    EXPECT_EQ(registry.Find(1, u"Frame", true), nullptr);
    ASSERT_TRUE(registry.Add(1, u"Frame", &paragraph));
    EXPECT_EQ(registry.Find(1, u"Frame", false), &paragraph);
}

// Codes below 0 or above 15 have no family slot, so Find, Add, Remove and RemoveFamily all refuse
// them.
TEST(StyleGlobalStyles, OutOfRangeFamilies) {
    COOGlobalStyles registry;
    COOStyleStyle style;
    for (int32_t family : {-1, 16, -100, 0x7FFFFFFF}) {
        EXPECT_EQ(registry.Find(family, u"x", true), nullptr);
        EXPECT_TRUE(registry.Contains(family, u"x"));
        EXPECT_FALSE(registry.Add(family, u"x", &style));
        EXPECT_FALSE(registry.Remove(family, u"x"));
        EXPECT_FALSE(registry.RemoveFamily(family));
    }
}

// Add never overwrites: a second element under a taken name is refused and the first keeps the
// entry.
TEST(StyleGlobalStyles, FirstRegistrationKeepsTheNameAndRemoveIsByIdentity) {
    COOGlobalStyles registry;
    COOStyleStyle first, second;
    EXPECT_TRUE(registry.Add(2, u"Emphasis", &first));
    EXPECT_FALSE(registry.Add(2, u"Emphasis", &second));
    EXPECT_EQ(registry.Find(2, u"Emphasis", false), &first);
    // The second style leaving must not knock the first out.
    EXPECT_FALSE(registry.RemoveStyle(2, u"Emphasis", &second));
    EXPECT_EQ(registry.Find(2, u"Emphasis", false), &first);
    EXPECT_TRUE(registry.RemoveStyle(2, u"Emphasis", &first));
    EXPECT_EQ(registry.Find(2, u"Emphasis", false), nullptr);
    // Remove of a name that is not there: true, nothing changes.
    EXPECT_TRUE(registry.Remove(2, u"Nothing"));
}

// The name is long enough to need its own heap buffer, so the key would dangle if the registry
// kept the caller's pointer instead of copying the text.
TEST(StyleGlobalStyles, KeysAreOwnedCopies) {
    COOGlobalStyles registry;
    COOStyleStyle style;
    {
        auto name = std::make_unique<std::u16string>(u"Transient name that is long enough to live on the heap");
        ASSERT_TRUE(registry.Add(1, *name, &style));
        (*name)[0] = u'X';  // the caller's text changes and dies; the key does not
    }
    EXPECT_EQ(registry.Find(1, u"Transient name that is long enough to live on the heap", false), &style);
    // RemoveElement searches by element rather than by name and returns how many entries it
    // removed, here the single one.
    EXPECT_EQ(registry.RemoveElement(&style), 1);
    EXPECT_EQ(registry.Count(1), 0u);
}

// RemoveAll clears the entries only; the tree still holds both children, and the style still has
// its name attribute.
TEST(StyleGlobalStyles, RemoveAllEmptiesEveryFamilyButLeavesTheElements) {
    CStyleTree tree;
    COOStyleStyle* p = tree.AddStyle(u"paragraph", u"Body");
    COOStyleDefaultStyle* d = tree.AddDefault(u"text");
    ASSERT_EQ(tree.Styles().Find(1, u"Body", false), p);
    ASSERT_EQ(tree.Styles().Find(2, u"", false), d);
    EXPECT_TRUE(tree.Styles().RemoveAll());
    EXPECT_EQ(tree.Styles().Find(1, u"Body", true), nullptr);
    EXPECT_EQ(tree.Styles().Find(2, u"", true), nullptr);
    EXPECT_EQ(tree.Root()->GetChildCount(), 2);
    EXPECT_STREQ(reinterpret_cast<const char*>(p->GetStyleName()), reinterpret_cast<const char*>(u"Body"));
}

// ---- style elements in the registry ----

TEST(StyleRegistration, StylesRegisterUnderTheirRealFamilyAndName) {
    // Each element's family attribute selects the family slot, and its name attribute selects the
    // key.
    CStyleTree tree;
    COOStyleStyle* body = tree.AddStyle(u"paragraph", u"Body");
    COOStyleDefaultStyle* def = tree.AddDefault(u"paragraph");
    def->SetAttribute(u"style:name", u"Ignored");  // a default style keeps the empty name
    COOStylePageLayout* layout = tree.AddPageLayout(u"PL1");
    EXPECT_EQ(tree.Styles().Find(1, u"Body", false), body);
    EXPECT_EQ(tree.Styles().Find(1, u"", false), def);
    // Finding nothing under "Ignored" confirms that the default's name attribute never becomes a
    // key.
    EXPECT_EQ(tree.Styles().Find(1, u"Ignored", false), nullptr);
    EXPECT_EQ(tree.Styles().Find(15, u"PL1", false), layout);
    // The out values start at -2 and an empty string, so the checks below show that
    // GetRegistration really wrote them.
    int32_t family = -2;
    std::u16string name;
    ASSERT_TRUE(body->GetRegistration(&family, &name));
    EXPECT_EQ(family, 1);
    EXPECT_EQ(name, u"Body");
}

// A rename re-keys the entry in the registry and also updates the style:name attribute.
TEST(StyleRegistration, RenameMovesTheEntryAndRefusesATakenName) {
    CStyleTree tree;
    COOStyleStyle* a = tree.AddStyle(u"text", u"A");
    COOStyleStyle* b = tree.AddStyle(u"text", u"B");
    EXPECT_TRUE(a->SetStyleName(u"A2"));
    EXPECT_EQ(tree.Styles().Find(2, u"A", false), nullptr);
    EXPECT_EQ(tree.Styles().Find(2, u"A2", false), a);
    const char16_t* stored = nullptr;
    ASSERT_TRUE(a->GetAttribute(u"style:name", &stored));
    EXPECT_EQ(std::u16string(stored), u"A2");
    // A taken name: false, both registrations as they were.
    EXPECT_FALSE(a->SetStyleName(u"B"));
    EXPECT_EQ(tree.Styles().Find(2, u"A2", false), a);
    EXPECT_EQ(tree.Styles().Find(2, u"B", false), b);
    // The same name again: true, nothing changes.
    EXPECT_TRUE(a->SetStyleName(u"A2"));
    // Two entries for two styles: renaming to the same name neither adds an entry nor drops one.
    EXPECT_EQ(tree.Styles().Count(2), 2u);
    // A default style refuses every name.
    EXPECT_FALSE(tree.AddDefault(u"text")->SetStyleName(u"X"));
    // 255 characters are accepted.
    const std::u16string longName(255, u'n');
    // A 255-character name is accepted, and the Find below shows it is stored and found by its
    // full length.
    EXPECT_TRUE(b->SetStyleName(longName.c_str()));
    EXPECT_EQ(tree.Styles().Find(2, longName, false), b);
}

// The second "Same" is created in the tree but is refused by the registry, so it holds no entry.
TEST(StyleRegistration, ADuplicateLeavingDoesNotRemoveTheHolder) {
    CStyleTree tree;
    COOStyleStyle* first = tree.AddStyle(u"paragraph", u"Same");
    COOStyleStyle* second = tree.AddStyle(u"paragraph", u"Same");
    EXPECT_EQ(tree.Styles().Find(1, u"Same", false), first);
    // GetRegistration returns false for an element that holds no entry, and it accepts null output
    // pointers.
    EXPECT_FALSE(second->GetRegistration(nullptr, nullptr));
    // Removing the duplicate's name or deleting it leaves the first registered.
    EXPECT_TRUE(second->RemoveAttribute(u"style:name"));
    EXPECT_EQ(tree.Styles().Find(1, u"Same", false), first);
    uint32_t index = 0;
    ASSERT_TRUE(tree.Root()->FindChild(second, &index));
    ASSERT_TRUE(tree.Root()->DeleteChildAt(index));
    EXPECT_EQ(tree.Styles().Find(1, u"Same", false), first);
}

// Changing the family moves the entry from slot 1 to slot 2 under the same name.
TEST(StyleRegistration, FamilyChangeMovesTheEntry) {
    CStyleTree tree;
    COOStyleStyle* s = tree.AddStyle(u"paragraph", u"Moving");
    ASSERT_TRUE(s->SetFamily(u"text"));
    EXPECT_EQ(tree.Styles().Find(1, u"Moving", false), nullptr);
    EXPECT_EQ(tree.Styles().Find(2, u"Moving", false), s);
    // Clearing the attributes unregisters exactly that entry.
    EXPECT_TRUE(s->ClearAttributes());
    EXPECT_EQ(tree.Styles().Find(2, u"Moving", false), nullptr);
}

TEST(StyleRegistration, RemovedAndRecycledStylesLeaveNoEntry) {
    CStyleTree tree;
    // Three rounds of add and delete: if a deleted style left its entry behind, a later round's
    // Add under "Frame" would be refused or would find the old pointer.
    for (int round = 0; round < 3; ++round) {
        COOStyleStyle* s = tree.AddStyle(u"graphic", u"Frame");
        ASSERT_EQ(tree.Styles().Find(11, u"Frame", false), s) << round;
        uint32_t index = 0;
        ASSERT_TRUE(tree.Root()->FindChild(s, &index));
        ASSERT_TRUE(tree.Root()->DeleteChildAt(index));  // recycled through CXMLMemory
        // Using the fallback as well shows that no default entry stands in for the deleted style.
        EXPECT_EQ(tree.Styles().Find(11, u"Frame", true), nullptr) << round;
    }
}

// Destroying the registry must clear the pointer each registered style keeps to it, or the later
// Unregister and the style's destruction would use freed memory.
TEST(StyleRegistration, ARegistryThatDiesFirstIsForgotten) {
    auto registry = std::make_unique<COOGlobalStyles>();
    auto style = std::make_unique<COOStyleStyle>();
    // No document is given, so the registry is set on the style directly before Register.
    ASSERT_TRUE(style->Construct(nullptr, u"style:style", 40, 0));
    style->SetAttribute(u"style:family", u"text");
    style->SetAttribute(u"style:name", u"Orphan");
    style->SetGlobalStyles(registry.get());
    ASSERT_TRUE(style->Register());
    EXPECT_EQ(registry->Find(2, u"Orphan", false), style.get());
    registry.reset();
    EXPECT_EQ(style->GetGlobalStyles(), nullptr);
    // With no registry left there is nothing to remove from, so Unregister returns false.
    EXPECT_FALSE(style->Unregister());
    style.reset();  // no use of the dead registry (the sanitizer build checks)
}

// A style looks up its registry through an ancestor that implements IGlobalStylesProvider, not
// through the document it was constructed with.
TEST(StyleRegistration, TheRegistryIsFoundThroughTheDocumentRoot) {
    // The office document element provides the registry to styles two levels below it.
    class CRoot : public CXMLAttributesElement, public IGlobalStylesProvider {
    public:
        COOGlobalStyles* GetGlobalStyles() override { return &styles; }
        COOGlobalStyles styles;
    };
    CStyleTestDocument doc;  // its own registry is not the one used
    auto* root = new CRoot();
    // holder owns root and, through it, the whole subtree built below.
    CXMLElementHolder holder(root);
    ASSERT_TRUE(root->Construct(&doc, u"office:document-styles", 40, 0));
    auto* container = NewElement<CXMLAttributesElement>(&doc, u"office:styles");
    Append(root, container);
    auto* s = NewElement<COOStyleStyle>(&doc, u"style:style");
    s->SetAttribute(u"style:family", u"text");
    s->SetAttribute(u"style:name", u"Deep");
    Append(container, s);
    EXPECT_EQ(root->styles.Find(2, u"Deep", false), s);
    // doc's own registry has no entry for "Deep", which shows that the ancestor's registry was
    // chosen.
    EXPECT_EQ(doc.Styles().Find(2, u"Deep", false), nullptr);
    holder.reset();
}

}  // namespace

namespace {

// Registration is not a condition for insertion: InsertChild succeeds, and the style has no
// registry to register with.
TEST(StyleRegistration, AStyleOutsideADocumentIsStillAcceptedByTheTree) {
    // No registry anywhere above: the tree keeps the style, which stays unregistered.
    auto* root = new CXMLAttributesElement();
    CXMLElementHolder holder(root);
    ASSERT_TRUE(root->Construct(nullptr, u"office:styles", 40, 0));
    auto* s = new COOStyleStyle();
    ASSERT_TRUE(s->Construct(nullptr, u"style:style", 40, 0));
    s->SetAttribute(u"style:family", u"text");
    s->SetAttribute(u"style:name", u"Loose");
    EXPECT_TRUE(root->InsertChild(0, s));
    EXPECT_EQ(s->GetGlobalStyles(), nullptr);
    // Register fails without a registry, yet the child stays in the tree.
    EXPECT_FALSE(s->Register());
    EXPECT_EQ(root->GetChildCount(), 1);
}

}  // namespace
