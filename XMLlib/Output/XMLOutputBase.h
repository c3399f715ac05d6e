// CXMLOutputBase: where an element tree is written to.
//
// Elements write themselves through an output (WriteXml, WriteAttributes, WriteContent):
// names and markup go through WriteString and WriteChars, character data through
// WriteEscaped and attribute values through WriteAttributeValue. A concrete output decides
// where the UTF-16 text goes (the in-place writer of the document, or an in-memory string,
// CXMLStringOutput) and whether writing leaves the elements clean (IsEnabled).
//
// Escaping, the same for every output:
//   - the five special characters become "&quot;", "&amp;", "&apos;", "&lt;" and "&gt;";
//   - characters that XML 1.0 does not allow (controls other than TAB, LF and CR; U+FFFE,
//     U+FFFF; lone surrogates) become U+FFFD;
//   - CR becomes "&#13;" everywhere, and in attribute values TAB and LF also become
//     "&#9;" and "&#10;", so that a reader's line-end and attribute-value normalisation
//     gives back exactly the stored text.
// Names are written as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CXMLElementBase;

class CXMLOutputBase {
public:
    virtual ~CXMLOutputBase() = default;

    // Stop and resume writing; a disabled output refuses WriteElement (and the in-place
    // writer's WriteRaw). Outputs start enabled. Both return true.
    bool Disable() noexcept {
        m_enabled = false;
        return true;
    }
    bool Enable() noexcept {
        m_enabled = true;
        return true;
    }
    // Writes a whole element.
    virtual bool WriteElement(CXMLElementBase* element) = 0;
    // Writes an element's content: its own text (escaped; an element with text and
    // children fails), or each child through WriteElement.
    virtual bool WriteChildren(CXMLElementBase* element) = 0;
    // Writes text as it is.
    virtual bool WriteString(std::u16string_view text) { return WriteChars(text.data(), text.size()); }
    virtual bool WriteChars(const char16_t* text, size_t count) = 0;
    // Writes bytes as they are; false unless an output supports it.
    virtual bool WriteRaw(const void* data, size_t length);
    // Character data, escaped (see the top). count -1: up to the terminating NUL; a null
    // or empty text writes nothing and succeeds.
    virtual bool WriteEscaped(const char16_t* text, int32_t count);
    // An attribute value, escaped for use inside double quotation marks.
    virtual bool WriteAttributeValue(const char16_t* text, int32_t count);
    // printf-style formatting (narrow format, UTF-8 arguments) into a buffer of 1,024
    // units, then WriteChars. False for a null format or an empty result.
    virtual bool Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Whether writing through this output leaves the written elements clean: while it is
    // enabled.
    virtual bool IsEnabled() const { return m_enabled; }

protected:
    bool WriteEscapedRuns(std::u16string_view text, bool attribute);

    bool m_enabled = true;
};

// The escaped form of `text` (see the top), appended to `out`. For writers that build
// their text without an output object.
void AppendXmlEscaped(std::u16string_view text, bool attribute, std::u16string& out);

// The shortest text that reads back as attribute value `text` between quotation marks
// `quote` (u'"' or u'\''), appended to `out`: '<' and '&' as "&lt;" and "&amp;", `quote` as
// "&#34;" or "&#39;", tab, line feed and carriage return as character references, the other
// quotation mark and '>' as they are, the rest as for AppendXmlEscaped. No text the parser
// reads as this value is shorter, so a value read within a length limit fits it this way
// (with the quotation mark that occurs less often).
void AppendXmlAttributeCompact(std::u16string_view text, char16_t quote, std::u16string& out);
