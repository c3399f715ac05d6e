// Small tree helpers shared by the transcript writer and the KR2 parser: what kind of
// node an element is, appending a child by name from a vocabulary, and the backward walk
// from the end of the text.
#pragma once

#include <cstdint>
#include <functional>

class CXMLElementBase;
class CXMLVocabulary;

namespace TranscriptTree {

bool IsTextNode(const CXMLElementBase* e);
bool IsParagraph(const CXMLElementBase* e);
bool IsLineBreak(const CXMLElementBase* e);
bool IsPageHint(const CXMLElementBase* e);
bool IsSpaces(const CXMLElementBase* e);
bool IsSteno(const CXMLElementBase* e);

// A new child of the class `vocabulary` gives for `name`, inserted at `index` (at the end
// for AppendChild); the child, or null when it cannot be made or inserted.
CXMLElementBase* InsertChildAt(CXMLElementBase* parent, uint32_t index, const char16_t* name,
                               const CXMLVocabulary& vocabulary);
CXMLElementBase* AppendChild(CXMLElementBase* parent, const char16_t* name, const CXMLVocabulary& vocabulary);
// Removes the child at `index` of `parent` (the element a backspace or the page's last
// line break stands on), with its subtree. False when there is no such child.
bool DeleteAtLocation(CXMLElementBase* parent, uint32_t index);

enum class EWalkPlace {
    kParagraphEnd,  // about to enter a paragraph from its end
    kElement,  // an element (a child of a paragraph, or of the container)
    kParagraphStart,  // every child of the paragraph has been seen
    kContainerStart,  // the start of the container: nothing more before it
};
// Visits `container`'s content from its end towards its start, entering paragraphs (held
// open while inside them); the visitor returns false to stop. Elements must not be
// removed except the one being visited, and the walk must stop right after a change.
void WalkBackward(CXMLElementBase* container, const std::function<bool(CXMLElementBase*, EWalkPlace)>& visit);

}  // namespace TranscriptTree
