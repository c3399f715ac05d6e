// The transcript writer's styles, page layout and master page; see CorvaneAsciiDoc.h.
//
// Each piece is made only when it is missing, prepared outside the tree and inserted whole
// (CXMLInsertPremade); property children enter styles as copies (CXMLInsertCopy), so one
// prepared properties element serves several styles. Prepared elements that were not
// inserted go back to CXMLMemory (CXMLElementHolder).
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <string>

#include "XMLlib/Memory/XMLMemory.h"
#include "XMLlib/Tree/Inserters.h"
#include "XMLlib/Tree/XMLInsertor.h"
#include "app/Transcript/CorvaneAsciiDoc.h"
#include "app/Transcript/KRODFFile.h"
#include "document/Office/OfficeDocument.h"
#include "document/Registry/ElementRegistry.h"
#include "document/Vtx/TimestampConfiguration.h"
#include "layout/Document/DocumentLock.h"
#include "platform/text_codec.h"
#include "styles/Elements/MasterPages.h"
#include "styles/Elements/StyleElement.h"
#include "styles/Properties/PageLayoutProperties.h"
#include "styles/Properties/ParagraphProperties.h"
#include "styles/Properties/TextProperties.h"
#include "styles/Registry/GlobalStyles.h"
#include "styles/Registry/StyleFamily.h"
#include "styles/Resolve/LengthArithmetic.h"

namespace {

// A new element of the class the document vocabulary gives `name`, bound to no document.
CXMLElementHolder NewDetached(const char16_t* name) {
    // Returns null when the vocabulary does not know `name`, has no runtime class for it, or
    // Construct refuses it; in that last case the holder hands the element back to CXMLMemory as
    // it goes out of scope.
    const SElementDescriptor* d = FindElementDescriptor(DocumentVocabulary(), name);
    if (!d || !d->runtimeClass) return nullptr;
    CXMLElementHolder e(CXMLMemory::Global().NewElement(d->runtimeClass));
    if (!e || !e->Construct(nullptr, name, d->elementId, 0)) return nullptr;
    return e;
}

// The factories of the style elements the writer builds.
CXMLElementHolder NewTextPropertiesElement() {
    // Each factory is NewDetached with a fixed name, so each can return null; callers check the
    // result directly or through As.
    return NewDetached(u"style:text-properties");
}
CXMLElementHolder NewDefaultStyleElement() {
    return NewDetached(u"style:default-style");
}
CXMLElementHolder NewGraphicPropertiesElement() {
    return NewDetached(u"style:graphic-properties");
}
CXMLElementHolder NewParagraphPropertiesElement() {
    return NewDetached(u"style:paragraph-properties");
}
CXMLElementHolder NewStyleElement() {
    return NewDetached(u"style:style");
}
CXMLElementHolder NewMasterPageElement() {
    return NewDetached(u"style:master-page");
}
CXMLElementHolder NewPageLayoutElement() {
    return NewDetached(u"style:page-layout");
}

template <typename T>
T* As(const CXMLElementHolder& e) {
    // Gives null both for an empty holder and for an element that is not a T, so the setters that
    // take the result (SetTextProperties, SetParagraphLayout) return false instead of
    // dereferencing.
    return e ? dynamic_cast<T*>(e.get()) : nullptr;
}

// Inserts a prepared element at `index` of `parent` (the end for -1); the holder lets go
// of it once it is in the tree.
bool InsertPrepared(CXMLElementBase* parent, int32_t index, CXMLElementHolder& element) {
    if (!parent || !element) return false;
    // For -1 the position is the current child count, so the element is appended: a parent with 3
    // children gets it at position 3.
    const uint32_t at = index < 0 ? static_cast<uint32_t>(parent->GetChildCount()) : static_cast<uint32_t>(index);
    CXMLInsertPremade inserter(element.get());
    const bool ok = parent->InsertAt(at, inserter);
    // A hook may refuse after the insertion: the element then stays in the tree.
    if (ok || parent->FindChild(element.get(), nullptr)) (void)element.release();
    return ok;
}

// Adds a copy of `source` as the last child of `parent`.
bool AddCopy(CXMLElementBase* parent, CXMLElementBase* source) {
    if (!parent || !source) return false;
    // The source stays with its caller and is unchanged, so one prepared properties element can be
    // copied into several styles.
    CXMLInsertCopy copy(source);
    return parent->InsertAt(static_cast<uint32_t>(parent->GetChildCount()), copy);
}

// The first child named `name`, or null.
CXMLElementBase* FindChild(CXMLElementBase* parent, const char16_t* name) {
    if (!parent) return nullptr;
    int32_t cursor = -1;
    return parent->FindChildByName(name, &cursor);
}

// The length in `unit`; unset lengths count as 0, a percentage as that share of `whole`.
double LengthIn(SLengthValue v, ELengthUnit unit, double whole) {
    // Example: a 10 percent margin of an 11-inch whole gives 1.1; an unset margin adds nothing to
    // the sum in GetBodyHeight.
    if (v.unit == kLengthNone) return 0.0;
    if (v.unit == kLengthPercent) return whole * v.value / 100.0;
    return v.value * LengthUnitFactor(v.unit, unit);
}

}  // namespace

