// TTextOnlyElement: an element whose whole content is text (a steno stamp, a title, a
// note), holding it in a CTextHolderImpl as its second base.
//
//     class CPlaceholderTextElement : public TTextOnlyElement<> { ... };
//     // text-only with typed attributes (Attributes/TypedAttributes.h):
//     class COOVtxSteno : public TTextOnlyElement<TTypedAttributes<COOVtxSteno>> { ... };
//
// Its text operations answer through the buffer: AppendText and SetText mark the element
// modified first (no effect while it is being built, so the parser filling a new element
// marks nothing); ClearText does not mark; GetText is the buffer (null when none);
// GetTextLength drops trailing NULs. Clear (through the element's Clear) empties the text.
//
// An element whose content holds more than its text (an element inside it, which the
// parser keeps no object for: HoldsContentNotInTree) keeps its text as read: AppendText
// (null), SetText and ClearText (false) refuse to change it while it is not being built,
// since its text alone cannot stand for that content and the save keeps the content's
// bytes as they are.
#pragma once

#include "XMLlib/Attributes/XMLAttributesElement.h"
#include "XMLlib/Text/TextHolderImpl.h"

template <typename Base = CXMLAttributesElement>
class TTextOnlyElement : public Base, public CTextHolderImpl {
public:
    char16_t* AppendText(int32_t count) override {
        if (TextIsFixed()) return nullptr;
        this->SetModified();
        return CTextHolderImpl::AppendText(count);
    }
    bool SetText(const char16_t* text) override {
        if (TextIsFixed()) return false;
        this->SetModified();
        return CTextHolderImpl::SetText(text);
    }
    bool ClearText() override {
        if (TextIsFixed()) return false;
        return CTextHolderImpl::ClearText();
    }
    const char16_t* GetText() const override { return GetBuffer(); }
    int32_t GetTextLength() override { return GetLength(); }

private:
    // See the top: content beside the text that the tree does not hold, outside a build.
    bool TextIsFixed() const noexcept { return this->HoldsContentNotInTree() && !this->IsSuspended(); }
};
