// Checks every row of a catalogue group's table against the class made from it: expanded
// from the group's .def (RowCheck.inc), one test per class. For each typed attribute a new
// element holds the row's default; a sample text given through SetAttribute (after loading)
// and through the named setter lands in that attribute's field with the value its kind's
// parser gives, is stored unchanged and marks the element; ClearAttributes brings the
// default back. Text attributes are stored and marked; a new element's map holds exactly the
// default texts; a name the class does not know is kept by the base and marks nothing.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "XMLlib/Attributes/XMLAttributesElement.h"
#include "XMLlib/DateTime/XMLDateTime.h"
#include "XMLlib/Source/XMLSource.h"
#include "XMLlib/Values/LengthValue.h"

namespace rowcheck {

// A document without bytes: what an element needs to be built (Construct) and live (EndLoad).
class CEmptyDocument : public CXMLSource {
public:
    CEmptyDocument() { SetTracking(false); }
    uint32_t Read(uint32_t, uint32_t, void*) override { return 0; }
    uint32_t GetLength() override { return 0; }
};
inline CEmptyDocument& Doc() {
    static CEmptyDocument doc;
    return doc;
}

inline std::map<std::u16string, std::u16string> MapOf(const CXMLAttributesElement& e) {
    std::map<std::u16string, std::u16string> out;
    for (const auto& [name, value] : e.Attributes())
        out.emplace(std::u16string(name.View()), std::u16string(value.begin(), value.end()));
    return out;
}

inline std::string U8(std::u16string_view s) {
    return std::string(s.begin(), s.end());
}

// Values compared in a form that prints.
inline std::string Show(bool v) {
    return v ? "true" : "false";
}
inline std::string Show(int32_t v) {
    return std::to_string(v);
}
inline std::string Show(uint32_t v) {
    return std::to_string(v);
}
inline std::string Show(double v) {
    return std::to_string(v);
}
inline std::string Show(const SLengthValue& v) {
    return std::to_string(v.value) + "/" + std::to_string(static_cast<int>(v.unit));
}
inline std::string Show(const CXMLDateTime& v) {
    return U8(v.Format(CXMLDateTime::kFormatDateTime));
}
inline CXMLDateTime DateOf(const char16_t* text) {
    CXMLDateTime d;
    if (text) (void)d.Parse(text);
    return d;
}

template <typename C>
class TRowCheck {
public:
    explicit TRowCheck(const char16_t* element) : m_element(element) {}

    template <typename F>
    void Field(const char16_t* name, F C::*field, const F& fallback, const char16_t* sample, const F& expected,
               bool (C::*setter)(const char16_t*)) {
        const std::string where = U8(m_element) + " " + U8(name);
        C fresh;
        EXPECT_EQ(Show(fresh.*field), Show(fallback)) << where << ": default";
        C loaded;
        Load(loaded);
        EXPECT_TRUE(loaded.SetAttribute(name, sample)) << where;
        EXPECT_EQ(Show(loaded.*field), Show(expected)) << where << " = " << U8(sample);
        EXPECT_EQ(Stored(loaded, name), sample) << where;
        EXPECT_TRUE(loaded.IsModified()) << where;
        EXPECT_TRUE(loaded.ClearAttributes());
        EXPECT_EQ(Show(loaded.*field), Show(fallback)) << where << ": after ClearAttributes";
        C named;
        EXPECT_TRUE((named.*setter)(sample)) << where;
        EXPECT_EQ(Show(named.*field), Show(expected)) << where << ": named setter";
    }

    void Text(const char16_t* name, const char16_t* defaultText, bool (C::*setter)(const char16_t*)) {
        const std::string where = U8(m_element) + " " + U8(name);
        if (defaultText) m_defaultTexts.emplace(name, defaultText);
        C loaded;
        Load(loaded);
        EXPECT_TRUE(loaded.SetAttribute(name, u"sample text")) << where;
        EXPECT_EQ(Stored(loaded, name), u"sample text") << where;
        EXPECT_TRUE(loaded.IsModified()) << where;
        C named;
        EXPECT_TRUE((named.*setter)(u"other")) << where;
        EXPECT_EQ(Stored(named, name), u"other") << where;
    }

    void Finish() {
        C fresh;
        EXPECT_EQ(MapOf(fresh), m_defaultTexts) << U8(m_element);
        C loaded;
        Load(loaded);
        EXPECT_TRUE(loaded.SetAttribute(u"nimbrel:unknown", u"kept")) << U8(m_element);
        EXPECT_FALSE(loaded.IsModified()) << U8(m_element);
        EXPECT_EQ(Stored(loaded, u"nimbrel:unknown"), u"kept");
    }

private:
    void Load(C& e) {
        ASSERT_TRUE(e.Construct(&Doc(), m_element, 0, 0));
        ASSERT_TRUE(e.EndLoad(0));
        EXPECT_FALSE(e.IsModified());
    }
    static std::u16string Stored(const C& e, const char16_t* name) {
        const char16_t* t = e.Attributes().FindText(name);
        return t ? std::u16string(t) : std::u16string(u"<absent>");
    }

    const char16_t* m_element;
    std::map<std::u16string, std::u16string> m_defaultTexts;
};

// A class that knows no attribute: an empty map, everything kept as text, nothing marked.
template <typename C>
void CheckBare(const char16_t* element) {
    C fresh;
    EXPECT_TRUE(MapOf(fresh).empty()) << U8(element);
    C loaded;
    ASSERT_TRUE(loaded.Construct(&Doc(), element, 0, 0));
    ASSERT_TRUE(loaded.EndLoad(0));
    EXPECT_TRUE(loaded.SetAttribute(u"text:style-name", u"x")) << U8(element);
    EXPECT_FALSE(loaded.IsModified()) << U8(element);
    EXPECT_EQ(MapOf(loaded).size(), 1u) << U8(element);
}

}  // namespace rowcheck
