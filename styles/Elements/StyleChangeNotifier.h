// TStyleChangeNotifier: the base of every element whose content a resolved style depends
// on (style elements, property elements and their children). Every change of its
// attributes or children advances the style change counter (Registry/StyleGeneration.h),
// so cached resolved styles built before the change are stale, whichever style they
// belong to (a parent's change reaches its children's caches too).
//
// Attribute changes through SetAttribute count even though the attributes element does
// not mark itself modified for them: a resolved style reads the attribute map.
#pragma once

#include "XMLlib/Attributes/XMLAttributesElement.h"
#include "styles/Registry/StyleGeneration.h"

template <typename Base = CXMLAttributesElement>
class TStyleChangeNotifier : public Base {
public:
    void SetModified() override {
        AdvanceStyleGeneration();
        Base::SetModified();
    }
    bool SetAttribute(const char16_t* name, const char16_t* value) override {
        AdvanceStyleGeneration();
        return Base::SetAttribute(name, value);
    }
    bool RemoveAttribute(const char16_t* name) override {
        AdvanceStyleGeneration();
        return Base::RemoveAttribute(name);
    }
    bool ClearAttributes() override {
        AdvanceStyleGeneration();
        return Base::ClearAttributes();
    }
    bool InsertChild(uint32_t index, CXMLElementBase* child) override {
        AdvanceStyleGeneration();
        return Base::InsertChild(index, child);
    }
    bool ReplaceChild(uint32_t index, CXMLElementBase* child) override {
        AdvanceStyleGeneration();
        return Base::ReplaceChild(index, child);
    }
    bool RemoveChild(uint32_t index, bool keepObject) override {
        AdvanceStyleGeneration();
        return Base::RemoveChild(index, keepObject);
    }
    bool RemoveAllChildren() override {
        AdvanceStyleGeneration();
        return Base::RemoveAllChildren();
    }
    bool SetParent(CXMLElementBase* parent) override {
        AdvanceStyleGeneration();
        return Base::SetParent(parent);
    }
};
