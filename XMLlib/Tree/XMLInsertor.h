// Inserters: small command objects that create a new child and insert it, keeping the
// node life cycle (take from CXMLMemory, Construct, insert, EndLoad, SetModified, tell the
// parent), so that every new node is bound to its document and marked for the next save.
//
// An element's InsertAt, InsertAfter and InsertBefore run an inserter's Insert. Each
// inserter lives for one insertion, usually on the caller's stack. This header holds the
// base and the deep copy (which CopyFrom uses); the inserters that create elements by name
// from a vocabulary, with text, premade or as mark nodes derive from the same base.
#pragma once

#include <cstdint>

class CXMLElementBase;

class CXMLInsertorBase {
public:
    virtual ~CXMLInsertorBase() = default;

    // False when `index` is above the parent's child count (nothing created); otherwise
    // InsertAtPosition(parent, index, 0, out). File position 0 goes to Construct and
    // EndLoad of the new nodes; their real positions are set when the tree is next saved.
    virtual bool Insert(CXMLElementBase* parent, uint32_t index, CXMLElementBase** out);
    // Creates the new node(s) and inserts at `index`; `out` (may be null) receives the new
    // element on success.
    virtual bool InsertAtPosition(CXMLElementBase* parent, uint32_t index, uint32_t filePosition,
                                  CXMLElementBase** out) = 0;
};

// Inserts a deep copy of a source element: same class, name and element id, the source's
// attributes (through the copy's own SetAttribute, so a typed copy parses what it
// understands), its children copied in order, or its own text; the source holds its content
// meanwhile (HoldContent: a closed paragraph is read for it). Refused: a source with both
// children and own text, and a parent that is the source or lies below it (the copy would
// feed on itself).
class CXMLInsertCopy : public CXMLInsertorBase {
public:
    explicit CXMLInsertCopy(CXMLElementBase* source) : m_source(source) {}
    bool InsertAtPosition(CXMLElementBase* parent, uint32_t index, uint32_t filePosition,
                          CXMLElementBase** out) override;

private:
    CXMLElementBase* m_source;  // not owned
};
