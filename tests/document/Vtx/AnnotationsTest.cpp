// Annotations and issue definitions: what a new annotations document and a new annotation
// get, the highlight colour rules (with the defaults where a definition or the document is
// missing), the case-insensitive issue-definition index under rename and removal, file
// positions, and the highlight source.
#include <gtest/gtest.h>

#include <string>

#include "../DocumentTestSupport.h"
#include "XMLlib/Tree/Inserters.h"
#include "document/Vtx/Annotations.h"
#include "document/Vtx/IssueDefs.h"
#include "document/Vtx/TranscriptState.h"

namespace {

// The declaration that SaveModified puts before the root. Expected saved texts start with it.
constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n";

// An annotations document with three definitions and one annotation per colour case.
constexpr const char* kColours =
    "<vtx:annotations-document><vtx:uuid>0f8fad5b-d9cb-469f-a165-70867728950e</vtx:uuid>"
    "<vtx:issue-defs>"
    "<vtx:issue-def fo:background-color=\"transparent\" vtx:text-color=\"#ff0000\"/>"
    "<vtx:issue-def vtx:name=\"Speaker\" vtx:text-color=\"#00ff00\" fo:background-color=\"#0000ff\"/>"
    "<vtx:issue-def vtx:name=\"Clear\" vtx:text-color=\"#563412\" fo:background-color=\"transparent\"/>"
    "</vtx:issue-defs>"
    "<vtx:annotations>"
    "<vtx:annotation/>"  // 0 no issue
    "<vtx:annotation><vtx:issues><vtx:issue vtx:issue-name=\"SPEAKER\"/></vtx:issues></vtx:annotation>"  // 1
    "<vtx:annotation><vtx:issues><vtx:issue vtx:issue-name=\"clear\"/></vtx:issues></vtx:annotation>"  // 2
    "<vtx:annotation><vtx:issues><vtx:issue vtx:issue-name=\"a\"/><vtx:issue vtx:issue-name=\"b\"/>"
    "<vtx:issue vtx:issue-name=\"c\"/></vtx:issues></vtx:annotation>"  // 3 three
    "<vtx:annotation><vtx:issues><vtx:issue/><vtx:issue vtx:issue-name=\"Speaker\"/></vtx:issues>"
    "</vtx:annotation>"  // 4 first unnamed
    "<vtx:annotation><vtx:issues><vtx:issue vtx:issue-name=\"Speaker\"/><vtx:issue vtx:issue-name=\"\"/>"
    "</vtx:issues></vtx:annotation>"  // 5 second unnamed
    "<vtx:annotation><vtx:issues><vtx:issue vtx:issue-name=\"Speaker\"/><vtx:issue vtx:issue-name=\"Clear\"/>"
    "</vtx:issues></vtx:annotation>"  // 6 two named
    "<vtx:annotation vtx:mark=\"true\"><vtx:issues><vtx:issue vtx:issue-name=\"Missing\"/></vtx:issues>"
    "</vtx:annotation>"  // 7 no such definition
    "<vtx:note>not an annotation</vtx:note>"  // 8
    "</vtx:annotations></vtx:annotations-document>";

// Registers elements and loads xml into a CDocumentOverString under the given root name, keeping
// the root. A parse failure shows the parser's error text.
struct SLoaded {
    CDocumentOverString doc;
    CXMLElementBase* root = nullptr;
    SLoaded(const std::string& xml, const char16_t* rootName) : doc(xml) {
        EXPECT_TRUE(InitElementRegistry());
        EXPECT_TRUE(doc.Load(rootName)) << Narrow(doc.GetParserErrorText());
        root = doc.GetRoot();
    }
    // The cast gives null when the root is another element, such as a bare vtx:annotations.
    COOVtxAnnotationsDocument* Annotations() { return dynamic_cast<COOVtxAnnotationsDocument*>(root); }
};

// Checks the 8-4-4-4-12 shape: 36 characters, dashes exactly at 8, 13, 18 and 23, and lowercase
// hex digits everywhere else. An uppercase digit fails.
bool IsGuid(const std::u16string& g) {
    if (g.size() != 36) return false;
    for (size_t i = 0; i < g.size(); ++i) {
        const char16_t c = g[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (c == u'-')) return false;
        if (!dash && !((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    }
    return true;
}

TEST(AnnotationsDocument, NewDocumentGetsIdentifierAndDefaultDefinition) {
    // Empty text loads a new document. The root gets a uuid as child 0 and issue-defs as child 1,
    // holding one default definition.
    SLoaded l("", u"vtx:annotations-document");
    COOVtxAnnotationsDocument* a = l.Annotations();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->GetChildCount(), 2);
    ASSERT_NE(a->GetUuid(), nullptr);
    EXPECT_EQ(a->GetChild(0), a->GetUuid());
    const std::u16string uuid(a->GetUuid()->GetText());
    // The generated identifier must have the lowercase GUID shape.
    EXPECT_TRUE(IsGuid(uuid)) << Narrow(uuid);
    COOVtxIssueDefs* defs = a->GetIssueDefs();
    ASSERT_NE(defs, nullptr);
    EXPECT_EQ(a->GetChild(1), defs);
    // The saved text shows the whole new document: the generated uuid and the one default
    // definition with its two colour attributes.
    ASSERT_TRUE(l.doc.SaveModified());
    const std::string expected = std::string(kDecl) + "<vtx:annotations-document><vtx:uuid>" + Narrow(uuid) +
                                 "</vtx:uuid><vtx:issue-defs><vtx:issue-def fo:background-color=\"transparent\""
                                 " vtx:text-color=\"#ff0000\"/></vtx:issue-defs></vtx:annotations-document>";
    EXPECT_EQ(l.doc.m_text, expected);
    // The default definition has no name and is indexed under the empty one.
    COOVtxIssueDef* def = defs->FindIssueDef(u"", true);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->m_backgroundColor, kColorTransparent);
    // The text colour "#ff0000" is stored as 0x0000FF. Values are 0x00BBGGRR, so red sits in the
    // low byte.
    EXPECT_EQ(def->m_textColor, 0x0000FFu);
    // The default definition has no vtx:name attribute at all, not an empty one.
    EXPECT_EQ(def->FindAttributeText(u"vtx:name"), nullptr);
}

// An issue-defs element read from a file, even an empty one, gets no default definition. The root
// stays clean, so saving reproduces the input exactly.
TEST(AnnotationsDocument, ExistingEmptyDefinitionsStayEmpty) {
    const std::string xml = std::string(kDecl) +
                            "<vtx:annotations-document><vtx:uuid>x</vtx:uuid><vtx:issue-defs/>"
                            "</vtx:annotations-document>";
    SLoaded l(xml, u"vtx:annotations-document");
    ASSERT_NE(l.Annotations(), nullptr);
    ASSERT_NE(l.Annotations()->GetIssueDefs(), nullptr);
    EXPECT_EQ(l.Annotations()->GetIssueDefs()->GetChildCount(), 0);
    EXPECT_FALSE(l.root->IsDirty());
    ASSERT_TRUE(l.doc.SaveModified());
    EXPECT_EQ(l.doc.m_text, xml);
}

// Deleting the issue-defs and uuid children makes their accessors return null rather than the
// removed elements.
TEST(AnnotationsDocument, ChildPointersAreForgottenWhenTheChildrenGo) {
    SLoaded l(std::string(kDecl) + kColours, u"vtx:annotations-document");
    COOVtxAnnotationsDocument* a = l.Annotations();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->GetIssueDefs(), nullptr);
    ASSERT_TRUE(a->DeleteChild(a->GetIssueDefs()));
    EXPECT_EQ(a->GetIssueDefs(), nullptr);
    ASSERT_TRUE(a->DeleteChild(a->GetUuid()));
    EXPECT_EQ(a->GetUuid(), nullptr);
    // Colours fall back to the defaults now that no definitions are left.
    auto* ann = dynamic_cast<COOVtxAnnotation*>(a->GetChild(0)->GetChild(1));
    ASSERT_NE(ann, nullptr);
    // The defaults: black text (0) on a white background (0xFFFFFF).
    EXPECT_EQ(ann->GetTextColor(), 0u);
    EXPECT_EQ(ann->GetBackgroundColor(), 0xFFFFFFu);
}

TEST(Annotation, NewAnnotationGetsItsChildrenInOrder) {
    // A bare annotation gains issues, note, and two file positions, in that order. The first file
    // position is the start and the second is the stop.
    SLoaded l(std::string(kDecl) + "<vtx:annotations><vtx:annotation/></vtx:annotations>", u"vtx:annotations");
    auto* ann = dynamic_cast<COOVtxAnnotation*>(l.root->GetChild(0));
    ASSERT_NE(ann, nullptr);
    ASSERT_EQ(ann->GetChildCount(), 4);
    const char16_t* names[] = {u"vtx:issues", u"vtx:note", u"vtx:file-position", u"vtx:file-position"};
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(std::u16string_view(ann->GetChild(i)->GetName()), names[i]) << i;
    EXPECT_EQ(ann->GetIssues(false), ann->GetChild(0));
    EXPECT_EQ(ann->GetNote(), ann->GetChild(1));
    EXPECT_EQ(ann->GetStartFilePosition(), ann->GetChild(2));
    EXPECT_EQ(ann->GetStopFilePosition(), ann->GetChild(3));
    // Written back and read again: found, nothing added.
    ASSERT_TRUE(l.doc.SaveModified());
    const std::string saved = l.doc.m_text;
    // The four new children are written as empty elements in that order.
    EXPECT_NE(saved.find("<vtx:annotation><vtx:issues/><vtx:note/><vtx:file-position/><vtx:file-position/>"
                         "</vtx:annotation>"),
              std::string::npos)
        << saved;
    // Reading the saved text again finds all four children, adds none, and leaves the root clean.
    SLoaded again(saved, u"vtx:annotations");
    EXPECT_EQ(again.root->GetChild(0)->GetChildCount(), 4);
    EXPECT_FALSE(again.root->IsDirty());
    // A removed child is forgotten, and a later request makes a new one.
    ASSERT_TRUE(ann->DeleteChild(ann->GetNote()));
    EXPECT_EQ(ann->GetNote(), nullptr);
    COOVtxIssues* issues = ann->GetIssues(false);
    ASSERT_TRUE(ann->DeleteChild(issues));
    EXPECT_EQ(ann->GetIssues(false), nullptr);
    // With true, a missing issues element is made again and appended last, not put back at index
    // 0.
    COOVtxIssues* made = ann->GetIssues(true);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(ann->GetChild(static_cast<uint32_t>(ann->GetChildCount() - 1)), made);
}

TEST(Annotation, FoundChildrenStayWhereTheyAre) {
    // Children already in the file keep their file order. Only the missing stop file position is
    // added, at the end, taking the count from 3 to 4.
    SLoaded l(std::string(kDecl) +
                  "<vtx:annotations><vtx:annotation><vtx:file-position vtx:pos-version=\"2\"/><vtx:note>n</vtx:note>"
                  "<vtx:issues/></vtx:annotation></vtx:annotations>",
              u"vtx:annotations");
    auto* ann = dynamic_cast<COOVtxAnnotation*>(l.root->GetChild(0));
    ASSERT_NE(ann, nullptr);
    ASSERT_EQ(ann->GetChildCount(), 4);
    EXPECT_EQ(ann->GetStartFilePosition(), ann->GetChild(0));
    // The start position found in the file keeps its pos-version of 2.
    EXPECT_EQ(ann->GetStartFilePosition()->m_version, 2);
    EXPECT_EQ(ann->GetNote(), ann->GetChild(1));
    EXPECT_EQ(ann->GetIssues(false), ann->GetChild(2));
    EXPECT_EQ(ann->GetStopFilePosition(), ann->GetChild(3));  // the missing stop, appended
}

TEST(Annotation, HighlightColourRules) {
    // Each annotation's colours come from its issues' definitions, matched by name without regard
    // to case.
    SLoaded l(std::string(kDecl) + kColours, u"vtx:annotations-document");
    ASSERT_NE(l.Annotations(), nullptr);
    // Child 2, after the uuid and issue-defs children.
    auto* list = dynamic_cast<COOVtxAnnotations*>(l.root->GetChild(2));
    ASSERT_NE(list, nullptr);
    // Row 2 traced: "clear" finds Clear, whose "#563412" gives red 0x56, green 0x34 and blue 0x12,
    // stored as 0x123456. Its transparent background reads as white 0xFFFFFF.
    const struct {
        uint32_t text;
        uint32_t background;
    } expected[] = {
        {0x000000, 0xFFFFFF},  // no issue
        {0x00FF00, 0xFF0000},  // SPEAKER finds Speaker: green on blue (0x00BBGGRR)
        {0x123456, 0xFFFFFF},  // transparent background gives white
        {0x000000, 0xFFFF00},  // three issues
        {0x0000FF, 0xFFFFFF},  // two, the first unnamed: the default definition
        {0x00FF00, 0xFF0000},  // two, the second unnamed: the first's definition
        {0x000000, 0xFFFF00},  // two named
        {0x000000, 0xFFFFFF},  // a name without a definition: the defaults
    };
    // Nine children are counted, the note at index 8 included, although only eight are highlights.
    EXPECT_EQ(list->GetHighlightCount(), 9);
    for (int32_t i = 0; i < 8; ++i) {
        CVLHighlight* h = list->GetHighlight(i);
        ASSERT_NE(h, nullptr) << i;
        EXPECT_EQ(h->GetTextColor(), expected[i].text) << i;
        EXPECT_EQ(h->GetBackgroundColor(), expected[i].background) << i;
        // Only annotation 7 carries vtx:mark="true".
        EXPECT_EQ(h->IsMarked(), i == 7) << i;
        EXPECT_FALSE(h->FillsBackground());
        // Annotation highlights have frame colour 0 and never fill the background, unlike
        // CVLHighlight's own defaults below.
        EXPECT_EQ(h->GetFrameColor(), 0u);
        EXPECT_EQ(h->GetHighlightStart(), -1);
        EXPECT_FALSE(h->IsUnderlined());
    }
    EXPECT_EQ(list->GetHighlight(8), nullptr);  // the note is no highlight
    EXPECT_EQ(list->GetHighlight(9), nullptr);
    // Past the end and negative indices both give null.
    EXPECT_EQ(list->GetHighlight(-1), nullptr);
    // Reading colours changes nothing in the file.
    EXPECT_FALSE(l.root->IsDirty());
}

// Under a bare vtx:annotations root there is no definitions element, so even a named issue gets
// the default colours.
TEST(Annotation, ColoursWithoutAnAnnotationsDocumentAreTheDefaults) {
    SLoaded l(std::string(kDecl) +
                  "<vtx:annotations><vtx:annotation><vtx:issues><vtx:issue vtx:issue-name=\"Speaker\"/></vtx:issues>"
                  "</vtx:annotation></vtx:annotations>",
              u"vtx:annotations");
    auto* ann = dynamic_cast<COOVtxAnnotation*>(l.root->GetChild(0));
    ASSERT_NE(ann, nullptr);
    EXPECT_EQ(ann->FindIssueDefs(), nullptr);
    EXPECT_EQ(ann->GetTextColor(), 0u);
    EXPECT_EQ(ann->GetBackgroundColor(), 0xFFFFFFu);
    // The highlight interface's own defaults, for a class that does not override them.
    CVLHighlight plain;
    EXPECT_EQ(plain.GetTextColor(), 0u);
    EXPECT_EQ(plain.GetBackgroundColor(), 0xFFFFFFu);
    EXPECT_EQ(plain.GetFrameColor(), 0xFFFFFFu);
    EXPECT_TRUE(plain.FillsBackground());
    // An empty highlight source has no highlights, so index 0 gives null.
    CVLHighlightSource none;
    EXPECT_EQ(none.GetHighlightCount(), 0);
    EXPECT_EQ(none.GetHighlight(0), nullptr);
}

TEST(Annotation, TypedAttributes) {
    // Numeric attributes are parsed as integers: "x" gives 0 and "-5" stays negative. vtx:mark is
    // compared case-sensitively, so "TRUE" leaves it false.
    SLoaded l(
        std::string(kDecl) +
            "<vtx:annotations><vtx:annotation vtx:last-known-start-line=\"12\" vtx:last-known-start-line-offset=\"3\""
            " vtx:last-known-start-page=\"4\" vtx:last-known-stop-line=\"13\" vtx:last-known-stop-line-offset=\"x\""
            " vtx:last-known-stop-page=\"-5\" vtx:last-modified=\"2026-12-14T10:20:30\" vtx:mark=\"TRUE\"/>"
            "</vtx:annotations>",
        u"vtx:annotations");
    auto* a = dynamic_cast<COOVtxAnnotation*>(l.root->GetChild(0));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->m_startLine, 12);
    EXPECT_EQ(a->m_startLineOffset, 3);
    EXPECT_EQ(a->m_startPage, 4);
    EXPECT_EQ(a->m_stopLine, 13);
    EXPECT_EQ(a->m_stopLineOffset, 0);
    EXPECT_EQ(a->m_stopPage, -5);
    // Format(0) writes the parsed time with a three-digit fraction added.
    EXPECT_EQ(a->m_lastModified.Format(0), u"2026-12-14T10:20:30.000");
    EXPECT_FALSE(a->m_mark);  // true exactly for "true"
    // ClearAttributes zeroes the typed values but leaves the children, so the issues child is
    // still found at index 0.
    a->ClearAttributes();
    EXPECT_EQ(a->m_startLine, 0);
    EXPECT_EQ(a->GetIssues(false), a->GetChild(0));  // found again
}