const STranscriptFont& CCorvaneAsciiDoc::TranscriptFont() {
    // Built once, on first use, from STranscriptFont's defaults; every style the writer makes
    // takes its text properties from it.
    static const STranscriptFont font;
    return font;
}

COOGlobalStyles* CCorvaneAsciiDoc::Styles() const {
    // Null when the root is absent or not an office document; every caller treats that as failure.
    auto* root = dynamic_cast<COOOfficeDocument*>(m_root);
    return root ? root->GetGlobalStyles() : nullptr;
}

// ---- property elements ----

bool CCorvaneAsciiDoc::SetFontProperties(const STranscriptFont& font, COOStyleTextProperties* p) {
    if (!p) return false;
    // The size is always 12pt, whatever the font holds.
    p->SetFontSize(SLengthValue{12.0f, kLengthPt});
    p->SetFontStyle(font.italic ? u"italic" : u"normal");
    // A weight of 0 is written as "400", any other weight as its decimal number, e.g. 700 gives
    // "700".
    const std::u16string weight = nimbrel::platform::AsciiToUtf16(std::to_string(font.weight == 0 ? 400 : font.weight));
    p->SetFontWeight(weight.c_str());
    p->SetHyphenate(false);
    static const char16_t* const kGeneric[] = {u"system", u"roman", u"swiss", u"modern", u"script", u"decorative"};
    // Bits 4 to 6 pick the generic family: 0x31 gives 3, "modern"; values 6 and 7 (0x60, 0x70)
    // leave the generic family unset.
    const uint32_t family = (font.pitchAndFamily & 0x70u) >> 4;
    if (family < 6) p->SetFontFamilyGeneric(kGeneric[family]);
    p->SetFontName(font.face.c_str());
    // Bit 0 is tested before bit 1, so with both set the pitch is "fixed"; with neither, no pitch
    // attribute is written.
    if (font.pitchAndFamily & 1u) {
        p->SetFontPitch(u"fixed");
    } else if (font.pitchAndFamily & 2u) {
        p->SetFontPitch(u"variable");
    }
    p->SetScriptType(u"latin");
    p->SetTextUnderlineColor(u"auto");
    p->SetTextUnderlineMode(u"continuous");
    p->SetTextUnderlineStyle(font.underline ? u"solid" : u"none");
    p->SetTextUnderlineType(font.underline ? u"single" : u"none");
    p->SetTextUnderlineWidth(u"auto");
    return true;
}

bool CCorvaneAsciiDoc::SetTextProperties(COOStyleTextProperties* p, const STranscriptFont& font, uint32_t color,
                                         bool highlight) {
    if (!p) return false;
    // Clearing first means a properties element that is being filled again keeps nothing from its
    // earlier values.
    p->ClearAttributes();
    SetFontProperties(font, p);
    p->SetLetterSpacing(u"normal");
    p->SetTextUnderlineMode(u"continuous");
    p->SetTextUnderlineStyle(font.underline ? u"solid" : u"none");
    p->SetTextLineThroughStyle(font.strikeOut ? u"solid" : u"none");
    p->SetFixedCharacterSize(u"normal");
    // This replaces the numeric weight SetFontProperties wrote: 700 becomes "bold", while 400 or 0
    // becomes "normal".
    p->SetFontWeight(font.weight > 400 ? u"bold" : u"normal");
    p->SetBackgroundColor(highlight ? u"white" : u"transparent");
    p->SetHyphenate(false);
    char text[8];
    // The low byte is written first: 0x0000FF gives "#ff0000" and 0x00FF00 gives "#00ff00"; the
    // top byte is not used, and the 7 characters plus the terminator fill the buffer exactly.
    std::snprintf(text, sizeof text, "#%2.2x%2.2x%2.2x", color & 0xFFu, (color >> 8) & 0xFFu, (color >> 16) & 0xFFu);
    const std::u16string colorText = nimbrel::platform::AsciiToUtf16(text);
    p->SetColor(colorText.c_str());
    return true;
}

