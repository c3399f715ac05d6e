// CCorvaneAsciiDoc: writes plain realtime text into the transcript document. The KR2
// parser decides what happens; the writer knows where and how: it keeps the insertion
// points (current paragraph, current text node), makes paragraphs with their page hints,
// steno stamps, the styles, page layout and master page of a transcript of 25 lines per
// page, and walks the tree backwards when the parser needs the last stamp or the last line
// break.
//
// Everything it makes comes from the element registry and enters the tree through the XML
// engine's inserters, so every new node is marked for the next save in place. Styles are
// prepared outside the tree and enter it whole (CXMLInsertPremade), their property
// children as copies (CXMLInsertCopy), so one prepared properties element serves several
// styles.
//
// The font of the text styles is a fixed description (Tahoma, 12 pt, normal weight, a
// variable-pitch sans-serif face), so a new transcript's bytes never depend on the
// desktop it was made on. Lengths are written as the shortest text that reads back to the
// same value ("0.4in", "1.25in").
//
// References: the writer holds one reference on its current paragraph (opened when it
// becomes current, released when it is replaced, by Reset or the destructor).
//
// User-interface thread; the operations that touch the tree take the document lock
// (recursive), Initialize also the file's tree lock.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "XMLlib/Values/LengthValue.h"

class CCorvaneDoc;
class CKRODFFile;
class CXMLElementBase;
class CXMLTextHolder;
class COOTextP;
class COOGlobalStyles;
class COOStyleTextProperties;
class COOStyleParagraphProperties;

// The parts of a font description the text styles are built from.
struct STranscriptFont {
    std::u16string face = u"Tahoma";
    int32_t height = -16;
    int32_t weight = 400;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    // Pitch in bits 0-1 (1 fixed, 2 variable), family in bits 4-6 (0x20 swiss).
    uint8_t pitchAndFamily = 0x22;
};

class CCorvaneAsciiDoc {
public:
    static constexpr const char16_t* kMasterPageName = u"Ascii_MasterPage_Style";
    static constexpr const char16_t* kPageLayoutName = u"Ascii_PageLayout_Style";
    static constexpr const char16_t* kParagraphStyleBase = u"Ascii_Parargaph_Style";
    static constexpr const char16_t* kNewPageStyleBase = u"Ascii_New_Page_Paragraph_Style";
    static constexpr float kDefaultLinesPerPage = 25.0f;

    explicit CCorvaneAsciiDoc(CCorvaneDoc* owner);
    // Releases the current paragraph.
    virtual ~CCorvaneAsciiDoc();
    CCorvaneAsciiDoc(const CCorvaneAsciiDoc&) = delete;
    CCorvaneAsciiDoc& operator=(const CCorvaneAsciiDoc&) = delete;

    // Stores the owner, then Reset.
    virtual void Attach(CCorvaneDoc* owner);
    // Releases the current paragraph; clears every binding and both style names; last
    // stamp and last raw time -1; 25 lines per page.
    virtual void Reset();
    virtual bool IsInitialized() const { return m_root != nullptr; }
    // Binds root and office:text, makes sure of the master page, then (no current
    // paragraph) the default and named styles and the first paragraph. False only when
    // that paragraph cannot be made (or there is no document to write into).
    virtual bool Initialize();
    // Reuses an empty current paragraph (no children, or one empty text node); otherwise a
    // page hint (when asked) and a new paragraph at the end of office:text, which becomes
    // current and is opened. Its style: the new-page style for the very first paragraph
    // (unless forced), else `styleName`, else (not forced) the paragraph style.
    virtual bool NewParagraph(const char16_t* styleName, bool force, bool pageHint);
    // The first name base + "0", base + "1", ... that `styles` does not hold in `family`.
    virtual void MakeUniqueStyleName(std::u16string& out, const char16_t* base, int32_t family,
                                     const COOGlobalStyles& styles);
    // A text node at the end of the current paragraph when none is current.
    virtual bool EnsureTextElement();
    // Stores the count and sets the paragraph style's line height to the body height
    // divided by it (when the style and the page layout exist).
    virtual bool SetLinesPerPage(float lines);
    // The vtx:ts of the last steno stamp of the document (searched backwards), or -1.
    virtual int32_t GetLastStenoTime();
    // A stamp at the end of the current paragraph: `t` centiseconds, or last + 1 when t is
    // not above the last stamp (keepIncreasing, and t not 300 s or more before the
    // previous t). The next text starts a new text node.
    virtual bool AddStenoStamp(int32_t centiseconds, bool keepIncreasing);
    // The last line break before the end of the text (over empty text, stamps, spaces and
    // page hints; not over text or the first paragraph's start) becomes a text:s of one
    // space. False when the end of the text cannot be found.
    virtual bool ReplaceTrailingLineBreak();