TEST(FilePosition, Attributes) {
    // A missing or empty pos-nearest-timestamp gives -1, and a missing pos-version gives 1.
    SLoaded l(std::string(kDecl) +
                  "<vtx:annotations><vtx:file-position/><vtx:file-position vtx:pos-nearest-timestamp=\"\"/>"
                  "<vtx:file-position vtx:pos-last-known-file-length=\"1000\" vtx:pos-last-known-file-position=\"250\""
                  " vtx:pos-nearby-text-hex=\"48656c6c6f\" vtx:pos-nearest-timestamp=\"01:02:03.04\""
                  " vtx:pos-offset-from-timestamp=\"7\" vtx:pos-offset-in-nearby-text=\"2\" vtx:pos-version=\"3\"/>"
                  "</vtx:annotations>",
              u"vtx:annotations");
    auto* a = dynamic_cast<COOVtxFilePosition*>(l.root->GetChild(0));
    auto* b = dynamic_cast<COOVtxFilePosition*>(l.root->GetChild(1));
    auto* c = dynamic_cast<COOVtxFilePosition*>(l.root->GetChild(2));
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->m_nearestTimestamp, -1);
    EXPECT_EQ(a->m_version, 1);
    EXPECT_EQ(b->m_nearestTimestamp, -1);
    // The empty attribute text itself is kept even though its value reads as -1.
    EXPECT_EQ(AttributeText(b, u"vtx:pos-nearest-timestamp"), "");
    EXPECT_EQ(c->m_lastKnownFileLength, 1000);
    EXPECT_EQ(c->m_lastKnownFilePosition, 250);
    // "01:02:03.04" is read in hundredths of a second: 1×360000 + 2×6000 + 3×100 + 4 = 372304.
    EXPECT_EQ(c->m_nearestTimestamp, 372304);
    EXPECT_EQ(c->m_offsetFromTimestamp, 7);
    EXPECT_EQ(c->m_offsetInNearbyText, 2);
    EXPECT_EQ(c->m_version, 3);
    // The nearby-text attribute is kept exactly as written.
    EXPECT_EQ(AttributeText(c, u"vtx:pos-nearby-text-hex"), "48656c6c6f");
}

