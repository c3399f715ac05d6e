// The inserters that create new children by class (the base and the deep copy are in
// XMLInsertor.h). Each keeps the node life cycle: take from CXMLMemory, Construct, insert,
// EndLoad, SetModified, tell the parent (OnPostChildInsertion), so every new node is bound
// to its document and marked for the next save. An inserter lives for one insertion,
// usually on the caller's stack; the texts it is given are not copied and must outlive it.
//
//   CXMLInsertOne          one new element of a class (or of the class a vocabulary gives
//                          for a name)
//   CXMLInsertTextElement  the same, with text (a text node, or a text-only element)
//   CXMLInsertPremade      an element built beforehand outside the tree, with its subtree
//   CXMLInsertMark         a placeholder mark node bound to its keeper
//
// Failure answers false; a node that was not inserted goes back to CXMLMemory. A node that
// was inserted and only refused by a later hook stays inserted (as the hook decided).
#pragma once

#include <cstdint>
#include <string_view>

#include "XMLlib/Tree/XMLInsertor.h"

class CXMLVocabulary;
class CXMLMarkKeeper;
struct SRuntimeClass;

class CXMLInsertOne : public CXMLInsertorBase {
public:
    // With a class: element id 0. Without one: the class and element id come from the
    // vocabulary's record for `name`; a name the vocabulary does not hold leaves the
    // inserter without a class, and every insertion through it answers false.
    CXMLInsertOne(const char16_t* name, const CXMLVocabulary* vocabulary, const SRuntimeClass* runtimeClass = nullptr);
    // Class and id given directly.
    CXMLInsertOne(const char16_t* name, const SRuntimeClass* runtimeClass, int32_t elementId);

    // 1. NewElement of the class. 2. With a document: Construct, the parent's InsertChild
    // (either failing: the node goes back, false), EndLoad (failing: DeleteChildAt, false),
    // the parent's OnPostChildInsertion (refusal: false, the node stays). 3. Without one:
    // Construct and InsertChild (the node stays suspended). 4. SetModified; out; true.
    bool InsertAtPosition(CXMLElementBase* parent, uint32_t index, uint32_t filePosition,
                          CXMLElementBase** out) override;

    bool HasClass() const noexcept { return m_class != nullptr; }
    const SRuntimeClass* GetClass() const noexcept { return m_class; }
    int32_t GetElementId() const noexcept { return m_elementId; }

protected:
    const char16_t* m_name;  // not copied
    const SRuntimeClass* m_class = nullptr;
    int32_t m_elementId = 0;
};

class CXMLInsertTextElement : public CXMLInsertOne {
public:
    // `length` characters of `text` (may be 0; text may be null then).
    CXMLInsertTextElement(const char16_t* name, const CXMLVocabulary* vocabulary, const SRuntimeClass* runtimeClass,
                          const char16_t* text, int32_t length);
    CXMLInsertTextElement(const char16_t* name, const SRuntimeClass* runtimeClass, int32_t elementId,
                          const char16_t* text, int32_t length);

    // 1. NewElement, Construct (the parent's document or none). 2. The text appended (its
    // length exactly; a class that holds no text fails). 3. With a document: EndLoad.
    // 4. SetModified, then the parent's InsertChild. 5. out; with a document the parent's
    // OnPostChildInsertion decides. Failures before the insertion give the node back.
    bool InsertAtPosition(CXMLElementBase* parent, uint32_t index, uint32_t filePosition,
                          CXMLElementBase** out) override;

private:
    const char16_t* m_text;  // not copied
    int32_t m_length;
};

class CXMLInsertPremade : public CXMLInsertorBase {
public:
    explicit CXMLInsertPremade(CXMLElementBase* element) : m_element(element) {}

    // 1. The parent's InsertChild. 2. With a document: AttachTree (failing: the element is
    // taken out again and stays the caller's; false), SetModified, and the parent's
    // OnPostChildInsertion decides. 3. out; true.
    bool InsertAtPosition(CXMLElementBase* parent, uint32_t index, uint32_t filePosition,
                          CXMLElementBase** out) override;
    // Called for every element of the subtree as it is bound; true here.
    virtual bool OnAttachElement(CXMLElementBase* element);

protected:
    // Construct (the parent's document, the element's own name and id), OnAttachElement,
    // then each child in order (AttachTree, then the element's OnPostChildInsertion when it
    // has a document), then EndLoad and SetModified; false at the first failing step.
    bool AttachTree(CXMLElementBase* element, CXMLElementBase* parent, uint32_t filePosition);

private:
    CXMLElementBase* m_element;  // the caller's until inserted
};

class CXMLInsertMark : public CXMLInsertorBase {
public:
    // A mark node of `runtimeClass` (a CXMLMark class; the mark class when null).
    CXMLInsertMark(CXMLMarkKeeper* keeper, const char16_t* name = nullptr, const SRuntimeClass* runtimeClass = nullptr,
                   int32_t elementId = 0);

    // NewElement, bound to the keeper, Construct with the parent's document (EndLoad at once
    // when there is one), SetModified, the parent's InsertChild at `index`; the node goes
    // back when construction or insertion fails.
    bool InsertAtPosition(CXMLElementBase* parent, uint32_t index, uint32_t filePosition,
                          CXMLElementBase** out) override;

private:
    CXMLMarkKeeper* m_keeper;
    const char16_t* m_name;
    const SRuntimeClass* m_class;
    int32_t m_elementId;
};
