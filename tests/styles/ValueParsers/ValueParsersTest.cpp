// The keyword tables (every keyword, an unknown word, null) checked against the tables as
// written out independently below, and the compound values and twips.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text_codec.h"
#include "styles/ValueParsers/CompoundValues.h"
#include "styles/ValueParsers/KeywordParsers.h"
#include "styles/ValueParsers/Twips.h"

namespace {

// One line per parser: name | "keyword" value, ... | value of a null or unknown text.
const char* const kExpectedTables = R"TABLES(
ParseNumFormat | "1" 0, "A" 2, "I" 4, "a" 1, "i" 3 | 0
ParseTextAlignSource | "fix" 0, "value-type" 1 | 0
ParseTextAlign | "center" 4, "end" 1, "justify" 5, "left" 2, "right" 3, "start" 0 | 0
ParseTextAlignLast | "center" 4, "justify" 5, "start" 0 | 0
ParseKeepMode | "always" 1, "auto" 0 | 0
ParseHyphenationKeep | "auto" 0, "page" 1 | 0
ParsePrintOrientation | "landscape" 0, "portrait" 1 | 1
ParseBreak | "auto" 0, "column" 1, "page" 2 | 0
ParseLineWidth | "auto" 0, "bold" 2, "dash" 4, "medium" 5, "normal" 1, "thick" 6 | 1
ParsePunctuationWrap | "hanging" 1, "simple" 0 | 0
ParseTextAutospace | "ideograph-alpha" 1, "none" 0 | 0
ParseLineBreak | "normal" 0, "strict" 1 | 0
ParseVerticalAlign | "auto" 3, "baseline" 3, "bottom" 0, "center" 2, "middle" 2, "top" 1 | 3
ParseWritingMode | "lr" 4, "lr-tb" 0, "page" 7, "rl" 5, "rl-tb" 1, "tb" 6, "tb-lr" 3, "tb-rl" 2 | 3
ParsePrintPageOrder | "ltr" 1, "ttb" 0 | 0
ParseTableCentering | "both" 2, "horizontal" 0, "none" 3, "vertical" 1 | 3
ParseFontVariant | "normal" 0, "small-caps" 1 | 0
ParseTextTransform | "capitalize" 3, "lowercase" 1, "none" 0, "uppercase" 2 | 0
ParseTextPositionKeyword | "sub" 1, "super" 0 | 2
ParseTextRotationScale | "fixed" 0, "line-height" 1 | 0
ParseScriptType | "asian" 1, "complex" 2, "ignore" 3, "latin" 0 | 16
ParsePrintItem | "annotations" 3, "charts" 5, "drawings" 6, "formulas" 7, "grid" 2, "headers" 1, "objects" 4, "zero-values" 8 | 0
ParseFontRelief | "embossed" 1, "engraved" 2, "none" 0 | 0
ParseLineMode | "continuous" 0, "skip-white-space" 1 | 0
ParseTextCombine | "letters" 1, "lines" 2, "none" 0 | 0
ParseEmphasisStyle | "accent" 1, "circle" 3, "disc" 4, "dot" 2, "none" 0 | 0
ParseEmphasisPosition | "above" 0, "below" 1 | 0
ParseRubyAlign | "center" 1, "distribute-letter" 3, "distribute-space" 4, "left" 0, "right" 2 | 0
ParseTextDisplay | "condition" 2, "none" 1, "true" 0 | 0
ParseNotesStartNumberingAt | "chapter" 1, "document" 0, "page" 2 | 2
ParseFootnotesPosition | "document" 64, "page" 48, "section" 16, "text" 80 | 16
ParseVerticalPos | "below" 4, "bottom" 2, "from-top" 3, "middle" 1, "top" 0 | 0
ParseVerticalRel | "baseline" 8, "char" 6, "frame" 2, "frame-content" 3, "line" 7, "page" 0, "page-content" 1, "paragraph" 4, "paragraph-content" 5, "text" 9 | 0
ParseTableAlign | "center" 1, "left" 0, "margins" 3, "right" 2 | 0
ParseBorderModel | "collapsing" 0, "separating" 1 | 0
ParseDirection | "ltr" 0, "ttb" 1 | 0
ParseGlyphOrientationVertical | "0" 1, "auto" 0 | 0
ParseWrapOption | "no-wrap" 0, "wrap" 1 | 0
ParseRotationAlign | "bottom" 1, "center" 3, "none" 0, "top" 2 | 0
ParseCellProtect | "formula-hidden" 4, "formula-hidden protected" 3, "hidden-and-protected" 1, "none" 0, "protected" 2, "protected formula-hidden" 3 | 0
ParseLayoutGridMode | "both" 2, "line" 1, "none" 0 | 0
ParseEnabled | "disabled" 0, "enabled" 1 | 0
ParseEdgeRoundingMode | "attractive" 1, "correct" 0 | 0
ParseLightingMode | "double-sided" 1, "standard" 0 | 0
ParseNormalsDirection | "inverse" 1, "normal" 0 | 0
ParseNormalsKind | "flat" 1, "object" 0, "sphere" 2 | 1
ParseVisibility | "hidden" 1, "visible" 0 | 1
ParseTextureGenerationMode | "object" 0, "parallel" 1, "sphere" 2 | 2
ParseTextureKind | "color" 2, "intensity" 1, "luminance" 0 | 0
ParseTextureMode | "blend" 2, "modulate" 1, "replace" 0 | 2
ParseCaptionAngleType | "fixed" 0, "free" 1 | 0
ParseCaptionEscapeDirection | "auto" 2, "horizontal" 0, "vertical" 1 | 2
ParseCaptionType | "angled-connector-line" 2, "angled-line" 1, "straight-line" 0 | 0
ParseColorMode | "greyscale" 0, "mono" 1, "standard" 3, "watermark" 2 | 3
ParseFillImageRefPoint | "bottom" 7, "bottom-left" 6, "bottom-right" 8, "center" 4, "left" 3, "right" 5, "top" 1, "top-left" 0, "top-right" 2 | 4
ParseMeasureAlign | "automatic" 0, "inside" 2, "left-outside" 1, "right-outside" 3 | 0
ParseMeasureVerticalAlign | "above" 1, "automatic" 0, "below" 2, "center" 3 | 0
ParseStrokeLinejoin | "bevel" 2, "inherit" 5, "middle" 3, "miter" 0, "none" 4, "round" 1 | 4
ParseTextareaHorizontalAlign | "center" 1, "justify" 3, "left" 0, "right" 2 | 1
ParseTextareaVerticalAlign | "bottom" 2, "justify" 3, "middle" 1, "top" 0 | 1
ParseWrapInfluenceOnPosition | "iterative" 0, "once-concurrent" 1, "once-successive" 2 | 0
ParseHorizontalPos | "center" 1, "from-inside" 6, "from-left" 3, "inside" 4, "left" 0, "outside" 5, "right" 2 | 1
ParseHorizontalRel | "char" 12, "frame" 4, "frame-content" 5, "frame-end-margin" 7, "frame-start-margin" 6, "page" 0, "page-content" 1, "page-end-margin" 3, "page-start-margin" 2, "paragraph" 8, "paragraph-content" 9, "paragraph-end-margin" 11, "paragraph-start-margin" 10 | 0
ParseOverflowBehavior | "auto-create-new-frame" 1, "clip" 0 | 1
ParseRepeat | "no-repeat" 0, "repeat" 1, "stretch" 2 | 0
ParseRunThrough | "background" 1, "foreground" 0 | 1
ParseWrap | "biggest" 6, "dynamic" 4, "left" 1, "none" 0, "parallel" 3, "right" 2, "run-through" 5 | 0
ParseStroke | "dash" 1, "none" 0, "solid" 2 | 0
ParseWrapContourMode | "full" 0, "outside" 1 | 0
ParseFillRule | "evenodd" 1, "nonzero" 0 | 0
ParseTextAnimation | "alternate" 2, "none" 0, "scroll" 1, "slide" 3 | 0
ParseTextAnimationDirection | "down" 3, "left" 0, "right" 1, "up" 2 | 3
ParseFontFamilyGeneric | "decorative" 80, "modern" 48, "roman" 16, "script" 64, "swiss" 32, "system" 0 | 16
ParseFontPitch | "fixed" 1, "variable" 2 | 1
ParseFontStyle | "italic" 1, "normal" 0, "oblique" 2 | 0
ParseFontWeight | "100" 100, "200" 200, "300" 300, "400" 400, "500" 500, "600" 600, "700" 700, "800" 800, "900" 900, "bold" 700, "normal" 400 | 400
ParseTabType | "center" 1, "char" 3, "left" 0, "right" 2 | 0
ParseLeaderType | "double" 2, "none" 0, "single" 1 | 1
ParseLineStyle | "dash" 3, "dot-dash" 5, "dot-dot-dash" 6, "dotted" 2, "long-dash" 4, "none" 0, "solid" 1, "wave" 7 | 1
ParseLeaderWidth | "auto" 0, "bold" 2, "dash" 4, "medium" 5, "normal" 1, "thick" 6, "thin" 3 | 7
ParseAdjustment | "left" 0, "center" 1, "right" 2 | 0
ParseBackgroundHorizontalPos | "center" 1, "left" 0, "right" 2 | 1
ParseBackgroundVerticalPos | "bottom" 4, "center" 1, "top" 3 | 1
ParseAnchorType | "page" 0, "frame" 1, "paragraph" 2, "char" 3, "as-char" 4 | 1
)TABLES";