// ---- the issue-definition index ----

TEST(IssueDefs, FoundWithoutRegardToCaseWithAndWithoutIndex) {
    // Lookups ignore case both through the index and by scanning the children. A prefix does not
    // match, and the empty name finds the unnamed default definition at child 0.
    SLoaded l(std::string(kDecl) + kColours, u"vtx:annotations-document");
    COOVtxIssueDefs* defs = l.Annotations()->GetIssueDefs();
    ASSERT_NE(defs, nullptr);
    for (bool useIndex : {true, false}) {
        COOVtxIssueDef* d = defs->FindLocalIssueDef(u"SPEAKER", useIndex);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(AttributeText(d, u"vtx:name"), "Speaker");
        EXPECT_EQ(defs->FindLocalIssueDef(u"speaker", useIndex), d);
        EXPECT_EQ(defs->FindLocalIssueDef(u"Speake", useIndex), nullptr);
        EXPECT_EQ(defs->FindLocalIssueDef(u"", useIndex), defs->GetChild(0));
    }
    // One index entry for each of the three definitions, and the index agrees with the children.
    EXPECT_EQ(defs->GetIndexSize(), 3u);
    EXPECT_TRUE(defs->IndexMatchesChildren());
}

TEST(IssueDefs, RenameMovesTheEntry) {
    SLoaded l(std::string(kDecl) + kColours, u"vtx:annotations-document");
    COOVtxIssueDefs* defs = l.Annotations()->GetIssueDefs();
    auto* speaker = defs->FindLocalIssueDef(u"Speaker", true);
    ASSERT_NE(speaker, nullptr);
    // SetVtxName marks the definition modified and moves its index entry, so the old name finds
    // nothing by either lookup.
    ASSERT_TRUE(speaker->SetVtxName(u"Witness"));
    EXPECT_TRUE(speaker->IsModified());
    for (bool useIndex : {true, false}) {
        EXPECT_EQ(defs->FindLocalIssueDef(u"WITNESS", useIndex), speaker);
        EXPECT_EQ(defs->FindLocalIssueDef(u"Speaker", useIndex), nullptr);
    }
    // The default definition, indexed under the empty name, renamed: nothing is left
    // under the empty name.
    auto* unnamed = defs->FindLocalIssueDef(u"", true);
    ASSERT_NE(unnamed, nullptr);
    // Renaming through the generic SetAttribute updates the index as well.
    ASSERT_TRUE(unnamed->SetAttribute(u"vtx:name", u"Default"));
    EXPECT_EQ(defs->FindLocalIssueDef(u"", true), nullptr);
    EXPECT_EQ(defs->FindLocalIssueDef(u"", false), nullptr);
    EXPECT_EQ(defs->FindLocalIssueDef(u"default", true), unnamed);
    EXPECT_TRUE(defs->IndexMatchesChildren());
}

