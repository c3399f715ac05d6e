// How the KR2 stream is cut into commands (app/Transcript/KR2Framing.h), against a command
// table of the tests' own (KR2Reference.h): the verdicts on a time code cut at Connect,
// written out byte by byte; a framer that knows the stream's first byte, checked against
// the item boundaries of random streams as they were made; and a framer that joins a
// stream in its middle, which names an open command only once every start it reads agrees.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/Transcript/KR2Framing.h"
#include "tests/app/Transcript/KR2Reference.h"

namespace {

using kr2_reference::CommandLength;
using kr2_reference::IsTimeCodeCharacter;
using kr2_reference::kLongestCommand;

constexpr EKR2Join W = EKR2Join::kWaiting;
constexpr EKR2Join C = EKR2Join::kContinued;
constexpr EKR2Join A = EKR2Join::kAbandoned;

// A time code for 16:32:24, whose first bytes a cut leaves open.
const std::string kTimeCode =
    "\xF9"
    "0C84";

EKR2Join Judge(const std::string& lead, uint32_t leadLength, const std::string& after) {
    return KR2JoinCut(reinterpret_cast<const uint8_t*>(lead.data()), leadLength,
                      reinterpret_cast<const uint8_t*>(after.data()), after.size());
}

// One byte after a time code cut after its first 1, 2, 3 or 4 bytes: a time code's
// character continues it (with all four there, it is finished; before that, more must
// come); any other byte, however close to one, shows that the writer gave it up.
struct SOneByte {
    uint8_t byte;
    EKR2Join verdict[4];  // after a lead of 1, 2, 3, 4 bytes
};

const SOneByte kOneByte[] = {
    {'0', {W, W, W, C}},  {'5', {W, W, W, C}},  {'9', {W, W, W, C}},  {'a', {W, W, W, C}},
    {'c', {W, W, W, C}},  {'f', {W, W, W, C}},  {'A', {W, W, W, C}},  {'D', {W, W, W, C}},
    {'F', {W, W, W, C}},  {'/', {A, A, A, A}},  {':', {A, A, A, A}},  {'@', {A, A, A, A}},
    {'G', {A, A, A, A}},  {'`', {A, A, A, A}},  {'g', {A, A, A, A}},  {' ', {A, A, A, A}},
    {'x', {A, A, A, A}},  {'Z', {A, A, A, A}},  {0x00, {A, A, A, A}}, {0x08, {A, A, A, A}},
    {0x0B, {A, A, A, A}}, {0x1A, {A, A, A, A}}, {0x7F, {A, A, A, A}}, {0x80, {A, A, A, A}},
    {0xB0, {A, A, A, A}},  // '0' with the high bit set
    {0xC1, {A, A, A, A}},  // 'A' with the high bit set
    {0xE6, {A, A, A, A}},  // 'f' with the high bit set
    {0xF9, {A, A, A, A}},  // a new time code
    {0xFA, {A, A, A, A}}, {0xFF, {A, A, A, A}},
};

TEST(KR2JoinCut, EachByteAfterACutTimeCodeContinuesOrAbandonsIt) {
    for (const SOneByte& row : kOneByte) {
        for (uint32_t lead = 1; lead <= 4; ++lead) {
            EXPECT_EQ(Judge(kTimeCode, lead, std::string(1, static_cast<char>(row.byte))), row.verdict[lead - 1])
                << "byte 0x" << std::hex << static_cast<int>(row.byte) << std::dec << " after a lead of " << lead;
        }
    }
}

// Several bytes after the cut, a lead of each length; bytes beyond the time code's four
// characters are not its own and judge nothing. Commands whose parameter bytes may be any
// byte are always finished, and so are a lead of no byte and a whole command.
struct SRun {
    const char* name;
    std::string lead;
    uint32_t leadLength;
    std::string after;
    EKR2Join verdict;
};

const SRun kRuns[] = {
    {"time_code_1_nothing_yet", kTimeCode, 1, "", W},
    {"time_code_1_three_characters", kTimeCode, 1, "C84", W},
    {"time_code_1_four_characters", kTimeCode, 1, "0C84", C},
    {"time_code_1_four_and_words", kTimeCode, 1, "0C84 words", C},
    {"time_code_1_fourth_gives_up", kTimeCode, 1, "0C8:", A},
    {"time_code_1_first_gives_up", kTimeCode, 1, ":C84", A},
    {"time_code_1_a_new_time_code", kTimeCode, 1,
     "\xF9"
     "0050",
     A},
    {"time_code_2_two_characters", kTimeCode, 2, "C8", W},
    {"time_code_2_three_characters", kTimeCode, 2, "C84", C},
    {"time_code_2_third_gives_up", kTimeCode, 2, "C8 ", A},
    {"time_code_3_one_character", kTimeCode, 3, "8", W},
    {"time_code_3_two_characters", kTimeCode, 3, "84", C},
    {"time_code_3_second_gives_up", kTimeCode, 3, "8G", A},
    {"time_code_4_nothing_yet", kTimeCode, 4, "", W},
    {"time_code_4_its_character_then_anything", kTimeCode, 4, "4:", C},
    {"time_code_whole", kTimeCode, 5, ":", C},
    {"no_lead", kTimeCode, 0, ":", C},
    {"cmd_0B_nothing_yet", std::string("\x0B", 1), 1, "", C},
    {"cmd_0B_any_bytes", std::string("\x0B", 1), 1, ":\xF9", C},
    {"new_page_any_bytes", std::string("\x0C\x01", 2), 2, std::string("\x00\xFF", 2), C},
    {"cmd_0E_any_bytes", std::string("\x0E\xF9", 2), 2, "::", C},
    {"cmd_0F_any_bytes", std::string("\x0F", 1), 1, "G", C},
};

TEST(KR2JoinCut, RunsAfterTheCutAtEachLeadLength) {
    for (const SRun& run : kRuns) {
        EXPECT_EQ(Judge(run.lead, run.leadLength, run.after), run.verdict) << run.name;
    }
}

// The open command read from each start a boundary may lie at, as nothing before the first
// byte is known: a reference written apart from the framer, with its own command table. A
// time code's byte that is no time code character begins an item. The first boundary lies
// among the first 14 bytes (the rest of a 0x0E command at most before it), so from an
// unknown start the command is named only when the stream has that many bytes and every
// start reads it the same.
SKR2Cut ReferenceFraming(const std::string& stream, bool fromStart) {
    if (!fromStart && stream.size() < kLongestCommand) return SKR2Cut{0, false};
    const size_t starts = fromStart ? 1 : kLongestCommand;
    std::set<std::pair<uint32_t, uint8_t>> readings;  // {bytes open, their code}
    for (size_t s = 0; s < starts; ++s) {
        size_t begin = s;  // where the open command began
        uint32_t open = 0;
        for (size_t p = s; p < stream.size(); ++p) {
            const uint8_t b = static_cast<uint8_t>(stream[p]);
            const uint8_t code = static_cast<uint8_t>(stream[begin]);
            const bool abandons = open > 0 && code == 0xF9 && !IsTimeCodeCharacter(b);
            if (open > 0 && !abandons) {
                open = open + 1 == CommandLength(code) ? 0 : open + 1;
                continue;
            }
            begin = p;
            open = CommandLength(b) > 1 ? 1 : 0;
        }
        readings.insert({open, open > 0 ? static_cast<uint8_t>(stream[begin]) : 0});
    }
    if (readings.empty()) return SKR2Cut{0, true};
    if (readings.size() > 1) return SKR2Cut{0, false};
    return SKR2Cut{readings.begin()->first, true};
}

// Random streams rich in commands whose parameter bytes look like command codes (and time
// codes given up), framed after every byte: from their first byte exactly, as the item
// boundaries known from their making say; from an unknown start as the reference reads
// every start.
TEST(KR2Framer, FramingsMatchTheStreamsBoundariesAndTheReadingOfEachStart) {
    const uint8_t commands[] = {0x08, 0x0B, 0x0C, 0x0E, 0x0F, 0x1A, 0xF9, 0xFA, 0xFB, 0xFC};
    size_t cuts = 0, certain = 0;
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        std::mt19937 rng(seed);
        // From mostly text to mostly commands with arbitrary parameters.
        const uint32_t textShare = seed % 5 * 20;
        std::string stream;
        std::vector<uint32_t> itemStart;  // per byte: where its item begins
        std::vector<bool> givenUp;  // per byte: the last of a time code given up
        while (stream.size() < 120) {
            const size_t start = stream.size();
            if (rng() % 100 < textShare) {
                stream += static_cast<char>('a' + rng() % 26);
                itemStart.resize(stream.size(), static_cast<uint32_t>(start));
                continue;
            }
            const uint8_t code = commands[rng() % sizeof commands];
            stream += static_cast<char>(code);
            // A time code given up after some of its characters.
            const uint32_t length = code == 0xF9 && rng() % 4 == 0 ? 1 + rng() % 4 : CommandLength(code);
            for (uint32_t i = 1; i < length; ++i) {
                if (code == 0xF9)
                    stream += "0123456789abcdef"[rng() % 16];
                else
                    stream += static_cast<char>(rng() % 4 == 0 ? commands[rng() % sizeof commands] : rng() % 256);
            }
            itemStart.resize(stream.size(), static_cast<uint32_t>(start));
            // A time code given up is followed by a byte that is no time code character.
            if (code == 0xF9 && length < 5) {
                givenUp.resize(stream.size(), false);
                givenUp.back() = true;
                stream += static_cast<char>(commands[rng() % sizeof commands]);
                itemStart.resize(stream.size(), static_cast<uint32_t>(stream.size() - 1));
                if (CommandLength(static_cast<uint8_t>(stream.back())) > 1) {
                    // Its parameters, so that the item is whole.
                    const uint8_t c = static_cast<uint8_t>(stream.back());
                    for (uint32_t i = 1; i < CommandLength(c); ++i) stream += c == 0xF9 ? '0' : 'p';
                    itemStart.resize(stream.size(), static_cast<uint32_t>(itemStart.back()));
                }
            }
        }
        givenUp.resize(stream.size(), false);
        const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
        CKR2Framer fromStart(true);
        for (size_t cut = 0; cut <= stream.size(); ++cut) {
            // Inside an item; or right after a time code's characters that the next byte gives up,
            // which the stream up to the cut cannot yet tell from one still being written.
            uint32_t open =
                cut < stream.size() && itemStart[cut] < cut ? static_cast<uint32_t>(cut - itemStart[cut]) : 0;
            if (cut > 0 && givenUp[cut - 1]) open = static_cast<uint32_t>(cut - itemStart[cut - 1]);
            ASSERT_TRUE(fromStart.Certain());
            ASSERT_EQ(fromStart.OpenLength(), open) << "seed " << seed << " cut " << cut;
            uint8_t lead[kKR2LongestCommand];
            ASSERT_EQ(fromStart.OpenCommand(lead), open);
            ASSERT_EQ(std::string(reinterpret_cast<char*>(lead), open), stream.substr(cut - open, open));
            if (cut < stream.size()) fromStart.Take(bytes + cut, 1);

            // From an unknown start: the last 40 bytes before the cut.
            const size_t from = cut > 40 ? cut - 40 : 0;
            const std::string tail = stream.substr(from, cut - from);
            const SKR2Cut got = KR2OpenCommand(reinterpret_cast<const uint8_t*>(tail.data()), tail.size(), false);
            const SKR2Cut want = ReferenceFraming(tail, false);
            ASSERT_EQ(got.open, want.open) << "seed " << seed << " cut " << cut;
            ASSERT_EQ(got.certain, want.certain) << "seed " << seed << " cut " << cut;
            if (got.certain) {
                ASSERT_EQ(got.open, open) << "seed " << seed << " cut " << cut;
            }
            ++cuts;
            certain += got.certain;
        }
    }
    EXPECT_GT(certain * 10, cuts * 8) << certain << " of " << cuts << " cuts framed for certain";
}