// Holds one parser's expectations read from kExpectedTables. rows keeps every "keyword" value pair
// in the order written, because the first test compares them with the parser's table row by row.
// fallback is the value that a null, empty or unknown text must give.
struct SExpected {
    std::vector<std::pair<std::string, int32_t>> rows;
    int32_t fallback = 0;
};

// Parses kExpectedTables into a map keyed by parser name. Each line is split at its first and last
// " | ", so a keyword may hold blanks (as "formula-hidden protected" does) but not a quote or " |
// ". A later line with the same name replaces the earlier one, and a keyword not followed by a
// number makes std::stoi throw, which fails the test.
std::map<std::string, SExpected> ExpectedTables() {
    std::map<std::string, SExpected> tables;
    std::istringstream in(kExpectedTables);
    std::string line;
    while (std::getline(in, line)) {
        // The raw string begins with a newline, so getline yields an empty first line; that line
        // and any other blank line are skipped.
        if (line.empty()) continue;
        const size_t bar1 = line.find(" | ");
        const size_t bar2 = line.rfind(" | ");
        SExpected e;
        // The fallback is whatever follows the last bar: for `ParseKeepMode | "always" 1, "auto" 0
        // | 0` that is "0".
        e.fallback = std::stoi(line.substr(bar2 + 3));
        // body is the text between the two bars, for the same line `"always" 1, "auto" 0`.
        const std::string body = line.substr(bar1 + 3, bar2 - bar1 - 3);
        size_t pos = 0;
        while ((pos = body.find('"', pos)) != std::string::npos) {
            const size_t close = body.find('"', pos + 1);
            const std::string keyword = body.substr(pos + 1, close - pos - 1);
            size_t used = 0;
            // std::stoi skips the blank after the closing quote and stops at the comma, and used
            // counts what it read. For `"always" 1,` close is 7 and used is 2, so the next search
            // starts at 10, on the comma before "auto".
            const int32_t value = std::stoi(body.substr(close + 1), &used);
            e.rows.emplace_back(keyword, value);
            pos = close + 1 + used;
        }
        tables[line.substr(0, bar1)] = e;
    }
    return tables;
}

