// A KR2 realtime stream generator: what a CAT program sends while a writer takes down
// speech at a set rate. Words of text at a given words-per-minute rate, now and then a
// correction (backspaces over the last word and a new one), two spaces after a sentence,
// a time code at the start of every line, line codes, page codes every so many lines, and
// the end code. Deterministic for a seed, so tests and benchmarks can replay a stream.
//
// Each word carries the space that parts it from the previous word of its line in front of
// it (" word"), so no piece of the stream ends with a space and the parser shows each word
// as it arrives. With spaceAfterWord the space follows the word instead ("word "): every
// piece then ends with a space, which the parser holds back until more text or a command
// follows, so the text of a line mostly shows only when the line ends. The words are the
// same in both forms for the same seed.
#pragma once

#include <cstdint>
#include <random>
#include <string>

struct SKR2GeneratorOptions {
    uint32_t seed = 1;
    double wordsPerMinute = 225.0;
    uint32_t wordsPerLine = 9;
    uint32_t linesPerPage = 25;
    // Chance per word of a correction: the word is backspaced away and written again.
    double correctionRate = 0.03;
    // Time codes at line starts; without them the parser stamps lines with the local time.
    bool timeCodes = true;
    // The time of day the stream starts at, in seconds.
    uint32_t startSecond = 9 * 3600;
    // The space after each word ("word ", ".  " after a sentence) rather than before it.
    bool spaceAfterWord = false;
};

class CKR2Generator {
public:
    explicit CKR2Generator(const SKR2GeneratorOptions& options = {});

    // The bytes sent during the next `milliseconds` of realtime.
    std::string Next(uint32_t milliseconds);
    // The end code.
    static std::string End() { return std::string(1, '\x1A'); }

    // A time code for a time of day in seconds: 0xF9 and four hexadecimal characters, the
    // low byte of the packed time first (hours 5 bits, minutes 6, two-second units 5).
    static std::string TimeCode(uint32_t secondOfDay);

    uint64_t GetWords() const noexcept { return m_words; }
    uint64_t GetElapsedMilliseconds() const noexcept { return m_elapsedMs; }

private:
    void AppendWord(std::string& out);
    std::string MakeWord();

    SKR2GeneratorOptions m_options;
    std::mt19937 m_rng;
    uint64_t m_elapsedMs = 0;
    double m_wordClock = 0.0;  // words owed
    uint64_t m_words = 0;
    uint32_t m_wordInLine = 0;
    uint32_t m_lineInPage = 0;
    uint32_t m_pages = 0;
    bool m_sentenceEnded = false;
};