bool CCorvaneAsciiDoc::GetBodyHeight(SLengthValue* out) const {
    COOGlobalStyles* styles = Styles();
    // Needs m_masterPage, which only EnsureMasterPage sets.
    if (!styles || !m_masterPage) return false;
    const char16_t* layoutName = nullptr;
    // With no layout name on the master page, the layout is looked up under the empty name.
    if (!m_masterPage->GetAttribute(u"style:page-layout-name", &layoutName) || !layoutName) layoutName = u"";
    COOStyleElement* layout = styles->Find(kFamilyPageLayout, layoutName, true);
    auto* props = dynamic_cast<COOStylePageLayoutProperties*>(FindChild(layout, u"style:page-layout-properties"));
    if (!props) return false;
    const SLengthValue page = props->m_pageHeight;
    // The result takes the page height's unit; an unset or percentage height gives inches.
    const ELengthUnit unit = page.unit == kLengthNone || page.unit == kLengthPercent ? kLengthIn : page.unit;
    const double whole = page.unit == kLengthNone ? 0.0 : page.value;
    // Only the vertical sides count. With the layout from CreatePageLayout (11in page, 0.5in top
    // and bottom margins, no vertical padding) the body is 11 - 0.5 - 0.5 = 10in.
    const double body = whole - LengthIn(props->m_marginTop, unit, whole) - LengthIn(props->m_paddingTop, unit, whole) -
                        LengthIn(props->m_marginBottom, unit, whole) - LengthIn(props->m_paddingBottom, unit, whole);
    *out = SLengthValue{static_cast<float>(body), unit};
    return true;
}

bool CCorvaneAsciiDoc::ApplyLineHeight(COOStyleParagraphProperties* p) {
    SLengthValue body;
    // Fails, leaving `p` untouched, unless a body height can be found and m_linesPerPage is above
    // zero.
    if (!p || !GetBodyHeight(&body) || m_linesPerPage <= 0.0f) return false;
    // Example: a 10in body and 25 lines per page give a 0.4in line height, in the body's unit.
    const double line = static_cast<double>(body.value) / static_cast<double>(m_linesPerPage);
    return p->SetLineHeight(SLengthValue{static_cast<float>(line), body.unit});
}

bool CCorvaneAsciiDoc::SetParagraphLayout(COOStyleParagraphProperties* p) {
    // The line height is set first; when it fails, none of the other attributes are written, and
    // every caller then refuses to make its style.
    if (!ApplyLineHeight(p)) return false;
    p->SetBackgroundColor(u"transparent");
    p->SetTextAlign(u"left");
    p->SetTextIndent(u"0in");
    p->SetTextAlignLast(u"left");
    p->SetFontIndependentLineSpacing(u"true");
    p->SetLineBreak(u"strict");
    p->SetRegisterTrue(u"true");
    p->SetVerticalAlign(u"baseline");
    return true;
}

bool CCorvaneAsciiDoc::SetLinesPerPage(float lines) {
    // Only the named paragraph style is updated, so it must already exist (CreateNamedStyles). The
    // default paragraph style keeps the line height it got when it was made.
    CDocAutoLock lock;
    COOGlobalStyles* styles = Styles();
    if (!styles || lines <= 0.0f) return false;
    COOStyleElement* style = styles->Find(kFamilyParagraph, m_paragraphStyleName, false);
    auto* props = dynamic_cast<COOStyleParagraphProperties*>(FindChild(style, u"style:paragraph-properties"));
    SLengthValue body;
    if (!props || !GetBodyHeight(&body)) return false;
    // Stored only after every check has passed, so a failed call keeps the previous count.
    m_linesPerPage = lines;
    return ApplyLineHeight(props);
}

