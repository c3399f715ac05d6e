// CXMLVocabulary: the map from element name to what the parser and the inserters build
// for it (SElementDescriptor: content kind, run-time class, element id).
//
// A document has a root vocabulary; an element may put another one in force for its
// children (CXMLElementBase::GetChildVocabulary), as a paragraph does for its inline
// content. The element registry fills the vocabularies once at start-up (Add) and nobody
// changes them afterwards; the parser and the document only read them (Find).
//
// Two reserved names are entered like any other:
//   "default element"  what a name that no vocabulary in force holds is built from; the
//                      element keeps the name it has in the file
//   "text element"     the class and id of the text nodes built between child elements
//
// Content kinds:
//   ContentEmpty (0)     no text expected: text inside is ignored, but child elements are
//                        still built
//   ContentText (1)      text only: the element holds its text itself (its class carries a
//                        text buffer) and no child elements are built inside it
//   ContentElements (2)  child elements; text between them becomes "text element" children
//
// Namespace bindings: the prefixes by which a vocabulary's names are written and the
// namespace each stands for. Element names are matched by their prefixed text, so the
// parser refuses a document whose declarations bind one of these prefixes to another
// namespace, or one of these namespaces to another prefix (or to the default namespace):
// such a document would otherwise be misread.
//
// A closed vocabulary ends the search for a name: what it does not hold is built from its
// own "default element", and the vocabularies outside it are not consulted (content of a
// foreign kind, such as an embedded document, is kept as plain elements).
//
// Names are compared exactly (ordinal UTF-16 order). A descriptor is owned by its
// vocabulary and never moves while the vocabulary lives, so its address may be kept.
//
// Not thread-safe for writing; read-only use after start-up may come from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "VLLib/Source/Containers/WideNamePtrMap.h"

struct SRuntimeClass;

enum EContentKind : int32_t {
    ContentEmpty = 0,
    ContentText = 1,
    ContentElements = 2,
};

struct SElementDescriptor {
    EContentKind kind = ContentElements;
    // Child objects are built inside such an element (true in every registration; an
    // element's GetChildVocabulary may turn it off for a level).
    bool enabled = true;
    // The class to instantiate through CXMLMemory::NewElement; null means "build nothing".
    const SRuntimeClass* runtimeClass = nullptr;
    // The id given to Construct and entered in the element-name table.
    int32_t elementId = 0;
};

class CXMLVocabulary {
public:
    static constexpr char16_t kDefaultElementName[] = u"default element";
    static constexpr char16_t kTextElementName[] = u"text element";

    CXMLVocabulary() = default;
    CXMLVocabulary(const CXMLVocabulary&) = delete;
    CXMLVocabulary& operator=(const CXMLVocabulary&) = delete;

    // Enters a new descriptor under `name`. False (nothing changed) for an empty name or a
    // name already present.
    bool Add(std::u16string_view name, EContentKind kind, const SRuntimeClass* runtimeClass, int32_t elementId,
             bool enabled = true);
    // The descriptor of exactly `name`, or null.
    const SElementDescriptor* Find(std::u16string_view name) const;
    // Find(name), else the "default element" descriptor, else null.
    const SElementDescriptor* FindOrDefault(std::u16string_view name) const;
    // The "default element" descriptor, or null.
    const SElementDescriptor* GetDefault() const { return Find(kDefaultElementName); }

    size_t GetCount() const noexcept { return m_map.size(); }

    // ---- namespace bindings (UTF-8) ----
    // False (nothing changed) for an empty prefix or uri, or a prefix or uri already bound.
    bool AddNamespace(std::string_view prefix, std::string_view uri);
    // The namespace bound to `prefix`, or null; the prefix bound to `uri`, or null.
    const std::string* FindNamespace(std::string_view prefix) const;
    const std::string* FindPrefix(std::string_view uri) const;
    bool HasNamespaces() const noexcept { return !m_namespaces.empty(); }

    // ---- closed vocabularies ----
    void SetClosed(bool closed) noexcept { m_closed = closed; }
    bool IsClosed() const noexcept { return m_closed; }
    // Deletes every descriptor (shutdown).
    void Clear() noexcept {
        m_map.clear();
        m_namespaces.clear();
        m_prefixes.clear();
    }
    // Calls f(name, descriptor) for every entry in name order.
    void ForEach(const std::function<void(std::u16string_view, const SElementDescriptor&)>& f) const;

private:
    TWideNamePtrMap<std::unique_ptr<SElementDescriptor>> m_map;
    std::map<std::string, std::string, std::less<>> m_namespaces;  // prefix -> uri
    std::map<std::string, std::string, std::less<>> m_prefixes;  // uri -> prefix
    bool m_closed = false;
};
