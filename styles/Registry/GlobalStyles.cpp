// COOGlobalStyles: the per-document registry of styles by family and name (see header).
#include "styles/Registry/GlobalStyles.h"

#include "styles/Elements/StyleElement.h"
#include "styles/Registry/StyleGeneration.h"

RUNTIME_CLASS_IMPLEMENT(COOGlobalStyles, CRuntimeObject)

COOGlobalStyles::~COOGlobalStyles() {
    // Move the set out first: each style's OnRegistryDestroyed calls back into Detach.
    std::set<COOStyleElement*> attached;
    // After the swap m_attached is empty, so a Detach made from inside a callback finds nothing to
    // erase, and the loop walks a set that nothing else changes.
    attached.swap(m_attached);
    for (COOStyleElement* style : attached) style->OnRegistryDestroyed(this);
    // Lookups through this registry end here, so caches resolved against it are made stale, as
    // after any other change of the maps.
    AdvanceStyleGeneration();
}

void COOGlobalStyles::Attach(COOStyleElement* style) {
    // A null style is ignored; attaching a style twice keeps one entry, so one Detach undoes it.
    if (style) m_attached.insert(style);
}

void COOGlobalStyles::Detach(COOStyleElement* style) noexcept {
    m_attached.erase(style);
}

COOStyleElement* COOGlobalStyles::Find(int32_t family, std::u16string_view name, bool useDefault) const {
    if (!IsStyleFamilyInRange(family)) return nullptr;
    const Map& map = m_maps[static_cast<size_t>(family)];
    auto it = map.find(name);
    if (it != map.end()) return it->second;
    if (!useDefault) return nullptr;
    // Falls back to the family's default under the empty name: Find(kFamilyParagraph, u"Body",
    // true) with no "Body" entry answers the paragraph default, or null if there is none.
    it = map.find(std::u16string_view());
    return it != map.end() ? it->second : nullptr;
}

COOStyleElement* COOGlobalStyles::Find(int32_t family, const char16_t* name, bool useDefault) const {
    // A null name gives null even when useDefault is set.
    if (!name) return nullptr;
    return Find(family, std::u16string_view(name), useDefault);
}

int32_t COOGlobalStyles::GetFamilyId(const char16_t* familyName) const {
    return StyleFamilyFromName(familyName);
}

const char16_t* COOGlobalStyles::GetFamilyName(int32_t family) const {
    return StyleFamilyName(family);
}

bool COOGlobalStyles::Contains(int32_t family, std::u16string_view name) const {
    // Answering true here makes Add refuse an out-of-range family before it indexes m_maps.
    if (!IsStyleFamilyInRange(family)) return true;
    const Map& map = m_maps[static_cast<size_t>(family)];
    return map.find(name) != map.end();
}

bool COOGlobalStyles::RemoveAll() {
    for (int32_t family = 0; family < kStyleFamilyCount; ++family)
        if (!RemoveFamily(family)) return false;
    return true;
}

bool COOGlobalStyles::Add(int32_t family, std::u16string_view name, COOStyleElement* style) {
    if (!style || Contains(family, name)) return false;
    // Contains has ruled out an out-of-range family and a taken name, so the index is valid and
    // emplace always inserts.
    m_maps[static_cast<size_t>(family)].emplace(std::u16string(name), style);
    AdvanceStyleGeneration();
    return true;
}

bool COOGlobalStyles::Remove(int32_t family, std::u16string_view name) {
    if (!IsStyleFamilyInRange(family)) return false;
    Map& map = m_maps[static_cast<size_t>(family)];
    auto it = map.find(name);
    if (it != map.end()) {
        map.erase(it);
        AdvanceStyleGeneration();
    }
    return true;
}

bool COOGlobalStyles::RemoveStyle(int32_t family, std::u16string_view name, const COOStyleElement* style) {
    if (!IsStyleFamilyInRange(family)) return false;
    Map& map = m_maps[static_cast<size_t>(family)];
    auto it = map.find(name);
    // If style X holds "A" and style Y failed to register under "A", RemoveStyle(f, u"A", Y)
    // leaves X's entry in place.
    if (it == map.end() || it->second != style) return false;
    map.erase(it);
    AdvanceStyleGeneration();
    return true;
}

int32_t COOGlobalStyles::RemoveElement(const COOStyleElement* style) {
    int32_t erased = 0;
    for (Map& map : m_maps) {
        for (auto it = map.begin(); it != map.end();) {
            if (it->second == style) {
                // erase returns the next iterator; one style can sit under several names and
                // families, so the scan goes on after a match.
                it = map.erase(it);
                ++erased;
            } else {
                ++it;
            }
        }
    }
    // One advance for the whole sweep, and none when nothing pointed at the style.
    if (erased) AdvanceStyleGeneration();
    return erased;
}

bool COOGlobalStyles::RemoveFamily(int32_t family) {
    if (!IsStyleFamilyInRange(family)) return false;
    Map& map = m_maps[static_cast<size_t>(family)];
    if (!map.empty()) {
        map.clear();
        AdvanceStyleGeneration();
    }
    return true;
}

size_t COOGlobalStyles::Count(int32_t family) const {
    return IsStyleFamilyInRange(family) ? m_maps[static_cast<size_t>(family)].size() : 0;
}