// ---- page layout and master page ----

CXMLElementBase* CCorvaneAsciiDoc::CreatePageLayout(const char16_t* name) {
    CDocAutoLock lock;
    auto* root = dynamic_cast<COOOfficeDocument*>(m_root);
    // The layout goes into automatic styles, so without that container nothing is made.
    if (!root || !root->m_automaticStyles) return nullptr;
    CXMLElementHolder layout = NewPageLayoutElement();
    CXMLElementHolder props = NewDetached(u"style:page-layout-properties");
    auto* p = As<COOStylePageLayoutProperties>(props);
    // Returning here, or at any later null return before the tree takes the layout, lets the
    // holders free both elements.
    if (!layout || !p) return nullptr;
    const auto in = [](float v) { return SLengthValue{v, kLengthIn}; };
    p->SetBackgroundColor(u"transparent");
    // A portrait page of 8.5 by 11 inches, with borders switched off on every side.
    p->SetPageHeight(in(11.0f));
    p->SetPageWidth(in(8.5f));
    p->SetPrintOrientation(u"portrait");
    p->SetBorderTop(u"none");
    p->SetMarginTop(in(0.5f));
    p->SetBorderBottom(u"none");
    p->SetMarginBottom(in(0.5f));
    p->SetBorderLeft(u"none");
    // The left side gets 1.25in of margin plus 0.25in of padding, against 0.5in plus 0.25in on the
    // right.
    p->SetMarginLeft(in(1.25f));
    p->SetPaddingLeft(in(0.25f));
    p->SetBorderRight(u"none");
    p->SetMarginRight(in(0.5f));
    p->SetPaddingRight(in(0.25f));
    p->SetWritingMode(u"lr-tb");
    CXMLInsertPremade child(props.get());
    // The properties go into the layout before the layout enters the tree; they are released only
    // once that insertion succeeds, and from then on the layout owns them.
    if (!layout->InsertAt(0, child)) return nullptr;
    (void)props.release();
    if (!layout->SetAttribute(u"style:name", name)) return nullptr;
    // The pointer is taken before InsertPrepared empties the holder; it stays valid because the
    // tree then owns the element.
    CXMLElementBase* placed = layout.get();
    if (!InsertPrepared(root->m_automaticStyles, -1, layout)) return nullptr;
    return placed;
}

bool CCorvaneAsciiDoc::EnsureMasterPage() {
    CDocAutoLock lock;
    // Cleared first, so that any failure below leaves it null, and GetBodyHeight and everything
    // built on it then fail.
    m_masterPage = nullptr;
    auto* root = dynamic_cast<COOOfficeDocument*>(m_root);
    if (!root) return false;
    auto* masters = dynamic_cast<COOOfficeMasterStyles*>(root->m_masterStyles);
    if (!masters) return false;
    // An existing master page of this name is reused, and nothing is created.
    if (COOStyleMasterPage* found = masters->FindMasterPage(kMasterPageName, false)) {
        m_masterPage = found;
        return true;
    }
    CXMLElementHolder page = NewMasterPageElement();
    auto* master = As<COOStyleMasterPage>(page);
    if (!master) return false;
    master->SetStyleName(kMasterPageName);
    COOGlobalStyles* styles = Styles();
    // The page layout is created only when none of that name exists, and before the master page
    // goes in; if creating it fails, the master page holder frees the unplaced page.
    if (!styles || !styles->Find(kFamilyPageLayout, kPageLayoutName, false)) {
        if (!CreatePageLayout(kPageLayoutName)) return false;
    }
    master->SetPageLayoutName(kPageLayoutName);
    CXMLElementBase* placed = page.get();
    if (!InsertPrepared(masters, -1, page)) return false;
    m_masterPage = placed;
    return true;
}

// ---- default and named styles ----

