// CXMLMarkKeeper: the registry side of placeholder mark nodes (CXMLMark).
//
// A mark node constructed in a document registers itself with the keeper that its
// inserter bound it to, and unregisters when it is cleared or destroyed. The keeper hands
// out counted handles to these nodes (the document source is the keeper; its handle
// operations live with it). This header holds only what a mark node calls.
#pragma once

#include <cstdint>

class CXMLMark;

class CXMLMarkKeeper {
public:
    virtual ~CXMLMarkKeeper() = default;

    // Enters `mark` under a new id (never reused) and writes the id to `id`.
    virtual void RegisterMark(CXMLMark* mark, int32_t* id) = 0;
    // Forgets the element of the mark's entry (the id stays while handles hold it).
    virtual void UnregisterMark(CXMLMark* mark) = 0;
};