TEST(IssueDefs, RemovalLeavesNothingBehindAndDuplicatesTakeOver) {
    // Three names equal without regard to case share one index entry. The first in document order
    // owns it (times-used 1).
    SLoaded l(std::string(kDecl) +
                  "<vtx:annotations-document><vtx:uuid>u</vtx:uuid><vtx:issue-defs>"
                  "<vtx:issue-def vtx:name=\"Form\" vtx:times-used=\"1\"/>"
                  "<vtx:issue-def vtx:name=\"FORM\" vtx:times-used=\"2\"/>"
                  "<vtx:issue-def vtx:name=\"form\" vtx:times-used=\"3\"/>"
                  "</vtx:issue-defs></vtx:annotations-document>",
              u"vtx:annotations-document");
    COOVtxIssueDefs* defs = l.Annotations()->GetIssueDefs();
    ASSERT_NE(defs, nullptr);
    EXPECT_EQ(defs->GetIndexSize(), 1u);
    EXPECT_EQ(defs->FindLocalIssueDef(u"form", true)->m_timesUsed, 1);  // the first wins
    // The second (not indexed) goes: the first stays indexed.
    ASSERT_TRUE(defs->DeleteChildAt(1));
    EXPECT_EQ(defs->FindLocalIssueDef(u"form", true)->m_timesUsed, 1);
    // The indexed one goes: the remaining one takes the name over.
    ASSERT_TRUE(defs->DeleteChildAt(0));
    COOVtxIssueDef* left = defs->FindLocalIssueDef(u"Form", true);
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->m_timesUsed, 3);
    ASSERT_TRUE(defs->DeleteChildAt(0));
    EXPECT_EQ(defs->GetIndexSize(), 0u);
    EXPECT_EQ(defs->FindLocalIssueDef(u"Form", true), nullptr);
    // A definition taken out and kept: renaming it does not enter it again.
    CXMLInsertOne ins(u"vtx:issue-def", &DocumentVocabulary());
    CXMLElementBase* made = nullptr;
    ASSERT_TRUE(defs->InsertAt(0, ins, &made));
    auto* kept = dynamic_cast<COOVtxIssueDef*>(made);
    ASSERT_NE(kept, nullptr);
    // Removed with true, the definition stays alive outside the container. Renaming it then leaves
    // the emptied index at size 0.
    ASSERT_TRUE(defs->RemoveChild(0, true));
    ASSERT_TRUE(kept->SetVtxName(u"Orphan"));
    EXPECT_EQ(defs->GetIndexSize(), 0u);
    EXPECT_EQ(defs->FindLocalIssueDef(u"Orphan", true), nullptr);
    CXMLElementHolder release(kept);
}

