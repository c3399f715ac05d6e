// The words of a change of the transcript file: the text of the part of its XML that
// differs from an earlier copy. A Disconnect that could not deliver says with it which
// words did not reach the server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nimbrel::cloud {

// The text (UTF-8, markup left out) of the paragraphs and headings of `current` that lie in
// its bytes between the longest common prefix and suffix with `previous`, widened to whole
// paragraphs: one cut by the prefix or the suffix is taken whole. A paragraph or line end
// becomes one line feed, a space element its spaces, and the five predefined entities and
// character references are read. Empty when no paragraph changed (or only empty ones).
[[nodiscard]] std::string TextOfChange(const uint8_t* previous, uint32_t previousLength, const uint8_t* current,
                                       uint32_t currentLength);

// Where the text of `current` goes beyond `previous` (an earlier copy of the same file): the
// number of the first word (1 for the first) that lies at or after their first differing
// byte, counted in the text as TextOfChange reads it (a word the difference cuts counts
// whole), with up to `contextWords` words before it and from it on. Word 0 when `current`
// holds no word beyond what it shares with `previous`.
struct SCopyEnd {
    uint64_t word = 0;
    std::string before;
    std::string from;
};
[[nodiscard]] SCopyEnd WhereCopyEnds(const uint8_t* previous, uint32_t previousLength, const uint8_t* current,
                                     uint32_t currentLength, size_t contextWords);
// The same for a copy known only as far as it shares the first `same` bytes of `current`.
[[nodiscard]] SCopyEnd WhereTextEnds(const uint8_t* current, uint32_t currentLength, uint32_t same,
                                     size_t contextWords);
// The text of the paragraphs and headings of `current` from its byte `same` on (the one that
// byte falls in taken whole), as TextOfChange reads them.
[[nodiscard]] std::string TextFrom(const uint8_t* current, uint32_t currentLength, uint32_t same);
// How many bytes `a` and `b` share from their start.
[[nodiscard]] uint32_t CommonPrefix(const uint8_t* a, uint32_t aLength, const uint8_t* b, uint32_t bLength);

}  // namespace nimbrel::cloud