// Converts between the UTF-8 strings of kExpectedTables and the UTF-16 text that the parsers and
// their tables use.
std::string Utf8(std::u16string_view s) {
    return nimbrel::platform::Utf16ToUtf8(s);
}
std::u16string U16(const std::string& s) {
    return nimbrel::platform::Utf8ToUtf16(s);
}

// Every registered parser must appear in kExpectedTables with the same number of rows, the same
// keywords and values in the same order, and the same fallback.
TEST(KeywordTables, EveryTableHoldsExactlyItsRowsAndDefault) {
    const auto expected = ExpectedTables();
    const auto parsers = AllKeywordParsers();
    // With every parser found by name and parser names distinct, equal sizes also mean that no
    // expectation line is left without a parser.
    EXPECT_EQ(parsers.size(), expected.size());
    for (const SKeywordParserInfo& p : parsers) {
        const auto it = expected.find(p.name);
        ASSERT_NE(it, expected.end()) << p.name;
        const SExpected& want = it->second;
        // ASSERT on the row count ends this parser's check before the indexed loop could read past
        // the shorter table.
        ASSERT_EQ(p.table->rows.size(), want.rows.size()) << p.name;
        for (size_t i = 0; i < want.rows.size(); ++i) {
            EXPECT_EQ(Utf8(p.table->rows[i].keyword), want.rows[i].first) << p.name << " row " << i;
            EXPECT_EQ(p.table->rows[i].value, want.rows[i].second) << p.name << " row " << i;
        }
        EXPECT_EQ(p.table->fallback, want.fallback) << p.name;
    }
}

