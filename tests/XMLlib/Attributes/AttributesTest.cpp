// Attributes: map order and escaping (read back by Python's XML parser), the plain
// SetAttribute rules, the typed-attribute kit (every kind, defaults, recycling, nesting,
// value setters) and text-only elements.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "XMLlib/Attributes/TypedAttributes.h"
#include "XMLlib/Output/XMLStringOutput.h"
#include "XMLlib/Text/TextOnlyElement.h"
#include "tests/XMLlib/Support/XMLTestSupport.h"

using namespace xmltest;

// ---- test classes (at namespace scope: their run-time records are defined here) ----

constexpr SKeywordEntry kTestWrapRows[] = {{u"none", 0}, {u"left", 1}, {u"right", 2}};
// Keyword rows pair each text with its value. The parse test shows the match is case-sensitive:
// "Right" does not give 2.
constexpr SKeywordTable kTestWrap{kTestWrapRows, 0};

// The constructor calls ResetDefaults, so even an object made by CreateObject, with no Construct,
// holds the row defaults.
class CTestTyped : public TTypedAttributes<CTestTyped> {
    RUNTIME_CLASS_DECLARE(CTestTyped)
public:
    CTestTyped() { ResetDefaults(); }
    static std::span<const TAttributeRow<CTestTyped>> AttributeRows() noexcept;

    bool SetTestNameText(const char16_t* text) { return SetTextAttribute(*this, u"test:name", text); }
    bool SetTestWidthValue(SLengthValue v) { return SetLengthAttributeValue(*this, u"test:width", v, m_width); }

    // Each field is filled by its row, and ResetDefaults sets the starting value. For example,
    // m_count starts at 7, not at the 0 written here.
    bool m_flag = false;
    int32_t m_count = 0;
    float m_scale = 0;
    SLengthValue m_width;
    uint32_t m_color = 0;
    int32_t m_wrap = 0;
    CXMLDateTime m_date;
};
RUNTIME_CLASS_IMPLEMENT(CTestTyped, CXMLAttributesElement)

namespace {
using TypedRow = TAttributeRow<CTestTyped>;
// Typed rows set fields. The Text row for test:mode with a default is the only one that leaves
// stored text on a fresh element, which is why its map has size 1. test:name has no default, so
// nothing is stored for it.
constexpr TypedRow kTypedRows[] = {
    TypedRow::Bool(u"test:flag", &CTestTyped::m_flag, true),
    TypedRow::Int(u"test:count", &CTestTyped::m_count, 7),
    TypedRow::Float(u"test:scale", &CTestTyped::m_scale, 1.5f),
    TypedRow::Length(u"test:width", &CTestTyped::m_width),
    TypedRow::Color(u"test:color", &CTestTyped::m_color, kColorTransparent),
    TypedRow::Keyword(u"test:wrap", &CTestTyped::m_wrap, kTestWrap),
    TypedRow::DateTime(u"test:date", &CTestTyped::m_date),
    TypedRow::Text(u"test:mode", u"auto"),
    TypedRow::Text(u"test:name"),
};
}  // namespace
// Returns a span over the static table. Keys for interpreted attributes point at these literals
// rather than at copies.
std::span<const TAttributeRow<CTestTyped>> CTestTyped::AttributeRows() noexcept {
    return kTypedRows;
}

// A class nested on a typed class: its own rows first, then the base's.
class CTestTypedChild : public TTypedAttributes<CTestTypedChild, CTestTyped> {
    RUNTIME_CLASS_DECLARE(CTestTypedChild)
public:
    // The child's ResetDefaults applies the base's rows too, as the nested test shows with m_count
    // of 7.
    CTestTypedChild() { ResetDefaults(); }
    static std::span<const TAttributeRow<CTestTypedChild>> AttributeRows() noexcept;
    int32_t m_level = 0;
};
RUNTIME_CLASS_IMPLEMENT(CTestTypedChild, CTestTyped)

namespace {
using ChildRow = TAttributeRow<CTestTypedChild>;
// child:width targets the base's m_width, so both test:width and child:width fill the same field.
constexpr ChildRow kChildRows[] = {
    ChildRow::Int(u"child:level", &CTestTypedChild::m_level, 3),
    ChildRow::Length(u"child:width", &CTestTypedChild::m_width),  // a field of the base class
};
}  // namespace
std::span<const TAttributeRow<CTestTypedChild>> CTestTypedChild::AttributeRows() noexcept {
    return kChildRows;
}