std::string Bytes(const CKR2Framer& framer) {
    uint8_t lead[kKR2LongestCommand];
    const uint32_t n = framer.OpenCommand(lead);
    return std::string(reinterpret_cast<char*>(lead), n);
}

// A framer that joins a stream in its middle names nothing until it has read every start
// the first boundary may lie at, even where the starts read so far agree; readings that
// disagree (two 0x0B: a command and its parameter, or two commands) name nothing either.
// From a known start the same bytes are named at once.
TEST(KR2Framer, FromAnUnknownStartNothingIsNamedUntilEveryStartAgrees) {
    struct SCase {
        const char* name;
        std::string stream;
        bool certain;
        std::string named;  // from an unknown start
        std::string namedFromStart;
    };
    const SCase cases[] = {
        {"time_code_first", "\xF9", false, "", "\xF9"},
        {"time_code_after_13_text_bytes", "abcdefghijklm\xF9", true, "\xF9", "\xF9"},
        {"13_text_bytes", "abcdefghijklm", false, "", ""},
        {"14_text_bytes", "abcdefghijklmn", true, "", ""},
        {"two_0x0B", std::string("\x0B\x0B", 2), false, "", std::string("\x0B\x0B", 2)},
        {"two_0x0B_then_text", std::string("\x0B\x0B", 2) + "abcdefghijkl", true, "", ""},
        {"two_0x0B_then_text_and_a_time_code",
         std::string("\x0B\x0B", 2) + "abcdefghijkl\xF9"
                                      "0C",
         true,
         "\xF9"
         "0C",
         "\xF9"
         "0C"},
        // 0x0E's parameter bytes that look like commands: the starts do not agree.
        {"dense_0x0E", std::string("\x0E\x0B\x0E\x0C\x0E\x0F\x0E\x0B\x0E\x0C\x0E\x0F\x0E\x0B\x0E\x0C", 16), false, "",
         std::string("\x0E\x0C", 2)},
    };
    for (const SCase& c : cases) {
        CKR2Framer framer(false);
        framer.Take(reinterpret_cast<const uint8_t*>(c.stream.data()), c.stream.size());
        EXPECT_EQ(framer.Certain(), c.certain) << c.name;
        EXPECT_EQ(Bytes(framer), c.named) << c.name;
        EXPECT_EQ(framer.OpenLength(), c.named.size()) << c.name;
        CKR2Framer known(true);
        known.Take(reinterpret_cast<const uint8_t*>(c.stream.data()), c.stream.size());
        EXPECT_TRUE(known.Certain()) << c.name;
        EXPECT_EQ(Bytes(known), c.namedFromStart) << c.name;
    }
}

}  // namespace
