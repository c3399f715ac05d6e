// COOStyleElement and the three style classes: registration, parent-chain walks,
// resolution and the resolved-style cache (see the header).
#include "styles/Elements/StyleElement.h"

#include "XMLlib/Attributes/TypedAttributes.h"
#include "XMLlib/Source/XMLSource.h"
#include "XMLlib/Values/Keyword.h"
#include "XMLlib/Values/NumberText.h"
#include "styles/Properties/StylePropertiesElement.h"

// COOStyleStyle, COOStyleDefaultStyle and COOStylePageLayout are registered under COOStyleElement.
// So a single IsKindOf(RUNTIME_CLASS(COOStyleElement)) test covers all three.
RUNTIME_CLASS_IMPLEMENT(COOStyleElement, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOStyleStyle, COOStyleElement)
RUNTIME_CLASS_IMPLEMENT(COOStyleDefaultStyle, COOStyleElement)
RUNTIME_CLASS_IMPLEMENT(COOStylePageLayout, COOStyleElement)

namespace {

// Written into a lookup's out text by the caller before the lookup: still there after it
// means "nothing was written" (no registry or no family), as opposed to null (cleared).
const char16_t kNotWritten[] = u"";

constexpr std::u16string_view kAttrFamily = u"style:family";
constexpr std::u16string_view kAttrName = u"style:name";
constexpr std::u16string_view kAttrParent = u"style:parent-style-name";

}  // namespace

// ---- life ----

COOStyleElement::~COOStyleElement() {
    // Unregister removes the entry under the recorded key. RemoveElement then drops any other
    // entry still pointing here. Detach undoes the Attach made in SetGlobalStyles, so the registry
    // stops referring to this element.
    Unregister();
    if (m_registry) {
        m_registry->RemoveElement(this);  // safety net: no entry may outlive its element
        m_registry->Detach(this);
    }
}

// Unregister runs before the registry is dropped, because removing the entry needs m_registry. The
// cache is freed and marked stale, so the next GetResolvedStyle rebuilds it.
void COOStyleElement::Clear() {
    Unregister();
    SetGlobalStyles(nullptr);
    m_cache.reset();
    m_cacheStale = true;
    m_styleName.clear();
    TStyleChangeNotifier::Clear();
}

// Setting the same registry does nothing. On a switch, the entry is removed from the old registry
// while m_registry still points at it; then the old one is detached and the new one attached. No
// entry is added to the new registry: that takes Register.
void COOStyleElement::SetGlobalStyles(COOGlobalStyles* registry) {
    if (registry == m_registry) return;
    Unregister();
    if (m_registry) m_registry->Detach(this);
    m_registry = registry;
    if (m_registry) m_registry->Attach(this);
    m_cacheStale = true;
}

// Called with the registry being destroyed; a call about any other registry is ignored. The
// registration is forgotten locally without calling into the registry.
void COOStyleElement::OnRegistryDestroyed(COOGlobalStyles* registry) noexcept {
    if (registry != m_registry) return;
    m_registry = nullptr;
    m_registered = false;
    m_registeredFamily = -1;
    m_registeredName.clear();
    m_cacheStale = true;
}

// The grandparent is asked first. If it is not a provider, or its provider has no registry, the
// document is asked next.
COOGlobalStyles* COOStyleElement::FindRegistry() const {
    if (m_parent) {
        if (CXMLElementBase* grand = m_parent->GetParent())
            if (auto* provider = dynamic_cast<IGlobalStylesProvider*>(grand))
                if (COOGlobalStyles* registry = provider->GetGlobalStyles()) return registry;
    }
    if (m_document)
        if (auto* provider = dynamic_cast<IGlobalStylesProvider*>(m_document)) return provider->GetGlobalStyles();
    return nullptr;
}

// Binds lazily: the first call after the registry is lost or unset looks it up again.
COOGlobalStyles* COOStyleElement::GetGlobalStyles() {
    if (!m_registry)
        if (COOGlobalStyles* found = FindRegistry()) SetGlobalStyles(found);
    return m_registry;
}

bool COOStyleElement::SetParent(CXMLElementBase* parent) {
    // The tree refuses a child whose SetParent fails, so a style placed where no registry
    // can be found is still accepted (it simply stays unregistered); only the base result
    // counts.
    const bool ok = TStyleChangeNotifier::SetParent(parent);
    // A null parent skips the lookup, so a detached style keeps its current registry.
    if (parent)
        if (COOGlobalStyles* found = FindRegistry()) SetGlobalStyles(found);
    return ok;
}

