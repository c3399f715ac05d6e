// The document root and its skeleton; see OfficeDocument.h.
#include "document/Office/OfficeDocument.h"

#include <string>

#include "XMLlib/Attributes/TypedAttributes.h"
#include "XMLlib/Tree/Inserters.h"
#include "XMLlib/Values/NumberText.h"
#include "document/Office/Guid.h"
#include "document/Office/OfficeText.h"
#include "document/Registry/ElementRegistry.h"

RUNTIME_CLASS_IMPLEMENT(COOOfficeDocument, CXMLAttributesElement)

const COOOfficeDocument::SNamespace COOOfficeDocument::kNamespaces[25] = {
    {u"xmlns:chart", u"urn:oasis:names:tc:opendocument:xmlns:chart:1.0"},
    {u"xmlns:config", u"urn:oasis:names:tc:opendocument:xmlns:config:1.0"},
    {u"xmlns:dc", u"http://purl.org/dc/elements/1.1/"},
    {u"xmlns:dom", u"http://www.w3.org/2001/xml-events"},
    {u"xmlns:dr3d", u"urn:oasis:names:tc:opendocument:xmlns:dr3d:1.0"},
    {u"xmlns:draw", u"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"},
    {u"xmlns:fo", u"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"},
    {u"xmlns:form", u"urn:oasis:names:tc:opendocument:xmlns:form:1.0"},
    {u"xmlns:math", u"http://www.w3.org/1998/Math/MathML"},
    {u"xmlns:meta", u"urn:oasis:names:tc:opendocument:xmlns:meta:1.0"},
    {u"xmlns:number", u"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"},
    {u"xmlns:office", u"urn:oasis:names:tc:opendocument:xmlns:office:1.0"},
    {u"xmlns:ooo", u"http://openoffice.org/2004/office"},
    {u"xmlns:oooc", u"http://openoffice.org/2004/calc"},
    {u"xmlns:ooow", u"http://openoffice.org/2004/writer"},
    {u"xmlns:script", u"urn:oasis:names:tc:opendocument:xmlns:script:1.0"},
    {u"xmlns:style", u"urn:oasis:names:tc:opendocument:xmlns:style:1.0"},
    {u"xmlns:svg", u"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"},
    {u"xmlns:table", u"urn:oasis:names:tc:opendocument:xmlns:table:1.0"},
    {u"xmlns:text", u"urn:oasis:names:tc:opendocument:xmlns:text:1.0"},
    {u"xmlns:xforms", u"http://www.w3.org/2002/xforms"},
    {u"xmlns:xlink", u"http://www.w3.org/1999/xlink"},
    {u"xmlns:xsd", u"http://www.w3.org/2001/XMLSchema"},
    {u"xmlns:xsi", u"http://www.w3.org/2001/XMLSchema-instance"},
    {u"xmlns:vtx", u"urn:vellory:names:tc:opendocument:xmlns:vtx:draft"},
};

namespace {

// The first child of `parent` named `name` whose class is or derives from the class the
// document vocabulary gives for the name; its index in `index`.
CXMLElementBase* FindChildOfClass(CXMLElementBase* parent, const char16_t* name, uint32_t* index) {
    const SElementDescriptor* d = DocumentVocabulary().Find(name);
    if (!parent || !d) return nullptr;
    const int32_t count = parent->GetChildCount();
    for (int32_t i = 0; i < count; ++i) {
        CXMLElementBase* child = parent->GetChild(static_cast<uint32_t>(i));
        const char16_t* childName = child ? child->GetName() : nullptr;
        if (childName && std::u16string_view(childName) == name && child->IsKindOf(d->runtimeClass)) {
            if (index) *index = static_cast<uint32_t>(i);
            return child;
        }
    }
    return nullptr;
}

// Finds the element, or creates it at `at` (class and id from the document vocabulary).
// The result's index is written to `index`; null when the insertion fails.
CXMLElementBase* FindOrCreate(CXMLElementBase* parent, const char16_t* name, uint32_t at, uint32_t* index) {
    if (CXMLElementBase* found = FindChildOfClass(parent, name, index)) return found;
    CXMLInsertOne inserter(name, &DocumentVocabulary());
    CXMLElementBase* created = nullptr;
    if (!inserter.HasClass() || !parent->InsertAt(at, inserter, &created) || !created) return nullptr;
    if (index) *index = at;
    return created;
}

}  // namespace

COOOfficeDocument::COOOfficeDocument() : m_styles(std::make_unique<COOGlobalStyles>()) {}

COOOfficeDocument::~COOOfficeDocument() {
    // Style elements leave the registry as they go, so the registry must outlive them.
    try {
        RemoveAllChildren();
    } catch (...) {}
    ForgetSkeleton();
}

