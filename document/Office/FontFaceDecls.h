// COOOfficeFontFaceDecls ("office:font-face-decls"): the document's font declarations,
// with an index of its "style:font-face" children (element id 241) by their style:name,
// which the renderer searches with a font name taken from a resolved text style.
//
// The index owns copies of the names, so no key dangles when a font face is renamed,
// cleared or removed, and it removes entries by element identity:
//   insertion notice   the font face's entries under other names (a rename) go; it is
//                      indexed under its current name (the empty name when it has none)
//                      unless another font face holds that name already (the first keeps
//                      it)
//   removal notice     the entries naming that font face go; another font face child of
//                      the same name, if any, takes the name over
//   RemoveAllChildren  the index is emptied, then the children go
// FindFontFace also checks that the indexed font face still bears the name (a rename
// without a notice) and otherwise finds the first child that does.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "VLLib/Source/Containers/WideNamePtrMap.h"
#include "XMLlib/Attributes/XMLAttributesElement.h"

class COOOfficeFontFaceDecls : public CXMLAttributesElement {
    RUNTIME_CLASS_DECLARE(COOOfficeFontFaceDecls)
public:
    static constexpr int32_t kFontFaceElementId = 241;

    COOOfficeFontFaceDecls() = default;
    ~COOOfficeFontFaceDecls() override;

    bool OnPostChildInsertion(uint32_t index) override;
    bool OnPreChildRemoval(uint32_t index) override;
    bool RemoveAllChildren() override;

    // The font face indexed under exactly `name` (ordinal), or null.
    CXMLElementBase* FindFontFace(std::u16string_view name);
    // Re-indexes one font face child after its name changed; false when it is no child.
    bool ReindexFontFace(CXMLElementBase* fontFace);
    size_t GetIndexSize() const noexcept { return m_index.size(); }

    // The style:name text of a font face, "" when it has none.
    static std::u16string_view FontFaceName(CXMLElementBase* fontFace);

private:
    static bool IsFontFace(const CXMLElementBase* e) noexcept;
    void Index(CXMLElementBase* fontFace);
    void EraseElement(const CXMLElementBase* fontFace) noexcept;
    // The first font face child named `name` other than `except`, or null.
    CXMLElementBase* FindChildNamed(std::u16string_view name, const CXMLElementBase* except) const;

    TWideNamePtrMap<CXMLElementBase*> m_index;  // children; not owned
    bool m_removingAll = false;
};