// A text-only element over the default template argument, with no typed attributes.
class CTestTextOnly : public TTextOnlyElement<> {
    RUNTIME_CLASS_DECLARE(CTestTextOnly)
};
RUNTIME_CLASS_IMPLEMENT(CTestTextOnly, CXMLAttributesElement)

// Text-only and typed at once, as a steno stamp or a note is.
class CTestTypedText : public TTextOnlyElement<TTypedAttributes<CTestTypedText>> {
    RUNTIME_CLASS_DECLARE(CTestTypedText)
public:
    CTestTypedText() { ResetDefaults(); }
    static std::span<const TAttributeRow<CTestTypedText>> AttributeRows() noexcept;
    int32_t m_stamp = 0;
};
RUNTIME_CLASS_IMPLEMENT(CTestTypedText, CXMLAttributesElement)

namespace {
using TextRow = TAttributeRow<CTestTypedText>;
// The default of -1 lets the combined test tell a reset from a parsed value.
constexpr TextRow kTextRows[] = {TextRow::Int(u"vtx:stamp", &CTestTypedText::m_stamp, -1)};
}  // namespace
std::span<const TAttributeRow<CTestTypedText>> CTestTypedText::AttributeRows() noexcept {
    return kTextRows;
}

namespace {

// Takes an element of class T from the global memory and constructs it in doc. With live set it
// also ends the load. Before EndLoad the element counts as being built, and typed setters do not
// mark it.
template <typename T>
T* NewOf(CXMLSource* doc, const char16_t* name, bool live) {
    auto* e = static_cast<T*>(CXMLMemory::Global().NewElement(RUNTIME_CLASS(T)));
    EXPECT_TRUE(e->Construct(doc, name, 40, 0));
    if (live) {
        EXPECT_TRUE(e->EndLoad(0));
    }
    return e;
}

// Serialises the element and returns the text as UTF-8.
std::string Written(CXMLElementBase* e) {
    CXMLStringOutput out;
    EXPECT_TRUE(e->WriteXml(out));
    return out.Utf8();
}

// Python's own XML parser reads the written text back: tag, attributes in document order,
// and text, as one line of JSON per element.
const char* const kReadBackScript = R"PY(
import sys, json, xml.etree.ElementTree as ET
root = ET.fromstring(sys.stdin.buffer.read())
for e in root.iter():
    print(json.dumps([e.tag, list(e.attrib.items()), e.text]))
)PY";

std::string Json(const std::u16string& s) {
    std::string out = "\"";
    for (char16_t c : s) {
        if (c == u'"' || c == u'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == u'\n') {
            out += "\\n";
        } else if (c == u'\r') {
            out += "\\r";
        } else if (c == u'\t') {
            out += "\\t";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            out += buf;
        }
    }
    return out + "\"";
}

TEST(AttributeMap, AttributesAreWrittenInOrdinalNameOrderAndEscaped) {
    CTestSource doc(false);
    CXMLElementHolder e(NewOf<CXMLAttributesElement>(&doc, u"t", true));
    // Holds each XML escape case: a quote, &, <, >, an apostrophe, tab, newline and CR. It also
    // has U+0001, U+FFFE and a lone high surrogate, which XML cannot carry, followed by a valid
    // pair.
    const std::u16string nasty = u"q\"a&l<g>'t\tn\nr\rc\x01x\xFFFE\xD800y\xD83D\xDE00";
    ASSERT_TRUE(e->SetAttribute(u"b", u"2"));
    ASSERT_TRUE(e->SetAttribute(u"a", nasty.c_str()));
    ASSERT_TRUE(e->SetAttribute(u"a-z", u"3"));
    ASSERT_TRUE(e->SetAttribute(u"A", u"1"));
    ASSERT_TRUE(e->SetAttribute(u"\u00e9", u"4"));
    const std::string xml = Written(e.get());
    // Only the prefix up to "c" is fixed. The encoding of the characters XML cannot carry is
    // checked through the parser below. Names sort by code unit: "A" (0x41) comes before "a"
    // (0x61), and "a" before "a-z".
    EXPECT_EQ(xml.rfind("<t A=\"1\" a=\"q&quot;a&amp;l&lt;g&gt;&apos;t&#9;n&#10;r&#13;c", 0), 0u) << xml;

    bool ok = false;
    const std::string parsed = RunPython(kReadBackScript, xml, &ok);
    // Skipped rather than failed when python3 is missing.
    if (!ok) GTEST_SKIP() << "python3 is not available";
    // What a conforming parser must give back: the stored text, with characters XML cannot
    // carry replaced by U+FFFD (the valid surrogate pair kept).
    const std::u16string expected = u"q\"a&l<g>'t\tn\nr\rc\xFFFDx\xFFFD\xFFFDy\xD83D\xDE00";
    std::string want = "[\"t\", [[\"A\", \"1\"], [\"a\", " + Json(expected) +
                       "], [\"a-z\", \"3\"], [\"b\", \"2\"], [\"\\u00e9\", \"4\"]], null]\n";
    // json.dumps writes a pair as one \ud83d\ude00 escape each.
    EXPECT_EQ(parsed, want);
}