bool CCorvaneAsciiDoc::EnsureDefaultStyles() {
    CDocAutoLock lock;
    auto* root = dynamic_cast<COOOfficeDocument*>(m_root);
    COOGlobalStyles* styles = Styles();
    if (!root || !styles || !root->m_officeStyles) return false;
    // Default styles are looked up under the empty name, one per family.
    CXMLElementBase* textStyle = styles->Find(kFamilyText, u"", false);
    CXMLElementBase* paragraphStyle = styles->Find(kFamilyParagraph, u"", false);
    CXMLElementBase* graphicStyle = styles->Find(kFamilyGraphic, u"", false);
    CXMLElementBase* textProps = FindChild(textStyle, u"style:text-properties");
    CXMLElementBase* paragraphProps = FindChild(paragraphStyle, u"style:paragraph-properties");
    CXMLElementBase* graphicProps = FindChild(graphicStyle, u"style:graphic-properties");

    // Made here when the document has none; they feed the styles made after them.
    if (!textStyle || !textProps) {
        // A default text style is made when either the style or its properties are missing; what
        // comes back is the copy inside the tree, which then feeds the next two styles.
        textProps = CreateDefaultTextStyle();
        if (!textProps) return false;
    }
    if (!paragraphStyle || !paragraphProps) {
        paragraphProps = CreateDefaultParagraphStyle(textProps);
        if (!paragraphProps) return false;
    }
    // The graphic default copies the paragraph and text properties found or made above, so its
    // result is returned directly.
    if (!graphicStyle || !graphicProps) return CreateDefaultGraphicStyle(paragraphProps, textProps);
    return true;
}

// Inserts a style:default-style of `family` at the end of office:styles, holding copies of
// `properties` in order; the style in the tree, or null.
CXMLElementBase* CCorvaneAsciiDoc::InsertDefaultStyle(const char16_t* family,
                                                      std::initializer_list<CXMLElementBase*> properties) {
    // Any failed copy returns null, and the holder drops the whole style, so no half-built default
    // style enters the tree.
    auto* root = dynamic_cast<COOOfficeDocument*>(m_root);
    if (!root || !root->m_officeStyles) return nullptr;
    CXMLElementHolder style = NewDefaultStyleElement();
    if (!style || !style->SetAttribute(u"style:family", family)) return nullptr;
    for (CXMLElementBase* p : properties)
        if (!AddCopy(style.get(), p)) return nullptr;
    CXMLElementBase* placed = style.get();
    // The pointer is taken before InsertPrepared releases the holder.
    return InsertPrepared(root->m_officeStyles, -1, style) ? placed : nullptr;
}

CXMLElementBase* CCorvaneAsciiDoc::CreateDefaultTextStyle() {
    CDocAutoLock lock;
    CXMLElementHolder props = NewTextPropertiesElement();
    // Color 0 with no highlight gives "#000000" text on a transparent background.
    if (!SetTextProperties(As<COOStyleTextProperties>(props), TranscriptFont(), 0, false)) return nullptr;
    // Returns the properties inside the inserted style; the prepared element is freed when `props`
    // goes out of scope.
    return FindChild(InsertDefaultStyle(u"text", {props.get()}), u"style:text-properties");
}

CXMLElementBase* CCorvaneAsciiDoc::CreateDefaultParagraphStyle(CXMLElementBase* textProperties) {
    CDocAutoLock lock;
    CXMLElementHolder props = NewParagraphPropertiesElement();
    // Fails, and no style is made, until a master page with a page layout exists and
    // m_linesPerPage is above zero (ApplyLineHeight).
    if (!SetParagraphLayout(As<COOStyleParagraphProperties>(props))) return nullptr;
    // The children keep this order: paragraph properties first, then the copied text properties.
    return FindChild(InsertDefaultStyle(u"paragraph", {props.get(), textProperties}), u"style:paragraph-properties");
}

bool CCorvaneAsciiDoc::CreateDefaultGraphicStyle(CXMLElementBase* paragraphProperties,
                                                 CXMLElementBase* textProperties) {
    CDocAutoLock lock;
    CXMLElementHolder props = NewGraphicPropertiesElement();
    // The graphic properties are left empty; the style's content comes from the two copied
    // properties elements.
    return props && InsertDefaultStyle(u"graphic", {props.get(), paragraphProperties, textProperties});
}