TEST(KeywordTables, EveryKeywordAnUnknownWordAndNullParse) {
    const auto expected = ExpectedTables();
    for (const SKeywordParserInfo& p : AllKeywordParsers()) {
        const SExpected& want = expected.at(p.name);
        // Uses the entry's own parse function when it has one and the table's Parse otherwise, so
        // both kinds of entry are held to the same rows.
        const auto parse = [&](const char16_t* text) { return p.parse ? p.parse(text) : p.table->Parse(text); };
        std::map<std::string, int32_t> firstValue;
        // emplace keeps the first value of a keyword listed twice, so such a keyword is expected
        // to give its earlier row's value, and the map checks each keyword once.
        for (const auto& [keyword, value] : want.rows) firstValue.emplace(keyword, value);
        for (const auto& [keyword, value] : firstValue) {
            const std::u16string text = U16(keyword);
            EXPECT_EQ(parse(text.c_str()), value) << p.name << " \"" << keyword << "\"";
            // Exact comparison: another case or a trailing blank is unknown.
            const std::u16string upper = U16(keyword + " ");
            EXPECT_EQ(parse(upper.c_str()), want.fallback) << p.name << " \"" << keyword << " \"";
        }
        // The unknown words bracket the keywords: "" sorts before every keyword and "zzzz" after
        // every one. Null must give the fallback as well.
        EXPECT_EQ(parse(u"no-such-keyword"), want.fallback) << p.name;
        EXPECT_EQ(parse(u""), want.fallback) << p.name;
        EXPECT_EQ(parse(u"zzzz"), want.fallback) << p.name;
        EXPECT_EQ(parse(nullptr), want.fallback) << p.name;
    }
}

// Spot checks through the named entry points themselves rather than AllKeywordParsers. They cover
// listed values, fallbacks for unknown words (for example "950" is no listed weight, so 400) and
// two keywords that share one value.
TEST(KeywordTables, NamedParsersGiveTheirValues) {
    EXPECT_EQ(ParseWritingMode(u"tb-rl"), 2);
    EXPECT_EQ(ParseWritingMode(u"zz"), 3);
    EXPECT_EQ(ParseVerticalRel(u"baseline"), 8);
    EXPECT_EQ(ParsePrintItem(u"headers"), 1);
    EXPECT_EQ(ParseRunThrough(u"sideways"), 1);
    EXPECT_EQ(ParseWrapOption(u"sideways"), 0);
    EXPECT_EQ(ParseFootnotesPosition(u"page"), 48);
    EXPECT_EQ(ParseScriptType(u"klingon"), 16);
    // "baseline" and "auto" are both rows with value 3 in the ParseVerticalAlign table.
    EXPECT_EQ(ParseVerticalAlign(u"baseline"), ParseVerticalAlign(u"auto"));
    EXPECT_EQ(ParseCellProtect(u"protected formula-hidden"), 3);
    EXPECT_EQ(ParseFontWeight(u"bold"), 700);
    EXPECT_EQ(ParseFontWeight(u"950"), 400);
    EXPECT_EQ(ParseAnchorType(u"as-char"), 4);
    // Null gives ParseAnchorType's fallback 1, which is also the value of "frame".
    EXPECT_EQ(ParseAnchorType(nullptr), 1);
    EXPECT_EQ(ParseLineStyle(u"wave"), 7);
}

// ParsePrintList reads blank-separated words of the ParsePrintItem table and sets the matching
// flags. It returns false at an unknown or empty word, and flags set by earlier words stay set.
TEST(CompoundValues, PrintListsSetTheNamedFlags) {
    SPrintFlags flags;
    EXPECT_TRUE(ParsePrintList(u"headers grid zero-values", &flags));
    EXPECT_TRUE(flags.headers && flags.grid && flags.zeroValues);
    EXPECT_FALSE(flags.annotations || flags.objects || flags.charts || flags.drawings || flags.formulas);
    SPrintFlags partly;
    EXPECT_FALSE(ParsePrintList(u"grid bogus charts", &partly));
    EXPECT_TRUE(partly.grid);
    EXPECT_FALSE(partly.charts);  // after the unknown word nothing more is set
    SPrintFlags kept;
    kept.formulas = true;
    // A word list adds to flags that are already set: formulas survives parsing "objects".
    EXPECT_TRUE(ParsePrintList(u"objects", &kept));
    EXPECT_TRUE(kept.formulas && kept.objects);
    // Null text clears every flag and still succeeds, unlike a word list, which only adds.
    EXPECT_TRUE(ParsePrintList(nullptr, &kept));
    EXPECT_FALSE(kept.formulas || kept.objects);
    // A null flags pointer is refused.
    EXPECT_FALSE(ParsePrintList(u"grid", nullptr));
    EXPECT_FALSE(ParsePrintList(u"grid  charts", &kept));  // an empty word between two blanks
    // Items 1 to 8 are the nonzero values of the ParsePrintItem table, and each has a flag. 0,
    // that table's fallback, and 9, past the table, have none.
    for (int32_t item = 1; item <= 8; ++item) EXPECT_NE(PrintFlagAddress(item, &kept), nullptr) << item;
    EXPECT_EQ(PrintFlagAddress(0, &kept), nullptr);
    EXPECT_EQ(PrintFlagAddress(9, &kept), nullptr);
    EXPECT_EQ(PrintFlagAddress(1, nullptr), nullptr);
    // Item 8 is "zero-values" in the ParsePrintItem table, so it must map to zeroValues.
    EXPECT_EQ(PrintFlagAddress(8, &kept), &kept.zeroValues);
}

