// COOStyleElement: the base of the three style-defining elements ("style:style",
// "style:default-style", "style:page-layout").
//
// It keeps the style in its document's registry (COOGlobalStyles) under the family and
// name it really has, walks the parent chain ("style:parent-style-name", up to the
// family's default style), resolves the style into an SResolvedStyle, and keeps one
// resolved copy as a cache.
//
// Registration. The entry the style made is remembered (family code and an owned copy of
// the name), so Unregister removes exactly that entry, and only while it still points at
// this element, whatever the attributes say by then. A style whose name is already taken
// in its family stays out of the registry. The registry is found through
// IGlobalStylesProvider on the element's grandparent (the office document element) or on
// its document source, or set directly with SetGlobalStyles.
//
// Walks. Every walk along the parent chain examines at most kMaxChainStyles styles and
// stops at a default style (whose own attributes still count); an unregistered parent
// name falls back to the family's default style. A cycle of parents therefore ends as
// "not found" after kMaxChainStyles styles.
//
// Cache. GetResolvedStyle resolves into a record owned by the element. The cache is stale
// after any change of this element (SetModified) and after any change anywhere in the
// style world (the style change counter moved: a property element, a parent style or a
// registration changed). A stale cache is reset to a new record before it is filled again,
// so nothing compounds and nothing of a removed attribute survives. Records own copies of
// their texts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "styles/Elements/StyleChangeNotifier.h"
#include "styles/Registry/GlobalStyles.h"
#include "styles/Resolve/StyleRecords.h"

class COOStylePropertiesElement;

// The bound of every walk along a parent chain, in styles examined.
inline constexpr int32_t kMaxChainStyles = 100;

class COOStyleElement : public TStyleChangeNotifier<CXMLAttributesElement> {
    RUNTIME_CLASS_DECLARE(COOStyleElement)
public:
    static constexpr size_t kMaxStyleNameLength = 255;

    COOStyleElement() = default;
    // Unregisters and frees the cache.
    ~COOStyleElement() override;

    // ---- element operations ----
    // Unregisters, drops the cache and the registry, then the base steps.
    void Clear() override;
    // The base, then the registry is taken from the grandparent (or the document source)
    // when it provides one (unchanged when none does). The base's result: the tree would
    // refuse the child on false.
    bool SetParent(CXMLElementBase* parent) override;
    // The base, then Register; true only when both succeed.
    bool EndLoad(uint32_t endPosition) override;
    // Unregisters first, then the base.
    bool ClearAttributes() override;
    // Marks the cache stale as well.
    void SetModified() override;
    // Removing "style:name" unregisters first.
    bool RemoveAttribute(const char16_t* name) override;

    // ---- style operations ----
    bool MatchNameInChain(const char16_t* text, const char16_t* exclusion, bool stopOnExclusion, bool inherit,
                          bool caseSensitive, bool wholeWord, int32_t family);
    // Resolves the style into `record` (see the .cpp for the steps). False for a null
    // record or when a property record cannot be made or filled.
    virtual bool ResolveStyle(SResolvedStyle* record, bool resetMask, bool inherit, bool clearMissing);
    // The cached resolved style (resolved again when stale); null for a style without a
    // family or when resolution fails. Owned by the element.
    virtual const SResolvedStyle* GetResolvedStyle();
    // The element's copy of its name (empty until set).
    const char16_t* GetStyleName() const noexcept { return m_styleName.c_str(); }
    // See the .cpp: while loading, records the name; afterwards renames in the registry.
    virtual bool SetStyleName(const char16_t* name);
    // Registers under (family code, name); true also when the name is taken. False without
    // a registry or without family/name.
    virtual bool Register();
    // Removes exactly the entry this element made; false without a registry or when the
    // element holds no registration.
    virtual bool Unregister();
    // The "style:family" text and the name (a default style: always ""). Either output may
    // be null; a missing requested part gives false.
    virtual bool GetFamilyAndName(const char16_t** outFamily, const char16_t** outName);
    bool GetParentStyleName(const char16_t** outName, bool useDefault);
    // True for "style:default-style" (and every page layout, which never inherits).
    virtual bool IsDefaultStyle() const;
    // The nearest child named `childName` along the chain (see the .cpp).
    CXMLAttributesElement* FindChildInChain(std::u16string_view childName, int32_t family, bool inherit,
                                            int32_t* outIndex, COOStyleElement** outStyle, int32_t* outDepth,
                                            bool skipOwn);
    // The nearest style of the chain holding attribute `name`.
    bool GetAttributeInChain(std::u16string_view name, const char16_t** out, bool inherit, int32_t family,
                             COOStyleElement** outStyle, int32_t* outDepth, bool clearFirst);
    // The family code of "style:family" (-1 without).
    virtual int32_t GetFamilyId() const;
    // The parent style (or, with useDefault, the family default); family -1: own family.
    COOStyleElement* GetParentStyle(bool useDefault, int32_t family);
    // The registry (looked up again when not known yet).
    COOGlobalStyles* GetGlobalStyles();
    // Sets the registry directly (a style built outside a document, tests). A change of
    // registry unregisters from the old one first.
    void SetGlobalStyles(COOGlobalStyles* registry);
    // Called by a registry that dies while this style still points at it.
    void OnRegistryDestroyed(COOGlobalStyles* registry) noexcept;