// Registration waits until the element's attributes are loaded, since the key comes from them. The
// result is false if either loading or registering fails.
bool COOStyleElement::EndLoad(uint32_t endPosition) {
    const bool loaded = TStyleChangeNotifier::EndLoad(endPosition);
    const bool registered = Register();
    return loaded && registered;
}

// The registration key comes from the attributes about to be cleared, so the entry must go first.
bool COOStyleElement::ClearAttributes() {
    Unregister();
    m_styleName.clear();
    return TStyleChangeNotifier::ClearAttributes();
}

// Besides advancing the generation, this marks this element's own cache stale, so GetResolvedStyle
// rebuilds even if the generation check alone would not.
void COOStyleElement::SetModified() {
    TStyleChangeNotifier::SetModified();
    m_cacheStale = true;
}

// Removing the name or family invalidates the registry key, so the entry goes. The style is not
// registered again here. Any other removal only marks the cache stale.
bool COOStyleElement::RemoveAttribute(const char16_t* name) {
    if (name && std::u16string_view(name) == kAttrName) {
        Unregister();
        m_styleName.clear();
    } else if (name && std::u16string_view(name) == kAttrFamily) {
        Unregister();
    }
    m_cacheStale = true;
    return TStyleChangeNotifier::RemoveAttribute(name);
}

// ---- registration ----

bool COOStyleElement::GetFamilyAndName(const char16_t** outFamily, const char16_t** outName) {
    // Each output is checked only when asked for, so passing null for both always returns true. A
    // default style needs only a family; its name is always empty.
    if (outFamily) {
        const char16_t* family = FindAttributeText(kAttrFamily);
        if (!family) return false;
        *outFamily = family;
    }
    if (outName) {
        if (IsDefaultStyle()) {
            *outName = u"";
        } else {
            const char16_t* name = FindAttributeText(kAttrName);
            if (!name) return false;
            *outName = name;
        }
    }
    return true;
}

// Callers treat a negative id as "no usable family" and stop.
int32_t COOStyleElement::GetFamilyId() const {
    return StyleFamilyFromName(FindAttributeText(kAttrFamily));
}

// Returns true once a registry and a key are found, even if Add refuses the key (for example, a
// name already taken); the style then simply stays unregistered. A style already registered under
// the same key, and still found there, is left as is. Otherwise the old entry goes before the new
// one is added.
bool COOStyleElement::Register() {
    COOGlobalStyles* registry = GetGlobalStyles();
    if (!registry) return false;
    const char16_t* family = nullptr;
    const char16_t* name = nullptr;
    if (!GetFamilyAndName(&family, &name)) return false;
    const int32_t code = registry->GetFamilyId(family);
    if (m_registered) {
        if (code == m_registeredFamily && m_registeredName == name && registry->Find(code, name, false) == this)
            return true;
        Unregister();
    }
    if (registry->Add(code, name, this)) {
        m_registered = true;
        m_registeredFamily = code;
        m_registeredName.assign(name);
    }
    return true;
}

// When registered, removes the entry (if a registry is still known), forgets the key and returns
// true. When not registered and no registry is known, returns false.
bool COOStyleElement::Unregister() {
    if (m_registered) {
        if (m_registry) m_registry->RemoveStyle(m_registeredFamily, m_registeredName, this);
        m_registered = false;
        m_registeredFamily = -1;
        m_registeredName.clear();
        return true;
    }
    if (!m_registry) return false;
    return GetFamilyAndName(nullptr, nullptr) && FindAttributeText(kAttrFamily) != nullptr;
}

// Reports the recorded key rather than the current attributes, so it stays valid after the
// attributes change.
bool COOStyleElement::GetRegistration(int32_t* family, std::u16string* name) const {
    if (!m_registered) return false;
    if (family) *family = m_registeredFamily;
    if (name) *name = m_registeredName;
    return true;
}