TEST(AttributeMap, TextContentIsEscapedAndReadsBack) {
    CTestSource doc(false);
    CXMLElementHolder p(NewOf<CXMLAttributesElement>(&doc, u"p", true));
    ASSERT_TRUE(p->InsertChild(0, NewText(&doc, u"1 < 2 & \"3\" > 'x'\r\nend")));
    const std::string xml = Written(p.get());
    // In text content, quotes and apostrophes are escaped too. CR is written as &#13;, so a parser
    // keeps it instead of folding \r\n into \n, while \n stays literal.
    EXPECT_EQ(xml, "<p>1 &lt; 2 &amp; &quot;3&quot; &gt; &apos;x&apos;&#13;\nend</p>");
    bool ok = false;
    const std::string parsed = RunPython(kReadBackScript, xml, &ok);
    if (!ok) GTEST_SKIP() << "python3 is not available";
    EXPECT_EQ(parsed, "[\"p\", [], \"1 < 2 & \\\"3\\\" > 'x'\\r\\nend\"]\n");
}

TEST(AttributeMap, SetGetRemoveFollowTheRules) {
    CTestSource doc(false);
    CXMLElementHolder e(NewOf<CXMLAttributesElement>(&doc, u"t", true));
    auto* el = static_cast<CXMLAttributesElement*>(e.get());
    ASSERT_TRUE(el->SetAttribute(u"k", u"v"));
    const char16_t* v1 = nullptr;
    ASSERT_TRUE(el->GetAttribute(u"k", &v1));
    EXPECT_EQ(std::u16string_view(v1), u"v");
    // The same value: nothing changes (the stored text is the same object).
    ASSERT_TRUE(el->SetAttribute(u"k", u"v"));
    const char16_t* v2 = nullptr;
    ASSERT_TRUE(el->GetAttribute(u"k", &v2));
    // The same value keeps the stored text object, so the pointer does not change.
    EXPECT_EQ(v1, v2);
    EXPECT_FALSE(el->IsModified());  // plain SetAttribute never marks
    // Null name or value: refused, the old value stays.
    EXPECT_FALSE(el->SetAttribute(u"k", nullptr));
    EXPECT_FALSE(el->SetAttribute(nullptr, u"x"));
    EXPECT_EQ(std::u16string_view(el->FindAttributeText(u"k")), u"v");
    // A new value replaces the entry; the key is an owned copy of the caller's name.
    char16_t name[] = u"k";
    ASSERT_TRUE(el->SetAttribute(name, u"w"));
    // Changing the caller's buffer after the set does not touch the key, which shows the key was
    // copied.
    name[0] = u'z';
    EXPECT_EQ(std::u16string_view(el->FindAttributeText(u"k")), u"w");
    EXPECT_TRUE(el->Find(u"k")->first.owned);
    const char16_t* untouched = u"keep";
    // A failed lookup leaves the output pointer as it was.
    EXPECT_FALSE(el->GetAttribute(u"absent", &untouched));
    EXPECT_EQ(std::u16string_view(untouched), u"keep");
    EXPECT_FALSE(el->RemoveAttribute(u"absent"));
    EXPECT_TRUE(el->RemoveAttribute(u"k"));
    EXPECT_EQ(el->Find(u"k"), el->Attributes().end());
    // A long value comes from the heap side of the pools and survives intact.
    const std::u16string big(3000, u'x');
    ASSERT_TRUE(el->SetAttribute(u"big", big.c_str()));
    EXPECT_EQ(std::u16string_view(el->FindAttributeText(u"big")), big);
}

