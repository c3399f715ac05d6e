// Text buffers and text nodes: growth steps, trailing NULs, truncation, clones; and the
// string helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "XMLlib/Output/XMLStringOutput.h"
#include "XMLlib/Text/StringHelpers.h"
#include "tests/XMLlib/Support/XMLTestSupport.h"

using namespace xmltest;

namespace {

// Each case appends `first` and then `second` characters to a fresh holder. The expected
// capacities follow the row comments: if doubling leaves room for the text plus its NUL, the
// capacity doubles; if not, it becomes exactly that size. Example: {5, 40} stays at 16 after the
// first append, then needs 5 + 40 + 1 = 46 > 32, so 46. {100, 1} gives 101, then 202.
TEST(TextHolderImpl, GrowthStepsDoubleOrFitExactly) {
    struct Case {
        int32_t first, second;
        int32_t capacityAfterFirst, capacityAfterSecond;
    };
    const Case cases[] = {
        {5, 20, 16, 32},  // twice 16 is more than 5 + 20 + 1
        {5, 40, 16, 46},  // 32 is not enough: exactly 5 + 40 + 1
        {15, 0, 16, 32},  // 15 + 0 + 1 reaches the capacity: it grows
        {0, 0, 16, 16},  {100, 1, 101, 202},
    };
    for (const Case& c : cases) {
        CTextHolderImpl h;
        char16_t* room = h.AppendText(c.first);
        ASSERT_NE(room, nullptr);
        // Only the requested count is written, so the NUL checked below must come from the holder
        // itself.
        std::fill(room, room + c.first, u'x');  // the caller fills what it asked for
        EXPECT_EQ(h.GetCapacity(), c.capacityAfterFirst) << c.first;
        room = h.AppendText(c.second);
        ASSERT_NE(room, nullptr);
        std::fill(room, room + c.second, u'y');
        EXPECT_EQ(h.GetCapacity(), c.capacityAfterSecond) << c.first << "+" << c.second;
        EXPECT_EQ(h.GetBuffer()[c.first + c.second], u'\0');
    }
    CTextHolderImpl h;
    // A negative count is refused before anything is allocated, so the buffer is still null
    // afterwards.
    EXPECT_EQ(h.AppendText(-1), nullptr);
    EXPECT_EQ(h.GetBuffer(), nullptr);
}

// The stored length counts every slot the caller asked for, including the NUL written into
// room[3]. GetLength stops at that NUL, so it reports 4 against 3.
TEST(TextHolderImpl, TrailingNulsAreNotCountedAndTextSurvivesGrowth) {
    CTextHolderImpl h;
    char16_t* room = h.AppendText(4);  // n + 1 reserved, n filled
    std::memcpy(room, u"abc", 3 * sizeof(char16_t));
    room[3] = u'\0';
    EXPECT_EQ(h.GetStoredLength(), 4);
    EXPECT_EQ(h.GetLength(), 3);
    // The new room starts where the dropped NUL was, so the appended letters follow "abc"
    // directly, as the next check shows.
    room = h.AppendText(20);  // the NUL is dropped before appending
    for (int i = 0; i < 20; ++i) room[i] = static_cast<char16_t>(u'A' + i);
    EXPECT_EQ(std::u16string_view(h.GetBuffer()), u"abcABCDEFGHIJKLMNOPQRST");
    const char16_t* buffer = h.GetBuffer();
    EXPECT_TRUE(h.ClearText());
    EXPECT_EQ(h.GetLength(), 0);
    // Clearing resets the length but keeps the same allocation for reuse.
    EXPECT_EQ(h.GetBuffer(), buffer);  // kept
    EXPECT_TRUE(h.SetText(u"again"));
    EXPECT_EQ(std::u16string_view(h.GetBuffer()), u"again");
    // The source points into the holder's own buffer, and the result "ain" shows that an
    // overlapping copy is handled.
    EXPECT_TRUE(h.SetText(h.GetBuffer() + 2));  // a piece of itself
    EXPECT_EQ(std::u16string_view(h.GetBuffer()), u"ain");
    EXPECT_TRUE(h.SetText(nullptr));
    EXPECT_EQ(h.GetLength(), 0);
}

// The cases run in order on one node. Each starts from ClearModified, so IsModified reflects only
// that one TruncateText call. A length equal to the text succeeds and marks the node even though
// the text does not change.
TEST(TextHolder, TruncateRefusesLengthsBeyondTheText) {
    CTestSource doc(false);
    CXMLElementHolder holder(NewText(&doc, u"hello"));
    auto* t = static_cast<CXMLTextHolder*>(holder.get());
    // Construction leaves a node suspended, and suspended nodes ignore flag changes; EndLoad makes
    // the node live so modification is recorded.
    ASSERT_TRUE(t->EndLoad(0));
    struct Case {
        int32_t length;
        bool ok;
        const char16_t* text;
        bool modified;
    };
    const Case cases[] = {
        {6, false, u"hello", false},  // longer than the text
        {t->GetCapacity(), false, u"hello", false},
        {-1, false, u"hello", false},
        {5, true, u"hello", true},
        {2, true, u"he", true},
        {0, true, u"", true},
    };
    for (const Case& c : cases) {
        t->ClearModified();
        EXPECT_EQ(t->TruncateText(c.length), c.ok) << c.length;
        EXPECT_EQ(std::u16string_view(t->GetText()), c.text) << c.length;
        EXPECT_EQ(t->IsModified(), c.modified) << c.length;
    }
}

TEST(TextHolder, AppendDoesNotMarkSetAndClearDo) {
    CTestSource doc(false);
    CXMLElementHolder holder(NewText(&doc, u""));
    auto* t = static_cast<CXMLTextHolder*>(holder.get());
    ASSERT_TRUE(t->EndLoad(0));
    // AppendText hands out raw room that the caller fills, and this path does not set the modified
    // flag.
    char16_t* room = t->AppendText(2);
    room[0] = u'o', room[1] = u'k';
    EXPECT_FALSE(t->IsModified());
    EXPECT_EQ(t->GetTextLength(), 2);
    ASSERT_TRUE(t->ClearText());
    EXPECT_TRUE(t->IsModified());
    t->ClearModified();
    ASSERT_TRUE(t->SetText(u"<x>"));
    EXPECT_TRUE(t->IsModified());
    CXMLStringOutput out;
    ASSERT_TRUE(t->WriteXml(out));
    // When written as XML, the text escapes both angle brackets as entities.
    EXPECT_EQ(Utf8(out.Text()), "&lt;x&gt;");
    // The text node refuses what it cannot have.
    EXPECT_FALSE(t->SetAttribute(u"a", u"b"));
    EXPECT_FALSE(t->InsertChild(0, t));
    EXPECT_EQ(std::u16string_view(t->GetName()), u"text element");
}

// The clone takes over the buffer itself. The original is left with a null text and length 0, and
// the clone belongs to no document.
TEST(TextHolder, CloneTakingContentTakesTheBuffer) {
    CTestSource doc(false);
    CXMLElementHolder holder(NewText(&doc, u"moved"));
    auto* t = static_cast<CXMLTextHolder*>(holder.get());
    CXMLElementHolder clone(t->CloneTakingContent());
    EXPECT_EQ(std::u16string_view(clone->GetText()), u"moved");
    EXPECT_EQ(clone->GetDocument(), nullptr);
    EXPECT_EQ(t->GetTextLength(), 0);
    EXPECT_EQ(t->GetText(), nullptr);
}

// A copy succeeds only if the requested characters plus a NUL fit in the destination size. Asking
// for 10 of "abcdef" needs 7 slots but only 4 exist, so it fails, reports 0 and empties dest. For
// "ab", the copy stops at the end of the source: 2 characters plus NUL fit.
TEST(StringHelpers, CopiesNeverOverrun) {
    char16_t dest[4];
    size_t copied = 99;
    EXPECT_TRUE(CopyWideN(dest, u"abcdef", 4, 3, &copied));
    EXPECT_EQ(copied, 3u);
    EXPECT_EQ(std::u16string_view(dest), u"abc");
    EXPECT_FALSE(CopyWideN(dest, u"abcdef", 4, 10, &copied));  // would not fit with its NUL
    EXPECT_EQ(copied, 0u);
    EXPECT_EQ(dest[0], u'\0');
    EXPECT_TRUE(CopyWideN(dest, u"ab", 4, 10, &copied));
    EXPECT_EQ(copied, 2u);
    char narrow[3];
    // Two characters plus NUL fill the three-byte buffer exactly.
    EXPECT_TRUE(CopyNarrowN(narrow, "xyz", sizeof narrow, 2, &copied));
    EXPECT_STREQ(narrow, "xy");
    char filled[] = "zzz";
    FillWide(dest, u'-', 3);
    EXPECT_EQ(dest[2], u'-');
    (void)filled;
}

// `written` counts output units including the NUL: the euro sign takes three UTF-8 bytes, plus '!'
// and the NUL, giving 5. Three euro signs need 9 + 1 bytes but only 8 fit, so the call fails,
// reports 0 and empties the buffer.
TEST(StringHelpers, ConversionsUseTheStrictCodecAndCp1252) {
    char utf8[8];
    size_t written = 0;
    EXPECT_TRUE(WideToUtf8(utf8, u"\u20AC!", sizeof utf8, &written));
    EXPECT_EQ(written, 5u);  // three bytes, '!', NUL
    EXPECT_STREQ(utf8, "\xE2\x82\xAC!");
    EXPECT_FALSE(WideToUtf8(utf8, u"\u20AC\u20AC\u20AC", sizeof utf8, &written));
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(utf8[0], '\0');

    char16_t wide[8];
    // The lead byte 0xC3 is followed by '(', which is not a continuation byte. The broken sequence
    // becomes U+FFFD and '(' is kept, so 4 characters come out of 4 bytes.
    EXPECT_TRUE(Utf8ToWideN(wide, "a\xC3\x28z", 8, 4, &written));
    ASSERT_EQ(written, 4u);
    EXPECT_EQ(wide[1], u'\xFFFD');  // a broken sequence
    EXPECT_EQ(wide[2], u'(');
    EXPECT_TRUE(Utf8ToWide(wide, "h\xC3\xA9", 8, &written));
    EXPECT_EQ(std::u16string_view(wide), u"h\u00e9");
    EXPECT_EQ(written, 3u);

    // Bytes from 0x80 up map through the Cp1252 table, as the expected code points below show, not
    // to the same numeric value.
    EXPECT_TRUE(AnsiToWideN(wide, "\x80\x93\xE9", 8, 3, &written));
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(wide[0], u'\u20AC');
    EXPECT_EQ(wide[1], u'\u201C');
    EXPECT_EQ(wide[2], u'\u00E9');
    // Nine characters plus a NUL do not fit into 8 slots, so the call is refused.
    EXPECT_FALSE(AnsiToWideN(wide, "123456789", 8, 9, &written));
}

// The excerpt is capped at 127 bytes even when the limit passed is larger: 200 'a' with a limit of
// 300 gives 127.
TEST(StringHelpers, ExcerptsAreCappedAndStayValidUtf8) {
    const std::string text200(200, 'a');
    EXPECT_EQ(TruncateToStaticBuffer(text200, 300), std::string(127, 'a'));
    EXPECT_EQ(TruncateToStaticBuffer("short", 300), "short");
    EXPECT_EQ(TruncateToStaticBuffer("short", 3), "sho");
    // A cut inside a two-byte sequence leaves the whole sequence out.
    EXPECT_EQ(TruncateToStaticBuffer("ab\xC3\xA9z", 3), "ab");
    EXPECT_EQ(TruncateToStaticBuffer("ab\xC3\xA9z", 4), "ab\xC3\xA9");
}

}  // namespace