// Cuts the name to kMaxStyleNameLength characters. While suspended, the name is stored with no
// registry check. Otherwise an unchanged name is a no-op; a name already used in the same family
// is refused with false; and an accepted name re-keys the entry by unregistering, storing, then
// registering.
bool COOStyleElement::SetStyleName(const char16_t* name) {
    if (!name) return false;
    std::u16string_view view(name);
    if (view.size() > kMaxStyleNameLength) view = view.substr(0, kMaxStyleNameLength);
    if (IsSuspended()) {
        SetModified();
        m_styleName.assign(view);
        Attributes().SetStatic(u"style:name", m_styleName);
        return true;
    }
    if (view == m_styleName && FindAttributeText(kAttrName)) return true;
    COOGlobalStyles* registry = GetGlobalStyles();
    if (!registry) return false;
    const char16_t* family = nullptr;
    if (!GetFamilyAndName(&family, nullptr)) return false;
    const int32_t code = registry->GetFamilyId(family);
    if (registry->Contains(code, view)) return false;
    Unregister();
    SetModified();
    m_styleName.assign(view);
    Attributes().SetStatic(u"style:name", m_styleName);
    Register();
    return true;
}

// The family is part of the registry key, so the old entry goes before the text changes. The style
// registers again if it was registered before, or if it is not suspended.
bool SetStyleFamilyText(COOStyleElement& style, const char16_t* text) {
    if (!text) return false;
    const bool wasRegistered = style.GetRegistration(nullptr, nullptr);
    if (wasRegistered) style.Unregister();
    style.SetModified();
    style.Attributes().SetStatic(u"style:family", text);
    if (wasRegistered || !style.IsSuspended()) style.Register();
    return true;
}

// ---- the parent chain ----

bool COOStyleElement::GetParentStyleName(const char16_t** outName, bool useDefault) {
    // Without a "style:parent-style-name", useDefault gives an empty name. GetParentStyle passes
    // that to the registry lookup with useDefault set.
    if (!outName) return false;
    if (const char16_t* parent = FindAttributeText(kAttrParent)) {
        *outName = parent;
        return true;
    }
    if (!useDefault) return false;
    *outName = u"";
    return true;
}

// The test uses the element's tag name, not its attributes.
bool COOStyleElement::IsDefaultStyle() const {
    const char16_t* name = GetName();
    return name && std::u16string_view(name) == u"style:default-style";
}

// A family of -1 means the style's own family. If the lookup returns this style while it is the
// default style, null is returned instead, so a walk never treats the default style as its own
// parent.
COOStyleElement* COOStyleElement::GetParentStyle(bool useDefault, int32_t family) {
    const char16_t* parentName = nullptr;
    if (!GetParentStyleName(&parentName, useDefault)) return nullptr;
    COOGlobalStyles* registry = GetGlobalStyles();
    if (!registry) return nullptr;
    if (family == -1) family = GetFamilyId();
    if (family < 0) return nullptr;
    COOStyleElement* parent = registry->Find(family, parentName, useDefault);
    return parent == this && IsDefaultStyle() ? nullptr : parent;
}

// Walks from this style up through its parents, looking at no more than kMaxChainStyles styles, so
// a cycle of parent names still ends. The walk stops at a default style or at once when inherit is
// false. Depth is 0 for this style and 1 for its parent. With clearFirst false, a miss leaves *out
// untouched; ResolveStyle relies on that.
bool COOStyleElement::GetAttributeInChain(std::u16string_view name, const char16_t** out, bool inherit, int32_t family,
                                          COOStyleElement** outStyle, int32_t* outDepth, bool clearFirst) {
    if (!out) return false;
    if (family == -1) family = GetFamilyId();
    if (family < 0) return false;
    if (clearFirst) *out = nullptr;
    if (outDepth) *outDepth = 0;
    COOStyleElement* style = this;
    int32_t depth = 0;
    for (int32_t examined = 0; examined < kMaxChainStyles; ++examined) {
        if (const char16_t* text = style->FindAttributeText(name)) {
            *out = text;
            if (outStyle) *outStyle = style;
            if (outDepth) *outDepth = depth;
            return true;
        }
        if (style->IsDefaultStyle() || !inherit) break;
        COOStyleElement* parent = style->GetParentStyle(true, family);
        if (!parent) break;
        style = parent;
        ++depth;
    }
    if (outStyle) *outStyle = nullptr;
    if (outDepth) *outDepth = -1;
    return false;
}

// Starts a fresh budget. The budget overload takes it by reference, so several walks can share one
// limit.
CXMLAttributesElement* COOStyleElement::FindChildInChain(std::u16string_view childName, int32_t family, bool inherit,
                                                         int32_t* outIndex, COOStyleElement** outStyle,
                                                         int32_t* outDepth, bool skipOwn) {
    int32_t budget = kMaxChainStyles;
    return FindChildInChainBudget(childName, family, inherit, outIndex, outStyle, outDepth, skipOwn, budget);
}

