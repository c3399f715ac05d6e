// The font-face index; see FontFaceDecls.h.
#include "document/Office/FontFaceDecls.h"

RUNTIME_CLASS_IMPLEMENT(COOOfficeFontFaceDecls, CXMLAttributesElement)

COOOfficeFontFaceDecls::~COOOfficeFontFaceDecls() {
    // The index is emptied and m_removingAll is set first, so that OnPreChildRemoval returns at
    // once for each child instead of searching the index and the other children. Exceptions are
    // swallowed because a destructor must not throw.
    m_index.clear();
    m_removingAll = true;
    try {
        CXMLAttributesElement::RemoveAllChildren();
    } catch (...) {}
}

// Decided by element id alone; null is never a font face.
bool COOOfficeFontFaceDecls::IsFontFace(const CXMLElementBase* e) noexcept {
    return e && e->GetElementId() == kFontFaceElementId;
}

std::u16string_view COOOfficeFontFaceDecls::FontFaceName(CXMLElementBase* fontFace) {
    const char16_t* name = nullptr;
    // A missing attribute and a null value both give the empty name.
    if (!fontFace || !fontFace->GetAttribute(u"style:name", &name) || !name) return {};
    return name;
}

// A linear scan over every entry, since the map is keyed by name, not by element. It removes each
// key that points at this element.
void COOOfficeFontFaceDecls::EraseElement(const CXMLElementBase* fontFace) noexcept {
    for (auto it = m_index.begin(); it != m_index.end();) {
        if (it->second == fontFace)
            it = m_index.erase(it);
        else
            ++it;
    }
}

void COOOfficeFontFaceDecls::Index(CXMLElementBase* fontFace) {
    const std::u16string_view name = FontFaceName(fontFace);
    const auto it = m_index.find(name);
    // Already indexed under its current name: nothing to do.
    if (it != m_index.end() && it->second == fontFace) return;
    EraseElement(fontFace);  // entries under an earlier name (erases no other element's)
    // it was found before EraseElement ran. Because it->second is not fontFace, that entry is not
    // erased, so it stays valid. When another font face holds the name, the first one keeps it.
    if (it == m_index.end()) m_index.emplace(std::u16string(name), fontFace);
}

// Walks the children in order, so the earliest match wins.
CXMLElementBase* COOOfficeFontFaceDecls::FindChildNamed(std::u16string_view name, const CXMLElementBase* except) const {
    const int32_t count = GetChildCount();
    for (int32_t i = 0; i < count; ++i) {
        CXMLElementBase* child = GetChild(static_cast<uint32_t>(i));
        if (child != except && IsFontFace(child) && FontFaceName(child) == name) return child;
    }
    return nullptr;
}

bool COOOfficeFontFaceDecls::OnPostChildInsertion(uint32_t index) {
    CXMLElementBase* child = GetChild(index);
    if (IsFontFace(child)) Index(child);
    return true;
}

bool COOOfficeFontFaceDecls::OnPreChildRemoval(uint32_t index) {
    if (m_removingAll) return true;
    CXMLElementBase* child = GetChild(index);
    if (!IsFontFace(child)) return true;
    // The name is read before EraseElement drops the entry, because the name is needed afterwards
    // to pass it on.
    std::u16string heldName;
    bool held = false;
    for (const auto& [name, e] : m_index) {
        if (e == child) {
            heldName = name;
            held = true;
            break;
        }
    }
    EraseElement(child);
    // A second font face of the same name takes the name over, so it can still be found.
    if (held) {
        // The leaving child is still a child during this notice, so it has to be skipped by name
        // as well as by identity.
        if (CXMLElementBase* next = FindChildNamed(heldName, child)) m_index.emplace(heldName, next);
    }
    return true;
}

bool COOOfficeFontFaceDecls::RemoveAllChildren() {
    // The index is cleared before the removal and the flag is reset afterwards, so each removal
    // notice costs nothing.
    m_index.clear();
    m_removingAll = true;
    const bool removed = CXMLAttributesElement::RemoveAllChildren();
    m_removingAll = false;
    return removed;
}

CXMLElementBase* COOOfficeFontFaceDecls::FindFontFace(std::u16string_view name) {
    const auto it = m_index.find(name);
    if (it != m_index.end() && FontFaceName(it->second) == name) return it->second;
    // Renamed without a notice: the index is brought back in line from the children.
    if (it != m_index.end()) m_index.erase(it);
    CXMLElementBase* found = FindChildNamed(name, nullptr);
    if (found) Index(found);
    return found;
}

bool COOOfficeFontFaceDecls::ReindexFontFace(CXMLElementBase* fontFace) {
    // Both a non-font-face and an element that is not a child are rejected, so no outside element
    // enters the index.
    if (!IsFontFace(fontFace) || !FindChild(fontFace, nullptr)) return false;
    Index(fontFace);
    return true;
}
