// Page header and footer content: paragraph containers with a typed style:display.
#include <gtest/gtest.h>

#include "XMLlib/Memory/XMLMemory.h"
#include "document/Office/HeaderFooter.h"
#include "document/Registry/ElementRegistry.h"

namespace {

// Checks one header or footer form. T is the class the caller expects for that name, and the cast
// to it is checked only by the COOParagraphContainer kind test.
template <typename T>
void CheckDisplay(const char16_t* name) {
    ASSERT_TRUE(InitElementRegistry());
    const SElementDescriptor* d = DocumentVocabulary().Find(name);
    ASSERT_NE(d, nullptr) << static_cast<int>(name[7]);
    // The element is built from the runtime class the registry holds for the name, so the test
    // checks what the registry maps each form to.
    auto* e = static_cast<CXMLAttributesElement*>(CXMLMemory::Global().NewElement(d->runtimeClass));
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(e->IsKindOf(RUNTIME_CLASS(COOParagraphContainer)));
    auto* hf = static_cast<T*>(e);
    EXPECT_TRUE(hf->m_display);  // shown unless the document says otherwise
    EXPECT_TRUE(hf->SetAttribute(u"style:display", u"false"));
    EXPECT_FALSE(hf->m_display);
    EXPECT_EQ(std::u16string(hf->FindAttributeText(u"style:display")), u"false");
    EXPECT_TRUE(hf->SetAttribute(u"style:display", u"true"));
    EXPECT_TRUE(hf->m_display);
    // The return value is not checked. Only the field is checked: "no" leaves m_display false
    // whether or not the setter reports success.
    hf->SetAttribute(u"style:display", u"no");  // only "true" is true
    EXPECT_FALSE(hf->m_display);
    // Brings m_display back to true, so the SetDisplay step below has a change to show.
    hf->ResetDefaults();
    EXPECT_TRUE(hf->m_display);
    EXPECT_TRUE(hf->SetDisplay(u"false"));  // the named setter is the same step
    EXPECT_FALSE(hf->m_display);
    EXPECT_EQ(std::u16string(hf->FindAttributeText(u"style:display")), u"false");
    CXMLMemory::Global().ReleaseElement(e);
}

// Each left-page form shares the class of its plain form: header-left builds COOStyleHeader, and
// footer-left builds COOStyleFooter.
TEST(HeaderFooter, DisplayFlagOnEveryForm) {
    CheckDisplay<COOStyleHeader>(u"style:header");
    CheckDisplay<COOStyleHeader>(u"style:header-left");
    CheckDisplay<COOStyleFooter>(u"style:footer");
    CheckDisplay<COOStyleFooter>(u"style:footer-left");
}

}  // namespace
