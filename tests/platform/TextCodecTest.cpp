// UTF-8 <-> UTF-16 and Windows-1252, with Python's codecs as the independent reference.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "platform/file_io.h"
#include "platform/text_codec.h"

using namespace nimbrel::platform;

namespace {

// Each row pairs UTF-8 input with the exact UTF-16 result, so the number of U+FFFD replacements is
// fixed for each malformed sequence. An overlong, surrogate-encoding or out-of-range sequence
// gives one replacement per byte. A truncated but well-started prefix gives a single replacement,
// and the byte after it decodes normally.
TEST(TextCodec, Table) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"", u""},
        {"abc", u"abc"},
        {"\xC3\xA9", u"\u00e9"},
        {"\xE2\x82\xAC", u"\u20ac"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},  // overlong
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},  // overlong, three bytes
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
        {"\xE2\x82", u"\uFFFD"},  // truncated: one replacement
        {"\xE2\x82x", u"\uFFFDx"},
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xFF", u"\uFFFD"},
    };
    // Streaming the input after a failure shows which row broke. The empty row checks that empty
    // text converts to empty text.
    for (const Case& c : cases) EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    // Lone surrogates are written as U+FFFD.
    EXPECT_EQ(Utf16ToUtf8(u"a\xD800"
                          "b"),
              "a\xEF\xBF\xBD"
              "b");
    // A low surrogate with nothing before it is lone too. A proper pair, on the next line, becomes
    // one four-byte sequence rather than replacements.
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xDC00')), "\xEF\xBF\xBD");
    EXPECT_EQ(Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(TextCodec, RandomBytesDecodeLikePython) {
    // The fixed seed makes the 20000 bytes the same on every run, so a mismatch can be reproduced.
    std::mt19937 rng(3);
    std::string input;
    // Bias toward bytes that form (and break) multi-byte sequences.
    const uint8_t pool[] = {'a',  0x7F, 0x80, 0xBF, 0xC2, 0xC0, 0xDF, 0xE0, 0xE2,
                            0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0xA0, 0x9F, 0x90};
    // rng() % 3 is non-zero two times in three, so about two thirds of the bytes come from the
    // pool and the rest are any byte value.
    for (int i = 0; i < 20000; ++i) input.push_back(static_cast<char>(rng() % 3 ? pool[rng() % sizeof pool] : rng()));
    const std::string dir = TempFolder();
    // The process id keeps concurrent runs from sharing the temporary files.
    const std::string in = dir + "/nimbrel_codec_in_" + std::to_string(getpid());
    const std::string out = in + ".out";
    ASSERT_EQ(WriteFileAtomically(in, input), 0);
    const std::string cmd =
        "python3 -c \"import sys; d=open(sys.argv[1],'rb').read().decode('utf-8','replace'); "
        "open(sys.argv[2],'wb').write(d.encode('utf-16-le','surrogatepass'))\" " +
        in + " " + out;
    // When the command fails, the input file is removed and the test is skipped rather than
    // failed.
    if (std::system(cmd.c_str()) != 0) {
        (void)RemoveFile(in);
        GTEST_SKIP() << "python3 not available";
    }
    std::string expect;
    ASSERT_EQ(ReadWholeFile(out, &expect), 0);
    (void)RemoveFile(in);
    (void)RemoveFile(out);
    const std::u16string got = Utf8ToUtf16(input);
    // Python wrote two bytes per UTF-16 unit, so equal sizes mean equal unit counts. Only then are
    // the units compared byte for byte as they lie in memory.
    ASSERT_EQ(got.size() * 2, expect.size());
    EXPECT_EQ(std::memcmp(got.data(), expect.data(), expect.size()), 0);
    // And back: valid text round-trips.
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(got)), got);
}

TEST(TextCodec, Cp1252) {
    EXPECT_EQ(Cp1252ToUnit(0x80), u'\u20AC');
    EXPECT_EQ(Cp1252ToUnit(0x9F), u'\u0178');
    EXPECT_EQ(Cp1252ToUnit(0x81), u'\u0081');
    EXPECT_EQ(Cp1252ToUnit(0xE9), u'\u00E9');
    // Each of the 256 bytes maps to a unit that maps back to the same byte, including 0x81, which
    // is kept as the unit of the same number.
    for (int b = 0; b < 256; ++b) EXPECT_EQ(UnitToCp1252(Cp1252ToUnit(static_cast<uint8_t>(b))), b);
    // A unit with no byte in the table becomes '?'.
    EXPECT_EQ(UnitToCp1252(u'\u4E2D'), '?');
    EXPECT_EQ(Utf16ToCp1252(u"\u20ACx"), "\x80x");
}

}  // namespace