CXMLAttributesElement* COOStyleElement::FindChildInChainBudget(std::u16string_view childName, int32_t family,
                                                               bool inherit, int32_t* outIndex,
                                                               COOStyleElement** outStyle, int32_t* outDepth,
                                                               bool skipOwn, int32_t& budget) {
    if (family == -1) family = GetFamilyId();
    if (family < 0) return nullptr;
    if (outDepth) *outDepth = 0;
    COOStyleElement* style = this;
    int32_t depth = 0;
    while (budget > 0) {
        --budget;
        // With skipOwn set, this style's children are not searched, but the step still costs
        // budget and the walk goes on to the parents.
        if (!(skipOwn && style == this)) {
            int32_t cursor = -1;
            // Only the first child with that name is looked at. If it is not an attributes
            // element, the search moves on to the parent.
            CXMLElementBase* child = style->FindChildByName(childName, &cursor);
            if (child && child->IsKindOf(RUNTIME_CLASS(CXMLAttributesElement))) {
                if (outStyle) *outStyle = style;
                if (outIndex) *outIndex = cursor;
                if (outDepth) *outDepth = depth;
                return static_cast<CXMLAttributesElement*>(child);
            }
        }
        if (style->IsDefaultStyle() || !inherit) break;
        COOStyleElement* parent = style->GetParentStyle(true, family);
        if (!parent) break;
        style = parent;
        ++depth;
    }
    if (outStyle) *outStyle = nullptr;
    if (outIndex) *outIndex = -1;
    if (outDepth) *outDepth = -1;
    return nullptr;
}

// ---- kinds ----

uint32_t COOStyleElement::GetFamilyKinds(int32_t family) noexcept {
    switch (family) {
        case kFamilyParagraph: return kKindText | kKindParagraph;
        case kFamilyText: return kKindText;
        case kFamilySection: return kKindSection;
        case kFamilyTable: return kKindTable;
        case kFamilyTableColumn: return kKindTableColumn;
        case kFamilyTableRow: return kKindTableRow;
        case kFamilyTableCell: return kKindTableCell | kKindParagraph | kKindText;
        case kFamilyChart:
        case kFamilyGraphic: return kKindGraphic | kKindParagraph | kKindText;
        case kFamilyDrawingPage: return kKindGraphic;
        case kFamilyRuby: return kKindRuby;
        case kFamilyPageLayout: return kKindPageLayout | kKindHeaderStyle | kKindFooterStyle;
        default: return 0;
    }
}

// Maps exactly one kind bit to an element name. A mask with several bits set yields null.
const char16_t* COOStyleElement::GetKindElementName(uint32_t kind) noexcept {
    switch (kind) {
        case kKindPageLayout: return u"style:page-layout-properties";
        case kKindHeaderStyle: return u"style:header-style";
        case kKindFooterStyle: return u"style:footer-style";
        case kKindText: return u"style:text-properties";
        case kKindParagraph: return u"style:paragraph-properties";
        case kKindSection: return u"style:section-properties";
        case kKindRuby: return u"style:ruby-properties";
        case kKindListLevel: return u"style:list-level-properties";
        case kKindTable: return u"style:table-properties";
        case kKindTableColumn: return u"style:table-column-properties";
        case kKindTableRow: return u"style:table-row-properties";
        case kKindTableCell: return u"style:table-cell-properties";
        case kKindGraphic: return u"style:graphic-properties";
        default: return nullptr;
    }
}

// ---- resolution ----

namespace {

// Fills `kind`'s record of `record` from `element`; false when no record can be made.
bool FillKind(SResolvedStyle& record, uint32_t kind, COOStylePropertiesElement& element, int32_t family) {
    // The record for a kind is created on first use; an existing one is refilled in place.
    std::unique_ptr<SPropertyRecord>* slot = GetRecordSlot(record, kind);
    if (!slot) return false;
    if (!*slot) {
        *slot = NewPropertyRecord(kind);
        if (!*slot) return false;
    }
    return element.FillPropertyRecord(slot->get(), true, true, family);
}

}  // namespace