// ---- the typed-attribute kit ----

TEST(TypedAttributes, ANewElementCarriesItsDefaults) {
    // CreateObject without Construct. The defaults come from the constructor alone.
    CXMLElementHolder holder(static_cast<CXMLElementBase*>(RUNTIME_CLASS(CTestTyped)->CreateObject()));
    auto* e = static_cast<CTestTyped*>(holder.get());
    EXPECT_TRUE(e->m_flag);
    EXPECT_EQ(e->m_count, 7);
    EXPECT_EQ(e->m_scale, 1.5f);
    EXPECT_EQ(e->m_width, kUnsetLength);
    EXPECT_EQ(e->m_color, kColorTransparent);
    EXPECT_EQ(e->m_wrap, 0);
    EXPECT_EQ(e->m_date, CXMLDateTime());
    EXPECT_EQ(std::u16string_view(e->FindAttributeText(u"test:mode")), u"auto");
    EXPECT_EQ(e->Attributes().size(), 1u);
}

TEST(TypedAttributes, EachKindParsesItsTextAndKeepsTheTextAsGiven) {
    CTestSource doc(false);
    CXMLElementHolder holder(NewOf<CTestTyped>(&doc, u"test:e", true));
    auto* e = static_cast<CTestTyped*>(holder.get());
    struct Case {
        const char16_t* name;
        const char16_t* text;
        std::function<bool()> check;
    };
    // The cases run in order on one element, so each check sees what the one before left behind.
    // For example, "True" after "true" expects false: text that is not recognised resets the field
    // rather than keeping the old value. Integers skip leading space, stop at junk and clamp to
    // int32. Floats clamp to FLT_MAX, and NaN gives 0. 12pc becomes 144pt (12 × 12). An unknown
    // unit gives {0, none}. "#0000FF" is stored as 0x00FF0000, the last hex pair landing in bits
    // 16–23. A date that fails to parse resets to the default.
    const Case cases[] = {
        {u"test:flag", u"true", [&] { return e->m_flag; }},
        {u"test:flag", u"True", [&] { return !e->m_flag; }},
        {u"test:flag", u"1", [&] { return !e->m_flag; }},
        {u"test:count", u" -42xyz", [&] { return e->m_count == -42; }},
        {u"test:count", u"99999999999", [&] { return e->m_count == INT32_MAX; }},
        {u"test:count", u"-99999999999", [&] { return e->m_count == INT32_MIN; }},
        {u"test:count", u"abc", [&] { return e->m_count == 0; }},
        {u"test:scale", u"2.5e1", [&] { return e->m_scale == 25.0f; }},
        {u"test:scale", u"1e99", [&] { return e->m_scale == FLT_MAX; }},
        {u"test:scale", u"nan", [&] { return e->m_scale == 0.0f; }},
        {u"test:width", u"1.25in",
         [&] {
             return e->m_width == SLengthValue{1.25f, kLengthIn};
         }},
        {u"test:width", u"12pc",
         [&] {
             return e->m_width == SLengthValue{144.0f, kLengthPt};
         }},
        {u"test:width", u"wide",
         [&] {
             return e->m_width == SLengthValue{0.0f, kLengthNone};
         }},
        {u"test:color", u"#0000FF", [&] { return e->m_color == 0x00FF0000u; }},
        {u"test:color", u"transparent", [&] { return e->m_color == kColorTransparent; }},
        {u"test:wrap", u"right", [&] { return e->m_wrap == 2; }},
        {u"test:wrap", u"Right", [&] { return e->m_wrap == 0; }},
        {u"test:date", u"2024-02-29T10:20:30.5+01:00",
         [&] { return e->m_date.day == 29 && e->m_date.millisecond == 500 && e->m_date.zoneHours == 1; }},
        {u"test:date", u"yesterday", [&] { return e->m_date == CXMLDateTime(); }},
        {u"test:name", u"N", [&] { return true; }},
    };
    // Each interpreted set marks the element and stores the text exactly as given. Its key is the
    // row's own literal, not an owned copy.
    for (const Case& c : cases) {
        e->ClearModified();
        ASSERT_TRUE(e->SetAttribute(c.name, c.text));
        EXPECT_TRUE(c.check()) << Utf8(c.name) << " = " << Utf8(c.text);
        EXPECT_TRUE(e->IsModified()) << Utf8(c.name);
        EXPECT_EQ(std::u16string_view(e->FindAttributeText(c.name)), c.text);
        // The key is the row's literal, not a copy.
        const auto it = e->Find(c.name);
        EXPECT_FALSE(it->first.owned);
        EXPECT_EQ(it->first.name, FindAttributeRow<CTestTyped>(CTestTyped::AttributeRows(), c.name)->Name().c_str());
    }
    // An attribute the class does not interpret is stored as plain text, unmarked.
    e->ClearModified();
    // An attribute with no row is kept as plain text under an owned key and does not mark the
    // element.
    ASSERT_TRUE(e->SetAttribute(u"other:x", u"y"));
    EXPECT_FALSE(e->IsModified());
    EXPECT_TRUE(e->Find(u"other:x")->first.owned);
    // Null texts are refused before anything changes.
    EXPECT_FALSE(e->SetAttribute(u"test:flag", nullptr));
    // Both the general and the text setter refuse null before any change, so no mark is left.
    EXPECT_FALSE(SetTextAttribute(*e, u"test:name", nullptr));
    EXPECT_FALSE(e->IsModified());
}

