// The paragraph container and its text:id record; see ParagraphContainer.h.
#include "document/Text/ParagraphContainer.h"

#include "document/Registry/ElementRegistry.h"
#include "document/Text/TextP.h"

RUNTIME_CLASS_IMPLEMENT_ABSTRACT(COOParagraphContainer, CXMLAttributesElement)

COOParagraphContainer::COOParagraphContainer() = default;

COOParagraphContainer::~COOParagraphContainer() {
    // Children first, while this object is still a container: each paragraph erases its
    // own entries as it is recycled.
    try {
        RemoveAllChildren();
    } catch (...) {}
    DetachAll();
}

void COOParagraphContainer::Clear() {
    // The children go in the base Clear and erase their own entries; paragraphs registered
    // here from elsewhere (moved away with their key) are told to forget it first.
    DetachAll();
    CXMLAttributesElement::Clear();
}

const CXMLVocabulary* COOParagraphContainer::GetChildVocabulary(bool*) {
    return &ParagraphContainerVocabulary();
}

bool COOParagraphContainer::RegisterTextId(const char16_t* idText, COOTextP* paragraph, const char16_t** key) {
    if (!idText || !paragraph) return false;
    const auto it = m_textIds.emplace(std::u16string(idText), paragraph);
    if (key) *key = it->first.c_str();
    return true;
}

bool COOParagraphContainer::UnregisterTextId(const char16_t* key) {
    if (!key) return true;
    for (auto& [text, paragraph] : m_textIds) {
        if (text.c_str() == key) {
            paragraph = nullptr;
            break;
        }
    }
    return true;
}

bool COOParagraphContainer::EraseTextIdEntry(const char16_t* key, const COOTextP* paragraph) noexcept {
    for (auto it = m_textIds.begin(); it != m_textIds.end(); ++it) {
        if (it->first.c_str() == key) {
            if (it->second != paragraph) return false;
            m_textIds.erase(it);
            return true;
        }
    }
    return false;
}

int32_t COOParagraphContainer::UnregisterParagraph(const COOTextP* paragraph) noexcept {
    int32_t erased = 0;
    for (auto it = m_textIds.begin(); it != m_textIds.end();) {
        if (it->second == paragraph) {
            it = m_textIds.erase(it);
            ++erased;
        } else {
            ++it;
        }
    }
    return erased;
}

COOTextP* COOParagraphContainer::FindTextId(std::u16string_view idText) const {
    const auto [first, last] = m_textIds.equal_range(idText);
    for (auto it = first; it != last; ++it)
        if (it->second) return it->second;
    return nullptr;
}

void COOParagraphContainer::DetachAll() noexcept {
    for (auto& [text, paragraph] : m_textIds)
        if (paragraph) paragraph->ForgetTextIdRegistration(this);
    m_textIds.clear();
}
