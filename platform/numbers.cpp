// Locale-free number scanning and formatting; see numbers.h.
#include "platform/numbers.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace nimbrel::platform {
namespace {

template <typename Ch>
bool IsBlank(Ch c) {
    // Only these four count as blanks, so a vertical tab or form feed stops the scan at once with
    // no digit read.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

template <typename Ch>
bool IsDigit(Ch c) {
    return c >= '0' && c <= '9';
}

template <typename Ch>
ScanResult ScanSignedImpl(std::basic_string_view<Ch> t, int64_t lo, int64_t hi, bool allowSign, int64_t* out) {
    size_t i = 0;
    while (i < t.size() && IsBlank(t[i])) ++i;
    bool neg = false;
    // Without allowSign (ScanUInt32), "+5" and "-5" find no digit: the result is not ok and
    // consumes 0.
    if (allowSign && i < t.size() && (t[i] == '-' || t[i] == '+')) {
        neg = t[i] == '-';
        ++i;
    }
    const size_t digitsStart = i;
    int64_t v = 0;
    bool saturated = false;
    for (; i < t.size() && IsDigit(t[i]); ++i) {
        if (!saturated) {
            v = v * 10 + (t[i] - '0');
            // Growth stops once v passes hi + 1, so v never exceeds 10 * (hi + 1) + 9 and int64_t
            // cannot overflow. For example, "-2147483648" reaches exactly hi + 1, is not
            // saturated, and negates to INT32_MIN.
            if (v > hi + 1) saturated = true;  // beyond any 32-bit magnitude; stop growing
        }
    }
    if (i == digitsStart) {
        *out = 0;
        // Blanks or a sign with no digit after them still consume nothing.
        return {false, 0};
    }
    if (neg) v = -v;
    if (saturated) v = neg ? lo : hi;
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    *out = v;
    return {true, i};
}

template <typename Ch>
ScanResult ScanDoubleImpl(std::basic_string_view<Ch> t, double* out) {
    size_t i = 0;
    while (i < t.size() && IsBlank(t[i])) ++i;
    // A '+' is left out of ascii because std::from_chars accepts no leading plus sign.
    std::string ascii;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) {
        if (t[i] == '-') ascii.push_back('-');
        ++i;
    }
    size_t digits = 0;
    for (; i < t.size() && IsDigit(t[i]); ++i, ++digits) ascii.push_back(static_cast<char>(t[i]));
    if (i < t.size() && t[i] == '.') {
        ascii.push_back('.');
        ++i;
        for (; i < t.size() && IsDigit(t[i]); ++i, ++digits) ascii.push_back(static_cast<char>(t[i]));
    }
    // digits counts both integer and fraction digits, so ".5" and "5." scan, while "." and "-." do
    // not.
    if (digits == 0) {
        *out = 0;
        return {false, 0};
    }
    // An exponent only counts when digits follow it.
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        size_t j = i + 1;
        std::string exp = "e";
        if (j < t.size() && (t[j] == '-' || t[j] == '+')) exp.push_back(static_cast<char>(t[j++]));
        const size_t expStart = j;
        for (; j < t.size() && IsDigit(t[j]); ++j) exp.push_back(static_cast<char>(t[j]));
        // An 'e' with no digits after it is left unread: "3e" scans as 3 with 1 consumed, and
        // "3e+" the same.
        if (j > expStart) {
            ascii += exp;
            i = j;
        }
    }
    double v = 0;
    const auto r = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
        // Overflow saturates at the largest finite value; underflow is 0.
        const bool neg = !ascii.empty() && ascii[0] == '-';
        // A result out of range with no exponent, or with no "e-" in it, counts as overflow. Only
        // a negative exponent counts as underflow to a signed zero.
        const bool big = ascii.find('e') == std::string::npos || ascii.find("e-") == std::string::npos;
        v = big ? (neg ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max()) : (neg ? -0.0 : 0.0);
    }
    *out = v;
    return {true, i};
}

}  // namespace

ScanResult ScanInt32(std::u16string_view text, int32_t* value) noexcept {
    int64_t v;
    const ScanResult r = ScanSignedImpl<char16_t>(text, INT32_MIN, INT32_MAX, true, &v);
    *value = static_cast<int32_t>(v);
    return r;
}

ScanResult ScanInt32(std::string_view text, int32_t* value) noexcept {
    int64_t v;
    const ScanResult r = ScanSignedImpl<char>(text, INT32_MIN, INT32_MAX, true, &v);
    *value = static_cast<int32_t>(v);
    return r;
}

ScanResult ScanUInt32(std::string_view text, uint32_t* value) noexcept {
    int64_t v;
    const ScanResult r = ScanSignedImpl<char>(text, 0, UINT32_MAX, false, &v);
    *value = static_cast<uint32_t>(v);
    return r;
}

ScanResult ScanDouble(std::u16string_view text, double* value) noexcept {
    return ScanDoubleImpl<char16_t>(text, value);
}

ScanResult ScanDouble(std::string_view text, double* value) noexcept {
    return ScanDoubleImpl<char>(text, value);
}

std::string FormatFloatShortest(float value) {
    if (!std::isfinite(value)) return "0";
    char buf[64];
    // With a format but no precision, to_chars writes the shortest digits that read back to the
    // same float.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    // -0 is written as 0.
    if (r.ptr - buf == 2 && buf[0] == '-' && buf[1] == '0') return std::string(1, '0');
    return std::string(buf, r.ptr);
}

}  // namespace nimbrel::platform
