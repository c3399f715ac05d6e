// The port name's rows, with a measure of fixed advances: every layout holds the name exactly
// once, breaks only after a '/' or '-' of the name (unless a piece cannot fit even in the
// smallest font), adds nothing at a break, keeps every row within the room and never splits a
// character; the font shrinks only as far as the rules allow. The number of rows and the widest
// row are compared with an exhaustive search over every way of grouping the pieces into rows.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "app/Wx/PortNameRows.h"

namespace nimbrel::app::wxview {
namespace {

constexpr int kRoom = 300;

// 7 pixels a character at 10 points, 4 for '/' and '-', in proportion to the size; a
// surrogate pair is one character.
int FixedAdvances(std::u16string_view text, double points) {
    double width = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] >= 0xDC00 && text[i] <= 0xDFFF && i > 0 && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF) continue;
        width += (text[i] == u'/' || text[i] == u'-' ? 4.0 : 7.0) * points / 10.0;
    }
    return static_cast<int>(width + 0.5);
}

std::u16string Ascii(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

std::vector<std::u16string> RowTexts(std::u16string_view name, const SPortNameLayout& layout) {
    std::vector<std::u16string> rows;
    for (const SPortNameRow& r : layout.rows) rows.emplace_back(name.substr(r.begin, r.end - r.begin));
    return rows;
}

bool IsTrailSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// What holds for every layout; `cutInside` allows breaks between characters (a piece too wide
// for the smallest font).
void ExpectSound(std::u16string_view name, const SPortNameLayout& layout, bool cutInside) {
    std::u16string joined;
    for (const std::u16string& row : RowTexts(name, layout)) joined += row;
    EXPECT_EQ(joined, name);
    size_t expectedBegin = 0;
    for (size_t i = 0; i < layout.rows.size(); ++i) {
        const SPortNameRow& row = layout.rows[i];
        EXPECT_EQ(row.begin, expectedBegin);
        ASSERT_LT(row.begin, row.end);
        expectedBegin = row.end;
        if (i + 1 < layout.rows.size() && !cutInside) {
            EXPECT_TRUE(name[row.end - 1] == u'/' || name[row.end - 1] == u'-')
                << "row " << i << " ends inside a piece";
        }
        if (row.end < name.size()) {
            EXPECT_FALSE(IsTrailSurrogate(name[row.end])) << "a break splits a character";
        }
        ASSERT_GE(row.stops.size(), 2u);
        EXPECT_EQ(row.stops.front(), std::make_pair(row.begin, 0));
        EXPECT_EQ(row.stops.back().first, row.end);
        const std::u16string_view text = name.substr(row.begin, row.end - row.begin);
        EXPECT_EQ(row.stops.back().second, FixedAdvances(text, layout.points));
        const bool oneCharacter = row.stops.size() == 2;
        if (!oneCharacter) {
            EXPECT_LE(row.stops.back().second, kRoom) << "row " << i;
        }
        for (size_t s = 1; s < row.stops.size(); ++s) {
            EXPECT_GT(row.stops[s].first, row.stops[s - 1].first);
            EXPECT_GE(row.stops[s].second, row.stops[s - 1].second);
            EXPECT_FALSE(IsTrailSurrogate(name[row.stops[s].first < name.size() ? row.stops[s].first : 0]));
        }
    }
}

// The pieces of a name, each ending after a '/' or '-'.
std::vector<std::u16string> SplitAfterSeparators(std::u16string_view name) {
    std::vector<std::u16string> pieces(1);
    for (const char16_t c : name) {
        pieces.back().push_back(c);
        if (c == u'/' || c == u'-') pieces.emplace_back();
    }
    if (pieces.back().empty()) pieces.pop_back();
    return pieces;
}

// Over every grouping of the pieces into rows that fit the room: the fewest rows, and among
// those the narrowest widest row ({0, 0} when no grouping fits). By dynamic programming over
// where the last row of each prefix begins: the best pair of a prefix extends the best pair of
// a shorter one, since (rows, widest) only grow.
std::pair<size_t, int> BestGrouping(std::u16string_view name, double points) {
    const std::vector<std::u16string> pieces = SplitAfterSeparators(name);
    std::vector<std::pair<size_t, int>> best(pieces.size() + 1, {0, 0});  // {0, 0}: no grouping
    for (size_t end = 1; end <= pieces.size(); ++end) {
        std::u16string row;
        for (size_t begin = end; begin-- > 0;) {
            row.insert(0, pieces[begin]);
            const int width = FixedAdvances(row, points);
            if (width > kRoom) break;
            if (begin > 0 && best[begin].first == 0) continue;
            const std::pair<size_t, int> candidate{best[begin].first + 1, std::max(best[begin].second, width)};
            if (best[end].first == 0 || candidate < best[end]) best[end] = candidate;
        }
    }
    return best.back();
}

// The layout the rules ask for, found by search: the largest size from 10 down to 8 points
// that takes the name on one row; else the largest size down to 6 points in which a grouping
// of whole pieces fits, with its fewest rows and narrowest widest row; else 6 points with
// pieces cut between characters (rows and width not given: {0, 0}).
struct SExpected {
    double points = 0;
    std::pair<size_t, int> rows;
};
SExpected Reference(std::u16string_view name) {
    if (name.empty()) return {10, {0, 0}};
    for (double p = 10; p >= 8; p -= 0.5) {
        if (FixedAdvances(name, p) <= kRoom) return {p, {1, FixedAdvances(name, p)}};
    }
    for (double p = 10; p >= 6; p -= 0.5) {
        const std::pair<size_t, int> best = BestGrouping(name, p);
        if (best.first != 0) return {p, best};
    }
    return {6, {0, 0}};
}

// Checks a layout against the reference.
void ExpectAsReference(std::u16string_view name, const SPortNameLayout& layout) {
    const SExpected expected = Reference(name);
    EXPECT_DOUBLE_EQ(layout.points, expected.points);
    const bool cutInside = expected.rows.first == 0;
    ExpectSound(name, layout, cutInside);
    if (cutInside || name.empty()) return;
    int widest = 0;
    for (const SPortNameRow& r : layout.rows) widest = std::max(widest, r.stops.back().second);
    EXPECT_EQ(std::make_pair(layout.rows.size(), widest), expected.rows);
}

std::u16string Astral(int count) {
    std::u16string text;
    for (int i = 0; i < count; ++i) text += u"\xD83D\xDE00";  // U+1F600
    return text;
}

TEST(PortNameRowsTest, NamesOfEveryLengthAreLaidOutWholeAndReadable) {
    const std::string long90 =
        "/run/user/1000/xdg/sessions/c2/app/org.vellory.nimbrel/nimbrel/Halvora-Virtual-Serial-Port";
    const struct {
        std::u16string name;
        double points;  // the font size expected
        std::vector<std::string> rows;  // the rows expected
    } cases[] = {
        {u"", 10, {}},
        {Ascii("/run/user/1000/nimbrel/Halvora"), 10, {"/run/user/1000/nimbrel/Halvora"}},
        // 51 and 55 characters: too wide for one row in the window's font, but not for one
        // row a little smaller.
        {Ascii("/run/user/10001/nimbrel/Halvora-Virtual-Serial-Port"),
         9,
         {"/run/user/10001/nimbrel/Halvora-Virtual-Serial-Port"}},
        {Ascii("/run/user/100012345/nimbrel/Halvora-Virtual-Serial-Port"),
         8,
         {"/run/user/100012345/nimbrel/Halvora-Virtual-Serial-Port"}},
        // Longer: rows in the window's font, as even as whole pieces allow.
        {Ascii("/run/user/1000/xdg/runtime/nimbrel/Halvora-Virtual-Serial-Port"),
         10,
         {"/run/user/1000/xdg/runtime/nimbrel/", "Halvora-Virtual-Serial-Port"}},
        {Ascii(long90),
         10,
         {"/run/user/1000/xdg/sessions/c2/", "app/org.vellory.nimbrel/nimbrel/", "Halvora-Virtual-Serial-Port"}},
        {Ascii(long90 + "-With-A-Much-Longer-Name-Than-Usual"),
         10,
         {"/run/user/1000/xdg/sessions/c2/app/", "org.vellory.nimbrel/nimbrel/Halvora-Virtual-",
          "Serial-Port-With-A-Much-Longer-Name-Than-Usual"}},
        // A piece of 61 characters is too wide at 10 points: the font shrinks until it fits.
        {Ascii("/run/" + std::string(60, 'u') + "/nimbrel/Halvora-Virtual-Serial-Port"),
         7,
         {"/run/", std::string(60, 'u') + "/", "nimbrel/Halvora-Virtual-Serial-Port"}},
        // One of 101 characters does not fit even at 6 points: it is cut between characters,
        // where the rows come out even.
        {Ascii("/run/" + std::string(100, 'u') + "/nimbrel"),
         6,
         {"/run/" + std::string(52, 'u'), std::string(48, 'u') + "/nimbrel"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        const SPortNameLayout layout = LayOutPortName(c.name, kRoom, 10, FixedAdvances);
        EXPECT_DOUBLE_EQ(layout.points, c.points);
        std::vector<std::string> rows;
        for (const std::u16string& row : RowTexts(c.name, layout)) rows.emplace_back(row.begin(), row.end());
        EXPECT_EQ(rows, c.rows);
        ExpectAsReference(c.name, layout);
    }
}

TEST(PortNameRowsTest, ACutNeverSplitsACharacter) {
    // 90 characters beyond the 16-bit range in one piece, too wide even at 6 points.
    const std::u16string name = u"/run/" + Astral(90) + u"/x";
    const SPortNameLayout layout = LayOutPortName(name, kRoom, 10, FixedAdvances);
    EXPECT_DOUBLE_EQ(layout.points, 6);
    EXPECT_GE(layout.rows.size(), 2u);
    ExpectSound(name, layout, true);
}

// Random paths of up to 15 pieces, some of them long: every layout is the one the search
// finds.
TEST(PortNameRowsTest, RandomPathsAreLaidOutAsTheSearchFinds) {
    std::mt19937 random(4242);
    for (int round = 0; round < 400; ++round) {
        std::u16string name;
        const int pieces = 1 + static_cast<int>(random() % 15);
        for (int p = 0; p < pieces; ++p) {
            const int length = 1 + static_cast<int>(random() % (round % 5 == 0 ? 80 : 14));
            for (int i = 0; i < length; ++i) name.push_back(static_cast<char16_t>(u'a' + random() % 26));
            if (p + 1 < pieces || random() % 2 == 0) name.push_back(random() % 3 == 0 ? u'-' : u'/');
        }
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        ExpectAsReference(name, LayOutPortName(name, kRoom, 10, FixedAdvances));
    }
}

}  // namespace
}  // namespace nimbrel::app::wxview