TEST(TypedAttributes, WhileBeingBuiltTypedSettersMarkNothing) {
    CTestSource doc(false);
    CXMLElementHolder holder(NewOf<CTestTyped>(&doc, u"test:e", false));
    auto* e = static_cast<CTestTyped*>(holder.get());
    // The element was never ended, so the value is parsed but the element is not marked.
    ASSERT_TRUE(e->SetAttribute(u"test:count", u"5"));
    EXPECT_EQ(e->m_count, 5);
    EXPECT_FALSE(e->IsModified());
}

TEST(TypedAttributes, ClearingAndRecyclingRestoreTheDefaults) {
    CTestSource doc(false);
    CXMLMemory& memory = CXMLMemory::Global();
    auto* e = NewOf<CTestTyped>(&doc, u"test:e", true);
    ASSERT_TRUE(e->SetAttribute(u"test:count", u"99"));
    ASSERT_TRUE(e->SetAttribute(u"test:mode", u"manual"));
    ASSERT_TRUE(e->SetAttribute(u"test:date", u"2020-01-02"));
    ASSERT_TRUE(e->SetAttribute(u"x", u"y"));
    // Clearing drops every attribute except the default text and puts each field back to its row
    // default.
    ASSERT_TRUE(e->ClearAttributes());
    EXPECT_EQ(e->m_count, 7);
    EXPECT_EQ(e->m_date, CXMLDateTime());
    EXPECT_EQ(std::u16string_view(e->FindAttributeText(u"test:mode")), u"auto");
    EXPECT_EQ(e->Attributes().size(), 1u);
    ASSERT_TRUE(e->SetAttribute(u"test:count", u"98"));
    // The released object comes back from the pool for the same class. Its defaults are restored
    // even though count was 98 when it was released.
    memory.ReleaseElement(e);
    auto* again = static_cast<CTestTyped*>(memory.NewElement(RUNTIME_CLASS(CTestTyped)));
    EXPECT_EQ(again, e);  // the recycled object
    EXPECT_EQ(again->m_count, 7);
    EXPECT_EQ(std::u16string_view(again->FindAttributeText(u"test:mode")), u"auto");
    memory.ReleaseElement(again);
}

