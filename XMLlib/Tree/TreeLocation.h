// CODFTreeLocation: a cursor over an element tree: the path from the root down to one
// element (at most 30 levels), the cursor's place among that element's children, and a
// byte offset from the element's start. It is set from an element or a file position and
// steps forwards and backwards through the tree in document order.
//
// On its way it keeps open the one paragraph it stands in (paragraph content exists only
// while the paragraph is open): entering a paragraph that is not part of the content of
// the paragraph already held releases the held one and opens the new one; leaving it
// (Ascend above it) releases it; destroying the cursor releases it. Which elements are
// paragraphs, and how they open and release, is said by the paragraph access the document
// model installs (SetParagraphAccess); without one no element is a paragraph.
//
// Fields are public: the gateway reads depth, element[depth], child index[depth] and the
// held paragraph after stepping, and edits at the cursor itself.
//
//   childIndex[i]  for a level above the current one: the index of level i+1's element
//                  among level i's children; for the current level: the cursor's place
//                  among the current element's children (0 before the first child, the
//                  child count after the last, -1 after stepping back past the first)
//   element[i]     the element of level i; level 0 is the root
//   depth          the current level;  floor: the lowest level the cursor may climb to
//   offset         byte offset of the cursor from the start of the current element
//
// Every operation answers false at the 30-level limit, at the floor, on a missing child
// or on a paragraph that cannot be opened; the cursor may then stand one level deeper than
// before (see each step), and callers give up the walk.
//
// Single-threaded, under the document's tree lock held by the cursor's user.
#pragma once

#include <cstdint>

class CXMLElementBase;
class CXMLSource;
struct SRuntimeClass;

// How cursors recognise and open paragraphs. Process-wide; installed once at start-up by
// the document model (its paragraph class and open/release operations).
struct SParagraphAccess {
    const SRuntimeClass* paragraphClass = nullptr;  // IsKindOf test (derived classes count)
    bool (*open)(CXMLElementBase* paragraph) = nullptr;
    bool (*release)(CXMLElementBase* paragraph) = nullptr;
};
void SetParagraphAccess(const SParagraphAccess& access) noexcept;
const SParagraphAccess& GetParagraphAccess() noexcept;

// The abstract cursor: its two virtual operations.
class CXMLTreeLocation {
public:
    virtual ~CXMLTreeLocation() = default;
    virtual bool Ascend() = 0;
    virtual bool Descend(int32_t index) = 0;
};

class CODFTreeLocation : public CXMLTreeLocation {
public:
    static constexpr int32_t kMaxLevels = 30;

    // Document = the element's; a paragraph is opened first; unless that fails the cursor
    // is set on the element (SetElement), before its first child, offset 0.
    explicit CODFTreeLocation(CXMLElementBase* element);
    // Releases the held paragraph.
    ~CODFTreeLocation() override;
    CODFTreeLocation(const CODFTreeLocation&) = delete;
    CODFTreeLocation& operator=(const CODFTreeLocation&) = delete;

    // The path to `element` (floor 0, child index 0 on its level); false for null, for 30
    // or more ancestors, or when a parent does not hold its child.
    bool SetElement(CXMLElementBase* element);
    // The first level whose element is `element` becomes the floor; false when not on the path.
    bool SetFloorToElement(const CXMLElementBase* element);
    // One level up (false at the floor, offset 0 otherwise); then the held paragraph is
    // released unless it is the element of a level above the current one.
    bool Ascend() override;
    // Enters child `index` of the current element at its start.
    bool Descend(int32_t index) override;
    // Holds `paragraph` open (see the top); the paragraph's own open result.
    bool OpenParagraph(CXMLElementBase* paragraph);
    // OpenParagraph for a paragraph; true for any other element.
    bool OpenIfParagraph(CXMLElementBase* element);
    // Stands in the deepest element holding `position`, before the first child that ends
    // after it; false without a document or when no element holds the position.
    bool MoveToPosition(uint32_t position);
    // One step towards the start / the end of the document (see the .cpp).
    bool StepBackward();
    bool StepForward(bool enterChildren);
    // The current element's start + offset.
    uint32_t GetPosition() const;
    // 0 without a document or current element; the current element's id, negated when it
    // has children and the cursor stands at or after their end.
    int32_t GetElementId() const;

    bool IsParagraph(const CXMLElementBase* element) const noexcept;

    int32_t m_childIndex[kMaxLevels] = {};
    CXMLElementBase* m_element[kMaxLevels] = {};
    int32_t m_depth = 0;
    int32_t m_floor = 0;
    uint32_t m_offset = 0;
    CXMLSource* m_document = nullptr;
    CXMLElementBase* m_heldParagraph = nullptr;  // one reference held by this cursor

private:
    // Releases and forgets the held paragraph unless it stands on a level above `depth`.
    void ReleaseHeldUnlessAbove(int32_t depth);
    void ReleaseHeld();
    // The content end of the element minus its start, 0 when it has no children.
    static uint32_t ContentSpan(CXMLElementBase* element);
};
