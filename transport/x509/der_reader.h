// A strict DER element reader for the certificate parser.
//
// Every element is read from a bounded window: its declared length must fit inside the
// window (so inside its parent), lengths must be definite and minimally encoded, and
// tags must be single-byte. Nothing is read outside the window. A reader remembers the
// first failure (sticky) with its offset from the start of the certificate.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nimbrel::x509 {

// DER tags used by X.509.
enum EDerTag : uint8_t {
    DER_BOOLEAN = 0x01,
    DER_INTEGER = 0x02,
    DER_BIT_STRING = 0x03,
    DER_OCTET_STRING = 0x04,
    DER_NULL = 0x05,
    DER_OID = 0x06,
    DER_UTF8_STRING = 0x0C,
    DER_PRINTABLE_STRING = 0x13,
    DER_TELETEX_STRING = 0x14,
    DER_IA5_STRING = 0x16,
    DER_UTC_TIME = 0x17,
    DER_GENERALIZED_TIME = 0x18,
    DER_UNIVERSAL_STRING = 0x1C,
    DER_BMP_STRING = 0x1E,
    DER_SEQUENCE = 0x30,
    DER_SET = 0x31,
};

// Why a reader stopped.
enum EDerError : uint32_t {
    DER_OK = 0,
    DER_TRUNCATED,  // the element's header or content runs past its parent
    DER_UNEXPECTED,  // another tag than the one required, or an element missing
    DER_BAD_LENGTH,  // indefinite, over-long or non-minimal length
    DER_BAD_TAG,  // multi-byte (high tag number) form
    DER_TRAILING,  // bytes left over where an element should end
};

struct SDerElement {
    uint8_t tag = 0;
    const uint8_t* header = nullptr;  // first byte of the element (its tag)
    const uint8_t* content = nullptr;  // first content byte
    size_t headerLength = 0;
    size_t length = 0;  // content length

    [[nodiscard]] size_t TotalLength() const { return headerLength + length; }
};

class CDerReader {
public:
    // Reads [data, data + size); offsets are reported from base (the certificate's start).
    CDerReader(const uint8_t* data, size_t size, const uint8_t* base);
    // A reader over an element's content.
    [[nodiscard]] static CDerReader Inside(const SDerElement& e, const uint8_t* base);

    [[nodiscard]] bool AtEnd() const { return m_pos == m_size; }
    // The tag of the next element, 0 when at the end.
    [[nodiscard]] uint8_t PeekTag() const { return AtEnd() ? 0 : m_data[m_pos]; }

    // Reads the next element, which must have the given tag.
    [[nodiscard]] bool Read(uint8_t tag, SDerElement* out);
    // Reads the next element whatever its tag.
    [[nodiscard]] bool ReadAny(SDerElement* out);
    // Reads the next element when it has the tag; *present tells whether it did.
    [[nodiscard]] bool ReadOptional(uint8_t tag, SDerElement* out, bool* present);
    // Succeeds when nothing is left in the window.
    [[nodiscard]] bool ExpectEnd();

    [[nodiscard]] EDerError Error() const { return m_error; }
    // Offset from base where the failure was found (or of the reader's position).
    [[nodiscard]] size_t ErrorOffset() const { return m_errorOffset; }
    [[nodiscard]] size_t Offset() const { return static_cast<size_t>(m_data + m_pos - m_base); }

private:
    bool Fail(EDerError error, size_t at);

    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    const uint8_t* m_base;
    EDerError m_error = DER_OK;
    size_t m_errorOffset = 0;
};

}  // namespace nimbrel::x509
