// The KR2 stream generator; see KR2Generator.h.
#include "tools/kr2gen/KR2Generator.h"

#include <cstdio>

namespace {
const char* const kWords[] = {
    "the",      "witness", "stated", "that",           "he",      "was",      "present",    "at",
    "court",    "on",      "monday", "morning",        "counsel", "objected", "to",         "question",
    "Your",     "Honor",   "I",      "would",          "like",    "record",   "reflect",    "exhibit",
    "number",   "marked",  "for",    "identification", "and",     "again",    "yes",        "no",
    "sir",      "ma'am",   "please", "continue",       "café",    "résumé",   "deposition", "transcript",
    "realtime", "caption", "writer", "steno",          "is",
};
constexpr size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

// Windows-1252: the two accented letters of the word list are written as single bytes.
std::string ToCp1252(const char* utf8) {
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8); *p; ++p) {
        // Only the two-byte sequence of the list's accented letter becomes one byte. Every other
        // byte is copied unchanged, and the extra increment skips the sequence's second byte.
        if (p[0] == 0xC3 && p[1] == 0xA9) {
            out.push_back('\xE9');
            ++p;
        } else {
            out.push_back(static_cast<char>(*p));
        }
    }
    return out;
}
}  // namespace

CKR2Generator::CKR2Generator(const SKR2GeneratorOptions& options) : m_options(options), m_rng(options.seed) {}

// Packs the time of day as hours<<11 | minutes<<5 | seconds/2 and prints the low byte first. For
// 32461 s (9:01:01), v is 0x4820 and the text after the leading byte is "2048". Seconds wrap at
// 86400, and an odd second rounds down to its two-second unit.
std::string CKR2Generator::TimeCode(uint32_t second) {
    second %= 86400;
    const uint32_t v = ((second / 3600) << 11) | (((second / 60) % 60) << 5) | ((second % 60) / 2);
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X", v & 0xFFu, (v >> 8) & 0xFFu);
    return std::string(1, '\xF9') + text;
}

std::string CKR2Generator::MakeWord() {
    // The word is drawn uniformly by the engine's next number modulo kWordCount, so a given seed
    // always yields the same word order.
    return ToCp1252(kWords[m_rng() % kWordCount]);
}

void CKR2Generator::AppendWord(std::string& out) {
    if (m_wordInLine == 0 && m_options.timeCodes)
        out += TimeCode(m_options.startSecond + static_cast<uint32_t>(m_elapsedMs / 1000));
    std::string word = MakeWord();
    // Capitalizes a lowercase ASCII first letter after a sentence ends. The stream's first word
    // stays lowercase because m_sentenceEnded starts false.
    if (m_sentenceEnded) word[0] = static_cast<char>(word[0] >= 'a' && word[0] <= 'z' ? word[0] - 32 : word[0]);
    // The space before the word parts it from the previous word of its line; a line starts
    // after its line code (and time code) without one.
    if (!m_options.spaceAfterWord && m_wordInLine > 0) out += m_sentenceEnded ? "  " : " ";
    out += word;
    // One backspace per byte of the word matches its letters only because ToCp1252 has already
    // made each letter a single byte.
    if (std::uniform_real_distribution<double>(0.0, 1.0)(m_rng) < m_options.correctionRate) {
        // The writer takes the word back and writes another.
        out.append(word.size(), '\b');
        out += MakeWord();
    }
    // About one word in 12 ends a sentence. The flag then capitalizes the next word and, in the
    // space-before form, puts two spaces before it.
    m_sentenceEnded = m_rng() % 12 == 0;
    if (m_options.spaceAfterWord) {
        out += m_sentenceEnded ? ".  " : " ";
    } else if (m_sentenceEnded) {
        out += '.';
    }
    ++m_words;
    if (++m_wordInLine >= m_options.wordsPerLine) {
        m_wordInLine = 0;
        out.push_back('\xFA');
        if (++m_lineInPage >= m_options.linesPerPage) {
            m_lineInPage = 0;
            ++m_pages;
            char params[8];
            // The page number wraps at 10000, so it always prints as exactly four digits.
            std::snprintf(params, sizeof params, "%04u", m_pages % 10000);
            out += std::string(1, '\x0C') + params;
        }
    }
}

std::string CKR2Generator::Next(uint32_t milliseconds) {
    std::string out;
    m_elapsedMs += milliseconds;
    // Fractional words carry over between calls. At 225 wpm a 125 ms slice owes 0.46875 words, so
    // slices mostly alternate between zero and one word, and a minute yields 225. m_elapsedMs
    // advances first, so a time code carries the end of the slice.
    m_wordClock += m_options.wordsPerMinute * milliseconds / 60000.0;
    while (m_wordClock >= 1.0) {
        AppendWord(out);
        m_wordClock -= 1.0;
    }
    return out;
}
