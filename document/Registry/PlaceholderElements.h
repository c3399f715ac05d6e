// Placeholder element classes: what the registry builds for a name whose own class has not
// been written yet. They keep the element's name and id (as every element does) and every
// attribute as text, so a document holding such elements loads and saves unchanged; the
// text-only placeholder also holds the element's text, so the parser can fill it.
#pragma once

#include "XMLlib/Attributes/XMLAttributesElement.h"
#include "XMLlib/Text/TextOnlyElement.h"
#include "document/Text/ParagraphContainer.h"

// For names of content kind 0 and 2.
class COOPlaceholderElement : public CXMLAttributesElement {
    RUNTIME_CLASS_DECLARE(COOPlaceholderElement)
public:
    COOPlaceholderElement() = default;
};

// For names of content kind 1 (and the one kind-2 name whose class holds text).
class COOPlaceholderTextElement : public TTextOnlyElement<> {
    RUNTIME_CLASS_DECLARE(COOPlaceholderTextElement)
public:
    COOPlaceholderTextElement() = default;
};

// For the page header and footer names (style:header, style:footer and their left-page
// forms) while no class of their own is registered: paragraphs live under them, so the
// placeholder is a paragraph container, and documents with headers and footers load.
class COOPlaceholderParagraphContainer : public COOParagraphContainer {
    RUNTIME_CLASS_DECLARE(COOPlaceholderParagraphContainer)
public:
    COOPlaceholderParagraphContainer() = default;
};
