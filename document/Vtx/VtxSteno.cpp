// The steno stamp; see VtxSteno.h.
#include "document/Vtx/VtxSteno.h"

#include "document/Vtx/Timestamp.h"

RUNTIME_CLASS_IMPLEMENT(COOVtxSteno, CXMLAttributesElement)

namespace {
using Row = TAttributeRow<COOVtxSteno>;
// Only vtx:deleted has a row. vtx:ts is handled by hand because its value is parsed from the text.
constexpr Row kRows[] = {
    Row::Bool(u"vtx:deleted", &COOVtxSteno::m_deleted, false),
};
}  // namespace

std::span<const TAttributeRow<COOVtxSteno>> COOVtxSteno::AttributeRows() noexcept {
    return kRows;
}

bool COOVtxSteno::SetAttribute(const char16_t* name, const char16_t* value) {
    if (name && value && std::u16string_view(name) == u"vtx:ts") return SetVtxTs(value);
    return TTextOnlyElement::SetAttribute(name, value);
}

void COOVtxSteno::ResetDefaults() {
    TTextOnlyElement::ResetDefaults();
    m_ts = kNoTimestamp;
}

// Any non-null text is accepted, because ParseTimestamp refuses nothing. "abc" stores its text and
// a value of 0.
bool COOVtxSteno::SetVtxTs(const char16_t* text) {
    if (!text) return false;
    SetModified();
    m_ts = ParseTimestamp(text);
    Attributes().SetStatic(u"vtx:ts", text);
    return true;
}

// The value is kept as given, even outside one day, while the text shows its remainder modulo a
// day. For example, 372304 writes "01:02:03.04", and -1 writes the empty text.
bool COOVtxSteno::SetVtxTsValue(int32_t centiseconds) {
    SetModified();
    m_ts = centiseconds;
    char16_t text[256];
    FormatTimestamp(centiseconds, kStenoStampFormat.code, u':', kStenoStampFormat.mode, text, 256);
    Attributes().SetStatic(u"vtx:ts", text);
    return true;
}
