// Timestamp text <-> centiseconds; see Timestamp.h.
#include "document/Vtx/Timestamp.h"

#include <cstdio>

// Each group's digits accumulate in `number`. The loop runs one step past the end, where a virtual
// '\0' closes the last group. So "1:30" closes 1 at ':' and 30 at the end, giving 30*100 + 1*6000
// = 9000.
int32_t ParseTimestamp(std::u16string_view text) noexcept {
    if (text.empty()) return kNoTimestamp;
    constexpr int kMaxGroups = 5;
    uint32_t groups[kMaxGroups] = {};
    int count = 0;
    int fraction = -1;  // index of the fraction group, when a '.' closed a group
    uint32_t number = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        const char16_t c = i < text.size() ? text[i] : u'\0';
        if ((c >= u'0' && c <= u'9') || c == u'-') {
            // Unsigned: wraps modulo 2^32 on absurdly long digit runs instead of overflowing.
            number = number * 10u + static_cast<uint32_t>(static_cast<int32_t>(c) - '0');
            continue;
        }
        // The check comes before the group is stored, so only closing a sixth group returns 0.
        // Five groups fill the array exactly, and the final virtual '\0' counts as a closing.
        if (count == kMaxGroups) return 0;  // a sixth group
        // Only the first '.' counts, and it names the group it opens. In "1.2.3" the fraction is 2
        // and 3 is dropped, giving 2 + 1*100 = 102.
        if (c == u'.' && fraction < 0) fraction = count + 1;
        groups[count++] = number;
        number = 0;
    }
    uint32_t result = 0;
    int taken = count;
    // The fraction group is capped at 99, and scaling then starts from the group before it. For
    // "01:02:03.04": 4 + 3*100 + 2*6000 + 1*360000 = 372304.
    if (fraction >= 0 && fraction < count) {
        const int32_t cs = static_cast<int32_t>(groups[fraction]);
        result = static_cast<uint32_t>(cs > 99 ? 99 : cs);
        taken = fraction;
    }
    // These are the scales for seconds, minutes, hours and days, applied from the rightmost taken
    // group leftwards. More than four groups before the fraction leaves the leftmost ones out.
    static constexpr uint32_t kScale[] = {100u, 6000u, 360000u, 8640000u};
    for (int k = 0; k < 4 && taken - 1 - k >= 0; ++k) result += groups[taken - 1 - k] * kScale[k];
    return static_cast<int32_t>(result);
}

int32_t ParseTimestamp(const char16_t* text) noexcept {
    if (!text) return kNoTimestamp;
    return ParseTimestamp(std::u16string_view(text));
}

void FormatTimestamp(int32_t value, int32_t code, char16_t separator, int32_t mode, char16_t* buffer,
                     size_t size) noexcept {
    if (!buffer || size == 0) return;
    if (value == kNoTimestamp) {
        buffer[0] = u'\0';
        return;
    }
    if (code < 0 || code > 8) code = 5;
    const bool clock24 = mode == 2;
    // 372304 splits into 1 hour, 2 minutes, 3 seconds and 4 centiseconds.
    const int32_t inDay = value % kCentisecondsPerDay;
    const int32_t hours = inDay / 360000;
    const int32_t minutes = inDay % 360000 / 6000;
    const int32_t seconds = inDay % 6000 / 100;
    const int32_t centis = inDay % 100;

    const bool twelve = !clock24 && (code == 0 || code == 2 || code == 4 || code >= 6);
    const bool suffix = !clock24 && (code == 0 || code == 2 || code == 4);
    const int fields = (code == 0 || code == 1 || code == 6) ? 2 : (code == 2 || code == 3 || code == 7) ? 3 : 4;
    int32_t h = hours;
    // On the 12-hour clock, 0 becomes 12 and hours 13 to 23 lose 12. So 13:30 in code 0 reads
    // "01:30PM".
    if (twelve) {
        if (h == 0 || h == 12)
            h = 12;
        else if (h > 12)
            h -= 12;
    }
    // ASCII only; the separator is put in afterwards so any UTF-16 unit can stand there.
    char text[64];
    int n = 0;
    if (fields == 2)
        n = std::snprintf(text, sizeof text, "%02d\x01%02d", h, minutes);
    else if (fields == 3)
        n = std::snprintf(text, sizeof text, "%02d\x01%02d\x01%02d", h, minutes, seconds);
    else
        n = std::snprintf(text, sizeof text, "%02d\x01%02d\x01%02d.%02d", h, minutes, seconds, centis);
    // A failed snprintf is treated as the empty text, and an overlong one is cut to the local
    // array.
    if (n < 0) n = 0;
    size_t length = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
    // The suffix tests the unmapped hour, so 12:00 is PM and 00:00 is AM.
    if (suffix && length + 2 < sizeof text) {
        text[length++] = hours < 12 ? 'A' : 'P';
        text[length++] = 'M';
    }
    size_t out = 0;
    // At most size - 1 units are copied, leaving room for the terminator, and each placeholder
    // becomes the separator.
    for (; out < length && out + 1 < size; ++out)
        buffer[out] = text[out] == '\x01' ? separator : static_cast<char16_t>(text[out]);
    buffer[out] = u'\0';
}

std::u16string FormatTimestampText(int32_t value, int32_t code, char16_t separator, int32_t mode) {
    char16_t buffer[32];
    FormatTimestamp(value, code, separator, mode, buffer, 32);
    return std::u16string(buffer);
}
