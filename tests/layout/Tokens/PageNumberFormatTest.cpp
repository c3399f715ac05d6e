// Page numbers in the five styles, checked against an independent reference: Python's
// standard library computes roman numerals by greedy subtraction over the value table and
// letters by divmod in bijective base 26, neither of which shares code or method with ours.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "layout/Tokens/PageNumberFormat.h"
#include "tests/layout/Support/LayoutTestSupport.h"

using namespace layout_test;

namespace {

// The numbers the reference is asked about.
const std::vector<int32_t> kNumbers = {0,   1,    2,    3,    4,    5,     9,     14,     19,    26,  27,
                                       28,  40,   49,   52,   53,   90,    99,    400,    444,   702, 703,
                                       999, 1994, 2024, 3999, 4000, 18278, 18279, 475254, 475255};

// The script reads one number per line and prints the number, lower and upper roman, lower and
// upper letters, then decimal, separated by spaces. An empty text prints as "-" so every row keeps
// six columns. The roman text is cut to 39 characters to match the buffer cut checked in
// BuffersAreCutNeverOverrun.
constexpr const char* kReference = R"(
import sys
def roman(n):
    out = ''
    for value, text in ((1000, 'm'), (900, 'cm'), (500, 'd'), (400, 'cd'), (100, 'c'), (90, 'xc'),
                        (50, 'l'), (40, 'xl'), (10, 'x'), (9, 'ix'), (5, 'v'), (4, 'iv'), (1, 'i')):
        while n >= value:
            out += text
            n -= value
    return out
def letters(n):
    out = ''
    while n > 0:
        n, r = divmod(n - 1, 26)
        out = chr(ord('a') + r) + out
    return out
for line in sys.stdin:
    n = int(line)
    # Our buffers hold 39 characters and a NUL; longer texts are cut.
    r = roman(n)[:39]
    print(n, r or '-', r.upper() or '-', letters(n) or '-', letters(n).upper() or '-', '%d' % n)
)";

// Writes the script and its input into a fresh temporary directory and runs python3 with
// redirected streams, discarding stderr. ok is true only when the shell exits with status zero.
// The output file is read either way, so the caller must check ok before trusting the text.
std::string RunPython(const std::string& script, const std::string& input, bool* ok) {
    *ok = false;
    TempDir dir;
    WriteFile(dir.File("ref.py"), script);
    WriteFile(dir.File("in.txt"), input);
    const std::string cmd =
        "python3 " + dir.File("ref.py") + " < " + dir.File("in.txt") + " > " + dir.File("out.txt") + " 2>/dev/null";
    *ok = std::system(cmd.c_str()) == 0;
    return ReadFile(dir.File("out.txt"));
}

// An empty result becomes "-" to match the reference's placeholder; for example, 0 in roman gives
// "" and compares as "-".
std::string Format(int32_t n, const char16_t* format) {
    const std::u16string text = FormatPageNumber(n, format);
    return text.empty() ? "-" : U8(text);
}

}  // namespace

// Output rows pair with kNumbers by position. ASSERT_LT stops on extra rows, and the final
// EXPECT_EQ catches rows that are missing.
TEST(PageNumberFormat, AgreesWithPythonReference) {
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
    std::string input;
    for (int32_t n : kNumbers) input += std::to_string(n) + "\n";
    bool ok = false;
    const std::string output = RunPython(kReference, input, &ok);
    ASSERT_TRUE(ok);
    std::istringstream lines(output);
    size_t row = 0;
    for (std::string line; std::getline(lines, line); ++row) {
        ASSERT_LT(row, kNumbers.size());
        const int32_t n = kNumbers[row];
        std::ostringstream ours;
        // The style order i, I, a, A, 1 must match the column order the script prints.
        ours << n << ' ' << Format(n, u"i") << ' ' << Format(n, u"I") << ' ' << Format(n, u"a") << ' '
             << Format(n, u"A") << ' ' << Format(n, u"1");
        EXPECT_EQ(ours.str(), line);
    }
    EXPECT_EQ(row, kNumbers.size());
}

// The cases cover several edges: zero and negatives give empty text in the roman and letter styles
// but keep their sign in decimal, and an unknown or empty format falls back to decimal.
TEST(PageNumberFormat, StylesAndEdges) {
    struct Case {
        int32_t number;
        const char16_t* format;
        const char* text;
    };
    const Case cases[] = {
        {4, u"i", "iv"},
        {9, u"i", "ix"},
        {14, u"i", "xiv"},
        {1994, u"i", "mcmxciv"},
        {2024, u"i", "mmxxiv"},
        {1994, u"I", "MCMXCIV"},
        {27, u"A", "AA"},
        {1, u"a", "a"},
        {26, u"a", "z"},
        {52, u"a", "az"},
        {53, u"a", "ba"},
        {702, u"a", "zz"},
        {703, u"a", "aaa"},
        {5, u"x", "5"},
        {5, u"", "5"},
        {5, u"1", "5"},
        {0, u"i", ""},
        {0, u"a", ""},
        {-3, u"i", ""},
        {-3, u"A", ""},
        {-3, u"1", "-3"},
        {0, u"1", "0"},
        {INT_MAX, u"1", "2147483647"},
        {INT_MIN, u"1", "-2147483648"},
        {INT_MAX, u"A", "FXSHRXW"},
    };
    for (const Case& c : cases) EXPECT_EQ(U8(FormatPageNumber(c.number, c.format)), c.text) << c.number;
}

// The array has one slot more than the capacity passed in, and that slot holds a sentinel.
// Formatting may write at most capacity minus one characters plus the NUL, so an unchanged '#'
// shows nothing was written past the end.
TEST(PageNumberFormat, BuffersAreCutNeverOverrun) {
    // INT_MAX has 2147483 thousands: the text is cut to the buffer, which stays terminated.
    char16_t buffer[kPageNumberBufferChars + 1];
    buffer[kPageNumberBufferChars] = u'#';
    const size_t n = FormatPageNumber(buffer, kPageNumberBufferChars, INT_MAX, u"I");
    EXPECT_EQ(n, kPageNumberBufferChars - 1);
    EXPECT_EQ(buffer[n], 0);
    EXPECT_EQ(buffer[kPageNumberBufferChars], u'#');
    EXPECT_EQ(std::u16string(buffer), std::u16string(n, u'M'));

    char16_t small[4];
    // A capacity of 4 holds three characters and the NUL, so "mcmxciv" is cut to "mcm" and 3 is
    // returned.
    EXPECT_EQ(FormatRomanNumber(1994, small, 4), 3u);
    EXPECT_EQ(std::u16string(small), u"mcm");
    // 703 is "aaa"; with capacity 2 only one letter fits.
    EXPECT_EQ(FormatAlphabeticNumber(703, small, 2), 1u);
    EXPECT_EQ(std::u16string(small), u"a");
    // A null buffer or zero capacity writes nothing and returns 0.
    EXPECT_EQ(FormatPageNumber(nullptr, 10, 5, u"1"), 0u);
    EXPECT_EQ(FormatPageNumber(small, 0, 5, u"1"), 0u);
    // A capacity of 1 leaves room only for the terminator, so nothing is written but small[0] is
    // set to 0.
    EXPECT_EQ(FormatRomanNumber(5, small, 1), 0u);
    EXPECT_EQ(small[0], 0);
}