    // ---- accessors ----
    CXMLElementBase* GetRoot() const noexcept { return m_root; }
    CXMLElementBase* GetOfficeText() const noexcept { return m_officeText; }
    COOTextP* GetCurrentParagraph() const noexcept { return m_currentParagraph; }
    // Forgets the current paragraph without releasing it (the caller took over its
    // reference or released it).
    void ClearCurrentParagraph() noexcept { m_currentParagraph = nullptr; }
    // Makes `paragraph` current and opens it (the writer's reference); the previous one is
    // released.
    bool SetCurrentParagraph(COOTextP* paragraph);
    COOTextP* GetFirstParagraph() const noexcept { return m_firstParagraph; }
    void ClearFirstParagraph() noexcept { m_firstParagraph = nullptr; }
    CXMLTextHolder* GetCurrentTextElement() const noexcept { return m_currentText; }
    void ClearCurrentTextElement() noexcept { m_currentText = nullptr; }
    CXMLElementBase* GetMasterPage() const noexcept { return m_masterPage; }
    int32_t GetLastStamp() const noexcept { return m_lastStamp; }
    void SetLastStamp(int32_t stamp) noexcept { m_lastStamp = stamp; }
    void ClearLastStamp() noexcept { m_lastStamp = -1; }
    std::u16string GetParagraphStyleName() const { return m_paragraphStyleName; }
    std::u16string GetNewPageStyleName() const { return m_newPageStyleName; }
    float GetLinesPerPage() const noexcept { return m_linesPerPage; }
    CCorvaneDoc* GetOwner() const noexcept { return m_owner; }
    // The owner's XML file, or null.
    CKRODFFile* GetXMLFile() const;

    // ---- styles and layout (each piece only when missing) ----
    virtual bool CreateNamedStyles();
    virtual bool EnsureDefaultStyles();
    // The default styles of families text, paragraph and graphic (style:default-style at
    // the end of office:styles). Each feeds the next: the paragraph style holds a copy of
    // the text properties given, the graphic style copies of both. The first two give the
    // properties element of the style they inserted, or null.
    virtual CXMLElementBase* CreateDefaultTextStyle();
    virtual CXMLElementBase* CreateDefaultParagraphStyle(CXMLElementBase* textProperties);
    virtual bool CreateDefaultGraphicStyle(CXMLElementBase* paragraphProperties, CXMLElementBase* textProperties);
    virtual bool EnsureMasterPage();
    // The font description of the text styles (fixed; see the top).
    static const STranscriptFont& TranscriptFont();
    virtual bool SetFontProperties(const STranscriptFont& font, COOStyleTextProperties* properties);
    virtual bool SetParagraphLayout(COOStyleParagraphProperties* properties);
    virtual bool SetTextProperties(COOStyleTextProperties* properties, const STranscriptFont& font, uint32_t color,
                                   bool highlight);
    // A page layout of that name in office:automatic-styles (US letter, the margins of a
    // transcript page); the element or null.
    virtual CXMLElementBase* CreatePageLayout(const char16_t* name);

private:
    COOGlobalStyles* Styles() const;
    CXMLElementBase* InsertDefaultStyle(const char16_t* family, std::initializer_list<CXMLElementBase*> properties);
    // The page layout's body height (page height less top and bottom margins and
    // paddings, in the page height's unit); false without a page layout.
    bool GetBodyHeight(SLengthValue* out) const;
    bool ApplyLineHeight(COOStyleParagraphProperties* properties);
    void ReleaseCurrentParagraph() noexcept;

    CCorvaneDoc* m_owner = nullptr;
    CXMLElementBase* m_root = nullptr;
    CXMLElementBase* m_officeText = nullptr;
    COOTextP* m_currentParagraph = nullptr;  // one reference held
    COOTextP* m_firstParagraph = nullptr;
    CXMLTextHolder* m_currentText = nullptr;
    CXMLElementBase* m_masterPage = nullptr;
    int32_t m_lastStamp = -1;
    int32_t m_lastRawTime = -1;
    float m_linesPerPage = kDefaultLinesPerPage;
    std::u16string m_paragraphStyleName;
    std::u16string m_newPageStyleName;
};