    static uint32_t GetFamilyKinds(int32_t family) noexcept;
    // The property element name of a kind bit, or null.
    static const char16_t* GetKindElementName(uint32_t kind) noexcept;

    // The walks with an explicit budget of styles still to examine (shared by the font
    // size walk and the property elements' inherited lookups).
    CXMLAttributesElement* FindChildInChainBudget(std::u16string_view childName, int32_t family, bool inherit,
                                                  int32_t* outIndex, COOStyleElement** outStyle, int32_t* outDepth,
                                                  bool skipOwn, int32_t& budget);

    // The registered entry (for tests): true with family and name when registered.
    bool GetRegistration(int32_t* family, std::u16string* name) const;

protected:
    // Own copy of "style:name" (at most kMaxStyleNameLength units).
    std::u16string m_styleName;

private:
    COOGlobalStyles* FindRegistry() const;

    bool m_cacheStale = true;
    uint64_t m_cacheGeneration = 0;
    COOGlobalStyles* m_registry = nullptr;
    std::unique_ptr<SResolvedStyle> m_cache;
    // The entry this element holds in m_registry.
    bool m_registered = false;
    int32_t m_registeredFamily = -1;
    std::u16string m_registeredName;
};

// "style:style".
class COOStyleStyle : public COOStyleElement {
    RUNTIME_CLASS_DECLARE(COOStyleStyle)
public:
    COOStyleStyle();
    bool SetAttribute(const char16_t* name, const char16_t* value) override;
    void ResetDefaults() override;

    bool SetFamily(const char16_t* text);
    bool SetDisplayName(const char16_t* text);
    bool SetMasterPageName(const char16_t* text);
    bool SetParentStyleName(const char16_t* text);
    bool SetListStyleName(const char16_t* text);
    bool SetNextStyleName(const char16_t* text);
    bool SetClass(const char16_t* text);
    bool SetDataStyleName(const char16_t* text);
    bool SetAutoUpdate(const char16_t* text);
    bool SetDefaultOutlineLevel(const char16_t* text);

    bool GetAutoUpdate() const noexcept { return m_autoUpdate; }
    int32_t GetDefaultOutlineLevel() const noexcept { return m_defaultOutlineLevel; }

private:
    bool m_autoUpdate = false;
    int32_t m_defaultOutlineLevel = 0;
};

// "style:default-style": registered under the empty name; accepts no name of its own.
class COOStyleDefaultStyle : public COOStyleElement {
    RUNTIME_CLASS_DECLARE(COOStyleDefaultStyle)
public:
    bool SetAttribute(const char16_t* name, const char16_t* value) override;
    bool SetFamily(const char16_t* text);
    bool SetStyleName(const char16_t* name) override;
};

// "style:page-layout": family "page-layout" always; never inherits.
class COOStylePageLayout : public COOStyleElement {
    RUNTIME_CLASS_DECLARE(COOStylePageLayout)
public:
    bool SetAttribute(const char16_t* name, const char16_t* value) override;
    bool GetFamilyAndName(const char16_t** outFamily, const char16_t** outName) override;
    bool IsDefaultStyle() const override;
    int32_t GetFamilyId() const override;
};

// Changes "style:family" of a live style: unregisters, stores, registers again, so the
// registry entry always matches the family the style has.
bool SetStyleFamilyText(COOStyleElement& style, const char16_t* text);