TEST(TypedAttributes, ValueSettersWriteTheTextForm) {
    CTestSource doc(false);
    CXMLElementHolder holder(NewOf<CTestTyped>(&doc, u"test:e", true));
    auto* e = static_cast<CTestTyped*>(holder.get());
    ASSERT_TRUE(e->SetTestWidthValue({1.25f, kLengthIn}));
    EXPECT_EQ(std::u16string_view(e->FindAttributeText(u"test:width")), u"1.25in");
    EXPECT_TRUE(e->IsModified());
    ASSERT_TRUE(SetLengthAttributeValue(*e, u"test:width", {1234.0f, kLengthPt}, e->m_width));
    EXPECT_EQ(std::u16string_view(e->FindAttributeText(u"test:width")), u"1234pt");
    ASSERT_TRUE(SetBoolAttributeValue(*e, u"test:flag", false, e->m_flag));
    EXPECT_EQ(std::u16string_view(e->FindAttributeText(u"test:flag")), u"false");
    ASSERT_TRUE(SetIntAttributeValue(*e, u"test:count", -5, e->m_count));
    EXPECT_EQ(std::u16string_view(e->FindAttributeText(u"test:count")), u"-5");
    ASSERT_TRUE(SetFloatAttributeValue(*e, u"test:scale", 0.1f, e->m_scale));
    // The float is written in its shortest form, "0.1", not with extra digits.
    EXPECT_EQ(std::u16string_view(e->FindAttributeText(u"test:scale")), u"0.1");
    ASSERT_TRUE(SetColorAttributeValue(*e, u"test:color", 0x00FF0000u, e->m_color));
    // Colours are written in lowercase hex, and the transparent value as its keyword.
    EXPECT_EQ(std::u16string_view(e->FindAttributeText(u"test:color")), u"#0000ff");
    ASSERT_TRUE(SetColorAttributeValue(*e, u"test:color", kColorTransparent, e->m_color));
    EXPECT_EQ(std::u16string_view(e->FindAttributeText(u"test:color")), u"transparent");
    ASSERT_TRUE(SetKeywordAttributeValue(*e, u"test:wrap", 1, e->m_wrap, kTestWrap));
    EXPECT_EQ(std::u16string_view(e->FindAttributeText(u"test:wrap")), u"left");
    // A value with no keyword row is refused and the field keeps 1.
    EXPECT_FALSE(SetKeywordAttributeValue(*e, u"test:wrap", 9, e->m_wrap, kTestWrap));
    EXPECT_EQ(e->m_wrap, 1);
    CXMLDateTime when;
    ASSERT_TRUE(when.Parse(u"2024-05-06"));
    ASSERT_TRUE(SetDateTimeAttributeValue(*e, u"test:date", when, e->m_date));
    // A date parsed without a time is written back as the date alone.
    EXPECT_EQ(std::u16string_view(e->FindAttributeText(u"test:date")), u"2024-05-06");
    ASSERT_TRUE(e->SetTestNameText(u"named"));
    EXPECT_EQ(std::u16string_view(e->FindAttributeText(u"test:name")), u"named");
}

TEST(TypedAttributes, NestedClassesHandTheirBasesTheRest) {
    CTestSource doc(false);
    CXMLElementHolder holder(NewOf<CTestTypedChild>(&doc, u"child:e", true));
    auto* e = static_cast<CTestTypedChild*>(holder.get());
    // The child's own default and the base's are both in place after construction.
    EXPECT_EQ(e->m_level, 3);
    EXPECT_EQ(e->m_count, 7);  // the base's defaults too
    ASSERT_TRUE(e->SetAttribute(u"child:level", u"4"));
    ASSERT_TRUE(e->SetAttribute(u"test:count", u"8"));
    ASSERT_TRUE(e->SetAttribute(u"child:width", u"2cm"));
    EXPECT_EQ(e->m_level, 4);
    EXPECT_EQ(e->m_count, 8);
    EXPECT_EQ(e->m_width, (SLengthValue{2.0f, kLengthCm}));
    EXPECT_TRUE(e->IsKindOf(RUNTIME_CLASS(CTestTyped)));
    // Clearing resets both the child's rows and the base's.
    ASSERT_TRUE(e->ClearAttributes());
    EXPECT_EQ(e->m_level, 3);
    EXPECT_EQ(e->m_count, 7);
}

