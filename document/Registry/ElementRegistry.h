// The element registry: the two vocabularies of the transcript format, built once from
// the element catalogue (ElementTable.h).
//
//   DocumentVocabulary()   the root vocabulary of every document (445 names)
//   ParagraphVocabulary()  in force inside an open paragraph (259 names); 151 names stand
//                          in both, with equal kind, class and id but a record each
//   ParagraphContainerVocabulary()
//                          in force for the children of a paragraph container
//                          (office:text, headers, footers): the document vocabulary plus
//                          the two paragraph-level markers vtx:page-hint and
//                          vtx:line-hint, which the gateway writes between paragraphs.
//                          Without it a re-parsed file would turn those markers into
//                          default elements (id 1); with it they come back as the same
//                          classes and ids, and the file's bytes are not touched.
//
// Each name's class is the run-time class registered under its class name (the rule in
// ElementTable.h: "text:p" -> "COOTextP"). Every name has a class of its own: the engine's,
// the styles', the document model's or the element catalogue's (elements/), whose classes
// the registry enters itself (RegisterCatalogueClasses) before it builds the vocabularies.
// Building checks that every name found its class; InitElementRegistry reports false when
// one did not (that name is then served by the engine's default element or text element).
//   EmbeddedDocumentVocabulary()
//                          in force inside an office:document nested in another (an
//                          embedded chart or drawing in a flat document): a closed
//                          vocabulary holding only the two engine names, so the embedded
//                          document's content is kept as plain elements and text, byte for
//                          byte, and none of the transcript's classes (skeleton, body,
//                          styles) acts on it.
// The document, paragraph and container vocabularies carry the 25 namespace bindings of the
// transcript format (COOOfficeDocument::kNamespaces): a document that binds those prefixes
// or namespaces otherwise is refused by the parser instead of being misread.
// The two engine names: "default element" -> CXMLAttributesElement (id 1) and
// "text element" -> CXMLTextHolder (id 2), both kind 2, in both vocabularies.
//
// Building (on the first call of any accessor, or explicitly by InitElementRegistry):
// the engine's, the styles', the catalogue's and the document's run-time classes are entered in the class
// registry first, then the global element-name table is acquired (held until exit) and
// every name entered under its id. The vocabularies are function-local statics: no
// static-initialisation order is involved, and they live until process exit.
//
// Read-only after building; not thread-safe while it is being built (the first call
// happens on the user-interface thread at start-up).
#pragma once

#include <cstdint>
#include <string_view>

#include "XMLlib/Vocabulary/XMLVocabulary.h"

const CXMLVocabulary& DocumentVocabulary();
const CXMLVocabulary& ParagraphVocabulary();
const CXMLVocabulary& ParagraphContainerVocabulary();
const CXMLVocabulary& EmbeddedDocumentVocabulary();

// Builds the registry when it is not built yet; true when every name was entered and every
// id set in the element-name table.
bool InitElementRegistry();

// The descriptor for `name` in `vocabulary`, or the "default element" descriptor when the
// name is unknown (the element keeps its own name; the name table gives it an id of its
// own when it is constructed). Null only when the vocabulary has no default entry.
const SElementDescriptor* FindElementDescriptor(const CXMLVocabulary& vocabulary, std::u16string_view name);