bool CCorvaneAsciiDoc::CreateNamedStyles() {
    CDocAutoLock lock;
    auto* root = dynamic_cast<COOOfficeDocument*>(m_root);
    COOGlobalStyles* styles = Styles();
    // Text styles go into office:styles and the paragraph and graphic styles into automatic
    // styles, so both containers are required.
    if (!root || !styles || !root->m_officeStyles || !root->m_automaticStyles) return false;
    CXMLElementBase* officeStyles = root->m_officeStyles;
    CXMLElementBase* automatic = root->m_automaticStyles;
    // Starts from the constant name, but the actual style:name of m_masterPage wins when it has
    // one.
    const char16_t* masterName = kMasterPageName;
    if (m_masterPage) {
        const char16_t* n = nullptr;
        if (m_masterPage->GetAttribute(u"style:name", &n) && n) masterName = n;
    }

    CXMLElementHolder textP = NewTextPropertiesElement();
    // Prepared once; the line number style and the timestamp style each receive a copy of it.
    if (!SetTextProperties(As<COOStyleTextProperties>(textP), TranscriptFont(), 0, false)) return false;

    // A named text style holding a copy of the text properties.
    const auto textStyle = [&](const char16_t* name, const char16_t* displayName, CXMLElementBase* parent,
                               CXMLElementBase* props) {
        CXMLElementHolder style = NewStyleElement();
        // Any failed attribute, copy or insertion returns false, and the style holder frees the
        // unplaced style.
        if (!style || !style->SetAttribute(u"style:name", name) || !style->SetAttribute(u"style:family", u"text"))
            return false;
        if (displayName && !style->SetAttribute(u"style:display-name", displayName)) return false;
        return AddCopy(style.get(), props) && InsertPrepared(parent, -1, style);
    };

    // 1, 1a: line numbers.
    if (!styles->Contains(kFamilyText, u"Ascii_LineNumber_Style")) {
        if (!textStyle(u"Ascii_LineNumber_Style", u"Line Number Text Style", officeStyles, textP.get())) return false;
        // The configuration is put at index 0 of office:styles, ahead of the style just appended;
        // a failed insertion is ignored and the holder frees the element.
        CXMLElementHolder config = NewDetached(u"text:linenumbering-configuration");
        if (config) {
            // A setter that fails ends this configuration's setters; the styles go on.
            (void)(config->SetAttribute(u"text:number-lines", u"true") &&
                   config->SetAttribute(u"text:style-name", u"Ascii_LineNumber_Style") &&
                   config->SetAttribute(u"text:increment", u"10") &&
                   config->SetAttribute(u"text:number-position", u"left") &&
                   config->SetAttribute(u"text:offset", u"0.2049in") &&
                   config->SetAttribute(u"text:count-empty-lines", u"true") &&
                   config->SetAttribute(u"text:count-in-text-boxes", u"false") &&
                   config->SetAttribute(u"style:num-format", u"1") &&
                   config->SetAttribute(u"text:restart-on-page", u"true"));
            (void)InsertPrepared(officeStyles, 0, config);
        }
    }
    // 2, 2a: timestamps.
    if (!styles->Contains(kFamilyText, u"Ascii_Timestamp_Style")) {
        if (!textStyle(u"Ascii_Timestamp_Style", u"Timestamp Text Style", officeStyles, textP.get())) return false;
        CXMLElementHolder config = NewDetached(u"vtx:timestamp-configuration");
        if (config) {
            (void)(config->SetAttribute(u"vtx:display-timestamps", u"true") &&
                   config->SetAttribute(u"text:style-name", u"Ascii_Timestamp_Style") &&
                   config->SetAttribute(u"text:timestamp-position", u"left") &&
                   config->SetAttribute(u"text:offset", u"1.194in"));
            (void)InsertPrepared(officeStyles, 0, config);
        }
    }
    // 3: the paragraph style's name.
    if (m_paragraphStyleName.empty())
        MakeUniqueStyleName(m_paragraphStyleName, kParagraphStyleBase, kFamilyParagraph, *styles);

    // 4: the automatic text style.
    COOStyleElement* asciiText = styles->Find(kFamilyText, u"Ascii_Text_Style", false);
    // FindChild returns null for a null style, so a missing style and a style without text
    // properties are both rebuilt.
    CXMLElementBase* asciiTextProps = FindChild(asciiText, u"style:text-properties");
    if (!asciiTextProps) {
        CXMLElementHolder props = NewTextPropertiesElement();
        if (!SetTextProperties(As<COOStyleTextProperties>(props), TranscriptFont(), 0, false)) return false;
        if (!textStyle(u"Ascii_Text_Style", nullptr, automatic, props.get())) return false;
        // Looked up again after insertion to get the copy in the tree; its properties are then
        // copied into the paragraph style and the graphic style.
        asciiText = styles->Find(kFamilyText, u"Ascii_Text_Style", false);
        asciiTextProps = FindChild(asciiText, u"style:text-properties");
        if (!asciiTextProps) return false;
    }
    // 5: the paragraph style.
    COOStyleElement* paragraph = styles->Find(kFamilyParagraph, m_paragraphStyleName, false);
    // A paragraph style without paragraph properties counts as missing and is built anew.
    CXMLElementBase* paragraphProps = FindChild(paragraph, u"style:paragraph-properties");
    if (!paragraphProps) {
        CXMLElementHolder props = NewParagraphPropertiesElement();
        CXMLElementHolder style = NewStyleElement();
        // Any failure returns false, and both holders free what they prepared. The style names
        // itself as its next style, so each following paragraph keeps it.
        if (!style || !SetParagraphLayout(As<COOStyleParagraphProperties>(props)) ||
            !style->SetAttribute(u"style:name", m_paragraphStyleName.c_str()) ||
            !style->SetAttribute(u"style:family", u"paragraph") ||
            !style->SetAttribute(u"style:master-page-name", masterName) ||
            !style->SetAttribute(u"style:next-style-name", m_paragraphStyleName.c_str()) ||
            !AddCopy(style.get(), props.get()) || !AddCopy(style.get(), asciiTextProps) ||
            !InsertPrepared(automatic, -1, style)) {
            return false;
        }
        // Looked up again after insertion; the tree's copy of its properties is what the graphic
        // style copies.
        paragraph = styles->Find(kFamilyParagraph, m_paragraphStyleName, false);
        paragraphProps = FindChild(paragraph, u"style:paragraph-properties");
        if (!paragraphProps) return false;
    }
    // 6: the graphic style.
    COOStyleElement* graphic = styles->Find(kFamilyGraphic, u"Ascii_Graphic_Style", false);
    // Built only when it is missing: empty graphic properties plus copies of the paragraph and
    // text properties.
    if (!FindChild(graphic, u"style:graphic-properties")) {
        CXMLElementHolder props = NewGraphicPropertiesElement();
        CXMLElementHolder style = NewStyleElement();
        if (!style || !props || !style->SetAttribute(u"style:name", u"Ascii_Graphic_Style") ||
            !style->SetAttribute(u"style:family", u"graphic") || !AddCopy(style.get(), props.get()) ||
            !AddCopy(style.get(), paragraphProps) || !AddCopy(style.get(), asciiTextProps) ||
            !InsertPrepared(automatic, -1, style)) {
            return false;
        }
    }
    // 7, 8: the new-page paragraph style.
    if (m_newPageStyleName.empty())
        MakeUniqueStyleName(m_newPageStyleName, kNewPageStyleBase, kFamilyParagraph, *styles);
    // The new-page style inherits from the paragraph style and adds a page break before, and its
    // next style is the paragraph style, so only the paragraph that carries it starts a new page.
    if (!styles->Find(kFamilyParagraph, m_newPageStyleName, false)) {
        CXMLElementHolder props = NewParagraphPropertiesElement();
        CXMLElementHolder style = NewStyleElement();
        if (!style || !props || !props->SetAttribute(u"fo:break-before", u"page") ||
            !style->SetAttribute(u"style:name", m_newPageStyleName.c_str()) ||
            !style->SetAttribute(u"style:family", u"paragraph") ||
            !style->SetAttribute(u"style:next-style-name", m_paragraphStyleName.c_str()) ||
            !style->SetAttribute(u"style:parent-style-name", m_paragraphStyleName.c_str()) ||
            !style->SetAttribute(u"style:master-page-name", masterName)) {
            return false;
        }
        CXMLInsertPremade child(props.get());
        // The break properties become the style's only child before the style enters the tree;
        // they are released only once that insertion succeeds.
        if (!style->InsertAt(0, child)) return false;
        (void)props.release();
        if (!InsertPrepared(automatic, -1, style)) return false;
    }
    // Also true when every style and configuration already existed and nothing was made.
    return true;
}