// Resolves in four stages: naming texts, own property elements, kinds inherited from the chain,
// then removal of records for kinds not supplied. A failed fill returns false and leaves the
// record partly updated.
bool COOStyleElement::ResolveStyle(SResolvedStyle* record, bool resetMask, bool inherit, bool clearMissing) {
    if (!record) return false;
    const int32_t family = GetFamilyId();

    // Naming fields, each from the nearest style of the chain that has it.
    struct SNaming {
        std::u16string_view attribute;
        SStyleText SResolvedStyle::*field;
    };
    static constexpr SNaming kNaming[] = {
        {u"style:family", &SResolvedStyle::familyText},
        {u"style:name", &SResolvedStyle::name},
        {u"style:display-name", &SResolvedStyle::displayName},
        {u"style:parent-style-name", &SResolvedStyle::parentStyleName},
        {u"style:next-style-name", &SResolvedStyle::nextStyleName},
        {u"style:list-style-name", &SResolvedStyle::listStyleName},
        {u"style:master-page-name", &SResolvedStyle::masterPageName},
        {u"style:data-style-name", &SResolvedStyle::dataStyleName},
        {u"style:class", &SResolvedStyle::styleClass},
    };
    for (const SNaming& naming : kNaming) {
        // The sentinel is compared by address. With clearMissing false, a miss leaves the pointer
        // unchanged and the field keeps its old value. With clearMissing true, a miss writes null
        // and the field is set from null.
        const char16_t* text = kNotWritten;
        GetAttributeInChain(naming.attribute, &text, inherit, family, nullptr, nullptr, clearMissing);
        if (text != kNotWritten) (record->*naming.field).Set(text);
    }
    {
        const char16_t* text = nullptr;
        const bool found = GetAttributeInChain(u"style:auto-update", &text, inherit, family, nullptr, nullptr, true);
        // On a miss, the field is written only under clearMissing, and the parser then receives
        // null.
        if (found || clearMissing) record->autoUpdate = ParseBoolean(found ? text : nullptr, true);
    }
    {
        const char16_t* text = nullptr;
        const bool found =
            GetAttributeInChain(u"style:default-outline-level", &text, inherit, family, nullptr, nullptr, true);
        if (found) {
            // For "2", the level becomes 2.
            record->defaultOutlineLevel = ReadLeadingInt32(text);
        } else if (clearMissing) {
            record->defaultOutlineLevel = 0;
        }
    }
    // Without resetMask, newly found kinds are added to those already in the record.
    if (resetMask) record->kinds = 0;

    // Own property elements.
    uint32_t kinds = record->kinds;
    const int32_t childCount = GetChildCount();
    // Every properties child with a nonzero kind fills its record. The mask is updated before each
    // fill, so it is already current if the fill fails.
    for (int32_t i = 0; i < childCount; ++i) {
        CXMLElementBase* child = GetChild(static_cast<uint32_t>(i));
        if (!child || !child->IsKindOf(RUNTIME_CLASS(COOStylePropertiesElement))) continue;
        auto* properties = static_cast<COOStylePropertiesElement*>(child);
        const uint32_t kind = properties->GetPropertyKind();
        if (kind == 0) continue;
        kinds |= kind;
        record->kinds = kinds;
        if (!FillKind(*record, kind, *properties, family)) return false;
    }

    // Kinds the family inherits, from the nearest style of the chain that has them.
    if (inherit) {
        // Visits single bits from 1 up to kKindTableCell. A kind is looked up in the chain only if
        // the family takes it and no own child supplied it; the nearest style that has the element
        // supplies it.
        const uint32_t mask = GetFamilyKinds(family);
        for (uint32_t kind = 1; kind <= kKindTableCell; kind <<= 1) {
            if (!(mask & kind) || (kinds & kind)) continue;
            CXMLAttributesElement* found =
                FindChildInChain(GetKindElementName(kind), family, true, nullptr, nullptr, nullptr, false);
            if (!found || !found->IsKindOf(RUNTIME_CLASS(COOStylePropertiesElement))) continue;
            if (!FillKind(*record, kind, *static_cast<COOStylePropertiesElement*>(found), family)) return false;
            kinds |= kind;
            record->kinds = kinds;
        }
    }

    // Records of kinds no longer supplied go.
    for (uint32_t kind = 1; kind <= kKindTableCell; kind <<= 1)
        if (!(kinds & kind)) GetRecordSlot(*record, kind)->reset();
    record->kinds = kinds;
    return true;
}

