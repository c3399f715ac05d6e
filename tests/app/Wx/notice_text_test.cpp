// Where a notice's text breaks into lines: words fill a line while they fit, the blanks at a
// break go, lines of the text stay lines, and a word wider than the room breaks after a '/'
// or '-' or between characters (never inside a surrogate pair). Measured with a font of ten
// pixels for every UTF-16 unit, so that each expected line can be counted by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Wx/NoticeText.h"
#include "platform/text_codec.h"

namespace nimbrel::app::wxview {
namespace {

int TenPerUnit(std::u16string_view text) {
    return static_cast<int>(text.size()) * 10;
}

TEST(NoticeTextTest, LinesAreNeverWiderThanTheRoom) {
    const struct {
        const char* name;
        const char16_t* text;
        int room;
        std::vector<std::u16string> lines;
    } cases[] = {
        {"one_line", u"short", 100, {u"short"}},
        {"exactly_the_room", u"abcde fghi", 100, {u"abcde fghi"}},
        {"words_fill_lines", u"the quick brown fox jumps", 100, {u"the quick", u"brown fox", u"jumps"}},
        {"blanks_inside_kept", u"ab.  cd", 100, {u"ab.  cd"}},
        {"blanks_at_a_break_go", u"abcdefgh.  ijk", 100, {u"abcdefgh.", u"ijk"}},
        {"leading_blanks_kept", u"  indented", 100, {u"  indented"}},
        {"trailing_blanks_go", u"end   ", 100, {u"end"}},
        {"lines_of_the_text", u"one\ntwo", 100, {u"one", u"two"}},
        {"empty_line_kept", u"a\n\nb", 100, {u"a", u"", u"b"}},
        {"empty", u"", 100, {u""}},
        {"path_breaks_after_slashes",
         u"in /very/long/path/name here",
         100,
         {u"in", u"/very/", u"long/path/", u"name here"}},
        {"hyphens", u"well-known-long-word", 100, {u"well-", u"known-", u"long-word"}},
        // A mark so early that the piece before it would be under half of what fits.
        {"mark_too_early", u"/abcdefghijklm", 100, {u"/abcdefghi", u"jklm"}},
        {"no_mark", u"abcdefghijklmnopqrstuvwxy", 100, {u"abcdefghij", u"klmnopqrst", u"uvwxy"}},
        {"surrogate_pairs_whole",
         u"\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600",
         75,
         {u"\U0001F600\U0001F600\U0001F600", u"\U0001F600\U0001F600\U0001F600"}},
        {"a_character_wider_than_the_room", u"ab c", 5, {u"a", u"b", u"c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::u16string> lines = WrapNoticeText(c.text, c.room, TenPerUnit);
        ASSERT_EQ(lines.size(), c.lines.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(platform::Utf16ToUtf8(lines[i]), platform::Utf16ToUtf8(c.lines[i])) << "line " << i;
        }
    }
}

// The refused Connect's notice at the main window's width in a real font's proportions: a
// few lines, none wider than the room (the measure here is what a window would report).
TEST(NoticeTextTest, ARealNoticeWrapsWithinItsRoom) {
    const std::u16string text =
        u"Disconnect has not ended yet: the last text and the final message are still on their way to the "
        u"server. Connect again in a few seconds.";
    const auto measure = [](std::u16string_view t) { return static_cast<int>(t.size()) * 7; };
    const std::vector<std::u16string> lines = WrapNoticeText(text, 358, measure);
    EXPECT_EQ(lines.size(), 3u);
    std::u16string joined;
    for (const std::u16string& line : lines) {
        EXPECT_LE(measure(line), 358) << platform::Utf16ToUtf8(line);
        joined += (joined.empty() ? u"" : u" ") + line;
    }
    EXPECT_EQ(joined, text);
}

}  // namespace
}  // namespace nimbrel::app::wxview