TEST(CompoundValues, EmphasisAndLeaderWidth) {
    STextEmphasis e;
    // "dot below" takes its style from ParseEmphasisStyle ("dot" 2) and its position from
    // ParseEmphasisPosition ("below" 1).
    EXPECT_TRUE(ParseTextEmphasize(u"dot below", &e));
    EXPECT_EQ(e.style, 2);
    EXPECT_EQ(e.position, 1);
    // With no position word the position goes back to 0, "above", instead of keeping the earlier
    // 1.
    EXPECT_TRUE(ParseTextEmphasize(u"dot", &e));
    EXPECT_EQ(e.style, 2);
    EXPECT_EQ(e.position, 0);
    // Null resets the style to 0, "none".
    EXPECT_TRUE(ParseTextEmphasize(nullptr, &e));
    EXPECT_EQ(e.style, 0);
    EXPECT_FALSE(ParseTextEmphasize(u"dot", nullptr));

    int32_t keyword = -1;
    // The 9 km length is a marker: a keyword leader width must leave it untouched.
    SLengthValue length{9.0f, kLengthKm};
    EXPECT_TRUE(ParseLeaderWidth(u"thin", &keyword, &length));
    EXPECT_EQ(keyword, 3);
    EXPECT_EQ(length, (SLengthValue{9.0f, kLengthKm}));
    // A text that is no keyword is read as a length, here 0.5 points, and keyword is set to
    // kLeaderWidthIsLength.
    EXPECT_TRUE(ParseLeaderWidth(u"0.5pt", &keyword, &length));
    EXPECT_EQ(keyword, kLeaderWidthIsLength);
    EXPECT_EQ(length, (SLengthValue{0.5f, kLengthPt}));
    // Only keyword is checked for null text.
    EXPECT_TRUE(ParseLeaderWidth(nullptr, &keyword, &length));
    EXPECT_EQ(keyword, kLeaderWidthIsLength);
}

TEST(Twips, LengthsConvertByTheUnitRatios) {
    struct Case {
        SLengthValue length;
        int32_t twips;
    };
    // 1 in is 1440 twips and 1 pt is 20 (12 pt gives 240), and 0.4 in gives 576. 1 cm is 1440 /
    // 2.54 = 566.93, which is kept as 566, so results go toward zero, and 1 km gives 56692913. 1
    // ft is 12 in (17280) and 1 mi is 63360 in (91238400). A pixel counts 20 (3 gives 60), percent
    // and star keep their number, and none gives 0. Results beyond int32 clamp to its limits.
    const Case cases[] = {
        {{1, kLengthIn}, 1440},
        {{8.5f, kLengthIn}, 12240},
        {{11, kLengthIn}, 15840},
        {{12, kLengthPt}, 240},
        {{0.4f, kLengthIn}, 576},
        {{1, kLengthCm}, 566},
        {{10, kLengthMm}, 566},
        {{1, kLengthM}, 56692},
        {{1, kLengthKm}, 56692913},
        {{1, kLengthFt}, 17280},
        {{1, kLengthMi}, 91238400},
        {{3, kLengthPx}, 60},
        {{50, kLengthPercent}, 50},
        {{2, kLengthStar}, 2},
        {{5, kLengthNone}, 0},
        {{-1.5f, kLengthIn}, -2160},
        {{-0.9f, kLengthPt}, -17} /* -17.99999... toward zero */,
        {{-0.75f, kLengthPt}, -15},
        {{1e9f, kLengthKm}, INT32_MAX},
        {{-1e9f, kLengthKm}, INT32_MIN},
    };
    // A failing case reports its value and unit.
    for (const Case& c : cases)
        EXPECT_EQ(LengthToTwips(c.length), c.twips) << c.length.value << " unit " << c.length.unit;
}

}  // namespace
