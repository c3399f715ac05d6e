// Placeholder element classes; see PlaceholderElements.h.
#include "document/Registry/PlaceholderElements.h"

// The paragraph-container placeholder has COOParagraphContainer as its run-time parent, so
// paragraphs under it pass GetParagraphContainer.
RUNTIME_CLASS_IMPLEMENT(COOPlaceholderElement, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOPlaceholderTextElement, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOPlaceholderParagraphContainer, COOParagraphContainer)