void COOOfficeDocument::ForgetSkeleton() noexcept {
    m_meta = m_uuid = m_settings = m_scripts = m_fontFaceDecls = nullptr;
    m_officeStyles = m_automaticStyles = m_masterStyles = m_body = m_officeText = nullptr;
}

void COOOfficeDocument::Clear() {
    ForgetSkeleton();
    if (m_styles) m_styles->RemoveAll();
    CXMLAttributesElement::Clear();
    m_officeVersion = 0.0f;
}

bool COOOfficeDocument::SetAttribute(const char16_t* name, const char16_t* value) {
    if (!name || !value) return false;
    const std::u16string_view n(name);
    if (n == u"office:mimetype") return SetTextAttribute(*this, u"office:mimetype", value);
    if (n == u"office:version") {
        m_officeVersion = ReadLeadingFloat(value);
        if (!(m_officeVersion >= 1.0f)) return false;
        return SetTextAttribute(*this, u"office:version", value);
    }
    return CXMLAttributesElement::SetAttribute(name, value);
}

const CXMLVocabulary* COOOfficeDocument::GetChildVocabulary(bool* build) {
    if (!GetParent()) return CXMLAttributesElement::GetChildVocabulary(build);
    return &EmbeddedDocumentVocabulary();
}

bool COOOfficeDocument::EndLoad(uint32_t endPosition) {
    ForgetSkeleton();
    if (!CXMLAttributesElement::EndLoad(endPosition)) return false;
    // An embedded document is content of the transcript, kept as it is.
    if (GetParent()) return true;
    uint32_t i = 0;

    // 1-2. The metadata container and the document's identifier.
    if (!(m_meta = FindOrCreate(this, u"office:meta", 0, &i))) return false;
    uint32_t uuidIndex = 0;
    m_uuid = FindChildOfClass(m_meta, u"vtx:uuid", &uuidIndex);
    if (!m_uuid) {
        if (!(m_uuid = FindOrCreate(m_meta, u"vtx:uuid", 0, &uuidIndex))) return false;
        const std::u16string guid = NewGuidString();
        if (!m_uuid->SetText(guid.c_str())) return false;
        // A document written by another program (LibreOffice) declares no vtx: namespace;
        // without the declaration the identifier added here would leave the saved file
        // without a namespace for its prefix, which XML readers refuse.
        if (!Attributes().empty() && !FindAttributeText(u"xmlns:vtx")) {
            for (const SNamespace& ns : kNamespaces)
                if (std::u16string_view(ns.attribute) == u"xmlns:vtx" && !SetTextAttribute(*this, u"xmlns:vtx", ns.uri))
                    return false;
        }
    }
    // 3-8. Each right after the one before it. The scripts container stands between the
    // settings and the font faces, where OpenDocument readers expect it; one found
    // elsewhere (after the body, as this program once wrote it) stays there, and the chain
    // goes on from the settings.
    if (!(m_settings = FindOrCreate(this, u"office:settings", i + 1, &i))) return false;
    uint32_t scriptsIndex = 0;
    if (!(m_scripts = FindOrCreate(this, u"office:scripts", i + 1, &scriptsIndex))) return false;
    if (scriptsIndex == i + 1) i = scriptsIndex;
    if (!(m_fontFaceDecls = FindOrCreate(this, u"office:font-face-decls", i + 1, &i))) return false;
    if (!(m_officeStyles = FindOrCreate(this, u"office:styles", i + 1, &i))) return false;
    if (!(m_automaticStyles = FindOrCreate(this, u"office:automatic-styles", i + 1, &i))) return false;
    if (!(m_masterStyles = FindOrCreate(this, u"office:master-styles", i + 1, &i))) return false;
    // 9. One master page, the last child of the master styles.
    uint32_t pageIndex = 0;
    if (!FindOrCreate(m_masterStyles, u"style:master-page", static_cast<uint32_t>(m_masterStyles->GetChildCount()),
                      &pageIndex))
        return false;
    // 10-11. The body (whose EndLoad makes its office:text) and its office:text.
    if (!(m_body = FindOrCreate(this, u"office:body", i + 1, &i))) return false;
    auto* body = m_body->IsKindOf(RUNTIME_CLASS(COOOfficeBody)) ? static_cast<COOOfficeBody*>(m_body) : nullptr;
    if (!body || !(m_officeText = body->GetOfficeText())) return false;

    // 12. A root without attributes: MIME type, version and namespace declarations.
    if (!Attributes().empty()) return true;
    if (!SetAttribute(u"office:mimetype", u"application/vnd.oasis.opendocument.text") ||
        !SetAttribute(u"office:version", u"1.0"))
        return false;
    for (const SNamespace& ns : kNamespaces)
        if (!SetAttribute(ns.attribute, ns.uri)) return false;
    return true;
}
