// The two markers the gateway places in the transcript, recognised by the paginator by
// element id; no attributes of their own:
//   COOVtxPageHint ("vtx:page-hint", id 9)  a new page starts here; written before the
//                                           first paragraph of a page, between paragraphs
//   COOVtxLineHint ("vtx:line-hint", id 8)  a new line starts here
// They belong to the paragraph vocabulary; a paragraph container reads its children with a
// vocabulary that also holds them (Registry/ElementRegistry.h), so a page hint between
// paragraphs is the same element after the file is read again.
#pragma once

#include "XMLlib/Attributes/XMLAttributesElement.h"

class COOVtxPageHint : public CXMLAttributesElement {
    RUNTIME_CLASS_DECLARE(COOVtxPageHint)
public:
    static constexpr int32_t kElementId = 9;
    COOVtxPageHint() = default;
};

class COOVtxLineHint : public CXMLAttributesElement {
    RUNTIME_CLASS_DECLARE(COOVtxLineHint)
public:
    static constexpr int32_t kElementId = 8;
    COOVtxLineHint() = default;
};
