// Annotations: reviewers' marks on passages of a transcript. An annotation records where
// its passage lies (page and line positions, and two file positions that find the place
// again after edits), a note, and the issues it raises; each issue names an issue
// definition (Vtx/IssueDefs.h), which gives the passage its highlight colours.
//
//   vtx:annotations-document  COOVtxAnnotationsDocument (id 6)  the identifier (vtx:uuid)
//                             and the issue definitions; the gateway finds it among the
//                             children of office:meta by its class
//   vtx:annotations           COOVtxAnnotations (id 5)          a list of annotations; a
//                             highlight source
//   vtx:annotation            COOVtxAnnotation (id 4)           one annotation; a highlight
//   vtx:issues, vtx:issue     COOVtxIssues (13), COOVtxIssue (10, vtx:issue-name as text)
//   vtx:note                  COOVtxNote (14)                   the note is its text
//   vtx:file-position         COOVtxFilePosition (7)            where a passage starts or
//                             stops in the file
//
// Children the containers keep pointers to (an annotation's issues, note and two file
// positions; the document's identifier and issue definitions) are found or created by
// EndLoad and forgotten as soon as they are removed, so no pointer outlives its element.
//
// Highlight colours of an annotation (GetTextColor, GetBackgroundColor), with n the number
// of children of its vtx:issues:
//   n == 0                                 black on white (0, 0xFFFFFF)
//   n > 1, unless n == 2 and one of the two issues has no name
//                                          black on cyan (0, 0xFFFF00)
//   otherwise                              the first issue's definition, looked up by name
//                                          in the vtx:issue-defs of the nearest enclosing
//                                          annotations document: its vtx:text-color on its
//                                          fo:background-color, transparent giving white
// Whenever something is missing on the way (no vtx:issues and none can be made, no
// annotations document, no document at all, no definition of that name) the highlight's
// defaults stand: black on white.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "XMLlib/Attributes/TypedAttributes.h"
#include "XMLlib/Text/TextOnlyElement.h"
#include "document/Vtx/Highlight.h"

class COOVtxIssueDefs;
class COOVtxIssueDef;
class COOVtxUuid;

class COOVtxIssue : public TTypedAttributes<COOVtxIssue> {
    RUNTIME_CLASS_DECLARE(COOVtxIssue)
public:
    static constexpr int32_t kElementId = 10;
    COOVtxIssue() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOVtxIssue>> AttributeRows() noexcept;

    bool SetVtxIssueName(const char16_t* t) { return SetTextAttribute(*this, u"vtx:issue-name", t); }
    // vtx:issue-name, "" when absent.
    std::u16string_view GetIssueName() const;
    // vtx:issue-name equals `name` without regard to case.
    bool HasIssueName(std::u16string_view name) const;
};

class COOVtxIssues : public CXMLAttributesElement {
    RUNTIME_CLASS_DECLARE(COOVtxIssues)
public:
    static constexpr int32_t kElementId = 13;
    COOVtxIssues() = default;

    // The first vtx:issue child whose vtx:issue-name equals `name` (case ignored; a missing
    // name is ""), or null; children of other classes are skipped.
    COOVtxIssue* FindIssue(std::u16string_view name) const;
};

class COOVtxNote : public TTextOnlyElement<> {
    RUNTIME_CLASS_DECLARE(COOVtxNote)
public:
    static constexpr int32_t kElementId = 14;
    COOVtxNote() = default;
};

// Attributes, compared in this order:
//   vtx:pos-last-known-file-length    int, 0
//   vtx:pos-last-known-file-position  int, 0
//   vtx:pos-nearby-text-hex           text
//   vtx:pos-nearest-timestamp         centiseconds (ParseTimestamp), -1
//   vtx:pos-offset-from-timestamp     int, 0
//   vtx:pos-offset-in-nearby-text     int, 0
//   vtx:pos-version                   int, 1
class COOVtxFilePosition : public TTypedAttributes<COOVtxFilePosition> {
    RUNTIME_CLASS_DECLARE(COOVtxFilePosition)
public:
    static constexpr int32_t kElementId = 7;
    COOVtxFilePosition() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOVtxFilePosition>> AttributeRows() noexcept;

    // vtx:pos-nearest-timestamp through SetVtxPosNearestTimestamp; the rows; others to the base.
    bool SetAttribute(const char16_t* name, const char16_t* value) override;
    void ResetDefaults() override;

    // The value is ParseTimestamp of the text (-1 for ""); the text is stored unchanged.
    bool SetVtxPosNearestTimestamp(const char16_t* text);