TEST(IssueDefs, FindIssueDefNeedsADocument) {
    // A definitions element not inside a document finds nothing, with or without the index, even
    // for the empty name.
    COOVtxIssueDefs loose;
    EXPECT_EQ(loose.FindIssueDef(u"", true), nullptr);
    EXPECT_EQ(loose.FindIssueDef(u"", false), nullptr);
}

TEST(IssueDef, ColourValuesAndTheirTexts) {
    // A new definition has black text, a transparent background, and is not visible.
    COOVtxIssueDef def;
    EXPECT_EQ(def.m_textColor, 0u);
    EXPECT_EQ(def.m_backgroundColor, kColorTransparent);
    EXPECT_FALSE(def.m_visible);
    // Text colour value 1 is written as "transparent".
    ASSERT_TRUE(def.SetVtxTextColorValue(1));
    EXPECT_EQ(AttributeText(&def, u"vtx:text-color"), "transparent");
    ASSERT_TRUE(def.SetVtxTextColorValue(0x123456));  // red 0x56, green 0x34, blue 0x12
    EXPECT_EQ(AttributeText(&def, u"vtx:text-color"), "#563412");
    // 0x0000FF has red in its low byte, so it is written "#ff0000".
    ASSERT_TRUE(def.SetFoBackgroundColorValue(0x0000FF));
    EXPECT_EQ(AttributeText(&def, u"fo:background-color"), "#ff0000");
    const struct {
        const char16_t* name;
        const char16_t* value;
    } rows[] = {{u"vtx:visible", u"true"},         {u"vtx:times-used", u"42"},
                {u"vtx:text-color", u"#0000FF"},   {u"fo:background-color", u"transparent"},
                {u"vtx:last-used", u"2026-01-02"}, {u"vtx:other", u"kept"}};
    // Each attribute fills its typed field. The unknown vtx:other is kept as plain text.
    for (const auto& r : rows) ASSERT_TRUE(def.SetAttribute(r.name, r.value));
    EXPECT_TRUE(def.m_visible);
    EXPECT_EQ(def.m_timesUsed, 42);
    // "#0000FF" is read as blue and stored in the high byte as 0xFF0000. Uppercase hex digits are
    // accepted.
    EXPECT_EQ(def.m_textColor, 0xFF0000u);
    EXPECT_EQ(def.m_backgroundColor, kColorTransparent);
    EXPECT_EQ(def.m_lastUsed.Format(0), u"2026-01-02");
    EXPECT_EQ(AttributeText(&def, u"vtx:other"), "kept");
    // With no vtx:name, the definition answers to the empty name.
    EXPECT_TRUE(def.HasName(u""));
    ASSERT_TRUE(def.SetVtxName(u"\u00C9tat"));
    EXPECT_TRUE(def.HasName(u"\u00E9TAT"));  // Latin-1 letters fold too
}

}  // namespace
