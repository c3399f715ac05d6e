// COOGlobalStyles: a document's style registry, one ordered map per style family from
// style name to the style element that bears it.
//
// Keys are the registry's own copies of the names (ordinal UTF-16 order, case-sensitive),
// so no key dangles when a style is renamed or destroyed. The registry owns no element:
// a style leaves the registry (Unregister) before it changes name or family and before it
// is destroyed. Removal by element identity (RemoveStyle, RemoveElement) erases an entry
// only when it still points at that element, so a style that was never registered (its
// name already taken) cannot knock out the style that holds the name.
//
// A family's default style is registered under the empty name. Within one family a name
// maps to at most one element; the first registered keeps it.
//
// Every change of the maps advances the style change counter (Registry/StyleGeneration.h),
// because it can change what a parent name resolves to.
//
// No lock: used on the document's thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "VLLib/Source/Containers/WideNamePtrMap.h"
#include "XMLlib/Runtime/RuntimeClass.h"
#include "styles/Registry/StyleFamily.h"

class COOStyleElement;

class COOGlobalStyles : public CRuntimeObject {
public:
    static const SRuntimeClass kRuntimeClass;
    const SRuntimeClass* GetRuntimeClass() const noexcept override { return &kRuntimeClass; }

    COOGlobalStyles() = default;
    // Destroys the maps and nothing they point to; every style still attached forgets
    // this registry (so no style keeps a dangling registry pointer).
    ~COOGlobalStyles() override;
    COOGlobalStyles(const COOGlobalStyles&) = delete;
    COOGlobalStyles& operator=(const COOGlobalStyles&) = delete;

    // The style registered under (family, name); not found and useDefault: the family's
    // default style (empty name) or null. Null for a family out of range or a null name.
    virtual COOStyleElement* Find(int32_t family, std::u16string_view name, bool useDefault) const;
    COOStyleElement* Find(int32_t family, const char16_t* name, bool useDefault) const;
    // The code of a "style:family" text (StyleFamilyFromName); -1 for unknown or null.
    virtual int32_t GetFamilyId(const char16_t* familyName) const;
    // The family's name (static text; "" for 0), or null.
    virtual const char16_t* GetFamilyName(int32_t family) const;
    // True when the name is taken; a family out of range counts every name as taken.
    virtual bool Contains(int32_t family, std::u16string_view name) const;
    // Empties every family's map (ascending codes); true. Elements are not touched.
    virtual bool RemoveAll();
    // Registers (family, name) -> style: false (nothing changed) when the family is out
    // of range, the name is taken, or style is null. The name is copied.
    virtual bool Add(int32_t family, std::u16string_view name, COOStyleElement* style);
    // Erases the entry of that name whichever element it points to; a name not there is
    // no error (true). False only for a family out of range.
    virtual bool Remove(int32_t family, std::u16string_view name);
    // Erases the entry of that name only when it points at `style`; true when erased.
    bool RemoveStyle(int32_t family, std::u16string_view name, const COOStyleElement* style);
    // Erases every entry in every family that points at `style`; the number erased. The
    // safety net for an element that dies while its registration is uncertain.
    int32_t RemoveElement(const COOStyleElement* style);
    // Empties one family's map; false for a family out of range.
    virtual bool RemoveFamily(int32_t family);

    // The number of entries of a family (0 when out of range).
    size_t Count(int32_t family) const;

    // Styles that hold a pointer to this registry attach themselves and detach when they
    // let it go; the destructor tells those still attached.
    void Attach(COOStyleElement* style);
    void Detach(COOStyleElement* style) noexcept;

private:
    using Map = TWideNamePtrMap<COOStyleElement*>;
    std::array<Map, kStyleFamilyCount> m_maps;
    std::set<COOStyleElement*> m_attached;
};

// Implemented by whatever owns a document's registry (the office document element, or
// the document source): style elements find their registry through it. The style element
// asks its parent's parent first (the office document element above "office:styles" and
// its siblings), then its document source.
class IGlobalStylesProvider {
public:
    virtual COOGlobalStyles* GetGlobalStyles() = 0;

protected:
    ~IGlobalStylesProvider() = default;
};
