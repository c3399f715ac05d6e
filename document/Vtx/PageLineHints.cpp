// The page and line markers; see PageLineHints.h.
#include "document/Vtx/PageLineHints.h"

RUNTIME_CLASS_IMPLEMENT(COOVtxPageHint, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOVtxLineHint, CXMLAttributesElement)
