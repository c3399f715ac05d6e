// Element ids and class names derived from the catalogue rows; see ElementTable.h.
#include <array>
#include <cstddef>

#include "document/Registry/ElementTable.h"

std::span<const int32_t> ElementTableIds() {
    // Function-local static: built on first use, no static-initialisation order involved.
    static const auto ids = [] {
        // Indexed like the rows; slots past the row count stay 0.
        std::array<int32_t, 551> out{};
        const auto rows = ElementTableRows();
        int32_t next = kFirstOrdinalElementId;
        for (size_t i = 0; i < rows.size() && i < out.size(); ++i) {
            // A fixed id is used as it stands and does not advance the ordinal counter.
            if (rows[i].fixedId != 0) {
                out[i] = rows[i].fixedId;
                continue;
            }
            while (next == kUnusedElementId || next == kTimestampConfigurationId) ++next;
            out[i] = next++;
        }
        return out;
    }();
    // The span covers the smaller of the row count and the array size.
    return {ids.data(), ElementTableRows().size() < ids.size() ? ElementTableRows().size() : ids.size()};
}

std::string ElementClassName(std::u16string_view elementName) {
    if (elementName == u"style:header-left") return "COOStyleHeader";
    if (elementName == u"style:footer-left") return "COOStyleFooter";
    std::string out = "COO";
    bool raise = true;
    // For "text:p": 't' is raised, "ext" is copied, ':' raises again, 'p' becomes 'P', giving
    // "COOTextP"; digits are copied as they are, as in "Dr3d".
    for (const char16_t c : elementName) {
        if (c == u':' || c == u'-') {
            raise = true;
            continue;
        }
        // Code units outside ASCII become '_'.
        char a = c < 0x80 ? static_cast<char>(c) : '_';
        if (raise && a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
        raise = false;
        out.push_back(a);
    }
    return out;
}