TEST(TypedAttributes, CopyingFromADefaultElementLetsTheTargetParse) {
    CTestSource doc(false);
    CXMLElementHolder plain(NewOf<CXMLAttributesElement>(&doc, u"test:e", true));
    plain->SetAttribute(u"test:count", u"12");
    plain->SetAttribute(u"test:width", u"3in");
    plain->SetAttribute(u"unknown", u"u");
    CXMLElementHolder holder(NewOf<CTestTyped>(&doc, u"test:e", true));
    auto* typed = static_cast<CTestTyped*>(holder.get());
    // The target parses the copied texts it has rows for and is marked. Unknown names are kept as
    // text.
    ASSERT_TRUE(plain->CopyAttributesTo(typed));
    EXPECT_EQ(typed->m_count, 12);
    EXPECT_EQ(typed->m_width, (SLengthValue{3.0f, kLengthIn}));
    EXPECT_TRUE(typed->IsModified());
    EXPECT_EQ(std::u16string_view(typed->FindAttributeText(u"unknown")), u"u");
}

// ---- text-only elements ----

TEST(TextOnlyElement, AppendingAndSettingMarkClearingDoesNot) {
    CTestSource doc(false);
    CXMLElementHolder holder(NewOf<CTestTextOnly>(&doc, u"vtx:steno", false));
    auto* e = static_cast<CTestTextOnly*>(holder.get());
    // While the element is being built, AppendText returns room for the caller to fill. This does
    // not mark the element.
    char16_t* room = e->AppendText(3);  // the parser fills it while it is being built
    ASSERT_NE(room, nullptr);
    room[0] = u'a', room[1] = u'b', room[2] = u'c';
    EXPECT_FALSE(e->IsModified());
    ASSERT_TRUE(e->EndLoad(0));
    EXPECT_EQ(e->GetTextLength(), 3);
    EXPECT_EQ(Written(e), "<vtx:steno>abc</vtx:steno>");
    ASSERT_TRUE(e->SetText(u"x&y"));
    EXPECT_TRUE(e->IsModified());
    e->ClearModified();
    // SetText marks the element, but ClearText does not. An element with no text is written
    // self-closing.
    ASSERT_TRUE(e->ClearText());
    EXPECT_FALSE(e->IsModified());
    EXPECT_EQ(Written(e), "<vtx:steno/>");
}

TEST(TextOnlyElement, ACopyOfAnElementWithTextAndChildrenIsRefused) {
    CTestSource doc(false);
    CXMLElementHolder parent(NewOf<CXMLAttributesElement>(&doc, u"p", true));
    CXMLElementHolder odd(NewOf<CTestTextOnly>(&doc, u"odd", true));
    ASSERT_TRUE(odd->SetText(u"text"));
    ASSERT_TRUE(odd->InsertChild(0, NewOf<CXMLAttributesElement>(&doc, u"c", true)));
    CXMLInsertCopy copy(odd.get());
    // An element with both text and a child cannot be copied in. The parent is left with no
    // children.
    EXPECT_FALSE(parent->InsertAt(0, copy));
    EXPECT_EQ(parent->GetChildCount(), 0);
    // Without the child the copy carries the text.
    ASSERT_TRUE(odd->RemoveAllChildren());
    // The same copy object succeeds once odd has no children, so it reads odd when inserted, not
    // when made.
    ASSERT_TRUE(parent->InsertAt(0, copy));
    EXPECT_EQ(std::u16string_view(parent->GetChild(0)->GetText()), u"text");
}

TEST(TextOnlyElement, TypedAndTextOnlyTogether) {
    CTestSource doc(false);
    CXMLElementHolder holder(NewOf<CTestTypedText>(&doc, u"vtx:steno", true));
    auto* e = static_cast<CTestTypedText*>(holder.get());
    EXPECT_EQ(e->m_stamp, -1);
    ASSERT_TRUE(e->SetAttribute(u"vtx:stamp", u"4711"));
    ASSERT_TRUE(e->SetText(u"KPWR"));
    EXPECT_EQ(e->m_stamp, 4711);
    EXPECT_EQ(Written(e), "<vtx:steno vtx:stamp=\"4711\">KPWR</vtx:steno>");
    // Clear resets the typed field to its default and removes the text.
    e->Clear();
    EXPECT_EQ(e->m_stamp, -1);
    EXPECT_EQ(e->GetTextLength(), 0);
}

}  // namespace