    int32_t m_lastKnownFileLength = 0;
    int32_t m_lastKnownFilePosition = 0;
    int32_t m_nearestTimestamp = -1;
    int32_t m_offsetFromTimestamp = 0;
    int32_t m_offsetInNearbyText = 0;
    int32_t m_version = 1;
};

// Attributes, compared in this order: vtx:last-known-start-line, -start-line-offset,
// -start-page, -stop-line, -stop-line-offset, -stop-page (ints, 0), vtx:last-modified
// (date-time, cleared), vtx:mark (bool, false).
class COOVtxAnnotation : public TTypedAttributes<COOVtxAnnotation>, public CVLHighlight {
    RUNTIME_CLASS_DECLARE(COOVtxAnnotation)
public:
    static constexpr int32_t kElementId = 4;
    // The background of a passage with several issues: cyan.
    static constexpr uint32_t kSeveralIssuesBackground = 0xFFFF00;

    COOVtxAnnotation() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOVtxAnnotation>> AttributeRows() noexcept;

    // The base EndLoad, then the children, in this order when they are created: vtx:issues
    // (appended), vtx:note (right after the issues), the start and the stop
    // vtx:file-position (appended). False when the base or any creation fails.
    bool EndLoad(uint32_t endPosition) override;
    // The rows' defaults; the child pointers are forgotten.
    void ResetDefaults() override;
    // A child pointer whose element goes is forgotten.
    bool OnPreChildRemoval(uint32_t index) override;

    // The vtx:issues child: cached, else the first one found, else (with `create`) one
    // appended as the last child. Null when there is none and none could be made.
    COOVtxIssues* GetIssues(bool create);
    COOVtxNote* GetNote() const noexcept { return m_note; }
    COOVtxFilePosition* GetStartFilePosition() const noexcept { return m_start; }
    COOVtxFilePosition* GetStopFilePosition() const noexcept { return m_stop; }
    // The issue definitions of the nearest enclosing annotations document, or null.
    COOVtxIssueDefs* FindIssueDefs() const;

    // ---- CVLHighlight (see the top) ----
    uint32_t GetTextColor() override;
    uint32_t GetBackgroundColor() override;
    bool IsMarked() override { return m_mark; }
    bool FillsBackground() override { return false; }
    uint32_t GetFrameColor() override { return 0; }

    int32_t m_startLine = 0;
    int32_t m_startLineOffset = 0;
    int32_t m_startPage = 0;
    int32_t m_stopLine = 0;
    int32_t m_stopLineOffset = 0;
    int32_t m_stopPage = 0;
    CXMLDateTime m_lastModified;
    bool m_mark = false;

private:
    // Text and background colours by the rules at the top.
    void Colors(uint32_t* text, uint32_t* background);

    COOVtxIssues* m_issues = nullptr;  // children; not owned
    COOVtxNote* m_note = nullptr;
    COOVtxFilePosition* m_start = nullptr;
    COOVtxFilePosition* m_stop = nullptr;
};

class COOVtxAnnotations : public CXMLAttributesElement, public CVLHighlightSource {
    RUNTIME_CLASS_DECLARE(COOVtxAnnotations)
public:
    static constexpr int32_t kElementId = 5;
    COOVtxAnnotations() = default;

    // The number of children.
    int32_t GetHighlightCount() override { return GetChildCount(); }
    // Child `index` when it is a highlight (an annotation), else null.
    CVLHighlight* GetHighlight(int32_t index) override;
};

class COOVtxAnnotationsDocument : public CXMLAttributesElement {
    RUNTIME_CLASS_DECLARE(COOVtxAnnotationsDocument)
public:
    static constexpr int32_t kElementId = 6;
    // The default issue definition's colours: red text, no background.
    static constexpr uint32_t kDefaultIssueTextColor = 0x0000FF;

    COOVtxAnnotationsDocument() = default;

    // The child pointers are forgotten, then the base Clear.
    void Clear() override;
    // The base EndLoad; then vtx:uuid (the first one; else a new one at index 0 with a new
    // GUID as its text) and vtx:issue-defs (the first one; else a new one right after the
    // identifier, holding one default vtx:issue-def without a name: fo:background-color
    // "transparent", vtx:text-color "#ff0000"). False when any step fails.
    bool EndLoad(uint32_t endPosition) override;
    // The child pointers are forgotten.
    void ResetDefaults() override;
    bool OnPreChildRemoval(uint32_t index) override;

    COOVtxUuid* GetUuid() const noexcept { return m_uuid; }
    // The cached vtx:issue-defs child, else the first one found; null when none.
    COOVtxIssueDefs* GetIssueDefs();

private:
    COOVtxUuid* m_uuid = nullptr;  // children; not owned
    COOVtxIssueDefs* m_issueDefs = nullptr;
};
