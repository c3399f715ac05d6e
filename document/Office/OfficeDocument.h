// COOOfficeDocument ("office:document"): the root of every transcript. When it has been
// loaded, from a file or created for a new, empty one, its EndLoad makes sure the
// document has the fixed skeleton of a text document, in this order:
//
//   office:meta (holding vtx:uuid, the document's identifier), office:settings,
//   office:scripts, office:font-face-decls, office:styles, office:automatic-styles,
//   office:master-styles (holding one style:master-page), office:body (holding
//   office:text)
//
// the order of the OpenDocument schema. Each is searched as the first child of that name
// whose class is (or derives from) the class the document vocabulary gives for it; a
// missing one is created through an inserter, right after the element found or created
// before it (office:meta at index 0, vtx:uuid at index 0 of office:meta with a new GUID as
// its text, the master page as the last child of office:master-styles). Elements found
// elsewhere stay where they are; an office:scripts found elsewhere (after office:body, where
// earlier versions of this program put it) does not move the place of the next one.
// A root without any attribute also receives office:mimetype, office:version "1.0" and
// the 25 namespace declarations (27 attributes, written in name order). A root with
// attributes that gets a new vtx:uuid also gets the vtx: namespace declaration when it has
// none (a document written by another program), so the saved file stays well-formed.
//
// The root owns the document's style registry (COOGlobalStyles), emptied whenever the root
// is cleared, and keeps pointers to the skeleton elements (children of the tree, not
// owned), valid from EndLoad until Clear.
//
// office:version below 1.0 (text that does not begin with a number included) is refused
// by SetAttribute, which fails the load.
//
// An office:document nested in another (an embedded object of a flat document: a chart in
// draw:object) is content, not a transcript: it gets no skeleton and no attributes, and its
// children are read with EmbeddedDocumentVocabulary, as plain elements.
#pragma once

#include <memory>

#include "XMLlib/Attributes/XMLAttributesElement.h"
#include "styles/Registry/GlobalStyles.h"

class COOOfficeDocument : public CXMLAttributesElement, public IGlobalStylesProvider {
    RUNTIME_CLASS_DECLARE(COOOfficeDocument)
public:
    COOOfficeDocument();
    // All children are removed first; then the registry goes.
    ~COOOfficeDocument() override;

    // The skeleton pointers go null, the style registry is emptied, then the base Clear.
    void Clear() override;
    // The base EndLoad, then, for the document's own root, the skeleton (see the top);
    // false when any step fails.
    bool EndLoad(uint32_t endPosition) override;
    // Nested: EmbeddedDocumentVocabulary; the root: none (the document's own).
    const CXMLVocabulary* GetChildVocabulary(bool* build) override;
    // office:mimetype (text), office:version (number, refused below 1.0); others as text.
    bool SetAttribute(const char16_t* name, const char16_t* value) override;

    COOGlobalStyles* GetGlobalStyles() override { return m_styles.get(); }

    float GetOfficeVersion() const noexcept { return m_officeVersion; }

    // The skeleton (null until EndLoad finds or creates each).
    CXMLElementBase* m_meta = nullptr;
    CXMLElementBase* m_uuid = nullptr;
    CXMLElementBase* m_settings = nullptr;
    CXMLElementBase* m_scripts = nullptr;
    CXMLElementBase* m_fontFaceDecls = nullptr;
    CXMLElementBase* m_officeStyles = nullptr;
    CXMLElementBase* m_automaticStyles = nullptr;
    CXMLElementBase* m_masterStyles = nullptr;
    CXMLElementBase* m_body = nullptr;
    CXMLElementBase* m_officeText = nullptr;

    // The namespace declarations a new document's root receives, in the order they are set.
    struct SNamespace {
        const char16_t* attribute;
        const char16_t* uri;
    };
    static const SNamespace kNamespaces[25];

private:
    void ForgetSkeleton() noexcept;

    float m_officeVersion = 0.0f;
    std::unique_ptr<COOGlobalStyles> m_styles;
};
