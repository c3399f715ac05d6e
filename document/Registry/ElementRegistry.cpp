// The element registry; see ElementRegistry.h.
#include "document/Registry/ElementRegistry.h"

#include "XMLlib/Attributes/XMLAttributesElement.h"
#include "XMLlib/Names/XMLNameTable.h"
#include "XMLlib/Runtime/EngineClasses.h"
#include "XMLlib/Text/XMLTextHolder.h"
#include "XMLlib/Tree/XMLElementBase.h"
#include "document/DocumentClasses.h"
#include "document/Office/OfficeDocument.h"
#include "document/Registry/ElementTable.h"
#include "elements/Catalogue/CatalogueClasses.h"
#include "platform/text_codec.h"
#include "styles/StyleClasses.h"

namespace {

// The class registered under the name's class name, when it is a creatable element class;
// null otherwise (a name without a class of its own is a fault of the build: the registry
// then reports failure and the name is served by the engine's default element).
const SRuntimeClass* ClassFor(std::u16string_view name) {
    // The class is looked up under the name built by ElementClassName, for example "COOTextP" for
    // "text:p".
    const SRuntimeClass* rc = FindRuntimeClass(ElementClassName(name));
    // Only creatable element classes qualify, so a name that resolves to an abstract class such as
    // COOParagraphContainer falls back like a name with no class.
    if (rc && rc->IsCreatable() && rc->IsDerivedFrom(RUNTIME_CLASS(CXMLElementBase))) return rc;
    return nullptr;
}

class CElementRegistry {
public:
    CElementRegistry() {
        // Classes first, so that every name finds the class written for it.
        RegisterXMLEngineClasses();
        RegisterStyleClasses();
        bool ok = RegisterCatalogueClasses();
        // The call comes before "&& ok", so each registration runs even when an earlier one has
        // failed.
        ok = RegisterDocumentClasses() && ok;
        // Acquired here and released only in the destructor, after the vocabularies are cleared.
        CXMLNameTable& names = AcquireElementNameTable();
        // Each entry goes into the vocabulary and also sets the name's id in the shared name
        // table; a name entered in several vocabularies sets the same id each time.
        const auto enter = [&](CXMLVocabulary& v, std::u16string_view name, EContentKind kind, const SRuntimeClass* rc,
                               int32_t id) {
            ok = v.Add(name, kind, rc, id) && ok;
            ok = names.SetName(name, id) && ok;
        };
        const auto engine = [&](CXMLVocabulary& v) {
            enter(v, CXMLVocabulary::kDefaultElementName, ContentElements, RUNTIME_CLASS(CXMLAttributesElement),
                  CXMLElementBase::kDefaultElementId);
            enter(v, CXMLVocabulary::kTextElementName, ContentElements, RUNTIME_CLASS(CXMLTextHolder),
                  CXMLElementBase::kTextElementId);
        };
        const auto rows = ElementTableRows();
        const auto ids = ElementTableIds();
        // Each of the four vocabularies gets the default element (id 1) and the text element (id
        // 2).
        engine(m_document);
        engine(m_paragraph);
        engine(m_container);
        engine(m_embedded);
        // Closed once it holds only the two engine names; it also gets no namespace bindings from
        // the loop below.
        m_embedded.SetClosed(true);
        for (const COOOfficeDocument::SNamespace& ns : COOOfficeDocument::kNamespaces) {
            const std::string attribute = nimbrel::platform::Utf16ToUtf8(ns.attribute);
            // The prefix is what follows the first colon, so "xmlns:text" gives "text"; without a
            // colon, find returns npos, npos + 1 wraps to 0, and the whole string is used.
            const std::string prefix = attribute.substr(attribute.find(':') + 1);
            const std::string uri = nimbrel::platform::Utf16ToUtf8(ns.uri);
            for (CXMLVocabulary* v : {&m_document, &m_paragraph, &m_container}) ok = v->AddNamespace(prefix, uri) && ok;
        }
        for (size_t i = 0; i < rows.size(); ++i) {
            const SElementTableRow& row = rows[i];
            const auto kind = static_cast<EContentKind>(row.kind);
            const SRuntimeClass* rc = ClassFor(row.name);
            // A name without a usable class makes the whole build report failure, but it is still
            // entered with an engine class so documents keep loading.
            if (!rc) {
                ok = false;
                rc = kind == ContentText ? RUNTIME_CLASS(CXMLTextHolder) : RUNTIME_CLASS(CXMLAttributesElement);
            }
            // Document names go into both the document and the container vocabularies; the
            // container differs only by the two hints.
            if (row.InDocument()) {
                enter(m_document, row.name, kind, rc, ids[i]);
                enter(m_container, row.name, kind, rc, ids[i]);
            } else if (std::u16string_view(row.name) == u"vtx:page-hint" ||
                       std::u16string_view(row.name) == u"vtx:line-hint") {
                enter(m_container, row.name, kind, rc, ids[i]);
            }
            if (row.InParagraph()) enter(m_paragraph, row.name, kind, rc, ids[i]);
        }
        // Recorded once at build time; InitElementRegistry only returns it.
        m_ok = ok;
    }
    ~CElementRegistry() {
        m_document.Clear();
        m_paragraph.Clear();
        m_container.Clear();
        m_embedded.Clear();
        ReleaseElementNameTable();
    }
    CElementRegistry(const CElementRegistry&) = delete;
    CElementRegistry& operator=(const CElementRegistry&) = delete;

    CXMLVocabulary m_document;
    CXMLVocabulary m_paragraph;
    CXMLVocabulary m_container;
    CXMLVocabulary m_embedded;
    bool m_ok = false;
};

CElementRegistry& Registry() {
    // Built on the first call of any accessor and destroyed at process exit.
    static CElementRegistry registry;
    return registry;
}

}  // namespace

const CXMLVocabulary& DocumentVocabulary() {
    return Registry().m_document;
}
const CXMLVocabulary& ParagraphVocabulary() {
    return Registry().m_paragraph;
}
const CXMLVocabulary& ParagraphContainerVocabulary() {
    return Registry().m_container;
}
const CXMLVocabulary& EmbeddedDocumentVocabulary() {
    return Registry().m_embedded;
}

bool InitElementRegistry() {
    return Registry().m_ok;
}

const SElementDescriptor* FindElementDescriptor(const CXMLVocabulary& vocabulary, std::u16string_view name) {
    // An unknown name gets the vocabulary's default-element descriptor rather than null.
    return vocabulary.FindOrDefault(name);
}
