// Leading numbers of attribute texts; see NumberText.h.
#include "XMLlib/Values/NumberText.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <string>

int32_t ReadLeadingInt32(std::u16string_view text) noexcept {
    int32_t value = 0;
    (void)nimbrel::platform::ScanInt32(text, &value);
    return value;
}

double ReadLeadingDouble(std::u16string_view text, size_t* consumed) noexcept {
    double value = 0;
    const auto r = nimbrel::platform::ScanDouble(text, &value);
    if (consumed) *consumed = r.ok ? r.consumed : 0;
    return r.ok ? value : 0.0;
}

float ReadLeadingFloat(std::u16string_view text, size_t* consumed) noexcept {
    double wide = 0;
    const auto r = nimbrel::platform::ScanDouble(text, &wide);
    if (consumed) *consumed = r.ok ? r.consumed : 0;
    if (!r.ok) return 0.0f;
    if (wide > FLT_MAX) return FLT_MAX;
    if (wide < -FLT_MAX) return -FLT_MAX;
    // Read the same characters again straight into a float: rounding the double would round
    // twice and could miss the nearest float.
    char ascii[128];
    size_t n = 0;
    size_t i = 0;
    while (i < r.consumed && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\r' || text[i] == u'\n')) ++i;
    if (i < r.consumed && text[i] == u'+') ++i;
    for (; i < r.consumed; ++i) {
        if (n + 1 >= sizeof ascii) return static_cast<float>(wide);  // very long digit runs
        ascii[n++] = static_cast<char>(text[i]);
    }
    float value = 0;
    const auto fr = std::from_chars(ascii, ascii + n, value);
    if (fr.ec != std::errc() || !std::isfinite(value)) return static_cast<float>(wide);
    return value;
}
