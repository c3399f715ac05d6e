// Shared helpers of the style tests: a document source that owns a style registry (the
// seam by which style elements find their registry), and builders for styles and their
// property elements.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "XMLlib/Memory/XMLMemory.h"
#include "XMLlib/Source/XMLSource.h"
#include "styles/Elements/StyleElement.h"
#include "styles/Properties/StylePropertiesElement.h"
#include "styles/Registry/GlobalStyles.h"
#include "styles/StyleClasses.h"

namespace styletest {

// A document without bytes whose registry the style elements find through
// IGlobalStylesProvider on their document source.
class CStyleTestDocument : public CXMLSource, public IGlobalStylesProvider {
public:
    CStyleTestDocument() { SetTracking(false); }
    uint32_t Read(uint32_t, uint32_t, void*) override { return 0; }
    uint32_t GetLength() override { return 0; }
    COOGlobalStyles* GetGlobalStyles() override { return &m_styles; }
    COOGlobalStyles& Styles() { return m_styles; }

private:
    COOGlobalStyles m_styles;
};

template <typename T>
T* NewElement(CXMLSource* doc, const char16_t* name) {
    auto* e = static_cast<T*>(CXMLMemory::Global().NewElement(RUNTIME_CLASS(T)));
    EXPECT_NE(e, nullptr);
    EXPECT_TRUE(e->Construct(doc, name, 40, 0));
    return e;
}

// Appends `child` to `parent` and ends its load (the parser's order: attributes first).
inline void Append(CXMLElementBase* parent, CXMLElementBase* child) {
    ASSERT_TRUE(parent->InsertChild(static_cast<uint32_t>(parent->GetChildCount()), child));
    child->EndLoad(0);
}

// A tree root ("office:styles" stand-in) whose styles register in the document.
class CStyleTree {
public:
    CStyleTree() : m_root(NewElement<CXMLAttributesElement>(&m_doc, u"office:styles")) { m_root->EndLoad(0); }
    ~CStyleTree() { m_root.reset(); }

    CStyleTestDocument& Doc() { return m_doc; }
    COOGlobalStyles& Styles() { return m_doc.Styles(); }
    CXMLAttributesElement* Root() { return static_cast<CXMLAttributesElement*>(m_root.get()); }

    // A "style:style" of `family` named `name` with an optional parent, registered.
    COOStyleStyle* AddStyle(const char16_t* family, const char16_t* name, const char16_t* parent = nullptr) {
        auto* s = NewElement<COOStyleStyle>(&m_doc, u"style:style");
        s->SetAttribute(u"style:family", family);
        s->SetAttribute(u"style:name", name);
        if (parent) s->SetAttribute(u"style:parent-style-name", parent);
        Append(Root(), s);
        return s;
    }
    COOStyleDefaultStyle* AddDefault(const char16_t* family) {
        auto* s = NewElement<COOStyleDefaultStyle>(&m_doc, u"style:default-style");
        s->SetAttribute(u"style:family", family);
        Append(Root(), s);
        return s;
    }
    COOStylePageLayout* AddPageLayout(const char16_t* name) {
        auto* s = NewElement<COOStylePageLayout>(&m_doc, u"style:page-layout");
        s->SetAttribute(u"style:name", name);
        Append(Root(), s);
        return s;
    }
    // A property element of class T under `owner`, with attributes name/value pairs.
    template <typename T>
    T* AddProperties(CXMLElementBase* owner, const char16_t* name,
                     std::initializer_list<std::pair<const char16_t*, const char16_t*>> attributes = {}) {
        auto* p = NewElement<T>(&m_doc, name);
        for (const auto& [n, v] : attributes) EXPECT_TRUE(p->SetAttribute(n, v));
        Append(owner, p);
        return p;
    }

private:
    CStyleTestDocument m_doc;
    CXMLElementHolder m_root;
};

inline std::u16string Text(const SStyleText& t) {
    return t.IsNull() ? u"<null>" : std::u16string(t.View());
}

inline std::string Utf8(std::u16string_view s) {
    std::string out;
    for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

}  // namespace styletest
