// The tree-facing part of the document; see XMLSource.h.
#include "Source/XMLSource.h"

RUNTIME_CLASS_IMPLEMENT_ABSTRACT(CXMLSource, CRuntimeObject)

CXMLSource::CXMLSource() = default;

CXMLSource::~CXMLSource() = default;

void CXMLSource::ResetMarkManager() {
    m_markManager.reset();
    m_markManager = std::make_unique<CMarkManager>(kMarkManagerName);
}
