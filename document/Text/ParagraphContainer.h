// COOParagraphContainer: the base of every element under which paragraphs live
// (office:text, and the page headers and footers), holding the text:id record of its
// paragraphs.
//
// The text:id record maps an id text to the paragraph that registered it. Every entry
// holds the container's own copy of the text; the same text may be registered more than
// once. The record and the paragraphs keep each other consistent, so nothing dangles:
//   - a paragraph registers through COOTextP::SetTextId and keeps a pointer to the copy
//     (its key) and to this container;
//   - a paragraph that is cleared, recycled, re-registered or destroyed erases its own
//     entries (UnregisterParagraph, by element identity);
//   - a container that is cleared or destroyed first lets its children go (each erases its
//     entries), then tells any paragraph still registered to forget its key.
//
// Children of a container are read with ParagraphContainerVocabulary(): the document
// vocabulary plus the page and line hints that stand between paragraphs (see
// Registry/ElementRegistry.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "XMLlib/Attributes/XMLAttributesElement.h"

class COOTextP;

class COOParagraphContainer : public CXMLAttributesElement {
    RUNTIME_CLASS_DECLARE(COOParagraphContainer)
public:
    COOParagraphContainer();
    // Lets every child go, then detaches the paragraphs still registered.
    ~COOParagraphContainer() override;

    // Detaches every registered paragraph and empties the record, then the base Clear.
    void Clear() override;
    // The container vocabulary (see the top); `build` is left as the caller preset it.
    const CXMLVocabulary* GetChildVocabulary(bool* build) override;

    // Adds an entry {own copy of `idText`, paragraph} and writes the copy's address to
    // `key`; false for a null text or paragraph.
    virtual bool RegisterTextId(const char16_t* idText, COOTextP* paragraph, const char16_t** key);
    // When `key` is one handed out by this container, its entry stays but names no
    // paragraph any more; true.
    virtual bool UnregisterTextId(const char16_t* key);

    // Erases every entry that names `paragraph` (by identity); the number erased.
    int32_t UnregisterParagraph(const COOTextP* paragraph) noexcept;
    // Erases the entry whose copy is `key` when it names `paragraph`; true when erased.
    bool EraseTextIdEntry(const char16_t* key, const COOTextP* paragraph) noexcept;
    // The first paragraph registered under exactly `idText` that is still attached, or null.
    COOTextP* FindTextId(std::u16string_view idText) const;
    // Entries in the record (detached ones included).
    size_t GetTextIdCount() const noexcept { return m_textIds.size(); }

private:
    void DetachAll() noexcept;

    std::multimap<std::u16string, COOTextP*, std::less<>> m_textIds;
};