// The cache is reused only while it is not stale and no style anywhere has changed since it was
// built. Any change advances the shared generation. A style without a valid family gets null and
// its cache stays stale.
const SResolvedStyle* COOStyleElement::GetResolvedStyle() {
    if (!m_cache) {
        m_cache = std::make_unique<SResolvedStyle>();
        m_cacheStale = true;
    } else if (!m_cacheStale && m_cacheGeneration == CurrentStyleGeneration()) {
        return m_cache.get();
    }
    const int32_t family = GetFamilyId();
    if (family < 0) {
        m_cacheStale = true;
        return nullptr;
    }
    // The generation is read before resolving. A change made during resolution therefore leaves
    // the cache older than the counter, and the next call rebuilds it.
    const uint64_t generation = CurrentStyleGeneration();
    // A reused record starts over: nothing compounds (percent font sizes) and nothing of a
    // removed attribute or kind survives.
    m_cache->Reset();
    m_cache->family = family;
    if (!ResolveStyle(m_cache.get(), true, true, true)) {
        m_cacheStale = true;
        return nullptr;
    }
    m_cacheStale = false;
    m_cacheGeneration = generation;
    return m_cache.get();
}

// ---- MatchNameInChain ----

namespace {

// Only 'A' to 'Z' are folded, for example 'Q' to 'q'; every other code unit is unchanged.
char16_t LowerAscii(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

// Whether `needle` occurs in `hay` by the case and whole-word rules.
bool ContainsWord(std::u16string_view hay, std::u16string_view needle, bool caseSensitive, bool wholeWord) {
    // Both strings are copied so folding case leaves the originals alone. With wholeWord, a match
    // counts only if a space, CR or LF follows it inside hay. So "Heading" matches in "Heading 1",
    // but with wholeWord it does not match "Heading" alone.
    std::u16string h(hay), n(needle);
    if (!caseSensitive) {
        for (char16_t& c : h) c = LowerAscii(c);
        for (char16_t& c : n) c = LowerAscii(c);
    }
    size_t from = 0;
    while (true) {
        const size_t at = h.find(n, from);
        if (at == std::u16string::npos) return false;
        if (!wholeWord) return true;
        const size_t after = at + n.size();
        if (after < h.size() && (h[after] == u' ' || h[after] == u'\r' || h[after] == u'\n')) return true;
        from = at + 1;
    }
}

}  // namespace

// Compares the stored m_styleName, not the attribute. A style whose name holds both the text and
// the exclusion ends the search with false when stopOnExclusion is set; otherwise the walk goes on
// to its parent. At most kMaxChainStyles styles are looked at.
bool COOStyleElement::MatchNameInChain(const char16_t* text, const char16_t* exclusion, bool stopOnExclusion,
                                       bool inherit, bool caseSensitive, bool wholeWord, int32_t family) {
    if (!text || !GetGlobalStyles()) return false;
    if (family == -1) family = GetFamilyId();
    if (family < 0) return false;
    COOStyleElement* style = this;
    for (int32_t examined = 0; examined < kMaxChainStyles && style; ++examined) {
        if (ContainsWord(style->m_styleName, text, caseSensitive, wholeWord)) {
            if (!exclusion || !ContainsWord(style->m_styleName, exclusion, caseSensitive, wholeWord)) return true;
            if (stopOnExclusion) return false;
        }
        if (style->IsDefaultStyle() || !inherit) return false;
        style = style->GetParentStyle(true, family);
    }
    return false;
}

// ---- COOStyleStyle ----

COOStyleStyle::COOStyleStyle() {
    ResetDefaults();
}

// Seeds the "style:auto-update" text as "false" so the attribute map matches m_autoUpdate.
void COOStyleStyle::ResetDefaults() {
    COOStyleElement::ResetDefaults();
    SetModified();
    m_autoUpdate = false;
    m_defaultOutlineLevel = 0;
    Attributes().SetStatic(u"style:auto-update", u"false");
}

namespace {
// A null text is refused. SetModified runs before the store, so the generation advances and the
// cache is marked stale.
bool StoreText(COOStyleElement& element, CStaticName name, const char16_t* text) {
    if (!text) return false;
    element.SetModified();
    element.Attributes().SetStatic(name, text);
    return true;
}
}  // namespace

bool COOStyleStyle::SetFamily(const char16_t* text) {
    return SetStyleFamilyText(*this, text);
}
bool COOStyleStyle::SetDisplayName(const char16_t* text) {
    return StoreText(*this, u"style:display-name", text);
}
bool COOStyleStyle::SetMasterPageName(const char16_t* text) {
    return StoreText(*this, u"style:master-page-name", text);
}
bool COOStyleStyle::SetParentStyleName(const char16_t* text) {
    return StoreText(*this, u"style:parent-style-name", text);
}
bool COOStyleStyle::SetListStyleName(const char16_t* text) {
    return StoreText(*this, u"style:list-style-name", text);
}
bool COOStyleStyle::SetNextStyleName(const char16_t* text) {
    return StoreText(*this, u"style:next-style-name", text);
}
bool COOStyleStyle::SetClass(const char16_t* text) {
    return StoreText(*this, u"style:class", text);
}
bool COOStyleStyle::SetDataStyleName(const char16_t* text) {
    return StoreText(*this, u"style:data-style-name", text);
}

bool COOStyleStyle::SetAutoUpdate(const char16_t* text) {
    if (!StoreText(*this, u"style:auto-update", text)) return false;
    // Only the exact text "true" sets the flag; "TRUE" and "1" leave it false.
    m_autoUpdate = std::u16string_view(text) == u"true";
    return true;
}

bool COOStyleStyle::SetDefaultOutlineLevel(const char16_t* text) {
    if (!text) return false;
    return SetIntAttribute(*this, u"style:default-outline-level", text, m_defaultOutlineLevel);
}

// "style:name" and "style:family" are routed through their setters, so name uniqueness and
// re-registration apply. Any name not listed goes to the base.
bool COOStyleStyle::SetAttribute(const char16_t* name, const char16_t* value) {
    if (!name || !value) return false;
    const std::u16string_view n(name);
    if (n == u"style:auto-update") return SetAutoUpdate(value);
    if (n == u"style:class") return SetClass(value);
    if (n == u"style:data-style-name") return SetDataStyleName(value);
    if (n == u"style:default-outline-level") return SetDefaultOutlineLevel(value);
    if (n == u"style:display-name") return SetDisplayName(value);
    if (n == u"style:family") return SetFamily(value);
    if (n == u"style:list-style-name") return SetListStyleName(value);
    if (n == u"style:master-page-name") return SetMasterPageName(value);
    if (n == u"style:name") return SetStyleName(value);
    if (n == u"style:next-style-name") return SetNextStyleName(value);
    if (n == u"style:parent-style-name") return SetParentStyleName(value);
    return COOStyleElement::SetAttribute(name, value);
}

// ---- COOStyleDefaultStyle ----

bool COOStyleDefaultStyle::SetFamily(const char16_t* text) {
    return SetStyleFamilyText(*this, text);
}

// A default style is keyed by its family alone with an empty name, so it never takes a name.
bool COOStyleDefaultStyle::SetStyleName(const char16_t*) {
    return false;
}

bool COOStyleDefaultStyle::SetAttribute(const char16_t* name, const char16_t* value) {
    if (!name || !value) return false;
    if (std::u16string_view(name) == u"style:family") return SetFamily(value);
    return COOStyleElement::SetAttribute(name, value);
}

// ---- COOStylePageLayout ----

bool COOStylePageLayout::SetAttribute(const char16_t* name, const char16_t* value) {
    if (!name || !value) return false;
    const std::u16string_view n(name);
    // A page layout has a fixed family, so only its name needs the registry-aware setter.
    if (n == u"style:name") return SetStyleName(value);
    if (n == u"style:page-usage") return StoreText(*this, u"style:page-usage", value);
    return COOStyleElement::SetAttribute(name, value);
}

// The family is fixed as "page-layout", so no "style:family" attribute is needed; only
// "style:name" is required.
bool COOStylePageLayout::GetFamilyAndName(const char16_t** outFamily, const char16_t** outName) {
    if (outName) {
        const char16_t* name = FindAttributeText(kAttrName);
        if (!name) return false;
        *outName = name;
    }
    if (outFamily) *outFamily = u"page-layout";
    return true;
}

bool COOStylePageLayout::IsDefaultStyle() const {
    // A page layout never inherits from another style: every walk stops at it.
    return true;
}

// The id is fixed whatever the attributes say, so GetFamilyKinds always gives the page-layout,
// header and footer kinds.
int32_t COOStylePageLayout::GetFamilyId() const {
    return kFamilyPageLayout;
}
